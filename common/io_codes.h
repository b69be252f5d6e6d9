#ifndef QV_COMMON_IO_CODES_H_
#define QV_COMMON_IO_CODES_H_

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

#endif  // QV_COMMON_IO_CODES_H_
