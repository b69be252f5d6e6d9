// QV-RS: one temperature measurement per run, shown, logged and kept.
#include <cstdlib>
#include <cstring>

#include "common/console.h"
#include "common/info_request.h"
#include "common/program.h"
#include "logger/clock.h"
#include "logger/logger_run.h"
#include "logger/pc_speaker.h"
#include "logger/sensor_sources.h"

namespace {

constexpr ProgramInfo kInfo{
    "QV-RS",
    "Aufruf: QV-RS\n"
    "Nimmt eine Temperatur auf (das Mittel aus f\x81nf Messungen), zeigt sie an,\n"
    "h\x84ngt einen Eintrag an QV-RS.LOG an und schreibt QV-DATM.DAT, QV-ZEIT.DAT\n"
    "und QV-WERT.DAT neu. Keine Argumente, keine R\x81"
    "ckfragen.\n"
    "  QVPFAD     Datenverzeichnis (leer: /)\n"
    "  QVSENSOR   Sensorquelle: gameport (leer), stream:PFAD, stream8:BIT:PFAD,\n"
    "             stream16:BIT:PFAD, serial:GER\x8eT[:cts|dsr|dcd|ri],\n"
    "             gpio:CHIP:LEITUNG (aus Flanken), gpiosample:CHIP:LEITUNG\n"
    "             (abgetastet) oder sim:GRAD\n"
    "  --version  zeigt die Version\n"
    "Mehr dazu: man QV-RS\n"};

}  // namespace

int main(int argc, char** argv) {
  // Termination signals end the logger at once (but while the record and
  // the snapshots are written): a terminal stream gets its settings back.
  SignalState& signals = GuardProcess(false);
  TerminalConsole console;
  // Any other argument is ignored: the logger takes none.
  if (AnswerInfoRequest(argc, argv, kInfo, console)) return 0;
  static SensorSources sources;
  sources.stream.signals = &signals;
  SensorPort* sensor = nullptr;
  char why[512];
  SourceResult source =
      SelectSensorSource(sources, getenv("QVSENSOR"), &sensor, why, sizeof why - 2);
  if (source == kSourceBroken) {
    console.Show("^C\r\n", 4);
    return kBreakExitCode;
  }
  if (source == kSourceRefused) {
    size_t n = strlen(why);
    why[n++] = '\r';
    why[n++] = '\n';
    console.MarkFailure(kErrorPriority);
    // The line names the setting as the user gave it, then says why in
    // the program's own words.
    console.ShowRaw(why, n, RefusalSettingEnd(getenv("QVSENSOR")));
    return 1;
  }
  PcSpeaker speaker;
  speaker.Open();
  SystemClock clock;
  RealFileSystem files(&signals);

  Program p;
  AttachProgram(p, &console, &files, &signals);
  const char* setting = getenv("QVSENSOR");
  LoggerDevices devices{&clock, sensor, &speaker,
                        setting == nullptr || setting[0] == '\0' ? "gameport" : setting};
  const char* dir = getenv("QVPFAD");
  return EndProgram(p, RunLogger(p, devices, dir == nullptr ? "" : dir));
}
