#ifndef QV_CONVERTER_LOG_RECORD_H_
#define QV_CONVERTER_LOG_RECORD_H_

#include "common/program.h"
#include "common/record_layout.h"
#include "common/text.h"
#include "common/text_file.h"
#include "converter/converter_state.h"

/// Empties DateField, TimeField and ValueField.
void ClearFields(ConverterState& s);

/// Appends positions 8 to 17, 34 to 41 and 62 to 66 of LineBuffer to the
/// three fields.
void TakeFields(ConverterState& s);

/// Reads the next line of the log into LineBuffer and appends its positions
/// 8 to 17, 34 to 41 and 62 to 66 to the three fields.
void ReadLogRecord(Program& p, ConverterState& s);

/// Appends characters 1 and 2 of a text of five or more, a comma, and
/// characters 4 and 5: a value with a decimal comma, as both exports write it.
void AppendWithDecimalComma(Text& t, const Text& five);

#endif  // QV_CONVERTER_LOG_RECORD_H_
