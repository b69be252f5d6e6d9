#include "common/break_signal.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace {

volatile std::sig_atomic_t break_pressed = 0;
volatile std::sig_atomic_t terminating = 0;

// Counts the presses: the converter ends at once on a second one.
void OnBreak(int) {
  if (break_pressed < 2) break_pressed = break_pressed + 1;
}

void OnTermination(int sig) { terminating = sig; }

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

int BreakPresses() { return break_pressed; }
