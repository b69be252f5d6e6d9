/*
 * Keeps a file tree in maps and sets keyed by normalized full path, and reports errors as negative
 * errno values. A handle holds a path, access rights and a position but no bytes, so each call
 * looks up what now stands at that path. Counted operations pass through Fails, which logs them
 * and picks out the one ordered to fail, before they change the tree. Names relative to a
 * directory handle are first made into full paths by PathAt, whose empty result stands for a bad
 * handle.
 */
#include "tests/memory_file_system.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// "/a/b/" and "/a/b" name the same; "/" stays.
// The path with its "." and ".." components taken as the kernel takes
// them (no link is ever followed here) and no trailing slash.
std::string Normal(const char* path) {
  // Splits at slashes and joins the kept parts again: "/a/./b/../c/" keeps a, drops b at "..",
  // keeps c, and gives "/a/c".
  std::vector<std::string> parts;
  std::string p = path;
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(at, end - at);
    if (part == "..") {
      // At the root there is nothing to drop, so "/../a" is "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out = !p.empty() && p[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "/" : "") + parts[i];
  // Only a relative path can end up empty here, since an absolute one has its leading slash.
  return out.empty() ? "." : out;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", which counts as a directory only if
// it was put in dirs.
std::string Parent(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() { dirs.insert("/"); }

bool MemoryFileSystem::Fails(OpKind kind, const std::string& path, int flags) {
  ops.push_back(Op{kind, path, flags});
  if (before_op) before_op(ops.back());
  // The operation is already in ops, so the size is its number counted from 1, and a fail_at of 0
  // never matches.
  if (static_cast<int>(ops.size()) != fail_at) return false;
  if ((kind == kLock || kind == kLockWrite) && fail_errno == EINTR && break_flag != nullptr)
    *break_flag = 1;
  return true;
}

MemoryFileSystem::Handle* MemoryFileSystem::Find(int fd) {
  auto it = handles_.find(fd);
  return it == handles_.end() ? nullptr : &it->second;
}

std::string MemoryFileSystem::PathAt(int dir, const char* name) {
  // An absolute name ignores dir, even a bad one.
  if (dir == AT_FDCWD || name[0] == '/') return Normal(name);
  Handle* h = Find(dir);
  if (h != nullptr && name[0] == '\0') return h->path;  // the handle's own file
  if (h == nullptr || !h->dir) return "";
  return Normal(((h->path == "/" ? "" : h->path) + "/" + name).c_str());
}

int MemoryFileSystem::OpenAt(int dir, const char* name, int flags, unsigned mode) {
  std::string p = PathAt(dir, name);
  // A bad directory handle is refused before the count, so it does not shift the number that
  // fail_at refers to.
  if (p.empty()) return -EBADF;
  if (Fails(kOpen, p, flags)) return -fail_errno;
  // A link with a text from the root is followed, one step, as the kernel
  // would; any other counts as dangling.
  auto text = link_texts.find(p);
  if (links.count(p) != 0 && (flags & O_NOFOLLOW) == 0 && text != link_texts.end() &&
      !text->second.empty() && text->second[0] == '/') {
    p = Normal(text->second.c_str());
  }
  int access = flags & O_ACCMODE;
  Handle h;
  h.path = p;
  // Only both flags together open the link itself; O_NOFOLLOW alone ends in ELOOP below.
  bool look = (flags & (O_PATH | O_NOFOLLOW)) == (O_PATH | O_NOFOLLOW);
  if (links.count(p) != 0 && !look) return (flags & O_NOFOLLOW) != 0 ? -ELOOP : -ENOENT;
  if (links.count(p) != 0) {  // a handle of the link itself
    int fd = next_fd_++;
    handles_[fd] = h;
    ++open_handles;
    return fd;
  }
  if (specials.count(p) != 0) {
    h.special = true;
    // The access mode is one of three values, not a set of bits: O_RDWR differs from both
    // constants, so it sets both rights.
    h.readable = access != O_WRONLY;
    h.writable = access != O_RDONLY;
  } else if (dirs.count(p) != 0) {
    if (access != O_RDONLY) return -EISDIR;
    h.dir = true;
  } else {
    if (dirs.count(Parent(p)) == 0) return -ENOENT;
    if ((flags & O_DIRECTORY) != 0) return files.count(p) != 0 ? -ENOTDIR : -ENOENT;
    // O_EXCL matters only together with O_CREAT, so both bits are tested at once.
    if (files.count(p) != 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
      return -EEXIST;
    }
    if (files.count(p) == 0) {
      if ((flags & O_CREAT) == 0) return -ENOENT;
      files[p] = "";
      Meta m;
      m.uid = run_owner;
      // With the default umask 022, a requested 0666 becomes 0644.
      m.mode = mode & ~umask & 0777;
      meta[p] = m;
    }
    // Runs after the existence checks, so a refused open leaves the old bytes alone.
    if ((flags & O_TRUNC) != 0) files[p].clear();
    h.readable = access != O_WRONLY;
    h.writable = access != O_RDONLY;
  }
  int fd = next_fd_++;
  handles_[fd] = h;
  ++open_handles;
  return fd;
}

ssize_t MemoryFileSystem::Read(int fd, void* buf, size_t n) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  if (Fails(kRead, h->path, 0)) return -fail_errno;
  if (h->dir) return -EISDIR;
  if (!h->readable) return -EBADF;
  if (h->special) return 0;
  const std::string& data = files[h->path];
  // Also keeps the subtraction below from wrapping when a seek or a truncation left the position
  // past the end.
  if (h->pos >= data.size()) return 0;
  size_t k = data.size() - h->pos;
  if (k > n) k = n;
  if (k > read_limit) k = read_limit;
  // With read_fails_at 10, a read of 8 at position 6 gives 4 bytes; the next one starts at 10 and
  // fails.
  if (h->path == device_path && h->pos + k > read_fails_at) {
    if (h->pos >= read_fails_at) return -device_errno;
    k = read_fails_at - h->pos;
  }
  memcpy(buf, data.data() + h->pos, k);
  h->pos += k;
  return static_cast<ssize_t>(k);
}

ssize_t MemoryFileSystem::Write(int fd, const void* buf, size_t n) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  // The result is kept because a short write goes on and takes part of the bytes.
  bool fails = Fails(kWrite, h->path, 0);
  if (fails && !short_write) return -fail_errno;
  if (!h->writable) return -EBADF;
  if (h->special) return static_cast<ssize_t>(n);
  std::string& data = files[h->path];
  // A full disk has no room for new bytes, but bytes a file holds already
  // are overwritten in their place.
  if (disk_full_) {
    if (h->pos >= data.size()) return 0;
    n = std::min(n, data.size() - h->pos);
  }
  if (h->path == device_path && h->pos + n > write_fails_at) {
    if (h->pos >= write_fails_at) return device_errno == 0 ? 0 : -device_errno;
    n = write_fails_at - h->pos;
  }
  if (fails) {
    // Halved after the device limit has cut n: 10 bytes become 5, and a single byte becomes 0. The
    // disk counts as full only from the next write, so this one may still lengthen the file.
    n /= 2;
    disk_full_ = true;
  }
  // A write beyond the end fills the gap with zero bytes, as a hole in a real file reads.
  if (data.size() < h->pos + n) data.resize(h->pos + n, '\0');
  memcpy(&data[h->pos], buf, n);
  h->pos += n;
  return static_cast<ssize_t>(n);
}

off_t MemoryFileSystem::Seek(int fd, off_t offset, int whence) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  if (Fails(kSeek, h->path, 0)) return -fail_errno;
  off_t base = whence == SEEK_END   ? static_cast<off_t>(files[h->path].size())
               : whence == SEEK_CUR ? static_cast<off_t>(h->pos)
                                    : 0;
  // The position stays as it was when the target is before the start; a target past the end is
  // allowed.
  if (base + offset < 0) return -EINVAL;
  h->pos = static_cast<size_t>(base + offset);
  return base + offset;
}

int MemoryFileSystem::Truncate(int fd, off_t length) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  if (Fails(kTruncate, h->path, 0)) return -fail_errno;
  if (!h->writable) return -EINVAL;
  // Growing adds zero bytes. Handle positions do not move, even when the file becomes shorter than
  // they are.
  files[h->path].resize(static_cast<size_t>(length), '\0');
  return 0;
}

int MemoryFileSystem::Sync(int fd) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  return Fails(kSync, h->path, 0) ? -fail_errno : 0;
}

int MemoryFileSystem::Close(int fd) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  // Must come before the erase, which destroys the handle that h points to.
  bool fails = Fails(kClose, h->path, 0);
  handles_.erase(fd);  // gone whatever the result
  --open_handles;
  return fails ? -fail_errno : 0;
}

// No lock is held or waited for: the call succeeds at once unless it is the ordered failure, and
// the wait is only noted in the log as flags.
int MemoryFileSystem::Lock(int fd, int wait_ms) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  return Fails(kLock, h->path, wait_ms) ? -fail_errno : 0;
}

int MemoryFileSystem::LockWrite(int fd, int wait_ms) {
  Handle* h = Find(fd);
  // A handle without write access is refused before the count, so it leaves no entry in ops.
  if (h == nullptr || !h->writable) return -EBADF;
  return Fails(kLockWrite, h->path, wait_ms) ? -fail_errno : 0;
}

int MemoryFileSystem::Unlock(int fd) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  return Fails(kUnlock, h->path, 0) ? -fail_errno : 0;
}

FileFacts MemoryFileSystem::FactsOfPath(const std::string& path) {
  FileFacts f;
  // The link test comes first, so a name that is in links is reported as a link whatever else
  // stands there.
  if (links.count(path) != 0) {
    f.kind = FileFacts::kLink;
  } else if (dirs.count(path) != 0) {
    f.kind = FileFacts::kDirectory;
  } else if (specials.count(path) != 0) {
    f.kind = FileFacts::kOther;
  } else if (files.count(path) != 0) {
    f.kind = FileFacts::kRegular;
  } else {
    return f;
  }
  auto it = meta.find(path);
  Meta m;
  if (f.kind == FileFacts::kDirectory) m.mode = 0755;
  if (it != meta.end()) m = it->second;
  // Without an entry both ids follow run_owner as it is now, so changing run_owner also changes
  // who owns such files.
  if (it == meta.end()) m.uid = m.gid = run_owner;
  f.uid = m.uid;
  f.gid = m.gid;
  f.mode = m.mode;
  f.links = m.links;
  f.device = 1;
  // Derived from the path: two handles on one name agree, while a renamed file gets another inode.
  f.inode = std::hash<std::string>{}(path);
  return f;
}

int MemoryFileSystem::Facts(int fd, FileFacts* facts) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  *facts = FactsOfPath(h->path);
  return 0;
}

// A name where nothing stands is no error: the call returns 0 and leaves default facts.
int MemoryFileSystem::FactsAt(int dir, const char* name, FileFacts* facts) {
  std::string p = PathAt(dir, name);
  if (p.empty()) return -EBADF;
  *facts = FactsOfPath(p);
  return 0;
}

// A link here leads nowhere, as its opening without O_NOFOLLOW finds.
int MemoryFileSystem::FactsFollowingAt(int dir, const char* name, FileFacts* facts) {
  std::string p = PathAt(dir, name);
  if (p.empty()) return -EBADF;
  *facts = links.count(p) != 0 ? FileFacts{} : FactsOfPath(p);
  return 0;
}

int MemoryFileSystem::Chown(int fd, unsigned uid, unsigned gid) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  if (Fails(kChange, h->path, 0)) return -fail_errno;
  // Owner 0 may give a file to anyone; another owner may only keep its own uid, while the group is
  // not checked.
  if (run_owner != 0 && uid != run_owner) return -EPERM;
  // Reads the current facts first, so that an entry made here for a path that had none keeps the
  // default mode and link count.
  FileFacts f = FactsOfPath(h->path);
  Meta m{uid, gid, f.mode, f.links};
  meta[h->path] = m;
  return 0;
}

int MemoryFileSystem::Chmod(int fd, unsigned mode) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  if (Fails(kChange, h->path, 0)) return -fail_errno;
  FileFacts f = FactsOfPath(h->path);
  // The mask keeps the set-id and sticky bits as well as the permissions, unlike the 0777 used at
  // creation.
  Meta m{f.uid, f.gid, mode & 07777, f.links};
  meta[h->path] = m;
  return 0;
}

int MemoryFileSystem::ReadLinkAt(int dir, const char* name, char* buf, size_t size) {
  std::string p = PathAt(dir, name);
  if (links.count(p) == 0) return -EINVAL;
  const std::string& text = link_texts[p];
  // The terminator needs a byte too: a text of 5 characters takes a buffer of 6, though 5 is
  // returned.
  if (text.size() >= size) return -ENAMETOOLONG;
  memcpy(buf, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

void MemoryFileSystem::UserName(unsigned uid, char* buf, size_t size) {
  snprintf(buf, size, "user%u", uid);
}

int MemoryFileSystem::RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  std::string a = PathAt(from_dir, from);
  std::string b = PathAt(to_dir, to);
  if (a.empty() || b.empty()) return -EBADF;
  if (Fails(kRename, b, 0)) return -fail_errno;
  // Moves only what is in files; a directory, link or special file as the source gives ENOENT.
  if (files.count(a) == 0) return -ENOENT;
  files[b] = files[a];
  files.erase(a);
  // Whatever list the replaced file had goes first, so the target ends with the source's list or
  // with none.
  access_lists.erase(b);
  if (access_lists.count(a) != 0) {
    access_lists[b] = access_lists[a];
    access_lists.erase(a);
  }
  auto m = meta.find(a);
  if (m != meta.end()) {
    meta[b] = m->second;
    meta.erase(m);
  } else {
    // The source had default facts, so the replaced file's owner and mode must not stay behind on
    // the new name.
    meta.erase(b);
  }
  return 0;
}

int MemoryFileSystem::MakeDirectoryAt(int dir, const char* name, unsigned mode) {
  std::string p = PathAt(dir, name);
  if (p.empty()) return -EBADF;
  if (dirs.count(p) != 0 || files.count(p) != 0 || links.count(p) != 0) return -EEXIST;
  if (dirs.count(Parent(p)) == 0) return -ENOENT;
  dirs.insert(p);
  Meta m;
  m.uid = run_owner;
  m.mode = mode & ~umask & 0777;
  meta[p] = m;
  return 0;
}

int MemoryFileSystem::RemoveDirectoryAt(int dir, const char* name) {
  std::string p = PathAt(dir, name);
  // A bad directory handle also ends here, as its empty path is no directory.
  if (dirs.count(p) == 0) return -ENOENT;
  for (const auto& f : files) {
    if (Parent(f.first) == p) return -ENOTEMPTY;
  }
  dirs.erase(p);
  meta.erase(p);
  return 0;
}

int MemoryFileSystem::ReadAccessList(int fd, char* buf, size_t size) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  auto it = access_lists.find(h->path);
  // 0 means the file has no list; a list larger than the buffer is refused whole, never cut.
  if (it == access_lists.end()) return 0;
  if (it->second.size() > size) return -ERANGE;
  memcpy(buf, it->second.data(), it->second.size());
  return static_cast<int>(it->second.size());
}

int MemoryFileSystem::WriteAccessList(int fd, const char* buf, size_t n) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  // Writing nothing removes the entry, so a later read returns 0 as for a file that never had a
  // list.
  if (n == 0) {
    access_lists.erase(h->path);
  } else {
    access_lists[h->path] = std::string(buf, n);
  }
  return 0;
}

int MemoryFileSystem::OnProc(int fd) {
  Handle* h = Find(fd);
  if (h == nullptr) return -EBADF;
  // The slash in the prefix keeps a name such as "/process" from matching.
  return h->path == "/proc" || h->path.rfind("/proc/", 0) == 0 ? 1 : 0;
}

int MemoryFileSystem::UnlinkAt(int dir, const char* name) {
  std::string p = PathAt(dir, name);
  // The erase count serves as the existence test, so a missing file leaves meta untouched.
  if (files.erase(p) == 0) return -ENOENT;
  meta.erase(p);
  return 0;
}
