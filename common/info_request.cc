/*
 * Compares the sole argument with two fixed words and prints the matching text; everything else
 * falls through to false with nothing printed.
 */
#include "common/info_request.h"

#include <cstring>

#ifndef QV_PACKAGE_VERSION
#error "QV_PACKAGE_VERSION names the package's version (from the file VERSION)"
#endif

bool AnswerInfoRequest(int argc, const char* const* argv, const ProgramInfo& info,
                       Console& console) {
  if (argc != 2) return false;
  if (strcmp(argv[1], "--help") == 0) {
    console.OutputText(info.usage, strlen(info.usage));
    return true;
  }
  if (strcmp(argv[1], "--version") == 0) {
    console.Output(info.name, strlen(info.name));
    static constexpr char kVersionTail[] = " " QV_PACKAGE_VERSION "\n";
    // sizeof counts the closing NUL, hence the 1 taken off.
    console.Output(kVersionTail, sizeof kVersionTail - 1);
    return true;
  }
  return false;
}
