#ifndef QV_CONVERTER_WHOLE_LINES_H_
#define QV_CONVERTER_WHOLE_LINES_H_

// The converter's fast path, in one place: records that lie whole in the
// input block are taken straight from it, by one loop that every export
// enters (TakeLinesFromBlock, or TakeWholeLines for an export that writes
// each line), instead of through the fields. Its parts elsewhere serve the
// careful way too: PeekWholeLine and its look for a CR 16 bytes at a time
// (the line reader's common line), and OutputRoom (the text file's output
// buffer). Each export's fast and careful ways must give the same bytes:
// the tests run every input both ways (FoldsWholeLines off for the
// careful one).

#include "common/line_reader.h"
#include "common/program.h"
#include "converter/converter_state.h"

/// The next record when it lies whole in the input block and reaches past
/// the value field, so that all three fields come from it alone: its first
/// character and, in n, its length; nothing is consumed. Null when the
/// careful way (ReadLogRecord) is to read it.
const char* PeekWholeRecord(const ConverterState& s, size_t* n);

/// After records taken straight from the input block, the last of them
/// (still in the block) as LineBuffer's text, as ReadLogRecord leaves it:
/// each reached past the fields, so no position a field takes is left from
/// an earlier one.
void KeepLastRecord(ConverterState& s, const char* line, size_t n);

/// The one loop that takes records straight from the input block, for
/// every export: each line that Peek finds whole in the block (as
/// PeekWholeLine does) and that Accept(line, n) accepts is skipped and
/// handed to Take(line, n); the last one is kept as LineBuffer's text
/// (KeepLastRecord). Nothing is taken unless FoldsWholeLines. False when
/// Take fails, and the program is to end; *took tells whether a line was
/// taken. Always inlined: each export's loop is then one function, as its
/// own loop was; left to the compiler, the per-record calls it made cost
/// /N and /M a tenth of their time.
template <const char* (*Peek)(const ConverterState&, size_t*), typename Accept, typename Take>
[[nodiscard, gnu::always_inline]] inline bool TakeLinesFromBlock(ConverterState& s, Accept accept,
                                                                 Take take, bool* took) {
  *took = false;
  if (!s.FoldsWholeLines) return true;
  const char* last = nullptr;
  size_t last_len = 0;
  for (;;) {
    size_t n = 0;
    const char* line = Peek(s, &n);
    if (line == nullptr || !accept(line, n)) break;
    SkipPeekedLine(s.Input, n);
    last = line;
    last_len = n;
    if (!take(line, n)) return false;
  }
  if (last == nullptr) return true;
  KeepLastRecord(s, last, last_len);
  *took = true;
  return true;
}

/// Every line that lies whole in the input block and that Peek finds,
/// written by WriteLine (TakeLinesFromBlock); the fields stay cleared.
template <const char* (*Peek)(const ConverterState&, size_t*),
          bool (*WriteLine)(Program&, ConverterState&, const char*, size_t)>
[[nodiscard]] bool TakeWholeLines(Program& p, ConverterState& s, bool* took) {
  return TakeLinesFromBlock<Peek>(
      s, [](const char*, size_t) { return true; },
      [&p, &s](const char* line, size_t n) { return WriteLine(p, s, line, n); }, took);
}

#endif  // QV_CONVERTER_WHOLE_LINES_H_
