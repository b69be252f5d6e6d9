#ifndef QV_COMMON_RECORD_LAYOUT_H_
#define QV_COMMON_RECORD_LAYOUT_H_

#include <cstddef>

// A log record is one line of fixed columns:
//   Datum: DD.MM.YYYY       Uhrzeit: HH:MM:SS       Temperatur: VVVVVV°C
// The logger writes it from these texts, the converter reads its fields
// at these columns, and /C checks a whole record against both.

/// The degree sign in code page 437.
constexpr char kDegree = static_cast<char>(0xF8);

/// The record's fixed texts and where each begins (from 0): the date
/// follows the first, the time the second, the value field the third.
constexpr char kDateLabel[] = "Datum: ";
constexpr char kTimeLabel[] = "       Uhrzeit: ";
constexpr char kValueLabel[] = "       Temperatur: ";
constexpr size_t kDateLabelAt = 0;
constexpr size_t kTimeLabelAt = 17;
constexpr size_t kValueLabelAt = 41;

/// Where a record's field stands in its line: first position (from 1) and
/// width.
struct FieldAt {
  size_t first;
  size_t width;
  /// The field's first character in a line that reaches past it.
  const char* In(const char* line) const { return line + first - 1; }
};
/// The date, DD.MM.YYYY.
constexpr FieldAt kDateAt{8, 10};
/// The time, HH:MM:SS.
constexpr FieldAt kTimeAt{34, 8};
/// The whole value field: the value right-aligned in at least six columns,
/// then the degree sign and "C".
constexpr FieldAt kValueFieldAt{61, 6};
/// The five columns of the value field that the fixed-column exports read
/// (its first column, where a minus or a hundreds digit stands, is not).
constexpr FieldAt kValueAt{62, 5};

/// The length of a record with a value of six columns, before its CR LF.
constexpr size_t kRecordLength = 68;

#endif  // QV_COMMON_RECORD_LAYOUT_H_
