/*
 * Maps a positive errno to a pending code, several errnos sharing one.
 */
#include "common/io_codes.h"

#include <errno.h>

int CodeForErrno(int err, bool reading) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case EISDIR:
    case EEXIST:
    case EBUSY:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EROFS:
      return kWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kDriveNotReady;
    default:
      // Only errnos without a case depend on `reading`: EIO gives 161 for a read, 160 otherwise.
      return reading ? kReadFault : kWriteFault;
  }
}
