#include "logger/record_files.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes.h"
#include "tests/logger_fakes.h"

namespace {

const DateTime kAt{5, 3, 2026, 9, 7, 2};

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
  EXPECT_EQ(r, "Datum: 05.03.2026       Uhrzeit: 09:07:02       Temperatur:  23.45\370C");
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
      {23.45, " 23.45\370C", "23.45"},      {5, "  5.00\370C", "5.00"},
      {-0.25, " -0.25\370C", "-0.25"},      {-0.003, " -0.00\370C", "-0.00"},
      {23.996, " 24.00\370C", "24.00"},     {144.68, "144.68\370C", "144.68"},
      {-12.5, "-12.50\370C", "-12.50"},     {-123.45, "-123.45\370C", "-123.45"},
      {-9999, "-9999.00\370C", "-9999.00"},
  };
  for (const auto& c : cases) {
    std::string r = Str(LogRecordText(kAt, c.mean));
    EXPECT_EQ(r.substr(60), c.from_column_61) << c.mean;
    Text v;
    AppendValueText(v, c.mean);
    EXPECT_EQ(Str(v), c.value_text);
  }
  EXPECT_EQ(LogRecordText(kAt, -9999).len, 70u);
}

TEST(FullName, DataDirectoryAndSeparator) {
  char buf[kFullNameSize];
  EXPECT_STREQ(FullName("", "QV-RS.LOG", buf, sizeof buf), "/QV-RS.LOG");
  EXPECT_STREQ(FullName("/data", "QV-RS.LOG", buf, sizeof buf), "/data/QV-RS.LOG");
  EXPECT_STREQ(FullName("/data/", "QV-RS.LOG", buf, sizeof buf), "/data//QV-RS.LOG");
  std::string long_dir(200, 'd');  // no cut at 79 characters
  EXPECT_EQ(std::string(FullName(long_dir.c_str(), "QV-RS.LOG", buf, sizeof buf)),
            long_dir + "/QV-RS.LOG");
  std::string too_long(kFullNameSize, 'd');
  EXPECT_EQ(FullName(too_long.c_str(), "QV-RS.LOG", buf, sizeof buf), nullptr);
}

TEST(WriteSnapshotFile, ReplacesTheWholeContent) {
  TempDir tmp;
  RealFileSystem fs;
  TestProgram t(&fs);
  TextFile f;
  std::string path = tmp.Path("QV-WERT.DAT");
  WriteFile(path, "-9999.00\r\n");
  int dir = OpenDataDirectory(t.p.io, tmp.dir.c_str());
  EXPECT_TRUE(WriteSnapshotFile(t.p, f, dir, "QV-WERT.DAT", MakeText("5.00")));
  EXPECT_EQ(ReadFile(path), "5.00");
  CloseDataDirectory(t.p.io, dir);
}

TEST(OpenLogFile, MissingLogIsCreatedOtherFailuresAreDropped) {
  TempDir tmp;
  FaultyFileSystem fs;
  IoState io{&fs, 0};
  TextFile log;
  int dir = OpenDataDirectory(io, tmp.dir.c_str());
  OpenLogFile(io, log, dir);
  EXPECT_EQ(io.pending, 0);
  EXPECT_EQ(log.mode, TextFile::kOutput);
  Close(io, log);
  EXPECT_TRUE(Exists(tmp.Path("QV-RS.LOG")));

  int missing = OpenDataDirectory(io, tmp.Path("missing").c_str());
  EXPECT_EQ(missing, kNoDirectory);
  OpenLogFile(io, log, missing);
  EXPECT_EQ(io.pending, 0);
  EXPECT_EQ(log.mode, TextFile::kClosed);

  fs.open_fails_for = "QV-RS.LOG";
  fs.open_errno = EACCES;
  OpenLogFile(io, log, dir);
  EXPECT_EQ(io.pending, 0);
  EXPECT_EQ(log.mode, TextFile::kClosed);
  CloseDataDirectory(io, dir);
}

}  // namespace
