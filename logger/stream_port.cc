#include "logger/stream_port.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/waits.h"

namespace {

constexpr int kWriterPollMs = 20;  // how often an opened FIFO is asked for a writer

}  // namespace

SourceOpening StreamPort::Open(const char* path) {
  // Our own handle need not block: every wait for bytes is a poll that a
  // Ctrl-C ends. Standard input is shared with the caller and stays as it is.
  fd_ = strcmp(path, "-") == 0 ? 0 : open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return RefusedBy(errno);
  struct stat st;
  if (fstat(fd_, &st) < 0) return RefusedBy(errno);
  if (S_ISDIR(st.st_mode)) return RefusedFor("ist ein Verzeichnis, kein Datenstrom");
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
  return fd_ != 0 && S_ISFIFO(st.st_mode) ? WaitForWriter() : OpeningReady();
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
SourceOpening StreamPort::WaitForWriter() {
  long long deadline = MonotonicMs() + open_wait_ms;
  for (;;) {
    ssize_t r = read(fd_, buf_, sizeof buf_);
    if (r > 0) {
      len_ = static_cast<size_t>(r);
      return OpeningReady();
    }
    if (r < 0 && errno == EAGAIN) return OpeningReady();
    if (r < 0 && errno != EINTR) return RefusedBy(errno);
    if (MonotonicMs() >= deadline) {
      snprintf(reason_, sizeof reason_, "kein Schreiber innerhalb von %d Sekunden",
               kStreamWaitMs / 1000);
      return RefusedFor(reason_);
    }
    if (Nap(signals, kWriterPollMs) == kWaitBroken) return OpeningBroken();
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
    if (w == kWaitTimedOut) {
      stalled_ = true;
      break;
    }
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

const char* StreamPort::EndWords() const {
  return stalled_ ? "sendet seit 30 Sekunden nichts: den Schreiber pr\x81"
                    "fen (Analysator, Pipe)"
                  : "vor 500000 Proben zu Ende: ein Lauf braucht so viele";
}

bool StreamPort::NextByte(uint8_t* b) {
  if (pos_ == len_) {
    if (ended_ || interrupted_) return false;
    Refill();
    if (pos_ == len_) return false;
  }
  *b = buf_[pos_++];
  return true;
}

// A byte with the line on bit 4 is the status byte as it is; any other
// sample's bit goes where the sampler looks for the line. A sample cut
// short by the stream's end reads low, as one past the end does.
uint8_t StreamPort::ReadStatus(uint16_t) {
  uint8_t low = 0;
  uint8_t high = 0;
  if (!NextByte(&low) || (sample_bytes == 2 && !NextByte(&high))) return 0;
  if (sample_bytes == 1 && bit == kSensorBit) return low;
  unsigned sample = low | static_cast<unsigned>(high) << 8;
  return ((sample >> bit) & 1u) != 0 ? kLineHigh : 0;
}
