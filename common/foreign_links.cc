#include "common/foreign_links.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>

namespace {

constexpr size_t kPathMax = kPathTextSize - 1;

// Where the walk is: `done` is the part followed so far, with no link in it
// ("" for the current directory, "/" for the root), `rest` what is left.
struct Walk {
  char done[kPathMax + 1];
  size_t done_len;
  char rest[kPathMax + 1];
  char name[kPathMax + 1];  // the component taken off rest
};

// A walk of path from its start (the root or the current directory);
// false when path is too long.
bool StartWalk(Walk& w, const char* path) {
  size_t n = strlen(path);
  if (n > kPathMax) return false;
  memcpy(w.rest, path, n + 1);
  w.done_len = path[0] == '/' ? 1 : 0;
  strcpy(w.done, path[0] == '/' ? "/" : "");
  return true;
}

// Takes the next component off rest into name; false when rest holds none.
bool NextComponent(Walk& w) {
  const char* p = w.rest;
  while (*p == '/') ++p;
  if (*p == '\0') return false;
  size_t n = strcspn(p, "/");
  memcpy(w.name, p, n);
  w.name[n] = '\0';
  memmove(w.rest, p + n, strlen(p + n) + 1);
  return true;
}

// done with "/name" after it, into out; false when that is too long.
bool Joined(const Walk& w, const char* name, char* out) {
  size_t n = strlen(name);
  bool slash = w.done_len > 0 && w.done[w.done_len - 1] != '/';
  if (w.done_len + (slash ? 1 : 0) + n > kPathMax) return false;
  memcpy(out, w.done, w.done_len);
  size_t at = w.done_len;
  if (slash) out[at++] = '/';
  memcpy(out + at, name, n + 1);
  return true;
}

// ".." of a part with no link in it: its last component dropped, where it
// has one that is no "..".
void GoUp(Walk& w, char* candidate) {
  const char* last = strrchr(w.done, '/');
  const char* tail = last == nullptr ? w.done : last + 1;
  if (w.done_len == 0 || strcmp(tail, "..") == 0) {
    w.done_len = strlen(candidate);
    memcpy(w.done, candidate, w.done_len + 1);
    return;
  }
  if (strcmp(w.done, "/") == 0) return;
  w.done_len = last == nullptr ? 0 : last == w.done ? 1 : static_cast<size_t>(last - w.done);
  w.done[w.done_len] = '\0';
}

// The text of the link at name within dir in front of what is left; a text
// from the root starts again there. 0 or -errno.
int Splice(IoState& io, Walk& w, int dir, const char* name) {
  char text[kPathMax + 1];
  int n = io.fs->ReadLinkAt(dir, name, text, sizeof text);
  if (n < 0) return n;
  size_t rest = strlen(w.rest);
  if (static_cast<size_t>(n) + rest > kPathMax) return -ENAMETOOLONG;
  memmove(w.rest + n, w.rest, rest + 1);
  memcpy(w.rest, text, static_cast<size_t>(n));
  if (text[0] == '/') {
    strcpy(w.done, "/");
    w.done_len = 1;
  }
  return 0;
}

// Someone else than the run's owner and root may write the directory.
bool OthersMayWrite(const FileFacts& d, unsigned owner) {
  return (d.mode & 022) != 0 || (d.uid != owner && d.uid != 0);
}

}  // namespace

namespace {

// The next step of a walk by handles from the directory `cur`: the handle
// of the directory it leads to (cur closed), or -errno with cur kept. A
// link is looked at and read through a handle of its own, and followed
// from cur (from the root where its text is).
int Step(IoState& io, Walk& w, int cur, bool* foreign, int* links) {
  char candidate[kPathMax + 1];
  if (!Joined(w, w.name, candidate)) return -ENAMETOOLONG;
  int next = io.fs->OpenAt(cur, w.name, O_PATH | O_NOFOLLOW, 0);
  if (next < 0) return next;
  FileFacts f;
  int r = io.fs->Facts(next, &f);
  if (r == 0 && strcmp(w.name, "..") == 0) {
    GoUp(w, candidate);
  } else if (r == 0 && f.kind == FileFacts::kDirectory) {
    w.done_len = strlen(candidate);
    memcpy(w.done, candidate, w.done_len + 1);
  } else if (r == 0 && f.kind != FileFacts::kLink) {
    r = -ENOTDIR;
  } else if (r == 0 && f.uid != 0 && f.uid != io.fs->RunOwner()) {
    *foreign = true;
    r = -EACCES;
  } else if (r == 0 && ++*links > kMaxLinksFollowed) {
    r = -ELOOP;
  } else if (r == 0) {
    r = Splice(io, w, next, "");
    io.fs->Close(next);
    if (r < 0) return r;
    if (w.rest[0] != '/') return io.fs->OpenAt(cur, ".", O_PATH | O_DIRECTORY, 0);
    return io.fs->OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0);
  }
  if (r < 0) {
    io.fs->Close(next);
    return r;
  }
  return next;
}

}  // namespace

int OpenWalkedDirectory(IoState& io, const char* path, bool* foreign) {
  Walk w;
  *foreign = false;
  if (!StartWalk(w, path)) return -ENAMETOOLONG;
  int cur = io.fs->OpenAt(AT_FDCWD, path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY, 0);
  int links = 0;
  while (cur >= 0 && NextComponent(w)) {
    if (strcmp(w.name, ".") == 0) continue;
    int next = Step(io, w, cur, foreign, &links);
    io.fs->Close(cur);
    cur = next;
  }
  if (cur < 0) return cur;
  int dir = io.fs->OpenAt(cur, ".", O_RDONLY | O_DIRECTORY, 0);
  io.fs->Close(cur);
  return dir;
}

namespace {

// Where a walk by handles toward a file to be written is: the directory
// handle it is in, the rule for links, and the links followed so far.
struct WriteWalk {
  Walk w;
  int cur = -1;
  unsigned owner = 0;
  bool counts = false;  // a stranger's link refuses the path from here on
  bool trusted = true;  // every component so far root's or the run owner's
  int links = 0;
};

// The component at w.name within ww.cur is a link (its own handle `link`,
// its facts f): refused where it is a stranger's and that counts; on /proc
// (a handle's link, the current directory's) opened by the kernel, never
// by its text, and only where every component before was trusted: the
// handle it leads to, or `follow` as 1 for a last component to be opened
// through it; otherwise its text goes in front of what is left. 0 or
// -errno; *foreign set for a refusal, its path in found.
int TakeLink(IoState& io, WriteWalk& ww, int link, const FileFacts& f, bool last, int* follow,
             bool* foreign, char* found, size_t size) {
  char candidate[kPathMax + 1];
  if (!Joined(ww.w, ww.w.name, candidate)) return -ENAMETOOLONG;
  bool stranger = f.uid != 0 && f.uid != ww.owner;
  bool proc = io.fs->OnProc(ww.cur) == 1;
  if ((ww.counts && stranger) || (proc && (!ww.trusted || stranger))) {
    *foreign = true;
    if (size > 0) {
      strncpy(found, candidate, size - 1);
      found[size - 1] = '\0';
    }
    return -EACCES;
  }
  if (++ww.links > kMaxLinksFollowed) return -ELOOP;
  if (proc && last) {
    *follow = 1;
    return 0;
  }
  if (proc) {
    int next = io.fs->OpenAt(ww.cur, ww.w.name, O_PATH, 0);
    if (next < 0) return next;
    io.fs->Close(ww.cur);
    ww.cur = next;
    ww.w.done_len = strlen(candidate);
    memcpy(ww.w.done, candidate, ww.w.done_len + 1);
    return 0;
  }
  int r = Splice(io, ww.w, link, "");
  if (r < 0 || ww.w.rest[0] != '/') return r;
  int root = io.fs->OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0);
  if (root < 0) return root;
  io.fs->Close(ww.cur);
  ww.cur = root;
  return 0;
}

// Opens the last component within ww.cur for writing, never following a
// link there and never emptying it; made where missing. -EAGAIN where what
// stands there changed between the look and the opening.
int OpenLast(IoState& io, WriteWalk& ww, bool through_link) {
  constexpr int kFlags = O_WRONLY | O_NONBLOCK;
  if (through_link) return io.fs->OpenAt(ww.cur, ww.w.name, kFlags, 0666);
  int fd = io.fs->OpenAt(ww.cur, ww.w.name, kFlags | O_NOFOLLOW, 0666);
  if (fd == -ENOENT)
    fd = io.fs->OpenAt(ww.cur, ww.w.name, kFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  return fd == -ELOOP || fd == -EEXIST || fd == -ENOENT ? -EAGAIN : fd;
}

// One component of the walk: into a directory, through a link, or, as the
// last, the file opened (its handle). 0 to go on, the handle, or -errno.
int WriteStep(IoState& io, WriteWalk& ww, bool* foreign, char* found, size_t size) {
  bool last = ww.w.rest[strspn(ww.w.rest, "/")] == '\0';
  FileFacts d;
  if (!ww.counts && io.fs->Facts(ww.cur, &d) == 0 && OthersMayWrite(d, ww.owner)) ww.counts = true;
  int next = io.fs->OpenAt(ww.cur, ww.w.name, O_PATH | O_NOFOLLOW, 0);
  if (next == -ENOENT && last) return OpenLast(io, ww, false);
  if (next < 0) return next;
  FileFacts f;
  int r = io.fs->Facts(next, &f);
  if (r == 0 && f.uid != 0 && f.uid != ww.owner) ww.trusted = false;
  int follow = 0;
  if (r == 0 && f.kind == FileFacts::kLink) {
    r = TakeLink(io, ww, next, f, last, &follow, foreign, found, size);
    io.fs->Close(next);
    if (r < 0 || follow == 0) return r;
    return OpenLast(io, ww, true);
  }
  if (r == 0 && last) {
    io.fs->Close(next);
    return OpenLast(io, ww, false);
  }
  if (r == 0 && f.kind != FileFacts::kDirectory) r = -ENOTDIR;
  if (r < 0) {
    io.fs->Close(next);
    return r;
  }
  char candidate[kPathMax + 1];
  if (!Joined(ww.w, ww.w.name, candidate)) {
    io.fs->Close(next);
    return -ENAMETOOLONG;
  }
  if (strcmp(ww.w.name, "..") == 0) {
    GoUp(ww.w, candidate);
  } else {
    ww.w.done_len = strlen(candidate);
    memcpy(ww.w.done, candidate, ww.w.done_len + 1);
  }
  io.fs->Close(ww.cur);
  ww.cur = next;
  return 0;
}

}  // namespace

int OpenWalkedForWriting(IoState& io, const char* path, bool* foreign, char* found, size_t size) {
  *foreign = false;
  for (int tries = 0; tries < 3; ++tries) {
    WriteWalk ww;
    if (!StartWalk(ww.w, path)) return -ENAMETOOLONG;
    ww.owner = io.fs->RunOwner();
    ww.counts = ww.owner == 0;
    ww.cur = io.fs->OpenAt(AT_FDCWD, path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY, 0);
    int r = ww.cur < 0 ? ww.cur : 0;
    bool any = false;
    while (r == 0 && NextComponent(ww.w)) {
      any = true;
      if (strcmp(ww.w.name, ".") == 0 && ww.w.rest[strspn(ww.w.rest, "/")] != '\0') continue;
      r = WriteStep(io, ww, foreign, found, size);
    }
    if (ww.cur >= 0) io.fs->Close(ww.cur);
    if (r == 0) return any ? -EISDIR : -ENOENT;  // the path named a directory
    if (r != -EAGAIN) return r;
  }
  return -EAGAIN;
}
