#include "common/number_text.h"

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

// A big unsigned integer in base 10^9, least significant limb first. 100
// limbs hold 900 digits: enough for the largest double (309 digits) and for
// the mantissa times 5^1126 that the smallest one needs (803 digits).
struct BigDecimal {
  static constexpr uint32_t kBase = 1000000000u;
  uint32_t limb[100];
  int count;
};

void MultiplySmall(BigDecimal& b, uint32_t factor) {
  uint64_t carry = 0;
  for (int i = 0; i < b.count; ++i) {
    uint64_t v = static_cast<uint64_t>(b.limb[i]) * factor + carry;
    b.limb[i] = static_cast<uint32_t>(v % BigDecimal::kBase);
    carry = v / BigDecimal::kBase;
  }
  while (carry != 0) {
    b.limb[b.count++] = static_cast<uint32_t>(carry % BigDecimal::kBase);
    carry /= BigDecimal::kBase;
  }
}

// Exact decimal digits of a finite positive double: digits[0..n) with the
// value being 0.d1d2d3... times 10^point. Returns n.
int ExactDigits(double ax, char* digits, int* point) {
  int exp2 = 0;
  double frac = std::frexp(ax, &exp2);  // ax = frac * 2^exp2, 0.5 <= frac < 1
  uint64_t mant = static_cast<uint64_t>(std::ldexp(frac, 53));
  exp2 -= 53;                          // ax = mant * 2^exp2 exactly
  BigDecimal b;
  b.limb[0] = static_cast<uint32_t>(mant % BigDecimal::kBase);
  b.limb[1] = static_cast<uint32_t>(mant / BigDecimal::kBase);
  b.count = b.limb[1] != 0 ? 2 : 1;
  int fraction_digits = 0;
  if (exp2 >= 0) {
    for (; exp2 >= 29; exp2 -= 29) MultiplySmall(b, 1u << 29);
    MultiplySmall(b, 1u << exp2);
  } else {
    // mant / 2^k = mant * 5^k / 10^k
    fraction_digits = -exp2;
    int k = fraction_digits;
    for (; k >= 13; k -= 13) MultiplySmall(b, 1220703125u);  // 5^13
    uint32_t rest = 1;
    while (k-- > 0) rest *= 5;
    MultiplySmall(b, rest);
  }
  int n = 0;
  char chunk[16];
  for (int i = b.count - 1; i >= 0; --i) {
    uint32_t v = b.limb[i];
    for (int j = 8; j >= 0; --j) {
      chunk[j] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    int from = 0;
    if (n == 0) {
      while (from < 8 && chunk[from] == '0') ++from;
    }
    memcpy(digits + n, chunk + from, static_cast<size_t>(9 - from));
    n += 9 - from;
  }
  *point = n - fraction_digits;
  return n;
}

}  // namespace

void AppendInteger(Text& t, long long n, int width) {
  char buf[24];
  int i = sizeof buf;
  unsigned long long mag = n < 0 ? 0ull - static_cast<unsigned long long>(n)
                                 : static_cast<unsigned long long>(n);
  do {
    buf[--i] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (n < 0) buf[--i] = '-';
  AppendPadded(t, buf + i, sizeof buf - static_cast<size_t>(i), width);
}

void AppendFixed(Text& t, double x, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxDecimals) decimals = kMaxDecimals;
  double ax = std::fabs(x);
  if (!std::isfinite(ax)) ax = 0;  // never reached by either program

  // Places: place[0] is the highest integer digit, the last one the
  // decimals-th decimal. One spare place in front takes the carry.
  char exact[910];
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
