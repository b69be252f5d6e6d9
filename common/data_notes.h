#ifndef QV_COMMON_DATA_NOTES_H_
#define QV_COMMON_DATA_NOTES_H_

#include "common/program.h"

/// Shows the note on a data file in one console line (also while an error
/// is pending, since it tells why) and clears it; returns what it was.
DataNote ShowDataNote(Program& p);

#endif  // QV_COMMON_DATA_NOTES_H_
