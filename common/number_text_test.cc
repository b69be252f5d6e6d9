#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

std::string Fixed(double x, int width, int decimals) {
  Text t;
  AppendFixed(t, x, width, decimals);
  return std::string(t.data, t.len);
}

std::string Integer(long long n, int width) {
  Text t;
  AppendInteger(t, n, width);
  return std::string(t.data, t.len);
}

struct FixedCase {
  double x;
  int width;
  int decimals;
  const char* text;
};

TEST(NumberText, FixedPoint) {
  const FixedCase cases[] = {
      {23.45, 6, 2, " 23.45"},
      {5, 6, 2, "  5.00"},
      {0.5, 6, 2, "  0.50"},
      {-0.25, 6, 2, " -0.25"},
      {-0.003, 6, 2, " -0.00"},  // negative although every digit is 0
      {-0.0, 0, 2, "0.00"},      // zero itself is not negative
      {9.996, 0, 2, "10.00"},
      {99.996, 0, 2, "100.00"},
      {23.996, 6, 2, " 24.00"},
      {0.125, 0, 2, "0.13"},  // halves go away from zero
      {-0.125, 0, 2, "-0.13"},
      {-12.5, 6, 2, "-12.50"},
      {144.68, 6, 2, "144.68"},
      {-9999, 6, 2, "-9999.00"},  // longer than the width: written whole
      {-123.456, 6, 2, "-123.46"},
      {5.25, 2, 6, "5.250000"},
      {23.45, 2, 6, "23.450000"},
      {9999, 2, 6, "9999.000000"},
      {0, 2, 6, "0.000000"},
      {7.5, 0, 0, "8"},
      {2.0 / 3.0, 0, 11, "0.66666666667"},
      {0.5, 0, 15, "0.50000000000"},                // more than 11 decimals count as 11
      {1234567.8912345, 0, 8, "1234567.89120000"},  // 11 significant digits shown
      {123456789012.5, 0, 0, "123456789010"},       // cut after 12 digits: no round up
      {1e20, 0, 2, "100000000000000000000.00"},
      {1e-300, 0, 2, "0.00"},
      // The hard cases: the smallest and the largest doubles, halves that a
      // double holds only nearly, the 12-digit cut and the 11-digit rule.
      {4.9406564584124654e-324, 0, 11, "0.00000000000"},
      {-4.9406564584124654e-324, 0, 2, "-0.00"},
      {2.2250738585072014e-308, 0, 11, "0.00000000000"},
      {9.9999999999995008, 0, 11, "9.99999999990"},
      {99.995000000000005, 0, 2, "100.00"},
      {0.0050000000000000001, 0, 2, "0.01"},
      {1e+22, 0, 1, "10000000000000000000000.0"},
      {0.10000000000000001, 2, 11, "0.10000000000"},
      {2.6749999999999998, 0, 2, "2.67"},
      {1.0000000000005, 0, 11, "1.00000000000"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(Fixed(c.x, c.width, c.decimals), c.text)
        << c.x << " width " << c.width << " decimals " << c.decimals;
  }
}

TEST(NumberText, Integer) {
  EXPECT_EQ(Integer(0, 0), "0");
  EXPECT_EQ(Integer(7, 2), " 7");
  EXPECT_EQ(Integer(31, 2), "31");
  EXPECT_EQ(Integer(2026, 0), "2026");
  EXPECT_EQ(Integer(-9999, 6), " -9999");
  EXPECT_EQ(Integer(123456, 2), "123456");
  EXPECT_EQ(Integer(-9223372036854775807LL - 1, 0), "-9223372036854775808");
}

TEST(NumberText, LongTextIsCutAt255) {
  Text t;
  AppendFixed(t, 1e300, 0, 11);
  EXPECT_EQ(t.len, Text::kMax);
  EXPECT_EQ(std::string(t.data, 12), "100000000000");
}

TEST(ReadNumberText, ValidAndInvalidTexts) {
  const struct {
    const char* text;
    double value;
    int error;
  } cases[] = {
      {"23.45", 23.45, 0},  {" 5.25", 5.25, 0}, {"-5.25", -5.25, 0}, {"9999.", 9999, 0},
      {".5", 0.5, 0},       {".", 0, 0},        {"+7", 7, 0},        {"   -0.00", 0, 0},
      {"1e5", 1e5, 0},      {"1E-3", 1e-3, 0},  {"2.5e+2", 250, 0},  {"1e$A", 1e10, 0},
      {"1E-$1f", 1e-31, 0}, {"1e63", 1e63, 0},  {"1e-63", 1e-63, 0}, {"0.1", 0.1, 0},
      {"5.25 ", 0, 5},      {"abcde", 0, 1},    {"     ", 0, 6},     {"", 0, 1},
      {"-", 0, 2},          {"1e", 0, 3},       {"1e64", 0, 5},      {"1e$40", 0, 6},
      {"1.2.3", 0, 4},      {"\t5", 0, 1},      {"9e63", 9e63, 0},   {"12a45", 0, 3},
      {"e5", 0, 1},
  };
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(ReadNumberText(MakeText(c.text), &v), c.error) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    if (c.value == 0) {
      EXPECT_FALSE(std::signbit(v)) << c.text << " (zero is never negative)";
    }
  }
}

// Every text of the log's value field ("dd.dd", " d.dd", "-d.dd") reads
// as the same number as its form with an exponent, which takes the general
// way.
TEST(ReadNumberText, ValueFieldTextsAsTheGeneralWayReadsThem) {
  for (char lead : std::string(" -0123456789")) {
    for (int h = 0; h < 1000; ++h) {
      char field[6];
      snprintf(field, sizeof field, "%c%d.%02d", lead, h / 100 % 10, h % 100);
      double fast = -1;
      double general = -1;
      ASSERT_EQ(ReadNumberText(MakeText(field), &fast), 0) << field;
      ASSERT_EQ(ReadNumberText(MakeText((std::string(field) + "e0").c_str()), &general), 0);
      ASSERT_EQ(fast, general) << field;
      ASSERT_EQ(std::signbit(fast), std::signbit(general)) << field;
    }
  }
}

}  // namespace
