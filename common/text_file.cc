#include "common/text_file.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr size_t kTailSize = 128;  // how far back an append looks for a Ctrl-Z
constexpr size_t kMaxPath = 4096;

// ENOENT means a missing file only when the file's directory is there; a
// name within a directory handle has its directory.
int CodeForMissing(IoState& io, int within, const char* path) {
  if (within != AT_FDCWD) return kFileNotFound;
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

void FailOpen(IoState& io, int dir, const char* path, int err) {
  SetPending(io, err == ENOENT ? CodeForMissing(io, dir, path) : CodeForErrno(err, false));
}

// A data file: opened within dir without following a link at its name and
// without waiting, and taken only as a regular file. The handle, or -errno:
// a link, a FIFO that no one reads, a device or a directory is -EACCES.
int OpenDataHandle(IoState& io, int dir, const char* name, int flags) {
  int fd = io.fs->OpenAt(dir, name, flags | O_NOFOLLOW | O_NONBLOCK);
  if (fd == -ELOOP || fd == -ENXIO) return -EACCES;
  if (fd < 0) return fd;
  int regular = io.fs->IsRegularFile(fd);
  if (regular == 1) return fd;
  io.fs->Close(fd);
  return regular == 0 ? -EACCES : regular;
}

// Starts an open of path within dir (as a data file when `data`); false
// (with the code pending) when the handle cannot be had.
bool OpenHandle(IoState& io, TextFile& f, int dir, const char* path, int flags, bool data) {
  f.fd = -1;
  f.mode = TextFile::kClosed;
  f.out_len = f.in_pos = f.in_len = f.in_ctrl_z = f.hold_limit = 0;
  f.at_physical_end = f.appending = f.line_end_known = false;
  f.dir = AT_FDCWD;
  f.name = nullptr;
  if (io.holding == &f) io.holding = nullptr;
  if (path == nullptr || dir == kNoDirectory) {
    SetPending(io, kPathNotFound);
    return false;
  }
  int fd = data ? OpenDataHandle(io, dir, path, flags) : io.fs->OpenAt(dir, path, flags);
  if (fd == -EINTR) {  // a Ctrl-C ended the wait for a FIFO's other end
    io.interrupted = true;
    return false;
  }
  if (fd < 0) {
    FailOpen(io, dir, path, -fd);
    return false;
  }
  f.fd = fd;
  return true;
}

void Abandon(IoState& io, TextFile& f, int err) {
  io.fs->Close(f.fd);
  f.fd = -1;
  f.mode = TextFile::kClosed;
  if (err == EINTR) {
    io.interrupted = true;
  } else {
    SetPending(io, CodeForErrno(err, false));
  }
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

// The file is open and locked: cut it at a Ctrl-Z in its tail. 0 or -errno.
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

// Takes the file's lock for a step; 0 also where the file system has no
// locks (ENOLCK): then no one has them, and a run without them beats a lost
// record. *locked tells whether there is a lock to give back.
int LockForStep(IoState& io, TextFile& f, bool* locked) {
  int r = io.fs->Lock(f.fd);
  *locked = r == 0;
  if (r == -ENOLCK) return 0;
  if (r == -ETIMEDOUT) {
    io.lock_timed_out = true;
    return -EACCES;
  }
  return r;
}

void OpenAppend(IoState& io, TextFile& f, int dir, const char* name, int flags) {
  if (!OpenHandle(io, f, dir, name, flags, true)) return;
  bool locked = false;
  int r = LockForStep(io, f, &locked);
  if (r == 0) r = CutAtCtrlZ(io, f);
  if (locked) io.fs->Unlock(f.fd);  // the close gives it back all the same
  if (r < 0) {
    Abandon(io, f, -r);
    return;
  }
  f.mode = TextFile::kOutput;
  f.appending = true;
  f.dir = dir;
  f.name = name;
}

// Under the lock of a piece: when the name no longer leads to the file the
// run opened (archived meanwhile), the file now at the name takes the
// piece, created when missing, locked and cut at a Ctrl-Z as the opening
// does. 0 or -errno.
int FollowArchivedFile(IoState& io, TextFile& f, bool* locked) {
  for (int tries = 0; tries < 3 && io.fs->SameFile(f.fd, f.dir, f.name) != 1; ++tries) {
    int fd = OpenDataHandle(io, f.dir, f.name, O_RDWR | O_CREAT);
    if (fd < 0) return fd;
    if (*locked) io.fs->Unlock(f.fd);
    io.fs->Close(f.fd);
    f.fd = fd;
    *locked = false;
    f.line_end_known = false;
    int r = LockForStep(io, f, locked);
    if (r == 0) r = CutAtCtrlZ(io, f);
    if (r < 0) return r;
  }
  return 0;
}

// What WriteOut returns when a Ctrl-C ended a blocking write.
constexpr int kWriteInterrupted = -1;

// Writes n bytes in one loop, a partial count continued; 0, or the code
// when the disk takes nothing more or the system refuses. *done is what the
// file took.
int WriteOut(IoState& io, int fd, const char* s, size_t n, size_t* done) {
  *done = 0;
  while (*done < n) {
    ssize_t r = io.fs->Write(fd, s + *done, n - *done);
    if (r == -EINTR) return kWriteInterrupted;
    if (r <= 0) return r == 0 ? kDiskFull : CodeForErrno(static_cast<int>(-r), false);
    *done += static_cast<size_t>(r);
  }
  return 0;
}

// fsync(2); a terminal or pipe cannot be synced and has nothing to lose.
int SyncOut(IoState& io, int fd) {
  int r = io.fs->Sync(fd);
  return r < 0 && r != -EINVAL && r != -ENOTSUP ? CodeForErrno(-r, false) : 0;
}

// What completes the last line of a file of `size` bytes: a LF after a lone
// CR, CR LF after anything else but CR LF, nothing for an empty file.
// Returns the number of bytes put in `end`, or -errno.
int LineEndCompletion(IoState& io, TextFile& f, off_t size, char* end) {
  if (size == 0) return 0;
  char last[2] = {0, 0};
  size_t k = size >= 2 ? 2 : 1;
  int r = ReadAt(io, f, size - static_cast<off_t>(k), last + 2 - k, k);
  if (r < 0) return r;
  if (last[1] == '\r') {
    end[0] = '\n';
    return 1;
  }
  if (last[0] == '\r' && last[1] == '\n') return 0;
  end[0] = '\r';
  end[1] = '\n';
  return 2;
}

// One piece of an appended file under its lock: at the end the file has
// now, behind what completes its last line (first piece only), synced when
// `sync`. A write or sync that fails cuts the file back to where the piece
// began, so that other runs only ever see whole pieces.
void AppendLocked(IoState& io, TextFile& f, bool sync) {
  bool locked = false;
  int r = LockForStep(io, f, &locked);
  if (r == 0 && f.name != nullptr) r = FollowArchivedFile(io, f, &locked);
  if (r < 0) {
    if (locked) io.fs->Unlock(f.fd);
    if (r == -EINTR) {
      io.interrupted = true;
    } else {
      SetPending(io, CodeForErrno(-r, false));
    }
    f.out_len = 0;
    return;
  }
  char piece[2 + TextFile::kOutSize];
  size_t n = 0;
  off_t start = io.fs->Seek(f.fd, 0, SEEK_END);
  int err = start < 0 ? static_cast<int>(-start) : 0;
  if (err == 0 && !f.line_end_known) {
    int k = LineEndCompletion(io, f, start, piece);
    if (k < 0) err = -k;
    n = k < 0 ? 0 : static_cast<size_t>(k);
    f.line_end_known = true;
  }
  if (err == 0) {
    off_t at = io.fs->Seek(f.fd, start, SEEK_SET);
    if (at < 0) err = static_cast<int>(-at);
  }
  if (err != 0) {
    SetPending(io, CodeForErrno(err, false));
  } else {
    memcpy(piece + n, f.out, f.out_len);
    n += f.out_len;
    size_t done = 0;
    int code = WriteOut(io, f.fd, piece, n, &done);
    if (code == 0 && sync) code = SyncOut(io, f.fd);
    if (code != 0) {
      io.fs->Truncate(f.fd, start);  // a failing cut changes neither code nor message
      if (code == kWriteInterrupted) {
        io.interrupted = true;
      } else {
        SetPending(io, code);
      }
    }
  }
  if (locked) io.fs->Unlock(f.fd);
  f.out_len = 0;
}

// Writes out the first n bytes of the output buffer and keeps the rest in
// front. A failure within a whole piece belongs to the check that filled
// it; `earlier` when it came before a code that is pending now.
void WritePieces(IoState& io, TextFile& f, size_t n, bool earlier) {
  size_t done = 0;
  int code = WriteOut(io, f.fd, f.out, n, &done);
  if (code == kWriteInterrupted) {
    io.interrupted = true;
    f.out_len = 0;  // the program ends here as a Ctrl-Break
  } else if (code != 0) {
    if (earlier || io.pending == 0) {
      size_t piece = done / TextFile::kOutSize;
      io.pending = code;
      io.pending_at = piece < n / TextFile::kOutSize ? f.filled_at[piece] : std::source_location{};
    }
    f.out_len = 0;  // the program ends here: nothing more goes out
  } else {
    memmove(f.out, f.out + n, f.out_len - n);
    f.out_len -= n;
  }
  if (io.holding == &f) io.holding = nullptr;
}

// Writes out the output buffer; an appended file takes it under its lock.
void Flush(IoState& io, TextFile& f) {
  if (f.appending) {
    AppendLocked(io, f, false);
    return;
  }
  WritePieces(io, f, f.out_len, false);
}

// Refills the input block; false at the physical end or on a failure.
bool Fill(IoState& io, TextFile& f) {
  if (f.at_physical_end) return false;
  bool stop = io.breaks_that_stop_reading > 0 && io.breaks != nullptr &&
              *io.breaks >= io.breaks_that_stop_reading;
  ssize_t r = stop ? -EINTR : io.fs->Read(f.fd, f.in, TextFile::kInSize);
  if (r == -EINTR) {  // a Ctrl-C ended the wait, or enough of them came
    io.interrupted = true;
    f.at_physical_end = true;
    return false;
  }
  if (r <= 0) {
    if (r < 0) SetPending(io, CodeForErrno(static_cast<int>(-r), true));
    f.at_physical_end = true;
    return false;
  }
  f.in_pos = 0;
  f.in_len = static_cast<size_t>(r);
  const void* z = memchr(f.in, kCtrlZ, f.in_len);
  f.in_ctrl_z = z == nullptr ? f.in_len : static_cast<size_t>(static_cast<const char*>(z) - f.in);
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
  if (!OpenHandle(io, f, AT_FDCWD, path, O_RDONLY, false)) return;
  int dir = io.fs->IsDirectory(f.fd);
  if (dir != 0) {
    Abandon(io, f, dir == 1 ? EISDIR : -dir);
    return;
  }
  f.mode = TextFile::kInput;
}

void OpenForAppending(IoState& io, TextFile& f, int dir, const char* name) {
  OpenAppend(io, f, dir, name, O_RDWR);
}

void OpenOrCreateForAppending(IoState& io, TextFile& f, int dir, const char* name) {
  OpenAppend(io, f, dir, name, O_RDWR | O_CREAT);
}

void OpenForWriting(IoState& io, TextFile& f, const char* path) {
  if (!OpenHandle(io, f, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, false)) return;
  f.mode = TextFile::kOutput;
}

// Emptied only once the handle is known to be a regular file.
void OpenDataForWriting(IoState& io, TextFile& f, int dir, const char* name) {
  if (!OpenHandle(io, f, dir, name, O_WRONLY | O_CREAT, true)) return;
  int r = io.fs->Truncate(f.fd, 0);
  if (r < 0) {
    Abandon(io, f, -r);
    return;
  }
  f.mode = TextFile::kOutput;
}

void Write(IoState& io, TextFile& f, const char* s, size_t n, const std::source_location* at) {
  if (io.pending != 0 || io.interrupted) return;
  if (f.mode != TextFile::kOutput) {
    SetPending(io, kNotOpenForOutput);
    return;
  }
  while (n > 0) {
    size_t piece_end = (f.out_len / TextFile::kOutSize + 1) * TextFile::kOutSize;
    size_t k = n < piece_end - f.out_len ? n : piece_end - f.out_len;
    memcpy(f.out + f.out_len, s, k);
    f.out_len += k;
    s += k;
    n -= k;
    if (f.out_len < piece_end) break;
    f.filled_at[piece_end / TextFile::kOutSize - 1] = at != nullptr ? *at : std::source_location{};
    if (f.out_len < f.hold_limit && !f.appending) {  // an appended piece goes in at once
      io.holding = &f;
      continue;
    }
    Flush(io, f);
    if (io.pending != 0 || io.interrupted) return;
  }
}

void WriteText(IoState& io, TextFile& f, const Text& t, const std::source_location* at) {
  Write(io, f, t.data, t.len, at);
}

void WriteHeldPieces(IoState& io) {
  TextFile* f = io.holding;
  if (f == nullptr) return;
  WritePieces(io, *f, f->out_len / TextFile::kOutSize * TextFile::kOutSize, true);
}

void Close(IoState& io, TextFile& f) {
  if (f.mode == TextFile::kClosed) return;
  if (f.mode == TextFile::kOutput && f.appending) {
    if (io.pending == 0 && !io.interrupted) AppendLocked(io, f, true);
  } else if (f.mode == TextFile::kOutput) {
    if (io.pending == 0) {
      Flush(io, f);  // the held pieces and the last one, in one write
    } else if (io.holding == &f) {
      WriteHeldPieces(io);
    }
    int code = SyncOut(io, f.fd);
    if (code != 0) SetPending(io, code);
  }
  int r = io.fs->Close(f.fd);
  if (r < 0) SetPending(io, CodeForErrno(-r, f.mode == TextFile::kInput));
  f.fd = -1;
  f.mode = TextFile::kClosed;
  f.out_len = 0;
}

void Release(IoState& io, TextFile& f) {
  if (io.holding == &f) io.holding = nullptr;
  if (f.mode == TextFile::kClosed) return;
  io.fs->Close(f.fd);
  f.fd = -1;
  f.mode = TextFile::kClosed;
  f.out_len = 0;
}

// The common line: a CR within 255 characters in the block, no Ctrl-Z
// before it, and the byte after it in the block too. False when the line
// needs the careful path.
bool ReadWholeLine(TextFile& f, Text& line) {
  const char* p = f.in + f.in_pos;
  size_t avail = f.in_len - f.in_pos;
  const void* cr = memchr(p, '\r', avail < Text::kMax + 1 ? avail : Text::kMax + 1);
  if (cr == nullptr) return false;
  size_t n = static_cast<size_t>(static_cast<const char*>(cr) - p);
  if (n + 1 >= avail || f.in_pos + n > f.in_ctrl_z) return false;  // reading never passes a Ctrl-Z
  memcpy(line.data, p, n);
  line.len = n;
  f.in_pos += n + 1;
  if (f.in[f.in_pos] == '\n') ++f.in_pos;
  return true;
}

void ReadLine(IoState& io, TextFile& f, Text& line) {
  if (!ReadyForInput(io, f)) return;
  if (ReadWholeLine(f, line)) return;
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
