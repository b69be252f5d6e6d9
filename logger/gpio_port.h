#ifndef QV_LOGGER_GPIO_PORT_H_
#define QV_LOGGER_GPIO_PORT_H_

#include <linux/gpio.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "logger/edge_duty.h"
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
  /// Opens a chip device for reading, without waiting; a descriptor, or
  /// -errno (-ENOTTY: what is there is no GPIO chip).
  [[nodiscard]] virtual int Open(const char* path) = 0;
  /// One ioctl on a chip or a line request; its result, or -errno.
  [[nodiscard]] virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  /// Closes a chip or a line request.
  virtual void Close(int fd) = 0;
  /// Waits at most timeout_ms for a line request's events: 1 when there
  /// are some, 0 when none came, or -errno.
  [[nodiscard]] virtual int Wait(int fd, int timeout_ms) = 0;
  /// read(2) of a line request's events: the count, or -errno.
  [[nodiscard]] virtual ssize_t Read(int fd, void* buf, size_t n) = 0;
  /// Now on the monotonic clock, the events' own, in ns.
  virtual uint64_t NowNs() = 0;
  /// Sleeps ms, so that events gather in the request's buffer.
  virtual void Nap(int ms) = 0;
};

/// The chips under /dev, through the real system calls.
class RealGpioDevices : public GpioDevices {
 public:
  void ListChips(ChipList& list) override;
  int Open(const char* path) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void Close(int fd) override;
  int Wait(int fd, int timeout_ms) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  uint64_t NowNs() override;
  void Nap(int ms) override;
};

/// How long one reading of a line's edges looks at the wave: ten periods
/// at 100 Hz, 400 at 4 kHz.
constexpr int kEdgeWindowMs = 100;

/// A window that holds edges, but fewer than this many and too few whole
/// periods, is a slow wave's: it grows by kEdgeWindowMs at a time, up to
/// kLongestEdgeWindowMs, so that a wave of 20 Hz gives its periods too.
/// (A fast wave's window that lost its periods to disturbance does not
/// grow: more of it is no better.)
constexpr size_t kSlowWaveEdges = 4 * kMinPeriods;
constexpr int kLongestEdgeWindowMs = 1000;

/// How far from any edge a look at the line's level must lie: a kernel
/// may take the level's new value a while before it stamps the edge.
constexpr int kLookMarginUs = 20;

/// How long a window's reader sleeps between reads, so that it wakes a
/// few times a window, not at every edge: the kernel keeps 1024 events,
/// 128 ms of a 4 kHz wave.
constexpr int kEdgeNapMs = 10;

/// How long a window's end waits for an edge stamped after it: the kernel
/// queues each edge from its interrupt thread, which a busy machine may
/// run milliseconds late, so the window's last edges may come after its
/// end. A wave that stopped waits this long once per reading.
constexpr int kEdgeGraceMs = 100;

/// Splits a GPIO source's setting "CHIP:LINE" at its last colon (a chip's
/// label may hold colons) into chip and line, with room for n bytes each.
/// Null when valid, else a German reason (ASCII).
const char* ParseGpioSetting(const char* setting, char* chip, char* line, size_t n);

/// One input line of a GPIO chip, requested through the kernel's v2
/// interface with both edges: each reading is a window of kEdgeWindowMs of
/// the kernel's edge timestamps, waited for in poll(), no sample taken. A
/// line that gives no edge events (no interrupt for it), or one asked to
/// be sampled, is sampled as before: each sample is one read of its value,
/// and "high" plays the part of bit 4 set. The line is given back when the
/// port is released or destroyed, and by the kernel when the process ends
/// in any other way.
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
  bool ReadsWindows() const override { return line_fd_ >= 0 && !sampled_; }
  WindowReading ReadWindow() override;
  const char* Notice() const override;

  /// Set before Open: the line is sampled even where it gives edge events.
  bool sample_only = false;

 private:
  // The opening's steps, each with the opening's result.
  SourceOpening OpenChip(const char* chip, int* fd);
  const char* NoSuchChip(const GpioDevices::ChipList& chips, bool denied);
  SourceOpening FindLine(int chip_fd, const char* line, uint32_t lines, uint32_t* offset);
  SourceOpening RequestLine(int chip_fd, uint32_t offset);

  // Requests the line at offset on the chip: with both edges unless only
  // sampled, else (or where the chip refuses edges) as a plain input. 0 or
  // -errno.
  int RequestAt(int chip_fd, uint32_t offset);
  // The line's level now, for a window without edges.
  bool LevelHigh();
  // Reads every event waiting into the window's edges; false when the
  // chip went away.
  bool ReadEdges(struct gpio_v2_line_event* raw, size_t room);
  // Reads the window's last edges: until one stamped at or after end has
  // come, or kEdgeGraceMs after end; false when the chip went away.
  bool CloseWindow(uint64_t end, struct gpio_v2_line_event* raw, size_t room);
  // Reads the line's level a few times into *looks, each at least
  // kLookMarginUs from any edge and once every edge up to then is in;
  // false where fewer than two were, or the line failed.
  bool LookAtLevel(LineLooks* looks, struct gpio_v2_line_event* raw, size_t room);
  // Waits for edges and reads them until the clock reaches end; false when
  // the line failed.
  bool CollectEdges(uint64_t end, struct gpio_v2_line_event* raw, size_t room);

  GpioDevices* devices_;
  int line_fd_ = -1;
  bool failed_ = false;
  bool sampled_ = false;    // read sample by sample
  bool fell_back_ = false;  // sampled because the chip refused edges
  size_t edge_count_ = 0;
  LineEdge edges_[kMaxEdges];
  EdgeScratch scratch_;
  char reason_[256] = "";  // a reason that names what was asked for, or what there is
};

#endif  // QV_LOGGER_GPIO_PORT_H_
