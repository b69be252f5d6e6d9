#include "logger/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/opening_text.h"
namespace {

constexpr char kNoModemLines[] = "keine Modemleitungen: ";

TEST(SerialSetting, DeviceAndLine) {
  struct Case {
    const char* setting;
    const char* device;  // null: refused
    int line;
  };
  const Case cases[] = {
      {"/dev/ttyS0", "/dev/ttyS0", TIOCM_CTS},
      {"/dev/ttyS0:dsr", "/dev/ttyS0", TIOCM_DSR},
      {"/dev/ttyS0:dcd", "/dev/ttyS0", TIOCM_CD},
      {"/dev/ttyS0:ri", "/dev/ttyS0", TIOCM_RI},
      {"/dev/serial/by-path/pci-0000:00:16.3", "/dev/serial/by-path/pci-0000:00:16.3", TIOCM_CTS},
      {"/dev/serial/by-path/pci-0000:00:16.3:cts", "/dev/serial/by-path/pci-0000:00:16.3",
       TIOCM_CTS},
      {"/dev/ttyS0:rts", nullptr, 0},
      {"/dev/ttyS0:CTS", "/dev/ttyS0:CTS", TIOCM_CTS},  // only lower-case letters name a line
      {"", nullptr, 0},
      {":cts", nullptr, 0},
  };
  for (const Case& c : cases) {
    char device[64] = "";
    int line = 0;
    const char* why = ParseSerialSetting(c.setting, device, sizeof device, &line);
    SCOPED_TRACE(c.setting);
    if (c.device == nullptr) {
      EXPECT_NE(why, nullptr);
    } else {
      EXPECT_EQ(why, nullptr);
      EXPECT_STREQ(device, c.device);
      EXPECT_EQ(line, c.line);
    }
  }
}

// A port whose modem lines read as the test sets them, and that keeps
// what was asked of it.
class FakeSerial : public SerialDevices {
 public:
  int Open(const char*) override { return open_result; }
  bool IsTerminal(int) override { return terminal; }
  int GetLines(int, int* bits) override {
    ++reads;
    if (lines.empty()) return -EIO;  // the adapter went away
    *bits = lines.front();
    lines.erase(lines.begin());
    return 0;
  }
  int RaiseLines(int, int bits) override {
    raised |= bits;
    return raise_result;
  }
  void Close(int fd) override { closed.push_back(fd); }

  int open_result = 7;
  bool terminal = true;
  std::vector<int> lines;
  int reads = 0;
  int raised = 0;
  int raise_result = 0;
  std::vector<int> closed;
};

// Each sample is one read of the modem lines; the line named in the
// setting is the one that counts, DTR and RTS are raised at the opening,
// and a failed read ends the source for good.
TEST(SerialPort, SamplesTheNamedLineAndAFailedReadEndsTheSource) {
  FakeSerial fake;
  {
    SerialPort port(&fake);
    fake.lines = {0};  // the opening's look at the lines
    ASSERT_EQ(Seen(port.Open("/dev/ttyUSB0:dsr")), "ready");
    EXPECT_EQ(fake.raised, TIOCM_DTR | TIOCM_RTS);
    fake.lines = {TIOCM_DSR, TIOCM_CTS, TIOCM_DSR | TIOCM_CD, 0};
    EXPECT_EQ(port.ReadStatus(0x201), kLineHigh);
    EXPECT_EQ(port.ReadStatus(0x201), 0);  // CTS is not the line named
    EXPECT_EQ(port.ReadStatus(0x201), kLineHigh);
    EXPECT_EQ(port.ReadStatus(0x201), 0);
    EXPECT_FALSE(port.Ended());
    int before = fake.reads;
    EXPECT_EQ(port.ReadStatus(0x201), 0);  // nothing left: the read fails
    EXPECT_TRUE(port.Ended());
    fake.lines = {TIOCM_DSR};
    EXPECT_EQ(port.ReadStatus(0x201), 0);  // ended: the port is not asked again
    EXPECT_EQ(fake.reads, before + 1);
  }
  EXPECT_EQ(fake.closed, std::vector<int>{7});
}

// The refusals, each with its reason; a port that will not raise DTR and
// RTS still reads its inputs.
TEST(SerialPort, RefusalsAndAPortWithoutOutputs) {
  // A refused opening names the cause and what to do about it.
  const struct {
    int err;
    const char* why;
  } refused[] = {
      {ENOENT, "errno ENOENT"},
      {EACCES,
       "Zugriff verweigert: der Benutzer braucht die Gruppe dialout (adduser BENUTZER dialout; "
       "von Hand: sudo -g dialout QV-RS)"},
      {ENXIO, "kein Ger\x84t an dieser Schnittstelle: dmesg | grep tty zeigt die vorhandenen"},
  };
  for (const auto& r : refused) {
    FakeSerial fake;
    fake.open_result = -r.err;
    SerialPort port(&fake);
    EXPECT_EQ(Seen(port.Open("/dev/ttyS9")), r.why);
    EXPECT_TRUE(fake.closed.empty());
  }
  {
    FakeSerial fake;
    fake.terminal = false;
    SerialPort port(&fake);
    EXPECT_EQ(Seen(port.Open("/dev/null")), "kein Terminal");
  }
  {
    FakeSerial fake;  // no lines to read: TIOCMGET fails
    SerialPort port(&fake);
    EXPECT_EQ(Seen(port.Open("/dev/ttyS0")).rfind(kNoModemLines, 0), 0u);
  }
  {
    FakeSerial fake;
    fake.lines = {0, TIOCM_CTS};
    fake.raise_result = -1;
    SerialPort port(&fake);
    ASSERT_EQ(Seen(port.Open("/dev/ttyS0")), "ready");
    EXPECT_EQ(port.ReadStatus(0x201), kLineHigh);
  }
}

// A pseudo-terminal is a terminal without modem lines: the real port
// refuses it at the opening.
TEST(SerialPort, PseudoTerminalHasNoModemLines) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char name[64];
  ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
  int bits = 0;
  ASSERT_NE(ioctl(slave, TIOCMGET, &bits), 0) << "this pty has modem lines: the case shows nothing";
  RealSerialDevices devices;
  {
    SerialPort port(&devices);
    EXPECT_EQ(Seen(port.Open(name)).rfind(kNoModemLines, 0), 0u);
  }
  close(slave);
  close(master);
}

}  // namespace
