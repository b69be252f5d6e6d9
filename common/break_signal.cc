#include "common/break_signal.h"

#include <signal.h>

namespace {

volatile std::sig_atomic_t break_pressed = 0;

void OnBreak(int) { break_pressed = 1; }

}  // namespace

const volatile std::sig_atomic_t* InstallBreakHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnBreak;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  return &break_pressed;
}
