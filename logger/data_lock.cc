#include "logger/data_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/data_notes.h"
#include "common/file_steps.h"
#include "common/io_codes.h"
#include "common/waits.h"
#include "logger/check_locations.h"
#include "logger/data_file_names.h"

namespace {

// The write bits of the log's classes, as read and write for the lock file.
unsigned WritersMode(unsigned log_mode) {
  unsigned mode = 0;
  if ((log_mode & 0200) != 0) mode |= 0600;
  if ((log_mode & 0020) != 0) mode |= 0060;
  if ((log_mode & 0002) != 0) mode |= 0006;
  return mode;
}

// A new lock file gets the log's owner and group (where the run may give
// them) and its writers' mode, which the umask may have cut. 0, -EACCES
// when the log's owner still could not open it, or -errno.
int ShareLikeLog(IoState& io, int fd, const FileFacts& log, unsigned mode) {
  FileFacts own;
  int r = io.fs->Facts(fd, &own);
  if (r < 0) return r;
  if ((own.uid != log.uid || own.gid != log.gid) && io.fs->Chown(fd, log.uid, log.gid) < 0) {
    io.fs->Chown(fd, own.uid, log.gid);  // a user may give her file a group of hers
  }
  r = own.mode == mode ? 0 : io.fs->Chmod(fd, mode);
  if (r == 0) r = io.fs->Facts(fd, &own);
  if (r < 0) return r;
  bool owners = own.uid == log.uid || (own.gid == log.gid && (own.mode & 0060) == 0060) ||
                (own.mode & 0006) == 0006;
  return owners ? 0 : -EACCES;
}

}  // namespace

bool OpenWritersLock(IoState& io, int dir) {
  io.writers.file = -1;
  if (dir == kNoDirectory) return true;  // the log's opening fails all the same
  int fd = OpenDataHandle(io, dir, kLockFileName, O_RDWR);
  if (fd == -ENOENT) return true;  // a writer of the log makes it (MakeWritersLock)
  // Without a handle to spare the log cannot be opened either; its opening
  // tells why (a missing log that cannot be made: code 4).
  if (fd == -EMFILE) return true;
  if (fd == -EINTR) return false;  // the Ctrl-C is acted on at the next console line
  // One that this run cannot use (a stranger's, say, where the log's owner
  // cannot remove it) is passed over: the log's write lock keeps every
  // writer apart all the same.
  if (fd < 0) {
    NoteData(io, kNoNote, nullptr);
    return true;
  }
  io.writers.file = fd;
  io.writers.name = kLockFileName;
  return true;
}

namespace {

// Makes the lock file for the writers of the log whose handle is `log` and
// opens it; false when another writer's, made meanwhile, cannot be used.
bool MakeLockFor(IoState& io, int dir, int log) {
  FileFacts facts;
  if (io.fs->Facts(log, &facts) < 0) return true;
  // Made with its mode at once, so that no one opens it in between.
  unsigned mode = WritersMode(facts.mode);
  int fd = OpenDataHandle(io, dir, kLockFileName, O_RDWR | O_CREAT | O_EXCL, mode);
  if (fd == -EEXIST) {  // another writer made it meanwhile: it is the lock from now on
    fd = OpenDataHandle(io, dir, kLockFileName, O_RDWR);
    if (fd == -EINTR) return false;
    if (fd < 0) {  // passed over, as OpenWritersLock passes over one it cannot use
      NoteData(io, kNoNote, nullptr);
      return true;
    }
  } else if (fd >= 0 && ShareLikeLog(io, fd, facts, mode) < 0) {
    // one that not every writer of the log could open is not made
    io.fs->Close(fd);
    io.fs->UnlinkAt(dir, kLockFileName);
    return true;
  } else if (fd < 0) {
    if (io.note == kForeignOwner || io.note == kManyLinks) NoteData(io, kNoNote, nullptr);
    return fd != -EINTR;  // none can be made: the log's own lock keeps writers apart
  }
  io.writers.file = fd;
  io.writers.name = kLockFileName;
  return true;
}

}  // namespace

bool MakeWritersLock(IoState& io, int dir) {
  if (io.writers.file >= 0 || dir == kNoDirectory) return true;
  // Only a run that may write the log makes it: the log is opened for
  // writing (made where missing, as the log's opening would) to show that,
  // and held open meanwhile, so that a run short of handles makes no lock
  // file that leaves it none for the log.
  int log = OpenDataHandle(io, dir, kLogName, O_RDWR | O_CREAT);
  if (log < 0) {
    NoteData(io, kNoNote, nullptr);  // the log's opening tells why
    return log != -EINTR;
  }
  bool made = MakeLockFor(io, dir, log);
  io.fs->Close(log);
  return made;
}

namespace {

// The log for its write lock: a handle opened for writing, where a second
// one shows that a handle is left for the snapshots beside it. -1 where
// there is none to spare or the log cannot be opened, -EINTR.
int OpenLogForLock(IoState& io, int dir) {
  // Made where the log was archived and none put in its place, as the
  // next run would make it.
  int fd = OpenDataHandle(io, dir, kLogName, O_RDWR | O_CREAT);
  NoteData(io, kNoNote, nullptr);  // without it, as before: nothing to name
  if (fd < 0) return fd == -EINTR ? fd : -1;
  int spare = io.fs->OpenAt(dir, kLogName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (spare >= 0) {
    io.fs->Close(spare);
    return fd;
  }
  io.fs->Close(fd);
  return -1;
}

// The handle stands for the log at its name now.
bool AtLogsName(IoState& io, int dir, int fd) {
  FileFacts mine;
  FileFacts at;
  return io.fs->Facts(fd, &mine) == 0 && io.fs->FactsAt(dir, kLogName, &at) == 0 &&
         SameFacts(mine, at);
}

}  // namespace

int OpenLogForWriters(IoState& io, int dir) {
  io.writers.log = -1;
  if (dir == kNoDirectory) return 0;
  int fd = OpenLogForLock(io, dir);
  if (fd == -EINTR) return fd;
  io.writers.log = fd;
  return 0;
}

int LockLogForWriters(IoState& io, int dir) {
  for (int tries = 0; io.writers.log >= 0; ++tries) {
    int r = io.fs->LockWrite(io.writers.log, kLockWaitMs);
    if (r == -ETIMEDOUT) {
      NoteData(io, kLockTimedOut, kLogName);
      return -EACCES;
    }
    if (r == -EINTR) return r;
    if (r < 0 || AtLogsName(io, dir, io.writers.log)) return 0;  // ENOLCK: no one has them
    // Archived meanwhile: the log at the name now is the one to lock. Where
    // that keeps changing, or cannot be opened, the run goes on without.
    ReleaseLogForWriters(io);
    if (tries == 2) return 0;
    int fd = OpenLogForLock(io, dir);
    if (fd == -EINTR) return fd;
    io.writers.log = fd;
  }
  return 0;
}

void ReleaseLogForWriters(IoState& io) {
  if (io.writers.log >= 0) io.fs->Close(io.writers.log);
  io.writers.log = -1;
}

void CloseWritersLock(IoState& io) {
  if (io.writers.file >= 0) io.fs->Close(io.writers.file);
  io.writers.file = -1;
  io.writers.held = false;
}

bool LockDataDirectory(Program& p, int dir, bool* locked) {
  *locked = false;
  if (dir == kNoDirectory) return true;  // readers then go without the guarantee
  int r = LockWriters(p.io);
  if (r == 0) r = OpenLogForWriters(p.io, dir);
  if (r == 0) {
    // Where neither the log's write lock nor a lock file keeps writers
    // apart, the directory's lock does, so it is waited for as long as
    // any; else only readers take it. Its wait comes first, so that
    // writers wait for a reader side by side.
    bool kept_apart = p.io.writers.log >= 0 || p.io.writers.file >= 0;
    r = p.io.fs->Lock(dir, kept_apart ? kReaderLockWaitMs : kLockWaitMs);
    *locked = r == 0;
    r = r == -EINTR ? r : LockLogForWriters(p.io, dir);
  }
  if (r == 0) return true;
  UnlockDataDirectory(p, dir, locked);
  if (r == -EINTR) return EndOnBreak(p);
  ShowDataNote(p);
  SetPending(p.io, CodeForErrno(-r, false));
  return Check(p, At(LoggerCheck::kDataDirectoryLocked));
}

void UnlockDataDirectory(Program& p, int dir, bool* locked) {
  if (*locked) p.io.fs->Unlock(dir);
  *locked = false;
  ReleaseLogForWriters(p.io);
  UnlockWriters(p.io);
}

// How often a reader tries the snapshots' lock again.
constexpr int kReaderNapMs = 10;

int LockSnapshotsForReading(int dir, int wait_ms) {
  int fd = openat(dir, kLockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return -errno;
  if (fd < 0) fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  long long deadline = MonotonicMs() + wait_ms;
  for (;;) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) return fd;
    bool held = errno == EWOULDBLOCK || errno == EINTR;  // by a writer, for now
    int err = errno;
    if (!held || MonotonicMs() >= deadline) {
      close(fd);
      return held ? -ETIMEDOUT : -err;
    }
    Nap(nullptr, kReaderNapMs);
  }
}
