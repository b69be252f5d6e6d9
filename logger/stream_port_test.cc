#include "logger/stream_port.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "common/break_signal.h"
#include "tests/fakes.h"
#include "tests/logger_fakes.h"
#include "tests/opening_text.h"

namespace {

TEST(StreamPort, SlowStreamWorksAStalledOneHasEnded) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string path = "/dev/fd/" + std::to_string(fds[0]);
  StreamPort port;
  port.stall_ms = 1000;
  ASSERT_EQ(Seen(port.Open(path.c_str())), "ready");
  std::thread writer([&] {
    for (int i = 0; i < 3; ++i) {
      usleep(100 * 1000);  // slow, but well within the stall
      ASSERT_EQ(write(fds[1], "\x10", 1), 1);
    }
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(port.ReadStatus(0x201), 0x10);
  writer.join();
  EXPECT_FALSE(port.Ended());
  EXPECT_EQ(port.ReadStatus(0x201), 0);  // nothing for 1 s, the writer still there
  EXPECT_TRUE(port.Ended());
  EXPECT_FALSE(port.Interrupted());
  close(fds[1]);
}

// A logic analyzer's stream of one- or two-byte samples with the sensor on
// any bit, every other bit the line's opposite, so that a wrong bit or
// width reads far off (about 55 degrees, or no reading).
TEST(StreamPort, SamplesOfOneOrTwoBytesOnAnyBit) {
  struct Case {
    int bytes;
    int bit;
  } cases[] = {{1, 4}, {1, 0}, {1, 7}, {2, 0}, {2, 4}, {2, 9}, {2, 15}};
  for (const Case& c : cases) {
    TempDir tmp;
    std::string path = tmp.Path("samples");
    std::string data;
    // 21.49 degrees: 421 of every 1000 samples high
    for (int i = 0; i < 5 * 100 * 1000; ++i) {
      unsigned line = i % 1000 < 421 ? 1u : 0u;
      unsigned others = line != 0 ? 0u : 0xffffu;
      unsigned sample = (others & ~(1u << c.bit)) | line << c.bit;
      data += static_cast<char>(sample & 0xff);
      if (c.bytes == 2) data += static_cast<char>(sample >> 8);
    }
    WriteFile(path, data);
    StreamPort port;
    port.sample_bytes = c.bytes;
    port.bit = c.bit;
    ASSERT_EQ(Seen(port.Open(path.c_str())), "ready");
    std::vector<std::string> events;
    FakeSpeaker speaker(&events);
    EXPECT_NEAR(MeasureMeanTemperature(port, speaker), 21.49, 0.01)
        << c.bytes << " bytes, bit " << c.bit;
    EXPECT_FALSE(port.Ended());
  }
}

TEST(StreamPort, FifoWaitsForAWriterAtMostItsTime) {
  TempDir tmp;
  std::string fifo = tmp.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  StreamPort lonely;
  lonely.open_wait_ms = 100;
  EXPECT_EQ(Seen(lonely.Open(fifo.c_str())), "kein Schreiber innerhalb von 30 Sekunden");

  StreamPort port;
  std::thread writer([&] {
    usleep(100 * 1000);
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "\x10\x00", 2), 2);
    close(fd);
  });
  EXPECT_EQ(Seen(port.Open(fifo.c_str())), "ready");
  writer.join();
  EXPECT_EQ(port.ReadStatus(0x201), 0x10);
  EXPECT_EQ(port.ReadStatus(0x201), 0x00);
  EXPECT_FALSE(port.Ended());
  EXPECT_EQ(port.ReadStatus(0x201), 0);  // the writer has gone: the stream ended
  EXPECT_TRUE(port.Ended());
}

// A pseudo-terminal in its own settings (cooked, as a new one is), which
// a stream must leave as it found them.
struct CookedPty {
  int master = -1;
  int slave = -1;
  struct termios before {};
  ~CookedPty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

void OpenCookedPty(CookedPty& pty) {
  ASSERT_EQ(openpty(&pty.master, &pty.slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(tcgetattr(pty.slave, &pty.before), 0);
  ASSERT_NE(pty.before.c_lflag & ICANON, 0u);
}

void ExpectOwnSettings(const CookedPty& pty) {
  struct termios after {};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, pty.before.c_lflag);
  EXPECT_EQ(after.c_iflag, pty.before.c_iflag);
  EXPECT_EQ(after.c_oflag, pty.before.c_oflag);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&pty.before));
}

// A terminal is read raw for the run and gets its own settings back
// however the stream ends: it stalled (here after 100 ms), or the port is
// gone (the run ended by a Ctrl-C or after its samples).
TEST(StreamPort, TerminalGetsItsSettingsBackAtEveryEnd) {
  for (bool stall : {true, false}) {
    CookedPty pty;
    ASSERT_NO_FATAL_FAILURE(OpenCookedPty(pty));
    const int master = pty.master;
    const int slave = pty.slave;
    std::string path = "/dev/fd/" + std::to_string(slave);
    {
      StreamPort port;
      port.stall_ms = 100;
      ASSERT_EQ(Seen(port.Open(path.c_str())), "ready");
      struct termios during {};
      ASSERT_EQ(tcgetattr(slave, &during), 0);
      EXPECT_EQ(during.c_lflag & (ICANON | ISIG | ECHO), 0u) << "raw while sampling";
      ASSERT_EQ(write(master, "\x13\x03", 2), 2);  // XOFF and Ctrl-C are samples
      EXPECT_EQ(port.ReadStatus(0x201), 0x13);
      EXPECT_EQ(port.ReadStatus(0x201), 0x03);
      if (stall) {
        EXPECT_EQ(port.ReadStatus(0x201), 0);
        EXPECT_TRUE(port.Ended());
      }
    }
    SCOPED_TRACE(stall ? "after a stall" : "at the end");
    ExpectOwnSettings(pty);
  }
}

// Whatever handlers are installed, a terminal stream gets its own settings
// back when a termination signal ends the program: at once (the logger's
// handlers), or noted and then at the next check (the converter's).
TEST(StreamPort, TerminalGetsItsSettingsBackOnEachTerminationSignal) {
  for (bool noted : {false, true}) {
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(noted ? "noted, " : "at once, ") + strsignal(sig));
      CookedPty pty;
      ASSERT_NO_FATAL_FAILURE(OpenCookedPty(pty));
      const int slave = pty.slave;
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        struct rlimit no_core {};
        setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT would leave one
        SignalState& signals = InstallSignalHandlers(noted);
        StreamPort port;
        port.signals = &signals;
        port.stall_ms = 500;  // a noted signal ends nothing before that
        std::string path = "/dev/fd/" + std::to_string(slave);
        if (port.Open(path.c_str()).status != SourceOpening::kReady) _exit(3);
        if (write(ready[1], "r", 1) != 1) _exit(4);
        while (!port.Ended()) port.ReadStatus(0x201);
        if (signals.terminating != 0) EndBySignal(signals, signals.terminating);  // the check
        _exit(5);
      }
      char c = 0;
      ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child did not open the stream";
      struct termios during {};
      ASSERT_EQ(tcgetattr(slave, &during), 0);
      ASSERT_EQ(during.c_lflag & (ICANON | ISIG | ECHO), 0u) << "raw while sampling";
      ASSERT_EQ(kill(child, sig), 0);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      ExpectOwnSettings(pty);
      close(ready[0]);
      close(ready[1]);
    }
  }
}

}  // namespace
