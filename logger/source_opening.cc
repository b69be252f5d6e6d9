/*
 * Picks a refusal's words: errno's count only when reason is null.
 */
#include "logger/source_opening.h"

#include "common/failure_words.h"

const char* RefusalWords(const SourceOpening& o) {
  return o.reason != nullptr ? o.reason : ErrnoWords(o.err);
}
