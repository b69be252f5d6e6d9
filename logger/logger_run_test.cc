/*
 * Drives RunLogger from start to end with a fake sensor, speaker, clock and console, but with real
 * files in a temporary directory, and checks what a run leaves behind: exit code, screen text,
 * error output and file contents. A LoggerRun owns the parts of one run; a test plants files, sets
 * a fault or swaps the port, then calls Run and compares. The expected screen is put together from
 * constants in the order the run prints them, so where a concatenation stops is where the run must
 * stop. The sample index handed to the port serves as the timeline: a reading takes 100000 samples
 * and a run five readings, which lets a test act in the middle of a measurement.
 */
#include "logger/logger_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "logger/simulated_port.h"
#include "tests/fakes.h"
#include "tests/logger_fakes.h"

namespace {

// The screen texts are bytes of the DOS code page, where \370 is the degree sign and \x94, \x81
// and \x84 are umlauts. A hex escape takes in every hex digit behind it, so a literal is split
// where a letter from a to f follows, as in "\x81" "fen".
const std::string kBanner =
    "\r\nKalvarin Protokollversion 1.01 - Ein Programm von Zelvanor\r\n\r\n";
// The report pads day and hour with a blank, the log record below with a zero: " 5.03.2026" here,
// "05.03.2026" there.
const std::string kReport =
    "Temperatur:  38.30\370C\r\n\r\nDatum:  5.03.2026       Uhrzeit:  9:07:02\r\n";
const std::string kConfirmations =
    "\r\nLogeintrag geschrieben in:    QV-RS.LOG\r\n"
    "Datum festgehalten in:        QV-DATM.DAT\r\n"
    "Zeit festgehalten in:         QV-ZEIT.DAT\r\n";
// Kept apart from the other confirmations because the run prints it only after the data
// directory's lock is given back; a run that fails at the value snapshot ends without it.
const std::string kLastLine = "Wert festgehalten in:         QV-WERT.DAT\r\n";
const std::string kNoHandle =
    "QV-RS.LOG: zu viele offene Dateien: die Grenze (ulimit -n) erh\x94hen\r\n";
const std::string kRecord =
    "Datum: 05.03.2026       Uhrzeit: 09:07:02       Temperatur:  38.30\370C\r\n";

// One logger run on fakes: a sensor at half duty (38.30 degrees), a fixed
// clock and the files of a temp dir behind a file system that fails to order.
struct LoggerRun {
  // Declared before the port and the speaker, which get its address; members are initialised in
  // the order of declaration. The same holds for fs before t and tmp before dir.
  std::vector<std::string> events;
  FakePort port = SteadyPort(&events, 50000);
  FakeSpeaker speaker{&events};
  FakeClock clock{DateTime{5, 3, 2026, 9, 7, 2}};
  FaultyFileSystem fs;
  TestProgram t{&fs};
  TempDir tmp;
  // A copy that a test may point elsewhere; File and Has go on looking in tmp.
  std::string dir = tmp.dir;

  int Run() {
    LoggerDevices devices{&clock, &port, &speaker};
    return RunLogger(t.p, devices, dir.c_str());
  }
  std::string File(const char* name) const { return ReadFile(tmp.Path(name)); }
  bool Has(const char* name) const { return Exists(tmp.Path(name)); }
  // "Runtime error " is 14 characters long, so the three digits of the code start at 14. Only for
  // a run that failed: on an empty output substr throws.
  std::string ErrorCode() const { return t.console.output.substr(14, 3); }
  int Beeps() const {
    int n = 0;
    // The comparison adds 1 for a tone switched on and 0 for other events. A full measurement
    // gives 5, one for each reading.
    for (const std::string& e : events) n += e == "on 100";
    return n;
  }
};

TEST(LoggerRun, CompleteRun) {
  LoggerRun r;
  WriteFile(r.tmp.Path("QV-RS.LOG"), "earlier\r\n");
  // Longer than the new "38.30", so a write over the old text without cutting it would show up as
  // "38.30.00".
  WriteFile(r.tmp.Path("QV-WERT.DAT"), "-9999.00");
  EXPECT_EQ(r.Run(), 0);
  EXPECT_EQ(r.t.console.screen, kBanner + kReport + kConfirmations + kLastLine);
  EXPECT_EQ(r.t.console.output, "");
  EXPECT_EQ(r.File("QV-RS.LOG"), "earlier\r\n" + kRecord);
  EXPECT_EQ(r.File("QV-DATM.DAT"), "05.03.2026");
  EXPECT_EQ(r.File("QV-ZEIT.DAT"), "09:07:02");
  EXPECT_EQ(r.File("QV-WERT.DAT"), "38.30");
  EXPECT_EQ(r.Beeps(), 5);
}

// A failed reading is logged and ends with 0, as a reading does; one more
// line behind the eleven says which level the line stayed at, and where.
TEST(LoggerRun, AFailedReadingSaysWhy) {
  struct Case {
    std::function<uint8_t(uint32_t)> line;  // the status byte of each read
    // A failed reading enters the mean as -9999.00 and is not left out: with one failed and four
    // good ones, (-9999.00 + 4 * 38.30) / 5 = -1969.16.
    const char* value;
    const char* why;
  } cases[] = {
      {[](uint32_t) -> uint8_t { return 0; }, "-9999.00",
       "in 5 von 5 Messungen immer auf 0 - nichts angeschlossen, falsche Leitung oder falsches "
       "Bit?"},
      {[](uint32_t) -> uint8_t { return 0x10; }, "-9999.00",
       "in 5 von 5 Messungen immer auf 1 - Leitung dauernd an, falsche Leitung oder falsches Bit?"},
      {[](uint32_t i) -> uint8_t { return i < 100000 ? 0x10 : SimulatedLevel(i, 50000); },
       "-1969.16",
       "in 1 von 5 Messungen immer auf 1 - Leitung dauernd an, falsche Leitung oder falsches Bit?"},
      {[](uint32_t i) -> uint8_t {
         // The first reading sees only 0, the second only 1 and the last three the wave: (2 *
         // -9999.00 + 3 * 38.30) / 5 = -3976.62. With both levels in play the text names both and
         // suggests a loose contact.
         return i < 100000 ? 0 : i < 200000 ? 0x10 : SimulatedLevel(i, 50000);
       },
       "-3976.62", "in 1 von 5 Messungen immer auf 0 und in 1 immer auf 1 - Wackelkontakt?"},
  };
  for (const Case& c : cases) {
    LoggerRun r;
    r.port = FakePort(&r.events, c.line);
    // The source name is given here because the warning quotes it; the other tests run with the
    // default, "gameport".
    LoggerDevices devices{&r.clock, &r.port, &r.speaker, "gpio:gpiochip0:17"};
    EXPECT_EQ(RunLogger(r.t.p, devices, r.dir.c_str()), 0);
    EXPECT_EQ(r.File("QV-WERT.DAT"), c.value);
    std::string why =
        std::string("Kein Messwert: die Sensorleitung (gpio:gpiochip0:17) blieb ") + c.why + "\r\n";
    const std::string& screen = r.t.console.screen;
    // Stops the test before the subtraction below can wrap around on a screen shorter than the
    // expected line.
    ASSERT_GE(screen.size(), why.size());
    EXPECT_EQ(screen.substr(screen.size() - why.size()), why);
    // The warning must be the last line and must not have appeared earlier as well.
    EXPECT_EQ(screen.substr(0, screen.size() - why.size()).find("Kein"), std::string::npos);
    EXPECT_EQ(r.t.console.output, "");
  }
}

// A source that reads windows of edges: each reading's outcome in turn.
class WindowPort : public SensorPort {
 public:
  explicit WindowPort(std::vector<WindowReading> readings) : readings_(std::move(readings)) {}
  // A constant 0 would count as a line stuck at 0, so the 38.30 of the case with five good windows
  // can only come from ReadWindow.
  uint8_t ReadStatus(uint16_t) override { return 0; }
  bool ReadsWindows() const override { return true; }
  // Starts again at the front when the list is used up, so a longer measurement would not read
  // past its end.
  WindowReading ReadWindow() override { return readings_[next_++ % readings_.size()]; }

 private:
  std::vector<WindowReading> readings_;
  size_t next_ = 0;
};

// Windows with too few periods, a wave that stopped or one too disturbed
// are failed readings too, and the line says which.
TEST(LoggerRun, AFailedWindowSaysWhy) {
  WindowReading duty{WindowReading::kDuty, 0.5, false};
  WindowReading few{WindowReading::kFewPeriods, 0, false};
  WindowReading stopped{WindowReading::kStopped, 0, false};
  // For a flat window the last field is the level the line stayed at; true gives "immer auf 1".
  WindowReading high{WindowReading::kFlat, 0, true};
  WindowReading disturbed{WindowReading::kDisturbed, 0, false};
  WindowReading unknown{WindowReading::kLevelsUnknown, 0, false};
  struct Case {
    std::vector<WindowReading> readings;
    // The text lists the kinds in a fixed order, not in that of the readings: two stopped windows
    // before a high one still give "blieb" first. The advice at the end follows the kind that
    // ranks highest, so a disturbed window wins over one with few periods. Null means that no
    // warning may appear.
    const char* why;
  } cases[] = {
      {{duty, duty, duty, duty, duty}, nullptr},
      {{few, duty, duty, duty, duty},
       "gab in 1 von 5 Messungen zu wenige ganze Perioden - Wackelkontakt oder zu langsame Welle?"},
      {{stopped, stopped, high, duty, duty},
       "blieb in 1 immer auf 1, brach in 2 von 5 Messungen ab - Wackelkontakt oder zu langsame "
       "Welle?"},
      {{disturbed, duty, duty, duty, duty},
       "war in 1 von 5 Messungen zu gest\x94rt - St\x94rimpulse auf der Leitung (k\x81rzer oder "
       "abgeschirmt verlegen) oder \x81"
       "berlasteter Rechner?"},
      {{disturbed, few, duty, duty, duty},
       "gab in 1 von 5 Messungen zu wenige ganze Perioden, war in 1 von 5 Messungen zu gest\x94rt "
       "- "
       "St\x94rimpulse auf der Leitung (k\x81rzer oder abgeschirmt verlegen) oder \x81"
       "berlasteter Rechner?"},
      {{unknown, duty, duty, duty, duty},
       "lie\xe1 in 1 von 5 Messungen nicht erkennen, welcher Pegel hoch war - der Kernel las die "
       "Flankenrichtung zu sp\x84t: langsamere Welle oder weniger belasteter Rechner?"},
  };
  for (const Case& c : cases) {
    LoggerRun r;
    WindowPort port(c.readings);
    LoggerDevices devices{&r.clock, &port, &r.speaker, "gpio:gpiochip0:17"};
    EXPECT_EQ(RunLogger(r.t.p, devices, r.dir.c_str()), 0);
    const std::string& screen = r.t.console.screen;
    if (c.why == nullptr) {
      EXPECT_EQ(r.File("QV-WERT.DAT"), "38.30");
      EXPECT_EQ(screen.find("Kein Messwert"), std::string::npos);
      continue;
    }
    std::string why =
        std::string("Kein Messwert: die Sensorleitung (gpio:gpiochip0:17) ") + c.why + "\r\n";
    ASSERT_GE(screen.size(), why.size());
    EXPECT_EQ(screen.substr(screen.size() - why.size()), why);
  }
}

// The opening's failure does not stop the run: its cause is named before the measurement, the
// report still follows, and only the log record, with no file to go to, ends the run with 105.
TEST(LoggerRun, MissingDirectoryIs105AfterTheReport) {
  LoggerRun r;
  r.dir = r.tmp.Path("missing");
  EXPECT_EQ(r.Run(), 105);
  EXPECT_EQ(r.t.console.screen, kBanner + "Datenverzeichnis " + r.dir +
                                    " nicht gefunden: mit mkdir -p " + r.dir + " anlegen\r\n" +
                                    kReport);
  EXPECT_EQ(r.ErrorCode(), "105");
  EXPECT_EQ(r.Beeps(), 5);
  EXPECT_FALSE(r.Has("missing"));
}

TEST(LoggerRun, LogThatCannotBeCreatedStopsBeforeTheReport) {
  LoggerRun r;
  r.fs.open_fails_for = "QV-RS.LOG";
  // Limits the fault to openings that may create the file. The plain opening then simply finds no
  // log, and it is the creation that fails.
  r.fs.open_flags = O_CREAT;
  r.fs.open_errno = EMFILE;
  EXPECT_EQ(r.Run(), 4);
  EXPECT_EQ(r.t.console.screen, kBanner + kNoHandle);
  EXPECT_EQ(r.t.console.output.substr(0, 21), "Runtime error 004 at ");
  // The code stays pending through the measurement and is acted on at the next check, so all five
  // beeps sound but no temperature line appears.
  EXPECT_EQ(r.Beeps(), 5);
  EXPECT_FALSE(r.Has("QV-RS.LOG"));
  EXPECT_FALSE(r.Has("QV-DATM.DAT"));
}

// With no log there, the result is 4 even though the plain opening fails too; an existing log that
// cannot be opened gives 105 instead.
TEST(LoggerRun, NoHandleLeftWhileTheLogIsMissingIsTheCreationsCode) {
  LoggerRun r;
  r.fs.open_fails_for = "QV-RS.LOG";
  r.fs.open_errno = EMFILE;  // the opening and the creation alike
  EXPECT_EQ(r.Run(), 4);
  EXPECT_EQ(r.t.console.screen, kBanner + kNoHandle);
  EXPECT_EQ(r.ErrorCode(), "004");
  EXPECT_EQ(r.Beeps(), 5);
}

TEST(LoggerRun, LogThatCannotBeOpenedIs105AndStaysUnchanged) {
  LoggerRun r;
  WriteFile(r.tmp.Path("QV-RS.LOG"), "old\r\n\x1A");
  r.fs.open_fails_for = "QV-RS.LOG";
  r.fs.open_errno = EACCES;
  EXPECT_EQ(r.Run(), 105);
  EXPECT_EQ(r.t.console.screen,
            kBanner + "QV-RS.LOG nicht beschreibbar: Zugriff verweigert\r\n" + kReport);
  // An opening that succeeds cuts the log at the Ctrl-Z, so the mark still being there shows that
  // the file was not touched.
  EXPECT_EQ(r.File("QV-RS.LOG"), "old\r\n\x1A");
  EXPECT_FALSE(r.Has("QV-DATM.DAT"));
  EXPECT_FALSE(r.Has("QV-RS.LCK"));  // only a writer of the log makes it
}

TEST(LoggerRun, FullDiskAtTheLogStopsBeforeTheSnapshots) {
  LoggerRun r;
  // The record is the first text a run writes, so the fault strikes there, after the report and
  // before the first confirmation.
  r.fs.write_errno = ENOSPC;
  EXPECT_EQ(r.Run(), 101);
  EXPECT_EQ(r.t.console.screen,
            kBanner + kReport + "QV-RS.LOG: Datentr\x84ger voll: Platz schaffen\r\n");
  EXPECT_EQ(r.ErrorCode(), "101");
  EXPECT_FALSE(r.Has("QV-DATM.DAT"));
}

TEST(LoggerRun, SnapshotThatCannotBeCreated) {
  LoggerRun r;
  WriteFile(r.tmp.Path("QV-WERT.DAT"), "12.34");
  // Without open_flags the fault is not limited to the new file that replaces the snapshot, so
  // writing into the old one in place is no way out.
  r.fs.open_fails_for = "QV-WERT.DAT";
  r.fs.open_errno = EACCES;
  EXPECT_EQ(r.Run(), 5);
  EXPECT_EQ(r.t.console.screen, kBanner + kReport + kConfirmations +
                                    "QV-WERT.DAT: Zugriff verweigert: die Rechte pr\x81"
                                    "fen (ls -l) oder als Besitzer starten\r\n");
  EXPECT_EQ(r.File("QV-RS.LOG"), kRecord);
  EXPECT_EQ(r.File("QV-ZEIT.DAT"), "09:07:02");
  EXPECT_EQ(r.File("QV-WERT.DAT"), "12.34");
}

TEST(LoggerRun, FullDiskAtASnapshotKeepsItsOldTextAndTheLaterOnes) {
  LoggerRun r;
  WriteFile(r.tmp.Path("QV-ZEIT.DAT"), "old time");
  WriteFile(r.tmp.Path("QV-WERT.DAT"), "12.34");
  r.fs.write_errno = ENOSPC;
  // The fault holds from the third write on, so a second try in the old file would find no room
  // either, and the old time must survive whole.
  r.fs.write_fails_from = 3;  // the log, the date, then the time
  EXPECT_EQ(r.Run(), 101);
  EXPECT_EQ(r.t.console.screen, kBanner + kReport +
                                    "\r\nLogeintrag geschrieben in:    QV-RS.LOG\r\n"
                                    "Datum festgehalten in:        QV-DATM.DAT\r\n"
                                    "QV-ZEIT.DAT: Datentr\x84ger voll: Platz schaffen\r\n");
  EXPECT_EQ(r.File("QV-DATM.DAT"), "05.03.2026");
  EXPECT_EQ(r.File("QV-ZEIT.DAT"), "old time");
  EXPECT_EQ(r.File("QV-WERT.DAT"), "12.34");
}

TEST(LoggerRun, ChecksOfEachSnapshotHaveTheirOwnLocations) {
  std::string seen[2];
  const char* names[2] = {"QV-DATM.DAT", "QV-ZEIT.DAT"};
  for (int i = 0; i < 2; ++i) {
    LoggerRun r;
    r.fs.open_fails_for = names[i];  // the new file that replaces it
    r.fs.open_flags = O_WRONLY | O_CREAT | O_EXCL;
    // EACCES or EMFILE would not do here: when the new file is refused for those, the text goes
    // into the old one in place and the run ends with 0.
    r.fs.open_errno = EIO;
    EXPECT_NE(r.Run(), 0);
    seen[i] = r.t.console.output;
  }
  // Both runs fail with the same error at the same kind of step, so only the location behind "at"
  // can tell the two outputs apart.
  EXPECT_NE(seen[0], seen[1]);
}

// A link, a FIFO or a directory planted at a data file's name is never
// followed, waited on or emptied: at the log's name the log counts as one
// that cannot be opened (105), at a snapshot's name as access denied (5).
TEST(LoggerRun, OnlyARegularFileIsTakenAtADataFilesName) {
  const char* const names[] = {"QV-RS.LOG", "QV-DATM.DAT", "QV-ZEIT.DAT", "QV-WERT.DAT"};
  enum Plant { kLinkToAFile, kDanglingLink, kFifo, kDirectory };
  for (const char* name : names) {
    for (Plant plant : {kLinkToAFile, kDanglingLink, kFifo, kDirectory}) {
      LoggerRun r;
      SCOPED_TRACE(std::string(name) + " planted as kind " + std::to_string(plant));
      // A second directory outside the data directory, so that a followed link shows: the existing
      // target would change, or the dangling link's "new" would come into being. Opening a FIFO
      // and waiting for its other end would hang the test.
      TempDir elsewhere;
      std::string target = elsewhere.Path("precious");
      WriteFile(target, "precious bytes");
      std::string at = r.tmp.Path(name);
      int planted = plant == kLinkToAFile    ? symlink(target.c_str(), at.c_str())
                    : plant == kDanglingLink ? symlink(elsewhere.Path("new").c_str(), at.c_str())
                    : plant == kFifo         ? mkfifo(at.c_str(), 0644)
                                             : mkdir(at.c_str(), 0755);
      ASSERT_EQ(planted, 0);
      bool log = std::string(name) == "QV-RS.LOG";
      EXPECT_EQ(r.Run(), log ? 105 : 5);
      EXPECT_EQ(r.t.console.output.substr(0, 17), log ? "Runtime error 105" : "Runtime error 005");
      EXPECT_EQ(ReadFile(target), "precious bytes");
      EXPECT_FALSE(Exists(elsewhere.Path("new")));
      if (!log) {
        // The snapshots come after the log, so a plant at one of their names must not cost the
        // record.
        EXPECT_EQ(r.File("QV-RS.LOG"), kRecord);
      }
    }
  }
}

// A log archived while the run measures (moved away, or another file moved
// to its name) keeps what it holds; the record goes to the file now at the
// name, created when missing.
TEST(LoggerRun, ALogArchivedDuringTheMeasurementLosesNoRecord) {
  for (bool replaced : {false, true}) {
    LoggerRun r;
    SCOPED_TRACE(replaced ? "another log moved to the name" : "the log moved away");
    WriteFile(r.tmp.Path("QV-RS.LOG"), "old\r\n");
    r.port = FakePort(&r.events, [&r, replaced](uint32_t i) -> uint8_t {
      // Sample 250000 lies in the third reading, when the log has long been opened; each index
      // comes once, so the move happens once.
      if (i == 250000) {
        EXPECT_EQ(rename(r.tmp.Path("QV-RS.LOG").c_str(), r.tmp.Path("archive").c_str()), 0);
        // The file now at the name gets the same care as a log at the opening: it is cut at the
        // Ctrl-Z, and its torn line is ended before the record, which gives "torn\r\n" and then
        // the record.
        if (replaced) WriteFile(r.tmp.Path("QV-RS.LOG"), "torn\032tail");
      }
      return SimulatedLevel(i, 50000);
    });
    EXPECT_EQ(r.Run(), 0);
    EXPECT_EQ(r.File("archive"), "old\r\n");
    EXPECT_EQ(r.File("QV-RS.LOG"), replaced ? "torn\r\n" + kRecord : kRecord);
  }
}

TEST(LoggerRun, StreamThatEndsEarlyIs100AndLeavesTheLogAsOpened) {
  LoggerRun r;
  WriteFile(r.tmp.Path("QV-RS.LOG"), "old\r\n\x1Atail");
  // Ends the samples halfway through the fifth reading. Four good readings do not make a result:
  // no temperature is shown and nothing is recorded.
  r.port.limit = 450000;
  EXPECT_EQ(r.Run(), 100);
  EXPECT_EQ(r.t.console.screen, kBanner +
                                    "Sensorquelle gameport nicht mehr lesbar: das Ger\x84t pr\x81"
                                    "fen (entfernt?)\r\n");
  EXPECT_EQ(r.ErrorCode(), "100");
  // The opening has already cut the log at the Ctrl-Z, and that stays although no record follows.
  EXPECT_EQ(r.File("QV-RS.LOG"), "old\r\n");
  EXPECT_FALSE(r.Has("QV-DATM.DAT"));
}

TEST(LoggerRun, BreakInAWaitForSamplesEndsTheRunThere) {
  LoggerRun r;
  WriteFile(r.tmp.Path("QV-RS.LOG"), "old\r\n");
  r.port = FakePort(&r.events, [&r](uint32_t i) -> uint8_t {
    // The last sample before the limit of 250000, so the break is already pending when the samples
    // run out.
    if (i == 249999) r.t.signals.breaks = 1;  // the Ctrl-C that ends the wait
    return SimulatedLevel(i, 50000);
  });
  r.port.limit = 250000;
  // Makes the port report an interrupted wait. The run asks for that before it asks whether the
  // source ended, so the result is 255 and not 100.
  r.port.interrupted = true;
  EXPECT_EQ(r.Run(), 255);
  EXPECT_EQ(r.t.console.screen, kBanner + "^C\r\n");
  EXPECT_EQ(r.t.console.output, "");
  EXPECT_EQ(r.File("QV-RS.LOG"), "old\r\n");
  EXPECT_FALSE(r.Has("QV-DATM.DAT"));
}

TEST(LoggerRun, BreakEndsBehindTheNextLine) {
  LoggerRun r;
  r.port = FakePort(&r.events, [&r](uint32_t i) -> uint8_t {
    // Here the samples keep coming, so the break waits until the measurement is over and takes
    // effect behind the temperature line.
    if (i == 250000) r.t.signals.breaks = 1;  // pressed during the third reading
    return SimulatedLevel(i, 50000);
  });
  EXPECT_EQ(r.Run(), 255);
  EXPECT_EQ(r.Beeps(), 5);  // the measurement is not cut short
  EXPECT_EQ(r.t.console.screen, kBanner + "Temperatur:  38.30\370C\r\n^C\r\n");
  EXPECT_EQ(r.t.console.output, "");
  EXPECT_EQ(r.File("QV-RS.LOG"), "");  // created by the opening, never written
}

}  // namespace
