#ifndef QV_COMMON_BREAK_SIGNAL_H_
#define QV_COMMON_BREAK_SIGNAL_H_

#include <csignal>

/// Notes Ctrl-C (SIGINT, this system's Ctrl-Break) in a flag instead of
/// ending the program, and ignores SIGPIPE so that a closed console never
/// stops a run. Returns the flag.
const volatile std::sig_atomic_t* InstallBreakHandler();

#endif  // QV_COMMON_BREAK_SIGNAL_H_
