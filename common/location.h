#ifndef QV_COMMON_LOCATION_H_
#define QV_COMMON_LOCATION_H_

#include <cstdint>

/// The place of a check as the run-time error message names it. {0, 0} is
/// no place: the check that looks next.
struct Location {
  uint16_t segment;
  uint16_t offset;
};

/// True for a real place.
inline bool IsPlace(Location at) { return at.segment != 0 || at.offset != 0; }

#endif  // QV_COMMON_LOCATION_H_
