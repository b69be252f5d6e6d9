/*
 * Turns a temperature into a count of high samples per reading, then plays an endless square wave
 * that holds this count in each reading.
 */
#include "logger/simulated_port.h"

#include <errno.h>

#include <cmath>
#include <cstdlib>

namespace {

constexpr uint32_t kSamplesPerReading = kBlocksPerReading * kReadsPerBlock;

}  // namespace

SourceOpening SimulatedPort::Open(const char* degrees) {
  char* end = nullptr;
  errno = 0;
  double t = strtod(degrees, &end);
  if (end == degrees || *end != '\0' || errno != 0 || !std::isfinite(t)) {
    return RefusedFor("keine Temperatur in Grad Celsius");
  }
  double high = std::round((kDutyAtZero + t / kKelvinPerDuty) * kSamplesPerReading);
  // Clamped while still a double: converting a negative value to uint32_t would be undefined.
  if (high < 0) high = 0;
  if (high > kSamplesPerReading) high = kSamplesPerReading;
  high_ = static_cast<uint32_t>(high);
  return OpeningReady();
}

uint8_t SimulatedLevel(uint32_t index, uint32_t high) {
  constexpr uint32_t kPeriod = kSamplesPerReading / kSimulatedPeriods;
  uint32_t at = index % kSamplesPerReading;
  uint32_t period = at / kPeriod;
  // Differences of running totals lose no sample to rounding: with high = 32050, period 0 gets 320
  // and period 1 gets 641 - 320 = 321.
  uint64_t before = static_cast<uint64_t>(period) * high / kSimulatedPeriods;
  uint64_t through = static_cast<uint64_t>(period + 1) * high / kSimulatedPeriods;
  return at % kPeriod < through - before ? kLineHigh : 0;
}

uint8_t SimulatedPort::ReadStatus(uint16_t) {
  uint8_t level = SimulatedLevel(index_, high_);
  index_ = index_ + 1 == kSamplesPerReading ? 0 : index_ + 1;
  return level;
}
