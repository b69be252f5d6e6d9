#ifndef QV_COMMON_BREAK_SIGNAL_H_
#define QV_COMMON_BREAK_SIGNAL_H_

#include <termios.h>

#include <csignal>

/// The program's signals in one place: the Ctrl-C presses, the termination
/// signal that came, and the terminal whose own settings must come back on
/// every way out. The handlers write the one of the process
/// (InstallSignalHandlers); it is passed to whatever looks at it.
struct SignalState {
  /// Ctrl-C (SIGINT, this system's Ctrl-Break) presses: 1, or 2 from the
  /// second on.
  volatile std::sig_atomic_t breaks = 0;
  /// The termination signal's number once one came, where they are noted.
  volatile std::sig_atomic_t terminating = 0;
  /// A terminal put in raw mode (-1: none), and its own settings.
  int raw_terminal = -1;
  struct termios raw_terminal_saved {};
};

/// Installs the handlers and returns the process's state. Ctrl-C is
/// counted instead of ending the program, and a blocking call that it
/// interrupts comes back with EINTR; a SIGINT that the parent set to be
/// ignored stays ignored. SIGPIPE (a closed console never stops a run) and
/// SIGXFSZ (a file-size limit is a full disk) are ignored. The termination
/// signals (SIGTERM, SIGHUP, SIGQUIT) that the parent did not ignore are
/// noted in `terminating` when note_termination is set, so that the
/// program ends by one at its next check with its files in order; else
/// they end it at once, the terminal's settings given back first.
SignalState& InstallSignalHandlers(bool note_termination);

/// Keeps a terminal's own settings, to be given back on every end: the
/// normal one (RestoreTerminal), EndBySignal and an immediate termination.
void RestoreOnEnd(SignalState& s, int fd, const struct termios& saved);

/// Gives the kept terminal its own settings back now and forgets it.
void RestoreTerminal(SignalState& s);

/// Ends the program by signal sig, as if it had not been caught, the
/// terminal's settings given back first.
[[noreturn]] void EndBySignal(SignalState& s, int sig);

/// Blocks the termination signals (SIGTERM, SIGHUP, SIGQUIT) while the
/// files must not be left half done: one that comes meanwhile waits.
void BlockTermination();

/// Lets the termination signals in again: one that came meanwhile ends the
/// program now, by that signal.
void AllowTermination();

#endif  // QV_COMMON_BREAK_SIGNAL_H_
