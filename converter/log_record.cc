#include "converter/log_record.h"

#include <cstring>

#include "common/line_reader.h"

namespace {

// Appends the field's positions of the line buffer; an empty field, as
// every reader of a record leaves it, takes them in one fixed copy.
template <FieldAt At>
void AppendPositions(Text& field, const Text& line) {
  if (field.len == 0) {
    memcpy(field.data, At.In(line.data), At.width);
    field.len = At.width;
  } else {
    Append(field, At.In(line.data), At.width);
  }
}

}  // namespace

void ClearFields(ConverterState& s) {
  Clear(s.DateField);
  Clear(s.TimeField);
  Clear(s.ValueField);
}

void TakeFields(ConverterState& s) {
  AppendPositions<kDateAt>(s.DateField, s.LineBuffer);
  AppendPositions<kTimeAt>(s.TimeField, s.LineBuffer);
  AppendPositions<kValueAt>(s.ValueField, s.LineBuffer);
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
