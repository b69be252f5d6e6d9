#ifndef QV_CONVERTER_CONVERTER_STATE_H_
#define QV_CONVERTER_CONVERTER_STATE_H_

#include <cstddef>

#include "common/foreign_links.h"
#include "common/text.h"
#include "common/text_file.h"

/// The converter's one state for a run, shared by the driver and the day
/// group: both files, the line buffer and the three fields of a record.
struct ConverterState {
  TextFile Input;
  TextFile Export;
  /// Never cleared: a short line takes its missing positions from earlier
  /// lines; positions no line has reached are blanks.
  Text LineBuffer;
  Text DateField;
  Text TimeField;
  Text ValueField;
  bool HasCarriedEntry = false;
  /// The lines the /C export left out: no whole record of the logger's.
  size_t SkippedLines = 0;
  /// How much of the export's output may be held back in whole pieces.
  size_t ExportHold = kHoldSize;
  /// Whether the actions take the lines that lie whole in the input block
  /// straight from it (false: each the careful way, for comparing the two).
  bool FoldsWholeLines = true;
  /// The stranger's link that the export's path was refused for.
  char ForeignLink[kPathTextSize] = {};
};

/// Makes the state of a new run.
void StartState(ConverterState& s);

#endif  // QV_CONVERTER_CONVERTER_STATE_H_
