/*
 * Parses a temperature into a count of high samples, then plays readings that are high for that
 * count and low for the rest.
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
  // strtod sets errno on overflow but does not clear it.
  errno = 0;
  double t = strtod(degrees, &end);
  if (end == degrees || *end != '\0' || errno != 0 || !std::isfinite(t)) {
    return RefusedFor("keine Temperatur in Grad Celsius");
  }
  double high = std::round((kDutyAtZero + t / kKelvinPerDuty) * kSamplesPerReading);
  // Clamped before the cast: 200 degrees gives about 126000, cut to 100000, a line high
  // throughout.
  if (high < 0) high = 0;
  if (high > kSamplesPerReading) high = kSamplesPerReading;
  high_ = static_cast<uint32_t>(high);
  return OpeningReady();
}

uint8_t SimulatedPort::ReadStatus(uint16_t) {
  uint8_t level = index_ < high_ ? kLineHigh : 0;
  index_ = index_ + 1 == kSamplesPerReading ? 0 : index_ + 1;
  return level;
}
