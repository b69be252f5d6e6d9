// A reader of the test machine's square wave that shares no code with the
// logger: it samples the line for a while and prints the temperature that
// the wave's high share stands for, so that a logger's reading can be set
// beside what the wave really was just before and just after the run.
//   port ADDR   bit 4 of an I/O port (ADDR in hex), read by inb
//   tty DEV     a serial port's CTS, read by TIOCMGET
//   dcd DEV     its DCD
//   value FILE  a simulated GPIO line's level, "0" or "1", read from sysfs
// Usage: wave_reader port ADDR|tty DEV|dcd DEV|value FILE MS
// Prints the degrees with two decimals, the high share and the samples.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "port_access.h"

namespace {

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The line and how its level is read.
struct Line {
  enum Kind { kPort, kTty, kDcd, kValue } kind;
  unsigned short port = 0;
  int fd = -1;
};

bool OpenLine(Line& l, const char* kind, const char* where) {
  if (strcmp(kind, "port") == 0) {
    l.kind = Line::kPort;
    l.port = static_cast<unsigned short>(strtoul(where, nullptr, 16));
    if (ioperm(l.port, 1, 1) == 0) return true;
  } else if (strcmp(kind, "tty") == 0 || strcmp(kind, "dcd") == 0) {
    l.kind = strcmp(kind, "tty") == 0 ? Line::kTty : Line::kDcd;
    l.fd = open(where, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (l.fd >= 0) return true;
  } else if (strcmp(kind, "value") == 0) {
    l.kind = Line::kValue;
    l.fd = open(where, O_RDONLY);
    if (l.fd >= 0) return true;
  } else {
    return false;
  }
  perror(where);
  return false;
}

// 1 for the high level, 0 for the low one, -1 when the line cannot be read.
int ReadLevel(const Line& l) {
  int bits = 0;
  char c = 0;
  switch (l.kind) {
    case Line::kPort:
      return (inb(l.port) & 0x10) != 0 ? 1 : 0;
    case Line::kTty:
      if (ioctl(l.fd, TIOCMGET, &bits) != 0) return -1;
      return (bits & TIOCM_CTS) != 0 ? 1 : 0;
    case Line::kDcd:
      if (ioctl(l.fd, TIOCMGET, &bits) != 0) return -1;
      return (bits & TIOCM_CD) != 0 ? 1 : 0;
    case Line::kValue:
      if (pread(l.fd, &c, 1, 0) != 1) return -1;
      return c == '1' ? 1 : 0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Line line{};
  if (argc != 4 || !OpenLine(line, argv[1], argv[2])) {
    fprintf(stderr, "usage: wave_reader port ADDR|tty DEVICE|dcd DEVICE|value FILE MS\n");
    return 2;
  }
  const long long end = NowNs() + strtoll(argv[3], nullptr, 10) * 1000000LL;
  long long samples = 0;
  long long highs = 0;
  while (NowNs() < end) {
    int level = ReadLevel(line);
    if (level < 0) {
      perror(argv[2]);
      return 1;
    }
    highs += level;
    ++samples;
  }
  if (samples == 0) return 1;
  // The sensor's duty is 0.32 at 0 degrees and grows by 1/212.77 a kelvin.
  const double share = static_cast<double>(highs) / static_cast<double>(samples);
  printf("%.2f %.4f %lld\n", (share - 0.32) * 212.77, share, samples);
  return 0;
}
