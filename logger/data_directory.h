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

#endif  // QV_LOGGER_DATA_DIRECTORY_H_
