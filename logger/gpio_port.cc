#include "logger/gpio_port.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr char kNoChip[] = "kein GPIO-Chip";
constexpr char kChipDenied[] =
    "Zugriff verweigert: die Rechte pr\x81"
    "fen (ls -l /dev/gpiochip*); dem Dienst gibt /usr/lib/qv-rs/gpio-access den Chip";

// What each verdict on a window's edges makes of the reading, in the
// verdicts' order.
constexpr WindowReading::Outcome kOutcomeOf[] = {
    WindowReading::kDuty,          // kDutyFound
    WindowReading::kFlat,          // kNoEdges
    WindowReading::kFewPeriods,    // kTooFewPeriods
    WindowReading::kStopped,       // kWaveNotThrough
    WindowReading::kDisturbed,     // kWaveDisturbed
    WindowReading::kLevelsUnknown  // kLevelsUnknown
};
static_assert(sizeof(kOutcomeOf) / sizeof(kOutcomeOf[0]) == kEdgeVerdicts);

int IsChipEntry(const struct dirent* e) { return strncmp(e->d_name, "gpiochip", 8) == 0; }

// At most nine digits, so the largest value, 999999999, fits the uint32_t that FindLine casts to;
// a longer run of digits is looked up as a name.
bool AllDigits(const char* s) {
  return s[0] != '\0' && strspn(s, "0123456789") == strlen(s) && strlen(s) <= 9;
}

// Whether a kernel name field (not always ended within its size) is `want`.
bool NameIs(const char* field, const char* want) {
  // With want shorter than the field, the comparison covers its NUL too, so a mere prefix of the
  // kernel's name does not match.
  return strlen(want) < GPIO_MAX_NAME_SIZE && strncmp(field, want, GPIO_MAX_NAME_SIZE) == 0;
}

// Opens the chip device at path into *fd (-1 where it cannot be opened).
SourceOpening OpenChipAt(GpioDevices& devices, const char* path, int* fd) {
  int r = devices.Open(path);
  *fd = r >= 0 ? r : -1;
  if (r >= 0) return OpeningReady();
  if (r == -EACCES || r == -EPERM) return RefusedFor(kChipDenied);
  return r == -ENOTTY ? RefusedFor(kNoChip) : RefusedBy(-r);
}

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

}  // namespace

void RealGpioDevices::ListChips(ChipList& list) {
  list.count = 0;
  struct dirent** entries = nullptr;
  // On failure scandir gives -1: the loop does not run, entries stays null and the list is empty.
  int count = scandir("/dev", &entries, IsChipEntry, versionsort);
  for (int i = 0; i < count; ++i) {
    size_t len = strlen(entries[i]->d_name);
    // The 5 is the length of "/dev/"; the strict comparison leaves room for the NUL that the
    // second copy brings along. Entries that are left out are still freed below.
    if (list.count < ChipList::kMax && 5 + len < ChipList::kPathSize) {  // a name kept whole
      memcpy(list.path[list.count], "/dev/", 5);
      memcpy(list.path[list.count] + 5, entries[i]->d_name, len + 1);
      ++list.count;
    }
    free(entries[i]);
  }
  free(entries);
}

// Only a GPIO chip's device is taken, before any ioctl reaches it: a FIFO,
// a terminal or a file at the path is refused at once (ENOTTY), and never
// waited on. Where sysfs is there, the device's subsystem must be gpio.
bool IsGpioChip(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  char link[64];
  snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major(st.st_rdev),
           minor(st.st_rdev));
  char target[256];
  // readlink writes no NUL, so one byte of target is kept back for it.
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return access("/sys/dev/char", F_OK) != 0;  // no sysfs: nothing more to know
  target[n] = '\0';
  return strcmp(BaseName(target), "gpio") == 0;
}

int RealGpioDevices::Open(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -errno;
  if (IsGpioChip(fd)) return fd;
  close(fd);
  return -ENOTTY;
}

int RealGpioDevices::Ioctl(int fd, unsigned long request, void* arg) {
  int r = ioctl(fd, request, arg);
  return r < 0 ? -errno : r;
}

void RealGpioDevices::Close(int fd) { close(fd); }

int RealGpioDevices::Wait(int fd, int timeout_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r < 0) return -errno;
  if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) {
    return -ENODEV;  // the chip went away
  }
  return r;
}

ssize_t RealGpioDevices::Read(int fd, void* buf, size_t n) {
  ssize_t r = read(fd, buf, n);
  return r < 0 ? -errno : r;
}

void RealGpioDevices::Nap(int ms) { poll(nullptr, 0, ms); }

uint64_t RealGpioDevices::NowNs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

const char* ParseGpioSetting(const char* setting, char* chip, char* line, size_t n) {
  static const char kForm[] = "Chip und Leitung erwartet (gpio:CHIP:LEITUNG)";
  // The last colon divides, so a chip part may hold colons itself: "a:b:7" gives chip "a:b" and
  // line "7".
  const char* colon = strrchr(setting, ':');
  if (colon == nullptr || colon == setting || colon[1] == '\0') return kForm;
  size_t chip_len = static_cast<size_t>(colon - setting);
  // Both buffers hold n bytes with the NUL, so 256 allows names of up to 255 characters.
  if (chip_len >= n || strlen(colon + 1) >= n) return "Name zu lang";
  memcpy(chip, setting, chip_len);
  chip[chip_len] = '\0';
  snprintf(line, n, "%s", colon + 1);
  return nullptr;
}

// Opens the chip that `chip` names; its descriptor is in *fd when it is
// ready. A name is matched by the device's file name, a label by asking
// each chip; a label that two chips carry is refused.
SourceOpening GpioPort::OpenChip(const char* chip, int* fd) {
  *fd = -1;
  if (strchr(chip, '/') != nullptr) return OpenChipAt(*devices_, chip, fd);
  GpioDevices::ChipList chips;
  devices_->ListChips(chips);
  bool denied = false;
  for (int i = 0; i < chips.count; ++i) {
    const char* path = chips.path[i];
    if (strcmp(BaseName(path), chip) == 0) {
      if (*fd >= 0) devices_->Close(*fd);
      return OpenChipAt(*devices_, path, fd);
    }
    int cfd = devices_->Open(path);
    if (cfd < 0) {
      denied = denied || cfd == -EACCES || cfd == -EPERM;
      continue;
    }
    struct gpiochip_info info {};
    if (devices_->Ioctl(cfd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0 && NameIs(info.label, chip)) {
      if (*fd >= 0) {
        devices_->Close(cfd);
        devices_->Close(*fd);
        *fd = -1;
        return RefusedFor("mehrere GPIO-Chips tragen diese Bezeichnung");
      }
      *fd = cfd;
    } else {
      devices_->Close(cfd);
    }
  }
  if (*fd >= 0) return OpeningReady();
  return RefusedFor(NoSuchChip(chips, denied));
}

// Why no chip matched: the chips there are, by name (gpiodetect shows
// their labels too), or that there is none.
const char* GpioPort::NoSuchChip(const GpioDevices::ChipList& chips, bool denied) {
  size_t at = static_cast<size_t>(snprintf(reason_, sizeof reason_, "GPIO-Chip nicht gefunden%s: ",
                                           denied ? " (Zugriff auf einen Chip verweigert)" : ""));
  if (chips.count == 0) {
    snprintf(reason_ + at, sizeof reason_ - at,
             "hier gibt es keinen (Treiber geladen? gpiodetect zeigt die Chips)");
    return reason_;
  }
  at += static_cast<size_t>(snprintf(reason_ + at, sizeof reason_ - at, "vorhanden sind"));
  // Room for one more name, the mark of those left out and the end.
  constexpr size_t kRoom = GpioDevices::ChipList::kPathSize + 48;
  int i = 0;
  for (; i < chips.count && at + kRoom < sizeof reason_; ++i) {
    at += static_cast<size_t>(snprintf(reason_ + at, sizeof reason_ - at, "%s %s",
                                       i == 0 ? "" : ",", BaseName(chips.path[i])));
  }
  snprintf(reason_ + at, sizeof reason_ - at, "%s (gpiodetect zeigt ihre Bezeichnungen)",
           i < chips.count ? ", ..." : "");
  return reason_;
}

// Finds the offset of `line` on the chip, which has `lines` lines.
SourceOpening GpioPort::FindLine(int chip_fd, const char* line, uint32_t lines, uint32_t* offset) {
  if (AllDigits(line)) {
    *offset = static_cast<uint32_t>(strtoul(line, nullptr, 10));
    if (*offset < lines) return OpeningReady();
    snprintf(reason_, sizeof reason_, "Leitung %s nicht vorhanden (der Chip hat %u)", line,
             static_cast<unsigned>(lines));
    return RefusedFor(reason_);
  }
  bool found = false;
  for (uint32_t i = 0; i < lines; ++i) {
    struct gpio_v2_line_info info {};
    info.offset = i;
    int r = devices_->Ioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info);
    if (r < 0) return RefusedBy(-r);
    if (!NameIs(info.name, line)) continue;
    if (found) return RefusedFor("mehrere Leitungen tragen diesen Namen");
    *offset = i;
    found = true;
  }
  return found ? OpeningReady() : RefusedFor("Leitung nicht gefunden");
}

SourceOpening GpioPort::Open(const char* setting) {
  char chip[256];
  char line[256];
  const char* form = ParseGpioSetting(setting, chip, line, sizeof chip);
  if (form != nullptr) return RefusedFor(form);
  int chip_fd = -1;
  SourceOpening o = OpenChip(chip, &chip_fd);
  if (o.status != SourceOpening::kReady) return o;
  struct gpiochip_info chip_info {};
  uint32_t offset = 0;
  int r = devices_->Ioctl(chip_fd, GPIO_GET_CHIPINFO_IOCTL, &chip_info);
  if (r < 0) {
    o = r == -ENOTTY || r == -EINVAL ? RefusedFor(kNoChip) : RefusedBy(-r);
  } else {
    o = FindLine(chip_fd, line, chip_info.lines, &offset);
  }
  if (o.status == SourceOpening::kReady) o = RequestLine(chip_fd, offset);
  devices_->Close(chip_fd);  // the request lives on without the chip
  return o;
}

// Requests the line unless another holds it.
SourceOpening GpioPort::RequestLine(int chip_fd, uint32_t offset) {
  struct gpio_v2_line_info info {};
  info.offset = offset;
  if (devices_->Ioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0 &&
      (info.flags & GPIO_V2_LINE_FLAG_USED) != 0) {
    // Who holds it helps the user; only its printable bytes are shown.
    char holder[GPIO_MAX_NAME_SIZE] = "";
    for (size_t i = 0; i + 1 < sizeof holder && info.consumer[i] != '\0'; ++i) {
      holder[i] = info.consumer[i] >= 0x20 && info.consumer[i] < 0x7F ? info.consumer[i] : '?';
    }
    snprintf(reason_, sizeof reason_, holder[0] == '\0' ? "Leitung belegt" : "Leitung belegt (%s)",
             holder);
    return RefusedFor(reason_);
  }
  int r = RequestAt(chip_fd, offset);
  return r == 0 ? OpeningReady() : r == -EBUSY ? RefusedFor("Leitung belegt") : RefusedBy(-r);
}

int GpioPort::RequestAt(int chip_fd, uint32_t offset) {
  struct gpio_v2_line_request request {};
  request.offsets[0] = offset;
  request.num_lines = 1;
  snprintf(request.consumer, sizeof request.consumer, "QV-RS");
  if (!sample_only) {
    // Both edges, stamped on the monotonic clock, with the largest buffer
    // the kernel gives, so that a window's events wait whole.
    request.config.flags =
        GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    request.event_buffer_size = 1024;
    int r = devices_->Ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request);
    if (r == 0) {
      line_fd_ = request.fd;
      return 0;
    }
    // A line without an interrupt for it is sampled instead.
    if (r != -ENXIO && r != -EOPNOTSUPP && r != -EINVAL) return r;
    fell_back_ = true;
  }
  sampled_ = true;
  request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  request.event_buffer_size = 0;
  int r = devices_->Ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request);
  if (r != 0) return r;
  line_fd_ = request.fd;
  return 0;
}

const char* GpioPort::Notice() const {
  return fell_back_ ? "GPIO-Leitung meldet keine Flanken: sie wird abgetastet" : nullptr;
}

bool GpioPort::LevelHigh() {
  struct gpio_v2_line_values values {};
  values.mask = 1;
  if (devices_->Ioctl(line_fd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0) failed_ = true;
  return (values.bits & 1) != 0;
}

bool GpioPort::ReadEdges(struct gpio_v2_line_event* raw, size_t room) {
  while (devices_->Wait(line_fd_, 0) > 0) {
    ssize_t got = devices_->Read(line_fd_, raw, room * sizeof *raw);
    if (got == -EINTR || got == -EAGAIN) continue;
    if (got <= 0) {
      failed_ = true;
      return false;
    }
    size_t events = static_cast<size_t>(got) / sizeof *raw;
    for (size_t i = 0; i < events && edge_count_ < kMaxEdges; ++i) {
      edges_[edge_count_++] =
          LineEdge{raw[i].timestamp_ns, raw[i].id == GPIO_V2_LINE_EVENT_RISING_EDGE, raw[i].seqno,
                   raw[i].line_seqno};
    }
  }
  return !failed_;
}

bool GpioPort::CloseWindow(uint64_t end, struct gpio_v2_line_event* raw, size_t room) {
  uint64_t last = end + static_cast<uint64_t>(kEdgeGraceMs) * 1000000u;
  for (;;) {
    if (!ReadEdges(raw, room)) return false;
    // A window without an edge is a still line: nothing is on its way.
    if (edge_count_ == 0 || edge_count_ == kMaxEdges || edges_[edge_count_ - 1].ns >= end)
      return true;
    uint64_t now = devices_->NowNs();
    if (now >= last) return true;
    int r = devices_->Wait(line_fd_, static_cast<int>((last - now + 999999) / 1000000));
    if (r < 0 && r != -EINTR) {
      failed_ = true;
      return false;
    }
  }
}

bool GpioPort::CollectEdges(uint64_t end, struct gpio_v2_line_event* raw, size_t room) {
  for (;;) {
    uint64_t now = devices_->NowNs();
    if (now >= end) return true;
    int left_ms = static_cast<int>((end - now + 999999) / 1000000);
    int r = devices_->Wait(line_fd_, left_ms);
    if (r == -EINTR) continue;
    if (r < 0) {
      failed_ = true;
      return false;
    }
    if (r == 0) continue;
    if (!ReadEdges(raw, room)) return false;
    now = devices_->NowNs();
    if (now < end)
      devices_->Nap(static_cast<int>(std::min<uint64_t>(kEdgeNapMs, (end - now) / 1000000)));
  }
}

bool GpioPort::LookAtLevel(LineLooks* looks, struct gpio_v2_line_event* raw, size_t room) {
  constexpr uint64_t kMargin = static_cast<uint64_t>(kLookMarginUs) * 1000u;
  looks->count = 0;
  for (int tries = 0; tries < 2 * LineLooks::kMax && looks->count < LineLooks::kMax; ++tries) {
    uint64_t before = devices_->NowNs();
    bool high = LevelHigh();
    uint64_t after = devices_->NowNs();
    // Every edge stamped before the look, or near it, must be in: the
    // first one after that is waited for, as a window's end waits, and
    // without it the looks tell nothing.
    if (failed_ || !CloseWindow(after + kMargin + 1, raw, room)) return false;
    if (edge_count_ == 0 || edges_[edge_count_ - 1].ns <= after + kMargin) return false;
    // A look near an edge may have seen the level the stamp had not yet.
    bool near = false;
    for (size_t i = edge_count_; i-- > 0 && edges_[i].ns + kMargin >= before;) {
      near = near || edges_[i].ns <= after + kMargin;
    }
    if (!near) looks->look[looks->count++] = LineLevel{before, high};
  }
  return looks->count >= 2;
}

WindowReading GpioPort::ReadWindow() {
  WindowReading w;
  if (failed_) return w;
  // What queued before the window (during the beep) is read and dropped.
  struct gpio_v2_line_event raw[64];
  constexpr size_t kRoom = sizeof raw / sizeof raw[0];
  edge_count_ = 0;
  if (!ReadEdges(raw, kRoom)) return w;
  uint64_t start = devices_->NowNs();
  uint64_t end = start + static_cast<uint64_t>(kEdgeWindowMs) * 1000000u;
  edge_count_ = 0;
  if (!CollectEdges(end, raw, kRoom)) return w;
  // A slow wave: the window grows while edges come, until it holds the
  // periods a reading takes or reaches its bound. A line without edges
  // ends at the first window, as a still line always did.
  for (;;) {
    if (!CloseWindow(end, raw, kRoom)) return w;
    bool slow = edge_count_ > 0 && edge_count_ < kSlowWaveEdges;
    if (!slow || end - start >= static_cast<uint64_t>(kLongestEdgeWindowMs) * 1000000u ||
        DutyFromEdges(edges_, edge_count_, start, end, scratch_).verdict != kTooFewPeriods) {
      break;
    }
    end += static_cast<uint64_t>(kEdgeWindowMs) * 1000000u;
    if (!CollectEdges(end, raw, kRoom)) return w;
  }
  EdgeDuty d = DutyFromEdges(edges_, edge_count_, start, end, scratch_);
  // Looks at the line's level, between two edges, tell which level is
  // high where the kernel's directions cannot.
  LineLooks looks;
  if (d.verdict == kLevelsUnknown && LookAtLevel(&looks, raw, kRoom)) {
    d = DutyFromEdges(edges_, edge_count_, start, end, scratch_, &looks);
  }
  if (failed_) return w;
  w.outcome = kOutcomeOf[d.verdict];
  if (d.verdict == kDutyFound) w.duty = d.duty;
  if (d.verdict == kNoEdges) w.high = LevelHigh();
  return w;
}

void GpioPort::Release() {
  // The reset to -1 makes a repeated call do nothing, so a descriptor number since reused is not
  // closed.
  if (line_fd_ < 0) return;
  devices_->Close(line_fd_);
  line_fd_ = -1;
}

uint8_t GpioPort::ReadStatus(uint16_t) {
  struct gpio_v2_line_values values {};
  values.mask = 1;
  // One failed read sets failed_, and later calls then return 0 without asking the kernel. A low
  // line gives 0 as well, so the return value alone does not tell the two apart.
  if (failed_ || devices_->Ioctl(line_fd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0) {
    failed_ = true;
    return 0;
  }
  return (values.bits & 1) != 0 ? kLineHigh : 0;
}
