// Two names of one frame's identical bytes share one file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TDSharedFiles.h"
#include "TempFolder.h"

namespace {

// Gives 0 for a name that cannot be read, so two missing names would compare equal; the tests keep
// at least one of the two in existence.
ino_t Inode(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(TDShareIdenticalFile, LinksOnlyTheSameBytes) {
  struct Case {
    const char* what;
    const char* kept;
    const char* other;  // nullptr: no such file
    bool shared;
  };
  const Case cases[] = {
      {"the same bytes", "objects of the frame", "objects of the frame", true},
      {"the same size, other bytes", "objects of the frame", "objects of the flame", false},
      {"one byte more", "objects", "objects!", false},
      {"empty both", "", "", true},
      {"no other file", "objects", nullptr, false},
  };
  for (const Case& c : cases) {
    testsupport::TempFolder folder("share");
    const std::string kept = folder.File("f 1.objs"), other = folder.File("f 1 subsurfacePrepass.objs");
    folder.WriteFile("f 1.objs", c.kept);
    if (c.other) folder.WriteFile("f 1 subsurfacePrepass.objs", c.other);
    EXPECT_EQ(TDShareIdenticalFile(kept.c_str(), other.c_str()), c.shared) << c.what;
    // Equal inode numbers prove one file under two names, where a copy would have its own. With no
    // second file, 0 is compared with a real number, which gives the expected false.
    EXPECT_EQ(Inode(kept) == Inode(other), c.shared) << c.what;
    EXPECT_EQ(folder.ReadFile("f 1.objs"), c.kept) << c.what;
    if (c.other) {
      EXPECT_EQ(folder.ReadFile("f 1 subsurfacePrepass.objs"), c.other) << c.what;
    }
    EXPECT_FALSE(access((other + ".link").c_str(), F_OK) == 0) << c.what << ": no link left beside it";
    // Shared once, the two stay shared.
    if (c.shared) {
      // The names are already one file here, and the call must still report them as shared.
      EXPECT_TRUE(TDShareIdenticalFile(kept.c_str(), other.c_str())) << c.what;
    }
  }
}

TEST(TDShareIdenticalFile, FoldersAndMissingNamesAreLeftAlone) {
  testsupport::TempFolder folder("share_dirs");
  folder.WriteFile("a.objs", "x");
  // A folder under the second name cannot be replaced by a link, so the call has to refuse.
  ASSERT_EQ(mkdir(folder.File("b.objs").c_str(), 0755), 0);
  EXPECT_FALSE(TDShareIdenticalFile(folder.File("a.objs").c_str(), folder.File("b.objs").c_str()));
  EXPECT_FALSE(TDShareIdenticalFile(folder.File("none.objs").c_str(), folder.File("a.objs").c_str()));
  EXPECT_FALSE(TDShareIdenticalFile(nullptr, folder.File("a.objs").c_str()));
  // After three refusals, two of which had this file as the second name, its content is unchanged.
  EXPECT_EQ(folder.ReadFile("a.objs"), "x");
}

}  // namespace
