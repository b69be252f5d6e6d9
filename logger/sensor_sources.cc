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
    return kSourceReady;
  }
  if (o.status == SourceOpening::kBroken) return kSourceBroken;
  snprintf(why, n, "QV-RS: Sensorquelle %s%s %s: %s", kind, setting, what, RefusalWords(o));
  return kSourceRefused;
}

SourceResult OpenGamePort(SensorSources& s, const char*, SensorPort** port, char* why, size_t n) {
  return Opened(s.game_port, s.game_port.Open(), "gameport", "", "nicht lesbar", port, why, n);
}

SourceResult OpenStream(SensorSources& s, const char* path, SensorPort** port, char* why,
                        size_t n) {
  return Opened(s.stream, s.stream.Open(path), "stream:", path, "nicht lesbar", port, why, n);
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

SourceResult OpenSampledStream(SensorSources& s, const char* kind, int bytes, const char* setting,
                               SensorPort** port, char* why, size_t n) {
  int bit = 0;
  const char* path = StreamBitAndPath(setting, bytes, &bit);
  if (path == nullptr) {
    snprintf(why, n,
             "QV-RS: Sensorquelle %s%s nicht verwendbar: Bit 0 bis %d und Pfad erwartet "
             "(%sBIT:PFAD)",
             kind, setting, bytes * 8 - 1, kind);
    return kSourceRefused;
  }
  s.stream.sample_bytes = bytes;
  s.stream.bit = bit;
  char named[sizeof "stream16:15:"];
  snprintf(named, sizeof named, "%s%d:", kind, bit);
  return Opened(s.stream, s.stream.Open(path), named, path, "nicht lesbar", port, why, n);
}

SourceResult OpenStream8(SensorSources& s, const char* setting, SensorPort** port, char* why,
                         size_t n) {
  return OpenSampledStream(s, "stream8:", 1, setting, port, why, n);
}

SourceResult OpenStream16(SensorSources& s, const char* setting, SensorPort** port, char* why,
                          size_t n) {
  return OpenSampledStream(s, "stream16:", 2, setting, port, why, n);
}

SourceResult OpenSerial(SensorSources& s, const char* setting, SensorPort** port, char* why,
                        size_t n) {
  return Opened(s.serial, s.serial.Open(setting), "serial:", setting, "nicht lesbar", port, why, n);
}

SourceResult OpenGpio(SensorSources& s, const char* setting, SensorPort** port, char* why,
                      size_t n) {
  return Opened(s.gpio, s.gpio.Open(setting), "gpio:", setting, "nicht lesbar", port, why, n);
}

SourceResult OpenSampledGpio(SensorSources& s, const char* setting, SensorPort** port, char* why,
                             size_t n) {
  s.gpio.sample_only = true;
  return Opened(s.gpio, s.gpio.Open(setting), "gpiosample:", setting, "nicht lesbar", port, why, n);
}

SourceResult OpenSimulated(SensorSources& s, const char* degrees, SensorPort** port, char* why,
                           size_t n) {
  return Opened(s.simulated, s.simulated.Open(degrees), "sim:", degrees, "nicht verwendbar", port,
                why, n);
}

// The sources by the beginning of their setting; a setting that is only
// a name ("gameport") has no colon and nothing after it.
struct SourceKind {
  const char* prefix;
  SourceResult (*open)(SensorSources&, const char* rest, SensorPort**, char*, size_t);
};

constexpr SourceKind kSourceKinds[] = {
    {"gameport", OpenGamePort},       {"stream:", OpenStream}, {"stream8:", OpenStream8},
    {"stream16:", OpenStream16},      {"serial:", OpenSerial}, {"gpio:", OpenGpio},
    {"gpiosample:", OpenSampledGpio}, {"sim:", OpenSimulated},
};

}  // namespace

SourceResult SelectSensorSource(SensorSources& sources, const char* setting, SensorPort** port,
                                char* why, size_t why_size) {
  *port = nullptr;
  if (setting == nullptr || setting[0] == '\0') setting = "gameport";
  for (const SourceKind& kind : kSourceKinds) {
    size_t n = strlen(kind.prefix);
    bool named = kind.prefix[n - 1] == ':' ? strncmp(setting, kind.prefix, n) == 0
                                           : strcmp(setting, kind.prefix) == 0;
    if (named) return kind.open(sources, setting + n, port, why, why_size);
  }
  snprintf(why, why_size,
           "QV-RS: Sensorquelle %s unbekannt (QVSENSOR: gameport, stream:PFAD, "
           "stream8:BIT:PFAD, stream16:BIT:PFAD, serial:GERAET, gpio:CHIP:LEITUNG, "
           "gpiosample:CHIP:LEITUNG oder sim:GRAD)",
           setting);
  return kSourceRefused;
}
