#include "logger/sensor_sources.h"

#include <cstdio>
#include <cstring>

namespace {

// The beginning of every refusal, which names the setting next.
constexpr char kRefusalPrefix[] = "QV-RS: Sensorquelle ";

// The end of an opening: the source when ready, else the refusal that
// names the source (`kind` and `setting`) and what it could not be.
SourceResult Opened(SensorPort& source, const SourceOpening& o, const char* kind,
                    const char* setting, const char* what, SensorPort** port, char* why, size_t n) {
  if (o.status == SourceOpening::kReady) {
    *port = &source;
    return kSourceReady;
  }
  if (o.status == SourceOpening::kBroken) return kSourceBroken;
  snprintf(why, n, "%s%s%s %s: %s", kRefusalPrefix, kind, setting, what, RefusalWords(o));
  return kSourceRefused;
}

// "BIT:PATH" of a stream of samples of `bytes` bytes: the path is all
// behind the bit's colon. Null when the bit is no number below bytes * 8.
const char* StreamBitAndPath(const char* setting, int bytes, int* bit) {
  int b = 0;
  const char* c = setting;
  for (; *c >= '0' && *c <= '9' && c - setting < 2; ++c) b = b * 10 + (*c - '0');
  if (c == setting || *c != ':' || c[1] == '\0' || b >= bytes * 8) return nullptr;
  *bit = b;
  return c + 1;
}

using Sources = SensorSources;

// A source by the beginning of its setting (a setting that is only a name,
// "gameport", has no colon and nothing after it): which source it is, how
// the rest of the setting opens it, the word for a source that cannot be
// used, and for a stream of wider samples their size in bytes (its rest
// is then BIT:PATH).
struct SourceKind {
  const char* prefix;
  SensorPort& (*source)(Sources&);
  SourceOpening (*open)(Sources&, const char* rest);
  const char* what;
  int sample_bytes;
};

constexpr SourceKind kSourceKinds[] = {
    {"gameport", [](Sources& s) -> SensorPort& { return s.game_port; },
     [](Sources& s, const char*) { return s.game_port.Open(); }, "nicht lesbar", 0},
    {"stream:", [](Sources& s) -> SensorPort& { return s.stream; },
     [](Sources& s, const char* r) { return s.stream.Open(r); }, "nicht lesbar", 0},
    {"stream8:", [](Sources& s) -> SensorPort& { return s.stream; },
     [](Sources& s, const char* r) { return s.stream.Open(r); }, "nicht lesbar", 1},
    {"stream16:", [](Sources& s) -> SensorPort& { return s.stream; },
     [](Sources& s, const char* r) { return s.stream.Open(r); }, "nicht lesbar", 2},
    {"serial:", [](Sources& s) -> SensorPort& { return s.serial; },
     [](Sources& s, const char* r) { return s.serial.Open(r); }, "nicht lesbar", 0},
    {"gpio:", [](Sources& s) -> SensorPort& { return s.gpio; },
     [](Sources& s, const char* r) { return s.gpio.Open(r); }, "nicht lesbar", 0},
    {"gpiosample:", [](Sources& s) -> SensorPort& { return s.gpio; },
     [](Sources& s, const char* r) {
       s.gpio.sample_only = true;
       return s.gpio.Open(r);
     },
     "nicht lesbar", 0},
    {"sim:", [](Sources& s) -> SensorPort& { return s.simulated; },
     [](Sources& s, const char* r) { return s.simulated.Open(r); }, "nicht verwendbar", 0},
};

// Opens the source of the kind with the rest of its setting.
SourceResult OpenKind(Sources& s, const SourceKind& kind, const char* rest, SensorPort** port,
                      char* why, size_t n) {
  if (kind.sample_bytes == 0) {
    return Opened(kind.source(s), kind.open(s, rest), kind.prefix, rest, kind.what, port, why, n);
  }
  int bit = 0;
  const char* path = StreamBitAndPath(rest, kind.sample_bytes, &bit);
  if (path == nullptr) {
    snprintf(why, n,
             "%s%s%s nicht verwendbar: Bit 0 bis %d und Pfad erwartet "
             "(%sBIT:PFAD)",
             kRefusalPrefix, kind.prefix, rest, kind.sample_bytes * 8 - 1, kind.prefix);
    return kSourceRefused;
  }
  s.stream.sample_bytes = kind.sample_bytes;
  s.stream.bit = bit;
  char named[sizeof "stream16:15:"];
  snprintf(named, sizeof named, "%s%d:", kind.prefix, bit);
  return Opened(kind.source(s), kind.open(s, path), named, path, kind.what, port, why, n);
}

}  // namespace

SourceResult SelectSensorSource(SensorSources& sources, const char* setting, SensorPort** port,
                                char* why, size_t why_size) {
  *port = nullptr;
  if (setting == nullptr || setting[0] == '\0') setting = "gameport";
  for (const SourceKind& kind : kSourceKinds) {
    size_t n = strlen(kind.prefix);
    bool named = kind.prefix[n - 1] == ':' ? strncmp(setting, kind.prefix, n) == 0
                                           : strcmp(setting, kind.prefix) == 0;
    if (named) return OpenKind(sources, kind, setting + n, port, why, why_size);
  }
  snprintf(why, why_size,
           "%s%s unbekannt (QVSENSOR: gameport, stream:PFAD, "
           "stream8:BIT:PFAD, stream16:BIT:PFAD, serial:GER\x8eT, gpio:CHIP:LEITUNG, "
           "gpiosample:CHIP:LEITUNG oder sim:GRAD)",
           kRefusalPrefix, setting);
  return kSourceRefused;
}

size_t RefusalSettingEnd(const char* setting) {
  if (setting == nullptr || setting[0] == '\0') setting = "gameport";
  return strlen(kRefusalPrefix) + strlen(setting);
}
