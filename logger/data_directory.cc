#include "logger/data_directory.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>
#include <initializer_list>

#include "common/file_steps.h"
#include "logger/data_file_names.h"

namespace {

// A link on the way to the data directory that someone else than root or
// the run's owner made could lead the run's files anywhere: each link that
// the path names is looked at, whatever the system's link protection says.
bool ThroughForeignLink(IoState& io, const char* path) {
  char prefix[kFullNameSize];
  unsigned owner = io.fs->RunOwner();
  for (size_t i = 1; path[i] != '\0' && i < sizeof prefix; ++i) {
    if (path[i] != '/' || path[i - 1] == '/') continue;
    memcpy(prefix, path, i);
    prefix[i] = '\0';
    FileFacts f;
    if (io.fs->FactsAt(AT_FDCWD, prefix, &f) == 0 && f.kind == FileFacts::kLink && f.uid != 0 &&
        f.uid != owner) {
      return true;
    }
  }
  return false;
}

// The write bits of the log's classes, as read and write for the lock file.
unsigned WritersMode(unsigned log_mode) {
  unsigned mode = 0;
  if ((log_mode & 0200) != 0) mode |= 0600;
  if ((log_mode & 0020) != 0) mode |= 0060;
  if ((log_mode & 0002) != 0) mode |= 0006;
  return mode;
}

// The lock file is for exactly those who may write the log: read and write
// for each class that may write it. A missing log is made first, as the
// opening would make it, so that its mode follows the umask. The mode, or
// -errno.
int WritersModeOfLog(IoState& io, int dir, FileFacts* log) {
  int r = io.fs->FactsAt(dir, kLogName, log);
  if (r == 0 && log->kind == FileFacts::kMissing) {
    int made = OpenDataHandle(io, dir, kLogName, O_RDWR | O_CREAT);
    if (made >= 0) io.fs->Close(made);
    r = io.fs->FactsAt(dir, kLogName, log);
  }
  if (r < 0) return r;
  // A log the opening refuses is written by no one: the lock is the owner's.
  return static_cast<int>(log->kind == FileFacts::kRegular ? WritersMode(log->mode) : 0600);
}

// A new lock file gets the log's owner and group (where the run may give
// them) and its writers' mode, which the umask may have cut. 0 or -errno.
int ShareLikeLog(IoState& io, int fd, const FileFacts& log, unsigned mode) {
  FileFacts own;
  int r = io.fs->Facts(fd, &own);
  if (r < 0) return r;
  if (log.kind == FileFacts::kRegular && (own.uid != log.uid || own.gid != log.gid) &&
      io.fs->Chown(fd, log.uid, log.gid) < 0) {
    io.fs->Chown(fd, own.uid, log.gid);  // a user may give her file a group of hers
  }
  return own.mode == mode ? 0 : io.fs->Chmod(fd, mode);
}

}  // namespace

const char* FullName(const char* dir_value, const char* name, char* buf, size_t size) {
  size_t d = strlen(dir_value);
  size_t n = strlen(name);
  if (d + 1 + n + 1 > size) return nullptr;
  memcpy(buf, dir_value, d);
  buf[d] = '/';
  memcpy(buf + d + 1, name, n + 1);
  return buf;
}

int OpenDataDirectory(IoState& io, const char* dir_value) {
  char buf[kFullNameSize];
  const char* path = FullName(dir_value, "", buf, sizeof buf);
  if (path == nullptr) return kNoDirectory;
  if (ThroughForeignLink(io, path)) {
    NoteData(io, kForeignLink, dir_value);
    return kNoDirectory;
  }
  int dir = io.fs->Open(path, O_RDONLY | O_DIRECTORY);
  return dir < 0 ? kNoDirectory : dir;
}

bool RootInOthersDirectory(IoState& io, int dir, char* owner, size_t size) {
  FileFacts d;
  if (dir == kNoDirectory || io.fs->RunOwner() != 0 || io.fs->Facts(dir, &d) < 0 || d.uid == 0) {
    return false;
  }
  bool roots = true;
  for (const char* name : {kLogName, kDateSnapshotName, kTimeSnapshotName, kValueSnapshotName}) {
    FileFacts f;
    roots =
        roots && io.fs->FactsAt(dir, name, &f) == 0 && f.kind == FileFacts::kRegular && f.uid == 0;
  }
  if (roots) return false;
  io.fs->UserName(d.uid, owner, size);
  NoteData(io, kOthersDirectory, owner);
  return true;
}

void CloseDataDirectory(IoState& io, int dir) {
  if (dir != kNoDirectory) io.fs->Close(dir);
}

bool OpenWritersLock(IoState& io, int dir) {
  io.writers_lock = -1;
  if (dir == kNoDirectory) return true;  // the log's opening fails all the same
  int fd = OpenDataHandle(io, dir, kLockFileName, O_RDWR);
  if (fd == -ENOENT) {
    // Made with its mode at once, so that no one opens it in between.
    FileFacts log;
    int mode = WritersModeOfLog(io, dir, &log);
    unsigned made_mode = mode < 0 ? 0600 : static_cast<unsigned>(mode);
    fd = OpenDataHandle(io, dir, kLockFileName, O_RDWR | O_CREAT | O_EXCL, made_mode);
    if (fd == -EEXIST) {
      fd = OpenDataHandle(io, dir, kLockFileName, O_RDWR);
    } else if (fd >= 0 && (mode < 0 || ShareLikeLog(io, fd, log, made_mode) < 0)) {
      io.fs->Close(fd);
      fd = -EACCES;
    } else if (fd < 0 && fd != -EINTR) {
      return true;  // none can be made: the log's own lock keeps writers apart
    }
  }
  if (fd == -EINTR) return false;  // the Ctrl-C is acted on at the next console line
  if (fd < 0) {
    if (io.note == kNoNote) NoteData(io, kLockFileUnusable, kLockFileName);
    return false;
  }
  io.writers_lock = fd;
  io.writers_lock_name = kLockFileName;
  return true;
}

void CloseWritersLock(IoState& io) {
  if (io.writers_lock >= 0) io.fs->Close(io.writers_lock);
  io.writers_lock = -1;
  io.writers_locked = false;
}
