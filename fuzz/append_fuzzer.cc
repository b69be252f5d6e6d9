// The log's append opening over any earlier content: the file is cut at the
// first Ctrl-Z among its last 128 bytes, its last line is completed, and the
// record follows whole.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/text_file.h"
#include "fuzz/fuzz_console.h"
#include "tests/memory_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string before(reinterpret_cast<const char*>(data), size);
  MemoryFileSystem fs;
  fs.files["/log"] = before;
  fs.read_limit = size > 0 ? 1 + data[size - 1] % 64 : 1;
  IoState io{&fs, 0};
  static TextFile f;
  OpenForAppending(io, f, AT_FDCWD, "/log");
  const char record[] = "RECORD\r\n";
  Write(io, f, record, sizeof record - 1);
  Close(io, f);
  FUZZ_ASSERT(io.pending == 0);

  std::string expected = before;
  size_t tail = before.size() < 128 ? 0 : before.size() - 128;
  size_t z = before.find('\x1A', tail);
  if (z != std::string::npos) expected.resize(z);
  if (!expected.empty() && expected.back() == '\r') {
    expected += '\n';
  } else if (!expected.empty() &&
             expected.compare(expected.size() - (expected.size() >= 2 ? 2 : 1), 2, "\r\n") != 0) {
    expected += "\r\n";
  }
  expected += record;
  FUZZ_ASSERT(fs.files["/log"] == expected);
  FUZZ_ASSERT(fs.open_handles == 0);
  return 0;
}
