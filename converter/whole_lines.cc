/*
 * Peeks at a record without consuming it, then copies the last one taken from the input block,
 * where later reads may overwrite it.
 */
#include "converter/whole_lines.h"

#include <cstring>

#include "common/record_layout.h"

const char* PeekWholeRecord(const ConverterState& s, size_t* n) {
  const char* line = PeekWholeLine(s.Input, n, kRecordLength);
  return line != nullptr && *n >= kValueAt.first + kValueAt.width - 1 ? line : nullptr;
}

void KeepLastRecord(ConverterState& s, const char* line, size_t n) {
  memcpy(s.LineBuffer.data, line, n);
  s.LineBuffer.len = n;
}
