#include "converter/converter.h"

#include <cstring>

namespace {

constexpr char kBanner[] = "Kalvarin Protokollkonverter 0.3\xE1 - Ein Programm von Zelvanor";
constexpr char kActionAllValues[] = "Aktion: /N = \x9A" "bernahme aller Werte";
constexpr char kActionDayExtremes[] = "Aktion: /M = \x9A" "bernahme der Maximalwerte eines Tages";

enum class Action { kAllValues, kDayExtremes, kOther };

bool ShowEmptyLine(Program& p, std::source_location where = std::source_location::current()) {
  return ShowLine(p, Text{}, where);
}

bool ShowUsage(Program& p) {
  return ShowLine(p, MakeText("Aufruf:   QV-RS-PK [Datei 1] [Datei 2] [Aktionsparameter]")) &&
         ShowEmptyLine(p) &&
         ShowLine(p, MakeText("                 Datei 1   : Protokolldatei von QV-RS (QV-RS.LOG)")) &&
         ShowLine(p, MakeText("                 Datei 2   : Grunddatei f\x81r Datenbank-Auswertung")) &&
         ShowLine(p, MakeText("                 Parameter : /N ... \x9A" "bername aller Werte")) &&
         ShowLine(p, MakeText("                             /M ... \x9A"
                              "bernahme der Maximalwerte eines Tages")) &&
         ShowEmptyLine(p);
}

// Appends positions from..to (1-based) of the line buffer.
void AppendPositions(Text& field, const Text& line, size_t from, size_t to) {
  Append(field, line.data + from - 1, to - from + 1);
}

// Date;Time;value with a decimal comma: 25 characters and CR LF.
void WriteAllValuesLine(Program& p, ConverterState& s) {
  Text line = s.DateField;
  AppendChar(line, ';');
  Append(line, s.TimeField);
  AppendChar(line, ';');
  AppendWithDecimalComma(line, s.ValueField);
  Append(line, "\r\n");
  WriteText(p.io, s.Export, line);
}

// The create step of the export, refused when it names the input itself:
// emptying it would lose the log before it is read.
void CreateExport(Program& p, ConverterState& s, const char* path) {
  if (p.io.fs->SameFile(s.Input.fd, path) == 1) {
    SetPending(p.io, kAccessDenied);
    return;
  }
  OpenForWriting(p.io, s.Export, path);
}

// Banner to the final empty line; false when the run ended early.
bool Convert(Program& p, ConverterState& s, int argc, const char* const* argv) {
  if (!ShowEmptyLine(p) || !ShowLine(p, MakeText(kBanner)) || !ShowEmptyLine(p)) return false;
  for (int i = 1; i <= 3; ++i) {
    if (i >= argc || argv[i][0] == '\0') return ShowUsage(p);
  }
  OpenForReading(p.io, s.Input, argv[1]);
  if (!Check(p)) return false;
  CreateExport(p, s, argv[2]);
  if (!Check(p)) return false;

  Text announce = MakeText("Konvertiert wird ");
  Append(announce, UpperCaseText(MakeText(argv[1])));
  Append(announce, " nach ");
  Append(announce, UpperCaseText(MakeText(argv[2])));
  Append(announce, ".");
  if (!ShowRawLine(p, announce)) return false;  // names are echoed as typed

  Text action_text = UpperCaseText(MakeText(argv[3]));
  Action action = Action::kOther;
  if (Equal(action_text, MakeText("/N"))) {
    action = Action::kAllValues;
    if (!ShowLine(p, MakeText(kActionAllValues))) return false;
  } else if (Equal(action_text, MakeText("/M"))) {
    action = Action::kDayExtremes;
    if (!ShowLine(p, MakeText(kActionDayExtremes))) return false;
  }

  // An empty input gives an empty export: no line of unread positions.
  bool at_end = AtEnd(p.io, s.Input);
  if (!Check(p)) return false;
  while (!at_end) {
    if (s.HasCarriedEntry) {
      s.HasCarriedEntry = false;  // the fields still hold it: /M never clears them
    } else {
      ReadLogRecord(p, s);
      if (!Check(p)) return false;
    }
    if (action == Action::kAllValues) {
      WriteAllValuesLine(p, s);
      if (!Check(p)) return false;
    }
    if (action == Action::kDayExtremes) {
      if (!ExportDayExtremes(p, s, s.DateField)) return false;
    } else {
      ClearFields(s);
    }
    at_end = AtEnd(p.io, s.Input);
    if (!Check(p)) return false;
    // A new date on the last line still gets its day: one more group,
    // whose read at the end takes nothing.
    bool new_date_carried = action == Action::kDayExtremes && !Equal(s.DateField, s.Day.DayDate);
    if (at_end && new_date_carried) at_end = false;
  }

  Close(p.io, s.Input);
  if (!Check(p)) return false;
  Close(p.io, s.Export);
  if (!Check(p)) return false;
  return ShowEmptyLine(p);
}

}  // namespace

void StartState(ConverterState& s) {
  memset(s.LineBuffer.data, ' ', Text::kMax);
  s.LineBuffer.len = 0;
  ClearFields(s);
  s.HasCarriedEntry = false;
  s.Day = DayGroup{};
}

Text UpperCaseText(const Text& t) {
  Text u = t;
  for (size_t i = 0; i < u.len; ++i) {
    if (u.data[i] >= 'a' && u.data[i] <= 'z') u.data[i] = static_cast<char>(u.data[i] - 0x20);
  }
  return u;
}

void AppendWithDecimalComma(Text& t, const Text& five) {
  Append(t, five.data, 2);
  AppendChar(t, ',');
  Append(t, five.data + 3, 2);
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

int RunConverter(Program& p, ConverterState& s, int argc, const char* const* argv) {
  StartState(s);
  bool complete = Convert(p, s, argc, argv);
  Release(p.io, s.Input);
  Release(p.io, s.Export);
  return complete ? Finish(p) : p.exit_code;
}
