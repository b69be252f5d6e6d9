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

// A lock file counts only where no stranger can hold it: it has one name,
// and it is the log owner's, or of the log's group while that group may
// write the log (a user can give her file only a group of her own).
bool WritersOnly(const FileFacts& lock, const FileFacts& log) {
  bool owners = lock.uid == log.uid || (lock.gid == log.gid && (log.mode & 0020) != 0);
  return lock.kind == FileFacts::kRegular && lock.links == 1 && owners;
}

// Its mode, and its group where the group may open it, let no one else in
// than the log's writers.
bool NoWiderThanWriters(const FileFacts& lock, const FileFacts& log) {
  bool group_ok = (lock.mode & 0060) == 0 || lock.gid == log.gid;
  return (lock.mode & 0777 & ~WritersMode(log.mode)) == 0 && group_ok;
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
  return owners && WritersOnly(own, log) && NoWiderThanWriters(own, log) ? 0 : -EACCES;
}

// Makes a lock file for the writers of the log `log` at `name`, with
// O_EXCL and its mode at once, so that no one opens it in between. The
// handle, -1 where one that not every writer could open would be made
// (none is), or -errno (-EEXIST: one is there).
int MakeLockFile(IoState& io, int dir, const char* name, const FileFacts& log) {
  unsigned mode = WritersMode(log.mode);
  int fd = OpenDataHandle(io, dir, name, O_RDWR | O_CREAT | O_EXCL, mode);
  if (fd < 0) return fd;
  if (ShareLikeLog(io, fd, log, mode) == 0) return fd;
  io.fs->Close(fd);
  io.fs->UnlinkAt(dir, name);
  return -1;
}

// Replaces a lock file whose mode or group lets others in than the log's
// writers: a new one, made under another name, is renamed over it, so that
// whoever holds the old one holds nothing that counts. The old one's lock
// is waited for as a reader's is first: a writer that holds it ends its
// step meanwhile, and one that waits on it finds it replaced once it has
// it (LockWriters). The new handle, or -1 where it could not be made.
int ReplaceLockFile(IoState& io, int dir, int old, const FileFacts& log) {
  bool held = io.fs->Lock(old, kReaderLockWaitMs) == 0;
  int fd = MakeLockFile(io, dir, kNewLockFileName, log);
  if (fd == -EEXIST && io.fs->UnlinkAt(dir, kNewLockFileName) == 0) {
    fd = MakeLockFile(io, dir, kNewLockFileName, log);  // a killed run's leftover
  }
  if (fd >= 0 && io.fs->RenameAt(dir, kNewLockFileName, kLockFileName) < 0) {
    io.fs->Close(fd);
    io.fs->UnlinkAt(dir, kNewLockFileName);
    fd = -1;
  }
  if (held) io.fs->Unlock(old);
  io.fs->Close(old);
  return fd < 0 ? -1 : fd;
}

// The lock file to use beside the log `log`: the one there where it
// counts, narrowed where it must be, or made where there is none; -1 where
// none is to be used, -EINTR.
int UsableLockFile(IoState& io, int dir, int lock, const FileFacts& log) {
  if (lock >= 0) {
    FileFacts facts;
    if (io.fs->Facts(lock, &facts) < 0 || !WritersOnly(facts, log)) {
      io.fs->Close(lock);
      return -1;
    }
    return NoWiderThanWriters(facts, log) ? lock : ReplaceLockFile(io, dir, lock, log);
  }
  if (lock != -ENOENT) return lock == -EINTR ? lock : -1;
  int fd = MakeLockFile(io, dir, kLockFileName, log);
  if (fd != -EEXIST) return fd == -EINTR ? fd : fd < 0 ? -1 : fd;
  // another writer made it meanwhile: judged as any other
  fd = OpenDataHandle(io, dir, kLockFileName, O_RDWR);
  return fd == -ENOENT ? -1 : UsableLockFile(io, dir, fd, log);
}

}  // namespace

bool OpenWritersLock(IoState& io, int dir) {
  io.writers = WritersLock{};
  io.writers.dir = dir;
  io.writers.name = kLockFileName;
  if (dir == kNoDirectory) return true;  // the log's opening fails all the same
  int lock = OpenDataHandle(io, dir, kLockFileName, O_RDWR);
  if (lock == -EINTR) return false;
  // Only a run that may write the log uses or makes a lock file: the log
  // is opened for writing (made where missing, as its opening would) to
  // show that, and judges the lock file. Its handle also shows that one is
  // left for the log beside the lock file's: where not, there is none.
  int log = OpenDataHandle(io, dir, kLogName, O_RDWR | O_CREAT);
  FileFacts facts;
  if (log >= 0 && io.fs->Facts(log, &facts) == 0) {
    lock = UsableLockFile(io, dir, lock, facts);
  } else if (lock >= 0) {
    io.fs->Close(lock);
    lock = -1;
  }
  if (log >= 0) io.fs->Close(log);
  NoteData(io, kNoNote, nullptr);  // without one, writers keep apart by the log's write lock
  if (lock == -EINTR || log == -EINTR) return false;
  io.writers.file = lock >= 0 ? lock : -1;
  return true;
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
bool AtLogsName(IoState& io, int dir, int fd) { return IsAtName(*io.fs, fd, dir, kLogName); }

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
    // Anyone who may read the log can hold its write lock off with a read
    // lock, so it is waited for as a reader's lock is and gone without.
    int r = io.fs->LockWrite(io.writers.log, kReaderLockWaitMs);
    if (r == -EINTR) return r;
    if (r == -ETIMEDOUT) {
      ReleaseLogForWriters(io);
      return 0;
    }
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
  // Without the lock file, the log's write lock keeps writers apart.
  if (r == 0 && !p.io.writers.held) r = OpenLogForWriters(p.io, dir);
  if (r == 0) {
    // The directory's lock is for readers, who can all take it: waited for
    // a little and gone without. Its wait comes first, so that writers wait
    // for a reader side by side.
    r = p.io.fs->Lock(dir, kReaderLockWaitMs);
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
