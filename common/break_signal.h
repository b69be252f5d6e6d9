#ifndef QV_COMMON_BREAK_SIGNAL_H_
#define QV_COMMON_BREAK_SIGNAL_H_

#include <csignal>

/// Notes Ctrl-C (SIGINT, this system's Ctrl-Break) in a flag (1, or 2 from
/// the second press on) instead of ending the program; a blocking call that
/// it interrupts comes back with EINTR, and ignores SIGPIPE (a closed console never stops a
/// run) and SIGXFSZ (a file-size limit is a full disk). A SIGINT that the
/// parent set to be ignored stays ignored. Returns the flag.
const volatile std::sig_atomic_t* InstallBreakHandler();

/// Puts /dev/null (where there is none, a handle of / that takes no
/// bytes) on each of descriptors 0 to 2 that is closed, so that no file the
/// program opens later becomes its standard input, output or error. Call
/// it before anything is opened.
void OpenStandardDescriptors();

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

/// How a wait ended.
enum WaitResult { kWaitReady, kWaitTimedOut, kWaitBroken };

/// Waits at most ms milliseconds (-1: without limit) until fd has input or
/// its other end is gone. A Ctrl-C ends the wait, also one that came just
/// before it began.
WaitResult WaitForInput(int fd, int ms);

/// Sleeps ms milliseconds; a Ctrl-C ends the nap as it ends WaitForInput.
WaitResult Nap(int ms);

/// Milliseconds of the monotonic clock, for deadlines of waits.
long long MonotonicMs();

#endif  // QV_COMMON_BREAK_SIGNAL_H_
