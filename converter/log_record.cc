#include "converter/log_record.h"

#include <cstring>

#include "common/line_reader.h"

namespace {

// Appends positions From..To (1-based) of the line buffer; an empty field,
// as every reader of a record leaves it, takes them in one fixed copy.
template <size_t From, size_t To>
void AppendPositions(Text& field, const Text& line) {
  constexpr size_t kCount = To - From + 1;
  if (field.len == 0) {
    memcpy(field.data, line.data + From - 1, kCount);
    field.len = kCount;
  } else {
    Append(field, line.data + From - 1, kCount);
  }
}

}  // namespace

void ClearFields(ConverterState& s) {
  Clear(s.DateField);
  Clear(s.TimeField);
  Clear(s.ValueField);
}

void TakeFields(ConverterState& s) {
  AppendPositions<8, 17>(s.DateField, s.LineBuffer);
  AppendPositions<34, 41>(s.TimeField, s.LineBuffer);
  AppendPositions<62, 66>(s.ValueField, s.LineBuffer);
}

void ReadLogRecord(Program& p, ConverterState& s) {
  ReadLine(p.io, s.Input, s.LineBuffer);
  TakeFields(s);
}

void AppendWithDecimalComma(Text& t, const Text& five) {
  Append(t, five.data, 2);
  AppendChar(t, ',');
  Append(t, five.data + 3, 2);
}
