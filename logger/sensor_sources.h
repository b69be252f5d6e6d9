#ifndef QV_LOGGER_SENSOR_SOURCES_H_
#define QV_LOGGER_SENSOR_SOURCES_H_

#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "common/break_signal.h"
#include "logger/gpio_port.h"
#include "logger/sensor.h"
#include "logger/serial_port.h"

/// The game port's status byte through port I/O (ioperm, else /dev/port),
/// with the CPU held by real-time scheduling while a sampling call runs.
class GamePort : public SensorPort {
 public:
  /// Gains access to the port; false when it cannot be read, with the
  /// reasons of both ways in direct_errno and dev_port_errno.
  [[nodiscard]] bool Open();
  uint8_t ReadStatus(uint16_t port) override;
  void HoldCpu() override;
  void ReleaseCpu() override;

  int direct_errno = 0;
  int dev_port_errno = 0;

 private:
  int dev_port_ = -1;  // /dev/port when direct port I/O is refused
  int saved_policy_ = 0;
  bool held_ = false;
};

/// How long a stream's opening waits for a writer, and how long a stream may
/// send nothing before it has ended.
constexpr int kStreamWaitMs = 30000;

/// A recorded sample stream: each byte is one read of the status byte, as a
/// logic analyzer writes it (channel N is bit N). A Ctrl-C ends every wait
/// for bytes; a stream that sends nothing for stall_ms has ended.
class StreamPort : public SensorPort {
 public:
  StreamPort() = default;
  StreamPort(const StreamPort&) = delete;
  StreamPort& operator=(const StreamPort&) = delete;
  /// Gives a terminal its own settings back.
  ~StreamPort() override;
  /// How an opening ended.
  enum OpenResult { kOpened, kRefused, kBroken };
  /// Opens path, or standard input for "-". A FIFO is waited on until a
  /// writer comes, at most open_wait_ms. A terminal is put in raw mode, at
  /// its own speed, for the run. kRefused sets errno (ETIMEDOUT when no
  /// writer came); kBroken when a Ctrl-C ended the wait.
  [[nodiscard]] OpenResult Open(const char* path);
  /// Gives a terminal its own settings back (also done at destruction).
  void RestoreTerminal();
  uint8_t ReadStatus(uint16_t port) override;
  void HoldCpu() override {}
  void ReleaseCpu() override {}
  bool Ended() const override { return ended_; }
  bool Interrupted() const override { return interrupted_; }

  int open_wait_ms = kStreamWaitMs;
  int stall_ms = kStreamWaitMs;
  /// The program's signals: a Ctrl-C ends the waits, and a terminal's
  /// settings are kept there to come back on every end (null: neither).
  SignalState* signals = nullptr;

 private:
  OpenResult WaitForWriter();
  void Refill();

  int fd_ = -1;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
  bool interrupted_ = false;
  bool terminal_saved_ = false;
  struct termios saved_ {};
  uint8_t buf_[64 * 1024];
};

/// A simulated sensor at a fixed temperature: in every reading of 100,000
/// samples the first round((0.32 + T / 212.77) * 100,000) are high.
class SimulatedPort : public SensorPort {
 public:
  /// Parses T; false when the text is not a decimal number.
  [[nodiscard]] bool Open(const char* degrees);
  uint8_t ReadStatus(uint16_t port) override;
  void HoldCpu() override {}
  void ReleaseCpu() override {}

 private:
  uint32_t high_ = 0;
  uint32_t index_ = 0;
};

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
/// reason (ASCII) that names the source is in `why`; kSourceBroken when a
/// Ctrl-C ended the opening.
[[nodiscard]] SourceResult SelectSensorSource(SensorSources& sources, const char* setting,
                                              SensorPort** port, char* why, size_t why_size);

#endif  // QV_LOGGER_SENSOR_SOURCES_H_
