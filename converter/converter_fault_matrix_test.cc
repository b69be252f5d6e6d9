// Every file operation of a run fails once, in every way that fits it; what
// the run then leaves behind must be what the failure table allows.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/converter.h"
#include "tests/converter_harness.h"
#include "tests/fakes.h"
#include "tests/fault_cases.h"
#include "tests/memory_file_system.h"

namespace {

using namespace fault_cases;

const std::string kInput = "/in/QV-RS.LOG";
const std::string kExport = "/out/export.txt";
const std::string kOldExport = "an earlier export";

// Builds one log line of 70 bytes with a six-character value, so the 96-byte buffer leaves room to
// spare. The degree sign is an octal escape because octal stops after three digits, while a hex
// escape would take the C behind it as another digit.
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
    // Six records run through all four values, so each day has the same extremes, and the shift by
    // d moves only their place: 23.45 comes first at minute 0 on day 01 and at minute 3 on day 02.
    for (int m = 0; m < 6; ++m) log += Record(date, m, values[(m + d) % 4]);
  }
  return log;
}

// What one run leaves behind, copied out because the file system and console end with the call.
struct ConverterOutcome {
  int code;
  std::string output;
  std::string input;
  std::string exported;
  bool export_exists;
  std::vector<MemoryFileSystem::Op> ops;
};

// hold: how much of the export may be held back (0: each piece as it fills).
ConverterOutcome RunConverterWith(const char* action, size_t hold, int fail_at, Fault fault) {
  MemoryFileSystem fs;
  fs.dirs.insert("/in");
  fs.dirs.insert("/out");
  fs.files[kInput] = TwelveDays();
  // An earlier text at the export's name tells a run that never got to it from one that had
  // already emptied it.
  fs.files[kExport] = kOldExport;
  fs.read_limit = 700;
  fs.fail_at = fail_at;
  fs.fail_errno = fault.err;
  fs.short_write = fault.short_write;
  FakeConsole console;
  static ConverterState state;
  // Set at every call, since the static state carries over from the run before.
  state.ExportHold = hold;
  ConverterOutcome o;
  o.code = ConvertInMemory(fs, console, state, kInput, kExport, action);
  o.output = console.output;
  o.input = fs.files[kInput];
  o.exported = fs.files[kExport];
  o.ops = fs.ops;
  return o;
}

TEST(FaultMatrix, ConversionsWithBothActionsHeldAndNot) {
  int cases = 0;
  size_t operations = 0;
  struct Run {
    const char* action;
    size_t hold;
  };
  for (Run run : {Run{"/N", kHoldSize}, Run{"/M", kHoldSize}, Run{"/C", kHoldSize}, Run{"/N", 0},
                  Run{"/M", 0}, Run{"/C", 0}}) {
    const char* action = run.action;
    ConverterOutcome clean = RunConverterWith(action, run.hold, 0, Fault{0, false});
    ASSERT_EQ(clean.code, 0);
    const std::string whole = clean.exported;
    ASSERT_GT(whole.size(), 2 * kPieceSize);
    operations += clean.ops.size();
    // The export is reached by handles, each closed behind the next, and
    // cut only once its own is open: up to there it stays as it was.
    size_t cut = 0;
    while (cut < clean.ops.size() &&
           !(clean.ops[cut].kind == Kind::kTruncate && clean.ops[cut].path == kExport)) {
      ++cut;
    }
    ASSERT_LT(cut, clean.ops.size());
    for (size_t n = 1; n <= clean.ops.size(); ++n) {
      const MemoryFileSystem::Op& op = clean.ops[n - 1];
      for (const Fault& fault : FaultsFor(op.kind)) {
        ++cases;
        ConverterOutcome o = RunConverterWith(action, run.hold, static_cast<int>(n), fault);
        SCOPED_TRACE(std::string(action) + (run.hold == 0 ? " unheld" : " held") + ": operation " +
                     std::to_string(n) + " (" + KindName(op.kind) + " of " + op.path +
                     ") fails with errno " + std::to_string(fault.err) +
                     (fault.short_write ? " as a short write" : ""));
        bool on_input = op.path == kInput;
        EXPECT_EQ(o.input, clean.input);
        if (op.kind == Kind::kClose && n - 1 < cut) {  // a handle on the way: nothing lost
          EXPECT_EQ(o.code, 0);
          EXPECT_EQ(o.exported, whole);
          continue;
        }
        EXPECT_EQ(o.code, CodeOf(fault, on_input && op.kind != Kind::kOpen));
        EXPECT_EQ(Messages(o.output), 1);
        if (n - 1 <= cut) {
          EXPECT_EQ(o.exported, kOldExport);  // not cut yet
        } else if (o.exported != whole) {
          // Whole pieces, and what a short write took of the last one.
          size_t pieces = o.exported.size() / kPieceSize * kPieceSize;
          EXPECT_TRUE(fault.short_write || pieces == o.exported.size()) << o.exported.size();
          EXPECT_TRUE(StartsWith(whole, o.exported));
        } else {
          EXPECT_TRUE(op.kind == Kind::kSync || op.kind == Kind::kClose);
        }
      }
    }
  }
  printf("converter: %d fault cases over %zu operations\n", cases, operations);
}

}  // namespace
