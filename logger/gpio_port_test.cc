#include "logger/gpio_port.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/gpio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/logger_fakes.h"
#include "tests/opening_text.h"
namespace {

// Chips whose lines have names and holders, and a line whose level the
// test sets; every descriptor it hands out is tracked until closed.
class FakeGpioDevices : public GpioDevices {
 public:
  struct Line {
    std::string name;
    std::string holder;  // not empty: held by another process
  };
  struct Chip {
    std::string file;  // under /dev
    std::string label;
    std::vector<Line> lines;
    bool is_chip = true;
    bool denied = false;
  };
  std::vector<Chip> chips;
  std::set<int> open;
  std::vector<bool> levels;  // what the requested line reads, one per read
  size_t reads = 0;
  int read_errno = 0;     // not 0: reads fail with it
  int request_errno = 0;  // not 0: the request fails with it
  int edges_errno = 0;    // not 0: a request with edges fails with it
  struct gpio_v2_line_request last_request {};
  // The line's edge events in time order, on a clock that runs only as
  // the port waits; past gone_ns the chip is gone.
  std::vector<gpio_v2_line_event> events;
  size_t next_event = 0;
  uint64_t now_ns = 1000000000;
  uint64_t gone_ns = UINT64_MAX;
  uint64_t late_ns = 0;  // how long after its time stamp an event can be read
  int waits = 0;

  void ListChips(ChipList& list) override {
    list.count = 0;
    for (const Chip& c : chips) {
      snprintf(list.path[list.count++], ChipList::kPathSize, "/dev/%s", c.file.c_str());
    }
  }
  int Open(const char* path) override {
    if (strcmp(path, "/dev/fifo") == 0) {  // what the opener finds to be no chip
      return -ENOTTY;
    }
    for (size_t i = 0; i < chips.size(); ++i) {
      if ("/dev/" + chips[i].file != path) continue;
      if (chips[i].denied) {
        return -EACCES;
      }
      int fd = 100 + static_cast<int>(i);
      open.insert(fd);
      return fd;
    }
    return -ENOENT;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    EXPECT_TRUE(open.count(fd)) << "an ioctl on a closed descriptor " << fd;
    if (fd == kLineFd) return ReadLine(request, arg);
    const Chip& c = chips[static_cast<size_t>(fd - 100)];
    if (!c.is_chip) return Fail(ENOTTY);
    if (request == GPIO_GET_CHIPINFO_IOCTL) {
      auto* info = static_cast<gpiochip_info*>(arg);
      snprintf(info->name, sizeof info->name, "%s", c.file.c_str());
      snprintf(info->label, sizeof info->label, "%s", c.label.c_str());
      info->lines = static_cast<uint32_t>(c.lines.size());
      return 0;
    }
    if (request == GPIO_V2_GET_LINEINFO_IOCTL) {
      auto* info = static_cast<gpio_v2_line_info*>(arg);
      if (info->offset >= c.lines.size()) return Fail(EINVAL);
      const Line& l = c.lines[info->offset];
      snprintf(info->name, sizeof info->name, "%s", l.name.c_str());
      snprintf(info->consumer, sizeof info->consumer, "%s", l.holder.c_str());
      info->flags = l.holder.empty() ? GPIO_V2_LINE_FLAG_INPUT : GPIO_V2_LINE_FLAG_USED;
      return 0;
    }
    if (request == GPIO_V2_GET_LINE_IOCTL) {
      last_request = *static_cast<gpio_v2_line_request*>(arg);
      if (request_errno != 0) return Fail(request_errno);
      bool edges = (last_request.config.flags & GPIO_V2_LINE_FLAG_EDGE_RISING) != 0;
      if (edges && edges_errno != 0) return Fail(edges_errno);
      static_cast<gpio_v2_line_request*>(arg)->fd = kLineFd;
      open.insert(kLineFd);
      return 0;
    }
    return Fail(ENOTTY);
  }
  void Close(int fd) override {
    EXPECT_TRUE(open.erase(fd)) << "closed twice or never opened: " << fd;
  }
  int Wait(int fd, int timeout_ms) override {
    EXPECT_EQ(fd, kLineFd);
    ++waits;
    uint64_t until = now_ns + static_cast<uint64_t>(timeout_ms) * 1000000u;
    bool pending = next_event < events.size() && events[next_event].timestamp_ns + late_ns <= until;
    now_ns =
        pending ? std::max<uint64_t>(now_ns, events[next_event].timestamp_ns + late_ns) : until;
    if (now_ns >= gone_ns) return Fail(ENODEV);
    return pending ? 1 : 0;
  }
  ssize_t Read(int fd, void* buf, size_t n) override {
    EXPECT_EQ(fd, kLineFd);
    auto* out = static_cast<gpio_v2_line_event*>(buf);
    size_t k = 0;
    while (k < n / sizeof *out && next_event < events.size() &&
           events[next_event].timestamp_ns + late_ns <= now_ns) {
      out[k++] = events[next_event++];
    }
    if (k == 0) return Fail(EAGAIN);
    return static_cast<ssize_t>(k * sizeof *out);
  }
  uint64_t NowNs() override { return now_ns; }
  void Nap(int ms) override { now_ns += static_cast<uint64_t>(ms) * 1000000u; }

  // A wave of this frequency and duty cycle from now on, for `seconds`;
  // rises_late: the kernel read each rise's level after its fall, and
  // called it falling too.
  void Wave(double hz, double duty, double seconds, bool rises_late = false) {
    double period = 1e9 / hz;
    uint32_t seq = 1;
    for (double t = static_cast<double>(now_ns) + 12345;
         t < static_cast<double>(now_ns) + seconds * 1e9; t += period) {
      for (bool rising : {true, false}) {
        gpio_v2_line_event e{};
        e.timestamp_ns = static_cast<uint64_t>(rising ? t : t + duty * period);
        e.id = rising && !rises_late ? GPIO_V2_LINE_EVENT_RISING_EDGE
                                     : GPIO_V2_LINE_EVENT_FALLING_EDGE;
        e.seqno = e.line_seqno = seq++;
        events.push_back(e);
      }
    }
  }

  static constexpr int kLineFd = 200;

 private:
  static int Fail(int err) { return -err; }
  int ReadLine(unsigned long request, void* arg) {
    if (request != GPIO_V2_LINE_GET_VALUES_IOCTL) return Fail(ENOTTY);
    if (read_errno != 0) return Fail(read_errno);
    auto* v = static_cast<gpio_v2_line_values*>(arg);
    EXPECT_EQ(v->mask, 1u);
    if (levels.empty()) {  // the wave's own level: its first change is a rise
      size_t changes = 0;
      while (changes < events.size() && events[changes].timestamp_ns <= now_ns) ++changes;
      v->bits = changes % 2;
      return 0;
    }
    v->bits = levels[reads++ % levels.size()] ? 1 : 0;
    return 0;
  }
};

FakeGpioDevices Board() {
  FakeGpioDevices d;
  d.chips = {
      {"gpiochip0", "pinctrl", {{"a", ""}, {"b", ""}}},
      {"gpiochip1", "INT34C5:00", {{"", ""}, {"dup", ""}, {"sensor", ""}, {"dup", ""}}},
      {"gpiochip2", "twin", {{"held", "gpio-keys"}}},
      {"gpiochip3", "twin", {{"x", ""}}},
      {"gpiochip4", "locked", {{"x", ""}}},
      {"gpiochip10", "tty", {}},
  };
  // Chosen by position in the list above: 4 is gpiochip4 and 5 is gpiochip10, so a chip inserted
  // before them shifts both.
  d.chips[4].denied = true;
  d.chips[5].is_chip = false;
  return d;
}

TEST(GpioPort, ChipAndLineByNamePathLabelAndOffset) {
  struct Case {
    const char* setting;
    const char* why;  // null: the line is requested
    uint32_t offset;
  };
  const Case cases[] = {
      {"gpiochip1:2", nullptr, 2},
      {"/dev/gpiochip1:sensor", nullptr, 2},
      {"INT34C5:00:sensor", nullptr, 2},  // a label holding a colon
      {"pinctrl:1", nullptr, 1},
      {"gpiochip10:0", "kein GPIO-Chip", 0},
      {"/dev/fifo:0", "kein GPIO-Chip", 0},
      {"gpiochip9:0",
       "GPIO-Chip nicht gefunden (Zugriff auf einen Chip verweigert): vorhanden sind gpiochip0, "
       "gpiochip1, gpiochip2, gpiochip3, gpiochip4, gpiochip10 (gpiodetect zeigt ihre "
       "Bezeichnungen)",
       0},
      {"/dev/gpiochip9:0", "errno ENOENT", 0},
      {"gpiochip4:0",
       "Zugriff verweigert: die Rechte pr\x81"
       "fen (ls -l /dev/gpiochip*); dem Dienst gibt /usr/lib/qv-rs/gpio-access den Chip",
       0},
      {"gpiochip1:4", "Leitung 4 nicht vorhanden (der Chip hat 4)", 0},
      {"gpiochip1:nope", "Leitung nicht gefunden", 0},
      {"gpiochip1:dup", "mehrere Leitungen tragen diesen Namen", 0},
      {"twin:0", "mehrere GPIO-Chips tragen diese Bezeichnung", 0},
      {"gpiochip2:held", "Leitung belegt (gpio-keys)", 0},
      {"gpiochip1", "Chip und Leitung erwartet (gpio:CHIP:LEITUNG)", 0},
      {":2", "Chip und Leitung erwartet (gpio:CHIP:LEITUNG)", 0},
      {"gpiochip1:", "Chip und Leitung erwartet (gpio:CHIP:LEITUNG)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    FakeGpioDevices d = Board();
    {
      GpioPort port(&d);
      const std::string seen = Seen(port.Open(c.setting));
      if (c.why == nullptr) {
        ASSERT_EQ(seen, "ready");
        EXPECT_EQ(d.open, std::set<int>{FakeGpioDevices::kLineFd});  // the chip is closed
        EXPECT_EQ(d.last_request.num_lines, 1u);
        EXPECT_EQ(d.last_request.offsets[0], c.offset);
        EXPECT_EQ(d.last_request.config.flags, GPIO_V2_LINE_FLAG_INPUT |
                                                   GPIO_V2_LINE_FLAG_EDGE_RISING |
                                                   GPIO_V2_LINE_FLAG_EDGE_FALLING);
        EXPECT_EQ(d.last_request.event_buffer_size, 1024u);
        EXPECT_STREQ(d.last_request.consumer, "QV-RS");
      } else {
        EXPECT_EQ(seen, c.why);
        EXPECT_TRUE(d.open.empty());
      }
    }
    EXPECT_TRUE(d.open.empty()) << "the line outlived its port";
  }
}

// The line info shows no holder in the last two parts, so only the request's errno speaks: EBUSY
// becomes the busy reason without a name, ENODEV is passed on. Either way the chip's descriptor
// must be closed.
TEST(GpioPort, ErrnoTellsWhatTheKernelRefused) {
  FakeGpioDevices missing = Board();
  GpioPort a(&missing);
  EXPECT_EQ(Seen(a.Open("/dev/gpiochip9:0")), "errno ENOENT");

  FakeGpioDevices busy = Board();
  busy.request_errno = EBUSY;  // taken between the look and the request
  GpioPort b(&busy);
  EXPECT_EQ(Seen(b.Open("gpiochip0:a")), "Leitung belegt");
  EXPECT_TRUE(busy.open.empty());

  FakeGpioDevices gone = Board();
  gone.request_errno = ENODEV;
  GpioPort c(&gone);
  EXPECT_EQ(Seen(c.Open("gpiochip0:a")), "errno ENODEV");
  EXPECT_TRUE(gone.open.empty());
}

TEST(GpioPort, EachSampleIsOneReadAndAFailedReadEndsTheSource) {
  FakeGpioDevices d = Board();
  d.levels = {true, false, false};
  GpioPort port(&d);
  ASSERT_EQ(Seen(port.Open("gpiochip0:0")), "ready");
  EXPECT_EQ(port.ReadStatus(0x201), kLineHigh);
  EXPECT_EQ(port.ReadStatus(0x201), 0);
  EXPECT_EQ(port.ReadStatus(0x201), 0);
  EXPECT_EQ(port.ReadStatus(0x201), kLineHigh);
  EXPECT_EQ(d.reads, 4u);
  EXPECT_FALSE(port.Ended());

  d.read_errno = ENODEV;  // the chip was removed
  EXPECT_EQ(port.ReadStatus(0x201), 0);
  EXPECT_TRUE(port.Ended());
  d.read_errno = 0;
  EXPECT_EQ(port.ReadStatus(0x201), 0);  // stays ended
  // The fake counts successful reads only. With read_errno cleared another read would make this 5,
  // so 4 proves that the port no longer asks the device.
  EXPECT_EQ(d.reads, 4u);
  port.Release();
  // The second call must find nothing to close, or the fake's Close reports the descriptor.
  port.Release();
  EXPECT_TRUE(d.open.empty());
}

// Each reading is a window of the kernel's edges, waited for, not sampled:
// five readings of a 1 kHz wave read its duty cycle, a line held high
// reads its level, a wave that stops mid-window gives no reading, and a
// chip that goes away ends the source.
TEST(GpioPort, ReadingsFromTheKernelsEdgeTimestamps) {
  FakeGpioDevices d = Board();
  d.Wave(1000, 0.421047, 2);
  GpioPort port(&d);
  ASSERT_EQ(Seen(port.Open("gpiochip0:0")), "ready");
  ASSERT_TRUE(port.ReadsWindows());
  EXPECT_EQ(port.Notice(), nullptr);
  std::vector<std::string> beeps;
  FakeSpeaker speaker(&beeps);
  FlatReadings flat;
  EXPECT_NEAR(MeasureMeanTemperature(port, speaker, &flat), 21.5, 0.05);
  EXPECT_EQ(flat.low + flat.high + flat.few + flat.stopped, 0);
  EXPECT_EQ(d.reads, 0u) << "no sample was taken";
  EXPECT_LT(d.waits, 200) << "the windows were waited for, not spun";

  FakeGpioDevices held = Board();
  held.levels = {true};
  GpioPort still(&held);
  ASSERT_EQ(Seen(still.Open("gpiochip0:0")), "ready");
  WindowReading w = still.ReadWindow();
  EXPECT_EQ(w.outcome, WindowReading::kFlat);
  EXPECT_TRUE(w.high);

  FakeGpioDevices stops = Board();
  stops.Wave(1000, 0.421047, 0.03);
  GpioPort stopped(&stops);
  ASSERT_EQ(Seen(stopped.Open("gpiochip0:0")), "ready");
  EXPECT_EQ(stopped.ReadWindow().outcome, WindowReading::kStopped);

  // The kernel's interrupt thread running 20 ms late: the window still
  // holds its last edges, and a stopped wave costs the wait once.
  FakeGpioDevices late = Board();
  late.late_ns = 20000000;
  late.Wave(1000, 0.421047, 2);
  GpioPort behind(&late);
  ASSERT_EQ(Seen(behind.Open("gpiochip0:0")), "ready");
  EXPECT_NEAR(MeasureMeanTemperature(behind, speaker, &flat), 21.5, 0.05);
  EXPECT_EQ(flat.few + flat.stopped, 0);
  uint64_t started = stops.now_ns;
  stops.Wave(1000, 0.421047, 0.03);
  EXPECT_EQ(stopped.ReadWindow().outcome, WindowReading::kStopped);
  EXPECT_LE(stops.now_ns - started, uint64_t{(kEdgeWindowMs + kEdgeGraceMs + 1) * 1000000});

  // A kernel whose every rise is called falling: the look at the line's
  // level after the window says which level is high.
  FakeGpioDevices late_rises = Board();
  late_rises.late_ns = 100000;  // each look then falls between two edges
  late_rises.Wave(4000, 0.2, 2, true);
  GpioPort misread(&late_rises);
  ASSERT_EQ(Seen(misread.Open("gpiochip0:0")), "ready");
  WindowReading told = misread.ReadWindow();
  ASSERT_EQ(told.outcome, WindowReading::kDuty);
  EXPECT_NEAR(told.duty, 0.2, 0.001);

  // A slow wave: the window grows until it holds the periods, 20 Hz too;
  // 5 Hz gives too few within the longest window.
  for (double hz : {50.0, 20.0, 5.0}) {
    FakeGpioDevices slow = Board();
    slow.Wave(hz, 0.421047, 12);
    GpioPort port_slow(&slow);
    ASSERT_EQ(Seen(port_slow.Open("gpiochip0:0")), "ready");
    uint64_t at = slow.now_ns;
    WindowReading r = port_slow.ReadWindow();
    EXPECT_EQ(r.outcome, hz >= 20 ? WindowReading::kDuty : WindowReading::kFewPeriods) << hz;
    if (hz >= 20) {
      EXPECT_NEAR(r.duty, 0.421047, 0.001) << hz;
    }
    EXPECT_LE(slow.now_ns - at, uint64_t{(kLongestEdgeWindowMs + kEdgeGraceMs + 1) * 1000000})
        << hz;
  }

  FakeGpioDevices gone = Board();
  gone.Wave(1000, 0.421047, 1);
  gone.gone_ns = gone.now_ns + 50000000;
  GpioPort removed(&gone);
  ASSERT_EQ(Seen(removed.Open("gpiochip0:0")), "ready");
  removed.ReadWindow();
  EXPECT_TRUE(removed.Ended());
}

// A line whose chip refuses edges is sampled, and the run is told; one
// asked to be sampled is sampled without a word.
TEST(GpioPort, SampledWhereThereAreNoEdgesOrWhenAsked) {
  for (int err : {ENXIO, EOPNOTSUPP, EINVAL}) {
    FakeGpioDevices d = Board();
    d.edges_errno = err;
    GpioPort port(&d);
    ASSERT_EQ(Seen(port.Open("gpiochip0:0")), "ready") << err;
    EXPECT_FALSE(port.ReadsWindows());
    EXPECT_EQ(d.last_request.config.flags, GPIO_V2_LINE_FLAG_INPUT);
    EXPECT_STREQ(port.Notice(), "GPIO-Leitung meldet keine Flanken: sie wird abgetastet");
  }
  FakeGpioDevices busy = Board();
  busy.edges_errno = EBUSY;
  GpioPort taken(&busy);
  EXPECT_EQ(Seen(taken.Open("gpiochip0:0")), "Leitung belegt");

  FakeGpioDevices d = Board();
  GpioPort port(&d);
  port.sample_only = true;
  ASSERT_EQ(Seen(port.Open("gpiochip0:0")), "ready");
  EXPECT_FALSE(port.ReadsWindows());
  EXPECT_EQ(d.last_request.config.flags, GPIO_V2_LINE_FLAG_INPUT);
  EXPECT_EQ(port.Notice(), nullptr);
}

}  // namespace
