#include "logger/edge_duty.h"

#include <gtest/gtest.h>

#include <cstdint>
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

// The ways a wave's edges go wrong in the kernel.
enum Damage { kNone, kLostWithGap, kMergedNoGap, kMislabelled, kOverflow };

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
        for (size_t j = 0; j < edges.size(); ++j) {
          edges[j].seqno = 100 + static_cast<uint32_t>(j);
          edges[j].line_seqno = 10 + static_cast<uint32_t>(j);
        }
      }
      break;
    case kMislabelled:  // the level read late: the direction is wrong
      for (int i = 0; i < 10; ++i) {
        LineEdge& e = edges[5 + random() % (edges.size() - 10)];
        e.rising = !e.rising;
      }
      break;
    case kOverflow:  // a full buffer lost a run of events
      edges.erase(edges.begin() + 20, edges.begin() + 320);
      break;
  }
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
