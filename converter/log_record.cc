#include "converter/log_record.h"

#include <cstring>

namespace {

// Appends positions from..to (1-based) of the line buffer.
void AppendPositions(Text& field, const Text& line, size_t from, size_t to) {
  Append(field, line.data + from - 1, to - from + 1);
}

}  // namespace

void StartState(ConverterState& s) {
  memset(s.LineBuffer.data, ' ', Text::kMax);
  s.LineBuffer.len = 0;
  ClearFields(s);
  s.HasCarriedEntry = false;
}

void ClearFields(ConverterState& s) {
  Clear(s.DateField);
  Clear(s.TimeField);
  Clear(s.ValueField);
}

void ReadLogRecord(Program& p, ConverterState& s) {
  ReadLine(p.io, s.Input, s.LineBuffer);
  AppendPositions(s.DateField, s.LineBuffer, 8, 17);
  AppendPositions(s.TimeField, s.LineBuffer, 34, 41);
  AppendPositions(s.ValueField, s.LineBuffer, 62, 66);
}

void AppendWithDecimalComma(Text& t, const Text& five) {
  Append(t, five.data, 2);
  AppendChar(t, ',');
  Append(t, five.data + 3, 2);
}
