#ifndef QV_COMMON_TEXT_FILE_H_
#define QV_COMMON_TEXT_FILE_H_

#include <fcntl.h>

#include <csignal>
#include <cstddef>
#include <source_location>

#include "common/break_signal.h"
#include "common/file_system.h"
#include "common/held_output.h"
#include "common/io_codes.h"
#include "common/text.h"

struct TextFile;

/// Why a data file was not taken as usual; the program names it on the
/// console, with the file's name.
enum DataNote {
  kNoNote,
  kLockTimedOut,        // its lock was not had within kLockWaitMs
  kLockFileUnusable,    // the writers' lock file is there but cannot be used
  kForeignOwner,        // in a directory others may write, not the run owner's
  kManyLinks,           // more names than one where others could have made them
  kRecordInOpenedFile,  // something else stood at the name: the opened file took it
  kForeignLink,         // the data directory is reached through a stranger's link
};

/// The program's one pending I/O error (0 when none) and the files it is
/// reached through. Every failing file operation sets the code; while one is
/// pending, every text output is skipped.
struct IoState {
  /// The files to reach, with a code already pending or 0.
  explicit IoState(FileSystem* files = nullptr, int code = 0) : fs(files), pending(code) {}

  FileSystem* fs;
  int pending;
  /// The output pieces held back from the disk, if any.
  HeldOutput held;
  /// Set when a Ctrl-Break ended a wait (for a lock, or a blocking open,
  /// read or write): the step did not happen, and it is no I/O error.
  bool interrupted = false;
  /// The program's signals (null: none are looked at). A noted termination
  /// signal ends the reading at once, as if it had ended a wait, so that the
  /// program ends by it at its next check, even on an endless input; so do
  /// breaks_that_stop_reading Ctrl-Break presses (0: none do).
  SignalState* signals = nullptr;
  int breaks_that_stop_reading = 0;
  /// The latest note on a data file, and the file's name.
  DataNote note = kNoNote;
  const char* note_name = nullptr;
  /// The writers' lock file (its handle, -1 when there is none: then each
  /// data file's own lock keeps writers apart), its name, and whether this
  /// run holds it now.
  int writers_lock = -1;
  const char* writers_lock_name = nullptr;
  bool writers_locked = false;
};

/// A text file by handle. Output is gathered in pieces of kPieceSize; a
/// piece counts as written the moment it fills, and whole pieces may be held
/// back (HeldOutput). A large input block serves for reading lines.
struct TextFile {
  static constexpr size_t kInSize = 64 * 1024;
  enum Mode { kClosed, kInput, kOutput };

  int fd = -1;
  Mode mode = kClosed;
  size_t out_len = 0;
  size_t in_pos = 0;
  size_t in_len = 0;
  size_t in_ctrl_z = 0;  // the first Ctrl-Z of the input block, in_len when none
  bool at_physical_end = false;
  bool appending = false;       // output goes to the end under the lock
  int dir = AT_FDCWD;           // an appended data file's directory and name,
  const char* name = nullptr;   // looked up again for each piece
  bool line_end_known = false;  // the file's last line was looked at
  bool overwriting = false;     // output goes over the old content from its start
  off_t old_size = 0;           // the old content's size; `in` keeps its first bytes
  char out[kHoldSize];
  char in[kInSize];
};

/// Sets the pending code unless one is pending already.
void SetPending(IoState& io, int code);

/// Notes why the data file `name` was not taken as usual.
void NoteData(IoState& io, DataNote note, const char* name);

/// Takes the writers' lock file's lock, waiting at most kLockWaitMs; 0
/// also when there is no lock file or no locks (ENOLCK), -EINTR when a
/// Ctrl-C ended the wait, -EACCES (noted) when the wait's bound passed.
[[nodiscard]] int LockWriters(IoState& io);

/// Gives the writers' lock back when this run holds it.
void UnlockWriters(IoState& io);

/// Opens an existing file for reading. A null path stands for a name too
/// long to build, as do the other openers.
void OpenForReading(IoState& io, TextFile& f, const char* path);

/// The directory handle of a data file whose directory could not be
/// opened: the file counts as on a path not found.
constexpr int kNoDirectory = -1;

/// Opens the data file `name` within the directory handle dir (AT_FDCWD:
/// name is a path) for reading and writing to go on at its end. A data file
/// is opened without following a link at its name and without waiting, and
/// only a regular file is taken: a link, a FIFO, a device or a directory at
/// its name is access denied. A Ctrl-Z among its last 128 bytes cuts the
/// file there first, under the file's lock. Every piece of output later
/// goes in under the lock too, at the end the file has then; when that end
/// is no CR LF, what completes the line goes in front of the first piece. A
/// piece that the disk does not take whole is taken back. When the name no
/// longer leads to the opened file at a piece (the file was archived: moved
/// away or removed), the piece goes to the file now at the name, created
/// when missing and taken as the opening takes it.
void OpenForAppending(IoState& io, TextFile& f, int dir, const char* name);

/// As OpenForAppending, but a missing file is created empty; one that
/// exists meanwhile is kept as it is.
void OpenOrCreateForAppending(IoState& io, TextFile& f, int dir, const char* name);

/// Creates the file, or empties it when it exists, for writing.
void OpenForWriting(IoState& io, TextFile& f, const char* path);

/// Opens the data file `name` within dir, taken as OpenForAppending takes
/// it, to replace its content: the file is kept (its links, its readers),
/// the new text goes over the old from the start, and at the close the old
/// text's rest is cut off. A step that fails leaves the old text or the new
/// one whole; a missing file is created.
void OpenDataForWriting(IoState& io, TextFile& f, int dir, const char* name);

/// Adds n bytes to the output; skipped while an error is pending; 105 when
/// the file is not open for output. `at` is the check that follows, for a
/// piece filled here that fails only later.
void Write(IoState& io, TextFile& f, const char* s, size_t n,
           const std::source_location* at = nullptr);

/// Room for n bytes of output, at most a piece, counted as written: the
/// caller puts them there, and the check `at` follows, as after Write. Null
/// when they need Write's way: an error pending, the file not open for
/// output, or a piece that they fill and that may not stay held.
char* OutputRoom(IoState& io, TextFile& f, size_t n, const std::source_location* at);

/// Adds a text to the output.
void WriteText(IoState& io, TextFile& f, const Text& t, const std::source_location* at = nullptr);

/// Writes out the buffer (held pieces first), flushes the file to stable
/// storage and closes it.
/// The handle is closed also when a step before fails.
void Close(IoState& io, TextFile& f);

/// Closes the handle, dropping what the buffer still holds: a program that
/// ends on a failure leaves on the disk only what had reached it.
void Release(IoState& io, TextFile& f);

#endif  // QV_COMMON_TEXT_FILE_H_
