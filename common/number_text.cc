#include "common/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kCutDigits = 12;    // significant digits taken from the value
constexpr int kShownDigits = 11;  // significant digits shown
constexpr int kMaxDecimals = 11;

void AppendPadded(Text& t, const char* s, size_t n, int width) {
  for (int pad = width - static_cast<int>(n); pad > 0; --pad) AppendChar(t, ' ');
  Append(t, s, n);
}

// Exact decimal digits of a finite positive double: digits[0..n) with the
// value being 0.d1d2d3... times 10^point. Returns n. to_chars in scientific
// form with 770 decimals gives the whole expansion (a double has at most
// 767 significant digits), so nothing has been rounded yet.
int ExactDigits(double ax, char* digits, int* point) {
  char buf[800];
  char* end = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific, 770).ptr;
  char* e = static_cast<char*>(memchr(buf, 'e', static_cast<size_t>(end - buf)));
  int n = 0;
  digits[n++] = buf[0];
  for (const char* c = buf + 2; c < e; ++c) digits[n++] = *c;
  while (n > 1 && digits[n - 1] == '0') --n;
  int exp10 = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exp10);
  *point = exp10 + 1;
  return n;
}

constexpr int kMaxExponent = 63;

int HexValue(char c) {
  if (IsDecimalDigit(c)) return c - '0';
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
    int d =
        base == 16 ? HexValue(t.data[*i]) : (IsDecimalDigit(t.data[*i]) ? t.data[*i] - '0' : -1);
    if (d < 0) break;
    if (v <= kMaxExponent) v = v * base + d;
  }
  if (*i == start) return false;
  if (v > kMaxExponent) *too_large = true;
  *exponent = static_cast<int>(negative ? -v : v);
  return true;
}

}  // namespace

void AppendInteger(Text& t, long long n, int width) {
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  AppendPadded(t, buf, static_cast<size_t>(end - buf), width);
}

void AppendFixed(Text& t, double x, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxDecimals) decimals = kMaxDecimals;
  double ax = std::fabs(x);
  if (!std::isfinite(ax)) ax = 0;  // never reached by either program

  // Places: place[0] is the highest integer digit, the last one the
  // decimals-th decimal. One spare place in front takes the carry.
  char exact[800];
  int n = 0;
  int point = 1;
  if (ax != 0) n = ExactDigits(ax, exact, &point);
  if (n > kCutDigits) n = kCutDigits;
  int int_digits = point > 0 ? point : 1;
  int places = 1 + int_digits + decimals;
  char place[330];  // at most 1 + 309 + 11
  // weight of place[i] is 10^(int_digits - i)
  auto digit_at = [&](int weight) -> char {
    int index = point - 1 - weight;  // exact[index] has this weight
    return (index >= 0 && index < n) ? static_cast<char>(exact[index] - '0') : 0;
  };
  for (int i = 0; i < places; ++i) place[i] = digit_at(int_digits - i);
  if (digit_at(-decimals - 1) >= 5) {
    int i = places - 1;
    while (place[i] == 9) place[i--] = 0;
    ++place[i];
  }
  int first = 0;
  while (first < places && place[first] == 0) ++first;
  for (int i = first + kShownDigits; i < places; ++i) place[i] = 0;

  char out[420];
  size_t len = 0;
  if (x < 0) out[len++] = '-';
  int int_end = places - decimals;  // places before int_end are integer digits
  int lead = first < int_end ? first : int_end - 1;
  for (int i = lead; i < int_end; ++i) out[len++] = static_cast<char>('0' + place[i]);
  if (decimals > 0) {
    out[len++] = '.';
    for (int i = int_end; i < places; ++i) out[len++] = static_cast<char>('0' + place[i]);
  }
  AppendPadded(t, out, len, width);
}

int ReadNumberText(const Text& t, double* value) {
  *value = 0;
  if (t.len == 5 && ReadFieldValue(t.data, value)) return 0;
  // The common text, a plain decimal ("23.45", " -3.50"), goes to
  // from_chars as it stands; anything else is made canonical first.
  size_t start = 0;
  while (start < t.len && t.data[start] == ' ') ++start;
  const char* p = t.data + start;
  const char* end = t.data + t.len;
  const char* first = p < end && *p == '-' ? p + 1 : p;
  if (first < end && (IsDecimalDigit(*first) || *first == '.')) {
    double v = 0;
    std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::fixed);
    if (r.ec == std::errc() && r.ptr == end) {
      *value = v == 0 ? 0.0 : v;  // zero is never negative
      return 0;
    }
  }

  // The number again, as "-0123.45e-6", for from_chars to round: correctly,
  // and whatever the locale says a decimal point is.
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
  for (; i < t.len && IsDecimalDigit(t.data[i]); ++i, ++digits) canon[n++] = t.data[i];
  bool point = i < t.len && t.data[i] == '.';
  if (point) {
    canon[n++] = '.';
    for (++i; i < t.len && IsDecimalDigit(t.data[i]); ++i) canon[n++] = t.data[i];
  }
  // An error position is the first character not taken, i + 1; at the end of
  // the text that is its length + 1.
  if (digits == 0 && !point) return static_cast<int>(i + 1);
  int exponent = 0;
  bool too_large = false;
  if (i < t.len && (t.data[i] == 'E' || t.data[i] == 'e')) {
    ++i;
    if (!ReadExponent(t, &i, &exponent, &too_large)) return static_cast<int>(i + 1);
  }
  if (i < t.len) return static_cast<int>(i + 1);
  if (too_large) return static_cast<int>(t.len + 1);
  size_t mantissa = n;
  char* canon_end = canon + n;
  if (exponent != 0) {
    *canon_end++ = 'e';
    canon_end = std::to_chars(canon_end, canon + sizeof canon, exponent).ptr;
  }
  double v = 0;
  if (std::from_chars(canon, canon_end, v).ec == std::errc::result_out_of_range) {
    // Out of range below is 0, as the nearest double; above, no number. A
    // mantissa of 1 or more reaches no further down than 1e-63.
    double m = 0;
    std::from_chars(canon, canon + mantissa, m);
    if (std::fabs(m) >= 1) return static_cast<int>(t.len + 1);
    v = 0;
  }
  *value = v == 0 ? 0.0 : v;  // zero is never negative
  return 0;
}
