#ifndef QV_LOGGER_SIMULATED_PORT_H_
#define QV_LOGGER_SIMULATED_PORT_H_

#include <cstdint>

#include "logger/sensor.h"

/// The periods of the simulated wave in one reading.
constexpr uint32_t kSimulatedPeriods = 100;

/// The level of sample `index` of a wave of kSimulatedPeriods periods a
/// reading (100,000 samples), each high at its start for its share of the
/// reading's `high` samples: a reading counts exactly `high` of them, and
/// shows a wave as a real line does.
uint8_t SimulatedLevel(uint32_t index, uint32_t high);
#include "logger/source_opening.h"

/// A simulated sensor at a fixed temperature: in every reading of 100,000
/// samples the first round((0.32 + T / 212.77) * 100,000) are high.
class SimulatedPort : public SensorPort {
 public:
  /// Parses T; refused when the text is not a decimal number.
  [[nodiscard]] SourceOpening Open(const char* degrees);
  uint8_t ReadStatus(uint16_t port) override;

 private:
  uint32_t high_ = 0;
  uint32_t index_ = 0;
};

#endif  // QV_LOGGER_SIMULATED_PORT_H_
