#ifndef QV_COMMON_BREAK_SIGNAL_H_
#define QV_COMMON_BREAK_SIGNAL_H_

#include <csignal>

/// Notes Ctrl-C (SIGINT, this system's Ctrl-Break) in a flag (1, or 2 from
/// the second press on) instead of ending the program; a blocking call that
/// it interrupts comes back with EINTR, and ignores SIGPIPE (a closed console never stops a
/// run) and SIGXFSZ (a file-size limit is a full disk). A SIGINT that the
/// parent set to be ignored stays ignored. Returns the flag.
const volatile std::sig_atomic_t* InstallBreakHandler();

/// Notes the termination signals (SIGTERM, SIGHUP, SIGQUIT) in a flag,
/// which holds the signal's number, so that the program can end by it at
/// its next check with its files in order. Returns the flag.
const volatile std::sig_atomic_t* InstallTerminationHandler();

/// Ends the program by signal sig, as if it had not been caught.
[[noreturn]] void EndBySignal(int sig);

/// Holds off the termination signals (SIGTERM, SIGHUP, SIGQUIT) while the
/// files must not be left half done: one that comes meanwhile waits.
void HoldTermination();

/// Lets the termination signals in again: one that came meanwhile ends the
/// program now, by that signal.
void AllowTermination();

/// The Ctrl-Break presses so far (at most 2).
int BreakPresses();

#endif  // QV_COMMON_BREAK_SIGNAL_H_
