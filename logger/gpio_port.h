#ifndef QV_LOGGER_GPIO_PORT_H_
#define QV_LOGGER_GPIO_PORT_H_

#include <cstddef>
#include <cstdint>

#include "logger/sensor.h"
#include "logger/source_opening.h"

/// The kernel's GPIO character devices, narrowed to the calls an input
/// line needs, so that tests can stand in for the chips.
class GpioDevices {
 public:
  /// The chip devices' paths, in name order.
  struct ChipList {
    static constexpr int kMax = 64;
    static constexpr size_t kPathSize = 64;
    int count = 0;
    char path[kMax][kPathSize];
  };
  virtual ~GpioDevices() = default;
  /// Lists the chip devices (at most ChipList::kMax of them).
  virtual void ListChips(ChipList& list) = 0;
  /// Opens a chip device for reading, without waiting; a descriptor, or -1
  /// with errno (ENOTTY: what is there is no GPIO chip).
  [[nodiscard]] virtual int Open(const char* path) = 0;
  /// One ioctl on a chip or a line request; -1 with errno.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  /// Closes a chip or a line request.
  virtual void Close(int fd) = 0;
};

/// The chips under /dev, through the real system calls.
class RealGpioDevices : public GpioDevices {
 public:
  void ListChips(ChipList& list) override;
  int Open(const char* path) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void Close(int fd) override;
};

/// Splits a GPIO source's setting "CHIP:LINE" at its last colon (a chip's
/// label may hold colons) into chip and line, with room for n bytes each.
/// Null when valid, else a German reason (ASCII).
const char* ParseGpioSetting(const char* setting, char* chip, char* line, size_t n);

/// One input line of a GPIO chip, requested through the kernel's v2
/// interface: each sample is one read of its value, and "high" plays the
/// part of bit 4 set. The line is given back when the port is released or
/// destroyed, and by the kernel when the process ends in any other way.
class GpioPort : public SensorPort {
 public:
  explicit GpioPort(GpioDevices* devices) : devices_(devices) {}
  GpioPort(const GpioPort&) = delete;
  GpioPort& operator=(const GpioPort&) = delete;
  ~GpioPort() override { Release(); }
  /// Requests "CHIP:LINE" as an input. CHIP is a path (it holds a '/'), a
  /// chip's name or its label; LINE is an offset (digits) or a line's name.
  [[nodiscard]] SourceOpening Open(const char* setting);
  /// Gives the line back.
  void Release();
  uint8_t ReadStatus(uint16_t port) override;
  /// True once a read failed (the chip went away): the reading is dropped.
  bool Ended() const override { return failed_; }

 private:
  // The opening's steps: null when ready, else the reason, empty when
  // errno tells it.
  const char* RequestLine(const char* setting);
  const char* OpenChip(const char* chip, int* fd);
  const char* FindLine(int chip_fd, const char* line, uint32_t lines, uint32_t* offset);

  GpioDevices* devices_;
  int line_fd_ = -1;
  bool failed_ = false;
  char reason_[96] = "";  // a reason that names what was asked for
};

#endif  // QV_LOGGER_GPIO_PORT_H_
