/*
 * Tests how GpioPort turns a CHIP:LINE setting into a requested input line and then samples it,
 * with a board in memory in place of the kernel. Opening goes through the fake's Open and Ioctl
 * and leaves one line descriptor, which ReadStatus then reads. The fake keeps the set of open
 * descriptors, so a leaked or doubly closed one fails an expectation. A board must be declared
 * before its port, whose destructor still closes the line through it.
 */
#include "logger/gpio_port.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/gpio.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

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
  // Used in a circle, so it must hold at least one level before a read succeeds. With three levels
  // the fourth read takes index 3 % 3 = 0, the first level again.
  std::vector<bool> levels;  // what the requested line reads, one per read
  size_t reads = 0;
  int read_errno = 0;     // not 0: reads fail with it
  int request_errno = 0;  // not 0: the request fails with it
  struct gpio_v2_line_request last_request {};

  void ListChips(ChipList& list) override {
    list.count = 0;
    for (const Chip& c : chips) {
      snprintf(list.path[list.count++], ChipList::kPathSize, "/dev/%s", c.file.c_str());
    }
  }
  int Open(const char* path) override {
    if (strcmp(path, "/dev/fifo") == 0) {  // what the opener finds to be no chip
      errno = ENOTTY;
      return -1;
    }
    for (size_t i = 0; i < chips.size(); ++i) {
      if ("/dev/" + chips[i].file != path) continue;
      if (chips[i].denied) {
        errno = EACCES;
        return -1;
      }
      // The descriptor carries the chip's index, which Ioctl gets back by subtracting 100:
      // chips[4] is 104. Up to 100 chips stay clear of kLineFd.
      int fd = 100 + static_cast<int>(i);
      open.insert(fd);
      return fd;
    }
    errno = ENOENT;
    return -1;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    EXPECT_TRUE(open.count(fd)) << "an ioctl on a closed descriptor " << fd;
    if (fd == kLineFd) return ReadLine(request, arg);
    const Chip& c = chips[static_cast<size_t>(fd - 100)];
    // Such a device opens and only its ioctls fail, unlike /dev/fifo, which Open itself turns
    // down; the port has to give the same reason for both.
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
      // The fake would grant a request for a held line, so the port's refusal, with the holder's
      // name, has to come from this flag and the consumer.
      info->flags = l.holder.empty() ? GPIO_V2_LINE_FLAG_INPUT : GPIO_V2_LINE_FLAG_USED;
      return 0;
    }
    if (request == GPIO_V2_GET_LINE_IOCTL) {
      last_request = *static_cast<gpio_v2_line_request*>(arg);
      if (request_errno != 0) return Fail(request_errno);
      static_cast<gpio_v2_line_request*>(arg)->fd = kLineFd;
      open.insert(kLineFd);
      return 0;
    }
    return Fail(ENOTTY);
  }
  void Close(int fd) override {
    EXPECT_TRUE(open.erase(fd)) << "closed twice or never opened: " << fd;
  }

  static constexpr int kLineFd = 200;

 private:
  static int Fail(int err) {
    errno = err;
    return -1;
  }
  int ReadLine(unsigned long request, void* arg) {
    if (request != GPIO_V2_LINE_GET_VALUES_IOCTL) return Fail(ENOTTY);
    if (read_errno != 0) return Fail(read_errno);
    auto* v = static_cast<gpio_v2_line_values*>(arg);
    // Bits count the requested lines, not the chip's offsets: with one line requested it is bit 0,
    // even for offset 2.
    EXPECT_EQ(v->mask, 1u);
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
  // The two gpiochip9 rows miss the same chip for different reasons: a name is searched among the
  // chips, and the denied gpiochip4 might have been the match, while a path is opened directly and
  // fails with ENOENT. "dup" sits at offsets 1 and 3 and "twin" labels two chips, so neither may
  // settle on the first match.
  const Case cases[] = {
      {"gpiochip1:2", nullptr, 2},
      {"/dev/gpiochip1:sensor", nullptr, 2},
      {"INT34C5:00:sensor", nullptr, 2},  // a label holding a colon
      {"pinctrl:1", nullptr, 1},
      {"gpiochip10:0", "kein GPIO-Chip", 0},
      {"/dev/fifo:0", "kein GPIO-Chip", 0},
      {"gpiochip9:0", "GPIO-Chip nicht gefunden (Zugriff auf einen Chip verweigert)", 0},
      {"/dev/gpiochip9:0", "errno ENOENT", 0},
      {"gpiochip4:0", "errno EACCES", 0},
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
      // The inner block destroys the port before the last check, which so sees whether the
      // destructor gave the line back.
      GpioPort port(&d);
      const std::string seen = Seen(port.Open(c.setting));
      if (c.why == nullptr) {
        ASSERT_EQ(seen, "ready");
        EXPECT_EQ(d.open, std::set<int>{FakeGpioDevices::kLineFd});  // the chip is closed
        EXPECT_EQ(d.last_request.num_lines, 1u);
        EXPECT_EQ(d.last_request.offsets[0], c.offset);
        EXPECT_EQ(d.last_request.config.flags, GPIO_V2_LINE_FLAG_INPUT);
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

}  // namespace
