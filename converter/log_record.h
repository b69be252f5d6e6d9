#ifndef QV_CONVERTER_LOG_RECORD_H_
#define QV_CONVERTER_LOG_RECORD_H_

#include "common/program.h"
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
  /// How much of the export's output may be held back in whole pieces.
  size_t ExportHold = TextFile::kHoldSize;
};

/// Makes the state of a new run.
void StartState(ConverterState& s);

/// Empties DateField, TimeField and ValueField.
void ClearFields(ConverterState& s);

/// Reads the next line of the log into LineBuffer and appends its positions
/// 8 to 17, 34 to 41 and 62 to 66 to the three fields.
void ReadLogRecord(Program& p, ConverterState& s);

/// Appends characters 1 and 2 of a text of five or more, a comma, and
/// characters 4 and 5: a value with a decimal comma, as both exports write it.
void AppendWithDecimalComma(Text& t, const Text& five);

#endif  // QV_CONVERTER_LOG_RECORD_H_
