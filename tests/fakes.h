#ifndef QV_TESTS_FAKES_H_
#define QV_TESTS_FAKES_H_

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/file_system.h"
#include "common/program.h"
#include "logger/clock.h"
#include "logger/sensor.h"

/// Keeps what a program shows and outputs.
class FakeConsole : public Console {
 public:
  void Show(const char* s, size_t n) override { screen.append(s, n); }
  void ShowRaw(const char* s, size_t n) override { screen.append(s, n); }
  void Output(const char* s, size_t n) override { output.append(s, n); }
  std::string screen;
  std::string output;
};

/// The real files, with failures to order: the nth call (counting from 1)
/// of an operation fails with an errno, or a write takes fewer bytes.
class FaultyFileSystem : public RealFileSystem {
 public:
  int Open(const char* path, int flags) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  int Sync(int fd) override;
  int Close(int fd) override;

  std::string open_fails_for;  // opens of a path ending so, with these flags, fail
  int open_flags = 0;
  int open_errno = 0;
  int read_errno = 0;
  int write_errno = 0;
  int write_fails_from = 1;       // the first write call that write_errno fails
  size_t write_limit = SIZE_MAX;  // bytes one write takes at most
  size_t disk_room = SIZE_MAX;    // bytes all writes take together, then ENOSPC
  int sync_errno = 0;
  int close_errno = 0;
  std::function<void()> on_read;  // called at every read
  int reads = 0;
  int writes = 0;
  int closes = 0;
};

/// A fresh directory under the test temp dir, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  /// The directory with "/" and name.
  std::string Path(const std::string& name) const;
  std::string dir;
};

/// The bytes of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

/// Replaces a file's bytes.
void WriteFile(const std::string& path, const std::string& bytes);

/// True when the file exists.
bool Exists(const std::string& path);

/// A Program over a console and a file system, no Ctrl-Break pressed.
struct TestProgram {
  explicit TestProgram(FileSystem* fs);
  FakeConsole console;
  volatile std::sig_atomic_t break_pressed = 0;
  Program p;
};

/// A status byte made by a function of the read's index; every call is
/// noted in `events` ("hold", "allow", "ended"), shared with FakeSpeaker.
class FakePort : public SensorPort {
 public:
  FakePort(std::vector<std::string>* events, std::function<uint8_t(uint32_t)> byte)
      : events_(events), byte_(std::move(byte)) {}
  uint8_t ReadStatus(uint16_t port) override;
  void HoldInterrupts() override { events_->push_back("hold"); }
  void AllowInterrupts() override { events_->push_back("allow"); }
  bool Exhausted() const override { return reads >= limit && !interrupted; }
  bool Interrupted() const override { return interrupted && reads >= limit; }

  uint32_t reads = 0;
  uint32_t limit = UINT32_MAX;  // reads the source has before it runs out
  bool interrupted = false;     // running out is a Ctrl-C in a wait for bytes
  uint16_t last_port = 0;

 private:
  std::vector<std::string>* events_;
  std::function<uint8_t(uint32_t)> byte_;
};

/// A port whose sensor line is high in the first `high` of every 100,000 reads.
FakePort SteadyPort(std::vector<std::string>* events, uint32_t high);

/// Notes "on 100", "wait 1", "off" in the shared events.
class FakeSpeaker : public Speaker {
 public:
  explicit FakeSpeaker(std::vector<std::string>* events) : events_(events) {}
  void ToneOn(unsigned hz) override { events_->push_back("on " + std::to_string(hz)); }
  void ToneOff() override { events_->push_back("off"); }
  void WaitMs(unsigned ms) override { events_->push_back("wait " + std::to_string(ms)); }

 private:
  std::vector<std::string>* events_;
};

/// Always the same moment.
class FakeClock : public Clock {
 public:
  explicit FakeClock(DateTime at) : at_(at) {}
  DateTime Now() override { return at_; }

 private:
  DateTime at_;
};

#endif  // QV_TESTS_FAKES_H_
