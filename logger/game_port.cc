#include "logger/game_port.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "common/failure_words.h"
#include "logger/port_io.h"

SourceOpening GamePort::Open() {
  // Without port I/O there is no game port: /dev/port would read some
  // other bus's I/O space there.
  if (!QV_HAVE_PORT_IO)
    return RefusedFor("kein Game-Port auf dieser Architektur (nur auf x86-PCs)");
  int direct = RequestPorts(kSensorPort, 1);
  if (direct == 0) {
    mlockall(MCL_CURRENT | MCL_FUTURE);  // where permitted; sampling runs without it too
    return OpeningReady();
  }
  if (OpenThrough("/dev/port").status == SourceOpening::kReady) {
    mlockall(MCL_CURRENT | MCL_FUTURE);
    return OpeningReady();
  }
  // Both ways need the right to reach I/O ports (CAP_SYS_RAWIO, which
  // root has); /dev/port needs read access to it as well.
  int through = errno;
  bool denied = (direct == -EPERM || direct == -EACCES) && (through == EPERM || through == EACCES);
  if (denied) {
    snprintf(reason_, sizeof reason_,
             "Port 0x%x und /dev/port: Zugriff verweigert - der Lauf braucht CAP_SYS_RAWIO: "
             "als root starten (sudo QV-RS) oder als Dienst (qv-rs.service hat es)",
             kSensorPort);
  } else {
    snprintf(reason_, sizeof reason_, "Port 0x%x: %s; /dev/port: %s", kSensorPort,
             direct == -ENOSYS ? "direkter Portzugriff wird hier nicht unterst\x81tzt"
                               : ErrnoWords(-direct),
             ErrnoWords(through));
  }
  return RefusedFor(reason_);
}

SourceOpening GamePort::OpenThrough(const char* path) {
  dev_port_ = open(path, O_RDONLY | O_CLOEXEC);
  uint8_t probe;
  if (dev_port_ >= 0 && pread(dev_port_, &probe, 1, kSensorPort) == 1) return OpeningReady();
  int err = errno;
  if (dev_port_ >= 0) close(dev_port_);
  dev_port_ = -1;
  errno = err;
  return RefusedFor(ErrnoWords(err));
}

uint8_t GamePort::ReadStatus(uint16_t port) {
  if (dev_port_ < 0) return InByte(port);
  uint8_t b = 0;
  if (failed_ || pread(dev_port_, &b, 1, port) != 1) {
    failed_ = true;
    return 0;
  }
  return b;
}

// User space cannot stop interrupts; the highest real-time priority keeps
// other tasks off this CPU for the sampling call where that is permitted.
void GamePort::TakeCpu() {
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
