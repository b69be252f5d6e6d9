// A stand-in for the sensor on a machine without a game port: a 16550 UART
// in loopback mode, whose modem status register is placed at port 0x201,
// shows its RTS output as CTS, bit 4 of that register. Toggling RTS thus
// draws a square wave on the bit the logger samples.
// Usage: square_wave BASE DEGREES HZ   (BASE in hex, e.g. 1fb)
// Runs until SIGTERM or SIGINT, then leaves loopback mode (bit 4 idles high).
#include <sched.h>
#include <sys/io.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr unsigned char kRts = 0x02;
constexpr unsigned char kLoop = 0x10;
volatile std::sig_atomic_t stop = 0;

void Stop(int) { stop = 1; }

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: square_wave BASE DEGREES HZ\n");
    return 2;
  }
  const unsigned base = static_cast<unsigned>(strtoul(argv[1], nullptr, 16));
  const double duty = 0.32 + strtod(argv[2], nullptr) / 212.77;
  const long long period = static_cast<long long>(1e9 / strtod(argv[3], nullptr));
  const long long high = static_cast<long long>(duty * static_cast<double>(period));
  const unsigned short mcr = static_cast<unsigned short>(base + 4);
  if (ioperm(mcr, 1, 1) != 0) {
    perror("square_wave: ioperm");
    return 1;
  }
  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);
  // The test machine keeps its last CPU for this task alone (isolcpus), so
  // neither the logger's real-time sampling nor any other task stops the
  // wave, and no real-time throttling pauses it either.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)) - 1, &cpus);
  if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) perror("square_wave: sched_setaffinity");

  // The level follows the clock, not a count of loops, so the duty holds
  // however unevenly the emulated CPU runs this loop.
  const long long start = NowNs();
  unsigned char level = 0xFF;
  while (!stop) {
    unsigned char want = (NowNs() - start) % period < high ? kLoop | kRts : kLoop;
    if (want != level) {
      outb(want, mcr);
      level = want;
    }
  }
  outb(0, mcr);
  return 0;
}
