#ifndef QV_LOGGER_DATA_LOCK_H_
#define QV_LOGGER_DATA_LOCK_H_

// The data directory's lock rule, in one place. Writers keep apart by the
// writers' lock file (QV-RS.LCK), which only they can open, waited for as
// long as a writer may take. Where there is none, the log's write lock (an
// fcntl lock of the open file) keeps them apart; a reader's fcntl read
// lock can hold that off, so it is waited for 2 s at most, and then the
// step goes on without: an O_APPEND write puts a record in whole all the
// same, and such a step never shortens the log. While they replace the
// snapshots, writers also hold the directory's flock. Readers take flocks
// only: the log's, or for the snapshots the lock file's where there is one,
// else the directory's (LockSnapshotsForReading). A writer waits for any
// lock a reader can take 2 s at most and goes on without it.

#include "common/io_state.h"
#include "common/program.h"

/// Opens the writers' lock file (kLockFileName) in the data directory for
/// a run that may write the log (it opens the log for writing, making a
/// missing one): the one there where no stranger can hold it, narrowed
/// (replaced) where its mode lets others in, or made for exactly those who
/// may write the log where there is none. Every step that writes takes it
/// from then on. Where none is to be used, or no handle is left for the
/// log beside it, there is none: the log's write lock keeps writers apart.
/// False only when a Ctrl-C ended an opening: the run then opens no log,
/// so it writes nothing.
[[nodiscard]] bool OpenWritersLock(IoState& io, int dir);

/// For the snapshots' step of a run without the lock file: opens the log
/// for writing once more (io.writers.log), for the write lock that keeps
/// writers apart there, so that no two replace the snapshots at once.
/// Where no handle is to spare beside it, or the log cannot be opened,
/// there is none. 0, or -EINTR when a Ctrl-C ended an opening.
[[nodiscard]] int OpenLogForWriters(IoState& io, int dir);

/// Takes the write lock of the log OpenLogForWriters opened, waiting at
/// most kReaderLockWaitMs, and of the log at its name if that was archived
/// meanwhile. 0, also where there are no locks or no handle or the wait's
/// bound passed (then none is held); -EINTR when a Ctrl-C ended the wait.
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
