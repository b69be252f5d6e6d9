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

/// Keeps what a program shows and outputs.
class FakeConsole : public Console {
 public:
  void Show(const char* s, size_t n) override { screen.append(s, n); }
  void ShowRaw(const char* s, size_t n, size_t) override { screen.append(s, n); }
  void Output(const char* s, size_t n) override { output.append(s, n); }
  std::string screen;
  std::string output;
};

/// The real files, with failures to order: the nth call (counting from 1)
/// of an operation fails with an errno, or a write takes fewer bytes.
class FaultyFileSystem : public RealFileSystem {
 public:
  int OpenAt(int dir, const char* name, int flags, unsigned mode) override;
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
  SignalState signals;
  Program p;
};

#endif  // QV_TESTS_FAKES_H_
