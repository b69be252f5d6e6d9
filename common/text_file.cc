#include "common/text_file.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>

#include "common/file_steps.h"
#include "common/foreign_links.h"
#include "common/held_output.h"
#include "common/locked_append.h"
#include "common/waits.h"

namespace {

constexpr size_t kMaxPath = 4096;
constexpr int kReaderPollMs = 50;

// How OpenHandle takes a file: by its path as it is, or as a data file.
enum Opening { kPlain, kData };

// A file to be written is opened by handles (OpenWalkedForWriting). A
// FIFO's opening fails with ENXIO, without waiting, while no one has it
// open for reading: it is tried again until kReaderWaitMs have passed, in
// naps that a Ctrl-C ends, and then refused. The handle blocks again for
// the writes. The handle, or -errno.
int OpenWhenRead(IoState& io, const char* path, char* found, size_t size) {
  long long deadline = MonotonicMs() + kReaderWaitMs;
  for (;;) {
    bool foreign = false;
    int fd = OpenWalkedForWriting(io, path, &foreign, found, size);
    if (foreign) {
      NoteData(io, kForeignLinkOnPath, size > 0 ? found : path);
      return -EACCES;
    }
    if (fd >= 0) {
      int r = io.fs->SetBlocking(fd);
      if (r == 0) return fd;
      io.fs->Close(fd);
      return r;
    }
    if (fd != -ENXIO) return fd;
    if (MonotonicMs() >= deadline) {
      NoteData(io, kNoReader, path);
      return -EACCES;
    }
    if (Nap(io.signals, kReaderPollMs) == kWaitBroken) return -EINTR;
  }
}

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
  return DirectoryExists(*io.fs, dir) == 1 ? kFileNotFound : kPathNotFound;
}

void FailOpen(IoState& io, int dir, const char* path, int err) {
  SetPending(io, err == ENOENT ? CodeForMissing(io, dir, path) : CodeForErrno(err, false));
}

// The file as no opening has touched it yet.
void StartOpening(IoState& io, TextFile& f) {
  static_cast<TextFileState&>(f) = TextFileState{};
  EndHold(io, f);
}

// Starts an open of path within dir, taken as `how` says; false (with the
// code pending) when the handle cannot be had.
bool OpenHandle(IoState& io, TextFile& f, int dir, const char* path, int flags, Opening how) {
  StartOpening(io, f);
  f.label = path;
  Concerns(io, f);
  if (path == nullptr || dir == kNoDirectory) {
    SetPending(io, kPathNotFound);
    return false;
  }
  int fd =
      how == kData ? OpenDataHandle(io, dir, path, flags) : io.fs->OpenAt(dir, path, flags, 0666);
  if (fd == -EINTR) {  // a Ctrl-C ended a blocking open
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

void OpenAppend(IoState& io, TextFile& f, int dir, const char* name, int flags) {
  if (!OpenHandle(io, f, dir, name, flags, kData)) return;
  f.dir = dir;
  f.name = name;
  // A Ctrl-Z is cut off only under a writers' lock: without one, another
  // writer may be appending behind it, and the piece then goes behind it.
  StepLocks locks;
  int r = LockForStep(io, f, &locks);
  if (r == 0 && locks.guarded) r = CutAtCtrlZ(io, f);
  UnlockForStep(io, f, &locks);
  if (r < 0) {
    Abandon(io, f, -r);
    return;
  }
  f.mode = TextFile::kOutput;
  f.appending = true;
}

// Writes out the output buffer; an appended file takes it under its lock.
void Flush(IoState& io, TextFile& f) {
  if (f.appending) {
    AppendLocked(io, f, false);
    return;
  }
  WritePieces(io, f, f.out_len, false);
}

// A failure stopped the new text somewhere before `end`: the old text goes
// back over it and anything beyond the old size is cut off. A failure here
// changes nothing more: the first one is pending already.
void PutBackOldText(IoState& io, TextFile& f, off_t end) {
  if (f.old_size == 0) return;  // a new file: there is nothing to keep
  size_t n = end < static_cast<off_t>(f.in_len) ? static_cast<size_t>(end) : f.in_len;
  size_t done = 0;
  if (io.fs->Seek(f.fd, 0, SEEK_SET) == 0 && WriteOut(io, f.fd, f.in, n, &done) == 0 &&
      end > f.old_size) {
    io.fs->Truncate(f.fd, f.old_size);
  }
  static_cast<void>(SyncOut(io, f.fd));  // its failure, if any, comes after the pending one
}

// The new text lies over the old from the start, or a failure stopped it:
// cut the old text's rest off behind it, or put the old text back.
void FinishOverwrite(IoState& io, TextFile& f) {
  off_t end = io.fs->Seek(f.fd, 0, SEEK_CUR);
  if (end < 0) {
    SetPending(io, CodeForErrno(static_cast<int>(-end), false));
    end = static_cast<off_t>(kHoldSize);  // as far as any new text reaches
  }
  if (io.pending != 0 || io.interrupted) {
    PutBackOldText(io, f, end);
    return;
  }
  int code = SyncOut(io, f.fd);
  if (end < f.old_size) {
    int r = io.fs->Truncate(f.fd, end);
    if (r < 0) {
      SetPending(io, CodeForErrno(-r, false));
      PutBackOldText(io, f, end);
      return;
    }
    if (code == 0) code = SyncOut(io, f.fd);
  }
  if (code != 0) SetPending(io, code);
}

}  // namespace

void OpenForReading(IoState& io, TextFile& f, const char* path) {
  if (!OpenHandle(io, f, AT_FDCWD, path, O_RDONLY, kPlain)) return;
  int dir = IsDirectory(*io.fs, f.fd);
  if (dir != 0) {
    Abandon(io, f, dir == 1 ? EISDIR : -dir);
    return;
  }
  f.mode = TextFile::kInput;
}

// O_APPEND: each piece lands at the end in one write, also beside a
// writer that holds no lock.
void OpenForAppending(IoState& io, TextFile& f, int dir, const char* name) {
  OpenAppend(io, f, dir, name, O_RDWR | O_APPEND);
}

void OpenOrCreateForAppending(IoState& io, TextFile& f, int dir, const char* name) {
  OpenAppend(io, f, dir, name, O_RDWR | O_APPEND | O_CREAT);
}

void OpenForWriting(IoState& io, TextFile& f, const char* path, int keep, char* found,
                    size_t size) {
  StartOpening(io, f);
  f.label = path;
  Concerns(io, f);
  int fd = path == nullptr ? -ENAMETOOLONG : OpenWhenRead(io, path, found, size);
  if (fd == -EINTR) {  // a Ctrl-C ended the wait for a FIFO's other end
    io.interrupted = true;
    return;
  }
  if (fd < 0) {
    if (path == nullptr) SetPending(io, kPathNotFound);
    if (path != nullptr) FailOpen(io, AT_FDCWD, path, -fd);
    return;
  }
  f.fd = fd;
  // Only the handle is emptied, once it is known not to be keep's file.
  FileFacts mine;
  FileFacts kept;
  if (keep >= 0 && io.fs->Facts(fd, &mine) == 0 && io.fs->Facts(keep, &kept) == 0 &&
      SameFacts(mine, kept)) {
    NoteData(io, kExportIsInput, path);
    Abandon(io, f, EACCES);
    return;
  }
  int regular = IsRegularFile(*io.fs, fd);
  int r = regular == 1 ? io.fs->Truncate(fd, 0) : regular < 0 ? regular : 0;
  if (r < 0) {
    Abandon(io, f, -r);
    return;
  }
  f.mode = TextFile::kOutput;
}

// The stage within dir, made where missing: its handle, or -EACCES where
// what stands there is not the run's own directory closed to all others.
int OpenStage(IoState& io, int dir) {
  int r = io.fs->MakeDirectoryAt(dir, kStageName, 0700);
  if (r < 0 && r != -EEXIST) return r;
  int fd = io.fs->OpenAt(dir, kStageName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) return fd == -ELOOP || fd == -ENOTDIR ? -EACCES : fd;
  FileFacts stage;
  r = io.fs->Facts(fd, &stage);
  if (r == 0 && (stage.kind != FileFacts::kDirectory || stage.uid != io.fs->RunOwner() ||
                 (stage.mode & 077) != 0)) {
    r = -EACCES;
  }
  if (r == 0) return fd;
  io.fs->Close(fd);
  return r;
}

// Closes the stage, and removes it where it is still at its name (others
// may have renamed it) and empty.
void CloseStage(IoState& io, int dir, int stage) {
  if (IsAtName(*io.fs, stage, dir, kStageName)) io.fs->RemoveDirectoryAt(dir, kStageName);
  io.fs->Close(stage);
}

// Gives the new file exactly the old one's access: its group, its ACL (none
// where it had none, whatever a default ACL gave the new one) and its mode,
// read back and compared. 0, -EACCES where it differs, or -errno.
int ShareLikeOld(IoState& io, int fd, const FileFacts& old, const char* acl, int acl_len) {
  FileFacts made;
  int r = io.fs->Facts(fd, &made);
  if (r == 0 && made.gid != old.gid) r = io.fs->Chown(fd, old.uid, old.gid);
  if (r == 0) r = io.fs->WriteAccessList(fd, acl, static_cast<size_t>(acl_len));
  if (r == 0) r = io.fs->Facts(fd, &made);
  if (r == 0 && made.mode != old.mode) r = io.fs->Chmod(fd, old.mode);
  char got[kAccessListSize];
  int got_len = r == 0 ? io.fs->ReadAccessList(fd, got, sizeof got) : r;
  if (got_len >= 0) r = io.fs->Facts(fd, &made);
  if (got_len < 0 || r < 0) return got_len < 0 ? got_len : r;
  bool same = made.gid == old.gid && made.mode == old.mode && got_len == acl_len &&
              memcmp(got, acl, static_cast<size_t>(acl_len)) == 0;
  return same ? 0 : -EACCES;
}

// Failures after which the text goes into the old file in place: no new
// file can be made, or not with the old one's access, or not for room, or
// the stage was moved or removed meanwhile (others who may write the data
// directory can do that to an empty one).
bool InPlaceAfter(int r) {
  return r == -EACCES || r == -EPERM || r == -EEXIST || r == -ENOSPC || r == -EDQUOT ||
         r == -EMFILE || r == -ENFILE || r == -EROFS || r == -ENOTSUP || r == -ERANGE ||
         r == -ENOENT || r == -ENOTDIR;
}

// The new text goes into a new file of the name in the stage (a leftover of a
// killed run there is removed first), which gets the old file's access (a
// missing file's new one: what a new file gets in dir), and is named over
// the old one at the close. True when that file is open; false with
// nothing pending where the text is to be written in place instead (see
// InPlaceAfter), false with the code pending on any other failure.
bool OpenReplacement(IoState& io, TextFile& f, int dir, const char* name, const FileFacts& old,
                     const char* acl, int acl_len) {
  if (strchr(name, '/') != nullptr) return false;
  f.label = name;  // a failure here is this file's
  int stage = OpenStage(io, dir);
  int fd = stage;
  if (stage >= 0) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    unsigned mode = old.kind == FileFacts::kMissing ? 0666 : 0600;
    fd = io.fs->OpenAt(stage, name, kFlags, mode);
    if (fd == -EEXIST && io.fs->UnlinkAt(stage, name) == 0)
      fd = io.fs->OpenAt(stage, name, kFlags, mode);
  }
  int r = fd < 0 ? fd : 0;
  if (r == 0 && old.kind != FileFacts::kMissing) r = ShareLikeOld(io, fd, old, acl, acl_len);
  if (r == 0) r = io.fs->Facts(fd, &f.made);
  if (r < 0 && fd >= 0) {
    io.fs->Close(fd);
    io.fs->UnlinkAt(stage, name);
  }
  if (r < 0 && stage >= 0) CloseStage(io, dir, stage);
  if (InPlaceAfter(r)) return false;
  if (r == -EINTR) {
    io.interrupted = true;
  } else if (r < 0) {
    Concerns(io, f);
    SetPending(io, CodeForErrno(-r, false));
  }
  if (r < 0) return false;
  f.fd = fd;
  f.dir = dir;
  f.name = name;
  f.stage = stage;
  f.replacing = true;
  f.mode = TextFile::kOutput;
  return true;
}

// The replacement's text is on the disk: it takes the old file's name, and
// the directory is synced so that the new name lasts. Only the file the run
// made is renamed, from the stage's handle (whatever its name is by now);
// where anything failed, the old file stays as it was and the new one goes.
void FinishReplacement(IoState& io, TextFile& f) {
  bool clean = io.pending == 0 && !io.interrupted;
  FileFacts at;
  bool mine = io.fs->FactsAt(f.stage, f.name, &at) == 0 && SameFacts(at, f.made);
  if (clean && mine) {
    int r = io.fs->RenameAt(f.stage, f.name, f.dir, f.name);
    if (r == 0) {
      CloseStage(io, f.dir, f.stage);
      f.stage = -1;
      int code = SyncOut(io, f.dir);
      if (code != 0) SetPending(io, code);
      return;
    }
    SetPending(io, CodeForErrno(-r, false));
  }
  // Another run of the same user's may have replaced it in the stage
  // meanwhile (where no writers' lock was had): its own then goes in.
  if (mine) io.fs->UnlinkAt(f.stage, f.name);
  CloseStage(io, f.dir, f.stage);
  f.stage = -1;
}

// A new file takes the old one's place where that changes nothing but the
// text: no file was there, or a regular one of the run's owner with one
// name, so the new one, given its access, is for the same users
// (OpenReplacement). Any other is written in place, as is any file where no
// new one can be made, and its old text's first bytes are kept (64 KiB, far
// more than a snapshot's text covers), to be put back when the new one
// cannot be written whole.
void OpenDataForWriting(IoState& io, TextFile& f, int dir, const char* name, bool in_place) {
  FileFacts old;
  if (!in_place && io.fs->FactsAt(dir, name, &old) == 0 && old.kind == FileFacts::kMissing) {
    StartOpening(io, f);
    if (OpenReplacement(io, f, dir, name, old, nullptr, 0) || io.pending != 0 || io.interrupted) {
      return;
    }
  }
  // The opening checks what stands at the name, and makes a missing file.
  // Its handle goes before the new file's is made: a run needs no more
  // handles than one for each file and the stage. (Whatever stands at the
  // name then, the rename replaces the name, not what a link there points
  // to.)
  if (!OpenHandle(io, f, dir, name, O_RDWR | O_CREAT, kData)) return;
  char acl[kAccessListSize];
  int acl_len = 0;
  if (!in_place && io.fs->Facts(f.fd, &old) == 0 && old.uid == io.fs->RunOwner() &&
      old.links == 1 && (acl_len = io.fs->ReadAccessList(f.fd, acl, sizeof acl)) >= 0) {
    int opened = f.fd;
    io.fs->Close(opened);
    if (OpenReplacement(io, f, dir, name, old, acl, acl_len)) return;
    f.fd = -1;
    if (io.pending != 0 || io.interrupted) return;
    if (!OpenHandle(io, f, dir, name, O_RDWR | O_CREAT, kData)) return;  // in place, then
  }
  off_t size = io.fs->Seek(f.fd, 0, SEEK_END);
  int r = size < 0 ? static_cast<int>(size) : 0;
  size_t n = size < static_cast<off_t>(sizeof f.in) ? static_cast<size_t>(size) : sizeof f.in;
  if (r == 0 && n > 0) r = ReadAt(io, f, 0, f.in, n);
  if (r == 0 && n > 0) {
    off_t at = io.fs->Seek(f.fd, 0, SEEK_SET);
    r = at < 0 ? static_cast<int>(at) : 0;
  }
  if (r < 0) {
    Abandon(io, f, -r);
    return;
  }
  f.old_size = size;
  f.in_len = n;
  f.overwriting = true;
  f.mode = TextFile::kOutput;
}

char* OutputRoom(IoState& io, TextFile& f, size_t n, const Location* at) {
  if (io.pending != 0 || io.interrupted || f.mode != TextFile::kOutput) return nullptr;
  ReleaseHeldOutput(io, &f);
  if (io.pending != 0 || io.interrupted || n > kPieceSize) return nullptr;
  size_t start = f.out_len;
  size_t piece_end = (start / kPieceSize + 1) * kPieceSize;
  if (start + n >= piece_end) {  // the piece fills: it is noted as Write notes it
    f.out_len = piece_end;
    bool kept = KeepPiece(io, f, piece_end, at);
    f.out_len = start;
    if (!kept) return nullptr;
  }
  f.out_len = start + n;
  return f.out + start;
}

void Write(IoState& io, TextFile& f, const char* s, size_t n, const Location* at) {
  if (char* room = OutputRoom(io, f, n, at)) {  // the common line
    memcpy(room, s, n);
    return;
  }
  if (io.pending != 0 || io.interrupted) return;
  if (f.mode != TextFile::kOutput) {
    SetPending(io, kNotOpenForOutput);
    return;
  }
  while (n > 0) {
    size_t piece_end = (f.out_len / kPieceSize + 1) * kPieceSize;
    size_t k = n < piece_end - f.out_len ? n : piece_end - f.out_len;
    memcpy(f.out + f.out_len, s, k);
    f.out_len += k;
    s += k;
    n -= k;
    if (f.out_len < piece_end) break;
    if (KeepPiece(io, f, piece_end, at)) continue;
    Flush(io, f);
    if (io.pending != 0 || io.interrupted) return;
  }
}

void WriteText(IoState& io, TextFile& f, const Text& t, const Location* at) {
  Write(io, f, t.data, t.len, at);
}

void Close(IoState& io, TextFile& f) {
  if (f.mode == TextFile::kClosed) return;
  bool clean = io.pending == 0 && !io.interrupted;
  Concerns(io, f);
  ReleaseHeldOutput(io, &f);
  if (f.mode == TextFile::kOutput && f.appending) {
    if (io.pending == 0 && !io.interrupted) AppendLocked(io, f, true);
  } else if (f.mode == TextFile::kOutput) {
    if (io.pending == 0) {
      Flush(io, f);  // the held pieces and the last one, in one write
    } else {
      ReleaseHeldOutput(io);
    }
    if (f.overwriting) {
      FinishOverwrite(io, f);
    } else if (f.replacing) {
      int code = io.pending == 0 ? SyncOut(io, f.fd) : 0;
      if (code != 0) SetPending(io, code);
    } else {
      int code = SyncOut(io, f.fd);
      if (code != 0) SetPending(io, code);
    }
  }
  int r = io.fs->Close(f.fd);
  if (r < 0) SetPending(io, CodeForErrno(-r, f.mode == TextFile::kInput));
  if (f.replacing) FinishReplacement(io, f);
  f.short_of_room = f.replacing && clean && io.pending == kDiskFull;
  f.fd = -1;
  f.mode = TextFile::kClosed;
  f.out_len = 0;
  f.replacing = false;
  EndHold(io, f);
}

void Release(IoState& io, TextFile& f) {
  ReleaseHeldOutput(io);  // the held pieces count as written
  EndHold(io, f);
  if (f.mode == TextFile::kClosed) return;
  io.fs->Close(f.fd);
  if (f.replacing) {  // the old file stays whole
    io.fs->UnlinkAt(f.stage, f.name);
    CloseStage(io, f.dir, f.stage);
    f.stage = -1;
  }
  f.fd = -1;
  f.mode = TextFile::kClosed;
  f.out_len = 0;
  f.replacing = false;
}
