#include "logger/sensor.h"

#include <utility>

namespace {

constexpr int kReadings = 5;
constexpr unsigned kBeepHz = 100;
constexpr unsigned kBeepMs = 1;

}  // namespace

namespace {

// A whole run of a level, counted and, where it is among the longest, kept.
void NoteRun(SampledRuns& seen, uint32_t level, uint64_t run) {
  ++seen.runs[level];
  seen.samples[level] += run;
  seen.squares[level] += run * run;
  uint64_t* longest = seen.longest[level];
  for (int i = 0; i < kLongRunsLeftOut && run > 0; ++i) {
    if (run > longest[i]) std::swap(run, longest[i]);
  }
}

}  // namespace

uint32_t SampleDutyCycle(SensorPort& source, uint16_t bit, uint16_t blocks, uint16_t port,
                         SampledRuns* runs) {
  uint32_t count = 0;
  SampledRuns seen;
  uint32_t level = 2;  // none yet
  uint64_t run = 0;
  source.TakeCpu();
  for (uint16_t b = 0; b < blocks; ++b) {
    uint16_t block_sum = 0;  // at most 1000
    for (uint32_t i = 0; i < kReadsPerBlock; ++i) {
      uint32_t sample = (source.ReadStatus(port) >> bit) & 1u;
      block_sum = static_cast<uint16_t>(block_sum + sample);
      if (sample != level) {  // a run ends: the first one may be cut, so it is not counted
        if (level < 2 && seen.changes++ > 0) NoteRun(seen, level, run);
        level = sample;
        run = 0;
      }
      ++run;
    }
    count += block_sum;
  }
  source.ReleaseCpu();
  if (runs != nullptr) *runs = seen;
  return count;
}

bool RunsOfNoise(const SampledRuns& runs) {
  double period = 0;
  for (int level = 0; level < 2; ++level) {
    if (runs.runs[level] < 2) continue;
    double n = runs.runs[level];
    double samples = static_cast<double>(runs.samples[level]);
    double squares = static_cast<double>(runs.squares[level]);
    period += samples / n;
    // The longest runs are left out where enough are left: a few held-up
    // runs are no noise, and noise has many more of every length.
    if (runs.runs[level] > 4 * kLongRunsLeftOut) {
      for (uint64_t longest : runs.longest[level]) {
        samples -= static_cast<double>(longest);
        squares -= static_cast<double>(longest) * static_cast<double>(longest);
      }
      n -= kLongRunsLeftOut;
    }
    double mean = samples / n;
    double variance = squares / n - mean * mean;
    if (variance > kMaxRunSpread * kMaxRunSpread * mean * mean) return true;
  }
  return period < kMinSamplesPerPeriod;
}

double ReadTemperature(SensorPort& source, uint16_t bit, uint16_t blocks, uint16_t port,
                       FlatReadings* flat) {
  if (source.ReadsWindows()) {
    WindowReading w = source.ReadWindow();
    if (w.outcome == WindowReading::kDuty) return (w.duty - kDutyAtZero) * kKelvinPerDuty;
    if (flat != nullptr) {
      if (w.outcome == WindowReading::kFlat) ++(w.high ? flat->high : flat->low);
      if (w.outcome == WindowReading::kFewPeriods) ++flat->few;
      if (w.outcome == WindowReading::kStopped) ++flat->stopped;
      if (w.outcome == WindowReading::kDisturbed) ++flat->disturbed;
      if (w.outcome == WindowReading::kLevelsUnknown) ++flat->unknown;
    }
    return kNoReading;
  }
  SampledRuns runs;
  uint32_t count = SampleDutyCycle(source, bit, blocks, port, &runs);
  uint32_t total = static_cast<uint32_t>(blocks) * kReadsPerBlock;
  if (count == 0 || count == total) {
    if (flat != nullptr) ++(count == 0 ? flat->low : flat->high);
    return kNoReading;
  }
  // Level changes that are no wave of five periods or more give no
  // reading: a count of them alone would be a plausible wrong value.
  if (runs.changes < kMinLevelChanges) {
    if (flat != nullptr) ++flat->few;
    return kNoReading;
  }
  if (RunsOfNoise(runs)) {
    if (flat != nullptr) ++flat->noise;
    return kNoReading;
  }
  double duty = static_cast<double>(count) / static_cast<double>(total);
  return (duty - kDutyAtZero) * kKelvinPerDuty;
}

double MeasureMeanTemperature(SensorPort& source, Speaker& speaker, FlatReadings* flat) {
  double sum = 0;
  for (int i = 0; i < kReadings; ++i) {
    sum += ReadTemperature(source, kSensorBit, kBlocksPerReading, kSensorPort, flat);
    if (source.Ended() || source.Interrupted()) return sum;
    speaker.ToneOn(kBeepHz);
    speaker.WaitMs(kBeepMs);
    speaker.ToneOff();
  }
  return sum / kReadings;
}
