// A stand-in for the sensor on the test machine: a square wave at the duty
// for a temperature, drawn on one of three lines the logger can sample.
//   port BASE  a 16550 UART in loopback mode, whose modem status register
//              is placed at port 0x201, shows its RTS output as CTS, bit 4
//              of that register; RTS is set through port I/O (BASE in hex)
//   tty DEV    the same loopback through the serial driver: RTS toggled by
//              TIOCMBIS/TIOCMBIC, read back as CTS by TIOCMGET
//   pull FILE  a simulated GPIO line's pull ("pull-up", "pull-down")
//   open DEV   a USB gadget's serial device, held open for the high level
//              (the host's CDC-ACM port then shows DCD and DSR)
// Usage: square_wave port BASE|tty DEV|pull FILE|open DEV DEGREES HZ
// Runs until SIGTERM or SIGINT, then leaves the line low (a port: out of
// loopback, bit 4 idles high).
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "port_access.h"

namespace {

constexpr unsigned char kRts = 0x02;
constexpr int kTiocmLoop = 0x8000;  // the kernel's TIOCM_LOOP, which glibc's headers lack
constexpr unsigned char kLoop = 0x10;
volatile std::sig_atomic_t stop = 0;

void Stop(int) { stop = 1; }

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The line and how its level is set.
struct Line {
  enum Kind { kPort, kTty, kPull, kOpen } kind;
  unsigned short mcr = 0;
  int fd = -1;
  const char* path = nullptr;
};

bool OpenLine(Line& l, const char* kind, const char* where) {
  if (strcmp(kind, "port") == 0) {
    l.kind = Line::kPort;
    l.mcr = static_cast<unsigned short>(strtoul(where, nullptr, 16) + 4);
    if (ioperm(l.mcr, 1, 1) == 0) return true;
  } else if (strcmp(kind, "tty") == 0) {
    l.kind = Line::kTty;
    l.fd = open(where, O_RDWR | O_NOCTTY | O_NONBLOCK);
    int loop = kTiocmLoop;
    if (l.fd >= 0 && ioctl(l.fd, TIOCMBIS, &loop) == 0) return true;
  } else if (strcmp(kind, "open") == 0) {
    l.kind = Line::kOpen;
    l.path = where;
    if (access(where, R_OK | W_OK) == 0) return true;
  } else if (strcmp(kind, "pull") == 0) {
    l.kind = Line::kPull;
    l.fd = open(where, O_WRONLY);
    if (l.fd >= 0) return true;
  } else {
    return false;
  }
  perror(where);
  return false;
}

void SetLevel(Line& l, bool high) {
  int rts = TIOCM_RTS;
  switch (l.kind) {
    case Line::kPort:
      outb(high ? kLoop | kRts : kLoop, l.mcr);
      break;
    case Line::kTty:
      ioctl(l.fd, high ? TIOCMBIS : TIOCMBIC, &rts);
      break;
    case Line::kPull:
      if (pwrite(l.fd, high ? "pull-up" : "pull-down", high ? 7 : 9, 0) < 0) perror("pull");
      break;
    case Line::kOpen:
      if (high && l.fd < 0) l.fd = open(l.path, O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (!high && l.fd >= 0) {
        close(l.fd);
        l.fd = -1;
      }
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Line line{};
  if (argc != 5 || !OpenLine(line, argv[1], argv[2])) {
    fprintf(stderr, "usage: square_wave port BASE|tty DEVICE|pull FILE|open DEVICE DEGREES HZ\n");
    return 2;
  }
  const double duty = 0.32 + strtod(argv[3], nullptr) / 212.77;
  const long long period = static_cast<long long>(1e9 / strtod(argv[4], nullptr));
  const long long high = static_cast<long long>(duty * static_cast<double>(period));
  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);
  // The test machine keeps its last CPU for this task alone (isolcpus), so
  // neither the logger's real-time sampling nor any other task stops the
  // wave, and no real-time throttling pauses it either. That CPU lies
  // outside the affinity mask a task starts with, so it is found by the
  // machine's count of CPUs.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)) - 1, &cpus);
  if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) perror("square_wave: sched_setaffinity");

  // The level follows the clock, not a count of loops, so the duty holds
  // however unevenly the emulated CPU runs this loop.
  const long long start = NowNs();
  int level = -1;
  while (!stop) {
    int want = (NowNs() - start) % period < high ? 1 : 0;
    if (want != level) {
      SetLevel(line, want == 1);
      level = want;
    }
  }
  if (line.kind == Line::kPort) {
    outb(0, line.mcr);
  } else {
    SetLevel(line, false);
  }
  return 0;
}
