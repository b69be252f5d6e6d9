#include "logger/sensor.h"

namespace {

constexpr int kReadings = 5;
constexpr unsigned kBeepHz = 100;
constexpr unsigned kBeepMs = 1;

}  // namespace

uint32_t SampleDutyCycle(SensorPort& source, uint16_t bit, uint16_t blocks, uint16_t port) {
  uint32_t count = 0;
  source.TakeCpu();
  for (uint16_t b = 0; b < blocks; ++b) {
    uint16_t block_sum = 0;  // at most 1000
    for (uint32_t i = 0; i < kReadsPerBlock; ++i) {
      block_sum = static_cast<uint16_t>(block_sum + ((source.ReadStatus(port) >> bit) & 1u));
    }
    count += block_sum;
  }
  source.ReleaseCpu();
  return count;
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
    }
    return kNoReading;
  }
  uint32_t count = SampleDutyCycle(source, bit, blocks, port);
  uint32_t total = static_cast<uint32_t>(blocks) * kReadsPerBlock;
  if (count == 0 || count == total) {
    if (flat != nullptr) ++(count == 0 ? flat->low : flat->high);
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
