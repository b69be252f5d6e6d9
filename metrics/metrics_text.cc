#include "metrics/metrics_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/failed_reading.h"
#include "logger/data_file_names.h"

namespace {

constexpr size_t kFieldSize = 129;

// The data files of a data directory: an instance's directory lies beside
// them, so it may not take one of their names.
constexpr const char* kDataNames[] = {kLogName, kDateSnapshotName, kTimeSnapshotName,
                                      kValueSnapshotName, kLockFileName};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// s has the form of pattern, where 'd' stands for one digit.
bool HasForm(const char* s, const char* pattern) {
  for (; *pattern != '\0'; ++s, ++pattern) {
    if (*pattern == 'd' ? !IsDigit(*s) : *s != *pattern) return false;
  }
  return *s == '\0';
}

bool IsValue(const char* s) {
  if (*s == '-') ++s;
  return HasForm(s, "d.dd") || HasForm(s, "dd.dd") || HasForm(s, "ddd.dd") || HasForm(s, "dddd.dd");
}

bool IsNumber(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (!IsDigit(*s)) return false;
  }
  return true;
}

// The stage's fields: its lines, each byte but digits, '.', ':' and '-'
// made '?', empty lines skipped. Four fields, "" where there are fewer.
void StagedFields(const char* stage, char fields[4][kFieldSize]) {
  for (int i = 0; i < 4; ++i) fields[i][0] = '\0';
  int n = 0;
  size_t len = 0;
  for (const char* p = stage;; ++p) {
    if (*p == '\n' || *p == '\0') {
      if (len > 0 && n < 4) fields[n++][len] = '\0';
      len = 0;
      if (*p == '\0') break;
      continue;
    }
    if (n >= 4) continue;
    char c = *p;
    bool kept = IsDigit(c) || c == '.' || c == ':' || c == '-';
    if (len < kFieldSize - 1) fields[n][len++] = kept ? c : '?';
  }
}

// Appends printf-formatted text to buf at *len, as much as fits.
template <typename... Args>
void Add(char* buf, size_t size, size_t* len, const char* format, Args... args) {
  if (*len >= size) return;
  int n = snprintf(buf + *len, size - *len, format, args...);
  if (n > 0)
    *len += static_cast<size_t>(n) < size - *len ? static_cast<size_t>(n) : size - *len - 1;
}

// Whether the run with these staged fields gave a real temperature.
bool ReadingOf(const RunFacts& run, char f[4][kFieldSize]) {
  bool whole =
      HasForm(f[0], "dd.dd.dddd") && HasForm(f[1], "dd:dd:dd") && IsValue(f[2]) && IsNumber(f[3]);
  // Only a real temperature is one: a mean with a failed reading is far below.
  return run.status != nullptr && strcmp(run.status, "0") == 0 && whole &&
         strtod(f[2], nullptr) >= kLowestReal;
}

}  // namespace

bool ValidInstance(const char* name) {
  size_t n = strlen(name);
  if (n == 0 || n > kInstanceMax || name[0] == '.' || name[0] == '-') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    char c = *p;
    bool ok = IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  for (const char* data : kDataNames) {
    if (strcmp(name, data) == 0) return false;
  }
  return true;
}

bool GaveReading(const RunFacts& run) {
  char f[4][kFieldSize];
  StagedFields(run.stage, f);
  return ReadingOf(run, f);
}

void StagedTimestamp(const RunFacts& run, char* out, size_t size) {
  char f[4][kFieldSize];
  StagedFields(run.stage, f);
  snprintf(out, size, "%s", IsNumber(f[3]) && strlen(f[3]) < 20 ? f[3] : "");
}

size_t MetricsText(const RunFacts& run, char* buf, size_t size) {
  char label[96] = "";
  if (run.label[0] != '\0') snprintf(label, sizeof label, "{sensor=\"%s\"}", run.label);
  const char* status = run.status != nullptr && IsNumber(run.status) ? run.status : "-1";
  char f[4][kFieldSize];
  StagedFields(run.stage, f);
  bool reading = ReadingOf(run, f);
  size_t len = 0;
  buf[0] = '\0';
  Add(buf, size, &len,
      "# HELP qv_rs_exit_status Exit code of the latest QV-RS run (0 complete, -1 killed).\n"
      "# TYPE qv_rs_exit_status gauge\n"
      "qv_rs_exit_status%s %s\n",
      label, status);
  if (reading) {
    Add(buf, size, &len,
        "# HELP qv_rs_temperature_celsius Temperature of the latest measurement.\n"
        "# TYPE qv_rs_temperature_celsius gauge\n"
        "qv_rs_temperature_celsius%s %s\n",
        label, f[2]);
  }
  Add(buf, size, &len,
      "# HELP qv_rs_no_reading 1 when the latest run gave no real temperature.\n"
      "# TYPE qv_rs_no_reading gauge\n"
      "qv_rs_no_reading%s %d\n",
      label, reading ? 0 : 1);
  const char* last = reading ? f[3] : run.last_real;
  if (IsNumber(last)) {
    Add(buf, size, &len,
        "# HELP qv_rs_last_measurement_timestamp_seconds When the latest real temperature was "
        "written (Unix time).\n"
        "# TYPE qv_rs_last_measurement_timestamp_seconds gauge\n"
        "qv_rs_last_measurement_timestamp_seconds%s %s\n",
        label, last);
  }
  Add(buf, size, &len,
      "# HELP qv_rs_last_run_timestamp_seconds When the latest run ended (Unix time).\n"
      "# TYPE qv_rs_last_run_timestamp_seconds gauge\n"
      "qv_rs_last_run_timestamp_seconds%s %lld\n",
      label, run.now);
  return len;
}
