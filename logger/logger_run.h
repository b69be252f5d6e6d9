#ifndef QV_LOGGER_LOGGER_RUN_H_
#define QV_LOGGER_LOGGER_RUN_H_

#include "common/program.h"
#include "logger/clock.h"
#include "logger/sensor.h"

/// The outside world of one logger run.
struct LoggerDevices {
  Clock* clock;
  SensorPort* sensor;
  Speaker* speaker;
  /// The source as QVSENSOR names it, for the line that says why a
  /// reading failed.
  const char* source_name = "gameport";
};

/// One run of the logger: banner, log opened, measurement, report, log
/// record and the three snapshots. dir_value is the value of QVPFAD (empty
/// when unset). Returns the exit code: 0, an error code or 255.
[[nodiscard]] int RunLogger(Program& p, LoggerDevices& devices, const char* dir_value);

#endif  // QV_LOGGER_LOGGER_RUN_H_
