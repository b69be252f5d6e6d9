#ifndef QV_LOGGER_STREAM_PORT_H_
#define QV_LOGGER_STREAM_PORT_H_

#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "common/break_signal.h"
#include "logger/sensor.h"
#include "logger/source_opening.h"

/// How long a stream's opening waits for a writer, and how long a stream may
/// send nothing before it has ended.
constexpr int kStreamWaitMs = 30000;

/// A recorded sample stream, as a logic analyzer writes it: each sample is
/// sample_bytes bytes (two: little-endian), and the sensor's line is its
/// bit `bit`. By default one byte with the line on bit 4, the game port's.
/// A Ctrl-C ends every wait for bytes; a stream that sends nothing for
/// stall_ms has ended.
class StreamPort : public SensorPort {
 public:
  StreamPort() = default;
  StreamPort(const StreamPort&) = delete;
  StreamPort& operator=(const StreamPort&) = delete;
  /// Gives a terminal its own settings back.
  ~StreamPort() override;
  /// Opens path, or standard input for "-". A FIFO is waited on until a
  /// writer comes, at most open_wait_ms. A terminal is put in raw mode, at
  /// its own speed, for the run. Broken when a Ctrl-C ended the wait.
  [[nodiscard]] SourceOpening Open(const char* path);
  /// Gives a terminal its own settings back (also done at destruction).
  void RestoreTerminal();
  uint8_t ReadStatus(uint16_t port) override;
  bool Ended() const override { return ended_; }
  bool Interrupted() const override { return interrupted_; }
  const char* EndWords() const override;

  /// The bytes of one sample (1 or 2) and the sensor's bit in it.
  int sample_bytes = 1;
  int bit = kSensorBit;
  int open_wait_ms = kStreamWaitMs;
  int stall_ms = kStreamWaitMs;
  /// The program's signals: a Ctrl-C ends the waits, and a terminal's
  /// settings are kept there to come back on every end (null: neither).
  SignalState* signals = nullptr;

 private:
  SourceOpening WaitForWriter();
  void Refill();
  /// The next byte, false once the stream has ended or a Ctrl-C came.
  bool NextByte(uint8_t* b);

  int fd_ = -1;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
  bool stalled_ = false;  // it ended because nothing came for stall_ms
  bool interrupted_ = false;
  bool terminal_saved_ = false;
  struct termios saved_ {};
  char reason_[64] = "";
  uint8_t buf_[64 * 1024];
};

#endif  // QV_LOGGER_STREAM_PORT_H_
