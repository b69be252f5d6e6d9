#include "converter/day_extremes.h"

#include "common/line_reader.h"
#include "common/number_text.h"

namespace {

void FoldNumber(DayGroup& day, double number) {
  if (number > day.DayMaximum) day.DayMaximum = number;
  if (number < day.DayMinimum) day.DayMinimum = number;
}

double NumberOf(const Text& value_text) {
  double number = 0;
  ReadNumberText(value_text, &number);  // an invalid text counts as 0
  return number;
}

}  // namespace

void AppendExtremeText(Text& t, double value) {
  Text fixed;
  AppendFixed(fixed, value, 5, 2);  // never shorter than 5
  AppendWithDecimalComma(t, fixed);
}

bool ExportDayExtremes(Program& p, ConverterState& s, DayGroup& day, Text date) {
  day.DayDate = date;
  day.DayMinimum = day.DayMaximum = NumberOf(s.ValueField);
  for (;;) {
    ClearFields(s);
    ReadLogRecord(p, s);
    if (!Check(p)) return false;
    if (!Equal(s.DateField, day.DayDate)) break;  // the next day's first entry
    FoldNumber(day, NumberOf(s.ValueField));
    bool at_end = AtEnd(p.io, s.Input);
    if (!Check(p)) return false;
    if (at_end) break;
  }
  s.HasCarriedEntry = true;

  Text line = day.DayDate;
  AppendChar(line, ';');
  AppendExtremeText(line, day.DayMinimum);
  AppendChar(line, ';');
  AppendExtremeText(line, day.DayMaximum);
  Append(line, "\r\n");
  return WriteChecked(p, s.Export, line);  // tested once, after the line end
}

bool ExportAllDayExtremes(Program& p, ConverterState& s) {
  DayGroup day;
  bool at_end = AtEnd(p.io, s.Input);
  if (!Check(p)) return false;
  while (!at_end) {
    if (s.HasCarriedEntry) {
      s.HasCarriedEntry = false;  // the fields still hold it
    } else {
      ReadLogRecord(p, s);
      if (!Check(p)) return false;
    }
    if (!ExportDayExtremes(p, s, day, s.DateField)) return false;
    at_end = AtEnd(p.io, s.Input);
    if (!Check(p)) return false;
    // A group that ended on a new date in the last line still gets its
    // day: one more pass, whose read at the end takes nothing.
    if (at_end && !Equal(s.DateField, day.DayDate)) at_end = false;
  }
  return true;
}
