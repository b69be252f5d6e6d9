#ifndef QV_TESTS_RECORD_LINES_H_
#define QV_TESTS_RECORD_LINES_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/number_text.h"

/// A log line in the logger's fixed columns, with CR LF, made here so that
/// the converter's tests need no logger: the value right-aligned in
/// columns 61 to 66 with two decimals, then the degree sign and C.
inline std::string Record(uint16_t day, uint16_t hour, double mean) {
  char head[96];
  snprintf(head, sizeof head, "Datum: %02u.03.2026       Uhrzeit: %02u:07:02       Temperatur: ",
           static_cast<unsigned>(day), static_cast<unsigned>(hour));
  Text value;
  AppendFixed(value, mean, 6, 2);
  return head + std::string(value.data, value.len) + "\370C\r\n";
}

#endif  // QV_TESTS_RECORD_LINES_H_
