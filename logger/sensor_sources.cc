#include "logger/sensor_sources.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logger/port_io.h"


namespace {

constexpr uint32_t kSamplesPerReading = kBlocksPerReading * kReadsPerBlock;
constexpr uint8_t kLineHigh = 1u << kSensorBit;

bool StartsWith(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace

bool GamePort::Open() {
  if (RequestPorts(kSensorPort, 1)) {
    mlockall(MCL_CURRENT | MCL_FUTURE);  // where permitted; sampling runs without it too
    return true;
  }
  direct_errno = errno;
  dev_port_ = open("/dev/port", O_RDONLY | O_CLOEXEC);
  uint8_t probe;
  if (dev_port_ >= 0 && pread(dev_port_, &probe, 1, kSensorPort) == 1) {
    mlockall(MCL_CURRENT | MCL_FUTURE);
    return true;
  }
  dev_port_errno = errno;
  if (dev_port_ >= 0) close(dev_port_);
  dev_port_ = -1;
  return false;
}

uint8_t GamePort::ReadStatus(uint16_t port) {
  if (dev_port_ >= 0) {
    uint8_t b = 0;
    if (pread(dev_port_, &b, 1, port) != 1) return 0;
    return b;
  }
  return InByte(port);
}

// User space cannot stop interrupts; the highest real-time priority keeps
// other tasks off this CPU for the sampling call where that is permitted.
void GamePort::HoldInterrupts() {
  saved_policy_ = sched_getscheduler(0);
  struct sched_param param {};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  held_ = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
}

void GamePort::AllowInterrupts() {
  if (!held_) return;
  struct sched_param param {};
  sched_setscheduler(0, saved_policy_ < 0 ? SCHED_OTHER : saved_policy_, &param);
  held_ = false;
}

bool StreamPort::Open(const char* path) {
  if (strcmp(path, "-") == 0) {
    fd_ = 0;
    return true;
  }
  fd_ = open(path, O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

uint8_t StreamPort::ReadStatus(uint16_t) {
  if (pos_ == len_) {
    if (exhausted_) return 0;
    ssize_t r;
    do r = read(fd_, buf_, sizeof buf_);
    while (r < 0 && errno == EINTR);
    if (r <= 0) {
      exhausted_ = true;
      return 0;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(r);
  }
  return buf_[pos_++];
}

bool SimulatedPort::Open(const char* degrees) {
  char* end = nullptr;
  errno = 0;
  double t = strtod(degrees, &end);
  if (end == degrees || *end != '\0' || errno != 0 || !std::isfinite(t)) return false;
  double high = std::round((0.32 + t / 212.77) * kSamplesPerReading);
  if (high < 0) high = 0;
  if (high > kSamplesPerReading) high = kSamplesPerReading;
  high_ = static_cast<uint32_t>(high);
  return true;
}

uint8_t SimulatedPort::ReadStatus(uint16_t) {
  uint8_t level = index_ < high_ ? kLineHigh : 0;
  index_ = index_ + 1 == kSamplesPerReading ? 0 : index_ + 1;
  return level;
}

SensorPort* SelectSensorSource(SensorSources& sources, const char* setting, char* why,
                               size_t why_size) {
  if (setting == nullptr || strcmp(setting, "gameport") == 0) {
    GamePort& port = sources.game_port;
    if (port.Open()) return &port;
    char direct[128];
    snprintf(direct, sizeof direct, "%s", strerror(port.direct_errno));
    snprintf(why, why_size,
             "QV-RS: Sensorquelle gameport nicht lesbar: Port 0x201: %s; /dev/port: %s", direct,
             strerror(port.dev_port_errno));
    return nullptr;
  }
  if (StartsWith(setting, "stream:")) {
    const char* path = setting + strlen("stream:");
    if (sources.stream.Open(path)) return &sources.stream;
    snprintf(why, why_size, "QV-RS: Sensorquelle stream:%s nicht lesbar: %s", path,
             strerror(errno));
    return nullptr;
  }
  if (StartsWith(setting, "sim:")) {
    const char* degrees = setting + strlen("sim:");
    if (sources.simulated.Open(degrees)) return &sources.simulated;
    snprintf(why, why_size,
             "QV-RS: Sensorquelle sim:%s nicht verwendbar: keine Temperatur in Grad Celsius", degrees);
    return nullptr;
  }
  snprintf(why, why_size,
           "QV-RS: Sensorquelle %s unbekannt (QVSENSOR: gameport, stream:PFAD oder sim:GRAD)",
           setting);
  return nullptr;
}
