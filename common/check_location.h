#ifndef QV_COMMON_CHECK_LOCATION_H_
#define QV_COMMON_CHECK_LOCATION_H_

#include <cstddef>
#include <cstdint>

/// The place of a check as the run-time error message names it, "SSSS:OOOO".
/// Each check has its own, fixed in its program's table, so that moving
/// code moves no location a user has seen or written down.
struct Location {
  uint16_t segment;
  uint16_t offset;
};

/// No location: a held piece filled where no check follows.
constexpr Location kNoLocation{0, 0};

constexpr bool operator==(Location a, Location b) {
  return a.segment == b.segment && a.offset == b.offset;
}

/// One row of a program's table of check locations: the check (of the
/// program's enumeration) and its location.
template <typename Check>
struct LocationRow {
  Check check;
  Location at;
};

/// A program's table of check locations holds one row per check, in the
/// order of its enumeration, each with a location no other row has, and
/// none is kNoLocation.
template <typename Row, size_t N>
constexpr bool IsLocationTable(const Row (&rows)[N], size_t checks) {
  if (N != checks) return false;
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(rows[i].check) != i || rows[i].at == kNoLocation) return false;
    for (size_t j = 0; j < i; ++j) {
      if (rows[j].at == rows[i].at) return false;
    }
  }
  return true;
}

#endif  // QV_COMMON_CHECK_LOCATION_H_
