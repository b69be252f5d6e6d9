/*
 * Turns the system time into local calendar fields; struct tm counts months from 0 and years from
 * 1900, hence the additions.
 */
#include "logger/clock.h"

#include <ctime>

DateTime SystemClock::Now() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return DateTime{
      static_cast<uint16_t>(local.tm_mday),        static_cast<uint16_t>(local.tm_mon + 1),
      static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_hour),
      static_cast<uint16_t>(local.tm_min),         static_cast<uint16_t>(local.tm_sec)};
}
