// Every file operation of a run fails once, in every way that fits it; what
// the run then leaves behind must be what the failure table allows.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure_words.h"
#include "logger/logger_run.h"
#include "tests/fakes.h"
#include "tests/fault_cases.h"
#include "tests/logger_fakes.h"
#include "tests/memory_file_system.h"

namespace {

using namespace fault_cases;

// --- the logger ----------------------------------------------------------

const std::string kDir = "/data";
const std::string kLog = kDir + "/QV-RS.LOG";
const std::string kLock = kDir + "/QV-RS.LCK";
const char* const kSnapshots[3] = {"QV-DATM.DAT", "QV-ZEIT.DAT", "QV-WERT.DAT"};
const std::string kOldSnapshots[3] = {"01.01.2000", "00:00:00", "-9999.00"};
const std::string kNewSnapshots[3] = {"05.03.2026", "09:07:02", "38.30"};
// A torn last line and a Ctrl-Z among the last 128 bytes, with text behind.
const std::string kOldLog =
    "Datum: 04.03.2026       Uhrzeit: 23:50:00       Temperatur:  21.00\370C\r\n"
    "Datum: 04.03.2026       Uhrz\032behind the end mark";
const std::string kCutLog = kOldLog.substr(0, kOldLog.find('\x1A'));
const std::string kRecord =
    "Datum: 05.03.2026       Uhrzeit: 09:07:02       Temperatur:  38.30\370C\r\n";
const std::string kFullLog = kCutLog + "\r\n" + kRecord;

struct LoggerOutcome {
  int code;
  std::string screen;
  std::string output;
  std::string log;
  std::string snapshots[3];
  std::vector<MemoryFileSystem::Op> ops;
  int open_handles;
};

LoggerOutcome RunLoggerWith(bool lock_file, int fail_at, Fault fault) {
  std::vector<std::string> events;
  FakePort port = SteadyPort(&events, 50000);
  FakeSpeaker speaker(&events);
  FakeClock clock(DateTime{5, 3, 2026, 9, 7, 2});
  MemoryFileSystem fs;
  fs.dirs.insert(kDir);
  fs.files[kLog] = kOldLog;
  if (lock_file) {
    fs.files[kLock] = "";
    fs.meta[kLock].mode = 0600;
  }
  for (int i = 0; i < 3; ++i) fs.files[kDir + "/" + kSnapshots[i]] = kOldSnapshots[i];
  fs.fail_at = fail_at;
  fs.fail_errno = fault.err;
  fs.short_write = fault.short_write;
  TestProgram t(&fs);
  fs.break_flag = &t.signals.breaks;
  LoggerDevices devices{&clock, &port, &speaker};
  LoggerOutcome o;
  o.code = RunLogger(t.p, devices, kDir.c_str());
  o.screen = t.console.screen;
  o.output = t.console.output;
  o.log = fs.files[kLog];
  for (int i = 0; i < 3; ++i) o.snapshots[i] = fs.files[kDir + "/" + kSnapshots[i]];
  o.ops = fs.ops;
  o.open_handles = fs.open_handles;
  return o;
}

// The new file that replaces snapshot k.
const std::string kStage = kDir + "/.QV-RS.neu";
std::string Replacement(int k) { return kStage + "/" + kSnapshots[k]; }

// Which step of the run an operation belongs to.
enum Step {
  kLogProbe,  // the log opened only to show that the run may write it
  kLockFileOpening,
  kLockFileCreation,
  kLogOpening,
  kLogRecord,
  kLogHold,  // the log opened again for its write lock while the snapshots are replaced
  kDirectoryLock,
  kSnapshot
};

Step StepOf(const std::vector<MemoryFileSystem::Op>& ops, size_t i, int* snapshot) {
  const MemoryFileSystem::Op& op = ops[i];
  if (op.path == kLock) {
    if (op.kind == Kind::kOpen) {
      return (op.flags & O_CREAT) != 0 ? kLockFileCreation : kLockFileOpening;
    }
    if (op.kind == Kind::kChange) return kLockFileCreation;
    // The writers' lock serves the step that the next other operation is
    // of; its closing, at the end, belongs to none that can fail.
    for (size_t j = i + 1; j < ops.size(); ++j) {
      if (ops[j].path != kLock) return StepOf(ops, j, snapshot);
    }
    return kDirectoryLock;
  }
  if (op.path == kLog) {
    // The opening ends with the first unlock of the log, the record with
    // the close behind it; then the log is opened for its write lock.
    size_t unlocked = ops.size();
    size_t closed = ops.size();
    for (size_t j = 0; j < ops.size() && closed == ops.size(); ++j) {
      if (ops[j].path != kLog) continue;
      if (ops[j].kind == Kind::kUnlock && unlocked == ops.size()) unlocked = j;
      if (ops[j].kind == Kind::kClose && unlocked < j) closed = j;
    }
    if (i > closed) return kLogHold;
    // Before its opening, the log is only opened to show that the run may
    // write it (and the lock file made meanwhile).
    for (size_t j = i + 1; j < unlocked; ++j) {
      if (ops[j].path == kLog && ops[j].kind == Kind::kOpen) return kLogProbe;
    }
    return i > unlocked ? kLogRecord : kLogOpening;
  }
  // Without the data directory's handle no data file can be opened; it is
  // reached from the root's.
  if ((op.path == kDir || op.path == "/") && op.kind == Kind::kOpen) return kLogOpening;
  // The directory's sync makes the snapshot renamed before it last.
  if (op.path == kDir && op.kind == Kind::kSync) {
    for (size_t j = i; j-- > 0;) {
      if (ops[j].kind == Kind::kRename) return StepOf(ops, j, snapshot);
    }
  }
  // The stage serves the new file made in it next.
  if (op.path == kStage) {
    for (size_t j = i + 1; j < ops.size(); ++j) {
      if (ops[j].path != kStage) return StepOf(ops, j, snapshot);
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (op.path == kDir + "/" + kSnapshots[k] || op.path == Replacement(k)) {
      *snapshot = k;
      return kSnapshot;
    }
  }
  return kDirectoryLock;
}

// Runs the matrix over a run of a data directory with the log, its lock
// file there already or made by the run.
void RunMatrix(bool lock_file) {
  LoggerOutcome clean = RunLoggerWith(lock_file, 0, Fault{0, false});
  ASSERT_EQ(clean.code, 0);
  ASSERT_EQ(clean.log, kFullLog);
  const std::string full_screen = clean.screen;
  const std::string report_end = "Uhrzeit:  9:07:02\r\n";
  const std::string record_end = "QV-RS.LOG\r\n";
  int cases = 0;
  for (size_t n = 1; n <= clean.ops.size(); ++n) {
    int snapshot = -1;
    Step step = StepOf(clean.ops, n - 1, &snapshot);
    Kind kind = clean.ops[n - 1].kind;
    for (const Fault& fault : FaultsFor(kind)) {
      ++cases;
      LoggerOutcome o = RunLoggerWith(lock_file, static_cast<int>(n), fault);
      SCOPED_TRACE("operation " + std::to_string(n) + " (" + KindName(kind) + " of " +
                   clean.ops[n - 1].path + ") fails with errno " + std::to_string(fault.err) +
                   (fault.short_write ? " as a short write" : ""));
      bool locking = kind == Kind::kLock || kind == Kind::kLockWrite;
      bool broken = locking && fault.err == EINTR;
      // Only the writers' locks (the lock file's and the log's write lock)
      // are waited for to the end; the log's and the directory's flocks
      // are taken for readers, and gone without after a while.
      // Only the lock file's lock is waited for to the end: every other
      // one a reader can hold, so it is gone without after a while.
      bool of_lock_file = clean.ops[n - 1].path == kLock;
      bool writers_lock = of_lock_file || kind == Kind::kLockWrite;
      bool timed_out = locking && fault.err == ETIMEDOUT && of_lock_file;
      // A lock given back late harms nothing, nor does a reader's lock
      // missed, nor a file system without locks (no one has them), nor a
      // lock file that cannot be made (the log's lock serves then), nor
      // failing to close it at the end. Nor a snapshot's new file refused
      // (the text goes in place then), nor failing to close the old one,
      // which the run only looked at.
      const std::string& path = clean.ops[n - 1].path;
      bool staged = path == kStage || (snapshot >= 0 && path == Replacement(snapshot));
      bool refused_or_looked_at =
          step == kSnapshot &&
          ((kind == Kind::kOpen && staged && (fault.err == EACCES || fault.err == EMFILE)) ||
           (kind == Kind::kClose && (path == kStage || path == kDir + "/" + kSnapshots[snapshot])));
      // Nor a new file that finds no room: the old one, whose text is no
      // shorter, takes the new text in place.
      bool no_room = step == kSnapshot && (staged || kind == Kind::kRename) &&
                     kind != Kind::kOpen && CodeOf(fault, false) == 101;
      bool readers_lock = kind == Kind::kLock && !writers_lock && !broken;
      bool closing = of_lock_file && kind == Kind::kClose;
      // Nor a look at the log that fails: the log's own opening tells; nor
      // a lock file that cannot be opened: it is passed over, as the log's
      // write lock keeps writers apart; nor a log that cannot be opened
      // again for that lock while the snapshots are replaced, or closed
      // after: the lock file or the directory's lock serves then.
      bool harmless = kind == Kind::kUnlock || readers_lock || step == kLockFileCreation ||
                      step == kLogProbe || step == kLockFileOpening ||
                      (locking && fault.err == ENOLCK) || closing || refused_or_looked_at ||
                      (step == kDirectoryLock && kind != Kind::kLock) ||
                      (step == kLogHold && !writers_lock) ||
                      (kind == Kind::kLockWrite && fault.err == ETIMEDOUT) || no_room;

      int expected = 0;
      std::string note;  // the one console line that names the file, if any
      if (broken) {
        expected = kBreakExitCode;
      } else if (harmless) {
        expected = 0;
      } else if (timed_out) {
        // at the opening, its code is dropped
        expected = step == kLogOpening ? kNotOpenForOutput : kAccessDenied;
        note = std::string("Sperre von ") + (of_lock_file ? "QV-RS.LCK" : "QV-RS.LOG") +
               " nach 30 Sekunden nicht erhalten\r\n";
      } else if (step == kLogOpening) {
        expected = kNotOpenForOutput;  // the opening's code is dropped, and named
        bool log_open = kind == Kind::kOpen && path == kLog;
        bool dir_open = kind == Kind::kOpen && (path == kDir || path == "/");
        if (dir_open && fault.err == EMFILE) {
          note =
              "Datenverzeichnis nicht ge\x94"
              "ffnet: zu viele offene Dateien\r\n";
        } else if (log_open && fault.err == EACCES) {
          note = "QV-RS.LOG nicht beschreibbar: Zugriff verweigert\r\n";
        } else if (log_open && fault.err == EMFILE) {
          note =
              "QV-RS.LOG nicht ge\x94"
              "ffnet: zu viele offene Dateien\r\n";
        }
      } else {
        expected = CodeOf(fault, false);
      }
      if (!note.empty()) {
        size_t at = o.screen.find(note);
        EXPECT_NE(at, std::string::npos) << note;
        if (at != std::string::npos) o.screen.erase(at, note.size());
      } else if (expected != 0 && expected != kBreakExitCode) {
        // One line names what failed, in the words of its real cause: at
        // the opening, whose code is dropped, the fault's own.
        int cause = step == kLogOpening ? CodeOf(fault, false) : expected;
        std::string words = std::string(FailureWords(cause)) + "\r\n";
        size_t at = o.screen.find(words);
        EXPECT_NE(at, std::string::npos) << words;
        if (at != std::string::npos) {
          size_t start = o.screen.rfind("\r\n", at);
          start = start == std::string::npos ? 0 : start + 2;
          o.screen.erase(start, at + words.size() - start);
        }
      }
      EXPECT_EQ(o.code, expected);
      EXPECT_EQ(Messages(o.output), expected == 0 || expected == kBreakExitCode ? 0 : 1);
      if (expected == 0) {
        EXPECT_EQ(o.screen, full_screen);
      } else if (expected == kBreakExitCode) {
        // The Ctrl-C at the opening is acted on behind the next line; the
        // others end the run where they are.
        const std::string& before = step == kLogOpening  ? "Temperatur:  38.30\370C\r\n"
                                    : step == kLogRecord ? report_end
                                                         : record_end;
        EXPECT_EQ(o.screen,
                  full_screen.substr(0, full_screen.find(before) + before.size()) + "^C\r\n");
      } else {
        EXPECT_TRUE(StartsWith(full_screen, o.screen));
      }

      std::string log = kFullLog;
      if (step == kLogOpening && !harmless) log = kOldLog;
      if (step == kLogRecord && !harmless && kind != Kind::kClose) log = kCutLog;
      EXPECT_EQ(o.log, log);

      bool snapshots_reached = o.code == 0 || step == kSnapshot;
      if ((step == kDirectoryLock || step == kLogHold) && !harmless) snapshots_reached = false;
      for (int i = 0; i < 3; ++i) {
        if (!snapshots_reached || (step == kSnapshot && i > snapshot && expected != 0)) {
          EXPECT_EQ(o.snapshots[i], kOldSnapshots[i]) << kSnapshots[i];
        } else if (step == kSnapshot && i == snapshot) {
          // never emptied, never torn: the old text or the new one, whole
          EXPECT_TRUE(o.snapshots[i] == kOldSnapshots[i] || o.snapshots[i] == kNewSnapshots[i])
              << kSnapshots[i] << ": '" << o.snapshots[i] << "'";
        } else {
          EXPECT_EQ(o.snapshots[i], kNewSnapshots[i]) << kSnapshots[i];
        }
      }
      EXPECT_EQ(o.open_handles, 0);
    }
  }
  printf("logger: %d fault cases over %zu operations:", cases, clean.ops.size());
  for (const MemoryFileSystem::Op& op : clean.ops) printf(" %s", KindName(op.kind));
  printf("\n");
}

TEST(FaultMatrix, LoggerRunWithAnExistingLog) { RunMatrix(false); }

TEST(FaultMatrix, LoggerRunWithAnExistingLogAndLockFile) { RunMatrix(true); }

}  // namespace
