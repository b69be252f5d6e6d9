#ifndef QV_CONVERTER_ALL_VALUES_H_
#define QV_CONVERTER_ALL_VALUES_H_

#include "common/program.h"
#include "converter/log_record.h"

/// The /N run over the whole log: one export line per record, date, time
/// and the value with a decimal comma. An empty input gives an empty
/// export. False when the program is to end.
[[nodiscard]] bool ExportAllValues(Program& p, ConverterState& s);

/// One pass a record, each on cleared fields; `line` (none: an unknown
/// action, which only reads) writes its export line, and `whole` (none:
/// every record the careful way) takes the records that lie whole in the
/// input block. An empty input gives an empty export: no line of unread
/// positions. False when the program is to end.
[[nodiscard]] bool PassOverRecords(Program& p, ConverterState& s,
                                   bool (*line)(Program&, ConverterState&),
                                   bool (*whole)(Program&, ConverterState&, bool*));

/// The run of any other action: every record is read, nothing is written.
[[nodiscard]] bool ReadAllRecords(Program& p, ConverterState& s);

#endif  // QV_CONVERTER_ALL_VALUES_H_
