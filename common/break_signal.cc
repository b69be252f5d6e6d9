#include "common/break_signal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t break_pressed = 0;
volatile std::sig_atomic_t terminating = 0;

// Counts the presses: the converter ends at once on a second one.
void OnBreak(int) {
  if (break_pressed < 2) break_pressed = break_pressed + 1;
}

void OnTermination(int sig) { terminating = sig; }

// Waits on fds (none when n is 0) with SIGINT held back until ppoll lets it
// in, so a Ctrl-C that arrives after the flag was tested still ends the wait.
// Another signal's interruption only shortens one round.
WaitResult WaitWithBreak(struct pollfd* fds, nfds_t n, int ms) {
  sigset_t block;
  sigset_t during;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &during);
  sigdelset(&during, SIGINT);
  long long deadline = MonotonicMs() + ms;
  WaitResult result = kWaitBroken;
  while (break_pressed == 0) {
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

const volatile std::sig_atomic_t* InstallBreakHandler() {
  struct sigaction old {};
  sigaction(SIGINT, nullptr, &old);
  if (old.sa_handler != SIG_IGN) {
    struct sigaction sa {};
    sa.sa_handler = OnBreak;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking open, read or write (a FIFO, a terminal)
    // comes back with EINTR, so a Ctrl-C ends that wait too.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
  }
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGINT);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  // A closed console never stops a run, and a file-size limit comes back
  // from write(2) as EFBIG, a full disk, instead of killing the program in
  // the middle of a record.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  return &break_pressed;
}

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Without a /dev/null (a bare container), a handle of the root that
    // can neither be read nor written keeps the number taken.
    if (null < 0) null = open("/", O_PATH);
    if (null >= 0 && null != fd) {  // the lowest free number is fd itself
      dup2(null, fd);
      close(null);
    }
  }
}

namespace {

void MaskTermination(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  sigprocmask(how, &set, nullptr);
}

}  // namespace

const volatile std::sig_atomic_t* InstallTerminationHandler() {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // kept as the parent set it
    struct sigaction sa {};
    sa.sa_handler = OnTermination;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // a blocking call comes back, as for Ctrl-C
    sigaction(sig, &sa, nullptr);
  }
  return &terminating;
}

void EndBySignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached for a signal that ends the program
}

void HoldTermination() { MaskTermination(SIG_BLOCK); }

void AllowTermination() { MaskTermination(SIG_UNBLOCK); }

WaitResult WaitForInput(int fd, int ms) {
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLIN;
  return WaitWithBreak(&p, 1, ms);
}

WaitResult Nap(int ms) { return WaitWithBreak(nullptr, 0, ms); }

long long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
