#ifndef QV_LOGGER_SERIAL_PORT_H_
#define QV_LOGGER_SERIAL_PORT_H_

#include <cstddef>
#include <cstdint>

#include "logger/sensor.h"
#include "logger/source_opening.h"

/// A serial port's device, narrowed to the calls a modem-status input
/// needs, so that tests can stand in for the port.
class SerialDevices {
 public:
  virtual ~SerialDevices() = default;
  /// Opens the device for reading and writing, without becoming its
  /// controlling terminal and without waiting for carrier; a descriptor, or
  /// -errno.
  [[nodiscard]] virtual int Open(const char* path) = 0;
  /// True when the descriptor is a terminal.
  virtual bool IsTerminal(int fd) = 0;
  /// The modem lines (TIOCM_ bits) into *bits; 0 or -errno.
  [[nodiscard]] virtual int GetLines(int fd, int* bits) = 0;
  /// Raises the output lines of bits; 0 or -errno.
  [[nodiscard]] virtual int RaiseLines(int fd, int bits) = 0;
  /// Closes the device.
  virtual void Close(int fd) = 0;
};

/// The ports under /dev, through the real system calls.
class RealSerialDevices : public SerialDevices {
 public:
  int Open(const char* path) override;
  bool IsTerminal(int fd) override;
  int GetLines(int fd, int* bits) override;
  int RaiseLines(int fd, int bits) override;
  void Close(int fd) override;
};

/// Splits a serial source's setting into its device (in device, which has
/// room for n bytes) and the TIOCM_ bit of its line; a last ":NAME" of
/// letters names the line. Null when valid, else a German reason (ASCII).
const char* ParseSerialSetting(const char* setting, char* device, size_t n, int* line);

/// A modem-status input of a serial port (CTS, DSR, DCD or RI): each
/// sample is one read of the modem lines, and "asserted" plays the part of
/// bit 4 set. DTR and RTS stay raised, since a sensor may take its power
/// from them.
class SerialPort : public SensorPort {
 public:
  explicit SerialPort(SerialDevices* devices) : devices_(devices) {}
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort() override;
  /// Opens "DEVICE[:cts|dsr|dcd|ri]" (default cts).
  [[nodiscard]] SourceOpening Open(const char* setting);
  uint8_t ReadStatus(uint16_t port) override;
  /// True once a read failed (the adapter went away): the reading is dropped.
  bool Ended() const override { return failed_; }

 private:
  SerialDevices* devices_;
  int fd_ = -1;
  int line_ = 0;  // the TIOCM_ bit
  bool failed_ = false;
};

#endif  // QV_LOGGER_SERIAL_PORT_H_
