#ifndef QV_TESTS_CONVERTER_HARNESS_H_
#define QV_TESTS_CONVERTER_HARNESS_H_

#include <string>

#include "common/console.h"
#include "common/program.h"
#include "converter/converter.h"
#include "converter/converter_state.h"
#include "tests/memory_file_system.h"

/// One run of the converter on an in-memory file system, as
/// "QV-RS-PK LOG EXPORT ACTION" runs, on this console, without signals.
/// The exit code.
inline int ConvertInMemory(MemoryFileSystem& fs, Console& console, ConverterState& state,
                           const std::string& log, const std::string& export_path,
                           const char* action) {
  Program p;
  AttachProgram(p, &console, &fs, nullptr);
  const char* argv[] = {"QV-RS-PK", log.c_str(), export_path.c_str(), action};
  return RunConverter(p, state, 4, argv);
}

#endif  // QV_TESTS_CONVERTER_HARNESS_H_
