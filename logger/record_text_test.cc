/*
 * Pins the texts byte by byte, since the log's columns depend on every blank. One fixed time
 * serves the date and time checks, and tables of values cover padding, a field filled exactly and
 * values that outgrow it.
 */
#include "logger/record_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Day, month, hour, minute and second all have one digit, so each place that pads shows it.
const DateTime kAt{5, 3, 2026, 9, 7, 2};

// Takes the length from len and does not look for a terminator.
std::string Str(const Text& t) { return std::string(t.data, t.len); }

TEST(TwoDigits, LeadingZeroForOneDigitOnly) {
  const struct {
    unsigned n;
    const char* text;
  } cases[] = {{0, "00"}, {7, "07"}, {31, "31"}, {100, "100"}};
  for (const auto& c : cases) {
    Text t;
    AppendTwoDigits(t, c.n);
    EXPECT_EQ(Str(t), c.text);
  }
}

TEST(LogRecord, FixedColumns) {
  std::string r = Str(LogRecordText(kAt, 23.45));
  // \370 is octal for 0xF8, the degree sign. An octal escape ends after three digits, whereas a
  // hex escape would swallow the C as another digit.
  EXPECT_EQ(r, "Datum: 05.03.2026       Uhrzeit: 09:07:02       Temperatur:  23.45\370C");
  // Offsets count from 0 and columns from 1, so offset 7 is column 8.
  EXPECT_EQ(r.substr(7, 10), "05.03.2026");  // columns 8 to 17
  EXPECT_EQ(r.substr(33, 8), "09:07:02");    // columns 34 to 41
  EXPECT_EQ(r.substr(60, 6), " 23.45");      // columns 61 to 66
  EXPECT_EQ(Str(DateText(kAt)), "05.03.2026");
  EXPECT_EQ(Str(TimeText(kAt)), "09:07:02");
}

TEST(LogRecord, ValueFieldAndValueText) {
  const struct {
    double mean;
    const char* from_column_61;  // the value field, the degree sign and C
    const char* value_text;
  } cases[] = {
      // The number texts themselves are number_text_test.cc's: these are
      // the field's alignment, a value that fills it, and longer ones.
      {5, "  5.00\370C", "5.00"},
      {144.68, "144.68\370C", "144.68"},
      {-123.45, "-123.45\370C", "-123.45"},
      {-9999, "-9999.00\370C", "-9999.00"},
  };
  for (const auto& c : cases) {
    std::string r = Str(LogRecordText(kAt, c.mean));
    // Compares up to the end of the record, so the degree sign is also checked where a long value
    // pushes it to the right.
    EXPECT_EQ(r.substr(60), c.from_column_61) << c.mean;
    Text v;
    AppendValueText(v, c.mean);
    EXPECT_EQ(Str(v), c.value_text);
  }
  // 60 characters before the value, 8 for "-9999.00" and 2 for the degree sign and C.
  EXPECT_EQ(LogRecordText(kAt, -9999).len, 70u);
}

TEST(ConsoleLines, TemperatureAndDateTime) {
  EXPECT_EQ(Str(TemperatureLine(-3.5)), "Temperatur:  -3.50\370C");
  EXPECT_EQ(Str(DateTimeLine(kAt)), "Datum:  5.03.2026       Uhrzeit:  9:07:02");
}

}  // namespace
