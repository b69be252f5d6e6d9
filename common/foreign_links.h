#ifndef QV_COMMON_FOREIGN_LINKS_H_
#define QV_COMMON_FOREIGN_LINKS_H_

#include <cstddef>

#include "common/io_state.h"

/// Room for a path this system takes (PATH_MAX) and its NUL.
constexpr size_t kPathTextSize = 4097;

/// The most links one path may lead through, as the kernel allows.
constexpr int kMaxLinksFollowed = 40;

/// Opens the directory at path (O_RDONLY) by handles, one component after
/// the other, each opened within the last one's handle, so that no name is
/// looked at and then opened anew: a link is looked at through a handle of
/// its own and read through it, its text walked in turn. A link that
/// neither root nor the run's owner made is refused (-EACCES, *foreign
/// set), wherever it is; -ELOOP after kMaxLinksFollowed links. The handle,
/// or -errno.
int OpenWalkedDirectory(IoState& io, const char* path, bool* foreign);

/// Opens the file at path for writing by handles, as OpenWalkedDirectory
/// walks, so that nothing can be swapped between a look and an opening. A
/// link that neither root nor the run's owner made is foreign; it is
/// refused where the run is root's or a directory met before it (its own
/// included) may be written by someone else than the run's owner and root,
/// since there someone else could have put it: judged on the handles of
/// the link and its directory (-EACCES, *foreign set, its path as reached
/// in found). A link on /proc (to a handle's file, as
/// /dev/stdout leads to) is opened through by the kernel, never by its
/// text, and only where every component before it was root's or the run
/// owner's. The last component is opened within its directory's handle
/// with O_NOFOLLOW and O_NONBLOCK (-ENXIO for a FIFO no one reads), made
/// where missing, and never emptied. The handle, or -errno (-EISDIR for a
/// directory).
int OpenWalkedForWriting(IoState& io, const char* path, bool* foreign, char* found, size_t size);

#endif  // QV_COMMON_FOREIGN_LINKS_H_
