#include "converter/day_extremes.h"

#include <cstring>

#include "common/line_reader.h"
#include "common/number_text.h"
#include "converter/check_locations.h"
#include "converter/whole_lines.h"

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

// The day's next lines that lie whole in the input block, folded straight
// from it by the loop every export uses (TakeLinesFromBlock), with what
// each leaves as the careful way below would leave it: its text in
// LineBuffer, its value in the extremes, and, after the last, its fields.
// Stops at a line shorter than the value's end, of another date, with
// another value text, or not whole in the block, and before the block's
// end and a Ctrl-Z, which the careful way reads. True when a line was
// folded. Both ways must give the same export: the tests run every input
// both ways (FoldsWholeLines off for the careful one).
bool FoldWholeLines(ConverterState& s, DayGroup& day) {
  if (day.DayDate.len != kDateAt.width) return false;
  // The value of the line Accept took, for Take to fold.
  double number = 0;
  bool took = false;
  bool folded = TakeLinesFromBlock<PeekWholeRecord>(
      s,
      [&day, &number](const char* line, size_t) {
        return memcmp(kDateAt.In(line), day.DayDate.data, kDateAt.width) == 0 &&
               ReadFieldValue(kValueAt.In(line), &number);
      },
      [&day, &number](const char*, size_t) {
        FoldNumber(day, number);
        return true;  // a fold cannot fail
      },
      &took);
  if (!folded || !took) return false;
  ClearFields(s);
  TakeFields(s);
  return true;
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
    if (!FoldWholeLines(s, day)) {
      ClearFields(s);
      ReadLogRecord(p, s);
      if (!Check(p, At(ConverterCheck::kDayRecordRead))) return false;
      if (!Equal(s.DateField, day.DayDate)) break;  // the next day's first entry
      FoldNumber(day, NumberOf(s.ValueField));
    }
    bool at_end = AtEnd(p.io, s.Input);
    if (!Check(p, At(ConverterCheck::kDayNextLine))) return false;
    if (at_end) break;
  }
  s.HasCarriedEntry = true;

  Text line = day.DayDate;
  AppendChar(line, ';');
  AppendExtremeText(line, day.DayMinimum);
  AppendChar(line, ';');
  AppendExtremeText(line, day.DayMaximum);
  Append(line, "\r\n");
  // tested once, after the line end
  return WriteChecked(p, s.Export, line, At(ConverterCheck::kDayLine));
}

bool ExportEachDay(Program& p, ConverterState& s) {
  DayGroup day;
  bool at_end = AtEnd(p.io, s.Input);
  if (!Check(p, At(ConverterCheck::kDaysStart))) return false;
  while (!at_end) {
    if (s.HasCarriedEntry) {
      s.HasCarriedEntry = false;  // the fields still hold it
    } else {
      ReadLogRecord(p, s);
      if (!Check(p, At(ConverterCheck::kDaysRecordRead))) return false;
    }
    if (!ExportDayExtremes(p, s, day, s.DateField)) return false;
    at_end = AtEnd(p.io, s.Input);
    if (!Check(p, At(ConverterCheck::kDaysNextLine))) return false;
    // A group that ended on a new date in the last line still gets its
    // day: one more pass, whose read at the end takes nothing.
    if (at_end && !Equal(s.DateField, day.DayDate)) at_end = false;
  }
  return true;
}
