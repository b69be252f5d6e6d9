/*
 * Builds the texts for the data files and the console from a DateTime and a mean. The file texts
 * share the date and time helpers, so a log record and the separate date and time texts agree in
 * form. Nothing here adds a line end; that is left to the caller.
 */
#include "logger/record_text.h"

#include "common/number_text.h"

namespace {

void AppendDate(Text& t, const DateTime& at) {
  AppendTwoDigits(t, at.day);
  AppendChar(t, '.');
  AppendTwoDigits(t, at.month);
  AppendChar(t, '.');
  AppendInteger(t, at.year, 0);
}

void AppendTime(Text& t, const DateTime& at) {
  AppendTwoDigits(t, at.hour);
  AppendChar(t, ':');
  AppendTwoDigits(t, at.minute);
  AppendChar(t, ':');
  AppendTwoDigits(t, at.second);
}

}  // namespace

// Pads but never cuts: 7 gives "07", 12 stays "12".
void AppendTwoDigits(Text& t, unsigned n) {
  if (n < 10) AppendChar(t, '0');
  AppendInteger(t, n, 0);
}

void AppendValueText(Text& t, double mean) { AppendFixed(t, mean, 0, 2); }

// Width six with two decimals: 5.0 becomes "5.00" behind two blanks.
void AppendValueField(Text& t, double mean) { AppendFixed(t, mean, 6, 2); }

Text DateText(const DateTime& at) {
  Text t;
  AppendDate(t, at);
  return t;
}

Text TimeText(const DateTime& at) {
  Text t;
  AppendTime(t, at);
  return t;
}

Text LogRecordText(const DateTime& at, double mean) {
  Text t = MakeText(kDateLabel);
  AppendDate(t, at);
  Append(t, kTimeLabel);
  AppendTime(t, at);
  Append(t, kValueLabel);
  AppendValueField(t, mean);
  AppendChar(t, kDegree);
  AppendChar(t, 'C');
  return t;
}

Text TemperatureLine(double mean) {
  Text t = MakeText("Temperatur: ");
  AppendValueField(t, mean);
  AppendChar(t, kDegree);
  AppendChar(t, 'C');
  return t;
}

// Does not use AppendDate and AppendTime, since those put a zero before a single-digit day or
// hour; minutes and seconds keep theirs, as in " 7:05:09".
Text DateTimeLine(const DateTime& at) {
  Text t = MakeText("Datum: ");
  AppendInteger(t, at.day, 2);
  AppendChar(t, '.');
  AppendTwoDigits(t, at.month);
  AppendChar(t, '.');
  AppendInteger(t, at.year, 0);
  Append(t, "       Uhrzeit: ");
  AppendInteger(t, at.hour, 2);
  AppendChar(t, ':');
  AppendTwoDigits(t, at.minute);
  AppendChar(t, ':');
  AppendTwoDigits(t, at.second);
  return t;
}
