#include "common/text_file.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr size_t kTailSize = 128;  // how far back an append looks for a Ctrl-Z
constexpr size_t kMaxPath = 4096;

// ENOENT means a missing file only when the file's directory is there.
int CodeForMissing(IoState& io, const char* path) {
  char dir[kMaxPath + 1];
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return kFileNotFound;
  size_t n = static_cast<size_t>(slash - path);
  if (n == 0) n = 1;  // "/name": the root directory
  if (n > kMaxPath) return kPathNotFound;
  memcpy(dir, path, n);
  dir[n] = '\0';
  return io.fs->DirectoryExists(dir) == 1 ? kFileNotFound : kPathNotFound;
}

void FailOpen(IoState& io, const char* path, int err) {
  SetPending(io, err == ENOENT ? CodeForMissing(io, path) : CodeForErrno(err, false));
}

// Starts an open; false (with the code pending) when the handle cannot be had.
bool OpenHandle(IoState& io, TextFile& f, const char* path, int flags) {
  f.fd = -1;
  f.mode = TextFile::kClosed;
  f.out_len = f.in_pos = f.in_len = 0;
  f.at_physical_end = false;
  if (path == nullptr) {
    SetPending(io, kPathNotFound);
    return false;
  }
  int fd = io.fs->Open(path, flags);
  if (fd < 0) {
    FailOpen(io, path, -fd);
    return false;
  }
  f.fd = fd;
  return true;
}

void Abandon(IoState& io, TextFile& f, int err) {
  io.fs->Close(f.fd);
  f.fd = -1;
  f.mode = TextFile::kClosed;
  SetPending(io, CodeForErrno(err, false));
}

// Reads exactly n bytes at offset; 0 or -errno.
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

// The file is open and locked: cut it at a Ctrl-Z in its tail, go to its
// end and queue what completes an unfinished last line. 0 or -errno.
int PrepareAppend(IoState& io, TextFile& f) {
  off_t size = io.fs->Seek(f.fd, 0, SEEK_END);
  if (size < 0) return static_cast<int>(size);
  char tail[kTailSize];
  size_t n = static_cast<size_t>(size) < kTailSize ? static_cast<size_t>(size) : kTailSize;
  off_t start = size - static_cast<off_t>(n);
  int r = ReadAt(io, f, start, tail, n);
  if (r < 0) return r;
  const void* z = memchr(tail, kCtrlZ, n);
  if (z != nullptr) {
    size = start + (static_cast<const char*>(z) - tail);
    r = io.fs->Truncate(f.fd, size);
    if (r < 0) return r;
  }
  if (size > 0) {
    char last[2] = {0, 0};
    size_t k = size >= 2 ? 2 : 1;
    r = ReadAt(io, f, size - static_cast<off_t>(k), last + 2 - k, k);
    if (r < 0) return r;
    if (last[1] == '\r') {
      f.out[f.out_len++] = '\n';
    } else if (!(last[0] == '\r' && last[1] == '\n')) {
      f.out[f.out_len++] = '\r';
      f.out[f.out_len++] = '\n';
    }
  }
  off_t at = io.fs->Seek(f.fd, size, SEEK_SET);
  return at < 0 ? static_cast<int>(at) : 0;
}

void OpenAppend(IoState& io, TextFile& f, const char* path, int flags) {
  if (!OpenHandle(io, f, path, flags)) return;
  int r = io.fs->Lock(f.fd);
  if (r == 0) r = PrepareAppend(io, f);
  if (r < 0) {
    Abandon(io, f, -r);
    return;
  }
  f.mode = TextFile::kOutput;
}

// Writes out the output buffer in one loop; a disk that takes nothing more
// is full.
void Flush(IoState& io, TextFile& f) {
  size_t done = 0;
  while (done < f.out_len) {
    ssize_t r = io.fs->Write(f.fd, f.out + done, f.out_len - done);
    if (r <= 0) {
      SetPending(io, r == 0 ? kDiskFull : CodeForErrno(static_cast<int>(-r), false));
      break;
    }
    done += static_cast<size_t>(r);
  }
  f.out_len = 0;
}

// Refills the input block; false at the physical end or on a failure.
bool Fill(IoState& io, TextFile& f) {
  if (f.at_physical_end) return false;
  ssize_t r = io.fs->Read(f.fd, f.in, TextFile::kInSize);
  if (r <= 0) {
    if (r < 0) SetPending(io, CodeForErrno(static_cast<int>(-r), true));
    f.at_physical_end = true;
    return false;
  }
  f.in_pos = 0;
  f.in_len = static_cast<size_t>(r);
  return true;
}

// The length of the run at p, at most n bytes, that holds no CR and no Ctrl-Z.
size_t PlainRun(const char* p, size_t n) {
  const void* cr = memchr(p, '\r', n);
  if (cr != nullptr) n = static_cast<size_t>(static_cast<const char*>(cr) - p);
  const void* z = memchr(p, kCtrlZ, n);
  if (z != nullptr) n = static_cast<size_t>(static_cast<const char*>(z) - p);
  return n;
}

bool ReadyForInput(IoState& io, TextFile& f) {
  if (f.mode == TextFile::kInput) return true;
  SetPending(io, kNotOpenForInput);
  return false;
}

}  // namespace

int CodeForErrno(int err, bool reading) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case EISDIR:
    case EEXIST:
    case EBUSY:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EROFS:
      return kWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kDriveNotReady;
    default:
      return reading ? kReadFault : kWriteFault;
  }
}

void SetPending(IoState& io, int code) {
  if (io.pending == 0) io.pending = code;
}

void OpenForReading(IoState& io, TextFile& f, const char* path) {
  if (!OpenHandle(io, f, path, O_RDONLY)) return;
  int dir = io.fs->IsDirectory(f.fd);
  if (dir != 0) {
    Abandon(io, f, dir == 1 ? EISDIR : -dir);
    return;
  }
  f.mode = TextFile::kInput;
}

void OpenForAppending(IoState& io, TextFile& f, const char* path) {
  OpenAppend(io, f, path, O_RDWR);
}

void OpenOrCreateForAppending(IoState& io, TextFile& f, const char* path) {
  OpenAppend(io, f, path, O_RDWR | O_CREAT);
}

void OpenForWriting(IoState& io, TextFile& f, const char* path) {
  if (!OpenHandle(io, f, path, O_WRONLY | O_CREAT | O_TRUNC)) return;
  f.mode = TextFile::kOutput;
}

void Write(IoState& io, TextFile& f, const char* s, size_t n) {
  if (io.pending != 0) return;
  if (f.mode != TextFile::kOutput) {
    SetPending(io, kNotOpenForOutput);
    return;
  }
  while (n > 0) {
    size_t room = TextFile::kOutSize - f.out_len;
    size_t k = n < room ? n : room;
    memcpy(f.out + f.out_len, s, k);
    f.out_len += k;
    s += k;
    n -= k;
    if (f.out_len == TextFile::kOutSize) {
      Flush(io, f);
      if (io.pending != 0) return;
    }
  }
}

void WriteText(IoState& io, TextFile& f, const Text& t) { Write(io, f, t.data, t.len); }

void Close(IoState& io, TextFile& f) {
  if (f.mode == TextFile::kClosed) return;
  if (f.mode == TextFile::kOutput) {
    if (io.pending == 0) Flush(io, f);
    int r = io.fs->Sync(f.fd);
    // A terminal or pipe cannot be synced, and has nothing to lose by that.
    if (r < 0 && r != -EINVAL && r != -ENOTSUP) SetPending(io, CodeForErrno(-r, false));
  }
  int r = io.fs->Close(f.fd);
  if (r < 0) SetPending(io, CodeForErrno(-r, f.mode == TextFile::kInput));
  f.fd = -1;
  f.mode = TextFile::kClosed;
  f.out_len = 0;
}

void Release(IoState& io, TextFile& f) {
  if (f.mode == TextFile::kClosed) return;
  io.fs->Close(f.fd);
  f.fd = -1;
  f.mode = TextFile::kClosed;
  f.out_len = 0;
}

void ReadLine(IoState& io, TextFile& f, Text& line) {
  if (!ReadyForInput(io, f)) return;
  size_t n = 0;
  for (;;) {
    if (f.in_pos == f.in_len && !Fill(io, f)) break;
    size_t avail = f.in_len - f.in_pos;
    size_t room = Text::kMax - n;
    size_t k = PlainRun(f.in + f.in_pos, avail < room ? avail : room);
    memcpy(line.data + n, f.in + f.in_pos, k);
    n += k;
    f.in_pos += k;
    if (k < avail) break;  // stopped at a CR, a Ctrl-Z or the 255th character
  }
  line.len = n;
  for (;;) {
    if (f.in_pos == f.in_len && !Fill(io, f)) return;
    size_t avail = f.in_len - f.in_pos;
    f.in_pos += PlainRun(f.in + f.in_pos, avail);
    if (f.in_pos == f.in_len) continue;
    if (f.in[f.in_pos] == kCtrlZ) return;
    ++f.in_pos;  // the CR
    if (f.in_pos == f.in_len && !Fill(io, f)) return;
    if (f.in[f.in_pos] == '\n') ++f.in_pos;
    return;
  }
}

bool AtEnd(IoState& io, TextFile& f) {
  if (!ReadyForInput(io, f)) return true;
  if (f.in_pos == f.in_len && !Fill(io, f)) return true;
  return f.in[f.in_pos] == kCtrlZ;
}
