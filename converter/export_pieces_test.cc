// Whole 128-byte pieces of the export may be held back and written
// together; every way a conversion ends must leave what writing each piece
// as it filled would have left: the export's bytes, the code, the message
// with its location and the console.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "converter/converter.h"
#include "tests/converter_harness.h"
#include "tests/fakes.h"
#include "tests/memory_file_system.h"

namespace {

const std::string kLog = "/QV-RS.LOG";
const std::string kExport = "/export.txt";

// 3000 records, a new date every ten: an /N export of 81,000 bytes, more
// than is held at once, and an /M export of 300 lines.
std::string ThreeThousandRecords() {
  std::string log;
  char line[96];
  for (int i = 0; i < 3000; ++i) {
    snprintf(line, sizeof line,
             "Datum: %02d.%02d.2026       Uhrzeit: 09:%02d:00       Temperatur: %6.2f\370C\r\n",
             i / 10 % 28 + 1, i / 280 + 1, i % 60, (i * 37 % 2000) / 10.0 - 50);
    log += line;
  }
  return log;
}

struct Ending {
  int code;
  std::string screen;
  std::string output;
  std::string exported;
};

// A conversion on a device that fails at a byte of the export or the log.
Ending Convert(const char* action, size_t hold, const std::string& device, size_t at, int err) {
  static const std::string log = ThreeThousandRecords();
  MemoryFileSystem fs;
  fs.files[kLog] = log;
  fs.read_limit = 5000;
  fs.device_path = device;
  fs.device_errno = err;
  (device == kExport ? fs.write_fails_at : fs.read_fails_at) = at;
  FakeConsole console;
  static ConverterState state;
  state.ExportHold = hold;
  Ending e;
  e.code = ConvertInMemory(fs, console, state, kLog, kExport, action);
  e.screen = console.screen;
  e.output = console.output;
  e.exported = fs.files[kExport];
  return e;
}

void ExpectSameEnding(const char* action, const std::string& device, size_t at, int err) {
  SCOPED_TRACE(std::string(action) + ": " + device + " fails at byte " + std::to_string(at) +
               " with errno " + std::to_string(err));
  Ending held = Convert(action, kHoldSize, device, at, err);
  Ending plain = Convert(action, 0, device, at, err);
  EXPECT_EQ(held.code, plain.code);
  EXPECT_EQ(held.output, plain.output);
  EXPECT_EQ(held.screen, plain.screen);
  EXPECT_EQ(held.exported.size(), plain.exported.size());
  EXPECT_TRUE(held.exported == plain.exported);
}

TEST(HeldPieces, ExportThatFailsAtAByte) {
  const size_t all_values = 3000 * 27;
  const size_t offsets[] = {0,
                            1,
                            127,
                            128,
                            129,
                            4000,
                            65535,
                            65536,
                            65537,
                            65664,
                            70000,
                            all_values - 28,
                            all_values - 1,
                            all_values};
  for (int err : {ENOSPC, EIO, 0}) {
    for (size_t x : offsets) {
      ExpectSameEnding("/N", kExport, x, err);
      ExpectSameEnding("/M", kExport, x % 7200, err);
    }
  }
  Ending full = Convert("/N", kHoldSize, kExport, 65600, ENOSPC);
  EXPECT_EQ(full.code, 101);
  EXPECT_EQ(full.exported.size(), 65600u);  // a partial count is continued to the last byte
}

TEST(HeldPieces, LogThatFailsAtAByte) {
  const size_t log_size = 3000 * 70;
  const size_t offsets[] = {0, 1, 69, 70, 4999, 5000, 65536, 100000, 170000, log_size - 1};
  for (size_t y : offsets) {
    ExpectSameEnding("/N", kLog, y, EIO);
    ExpectSameEnding("/M", kLog, y, EIO);
  }
  Ending broken = Convert("/N", kHoldSize, kLog, 100000, EIO);
  EXPECT_EQ(broken.code, 161);
  EXPECT_EQ(broken.exported.size(), 100000 / 70 * 27 / 128 * 128);  // every piece that filled
}

}  // namespace
