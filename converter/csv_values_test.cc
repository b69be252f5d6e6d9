/*
 * Checks CsvLine alone, without files or a console: a log line goes in, and the CSV line or
 * nothing comes out. Line builds a record in the logger's layout from three texts, so a case can
 * spoil one of them and keep the rest valid, and Csv turns the returned length into a string to
 * compare.
 */
#include "converter/csv_values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The CSV line of a log line (without its line end), "" for none.
std::string Csv(const std::string& line) {
  char out[kCsvLineSize];
  // The buffer gets no terminating zero, so the length alone bounds the text; 0 gives the empty
  // string.
  size_t n = CsvLine(line.data(), line.size(), out);
  return std::string(out, n);
}

std::string Line(const std::string& date, const std::string& time, const std::string& value) {
  // The degree sign is octal because in a hex escape the C behind it would be read as one more
  // digit.
  return "Datum: " + date + "       Uhrzeit: " + time + "       Temperatur: " + value + "\370C";
}

TEST(CsvLine, TheWholeValueOfEveryRecord) {
  // The limit lies between -273.15, which is written, and -273.16, which leaves the value empty
  // but keeps the timestamp and comma.
  const struct {
    const char* field;
    const char* csv;
  } cases[] = {
      {" 23.45", "23.45"},  {"  0.00", "0.00"},     {" -0.50", "-0.50"},    {"-12.34", "-12.34"},
      {"100.00", "100.00"}, {"-100.25", "-100.25"}, {"1234.56", "1234.56"}, {"-273.15", "-273.15"},
      {"-273.16", ""},      {"-9999.00", ""},       {"-1984.48", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Csv(Line("05.03.2026", "09:07:02", c.field)),
              std::string("2026-03-05 09:07:02,") + c.csv + "\r\n")
        << c.field;
  }
}

TEST(CsvLine, WhatIsNoWholeRecordIsLeftOut) {
  const std::string good = Line("29.02.2024", "23:59:59", " 21.50");
  ASSERT_EQ(Csv(good), "2024-02-29 23:59:59,21.50\r\n");
  ASSERT_EQ(Csv(Line("01.01.0001", "00:00:00", "  0.00")), "0001-01-01 00:00:00,0.00\r\n");
  // The last case has one blank too few before "Uhrzeit": its 67 characters are one short of a
  // record, and everything behind the gap stands one position too early.
  const std::string cases[] = {
      "",
      good.substr(0, 40),                        // torn
      good.substr(0, good.size() - 1),           // no C
      good + "x",                                // something behind
      Line("29.02.2026", "09:07:02", " 21.50"),  // no such day
      Line("00.03.2026", "09:07:02", " 21.50"),
      Line("05.13.2026", "09:07:02", " 21.50"),
      Line("05.03.20x6", "09:07:02", " 21.50"),
      Line("05-03-2026", "09:07:02", " 21.50"),
      Line("05.03.2026", "24:00:00", " 21.50"),
      Line("05.03.2026", "09:60:00", " 21.50"),
      Line("05.03.2026", "09:07:2 ", " 21.50"),
      Line("05.03.2026", "09:07:02", " 21.5 "),
      Line("05.03.2026", "09:07:02", " 21,50"),
      Line("05.03.2026", "09:07:02", "  21.50"),  // blanks beyond the field's width
      Line("05.03.2026", "09:07:02", " 2 1.5"),
      Line("05.03.2026", "09:07:02", "   .50"),
      Line("05.03.2026", "09:07:02", "     -"),
      Line("05.03.2026", "09:07:02", "+21.50"),
      Line("05.03.2026", "09:07:02", " 05.00"),  // leading zeros, which the logger never writes
      Line("05.03.2026", "09:07:02", "007.50"),
      Line("05.03.2026", "09:07:02", "-0000.00"),
      Line("05.03.2026", "09:07:02", "-05.00"),
      Line("01.01.0000", "09:07:02", " 21.50"),  // the year 0000, which no calendar has
      Line("29.02.0000", "09:07:02", " 21.50"),
      "Datum: 05.03.2026      Uhrzeit: 09:07:02       Temperatur:  21.50\370C",
  };
  for (const std::string& line : cases) EXPECT_EQ(Csv(line), "") << line;
}

}  // namespace
