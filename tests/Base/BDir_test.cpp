#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "BDir.h"
#include "BPath.h"
#include "FewOpenFiles.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using testsupport::Touch;

// A scratch folder with a.txt, b.TXT, .hidden and sub/ (holding c.txt and
// deeper/d.txt).
class BDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Ok());
    dir_ = tmp_.Path();
    Touch(dir_ + "/a.txt");
    Touch(dir_ + "/b.TXT");
    Touch(dir_ + "/.hidden");
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    Touch(dir_ + "/sub/c.txt");
    ASSERT_EQ(mkdir((dir_ + "/sub/deeper").c_str(), 0700), 0);
    Touch(dir_ + "/sub/deeper/d.txt");
  }
  std::set<std::string> List(const char* pattern, int flags) {
    std::set<std::string> names;
    BDir d{BString(dir_.c_str())};
    BString name;
    for (bool ok = d.GetFirst(&name, BString(pattern), flags); ok; ok = d.GetNext(&name))
      names.insert(name.c_str());
    return names;
  }

  testsupport::TempFolder tmp_{"bdir_test"};
  std::string dir_;
};

using Names = std::set<std::string>;

TEST_F(BDirTest, ListingSelectsByKindAndPattern) {
  struct Case {
    const char* pattern;
    int flags;
    Names expected;
  } cases[] = {
      {"*.txt", kBDirFiles, {"a.txt"}},
      {"*", kBDirFiles | kBDirHidden, {"a.txt", "b.TXT", ".hidden"}},
      {"", kBDirFolders, {"sub"}},
      {"", kBDirFiles | kBDirFolders, {"a.txt", "b.TXT", "sub"}},
      {"*.*", kBDirFolders, {"sub"}},  // "*.*" passes names without a dot
      {"?.*", kBDirFiles, {"a.txt", "b.TXT"}},
      {"", kBDirFolders | kBDirDots, {".", "..", "sub"}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.pattern, c.flags), c.expected) << c.pattern << " " << c.flags;
}

TEST_F(BDirTest, GetFirstRestartsAndHandlesNullName) {
  BDir d{BString(dir_.c_str())};
  EXPECT_TRUE(d.IsOpened());
  EXPECT_FALSE(d.GetFirst(nullptr, BString("*.txt"), kBDirFiles));
  BString name;
  ASSERT_TRUE(d.GetNext(&name));  // the pattern set above applies
  EXPECT_STREQ(name.c_str(), "a.txt");
  EXPECT_FALSE(d.GetNext(&name));
  ASSERT_TRUE(d.GetFirst(&name, BString("*.txt"), kBDirFiles));
  EXPECT_STREQ(name.c_str(), "a.txt");
  EXPECT_STREQ(BDir(BString((dir_ + "//").c_str())).GetName().c_str(), dir_.c_str());
}

TEST_F(BDirTest, UnreadableFolderListsNothing) {
  BDir missing{BString((dir_ + "/nope").c_str())};
  BString name;
  EXPECT_TRUE(missing.IsOpened());
  EXPECT_FALSE(missing.GetFirst(&name, BString(), kBDirFiles | kBDirFolders));
  EXPECT_FALSE(BDir::Exists(BString((dir_ + "/nope").c_str())));
  EXPECT_FALSE(BDirExists(BString((dir_ + "/a.txt").c_str())));
  EXPECT_TRUE(BDirExists(BString(dir_.c_str())));
  EXPECT_FALSE(BDir().IsOpened());
}

TEST(BMatchWildTest, Patterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool hidden;
    bool match;
  } cases[] = {
      {"a?c", "abc", false, true},     {"a?c", "ac", false, false},
      {"a\\*", "a*", false, true},     {"a\\*", "ab", false, false},
      {"*.*", "README", false, false}, {"*.*", "a.b", false, true},
      {"*", ".profile", true, false},  {"", ".profile", true, false},
      {"", "", false, true},           {"*", "", false, false},
      {"a\\", "a", false, false},      {"*\\", "ab", false, false},
      {"A*", "abc", false, false},     {"**b*c", "xxbyc", false, true},
      {"*ab", "aab", false, true},     {"*a?c*d", "xabcabxcd", false, true},
      {"*.txt", "a.txt.bak", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bMatchWild(BString(c.pattern), BString(c.name), c.hidden), c.match)
        << c.pattern << " vs " << c.name;
}

// Records the calls of a path walk; answers from a table.
class RecordingTraverser : public BDirTraverser {
 public:
  int OnFile(const BString& p) override {
    calls.push_back("F " + std::string(p.c_str()));
    return fileAnswer;
  }
  int OnFolder(const BString& p) override {
    calls.push_back("D " + std::string(p.c_str()));
    return folderAnswer;
  }
  std::vector<std::string> calls;
  int fileAnswer = 1;
  int folderAnswer = 1;
};

TEST_F(BDirTest, TraverseVisitsFoldersBeforeFiles) {
  BDir d{BString(dir_.c_str())};
  RecordingTraverser t;
  EXPECT_EQ(d.Traverse(t, BString("*.txt"), kBDirFiles | kBDirFolders), 3);
  std::vector<std::string> expected = {"D " + dir_ + "/sub", "D " + dir_ + "/sub/deeper",
                                       "F " + dir_ + "/sub/deeper/d.txt", "F " + dir_ + "/sub/c.txt",
                                       "F " + dir_ + "/a.txt"};
  EXPECT_EQ(t.calls, expected);

  // 0 from OnFolder stops the descent, but the files are still visited.
  RecordingTraverser stop;
  stop.folderAnswer = 0;
  EXPECT_EQ(d.Traverse(stop, BString(""), kBDirFiles | kBDirFolders), 2);
  // 0 from OnFile ends the files of that folder and does not count.
  RecordingTraverser none;
  none.fileAnswer = 0;
  EXPECT_EQ(d.Traverse(none, BString(""), kBDirFiles | kBDirFolders), 0);
}

TEST_F(BDirTest, WalksEndOnLinkCycles) {
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/sub/deeper/up").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir_ + "/dangling").c_str()), 0);
  BDir d{BString(dir_.c_str())};
  RecordingTraverser t;
  // a.txt, b.TXT, c.txt, d.txt and the dangling link (a file).
  EXPECT_EQ(d.Traverse(t, BString(""), kBDirFiles | kBDirFolders), 5);
  EXPECT_NE(std::find(t.calls.begin(), t.calls.end(), "D " + dir_ + "/sub/deeper/up"),
            t.calls.end());
}

// Records reference callbacks; answers per name from a table.
class RefRecorder : public BDirRefTraverser {
 public:
  int OnRef(const BFSRef& ref, const BString& name, int flags) override {
    BPath p;
    EXPECT_TRUE(ref.GetPath(&p));
    EXPECT_EQ(std::string(p.GetPath()).substr(std::string(p.GetPath()).rfind('/') + 1), name.c_str());
    names.push_back(std::string(flags & kBDirFolders ? "D " : "F ") + name.c_str());
    maxDepth = std::max(maxDepth, fDepth);
    for (const auto& a : answers)
      if (a.first == name.c_str()) return a.second;
    return 1;
  }
  void OnPush() override {
    BDirRefTraverser::OnPush();
    ++pushes;
  }
  std::vector<std::pair<std::string, int>> answers;
  std::vector<std::string> names;
  int pushes = 0;
  int maxDepth = 0;
};

TEST_F(BDirTest, RefTraverseCountsFilesAndPairsPushPop) {
  BDir d{BString(dir_.c_str())};
  RefRecorder r;
  // Hidden names are not hidden here: this file system keeps no invisible flag.
  EXPECT_EQ(d.RefTraverse(r, nullptr, 7, true, false), 5);
  EXPECT_EQ(r.fDepth, 0);
  EXPECT_EQ(r.pushes, 2);
  EXPECT_EQ(r.maxDepth, 2);
  EXPECT_EQ(r.names.front(), "D sub");

  RefRecorder foldersOnly;
  foldersOnly.answers = {{"sub", 2}, {"deeper", 2}};
  EXPECT_EQ(d.RefTraverse(foldersOnly, nullptr, 7, false, true), 0);
  EXPECT_EQ(foldersOnly.names, (std::vector<std::string>{"D sub", "D deeper"}));

  // 2 for a folder walks it for folders only; 1 below takes files again.
  RefRecorder two;
  two.answers = {{"sub", 2}};
  EXPECT_EQ(d.RefTraverse(two, nullptr, 7, false, false), 4);
  EXPECT_EQ(std::count(two.names.begin(), two.names.end(), "F c.txt"), 0);
  EXPECT_EQ(std::count(two.names.begin(), two.names.end(), "F d.txt"), 1);
  RefRecorder twoAll;
  twoAll.answers = {{"sub", 2}, {"deeper", 2}};
  EXPECT_EQ(d.RefTraverse(twoAll, nullptr, 7, false, false), 3);
  EXPECT_EQ(std::count(twoAll.names.begin(), twoAll.names.end(), "F d.txt"), 0);

  // -1 skips a folder; the start may be given as a reference.
  RefRecorder skip;
  skip.answers = {{"sub", -1}};
  HostFileRef href;
  ASSERT_TRUE(HostFileRef_FromPath(dir_.c_str(), &href));
  BFSRef start(&href);
  EXPECT_EQ(d.RefTraverse(skip, &start, 3, false, false), 3);
  EXPECT_EQ(skip.pushes, 0);
}

TEST_F(BDirTest, RefTraverseOfUnreadableFolderIsZero) {
  BDir missing{BString((dir_ + "/nope").c_str())};
  RefRecorder r;
  EXPECT_EQ(missing.RefTraverse(r, nullptr, 7, false, false), 0);
  EXPECT_TRUE(r.names.empty());
  BDir never;
  EXPECT_EQ(never.RefTraverse(r, nullptr, 7, false, false), 0);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((dir_ + "/sub").c_str(), 0), 0);
    BDir locked{BString((dir_ + "/sub").c_str())};
    BString name;
    EXPECT_FALSE(locked.GetFirst(&name, BString(), 15));
    EXPECT_EQ(locked.RefTraverse(r, nullptr, 7, false, false), 0);
  }
}

TEST_F(BDirTest, RefTraverseEndsOnLinkCycles) {
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/sub/loop").c_str()), 0);
  BDir d{BString(dir_.c_str())};
  RefRecorder r;
  EXPECT_EQ(d.RefTraverse(r, nullptr, 3, false, false), 5);
  EXPECT_EQ(r.fDepth, 0);
}

// L0 ... L8 below the scratch folder, every level holding two links, a and
// b, to the next one, and a file at the bottom: there are 2^8 ways down to
// it. Both walks go down each folder once (a walk along every way would
// double with every level, and a few more levels would never end in
// practice); the links are still reported as folders.
TEST_F(BDirTest, AFolderReachedByManyLinksIsWalkedOnce) {
  const int kLevels = 8;
  auto level = [&](int i) { return dir_ + "/links/L" + std::to_string(i); };
  ASSERT_EQ(mkdir((dir_ + "/links").c_str(), 0700), 0);
  for (int i = 0; i <= kLevels; ++i) ASSERT_EQ(mkdir(level(i).c_str(), 0700), 0);
  for (int i = 0; i < kLevels; ++i)
    for (const char* link : {"/a", "/b"})
      ASSERT_EQ(symlink(level(i + 1).c_str(), (level(i) + link).c_str()), 0);
  Touch(level(kLevels) + "/bottom.txt");

  BDir d{BString(level(0).c_str())};
  RecordingTraverser t;
  EXPECT_EQ(d.Traverse(t, BString(""), kBDirFiles | kBDirFolders), 1);
  EXPECT_EQ(std::count_if(t.calls.begin(), t.calls.end(), [](const std::string& c) { return c[0] == 'D'; }),
            2 * kLevels);

  RefRecorder r;
  EXPECT_EQ(d.RefTraverse(r, nullptr, kBDirFiles | kBDirFolders, true, false), 1);
  EXPECT_EQ(std::count(r.names.begin(), r.names.end(), "F bottom.txt"), 1);
  EXPECT_EQ(r.names.size(), static_cast<size_t>(2 * kLevels + 1));
  EXPECT_EQ(r.fDepth, 0);

  // A folder walked for its folders only is walked again when its files are
  // wanted: L1 through a for folders only, through b with its files.
  RefRecorder mixed;
  mixed.answers = {{"a", 2}};
  EXPECT_EQ(d.RefTraverse(mixed, nullptr, kBDirFiles | kBDirFolders, true, false), 1);
  EXPECT_EQ(std::count(mixed.names.begin(), mixed.names.end(), "F bottom.txt"), 1);
}

// A chain of folders far deeper than the files the process may still open,
// with a file on every tenth level: both walks count every file. A walk
// that kept each level's listing open while it went down would run out of
// open files half-way and count the deeper files as not there.
TEST_F(BDirTest, ADeepChainIsWalkedWithFewOpenFiles) {
  const int kLevels = 300;
  std::string p = dir_ + "/chain";
  ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
  int files = 0;
  for (int i = 1; i <= kLevels; ++i) {
    p += "/d";
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    if (i % 10 == 0) {
      Touch(p + "/f" + std::to_string(i) + ".txt");
      ++files;
    }
  }
  BDir d{BString((dir_ + "/chain").c_str())};
  RecordingTraverser t;
  long walked = 0;
  RefRecorder r;
  long byRefs = 0;
  {
    testsupport::FewOpenFiles limit(40);
    ASSERT_TRUE(limit.Ok());
    walked = d.Traverse(t, BString("*.txt"), kBDirFiles | kBDirFolders);
    byRefs = d.RefTraverse(r, nullptr, kBDirFiles | kBDirFolders, true, false);
  }
  EXPECT_EQ(walked, files);
  EXPECT_EQ(std::count_if(t.calls.begin(), t.calls.end(), [](const std::string& c) { return c[0] == 'D'; }),
            kLevels);
  EXPECT_EQ(byRefs, files);
  EXPECT_EQ(r.fDepth, 0);
}

}  // namespace
