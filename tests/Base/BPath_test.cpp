#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AddressSpaceCap.h"
#include "BPath.h"
#include "BString.h"
#include "HostPathStyles.h"
#include "SanitizedBuild.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// A private scratch folder (canonical, so resolved paths compare as text).
class BPathDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Ok());
    dir_ = tmp_.Path();
  }
  testsupport::TempFolder tmp_{"bpath_test"};
  std::string dir_;
};

}  // namespace

TEST(BPathTest, SpellingsAreConvertedToSlashForm) {
  struct Case {
    const char* text;
    BPath::ePathType type;
    const char* path;
    bool relative;
  } cases[] = {
      {"C:\\dir\\f.txt", BPath::kDetectPath, "/C:/dir/f.txt", false},
      {"dir\\f.txt", BPath::kWindowsPath, "dir/f.txt", true},
      {"\\dir", BPath::kWindowsPath, "//dir", false},
      {"1:\\x", BPath::kWindowsPath, "1:/x", true},  // not a drive letter
      {":a:b", BPath::kDetectPath, "a/b", true},
      {":a/b:c", BPath::kMacPath, "a:b/c", true},  // separators swap roles
      {"/C:x", BPath::kDetectPath, "/C:x", false},
      {"/usr/bin", BPath::kDetectPath, "/usr/bin", false},
      {"rel/x", BPath::kDetectPath, "rel/x", true},
      {"", BPath::kDetectPath, "", true},
      {nullptr, BPath::kDetectPath, "", true},
      {"", BPath::kMacPath, "", true},
  };
  for (const Case& c : cases) {
    BPath p(c.text, c.type, nullptr);
    EXPECT_STREQ(p.GetPath(), c.path) << (c.text ? c.text : "null");
    EXPECT_EQ(p.IsRelative(), c.relative) << (c.text ? c.text : "null");
  }
}

TEST(BPathTest, DetectionTakesStrayColonsAsClassic) {
  // A POSIX text with a colon that is not a drive is read as classic, so its
  // slash is swapped and the first component becomes a volume.
  BPath p("/usr/a:b", BPath::kDetectPath, nullptr);
  EXPECT_FALSE(p.IsRelative());
  BPath asClassic("/usr/a:b", BPath::kMacPath, nullptr);
  EXPECT_STREQ(p.GetPath(), asClassic.GetPath());
  // An absolute classic path starts with a volume name; one that is not
  // mounted is the startup volume.
  BPath v("NoSuchVolumeXyz:dir:f", BPath::kDetectPath, nullptr);
  EXPECT_FALSE(v.IsRelative());
  EXPECT_STREQ(v.GetPath(), "/dir/f");
}

TEST(BPathTest, EmptyPathHasClassicColonAndRootAsFullPath) {
  BPath p("", BPath::kDetectPath, "/base/");
  EXPECT_STREQ(p.GetRootPath(), "/base");
  EXPECT_STREQ(p.GetMacPath(), ":");
  EXPECT_STREQ(p.GetFullPath(), "/base");
  EXPECT_EQ(p.Length(), 0u);

  BPath none;
  EXPECT_EQ(none.GetRootPath(), nullptr);
  EXPECT_STREQ(none.GetFullPath(), "");
  EXPECT_TRUE(none.IsRelative());
}

TEST(BPathTest, RootIsJoinedWithOneSlash) {
  struct Case {
    const char* root;
    const char* text;
    const char* full;
  } cases[] = {
      {"/base/", "x/y", "/base/x/y"},
      {"/base//", "x/y", "/base/x/y"},
      {"/", "x", "x"},  // a root of "/" is the empty text
      {nullptr, "x/y", "x/y"},
  };
  for (const Case& c : cases) {
    BPath p(c.text, BPath::kPosixPath, c.root);
    EXPECT_STREQ(p.GetFullPath(), c.full) << c.text;
  }
  // A relative text that begins with "/" is added to the root as it is.
  BPath p("x", BPath::kPosixPath, "/base/");
  p.SetPath("", BPath::kPosixPath);
  p.AppendPath("/x", BPath::kPosixPath, false);
  EXPECT_TRUE(p.IsRelative());
  EXPECT_STREQ(p.GetFullPath(), "/base/x");
}

TEST(BPathTest, NullStringLeavesNoText) {
  BPath p(static_cast<BString*>(nullptr), BPath::kPosixPath, "/root");
  EXPECT_STREQ(p.GetPath(), "");
  EXPECT_STREQ(p.GetFullPath(), "");
  EXPECT_EQ(p.GetResolvedPath(), nullptr);
  BString s("a/b");
  p.SetPath(&s, BPath::kPosixPath);
  EXPECT_STREQ(p.GetFullPath(), "/root/a/b");
  p.SetPath(static_cast<BString*>(nullptr), BPath::kPosixPath);
  EXPECT_STREQ(p.GetPath(), "a/b");
}

TEST(BPathTest, PascalTextsForClassicType) {
  const unsigned char pascal[] = {4, ':', 'a', ':', 'b', 'X'};
  BPath p(pascal, BPath::kMacPath, nullptr);
  EXPECT_STREQ(p.GetPath(), "a/b");
  const unsigned char ctext[] = "q/r";
  BPath c(ctext, BPath::kPosixPath, nullptr);
  EXPECT_STREQ(c.GetPath(), "q/r");
  BPath m;
  m.SetMacPath(pascal);
  EXPECT_STREQ(m.GetPath(), "a/b");
}

TEST(BPathTest, ClassicFormRoundTrips) {
  const char* texts[] = {"a/b", "../a", "/", "/usr/local/x", "/tmp/a:b/c", "a/.."};
  for (const char* t : texts) {
    BPath p(t, BPath::kPosixPath, nullptr);
    std::string back = HostHFSPathToPOSIXPath(p.GetMacPath());
    EXPECT_EQ(back, t) << t << " -> " << p.GetMacPath();
  }
  EXPECT_STREQ(BPath("a/b", BPath::kPosixPath, nullptr).GetMacPath(), ":a:b");
}

TEST(BPathTest, CopyRecomputesRelativeFlagButAssignmentDoesNot) {
  // A relative text that begins with "/" (made by appending).
  BPath src("", BPath::kPosixPath, "/root");
  src.AppendPath("/x", BPath::kPosixPath, false);
  ASSERT_TRUE(src.IsRelative());

  BPath copied(src);
  EXPECT_FALSE(copied.IsRelative());
  EXPECT_STREQ(copied.GetFullPath(), "/x");
  EXPECT_STREQ(copied.GetRootPath(), "/root");

  BPath assigned;
  assigned = src;
  EXPECT_TRUE(assigned.IsRelative());
  EXPECT_STREQ(assigned.GetFullPath(), "/root/x");
  // Values, not aliases.
  src.SetPath("other", BPath::kPosixPath);
  EXPECT_STREQ(assigned.GetPath(), "/x");
}

// A path set from one of its own derived texts: its full path (to make a
// path under a root absolute), its resolved path or its classic form. Those
// texts are replaced by the new one, so they must be read before they go.
TEST(BPathTest, SetFromItsOwnDerivedTexts) {
  struct Case {
    const char* what;
    const char* text;
    const char* root;
    const char* (*own)(BPath&);
    BPath::ePathType type;
    const char* expected;
    bool relative;
    const char* asPosixBytes;  // the same text set through the byte form, as a POSIX text
  };
  const Case cases[] = {
      {"full path under a root", "x/y.txt", "/base/two", [](BPath& p) { return p.GetFullPath(); }, BPath::kPosixPath,
       "/base/two/x/y.txt", false, "/base/two/x/y.txt"},
      {"full path of an absolute text", "/zz_none/a//b", nullptr, [](BPath& p) { return p.GetFullPath(); },
       BPath::kDetectPath, "/zz_none/a//b", false, "/zz_none/a//b"},
      {"resolved path", "/zz_none/c.d", "/base", [](BPath& p) { return p.GetResolvedPath(); }, BPath::kPosixPath,
       "/zz_none/c.d", false, "/zz_none/c.d"},
      {"classic form", "rel/e.f", "/base", [](BPath& p) { return p.GetMacPath(); }, BPath::kMacPath, "rel/e.f",
       true, ":rel:e.f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BPath p(c.text, BPath::kPosixPath, c.root);
    p.SetPath(c.own(p), c.type);
    EXPECT_STREQ(c.expected, p.GetPath());
    EXPECT_EQ(c.relative, p.IsRelative());
    BPath viaBytes(c.text, BPath::kPosixPath, c.root);
    viaBytes.SetPath(reinterpret_cast<const unsigned char*>(c.own(viaBytes)), BPath::kPosixPath);
    EXPECT_STREQ(c.asPosixBytes, viaBytes.GetPath());
  }
}

// The same with a text far longer than any real path, whose storage the
// system takes back at once when it is freed: reading it afterwards would
// end the program.
TEST(BPathDeathTest, SetFromItsOwnLongFullPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto setFromOwnFullPath = [] {
    const std::string text = "/zz_" + std::string(40u << 20, 'a');
    BPath p(text.c_str(), BPath::kPosixPath, nullptr);
    p.SetPath(p.GetFullPath(), BPath::kPosixPath);
    _exit(text == p.GetPath() && text == p.GetFullPath() ? 0 : 1);
  };
  EXPECT_EXIT(setFromOwnFullPath(), ::testing::ExitedWithCode(0), "");
}

// A copy of a path goes to another thread (a frame's files to the render
// and transfer threads, received files back to the window thread) while
// the source stays in use: the copy holds texts of its own, whichever way
// it was made, so each thread copies and drops its path without touching
// the other's. (The threaded part is for the thread sanitizer.)
TEST(BPathThreads, ACopyHandedToAnotherThreadSharesNoTextWithItsSource) {
  const struct {
    const char* name;
    void (*make)(const BPath& source, std::unique_ptr<BPath>* copy);
  } ways[] = {
      {"copied", [](const BPath& source, std::unique_ptr<BPath>* copy) { copy->reset(new BPath(source)); }},
      {"assigned",
       [](const BPath& source, std::unique_ptr<BPath>* copy) {
         copy->reset(new BPath);
         **copy = source;
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    BPath source("frames/a 1.xml", BPath::kPosixPath, "/queue/temp");
    source.GetMacPath();  // made on demand: made here, so it is copied too
    std::unique_ptr<BPath> handed;
    way.make(source, &handed);
    ASSERT_STREQ(handed->GetFullPath(), source.GetFullPath());
    const auto apart = [](const char* a, const char* b) { return a != nullptr && b != nullptr && a != b; };
    EXPECT_TRUE(apart(handed->GetPath(), source.GetPath()));
    EXPECT_TRUE(apart(handed->GetFullPath(), source.GetFullPath()));
    EXPECT_TRUE(apart(handed->GetRootPath(), source.GetRootPath()));
    EXPECT_TRUE(apart(handed->GetMacPath(), source.GetMacPath()));

    std::thread other([&handed] {
      for (int i = 0; i < 2000; ++i) {
        BPath again;
        again = *handed;
      }
      handed.reset();
    });
    for (int i = 0; i < 2000; ++i) {
      BPath again;
      again = source;
    }
    other.join();
    EXPECT_STREQ(source.GetFullPath(), "/queue/temp/frames/a 1.xml");
  }
}

TEST(BPathTest, Splitting) {
  BPath p("/a/b.c/file.tar.gz", BPath::kPosixPath, nullptr);
  BString s;
  p.GetFolder(&s);
  EXPECT_STREQ(s.c_str(), "/a/b.c");
  p.GetFileName(&s, false);
  EXPECT_STREQ(s.c_str(), "file.tar");
  p.GetFileName(&s, true);
  EXPECT_STREQ(s.c_str(), "file.tar.gz");
  p.GetExtension(&s);
  EXPECT_STREQ(s.c_str(), "gz");

  BPath r("sub/f", BPath::kPosixPath, "/root");
  r.GetFolderFullPath(&s);
  EXPECT_STREQ(s.c_str(), "/root/sub");
  r.GetFolder(&s);
  EXPECT_STREQ(s.c_str(), "sub");

  BPath none(static_cast<BString*>(nullptr), BPath::kPosixPath);
  s = "junk";
  none.GetFileName(&s, true);
  EXPECT_STREQ(s.c_str(), "");
}

TEST(BPathTest, AppendJoinsWithOneSlash) {
  struct Case {
    const char* start;
    const char* add;
    BPath::ePathType type;
    const char* result;
  } cases[] = {
      {"a/b/", "c", BPath::kPosixPath, "a/b/c"},
      {"a/b/", "/c", BPath::kPosixPath, "a/b/c"},
      {"a/b", "c", BPath::kPosixPath, "a/b/c"},
      {"a", "c\\d", BPath::kWindowsPath, "a/c/d"},
      {"a", ":c:d", BPath::kMacPath, "a/c/d"},
      {"a", "x:y", BPath::kDetectPath, "a/x:y"},  // no detection here
      {"", "c", BPath::kPosixPath, "c"},
      {"a", "", BPath::kPosixPath, "a"},
  };
  for (const Case& c : cases) {
    BPath p(c.start, BPath::kPosixPath, nullptr);
    p.AppendPath(c.add, c.type, false);
    EXPECT_STREQ(p.GetPath(), c.result) << c.start << " + " << c.add;
    EXPECT_TRUE(p.IsRelative());
  }
  BPath base("/x", BPath::kPosixPath, nullptr);
  BPath other("y/z", BPath::kPosixPath, nullptr);
  base.AppendPath(&other, false);
  EXPECT_STREQ(base.GetFullPath(), "/x/y/z");
}

TEST(BPathTest, MoveUpOneFolder) {
  struct Case {
    const char* text;
    const char* root;
    const char* result;
    const char* removed;
  } cases[] = {
      {"/zz_a/b", nullptr, "/zz_a", "b"},
      {"/zz_a", nullptr, "/", "zz_a"},
      {"/", nullptr, "/", ""},
      {"a/b/", nullptr, "a", "b"},
      {"/zz_a/b///", nullptr, "/zz_a", "b"},
      {"a//", nullptr, "", "a"},
      {"////", nullptr, "/", ""},
      {"name", nullptr, "", "name"},
      {"name", "/zz_r/s", "/zz_r/s", "name"},  // climbs via the absolute full path
  };
  for (const Case& c : cases) {
    BPath p(c.text, BPath::kPosixPath, c.root);
    BString removed("junk");
    p.MoveUpOneFolder(&removed);
    EXPECT_STREQ(p.GetPath(), c.result) << c.text;
    EXPECT_STREQ(removed.c_str(), c.removed) << c.text;
  }
  BPath p("/zz_a/b", BPath::kPosixPath, nullptr);
  p.MoveUpOneFolder(nullptr);
  EXPECT_STREQ(p.GetPath(), "/zz_a");
}

// A name from a scene file may end in any number of slashes. Moving up
// from it takes memory and work in proportion to its length: here 300,000
// slashes within 4 GB of address space (each slash taking a pass and a
// copy of the text would want some 45 GB).
TEST(BPathDeathTest, MovingUpPastManyTrailingSlashesStaysSmall) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the cap";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string text = "/zz_a/b" + std::string(300000, '/');
  auto moveUpWithinCap = [&text] {
    struct rlimit cap;
    cap.rlim_cur = cap.rlim_max = 4UL << 30;
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
    BPath p(text.c_str(), BPath::kPosixPath, nullptr);
    BString removed;
    p.MoveUpOneFolder(&removed);
    _exit(std::string(p.GetPath()) == "/zz_a" && std::string(removed.c_str()) == "b" ? 0 : 1);
  };
  EXPECT_EXIT(moveUpWithinCap(),
      ::testing::ExitedWithCode(0), "");
#endif
}

// The folder window's opener is started and its end collected on a thread
// of its own; when no thread can be started (no room for its stack) the call
// still returns instead of ending the program.
TEST(BPathTest, ShowInFinderReturnsWhenNoThreadCanStart) {
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "no address space cap under a sanitizer";
  testsupport::TempFolder bin("showinfinder");
  ASSERT_TRUE(bin.Ok());
  bin.WriteFile("xdg-open", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(bin.File("xdg-open").c_str(), 0755), 0);
  const std::string folder = bin.Path();
  auto showWithoutRoomForAThread = [&folder] {
    setenv("PATH", folder.c_str(), 1);
    setenv("DISPLAY", ":99", 1);
    const BPath shown(folder.c_str(), BPath::kPosixPath, nullptr);
    if (!testsupport::CapAddressSpaceAbove(256 << 10)) _exit(2);
    shown.ShowInFinder();
    _exit(0);
  };
  EXPECT_EXIT(showWithoutRoomForAThread(), ::testing::ExitedWithCode(0), "");
}

TEST(BPathTest, ForceExtension) {
  struct Case {
    const char* text;
    bool replace;
    const char* result;
  } cases[] = {
      {"/x/file.TXT", true, "/x/file.TXT"},
      {"/x/file.jpg", true, "/x/file.txt"},
      {"/d.e/file", true, "/d.e/file.txt"},
      {"a.jpg", false, "a.jpg.txt"},
      {".profile", true, ".profile.txt"},  // a leading dot is no extension dot
  };
  for (const Case& c : cases) {
    BPath p(c.text, BPath::kPosixPath, nullptr);
    p.ForceExtension(BString("txt"), c.replace);
    EXPECT_STREQ(p.GetPath(), c.result) << c.text;
  }
}

TEST(BPathTest, ForceUniqueNameKeepsFolderAndExtension) {
  BPath p("/zz_q/name.ext", BPath::kPosixPath, nullptr);
  p.ForceUniqueName();
  std::string s = p.GetPath();
  EXPECT_EQ(s.rfind("/zz_q/name_", 0), 0u) << s;
  EXPECT_EQ(s.substr(s.size() - 4), ".ext");
  BPath q("/zz_q/name.ext", BPath::kPosixPath, nullptr);
  q.ForceUniqueName();
  EXPECT_STRNE(p.GetPath(), q.GetPath());
  BPath bare("/zz_q/bare", BPath::kPosixPath, nullptr);
  bare.ForceUniqueName();
  EXPECT_EQ(std::string(bare.GetPath()).back(), '.');

  // An item of the root folder stays in it, and a relative one stays
  // relative, in its own folder.
  struct Case {
    const char* text;
    const char* root;
    const char* begins;
    bool relative;
  };
  const Case cases[] = {
      {"/zz_top.txt", nullptr, "/zz_top_", false},
      {"zz_here.txt", nullptr, "zz_here_", true},
      {"sub/zz_in.txt", nullptr, "sub/zz_in_", true},
      {"zz_rooted.txt", "/zz_base", "/zz_base/zz_rooted_", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BPath unique(c.text, BPath::kPosixPath, c.root);
    unique.ForceUniqueName();
    const std::string text = unique.GetPath();
    EXPECT_EQ(0u, text.rfind(c.begins, 0)) << text;
    EXPECT_EQ(".txt", text.substr(text.size() - 4));
    EXPECT_EQ(c.relative, unique.IsRelative());
  }
}

TEST(BPathTest, MakeRelative) {
  struct Case {
    const char* full;
    bool ok;
    const char* result;
  } cases[] = {
      {"/base/sub/f", true, "sub/f"},
      {"/basement/f", false, "/basement/f"},
      {"/base", true, ""},
      {"/other", false, "/other"},
  };
  for (const Case& c : cases) {
    BPath p(c.full, BPath::kPosixPath, "/Base");
    EXPECT_EQ(p.MakeRelative(), c.ok) << c.full;
    EXPECT_STREQ(p.GetPath(), c.result) << c.full;
    EXPECT_EQ(p.IsRelative(), c.ok) << c.full;
  }
  BPath rel("x", BPath::kPosixPath, "/Base");
  EXPECT_FALSE(rel.MakeRelative());
  BPath noRoot("/base/x", BPath::kPosixPath, nullptr);
  EXPECT_FALSE(noRoot.MakeRelative());
}

TEST(BPathTest, SameAsAndChildOf) {
  BPath a("/zz_a/b/", BPath::kPosixPath, nullptr), b("/ZZ_A/B", BPath::kPosixPath, nullptr);
  EXPECT_TRUE(a.SameAs(b));
  EXPECT_TRUE(a.SameAs(&b));
  EXPECT_FALSE(a.SameAs(BPath("/zz_a/bc", BPath::kPosixPath, nullptr)));
  EXPECT_FALSE(a.SameAs(BPath("/zz_a", BPath::kPosixPath, nullptr)));

  struct Case {
    const char* child;
    const char* folder;
    bool in;
  } cases[] = {
      {"/zz_a/b", "/zz_a", true}, {"/zz_a", "/zz_a", true},   {"/zz_ab", "/zz_a", false},
      {"/zz_a", "/zz_a/", true},  {"/zz_a/b", "/", true},     {"/zz", "/zz_a", false},
  };
  for (const Case& c : cases) {
    BPath child(c.child, BPath::kPosixPath, nullptr), folder(c.folder, BPath::kPosixPath, nullptr);
    EXPECT_EQ(child.ChildOf(&folder, false), c.in) << c.child << " in " << c.folder;
    EXPECT_EQ(child.ChildOf(&folder, true), c.in) << c.child << " in " << c.folder;
  }
  EXPECT_FALSE(a.ChildOf(nullptr, false));
}

TEST_F(BPathDiskTest, FullPathOfExistingItemFollowsLinks) {
  std::string target = dir_ + "/target";
  std::string link = dir_ + "/link";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  BPath p(link.c_str(), BPath::kPosixPath, nullptr);
  EXPECT_STREQ(p.GetPath(), link.c_str());
  EXPECT_STREQ(p.GetFullPath(), target.c_str());
  EXPECT_STREQ(p.GetResolvedPath(), target.c_str());

  // Without resolution, and for a missing item, the text stays.
  BPath q(dir_.c_str(), BPath::kPosixPath, nullptr);
  q.AppendPath("link", BPath::kPosixPath, false);
  EXPECT_STREQ(q.GetFullPath(), link.c_str());
  q.AppendPath("missing", BPath::kPosixPath, true);
  EXPECT_STREQ(q.GetFullPath(), (link + "/missing").c_str());

  // ChildOf with the given text does not look through the link.
  BPath folder(link.c_str(), BPath::kPosixPath, nullptr);
  BPath inside((link + "/x").c_str(), BPath::kPosixPath, nullptr);
  EXPECT_TRUE(inside.ChildOf(&folder, true));
  EXPECT_FALSE(inside.ChildOf(&folder, false));  // full paths: target vs link/x
}

// ---------------------------------------------------------------------------
// The item on disk and the special folders

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  ASSERT_TRUE(testsupport::WriteBytes(path, text)) << path;
}

using testsupport::ReadBytes;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A scratch folder (canonical) with HOME, the XDG folders and TMPDIR moved
// below it; everything is put back afterwards.
class BPathOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Ok());
    dir_ = tmp_.Path();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
      const char* v = getenv(name);
      saved_.push_back({name, v ? std::string(v) : std::string(), v != nullptr});
    }
    ASSERT_EQ(mkdir((dir_ + "/home").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/tmp").c_str(), 0700), 0);
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.set)
        setenv(s.name, s.value.c_str(), 1);
      else
        unsetenv(s.name);
    }
  }
  BPath P(const std::string& rel) const { return BPath((dir_ + "/" + rel).c_str(), BPath::kPosixPath); }

  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved_;
  testsupport::TempFolder tmp_{"bpathops_test"};
  std::string dir_;
};

TEST_F(BPathOpsTest, CreateDirMakesParentsWithExactModeWhateverTheUmask) {
  mode_t old = umask(027);
  BPath p = P("a/b/c/");
  EXPECT_TRUE(p.CreateDir(0755));
  umask(old);
  for (const char* f : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(ModeOf(dir_ + f), 0755) << f;
  EXPECT_TRUE(p.CreateDir(0700));  // exists: true at once, nothing changed
  EXPECT_EQ(ModeOf(dir_ + "/a/b/c"), 0755);

  WriteFile(dir_ + "/file", "x");
  BPath under = P("file/sub");
  EXPECT_FALSE(under.CreateDir(0755));
  BPath empty;
  EXPECT_FALSE(empty.CreateDir(0755));
}

TEST_F(BPathOpsTest, ExistenceTests) {
  WriteFile(dir_ + "/f", "x");
  EXPECT_TRUE(P("f").FileExists());
  EXPECT_FALSE(P("f").DirExists());
  EXPECT_TRUE(BPath(dir_.c_str(), BPath::kPosixPath).DirExists());
  EXPECT_FALSE(BPath(dir_.c_str(), BPath::kPosixPath).FileExists());
  EXPECT_FALSE(P("missing").FileExists());
  EXPECT_FALSE(P("missing").DirExists());
  // A relative path is taken against its root.
  BPath rel("f", BPath::kPosixPath, dir_.c_str());
  EXPECT_TRUE(rel.FileExists());
}

TEST_F(BPathOpsTest, DeleteThisFileRemovesLinksNotTargets) {
  WriteFile(dir_ + "/target", "keep");
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/link").c_str()), 0);
  P("link").DeleteThisFile(true);
  EXPECT_FALSE(Exists(dir_ + "/link"));
  EXPECT_EQ(ReadBytes(dir_ + "/target"), "keep");

  ASSERT_EQ(mkdir((dir_ + "/d").c_str(), 0700), 0);
  WriteFile(dir_ + "/d/x", "x");
  P("d").DeleteThisFile(true);  // not empty: stays
  EXPECT_TRUE(Exists(dir_ + "/d/x"));
  P("d/x").DeleteThisFile(true);
  P("d").DeleteThisFile(true);
  EXPECT_FALSE(Exists(dir_ + "/d"));
  P("missing").DeleteThisFile(true);  // silent
}

TEST_F(BPathOpsTest, DeleteFilesInDirKeepsSubfoldersAndLinkedFiles) {
  ASSERT_EQ(mkdir((dir_ + "/d").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir_ + "/d/sub").c_str(), 0700), 0);
  WriteFile(dir_ + "/d/file", "x");
  WriteFile(dir_ + "/d/.hidden", "x");
  WriteFile(dir_ + "/d/sub/inner", "x");
  WriteFile(dir_ + "/outside", "keep");
  ASSERT_EQ(symlink((dir_ + "/outside").c_str(), (dir_ + "/d/link").c_str()), 0);
  P("d").DeleteFilesInDir();
  EXPECT_FALSE(Exists(dir_ + "/d/file"));
  EXPECT_FALSE(Exists(dir_ + "/d/.hidden"));
  EXPECT_FALSE(Exists(dir_ + "/d/link"));
  EXPECT_TRUE(Exists(dir_ + "/d/sub/inner"));
  EXPECT_EQ(ReadBytes(dir_ + "/outside"), "keep");
}

TEST_F(BPathOpsTest, MoveAndCopyNeverReplace) {
  WriteFile(dir_ + "/a", "A");
  WriteFile(dir_ + "/b", "B");
  EXPECT_FALSE(P("a").MoveToPath(P("b"), true));
  EXPECT_EQ(ReadBytes(dir_ + "/a"), "A");
  EXPECT_EQ(ReadBytes(dir_ + "/b"), "B");
  EXPECT_FALSE(P("a").CopyTo(P("b")));
  EXPECT_EQ(ReadBytes(dir_ + "/b"), "B");

  EXPECT_TRUE(P("a").MoveToPath(P("c.txt"), true));
  EXPECT_FALSE(Exists(dir_ + "/a"));
  EXPECT_EQ(ReadBytes(dir_ + "/c.txt"), "A");

  // Folders are copied with their contents and permissions.
  ASSERT_EQ(mkdir((dir_ + "/tree").c_str(), 0750), 0);
  ASSERT_EQ(chmod((dir_ + "/tree").c_str(), 0750), 0);
  WriteFile(dir_ + "/tree/x", "X");
  ASSERT_EQ(chmod((dir_ + "/tree/x").c_str(), 0640), 0);
  ASSERT_EQ(symlink("x", (dir_ + "/tree/lx").c_str()), 0);
  EXPECT_TRUE(P("tree").CopyTo(P("copy")));
  EXPECT_EQ(ReadBytes(dir_ + "/copy/x"), "X");
  EXPECT_EQ(ModeOf(dir_ + "/copy"), 0750);
  EXPECT_EQ(ModeOf(dir_ + "/copy/x"), 0640);
  char target[16] = {};
  EXPECT_EQ(readlink((dir_ + "/copy/lx").c_str(), target, sizeof target - 1), 1);
  EXPECT_EQ(ReadBytes(dir_ + "/tree/x"), "X");  // the source stays

  EXPECT_FALSE(moveFile((dir_ + "/none").c_str(), (dir_ + "/n2").c_str()));
  EXPECT_FALSE(copyFile((dir_ + "/none").c_str(), (dir_ + "/n2").c_str()));
  EXPECT_TRUE(copyFile((dir_ + "/b").c_str(), (dir_ + "/b2").c_str()));
  EXPECT_EQ(ReadBytes(dir_ + "/b2"), "B");
}

// A destination named by a bare name (no folder, no root) is an item of the
// current folder, as every other use of a relative path has it; a name with
// a root lies under the root, and one beginning with "/" in the root folder.
TEST_F(BPathOpsTest, BareDestinationNamesLieInTheCurrentFolder) {
  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(0, chdir(dir_.c_str()));
  WriteFile(dir_ + "/one", "ONE");
  WriteFile(dir_ + "/two", "TWO");
  ASSERT_EQ(mkdir((dir_ + "/under").c_str(), 0700), 0);
  const std::string pid = std::to_string(getpid());
  const std::string copied = "zz_copied_" + pid + ".txt";
  const std::string moved = "zz_moved_" + pid + ".txt";

  EXPECT_TRUE(P("one").CopyTo(BPath(copied.c_str(), BPath::kPosixPath, nullptr)));
  EXPECT_TRUE(P("two").MoveToPath(BPath(moved.c_str(), BPath::kPosixPath, nullptr), true));
  EXPECT_TRUE(P("one").CopyTo(BPath("copied under.txt", BPath::kPosixPath, (dir_ + "/under").c_str())));
  const bool leftInRoot = Exists("/" + copied) || Exists("/" + moved);
  unlink(("/" + copied).c_str());
  unlink(("/" + moved).c_str());
  ASSERT_EQ(0, chdir(before));

  EXPECT_FALSE(leftInRoot) << "written into the root folder";
  EXPECT_EQ("ONE", ReadBytes(dir_ + "/" + copied));
  EXPECT_EQ("TWO", ReadBytes(dir_ + "/" + moved));
  EXPECT_FALSE(Exists(dir_ + "/two"));
  EXPECT_EQ("ONE", ReadBytes(dir_ + "/under/copied under.txt"));
}

// A copy is made under a temporary name beside its target first; a target
// whose name is nearly as long as a folder allows must still be reachable,
// and a failed copy must leave nothing of itself in the folder.
TEST_F(BPathOpsTest, CopyToANameAsLongAsTheFolderAllows) {
  ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0700), 0);
  WriteFile(dir_ + "/plain", "plain bytes");
  ASSERT_EQ(mkdir((dir_ + "/tree").c_str(), 0700), 0);
  WriteFile(dir_ + "/tree/inner", "inner bytes");
  ASSERT_EQ(mkdir((dir_ + "/bad").c_str(), 0700), 0);
  WriteFile(dir_ + "/bad/first", "1");
  ASSERT_EQ(mkfifo((dir_ + "/bad/pipe").c_str(), 0600), 0);  // cannot be copied

  const std::string longFile(250, 'f');
  const std::string longTree(250, 't');
  const std::string longBad(250, 'b');
  EXPECT_TRUE(copyFile((dir_ + "/plain").c_str(), (dir_ + "/out/" + longFile).c_str()));
  EXPECT_EQ(ReadBytes(dir_ + "/out/" + longFile), "plain bytes");
  EXPECT_TRUE(P("tree").CopyTo(P("out/" + longTree)));
  EXPECT_EQ(ReadBytes(dir_ + "/out/" + longTree + "/inner"), "inner bytes");
  EXPECT_FALSE(copyFile((dir_ + "/bad").c_str(), (dir_ + "/out/" + longBad).c_str()));
  // A second copy to the same long name finds it taken and changes nothing.
  EXPECT_FALSE(copyFile((dir_ + "/tree/inner").c_str(), (dir_ + "/out/" + longFile).c_str()));
  EXPECT_EQ(ReadBytes(dir_ + "/out/" + longFile), "plain bytes");

  std::vector<std::string> names;
  if (DIR* d = opendir((dir_ + "/out").c_str())) {
    while (struct dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{longFile, longTree}));
}

TEST_F(BPathOpsTest, MoveOfALinkMovesTheLinkUnlessTargetIsAsked) {
  WriteFile(dir_ + "/target", "T");
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/link").c_str()), 0);
  EXPECT_TRUE(P("link").MoveToPath(P("moved"), false));
  struct stat st;
  ASSERT_EQ(lstat((dir_ + "/moved").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(Exists(dir_ + "/target"));
  EXPECT_TRUE(P("moved").MoveToPath(P("moved2"), true));
  EXPECT_FALSE(Exists(dir_ + "/target"));
  EXPECT_EQ(ReadBytes(dir_ + "/moved2"), "T");
}

TEST_F(BPathOpsTest, CreateLinkAndDates) {
  WriteFile(dir_ + "/f", "12345");
  BPath link = P("l");
  EXPECT_TRUE(P("f").CreateLink(&link));
  EXPECT_FALSE(P("f").CreateLink(&link));  // exists
  EXPECT_TRUE(createFileSystemLink((dir_ + "/l2").c_str(), "f"));
  EXPECT_EQ(ReadBytes(dir_ + "/l2"), "12345");

  BPath f = P("f");
  const double when = 700000000.5;  // seconds since 2001
  EXPECT_TRUE(f.SetTime(BPath::kModificationTime, when));
  double got = 0;
  EXPECT_TRUE(f.GetTime(BPath::kModificationTime, got));
  EXPECT_NEAR(got, when, 1e-3);
  long created = -1, modified = -1;
  EXPECT_TRUE(fileTimes(f.GetFullPath(), nullptr, &modified));
  EXPECT_EQ(modified, 700000000L + 978307200L);
  EXPECT_TRUE(fileModTime(f.GetFullPath(), modified));
  EXPECT_TRUE(fileTimes(f.GetFullPath(), &created, nullptr));
  unsigned long long size = 0;
  EXPECT_TRUE(fileSize(f.GetFullPath(), size));
  EXPECT_EQ(size, 5u);
  EXPECT_FALSE(fileSize((dir_ + "/none").c_str(), size));
  EXPECT_FALSE(P("none").GetTime(BPath::kModificationTime, got));
  EXPECT_FALSE(f.SetTime(BPath::kCreationTime, when));
  EXPECT_FALSE(f.GetTime(static_cast<BPath::eWhichTime>(7), got));

  // Codes of the old file system do not exist here.
  f.SetMacTypeAndCreator(0x54455854u, 0x74747874u);
  EXPECT_EQ(f.GetMacType(), 0u);
  EXPECT_EQ(f.GetMacCreator(), 0u);
  HostFileRef ref;
  EXPECT_TRUE(f.GetMacFSRef(&ref));
  EXPECT_EQ(HostFileRef_Path(ref), dir_ + "/f");
  EXPECT_FALSE(P("none").GetMacFSRef(&ref));
}

TEST_F(BPathOpsTest, SanitizeFolderName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a.b/c?", "a_b_c"}, {"x:y|z ", "x_y_z"}, {"ok", "ok"}, {"__", "_"}, {"", ""}, {"a? ", "a_"},
  };
  for (const Case& c : cases) EXPECT_STREQ(BPath::SanitizeFolderName(c.in).c_str(), c.out) << c.in;
  EXPECT_STREQ(BPath::SanitizeFolderName(nullptr).c_str(), "");
}

TEST_F(BPathOpsTest, SpecialFoldersFollowTheUserFolders) {
  const std::string home = dir_ + "/home";
  EXPECT_STREQ(BGetUserHomeDirectory().c_str(), home.c_str());
  EXPECT_STREQ(BPath::SpecialPathString(BPath::kPreferencesFolder).c_str(), (home + "/.config").c_str());
  EXPECT_STREQ(BPath::SpecialPathString(BPath::kUserAppSupportFolder).c_str(),
               (home + "/.local/share").c_str());
  EXPECT_EQ(ModeOf(home + "/.local/share"), 0700);
  setenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str(), 1);
  EXPECT_STREQ(BPath::SpecialPathString(BPath::kPreferencesFolder).c_str(), (dir_ + "/cfg").c_str());
  EXPECT_STREQ(BPath::SpecialPathString(static_cast<BPath::eSpecialPathType>(10)).c_str(), "");

  BPath prefs = BPath::UserPrefsPath("My App", true);
  EXPECT_STREQ(prefs.GetFullPath(), (dir_ + "/cfg/My App").c_str());
  EXPECT_TRUE(prefs.DirExists());
  EXPECT_EQ(ModeOf(dir_ + "/cfg/My App"), 0700);
  BPath support = BPath::UserPrefsPath(nullptr, false);
  EXPECT_STREQ(support.GetFullPath(), (home + "/.local/share").c_str());

  EXPECT_STREQ(BGetSharedGroupFolder("../x").c_str(), "");
  EXPECT_STREQ(BGetSharedGroupFolder("").c_str(), "");
}

// Folder variables that are empty or relative are not folders: the home
// folder then comes from the user's account entry, and the other folders
// from the home folder (a relative value would put the user's files under
// whatever folder the program was started in).
TEST_F(BPathOpsTest, EmptyOrRelativeFolderVariablesAreNotTaken) {
  const std::string home = dir_ + "/home";
  setenv("XDG_CONFIG_HOME", "", 1);
  setenv("XDG_DATA_HOME", "rel/data", 1);
  EXPECT_STREQ((home + "/.config").c_str(), BPath::SpecialPathString(BPath::kPreferencesFolder).c_str());
  EXPECT_STREQ((home + "/.local/share").c_str(), BPath::SpecialPathString(BPath::kUserAppSupportFolder).c_str());
  setenv("HOME", (home + "//").c_str(), 1);
  EXPECT_STREQ(home.c_str(), BGetUserHomeDirectory().c_str()) << "without its trailing slashes";

  // The account's home folder, asked without making anything in it.
  struct passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  std::string accountHome = account->pw_dir;
  while (accountHome.size() > 1 && accountHome.back() == '/') accountHome.pop_back();
  for (const char* value : {"", "relative/home", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value ? value : "(unset)");
    if (value)
      setenv("HOME", value, 1);
    else
      unsetenv("HOME");
    EXPECT_STREQ(accountHome.c_str(), BGetUserHomeDirectory().c_str());
  }
}

// The group folder is process-wide once set, so the plain temporary folder is
// checked in the same test, before the group is set.
TEST_F(BPathOpsTest, TempPathUsesTheGroupFolderOnceSet) {
  const std::string privateTmp = dir_ + "/tmp/dravo-" + std::to_string(geteuid());
  BPath plain = BPath::TempPath(nullptr);
  EXPECT_STREQ(plain.GetFullPath(), privateTmp.c_str());
  EXPECT_FALSE(plain.IsRelative());
  EXPECT_EQ(ModeOf(privateTmp), 0700);

  // Someone else's link in the shared temporary folder is refused.
  ASSERT_EQ(mkdir((dir_ + "/tmp2").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/tmp2/dravo-" + std::to_string(geteuid())).c_str()), 0);
  setenv("TMPDIR", (dir_ + "/tmp2").c_str(), 1);
  EXPECT_STREQ(BPath::SpecialPathString(BPath::kTempFolder).c_str(), "");

  BPath::UseAppGroupForTempFolder("K3T8WQ1ZP5.dravo");
  // The group setting is process-wide: later tests expect the plain folder.
  struct ForgetGroup {
    ~ForgetGroup() { BPath::UseAppGroupForTempFolder(""); }
  } forgetGroup;
  const std::string group = dir_ + "/home/.local/share/K3T8WQ1ZP5.dravo";
  EXPECT_EQ(ModeOf(group), 0700);
  BPath folder = BPath::TempPath(nullptr);
  EXPECT_STREQ(folder.GetFullPath(), group.c_str());
  EXPECT_FALSE(Exists(group + "/Job 1"));
  BPath job = BPath::TempPath("Job 1");
  EXPECT_STREQ(job.GetFullPath(), (group + "/Job 1").c_str());
  EXPECT_TRUE(job.DirExists());
  EXPECT_EQ(ModeOf(group + "/Job 1"), 0700);
}

TEST_F(BPathOpsTest, BfopenMakesTheParentOnlyForWriting) {
  const std::string file = dir_ + "/new/sub/f.txt";
  FILE* r = Bfopen(file.c_str(), "r");
  EXPECT_EQ(r, nullptr);
  EXPECT_FALSE(Exists(dir_ + "/new"));
  FILE* a = Bfopen(file.c_str(), "a");
  EXPECT_EQ(a, nullptr);
  EXPECT_FALSE(Exists(dir_ + "/new"));
  FILE* w = Bfopen(file.c_str(), "w");
  ASSERT_NE(w, nullptr);
  fclose(w);
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(Bfopen(nullptr, "w"), nullptr);
}

}  // namespace

// Private files are written 0600, emptied or appended to as asked, and never
// through a link planted where the file goes, even when the path was set
// (and its full form resolved) while the link was already there.
TEST_F(BPathDiskTest, PrivateFilesAreNotOpenedThroughLinks) {
  tmp_.WriteFile("log.txt", "old\n");
  const BPath plain(tmp_.File("log.txt").c_str(), BPath::kPosixPath);
  FILE* f = BOpenPrivateFile(plain, true);
  ASSERT_NE(f, nullptr);
  fputs("more\n", f);
  fclose(f);
  EXPECT_EQ(tmp_.ReadFile("log.txt"), "old\nmore\n");
  f = BOpenPrivateFile(plain, false);
  ASSERT_NE(f, nullptr);
  fputs("new\n", f);
  fclose(f);
  EXPECT_EQ(tmp_.ReadFile("log.txt"), "new\n");

  tmp_.WriteFile("target.txt", "kept\n");
  ASSERT_EQ(symlink(tmp_.File("target.txt").c_str(), tmp_.File("planted.txt").c_str()), 0);
  const BPath linked(tmp_.File("planted.txt").c_str(), BPath::kPosixPath);
  for (bool append : {false, true}) {
    SCOPED_TRACE(append);
    EXPECT_EQ(BOpenPrivateFile(linked, append), nullptr);
  }
  EXPECT_EQ(tmp_.ReadFile("target.txt"), "kept\n");

  const BPath fresh(tmp_.File("fresh.txt").c_str(), BPath::kPosixPath);
  f = BOpenPrivateFile(fresh, false);
  ASSERT_NE(f, nullptr);
  fclose(f);
  struct stat st;
  ASSERT_EQ(stat(tmp_.File("fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
