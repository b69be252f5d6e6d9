/*
 * Drives the checks and output steps of a Program against a fake console and compares the screen,
 * the standard output, the exit code and the files byte for byte. Conditions are set up by writing
 * pending, breaks or terminating directly, so no test has to provoke a real I/O error or key
 * press. Where held output matters, an in-memory file system shows what has reached a file at each
 * moment.
 */
#include "common/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "tests/fakes.h"
#include "tests/memory_file_system.h"

namespace {

TEST(RuntimeError, MessageLayout) {
  Text t = RuntimeErrorMessage(5, Location{0x0A1B, 0x00FF});
  EXPECT_EQ(std::string(t.data, t.len), "Runtime error 005 at 0A1B:00FF.\r\n");
  // A three-digit code and an all-zero location cover the other ends: no padding in the number,
  // nothing but padding in the address.
  t = RuntimeErrorMessage(101, Location{0, 0});
  EXPECT_EQ(std::string(t.data, t.len), "Runtime error 101 at 0000:0000.\r\n");
}

TEST(RuntimeError, NamesTheChecksLocation) {
  RealFileSystem fs;
  TestProgram a(&fs);
  a.p.io.pending = 3;
  a.p.io.subject = "x/y.txt";
  EXPECT_FALSE(Check(a.p, Location{0x2591, 0x0047}));
  EXPECT_EQ(a.p.exit_code, 3);
  EXPECT_EQ(a.console.output, "Runtime error 003 at 2591:0047.\r\n");
  // The console names the failure, once; the output keeps the error alone.
  const std::string why =
      "x/y.txt: Pfad nicht gefunden: das Verzeichnis anlegen (mkdir -p) oder den Pfad pr\x81"
      "fen\r\n";
  EXPECT_EQ(a.console.screen, why);
  // The error is still pending, so the second check fails too, but the screen must not grow. The
  // output is compared before this call because the run-time error is written there again.
  EXPECT_FALSE(Check(a.p, Location{0x2591, 0x0048}));
  EXPECT_EQ(a.console.screen, why);
}

// A termination stops the run at its next check with the held pieces on
// the disk; the program's last step then ends it by that signal.
TEST(Check, TerminationStopsTheRunAndEndProgramEndsBySignal) {
  MemoryFileSystem fs;
  fs.dirs.insert("/d");
  TestProgram t(&fs);
  static TextFile held;
  OpenForWriting(t.p.io, held, "/d/held");
  HoldPieces(t.p.io, held, kHoldSize);
  // One byte more than a piece: the first kPieceSize bytes form a whole piece that can be held,
  // and the last byte starts a new one. A termination may write out only the former.
  const std::string piece(kPieceSize + 1, 'p');
  Write(t.p.io, held, piece.data(), piece.size());
  ASSERT_EQ(fs.files["/d/held"], "") << "fixture: the piece is held back";
  // With end_signal still 0 the call returns, so this has to come before the check that stores
  // SIGTERM.
  EXPECT_EQ(EndProgram(t.p, 7), 7) << "no signal: the code";
  t.signals.terminating = SIGTERM;
  EXPECT_FALSE(Check(t.p, Location{1, 2}));
  EXPECT_EQ(fs.files["/d/held"], std::string(kPieceSize, 'p')) << "the whole piece, not the rest";
  EXPECT_EQ(t.console.output, "") << "no run-time error";
  EXPECT_EQ(t.p.end_signal, SIGTERM);
  // EXPECT_EXIT runs the statement in a child process, so the signal kills that child and the test
  // goes on. The cast drops a result marked nodiscard.
  EXPECT_EXIT(static_cast<void>(EndProgram(t.p, 0)), testing::KilledBySignal(SIGTERM), "");
}

TEST(ShowLine, ShownInFullOrSkippedThenChecked) {
  // output_start is only a prefix, as the location follows it in the message. The split literal
  // ends the \x94 escape, which would otherwise take the following "f" as a further hexadecimal
  // digit.
  const struct {
    const char* name;
    int pending;
    int breaks;
    bool goes_on;
    const char* screen;
    int exit_code;
    const char* output_start;
  } cases[] = {
      {"nothing pending", 0, 0, true, "Zeile\r\n", 0, ""},
      {"an error pending: skipped, then what failed and the message", 105, 0, false,
       "Datei: nicht zum Schreiben ge\x94"
       "ffnet\r\n",
       105, "Runtime error 105 "},
      {"a Ctrl-Break: the line in full, then ^C", 0, 1, false, "Zeile\r\n^C\r\n", kBreakExitCode,
       ""},
  };
  for (const auto& c : cases) {
    RealFileSystem fs;
    TestProgram t(&fs);
    t.p.io.pending = c.pending;
    t.signals.breaks = c.breaks;
    EXPECT_EQ(ShowLine(t.p, MakeText("Zeile"), Location{1, 1}), c.goes_on) << c.name;
    EXPECT_EQ(t.console.screen, c.screen) << c.name;
    EXPECT_EQ(t.p.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(t.console.output.substr(0, strlen(c.output_start)), c.output_start) << c.name;
    // An empty prefix matches any output, so these cases need their own test that nothing was
    // written.
    if (c.output_start[0] == '\0') {
      EXPECT_EQ(t.console.output, "") << c.name;
    }
  }
}

TEST(Finish, BreakWithNoLineLeftEndsAs255) {
  RealFileSystem fs;
  TestProgram t(&fs);
  EXPECT_EQ(Finish(t.p), 0);
  // No line is shown after the press, so Finish itself has to write "^C" and give 255 instead of
  // 0.
  t.signals.breaks = 1;
  EXPECT_EQ(Finish(t.p), kBreakExitCode);
  EXPECT_EQ(t.console.screen, "^C\r\n");
}

TEST(Console, Cp437BecomesUtf8) {
  const struct {
    unsigned char cp437;
    const char* utf8;
  } cases[] = {
      {0xF8, "\u00B0"}, {0x81, "\u00FC"}, {0x9A, "\u00DC"},
      {0xE1, "\u00DF"}, {0xC9, "\u2554"}, {'C', "C"},
  };
  for (const auto& c : cases) {
    char out[8];
    size_t n = AppendCp437AsUtf8(c.cp437, out, 0);
    // The length comes from the returned n, since the characters differ in size: "C" stays one
    // byte, 0xF8 becomes two and 0xC9 three.
    EXPECT_EQ(std::string(out, n), c.utf8) << static_cast<int>(c.cp437);
  }
}

// Held pieces go to the disk before anything else leaves the program, by
// whatever way: a console line, a direct console write, another file.
TEST(HeldOutput, NoOutputPathComesBeforeTheHeldPieces) {
  // Exactly one piece long, so three writes leave no unfinished rest and the file can be compared
  // with three whole copies.
  const std::string piece(kPieceSize, 'p');
  struct Way {
    const char* name;
    void (*out)(Program&, TextFile&);
  } ways[] = {
      {"ShowLine",
       [](Program& p, TextFile&) {
         static_cast<void>(ShowLine(p, MakeText("line"), Location{1, 1}));
       }},
      {"the console itself", [](Program& p, TextFile&) { p.console->Show("x", 1); }},
      {"the message stream", [](Program& p, TextFile&) { p.console->Output("x", 1); }},
      {"another file", [](Program& p, TextFile& other) { Write(p.io, other, "x", 1); }},
  };
  for (const Way& way : ways) {
    MemoryFileSystem fs;
    fs.dirs.insert("/d");
    TestProgram t(&fs);
    static TextFile held;
    static TextFile other;
    OpenForWriting(t.p.io, held, "/d/held");
    OpenForWriting(t.p.io, other, "/d/other");
    HoldPieces(t.p.io, held, kHoldSize);
    for (int i = 0; i < 3; ++i) Write(t.p.io, held, piece.data(), piece.size());
    // Without this check a file written through at once would pass the comparison below and prove
    // nothing about the order.
    ASSERT_EQ(fs.files["/d/held"], "") << "three pieces held back";
    way.out(t.p, other);
    EXPECT_EQ(fs.files["/d/held"], piece + piece + piece) << way.name;
    // The two files are static and serve every way in turn, so each pass lets go of them before
    // the next one opens them on a new file system.
    Release(t.p.io, held);
    Release(t.p.io, other);
  }
}

}  // namespace
