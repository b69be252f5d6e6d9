// A witness for the system test's readings from a GPIO line's edges: it
// reads the edges of a twin line, a second simulated line that the test
// wave sets right after the logger's own (square_wave's TWIN), and watches
// the CPUs beside the wave's, so that the test can tell what the machine
// did to the edges while a reading ran. It shares no code with the logger.
// Usage: twin_recorder CHIP OFFSET REPORT
// SIGUSR1 starts a span and the next SIGUSR1 ends it; the recorder then
// reads on until the kernel has handed over an edge stamped after the end
// (or 0.3 s have passed) and writes into REPORT
//   "DEGREES EDGES GAP_MS LOST LATE_MS MISLABELLED_PCT STALL_MS MEAN_DEGREES
//    UNEVEN_K\n":
//   DEGREES          what the twin's own stamps give: the median high time
//                    over the median period of its whole periods (a rise,
//                    a fall and a rise, numbered one after the other), as
//                    the sensor's degrees ("nan" without one)
//   EDGES            the twin's edges stamped inside the span
//   GAP_MS           the longest time without one (from the span's start
//                    to the first, between two, from the last to its end)
//   LOST             edges the kernel dropped (gaps in the line's numbers)
//   LATE_MS          the longest time from an edge's stamp to its read
//   MISLABELLED_PCT  the largest share, in a 100 ms stretch of at least ten
//                    edges, of edges in the direction of the one before
//                    (the kernel read the level after it changed again)
//   STALL_MS         the longest that a thread on a CPU beside the wave's,
//                    asleep for 5 ms at a time, woke late
//   MEAN_DEGREES     all high time over all time of those whole periods
//                    within half the median one, and not turned over (a
//                    high time nearer the low ones), as degrees
//   UNEVEN_K         how far the same of one 100 ms stretch (of 50 such
//                    periods or more) lies from that, at most
// Prints "ready" once it holds the line and heeds the marks (a mark
// before that would end it); runs until SIGTERM or SIGINT.
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t stop = 0;
volatile std::sig_atomic_t marks = 0;

void Stop(int) { stop = 1; }
void Mark(int) { marks = marks + 1; }

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

constexpr long long kMs = 1000000;
constexpr long long kStretch = 100 * kMs;  // as long as one of the logger's windows
constexpr long long kProbeSleep = 5 * kMs;

// The longest late wake of any probe since the span began.
std::atomic<long long> stall{0};

// Sleeps 5 ms at a time on its CPU, at the logger's own priority, and
// notes how late it woke: a CPU the host took away, or one a task kept.
void Probe(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  long long due = NowNs();
  while (!stop) {
    due += kProbeSleep;
    timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    const long long late = NowNs() - due;
    long long seen = stall.load();
    while (late > seen && !stall.compare_exchange_weak(seen, late)) {
    }
    if (late > kProbeSleep) due = NowNs();  // a late wake does not pile up wakes
  }
}

constexpr int kMaxPeriods = 1 << 16;
long long highs[kMaxPeriods];
long long periods[kMaxPeriods];
long long sorted[kMaxPeriods];
int stretches[kMaxPeriods];  // the 100 ms stretch each period ends in

long long Median(long long* v, int n) {
  std::sort(v, v + n);
  return v[n / 2];
}

// What one span saw of the twin's edges.
struct Span {
  long long start = 0;
  long long end = 0;   // 0 while it runs
  long long last = 0;  // the last edge's stamp, or the start
  int edges = 0;
  long long gap = 0;
  long long lost = 0;
  long long late = 0;
  long long stretch = -1;  // the stretch being counted
  int stretch_edges = 0;
  int stretch_same = 0;
  double mislabelled = 0;
  // The whole period being followed: its rise, its fall (0: none yet).
  long long rise = 0;
  long long fall = 0;
  int whole = 0;  // whole periods kept in highs and periods
};

void CloseStretch(Span& s) {
  if (s.stretch_edges >= 10)
    s.mislabelled = std::max(s.mislabelled, 100.0 * s.stretch_same / s.stretch_edges);
  s.stretch_edges = 0;
  s.stretch_same = 0;
}

void Note(Span& s, const gpio_v2_line_event& e, bool same, bool broken, long long read_at) {
  const long long t = static_cast<long long>(e.timestamp_ns);
  if (t < s.start || (s.end != 0 && t >= s.end)) return;
  ++s.edges;
  s.gap = std::max(s.gap, t - s.last);
  s.last = t;
  s.late = std::max(s.late, read_at - t);
  const long long stretch = (t - s.start) / kStretch;
  if (stretch != s.stretch) {
    CloseStretch(s);
    s.stretch = stretch;
  }
  ++s.stretch_edges;
  s.stretch_same += same ? 1 : 0;
  // A mislabelled or lost edge breaks the period it falls in.
  const bool rising = e.id == GPIO_V2_LINE_EVENT_RISING_EDGE;
  if (same || broken) {
    s.rise = s.fall = 0;
  } else if (rising) {
    if (s.rise != 0 && s.fall != 0 && s.whole < kMaxPeriods) {
      highs[s.whole] = s.fall - s.rise;
      stretches[s.whole] = static_cast<int>(stretch);
      periods[s.whole++] = t - s.rise;
    }
    s.fall = 0;
  } else if (s.rise != 0) {
    s.fall = t;
  }
  if (rising && !same && !broken) s.rise = t;
}

void Report(const char* path, Span& s) {
  CloseStretch(s);
  s.gap = std::max(s.gap, s.end - s.last);
  FILE* f = fopen(path, "w");
  if (f == nullptr) {
    perror(path);
    return;
  }
  double degrees = NAN;
  double mean = NAN;
  double uneven = 0;
  if (s.whole > 0) {
    // All high time over all time of the whole periods within half the
    // median one, before the medians sort the highs apart from theirs.
    std::copy(periods, periods + s.whole, sorted);
    const long long middle = Median(sorted, s.whole);
    std::copy(highs, highs + s.whole, sorted);
    const long long middle_high = Median(sorted, s.whole);
    const long long middle_low = middle - middle_high;
    for (int i = 0; i < s.whole; ++i) sorted[i] = std::llabs(highs[i] - middle_high);
    const long long high_spread = Median(sorted, s.whole);
    // A period that a change lost unseen turned over has a high time as
    // long as the low ones (where the two lie well apart): no period.
    auto turned = [&](int i) {
      return std::llabs(middle_low - middle_high) > 4 * high_spread &&
             std::llabs(highs[i] - middle_low) < std::llabs(highs[i] - middle_high);
    };
    long long high = 0;
    long long all = 0;
    for (int i = 0; i < s.whole; ++i) {
      if (2 * std::llabs(periods[i] - middle) > middle || turned(i)) continue;
      high += highs[i];
      all += periods[i];
    }
    if (all > 0) mean = (static_cast<double>(high) / static_cast<double>(all) - 0.32) * 212.77;
    // How far one stretch's share, of 50 periods or more, lies from the
    // whole span's: a wave drawn unevenly in bursts.
    for (int from = 0; from < s.whole && all > 0;) {
      int to = from;
      long long stretch_high = 0;
      long long stretch_all = 0;
      int counted = 0;
      for (; to < s.whole && stretches[to] == stretches[from]; ++to) {
        if (2 * std::llabs(periods[to] - middle) > middle || turned(to)) continue;
        stretch_high += highs[to];
        stretch_all += periods[to];
        ++counted;
      }
      if (counted >= 50) {
        const double share = static_cast<double>(stretch_high) / static_cast<double>(stretch_all);
        uneven = std::max(uneven, std::fabs((share - 0.32) * 212.77 - mean));
      }
      from = to;
    }
    const double duty =
        static_cast<double>(Median(highs, s.whole)) / static_cast<double>(Median(periods, s.whole));
    degrees = (duty - 0.32) * 212.77;
  }
  fprintf(f, "%.2f %d %.1f %lld %.1f %.0f %.1f %.2f %.2f\n", degrees, s.edges,
          static_cast<double>(s.gap) / kMs, s.lost, static_cast<double>(s.late) / kMs,
          s.mislabelled, static_cast<double>(stall.load()) / kMs, mean, uneven);
  fclose(f);
}

int RequestLine(const char* chip, unsigned offset) {
  int fd = open(chip, O_RDONLY);
  if (fd < 0) return -1;
  gpio_v2_line_request request{};
  request.offsets[0] = offset;
  request.num_lines = 1;
  snprintf(request.consumer, sizeof request.consumer, "twin-recorder");
  request.config.flags =
      GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
  request.event_buffer_size = 1024;
  int r = ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &request);
  close(fd);
  return r == 0 ? request.fd : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: twin_recorder CHIP OFFSET REPORT\n");
    return 2;
  }
  const int line = RequestLine(argv[1], static_cast<unsigned>(strtoul(argv[2], nullptr, 10)));
  if (line < 0) {
    perror(argv[1]);
    return 1;
  }
  const char* report = argv[3];
  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);
  signal(SIGUSR1, Mark);
  // The wave draws on the last CPU alone; the logger runs on the others.
  std::vector<std::thread> probes;
  for (int cpu = 0; cpu + 1 < static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)); ++cpu)
    probes.emplace_back(Probe, cpu);
  printf("ready\n");
  fflush(stdout);

  Span span;
  bool open_span = false;
  bool closing = false;
  long long closing_until = 0;
  int seen = 0;
  bool have_last = false;
  bool last_rising = false;
  unsigned last_seqno = 0;
  gpio_v2_line_event events[64];
  while (!stop) {
    pollfd p{line, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      ssize_t got = read(line, events, sizeof events);
      const long long read_at = NowNs();
      for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof events[0]); ++i) {
        const gpio_v2_line_event& e = events[i];
        const bool rising = e.id == GPIO_V2_LINE_EVENT_RISING_EDGE;
        const bool same = have_last && rising == last_rising;
        const bool broken = have_last && e.line_seqno != last_seqno + 1;
        if (open_span && broken && static_cast<long long>(e.timestamp_ns) >= span.start)
          span.lost += e.line_seqno - last_seqno - 1;
        if (open_span) Note(span, e, same, broken, read_at);
        if (closing && static_cast<long long>(e.timestamp_ns) >= span.end) closing_until = 0;
        have_last = true;
        last_rising = rising;
        last_seqno = e.line_seqno;
      }
      // Reads come in batches, as the logger's do, a few a window.
      poll(nullptr, 0, 5);
    }
    // Each mark in turn: a short span's two may come between two looks.
    while (seen != marks && !closing) {
      ++seen;
      if (!open_span) {
        span = Span{};
        span.start = span.last = NowNs();
        stall.store(0);
        open_span = true;
      } else {
        span.end = NowNs();
        closing = true;
        closing_until = span.end + 300 * kMs;
      }
    }
    if (closing && NowNs() >= closing_until) {
      Report(report, span);
      open_span = closing = false;
    }
  }
  for (std::thread& t : probes) t.join();
  return 0;
}
