// QV-RS: takes one temperature measurement and records it in the data
// directory that QVPFAD names.
#include <cstdlib>
#include <cstring>

#include "common/console.h"
#include "common/program.h"
#include "logger/clock.h"
#include "logger/logger_run.h"
#include "logger/pc_speaker.h"
#include "logger/sensor_sources.h"

int main() {
  TerminalConsole console;
  static SensorSources sources;
  char why[512];
  SensorPort* sensor = SelectSensorSource(sources, getenv("QVSENSOR"), why, sizeof why - 2);
  if (sensor == nullptr) {
    size_t n = strlen(why);
    why[n++] = '\r';
    why[n++] = '\n';
    console.ShowRaw(why, n);
    return 1;
  }
  PcSpeaker speaker;
  speaker.Open();
  SystemClock clock;
  RealFileSystem files;

  Program p;
  StartProgram(p, &console, &files);
  LoggerDevices devices{&clock, sensor, &speaker};
  const char* dir = getenv("QVPFAD");
  return RunLogger(p, devices, dir == nullptr ? "" : dir);
}
