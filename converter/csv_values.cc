#include "converter/csv_values.h"

#include <cstring>

#include "common/failed_reading.h"
#include "common/line_reader.h"
#include "common/number_text.h"
#include "converter/all_values.h"
#include "converter/check_locations.h"
#include "converter/log_record.h"
#include "converter/whole_lines.h"

namespace {

constexpr char kHeader[] = "zeitpunkt,grad\r\n";
// The value field's first character (from 0) and least width: its text
// runs up to the degree sign.
constexpr size_t kValueFrom = kValueFieldAt.first - 1;
constexpr size_t kValueWidth = kValueFieldAt.width;

// The number of n digits at s, or -1 when one is no digit.
int Digits(const char* s, size_t n) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!IsDecimalDigit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool Has(const char* line, size_t at, const char* text) {
  return memcmp(line + at, text, strlen(text)) == 0;
}

// DD.MM.YYYY of a day that exists.
bool IsDate(const char* d, int* day, int* month, int* year) {
  if (d[2] != '.' || d[5] != '.') return false;
  *day = Digits(d, 2);
  *month = Digits(d + 3, 2);
  *year = Digits(d + 6, 4);
  if (*day < 1 || *month < 1 || *month > 12 || *year < 1) return false;  // the year 0000 is none
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  int days = *month == 2 && !leap ? 28 : kDays[*month - 1];
  return *day <= days;
}

// HH:MM:SS of a time of day.
bool IsTime(const char* t) {
  if (t[2] != ':' || t[5] != ':') return false;
  int h = Digits(t, 2);
  int m = Digits(t + 3, 2);
  int s = Digits(t + 6, 2);
  return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60;
}

// The value field as the logger writes it: blanks that right-align it in
// kValueWidth, then an optional minus, digits without a leading zero (but
// for a lone 0), a point and two digits. The text's first character and
// length, and the value in hundredths; false for any other.
bool IsValue(const char* f, size_t n, const char** text, size_t* len, long* hundredths) {
  size_t i = 0;
  while (i < n && f[i] == ' ') ++i;
  if (i > 0 && n != kValueWidth) return false;  // blanks only fill the least width
  *text = f + i;
  *len = n - i;
  bool minus = i < n && f[i] == '-';
  if (minus) ++i;
  size_t digits = 0;
  long v = 0;
  if (i + 1 < n && f[i] == '0' && IsDecimalDigit(f[i + 1])) return false;  // a leading zero
  while (i < n && IsDecimalDigit(f[i]) && digits < 12) {
    v = v * 10 + (f[i++] - '0');
    ++digits;
  }
  if (digits == 0 || i + 3 != n || f[i] != '.' || !IsDecimalDigit(f[i + 1]) ||
      !IsDecimalDigit(f[i + 2])) {
    return false;
  }
  v = v * 100 + (f[i + 1] - '0') * 10 + (f[i + 2] - '0');
  *hundredths = minus ? -v : v;
  return true;
}

// Writes one CSV line, or counts the line that is no record.
bool WriteCsvLine(Program& p, ConverterState& s, const char* line, size_t n) {
  char out[kCsvLineSize];
  size_t len = CsvLine(line, n, out);
  if (len == 0) {
    ++s.SkippedLines;
    return true;
  }
  constexpr Location here = At(ConverterCheck::kCsvLine);
  Write(p.io, s.Export, out, len, &here);
  return Check(p, here);
}

// The careful way's line, as ReadLogRecord left it.
bool ExportCsvLine(Program& p, ConverterState& s) {
  return WriteCsvLine(p, s, s.LineBuffer.data, s.LineBuffer.len);
}

// Any line that lies whole in the input block: /C examines each itself.
const char* PeekWholeCsvLine(const ConverterState& s, size_t* n) {
  return PeekWholeLine(s.Input, n, kRecordLength);
}

}  // namespace

size_t CsvLine(const char* line, size_t n, char* out) {
  size_t value_end = n - 2;
  if (n < kValueFrom + kValueWidth + 2 || line[value_end] != kDegree || line[n - 1] != 'C' ||
      !Has(line, kDateLabelAt, kDateLabel) || !Has(line, kTimeLabelAt, kTimeLabel) ||
      !Has(line, kValueLabelAt, kValueLabel)) {
    return 0;
  }
  int day = 0;
  int month = 0;
  int year = 0;
  const char* text = nullptr;
  size_t len = 0;
  long hundredths = 0;
  const char* date = kDateAt.In(line);  // DD.MM.YYYY
  const char* hms = kTimeAt.In(line);
  if (!IsDate(date, &day, &month, &year) || !IsTime(hms) ||
      !IsValue(line + kValueFrom, value_end - kValueFrom, &text, &len, &hundredths)) {
    return 0;
  }
  char* o = out;
  memcpy(o, date + 6, 4);  // YYYY-MM-DD from DD.MM.YYYY
  o[4] = '-';
  memcpy(o + 5, date + 3, 2);
  o[7] = '-';
  memcpy(o + 8, date, 2);
  o[10] = ' ';
  memcpy(o + 11, hms, kTimeAt.width);
  o[19] = ',';
  o += 20;
  if (hundredths >= kLowestRealHundredths) {
    memcpy(o, text, len);
    o += len;
  }
  memcpy(o, "\r\n", 2);
  return static_cast<size_t>(o + 2 - out);
}

bool ExportCsvValues(Program& p, ConverterState& s) {
  constexpr Location here = At(ConverterCheck::kCsvHeader);
  Write(p.io, s.Export, kHeader, sizeof kHeader - 1, &here);
  if (!Check(p, here)) return false;
  if (!PassOverRecords(p, s, ExportCsvLine, TakeWholeLines<PeekWholeCsvLine, WriteCsvLine>))
    return false;
  if (s.SkippedLines == 0) return true;
  Text line = MakeText(
      "\x9A"
      "bergangene Zeilen: ");
  AppendInteger(line, static_cast<long long>(s.SkippedLines), 0);
  return ShowLine(p, line, At(ConverterCheck::kSkippedLines));
}
