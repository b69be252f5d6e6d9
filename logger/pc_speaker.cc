/*
 * Makes tones by one of two routes that Open settles beforehand: an input device that takes sound
 * events, or the timer and speaker ports. Tone calls look at input_fd_ first, then ports_; with
 * neither set they do nothing. The wait depends on neither route.
 */
#include "logger/pc_speaker.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "logger/port_io.h"

namespace {

constexpr unsigned kTimerHz = 1193181;
constexpr uint16_t kTimerData = 0x42;
constexpr uint16_t kTimerControl = 0x43;
constexpr uint16_t kSpeakerControl = 0x61;

bool HasToneBit(int fd) {
  unsigned long bits[(SND_MAX / (8 * sizeof(unsigned long))) + 1] = {};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) return false;
  return (bits[SND_TONE / (8 * sizeof(unsigned long))] >>
          (SND_TONE % (8 * sizeof(unsigned long)))) &
         1;
}

}  // namespace

void PcSpeaker::Open() {
  char path[32];
  // A number that does not open is skipped, so a gap does not end the search; the first device
  // with the tone bit does.
  for (int i = 0; i < 32 && input_fd_ < 0; ++i) {
    snprintf(path, sizeof path, "/dev/input/event%d", i);
    int fd = open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    if (HasToneBit(fd)) {
      input_fd_ = fd;
    } else {
      close(fd);
    }
  }
  // ToneOn writes to both port ranges, so one grant without the other counts as none.
  if (input_fd_ < 0)
    ports_ = RequestPorts(kTimerData, 2) == 0 && RequestPorts(kSpeakerControl, 1) == 0;
}

void PcSpeaker::SendTone(int hz) {
  struct input_event ev {};
  ev.type = EV_SND;
  ev.code = SND_TONE;
  ev.value = hz;
  if (write(input_fd_, &ev, sizeof ev) < 0) return;  // a silent beep harms nothing
}

void PcSpeaker::ToneOn(unsigned hz) {
  if (input_fd_ >= 0) {
    SendTone(static_cast<int>(hz));
    return;
  }
  if (!ports_ || hz == 0) return;
  // With both low bits clear the tone is off and needs the full setup; otherwise only the divisor
  // changes.
  uint8_t bits = InByte(kSpeakerControl);
  if ((bits & 3) == 0) {
    OutByte(kSpeakerControl, static_cast<uint8_t>(bits | 3));
    OutByte(kTimerControl, 0xB6);
  }
  // The low byte goes first: 100 Hz gives 11931 (0x2E9B), sent as 0x9B, then 0x2E.
  unsigned divisor = kTimerHz / hz;
  OutByte(kTimerData, static_cast<uint8_t>(divisor & 0xFF));
  OutByte(kTimerData, static_cast<uint8_t>(divisor >> 8));
}

void PcSpeaker::ToneOff() {
  if (input_fd_ >= 0) {
    SendTone(0);
    return;
  }
  if (ports_) OutByte(kSpeakerControl, static_cast<uint8_t>(InByte(kSpeakerControl) & ~3u));
}

// A sleep, not a spin on the clock: it ends after ms however the clock
// runs (one that stands still in a test harness included). An interrupted
// sleep goes on with the time that was left.
void PcSpeaker::WaitMs(unsigned ms) {
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(ms / 1000);
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // The error number is the return value here, not errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}
