#ifndef QV_LOGGER_SENSOR_H_
#define QV_LOGGER_SENSOR_H_

// Errors in this layer: a source's opening returns a SourceOpening (ready,
// refused with its reason, or broken by a Ctrl-C); a read that fails is
// state on the source (Ended, Interrupted), looked at after the reading.

#include <cstdint>

/// What a source that finds its duty cycle itself saw in one window.
struct WindowReading {
  enum Outcome { kDuty, kFlat, kFewPeriods, kStopped, kDisturbed, kLevelsUnknown };
  Outcome outcome = kFlat;
  double duty = 0;
  bool high = false;  // for kFlat: the level it stayed at
};

/// Where the sensor line is read: one status byte per read, with the CPU
/// taken for the sampling in between TakeCpu and ReleaseCpu: no other work
/// may run between the reads of a block.
class SensorPort {
 public:
  virtual ~SensorPort() = default;
  /// One read of the status byte at port.
  virtual uint8_t ReadStatus(uint16_t port) = 0;
  /// Called right before the first read of a sampling call; only a source
  /// read by the CPU itself (the game port) has anything to take.
  virtual void TakeCpu() {}
  /// Called right after the last block of a sampling call.
  virtual void ReleaseCpu() {}
  /// True once the source gives no more samples: a recorded stream ran
  /// out, or a device's read failed.
  virtual bool Ended() const { return false; }
  /// True once a Ctrl-Break ended a wait for samples.
  virtual bool Interrupted() const { return false; }
  /// True when the source finds each reading's duty cycle itself
  /// (ReadWindow), instead of being sampled.
  virtual bool ReadsWindows() const { return false; }
  /// One reading's window, where ReadsWindows.
  virtual WindowReading ReadWindow() { return WindowReading{}; }
  /// A line for the console on how the source reads, null when as usual.
  virtual const char* Notice() const { return nullptr; }
  /// Why the source ended, in German words for the console.
  virtual const char* EndWords() const {
    return "nicht mehr lesbar: das Ger\x84t pr\x81"
           "fen (entfernt?)";
  }
};

/// The PC speaker and the millisecond wait of the beep.
class Speaker {
 public:
  virtual ~Speaker() = default;
  /// Starts a tone of this frequency.
  virtual void ToneOn(unsigned hz) = 0;
  /// Silences the speaker.
  virtual void ToneOff() = 0;
  /// Sleeps this many milliseconds, signals or not; 0 returns at once.
  virtual void WaitMs(unsigned ms) = 0;
};

/// The sensor's line: the duty cycle at 0 degrees Celsius, and the kelvin
/// that each whole of duty cycle above it stands for.
constexpr double kDutyAtZero = 0.32;
constexpr double kKelvinPerDuty = 212.77;

/// Stands for a sensor line that stayed at one level.
constexpr double kNoReading = -9999.0;

constexpr uint16_t kSensorBit = 4;
/// The status byte of a source whose line is high.
constexpr uint8_t kLineHigh = 1u << kSensorBit;
constexpr uint16_t kBlocksPerReading = 100;
constexpr uint16_t kSensorPort = 0x201;
constexpr uint32_t kReadsPerBlock = 1000;

/// How many of a level's longest runs the judge of noise leaves out.
constexpr int kLongRunsLeftOut = 3;

/// The runs of each level that samples showed, whole ones only (the first
/// and the last run may be cut by the reading's start and end): how many
/// level changes there were, and for each level (0, 1) the number of
/// whole runs, their samples and the squares of their lengths.
struct SampledRuns {
  uint32_t changes = 0;
  uint32_t runs[2] = {0, 0};
  uint64_t samples[2] = {0, 0};
  uint64_t squares[2] = {0, 0};
  /// Each level's longest runs, longest first: a sampler held up across a
  /// few phases makes a run or two of many, which noise's judge leaves out.
  uint64_t longest[2][kLongRunsLeftOut] = {};
};

/// Reads the port blocks * 1000 times and counts the reads whose bit is 1;
/// the runs of each level go to *runs, where given.
uint32_t SampleDutyCycle(SensorPort& source, uint16_t bit, uint16_t blocks, uint16_t port,
                         SampledRuns* runs = nullptr);

/// The fewest level changes a sampled reading takes: five whole periods.
constexpr uint32_t kMinLevelChanges = 10;

/// The largest spread of a level's run lengths (standard deviation over
/// mean) that a wave shows. A wave's runs differ by a sample at most, a
/// spread of at most 0.36 (runs of 1 and 2 samples); noise gives runs of
/// every length, at least 0.7 for one of its levels (a level at most half
/// of the samples: its runs end with odds of one half or more).
constexpr double kMaxRunSpread = 0.55;

/// The fewest samples a period of a wave that a reading takes has: below
/// it, what changes that fast (noise's runs of a few samples, a pattern
/// sampled too slowly) cannot be told from a wave.
constexpr double kMinSamplesPerPeriod = 10;

/// True when the runs are those of noise, not of a wave: their lengths
/// spread as noise's do, or a period holds fewer than kMinSamplesPerPeriod.
bool RunsOfNoise(const SampledRuns& runs);

/// How many readings of a measurement saw the line stay low, and high,
/// and, where a source reads windows of edges, how many had too few whole
/// periods or a wave that stopped or started inside the window.
struct FlatReadings {
  int low = 0;
  int high = 0;
  int few = 0;
  int stopped = 0;
  int noise = 0;      // sampled: level changes, but no wave
  int disturbed = 0;  // edges: glitches or lost edges left too little
  int unknown = 0;    // edges: neither the directions nor a look told the levels
  /// The failed readings of every kind.
  int Failed() const { return low + high + few + stopped + noise + disturbed + unknown; }
};

/// One reading in degrees Celsius, or kNoReading when the line never
/// changed level; then counted in *flat, where given.
double ReadTemperature(SensorPort& source, uint16_t bit, uint16_t blocks, uint16_t port,
                       FlatReadings* flat = nullptr);

/// The mean of five readings, each followed by a 1 ms beep of 100 Hz, the
/// readings with a line that stayed at one level counted in *flat, where
/// given. Stops early when the source has ended or a Ctrl-C came; the
/// caller then drops the value.
double MeasureMeanTemperature(SensorPort& source, Speaker& speaker, FlatReadings* flat = nullptr);

#endif  // QV_LOGGER_SENSOR_H_
