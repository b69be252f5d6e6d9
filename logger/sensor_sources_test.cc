/*
 * Drives SelectSensorSource from a setting to its result, port and reason text. One test feeds
 * settings that cannot open and compares the whole refusal, byte for byte; the other shows that
 * null and empty settings end as "gameport" does. Each selection gets a set of sources of its own,
 * so nothing that one opening leaves behind reaches the next.
 */
#include "logger/sensor_sources.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes.h"

namespace {

// The chosen port points into `sources`, so both live together here. `why` starts empty, and a
// ready selection leaves it so.
struct Selection {
  SensorSources sources;
  SensorPort* port = nullptr;
  char why[512] = "";
  SourceResult Select(const char* setting) {
    return SelectSensorSource(sources, setting, &port, why, sizeof why);
  }
};

TEST(SensorSources, RefusalsNameTheSourceAndTheReason) {
  TempDir tmp;
  // The stream cases mark the edges of BIT:PATH: a one-byte sample has bits 0 to 7, so bit 8 is
  // refused; "stream16:-" has no digits and "stream16:3:" has no path.
  struct Case {
    std::string setting;
    std::string why;
  } cases[] = {
      {"stream:" + tmp.dir, "QV-RS: Sensorquelle stream:" + tmp.dir +
                                " nicht lesbar: ist ein Verzeichnis, kein Datenstrom"},
      {"stream:" + tmp.Path("none"), "QV-RS: Sensorquelle stream:" + tmp.Path("none") +
                                         " nicht lesbar: nicht gefunden: Namen und Pfad pr\x81"
                                         "fen"},
      {"gpio:" + tmp.Path("none") + ":0",
       "QV-RS: Sensorquelle gpio:" + tmp.Path("none") +
           ":0 nicht lesbar: nicht gefunden: Namen und Pfad pr\x81"
           "fen"},
      {"gpio:gpiochip0",
       "QV-RS: Sensorquelle gpio:gpiochip0 nicht lesbar: Chip und Leitung "
       "erwartet (gpio:CHIP:LEITUNG)"},
      {"sim:warm",
       "QV-RS: Sensorquelle sim:warm nicht verwendbar: keine Temperatur in Grad Celsius"},
      {"stream8:8:-",
       "QV-RS: Sensorquelle stream8:8:- nicht verwendbar: Bit 0 bis 7 und Pfad "
       "erwartet (stream8:BIT:PFAD)"},
      {"stream16:16:-",
       "QV-RS: Sensorquelle stream16:16:- nicht verwendbar: Bit 0 bis 15 und "
       "Pfad erwartet (stream16:BIT:PFAD)"},
      {"stream16:-",
       "QV-RS: Sensorquelle stream16:- nicht verwendbar: Bit 0 bis 15 und Pfad "
       "erwartet (stream16:BIT:PFAD)"},
      {"stream16:3:",
       "QV-RS: Sensorquelle stream16:3: nicht verwendbar: Bit 0 bis 15 und Pfad "
       "erwartet (stream16:BIT:PFAD)"},
      {"stream16:3:" + tmp.Path("none"), "QV-RS: Sensorquelle stream16:3:" + tmp.Path("none") +
                                             " nicht lesbar: nicht gefunden: Namen und Pfad pr\x81"
                                             "fen"},
      {"gameportx",
       "QV-RS: Sensorquelle gameportx unbekannt (QVSENSOR: gameport, stream:PFAD, "
       "stream8:BIT:PFAD, stream16:BIT:PFAD, serial:GER\x8eT, gpio:CHIP:LEITUNG, "
       "gpiosample:CHIP:LEITUNG oder sim:GRAD)"},
  };
  for (const Case& c : cases) {
    Selection s;
    EXPECT_EQ(s.Select(c.setting.c_str()), kSourceRefused) << c.setting;
    EXPECT_EQ(std::string(s.why), c.why);
    // The selection clears the port before it looks at the setting, so a refusal leaves no source
    // behind.
    EXPECT_EQ(s.port, nullptr);
  }
}

// No setting and an empty one select what "gameport" selects, ready or
// refused with the same reason, whatever the machine allows.
TEST(SensorSources, EmptySettingMeansTheGamePort) {
  Selection named;
  const SourceResult want = named.Select("gameport");
  if (want == kSourceReady) {
    ASSERT_EQ(named.port, &named.sources.game_port);
  } else {
    ASSERT_EQ(std::string(named.why).rfind("QV-RS: Sensorquelle gameport nicht lesbar: ", 0), 0u);
  }
  // The cast gives both elements of the list one type; a bare nullptr beside a string literal
  // would not deduce.
  for (const char* setting : {static_cast<const char*>(nullptr), ""}) {
    Selection s;
    EXPECT_EQ(s.Select(setting), want);
    EXPECT_EQ(std::string(s.why), named.why);
    // Each Selection owns its own game port, so the two pointers differ even when both are ready;
    // what must agree is whether each points to its own.
    EXPECT_EQ(s.port == &s.sources.game_port, named.port == &named.sources.game_port);
  }
}

}  // namespace
