// Every file operation of a run fails once, in every way that fits it; what
// the run then leaves behind must be what the failure table allows.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "converter/converter.h"
#include "logger/logger_run.h"
#include "tests/fakes.h"
#include "tests/memory_file_system.h"

namespace {

using Kind = MemoryFileSystem::OpKind;

/// One way for one operation to fail.
struct Fault {
  // Stays 0 for a short write, which takes fewer bytes instead of returning an error.
  int err;
  bool short_write;
};

// The lists hold the failures that can befall such an operation; both tests run once per operation
// and entry. A kind without a case of its own, such as a read, seek, truncate, sync or close,
// fails with EIO.
std::vector<Fault> FaultsFor(Kind kind) {
  switch (kind) {
    case Kind::kOpen:
      return {{EACCES, false}, {EMFILE, false}};
    case Kind::kWrite:
      return {{ENOSPC, false}, {EIO, false}, {0, true}};
    case Kind::kLock:
      return {{ENOLCK, false}, {EINTR, false}};  // EINTR: a Ctrl-C ended the wait
    case Kind::kUnlock:
      return {{ENOLCK, false}};
    default:
      return {{EIO, false}};
  }
}

const char* KindName(Kind kind) {
  // The kind is used as the index, so the names must stand in the order of OpKind's values.
  static const char* const kNames[] = {"open", "read",  "write", "seek",  "truncate",
                                       "sync", "close", "lock",  "unlock"};
  return kNames[kind];
}

// How many run-time error messages the standard output holds, -1 when it
// holds anything else.
int Messages(const std::string& output) {
  // The letters d and h stand for a decimal and an upper-case hex digit; the fixed words of the
  // form contain neither. One message is 33 bytes, so an output of 66 bytes can hold two, and an
  // empty output gives 0.
  const std::string form = "Runtime error ddd at hhhh:hhhh.\r\n";
  if (output.size() % form.size() != 0) return -1;
  for (size_t at = 0; at < output.size(); at += form.size()) {
    for (size_t i = 0; i < form.size(); ++i) {
      char c = output[at + i];
      bool fits = form[i] == 'd'   ? isdigit(static_cast<unsigned char>(c)) != 0
                  : form[i] == 'h' ? isxdigit(static_cast<unsigned char>(c)) != 0 && !islower(c)
                                   : c == form[i];
      if (!fits) return -1;
    }
  }
  return static_cast<int>(output.size() / form.size());
}

// The code a failure of this errno gives (the errno table).
int CodeOf(const Fault& f, bool reading) {
  // A short write carries no errno, so it must be decided before the errno is looked up.
  if (f.short_write) return kDiskFull;
  return CodeForErrno(f.err, reading);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  // When s is shorter than prefix, compare sees just the whole of s and reports a difference, so
  // the result is false and nothing is read past its end.
  return s.compare(0, prefix.size(), prefix) == 0;
}

// --- the logger ----------------------------------------------------------

const std::string kDir = "/data";
const std::string kLog = kDir + "/QV-RS.LOG";
const char* const kSnapshots[3] = {"QV-DATM.DAT", "QV-ZEIT.DAT", "QV-WERT.DAT"};
// None of these is a beginning of its new counterpart, so a snapshot left untouched cannot pass
// for a partly written new one.
const std::string kOldSnapshots[3] = {"01.01.2000", "00:00:00", "-9999.00"};
const std::string kNewSnapshots[3] = {"05.03.2026", "09:07:02", "38.30"};
// A torn last line and a Ctrl-Z among the last 128 bytes, with text behind.
const std::string kOldLog =
    "Datum: 04.03.2026       Uhrzeit: 23:50:00       Temperatur:  21.00\370C\r\n"
    "Datum: 04.03.2026       Uhrz\032behind the end mark";
// The log up to the Ctrl-Z, ending in the torn "Uhrz". It is what remains once the log has been
// opened and cut, before the new record is added.
const std::string kCutLog = kOldLog.substr(0, kOldLog.find('\x1A'));
const std::string kRecord =
    "Datum: 05.03.2026       Uhrzeit: 09:07:02       Temperatur:  38.30\370C\r\n";
// The extra line break closes the torn line, so that the new record starts on a line of its own.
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

// Runs the logger once on a fresh file system with the old log and snapshots in place. Operation
// number fail_at, counted from 1, fails as fault says; 0 lets the run go through untouched. All
// results are copied out because the file system ends with this call.
LoggerOutcome RunLoggerWith(int fail_at, Fault fault) {
  std::vector<std::string> events;
  FakePort port = SteadyPort(&events, 50000);
  FakeSpeaker speaker(&events);
  // This time must agree with kRecord and kNewSnapshots, which spell it out as 05.03.2026 and
  // 09:07:02.
  FakeClock clock(DateTime{5, 3, 2026, 9, 7, 2});
  MemoryFileSystem fs;
  fs.dirs.insert(kDir);
  fs.files[kLog] = kOldLog;
  for (int i = 0; i < 3; ++i) fs.files[kDir + "/" + kSnapshots[i]] = kOldSnapshots[i];
  fs.fail_at = fail_at;
  fs.fail_errno = fault.err;
  fs.short_write = fault.short_write;
  TestProgram t(&fs);
  fs.break_flag = &t.break_pressed;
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

// Which step of the run an operation belongs to.
enum Step { kLogOpening, kLogRecord, kDirectoryLock, kSnapshot };

// Sorts operation i by its path and, for the log, by what came before it. The snapshot index is
// written just for kSnapshot, so the caller sets it beforehand.
Step StepOf(const std::vector<MemoryFileSystem::Op>& ops, size_t i, int* snapshot) {
  const MemoryFileSystem::Op& op = ops[i];
  if (op.path == kLog) {
    // The opening ends with the first unlock of the log.
    for (size_t j = 0; j < i; ++j) {
      // The search stops before i, so the first unlock itself still belongs to the opening.
      if (ops[j].path == kLog && ops[j].kind == Kind::kUnlock) return kLogRecord;
    }
    return kLogOpening;
  }
  for (int k = 0; k < 3; ++k) {
    if (op.path == kDir + "/" + kSnapshots[k]) {
      *snapshot = k;
      return kSnapshot;
    }
  }
  // Whatever is neither the log nor a snapshot is taken for the directory lock, so a file newly
  // used by the logger would need a step of its own here.
  return kDirectoryLock;
}

// A clean run first lists the operations, then the run is repeated with each of them failing in
// turn. This relies on runs being repeatable: up to the failure, operation n must be the same one
// as in the clean run. Exit code, messages, screen, log, snapshots and open handles are then
// compared with what the failed step allows.
TEST(FaultMatrix, LoggerRunWithAnExistingLog) {
  LoggerOutcome clean = RunLoggerWith(0, Fault{0, false});
  ASSERT_EQ(clean.code, 0);
  ASSERT_EQ(clean.log, kFullLog);
  const std::string full_screen = clean.screen;
  // The screen pads the hour with a blank, unlike the 09 in the log record.
  const std::string report_end = "Uhrzeit:  9:07:02\r\n";
  const std::string record_end = "QV-RS.LOG\r\n";
  int cases = 0;
  for (size_t n = 1; n <= clean.ops.size(); ++n) {
    int snapshot = -1;
    Step step = StepOf(clean.ops, n - 1, &snapshot);
    Kind kind = clean.ops[n - 1].kind;
    for (const Fault& fault : FaultsFor(kind)) {
      ++cases;
      LoggerOutcome o = RunLoggerWith(static_cast<int>(n), fault);
      SCOPED_TRACE("operation " + std::to_string(n) + " (" + KindName(kind) + " of " +
                   clean.ops[n - 1].path + ") fails with errno " + std::to_string(fault.err) +
                   (fault.short_write ? " as a short write" : ""));
      // An interrupted lock is the one fault that counts as Ctrl-C. It is tested first below,
      // since it ends the run even at the directory lock, where other lock failures are passed
      // over.
      bool broken = kind == Kind::kLock && fault.err == EINTR;
      // A lock given back late harms nothing, nor does a directory lock missed.
      bool harmless = kind == Kind::kUnlock || (step == kDirectoryLock && !broken);

      int expected = 0;
      if (broken) {
        expected = kBreakExitCode;
      } else if (harmless) {
        expected = 0;
      } else if (step == kLogOpening) {
        expected = kNotOpenForOutput;  // the opening's code is dropped
      } else {
        // Left for this branch are the log record and the snapshots, whose failures reach the exit
        // code through the errno table.
        expected = CodeOf(fault, false);
      }
      EXPECT_EQ(o.code, expected);
      // A failure puts out exactly one message; success and Ctrl-C put out none.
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
        // A failed run may stop early but may not show anything that the clean run does not.
        EXPECT_TRUE(StartsWith(full_screen, o.screen));
      }

      std::string log = kFullLog;
      // Until the opening is through, the old log must be intact, with its torn line and the text
      // behind the Ctrl-Z.
      if (step == kLogOpening && !harmless) log = kOldLog;
      // The cut at the Ctrl-Z has been made by now, but nothing of the record may stay, not even
      // the part a short write took. A failing close comes after the record is written, so the
      // full log is expected there.
      if (step == kLogRecord && !harmless && kind != Kind::kClose) log = kCutLog;
      EXPECT_EQ(o.log, log);

      // A Ctrl-C at the directory lock gives neither, so all three snapshots must still be the old
      // ones.
      bool snapshots_reached = o.code == 0 || step == kSnapshot;
      for (int i = 0; i < 3; ++i) {
        // Snapshots are written in order, so those behind the failed one keep their old text.
        if (!snapshots_reached || (step == kSnapshot && i > snapshot)) {
          EXPECT_EQ(o.snapshots[i], kOldSnapshots[i]) << kSnapshots[i];
        } else if (step == kSnapshot && i == snapshot) {
          if (kind == Kind::kOpen) {
            EXPECT_EQ(o.snapshots[i], kOldSnapshots[i]) << kSnapshots[i];
          } else {
            // Once the file is open its old text may be gone, so anything from nothing to the
            // whole new text is allowed, such as "05.03" of "05.03.2026", but no mixture of old
            // and new.
            EXPECT_TRUE(StartsWith(kNewSnapshots[i], o.snapshots[i])) << kSnapshots[i];
          }
        } else {
          EXPECT_EQ(o.snapshots[i], kNewSnapshots[i]) << kSnapshots[i];
        }
      }
      // Failed runs must give back their handles too, including after a failing close.
      EXPECT_EQ(o.open_handles, 0);
    }
  }
  printf("logger: %d fault cases over %zu operations:", cases, clean.ops.size());
  for (const MemoryFileSystem::Op& op : clean.ops) printf(" %s", KindName(op.kind));
  printf("\n");
}

// --- the converter -------------------------------------------------------

const std::string kInput = "/in/QV-RS.LOG";
const std::string kExport = "/out/export.txt";
const std::string kOldExport = "an earlier export";

// The value brings its own padding to six characters, as in "  5.25", which makes a record 70
// bytes long.
std::string Record(const char* date, int minute, const char* value) {
  char buf[96];
  snprintf(buf, sizeof buf, "Datum: %s       Uhrzeit: 09:%02d:00       Temperatur: %s\370C\r\n",
           date, minute, value);
  return buf;
}

// Twelve days of six records, large enough for several reads and pieces.
std::string TwelveDays() {
  const char* values[4] = {" 23.45", "  5.25", " -3.50", "-12.50"};
  std::string log;
  for (int d = 0; d < 12; ++d) {
    char date[16];
    snprintf(date, sizeof date, "%02d.03.2026", d + 1);
    // The start shifts by one value a day: day one begins with 23.45, day two with 5.25. The 72
    // records make 5040 bytes, far more than the read limit of 700 set below.
    for (int m = 0; m < 6; ++m) log += Record(date, m, values[(m + d) % 4]);
  }
  return log;
}

struct ConverterOutcome {
  int code;
  std::string output;
  std::string input;
  std::string exported;
  bool export_exists;
  std::vector<MemoryFileSystem::Op> ops;
};

// Like RunLoggerWith, but for the converter: an existing export lies at the target, so a test can
// tell whether it was left alone or replaced.
ConverterOutcome RunConverterWith(const char* action, int fail_at, Fault fault) {
  MemoryFileSystem fs;
  fs.dirs.insert("/in");
  fs.dirs.insert("/out");
  fs.files[kInput] = TwelveDays();
  fs.files[kExport] = kOldExport;
  fs.read_limit = 700;
  fs.fail_at = fail_at;
  fs.fail_errno = fault.err;
  fs.short_write = fault.short_write;
  TestProgram t(&fs);
  // One state serves all runs, including those after a failed one, so RunConverter must not depend
  // on finding it fresh.
  static ConverterState state;
  const char* argv[] = {"QV-RS-PK", kInput.c_str(), kExport.c_str(), action};
  ConverterOutcome o;
  o.code = RunConverter(t.p, state, 4, argv);
  o.output = t.console.output;
  o.input = fs.files[kInput];
  o.exported = fs.files[kExport];
  o.ops = fs.ops;
  return o;
}

// Repeats the conversion with one failure at a time, for both actions. Unlike in the logger's run,
// no failure is harmless here: each must give its code and one message, and the input must stay as
// it was.
TEST(FaultMatrix, ConversionsWithBothActions) {
  int cases = 0;
  size_t operations = 0;
  for (const char* action : {"/N", "/M"}) {
    ConverterOutcome clean = RunConverterWith(action, 0, Fault{0, false});
    ASSERT_EQ(clean.code, 0);
    const std::string whole = clean.exported;
    // With more than two output pieces, a failure can also fall between whole pieces, not just at
    // the first or last.
    ASSERT_GT(whole.size(), 2 * TextFile::kOutSize);
    operations += clean.ops.size();
    for (size_t n = 1; n <= clean.ops.size(); ++n) {
      const MemoryFileSystem::Op& op = clean.ops[n - 1];
      for (const Fault& fault : FaultsFor(op.kind)) {
        ++cases;
        ConverterOutcome o = RunConverterWith(action, static_cast<int>(n), fault);
        SCOPED_TRACE(std::string(action) + ": operation " + std::to_string(n) + " (" +
                     KindName(op.kind) + " of " + op.path + ") fails with errno " +
                     std::to_string(fault.err) + (fault.short_write ? " as a short write" : ""));
        bool on_input = op.path == kInput;
        // Failures on the input count as read errors, except for its opening, which takes the
        // general code.
        EXPECT_EQ(o.code, CodeOf(fault, on_input && op.kind != Kind::kOpen));
        EXPECT_EQ(Messages(o.output), 1);
        EXPECT_EQ(o.input, clean.input);
        bool export_opened = false;
        // Looks at the operations before the failing one: if the export is among them, its old
        // text may already be gone.
        for (size_t j = 0; j < n - 1; ++j) export_opened |= o.ops[j].path == kExport;
        if (!export_opened && !(op.path == kExport && op.kind != Kind::kOpen)) {
          EXPECT_EQ(o.exported, kOldExport);  // neither opening got so far
        } else if (o.exported != whole) {
          // Whole pieces, and what a short write took of the last one.
          size_t pieces = o.exported.size() / TextFile::kOutSize * TextFile::kOutSize;
          EXPECT_TRUE(fault.short_write || pieces == o.exported.size()) << o.exported.size();
          EXPECT_TRUE(StartsWith(whole, o.exported));
        } else {
          // A complete export despite the failure means that all bytes were out already, which
          // leaves a sync or a close as the failing operation.
          EXPECT_TRUE(op.kind == Kind::kSync || op.kind == Kind::kClose);
        }
      }
    }
  }
  printf("converter: %d fault cases over %zu operations\n", cases, operations);
}

}  // namespace
