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
//                    [REPORT [TWIN]]
// Runs until SIGTERM or SIGINT, then leaves the line low (a port: out of
// loopback, bit 4 idles high). With TWIN, a second simulated GPIO line's
// pull file, each level change is set there too, right after the line's
// own: a twin line whose edges a recorder can watch beside the logger.
// With REPORT, SIGUSR1 starts a span and the next SIGUSR1 ends it: the
// wave writes into REPORT what it drew in it as "DEGREES PERIODS
// MEAN_DEGREES LONGEST_MS SPREAD_K RISE_US FALL_US ASYMMETRY_K\n". A
// level change takes effect somewhere inside the write that sets it, so
// each change counts at the midpoint of its write: DEGREES is the
// median high time over the median period of those midpoints,
// MEAN_DEGREES all high time over all time of the whole periods within
// half the median one (a pause is none); SPREAD_K is how far the line's
// true high time may lie from the midpoints' (half of a rise's and a
// fall's write together, the 90th percentile over the periods, as
// kelvin); RISE_US and FALL_US are the median writes, and ASYMMETRY_K
// their difference over the median period, as kelvin; LONGEST_MS is the
// longest time between two level changes (a pause of the wave).
// Two disturbances, each set in the environment in microseconds:
//   SQUARE_WAVE_JITTER_US    every rise and fall moved by up to this much
//                            either way, at random (the same for every
//                            run of the same wave); the report then counts
//                            the edges as moved
//   SQUARE_WAVE_DROPOUT_US   a dropout to low this long in the middle of
//                            the high phase of every other period, on the
//                            line only: the twin and the report keep the
//                            wave without it
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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
volatile std::sig_atomic_t marks = 0;

void Stop(int) { stop = 1; }
void Mark(int) { marks = marks + 1; }

double Degrees(double duty) { return (duty - 0.32) * 212.77; }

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

// The level changes of one span, as the midpoints of their writes (in ns
// since the span began, doubled so as to stay whole): rises[i] begins
// period i, falls[i] ends its high part; rise_write[i] and fall_write[i]
// are how long those writes took.
constexpr int kMaxPeriods = 1 << 16;
long long rises[kMaxPeriods];
long long falls[kMaxPeriods];
long long rise_write[kMaxPeriods];
long long fall_write[kMaxPeriods];
long long spans[kMaxPeriods];
long long highs[kMaxPeriods];
long long halves[kMaxPeriods];
long long sorted[kMaxPeriods];

// The value that a share q of v's n values lie at or below (v is sorted).
long long Quantile(long long* v, int n, double q) {
  std::sort(v, v + n);
  return v[std::min(n - 1, static_cast<int>(q * n))];
}

long long Median(long long* v, int n) { return Quantile(v, n, 0.5); }

// What the wave drew from rise 0 to the last rise, into the file at path.
void Report(const char* path, int count, long long longest) {
  int periods = 0;
  for (int i = 0; i + 1 < count; ++i) {
    spans[periods] = rises[i + 1] - rises[i];
    highs[periods] = falls[i] - rises[i];
    halves[periods] = rise_write[i] + fall_write[i];  // doubled, as the times
    ++periods;
  }
  // All high time over all time of the periods within half the median
  // one (as far as a reading from edges takes a jittered wave's periods):
  // a pause of the wave (its CPU taken away) is no period.
  long long all = 0;
  long long high = 0;
  if (periods > 0) {
    std::copy(spans, spans + periods, sorted);
    const long long middle = Median(sorted, periods);
    for (int i = 0; i < periods; ++i) {
      if (2 * std::llabs(spans[i] - middle) > middle) continue;
      all += spans[i];
      high += highs[i];
    }
  }
  FILE* f = fopen(path, "w");
  if (f == nullptr) {
    perror(path);
    return;
  }
  if (periods == 0) {
    fprintf(f, "nan 0 nan 0\n");
  } else {
    const double period = static_cast<double>(Median(spans, periods));
    const double median = static_cast<double>(Median(highs, periods)) / period;
    if (all == 0) all = 1;
    const double spread = static_cast<double>(Quantile(halves, periods, 0.9)) / period;
    const double rise = static_cast<double>(Median(rise_write, count));
    const double fall = static_cast<double>(Median(fall_write, count - 1));
    fprintf(f, "%.2f %d %.2f %.1f %.2f %.2f %.2f %.2f\n", Degrees(median), periods,
            Degrees(static_cast<double>(high) / static_cast<double>(all)),
            static_cast<double>(longest) / 1e6, spread * 212.77, rise / 1e3, fall / 1e3,
            std::fabs(rise - fall) * 2 / period * 212.77);
  }
  fclose(f);
}

// Where the wave is high: period k rises at start + k period and falls
// high later, each moved by its own share of jitter (a hash of k, so the
// same for every run), with a dropout in the middle of every other
// period's high phase.
struct Shape {
  long long start, period, high, jitter, dropout;

  static double Unit(unsigned long long x) {  // splitmix64, as a share of 1
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<double>((x ^ (x >> 31)) >> 11) / 9007199254740992.0;
  }
  long long Moved(long long k, int which) const {
    if (jitter == 0) return 0;
    double u = Unit(static_cast<unsigned long long>(k) * 2 + static_cast<unsigned>(which));
    return static_cast<long long>((2 * u - 1) * static_cast<double>(jitter));
  }
  bool HighAt(long long t, bool* dropped) const {
    *dropped = false;
    long long k = (t - start) / period;
    for (long long j = k - 1; j <= k + 1; ++j) {
      if (j < 0) continue;
      long long rise = start + j * period + Moved(j, 0);
      long long fall = start + j * period + high + Moved(j, 1);
      if (t < rise || t >= fall) continue;
      long long from = rise + (fall - rise - dropout) / 2;
      *dropped = dropout > 0 && j % 2 == 1 && t >= from && t < from + dropout;
      return !*dropped;
    }
    return false;
  }
};

long long EnvironmentUs(const char* name) {
  const char* v = getenv(name);
  return v == nullptr ? 0 : static_cast<long long>(strtod(v, nullptr) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  Line line{};
  Line twin{};
  if (argc < 5 || argc > 7 || !OpenLine(line, argv[1], argv[2]) ||
      (argc == 7 && !OpenLine(twin, "pull", argv[6]))) {
    fprintf(stderr,
            "usage: square_wave port BASE|tty DEVICE|pull FILE|open DEVICE DEGREES HZ "
            "[REPORT [TWIN]]\n");
    return 2;
  }
  const double duty = 0.32 + strtod(argv[3], nullptr) / 212.77;
  const long long period = static_cast<long long>(1e9 / strtod(argv[4], nullptr));
  const long long high = static_cast<long long>(duty * static_cast<double>(period));
  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);
  const char* report = argc >= 6 ? argv[5] : nullptr;
  if (report != nullptr) signal(SIGUSR1, Mark);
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
  Shape shape{start, period, high, EnvironmentUs("SQUARE_WAVE_JITTER_US"),
              EnvironmentUs("SQUARE_WAVE_DROPOUT_US")};
  int level = -1;
  int drawn = -1;         // the level without dropouts: the twin's, the report's
  int seen = 0;           // marks handled
  int count = -1;         // rises recorded in the span, -1 outside one
  long long changed = 0;  // the last level change's time
  long long longest = 0;  // the span's longest time between two changes
  while (!stop) {
    // A level change falls due by the clock; the write that sets it is
    // timed, for the line changes somewhere inside it.
    long long now = NowNs();
    bool dropout = false;
    int want = shape.HighAt(now, &dropout) ? 1 : 0;
    int whole = want == 1 || dropout ? 1 : 0;
    if (want != level) {
      SetLevel(line, want == 1);
      const long long written = NowNs();
      if (twin.fd >= 0 && whole != drawn) SetLevel(twin, whole == 1);
      level = want;
      if (count > 0) longest = std::max(longest, now - changed);
      changed = now;
      if (whole != drawn && count >= 0 && count < kMaxPeriods) {
        const long long mid = now + written - 2 * start;  // doubled midpoint
        if (whole == 1) {
          rise_write[count] = written - now;
          rises[count++] = mid;
        } else if (count > 0) {
          fall_write[count - 1] = written - now;
          falls[count - 1] = mid;
        }
      }
      drawn = whole;
    }
    if (marks != seen) {
      seen = marks;
      if (count < 0) {
        count = 0;
        longest = 0;
      } else {
        // The last rise ends the last whole period; its own high part
        // may not have ended.
        Report(report, count, longest);
        count = -1;
      }
    }
  }
  if (line.kind == Line::kPort) {
    outb(0, line.mcr);
  } else {
    SetLevel(line, false);
  }
  if (twin.fd >= 0) SetLevel(twin, false);
  return 0;
}
