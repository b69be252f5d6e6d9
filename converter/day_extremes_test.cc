/*
 * Checks the /M export from the text of a single extreme up to a day of 100,000 records.
 * ConvertDays runs the whole converter on a log given as a string, Rec builds the log's lines and
 * Day the export line expected for each group.
 */
#include "converter/day_extremes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "converter/converter.h"
#include "tests/fakes.h"
#include "tests/record_lines.h"

namespace {

// The text is cut by position, not shortened by value: 9999 becomes "9999.00", whose characters 1
// and 2, a comma, and characters 4 and 5 make "99,9.".
TEST(AppendExtremeText, FiveCharacters) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {23.45, "23,45"}, {5.25, " 5,25"}, {0.5, " 0,50"},   {-5.25, "-5,25"}, {12.34, "12,34"},
      {9999, "99,9."},  {0, " 0,00"},    {0.125, " 0,13"}, {-0.5, "-0,50"},
  };
  for (const auto& c : cases) {
    Text t;
    AppendExtremeText(t, c.value);
    EXPECT_EQ(std::string(t.data, t.len), c.text) << c.value;
  }
}

// A log record of day `day` of March 2026 with this mean.
std::string Rec(uint16_t day, double mean) { return Record(day, 9, mean); }

std::string Day(uint16_t day, const char* min, const char* max) {
  char date[16];
  snprintf(date, sizeof date, "%02u.03.2026", static_cast<unsigned>(day));
  return std::string(date) + ";" + min + ";" + max + "\r\n";
}

std::string ConvertDays(const std::string& log) {
  FaultyFileSystem fs;
  TestProgram t(&fs);
  TempDir tmp;
  // Static, so one state serves all the logs in turn, and nothing of an earlier log may show in a
  // later export.
  static ConverterState state;
  WriteFile(tmp.Path("log"), log);
  std::string in = tmp.Path("log");
  std::string out = tmp.Path("out");
  const char* argv[] = {"QV-RS-PK", in.c_str(), out.c_str(), "/M"};
  EXPECT_EQ(RunConverter(t.p, state, 4, argv), 0);
  return ReadFile(out);
}

// Groups are runs of neighbouring records, so in "A B A" day 5 gets two lines. The empty line
// repeats the record before it and changes no extreme. A new date on the last line is read while
// the old day is still being gathered, and must yet get its own line.
TEST(DayExtremesExport, SmallLogs) {
  std::string letters = Rec(5, 20);
  // Letters in the value's columns make an invalid number, which counts as 0 and so becomes the
  // day's minimum.
  letters.replace(61, 5, "abcde");
  const std::string last_bare = Rec(6, 7).substr(0, Rec(6, 7).size() - 2);
  const struct {
    const char* name;
    std::string log;
    std::string exported;
  } cases[] = {
      {"one record", Rec(5, 23.45), Day(5, "23,45", "23,45")},
      {"one record, then another date", Rec(5, 23.45) + Rec(6, 12.5) + Rec(6, 13),
       Day(5, "23,45", "23,45") + Day(6, "12,50", "13,00")},
      {"higher day, then lower day", Rec(5, 20) + Rec(5, 21) + Rec(6, 30) + Rec(6, 31) + Rec(7, 1),
       Day(5, "20,00", "21,00") + Day(6, "30,00", "31,00") + Day(7, " 1,00", " 1,00")},
      {"equal values", Rec(5, 8.5) + Rec(5, 8.5) + Rec(5, 8.5), Day(5, " 8,50", " 8,50")},
      {"negative and positive", Rec(5, 23.45) + Rec(5, -5.25) + Rec(5, 7),
       Day(5, "-5,25", "23,45")},
      {"no-reading value", Rec(5, 23.45) + Rec(5, -9999), Day(5, "23,45", "99,9.")},
      {"letters in the value columns", Rec(5, 23.45) + letters, Day(5, " 0,00", "23,45")},
      {"empty line inside a day", Rec(5, 23.45) + "\r\n" + Rec(5, 21), Day(5, "21,00", "23,45")},
      {"A B A", Rec(5, 1) + Rec(6, 2) + Rec(5, 3),
       Day(5, " 1,00", " 1,00") + Day(6, " 2,00", " 2,00") + Day(5, " 3,00", " 3,00")},
      {"new date on the last line", Rec(5, 1) + Rec(5, 2) + Rec(6, 7),
       Day(5, " 1,00", " 2,00") + Day(6, " 7,00", " 7,00")},
      {"new date on the last line, no line end", Rec(5, 1) + Rec(5, 2) + last_bare,
       Day(5, " 1,00", " 2,00") + Day(6, " 7,00", " 7,00")},
      {"Ctrl-Z after the last day", Rec(5, 1) + Rec(6, 2) + "\x1A" + Rec(7, 3),
       Day(5, " 1,00", " 1,00") + Day(6, " 2,00", " 2,00")},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertDays(c.log), c.exported) << c.name;
}

TEST(DayExtremesExport, LargeDayKeepsItsExactExtremes) {
  std::string log;
  // 7919 and 5000 share no factor, so each 5000 records take every value from 0.00 to 49.99 once,
  // in mixed order. The true extremes are added below.
  for (int i = 0; i < 100000; ++i) log += Rec(5, (i * 7919) % 5000 / 100.0);
  log += Rec(5, -0.25);  // the minimum comes last
  // A record is 70 bytes with its line end, so this offset falls exactly between two lines and
  // puts the maximum in the middle of the day.
  log.insert(70 * 50000, Rec(5, 77.77));
  log += Rec(6, 3);
  EXPECT_EQ(ConvertDays(log), Day(5, "-0,25", "77,77") + Day(6, " 3,00", " 3,00"));
}

}  // namespace
