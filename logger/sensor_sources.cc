/*
 * Turns the text of a setting into one opened sensor source. SelectSensorSource looks the text up
 * in a table and hands what follows the prefix to that entry's opener. The opener lets its source
 * try, and Opened turns the outcome into a port, a refusal text or a break.
 */
#include "logger/sensor_sources.h"

#include <cstdio>
#include <cstring>

namespace {

// The end of an opening: the source when ready, else the refusal that
// names the source (`kind` and `setting`) and what it could not be.
SourceResult Opened(SensorPort& source, const SourceOpening& o, const char* kind,
                    const char* setting, const char* what, SensorPort** port, char* why, size_t n) {
  if (o.status == SourceOpening::kReady) {
    *port = &source;
    // This is the only outcome that sets *port; in the others it keeps the null that
    // SelectSensorSource stored at the start.
    return kSourceReady;
  }
  // A break leaves `why` unwritten, so a caller may read it only after a refusal.
  if (o.status == SourceOpening::kBroken) return kSourceBroken;
  // kind and setting join up to what the user typed: "sim:" and "warm" give "Sensorquelle sim:warm
  // nicht verwendbar: ". A text longer than n is cut but still terminated.
  snprintf(why, n, "QV-RS: Sensorquelle %s%s %s: %s", kind, setting, what, RefusalWords(o));
  return kSourceRefused;
}

// The setting goes unused here; the parameter is there because the table's openers share one
// signature.
SourceResult OpenGamePort(SensorSources& s, const char*, SensorPort** port, char* why, size_t n) {
  return Opened(s.game_port, s.game_port.Open(), "gameport", "", "nicht lesbar", port, why, n);
}

SourceResult OpenStream(SensorSources& s, const char* path, SensorPort** port, char* why,
                        size_t n) {
  return Opened(s.stream, s.stream.Open(path), "stream:", path, "nicht lesbar", port, why, n);
}

SourceResult OpenSerial(SensorSources& s, const char* setting, SensorPort** port, char* why,
                        size_t n) {
  return Opened(s.serial, s.serial.Open(setting), "serial:", setting, "nicht lesbar", port, why, n);
}

SourceResult OpenGpio(SensorSources& s, const char* setting, SensorPort** port, char* why,
                      size_t n) {
  return Opened(s.gpio, s.gpio.Open(setting), "gpio:", setting, "nicht lesbar", port, why, n);
}

SourceResult OpenSimulated(SensorSources& s, const char* degrees, SensorPort** port, char* why,
                           size_t n) {
  return Opened(s.simulated, s.simulated.Open(degrees), "sim:", degrees, "nicht verwendbar", port,
                why, n);
}

// The sources by the beginning of their setting; a setting that is only
// a name ("gameport") has no colon and nothing after it.
struct SourceKind {
  // Must not be empty, as the lookup reads its last character. A colon at the end means that more
  // text may follow.
  const char* prefix;
  SourceResult (*open)(SensorSources&, const char* rest, SensorPort**, char*, size_t);
};

// No entry here can match a setting meant for another, so their order does not matter. A new
// source needs an opener and a line here, and its name in the text for unknown settings.
constexpr SourceKind kSourceKinds[] = {
    {"gameport", OpenGamePort}, {"stream:", OpenStream}, {"serial:", OpenSerial},
    {"gpio:", OpenGpio},        {"sim:", OpenSimulated},
};

}  // namespace

SourceResult SelectSensorSource(SensorSources& sources, const char* setting, SensorPort** port,
                                char* why, size_t why_size) {
  *port = nullptr;
  // Replaced before the lookup, so the string comparisons never get a null pointer.
  if (setting == nullptr || setting[0] == '\0') setting = "gameport";
  for (const SourceKind& kind : kSourceKinds) {
    size_t n = strlen(kind.prefix);
    // A prefix with a colon matches the beginning, one without it the whole setting. So
    // "gameportx" is unknown, while a bare "stream:" matches and passes on an empty path.
    bool named = kind.prefix[n - 1] == ':' ? strncmp(setting, kind.prefix, n) == 0
                                           : strcmp(setting, kind.prefix) == 0;
    // Passes a pointer into the caller's string: "gpio:gpiochip0:4" arrives at the opener as
    // "gpiochip0:4".
    if (named) return kind.open(sources, setting + n, port, why, why_size);
  }
  snprintf(why, why_size,
           "QV-RS: Sensorquelle %s unbekannt (QVSENSOR: gameport, stream:PFAD, serial:GERAET, "
           "gpio:CHIP:LEITUNG oder sim:GRAD)",
           setting);
  return kSourceRefused;
}
