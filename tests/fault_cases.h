#ifndef QV_TESTS_FAULT_CASES_H_
#define QV_TESTS_FAULT_CASES_H_

// The ways each file operation fails in the fault matrices, and what their
// runs are measured by.
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "common/text_file.h"
#include "tests/failure_codes.h"
#include "tests/memory_file_system.h"

namespace fault_cases {

using Kind = MemoryFileSystem::OpKind;

/// One way for one operation to fail.
struct Fault {
  int err;
  bool short_write;
};

inline std::vector<Fault> FaultsFor(Kind kind) {
  switch (kind) {
    case Kind::kOpen:
      return {{EACCES, false}, {EMFILE, false}};
    case Kind::kWrite:
      return {
          {ENOSPC, false}, {EFBIG, false}, {EIO, false}, {0, true}};  // EFBIG: a file-size limit
    case Kind::kLock:
    case Kind::kLockWrite:
      // EINTR: a Ctrl-C ended the wait; ETIMEDOUT: the wait's bound passed
      return {{ENOLCK, false}, {EINTR, false}, {ETIMEDOUT, false}};
    case Kind::kUnlock:
      return {{ENOLCK, false}};
    default:
      return {{EIO, false}};
  }
}

inline const char* KindName(Kind kind) {
  static const char* const kNames[] = {"open",     "read",   "write",  "seek",
                                       "truncate", "sync",   "close",  "lock",
                                       "unlock",   "change", "rename", "write lock"};
  return kNames[kind];
}

// How many run-time error messages the standard output holds, -1 when it
// holds anything else.
inline int Messages(const std::string& output) {
  const std::string form = "Runtime error ddd at hhhh:hhhh.\r\n";
  if (output.size() % form.size() != 0) return -1;
  for (size_t at = 0; at < output.size(); at += form.size()) {
    for (size_t i = 0; i < form.size(); ++i) {
      char c = output[at + i];
      bool fits = form[i] == 'd'   ? isdigit(static_cast<unsigned char>(c)) != 0
                  : form[i] == 'h' ? isxdigit(static_cast<unsigned char>(c)) != 0 && !islower(c)
                                   : c == form[i];
      if (!fits) return -1;
    }
  }
  return static_cast<int>(output.size() / form.size());
}

// The code a failure of this errno gives, from the independent table.
inline int CodeOf(const Fault& f, bool reading) {
  if (f.short_write) return 101;  // the disk took fewer bytes than given
  return failure_codes::CodeFor(f.err, reading);
}

inline bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace fault_cases

#endif  // QV_TESTS_FAULT_CASES_H_
