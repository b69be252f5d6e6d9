#include "logger/logger_run.h"

#include "common/break_signal.h"
#include "common/failed_reading.h"
#include "common/number_text.h"
#include "logger/check_locations.h"
#include "logger/data_directory.h"
#include "logger/data_lock.h"
#include "logger/record_files.h"

namespace {

constexpr char kBannerVersion[] = "1.01";

// The three snapshots, each confirmed but the last, whose line follows once
// the data directory's lock is given back.
bool WriteSnapshots(Program& p, TextFile& file, int dir, const DateTime& at, const Text& value) {
  constexpr SnapshotChecks kDate{At(LoggerCheck::kDateSnapshotOpened),
                                 At(LoggerCheck::kDateSnapshotWritten),
                                 At(LoggerCheck::kDateSnapshotClosed)};
  constexpr SnapshotChecks kTime{At(LoggerCheck::kTimeSnapshotOpened),
                                 At(LoggerCheck::kTimeSnapshotWritten),
                                 At(LoggerCheck::kTimeSnapshotClosed)};
  constexpr SnapshotChecks kValue{At(LoggerCheck::kValueSnapshotOpened),
                                  At(LoggerCheck::kValueSnapshotWritten),
                                  At(LoggerCheck::kValueSnapshotClosed)};
  return WriteSnapshotFile(p, file, dir, kDateSnapshotName, DateText(at), kDate) &&
         ShowLine(p, Joined("Datum festgehalten in:        ", kDateSnapshotName),
                  At(LoggerCheck::kDateSnapshotLine)) &&
         WriteSnapshotFile(p, file, dir, kTimeSnapshotName, TimeText(at), kTime) &&
         ShowLine(p, Joined("Zeit festgehalten in:         ", kTimeSnapshotName),
                  At(LoggerCheck::kTimeSnapshotLine)) &&
         WriteSnapshotFile(p, file, dir, kValueSnapshotName, value, kValue);
}

// Why there was no reading: the line stayed at one level, or a window of
// edges held too few whole periods, a wave that stopped or one too
// disturbed to trust, or samples showed noise rather than a wave, in how
// many of the readings, with what that means at the sensor.
Text FlatLineText(const char* source, const FlatReadings& flat) {
  Text t = Joined("Kein Messwert: die Sensorleitung (", source);
  Append(t, ") ");
  int kinds = (flat.low > 0) + (flat.high > 0) + (flat.few > 0) + (flat.stopped > 0) +
              (flat.noise > 0) + (flat.disturbed > 0) + (flat.unknown > 0);
  if (kinds == 1 && (flat.low > 0 || flat.high > 0)) {
    bool low = flat.high == 0;
    AppendFormatted(t, "blieb in %d von 5 Messungen immer auf ", flat.low + flat.high);
    Append(t, low ? "0 - nichts angeschlossen, falsche Leitung oder falsches Bit?"
                  : "1 - Leitung dauernd an, falsche Leitung oder falsches Bit?");
    return t;
  }
  // Each kind of failed reading, in a list joined by commas.
  const char* comma = "";
  if (flat.low > 0 || flat.high > 0) {
    Append(t, "blieb ");
    if (flat.low > 0) AppendFormatted(t, "in %d von 5 Messungen immer auf 0", flat.low);
    if (flat.low > 0 && flat.high > 0) Append(t, " und ");
    if (flat.high > 0) AppendFormatted(t, "in %d immer auf 1", flat.high);
    comma = ", ";
  }
  const struct {
    int count;
    const char* words;
  } kinds_of[] = {
      {flat.few, "gab in %d von 5 Messungen zu wenige ganze Perioden"},
      {flat.stopped, "brach in %d von 5 Messungen ab"},
      {flat.disturbed, "war in %d von 5 Messungen zu gest\x94rt"},
      {flat.unknown, "lie\xe1 in %d von 5 Messungen nicht erkennen, welcher Pegel hoch war"},
      {flat.noise, "zeigte in %d von 5 Messungen keine Welle, nur Rauschen"},
  };
  for (const auto& kind : kinds_of) {
    if (kind.count == 0) continue;
    Append(t, comma);
    AppendFormatted(t, kind.words, kind.count);
    comma = ", ";
  }
  if (flat.noise > 0) {
    Append(t, " - falscher Kanal, offener Eingang oder zu langsamer Adapter?");
  } else if (flat.unknown > 0 && flat.disturbed == 0) {
    Append(t,
           " - der Kernel las die Flankenrichtung zu sp\x84t: langsamere Welle oder weniger "
           "belasteter Rechner?");
  } else if (flat.disturbed + flat.unknown > 0) {
    Append(t,
           " - St\x94rimpulse auf der Leitung (k\x81rzer oder abgeschirmt verlegen) oder "
           "\x81"
           "berlasteter Rechner?");
  } else if (flat.few + flat.stopped > 0) {
    Append(t, " - Wackelkontakt oder zu langsame Welle?");
  } else {
    Append(t, " - Wackelkontakt?");
  }
  return t;
}

// The steps of a run; false when it ended early, with p.exit_code set.
bool RunSteps(Program& p, LoggerDevices& d, const char* dir_value, int dir, TextFile& file) {
  DateTime at = d.clock->Now();

  Text banner = Joined("Kalvarin Protokollversion ", kBannerVersion);
  Append(banner, " - Ein Programm von Zelvanor");
  if (!ShowEmptyLine(p, At(LoggerCheck::kBlankBeforeBanner)) ||
      !ShowLine(p, banner, At(LoggerCheck::kBanner)) ||
      !ShowEmptyLine(p, At(LoggerCheck::kBlankAfterBanner))) {
    return false;
  }
  // How the source reads, where not as usual (a GPIO line without edges).
  if (const char* notice = d.sensor->Notice()) {
    if (!ShowLine(p, MakeText(notice), At(LoggerCheck::kSourceNotice))) return false;
  }

  char owner[kUserNameSize];
  if (!RootInOthersDirectory(p.io, dir, owner, sizeof owner) && OpenWritersLock(p.io, dir)) {
    LogOpening log = OpenLogFile(p.io, file, dir);
    if (log == LogOpening::kNotOpened) FailAtTheRecord(p.io);
    // A log that cannot be made: the directory is what to mend.
    if (log == LogOpening::kNotMade && p.io.pending == kAccessDenied && p.io.note == kNoNote) {
      NoteData(p.io, kDirectoryNotWritable, dir_value);
    }
  }
  ShowDataNote(p);
  FlatReadings flat;
  double mean = MeasureMeanTemperature(*d.sensor, *d.speaker, &flat);
  // A Ctrl-C that ended a wait for samples leaves no sound line to show.
  if (d.sensor->Interrupted()) return EndOnBreak(p);
  if (d.sensor->Ended()) {
    Text why = Joined("Sensorquelle ", d.source_name);
    Append(why, " ");
    Append(why, d.sensor->EndWords());
    p.console->MarkFailure(kErrorPriority);
    if (!ShowLine(p, why, At(LoggerCheck::kSourceEndedLine))) return false;
    p.io.failure_named = true;
    SetPending(p.io, kReadPastEnd);
    if (!Check(p, At(LoggerCheck::kSourceEnded))) return false;
  }

  // A failed reading's value is a warning where the journal reads it.
  if (mean < kLowestReal) p.console->MarkFailure(kWarningPriority);
  if (!ShowLine(p, TemperatureLine(mean), At(LoggerCheck::kTemperatureLine)) ||
      !ShowEmptyLine(p, At(LoggerCheck::kBlankAfterTemperature)) ||
      !ShowLine(p, DateTimeLine(at), At(LoggerCheck::kDateTimeLine))) {
    return false;
  }
  bool elsewhere = false;
  if (!WriteLogRecord(p, file, at, mean, &elsewhere)) return false;
  if (!ShowEmptyLine(p, At(LoggerCheck::kBlankAfterDateTime)) ||
      !ShowLine(p, Joined("Logeintrag geschrieben in:    ", kLogName), At(LoggerCheck::kLogLine))) {
    return false;
  }

  Text value;
  AppendValueText(value, mean);
  bool locked = false;
  if (!LockDataDirectory(p, dir, &locked)) return false;
  BlockTermination();  // the set is one run's, none of them left empty
  bool written = WriteSnapshots(p, file, dir, at, value);
  UnlockDataDirectory(p, dir, &locked);
  AllowTermination();
  if (!written || !ShowLine(p, Joined("Wert festgehalten in:         ", kValueSnapshotName),
                            At(LoggerCheck::kValueSnapshotLine))) {
    return false;
  }
  // A failed reading is logged as it is, and the run ends with 0; this
  // line says why, so that it does not look like success.
  if (flat.Failed() > 0) {
    p.console->MarkFailure(kWarningPriority);
    if (!ShowLine(p, FlatLineText(d.source_name, flat), At(LoggerCheck::kFlatLineWarning))) {
      return false;
    }
  }
  // The record is safe, but not where the name leads: that is a failure.
  if (elsewhere) SetPending(p.io, kAccessDenied);
  return Check(p, At(LoggerCheck::kRunEnd));
}

}  // namespace

int RunLogger(Program& p, LoggerDevices& devices, const char* dir_value) {
  TextFile file;  // one file is open at a time: the log, then each snapshot
  int dir = OpenDataDirectory(p.io, dir_value);
  bool complete = RunSteps(p, devices, dir_value, dir, file);
  Release(p.io, file);
  CloseWritersLock(p.io);
  CloseDataDirectory(p.io, dir);
  return complete ? Finish(p) : p.exit_code;
}
