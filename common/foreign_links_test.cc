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
  void Link(const std::string& at, const std::string& text, unsigned uid) {
    fs.links.insert(at);
    fs.link_texts[at] = text;
    fs.meta[at] = MemoryFileSystem::Meta{uid, uid, 0777, 1};
  }
  // The link found for path ("" for none), or the error.
  std::string Found(const char* path, bool everywhere = false) {
    IoState io(&fs);
    char found[64] = "";
    int r = FindForeignLink(io, path, everywhere, found, sizeof found);
    return r == 1 ? std::string(found) : r == 0 ? std::string() : "error " + std::to_string(-r);
  }
  MemoryFileSystem fs;
};

// Every link on the way counts, those in a link's text too, each by the
// rule of where it was met; ".." is taken as the kernel takes it.
TEST(FindForeignLink, EveryLinkOnTheWay) {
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
  EXPECT_EQ(t.Found("/own/given"), "");
  EXPECT_EQ(t.Found("/own/given", true), "/own/given");
  EXPECT_EQ(t.Found("/open/new.csv"), "");
  t.fs.run_owner = 0;  // root: every stranger's link counts
  EXPECT_EQ(t.Found("/own/given"), "/own/given");
}

// A loop of links ends as the kernel ends it; a link that cannot be read
// is an error, not a pass.
TEST(FindForeignLink, LoopsAndUnreadableLinks) {
  Tree t;
  t.Link("/own/a", "b", kRunner);
  t.Link("/own/b", "/own/a", kRunner);
  EXPECT_EQ(t.Found("/own/a"), "error " + std::to_string(ELOOP));
  t.Link("/own/long", std::string(5000, 'x'), kRunner);
  EXPECT_EQ(t.Found("/own/long/y"), "error " + std::to_string(ENAMETOOLONG));
}

}  // namespace
