#ifndef QV_COMMON_FILE_SYSTEM_H_
#define QV_COMMON_FILE_SYSTEM_H_

#include <fcntl.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>

/// The operating system's files by handle. Every call returns a value >= 0
/// on success and -errno on failure, so a test can put a fake in front.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// openat(2) of name within the directory handle dir (AT_FDCWD: name is
  /// a path) with these flags; new files get mode 0666 less the umask.
  virtual int OpenAt(int dir, const char* name, int flags) = 0;
  /// Opens a path.
  int Open(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags); }
  /// read(2): the bytes read, 0 at the end.
  virtual ssize_t Read(int fd, void* buf, size_t n) = 0;
  /// write(2): the bytes the file took.
  virtual ssize_t Write(int fd, const void* buf, size_t n) = 0;
  /// lseek(2): the new offset.
  virtual off_t Seek(int fd, off_t offset, int whence) = 0;
  /// ftruncate(2).
  virtual int Truncate(int fd, off_t length) = 0;
  /// fsync(2).
  virtual int Sync(int fd) = 0;
  /// close(2); the handle is gone whatever it returns.
  virtual int Close(int fd) = 0;
  /// An exclusive lock on the whole file, waiting for it (flock(2)) at most
  /// kLockWaitMs; -ETIMEDOUT when that passed, -EINTR when a Ctrl-Break
  /// ended the wait, -ENOLCK where the file system has no locks.
  virtual int Lock(int fd) = 0;
  /// Gives the lock back.
  virtual int Unlock(int fd) = 0;
  /// 1 when the handle is a directory, 0 when not.
  virtual int IsDirectory(int fd) = 0;
  /// 1 when the handle is a regular file (no FIFO, device or directory), 0
  /// when not.
  virtual int IsRegularFile(int fd) = 0;
  /// 1 when path names an existing directory, 0 when not.
  virtual int DirectoryExists(const char* path) = 0;
  /// 1 when name within dir (as for OpenAt) names anything (a link counts
  /// as what it points to), 0 when nothing is there.
  virtual int ExistsAt(int dir, const char* name) = 0;
  /// 1 when the handle and name within dir (as for OpenAt) are the same
  /// file (device and inode).
  virtual int SameFile(int fd, int dir, const char* name) = 0;
};

/// How long a lock is waited for: a run holds one only while it looks at
/// the log's end or writes its record or snapshots, so a longer wait means
/// a holder that hangs.
constexpr int kLockWaitMs = 30000;

/// The real files of this machine.
class RealFileSystem : public FileSystem {
 public:
  /// From now on, a blocking open, read or write that a Ctrl-C interrupts
  /// (flag set) fails with -EINTR instead of being repeated.
  static void EndWaitsOnBreak(const volatile std::sig_atomic_t* flag);
  /// The same for a termination signal's flag.
  static void EndWaitsOnTermination(const volatile std::sig_atomic_t* flag);
  int OpenAt(int dir, const char* name, int flags) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  off_t Seek(int fd, off_t offset, int whence) override;
  int Truncate(int fd, off_t length) override;
  int Sync(int fd) override;
  int Close(int fd) override;
  int Lock(int fd) override;
  int Unlock(int fd) override;
  int IsDirectory(int fd) override;
  int IsRegularFile(int fd) override;
  int DirectoryExists(const char* path) override;
  int ExistsAt(int dir, const char* name) override;
  int SameFile(int fd, int dir, const char* name) override;

  int lock_wait_ms = kLockWaitMs;
};

#endif  // QV_COMMON_FILE_SYSTEM_H_
