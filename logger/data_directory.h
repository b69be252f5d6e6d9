#ifndef QV_LOGGER_DATA_DIRECTORY_H_
#define QV_LOGGER_DATA_DIRECTORY_H_

#include <cstddef>

#include "common/foreign_links.h"
#include "common/text_file.h"

/// Room for a full file name: the longest path this system takes and its NUL.
constexpr size_t kFullNameSize = kPathTextSize;

/// The data directory (dir_value and "/") followed by name, in buf; null
/// when it does not fit, which the openers report as a path not found.
const char* FullName(const char* dir_value, const char* name, char* buf, size_t size);

/// The data directory (dir_value and "/") opened as the handle that its
/// files are opened within, so that every file of a run lies in one and the
/// same directory; kNoDirectory when it cannot be opened, is reached
/// through a link of someone other than root or the run's owner (noted),
/// or through a loop of links.
[[nodiscard]] int OpenDataDirectory(IoState& io, const char* dir_value);

/// Closes the data directory's handle.
void CloseDataDirectory(IoState& io, int dir);

/// Room for a user's name in a note.
constexpr size_t kUserNameSize = 64;

/// True when the run is root's and the data directory another user's, and
/// not all of the log and the three snapshots there are root's files: the
/// run then makes and opens nothing there (noted, with her name in owner),
/// since files of root's would lock her and her service out.
[[nodiscard]] bool RootInOthersDirectory(IoState& io, int dir, char* owner, size_t size);

/// Opens the writers' lock file (kLockFileName) in the data directory
/// where there is one that this run can use; every step that writes takes
/// it from then on, as writers before the log's write lock took it. One
/// that it cannot use is passed over: the log's write lock keeps writers
/// apart. False only when a Ctrl-C ended the opening: the run then opens no
/// log, so it writes nothing.
[[nodiscard]] bool OpenWritersLock(IoState& io, int dir);

/// Where there is no lock file and this run may write the log (it opens
/// the log for writing, making a missing one): makes the lock file for
/// exactly those who may write the log, with the log's owner and group
/// where the run may give them; where not every writer could open it, or
/// none can be made, there is none. A run that may not write the log makes
/// nothing. False only when a Ctrl-C ended an opening: the run then opens
/// no log, so it writes nothing.
[[nodiscard]] bool MakeWritersLock(IoState& io, int dir);

/// For the snapshots' step: opens the log for writing once more
/// (io.writers_log), for the write lock that every writer takes, so that
/// no two replace the snapshots at once and no reader can hold them up.
/// Where no handle is to spare beside it, or the log cannot be opened,
/// there is none: then, as before, the lock file or the directory's lock
/// keeps writers apart. 0, or -EINTR when a Ctrl-C ended an opening.
[[nodiscard]] int OpenLogForWriters(IoState& io, int dir);

/// Takes the write lock of the log OpenLogForWriters opened, waiting at
/// most kLockWaitMs, and of the log at its name if that was archived
/// meanwhile. 0, also where there are no locks or no handle; -EINTR when a
/// Ctrl-C ended the wait, -EACCES (noted) when the wait's bound passed.
[[nodiscard]] int LockLogForWriters(IoState& io, int dir);

/// Closes the handle OpenLogForWriters opened, which gives its lock back.
void ReleaseLogForWriters(IoState& io);

/// Closes the writers' lock file.
void CloseWritersLock(IoState& io);

#endif  // QV_LOGGER_DATA_DIRECTORY_H_
