#include "logger/edge_duty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "logger/sensor.h"

namespace {

constexpr uint64_t kMs = 1000000;
constexpr double kDuty21 = 0.421047;  // 21.5 degrees

// A square wave's edges between from and to (ns), numbered in turn; each
// edge off by up to jitter_ns either way.
std::vector<LineEdge> Wave(double hz, double duty, uint64_t from, uint64_t to, double jitter_ns = 0,
                           uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> shake(-jitter_ns, jitter_ns);
  std::vector<LineEdge> edges;
  double period = 1e9 / hz;
  uint32_t seq = 100;
  for (double t = static_cast<double>(from) + period * 0.37; t < static_cast<double>(to);
       t += period) {
    for (bool rising : {true, false}) {
      double at = (rising ? t : t + duty * period) + (jitter_ns > 0 ? shake(random) : 0);
      if (at >= static_cast<double>(to)) break;
      edges.push_back(LineEdge{static_cast<uint64_t>(at), rising, seq, seq - 90});
      ++seq;
    }
  }
  return edges;
}

double Degrees(const EdgeDuty& d) { return (d.duty - kDutyAtZero) * kKelvinPerDuty; }

// Numbers the edges one after the other again, as the kernel does where
// it lost events before it numbered them.
void Renumber(std::vector<LineEdge>& edges) {
  for (size_t j = 0; j < edges.size(); ++j) {
    edges[j].seqno = 100 + static_cast<uint32_t>(j);
    edges[j].line_seqno = 10 + static_cast<uint32_t>(j);
  }
}

// Holds the wave still for ns before edge `at`, as a busy machine's wave
// source does; edges it pushes past a window of 100 ms are gone.
void PauseAt(std::vector<LineEdge>& edges, size_t at, uint64_t ns) {
  for (size_t j = at; j < edges.size(); ++j) edges[j].ns += ns;
  while (!edges.empty() && edges.back().ns >= 100 * kMs) edges.pop_back();
}

// The ways a wave's edges go wrong in the kernel.
enum Damage { kNone, kLostWithGap, kMergedNoGap, kMislabelled, kOverflow, kDoubled, kLostUnseen };

void Harm(std::vector<LineEdge>& edges, Damage damage) {
  std::mt19937 random(7);
  switch (damage) {
    case kNone:
      break;
    case kLostWithGap:  // dropped, their numbers missing
      for (int i = 0; i < 10; ++i) edges.erase(edges.begin() + 5 + random() % (edges.size() - 10));
      break;
    case kMergedNoGap:  // gone before the handler saw them: no gap in the numbers
      for (int i = 0; i < 10; ++i) {
        edges.erase(edges.begin() + 5 + random() % (edges.size() - 10));
        Renumber(edges);
      }
      break;
    case kMislabelled:  // the level read late: the direction is wrong
      for (int i = 0; i < 10; ++i) {
        LineEdge& e = edges[5 + random() % (edges.size() - 10)];
        e.rising = !e.rising;
      }
      break;
    case kDoubled:  // one change reported twice, a microsecond apart
      for (int i = 0; i < 10; ++i) {
        size_t at = 5 + random() % (edges.size() - 10);
        LineEdge twin = edges[at];
        twin.ns += 1000;
        edges.insert(edges.begin() + static_cast<long>(at) + 1, twin);
      }
      Renumber(edges);
      break;
    case kLostUnseen:  // lost without a gap, the directions read as if none were
      for (int i = 0; i < 10; ++i) {
        edges.erase(edges.begin() + 5 + random() % (edges.size() - 10));
      }
      Renumber(edges);
      for (size_t j = 0; j < edges.size(); ++j) edges[j].rising = j % 2 == 0;
      break;
    case kOverflow:  // a full buffer lost a run of events
      edges.erase(edges.begin() + 20, edges.begin() + 320);
      break;
  }
}

// A wave as the line drew it: each change of level, with the level after.
struct Change {
  double at;
  bool high;
};

// How one case disturbs a square wave.
struct Disturbance {
  double share = 0;          // of the periods that get a glitch (1: every one)
  bool every_other = false;  // a glitch in every other period instead
  bool in_low = false;       // a spike in the low phase, not a dropout in the high
  double where = 0.5;        // the glitch's place in the room its phase leaves; <0: random
  double glitch_ns = 0;
  double jitter_ns = 0;   // each change moved up to this far either way
  double late_ns = 0;     // the kernel reads a change's level this late
  bool lose_one = false;  // the kernel saw only one of a glitch's changes
};

// A square wave of the period and duty over [0, span), with its glitches
// and jitter; the undisturbed wave starts a third into its first period.
std::vector<Change> Draw(double period, double duty, double span, const Disturbance& d,
                         uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Change> wave;
  int index = 0;
  for (double t = period / 3; t < span; t += period, ++index) {
    double rise = t + (unit(random) * 2 - 1) * d.jitter_ns;
    double fall = t + duty * period + (unit(random) * 2 - 1) * d.jitter_ns;
    wave.push_back(Change{rise, true});
    bool glitch = d.glitch_ns > 0 &&
                  (d.every_other ? index % 2 == 1 : d.share >= 1 || unit(random) < d.share);
    double phase = d.in_low ? (1 - duty) * period : duty * period;
    double room = phase - d.glitch_ns;
    double place = d.where < 0 ? unit(random) : d.where;
    double from = (d.in_low ? t + duty * period : t) + place * room;
    // One of the glitch's changes, or both.
    int lost = d.lose_one ? static_cast<int>(unit(random) * 2) : -1;
    auto glitch_changes = [&](bool first_high) {
      if (lost != 0) wave.push_back(Change{from, first_high});
      if (lost != 1) wave.push_back(Change{from + d.glitch_ns, !first_high});
    };
    if (glitch && room > 0 && !d.in_low) glitch_changes(false);
    wave.push_back(Change{fall, false});
    if (glitch && room > 0 && d.in_low) glitch_changes(true);
  }
  while (!wave.empty() && wave.back().at >= span) wave.pop_back();
  return wave;
}

// The kernel's edges of a drawn wave, numbered in turn, each direction
// the level at late_ns after its change.
std::vector<LineEdge> EdgesOf(const std::vector<Change>& wave, double late_ns) {
  std::vector<LineEdge> edges;
  uint32_t seq = 100;
  for (size_t i = 0; i < wave.size(); ++i) {
    size_t seen = i;
    while (seen + 1 < wave.size() && wave[seen + 1].at <= wave[i].at + late_ns) ++seen;
    edges.push_back(LineEdge{static_cast<uint64_t>(wave[i].at), wave[seen].high, seq, seq - 90});
    ++seq;
  }
  return edges;
}

// The high time over the whole time of the drawn wave's whole periods,
// from its first rise to its last.
double DrawnDuty(const std::vector<Change>& wave) {
  size_t first = 0;
  size_t last = wave.size() - 1;
  while (!wave[first].high) ++first;
  while (!wave[last].high) --last;
  double high = 0;
  for (size_t i = first; i < last; ++i) {
    if (wave[i].high) high += wave[i + 1].at - wave[i].at;
  }
  return high / (wave[last].at - wave[first].at);
}

// Every disturbance of the table, on every wave of the table: a glitch
// (shorter than its phase) never moves a reading 0.3 K from the wave
// without it, jitter never moves one further from the duty of the wave as
// drawn than that duty's own spread, or the reading fails. Waves only a
// little disturbed must read.
TEST(DutyFromEdges, DisturbedWavesReadTrueOrFail) {
  const double periods_us[] = {100, 250, 1000, 4000, 16000, 50000};
  const double duties[] = {0.1, 0.3, 0.5, 0.7, 0.9};
  struct Kind {
    const char* name;
    Disturbance d;
    bool must_read;  // where the period leaves room for it
    Damage damage = kNone;
  };
  std::vector<Kind> kinds;
  kinds.push_back({"clean", {}, true});
  for (double glitch : {1.0, 5.0, 20.0, 50.0}) {
    for (double where : {0.1, 0.5, 0.9, -1.0}) {
      for (bool in_low : {false, true}) {
        for (double share : {0.1, 0.5, 1.0}) {
          Disturbance d;
          d.share = share;
          d.in_low = in_low;
          d.where = where;
          d.glitch_ns = glitch * 1000;
          d.late_ns = 10000;
          kinds.push_back({"glitches", d, false});
        }
        Disturbance d;
        d.every_other = true;
        d.in_low = in_low;
        d.where = where;
        d.glitch_ns = glitch * 1000;
        kinds.push_back({"a glitch in every other period", d, false});
        d.lose_one = true;
        d.late_ns = 10000;
        kinds.push_back({"a glitch in every other period, one change lost", d, false});
      }
    }
  }
  for (Damage damage : {kLostWithGap, kMergedNoGap, kMislabelled, kDoubled, kLostUnseen}) {
    kinds.push_back({"lost, doubled or relabelled events", {}, false, damage});
  }
  // A kernel that reads the level later than the short phase lasts: its
  // directions tell nothing, the look at the line does.
  Disturbance looking_late;
  looking_late.jitter_ns = 20000;
  looking_late.late_ns = 60000;
  kinds.push_back({"jitter, the kernel looking late", looking_late, false});
  for (double jitter : {2.0, 10.0, 20.0, 25.0}) {
    for (double late : {0.0, 10.0}) {
      Disturbance d;
      d.jitter_ns = jitter * 1000;
      d.late_ns = late * 1000;
      kinds.push_back({"jitter", d, jitter <= 2});
    }
  }

  EdgeScratch scratch;
  int read = 0;
  int failed = 0;
  for (const Kind& kind : kinds) {
    for (double period_us : periods_us) {
      for (double duty : duties) {
        const Disturbance& d = kind.d;
        double period = period_us * 1000;
        double shortest = std::min(duty, 1 - duty) * period;
        double phase = (d.in_low ? 1 - duty : duty) * period;  // where the glitch falls
        if (d.glitch_ns >= phase) continue;                    // longer than its phase
        if (2 * d.jitter_ns >= shortest) continue;  // jitter past half the shortest phase
        for (uint32_t seed = 1; seed <= 3; ++seed) {
          double span = std::max(100e6, 12 * period);
          std::vector<Change> wave = Draw(period, duty, span, d, seed);
          // A kernel that reads the level later than a glitch's piece
          // lasts, in most periods, gets most directions wrong the same
          // way: no reading can tell that wave from the other way up.
          // Jitter's late reads scatter, and keep their lateness.
          double late = d.jitter_ns > 0 ? d.late_ns : std::min(d.late_ns, shortest / 4);
          std::vector<LineEdge> edges = EdgesOf(wave, late);
          Harm(edges, kind.damage);
          // As the port does: looks at the line after the window, where
          // the directions tell nothing.
          EdgeDuty got =
              DutyFromEdges(edges.data(), edges.size(), 0, static_cast<uint64_t>(span), scratch);
          LineLooks look;  // after every edge
          look.count = 2;
          look.look[0] = look.look[1] = LineLevel{static_cast<uint64_t>(span), wave.back().high};
          if (got.verdict == kLevelsUnknown) {
            got = DutyFromEdges(edges.data(), edges.size(), 0, static_cast<uint64_t>(span), scratch,
                                &look);
          }
          std::string name = std::string(kind.name) + ": " + std::to_string(period_us) +
                             " us, duty " + std::to_string(duty) + ", glitch " +
                             std::to_string(d.glitch_ns) + " ns at " + std::to_string(d.where) +
                             (d.in_low ? " low" : " high") + " in " + std::to_string(d.share) +
                             ", jitter " + std::to_string(d.jitter_ns) + ", seed " +
                             std::to_string(seed) + ", damage " + std::to_string(kind.damage);
          // Rare short glitches on a wave of many periods leave enough,
          // where their pieces are no glitches and the kernel's late look
          // at the level sees each phase.
          bool must =
              kind.must_read ||
              ((kind.damage == kLostWithGap || kind.damage == kMislabelled) &&
               span / period >= 100) ||
              (d.glitch_ns > 0 && !d.every_other && d.share <= 0.1 && span / period >= 100 &&
               std::min(d.where, 1 - d.where) * (phase - d.glitch_ns) > kGlitchShare * period &&
               shortest > 2 * d.late_ns);
          if (got.verdict != kDutyFound) {
            EXPECT_FALSE(must) << name << ": verdict " << got.verdict;
            ++failed;
            continue;
          }
          ++read;
          double reading = (got.duty - kDutyAtZero) * kKelvinPerDuty;
          name += " periods " + std::to_string(got.periods) + " left out " +
                  std::to_string(got.left_out);
          if (d.jitter_ns > 0) {
            // The drawn duty's spread: 2N jittered changes over N periods.
            double n = span / period;
            double spread = std::sqrt(2 / n) * d.jitter_ns / std::sqrt(3.0) / period;
            double drawn = DrawnDuty(wave);
            EXPECT_LE(std::fabs(got.duty - drawn), spread) << name;
          } else {
            EXPECT_NEAR(reading, (duty - kDutyAtZero) * kKelvinPerDuty, 0.3) << name;
          }
        }
      }
    }
  }
  printf("%d disturbed readings read true, %d failed\n", read, failed);
}

TEST(DutyFromEdges, WavesReadWithinATenthOfAKelvin) {
  struct Case {
    const char* name;
    double hz;
    double duty;
    double jitter_ns;
    Damage damage;
    double degrees;
    double within;
  } cases[] = {
      {"1 kHz", 1000, kDuty21, 0, kNone, 21.5, 0.05},
      {"4 kHz", 4000, kDuty21, 0, kNone, 21.5, 0.05},
      {"100 Hz, nine periods", 100, kDuty21, 0, kNone, 21.5, 0.05},
      {"0 degrees", 1000, 0.32, 0, kNone, 0, 0.05},
      {"a hot line", 2000, 0.75, 0, kNone, 91.49, 0.05},
      {"jitter of 5 us at 1 kHz", 1000, kDuty21, 5000, kNone, 21.5, 0.3},
      {"jitter of 2 us at 4 kHz", 4000, kDuty21, 2000, kNone, 21.5, 0.3},
      {"lost edges, numbers missing", 1000, kDuty21, 0, kLostWithGap, 21.5, 0.05},
      {"merged edges, no gap in the numbers", 4000, kDuty21, 0, kMergedNoGap, 21.5, 0.05},
      {"mislabelled edges", 4000, kDuty21, 0, kMislabelled, 21.5, 0.05},
      {"an overflowed buffer", 4000, kDuty21, 0, kOverflow, 21.5, 0.05},
  };
  EdgeScratch scratch;
  for (const Case& c : cases) {
    std::vector<LineEdge> edges = Wave(c.hz, c.duty, 0, 100 * kMs, c.jitter_ns);
    Harm(edges, c.damage);
    EdgeDuty d = DutyFromEdges(edges.data(), edges.size(), 0, 100 * kMs, scratch);
    ASSERT_EQ(d.verdict, kDutyFound) << c.name;
    EXPECT_NEAR(Degrees(d), c.degrees, c.within) << c.name;
    EXPECT_GE(d.periods, kMinPeriods) << c.name;
  }
}

TEST(DutyFromEdges, WindowsThatGiveNoReading) {
  struct Case {
    const char* name;
    std::vector<LineEdge> edges;
    EdgeVerdict verdict;
  } cases[] = {
      {"a line that never changes", {}, kNoEdges},
      {"one change only", {LineEdge{50 * kMs, true, 1, 1}}, kTooFewPeriods},
      {"20 Hz: two whole periods", Wave(20, kDuty21, 0, 100 * kMs), kTooFewPeriods},
      {"a wave that stops a third in", Wave(1000, kDuty21, 0, 33 * kMs), kWaveNotThrough},
      {"a wave that stops 70 ms in", Wave(1000, kDuty21, 0, 70 * kMs), kWaveNotThrough},
      {"a wave that starts two thirds in", Wave(1000, kDuty21, 66 * kMs, 100 * kMs),
       kWaveNotThrough},
      {"only edges of one direction",
       {LineEdge{10 * kMs, true, 1, 1}, LineEdge{20 * kMs, true, 2, 2},
        LineEdge{30 * kMs, true, 3, 3}, LineEdge{40 * kMs, true, 4, 4}},
       kTooFewPeriods},
  };
  EdgeScratch scratch;
  for (const Case& c : cases) {
    EdgeDuty d = DutyFromEdges(c.edges.data(), c.edges.size(), 0, 100 * kMs, scratch);
    EXPECT_EQ(d.verdict, c.verdict) << c.name;
  }
}

// One wave drawn unevenly at a steady period (as the emulated test wave
// is) reads its high time over all its time: it is no glitch making a
// wave of its own, though its even periods are unlike its odd ones.
TEST(DutyFromEdges, AWaveDrawnUnevenlyReadsItsHighTimeOverAllItsTime) {
  struct Case {
    const char* name;
    size_t first, every;  // the edges moved: first, first + every, ...
    uint64_t late_ns;
    double duty;
  } cases[] = {
      {"every other fall 30 us later", 1, 4, 30000, kDuty21 + 0.015},
      {"every fourth rise 100 us later", 8, 8, 100000, kDuty21 - 0.025},
  };
  EdgeScratch scratch;
  for (const Case& c : cases) {
    std::vector<LineEdge> edges = Wave(1000, kDuty21, 0, 100 * kMs);
    for (size_t i = c.first; i < edges.size(); i += c.every) edges[i].ns += c.late_ns;
    EdgeDuty d = DutyFromEdges(edges.data(), edges.size(), 0, 100 * kMs, scratch);
    ASSERT_EQ(d.verdict, kDutyFound) << c.name;
    EXPECT_NEAR(d.duty, c.duty, 0.001) << c.name;
  }
}

// Dropouts in every other period of a wave late for every fourth rise
// (the emulated machine's timer tick) merge as on an even wave: the
// reading lies within 0.3 K of the same uneven wave without them.
TEST(DutyFromEdges, DropoutsOnAWaveDrawnUnevenlyMerge) {
  auto late_rises = [](std::vector<Change>& wave) {
    int rises = 0;
    for (size_t i = 1; i < wave.size(); ++i) {
      bool period_rise = wave[i].high && wave[i].at - wave[i - 1].at > 100000;
      if (period_rise && ++rises % 4 == 0) wave[i].at += 100000;
    }
  };
  Disturbance dropouts;
  dropouts.every_other = true;
  dropouts.glitch_ns = 30000;
  std::vector<Change> clean = Draw(1e6, kDuty21, 100e6, Disturbance(), 1);
  std::vector<Change> disturbed = Draw(1e6, kDuty21, 100e6, dropouts, 1);
  late_rises(clean);
  late_rises(disturbed);
  EdgeScratch scratch;
  std::vector<LineEdge> edges = EdgesOf(clean, 0);
  EdgeDuty want = DutyFromEdges(edges.data(), edges.size(), 0, 100 * kMs, scratch);
  edges = EdgesOf(disturbed, 0);
  EdgeDuty got = DutyFromEdges(edges.data(), edges.size(), 0, 100 * kMs, scratch);
  ASSERT_EQ(want.verdict, kDutyFound);
  ASSERT_EQ(got.verdict, kDutyFound);
  EXPECT_NEAR(Degrees(got), Degrees(want), 0.3);
}

// Changes the kernel lost without a gap (an emulated line under load
// loses many) join phases into one pulse: a pair of them three, one alone
// two, where the direction after it, read too late, hides the turn until
// the next edge. That period is left out, the whole ones beside it are
// not, and the wave reads.
TEST(DutyFromEdges, ChangesLostUnseenCostOnlyTheirPeriod) {
  struct Case {
    const char* name;
    size_t lost_from, lost_to;  // of every 16 edges
    size_t relabelled;          // of every 16 edges, or 16 for none
  } cases[] = {
      {"a fall and the rise after it", 1, 3, 16},
      {"a rise, the fall after it read late", 2, 3, 3},
  };
  for (const Case& c : cases) {
    std::vector<LineEdge> wave = Wave(4000, kDuty21, 0, 100 * kMs);
    std::vector<LineEdge> edges;
    for (size_t j = 0; j < wave.size(); ++j) {
      if (j % 16 == c.relabelled) wave[j].rising = !wave[j].rising;
      if (j % 16 < c.lost_from || j % 16 >= c.lost_to) edges.push_back(wave[j]);
    }
    Renumber(edges);
    EdgeScratch scratch;
    EdgeDuty d = DutyFromEdges(edges.data(), edges.size(), 0, 100 * kMs, scratch);
    ASSERT_EQ(d.verdict, kDutyFound) << c.name;
    EXPECT_NEAR(Degrees(d), 21.5, 0.1) << c.name;
    EXPECT_GE(d.periods, 240) << c.name;
  }
}

// A change lost without a gap ends a stretch; a pause of milliseconds in
// one high phase of the stretch after it (a busy machine's wave source)
// is no sign that that stretch is the other way up.
TEST(DutyFromEdges, APauseInOnePhaseDoesNotTurnItsStretch) {
  std::vector<LineEdge> edges = Wave(4000, kDuty21, 0, 100 * kMs);
  edges.erase(edges.begin() + 250);
  Renumber(edges);
  size_t fall = 300;
  while (edges[fall].rising || !edges[fall - 1].rising) ++fall;
  PauseAt(edges, fall, 20 * kMs);
  EdgeScratch scratch;
  EdgeDuty d = DutyFromEdges(edges.data(), edges.size(), 0, 100 * kMs, scratch);
  ASSERT_EQ(d.verdict, kDutyFound);
  EXPECT_NEAR(Degrees(d), 21.5, 0.1);
  EXPECT_GE(d.periods, 250);
}

// A wave that pauses for a while at the window's start or end, as one
// drawn on a busy machine does, still reads.
TEST(DutyFromEdges, APauseAtEitherEndIsNoStop) {
  EdgeScratch scratch;
  std::vector<LineEdge> late = Wave(1000, kDuty21, 20 * kMs, 100 * kMs);
  std::vector<LineEdge> early = Wave(1000, kDuty21, 0, 78 * kMs);
  for (const std::vector<LineEdge>* edges : {&late, &early}) {
    EdgeDuty d = DutyFromEdges(edges->data(), edges->size(), 0, 100 * kMs, scratch);
    ASSERT_EQ(d.verdict, kDutyFound);
    EXPECT_NEAR(Degrees(d), 21.5, 0.05);
  }
}

// A wave that pauses now and then inside the window (a busy machine's
// wave source holds a level for milliseconds) reads: a pause is no sign
// that the periods around it are pieces.
TEST(DutyFromEdges, PausesInsideTheWindowAreNoSignOfPieces) {
  std::vector<LineEdge> edges = Wave(4000, kDuty21, 0, 100 * kMs);
  for (size_t pause = 100; pause < edges.size(); pause += 60) PauseAt(edges, pause, 3 * kMs);
  EdgeScratch scratch;
  EdgeDuty d = DutyFromEdges(edges.data(), edges.size(), 0, 100 * kMs, scratch);
  ASSERT_EQ(d.verdict, kDutyFound);
  EXPECT_NEAR(Degrees(d), 21.5, 0.1);
}

// Edges that queued before the window (during the beep) do not count,
// even where they would read far off.
TEST(DutyFromEdges, EdgesBeforeTheWindowDoNotCount) {
  std::vector<LineEdge> edges = Wave(1000, 0.9, 0, 20 * kMs);
  std::vector<LineEdge> window = Wave(1000, kDuty21, 20 * kMs, 120 * kMs);
  uint32_t next = edges.back().seqno + 1;
  for (LineEdge e : window) {
    e.seqno = next;
    e.line_seqno = next - 90;
    ++next;
    edges.push_back(e);
  }
  EdgeScratch scratch;
  EdgeDuty d = DutyFromEdges(edges.data(), edges.size(), 20 * kMs, 120 * kMs, scratch);
  ASSERT_EQ(d.verdict, kDutyFound);
  EXPECT_NEAR(Degrees(d), 21.5, 0.05);
}

}  // namespace
