/*
 * Runs the converter from its arguments to its exit code and compares what it leaves: the code,
 * the console text byte by byte and the export. Most tests go through ConverterRun, which keeps
 * log and export in a temp dir behind a file system that can be told to fail. Such a fault has to
 * be set before Run or Convert is called, since the whole conversion happens inside that call. The
 * last test runs pairs of conversions in memory instead and compares the two with each other, not
 * with an expected text.
 */
#include "converter/converter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "common/failure_words.h"
#include "tests/converter_harness.h"
#include "tests/fakes.h"
#include "tests/memory_file_system.h"
#include "tests/record_lines.h"

namespace {

// The console line that names the failure of this file.
std::string Named(const std::string& path, int code) {
  return path + ": " + FailureWords(code) + "\r\n";
}

const std::string kBanner =
    "\r\nKalvarin Protokollkonverter 0.3\xE1 - Ein Programm von Zelvanor\r\n\r\n";
// The umlaut before "bername" and "bernahme" is an octal escape because a hex escape has no length
// limit and would swallow the b and e that follow as hex digits.
const std::string kUsage =
    "Aufruf:   QV-RS-PK [Datei 1] [Datei 2] [Aktionsparameter]\r\n"
    "\r\n"
    "                 Datei 1   : Protokolldatei von QV-RS (QV-RS.LOG)\r\n"
    "                 Datei 2   : Grunddatei f\x81r Datenbank-Auswertung\r\n"
    "                 Parameter : /N ... \232bername aller Werte\r\n"
    "                             /M ... \232bernahme der Maximalwerte eines Tages\r\n"
    "\r\n";
const std::string kActionN = "Aktion: /N = \232bernahme aller Werte\r\n";
const std::string kActionM = "Aktion: /M = \232bernahme der Maximalwerte eines Tages\r\n";
const std::string kActionC = "Aktion: /C = \232bernahme aller Werte als CSV\r\n";

// One converter run on the files of a temp dir.
struct ConverterRun {
  // Members are initialized in the order declared: fs has to stand before t, which takes its
  // address, and tmp before log and out, whose initializers call tmp.Path.
  FaultyFileSystem fs;
  TestProgram t{&fs};
  TempDir tmp;
  ConverterState state;
  std::string log = tmp.Path("qv-rs.log");
  std::string out = tmp.Path("export.txt");

  // argv[0] is the program name, so the first argument lands at index 1. The other pointers point
  // into args, which is a copy that lives until RunConverter returns.
  int Run(std::vector<std::string> args) {
    std::vector<const char*> argv = {"QV-RS-PK"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return RunConverter(t.p, state, static_cast<int>(argv.size()), argv.data());
  }
  // Converts `bytes` with the action, expecting the exit code; returns the export.
  std::string Convert(const std::string& bytes, const std::string& action, int code = 0) {
    WriteFile(log, bytes);
    // A wrong exit code is recorded without ending the test, so the caller still gets the export
    // to compare.
    EXPECT_EQ(Run({log, out, action}), code);
    return ReadFile(out);
  }
  // Builds the expected line without UpperCaseText, so a fault there cannot hide itself. Only
  // bytes from a to z change: q (0x71) becomes Q (0x51).
  std::string Announce() const {
    auto upper = [](std::string name) {
      for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
      return name;
    };
    return "Konvertiert wird " + upper(log) + " nach " + upper(out) + ".\r\n";
  }
};

TEST(ConverterArguments, MissingOrEmptyGivesTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a"}, {"a", "b"}, {"a", "b", ""}, {"", "b", "/N"}, {"a", "", "/N"},
  };
  for (const auto& args : cases) {
    ConverterRun r;
    std::vector<std::string> in_tmp;
    // An empty argument has to stay empty to be tested; the names go into the temp dir, where the
    // check below looks for a "b" created by mistake.
    for (const std::string& a : args) in_tmp.push_back(a.empty() ? a : r.tmp.Path(a));
    EXPECT_EQ(r.Run(in_tmp), 0);
    EXPECT_EQ(r.t.console.screen, kBanner + kUsage);
    EXPECT_FALSE(Exists(r.tmp.Path("b")));
    EXPECT_EQ(r.fs.reads, 0);
  }
}

TEST(ConverterArguments, ActionsInEitherCaseAndOthers) {
  // What is no action gets no action line, yet the run still announces the files, ends with code 0
  // and leaves nothing in the export.
  const struct {
    const char* action;
    std::string line;
    bool exported;
  } cases[] = {
      {"/N", kActionN, true}, {"/n", kActionN, true}, {"/M", kActionM, true},
      {"/m", kActionM, true}, {"/C", kActionC, true}, {"/c", kActionC, true},
      {"/X", "", false},      {"N", "", false},       {"/NN", "", false},
  };
  for (const auto& c : cases) {
    ConverterRun r;
    WriteFile(r.log, Record(5, 9, 23.45));
    EXPECT_EQ(r.Run({r.log, r.out, c.action, "ignored", "too"}), 0);
    EXPECT_EQ(r.t.console.screen, kBanner + r.Announce() + c.line + "\r\n") << c.action;
    EXPECT_EQ(ReadFile(r.out).empty(), !c.exported) << c.action;
  }
}

TEST(ConverterArguments, OtherActionStillReadsEveryLine) {
  ConverterRun r;
  std::string log;
  while (log.size() < 3 * TextFile::kInSize) log += Record(5, 9, 23.45);
  // The log fills the input buffer at least three times, so reading it to its end takes three
  // reads and a fourth for the rest or to find the end.
  EXPECT_EQ(r.Convert(log, "/X"), "");
  EXPECT_GE(r.fs.reads, 4);  // every block of the log
}

TEST(UpperCaseText, LettersAToZOnly) {
  // The accented letters come once as single bytes and once as a UTF-8 pair; both have to pass
  // unchanged, because the path must still name the same file.
  Text u = UpperCaseText(MakeText("ab/xyz-\x84\x94\x81-\xC3\xA4.log"));
  EXPECT_EQ(std::string(u.data, u.len), "AB/XYZ-\x84\x94\x81-\xC3\xA4.LOG");
}

TEST(AllValuesExport, LinesAsTheReaderSeesThem) {
  const std::string a = Record(5, 9, 23.45);
  const std::string b = Record(6, 10, 5.25);
  const std::string a_out = "05.03.2026;09:07:02;23,45\r\n";
  const std::string b_out = "06.03.2026;10:07:02; 5,25\r\n";
  const std::string a_bare = a.substr(0, a.size() - 2);
  const std::string b_bare = b.substr(0, b.size() - 2);
  // A line overwrites only as much of the line buffer as it has characters, and the fields are cut
  // from fixed positions. "Datum: 07.03.2026" replaces positions 1 to 17, so the time (34 to 41)
  // and value (62 to 66) are still those of the line before, or blanks when there was none.
  const struct {
    std::string log;
    std::string exported;
  } cases[] = {
      {a + b, a_out + b_out},
      {a + b_bare, a_out + b_out},              // last line without line end
      {a + "\r\n" + b, a_out + a_out + b_out},  // an empty line repeats the one before
      {a + b + "\r\n", a_out + b_out + b_out},  // a doubled line end at the end
      {a + "Datum: 07.03.2026\r\n", a_out + "07.03.2026;09:07:02;23,45\r\n"},  // short line
      {a_bare + "\n" + b_bare + "\n", a_out},                                  // LF alone: one line
      {a + "\x1A" + b, a_out},                                       // Ctrl-Z ends the input
      {a_bare + std::string(300, 'x') + "\r\n" + b, a_out + b_out},  // cut at 255
      {a_bare + "\r" + b_bare + "\r", a_out + b_out},                // CR alone ends a line
      {"", ""},                                                      // empty input: empty export
      {"\x1A" + a, ""},
      {"Datum: 07.03.2026", "07.03.2026;        ;  ,  \r\n"},  // unread positions are blanks
  };
  for (const auto& c : cases) {
    ConverterRun r;
    EXPECT_EQ(r.Convert(c.log, "/N"), c.exported) << c.log;
  }
}

TEST(ConverterRun, EmptyInputGivesAnEmptyExportForEveryAction) {
  for (const char* action : {"/N", "/M", "/X"}) {
    ConverterRun r;
    EXPECT_EQ(r.Convert("", action), "");
  }
  ConverterRun r;
  // ExportCsvValues writes the header before it looks at the input, while /N and /M write nothing
  // until a line is there.
  EXPECT_EQ(r.Convert("", "/C"), "zeitpunkt,grad\r\n");  // the header alone
}

TEST(CsvExport, EveryRecordWholeLinesLeftOutCounted) {
  ConverterRun r;
  // The failed reading -9999.0 is still a record and keeps its line with an empty value. The torn
  // line and the empty one are the two counted as skipped, and the record behind the Ctrl-Z is
  // neither exported nor counted.
  std::string log = Record(5, 9, 23.45) + Record(5, 10, -9999.0) + "Datum: 05.03.2026  Uhrz\r\n" +
                    Record(6, 9, -12.5) + Record(6, 10, -150.25) + "\r\n" + Record(7, 9, 0.0) +
                    "\x1A" + Record(8, 9, 1.0);
  EXPECT_EQ(r.Convert(log, "/C"),
            "zeitpunkt,grad\r\n"
            "2026-03-05 09:07:02,23.45\r\n"
            "2026-03-05 10:07:02,\r\n"
            "2026-03-06 09:07:02,-12.50\r\n"
            "2026-03-06 10:07:02,-150.25\r\n"
            "2026-03-07 09:07:02,0.00\r\n");
  EXPECT_EQ(r.t.console.screen,
            kBanner + r.Announce() + kActionC + "\232bergangene Zeilen: 2\r\n" + "\r\n");
}

TEST(ConverterFailures, MissingInputKeepsAnExistingExport) {
  ConverterRun r;
  WriteFile(r.out, "keep");
  // The log has to be opened before the export is created, or a mistyped input name would empty an
  // existing export.
  EXPECT_EQ(r.Run({r.log, r.out, "/N"}), 2);
  EXPECT_EQ(r.t.console.screen, kBanner + Named(r.log, 2));
  // Only the first 21 characters are compared; the location that follows is left open.
  EXPECT_EQ(r.t.console.output.substr(0, 21), "Runtime error 002 at ");
  EXPECT_EQ(ReadFile(r.out), "keep");
}

TEST(ConverterFailures, NoHandleLeftForTheInputIsCode4WhetherItExistsOrNot) {
  for (bool exists : {true, false}) {
    ConverterRun r;
    if (exists) WriteFile(r.log, Record(5, 9, 23.45));
    r.fs.open_fails_for = "qv-rs.log";
    // EMFILE means the process has no free descriptor. It has to win over the missing file, which
    // alone would give code 2.
    r.fs.open_errno = EMFILE;
    EXPECT_EQ(r.Run({r.log, r.out, "/N"}), 4) << "the input exists: " << exists;
    EXPECT_EQ(r.t.console.output.substr(0, 21), "Runtime error 004 at ");
  }
}

TEST(ConverterFailures, OpenAndCreateCodes) {
  // A missing directory gives 3 on either side, unlike the 2 of a missing file in a directory that
  // exists.
  const struct {
    const char* input;
    const char* output;
    int code;
  } cases[] = {
      {"log", "missing/export.txt", 3},
      {"missing/log", "export.txt", 3},
      {".", "export.txt", 5},  // a directory as the input
  };
  for (const auto& c : cases) {
    ConverterRun r;
    WriteFile(r.log, Record(5, 9, 23.45));
    std::string in = std::string(c.input) == "log" ? r.log : r.tmp.Path(c.input);
    std::string out = r.tmp.Path(c.output);
    EXPECT_EQ(r.Run({in, out, "/N"}), c.code) << c.input << " " << c.output;
    // the file that failed is named, with what failed
    std::string named = std::string(c.output).find('/') != std::string::npos ? out : in;
    // Both files are opened before anything is announced, so the failure follows the banner
    // directly.
    EXPECT_EQ(r.t.console.screen, kBanner + Named(named, c.code));
  }
}

TEST(ConverterFailures, ExportNamingTheInputIsRefused) {
  ConverterRun r;
  const std::string bytes = Record(5, 9, 23.45);
  WriteFile(r.log, bytes);
  ASSERT_EQ(link(r.log.c_str(), r.tmp.Path("hard").c_str()), 0);
  ASSERT_EQ(symlink(r.log.c_str(), r.tmp.Path("soft").c_str()), 0);
  // Four names for one file, of which only the first is spelled like the input: comparing the path
  // texts would miss the other three. The log must also be intact afterwards, so the refusal has
  // to come before the export is emptied.
  for (const std::string& name :
       {r.log, r.tmp.dir + "/./qv-rs.log", r.tmp.Path("hard"), r.tmp.Path("soft")}) {
    ConverterRun again;
    EXPECT_EQ(again.Run({r.log, name, "/N"}), 5) << name;
    EXPECT_EQ(ReadFile(r.log), bytes);
  }
}

TEST(ConverterFailures, ReadFailureDuringThePasses) {
  ConverterRun r;
  std::string log;
  while (log.size() < 2 * TextFile::kInSize) log += Record(5, 9, 23.45);
  WriteFile(r.log, log);
  r.fs.read_errno = EIO;
  EXPECT_EQ(r.Run({r.log, r.out, "/N"}), 161);
  EXPECT_EQ(r.t.console.screen, kBanner + r.Announce() + kActionN + Named(r.log, 161));
}

TEST(ConverterFailures, FullDiskEndsAtOnceAndKeepsWhatReachedIt) {
  ConverterRun r;
  std::string log;
  for (int i = 0; i < 20; ++i) log += Record(5, 9, 23.45);
  WriteFile(r.log, log);
  r.fs.disk_room = 200;  // a piece and a half
  EXPECT_EQ(r.Run({r.log, r.out, "/N"}), 101);
  std::string whole;
  for (int i = 0; i < 20; ++i) whole += "05.03.2026;09:07:02;23,45\r\n";
  // 200 bytes are seven lines of 27 (189) and 11 characters of the eighth, so the export ends
  // right behind "05.03.2026;".
  EXPECT_EQ(ReadFile(r.out), whole.substr(0, 200));  // what the disk took
  EXPECT_EQ(r.t.console.screen, kBanner + r.Announce() + kActionN + Named(r.out, 101));
}

TEST(ConverterRun, BreakIsActedOnAtTheFinalLine) {
  ConverterRun r;
  r.fs.on_read = [&r] { r.t.signals.breaks = 1; };                   // pressed during the passes
  // The 27 bytes are one whole export line: 10 for the date, 8 for the time, 5 for the value, two
  // semicolons and CR LF.
  EXPECT_EQ(r.Convert(Record(5, 9, 23.45), "/N", 255).size(), 27u);  // both files closed first
  EXPECT_EQ(r.t.console.screen, kBanner + r.Announce() + kActionN + "\r\n^C\r\n");
  EXPECT_EQ(r.t.console.output, "");
}

// Both actions with the lines that lie whole in the input block taken
// straight from it, and with every line read the careful way: the same
// export and exit code for logs of every kind of line (short, long, with a
// lone CR or LF, a Ctrl-Z, odd value texts), read in blocks that end
// anywhere.
TEST(ConverterRun, WholeLinesGoAsTheCarefulWayReadsThem) {
  // The fixed seed gives the same logs on each execution, so a run number in a failure message is
  // enough to find its log again.
  std::mt19937 random(20261225);
  const char* values[] = {" 23.45", "  5.25",   " -3.50", "-12.50", "  0.00", " -0.00",
                          "144.68", "-9999.00", " 5.2x ", "  .5  ", "    7."};
  for (int run = 0; run < 400; ++run) {
    std::string log;
    int day = 1 + static_cast<int>(random() % 3);
    for (int line = static_cast<int>(random() % 60); line > 0; --line) {
      // The date moves on about every sixth line, which gives /M groups of several lines to fold
      // as well as changes of day.
      if (random() % 6 == 0) day += 1 + static_cast<int>(random() % 2);
      char text[128];
      snprintf(text, sizeof text,
               "Datum: %02d.03.2026       Uhrzeit: 09:%02d:00       Temperatur: %s\370C",
               day % 31 + 1, line % 60, values[random() % (sizeof values / sizeof *values)]);
      std::string l = text;
      switch (random() % 12) {
        case 0:
          l = l.substr(0, random() % l.size());
          break;  // short
        case 1:
          // A record here has at least 68 characters, so with 200 more it is at least 268 long and
          // is cut.
          l += std::string(200 + random() % 100, 'x');
          break;  // past 255
        case 2:
          // A CR alone ends a line, so this makes two short lines of one.
          l[random() % l.size()] = '\r';
          break;  // a CR inside
        default:
          break;
      }
      const char* ends[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\r", "\n", "\r\n\x1A"};
      log += l + ends[random() % (sizeof ends / sizeof *ends)];
    }
    // From 1 to 300 bytes a read: 300 hold four records of 70 bytes and 20 bytes of a fifth, so
    // lines are split at changing places.
    size_t read_limit = 1 + random() % 300;
    const char* action = run % 3 == 0 ? "/M" : run % 3 == 1 ? "/N" : "/C";
    std::string exports[2];
    int codes[2];
    for (int careful = 0; careful < 2; ++careful) {
      MemoryFileSystem fs;
      fs.dirs.insert("/d");
      fs.files["/d/log"] = log;
      fs.read_limit = read_limit;
      FakeConsole console;
      static ConverterState state;
      // The state is static and outlives each conversion, so the switch has to be set anew for
      // both halves of a pair.
      state.FoldsWholeLines = careful == 0;
      codes[careful] = ConvertInMemory(fs, console, state, "/d/log", "/d/export", action);
      exports[careful] = fs.files["/d/export"];
    }
    ASSERT_EQ(codes[0], codes[1]) << action << " run " << run;
    ASSERT_EQ(exports[0], exports[1]) << action << " run " << run << ", " << log.size() << " bytes";
  }
}

}  // namespace
