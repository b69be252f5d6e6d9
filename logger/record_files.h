#ifndef QV_LOGGER_RECORD_FILES_H_
#define QV_LOGGER_RECORD_FILES_H_

#include <cstddef>

#include "common/program.h"
#include "common/text.h"
#include "common/text_file.h"
#include "logger/clock.h"
#include "logger/record_text.h"

/// Room for a full file name: the longest path this system takes and its NUL.
constexpr size_t kFullNameSize = 4097;

/// The data directory (dir_value and "/") followed by name, in buf; null
/// when it does not fit, which the openers report as a path not found.
const char* FullName(const char* dir_value, const char* name, char* buf, size_t size);

/// The data directory (dir_value and "/") opened as the handle that its
/// files are opened within, so that every file of a run lies in one and the
/// same directory; kNoDirectory when it cannot be opened.
int OpenDataDirectory(IoState& io, const char* dir_value);

/// Closes the data directory's handle.
void CloseDataDirectory(IoState& io, int dir);

/// Opens the log in the data directory for appending; a missing log is
/// created; with no handle left (code 4) and no log of that name, the log
/// counts as missing too. A failure other than a missing log (a link or anything but a
/// regular file at its name included) leaves the log closed and its code
/// dropped; a failing creation leaves its code pending.
void OpenLogFile(IoState& io, TextFile& log, int dir);

/// Names the log's lock on the console when it was not had within
/// kLockWaitMs (shown also while an error is pending, since it tells why),
/// and clears the note.
void ShowLockTimeout(Program& p);

/// Writes the record with CR LF to the open log and closes it, checking
/// after each. A Ctrl-Break that ends the wait for the log's lock ends the
/// program with nothing written. False when the program is to end.
bool WriteLogRecord(Program& p, TextFile& log, const DateTime& at, double mean);

/// Takes an exclusive lock on the data directory itself, so that a reader
/// that takes it shared sees the three snapshots of one run; *locked tells
/// whether it was had (the run goes on without it otherwise). False when a
/// Ctrl-Break ended the wait and so the program.
bool LockDataDirectory(Program& p, int dir, bool* locked);

/// Gives the data directory's lock back.
void UnlockDataDirectory(Program& p, int dir, bool* locked);

/// Replaces the content of the data file `name` with text, without a line
/// end, checking after the creation, the text and the close; each check is
/// named after the caller's place. A link or anything but a regular file at
/// the name is access denied. False when the program is to end.
bool WriteSnapshotFile(Program& p, TextFile& f, int dir, const char* name, const Text& text,
                       std::source_location caller = std::source_location::current());

#endif  // QV_LOGGER_RECORD_FILES_H_
