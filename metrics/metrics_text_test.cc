/*
 * Checks the metrics text and the instance-name rule against literal strings, with no files or
 * service involved. Text fills a RunFacts from plain strings and a fixed end time and hands it to
 * MetricsText; Samples then strips the result to its metric lines. One test pins the full wording
 * with HELP and TYPE, while the others compare just values and labels. The tests share no state,
 * so their order does not matter.
 */
#include "metrics/metrics_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Text(const char* status, const char* stage, const char* label = "",
                 const char* last_real = "") {
  RunFacts run;
  run.status = status;
  run.label = label;
  run.now = 1772701700;
  // Both copies stop one byte short of their array, and RunFacts starts the arrays as zeros, so
  // the last byte stays NUL even for longer input: last_real keeps at most 23 bytes, stage at most
  // 128.
  strncpy(run.last_real, last_real, sizeof run.last_real - 1);
  strncpy(run.stage, stage, sizeof run.stage - 1);
  char buf[kMetricsSize];
  size_t n = MetricsText(run, buf, sizeof buf);
  EXPECT_EQ(n, strlen(buf));
  return std::string(buf, n);
}

// The metric lines alone, without HELP and TYPE.
std::string Samples(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // The next line starts at end + 1, so the text's last line must end in a newline too.
    size_t end = text.find('\n', at);
    if (text[at] != '#') out += text.substr(at, end - at) + ";";
    at = end + 1;
  }
  return out;
}

// No earlier time is given here, so the 1772701622 in the result comes from the fourth stage line,
// while 1772701700 is the end time that Text sets.
TEST(MetricsText, AWholeRunGivesEveryMetricWithItsHelp) {
  EXPECT_EQ(Text("0", "05.03.2026\n09:07:02\n23.45\n1772701622\n"),
            "# HELP qv_rs_exit_status Exit code of the latest QV-RS run (0 complete, -1 killed).\n"
            "# TYPE qv_rs_exit_status gauge\n"
            "qv_rs_exit_status 0\n"
            "# HELP qv_rs_temperature_celsius Temperature of the latest measurement.\n"
            "# TYPE qv_rs_temperature_celsius gauge\n"
            "qv_rs_temperature_celsius 23.45\n"
            "# HELP qv_rs_no_reading 1 when the latest run gave no real temperature.\n"
            "# TYPE qv_rs_no_reading gauge\n"
            "qv_rs_no_reading 0\n"
            "# HELP qv_rs_last_measurement_timestamp_seconds When the latest real temperature was "
            "written (Unix time).\n"
            "# TYPE qv_rs_last_measurement_timestamp_seconds gauge\n"
            "qv_rs_last_measurement_timestamp_seconds 1772701622\n"
            "# HELP qv_rs_last_run_timestamp_seconds When the latest run ended (Unix time).\n"
            "# TYPE qv_rs_last_run_timestamp_seconds gauge\n"
            "qv_rs_last_run_timestamp_seconds 1772701700\n");
}

TEST(MetricsText, NoReadingWhateverTheCauseKeepsTheLastRealTime) {
  // The kept time 1700 must stay: the timestamp 1 in these stages may not replace it.
  const std::string alone =
      "qv_rs_exit_status 5;qv_rs_no_reading 1;qv_rs_last_measurement_timestamp_seconds 1700;"
      "qv_rs_last_run_timestamp_seconds 1772701700;";
  const struct {
    const char* name;
    const char* stage;
  } cases[] = {
      {"no stage", ""},
      {"a short date", "5.03.2026\n09:07:02\n23.45\n1\n"},
      {"a value too long", "05.03.2026\n09:07:02\n12345.67\n1\n"},
      {"three decimals", "05.03.2026\n09:07:02\n23.456\n1\n"},
      {"no timestamp", "05.03.2026\n09:07:02\n23.45\n"},
      {"a forged line", "05.03.2026\n09:07:02\n23.45 x\n1\n"},
      {"a quote", "05.03.2026\n09:07:02\n23.45\"\n1\n"},
      {"an empty date line", "\n09:07:02\n23.45\n1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Samples(Text("5", c.stage, "", "1700")), alone) << c.name;
  }
  // A failed run with snapshots of a good one: no temperature.
  EXPECT_EQ(
      Samples(Text("105", "05.03.2026\n09:07:02\n20.50\n1772701622\n", "", "1700")),
      "qv_rs_exit_status 105;qv_rs_no_reading 1;qv_rs_last_measurement_timestamp_seconds 1700;"
      "qv_rs_last_run_timestamp_seconds 1772701700;");
  // Never a real temperature: no time of one.
  EXPECT_EQ(Samples(Text("0", "05.03.2026\n09:07:02\n-9999.00\n7\n")),
            "qv_rs_exit_status 0;qv_rs_no_reading 1;qv_rs_last_run_timestamp_seconds 1772701700;");
}

TEST(MetricsText, OnlyARealTemperatureIsOne) {
  // -9999.00 lies below the -273.15 limit, so it counts as no reading and the kept time 5 wins
  // over the staged 7.
  EXPECT_EQ(Samples(Text("0", "05.03.2026\n09:07:02\n-9999.00\n7\n", "", "5")),
            "qv_rs_exit_status 0;qv_rs_no_reading 1;qv_rs_last_measurement_timestamp_seconds 5;"
            "qv_rs_last_run_timestamp_seconds 1772701700;");
  // The limit itself still counts as real, and the staged 7 now replaces the kept 5.
  EXPECT_EQ(
      Samples(Text("0", "05.03.2026\n09:07:02\n-273.15\n7\n", "", "5")),
      "qv_rs_exit_status 0;qv_rs_temperature_celsius -273.15;qv_rs_no_reading 0;"
      "qv_rs_last_measurement_timestamp_seconds 7;qv_rs_last_run_timestamp_seconds 1772701700;");
}

TEST(MetricsText, AStatusThatIsNoNumberIsKilledAndALabelMarksEveryMetric) {
  // With neither a reading nor a kept time, the measurement timestamp line is left out rather than
  // given as 0.
  EXPECT_EQ(Samples(Text("TERM", "", "garden")),
            "qv_rs_exit_status{sensor=\"garden\"} -1;qv_rs_no_reading{sensor=\"garden\"} 1;"
            "qv_rs_last_run_timestamp_seconds{sensor=\"garden\"} 1772701700;");
  EXPECT_EQ(Samples(Text(nullptr, "")),
            "qv_rs_exit_status -1;qv_rs_no_reading 1;qv_rs_last_run_timestamp_seconds 1772701700;");
}

TEST(ValidInstance, NamesThatMayNameAnInstance) {
  std::string longest(64, 'a');
  for (const char* ok : {"garden", "a", "Keller_2", "b.c-d", longest.c_str()}) {
    EXPECT_TRUE(ValidInstance(ok)) << ok;
  }
  std::string too_long(65, 'a');
  // The three data file names are made of allowed characters and are still refused, as an instance
  // name also goes into file names.
  for (const char* bad : {"", ".", "..", ".hidden", "-x", "a b", "a/b", "a\\x2db", "ä", "QV-RS.LOG",
                          "QV-RS.LCK", "QV-WERT.DAT", too_long.c_str()}) {
    EXPECT_FALSE(ValidInstance(bad)) << bad;
  }
}

}  // namespace
