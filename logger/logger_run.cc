#include "logger/logger_run.h"

#include "common/break_signal.h"
#include "common/number_text.h"
#include "logger/record_files.h"

namespace {

constexpr char kVersion[] = "1.01";
constexpr char kDegree = static_cast<char>(0xF8);

bool ShowEmptyLine(Program& p, std::source_location where = std::source_location::current()) {
  return ShowLine(p, Text{}, where);
}

Text TemperatureLine(double mean) {
  Text t = MakeText("Temperatur: ");
  AppendValueField(t, mean);
  AppendChar(t, kDegree);
  AppendChar(t, 'C');
  return t;
}

// Day and hour go right-aligned with a blank where the files have a zero.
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

Text Joined(const char* a, const char* b) {
  Text t = MakeText(a);
  Append(t, b);
  return t;
}

// The three snapshots, each confirmed but the last, whose line follows once
// the data directory's lock is given back.
bool WriteSnapshots(Program& p, TextFile& file, int dir, const DateTime& at, const Text& value) {
  return WriteSnapshotFile(p, file, dir, "QV-DATM.DAT", DateText(at)) &&
         ShowLine(p, Joined("Datum festgehalten in:        ", "QV-DATM.DAT")) &&
         WriteSnapshotFile(p, file, dir, "QV-ZEIT.DAT", TimeText(at)) &&
         ShowLine(p, Joined("Zeit festgehalten in:         ", "QV-ZEIT.DAT")) &&
         WriteSnapshotFile(p, file, dir, "QV-WERT.DAT", value);
}

// The steps of a run; false when it ended early, with p.exit_code set.
bool RunSteps(Program& p, LoggerDevices& d, int dir, TextFile& file) {
  DateTime at = d.clock->Now();

  Text banner = Joined("Kalvarin Protokollversion ", kVersion);
  Append(banner, " - Ein Programm von Zelvanor");
  if (!ShowEmptyLine(p) || !ShowLine(p, banner) || !ShowEmptyLine(p)) return false;

  OpenLogFile(p.io, file, dir);
  ShowLockTimeout(p);
  double mean = MeasureMeanTemperature(*d.sensor, *d.speaker);
  // A Ctrl-C that ended a wait for samples leaves no sound line to show.
  if (d.sensor->Interrupted()) return EndOnBreak(p);
  if (d.sensor->Exhausted()) {
    SetPending(p.io, kReadPastEnd);
    if (!Check(p)) return false;
  }

  if (!ShowLine(p, TemperatureLine(mean)) || !ShowEmptyLine(p)) return false;
  if (!ShowLine(p, DateTimeLine(at))) return false;
  if (!WriteLogRecord(p, file, at, mean)) return false;
  if (!ShowEmptyLine(p) || !ShowLine(p, Joined("Logeintrag geschrieben in:    ", "QV-RS.LOG"))) {
    return false;
  }

  Text value;
  AppendValueText(value, mean);
  bool locked = false;
  if (!LockDataDirectory(p, dir, &locked)) return false;
  HoldTermination();  // the set is one run's, none of them left empty
  bool written = WriteSnapshots(p, file, dir, at, value);
  UnlockDataDirectory(p, dir, &locked);
  AllowTermination();
  return written && ShowLine(p, Joined("Wert festgehalten in:         ", "QV-WERT.DAT"));
}

}  // namespace

int RunLogger(Program& p, LoggerDevices& devices, const char* dir_value) {
  TextFile file;  // one file is open at a time: the log, then each snapshot
  int dir = OpenDataDirectory(p.io, dir_value);
  bool complete = RunSteps(p, devices, dir, file);
  Release(p.io, file);
  CloseDataDirectory(p.io, dir);
  return complete ? Finish(p) : p.exit_code;
}
