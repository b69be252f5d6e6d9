#include "logger/sensor_sources.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/waits.h"
#include "logger/port_io.h"

namespace {

constexpr uint32_t kSamplesPerReading = kBlocksPerReading * kReadsPerBlock;

constexpr int kWriterPollMs = 20;  // how often an opened FIFO is asked for a writer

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
void GamePort::HoldCpu() {
  saved_policy_ = sched_getscheduler(0);
  struct sched_param param {};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  held_ = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
}

void GamePort::ReleaseCpu() {
  if (!held_) return;
  struct sched_param param {};
  sched_setscheduler(0, saved_policy_ < 0 ? SCHED_OTHER : saved_policy_, &param);
  held_ = false;
}

StreamPort::OpenResult StreamPort::Open(const char* path) {
  // Our own handle need not block: every wait for bytes is a poll that a
  // Ctrl-C ends. Standard input is shared with the caller and stays as it is.
  fd_ = strcmp(path, "-") == 0 ? 0 : open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return kRefused;
  struct stat st;
  if (fstat(fd_, &st) < 0) return kRefused;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return kRefused;
  }
  // A terminal (a serial line) in cooked mode would hold bytes back until a
  // line end and turn some into signals or other bytes.
  if (isatty(fd_) && tcgetattr(fd_, &saved_) == 0) {
    struct termios raw = saved_;
    cfmakeraw(&raw);  // keeps the line's speed
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &raw) == 0) {
      terminal_saved_ = true;
      // Given back on every end, a termination signal's too.
      if (signals != nullptr) RestoreOnEnd(*signals, fd_, saved_);
    }
  }
  return fd_ != 0 && S_ISFIFO(st.st_mode) ? WaitForWriter() : kOpened;
}

void StreamPort::RestoreTerminal() {
  if (!terminal_saved_) return;
  if (signals != nullptr && signals->raw_terminal == fd_) {
    ::RestoreTerminal(*signals);
  } else {
    tcsetattr(fd_, TCSANOW, &saved_);
  }
  terminal_saved_ = false;
}

StreamPort::~StreamPort() { RestoreTerminal(); }

// A FIFO opened without blocking reads 0 while no writer has come, and
// EAGAIN (or bytes) once one is there.
StreamPort::OpenResult StreamPort::WaitForWriter() {
  long long deadline = MonotonicMs() + open_wait_ms;
  for (;;) {
    ssize_t r = read(fd_, buf_, sizeof buf_);
    if (r > 0) {
      len_ = static_cast<size_t>(r);
      return kOpened;
    }
    if (r < 0 && errno == EAGAIN) return kOpened;
    if (r < 0 && errno != EINTR) return kRefused;
    if (MonotonicMs() >= deadline) {
      errno = ETIMEDOUT;
      return kRefused;
    }
    if (Nap(signals, kWriterPollMs) == kWaitBroken) return kBroken;
  }
}

// Waits for the next bytes, at most stall_ms in all.
void StreamPort::Refill() {
  long long deadline = MonotonicMs() + stall_ms;
  for (;;) {
    long long left = deadline - MonotonicMs();
    WaitResult w = WaitForInput(signals, fd_, left > 0 ? static_cast<int>(left) : 0);
    if (w == kWaitBroken) {
      interrupted_ = true;
      return;
    }
    if (w == kWaitTimedOut) break;
    ssize_t r = read(fd_, buf_, sizeof buf_);
    if (r > 0) {
      pos_ = 0;
      len_ = static_cast<size_t>(r);
      return;
    }
    if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  ended_ = true;
}

uint8_t StreamPort::ReadStatus(uint16_t) {
  if (pos_ == len_) {
    if (ended_ || interrupted_) return 0;
    Refill();
    if (pos_ == len_) return 0;
  }
  return buf_[pos_++];
}

bool SimulatedPort::Open(const char* degrees) {
  char* end = nullptr;
  errno = 0;
  double t = strtod(degrees, &end);
  if (end == degrees || *end != '\0' || errno != 0 || !std::isfinite(t)) return false;
  double high = std::round((kDutyAtZero + t / kKelvinPerDuty) * kSamplesPerReading);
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

namespace {

// Words a user understands for why a source cannot be read.
const char* Reason(int err) {
  switch (err) {
    case ENOENT:
      return "nicht gefunden";
    case ENOTDIR:
      return "Pfad nicht gefunden";
    case EACCES:
    case EPERM:
      return "Zugriff verweigert";
    case EISDIR:
      return "ist ein Verzeichnis, kein Datenstrom";
    case ENOSYS:
      return "direkter Portzugriff wird hier nicht unterstuetzt";
    case ENXIO:
    case ENODEV:
      return "Geraet nicht vorhanden";
    default:
      return strerror(err);
  }
}

SourceResult OpenGamePort(SensorSources& s, const char*, SensorPort** port, char* why, size_t n) {
  // Without port I/O there is no game port: /dev/port would read some
  // other bus's I/O space there.
  if (!QV_HAVE_PORT_IO) {
    snprintf(why, n,
             "QV-RS: Sensorquelle gameport nicht lesbar: kein Game-Port auf dieser "
             "Architektur (nur auf x86-PCs)");
    return kSourceRefused;
  }
  if (s.game_port.Open()) {
    *port = &s.game_port;
    return kSourceReady;
  }
  char direct[128];
  snprintf(direct, sizeof direct, "%s", Reason(s.game_port.direct_errno));
  snprintf(why, n, "QV-RS: Sensorquelle gameport nicht lesbar: Port 0x%x: %s; /dev/port: %s",
           kSensorPort, direct, Reason(s.game_port.dev_port_errno));
  return kSourceRefused;
}

SourceResult OpenStream(SensorSources& s, const char* path, SensorPort** port, char* why,
                        size_t n) {
  StreamPort::OpenResult r = s.stream.Open(path);
  if (r == StreamPort::kOpened) {
    *port = &s.stream;
    return kSourceReady;
  }
  if (r == StreamPort::kBroken) return kSourceBroken;
  if (errno == ETIMEDOUT) {
    snprintf(why, n,
             "QV-RS: Sensorquelle stream:%s nicht lesbar: kein Schreiber innerhalb von %d Sekunden",
             path, kStreamWaitMs / 1000);
  } else {
    snprintf(why, n, "QV-RS: Sensorquelle stream:%s nicht lesbar: %s", path, Reason(errno));
  }
  return kSourceRefused;
}

// The end of an opening that gives a reason: null when ready, else why
// (empty: errno tells it), with the source named as `kind` and `setting`.
SourceResult Opened(SensorPort& source, const char* reason, const char* kind, const char* setting,
                    SensorPort** port, char* why, size_t n) {
  if (reason == nullptr) {
    *port = &source;
    return kSourceReady;
  }
  snprintf(why, n, "QV-RS: Sensorquelle %s%s nicht lesbar: %s", kind, setting,
           reason[0] == '\0' ? Reason(errno) : reason);
  return kSourceRefused;
}

SourceResult OpenSerial(SensorSources& s, const char* setting, SensorPort** port, char* why,
                        size_t n) {
  return Opened(s.serial, s.serial.Open(setting), "serial:", setting, port, why, n);
}

SourceResult OpenGpio(SensorSources& s, const char* setting, SensorPort** port, char* why,
                      size_t n) {
  return Opened(s.gpio, s.gpio.Open(setting), "gpio:", setting, port, why, n);
}

SourceResult OpenSimulated(SensorSources& s, const char* degrees, SensorPort** port, char* why,
                           size_t n) {
  if (s.simulated.Open(degrees)) {
    *port = &s.simulated;
    return kSourceReady;
  }
  snprintf(why, n, "QV-RS: Sensorquelle sim:%s nicht verwendbar: keine Temperatur in Grad Celsius",
           degrees);
  return kSourceRefused;
}

// The sources by the beginning of their setting; a setting that is only
// a name ("gameport") has no colon and nothing after it.
struct SourceKind {
  const char* prefix;
  SourceResult (*open)(SensorSources&, const char* rest, SensorPort**, char*, size_t);
};

constexpr SourceKind kSourceKinds[] = {
    {"gameport", OpenGamePort}, {"stream:", OpenStream}, {"serial:", OpenSerial},
    {"gpio:", OpenGpio},        {"sim:", OpenSimulated},
};

}  // namespace

SourceResult SelectSensorSource(SensorSources& sources, const char* setting, SensorPort** port,
                                char* why, size_t why_size) {
  *port = nullptr;
  if (setting == nullptr || setting[0] == '\0') setting = "gameport";
  for (const SourceKind& kind : kSourceKinds) {
    size_t n = strlen(kind.prefix);
    bool named = kind.prefix[n - 1] == ':' ? strncmp(setting, kind.prefix, n) == 0
                                           : strcmp(setting, kind.prefix) == 0;
    if (named) return kind.open(sources, setting + n, port, why, why_size);
  }
  snprintf(why, why_size,
           "QV-RS: Sensorquelle %s unbekannt (QVSENSOR: gameport, stream:PFAD, serial:GERAET, "
           "gpio:CHIP:LEITUNG oder sim:GRAD)",
           setting);
  return kSourceRefused;
}
