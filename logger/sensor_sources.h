#ifndef QV_LOGGER_SENSOR_SOURCES_H_
#define QV_LOGGER_SENSOR_SOURCES_H_

#include <cstddef>

#include "logger/game_port.h"
#include "logger/gpio_port.h"
#include "logger/sensor.h"
#include "logger/serial_port.h"
#include "logger/simulated_port.h"
#include "logger/stream_port.h"

/// The sources, of which the selection uses one.
struct SensorSources {
  GamePort game_port;
  StreamPort stream;
  RealSerialDevices serial_devices;
  SerialPort serial{&serial_devices};
  RealGpioDevices gpio_chips;
  GpioPort gpio{&gpio_chips};
  SimulatedPort simulated;
};

/// How the selection of a source ended.
enum SourceResult { kSourceReady, kSourceRefused, kSourceBroken };

/// Picks the source that QVSENSOR names (null or empty: the game port) and
/// opens it. The source is in *port when ready; when refused, a German
/// reason that names the source is in `why` (the setting as given, then
/// code page 437: see RefusalSettingEnd); kSourceBroken when a Ctrl-C
/// ended the opening.
[[nodiscard]] SourceResult SelectSensorSource(SensorSources& sources, const char* setting,
                                              SensorPort** port, char* why, size_t why_size);

/// Where the setting, as the user gave it, ends in a refusal's reason for
/// that setting: all behind it is the program's own words.
size_t RefusalSettingEnd(const char* setting);

#endif  // QV_LOGGER_SENSOR_SOURCES_H_
