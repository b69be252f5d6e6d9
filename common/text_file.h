#ifndef QV_COMMON_TEXT_FILE_H_
#define QV_COMMON_TEXT_FILE_H_

#include <cstddef>

#include "common/file_system.h"
#include "common/text.h"

/// The program's one pending I/O error (0 when none) and the files it is
/// reached through. Every failing file operation sets the code; while one is
/// pending, every text output is skipped.
struct IoState {
  FileSystem* fs = nullptr;
  int pending = 0;
  /// Set when a Ctrl-Break ended a wait for a lock: the step did not happen,
  /// and it is no I/O error.
  bool interrupted = false;
};

/// A text file by handle: a 128-byte output buffer that reaches the disk
/// when full and at the close, and a large input block for reading lines.
struct TextFile {
  static constexpr size_t kOutSize = 128;
  static constexpr size_t kInSize = 64 * 1024;
  enum Mode { kClosed, kInput, kOutput };

  int fd = -1;
  Mode mode = kClosed;
  size_t out_len = 0;
  size_t in_pos = 0;
  size_t in_len = 0;
  bool at_physical_end = false;
  bool appending = false;       // output goes to the end under the lock
  bool line_end_known = false;  // the file's last line was looked at
  char out[kOutSize];
  char in[kInSize];
};

/// Codes of the pending I/O error beyond the operating system's own.
enum IoCode {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kReadPastEnd = 100,
  kDiskFull = 101,
  kNotOpenForInput = 104,
  kNotOpenForOutput = 105,
  kWriteProtected = 150,
  kDriveNotReady = 152,
  kWriteFault = 160,
  kReadFault = 161,
};

/// The code for an errno of a failed read (reading true) or other operation.
int CodeForErrno(int err, bool reading);

/// Sets the pending code unless one is pending already.
void SetPending(IoState& io, int code);

/// Opens an existing file for reading. A null path stands for a name too
/// long to build, as do the other openers.
void OpenForReading(IoState& io, TextFile& f, const char* path);

/// Opens an existing file for reading and writing to go on at its end; a
/// Ctrl-Z among its last 128 bytes cuts the file there first, under the
/// file's lock. Every piece of output later goes in under the lock too, at
/// the end the file has then; when that end is no CR LF, what completes the
/// line goes in front of the first piece. A piece that the disk does not
/// take whole is taken back. With no handle left and no file of that name,
/// the file counts as missing.
void OpenForAppending(IoState& io, TextFile& f, const char* path);

/// As OpenForAppending, but a missing file is created empty; one that
/// exists meanwhile is kept as it is.
void OpenOrCreateForAppending(IoState& io, TextFile& f, const char* path);

/// Creates the file, or empties it when it exists, for writing.
void OpenForWriting(IoState& io, TextFile& f, const char* path);

/// Adds n bytes to the output; skipped while an error is pending; 105 when
/// the file is not open for output.
void Write(IoState& io, TextFile& f, const char* s, size_t n);

/// Adds a text to the output.
void WriteText(IoState& io, TextFile& f, const Text& t);

/// Writes out the buffer, flushes the file to stable storage and closes it.
/// The handle is closed also when a step before fails.
void Close(IoState& io, TextFile& f);

/// Closes the handle, dropping what the buffer still holds: a program that
/// ends on a failure leaves on the disk only what had reached it.
void Release(IoState& io, TextFile& f);

/// Reads a line into `line`: the characters up to a CR, a Ctrl-Z or the end,
/// at most 255, overwrite its first positions and set its length; the other
/// positions keep what they held. Then the rest of the line is skipped
/// through the CR and one LF right behind it. A LF alone is an ordinary
/// character; a read at the end takes nothing.
void ReadLine(IoState& io, TextFile& f, Text& line);

/// True when the next character is a Ctrl-Z or none is left. Consumes
/// nothing.
bool AtEnd(IoState& io, TextFile& f);

#endif  // QV_COMMON_TEXT_FILE_H_
