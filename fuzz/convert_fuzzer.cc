// The line reader with both exports over a log in memory: whatever the log
// holds, every /N line has 27 bytes and every /M line 24, each with CR LF.
#include <cstdint>
#include <cstdio>
#include <string>

#include "converter/converter.h"
#include "fuzz/fuzz_console.h"
#include "tests/converter_harness.h"
#include "tests/memory_file_system.h"

namespace {

void CheckLines(const std::string& out, size_t length) {
  FUZZ_ASSERT(out.size() % length == 0);
  for (size_t at = 0; at < out.size(); at += length) {
    FUZZ_ASSERT(out[at + length - 2] == '\r' && out[at + length - 1] == '\n');
    FUZZ_ASSERT(out.find('\r', at) == at + length - 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ConverterState state;
  // The first byte picks how much one read gives, so blocks end anywhere.
  size_t read_limit = size > 0 ? 1 + data[0] % 97 : 1;
  std::string log(reinterpret_cast<const char*>(data), size);
  for (const char* action : {"/N", "/M"}) {
    MemoryFileSystem fs;
    fs.files["/log"] = log;
    fs.read_limit = read_limit;
    FuzzConsole console;
    int code = ConvertInMemory(fs, console, state, "/log", "/export", action);
    FUZZ_ASSERT(code == 0);
    FUZZ_ASSERT(console.output.empty());
    FUZZ_ASSERT(fs.files["/log"] == log);
    CheckLines(fs.files["/export"], action[1] == 'N' ? 27 : 24);
  }
  return 0;
}
