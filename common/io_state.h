#ifndef QV_COMMON_IO_STATE_H_
#define QV_COMMON_IO_STATE_H_

#include <sys/types.h>

#include <cstddef>

#include "common/break_signal.h"
#include "common/check_location.h"
#include "common/file_system.h"

struct TextFile;

/// A file's output goes to the disk in pieces of this size; a piece counts
/// as written the moment it fills.
constexpr size_t kPieceSize = 128;

/// Room for a file's access ACL as the system keeps it (some 125 entries).
constexpr size_t kAccessListSize = 1024;

/// How many bytes of whole pieces a file may hold back at most.
constexpr size_t kHoldSize = 64 * 1024;

/// Whole pieces of one file's output held back from the disk, to go out in
/// one write. Since each counts as written the moment it filled, they reach
/// the disk before anything else can be seen: every output passes
/// ReleaseHeldOutput first (a console line, a message, another file's
/// bytes, a close, the end of the program). A failure among them came
/// first, and the check that filled its piece names it.
struct HeldOutput {
  /// The one file that may hold pieces back, and how many bytes of them.
  TextFile* file = nullptr;
  size_t limit = 0;
  /// Whether it holds any now.
  bool holding = false;
  /// The check after each piece of the file filled.
  Location filled_at[kHoldSize / kPieceSize];
  /// The check that the pending code belongs to when it is not the check
  /// that finds it: the one that filled a held piece that failed, or
  /// kNoLocation.
  Location failed_at = kNoLocation;
};

/// Why a data file was not taken as usual; the program names it on the
/// console, with the file's name.
enum DataNote {
  kNoNote,
  kLockTimedOut,          // its lock was not had within kLockWaitMs
  kForeignOwner,          // in a directory others may write, not the run owner's
  kManyLinks,             // more names than one where others could have made them
  kRecordInOpenedFile,    // something else stood at the name: the opened file took it
  kForeignLink,           // the data directory is reached through a stranger's link
  kForeignLinkOnPath,     // a file's path leads through a stranger's link (it is named)
  kNoReader,              // a FIFO that no one opened for reading within kReaderWaitMs
  kOthersDirectory,       // a root run in another user's data directory (her name)
  kNotWritable,           // the run may not write the file
  kNoHandleLeft,          // no handle was left to open the file with
  kNoDataDirectory,       // the data directory (its name) is not there
  kDirectoryNotWritable,  // no file can be made in the data directory (its name, "" for /)
  kNotOpened,             // the file could not be opened, for the code in note_code
  kPartLeft,              // a piece not taken whole was left, since no writers' lock was had
  kExportIsInput,         // the export (named as given) is the input file itself
  kNoFileAtName,          // a link, a directory or another non-file stands at the name
                          // (note_code: its FileFacts::Kind)
};

/// The locks that keep writers of one data directory apart, as a run holds
/// them; only the logger has any.
struct WritersLock {
  /// The writers' lock file (its handle, -1 when there is none or it
  /// cannot be used), its name, and whether this run holds it now.
  int file = -1;
  int dir = AT_FDCWD;
  const char* name = nullptr;
  bool held = false;
  /// A handle of the log whose write lock the run holds while it replaces
  /// the snapshots, -1 when it holds none.
  int log = -1;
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
  int note_code = 0;
  /// What keeps the logger's writers apart (logger/data_lock.h).
  WritersLock writers;
  /// What the next failure is about (a file's name or path, or the sample
  /// source), and whether a console line has named it already.
  const char* subject = nullptr;
  bool failure_named = false;
};

/// What a text file knows of itself besides its buffers; an opening starts
/// from a fresh one, so no field of an earlier file is left behind.
struct TextFileState {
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
  bool replacing = false;       // output goes to `name` in `stage`, renamed over it at the close
  int stage = -1;               // the stage's handle while `name` is made in it
  FileFacts made;               // what was made there, to rename only that
  bool short_of_room = false;   // the replacement failed for room, and is gone
  const char* label = nullptr;  // the path or name it was opened by
};

/// A text file by handle. Output is gathered in pieces of kPieceSize; a
/// piece counts as written the moment it fills, and whole pieces may be held
/// back (HeldOutput). A large input block serves for reading lines.
struct TextFile : TextFileState {
  static constexpr size_t kInSize = 64 * 1024;

  char out[kHoldSize];
  char in[kInSize];
};

/// Sets the pending code unless one is pending already.
void SetPending(IoState& io, int code);

/// The next failure, if any, is about f (its label), unless one is pending.
void Concerns(IoState& io, const TextFile& f);

/// Notes why the data file `name` was not taken as usual.
void NoteData(IoState& io, DataNote note, const char* name);

#endif  // QV_COMMON_IO_STATE_H_
