#include <errno.h>
#include <fcntl.h>

#include <cstring>

#include "common/file_steps.h"

namespace {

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
