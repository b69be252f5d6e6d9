#include "common/locked_append.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>

#include "common/file_steps.h"
#include "common/io_codes.h"

namespace {

// The piece stays in the file the run opened and examined, so that it is
// not lost, and the note says that something else stands at its name.
int KeepInOpenedFile(IoState& io, TextFile& f) {
  NoteData(io, kRecordInOpenedFile, f.name);
  return 0;
}

// The opened file is what stands at its name, a link there not followed.
bool AtItsName(IoState& io, TextFile& f) { return IsAtName(*io.fs, f.fd, f.dir, f.name); }

// Under the writers' lock of a piece, what stands at the file's name (no
// link followed) decides where the piece goes: the opened file takes it;
// nothing there: a new file, made as the opening makes it; another regular
// file that the opening would take (the file was archived and a new one put
// there): that one, locked and cut at a Ctrl-Z as the opening does;
// anything else: the opened file, noted. 0 or -errno.
int FollowArchivedFile(IoState& io, TextFile& f, StepLocks* locks) {
  for (int tries = 0; tries < 3; ++tries) {
    if (AtItsName(io, f)) return 0;
    FileFacts at;
    int r = io.fs->FactsAt(f.dir, f.name, &at);
    if (r < 0 || (at.kind != FileFacts::kMissing && at.kind != FileFacts::kRegular)) {
      return KeepInOpenedFile(io, f);
    }
    int flags = O_RDWR | O_APPEND | (at.kind == FileFacts::kMissing ? O_CREAT | O_EXCL : 0);
    int fd = OpenDataHandle(io, f.dir, f.name, flags);
    if (fd == -EINTR) return fd;
    if (fd == -EEXIST || fd == -ENOENT) continue;  // changed meanwhile: look again
    if (fd < 0) return KeepInOpenedFile(io, f);
    if (locks->own) io.fs->Unlock(f.fd);
    io.fs->Close(f.fd);
    f.fd = fd;
    f.line_end_known = false;
    *locks = StepLocks{};
    r = LockOwn(io, f, locks);
    if (r == 0 && locks->guarded) r = CutAtCtrlZ(io, f);
    if (r < 0) return r;
  }
  return AtItsName(io, f) ? 0 : KeepInOpenedFile(io, f);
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

}  // namespace

void AppendLocked(IoState& io, TextFile& f, bool sync) {
  Concerns(io, f);
  StepLocks locks;
  int r = LockForStep(io, f, &locks);
  if (r == 0 && f.name != nullptr) r = FollowArchivedFile(io, f, &locks);
  if (r < 0) {
    UnlockForStep(io, f, &locks);
    if (r == -EINTR) {
      io.interrupted = true;
    } else {
      SetPending(io, CodeForErrno(-r, false));
    }
    f.out_len = 0;
    return;
  }
  char piece[2 + kPieceSize];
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
      // Another writer may append at this moment where no writers' lock
      // was had, so the file is never shortened then: a piece begun stays.
      if (locks.guarded) {
        io.fs->Truncate(f.fd, start);  // a failing cut changes neither code nor message
      } else if (done > 0 && code != -EINTR) {
        NoteData(io, kPartLeft, f.name != nullptr ? f.name : f.label);
        io.note_code = code;
      }
      if (code == -EINTR) {
        io.interrupted = true;
      } else {
        SetPending(io, code);
      }
    }
  }
  UnlockForStep(io, f, &locks);
  f.out_len = 0;
}
