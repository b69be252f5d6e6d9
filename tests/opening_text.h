#ifndef QV_TESTS_OPENING_TEXT_H_
#define QV_TESTS_OPENING_TEXT_H_

#include <cstring>
#include <string>

#include "logger/source_opening.h"

/// A source's opening as a test compares it: "ready", "broken", the
/// source's own reason, or "errno ENAME".
inline std::string Seen(const SourceOpening& o) {
  if (o.status == SourceOpening::kReady) return "ready";
  if (o.status == SourceOpening::kBroken) return "broken";
  if (o.reason != nullptr) return o.reason;
  const char* name = strerrorname_np(o.err);
  return std::string("errno ") + (name != nullptr ? name : std::to_string(o.err));
}

#endif  // QV_TESTS_OPENING_TEXT_H_
