#include "converter/all_values.h"

#include <cstring>

#include "common/line_reader.h"
#include "converter/check_locations.h"
#include "converter/whole_lines.h"

namespace {

// Date;Time;value with a decimal comma, then CR LF: copies of the fields.
constexpr size_t kTimeOut = kDateAt.width + 1, kValueOut = kTimeOut + kTimeAt.width + 1;
constexpr size_t kValuesLineLength = kValueOut + kValueAt.width + 2;
static_assert(kValuesLineLength == 27, "the /N line is 25 characters and CR LF");
void FormatValuesLine(char* out, const char* date, const char* time, const char* value) {
  memcpy(out, date, kDateAt.width);
  out[kTimeOut - 1] = ';';
  memcpy(out + kTimeOut, time, kTimeAt.width);
  out[kValueOut - 1] = ';';
  memcpy(out + kValueOut, value, kValueAt.width);
  out[kValueOut + 2] = ',';  // the point of the value's "dd.dd"
  memcpy(out + kValueOut + kValueAt.width, "\r\n", 2);
}

// One check, whichever way the record was read. The line goes straight
// into the output buffer when the piece it may fill can stay held.
bool WriteValuesLine(Program& p, ConverterState& s, const char* date, const char* time,
                     const char* value) {
  constexpr Location here = At(ConverterCheck::kValuesLine);
  if (char* out = OutputRoom(p.io, s.Export, kValuesLineLength, &here)) {
    FormatValuesLine(out, date, time, value);
  } else {
    char line[kValuesLineLength];
    FormatValuesLine(line, date, time, value);
    Write(p.io, s.Export, line, kValuesLineLength, &here);
  }
  return Check(p, here);
}

// Each careful pass reads into cleared fields, so they always hold 10, 8
// and 5 characters.
bool ExportAllValuesLine(Program& p, ConverterState& s) {
  return WriteValuesLine(p, s, s.DateField.data, s.TimeField.data, s.ValueField.data);
}

// A /N record that lies whole in the input block, written straight from it.
bool WriteWholeRecord(Program& p, ConverterState& s, const char* line, size_t) {
  return WriteValuesLine(p, s, kDateAt.In(line), kTimeAt.In(line), kValueAt.In(line));
}

}  // namespace

bool PassOverRecords(Program& p, ConverterState& s, bool (*line)(Program&, ConverterState&),
                     bool (*whole)(Program&, ConverterState&, bool*)) {
  bool at_end = AtEnd(p.io, s.Input);
  if (!Check(p, At(ConverterCheck::kPassStart))) return false;
  while (!at_end) {
    bool took = false;
    if (whole != nullptr && !whole(p, s, &took)) return false;
    if (!took) {
      ReadLogRecord(p, s);
      if (!Check(p, At(ConverterCheck::kCarefulRecordRead))) return false;
      if (line != nullptr && !line(p, s)) return false;
      ClearFields(s);
    }
    at_end = AtEnd(p.io, s.Input);
    if (!Check(p, At(ConverterCheck::kPassNextLine))) return false;
  }
  return true;
}

bool ExportAllValues(Program& p, ConverterState& s) {
  return PassOverRecords(p, s, ExportAllValuesLine,
                         TakeWholeLines<PeekWholeRecord, WriteWholeRecord>);
}

bool ReadAllRecords(Program& p, ConverterState& s) {
  return PassOverRecords(p, s, nullptr, nullptr);
}
