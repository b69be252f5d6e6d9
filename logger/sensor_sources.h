#ifndef QV_LOGGER_SENSOR_SOURCES_H_
#define QV_LOGGER_SENSOR_SOURCES_H_

#include <cstddef>
#include <cstdint>

#include "logger/sensor.h"

/// The game port's status byte through port I/O (ioperm, else /dev/port),
/// with the CPU held by real-time scheduling while a sampling call runs.
class GamePort : public SensorPort {
 public:
  /// Gains access to the port; false when it cannot be read, with the
  /// reasons of both ways in direct_errno and dev_port_errno.
  bool Open();
  uint8_t ReadStatus(uint16_t port) override;
  void HoldInterrupts() override;
  void AllowInterrupts() override;

  int direct_errno = 0;
  int dev_port_errno = 0;

 private:
  int dev_port_ = -1;  // /dev/port when direct port I/O is refused
  int saved_policy_ = 0;
  bool held_ = false;
};

/// A recorded sample stream: each byte is one read of the status byte, as a
/// logic analyzer writes it (channel N is bit N).
class StreamPort : public SensorPort {
 public:
  /// Opens path, or standard input for "-"; false with errno set on failure.
  bool Open(const char* path);
  uint8_t ReadStatus(uint16_t port) override;
  void HoldInterrupts() override {}
  void AllowInterrupts() override {}
  bool Exhausted() const override { return exhausted_; }

 private:
  int fd_ = -1;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool exhausted_ = false;
  uint8_t buf_[64 * 1024];
};

/// A simulated sensor at a fixed temperature: in every reading of 100,000
/// samples the first round((0.32 + T / 212.77) * 100,000) are high.
class SimulatedPort : public SensorPort {
 public:
  /// Parses T; false when the text is not a decimal number.
  bool Open(const char* degrees);
  uint8_t ReadStatus(uint16_t port) override;
  void HoldInterrupts() override {}
  void AllowInterrupts() override {}

 private:
  uint32_t high_ = 0;
  uint32_t index_ = 0;
};

/// The three sources, of which the selection uses one.
struct SensorSources {
  GamePort game_port;
  StreamPort stream;
  SimulatedPort simulated;
};

/// Picks the source that QVSENSOR names (null: the game port) and opens it.
/// Returns null when it cannot be used, with a German reason (ASCII) in `why`.
SensorPort* SelectSensorSource(SensorSources& sources, const char* setting, char* why,
                               size_t why_size);

#endif  // QV_LOGGER_SENSOR_SOURCES_H_
