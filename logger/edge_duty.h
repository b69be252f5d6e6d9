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
  kDutyFound,       // the duty cycle of its whole periods
  kNoEdges,         // the line never changed level
  kTooFewPeriods,   // fewer whole periods than kMinPeriods, and none disturbed
  kWaveNotThrough,  // the edges stop, or start, well inside the window
  kWaveDisturbed,   // glitches or lost edges left too few periods to trust
  kLevelsUnknown,   // the kernel's directions tell neither level: look at it
  kEdgeVerdicts     // how many there are
};

/// The line's level as read after the window, with every edge stamped up
/// to ns (on the edges' clock) before it and none after ns until the
/// read: where the directions the kernel gave the edges tell nothing,
/// this says which level the wave had.
struct LineLevel {
  uint64_t ns;
  bool high;
};

/// A few looks at the line after a window; they count only where all say
/// the same of it.
struct LineLooks {
  static constexpr int kMax = 3;
  int count = 0;
  LineLevel look[kMax];
};

/// The fewest usable whole periods a reading takes: at 100 Hz a window of
/// 100 ms holds nine.
constexpr int kMinPeriods = 5;

/// A pulse shorter than this share of the wave's period, between two
/// pulses that are not, is a glitch where the phase it splits, merged,
/// makes one period with the phase beside it: it is merged into the level
/// around it. The sensor's shortest phase is about 7 % of its period (at
/// its hottest), a little less than this; such a phase, or one that
/// jitter cut, is never merged, as that would join two periods.
constexpr double kGlitchShare = 0.1;

/// A period whose length lies further than this share from the median
/// period's is not used, nor are the periods beside it: an edge too many
/// or too few split or joined it, and its neighbours may hold the rest.
constexpr double kPeriodTolerance = 0.25;

/// The longest stretch without edges at a window's start or at its end,
/// as a share of the window (or three median periods, if longer), before
/// the wave counts as started late or stopped.
constexpr double kEndPause = 0.25;

/// The most whole periods one window is looked at for, and its most edges.
constexpr size_t kMaxPeriods = 8192;
constexpr size_t kMaxEdges = 2 * kMaxPeriods;

/// What a window of edges gave: the verdict, the duty cycle when found,
/// the whole periods it came from and those left out as disturbed.
struct EdgeDuty {
  EdgeVerdict verdict = kNoEdges;
  double duty = 0;
  int periods = 0;
  int left_out = 0;
};

/// Room for the pulses and periods of one window, so that no reading
/// takes memory.
struct EdgeScratch {
  double pulse[kMaxEdges];  // the time from one edge to the next, ns
  uint8_t pulse_kind[kMaxEdges];
  double merged[kMaxEdges];  // the pulses with their glitches merged
  uint8_t merged_kind[kMaxEdges];
  double high[kMaxPeriods];
  double low[kMaxPeriods];
  uint8_t period_kind[kMaxPeriods];
  double sorted[kMaxEdges];
};

/// The duty cycle of a wave from its edges within [start_ns, end_ns), in
/// time order, as the high time over the whole time of its usable whole
/// periods.
///
/// Edges numbered one after the other among the request's events and the
/// line's form a stretch; a gap in the numbers (lost events) ends one, and
/// what lies across it is not used. Within a stretch the level changes at
/// every edge, whatever the kernel called its direction: the directions
/// only say which level came first, by their majority, so one read late
/// changes nothing. Where they turn against the stretch for two edges or
/// more, a change was lost without a gap, and a new stretch begins.
///
/// A glitch (kGlitchShare) is merged away, which gives the phase it cut
/// back whole. Two short pulses side by side, a period far from the
/// median one (kPeriodTolerance), and their neighbours are left out; so
/// are all where even and odd periods differ, a glitch in every period
/// drawing a wave of its own. Where too few periods are left, the window
/// is disturbed.
///
/// Where the directions all together do not tell which level is high (a
/// kernel that reads the level later than the short phase lasts), the
/// verdict is kLevelsUnknown, unless `looks` are given: looks at the line
/// after the window that every edge since is linked to (two at least, all
/// saying the same), from which the levels follow. Where they do, a lost
/// change without a gap can no longer be told, and a period it turned
/// over is left out only as far from the others.
EdgeDuty DutyFromEdges(const LineEdge* edges, size_t n, uint64_t start_ns, uint64_t end_ns,
                       EdgeScratch& scratch, const LineLooks* looks = nullptr);

#endif  // QV_LOGGER_EDGE_DUTY_H_
