#include "common/waits.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>

#include <ctime>

#include "common/break_signal.h"

namespace {

// Waits on fds (none when n is 0) with SIGINT held back until ppoll lets it
// in, so a Ctrl-C that arrives after the flag was tested still ends the wait.
// Another signal's interruption only shortens one round.
WaitResult WaitWithBreak(const SignalState* signals, struct pollfd* fds, nfds_t n, int ms) {
  sigset_t block;
  sigset_t during;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &during);
  sigdelset(&during, SIGINT);
  long long deadline = MonotonicMs() + ms;
  WaitResult result = kWaitBroken;
  while (signals == nullptr || signals->breaks == 0) {
    long long left = deadline - MonotonicMs();
    if (ms >= 0 && left < 0) left = 0;
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(left / 1000);
    ts.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
    int r = ppoll(fds, n, ms < 0 ? nullptr : &ts, &during);
    if (r > 0) {
      result = kWaitReady;
      break;
    }
    if (r == 0) {
      result = kWaitTimedOut;
      break;
    }
    if (errno != EINTR) {
      result = kWaitReady;  // a broken descriptor: the read that follows says why
      break;
    }
  }
  sigprocmask(SIG_UNBLOCK, &block, nullptr);
  return result;
}

}  // namespace

WaitResult WaitForInput(const SignalState* signals, int fd, int ms) {
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLIN;
  return WaitWithBreak(signals, &p, 1, ms);
}

WaitResult Nap(const SignalState* signals, int ms) {
  return WaitWithBreak(signals, nullptr, 0, ms);
}

long long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
