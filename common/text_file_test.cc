#include "common/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/line_reader.h"
#include "tests/failure_codes.h"
#include "tests/fakes.h"
#include "tests/fault_cases.h"
#include "tests/memory_file_system.h"

namespace {

struct Files {
  FaultyFileSystem fs;
  IoState io{&fs, 0};
  TempDir tmp;
  TextFile f;
  std::string path = tmp.Path("f.txt");
};

// Appends "REC\r\n" to a file that held `before`; returns what it holds then.
std::string AppendRecord(const std::string& before) {
  Files t;
  WriteFile(t.path, before);
  OpenForAppending(t.io, t.f, AT_FDCWD, t.path.c_str());
  Write(t.io, t.f, "REC\r\n", 5);
  Close(t.io, t.f);
  EXPECT_EQ(t.io.pending, 0);
  return ReadFile(t.path);
}

TEST(OpenForAppending, CtrlZAndLineEnds) {
  const std::string line100(98, 'a');
  const std::string filler = line100 + "\r\n";  // 100 bytes
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"", "REC\r\n"},
      {"A\r\n", "A\r\nREC\r\n"},
      {"A\r\n\x1A", "A\r\nREC\r\n"},
      {"A\r\n\x1Alost\r\n\x1A", "A\r\nREC\r\n"},  // cut at the first Ctrl-Z
      {"\x1A", "REC\r\n"},                        // empty after the cut: nothing in front
      {"A", "A\r\nREC\r\n"},                      // a torn record is completed
      {"A\r", "A\r\nREC\r\n"},
      {"A\n", "A\n\r\nREC\r\n"},
      {"A\x1A", "A\r\nREC\r\n"},
      // The Ctrl-Z is the first of the last 128 bytes: cut there.
      {filler + "\x1A" + std::string(125, 'b') + "\r\n", filler + "REC\r\n"},
      // The Ctrl-Z lies just before the last 128 bytes: it stays.
      {line100 + "\x1A" + std::string(126, 'b') + "\r\n",
       line100 + "\x1A" + std::string(126, 'b') + "\r\nREC\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppendRecord(c.before), c.after) << "before: " << c.before.size() << " bytes";
  }
}

TEST(OpenForAppending, MissingFileAndDirectory) {
  Files t;
  OpenForAppending(t.io, t.f, AT_FDCWD, t.path.c_str());
  EXPECT_EQ(t.io.pending, failure_codes::CodeFor(ENOENT, false));
  EXPECT_FALSE(Exists(t.path));
  t.io.pending = 0;
  OpenForAppending(t.io, t.f, AT_FDCWD, t.tmp.Path("nodir/f.txt").c_str());
  EXPECT_EQ(t.io.pending, failure_codes::CodeFor(ENOTDIR, false));
  t.io.pending = 0;
  OpenOrCreateForAppending(t.io, t.f, AT_FDCWD, t.path.c_str());
  EXPECT_EQ(t.io.pending, 0);
  Close(t.io, t.f);
  EXPECT_EQ(ReadFile(t.path), "");
  OpenOrCreateForAppending(t.io, t.f, AT_FDCWD, t.tmp.Path("nodir/f.txt").c_str());
  EXPECT_EQ(t.io.pending, failure_codes::CodeFor(ENOTDIR, false));
  t.io.pending = 0;
  OpenForWriting(t.io, t.f, nullptr);  // a name too long to build
  EXPECT_EQ(t.io.pending, failure_codes::CodeFor(ENOTDIR, false));
}

// A file, a directory, a dangling link and links to the directory and the
// file, in tmp.
void MakeLinks(const TempDir& tmp) {
  WriteFile(tmp.Path("file"), "x");
  ASSERT_EQ(mkdir(tmp.Path("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", tmp.Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("dir", tmp.Path("todir").c_str()), 0);
  ASSERT_EQ(symlink("file", tmp.Path("tofile").c_str()), 0);
}

// A missing file is code 2 where its directory is there and 3 where not;
// links on the way count as what they lead to.
TEST(OpenForReading, LinksOnThePathCountAsWhatTheyLeadTo) {
  Files t;
  MakeLinks(t.tmp);
  const struct {
    const char* name;
    int code;
  } cases[] = {
      {"missing", kFileNotFound},         {"dangling", kFileNotFound},
      {"dangling/x", kPathNotFound},      {"todir/x", kFileNotFound},
      {"missing/x", kPathNotFound},       {"file/x", kPathNotFound},
      {"todir/../file/x", kPathNotFound},
  };
  for (const auto& c : cases) {
    t.io.pending = 0;
    OpenForReading(t.io, t.f, t.tmp.Path(c.name).c_str());
    EXPECT_EQ(t.io.pending, c.code) << c.name;
  }
}

// The questions by name follow links to what they lead to; a name that
// cannot be looked at counts as something there, not as a directory.
TEST(FileQuestions, LinksCountAsWhatTheyLeadTo) {
  Files t;
  MakeLinks(t.tmp);
  int file = open(t.tmp.Path("file").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  const struct {
    const char* name;
    int directory;  // DirectoryExists
    int exists;     // ExistsAt
  } cases[] = {
      {"file", 0, 1},  {"dir", 1, 1},    {"missing", 0, 0}, {"dangling", 0, 0},
      {"todir", 1, 1}, {"tofile", 0, 1}, {"file/x", 0, 1},  // ENOTDIR: it cannot be looked at
  };
  for (const auto& c : cases) {
    std::string path = t.tmp.Path(c.name);
    EXPECT_EQ(DirectoryExists(t.fs, path.c_str()), c.directory) << c.name;
    EXPECT_EQ(ExistsAt(t.fs, AT_FDCWD, path.c_str()), c.exists) << c.name;
  }
  EXPECT_EQ(IsRegularFile(t.fs, file), 1);
  EXPECT_EQ(IsDirectory(t.fs, file), 0);
  close(file);
}

// A path that cannot be looked at (EACCES, as for another user's 0700
// directory on the way) is no directory, and something may be there: a
// log there that cannot be opened for want of handles is not taken as
// missing.
TEST(FileQuestions, APathThatCannotBeLookedAt) {
  struct Unreadable : RealFileSystem {
    int FactsFollowingAt(int, const char*, FileFacts*) override { return -EACCES; }
  } fs;
  EXPECT_EQ(DirectoryExists(fs, "/"), 0);
  EXPECT_EQ(ExistsAt(fs, AT_FDCWD, "/"), 1);
}

TEST(OpenOrCreateForAppending, KeepsAFileThatExists) {
  Files t;
  WriteFile(t.path, "old\r\n");
  OpenOrCreateForAppending(t.io, t.f, AT_FDCWD, t.path.c_str());
  Write(t.io, t.f, "new\r\n", 5);
  Close(t.io, t.f);
  EXPECT_EQ(ReadFile(t.path), "old\r\nnew\r\n");
}

TEST(OpenForReading, DirectoryIsAccessDenied) {
  Files t;
  OpenForReading(t.io, t.f, t.tmp.dir.c_str());
  EXPECT_EQ(t.io.pending, failure_codes::CodeFor(EACCES, false));
  EXPECT_EQ(t.f.mode, TextFile::kClosed);
}

TEST(Write, BufferReachesDiskWhenFullAndAtClose) {
  Files t;
  OpenForWriting(t.io, t.f, t.path.c_str());
  std::string text(300, 'x');
  Write(t.io, t.f, text.data(), 127);
  EXPECT_EQ(t.fs.writes, 0);
  Write(t.io, t.f, text.data() + 127, 173);
  EXPECT_EQ(t.fs.writes, 2);  // 128 and 256
  Close(t.io, t.f);
  EXPECT_EQ(t.fs.writes, 3);
  EXPECT_EQ(ReadFile(t.path), text);
  EXPECT_EQ(t.io.pending, 0);
}

TEST(Write, ShortWritesAreCompletedInOneLoop) {
  Files t;
  t.fs.write_limit = 7;
  OpenForWriting(t.io, t.f, t.path.c_str());
  Write(t.io, t.f, "0123456789012345678901234567890", 31);
  Close(t.io, t.f);
  EXPECT_EQ(t.io.pending, 0);
  EXPECT_EQ(ReadFile(t.path), "0123456789012345678901234567890");
}

TEST(Write, NotOpenForOutputAndSkippedWhilePending) {
  Files t;
  Write(t.io, t.f, "x", 1);
  EXPECT_EQ(t.io.pending, 105);  // text to a file not open for output
  OpenForWriting(t.io, t.f, t.path.c_str());
  t.io.pending = 0;
  OpenForWriting(t.io, t.f, t.path.c_str());
  t.io.pending = 4;
  Write(t.io, t.f, "x", 1);
  Close(t.io, t.f);
  EXPECT_EQ(t.io.pending, 4);
  EXPECT_EQ(ReadFile(t.path), "");
}

TEST(Close, FailuresGiveTheirCodesAndTheHandleIsClosed) {
  struct Case {
    int write_errno;
    int sync_errno;
    int close_errno;
    int code;
  } cases[] = {
      {ENOSPC, 0, 0, failure_codes::CodeFor(ENOSPC, false)},
      {EDQUOT, 0, 0, failure_codes::CodeFor(EDQUOT, false)},
      {EIO, 0, 0, failure_codes::CodeFor(EIO, false)},
      {EROFS, 0, 0, failure_codes::CodeFor(EROFS, false)},
      {0, EIO, 0, failure_codes::CodeFor(EIO, false)},
      {0, 0, EIO, failure_codes::CodeFor(EIO, false)},
      {0, EINVAL, 0, 0},  // a file that cannot be synced loses nothing by it
  };
  for (const Case& c : cases) {
    Files t;
    OpenForWriting(t.io, t.f, t.path.c_str());
    t.fs.write_errno = c.write_errno;
    t.fs.sync_errno = c.sync_errno;
    t.fs.close_errno = c.close_errno;
    int walked = t.fs.closes;  // the directories' handles on the way
    Write(t.io, t.f, "abc", 3);
    Close(t.io, t.f);
    EXPECT_EQ(t.io.pending, c.code) << c.write_errno << " " << c.sync_errno << " " << c.close_errno;
    EXPECT_EQ(t.fs.closes, walked + 1);
    EXPECT_EQ(t.f.mode, TextFile::kClosed);
  }
}

// Rewrites /d/f, which held `old` (none when null), with `text`; operation
// fail_at fails as `fault` says. The file's content, and the code in *code.
// The text of /d/f after it was written with `text` over `old` (null: no
// file), with one failure. An old file of another user's is written in
// place; with `own`, the run owner's is replaced. No file but /d/f is left.
std::string Rewrite(const char* old, const std::string& text, int fail_at, fault_cases::Fault fault,
                    int* code, std::vector<MemoryFileSystem::Op>* ops = nullptr, bool own = false) {
  MemoryFileSystem fs;
  fs.dirs.insert("/d");
  if (old != nullptr) fs.files["/d/f"] = old;
  if (old != nullptr && !own) fs.meta["/d/f"].uid = 2000;
  IoState io{&fs, 0};
  int dir = fs.OpenAt(AT_FDCWD, "/d", O_RDONLY | O_DIRECTORY, 0);
  fs.fail_at = fail_at == 0 ? 0 : fail_at + 1;  // the directory's opening is not counted
  fs.fail_errno = fault.err;
  fs.short_write = fault.short_write;
  TextFile f;
  OpenDataForWriting(io, f, dir, "f");
  WriteText(io, f, MakeText(text.c_str()));
  Close(io, f);
  fs.Close(dir);
  EXPECT_EQ(fs.open_handles, 0);
  *code = io.pending;
  if (ops != nullptr)
    *ops = std::vector<MemoryFileSystem::Op>(fs.ops.begin() + 1, fs.ops.end() - 1);
  EXPECT_EQ(fs.files.size(), fs.files.count("/d/f"));
  return fs.files["/d/f"];
}

// A rewrite keeps the file and never empties or tears it: whatever step
// fails, and a full disk too, it holds the old text or the new one whole.
TEST(OpenDataForWriting, AFailureLeavesTheOldTextOrTheNewOneWhole) {
  const std::string text = "38.30";
  // longer, as long as, shorter than the new text, and a new file
  for (const char* old : {"-9999.00", "12.34", "5.2", static_cast<const char*>(nullptr)}) {
    int code = 0;
    std::vector<MemoryFileSystem::Op> ops;
    ASSERT_EQ(Rewrite(old, text, 0, {0, false}, &code, &ops), text);
    ASSERT_EQ(code, 0);
    for (size_t n = 1; n <= ops.size(); ++n) {
      for (const fault_cases::Fault& fault : fault_cases::FaultsFor(ops[n - 1].kind)) {
        std::string got = Rewrite(old, text, static_cast<int>(n), fault, &code);
        SCOPED_TRACE(std::string("old ") + (old ? old : "none") + ", " +
                     fault_cases::KindName(ops[n - 1].kind) + " " + std::to_string(n) +
                     " fails with errno " + std::to_string(fault.err) +
                     (fault.short_write ? " as a short write" : ""));
        if (old == nullptr) {
          EXPECT_TRUE(fault_cases::StartsWith(text, got)) << got;  // a new file, as ever
        } else {
          EXPECT_TRUE(got == old || got == text) << got;
        }
        // The old text is kept only for a failure; a full disk that lets the
        // new text take the old one's place is none.
        if (got != text) {
          EXPECT_NE(code, 0);
        }
      }
    }
  }
  // The disk full from the first write on: the new text takes the old
  // one's place where it fits in it, else the old text stays and it is 101.
  int code = 0;
  std::vector<MemoryFileSystem::Op> ops;
  Rewrite("5.2", text, 0, {0, false}, &code, &ops);
  int write = 1;
  while (ops[static_cast<size_t>(write - 1)].kind != MemoryFileSystem::kWrite) ++write;
  EXPECT_EQ(Rewrite("5.2", text, write, {0, true}, &code), "5.2");
  EXPECT_EQ(code, 101);
  EXPECT_EQ(Rewrite("-9999.00", text, write, {0, true}, &code), text);
  EXPECT_EQ(code, 0);
}

// The run owner's file is replaced by a new one: whatever step fails, the
// old file stays as it was and the new one goes, or the new text stands
// whole; on a full disk the old text stays, with 101.
TEST(OpenDataForWriting, AReplacementLeavesTheOldFileOrTheNewOneWhole) {
  const std::string text = "38.30";
  for (const char* old : {"-9999.00", "5.2"}) {
    int code = 0;
    std::vector<MemoryFileSystem::Op> ops;
    ASSERT_EQ(Rewrite(old, text, 0, {0, false}, &code, &ops, true), text);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(ops.back().kind, MemoryFileSystem::kSync);  // the directory, behind the rename
    ASSERT_EQ(ops[ops.size() - 2].kind, MemoryFileSystem::kClose);  // the stage's
    ASSERT_EQ(ops[ops.size() - 3].kind, MemoryFileSystem::kRename);
    for (size_t n = 1; n <= ops.size(); ++n) {
      for (const fault_cases::Fault& fault : fault_cases::FaultsFor(ops[n - 1].kind)) {
        std::string got = Rewrite(old, text, static_cast<int>(n), fault, &code, nullptr, true);
        SCOPED_TRACE(std::string("old ") + old + ", " + fault_cases::KindName(ops[n - 1].kind) +
                     " " + std::to_string(n) + " fails with errno " + std::to_string(fault.err) +
                     (fault.short_write ? " as a short write" : ""));
        EXPECT_TRUE(got == old || got == text) << got;
        // A refused stage or new file, or no handle for them, means the
        // text goes in place; the old file's handle, only looked at, and
        // the stage's may fail to close; the directory's sync failing
        // leaves the new text, but no success.
        const MemoryFileSystem::Op& op = ops[n - 1];
        bool staged = op.path.rfind("/d/.QV-RS.neu", 0) == 0;
        bool harmless = (op.kind == MemoryFileSystem::kOpen && staged &&
                         (fault.err == EACCES || fault.err == EMFILE)) ||
                        (op.kind == MemoryFileSystem::kClose &&
                         (op.path == "/d/f" || op.path == "/d/.QV-RS.neu"));
        EXPECT_EQ(code == 0, harmless) << code;
      }
    }
  }
}

TEST(ErrnoCodes, EveryFailureOfTheIndependentTable) {
  for (const failure_codes::FailureCode& c : failure_codes::kTable) {
    EXPECT_EQ(CodeForErrno(c.err, c.reading), c.code)
        << strerror(c.err) << " reading " << c.reading;
  }
}

// Reads every line until the end test says so.
std::string Lines(const std::string& bytes, Files& t) {
  WriteFile(t.path, bytes);
  OpenForReading(t.io, t.f, t.path.c_str());
  std::string out;
  Text line;
  do {
    ReadLine(t.io, t.f, line);
    out += "[" + std::string(line.data, line.len) + "]";
  } while (!AtEnd(t.io, t.f));
  return out;
}

TEST(ReadLine, LineEndsAndTheEnd) {
  struct Case {
    std::string bytes;
    std::string lines;
  } cases[] = {
      {"ab\r\ncd\r\n", "[ab][cd]"},
      {"ab\rcd", "[ab][cd]"},
      {"ab\ncd\r\n", "[ab\ncd]"},    // a LF alone is an ordinary character
      {"ab\r\r\ncd", "[ab][][cd]"},  // one LF only is skipped behind a CR
      {"ab\r\n\ncd", "[ab][\ncd]"},
      {"ab\x1A\r\ncd", "[ab]"},  // a Ctrl-Z ends the input
      {"ab\r\n\032cd", "[ab]"},
      {"", "[]"},  // a read at the end takes nothing
      {std::string(300, 'x') + "\r\nY", "[" + std::string(255, 'x') + "][Y]"},
      {std::string(300, 'x') + "\x1Ay", "[" + std::string(255, 'x') + "]"},
  };
  for (const Case& c : cases) {
    Files t;
    EXPECT_EQ(Lines(c.bytes, t), c.lines) << c.bytes;
    EXPECT_EQ(t.io.pending, 0);
  }
}

TEST(ReadLine, LineEndAcrossInputBlocks) {
  Files t;
  std::string bytes = std::string(TextFile::kInSize - 1, 'a') + "\r\nB";
  EXPECT_EQ(Lines(bytes, t), "[" + std::string(255, 'a') + "][B]");
}

TEST(ReadLine, ShortLineKeepsLaterPositions) {
  Files t;
  WriteFile(t.path, "abcdef\r\nxy\r\n\r\n");
  OpenForReading(t.io, t.f, t.path.c_str());
  Text line;
  ReadLine(t.io, t.f, line);
  ReadLine(t.io, t.f, line);
  EXPECT_EQ(std::string(line.data, 6), "xycdef");
  EXPECT_EQ(line.len, 2u);
  ReadLine(t.io, t.f, line);
  EXPECT_EQ(line.len, 0u);
  EXPECT_EQ(std::string(line.data, 6), "xycdef");
  EXPECT_TRUE(AtEnd(t.io, t.f));
}

TEST(ReadLine, ReadFailureIsPending) {
  Files t;
  WriteFile(t.path, "ab\r\n");
  OpenForReading(t.io, t.f, t.path.c_str());
  t.fs.read_errno = EIO;
  Text line;
  ReadLine(t.io, t.f, line);
  EXPECT_EQ(t.io.pending, failure_codes::CodeFor(EIO, true));
}

}  // namespace
