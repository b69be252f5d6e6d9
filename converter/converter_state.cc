/*
 * Readies a reused state for a run; ExportHold and FoldsWholeLines keep their settings.
 */
#include "converter/converter_state.h"

#include <cstring>

#include "converter/log_record.h"

void StartState(ConverterState& s) {
  memset(s.LineBuffer.data, ' ', Text::kMax);
  s.LineBuffer.len = 0;
  ClearFields(s);
  s.HasCarriedEntry = false;
  s.SkippedLines = 0;
}
