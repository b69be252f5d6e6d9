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
constexpr double kAlternationRun = 2;
// Lengths whose standard deviation passes this share of the period
// spread wide.
constexpr double kWideLengths = 0.05;
// ... and by less than this many standard errors.
constexpr double kAlternationErrors = 6;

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
bool MatchStretches(const LineEdge* e, size_t n, size_t looked, bool high, EdgeScratch& s) {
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
        if ((s.pulse_kind[j] & kHigh) != 0) {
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
  double ErrorSquared() const { return (squares / n - Mean() * Mean()) / (n - 1); }
};

// Whether two sets of one level's times are two waves', not one's.
bool Differ(const Sums& a, const Sums& b, double period) {
  if (a.n < kAlternationRun || b.n < kAlternationRun) return false;
  double gap = std::fabs(a.Mean() - b.Mean());
  double error = std::sqrt(std::max(0.0, a.ErrorSquared() + b.ErrorSquared()));
  return gap > kAlternationFloor * period && gap > kAlternationErrors * error;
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

}  // namespace

EdgeDuty DutyFromEdges(const LineEdge* edges, size_t n, uint64_t start_ns, uint64_t end_ns,
                       EdgeScratch& s, const LineLooks* looks) {
  EdgeDuty result;
  size_t first = 0;
  while (first < n && edges[first].ns < start_ns) ++first;  // queued before the window
  size_t last = first;
  while (last < n && edges[last].ns < end_ns && last - first < kMaxEdges) ++last;
  if (last == first) return result;  // kNoEdges
  const LineEdge* e = edges + first;
  size_t m = last - first;
  size_t pulses = m - 1;

  // The pulses' lengths and levels, stretch by stretch, lined up.
  for (size_t j = 0; j < pulses; ++j) s.pulse[j] = static_cast<double>(e[j + 1].ns - e[j].ns);
  auto level_stretches = [&](bool turns_seen) {
    for (size_t s0 = 0; s0 < m;) {
      size_t t = s0;
      while (t + 1 < m && Linked(e[t], e[t + 1])) ++t;
      LevelStretch(e, s0, t, turns_seen, s.pulse_kind);
      if (t + 1 < m) s.pulse_kind[t] = kBreak;
      s0 = t + 1;
    }
  };
  level_stretches(true);
  if (!MatchStretches(e, pulses, pulses, false, s)) {
    // The directions tell nothing, nor where a change was lost: the looks
    // at the line after the window tell the levels, where they reach its
    // last pulse (every edge from there to each look linked) and agree.
    level_stretches(false);
    size_t looked = pulses;
    bool looked_high = false;
    int agreeing = 0;
    for (int i = 0; looks != nullptr && i < looks->count && m >= 2; ++i) {
      const LineLevel& look = looks->look[i];
      size_t k = last - 1;
      while (k + 1 < n && edges[k + 1].ns <= look.ns && Linked(edges[k], edges[k + 1])) ++k;
      if (k + 1 < n && edges[k + 1].ns <= look.ns) break;    // a lost event on the way
      bool high = look.high == ((k - (last - 1)) % 2 == 1);  // the last pulse's level
      if (i > 0 && high != looked_high) break;
      looked_high = high;
      ++agreeing;
    }
    if (agreeing >= 2 && agreeing == looks->count && (s.pulse_kind[m - 2] & kBreak) == 0) {
      looked = m - 2;
    }
    if (looked == pulses || !MatchStretches(e, pulses, looked, looked_high, s)) {
      result.verdict = kLevelsUnknown;
      return result;
    }
  }

  // The scale of a glitch follows the period, which glitches in most
  // periods split: merging them shows the longer period, and again.
  Scale scale = LongScale(s.pulse, s.pulse_kind, pulses, s);
  size_t merged = MergeGlitches(pulses, scale, s);
  for (int round = 0; round < 3; ++round) {
    Scale longer = LongScale(s.merged, s.merged_kind, merged, s);
    if (longer.period <= (1 + kMergeTolerance) * scale.period) break;
    scale = longer;
    merged = MergeGlitches(pulses, scale, s);
  }

  bool marked = merged != pulses;  // a glitch was merged
  for (size_t j = 0; j < merged; ++j) marked = marked || (s.merged_kind[j] & (kBad | kBreak)) != 0;
  size_t count = CollectPeriods(merged, s);
  result.verdict = kTooFewPeriods;
  if (count < static_cast<size_t>(kMinPeriods) + 2) return result;  // and one at either end

  // A wave that stopped, or started, inside the window is no reading of
  // it. A short pause at either end is not yet a stop: on a busy machine
  // the wave's own source may pause for milliseconds.
  size_t trusted = 0;
  for (size_t i = 0; i < count; ++i) {
    if ((s.period_kind[i] & kBad) == 0) s.sorted[trusted++] = s.high[i] + s.low[i];
  }
  double median = trusted == 0 ? 0 : ShareOf(s.sorted, trusted, 0.5, s.sorted + trusted);
  trusted = 0;
  for (size_t i = 0; i < count; ++i) {
    if ((s.period_kind[i] & kBad) == 0) s.sorted[trusted++] = s.high[i];
  }
  double median_high = trusted == 0 ? 0 : ShareOf(s.sorted, trusted, 0.5, s.sorted + trusted);
  double lead = static_cast<double>(e[0].ns - start_ns);
  double tail = static_cast<double>(end_ns - e[m - 1].ns);
  double pause = std::max(3 * median, kEndPause * static_cast<double>(end_ns - start_ns));
  if (lead > pause || tail > pause) {
    result.verdict = kWaveNotThrough;
    return result;
  }

  // Periods far from the median one are bad; a bad one's neighbours are
  // not used either. How far is kPeriodTolerance, or where no glitch or
  // lost edge showed, as far as the wave's own jitter spreads them.
  double tolerance = kPeriodTolerance;
  if (!marked && trusted > 0) {
    double spread = 0;
    for (int kind = 0; kind < 2; ++kind) {
      for (size_t i = 0; i < trusted; ++i) {
        double v = kind == 0 ? s.high[i] + s.low[i] - median : s.high[i] - median_high;
        s.sorted[i] = std::fabs(v);
      }
      spread = std::max(spread, ShareOf(s.sorted, trusted, 0.5, s.sorted + trusted));
    }
    tolerance = std::min(kJitterTolerance, std::max(tolerance, kJitterSpreads * spread / median));
  }
  // A period turned over (a change lost unseen flips the levels after
  // it) has a high time as long as the low ones: where the two levels'
  // lengths lie well apart, one nearer the other level's is bad too.
  double median_low = median - median_high;
  trusted = 0;
  for (size_t i = 0; i < count; ++i) {
    if ((s.period_kind[i] & kBad) == 0) s.sorted[trusted++] = std::fabs(s.high[i] - median_high);
  }
  double high_spread = trusted == 0 ? 0 : ShareOf(s.sorted, trusted, 0.5, s.sorted + trusted);
  bool levels_apart = std::fabs(median_low - median_high) > kApartSpreads * high_spread;
  for (size_t i = 0; i < count; ++i) {
    bool turned =
        levels_apart && std::fabs(s.high[i] - median_low) < std::fabs(s.high[i] - median_high);
    if (turned || std::fabs(s.high[i] + s.low[i] - median) > tolerance * median ||
        std::fabs(s.high[i] - median_high) > tolerance * median) {
      s.period_kind[i] |= kBad;
    }
  }
  // Only a period between two good ones of its stretch is used: the
  // first and the last may begin or end at a glitch's edge. Those beside
  // a bad one, and the bad ones, are broken.
  auto bad = [&](size_t i) { return (s.period_kind[i] & kBad) != 0; };
  auto joined = [&](size_t i) { return i < count && (s.period_kind[i] & kJoined) != 0; };
  auto used = [&](size_t i) {
    return !bad(i) && joined(i) && !bad(i - 1) && joined(i + 1) && !bad(i + 1);
  };
  double high = 0;
  double whole = 0;
  double broken = 0;
  bool alternating = false;
  Sums highs[2], lows[2], lengths[2];
  size_t parity = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!used(i)) {
      bool beside = (joined(i) && bad(i - 1)) || (joined(i + 1) && bad(i + 1));
      if (bad(i) || beside) broken += s.high[i] + s.low[i];
      ++result.left_out;
      continue;
    }
    if (i == 0 || !used(i - 1)) {
      // A run of used periods ended: even periods unlike odd ones are a
      // glitch in every period at one place, which splits each period
      // into two of a wave of its own.
      alternating = alternating || TwoWaves(highs, lows, lengths, median);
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
  alternating = alternating || TwoWaves(highs, lows, lengths, median);
  // Where many periods are broken, those that look whole may be pieces
  // that chance made as long as a period.
  result.verdict = kWaveDisturbed;
  if (result.periods < kMinPeriods || whole < kWholeShare * (whole + broken) || alternating) {
    return result;
  }
  result.verdict = kDutyFound;
  result.duty = high / whole;
  return result;
}
