#include "converter/converter.h"

#include "common/data_notes.h"
#include "common/io_codes.h"
#include "converter/all_values.h"
#include "converter/check_locations.h"
#include "converter/csv_values.h"
#include "converter/day_extremes.h"

namespace {

constexpr char kBanner[] = "Kalvarin Protokollkonverter 0.3\xE1 - Ein Programm von Zelvanor";
constexpr char kActionAllValues[] = "Aktion: /N = \232bernahme aller Werte";
constexpr char kActionDayExtremes[] = "Aktion: /M = \232bernahme der Maximalwerte eines Tages";
constexpr char kActionCsvValues[] = "Aktion: /C = \232bernahme aller Werte als CSV";

bool ShowUsage(Program& p) {
  return ShowLine(p, MakeText("Aufruf:   QV-RS-PK [Datei 1] [Datei 2] [Aktionsparameter]"),
                  At(ConverterCheck::kUsageLine)) &&
         ShowEmptyLine(p, At(ConverterCheck::kUsageBlank)) &&
         ShowLine(p, MakeText("                 Datei 1   : Protokolldatei von QV-RS (QV-RS.LOG)"),
                  At(ConverterCheck::kUsageLogLine)) &&
         ShowLine(p,
                  MakeText("                 Datei 2   : Grunddatei f\x81r Datenbank-Auswertung"),
                  At(ConverterCheck::kUsageExportLine)) &&
         ShowLine(p, MakeText("                 Parameter : /N ... \232bername aller Werte"),
                  At(ConverterCheck::kUsageAllValuesLine)) &&
         ShowLine(p,
                  MakeText("                             /M ... \x9A"
                           "bernahme der Maximalwerte eines Tages"),
                  At(ConverterCheck::kUsageDayExtremesLine)) &&
         ShowEmptyLine(p, At(ConverterCheck::kUsageEnd));
}

// An action: its text, its console line and its whole run over the log.
struct Action {
  const char* text;
  const char* announcement;
  bool (*run)(Program&, ConverterState&);
};

constexpr Action kActions[] = {
    {"/N", kActionAllValues, ExportAllValues},
    {"/M", kActionDayExtremes, ExportEachDay},
    {"/C", kActionCsvValues, ExportCsvValues},  // ours: every value whole, for other programs
};

// The action named by the text, null for any other.
const Action* FindAction(const Text& upper) {
  for (const Action& a : kActions) {
    if (Equal(upper, MakeText(a.text))) return &a;
  }
  return nullptr;
}

// The create step of the export, refused when it is the input itself
// (emptying it would lose the log before it is read), and when its path
// leads through a link that someone else could have put there for the run:
// the export would overwrite whatever it points to.
void CreateExport(Program& p, ConverterState& s, const char* path) {
  OpenForWriting(p.io, s.Export, path, s.Input.fd, s.ForeignLink, sizeof s.ForeignLink);
  HoldPieces(p.io, s.Export, s.ExportHold);
}

// Banner to the final empty line; false when the run ended early.
bool Convert(Program& p, ConverterState& s, int argc, const char* const* argv) {
  if (!ShowEmptyLine(p, At(ConverterCheck::kBlankBeforeBanner)) ||
      !ShowLine(p, MakeText(kBanner), At(ConverterCheck::kBanner)) ||
      !ShowEmptyLine(p, At(ConverterCheck::kBlankAfterBanner))) {
    return false;
  }
  for (int i = 1; i <= 3; ++i) {
    if (i >= argc || argv[i][0] == '\0') return ShowUsage(p);
  }
  OpenForReading(p.io, s.Input, argv[1]);
  if (!Check(p, At(ConverterCheck::kInputOpened))) return false;
  CreateExport(p, s, argv[2]);
  ShowDataNote(p);
  if (!Check(p, At(ConverterCheck::kExportCreated))) return false;

  Text announce = MakeText("Konvertiert wird ");
  Append(announce, UpperCaseText(MakeText(argv[1])));
  Append(announce, " nach ");
  Append(announce, UpperCaseText(MakeText(argv[2])));
  Append(announce, ".");
  // names are echoed as typed
  if (!ShowRawLine(p, announce, At(ConverterCheck::kAnnouncement))) return false;

  const Action* action = FindAction(UpperCaseText(MakeText(argv[3])));
  if (action != nullptr &&
      !ShowLine(p, MakeText(action->announcement), At(ConverterCheck::kActionLine))) {
    return false;
  }
  if (!(action != nullptr ? action->run(p, s) : ReadAllRecords(p, s))) return false;

  Close(p.io, s.Input);
  if (!Check(p, At(ConverterCheck::kInputClosed))) return false;
  Close(p.io, s.Export);
  if (!Check(p, At(ConverterCheck::kExportClosed))) return false;
  return ShowEmptyLine(p, At(ConverterCheck::kLastLine));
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
