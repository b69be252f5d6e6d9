#ifndef QV_TESTS_FAILURE_CODES_H_
#define QV_TESTS_FAILURE_CODES_H_

// What a failure of the operating system leaves pending, written down from
// the programs' failure rules, not from their code, so that a test that
// compares against it can catch a wrong mapping: 2 file not found, 3 path
// not found, 4 too many open files, 5 access denied, 101 disk full, 150
// write-protected, 152 drive not ready, and 150 + 10 (write fault) or
// 150 + 11 (read fault) for any other device error.
#include <cerrno>

namespace failure_codes {

struct FailureCode {
  int err;
  bool reading;  // a failed read, not another operation
  int code;
};

inline constexpr FailureCode kTable[] = {
    {ENOENT, false, 2},  {ENOTDIR, false, 3},  {ENAMETOOLONG, false, 3}, {ELOOP, false, 3},
    {EMFILE, false, 4},  {ENFILE, false, 4},   {EACCES, false, 5},       {EPERM, false, 5},
    {ETXTBSY, false, 5}, {ENOLCK, false, 160}, {ENOSPC, false, 101},     {EDQUOT, false, 101},
    {EFBIG, false, 101}, {EROFS, false, 150},  {ENXIO, false, 152},      {ENOMEDIUM, false, 152},
    {EIO, false, 160},   {EIO, true, 161},
};

/// The code for err, or -1 when the table lacks it (a test then fails).
inline int CodeFor(int err, bool reading) {
  for (const FailureCode& c : kTable) {
    if (c.err == err && c.reading == reading) return c.code;
  }
  return -1;
}

}  // namespace failure_codes

#endif  // QV_TESTS_FAILURE_CODES_H_
