#include "common/file_steps.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>

#include "common/io_codes.h"

namespace {

constexpr size_t kTailSize = 128;  // how far back an append looks for a Ctrl-Z

// In a directory that others may write, a file at a data name may have
// been put there for the run: a root run, or any run in a world-writable
// directory, takes only files of its own, and where anyone but the run's
// owner can write the directory, a file with a second name may be a link
// to something else. 0, or -EACCES with the reason noted.
int CheckOwnership(IoState& io, int dir, int fd, const char* name) {
  FileFacts d;
  FileFacts f;
  int r = dir == AT_FDCWD ? io.fs->FactsAt(AT_FDCWD, ".", &d) : io.fs->Facts(dir, &d);
  if (r == 0) r = io.fs->Facts(fd, &f);
  if (r < 0) return r;
  unsigned owner = io.fs->RunOwner();
  bool world = (d.mode & 0002) != 0;
  bool others = world || (d.mode & 0020) != 0 || d.uid != owner;
  if ((owner == 0 || world) && f.uid != owner) {
    NoteData(io, kForeignOwner, name);
    return -EACCES;
  }
  if (others && f.links > 1) {
    NoteData(io, kManyLinks, name);
    return -EACCES;
  }
  return 0;
}

}  // namespace

int OpenDataHandle(IoState& io, int dir, const char* name, int flags, unsigned mode) {
  // A file is made only where there was none (O_EXCL): what stands at the
  // name is then either opened as it is, and examined, or the run's own.
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
    for (int tries = 0; tries < 3; ++tries) {
      int fd = OpenDataHandle(io, dir, name, flags & ~O_CREAT, mode);
      if (fd != -ENOENT) return fd;
      fd = OpenDataHandle(io, dir, name, flags | O_EXCL, mode);
      if (fd != -EEXIST) return fd;
    }
    return -EEXIST;
  }
  int fd = io.fs->OpenAt(dir, name, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd == -ELOOP || fd == -ENXIO) return -EACCES;
  if (fd < 0) return fd;
  int regular = IsRegularFile(*io.fs, fd);
  int r = regular == 1 ? CheckOwnership(io, dir, fd, name) : regular == 0 ? -EACCES : regular;
  if (r == 0) return fd;
  io.fs->Close(fd);
  return r;
}

int ReadAt(IoState& io, TextFile& f, off_t offset, char* buf, size_t n) {
  off_t at = io.fs->Seek(f.fd, offset, SEEK_SET);
  if (at < 0) return static_cast<int>(at);
  size_t got = 0;
  while (got < n) {
    ssize_t r = io.fs->Read(f.fd, buf + got, n - got);
    if (r < 0) return static_cast<int>(r);
    if (r == 0) return -EIO;  // the file shrank under the lock: treat as broken
    got += static_cast<size_t>(r);
  }
  return 0;
}

int CutAtCtrlZ(IoState& io, TextFile& f) {
  off_t size = io.fs->Seek(f.fd, 0, SEEK_END);
  if (size < 0) return static_cast<int>(size);
  char tail[kTailSize];
  size_t n = static_cast<size_t>(size) < kTailSize ? static_cast<size_t>(size) : kTailSize;
  off_t start = size - static_cast<off_t>(n);
  int r = ReadAt(io, f, start, tail, n);
  if (r < 0) return r;
  const void* z = memchr(tail, kCtrlZ, n);
  if (z == nullptr) return 0;
  return io.fs->Truncate(f.fd, start + (static_cast<const char*>(z) - tail));
}

// The lock file's handle is the file at its name.
bool LockFileAtItsName(IoState& io) {
  return IsAtName(*io.fs, io.writers.file, io.writers.dir, io.writers.name);
}

int LockWriters(IoState& io) {
  if (io.writers.file < 0 || io.writers.held) return 0;
  int r = io.fs->Lock(io.writers.file, kLockWaitMs);
  if (r == -ENOLCK) return 0;
  if (r == -ETIMEDOUT) {
    NoteData(io, kLockTimedOut, io.writers.name);
    return -EACCES;
  }
  if (r < 0) return r;
  io.writers.held = true;
  if (LockFileAtItsName(io)) return 0;
  // Replaced meanwhile (narrowed by a writer, who holds the new one now):
  // the one at the name is taken once, waited for as briefly as a
  // reader's lock, since anyone who may write the directory could have put
  // it there; without it, the file's own write lock keeps writers apart.
  UnlockWriters(io);
  io.fs->Close(io.writers.file);
  io.writers.file = OpenDataHandle(io, io.writers.dir, io.writers.name, O_RDWR);
  NoteData(io, kNoNote, nullptr);
  if (io.writers.file == -EINTR) {
    io.writers.file = -1;
    return -EINTR;
  }
  r = io.writers.file < 0 ? -1 : io.fs->Lock(io.writers.file, kReaderLockWaitMs);
  if (r == -EINTR) return r;
  io.writers.held = r == 0 && LockFileAtItsName(io);
  if (io.writers.held) return 0;
  if (r == 0) io.fs->Unlock(io.writers.file);
  if (io.writers.file >= 0) io.fs->Close(io.writers.file);
  io.writers.file = -1;
  return 0;
}

void UnlockWriters(IoState& io) {
  if (io.writers.held) io.fs->Unlock(io.writers.file);
  io.writers.held = false;
}

int LockOwn(IoState& io, TextFile& f, StepLocks* locks) {
  // The flock is for readers: waited for a little and gone without. It is
  // taken first, so that writers wait for a reader side by side.
  int r = io.fs->Lock(f.fd, kReaderLockWaitMs);
  locks->own = r == 0;
  if (r != 0 && r != -ENOLCK && r != -ETIMEDOUT) return r;
  if (io.writers.held) {
    locks->guarded = true;
    return 0;
  }
  // Without the lock file the write lock keeps writers apart; a reader can
  // hold it off with a read lock, so it too is gone without after a while.
  r = io.fs->LockWrite(f.fd, kReaderLockWaitMs);
  locks->own = locks->own || r == 0;
  locks->guarded = r == 0 || r == -ENOLCK;
  if (r == 0 || r == -ENOLCK || r == -ETIMEDOUT || r == -EBADF) return 0;
  if (locks->own) io.fs->Unlock(f.fd);
  locks->own = false;
  return r;
}

int LockForStep(IoState& io, TextFile& f, StepLocks* locks) {
  *locks = StepLocks{};
  int r = LockWriters(io);
  if (r == 0) r = LockOwn(io, f, locks);
  if (r < 0) UnlockWriters(io);
  return r;
}

void UnlockForStep(IoState& io, TextFile& f, StepLocks* locks) {
  if (locks->own) io.fs->Unlock(f.fd);
  locks->own = false;
  locks->guarded = false;
  UnlockWriters(io);
}

int WriteOut(IoState& io, int fd, const char* s, size_t n, size_t* done) {
  *done = 0;
  while (*done < n) {
    ssize_t r = io.fs->Write(fd, s + *done, n - *done);
    if (r == -EINTR) return -EINTR;
    if (r <= 0) return r == 0 ? kDiskFull : CodeForErrno(static_cast<int>(-r), false);
    *done += static_cast<size_t>(r);
  }
  return 0;
}

int SyncOut(IoState& io, int fd) {
  int r = io.fs->Sync(fd);
  return r < 0 && r != -EINVAL && r != -ENOTSUP ? CodeForErrno(-r, false) : 0;
}
