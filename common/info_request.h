#ifndef QV_COMMON_INFO_REQUEST_H_
#define QV_COMMON_INFO_REQUEST_H_

#include "common/console.h"

/// What a program is about and how it is called: the text of a sole
/// `--help`, ending with a line end.
struct ProgramInfo {
  const char* name;
  const char* usage;
};

/// Answers a command line that is exactly `--help` or `--version` on the
/// standard output (the usage text, or the name and the package's version)
/// and returns true: the program then ends with code 0 and does nothing
/// else. Any other command line gives false and is left to the program.
bool AnswerInfoRequest(int argc, const char* const* argv, const ProgramInfo& info,
                       Console& console);

#endif  // QV_COMMON_INFO_REQUEST_H_
