#include "logger/pc_speaker.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define QV_HAVE_PORT_IO 1
#else
#define QV_HAVE_PORT_IO 0
#endif

namespace {

constexpr unsigned kTimerHz = 1193181;
constexpr unsigned short kTimerData = 0x42;
constexpr unsigned short kTimerControl = 0x43;
constexpr unsigned short kSpeakerControl = 0x61;

bool HasToneBit(int fd) {
  unsigned long bits[(SND_MAX / (8 * sizeof(unsigned long))) + 1] = {};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) return false;
  return (bits[SND_TONE / (8 * sizeof(unsigned long))] >> (SND_TONE % (8 * sizeof(unsigned long)))) & 1;
}

long long NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

void PcSpeaker::Open() {
  char path[32];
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
#if QV_HAVE_PORT_IO
  if (input_fd_ < 0) {
    ports_ = ioperm(kTimerData, 2, 1) == 0 && ioperm(kSpeakerControl, 1, 1) == 0;
  }
#endif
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
#if QV_HAVE_PORT_IO
  if (!ports_ || hz == 0) return;
  unsigned char bits = inb(kSpeakerControl);
  if ((bits & 3) == 0) {
    outb(static_cast<unsigned char>(bits | 3), kSpeakerControl);
    outb(0xB6, kTimerControl);
  }
  unsigned divisor = kTimerHz / hz;
  outb(static_cast<unsigned char>(divisor & 0xFF), kTimerData);
  outb(static_cast<unsigned char>(divisor >> 8), kTimerData);
#endif
}

void PcSpeaker::ToneOff() {
  if (input_fd_ >= 0) {
    SendTone(0);
    return;
  }
#if QV_HAVE_PORT_IO
  if (ports_) outb(static_cast<unsigned char>(inb(kSpeakerControl) & ~3u), kSpeakerControl);
#endif
}

void PcSpeaker::WaitMs(unsigned ms) {
  long long until = NowNs() + static_cast<long long>(ms) * 1000000LL;
  while (NowNs() < until) {
  }
}
