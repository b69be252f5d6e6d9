#include "logger/record_files.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>
#include <initializer_list>

#include "common/break_signal.h"
#include "logger/check_locations.h"
#include "logger/data_directory.h"
#include "logger/record_text.h"

LogOpening OpenLogFile(IoState& io, TextFile& log, int dir) {
  OpenForAppending(io, log, dir, kLogName);
  // Out of handles, a missing log still counts as missing: its creation
  // then reports the lack of handles.
  bool no_handle = io.pending == kTooManyOpenFiles && ExistsAt(*io.fs, dir, kLogName) == 0;
  if (io.pending == kFileNotFound || no_handle) {
    io.pending = 0;
    OpenOrCreateForAppending(io, log, dir, kLogName);
    if (io.pending != 0) return LogOpening::kNotMade;
  }
  if (io.pending == 0 && !io.interrupted) return LogOpening::kOpen;
  // The console says why, where nothing else has: what stands at the
  // name where it is no file, or that the run may not write it.
  FileFacts at;
  if (io.note == kNoNote && io.pending == kAccessDenied &&
      io.fs->FactsAt(dir, kLogName, &at) == 0 && at.kind != FileFacts::kRegular &&
      at.kind != FileFacts::kMissing) {
    NoteData(io, kNoFileAtName, kLogName);
    io.note_code = at.kind;
  }
  if (io.note == kNoNote && io.pending == kAccessDenied) NoteData(io, kNotWritable, kLogName);
  if (io.note == kNoNote && io.pending == kTooManyOpenFiles) NoteData(io, kNoHandleLeft, kLogName);
  if (io.note == kNoNote && io.pending != 0) {
    NoteData(io, kNotOpened, kLogName);
    io.note_code = io.pending;
  }
  return LogOpening::kNotOpened;
}

void FailAtTheRecord(IoState& io) {
  io.pending = 0;
  io.interrupted = false;
}

// A log that could not be opened fails at the check behind the record's text.
bool WriteLogRecord(Program& p, TextFile& log, const DateTime& at, double mean, bool* elsewhere) {
  *elsewhere = false;
  Text record = LogRecordText(at, mean);
  Append(record, "\r\n");
  WriteText(p.io, log, record);
  if (!Check(p, At(LoggerCheck::kLogOpenedAndRecordWritten))) return false;
  BlockTermination();  // the record goes in whole, or is taken back
  Close(p.io, log);
  AllowTermination();
  if (p.io.interrupted) return EndOnBreak(p);  // no record: no sound line follows
  *elsewhere = ShowDataNote(p) == kRecordInOpenedFile;
  return Check(p, At(LoggerCheck::kRecordClosed));
}

bool WriteSnapshotFile(Program& p, TextFile& f, int dir, const char* name, const Text& text,
                       const SnapshotChecks& at) {
  for (bool in_place : {false, true}) {
    OpenDataForWriting(p.io, f, dir, name, in_place);
    ShowDataNote(p);
    if (!Check(p, at.opened)) return false;
    WriteText(p.io, f, text);
    if (!Check(p, at.written)) return false;
    Close(p.io, f);
    if (!f.short_of_room || in_place) break;
    // The new file found no room, and is gone; the old one has its room
    // still, and takes the same text in place.
    p.io.pending = 0;
    p.io.held.failed_at = kNoLocation;
  }
  return Check(p, at.closed);
}
