#ifndef QV_LOGGER_PC_SPEAKER_H_
#define QV_LOGGER_PC_SPEAKER_H_

#include "logger/sensor.h"

/// The PC speaker through the kernel's input device for it (EV_SND,
/// SND_TONE) where there is one, else through the timer ports where port
/// I/O is permitted, else silent. The wait sleeps on the monotonic clock.
class PcSpeaker : public Speaker {
 public:
  /// Finds the way to the speaker.
  void Open();
  void ToneOn(unsigned hz) override;
  void ToneOff() override;
  void WaitMs(unsigned ms) override;

 private:
  void SendTone(int hz);

  int input_fd_ = -1;
  bool ports_ = false;
};

#endif  // QV_LOGGER_PC_SPEAKER_H_
