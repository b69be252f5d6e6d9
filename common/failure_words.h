#ifndef QV_COMMON_FAILURE_WORDS_H_
#define QV_COMMON_FAILURE_WORDS_H_

#include "common/text.h"

/// What failed, in plain German words (code page 437), and, where the user
/// can act, what to do: for each code a run can end with.
const char* FailureWords(int code);

/// The console line (code page 437, no line end) that names a failure of
/// this code: what it is about (a file's name or path; null: none known),
/// what failed in plain words and, where the user can act, what to do.
Text FailureLine(int code, const char* subject);

/// The words of an errno: those of the code it stands for (as a read's).
const char* ErrnoWords(int err);

#endif  // QV_COMMON_FAILURE_WORDS_H_
