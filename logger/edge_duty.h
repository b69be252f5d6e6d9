#ifndef QV_LOGGER_EDGE_DUTY_H_
#define QV_LOGGER_EDGE_DUTY_H_

#include <cstddef>
#include <cstdint>

/// One level change of a line, as the kernel stamps it: its time on the
/// monotonic clock, its direction as the kernel read it, and its numbers
/// among all the request's events and among the line's own.
struct LineEdge {
  uint64_t ns;
  bool rising;
  uint32_t seqno;
  uint32_t line_seqno;
};

/// How a window of edges ended.
enum EdgeVerdict {
  kDutyFound,      // the duty cycle of its whole periods
  kNoEdges,        // the line never changed level
  kTooFewPeriods,  // fewer usable whole periods than kMinPeriods
  kWaveNotThrough  // the edges stop, or start, well inside the window
};

/// The fewest usable whole periods a reading takes: at 100 Hz a window of
/// 100 ms holds nine.
constexpr int kMinPeriods = 5;

/// A period whose length lies further than this share from the median
/// period's is not used (an edge merged or mislabelled shifted it).
constexpr double kPeriodTolerance = 0.2;

/// The longest stretch without edges at a window's start or at its end,
/// as a share of the window (or three median periods, if longer), before
/// the wave counts as started late or stopped.
constexpr double kEndPause = 0.25;

/// The most whole periods one window is looked at for.
constexpr size_t kMaxPeriods = 8192;

/// What a window of edges gave: the verdict, the duty cycle when found,
/// and the usable periods it came from.
struct EdgeDuty {
  EdgeVerdict verdict = kNoEdges;
  double duty = 0;
  int periods = 0;
};

/// Room for the periods of one window, so that no reading takes memory.
struct EdgeScratch {
  double period[kMaxPeriods];
  double high[kMaxPeriods];
  double low[kMaxPeriods];
  double sorted[kMaxPeriods];
};

/// The duty cycle of a wave from its edges within [start_ns, end_ns), in
/// time order. A whole period is a rising edge, a falling one and the next
/// rising one, numbered one after the other both among the request's
/// events and the line's (a gap means lost events; two edges of one
/// direction in a row, a change the kernel saw late). Periods far from the
/// median period are dropped too; the duty cycle is the median high time
/// over the median high and low times, which one odd period cannot move.
EdgeDuty DutyFromEdges(const LineEdge* edges, size_t n, uint64_t start_ns, uint64_t end_ns,
                       EdgeScratch& scratch);

#endif  // QV_LOGGER_EDGE_DUTY_H_
