/*
 * Delays one file's whole pieces so that they go out in one write, yet ahead of other output.
 * HoldPieces picks the file, KeepPiece notes each filled piece, and ReleaseHeldOutput hands them
 * to WritePieces, which ends the hold even on failure.
 */
#include "common/held_output.h"

#include <errno.h>

#include <cstring>

#include "common/file_steps.h"

void HoldPieces(IoState& io, TextFile& f, size_t limit) {
  ReleaseHeldOutput(io);  // what another file holds was written before
  io.held.holding = false;
  io.held.file = limit > 0 ? &f : nullptr;
  io.held.limit = limit;
}

bool KeepPiece(IoState& io, TextFile& f, size_t piece_end, const Location* at) {
  if (io.held.file != &f) return false;
  // Slots count from 0: a piece ending at byte 256 goes to slot 1.
  io.held.filled_at[piece_end / kPieceSize - 1] = at != nullptr ? *at : kNoLocation;
  if (f.out_len >= io.held.limit || f.appending) return false;  // an appended piece goes in at once
  io.held.holding = true;
  return true;
}

void ReleaseHeldOutput(IoState& io, const TextFile* to) {
  TextFile* f = io.held.file;
  if (f == nullptr || !io.held.holding || to == f) return;
  WritePieces(io, *f, f->out_len / kPieceSize * kPieceSize, true);
}

void WritePieces(IoState& io, TextFile& f, size_t n, bool earlier) {
  Concerns(io, f);
  size_t done = 0;
  int code = WriteOut(io, f.fd, f.out, n, &done);
  if (code == -EINTR) {
    io.interrupted = true;
    f.out_len = 0;  // the program ends here as a Ctrl-Break
  } else if (code != 0) {
    if (earlier || io.pending == 0) {
      // With 135 bytes done, 135 / 128 gives 1: the second piece failed.
      size_t piece = done / kPieceSize;
      bool held = io.held.file == &f && io.held.holding && piece < n / kPieceSize;
      io.pending = code;
      io.held.failed_at = held ? io.held.filled_at[piece] : kNoLocation;
    }
    f.out_len = 0;  // the program ends here: nothing more goes out
  } else {
    // The kept tail may overlap its new place, so memcpy would not do.
    memmove(f.out, f.out + n, f.out_len - n);
    f.out_len -= n;
  }
  if (io.held.file == &f) io.held.holding = false;
}

void EndHold(IoState& io, const TextFile& f) {
  if (io.held.file == &f) io.held.holding = false;
}
