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
  /// Reads the port through the file at path (as /dev/port); refused when
  /// it cannot be opened or read there.
  [[nodiscard]] SourceOpening OpenThrough(const char* path);
  /// A read of the file that fails ends the source: a sample it does not
  /// have is no low sample.
  uint8_t ReadStatus(uint16_t port) override;
  bool Ended() const override { return failed_; }
  void TakeCpu() override;
  void ReleaseCpu() override;

 private:
  int dev_port_ = -1;  // /dev/port when direct port I/O is refused
  bool failed_ = false;
  int saved_policy_ = 0;
  bool held_ = false;
  char reason_[256] = "";
};

#endif  // QV_LOGGER_GAME_PORT_H_
