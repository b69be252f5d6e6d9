#ifndef QV_COMMON_NUMBER_TEXT_H_
#define QV_COMMON_NUMBER_TEXT_H_

#include "common/text.h"

/// Appends n in decimal, right-aligned in `width` columns with leading
/// blanks; a longer text is written whole.
void AppendInteger(Text& t, long long n, int width);

/// Appends the fixed-point text of x: a "-" when x is negative, the integer
/// digits, and when `decimals` is above 0 a "." and that many decimals
/// (at most 11). The magnitude is cut after 12 significant digits, then the
/// next digit after the last decimal rounds it (halves away from zero); at
/// most 11 significant digits are shown, later places as 0. Leading blanks
/// fill up to `width`.
void AppendFixed(Text& t, double x, int width, int decimals);

/// Reads a number text: leading blanks, a sign, digits with an optional
/// point, an optional exponent (decimal, or $ and hexadecimal digits, from
/// -63 to 63), and nothing after. Returns the error position, 0 when valid;
/// an invalid text or one too large gives the value 0, and zero is never
/// negative. Independent of the locale.
int ReadNumberText(const Text& t, double* value);

/// A decimal digit.
inline bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

/// Reads the five characters that the log's value field leaves after its
/// first column ("dd.dd", " d.dd" or "-d.dd") as whole hundredths divided
/// by 100, which rounds once, correctly, to the same number ReadNumberText
/// gives. False for any other text. Inline, since /M reads one a record.
inline bool ReadFieldValue(const char* c, double* value) {
  if (c[2] != '.' || !IsDecimalDigit(c[1]) || !IsDecimalDigit(c[3]) || !IsDecimalDigit(c[4]))
    return false;
  int tens = 0;
  if (IsDecimalDigit(c[0])) {
    tens = c[0] - '0';
  } else if (c[0] != ' ' && c[0] != '-') {
    return false;
  }
  int hundredths = tens * 1000 + (c[1] - '0') * 100 + (c[3] - '0') * 10 + (c[4] - '0');
  double v = hundredths / 100.0;
  *value = c[0] == '-' && hundredths != 0 ? -v : v;  // zero is never negative
  return true;
}

#endif  // QV_COMMON_NUMBER_TEXT_H_
