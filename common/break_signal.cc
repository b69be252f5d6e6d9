#include "common/break_signal.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// The handlers' one state: a handler takes no argument.
SignalState process_signals;

// Counts the presses: the converter ends at once on a second one.
void OnBreak(int) {
  if (process_signals.breaks < 2) process_signals.breaks = process_signals.breaks + 1;
}

void OnTermination(int sig) { process_signals.terminating = sig; }

// tcsetattr is async-signal-safe.
void RestoreAndEnd(int sig) {
  if (process_signals.raw_terminal >= 0) {
    tcsetattr(process_signals.raw_terminal, TCSANOW, &process_signals.raw_terminal_saved);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking open, read or write (a FIFO, a terminal)
  // comes back with EINTR, so the signal ends that wait too.
  sa.sa_flags = 0;
  sigaction(sig, &sa, nullptr);
}

bool IgnoredByParent(int sig) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  return old.sa_handler == SIG_IGN;
}

void MaskTermination(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  sigprocmask(how, &set, nullptr);
}

}  // namespace

SignalState& InstallSignalHandlers(bool note_termination) {
  if (!IgnoredByParent(SIGINT)) Handle(SIGINT, OnBreak);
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
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    if (!IgnoredByParent(sig)) Handle(sig, note_termination ? OnTermination : RestoreAndEnd);
  }
  return process_signals;
}

void RestoreOnEnd(SignalState& s, int fd, const struct termios& saved) {
  // The settings first: a handler that sees the descriptor finds them.
  s.raw_terminal_saved = saved;
  s.raw_terminal = fd;
}

void RestoreTerminal(SignalState& s) {
  if (s.raw_terminal < 0) return;
  tcsetattr(s.raw_terminal, TCSANOW, &s.raw_terminal_saved);
  s.raw_terminal = -1;
}

void EndBySignal(SignalState& s, int sig) {
  RestoreTerminal(s);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached for a signal that ends the program
}

void BlockTermination() { MaskTermination(SIG_BLOCK); }

void AllowTermination() { MaskTermination(SIG_UNBLOCK); }
