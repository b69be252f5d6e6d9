#ifndef QV_LOGGER_RECORD_TEXT_H_
#define QV_LOGGER_RECORD_TEXT_H_

#include "common/record_layout.h"
#include "common/text.h"
#include "logger/clock.h"

/// Appends n in decimal with a "0" in front of a single digit.
void AppendTwoDigits(Text& t, unsigned n);

/// Appends the mean with two decimals and no blanks (the value text).
void AppendValueText(Text& t, double mean);

/// Appends the value text right-aligned in six columns (the value field).
void AppendValueField(Text& t, double mean);

/// "DD.MM.YYYY".
Text DateText(const DateTime& at);

/// "HH:MM:SS".
Text TimeText(const DateTime& at);

/// One log record without its line end: date, time and value in fixed
/// columns, then the degree sign and "C".
Text LogRecordText(const DateTime& at, double mean);

/// The console's temperature line: the value field, the degree sign and "C".
Text TemperatureLine(double mean);

/// The console's date and time line, in which day and hour go right-aligned
/// with a blank where the files have a zero.
Text DateTimeLine(const DateTime& at);

#endif  // QV_LOGGER_RECORD_TEXT_H_
