#ifndef QV_LOGGER_GAME_PORT_H_
#define QV_LOGGER_GAME_PORT_H_

#include <cstdint>

#include "logger/sensor.h"
#include "logger/source_opening.h"

/// The game port's status byte through port I/O (ioperm, else /dev/port),
/// with the CPU held by real-time scheduling while a sampling call runs.
class GamePort : public SensorPort {
 public:
  /// Gains access to the port. Refused where there is no port I/O, and
  /// when neither way (port I/O, /dev/port) may read it, with both reasons.
  [[nodiscard]] SourceOpening Open();
  uint8_t ReadStatus(uint16_t port) override;
  void TakeCpu() override;
  void ReleaseCpu() override;

 private:
  int dev_port_ = -1;  // /dev/port when direct port I/O is refused
  int saved_policy_ = 0;
  bool held_ = false;
  char reason_[160] = "";
};

#endif  // QV_LOGGER_GAME_PORT_H_
