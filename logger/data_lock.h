#ifndef QV_LOGGER_DATA_LOCK_H_
#define QV_LOGGER_DATA_LOCK_H_

// The data directory's lock rule, in one place. Writers keep apart by the
// log's write lock (an fcntl lock of the open file, which only one who may
// write the log can take) and, where there is one, by the writers' lock
// file (QV-RS.LCK, which runs before the log's write lock took); while they
// replace the snapshots they also hold the directory's flock. Readers take
// flocks only: the log's, or for the snapshots the lock file's where there
// is one, else the directory's (LockSnapshotsForReading). A writer waits
// for a reader's flock 2 s at most and goes on without it.

#include "common/io_state.h"
#include "common/program.h"

/// Opens the writers' lock file (kLockFileName) in the data directory
/// where there is one that this run can use; every step that writes takes
/// it from then on, as writers before the log's write lock took it. One
/// that it cannot use is passed over: the log's write lock keeps writers
/// apart. False only when a Ctrl-C ended the opening: the run then opens no
/// log, so it writes nothing.
[[nodiscard]] bool OpenWritersLock(IoState& io, int dir);

/// Where there is no lock file and this run may write the log (it opens
/// the log for writing, making a missing one): makes the lock file for
/// exactly those who may write the log, with the log's owner and group
/// where the run may give them; where not every writer could open it, or
/// none can be made, there is none. A run that may not write the log makes
/// nothing. False only when a Ctrl-C ended an opening: the run then opens
/// no log, so it writes nothing.
[[nodiscard]] bool MakeWritersLock(IoState& io, int dir);

/// For the snapshots' step: opens the log for writing once more
/// (io.writers.log), for the write lock that every writer takes, so that
/// no two replace the snapshots at once and no reader can hold them up.
/// Where no handle is to spare beside it, or the log cannot be opened,
/// there is none: then, as before, the lock file or the directory's lock
/// keeps writers apart. 0, or -EINTR when a Ctrl-C ended an opening.
[[nodiscard]] int OpenLogForWriters(IoState& io, int dir);

/// Takes the write lock of the log OpenLogForWriters opened, waiting at
/// most kLockWaitMs, and of the log at its name if that was archived
/// meanwhile. 0, also where there are no locks or no handle; -EINTR when a
/// Ctrl-C ended the wait, -EACCES (noted) when the wait's bound passed.
[[nodiscard]] int LockLogForWriters(IoState& io, int dir);

/// Closes the handle OpenLogForWriters opened, which gives its lock back.
void ReleaseLogForWriters(IoState& io);

/// Closes the writers' lock file.
void CloseWritersLock(IoState& io);

/// Takes the writers' lock, and an exclusive lock on the data directory
/// itself, so that a reader that takes either shared sees the three
/// snapshots of one run; *locked tells whether the directory's was had
/// (the run goes on without it otherwise). False when the writers' lock
/// was not had or a Ctrl-Break ended a wait, and so the program.
[[nodiscard]] bool LockDataDirectory(Program& p, int dir, bool* locked);

/// Gives the data directory's lock and the writers' lock back.
void UnlockDataDirectory(Program& p, int dir, bool* locked);

/// For a reader of the snapshots: a shared flock on what every writer
/// holds while it replaces them, the writers' lock file in the directory
/// `dir` where there is one, else the directory itself, waited for at most
/// wait_ms. The handle that holds it (closing it gives the lock back), or
/// -errno: -ETIMEDOUT when the wait's bound passed.
[[nodiscard]] int LockSnapshotsForReading(int dir, int wait_ms);

#endif  // QV_LOGGER_DATA_LOCK_H_
