#include "logger/sensor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logger/game_port.h"
#include "logger/simulated_port.h"
#include "tests/fakes.h"
#include "tests/logger_fakes.h"

namespace {

TEST(SampleDutyCycle, CountsTheSensorBitOnly) {
  std::vector<std::string> events;
  // Every other bit toggles wildly; bit 4 is high on every third read.
  FakePort port(&events, [](uint32_t i) -> uint8_t {
    uint8_t noise = static_cast<uint8_t>((i * 37u) & 0xEF);
    return static_cast<uint8_t>(noise | (i % 3 == 0 ? 0x10 : 0));
  });
  EXPECT_EQ(SampleDutyCycle(port, 4, 100, 0x201), 33334u);
  EXPECT_EQ(port.reads, 100000u);
  EXPECT_EQ(port.last_port, 0x201);
  EXPECT_EQ(events, (std::vector<std::string>{"take", "allow"}));
}

TEST(SampleDutyCycle, CountCarriesPast65535) {
  std::vector<std::string> events;
  FakePort port(&events, [](uint32_t) -> uint8_t { return 0xFF; });
  EXPECT_EQ(SampleDutyCycle(port, 4, 100, 0x201), 100000u);
}

TEST(ReadTemperature, CountsToDegrees) {
  struct Case {
    uint32_t high;
    double degrees;
  } cases[] = {
      {0, kNoReading},
      {100000, kNoReading},
      {32000, 0.0},
      {50000, 38.2986},
      {43021, 23.44938},
      // one high or low sample among 100,000: two level changes, no wave
      {1, kNoReading},
      {99999, kNoReading},
  };
  for (const Case& c : cases) {
    std::vector<std::string> events;
    FakePort port = SteadyPort(&events, c.high);
    EXPECT_NEAR(ReadTemperature(port, 4, 100, 0x201), c.degrees, 5e-5) << c.high;
  }
  std::vector<std::string> events;
  FakePort port = SteadyPort(&events, 32000);
  EXPECT_EQ(ReadTemperature(port, 4, 100, 0x201), 0.0);  // exactly
}

TEST(MeasureMeanTemperature, FiveBeepsEachAfterItsReading) {
  std::vector<std::string> events;
  FakePort port = SteadyPort(&events, 50000);
  FakeSpeaker speaker(&events);
  EXPECT_NEAR(MeasureMeanTemperature(port, speaker), 38.2986, 5e-5);
  std::vector<std::string> one = {"take", "allow", "on 100", "wait 1", "off"};
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) expected.insert(expected.end(), one.begin(), one.end());
  EXPECT_EQ(events, expected);
}

TEST(MeasureMeanTemperature, FailedReadingsAreAveragedIn) {
  std::vector<std::string> events;
  FakeSpeaker speaker(&events);
  FakePort dead = SteadyPort(&events, 0);
  FlatReadings flat;
  EXPECT_EQ(MeasureMeanTemperature(dead, speaker, &flat), kNoReading);
  EXPECT_EQ(flat.low, 5);
  EXPECT_EQ(flat.high, 0);
  // The third reading sees a line stuck high; the others read T.
  FakePort port(&events, [](uint32_t i) -> uint8_t {
    uint32_t reading = i / 100000;
    return reading == 2 ? 0x10 : SimulatedLevel(i, 50000);
  });
  double t = (0.5 - 0.32) * 212.77;
  flat = FlatReadings{};
  EXPECT_NEAR(MeasureMeanTemperature(port, speaker, &flat), (4 * t - 9999) / 5, 1e-9);
  EXPECT_EQ(flat.low, 0);
  EXPECT_EQ(flat.high, 1);
}

TEST(MeasureMeanTemperature, StopsWhenTheSourceRunsOut) {
  std::vector<std::string> events;
  FakePort port = SteadyPort(&events, 50000);
  // Two whole readings use 200000 reads and the third breaks off halfway, so only two beeps are
  // logged.
  port.limit = 250000;
  FakeSpeaker speaker(&events);
  MeasureMeanTemperature(port, speaker);
  EXPECT_TRUE(port.Ended());
  int beeps = 0;
  for (const std::string& e : events) beeps += e == "on 100";
  EXPECT_EQ(beeps, 2);
}

}  // namespace

// The game port read through a file (as /dev/port): a read that fails, here
// past the file's end, ends the source instead of giving a low sample, and
// the reading stops there.
TEST(GamePort, AFailedReadEndsTheSource) {
  TempDir tmp;
  std::string path = tmp.Path("port");
  std::string bytes(0x202, '\0');
  bytes[0x201] = 0x10;
  WriteFile(path, bytes);
  GamePort port;
  ASSERT_EQ(port.OpenThrough(path.c_str()).status, SourceOpening::kReady);
  EXPECT_EQ(port.ReadStatus(0x201), 0x10);
  EXPECT_FALSE(port.Ended());
  EXPECT_EQ(SampleDutyCycle(port, 4, 1, 0x201), 1000u);
  WriteFile(path, "");
  EXPECT_EQ(port.ReadStatus(0x201), 0);
  EXPECT_TRUE(port.Ended());
  EXPECT_EQ(SampleDutyCycle(port, 4, 100, 0x201), 0u);
}

// A sampled reading gives its count only for a wave: noise, a step and
// fewer than five periods are failed readings, counted as such; a square
// wave of 10 samples a period or more, at any duty and phase, keeps the
// value its high count gives.
TEST(ReadTemperature, OnlyAWaveIsAReading) {
  struct Draw {
    const char* name;
    std::function<uint8_t(uint32_t)> level;
    bool noise;  // else too few periods
  };
  std::vector<Draw> failed;
  for (uint32_t share : {10u, 42u, 50u, 90u}) {
    failed.push_back({"noise",
                      [share](uint32_t i) -> uint8_t {
                        uint32_t x = (i + 1) * 2654435761u;  // Knuth's multiplicative hash
                        x ^= x >> 15;
                        x *= 2246822519u;
                        x ^= x >> 13;
                        return x % 100 < share ? 0x10 : 0;
                      },
                      true});
  }
  failed.push_back(
      {"step", [](uint32_t i) -> uint8_t { return i % 100000 < 37000 ? 0x10 : 0; }, false});
  for (uint32_t periods = 1; periods < 5; ++periods) {
    uint32_t length = 100000 / periods;
    failed.push_back({"few periods",
                      [length](uint32_t i) -> uint8_t {
                        return (i % 100000) % length < length * 3 / 10 ? 0x10 : 0;
                      },
                      false});
  }
  for (const Draw& d : failed) {
    std::vector<std::string> events;
    FakePort port(&events, d.level);
    FlatReadings flat;
    EXPECT_EQ(ReadTemperature(port, 4, 100, 0x201, &flat), kNoReading) << d.name;
    EXPECT_EQ(flat.noise, d.noise ? 1 : 0) << d.name;
    EXPECT_EQ(flat.few, d.noise ? 0 : 1) << d.name;
  }
  for (uint32_t length : {10u, 37u, 200u, 1000u, 4000u}) {
    for (double duty : {0.1, 0.226, 0.5, 0.602, 0.9}) {
      for (uint32_t phase : {0u, 3u, length / 2}) {
        uint32_t high = static_cast<uint32_t>(duty * length + 0.5);
        auto level = [=](uint32_t i) -> uint8_t {
          return (i % 100000 + phase) % length < high ? 0x10 : 0;
        };
        uint32_t count = 0;
        for (uint32_t i = 0; i < 100000; ++i) count += level(i) != 0;
        std::vector<std::string> events;
        FakePort port(&events, level);
        FlatReadings flat;
        double expected = (static_cast<double>(count) / 100000 - kDutyAtZero) * kKelvinPerDuty;
        EXPECT_EQ(ReadTemperature(port, 4, 100, 0x201, &flat), expected)
            << length << " samples a period, duty " << duty << ", phase " << phase;
        EXPECT_EQ(flat.few + flat.noise, 0);
      }
    }
  }
  // A sampler held up across a few phases, twice in a reading, as a busy
  // machine does it: two high runs five periods long are no noise.
  auto held_up = [](uint32_t i) -> uint8_t {
    uint32_t at = i % 100000;
    bool stuck = (at >= 20000 && at < 25000) || (at >= 60000 && at < 65000);
    return stuck || at % 1000 < 420 ? 0x10 : 0;
  };
  std::vector<std::string> events;
  FakePort port(&events, held_up);
  FlatReadings flat;
  EXPECT_NE(ReadTemperature(port, 4, 100, 0x201, &flat), kNoReading);
  EXPECT_EQ(flat.few + flat.noise, 0);
}
