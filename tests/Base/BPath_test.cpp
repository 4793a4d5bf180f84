#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "BPath.h"
#include "BString.h"
#include "HostPathStyles.h"

namespace {

// A private scratch folder (canonical, so resolved paths compare as text).
class BPathDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bpath_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmpl, real), nullptr);
    dir_ = real;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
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
