#include "logger/record_files.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>

#include "common/break_signal.h"
#include "logger/check_locations.h"
#include "logger/data_directory.h"
#include "logger/record_text.h"

LogOpening OpenLogFile(IoState& io, TextFile& log, int dir) {
  OpenForAppending(io, log, dir, kLogName);
  // Out of handles, a missing log still counts as missing: its creation
  // then reports the lack of handles.
  bool no_handle = io.pending == kTooManyOpenFiles && io.fs->ExistsAt(dir, kLogName) == 0;
  if (io.pending == kFileNotFound || no_handle) {
    io.pending = 0;
    OpenOrCreateForAppending(io, log, dir, kLogName);
    if (io.pending != 0) return LogOpening::kNotMade;
  }
  if (io.pending == 0 && !io.interrupted) return LogOpening::kOpen;
  // The console says why, where nothing else has.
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

bool LockDataDirectory(Program& p, int dir, bool* locked) {
  *locked = false;
  if (dir == kNoDirectory) return true;  // readers then go without the guarantee
  int r = LockWriters(p.io);
  if (r == 0) r = OpenLogForWriters(p.io, dir);
  if (r == 0) {
    // Where neither the log's write lock nor a lock file keeps writers
    // apart, the directory's lock does, so it is waited for as long as
    // any; else only readers take it. Its wait comes first, so that
    // writers wait for a reader side by side.
    bool kept_apart = p.io.writers_log >= 0 || p.io.writers_lock >= 0;
    r = p.io.fs->Lock(dir, kept_apart ? kReaderLockWaitMs : kLockWaitMs);
    *locked = r == 0;
    r = r == -EINTR ? r : LockLogForWriters(p.io, dir);
  }
  if (r == 0) return true;
  UnlockDataDirectory(p, dir, locked);
  if (r == -EINTR) return EndOnBreak(p);
  ShowDataNote(p);
  SetPending(p.io, CodeForErrno(-r, false));
  return Check(p, At(LoggerCheck::kDataDirectoryLocked));
}

void UnlockDataDirectory(Program& p, int dir, bool* locked) {
  if (*locked) p.io.fs->Unlock(dir);
  *locked = false;
  ReleaseLogForWriters(p.io);
  UnlockWriters(p.io);
}

// A log that could not be opened fails at the check behind the record's text.
bool WriteLogRecord(Program& p, TextFile& log, const DateTime& at, double mean, bool* elsewhere) {
  *elsewhere = false;
  Text record = LogRecordText(at, mean);
  Append(record, "\r\n");
  WriteText(p.io, log, record);
  if (!Check(p, At(LoggerCheck::kRecordWritten))) return false;
  BlockTermination();  // the record goes in whole, or is taken back
  Close(p.io, log);
  AllowTermination();
  if (p.io.interrupted) return EndOnBreak(p);  // no record: no sound line follows
  *elsewhere = ShowDataNote(p) == kRecordInOpenedFile;
  return Check(p, At(LoggerCheck::kRecordClosed));
}

bool WriteSnapshotFile(Program& p, TextFile& f, int dir, const char* name, const Text& text,
                       const SnapshotChecks& at) {
  OpenDataForWriting(p.io, f, dir, name);
  ShowDataNote(p);
  if (!Check(p, at.opened)) return false;
  WriteText(p.io, f, text);
  if (!Check(p, at.written)) return false;
  Close(p.io, f);
  return Check(p, at.closed);
}
