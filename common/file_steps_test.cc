#include "common/file_steps.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "common/io_codes.h"
#include "tests/memory_file_system.h"

namespace {

// A file of fs opened for reading and writing, as a step finds it.
struct OpenFile {
  explicit OpenFile(MemoryFileSystem& fs, const std::string& text) : io(&fs) {
    fs.files["/f"] = text;
    f.fd = fs.OpenAt(AT_FDCWD, "/f", O_RDWR, 0);
    f.name = "f";
    fs.ops.clear();
  }
  IoState io;
  TextFile f;
};

// A write goes on after a partial count; what the disk or the system
// refuses comes back as the code, and a Ctrl-C as -EINTR, with
// what the file took in *done.
TEST(WriteOut, PartialCountsGoOnAndFailuresGiveTheirCodes) {
  struct Case {
    const char* name;
    bool short_write;
    int err;
    int code;
    size_t done;
  };
  const Case cases[] = {
      {"written whole", false, 0, 0, 10},
      {"the disk fills after half", true, 0, kDiskFull, 5},
      {"an I/O error", false, EIO, CodeForErrno(EIO, false), 0},
      {"a Ctrl-C", false, EINTR, -EINTR, 0},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    OpenFile t(fs, "");
    fs.short_write = c.short_write;
    fs.fail_at = c.err != 0 || c.short_write ? 1 : 0;
    fs.fail_errno = c.err;
    size_t done = 99;
    EXPECT_EQ(WriteOut(t.io, t.f.fd, "0123456789", 10, &done), c.code) << c.name;
    EXPECT_EQ(done, c.done) << c.name;
    EXPECT_EQ(fs.files["/f"].size(), c.done) << c.name;
  }
}

// Only a Ctrl-Z among the last 128 bytes cuts the file.
TEST(CutAtCtrlZ, OnlyInTheTail) {
  const std::string far = "a\x1A" + std::string(200, 'b');
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"abc\x1A"
       "def",
       "abc"},
      {"abc", "abc"},
      {"", ""},
      {far, far},
      {std::string(300, 'c') + "\x1A\x1A", std::string(300, 'c')},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    OpenFile t(fs, c.before);
    EXPECT_EQ(CutAtCtrlZ(t.io, t.f), 0);
    EXPECT_EQ(fs.files["/f"], c.after) << c.before.size() << " bytes";
  }
}

// The lock file keeps writers apart where there is one; its timeout is
// noted and refused, since only writers can hold it. Every lock a reader
// can take (the file's flock, and its write lock, which a read lock holds
// off) is waited for briefly and gone without; without the lock file or the
// write lock the step is unguarded. No locks at all (ENOLCK) is no failure;
// a Ctrl-C gives back what was had.
TEST(LockForStep, TheLocksAndTheirWaits) {
  struct Case {
    const char* name;
    bool lock_file;
    int fail_at;  // the lock operation that fails
    int err;
    int result;
    bool own_locked;
    bool guarded;
    DataNote note;
  };
  const Case cases[] = {
      {"the lock file and the flock", true, 0, 0, 0, true, true, kNoNote},
      {"a reader holds the file", true, 2, ETIMEDOUT, 0, false, true, kNoNote},
      {"a writer holds the lock file", true, 1, ETIMEDOUT, -EACCES, false, false, kLockTimedOut},
      {"no lock file: the flock and the write lock", false, 0, 0, 0, true, true, kNoNote},
      {"no lock file, a reader's flock", false, 1, ETIMEDOUT, 0, true, true, kNoNote},
      {"no lock file, a read lock holds the write lock off", false, 2, ETIMEDOUT, 0, true, false,
       kNoNote},
      {"no locks on this file system", false, 1, ENOLCK, 0, true, true, kNoNote},
      {"a Ctrl-C ends the wait for the write lock", false, 2, EINTR, -EINTR, false, false, kNoNote},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    OpenFile t(fs, "x");
    fs.files["/QV-RS.LCK"] = "";
    if (c.lock_file) {
      t.io.writers.file = fs.OpenAt(AT_FDCWD, "/QV-RS.LCK", O_RDWR, 0);
      t.io.writers.name = "/QV-RS.LCK";
    }
    fs.ops.clear();
    fs.fail_at = c.fail_at;
    fs.fail_errno = c.err;
    StepLocks locks;
    EXPECT_EQ(LockForStep(t.io, t.f, &locks), c.result) << c.name;
    EXPECT_EQ(locks.own, c.own_locked) << c.name;
    EXPECT_EQ(locks.guarded, c.guarded) << c.name;
    EXPECT_EQ(t.io.note, c.note) << c.name;
    for (const MemoryFileSystem::Op& op : fs.ops) {
      EXPECT_TRUE(op.kind != MemoryFileSystem::kLockWrite || !c.lock_file) << c.name;
      bool own = op.kind == MemoryFileSystem::kLock && op.path == "/f";
      if (op.kind == MemoryFileSystem::kLockWrite || own) {
        EXPECT_EQ(op.flags, kReaderLockWaitMs) << c.name;  // the lock's wait
      }
    }
    if (c.result != 0) {
      EXPECT_FALSE(t.io.writers.held) << c.name;
    }
    UnlockForStep(t.io, t.f, &locks);
    EXPECT_FALSE(t.io.writers.held) << c.name;
  }
}

// A data file is taken only as a regular file at its name: a link, a FIFO
// or a device there is access denied, and no handle is left open. O_CREAT
// opens what stands there as it is.
TEST(OpenDataHandle, OnlyARegularFileAtItsName) {
  MemoryFileSystem fs;
  IoState io(&fs);
  fs.dirs.insert("/d");
  fs.files["/d/log"] = "old";
  fs.links.insert("/d/link");
  fs.specials.insert("/d/fifo");
  for (const char* name : {"/d/link", "/d/fifo"}) {
    EXPECT_EQ(OpenDataHandle(io, AT_FDCWD, name, O_RDWR), -EACCES) << name;
    EXPECT_EQ(OpenDataHandle(io, AT_FDCWD, name, O_RDWR | O_CREAT), -EACCES) << name;
  }
  EXPECT_EQ(fs.open_handles, 0);
  int fd = OpenDataHandle(io, AT_FDCWD, "/d/log", O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fs.files["/d/log"], "old");
  fs.Close(fd);
  fd = OpenDataHandle(io, AT_FDCWD, "/d/new", O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fs.files.count("/d/new"), 1u);
  fs.Close(fd);
}

}  // namespace
