#include "logger/sensor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logger/game_port.h"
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
      {0, kNoReading}, {100000, kNoReading}, {32000, 0.0},      {50000, 38.2986},
      {1, -68.0843},   {99999, 144.6815},    {43021, 23.44938},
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
    return reading == 2 || i % 100000 < 50000 ? 0x10 : 0;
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
