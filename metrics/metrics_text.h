#ifndef QV_METRICS_METRICS_TEXT_H_
#define QV_METRICS_METRICS_TEXT_H_

#include <cstddef>

/// The latest run as the read step staged it and systemd told it.
struct RunFacts {
  const char* status = nullptr;  // the run's exit status as systemd gives it, or null
  const char* label = "";        // the instance, "" for the main service
  char stage[129] = {};          // the stage file's first 128 bytes, NUL-terminated
};

/// Room for the metrics text of any run.
constexpr size_t kMetricsSize = 1024;

/// True when name may stand in a label and a file name: 1 to 64 of
/// A-Z a-z 0-9 _ . -, not starting with . or -.
bool ValidInstance(const char* name);

/// The metrics text of the run in buf (NUL-terminated): the exit status
/// (-1 for one that is not a number: killed by a signal, or not told),
/// then, when the staged date, time, value and timestamp all have their
/// exact form, the temperature (only a real one: at least -273.15), the
/// no-reading flag and the timestamp; the no-reading flag alone otherwise.
/// Returns the text's length.
size_t MetricsText(const RunFacts& run, char* buf, size_t size);

#endif  // QV_METRICS_METRICS_TEXT_H_
