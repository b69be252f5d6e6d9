#ifndef QV_CONVERTER_CSV_VALUES_H_
#define QV_CONVERTER_CSV_VALUES_H_

#include <cstddef>

#include "common/program.h"
#include "converter/converter_state.h"

/// Room for one CSV line: a timestamp, a comma, the longest value a record
/// holds and CR LF.
constexpr size_t kCsvLineSize = 256;

/// The CSV line (`YYYY-MM-DD HH:MM:SS,VALUE` and CR LF) of a log line of n
/// characters (without its line end) in out; the value is the record's
/// whole, empty for a failed reading (below -273.15). 0 when the line is no
/// whole record of the logger's: a torn or short line, a bad date, time or
/// value.
size_t CsvLine(const char* line, size_t n, char* out);

/// The /C run over the whole log: the header line, then one line per
/// record; lines that are no record are left out, and their number is
/// shown when there are any. False when the program is to end.
[[nodiscard]] bool ExportCsvValues(Program& p, ConverterState& s);

#endif  // QV_CONVERTER_CSV_VALUES_H_
