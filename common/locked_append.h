#ifndef QV_COMMON_LOCKED_APPEND_H_
#define QV_COMMON_LOCKED_APPEND_H_

#include "common/io_state.h"

/// One piece of an appended file under its lock: at the end the file has
/// now, behind what completes its last line (first piece only), synced
/// when `sync`. A write or sync that fails cuts the file back to where the
/// piece began, so that other runs only ever see whole pieces.
void AppendLocked(IoState& io, TextFile& f, bool sync);

#endif  // QV_COMMON_LOCKED_APPEND_H_
