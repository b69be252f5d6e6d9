// qv-rs-publish: writes the latest run's metrics for node_exporter's
// textfile collector, as root, after the service's read step has staged
// the snapshots. Every step works on descriptors, so no name that another
// account can replace is followed: the metrics directory is opened once
// and must be root's and writable by no one else, the metrics go into a
// new file within it and are renamed into place within it, and the stage
// is taken only as a regular file of the service's user.
//
// When the latest real temperature was written is kept across failed runs
// and reboots in a directory of root's alone, one file per instance.
//
// Settings: QV_PROM_DIR (default /var/lib/prometheus/node-exporter),
// QV_PROM_STAGE (default /run/qv-rs/snapshots), QV_PROM_SENSOR (the
// instance, empty for the main service), QV_PROM_USER (the service's user,
// default qv-rs), QV_PROM_STATE (the kept times, default
// /var/lib/qv-rs-publish), EXIT_STATUS (the run's, from systemd).
// With --check-instance NAME it only tells whether NAME may name an
// instance (exit 0) or not (one line, exit 1). With --read it is the read
// step before, run as the service's user: the snapshots of QVPFAD, read
// under the readers' lock that the logger's writers respect, into the stage.
// A metrics directory that is missing or cannot be written is said in one
// line on standard error and is no failure: the run's own result stands.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "logger/data_file_names.h"
#include "logger/data_lock.h"
#include "metrics/metrics_text.h"

namespace {

// One line for the journal, in one write.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  char line[512];
  int n = snprintf(line, sizeof line, "qv-rs-prom: ");
  va_list args;
  va_start(args, format);
  vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, format, args);
  va_end(args);
  size_t len = strlen(line);
  line[len] = '\n';
  ssize_t r = write(STDERR_FILENO, line, len + 1);
  (void)r;  // nothing is left to tell it to
}

const char* Setting(const char* name, const char* otherwise) {
  const char* v = getenv(name);
  return v != nullptr && v[0] != '\0' ? v : otherwise;
}

// Root's rights are needed for nothing but the metrics directory, which is
// root's own: every capability goes, for good (a user without the right to
// shrink the bounding set has none to lose), and none is left to check.
bool DropCapabilities() {
  for (int cap = 0; cap <= 63; ++cap) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) < 0 && errno != EINVAL && errno != EPERM) {
      return false;
    }
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capset, &header, data) < 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0) {
    return false;
  }
  if (syscall(SYS_capget, &header, data) < 0) return false;
  for (const auto& d : data) {
    if (d.effective != 0 || d.permitted != 0 || d.inheritable != 0) return false;
  }
  return true;
}

// Reads up to n bytes, fewer only at the end or on a failure; how many.
size_t ReadUpTo(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// The stage's first 128 bytes into run.stage; "" when there is none or it
// is not a regular file of the service's user (said), so that only the
// status is published.
void ReadStage(const char* path, const char* user, RunFacts& run) {
  run.stage[0] = '\0';
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) Say("Zwischenstand %s nicht lesbar (%s)", path, strerror(errno));
    return;
  }
  struct stat st;
  const struct passwd* pw = getpwnam(user);
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || pw == nullptr || st.st_uid != pw->pw_uid) {
    Say("Zwischenstand %s abgelehnt: keine Datei von %s", path, user);
    close(fd);
    return;
  }
  run.stage[ReadUpTo(fd, run.stage, sizeof run.stage - 1)] = '\0';
  close(fd);
}

// Writes n bytes in one loop; 0 or the errno.
int WriteAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    ssize_t r = write(fd, s, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return ENOSPC;
    s += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

// A new file within dir with a name of its own beside `name`; its handle,
// or -errno.
int CreateBeside(int dir, const char* name, char* tmp, size_t size) {
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char r[6];
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return -EIO;
    snprintf(tmp, size, ".%s.%02x%02x%02x%02x%02x%02x", name, r[0], r[1], r[2], r[3], r[4], r[5]);
    int fd = openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd >= 0 ? fd : -errno;
  }
  return -EEXIST;
}

// A directory of root's alone, opened without following a link; -1 for any
// other, said with what that means (`then`).
int OpenRootDirectory(const char* path, const char* what, const char* then) {
  int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    if (errno == ENOENT) {
      Say("kein %s %s, %s", what, path, then);
    } else {
      Say("%s %s nicht nutzbar (%s), %s", what, path, strerror(errno), then);
    }
    return -1;
  }
  struct stat st;
  if (fstat(dir, &st) < 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    Say("%s %s abgelehnt: nicht root allein beschreibbar, %s", what, path, then);
    close(dir);
    return -1;
  }
  return dir;
}

// Replaces `name` within dir with n bytes of text: a new file beside it,
// synced, its mode set, renamed into place. 0, the errno, or the errno
// negated when not even the new file could be made.
int ReplaceWithin(int dir, const char* name, const char* text, size_t n) {
  char tmp[160];
  static_assert(1 + kInstanceFileSize + 1 + 12 <= sizeof tmp, "a dot, the name, a dot, 12 digits");
  int fd = CreateBeside(dir, name, tmp, sizeof tmp);
  if (fd < 0) return fd;
  int err = WriteAll(fd, text, n);
  if (err == 0 && fchmod(fd, 0644) < 0) err = errno;
  if (err == 0 && fsync(fd) < 0) err = errno;
  if (close(fd) < 0 && err == 0) err = errno;
  if (err == 0 && renameat(dir, tmp, dir, name) < 0) err = errno;
  if (err != 0) unlinkat(dir, tmp, 0);
  return err;
}

// The kept time of the latest real temperature into run.last_real ("" when
// none), and this run's when it gave one.
void KeepLastReal(const char* state, const char* name, RunFacts& run) {
  int dir = OpenRootDirectory(state, "Zustandsverzeichnis",
                              "die Zeit des letzten Messwerts bleibt nicht erhalten");
  if (dir < 0) return;
  char kept[kInstanceFileSize];
  snprintf(kept, sizeof kept, "%s.last", name);
  int fd = openat(dir, kept, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) {
    ssize_t r = read(fd, run.last_real, sizeof run.last_real - 1);
    run.last_real[r > 0 ? r : 0] = '\0';
    run.last_real[strcspn(run.last_real, "\n")] = '\0';
  }
  if (fd >= 0) close(fd);
  if (GaveReading(run)) {
    char when[24];
    StagedTimestamp(run, when, sizeof when);
    char line[32];
    int n = snprintf(line, sizeof line, "%s\n", when);
    int err = ReplaceWithin(dir, kept, line, static_cast<size_t>(n));
    if (err != 0) Say("%s/%s nicht geschrieben (%s)", state, kept, strerror(err < 0 ? -err : err));
  }
  close(dir);
}

// How long the read step waits for a writer that replaces the snapshots.
constexpr int kReadLockWaitMs = 5000;

// The first 16 bytes of the snapshot `name` within dir, every byte but
// digits, '.', ':' and '-' made '?', and a line end, onto line; nothing
// but the line end for a missing file or one that is no regular file.
void StageSnapshot(int dir, const char* name, char* line, size_t* len) {
  int fd = openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char head[16];
    size_t got = ReadUpTo(fd, head, sizeof head);
    for (size_t i = 0; i < got; ++i) {
      char c = head[i];
      line[(*len)++] = (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '-' ? c : '?';
    }
  }
  if (fd >= 0) close(fd);
  line[(*len)++] = '\n';
}

// The read step: each run stages afresh, so a stage that outlived the run
// before (one outside the unit's runtime directory) never publishes its
// fields. Then the three snapshots' lines and the value file's modification
// time go into a new stage beside the old name and are renamed over it;
// where the snapshots cannot be read, there is no stage and only the exit
// status is published.
int ReadSnapshots() {
  const char* stage = Setting("QV_PROM_STAGE", "/run/qv-rs/snapshots");
  char tmp[4096];
  if (snprintf(tmp, sizeof tmp, "%s.tmp", stage) >= static_cast<int>(sizeof tmp)) return 0;
  unlink(stage);
  unlink(tmp);
  // An instance that may not be one never ran: its start said so.
  const char* sensor = Setting("QV_PROM_SENSOR", "");
  if (sensor[0] != '\0' && !ValidInstance(sensor)) return 0;
  const char* dir_value = Setting("QVPFAD", "/");
  int dir = open(dir_value, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int lock = dir >= 0 ? LockSnapshotsForReading(dir, kReadLockWaitMs) : -1;
  char text[3 * 17 + 24];
  size_t n = 0;
  struct stat st;
  bool staged = lock >= 0;
  if (staged) {
    for (const char* name : {kDateSnapshotName, kTimeSnapshotName, kValueSnapshotName}) {
      StageSnapshot(dir, name, text, &n);
    }
    staged = fstatat(dir, kValueSnapshotName, &st, 0) == 0;
    close(lock);
  }
  if (dir >= 0) close(dir);
  if (staged) {
    n += static_cast<size_t>(
        snprintf(text + n, sizeof text - n, "%lld\n", static_cast<long long>(st.st_mtime)));
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    staged = fd >= 0 && WriteAll(fd, text, n) == 0;
    if (fd >= 0 && close(fd) < 0) staged = false;
    staged = staged && rename(tmp, stage) == 0;
    if (!staged) unlink(tmp);
  }
  if (!staged) {
    Say("Schnappsch\xc3\xbcsse in %s%s nicht lesbar, nur der Exit-Status wird gemeldet",
        dir_value[0] == '/' ? "" : "./", dir_value);
  }
  return 0;
}

int Publish() {
  const char* out = Setting("QV_PROM_DIR", "/var/lib/prometheus/node-exporter");
  const char* stage = Setting("QV_PROM_STAGE", "/run/qv-rs/snapshots");
  const char* user = Setting("QV_PROM_USER", "qv-rs");
  RunFacts run;
  run.label = Setting("QV_PROM_SENSOR", "");
  run.status = getenv("EXIT_STATUS");
  run.now = static_cast<long long>(time(nullptr));
  char base[kInstanceFileSize] = "qv_rs";
  char name[kInstanceFileSize] = "qv_rs.prom";
  if (run.label[0] != '\0') {
    if (!ValidInstance(run.label)) {
      // The unit's start said so already, and nothing ran.
      if (getenv("SERVICE_RESULT") != nullptr) return 0;
      Say("Instanz %s taugt nicht als Name (1-64 Buchstaben, Ziffern, _ . -), nichts geschrieben",
          run.label);
      return 0;
    }
    snprintf(base, sizeof base, "qv_rs_%s", run.label);
    snprintf(name, sizeof name, "%s.prom", base);
  }
  int dir = OpenRootDirectory(out, "Metrikverzeichnis", "nichts geschrieben");
  if (dir < 0) return 0;
  ReadStage(stage, user, run);
  KeepLastReal(Setting("QV_PROM_STATE", "/var/lib/qv-rs-publish"), base, run);
  char text[kMetricsSize];
  size_t n = MetricsText(run, text, sizeof text);
  int err = ReplaceWithin(dir, name, text, n);
  if (err < 0) {
    Say("Metrikverzeichnis %s nicht beschreibbar (%s), nichts geschrieben", out, strerror(-err));
  } else if (err > 0) {
    Say("%s/%s nicht geschrieben (%s)", out, name, strerror(err));
  }
  close(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--read") == 0) return ReadSnapshots();
  if (argc == 3 && strcmp(argv[1], "--check-instance") == 0) {
    if (ValidInstance(argv[2])) return 0;
    Say("Instanzname %s abgelehnt: 1-64 Zeichen aus A-Z a-z 0-9 _ . -, nicht mit . oder - "
        "am Anfang, kein Name einer Datendatei",
        argv[2]);
    return 1;
  }
  if (argc != 1) {
    fprintf(stderr, "Aufruf: qv-rs-publish [--read | --check-instance NAME]\n");
    return 2;
  }
  if (!DropCapabilities()) {
    Say("Rechte nicht abzulegen (%s), nichts geschrieben", strerror(errno));
    return 0;
  }
  return Publish();
}
