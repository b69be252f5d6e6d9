#include "logger/edge_duty.h"

#include <algorithm>
#include <cstring>

namespace {

// The median of the first n values, by way of the scratch copy.
double MedianOf(const double* values, size_t n, double* sorted) {
  memcpy(sorted, values, n * sizeof *values);
  std::nth_element(sorted, sorted + n / 2, sorted + n);
  double upper = sorted[n / 2];
  if (n % 2 != 0) return upper;
  return (*std::max_element(sorted, sorted + n / 2) + upper) / 2;
}

// The edges a, b, c make a whole period: rising, falling, rising, each the
// next event of the request and of the line.
bool WholePeriod(const LineEdge& a, const LineEdge& b, const LineEdge& c) {
  return a.rising && !b.rising && c.rising && b.seqno == a.seqno + 1 && c.seqno == b.seqno + 1 &&
         b.line_seqno == a.line_seqno + 1 && c.line_seqno == b.line_seqno + 1 && a.ns < b.ns &&
         b.ns < c.ns;
}

}  // namespace

EdgeDuty DutyFromEdges(const LineEdge* edges, size_t n, uint64_t start_ns, uint64_t end_ns,
                       EdgeScratch& scratch) {
  EdgeDuty result;
  size_t first = 0;
  while (first < n && edges[first].ns < start_ns) ++first;  // queued before the window
  size_t last = first;
  while (last < n && edges[last].ns < end_ns) ++last;
  if (last == first) return result;  // kNoEdges

  size_t count = 0;
  for (size_t i = first; i + 2 < last && count < kMaxPeriods; ++i) {
    const LineEdge& a = edges[i];
    const LineEdge& b = edges[i + 1];
    const LineEdge& c = edges[i + 2];
    if (!WholePeriod(a, b, c)) continue;
    scratch.high[count] = static_cast<double>(b.ns - a.ns);
    scratch.low[count] = static_cast<double>(c.ns - b.ns);
    scratch.period[count] = static_cast<double>(c.ns - a.ns);
    ++count;
  }
  result.verdict = kTooFewPeriods;
  if (count < static_cast<size_t>(kMinPeriods)) return result;

  // Only periods near the median one: the others hold a merged edge.
  double median = MedianOf(scratch.period, count, scratch.sorted);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    double off = scratch.period[i] - median;
    if (off < 0) off = -off;
    if (off > kPeriodTolerance * median) continue;
    scratch.high[kept] = scratch.high[i];
    scratch.low[kept] = scratch.low[i];
    ++kept;
  }
  result.periods = static_cast<int>(kept);
  if (kept < static_cast<size_t>(kMinPeriods)) return result;

  // A wave that stopped, or started, inside the window is no reading of
  // it. A short pause at either end is not yet a stop: on a busy machine
  // the wave's own source may pause for milliseconds.
  double lead = static_cast<double>(edges[first].ns - start_ns);
  double tail = static_cast<double>(end_ns - edges[last - 1].ns);
  double pause = std::max(3 * median, kEndPause * static_cast<double>(end_ns - start_ns));
  if (lead > pause || tail > pause) {
    result.verdict = kWaveNotThrough;
    return result;
  }
  double high = MedianOf(scratch.high, kept, scratch.sorted);
  double low = MedianOf(scratch.low, kept, scratch.sorted);
  result.verdict = kDutyFound;
  result.duty = high / (high + low);
  return result;
}
