#ifndef QV_COMMON_FAILED_READING_H_
#define QV_COMMON_FAILED_READING_H_

// The bound below which a logged value is no temperature: a failed reading
// (-9999) among the five pulls their mean far below anything real. The
// plot script and the SQLite log recipe hold the same number; a test
// compares them with this one.

/// The lowest real value, in hundredths of a degree: -273.15.
constexpr long kLowestRealHundredths = -27315;

/// The same bound in degrees.
constexpr double kLowestReal = kLowestRealHundredths / 100.0;

#endif  // QV_COMMON_FAILED_READING_H_
