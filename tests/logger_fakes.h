#ifndef QV_TESTS_LOGGER_FAKES_H_
#define QV_TESTS_LOGGER_FAKES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "logger/clock.h"
#include "logger/sensor.h"

/// A status byte made by a function of the read's index; every call is
/// noted in `events` ("take", "allow", "ended"), shared with FakeSpeaker.
class FakePort : public SensorPort {
 public:
  FakePort(std::vector<std::string>* events, std::function<uint8_t(uint32_t)> byte)
      : events_(events), byte_(std::move(byte)) {}
  uint8_t ReadStatus(uint16_t port) override;
  void TakeCpu() override { events_->push_back("take"); }
  void ReleaseCpu() override { events_->push_back("allow"); }
  bool Ended() const override { return reads >= limit && !interrupted; }
  bool Interrupted() const override { return interrupted && reads >= limit; }

  uint32_t reads = 0;
  uint32_t limit = UINT32_MAX;  // reads the source has before it runs out
  bool interrupted = false;     // running out is a Ctrl-C in a wait for bytes
  uint16_t last_port = 0;

 private:
  std::vector<std::string>* events_;
  std::function<uint8_t(uint32_t)> byte_;
};

/// A port whose sensor line is high for `high` of every 100,000 reads, as a
/// wave of a hundred periods (as the simulated sensor draws it).
FakePort SteadyPort(std::vector<std::string>* events, uint32_t high);

/// Notes "on 100", "wait 1", "off" in the shared events.
class FakeSpeaker : public Speaker {
 public:
  explicit FakeSpeaker(std::vector<std::string>* events) : events_(events) {}
  void ToneOn(unsigned hz) override { events_->push_back("on " + std::to_string(hz)); }
  void ToneOff() override { events_->push_back("off"); }
  void WaitMs(unsigned ms) override { events_->push_back("wait " + std::to_string(ms)); }

 private:
  std::vector<std::string>* events_;
};

/// Always the same moment.
class FakeClock : public Clock {
 public:
  explicit FakeClock(DateTime at) : at_(at) {}
  DateTime Now() override { return at_; }

 private:
  DateTime at_;
};

#endif  // QV_TESTS_LOGGER_FAKES_H_
