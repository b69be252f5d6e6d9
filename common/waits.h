#ifndef QV_COMMON_WAITS_H_
#define QV_COMMON_WAITS_H_

#include "common/break_signal.h"

/// How a wait ended.
enum WaitResult { kWaitReady, kWaitTimedOut, kWaitBroken };

/// Waits at most ms milliseconds (-1: without limit) until fd has input or
/// its other end is gone. A Ctrl-C ends the wait, also one that came just
/// before it began (null signals: none does).
WaitResult WaitForInput(const SignalState* signals, int fd, int ms);

/// Sleeps ms milliseconds; a Ctrl-C ends the nap as it ends WaitForInput.
WaitResult Nap(const SignalState* signals, int ms);

/// Milliseconds of the monotonic clock, for deadlines of waits.
long long MonotonicMs();

#endif  // QV_COMMON_WAITS_H_
