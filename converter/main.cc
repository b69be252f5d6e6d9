// QV-RS-PK: converts a QV-RS log into an export for a database.
#include "common/break_signal.h"
#include "common/console.h"
#include "common/info_request.h"
#include "common/program.h"
#include "converter/converter.h"

namespace {

constexpr ProgramInfo kInfo{
    "QV-RS-PK",
    "Aufruf: QV-RS-PK LOGDATEI EXPORTDATEI /N|/M|/C\n"
    "Macht aus einem Protokoll von QV-RS eine Grunddatei f\x81r Datenbank-Auswertung.\n"
    "  /N         eine Zeile je Eintrag: Datum;Uhrzeit;Wert\n"
    "  /M         eine Zeile je Tag: Datum;kleinster Wert;gr\x94\xe1ter Wert\n"
    "  /C         CSV mit Kopfzeile, jeder Wert ganz: zeitpunkt,grad\n"
    "  --version  zeigt die Version\n"
    "Mehr dazu: man QV-RS-PK\n"};

}  // namespace

int main(int argc, char** argv) {
  // A termination signal is noted; the next check stops the run with the
  // export's whole pieces written, and the converter then ends by it.
  SignalState& signals = GuardProcess(true);
  TerminalConsole console;
  if (AnswerInfoRequest(argc, argv, kInfo, console)) return 0;
  // A Ctrl-C or a termination ends a blocking wait at once; a second Ctrl-C
  // ends the reading of an input that never ends.
  RealFileSystem files(&signals);
  Program p;
  AttachProgram(p, &console, &files, &signals);
  p.io.breaks_that_stop_reading = 2;
  static ConverterState state;  // two files with their input blocks
  return EndProgram(p, RunConverter(p, state, argc, argv));
}
