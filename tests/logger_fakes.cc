/*
 * Answers sensor reads from a function of the read's index, and with 0 once the limit is reached.
 */
#include "tests/logger_fakes.h"

#include "logger/simulated_port.h"

uint8_t FakePort::ReadStatus(uint16_t port) {
  last_port = port;
  if (reads >= limit) return 0;
  return byte_(reads++);
}

FakePort SteadyPort(std::vector<std::string>* events, uint32_t high) {
  return FakePort(events, [high](uint32_t i) -> uint8_t { return SimulatedLevel(i, high); });
}
