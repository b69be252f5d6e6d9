#include "logger/record_files.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>

#include "common/break_signal.h"
#include "logger/record_text.h"

const char* FullName(const char* dir_value, const char* name, char* buf, size_t size) {
  size_t d = strlen(dir_value);
  size_t n = strlen(name);
  if (d + 1 + n + 1 > size) return nullptr;
  memcpy(buf, dir_value, d);
  buf[d] = '/';
  memcpy(buf + d + 1, name, n + 1);
  return buf;
}

int OpenDataDirectory(IoState& io, const char* dir_value) {
  char buf[kFullNameSize];
  const char* path = FullName(dir_value, "", buf, sizeof buf);
  if (path == nullptr) return kNoDirectory;
  int dir = io.fs->Open(path, O_RDONLY | O_DIRECTORY);
  return dir < 0 ? kNoDirectory : dir;
}

void CloseDataDirectory(IoState& io, int dir) {
  if (dir != kNoDirectory) io.fs->Close(dir);
}

void OpenLogFile(IoState& io, TextFile& log, int dir) {
  OpenForAppending(io, log, dir, kLogName);
  // Out of handles, a missing log still counts as missing: its creation
  // then reports the lack of handles.
  bool no_handle = io.pending == kTooManyOpenFiles && io.fs->ExistsAt(dir, kLogName) == 0;
  if (io.pending == kFileNotFound || no_handle) {
    io.pending = 0;
    OpenOrCreateForAppending(io, log, dir, kLogName);
    if (io.pending != 0) return;
  }
  // The log stays closed, and writing the record will say so; a Ctrl-Break
  // that ended the wait for the lock is acted on at the next console line.
  io.pending = 0;
  io.interrupted = false;
}

void ShowLockTimeout(Program& p) {
  if (!p.io.lock_timed_out) return;
  p.io.lock_timed_out = false;
  static constexpr char kLine[] = "Sperre von QV-RS.LOG nach 30 Sekunden nicht erhalten\r\n";
  p.console->Show(kLine, sizeof kLine - 1);
}

bool WriteLogRecord(Program& p, TextFile& log, const DateTime& at, double mean) {
  Text record = LogRecordText(at, mean);
  Append(record, "\r\n");
  WriteText(p.io, log, record);
  if (!Check(p)) return false;
  HoldTermination();  // the record goes in whole, or is taken back
  Close(p.io, log);
  AllowTermination();
  if (p.io.interrupted) return EndOnBreak(p);  // no record: no sound line follows
  ShowLockTimeout(p);
  return Check(p);
}

bool LockDataDirectory(Program& p, int dir, bool* locked) {
  *locked = false;
  if (dir == kNoDirectory) return true;  // readers then go without the guarantee
  int r = p.io.fs->Lock(dir);
  *locked = r == 0;
  return r == -EINTR ? EndOnBreak(p) : true;
}

void UnlockDataDirectory(Program& p, int dir, bool* locked) {
  if (*locked) p.io.fs->Unlock(dir);
  *locked = false;
}

bool WriteSnapshotFile(Program& p, TextFile& f, int dir, const char* name, const Text& text,
                       std::source_location caller) {
  OpenDataForWriting(p.io, f, dir, name);
  if (!CheckAt(p, LocationOf(caller, 1))) return false;
  WriteText(p.io, f, text);
  if (!CheckAt(p, LocationOf(caller, 2))) return false;
  Close(p.io, f);
  return CheckAt(p, LocationOf(caller, 3));
}
