#include "converter/day_extremes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/number_text.h"
#include "converter/converter.h"

namespace {

constexpr int kMaxExponent = 63;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the exponent's digits from t.data[*i]: decimal, or $ and hexadecimal.
// False when there are none; a value out of range sets *too_large.
bool ReadExponent(const Text& t, size_t* i, int* exponent, bool* too_large) {
  bool negative = false;
  if (*i < t.len && (t.data[*i] == '+' || t.data[*i] == '-')) negative = t.data[(*i)++] == '-';
  int base = 10;
  if (*i < t.len && t.data[*i] == '$') {
    base = 16;
    ++*i;
  }
  long long v = 0;
  size_t start = *i;
  for (; *i < t.len; ++*i) {
    int d = base == 16 ? HexValue(t.data[*i]) : (IsDigit(t.data[*i]) ? t.data[*i] - '0' : -1);
    if (d < 0) break;
    if (v <= kMaxExponent) v = v * base + d;
  }
  if (*i == start) return false;
  if (v > kMaxExponent) *too_large = true;
  *exponent = static_cast<int>(negative ? -v : v);
  return true;
}

void FoldNumber(DayGroup& day, double number) {
  if (number > day.DayMaximum) day.DayMaximum = number;
  if (number < day.DayMinimum) day.DayMinimum = number;
}

double NumberOf(const Text& value_text) {
  double number = 0;
  ReadNumberText(value_text, &number);  // an invalid text counts as 0
  return number;
}

}  // namespace

int ReadNumberText(const Text& t, double* value) {
  *value = 0;
  // The number again, as "-0123.45e-6", for the C library to round.
  char canon[Text::kMax + 16];
  size_t n = 0;
  size_t i = 0;
  while (i < t.len && t.data[i] == ' ') ++i;
  if (i < t.len && (t.data[i] == '+' || t.data[i] == '-')) {
    if (t.data[i] == '-') canon[n++] = '-';
    ++i;
  }
  canon[n++] = '0';
  size_t digits = 0;
  for (; i < t.len && IsDigit(t.data[i]); ++i, ++digits) canon[n++] = t.data[i];
  bool point = i < t.len && t.data[i] == '.';
  if (point) {
    canon[n++] = '.';
    for (++i; i < t.len && IsDigit(t.data[i]); ++i) canon[n++] = t.data[i];
  }
  // An error position is the first character not taken, i + 1; at the end of
  // the text that is its length + 1.
  if (digits == 0 && !point) return static_cast<int>(i + 1);
  int exponent = 0;
  bool too_large = false;
  if (i < t.len && (t.data[i] == 'E' || t.data[i] == 'e')) {
    ++i;
    if (!ReadExponent(t, &i, &exponent, &too_large)) {
      return static_cast<int>(i + 1);
    }
  }
  if (i < t.len) return static_cast<int>(i + 1);
  if (too_large) return static_cast<int>(t.len + 1);
  snprintf(canon + n, sizeof canon - n, "e%d", exponent);
  double v = strtod(canon, nullptr);
  if (!std::isfinite(v)) return static_cast<int>(t.len + 1);
  *value = v == 0 ? 0.0 : v;  // zero is never negative
  return 0;
}

void AppendExtremeText(Text& t, double value) {
  Text fixed;
  AppendFixed(fixed, value, 5, 2);  // never shorter than 5
  AppendWithDecimalComma(t, fixed);
}

bool ExportDayExtremes(Program& p, ConverterState& s, Text date) {
  DayGroup& day = s.Day;
  day.DayDate = date;
  day.DayMinimum = day.DayMaximum = NumberOf(s.ValueField);
  for (;;) {
    ClearFields(s);
    ReadLogRecord(p, s);
    if (!Check(p)) return false;
    if (!Equal(s.DateField, day.DayDate)) break;  // the next day's first entry
    FoldNumber(day, NumberOf(s.ValueField));
    bool at_end = AtEnd(p.io, s.Input);
    if (!Check(p)) return false;
    if (at_end) break;
  }
  s.HasCarriedEntry = true;

  Text line = day.DayDate;
  AppendChar(line, ';');
  AppendExtremeText(line, day.DayMinimum);
  AppendChar(line, ';');
  AppendExtremeText(line, day.DayMaximum);
  Append(line, "\r\n");
  WriteText(p.io, s.Export, line);
  return Check(p);
}
