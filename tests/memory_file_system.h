#ifndef QV_TESTS_MEMORY_FILE_SYSTEM_H_
#define QV_TESTS_MEMORY_FILE_SYSTEM_H_

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/file_system.h"

/// Files and directories in memory, one process, with one failure to order:
/// the n-th counted operation (open, read, write, seek, truncate, sync,
/// close, lock, write lock, unlock, chown, chmod or rename) fails. Queries (Facts,
/// FactsAt, FactsFollowingAt) never fail and are not counted. Symbolic links and special files (a
/// FIFO, a device) may stand at a name.
class MemoryFileSystem : public FileSystem {
 public:
  enum OpKind {
    kOpen,
    kRead,
    kWrite,
    kSeek,
    kTruncate,
    kSync,
    kClose,
    kLock,
    kUnlock,
    kChange,  // chown or chmod
    kRename,
    kLockWrite
  };

  /// One counted operation as it happened.
  struct Op {
    OpKind kind;
    std::string path;  // of the file the handle names
    int flags;         // of an open; the wait of a lock
  };

  /// Owner, group, permission bits and links of a file or directory.
  struct Meta {
    unsigned uid = 1000;
    unsigned gid = 1000;
    unsigned mode = 0644;
    unsigned long links = 1;
  };

  MemoryFileSystem();
  int OpenAt(int dir, const char* name, int flags, unsigned mode) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  off_t Seek(int fd, off_t offset, int whence) override;
  int Truncate(int fd, off_t length) override;
  int Sync(int fd) override;
  int Close(int fd) override;
  int Lock(int fd, int wait_ms) override;
  /// As Lock, counted apart; -EBADF for a handle not open for writing.
  int LockWrite(int fd, int wait_ms) override;
  int Unlock(int fd) override;
  int Facts(int fd, FileFacts* facts) override;
  int FactsAt(int dir, const char* name, FileFacts* facts) override;
  int FactsFollowingAt(int dir, const char* name, FileFacts* facts) override;
  int Chown(int fd, unsigned uid, unsigned gid) override;
  int Chmod(int fd, unsigned mode) override;
  unsigned RunOwner() override { return run_owner; }
  /// A link's text from link_texts; -EINVAL for a name that is no link.
  int ReadLinkAt(int dir, const char* name, char* buf, size_t size) override;
  /// Moves a file; counted (its path: the new name).
  using FileSystem::RenameAt;
  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override;
  /// Removes a file; not counted, never fails but for a missing one.
  int UnlinkAt(int dir, const char* name) override;
  /// Makes a directory; not counted, fails only where something stands.
  int MakeDirectoryAt(int dir, const char* name, unsigned mode) override;
  /// Removes an empty directory; not counted.
  int RemoveDirectoryAt(int dir, const char* name) override;
  /// A file's ACL from access_lists; not counted, never fails.
  int ReadAccessList(int fd, char* buf, size_t size) override;
  int WriteAccessList(int fd, const char* buf, size_t n) override;
  /// Nothing blocks here: not counted, never fails.
  int SetBlocking(int) override { return 0; }
  /// Paths under /proc; not counted.
  int OnProc(int fd) override;
  /// "user" and the number.
  void UserName(unsigned uid, char* buf, size_t size) override;

  std::map<std::string, std::string> files;  // by full path
  std::set<std::string> dirs;                // "/" is always there
  std::set<std::string> links;  // a symbolic link: ELOOP with O_NOFOLLOW, else dangling
  std::map<std::string, std::string> link_texts;  // what a link says, where a test needs it
  std::set<std::string> specials;  // a FIFO or a device: opens, reads and writes nothing
  std::map<std::string, std::string> access_lists;  // a file's ACL, by full path
  /// Files and directories without an entry here are the run owner's:
  /// a file 0644 with one link, a directory 0755.
  std::map<std::string, Meta> meta;
  unsigned run_owner = 1000;
  unsigned umask = 022;

  /// The failure: operation number fail_at (from 1, 0 for none) returns
  /// -fail_errno; with short_write a write takes half of what it is given
  /// instead, and the disk is full from then on: it takes no byte that a
  /// file does not hold already.
  int fail_at = 0;
  int fail_errno = 0;
  bool short_write = false;
  /// Set when a lock fails with EINTR, as the real Ctrl-C handler would.
  volatile std::sig_atomic_t* break_flag = nullptr;
  /// Bytes one read gives at most, so that a file takes several reads.
  size_t read_limit = SIZE_MAX;
  /// A device that fails at a byte offset of the file `device_path`: a
  /// write or read covering the offset takes or gives the bytes before it,
  /// the next one fails with device_errno (a write with 0 for errno 0: the
  /// disk takes nothing more). Not counted as the failure above.
  std::string device_path;
  size_t write_fails_at = SIZE_MAX;
  size_t read_fails_at = SIZE_MAX;
  int device_errno = 0;

  std::vector<Op> ops;  // every counted operation, the failing one included
  /// Called before each counted operation takes effect: a test changes the
  /// files there as another process would between two calls.
  std::function<void(const Op&)> before_op;
  int open_handles = 0;

 private:
  struct Handle {
    std::string path;
    bool dir = false;
    bool special = false;
    bool readable = false;
    bool writable = false;
    size_t pos = 0;
  };
  // Counts the operation; true when it is the one to fail.
  bool Fails(OpKind kind, const std::string& path, int flags);
  Handle* Find(int fd);
  // The path that name within dir stands for ("" for a bad handle).
  std::string PathAt(int dir, const char* name);
  // The facts of what stands at path, a link not followed.
  FileFacts FactsOfPath(const std::string& path);
  std::map<int, Handle> handles_;
  int next_fd_ = 3;
  bool disk_full_ = false;
};

#endif  // QV_TESTS_MEMORY_FILE_SYSTEM_H_
