#ifndef QV_COMMON_FILE_STEPS_H_
#define QV_COMMON_FILE_STEPS_H_

// Errors in this layer: a step on a descriptor returns 0 (or a value >= 0)
// on success, -errno as the system gave it, or, where it says so, the
// program's own positive code (101 and up): the two never collide.

// The steps that the opening, the locked append and the held output of a
// text file share: the system calls with their retries and their codes,
// and the locks.
#include <sys/types.h>

#include <cstddef>

#include "common/io_state.h"

/// The byte that ends a text.
constexpr char kCtrlZ = 0x1A;

/// A data file: opened within dir without following a link at its name
/// and without waiting, and taken only as a regular file; with O_CREAT, a
/// new one is made only where nothing stands (O_EXCL), with `mode` less
/// the umask. In a directory that others may write, it is taken
/// only as a file of the run's owner (when the run is root's or the
/// directory world-writable) with one name (when others could have made
/// more). The handle, or -errno: a link, a FIFO that no one reads, a device
/// or a directory is -EACCES, and so is a refused file, noted.
[[nodiscard]] int OpenDataHandle(IoState& io, int dir, const char* name, int flags,
                                 unsigned mode = 0666);

/// Reads exactly n bytes at offset; 0 or -errno.
[[nodiscard]] int ReadAt(IoState& io, TextFile& f, off_t offset, char* buf, size_t n);

/// The file is open and locked: cut it at a Ctrl-Z in its tail. 0 or -errno.
[[nodiscard]] int CutAtCtrlZ(IoState& io, TextFile& f);

/// The locks a step on a file holds: whether the file's own are to be
/// given back, and whether a writers' lock keeps every other writer out
/// meanwhile (the lock file's, or the file's write lock). A step without one
/// never shortens the file: another writer may be appending at that moment.
struct StepLocks {
  bool own = false;
  bool guarded = false;
};

/// Takes the locks for a step on the file: the writers' lock file's, then
/// the file's own (LockOwn). 0 also where the file system has no locks
/// (ENOLCK): then no one has them, and a run without them beats a lost
/// record; also where only a reader's lock was in the way (unguarded).
[[nodiscard]] int LockForStep(IoState& io, TextFile& f, StepLocks* locks);

/// The file's own locks, which anyone who may read the file can hold, so
/// each is waited for kReaderLockWaitMs and gone without: its flock, which
/// readers and archive scripts share with writers; then, where no lock file
/// keeps writers apart, its write lock (guarded when had; a reader's fcntl
/// read lock keeps it out).
[[nodiscard]] int LockOwn(IoState& io, TextFile& f, StepLocks* locks);

/// Gives back the locks LockForStep took.
void UnlockForStep(IoState& io, TextFile& f, StepLocks* locks);

/// Writes n bytes in one loop, a partial count continued; 0, -EINTR when a
/// Ctrl-C ended a blocking write, or the program's code when the disk takes
/// nothing more or the system refuses. *done is what the file took.
[[nodiscard]] int WriteOut(IoState& io, int fd, const char* s, size_t n, size_t* done);

/// fsync(2): 0 or the program's code; a terminal or pipe cannot be synced
/// and has nothing to lose.
[[nodiscard]] int SyncOut(IoState& io, int fd);

/// Takes the writers' lock file's lock, waiting at most kLockWaitMs (only
/// writers can open it); 0 also when there is no lock file or no locks
/// (ENOLCK), -EINTR when a Ctrl-C ended the wait, -EACCES (noted) when the
/// wait's bound passed. A lock file that is no longer at its name once had
/// (replaced meanwhile) is given up for the rest of the run.
[[nodiscard]] int LockWriters(IoState& io);

/// Gives the writers' lock back when this run holds it.
void UnlockWriters(IoState& io);

#endif  // QV_COMMON_FILE_STEPS_H_
