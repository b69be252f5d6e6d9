#include "logger/edge_duty.h"

#include <algorithm>
#include <cmath>

namespace {

// What a pulse, and a period, is.
constexpr uint8_t kHigh = 1;    // the line was high through it
constexpr uint8_t kBad = 2;     // its level or length cannot be trusted
constexpr uint8_t kBreak = 4;   // it spans lost events: nothing is known of it
constexpr uint8_t kJoined = 8;  // a period that follows the one before it
constexpr uint8_t kTurn = 16;   // a break where one change was lost, no gap
constexpr uint8_t kLined = 32;  // a pulse whose level its run's lengths tell
constexpr uint8_t kLong = 64;   // a bad period that lost changes joined, none cut

// How near to the period a glitch's merged phase and the phase beside it
// must come: a pulse merged that was no glitch, but a glitch's piece
// beside a glitch of kGlitchShare or more, moves the period further.
constexpr double kMergeTolerance = kGlitchShare / 2;

// On a wave with no sign of glitches or lost edges, a period may lie as
// far from the median as this many times the periods' median distance
// from it, up to kJitterTolerance of the period.
constexpr double kJitterSpreads = 4;
constexpr double kJitterTolerance = 0.5;

// The fewest pulses of a run, other than the longest, that a look at the
// line's level may set the levels by.
constexpr size_t kLookedRun = 8;

// The high and low times of a window lie well apart where their medians
// differ by this many median distances of the high times from theirs.
constexpr double kApartSpreads = 4;

// The least share of the used and the broken periods' time that the used
// ones must cover.
constexpr double kWholeShare = 2.0 / 3;

// A stretch whose high and low pulses differ by less than this share of
// their sum keeps the levels its own directions say.
constexpr double kLevelLean = 0.02;

// Even and odd periods whose mean lengths differ by less than this share
// of the period are one wave's, whatever their spread; fewer than
// kAlternationRun of each are not judged. (A glitch in every period at
// one place splits each into two of different lengths; the emulated test
// wave's highs, not its periods, alternate by 3 %.)
constexpr double kAlternationFloor = 0.02;
constexpr double kAlternationRun = 4;
// Lengths whose standard deviation passes this share of the period
// spread wide.
constexpr double kWideLengths = 0.05;
// ... and by less than this many standard errors.
constexpr double kAlternationErrors = 6;
// ... or by less than this many of the sets' own standard deviations.
constexpr double kAlternationSpreads = 2;

// The most periods that lost changes may join into one whose neighbours
// still count.
constexpr double kJoinedPeriods = 4;
// ... where at most one period in this many is joined, and one bad.
constexpr size_t kJoinedAmong = 5;

// A pulse longer than this many times the median pair of pulses side by
// side (a period) is no phase of the wave.
constexpr double kLongestPhase = 1.5;

// The fewest values whose median a lean is taken from.
constexpr size_t kFewest = 5;

// Whether edge b is the event right after edge a, of the request and of
// the line alike.
bool Linked(const LineEdge& a, const LineEdge& b) {
  return b.seqno == a.seqno + 1 && b.line_seqno == a.line_seqno + 1 && a.ns < b.ns;
}

// Whether edge k of a stretch that starts at s says what the stretch's
// edges would say if its first edge rose.
bool Agrees(const LineEdge* e, size_t s, size_t k) { return e[k].rising == ((k - s) % 2 == 0); }

// The share q of the first n values, by way of the scratch copy.
double ShareOf(const double* values, size_t n, double q, double* sorted) {
  std::copy(values, values + n, sorted);
  size_t at = std::min(n - 1, static_cast<size_t>(q * static_cast<double>(n)));
  std::nth_element(sorted, sorted + at, sorted + n);
  return sorted[at];
}

// The median of a few values or more, the mean of fewer, whose median
// is one of them.
double Middle(const double* values, size_t n, double* sorted) {
  if (n >= kFewest) return ShareOf(values, n, 0.5, sorted);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += values[i];
  return sum / static_cast<double>(n);
}

// Sets the levels of the pulses after the edges [s, t] of one stretch.
// The level changes at every edge; a run of edges whose directions all
// agree among themselves says which level each pulse had. An edge alone
// against its neighbours was read late; two or more in a row mean that a
// change was lost between them, and the pulse before them is a break.
void LevelStretch(const LineEdge* e, size_t s, size_t t, bool turns_seen, uint8_t* kind) {
  bool sense =
      s + 2 > t || Agrees(e, s, s) == Agrees(e, s, s + 1) ? Agrees(e, s, s) : Agrees(e, s, s + 2);
  size_t u = s;
  for (size_t k = s + 1; k <= t + 1; ++k) {
    bool turns = turns_seen && k <= t && k + 1 <= t && Agrees(e, s, k) != sense &&
                 Agrees(e, s, k + 1) == Agrees(e, s, k);
    if (k <= t && !turns) continue;
    // The edges [u, k-1] read with one sense.
    for (size_t i = u; i + 1 < k; ++i) kind[i] = ((i - s) % 2 == 0) == sense ? kHigh : 0;
    if (k > t) break;
    kind[k - 1] = kBreak | kTurn;
    u = k;
    sense = Agrees(e, s, k);
  }
}

// Lines the stretches' levels up by their lengths: the high pulses of
// every stretch are as long as those of the longest one, and the low ones
// too, so a stretch whose own few directions were read late turns over.
// A stretch whose lengths cannot tell (a duty near a half) keeps what its
// own directions say, where most of them say it. Then all the directions
// together must say which level is high; where they do not, a look at
// the line's level may (the pulse `looked` had the level `high`; none
// where looked is n): then only the stretches its lengths line up count.
// False where neither tells.
bool MatchStretches(const LineEdge* e, size_t n, size_t looked, bool high, double longest_phase,
                    EdgeScratch& s) {
  // A run's lean is by its median pulses, as a pause of the wave in one
  // pulse would outweigh the rest; by their mean where they are few.
  struct Run {
    size_t from = 0, to = 0;
    double high = 0, low = 0;  // the middle pulse of each level
    size_t highs = 0, lows = 0;
    double Lean() const { return (high - low) / (high + low); }
  };
  Run longest;
  size_t agreeing = 0;
  size_t edges = 0;
  bool upright = true;  // the look, where given, agrees with the levels
  bool seen = false;    // the look fell on a pulse lined up
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t j = 0; j < n;) {
      Run run;
      run.from = j;
      while (j < n && (s.pulse_kind[j] & kBreak) == 0) {
        if (s.pulse[j] > longest_phase) {
          // spans changes the kernel lost: no phase of either level
        } else if ((s.pulse_kind[j] & kHigh) != 0) {
          if (run.highs < kMaxPeriods) s.high[run.highs++] = s.pulse[j];
        } else if (run.lows < kMaxPeriods) {
          s.low[run.lows++] = s.pulse[j];
        }
        ++j;
      }
      run.to = j++;
      if (run.highs == 0 || run.lows == 0) continue;
      run.high = Middle(s.high, run.highs, s.sorted);
      run.low = Middle(s.low, run.lows, s.sorted);
      if (pass == 0) {
        if (run.to - run.from > longest.to - longest.from) longest = run;
        continue;
      }
      bool plain = std::fabs(run.Lean()) >= kLevelLean && std::fabs(longest.Lean()) >= kLevelLean;
      bool turned = plain && run.Lean() * longest.Lean() < 0;
      size_t own = 0;
      for (size_t i = run.from; i < run.to; ++i) {
        if (turned) s.pulse_kind[i] ^= kHigh;
        own += e[i].rising == ((s.pulse_kind[i] & kHigh) != 0);
      }
      // A run that its lengths cannot line up needs most of its own
      // directions.
      bool lined_up = plain || run.from == longest.from;
      if (!lined_up && 3 * own < 2 * (run.to - run.from)) {
        for (size_t i = run.from; i < run.to; ++i) s.pulse_kind[i] |= kBad;
        continue;
      }
      if (lined_up) {
        for (size_t i = run.from; i < run.to; ++i) s.pulse_kind[i] |= kLined;
      }
      // A look counts on a run long enough for its lengths to line it up.
      if (lined_up && looked >= run.from && looked < run.to &&
          (run.from == longest.from || run.to - run.from >= kLookedRun)) {
        seen = true;
        upright = ((s.pulse_kind[looked] & kHigh) != 0) == high;
      }
      agreeing += own;
      edges += run.to - run.from;
    }
  }
  if (3 * agreeing >= 2 * edges) return true;
  if (!seen) return false;
  // The look tells, where it fell on a run lined up: the runs lined up
  // with it count, turned over where it says so.
  for (size_t j = 0; j < n; ++j) {
    if ((s.pulse_kind[j] & kLined) == 0) s.pulse_kind[j] |= kBad;
    if ((s.pulse_kind[j] & kBreak) == 0 && !upright) s.pulse_kind[j] ^= kHigh;
  }
  return true;
}

// Whether pulse i is high and the next one is of its stretch: a period.
bool PairAt(const uint8_t* kind, size_t i, size_t n) {
  return i + 1 < n && (kind[i] & kHigh) != 0 && ((kind[i] | kind[i + 1]) & kBreak) == 0;
}

// The wave's scale: a long period, and a long pulse of each level, long
// as nine in ten of their kind are no longer, so that glitches that split
// many of them do not shorten it. Zeros where there is none.
struct Scale {
  double period = 0;
  double phase[2] = {0, 0};  // low, high
};

Scale LongScale(const double* len, const uint8_t* kind, size_t n, EdgeScratch& s) {
  Scale scale;
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (PairAt(kind, i, n) && ((kind[i] | kind[i + 1]) & kBad) == 0) {
      s.high[count++] = len[i] + len[i + 1];
    }
  }
  if (count > 0) scale.period = ShareOf(s.high, count, 0.9, s.sorted);
  for (int level = 0; level < 2; ++level) {
    count = 0;
    for (size_t i = 0; i < n && count < kMaxPeriods; ++i) {
      if ((kind[i] & (kBreak | kBad)) == 0 && (kind[i] & kHigh) == level) s.high[count++] = len[i];
    }
    if (count > 0) scale.phase[level] = ShareOf(s.high, count, 0.9, s.sorted);
  }
  return scale;
}

// Whether a pulse of the given level and length, with the other phase
// beside it, is a whole phase of the wave: as long as that level's
// phases are, and making one period with the other.
bool WholePhase(double phase, int level, double other, const Scale& scale) {
  double near = kMergeTolerance * scale.period;
  return other >= kGlitchShare * scale.period && std::fabs(phase - scale.phase[level]) <= near &&
         std::fabs(phase + other - scale.period) <= near;
}

// Merges each glitch into the level around it: a pulse shorter than a
// glitch at the wave's scale, between two that are not, where the phase
// it splits, merged, is a whole phase. A phase that jitter cut short is
// no glitch: merging it would join two periods; nor is the piece that a
// longer glitch left. A short pulse beside another short one is marked
// bad. Where the kernel lost one of a glitch's two changes (a turn), the
// pulse across it joins the pulse before it, or the one after it, where
// exactly one of the two makes a whole phase. The merged pulses go to
// s.merged; their count is kept.
size_t MergeGlitches(size_t n, const Scale& scale, EdgeScratch& s) {
  double shortest = kGlitchShare * scale.period;
  size_t out = 0;
  auto usable = [&](size_t j) {
    return j < n && (s.pulse_kind[j] & (kBreak | kBad)) == 0 && s.pulse[j] >= shortest;
  };
  auto kept = [&](size_t i) {  // a merged pulse, counted from the end
    return out > i && (s.merged_kind[out - 1 - i] & (kBreak | kBad)) == 0;
  };
  auto level = [](uint8_t kind) { return (kind & kHigh) != 0 ? 1 : 0; };
  for (size_t j = 0; j < n; ++j) {
    uint8_t kind = s.pulse_kind[j];
    if ((kind & kTurn) != 0 && kept(0) && usable(j + 1) &&
        level(s.merged_kind[out - 1]) != level(s.pulse_kind[j + 1])) {
      double before = s.merged[out - 1] + s.pulse[j];
      double after = s.pulse[j] + s.pulse[j + 1];
      bool joins_before =
          kept(1) && WholePhase(before, level(s.merged_kind[out - 1]), s.merged[out - 2], scale);
      bool joins_after = WholePhase(after, level(s.pulse_kind[j + 1]), s.merged[out - 1], scale);
      if (joins_before != joins_after) {
        if (joins_before) {
          s.merged[out - 1] = before;
        } else {
          s.merged[out] = after;
          s.merged_kind[out++] = s.pulse_kind[j + 1];
          ++j;
        }
        continue;
      }
    }
    bool glitch = (kind & kBreak) == 0 && s.pulse[j] < shortest;
    bool between = glitch && j > 0 && kept(0) && usable(j - 1) && usable(j + 1);
    if (between) {
      double phase = s.merged[out - 1] + s.pulse[j] + s.pulse[j + 1];
      double other = -1;  // the whole other phase beside it
      if (kept(1) && s.merged[out - 2] >= shortest) {
        other = s.merged[out - 2];
      } else if (usable(j + 2)) {
        other = s.pulse[j + 2];
      }
      if (other >= 0 && WholePhase(phase, level(s.merged_kind[out - 1]), other, scale)) {
        s.merged[out - 1] = phase;
        ++j;
        continue;
      }
    }
    s.merged[out] = s.pulse[j];
    s.merged_kind[out] = static_cast<uint8_t>(kind | (glitch && !between ? kBad : 0));
    ++out;
  }
  return out;
}

// The periods of the merged pulses into s.high, s.low and s.period_kind;
// their count.
size_t CollectPeriods(size_t n, EdgeScratch& s) {
  size_t count = 0;
  size_t last = n;  // the pulse where the period before began
  for (size_t i = 0; i < n && count < kMaxPeriods; ++i) {
    if (!PairAt(s.merged_kind, i, n)) continue;
    s.high[count] = s.merged[i];
    s.low[count] = s.merged[i + 1];
    s.period_kind[count] = static_cast<uint8_t>(((s.merged_kind[i] | s.merged_kind[i + 1]) & kBad) |
                                                (last + 2 == i ? kJoined : 0));
    last = i;
    ++count;
  }
  return count;
}

// Sums of one level's time over the kept periods of one parity.
struct Sums {
  double n = 0, sum = 0, squares = 0;
  void Add(double v) {
    n += 1;
    sum += v;
    squares += v * v;
  }
  double Mean() const { return sum / n; }
  double Variance() const { return squares / n - Mean() * Mean(); }
  double ErrorSquared() const { return Variance() / (n - 1); }
};

// Whether two sets of one level's times are two waves', not one's: they
// lie apart, and each holds together. (A wave late for an edge every few
// periods, as the emulated one is every fourth, moves the means of the
// sets apart, each set spread as wide.)
bool Differ(const Sums& a, const Sums& b, double period) {
  if (a.n < kAlternationRun || b.n < kAlternationRun) return false;
  double gap = std::fabs(a.Mean() - b.Mean());
  double error = std::sqrt(std::max(0.0, a.ErrorSquared() + b.ErrorSquared()));
  double spread = std::sqrt(std::max(0.0, (a.Variance() + b.Variance()) / 2));
  return gap > kAlternationFloor * period && gap > kAlternationErrors * error &&
         gap > kAlternationSpreads * spread;
}

// Whether a run's even and odd periods are two waves', not one's: their
// lengths differ, or their high or low times do while the lengths spread
// wide. (A glitch in every period at one place splits each period into
// two of different lengths; at a place of its own in each, into pieces of
// any length whose high times alternate. One wave whose highs alternate
// a little, as the emulated test wave's may, keeps its lengths.)
bool TwoWaves(const Sums* highs, const Sums* lows, const Sums* lengths, double period) {
  if (Differ(lengths[0], lengths[1], period)) return true;
  Sums all = lengths[0];
  all.n += lengths[1].n;
  all.sum += lengths[1].sum;
  all.squares += lengths[1].squares;
  double spread = all.n < 2 ? 0 : std::sqrt(std::max(0.0, all.ErrorSquared() * all.n));
  return spread > kWideLengths * period &&
         (Differ(highs[0], highs[1], period) || Differ(lows[0], lows[1], period));
}

// One window's edges on their way to a duty: the edges within it, the
// lost edges' numbers read from those after it, and what each step found.
struct Window {
  const LineEdge* all = nullptr;  // every edge read, with those after the window
  size_t total = 0;
  size_t first = 0, last = 0;   // the window's edges: all[first, last)
  const LineEdge* e = nullptr;  // all + first
  size_t m = 0;                 // last - first
  size_t pulses = 0;            // m - 1
  size_t merged = 0;            // the pulses, glitches merged
  size_t periods = 0;
  bool marked = false;  // a glitch merged, or a pulse bad or broken
  double median = 0;    // the trusted periods' median length
  double median_high = 0;
};

// The levels of the window's pulses, stretch by stretch; turns_seen: a
// turn of the directions ends a stretch.
void LevelStretches(const Window& w, bool turns_seen, EdgeScratch& s) {
  for (size_t s0 = 0; s0 < w.m;) {
    size_t t = s0;
    while (t + 1 < w.m && Linked(w.e[t], w.e[t + 1])) ++t;
    LevelStretch(w.e, s0, t, turns_seen, s.pulse_kind);
    if (t + 1 < w.m) s.pulse_kind[t] = kBreak;
    s0 = t + 1;
  }
}

// Whether the looks at the line after the window tell the level of its
// last pulse, into *high: where every edge from there to each look is
// linked, and all of them (two at least) agree.
bool LooksTell(const Window& w, const LineLooks* looks, bool* high) {
  if (looks == nullptr || looks->count < 2 || w.m < 2) return false;
  for (int i = 0; i < looks->count; ++i) {
    const LineLevel& look = looks->look[i];
    size_t k = w.last - 1;
    while (k + 1 < w.total && w.all[k + 1].ns <= look.ns && Linked(w.all[k], w.all[k + 1])) ++k;
    if (k + 1 < w.total && w.all[k + 1].ns <= look.ns) return false;  // a lost event on the way
    bool last_high = look.high == ((k - (w.last - 1)) % 2 == 1);
    if (i > 0 && last_high != *high) return false;
    *high = last_high;
  }
  return true;
}

// Sets the pulses' levels: by the kernel's directions, lined up by the
// stretches' lengths; where the directions tell nothing, nor where a
// change was lost, by the looks at the line after the window. False
// where neither tells.
bool FindLevels(const Window& w, const LineLooks* looks, EdgeScratch& s) {
  LevelStretches(w, true, s);
  // Two pulses side by side make a period, whatever their levels: a
  // pulse much longer than the median such pair is no phase, but spans
  // changes the kernel lost, and says nothing of its stretch's lean.
  size_t pairs = 0;
  for (size_t j = 0; j + 1 < w.pulses; ++j) {
    if (((s.pulse_kind[j] | s.pulse_kind[j + 1]) & kBreak) == 0) {
      s.merged[pairs++] = s.pulse[j] + s.pulse[j + 1];
    }
  }
  double longest_phase =
      pairs == 0 ? HUGE_VAL : kLongestPhase * ShareOf(s.merged, pairs, 0.5, s.sorted);
  if (MatchStretches(w.e, w.pulses, w.pulses, false, longest_phase, s)) return true;
  LevelStretches(w, false, s);
  bool high = false;
  if (!LooksTell(w, looks, &high) || (s.pulse_kind[w.m - 2] & kBreak) != 0) return false;
  return MatchStretches(w.e, w.pulses, w.m - 2, high, longest_phase, s);
}

// Merges the glitches at the wave's scale. The scale follows the period,
// which glitches in most periods split: merging them shows the longer
// period, and again, as long as that merges more.
void MergeAtScale(Window& w, EdgeScratch& s) {
  Scale scale = LongScale(s.pulse, s.pulse_kind, w.pulses, s);
  w.merged = MergeGlitches(w.pulses, scale, s);
  for (int round = 0; round < 3; ++round) {
    Scale longer = LongScale(s.merged, s.merged_kind, w.merged, s);
    if (longer.period <= (1 + kMergeTolerance) * scale.period) break;
    size_t before = w.merged;
    w.merged = MergeGlitches(w.pulses, longer, s);
    if (w.merged > before) {
      // The longer scale merges less: what made it longer was no glitch
      // but periods the wave drew long (late for an edge).
      w.merged = MergeGlitches(w.pulses, scale, s);
      break;
    }
    scale = longer;
  }
  w.marked = w.merged != w.pulses;
  for (size_t j = 0; j < w.merged; ++j) {
    w.marked = w.marked || (s.merged_kind[j] & (kBad | kBreak)) != 0;
  }
}

// The median of value(i) over the periods not marked bad; 0 where none.
template <typename Value>
double TrustedMedian(const Window& w, EdgeScratch& s, Value value) {
  size_t trusted = 0;
  for (size_t i = 0; i < w.periods; ++i) {
    if ((s.period_kind[i] & kBad) == 0) s.sorted[trusted++] = value(i);
  }
  return trusted == 0 ? 0 : ShareOf(s.sorted, trusted, 0.5, s.sorted + trusted);
}

// Whether the wave stopped, or started, inside the window: a short pause
// at either end is not yet a stop, as on a busy machine the wave's own
// source may pause for milliseconds.
bool NotThrough(const Window& w, uint64_t start_ns, uint64_t end_ns) {
  double lead = static_cast<double>(w.e[0].ns - start_ns);
  double tail = static_cast<double>(end_ns - w.e[w.m - 1].ns);
  double pause = std::max(3 * w.median, kEndPause * static_cast<double>(end_ns - start_ns));
  return lead > pause || tail > pause;
}

// Marks the periods far from the median one bad: further than
// kPeriodTolerance, or where no glitch or lost edge showed, than the
// wave's own jitter spreads them. A period turned over (a change lost
// unseen flips the levels after it) has a high time as long as the low
// ones: where the two levels' lengths lie well apart, one near the other
// level's, and nearer it than its own, is bad too, beside another such.
void MarkBadPeriods(const Window& w, EdgeScratch& s) {
  double tolerance = kPeriodTolerance;
  if (!w.marked) {
    double spread = std::max(
        TrustedMedian(w, s, [&](size_t i) { return std::fabs(s.high[i] + s.low[i] - w.median); }),
        TrustedMedian(w, s, [&](size_t i) { return std::fabs(s.high[i] - w.median_high); }));
    tolerance = std::min(kJitterTolerance, std::max(tolerance, kJitterSpreads * spread / w.median));
  }
  double median_low = w.median - w.median_high;
  double high_spread =
      TrustedMedian(w, s, [&](size_t i) { return std::fabs(s.high[i] - w.median_high); });
  bool levels_apart = std::fabs(median_low - w.median_high) > kApartSpreads * high_spread;
  auto looks_turned = [&](size_t i) {
    return levels_apart &&
           std::fabs(s.high[i] - median_low) < std::fabs(s.high[i] - w.median_high) &&
           std::fabs(s.high[i] - median_low) <= tolerance * w.median;
  };
  for (size_t i = 0; i < w.periods; ++i) {
    // A lost change turns over every period after it in its stretch; one
    // alone between upright ones is a wave late for an edge.
    bool before = i > 0 && (s.period_kind[i] & kJoined) != 0 && looks_turned(i - 1);
    bool after = i + 1 < w.periods && (s.period_kind[i + 1] & kJoined) != 0 && looks_turned(i + 1);
    bool turned = looks_turned(i) && (before || after);
    if (turned || std::fabs(s.high[i] + s.low[i] - w.median) > tolerance * w.median ||
        std::fabs(s.high[i] - w.median_high) > tolerance * w.median) {
      s.period_kind[i] |= kBad;
      // Changes the kernel lost join phases into one pulse: a pair of
      // them makes the period two of the wave's or more, one alone (its
      // directions read too late to end the stretch there) a whole number
      // of them beside the other pulse, a whole phase. No edge split it:
      // the periods beside it are whole.
      double near = tolerance * w.median;
      auto whole_periods = [&](double length) {
        double periods = std::round(length / w.median);
        return periods >= 1 && periods <= kJoinedPeriods &&
               std::fabs(length - periods * w.median) <= near;
      };
      bool high_whole = std::fabs(s.high[i] - w.median_high) <= near;
      bool low_whole = std::fabs(s.low[i] - median_low) <= near;
      double length = s.high[i] + s.low[i];
      bool joined = !turned && length > (1 + tolerance) * w.median && (high_whole || low_whole) &&
                    (whole_periods(length) || (high_whole && whole_periods(s.low[i])) ||
                     (low_whole && whole_periods(s.high[i])));
      if (joined) s.period_kind[i] |= kLong;
    }
  }
  // Where many periods are bad or joined, the wave's median may be a
  // glitch's piece, and whole periods two or three of them long: none is
  // taken for joined.
  size_t joined = 0;
  size_t bad = 0;
  for (size_t i = 0; i < w.periods; ++i) {
    joined += (s.period_kind[i] & kLong) != 0;
    bad += (s.period_kind[i] & (kBad | kLong)) == kBad;
  }
  if (joined * kJoinedAmong > w.periods || bad * kJoinedAmong > w.periods) {
    for (size_t i = 0; i < w.periods; ++i) s.period_kind[i] &= static_cast<uint8_t>(~kLong);
  }
}

// The duty of the used periods, those between two good ones of their
// stretch (the first and the last may begin or end at a glitch's edge),
// into result; those beside a bad one, and the bad ones, are broken. The
// window is disturbed where few are used, or little of the time, or
// where even periods are unlike odd ones: a glitch in every period at one
// place splits each into two of a wave of its own.
void SumUsedPeriods(const Window& w, EdgeScratch& s, EdgeDuty& result) {
  auto bad = [&](size_t i) { return (s.period_kind[i] & kBad) != 0; };
  auto spoils = [&](size_t i) { return (s.period_kind[i] & (kBad | kLong)) == kBad; };
  auto joined = [&](size_t i) { return i < w.periods && (s.period_kind[i] & kJoined) != 0; };
  auto used = [&](size_t i) {
    return !bad(i) && joined(i) && !spoils(i - 1) && joined(i + 1) && !spoils(i + 1);
  };
  double high = 0;
  double whole = 0;
  double broken = 0;
  bool alternating = false;
  Sums highs[2], lows[2], lengths[2];
  size_t parity = 0;
  for (size_t i = 0; i < w.periods; ++i) {
    if (!used(i)) {
      bool beside = (joined(i) && spoils(i - 1)) || (joined(i + 1) && spoils(i + 1));
      // A broken period counts a period's time at most: a pause of the
      // wave in it is no sign of pieces.
      if (spoils(i) || beside) broken += std::min(s.high[i] + s.low[i], w.median);
      ++result.left_out;
      continue;
    }
    if (i == 0 || !used(i - 1)) {  // a run of used periods ended
      alternating = alternating || TwoWaves(highs, lows, lengths, w.median);
      for (int k = 0; k < 2; ++k) highs[k] = lows[k] = lengths[k] = Sums();
      parity = 0;
    }
    ++result.periods;
    high += s.high[i];
    whole += s.high[i] + s.low[i];
    highs[parity].Add(s.high[i]);
    lows[parity].Add(s.low[i]);
    lengths[parity].Add(s.high[i] + s.low[i]);
    parity ^= 1;
  }
  alternating = alternating || TwoWaves(highs, lows, lengths, w.median);
  // Where many periods are broken, those that look whole may be pieces
  // that chance made as long as a period.
  result.verdict = kWaveDisturbed;
  if (result.periods < kMinPeriods || whole < kWholeShare * (whole + broken) || alternating) {
    return;
  }
  result.verdict = kDutyFound;
  result.duty = high / whole;
}

}  // namespace

EdgeDuty DutyFromEdges(const LineEdge* edges, size_t n, uint64_t start_ns, uint64_t end_ns,
                       EdgeScratch& s, const LineLooks* looks) {
  EdgeDuty result;
  Window w;
  w.all = edges;
  w.total = n;
  while (w.first < n && edges[w.first].ns < start_ns) ++w.first;  // queued before the window
  w.last = w.first;
  while (w.last < n && edges[w.last].ns < end_ns && w.last - w.first < kMaxEdges) ++w.last;
  if (w.last == w.first) return result;  // kNoEdges
  w.e = edges + w.first;
  w.m = w.last - w.first;
  w.pulses = w.m - 1;
  for (size_t j = 0; j < w.pulses; ++j) s.pulse[j] = static_cast<double>(w.e[j + 1].ns - w.e[j].ns);
  if (!FindLevels(w, looks, s)) {
    result.verdict = kLevelsUnknown;
    return result;
  }
  MergeAtScale(w, s);
  w.periods = CollectPeriods(w.merged, s);
  result.verdict = kTooFewPeriods;
  if (w.periods < static_cast<size_t>(kMinPeriods) + 2) return result;  // and one at either end
  w.median = TrustedMedian(w, s, [&](size_t i) { return s.high[i] + s.low[i]; });
  w.median_high = TrustedMedian(w, s, [&](size_t i) { return s.high[i]; });
  if (NotThrough(w, start_ns, end_ns)) {
    result.verdict = kWaveNotThrough;
    return result;
  }
  MarkBadPeriods(w, s);
  SumUsedPeriods(w, s, result);
  return result;
}
