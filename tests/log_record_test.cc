// The log record as both programs see it: the logger writes it, the
// converter reads its columns.
#include <gtest/gtest.h>

#include <string>

#include "converter/converter.h"
#include "converter/csv_values.h"
#include "logger/record_files.h"
#include "tests/converter_harness.h"
#include "tests/fakes.h"
#include "tests/memory_file_system.h"

namespace {

// Converts one record that the logger made for 05.03.2026 09:07:02.
std::string ConvertRecord(double mean, const char* action) {
  Text record = LogRecordText(DateTime{5, 3, 2026, 9, 7, 2}, mean);
  MemoryFileSystem fs;
  fs.files["/QV-RS.LOG"] = std::string(record.data, record.len) + "\r\n";
  FakeConsole console;
  static ConverterState state;
  EXPECT_EQ(ConvertInMemory(fs, console, state, "/QV-RS.LOG", "/export", action), 0);
  return fs.files["/export"];
}

TEST(LogRecord, TheConverterReadsTheLoggersColumns) {
  const struct {
    double mean;
    const char* value_part;
  } cases[] = {
      {21.37, "21,37"},  {5.25, " 5,25"},   {-3.5, "-3,50"},  {-12.5, "12,50"},
      {123.45, "23,45"}, {-0.003, "-0,00"}, {-9999, "99,9."}, {-123.45, "12,.4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertRecord(c.mean, "/N"),
              std::string("05.03.2026;09:07:02;") + c.value_part + "\r\n")
        << c.mean;
  }
}

// Every value the logger's number text makes is a /C value as written,
// blanks aside; the one it writes for no reading is an empty field.
TEST(LogRecord, CsvTakesEveryValueTheLoggerWrites) {
  char out[kCsvLineSize];
  const DateTime days[] = {
      {1, 1, 1980, 0, 0, 0}, {29, 2, 2024, 23, 59, 59}, {31, 12, 9999, 12, 0, 0}};
  for (const DateTime& when : days) {
    for (int h = -30000; h <= 30000; h += 7) {
      double mean = h / 100.0;
      Text record = LogRecordText(when, mean);
      std::string line(record.data, record.len);
      size_t n = CsvLine(line.data(), line.size(), out);
      ASSERT_GT(n, 0u) << line;
      std::string field = line.substr(60, line.size() - 62);
      std::string value = field.substr(field.find_first_not_of(' '));
      std::string csv(out, n);
      EXPECT_EQ(csv.substr(20), (mean < -273.15 ? "" : value) + "\r\n") << line;
    }
  }
  for (double mean : {-9999.0, -0.003, 1234.56, -1234.56}) {
    Text record = LogRecordText(days[1], mean);
    EXPECT_GT(CsvLine(record.data, record.len, out), 0u) << mean;
  }
}

TEST(LogRecord, DayExtremesOfTheLoggersValues) {
  EXPECT_EQ(ConvertRecord(5.25, "/M"), "05.03.2026; 5,25; 5,25\r\n");
  EXPECT_EQ(ConvertRecord(-12.5, "/M"), "05.03.2026;12,50;12,50\r\n");  // the sign is in column 61
  EXPECT_EQ(ConvertRecord(-9999, "/M"), "05.03.2026;99,9.;99,9.\r\n");
}

}  // namespace
