// The cost of one GPIO reading found from the kernel's edges beside that
// of one sampled reading, on the same 4 kHz wave at 21.5 degrees: the
// estimator on a 100 ms window of edges, and the count of 100,000 status
// reads from memory (the sampled reading's own work, without the ioctl
// that each of its reads costs on a real line).
// Run: build/edge_duty_benchmark (the ratio of the two times is the point).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "logger/edge_duty.h"
#include "logger/sensor.h"

namespace {

constexpr double kHz = 4000;
constexpr double kDuty = 0.421047;

std::vector<LineEdge> WindowOfEdges() {
  std::vector<LineEdge> edges;
  double period = 1e9 / kHz;
  uint32_t seq = 1;
  for (double t = 1000; t < 100e6; t += period) {
    edges.push_back(LineEdge{static_cast<uint64_t>(t), true, seq, seq});
    ++seq;
    edges.push_back(LineEdge{static_cast<uint64_t>(t + kDuty * period), false, seq, seq});
    ++seq;
  }
  return edges;
}

// The wave as status bytes, one per read, 25 reads a period.
class MemoryPort : public SensorPort {
 public:
  uint8_t ReadStatus(uint16_t) override {
    uint32_t phase = i_++ % 25;
    return phase < 11 ? kLineHigh : 0;
  }

 private:
  uint32_t i_ = 0;
};

void EdgesOfOneReading(benchmark::State& state) {
  std::vector<LineEdge> edges = WindowOfEdges();
  static EdgeScratch scratch;
  for (auto _ : state) {
    EdgeDuty d = DutyFromEdges(edges.data(), edges.size(), 0, 100000000, scratch);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(EdgesOfOneReading);

void SamplesOfOneReading(benchmark::State& state) {
  MemoryPort port;
  for (auto _ : state) {
    uint32_t count = SampleDutyCycle(port, kSensorBit, kBlocksPerReading, kSensorPort);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(SamplesOfOneReading);

}  // namespace

BENCHMARK_MAIN();
