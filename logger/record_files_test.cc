/*
 * Checks how full names are joined, how a snapshot is replaced and how opening the log ends. The
 * file tests work on real files in a temporary directory, and the log test injects an open failure
 * through its file system. Its steps share one IoState and one TextFile, so each step relies on
 * the state the one before left.
 */
#include "logger/record_files.h"

#include <gtest/gtest.h>

#include <string>

#include "logger/data_directory.h"
#include "tests/fakes.h"
#include "tests/logger_fakes.h"

namespace {

TEST(FullName, DataDirectoryAndSeparator) {
  char buf[kFullNameSize];
  EXPECT_STREQ(FullName("", "QV-RS.LOG", buf, sizeof buf), "/QV-RS.LOG");
  EXPECT_STREQ(FullName("/data", "QV-RS.LOG", buf, sizeof buf), "/data/QV-RS.LOG");
  // A separator is added even after a trailing one, so the slash doubles.
  EXPECT_STREQ(FullName("/data/", "QV-RS.LOG", buf, sizeof buf), "/data//QV-RS.LOG");
  std::string long_dir(200, 'd');  // no cut at 79 characters
  EXPECT_EQ(std::string(FullName(long_dir.c_str(), "QV-RS.LOG", buf, sizeof buf)),
            long_dir + "/QV-RS.LOG");
  // The directory alone fills the buffer, so the result is null, not a cut name.
  std::string too_long(kFullNameSize, 'd');
  EXPECT_EQ(FullName(too_long.c_str(), "QV-RS.LOG", buf, sizeof buf), nullptr);
}

TEST(WriteSnapshotFile, ReplacesTheWholeContent) {
  TempDir tmp;
  RealFileSystem fs;
  TestProgram t(&fs);
  TextFile f;
  std::string path = tmp.Path("QV-WERT.DAT");
  // The old content is longer than the new, so an overwrite without truncation would leave a
  // visible tail.
  WriteFile(path, "-9999.00\r\n");
  int dir = OpenDataDirectory(t.p.io, tmp.dir.c_str());
  EXPECT_TRUE(WriteSnapshotFile(t.p, f, dir, "QV-WERT.DAT", MakeText("5.00"),
                                SnapshotChecks{{1, 1}, {1, 2}, {1, 3}}));
  EXPECT_EQ(ReadFile(path), "5.00");
  CloseDataDirectory(t.p.io, dir);
}

TEST(OpenLogFile, MissingLogIsCreatedOtherFailuresWaitForTheRecord) {
  TempDir tmp;
  FaultyFileSystem fs;
  IoState io{&fs, 0};
  TextFile log;
  int dir = OpenDataDirectory(io, tmp.dir.c_str());
  EXPECT_EQ(OpenLogFile(io, log, dir), LogOpening::kOpen);
  EXPECT_EQ(io.pending, 0);
  EXPECT_EQ(log.mode, TextFile::kOutput);
  Close(io, log);
  EXPECT_TRUE(Exists(tmp.Path("QV-RS.LOG")));

  int missing = OpenDataDirectory(io, tmp.Path("missing").c_str());
  EXPECT_EQ(missing, kNoDirectory);
  EXPECT_EQ(OpenLogFile(io, log, missing), LogOpening::kNotOpened);
  EXPECT_NE(io.pending, 0);
  // Clears the pending code, so the check after the next opening sees that opening's own code.
  FailAtTheRecord(io);
  EXPECT_EQ(io.pending, 0);
  EXPECT_EQ(log.mode, TextFile::kClosed);

  // The log exists by now; a refused opening must not be taken for a missing log and lead to its
  // creation.
  fs.open_fails_for = "QV-RS.LOG";
  fs.open_errno = EACCES;
  EXPECT_EQ(OpenLogFile(io, log, dir), LogOpening::kNotOpened);
  EXPECT_EQ(io.pending, kAccessDenied);
  EXPECT_EQ(log.mode, TextFile::kClosed);
  CloseDataDirectory(io, dir);
}

}  // namespace
