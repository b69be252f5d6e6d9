/*
 * Puts the system calls behind one convention: each result is a value of 0 or more, or the negated
 * errno of the failed call. Calls that may block run through Retry, which repeats them after a
 * signal unless the shared SignalState shows a break; the two lock methods poll against a
 * monotonic deadline instead of blocking. The stat results are reduced to FileFacts, and the free
 * functions at the end build on these through the FileSystem interface alone, so they work with
 * any implementation of it.
 */
#include "common/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/waits.h"

namespace {

constexpr int kLockRetryMs = 5;

// Nothing here resets the state, so once a break is noted, each later interrupted call ends too.
// With a null state, interrupted calls are always repeated.
bool BreakSeen(const SignalState* s) {
  return s != nullptr && (s->breaks != 0 || s->terminating != 0);
}

// A call interrupted by a signal is repeated, but for one that a Ctrl-C
// ended: that wait is over (-EINTR).
template <typename F>
auto Retry(const SignalState* s, F call) -> decltype(call()) {
  decltype(call()) r;
  // The call runs at least once even if a break was noted before; the break counts only when the
  // call itself fails with EINTR.
  do r = call();
  while (r < 0 && errno == EINTR && !BreakSeen(s));
  return r < 0 ? -errno : r;
}

}  // namespace

int RealFileSystem::OpenAt(int dir, const char* name, int flags, unsigned mode) {
  return Retry(signals_,
               [&] { return openat(dir, name, flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
}

ssize_t RealFileSystem::Read(int fd, void* buf, size_t n) {
  return Retry(signals_, [&] { return read(fd, buf, n); });
}

ssize_t RealFileSystem::Write(int fd, const void* buf, size_t n) {
  return Retry(signals_, [&] { return write(fd, buf, n); });
}

off_t RealFileSystem::Seek(int fd, off_t offset, int whence) {
  off_t r = lseek(fd, offset, whence);
  return r < 0 ? -errno : r;
}

int RealFileSystem::Truncate(int fd, off_t length) {
  return Retry(signals_, [&] { return ftruncate(fd, length); });
}

int RealFileSystem::Sync(int fd) {
  return Retry(signals_, [&] { return fsync(fd); });
}

// Linux has released the descriptor even when close reports EINTR, so a second close could hit
// another file that was given the same number.
int RealFileSystem::Close(int fd) { return close(fd) < 0 && errno != EINTR ? -errno : 0; }

// flock(2) cannot wait with a Ctrl-C in view, so the lock is tried every
// few milliseconds in between naps that a Ctrl-C ends.
int RealFileSystem::Lock(int fd, int wait_ms) {
  long long deadline = MonotonicMs() + wait_ms;
  for (;;) {
    // The attempt comes before the look at the clock, so a wait of 0 still takes a free lock. With
    // 2000 ms and naps of 5 ms, a busy lock is tried about 400 times at most.
    int r = Retry(signals_, [&] { return flock(fd, LOCK_EX | LOCK_NB); });
    if (r != -EWOULDBLOCK) return r;
    if (MonotonicMs() >= deadline) return -ETIMEDOUT;
    if (Nap(signals_, kLockRetryMs) == kWaitBroken) return -EINTR;
  }
}

int RealFileSystem::LockWrite(int fd, int wait_ms) {
  long long deadline = MonotonicMs() + wait_ms;
  // The zeroed l_len makes the lock reach to the end of the file however far it grows, and
  // F_OFD_SETLK requires l_pid to be 0.
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  for (;;) {
    int r = Retry(signals_, [&] { return fcntl(fd, F_OFD_SETLK, &whole); });
    // POSIX lets a conflicting lock be reported with either code; any other result, success
    // included, ends the wait.
    if (r != -EAGAIN && r != -EACCES) return r;
    if (MonotonicMs() >= deadline) return -ETIMEDOUT;
    if (Nap(signals_, kLockRetryMs) == kWaitBroken) return -EINTR;
  }
}

int RealFileSystem::Unlock(int fd) {
  struct flock whole = {};
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
  int r = Retry(signals_, [&] { return fcntl(fd, F_OFD_SETLK, &whole); });
  int u = Retry(signals_, [&] { return flock(fd, LOCK_UN); });
  // Both kinds are released before either result is judged. Once flock has succeeded, -EBADF or
  // -EINVAL from fcntl counts as no write lock to give back.
  return u < 0 ? u : r == -EBADF || r == -EINVAL ? 0 : r;
}

namespace {

void FactsOf(const struct stat& st, FileFacts* facts) {
  facts->kind = S_ISREG(st.st_mode)   ? FileFacts::kRegular
                : S_ISDIR(st.st_mode) ? FileFacts::kDirectory
                : S_ISLNK(st.st_mode) ? FileFacts::kLink
                                      : FileFacts::kOther;
  facts->uid = st.st_uid;
  facts->gid = st.st_gid;
  // Drops the type bits, which kind already carries: 0100644 becomes 0644.
  facts->mode = st.st_mode & 07777;
  facts->links = st.st_nlink;
  facts->device = st.st_dev;
  facts->inode = st.st_ino;
}

}  // namespace

int RealFileSystem::Facts(int fd, FileFacts* facts) {
  struct stat st;
  if (fstat(fd, &st) < 0) return -errno;
  FactsOf(st, facts);
  return 0;
}

int RealFileSystem::FactsAt(int dir, const char* name, FileFacts* facts) {
  struct stat st;
  *facts = FileFacts{};
  // A missing name is a success with the facts still reset to kMissing, so callers must check kind
  // as well as the result.
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) < 0) return errno == ENOENT ? 0 : -errno;
  FactsOf(st, facts);
  return 0;
}

int RealFileSystem::FactsFollowingAt(int dir, const char* name, FileFacts* facts) {
  struct stat st;
  *facts = FileFacts{};
  if (fstatat(dir, name, &st, 0) < 0) return errno == ENOENT ? 0 : -errno;
  FactsOf(st, facts);
  return 0;
}

int RealFileSystem::Chown(int fd, unsigned uid, unsigned gid) {
  return fchown(fd, uid, gid) < 0 ? -errno : 0;
}

int RealFileSystem::Chmod(int fd, unsigned mode) {
  return fchmod(fd, static_cast<mode_t>(mode)) < 0 ? -errno : 0;
}

unsigned RealFileSystem::RunOwner() { return geteuid(); }

int RealFileSystem::ReadLinkAt(int dir, const char* name, char* buf, size_t size) {
  if (size == 0) return -ENAMETOOLONG;
  ssize_t n = readlinkat(dir, name, buf, size);
  if (n < 0) return -errno;
  // readlinkat adds no NUL and cuts a long text silently, so a full buffer counts as too small:
  // with size 8, a text of 7 bytes fits and one of 8 is refused.
  if (static_cast<size_t>(n) >= size) return -ENAMETOOLONG;
  buf[n] = '\0';
  return static_cast<int>(n);
}

void RealFileSystem::UserName(unsigned uid, char* buf, size_t size) {
  char room[1024];
  struct passwd entry;
  struct passwd* found = nullptr;
  // An entry too big for room makes the lookup fail, which leads to the number as well. The strict
  // comparison keeps a byte for the NUL.
  if (getpwuid_r(uid, &entry, room, sizeof room, &found) == 0 && found != nullptr &&
      strlen(found->pw_name) < size) {
    strcpy(buf, found->pw_name);
    return;
  }
  snprintf(buf, size, "%u", uid);
}

int RealFileSystem::RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  return renameat(from_dir, from, to_dir, to) < 0 ? -errno : 0;
}

int RealFileSystem::UnlinkAt(int dir, const char* name) {
  return unlinkat(dir, name, 0) < 0 ? -errno : 0;
}

int RealFileSystem::MakeDirectoryAt(int dir, const char* name, unsigned mode) {
  return mkdirat(dir, name, mode) < 0 ? -errno : 0;
}

int RealFileSystem::RemoveDirectoryAt(int dir, const char* name) {
  return unlinkat(dir, name, AT_REMOVEDIR) < 0 ? -errno : 0;
}

namespace {

constexpr char kAccessListName[] = "system.posix_acl_access";

}  // namespace

int RealFileSystem::ReadAccessList(int fd, char* buf, size_t size) {
  // A list longer than buf fails with -ERANGE, but a size of 0 gives the needed length and copies
  // nothing.
  ssize_t n = fgetxattr(fd, kAccessListName, buf, size);
  if (n >= 0) return static_cast<int>(n);
  return errno == ENODATA || errno == ENOTSUP ? 0 : -errno;
}

int RealFileSystem::WriteAccessList(int fd, const char* buf, size_t n) {
  if (n > 0) return fsetxattr(fd, kAccessListName, buf, n, 0) < 0 ? -errno : 0;
  // Removing a list that is not there already leaves the wanted state, so it is no failure.
  return fremovexattr(fd, kAccessListName) < 0 && errno != ENODATA && errno != ENOTSUP ? -errno : 0;
}

int RealFileSystem::SetBlocking(int fd) {
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
  // O_NONBLOCK is taken out.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return -errno;
  return 0;
}

int RealFileSystem::OnProc(int fd) {
  struct statfs facts;
  if (fstatfs(fd, &facts) < 0) return -errno;
  return facts.f_type == PROC_SUPER_MAGIC ? 1 : 0;
}

int IsDirectory(FileSystem& fs, int fd) {
  FileFacts f;
  int r = fs.Facts(fd, &f);
  return r < 0 ? r : f.kind == FileFacts::kDirectory ? 1 : 0;
}

int IsRegularFile(FileSystem& fs, int fd) {
  FileFacts f;
  int r = fs.Facts(fd, &f);
  return r < 0 ? r : f.kind == FileFacts::kRegular ? 1 : 0;
}

int DirectoryExists(FileSystem& fs, const char* path) {
  FileFacts f;
  return fs.FactsFollowingAt(AT_FDCWD, path, &f) == 0 && f.kind == FileFacts::kDirectory ? 1 : 0;
}

bool IsAtName(FileSystem& fs, int fd, int dir, const char* name) {
  FileFacts mine;
  FileFacts at;
  // A link at the name is compared as itself, so a handle opened through that link does not match.
  return fs.Facts(fd, &mine) == 0 && fs.FactsAt(dir, name, &at) == 0 && at.kind == mine.kind &&
         SameFacts(mine, at);
}

int ExistsAt(FileSystem& fs, int dir, const char* name) {
  FileFacts f;
  // An error counts as something being there, the reverse of DirectoryExists: a name that cannot
  // be looked at is never reported as free.
  return fs.FactsFollowingAt(dir, name, &f) < 0 || f.kind != FileFacts::kMissing ? 1 : 0;
}
