/*
 * Implements the test doubles over real files. FaultyFileSystem checks the failures a test has
 * ordered, returns them as negated errnos, and otherwise passes the call on to RealFileSystem.
 * TempDir gives a test its own directory, and TestProgram joins a console, a signal state and a
 * file system into one Program.
 */
#include "tests/fakes.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

int FaultyFileSystem::OpenAt(int dir, const char* name, int flags, unsigned mode) {
  std::string p = name;
  const std::string& tail = open_fails_for;
  bool named = !tail.empty() && p.size() >= tail.size() &&
               p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
  // With open_flags 0 any open of a matching name fails. O_RDONLY is 0 on Linux, so read-only
  // opens cannot be singled out.
  if (named && (flags & open_flags) == open_flags) return -open_errno;
  return RealFileSystem::OpenAt(dir, name, flags, mode);
}

ssize_t FaultyFileSystem::Read(int fd, void* buf, size_t n) {
  ++reads;
  // The hook runs before the check, so it can make this very read fail.
  if (on_read) on_read();
  if (read_errno != 0) return -read_errno;
  return RealFileSystem::Read(fd, buf, n);
}

ssize_t FaultyFileSystem::Write(int fd, const void* buf, size_t n) {
  ++writes;
  if (write_errno != 0 && writes >= write_fails_from) return -write_errno;
  if (disk_room == 0) return -ENOSPC;
  size_t k = n < write_limit ? n : write_limit;
  // With write_limit 10 and disk_room 15, writing 20 bytes takes 10, then 5, then gives ENOSPC.
  if (k > disk_room) k = disk_room;
  ssize_t r = RealFileSystem::Write(fd, buf, k);
  if (r > 0 && disk_room != SIZE_MAX) disk_room -= static_cast<size_t>(r);
  return r;
}

int FaultyFileSystem::Sync(int fd) {
  if (sync_errno != 0) return -sync_errno;
  return RealFileSystem::Sync(fd);
}

int FaultyFileSystem::Close(int fd) {
  ++closes;
  // The real descriptor is closed even when a failure is ordered, so none leaks.
  int r = RealFileSystem::Close(fd);
  return close_errno != 0 ? -close_errno : r;
}

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/qv-test-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  dir = mkdtemp(buf.data());
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string TempDir::Path(const std::string& name) const { return dir + "/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TestProgram::TestProgram(FileSystem* fs) { AttachProgram(p, &console, fs, &signals); }
