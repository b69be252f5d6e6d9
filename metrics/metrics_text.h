#ifndef QV_METRICS_METRICS_TEXT_H_
#define QV_METRICS_METRICS_TEXT_H_

#include <cstddef>

/// The latest run as the read step staged it and systemd told it.
struct RunFacts {
  const char* status = nullptr;  // the run's exit status as systemd gives it, or null
  const char* label = "";        // the instance, "" for the main service
  char stage[129] = {};          // the stage file's first 128 bytes, NUL-terminated
  long long now = 0;             // when the run ended (Unix time)
  char last_real[24] = {};       // when the latest real temperature was written, "" for never
};

/// Room for the metrics text of any run.
constexpr size_t kMetricsSize = 1024;

/// The longest instance name.
constexpr size_t kInstanceMax = 64;

/// Room for the name of an instance's file: "qv_rs_", the longest
/// instance name, an ending of five characters such as ".prom", and NUL.
constexpr size_t kInstanceFileSize = sizeof "qv_rs_" - 1 + kInstanceMax + sizeof ".prom";

/// True when name may stand in a label and a file name: 1 to kInstanceMax
/// of A-Z a-z 0-9 _ . -, not starting with . or -.
bool ValidInstance(const char* name);

/// True when the run gave a real temperature: exit status 0, and the staged
/// date, time, value and timestamp all of their exact form, the value at
/// least -273.15.
bool GaveReading(const RunFacts& run);

/// The staged timestamp of the value (the fourth field), "" when there is
/// none of its form.
void StagedTimestamp(const RunFacts& run, char* out, size_t size);

/// The metrics text of the run in buf (NUL-terminated): the exit status
/// (-1 for one that is not a number: killed by a signal, or not told); the
/// temperature only when the run gave one (GaveReading), and the
/// no-reading flag; when the latest real temperature was written (this
/// run's, or the one kept from before, none when there never was one); and
/// when the run ended. Returns the text's length.
size_t MetricsText(const RunFacts& run, char* buf, size_t size);

#endif  // QV_METRICS_METRICS_TEXT_H_
