#ifndef QV_CONVERTER_DAY_EXTREMES_H_
#define QV_CONVERTER_DAY_EXTREMES_H_

#include "common/program.h"
#include "common/text.h"
#include "converter/log_record.h"

/// The day group: the run of consecutive records with the same date text
/// that ExportDayExtremes is gathering, kept as running extremes. The line
/// that ends a group on a new date stays in the record fields as the carried
/// entry, the next group's first.
struct DayGroup {
  Text DayDate;
  double DayMinimum = 0;
  double DayMaximum = 0;
};

/// The five characters of an extreme: characters 1 and 2 of the value's
/// fixed-point text with width 5 and 2 decimals, a comma, characters 4
/// and 5.
void AppendExtremeText(Text& t, double value);

/// Gathers the day group that begins with the fields' entry, reading lines
/// up to the first of another date or the end of the input, and writes the
/// day's export line. False when the program is to end.
[[nodiscard]] bool ExportDayExtremes(Program& p, ConverterState& s, DayGroup& day, Text date);

/// The /M run over the whole log: the first pass hands the first record to
/// ExportDayExtremes, each later one the carried entry, until the input
/// ends; a day that began with the last line still gets its pass. An empty
/// input gives an empty export. False when the program is to end.
[[nodiscard]] bool ExportEachDay(Program& p, ConverterState& s);

#endif  // QV_CONVERTER_DAY_EXTREMES_H_
