#ifndef QV_CONVERTER_LOG_RECORD_H_
#define QV_CONVERTER_LOG_RECORD_H_

#include "common/line_reader.h"
#include "common/program.h"
#include "common/record_layout.h"
#include "common/text.h"
#include "common/text_file.h"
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

/// Empties DateField, TimeField and ValueField.
void ClearFields(ConverterState& s);

/// Appends positions 8 to 17, 34 to 41 and 62 to 66 of LineBuffer to the
/// three fields.
void TakeFields(ConverterState& s);

/// Reads the next line of the log into LineBuffer and appends its positions
/// 8 to 17, 34 to 41 and 62 to 66 to the three fields.
void ReadLogRecord(Program& p, ConverterState& s);

/// Appends characters 1 and 2 of a text of five or more, a comma, and
/// characters 4 and 5: a value with a decimal comma, as both exports write it.
void AppendWithDecimalComma(Text& t, const Text& five);

#endif  // QV_CONVERTER_LOG_RECORD_H_
