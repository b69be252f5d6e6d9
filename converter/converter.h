#ifndef QV_CONVERTER_CONVERTER_H_
#define QV_CONVERTER_CONVERTER_H_

#include "common/program.h"
#include "common/text.h"
#include "converter/log_record.h"

/// A copy of t with the letters a to z upper-cased; other bytes unchanged.
Text UpperCaseText(const Text& t);

/// The converter's run with its arguments (argv[0] is the program name).
/// Returns the exit code: 0, an error code or 255.
[[nodiscard]] int RunConverter(Program& p, ConverterState& s, int argc, const char* const* argv);

#endif  // QV_CONVERTER_CONVERTER_H_
