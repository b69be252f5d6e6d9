#ifndef QV_COMMON_FILE_SYSTEM_H_
#define QV_COMMON_FILE_SYSTEM_H_

// The descriptor layer: every call returns a value >= 0 on success and
// -errno on failure, and nothing else; the sources' device interfaces
// (GpioDevices, SerialDevices) keep the same rule.

#include <fcntl.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>

#include "common/break_signal.h"

/// What a name or handle stands for, as far as the data files care.
struct FileFacts {
  enum Kind { kMissing, kRegular, kDirectory, kLink, kOther };
  Kind kind = kMissing;
  unsigned uid = 0;
  unsigned gid = 0;
  unsigned mode = 0;  // the permission bits, sticky and set-group-ID included
  unsigned long links = 0;
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

/// True when both name one file that is there.
inline bool SameFacts(const FileFacts& a, const FileFacts& b) {
  return a.kind != FileFacts::kMissing && a.device == b.device && a.inode == b.inode;
}

/// The operating system's files by handle. Every call returns a value >= 0
/// on success and -errno on failure, so a test can put a fake in front.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// openat(2) of name within the directory handle dir (AT_FDCWD: name is
  /// a path) with these flags; a new file gets `mode` less the umask.
  virtual int OpenAt(int dir, const char* name, int flags, unsigned mode) = 0;
  /// Opens a path; a new file gets mode 0666 less the umask.
  int Open(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0666); }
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
  /// wait_ms; -ETIMEDOUT when that passed, -EINTR when a Ctrl-Break ended
  /// the wait, -ENOLCK where the file system has no locks.
  virtual int Lock(int fd, int wait_ms) = 0;
  /// A write lock on the whole file for this handle alone (an fcntl(2) lock
  /// of the open file, F_OFD_SETLK), waited for as Lock is, with its codes;
  /// -EBADF when the handle is not open for writing, so that only those who
  /// may write the file can hold it.
  virtual int LockWrite(int fd, int wait_ms) = 0;
  /// Gives back the handle's locks, of either kind.
  virtual int Unlock(int fd) = 0;
  /// What the handle is (fstat(2)); 0 or -errno.
  virtual int Facts(int fd, FileFacts* facts) = 0;
  /// What stands at name within dir (as for OpenAt), a link at the name not
  /// followed; kMissing when nothing does. 0 or -errno.
  virtual int FactsAt(int dir, const char* name, FileFacts* facts) = 0;
  /// As FactsAt, but what a link leads to, every link followed; kMissing
  /// where that is nothing (a dangling link). 0 or -errno.
  virtual int FactsFollowingAt(int dir, const char* name, FileFacts* facts) = 0;
  /// fchown(2).
  virtual int Chown(int fd, unsigned uid, unsigned gid) = 0;
  /// fchmod(2) of the permission bits.
  virtual int Chmod(int fd, unsigned mode) = 0;
  /// The user whose files the run makes (its effective user).
  virtual unsigned RunOwner() = 0;
  /// readlink(2) of the link at name within dir (as for OpenAt): its text,
  /// NUL-ended, into buf; the text's length, or -errno (-ENAMETOOLONG when
  /// it does not fit).
  virtual int ReadLinkAt(int dir, const char* name, char* buf, size_t size) = 0;
  /// renameat(2) of from within from_dir to to within to_dir (as for
  /// OpenAt).
  virtual int RenameAt(int from_dir, const char* from, int to_dir, const char* to) = 0;
  /// As RenameAt, both within dir.
  int RenameAt(int dir, const char* from, const char* to) { return RenameAt(dir, from, dir, to); }
  /// unlinkat(2) of a file at name within dir.
  virtual int UnlinkAt(int dir, const char* name) = 0;
  /// mkdirat(2) of name within dir, with `mode` less the umask.
  virtual int MakeDirectoryAt(int dir, const char* name, unsigned mode) = 0;
  /// Removes the empty directory at name within dir.
  virtual int RemoveDirectoryAt(int dir, const char* name) = 0;
  /// The handle's access ACL as the system keeps it, into buf: its length,
  /// 0 where the file has none (or the file system keeps none), or -errno.
  virtual int ReadAccessList(int fd, char* buf, size_t size) = 0;
  /// Gives the handle the access ACL in buf (n bytes, as ReadAccessList
  /// gave it), or none when n is 0. 0 or -errno.
  virtual int WriteAccessList(int fd, const char* buf, size_t n) = 0;
  /// Lets the handle's reads and writes block again (O_NONBLOCK cleared).
  virtual int SetBlocking(int fd) = 0;
  /// 1 when the handle is on /proc (whose links the kernel follows to open
  /// files, whatever their text says), 0 when not, or -errno.
  virtual int OnProc(int fd) = 0;
  /// The name of the user uid, NUL-ended, into buf (the number where the
  /// user has no name, or it does not fit).
  virtual void UserName(unsigned uid, char* buf, size_t size) = 0;
};

/// How long a writers' lock is waited for: a run holds one only while it
/// looks at the log's end or writes its record or snapshots, so a longer
/// wait means a holder that hangs.
constexpr int kLockWaitMs = 30000;

/// How long a lock that only readers and archive scripts take with the run
/// is waited for before the run goes on without it: anyone who can read a
/// file can lock it, and a reader must not cost a record.
constexpr int kReaderLockWaitMs = 2000;

/// How long a file to be written that is a FIFO waits for a reader to
/// open it before it is refused: an unattended job must not hang.
constexpr int kReaderWaitMs = 30000;

/// The real files of this machine.
class RealFileSystem : public FileSystem {
 public:
  /// A blocking open, read or write that a Ctrl-C or a noted termination
  /// signal interrupts fails with -EINTR instead of being repeated, and
  /// such a signal ends the wait for a lock (null: none are looked at).
  explicit RealFileSystem(const SignalState* signals = nullptr) : signals_(signals) {}
  int OpenAt(int dir, const char* name, int flags, unsigned mode) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  off_t Seek(int fd, off_t offset, int whence) override;
  int Truncate(int fd, off_t length) override;
  int Sync(int fd) override;
  int Close(int fd) override;
  int Lock(int fd, int wait_ms) override;
  int LockWrite(int fd, int wait_ms) override;
  int Unlock(int fd) override;
  int Facts(int fd, FileFacts* facts) override;
  int FactsAt(int dir, const char* name, FileFacts* facts) override;
  int FactsFollowingAt(int dir, const char* name, FileFacts* facts) override;
  int Chown(int fd, unsigned uid, unsigned gid) override;
  int Chmod(int fd, unsigned mode) override;
  unsigned RunOwner() override;
  int ReadLinkAt(int dir, const char* name, char* buf, size_t size) override;
  using FileSystem::RenameAt;
  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override;
  int UnlinkAt(int dir, const char* name) override;
  int MakeDirectoryAt(int dir, const char* name, unsigned mode) override;
  int RemoveDirectoryAt(int dir, const char* name) override;
  int ReadAccessList(int fd, char* buf, size_t size) override;
  int WriteAccessList(int fd, const char* buf, size_t n) override;
  int SetBlocking(int fd) override;
  int OnProc(int fd) override;
  void UserName(unsigned uid, char* buf, size_t size) override;

 private:
  const SignalState* signals_;
};

/// 1 when the handle is a directory, 0 when not, or -errno.
int IsDirectory(FileSystem& fs, int fd);

/// 1 when the handle is a regular file (no FIFO, device or directory), 0
/// when not, or -errno.
int IsRegularFile(FileSystem& fs, int fd);

/// 1 when path leads to a directory, links followed; 0 when not or when
/// that cannot be looked at.
int DirectoryExists(FileSystem& fs, const char* path);

/// True when the handle is the file that stands at name within dir (a
/// link there not followed): nothing moved or replaced it meanwhile.
bool IsAtName(FileSystem& fs, int fd, int dir, const char* name);

/// 0 when nothing is at name within dir (a dangling link counts as
/// nothing), 1 when something is or that cannot be looked at.
int ExistsAt(FileSystem& fs, int dir, const char* name);

#endif  // QV_COMMON_FILE_SYSTEM_H_
