#include "converter/converter.h"

#include <cstring>

#include "converter/day_extremes.h"

namespace {

constexpr char kBanner[] = "Kalvarin Protokollkonverter 0.3\xE1 - Ein Programm von Zelvanor";
constexpr char kActionAllValues[] = "Aktion: /N = \232bernahme aller Werte";
constexpr char kActionDayExtremes[] = "Aktion: /M = \232bernahme der Maximalwerte eines Tages";

bool ShowEmptyLine(Program& p, std::source_location where = std::source_location::current()) {
  return ShowLine(p, Text{}, where);
}

bool ShowUsage(Program& p) {
  return ShowLine(p, MakeText("Aufruf:   QV-RS-PK [Datei 1] [Datei 2] [Aktionsparameter]")) &&
         ShowEmptyLine(p) &&
         ShowLine(p,
                  MakeText("                 Datei 1   : Protokolldatei von QV-RS (QV-RS.LOG)")) &&
         ShowLine(
             p, MakeText("                 Datei 2   : Grunddatei f\x81r Datenbank-Auswertung")) &&
         ShowLine(p, MakeText("                 Parameter : /N ... \232bername aller Werte")) &&
         ShowLine(p, MakeText("                             /M ... \x9A"
                              "bernahme der Maximalwerte eines Tages")) &&
         ShowEmptyLine(p);
}

// Date;Time;value with a decimal comma: 25 characters and CR LF. Each pass
// reads into cleared fields, so they always hold 10, 8 and 5 characters,
// and the line is made of fixed copies.
bool ExportAllValuesLine(Program& p, ConverterState& s, DayGroup&) {
  Text line;
  char* out = line.data;
  memcpy(out, s.DateField.data, 10);
  out[10] = ';';
  memcpy(out + 11, s.TimeField.data, 8);
  out[19] = ';';
  memcpy(out + 20, s.ValueField.data, 2);
  out[22] = ',';
  memcpy(out + 23, s.ValueField.data + 3, 2);
  memcpy(out + 25, "\r\n", 2);
  line.len = 27;
  return WriteChecked(p, s.Export, line);
}

bool ExportDayGroup(Program& p, ConverterState& s, DayGroup& day) {
  return ExportDayExtremes(p, s, day, s.DateField);
}

// A group that ended on a new date in the last line still gets its day:
// one more pass, whose read at the end takes nothing.
bool NewDateCarried(const ConverterState& s, const DayGroup& day) {
  return !Equal(s.DateField, day.DayDate);
}

// An action: its text, its console line, its step in every pass, whether
// it keeps the fields across passes (the carried entry), and whether a pass
// is still due at the end of the input.
struct Action {
  const char* text;
  const char* announcement;
  bool (*step)(Program&, ConverterState&, DayGroup&);
  bool keeps_fields;
  bool (*pass_due_at_end)(const ConverterState&, const DayGroup&);
};

constexpr Action kActions[] = {
    {"/N", kActionAllValues, ExportAllValuesLine, false, nullptr},
    {"/M", kActionDayExtremes, ExportDayGroup, true, NewDateCarried},
};

// The action named by the text, null for any other.
const Action* FindAction(const Text& upper) {
  for (const Action& a : kActions) {
    if (Equal(upper, MakeText(a.text))) return &a;
  }
  return nullptr;
}

// The create step of the export, refused when it names the input itself:
// emptying it would lose the log before it is read.
void CreateExport(Program& p, ConverterState& s, const char* path) {
  if (p.io.fs->SameFile(s.Input.fd, AT_FDCWD, path) == 1) {
    SetPending(p.io, kAccessDenied);
    return;
  }
  OpenForWriting(p.io, s.Export, path);
  s.Export.hold_limit = s.ExportHold;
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

  const Action* action = FindAction(UpperCaseText(MakeText(argv[3])));
  if (action != nullptr && !ShowLine(p, MakeText(action->announcement))) return false;

  // An empty input gives an empty export: no line of unread positions.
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
    if (action != nullptr && !action->step(p, s, day)) return false;
    if (action == nullptr || !action->keeps_fields) ClearFields(s);
    at_end = AtEnd(p.io, s.Input);
    if (!Check(p)) return false;
    if (at_end && action != nullptr && action->pass_due_at_end != nullptr) {
      at_end = !action->pass_due_at_end(s, day);
    }
  }

  Close(p.io, s.Input);
  if (!Check(p)) return false;
  Close(p.io, s.Export);
  if (!Check(p)) return false;
  return ShowEmptyLine(p);
}

}  // namespace

Text UpperCaseText(const Text& t) {
  Text u = t;
  for (size_t i = 0; i < u.len; ++i) {
    if (u.data[i] >= 'a' && u.data[i] <= 'z') u.data[i] = static_cast<char>(u.data[i] - 0x20);
  }
  return u;
}

int RunConverter(Program& p, ConverterState& s, int argc, const char* const* argv) {
  StartState(s);
  bool complete = Convert(p, s, argc, argv);
  Release(p.io, s.Input);
  Release(p.io, s.Export);
  return complete ? Finish(p) : p.exit_code;
}
