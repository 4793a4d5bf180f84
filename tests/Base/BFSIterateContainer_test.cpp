#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "BFSIterateContainer.h"
#include "FewOpenFiles.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

typedef std::set<std::pair<std::string, uint32_t>> Seen;  // name, level

bool Record(bool, uint32_t level, const HostCatalogInfo* info, const HostFileRef*, const char* name, void* data) {
  auto* seen = static_cast<Seen*>(data);
  std::string n = name ? name : "?";
  if (info->nodeFlags & kHostNodeIsDirectory) n += "/";
  seen->insert({n, level});
  return false;  // not consulted
}

// top/{a.txt, .hidden, sub/{b.txt, deeper/c.txt}, loop -> top}
class TreeWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Ok());
    top_ = tmp_.Path();
    ASSERT_EQ(mkdir((top_ + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top_ + "/sub/deeper").c_str(), 0700), 0);
    for (const char* f : {"/a.txt", "/.hidden", "/sub/b.txt", "/sub/deeper/c.txt"})
      ASSERT_NO_FATAL_FAILURE(testsupport::Touch(top_ + f));
    ASSERT_EQ(symlink(top_.c_str(), (top_ + "/loop").c_str()), 0);
    ASSERT_TRUE(HostFileRef_FromPath(top_.c_str(), &ref_));
  }
  testsupport::TempFolder tmp_{"bfsiter_test"};
  std::string top_;
  HostFileRef ref_;
};

TEST_F(TreeWalk, DepthOneReportsDirectItems) {
  Seen seen;
  EXPECT_EQ(FSIterateContainer(ref_, 1, 0, true, Record, &seen), 0);
  EXPECT_EQ(seen, (Seen{{"a.txt", 1}, {".hidden", 1}, {"sub/", 1}, {"loop", 1}}));
}

TEST_F(TreeWalk, UnlimitedWalkDoesNotFollowLinks) {
  Seen seen;
  EXPECT_EQ(FSIterateContainer(ref_, 0, 0, true, Record, &seen), 0);
  EXPECT_EQ(seen, (Seen{{"a.txt", 1}, {".hidden", 1}, {"sub/", 1}, {"loop", 1}, {"b.txt", 2},
                        {"deeper/", 2}, {"c.txt", 3}}));
  // From a path, without names, two levels: four items, then sub's two.
  int calls[4] = {0, 0, 0, 0};
  auto count = [](bool, uint32_t level, const HostCatalogInfo*, const HostFileRef*, const char* name,
                  void* data) {
    EXPECT_EQ(name, nullptr);
    static_cast<int*>(data)[level < 4 ? level : 0]++;
    return true;
  };
  EXPECT_TRUE(RecursiveMacDir(top_.c_str(), 2, count, calls));
  EXPECT_EQ(calls[1], 4);
  EXPECT_EQ(calls[2], 2);
  EXPECT_EQ(calls[3], 0);
  EXPECT_FALSE(RecursiveMacDir((top_ + "/nothing").c_str(), 0, count, calls));
}

TEST_F(TreeWalk, UnreadableFolderStopsTheWalkAboveIt) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ASSERT_EQ(chmod((top_ + "/sub/deeper").c_str(), 0), 0);
  Seen seen;
  EXPECT_EQ(FSIterateContainer(ref_, 0, 0, true, Record, &seen), 0);
  EXPECT_TRUE(seen.count({"deeper/", 2}));
  EXPECT_FALSE(seen.count({"c.txt", 3}));
}

}  // namespace

namespace {

// A folder that vanishes between being listed and being opened ends the walk
// with its status at every level above it.
TEST_F(TreeWalk, FolderThatCannotBeOpenedEndsTheWalk) {
  struct Data {
    std::string top;
    Seen seen;
  } data{top_, {}};
  auto removeDeeper = [](bool, uint32_t level, const HostCatalogInfo* info, const HostFileRef*, const char* name,
                         void* p) {
    auto* d = static_cast<Data*>(p);
    d->seen.insert({name, level});
    if (std::string(name) == "deeper" && (info->nodeFlags & kHostNodeIsDirectory)) {
      std::string cmd = "rm -rf '" + d->top + "/sub/deeper'";
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
    return true;
  };
  EXPECT_EQ(FSIterateContainer(ref_, 0, 0, true, removeDeeper, &data), kHostCatFileNotFound);
  EXPECT_TRUE(data.seen.count({"deeper", 2}));
}

}  // namespace

namespace {

// A chain of folders far deeper than the files the process may still open,
// each level holding a file and the next folder: the walk succeeds and
// reports every item at its level. A walk that kept each level's iterator
// open while it went down would fail half-way.
TEST(TreeWalkDeep, AChainDeeperThanTheOpenFilesIsWalkedWhole) {
  testsupport::TempFolder tmp("bfsiter_deep");
  ASSERT_TRUE(tmp.Ok());
  const int kLevels = 300;
  std::string p = tmp.Path();
  for (int i = 1; i <= kLevels; ++i) {
    p += "/d";
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    testsupport::Touch(p + "/f.txt");
  }
  HostFileRef top;
  ASSERT_TRUE(HostFileRef_FromPath(tmp.Path().c_str(), &top));
  Seen seen;
  int16_t status = -1;
  {
    testsupport::FewOpenFiles limit(40);
    ASSERT_TRUE(limit.Ok());
    status = FSIterateContainer(top, 0, 0, true, Record, &seen);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kLevels));
  EXPECT_TRUE(seen.count({"d/", 1}));
  EXPECT_TRUE(seen.count({"f.txt", kLevels + 1}));
  EXPECT_TRUE(seen.count({"d/", kLevels}));
}

}  // namespace
