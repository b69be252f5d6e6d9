#ifndef QV_COMMON_TEXT_FILE_H_
#define QV_COMMON_TEXT_FILE_H_

// Errors in this layer: a step returns nothing; its first failure is kept
// as the program's code in io.pending, every later step is skipped while
// one is pending, and the program's checks look at it.

#include <fcntl.h>

#include <csignal>
#include <cstddef>

#include "common/held_output.h"
#include "common/io_codes.h"
#include "common/io_state.h"
#include "common/text.h"

/// Opens an existing file for reading. A null path stands for a name too
/// long to build, as do the other openers.
void OpenForReading(IoState& io, TextFile& f, const char* path);

/// Where a data file's new text is made before it replaces the old: a
/// directory of the run's own within the data directory that no one else
/// may write, so that what is renamed from it is the file the run wrote;
/// made for the step and removed after it.
constexpr char kStageName[] = ".QV-RS.neu";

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

/// Creates the file, or empties it when it exists, for writing. It is
/// opened by handles, so that no link can be swapped in on the way: one
/// that someone else could have put there for the run is refused (noted,
/// access denied, its path in found; the path itself without found). The file that the handle keep
/// (-1: none) has open is refused before anything is emptied (access denied). A FIFO is waited on
/// for its reader at most kReaderWaitMs, then refused (noted, access denied).
void OpenForWriting(IoState& io, TextFile& f, const char* path, int keep = -1,
                    char* found = nullptr, size_t size = 0);

/// Opens the data file `name` within dir, taken as OpenForAppending takes
/// it, to replace its content. Where a new file can have exactly the old
/// one's access, the text goes into a new file that is renamed over the
/// old one at the close; elsewhere, and always with `in_place`, the file is
/// kept (its links, its readers), the new text goes over the old from the
/// start, and at the close the old text's rest is cut off. A step that
/// fails leaves the old text or the new one whole; a missing file is
/// created. A new file that found no room at the close is gone, with the
/// code pending and f.short_of_room set: the text may go in place then.
void OpenDataForWriting(IoState& io, TextFile& f, int dir, const char* name, bool in_place = false);

/// Adds n bytes to the output; skipped while an error is pending; 105 when
/// the file is not open for output. `at` is the check that follows, for a
/// piece filled here that fails only later.
void Write(IoState& io, TextFile& f, const char* s, size_t n, const Location* at = nullptr);

/// Room for n bytes of output, at most a piece, counted as written: the
/// caller puts them there, and the check `at` follows, as after Write. Null
/// when they need Write's way: an error pending, the file not open for
/// output, or a piece that they fill and that may not stay held.
char* OutputRoom(IoState& io, TextFile& f, size_t n, const Location* at);

/// Adds a text to the output.
void WriteText(IoState& io, TextFile& f, const Text& t, const Location* at = nullptr);

/// Writes out the buffer (held pieces first), flushes the file to stable
/// storage and closes it.
/// The handle is closed also when a step before fails.
void Close(IoState& io, TextFile& f);

/// Closes the handle, dropping what the buffer still holds: a program that
/// ends on a failure leaves on the disk only what had reached it.
void Release(IoState& io, TextFile& f);

#endif  // QV_COMMON_TEXT_FILE_H_
