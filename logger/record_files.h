#ifndef QV_LOGGER_RECORD_FILES_H_
#define QV_LOGGER_RECORD_FILES_H_

#include "common/data_notes.h"
#include "common/file_steps.h"
#include "common/program.h"
#include "common/text.h"
#include "common/text_file.h"
#include "logger/clock.h"
#include "logger/data_file_names.h"
#include "logger/record_text.h"

/// How the log's opening ended.
enum class LogOpening {
  kOpen,       // open for appending
  kNotMade,    // missing, and its creation failed: that code is pending
  kNotOpened,  // there, but not opened (a link or anything but a regular file
               // at its name included): the code is pending, the cause noted
};

/// Opens the log in the data directory for appending; a missing log is
/// created; with no handle left (code 4) and no log of that name, the log
/// counts as missing too.
[[nodiscard]] LogOpening OpenLogFile(IoState& io, TextFile& log, int dir);

/// For a log that was there but not opened: the run goes on to measure and
/// show its value, and fails at the record instead, whose first write to
/// the closed log gives 105 (file not open for output), the run's code. So
/// the opening's code is dropped, and a Ctrl-Break that ended the wait for
/// the log's lock is acted on at the next console line.
void FailAtTheRecord(IoState& io);

/// Writes the record with CR LF to the open log and closes it, checking
/// after each. A Ctrl-Break that ends the wait for the log's lock ends the
/// program with nothing written. *elsewhere tells that something else stood
/// at the log's name, so the record went into the log the run had opened.
/// False when the program is to end.
[[nodiscard]] bool WriteLogRecord(Program& p, TextFile& log, const DateTime& at, double mean,
                                  bool* elsewhere);

/// The three checks of one snapshot's writing, each with its location.
struct SnapshotChecks {
  Location opened;
  Location written;
  Location closed;
};

/// Replaces the content of the data file `name` with text, without a line
/// end, checking after the creation, the text and the close at the
/// caller's locations. A link or anything but a regular file at the name is
/// access denied. False when the program is to end.
[[nodiscard]] bool WriteSnapshotFile(Program& p, TextFile& f, int dir, const char* name,
                                     const Text& text, const SnapshotChecks& at);

#endif  // QV_LOGGER_RECORD_FILES_H_
