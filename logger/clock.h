#ifndef QV_LOGGER_CLOCK_H_
#define QV_LOGGER_CLOCK_H_

#include <cstdint>

/// The date and time of a run, as the operating system gives them.
struct DateTime {
  uint16_t day;
  uint16_t month;
  uint16_t year;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};

/// The operating system's date and time services.
class Clock {
 public:
  virtual ~Clock() = default;
  /// The date and time now.
  virtual DateTime Now() = 0;
};

/// Local time of the system clock.
class SystemClock : public Clock {
 public:
  DateTime Now() override;
};

#endif  // QV_LOGGER_CLOCK_H_
