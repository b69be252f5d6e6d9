#include "common/line_reader.h"

#include <errno.h>

#include <cstdint>
#include <cstring>

#include "common/file_steps.h"

namespace {

// Refills the input block; false at the physical end or on a failure.
bool Fill(IoState& io, TextFile& f) {
  if (f.at_physical_end) return false;
  Concerns(io, f);
  const SignalState* s = io.signals;
  bool stop = s != nullptr &&
              ((io.breaks_that_stop_reading > 0 && s->breaks >= io.breaks_that_stop_reading) ||
               s->terminating != 0);
  ssize_t r = stop ? -EINTR : io.fs->Read(f.fd, f.in, TextFile::kInSize);
  if (r == -EINTR) {  // a signal ended the wait, or enough Ctrl-Cs or a termination came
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

// True when the n bytes at p (16 or more) hold no CR, looked at 16 at a
// time, the last 16 perhaps overlapping: for a line of a few dozen
// characters this costs less than memchr's set-up.
bool HoldsNoCr(const char* p, size_t n) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  using Marks = signed char __attribute__((vector_size(16)));
  Bytes cr;
  memset(&cr, '\r', sizeof cr);
  Marks found = {};
  Bytes b;
  for (size_t i = 0; i + sizeof b < n; i += sizeof b) {
    memcpy(&b, p + i, sizeof b);
    found |= b == cr;
  }
  memcpy(&b, p + n - sizeof b, sizeof b);
  found |= b == cr;
  uint64_t halves[2];
  memcpy(halves, &found, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

bool ReadyForInput(IoState& io, TextFile& f) {
  if (f.mode == TextFile::kInput) return true;
  SetPending(io, kNotOpenForInput);
  return false;
}

// The common line: a CR within 255 characters in the block, no Ctrl-Z
// before it, and the byte after it in the block too. False when the line
// needs the careful path.
bool ReadWholeLine(TextFile& f, Text& line) {
  size_t n = 0;
  const char* p = PeekWholeLine(f, &n, 0);
  if (p == nullptr) return false;
  memcpy(line.data, p, n);
  line.len = n;
  SkipPeekedLine(f, n);
  return true;
}

}  // namespace

const char* PeekWholeLine(const TextFile& f, size_t* n, size_t usual) {
  if (f.mode != TextFile::kInput) return nullptr;
  const char* p = f.in + f.in_pos;
  size_t avail = f.in_len - f.in_pos;
  if (usual >= 16 && usual < avail && p[usual] == '\r' && HoldsNoCr(p, usual)) {
    *n = usual;
  } else {
    const void* cr = memchr(p, '\r', avail < Text::kMax + 1 ? avail : Text::kMax + 1);
    if (cr == nullptr) return nullptr;
    *n = static_cast<size_t>(static_cast<const char*>(cr) - p);
  }
  if (*n + 1 >= avail || f.in_pos + *n > f.in_ctrl_z) return nullptr;  // never past a Ctrl-Z
  return p;
}

void SkipPeekedLine(TextFile& f, size_t n) {
  f.in_pos += n + 1;
  if (f.in[f.in_pos] == '\n') ++f.in_pos;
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
