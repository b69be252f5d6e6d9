#include "common/foreign_links.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/memory_file_system.h"

namespace {

constexpr unsigned kRunner = 1000;
constexpr unsigned kStranger = 2000;

// A tree of the runner's with links of three owners: /own (the runner's
// directory), /open (a directory 0777 of root's), /t (a directory).
struct Tree {
  Tree() {
    fs.run_owner = kRunner;
    for (const char* d : {"/own", "/open", "/t"}) fs.dirs.insert(d);
    fs.meta["/open"] = MemoryFileSystem::Meta{0, 0, 0777, 1};
  }
  size_t files_made() const { return fs.files.size(); }
  void Link(const std::string& at, const std::string& text, unsigned uid) {
    fs.links.insert(at);
    fs.link_texts[at] = text;
    fs.meta[at] = MemoryFileSystem::Meta{uid, uid, 0777, 1};
  }
  // The link found for path ("" when the file was opened), or the error.
  std::string Found(const char* path) {
    IoState io(&fs);
    char found[64] = "";
    bool foreign = false;
    int fd = OpenWalkedForWriting(io, path, &foreign, found, sizeof found);
    if (fd >= 0) fs.Close(fd);
    EXPECT_EQ(fs.open_handles, 0) << path;
    return fd >= 0 ? std::string() : foreign ? std::string(found) : "error " + std::to_string(-fd);
  }
  MemoryFileSystem fs;
};

// Every link on the way counts, those in a link's text too, each by the
// rule of where it was met; ".." is taken as the kernel takes it.
TEST(OpenWalkedForWriting, EveryLinkOnTheWay) {
  Tree t;
  t.Link("/open/hers", "/t", kStranger);
  t.Link("/open/roots", "/open/hers", 0);
  t.Link("/own/mine", "../open/roots", kRunner);
  t.Link("/own/given", "/t/x", kStranger);  // in a directory only the runner writes
  EXPECT_EQ(t.Found("/open/hers/x"), "/open/hers");
  EXPECT_EQ(t.Found("/open/roots/x"), "/open/hers");
  EXPECT_EQ(t.Found("/own/mine/x"), "/open/hers");
  EXPECT_EQ(t.Found("/own/../open/./hers"), "/open/hers");
  EXPECT_EQ(t.Found("/t/../open/hers/../hers"), "/open/hers");
  EXPECT_EQ(t.files_made(), 0u);
  EXPECT_EQ(t.Found("/own/given"), "");
  EXPECT_EQ(t.fs.files.count("/t/x"), 1u);  // made where her link in his own directory led
  EXPECT_EQ(t.Found("/open/new.csv"), "");
  t.fs.run_owner = 0;  // root: every stranger's link counts
  EXPECT_EQ(t.Found("/own/given"), "/own/given");
}

// A loop of links ends as the kernel ends it; a link that cannot be read
// is an error, not a pass.
TEST(OpenWalkedForWriting, LoopsAndUnreadableLinks) {
  Tree t;
  t.Link("/own/a", "b", kRunner);
  t.Link("/own/b", "/own/a", kRunner);
  EXPECT_EQ(t.Found("/own/a"), "error " + std::to_string(ELOOP));
  t.Link("/own/long", std::string(5000, 'x'), kRunner);
  EXPECT_EQ(t.Found("/own/long/y"), "error " + std::to_string(ENAMETOOLONG));
}

// What another user swaps in between the look at a name and its opening
// is looked at anew: her link to a file of root's, put where the export
// was a file or was missing, is refused, and the file is never opened.
TEST(OpenWalkedForWriting, ALinkSwappedInAfterTheLookIsJudged) {
  for (bool was_there : {true, false}) {
    Tree t;
    t.fs.files["/t/secret"] = "root's";
    if (was_there) t.fs.files["/open/out"] = "old";
    bool swapped = false;
    t.fs.before_op = [&](const MemoryFileSystem::Op& op) {
      if (swapped || op.kind != MemoryFileSystem::kOpen || op.path != "/open/out" ||
          (op.flags & O_PATH) != 0) {
        return;
      }
      swapped = true;  // between the look (O_PATH) and the opening
      t.fs.files.erase("/open/out");
      t.Link("/open/out", "/t/secret", kStranger);
    };
    EXPECT_EQ(t.Found("/open/out"), "/open/out") << was_there;
    EXPECT_TRUE(swapped) << "the swap took effect";
    EXPECT_EQ(t.fs.files["/t/secret"], "root's");
  }
}

// A link on /proc (a handle's, as /dev/stdout leads to) is opened through,
// never by its text, and only behind components of root's or the runner's.
TEST(OpenWalkedForWriting, ProcsLinksOnlyBehindTrustedComponents) {
  Tree t;
  for (const char* d : {"/proc", "/proc/fd"}) t.fs.dirs.insert(d);
  t.fs.files["/t/pipe"] = "";
  t.Link("/proc/fd/1", "/t/pipe", kRunner);
  t.Link("/own/stdout", "/proc/fd/1", 0);
  t.fs.dirs.insert("/own/hers");
  t.fs.meta["/own/hers"] = MemoryFileSystem::Meta{kStranger, kStranger, 0755, 1};
  EXPECT_EQ(t.Found("/own/stdout"), "");
  EXPECT_EQ(t.Found("/own/hers/../../proc/fd/1"), "/proc/fd/1");
}

}  // namespace
