/*
 * Samples a sensor on a modem-status input. The opening splits the setting into device and line,
 * opens the device, checks that it is a terminal with readable modem lines and raises DTR and RTS;
 * each sample is then a fresh look at the lines. System calls go through the SerialDevices
 * pointer, and failed ones come back as -errno. ReadStatus needs the descriptor and the line bit
 * that a ready opening stored.
 */
#include "logger/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

int RealSerialDevices::Open(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

bool RealSerialDevices::IsTerminal(int fd) { return isatty(fd) == 1; }

int RealSerialDevices::GetLines(int fd, int* bits) {
  return ioctl(fd, TIOCMGET, bits) < 0 ? -errno : 0;
}

int RealSerialDevices::RaiseLines(int fd, int bits) {
  return ioctl(fd, TIOCMBIS, &bits) < 0 ? -errno : 0;
}

void RealSerialDevices::Close(int fd) { close(fd); }

const char* ParseSerialSetting(const char* setting, char* device, size_t n, int* line) {
  static constexpr struct {
    const char* name;
    int bit;
  } kLines[] = {{"cts", TIOCM_CTS}, {"dsr", TIOCM_DSR}, {"dcd", TIOCM_CD}, {"ri", TIOCM_RI}};
  *line = TIOCM_CTS;
  size_t len = strlen(setting);
  const char* colon = strrchr(setting, ':');
  // A device name may hold colons (by-path names); only letters name a line.
  bool names_line = colon != nullptr && colon[1] != '\0' &&
                    strspn(colon + 1, "abcdefghijklmnopqrstuvwxyz") == strlen(colon + 1);
  // With "/dev/ttyS0:dsr" the device is the 10 characters before the colon. In a by-path name that
  // ends in ":16.3" the last part is not all letters, so the whole text stays the device and CTS
  // the line.
  if (names_line) {
    bool known = false;
    for (const auto& l : kLines) {
      if (strcmp(colon + 1, l.name) == 0) {
        *line = l.bit;
        known = true;
      }
    }
    if (!known) return "unbekannte Leitung (cts, dsr, dcd oder ri)";
    len = static_cast<size_t>(colon - setting);
  }
  if (len == 0) return "kein Ger\x84t angegeben (serial:GER\x8eT[:cts|dsr|dcd|ri])";
  // A name of n - 1 characters is the longest that leaves room for the terminating zero.
  if (len >= n) return "Ger\x84tename zu lang";
  memcpy(device, setting, len);
  device[len] = '\0';
  return nullptr;
}

SourceOpening SerialPort::Open(const char* setting) {
  char device[512];
  const char* form = ParseSerialSetting(setting, device, sizeof device, &line_);
  if (form != nullptr) return RefusedFor(form);
  int fd = devices_->Open(device);
  if (fd == -EACCES || fd == -EPERM) {
    return RefusedFor(
        "Zugriff verweigert: der Benutzer braucht die Gruppe dialout (adduser BENUTZER dialout; "
        "von Hand: sudo -g dialout QV-RS)");
  }
  if (fd == -ENXIO || fd == -ENODEV) {
    return RefusedFor(
        "kein Ger\x84t an dieser Schnittstelle: dmesg | grep tty zeigt die vorhandenen");
  }
  if (fd < 0) return RefusedBy(-fd);
  // Stored before the checks below, so that the destructor closes the device after a refusal too.
  fd_ = fd;
  int bits = 0;
  if (!devices_->IsTerminal(fd_)) return RefusedFor("kein Terminal");
  if (devices_->GetLines(fd_, &bits) < 0) {
    return RefusedFor(
        "keine Modemleitungen: ein Pseudo-Terminal oder ein Adapter ohne sie - serielle "
        "Schnittstellen (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*) haben sie");
  }
  // A port without them still reads its inputs.
  static_cast<void>(devices_->RaiseLines(fd_, TIOCM_DTR | TIOCM_RTS));
  return OpeningReady();
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) devices_->Close(fd_);
}

uint8_t SerialPort::ReadStatus(uint16_t) {
  int bits = 0;
  // After a failure the device is not asked again. The 0 returned looks like a low line; only
  // Ended() tells the two apart.
  if (failed_ || devices_->GetLines(fd_, &bits) < 0) {
    failed_ = true;
    return 0;
  }
  return (bits & line_) != 0 ? kLineHigh : 0;
}
