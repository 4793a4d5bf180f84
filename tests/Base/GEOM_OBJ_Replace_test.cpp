// Saving a mesh in a folder that others can write to: whatever they plant
// beside the target while it is saved must never be written through.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "BFileTestHelpers.h"
#include "GEOM_OBJ.h"
#include "GeomTestMeshes.h"

namespace {

// While armed, every name in the watched folder that lstat finds free (other
// than the ones spared) at once becomes a link to the victim: the moment
// between checking a name and creating the file there.
std::atomic<bool> gArmed{false};
std::string gFolder, gVictim, gSpared1, gSpared2;
std::atomic<int> gPlanted{0};

void MaybePlant(const char* path) {
  const std::string p(path);
  if (p.compare(0, gFolder.size() + 1, gFolder + "/") != 0 || p == gSpared1 || p == gSpared2) return;
  if (p.find('/', gFolder.size() + 1) != std::string::npos) return;
  if (symlink(gVictim.c_str(), path) == 0) ++gPlanted;
}

}  // namespace

// Stands in for the C library's lstat in this test program (the libraries
// it loads call it through the dynamic linker, so they reach this one).
extern "C" int lstat(const char* path, struct stat* st) noexcept {
  const int r = fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
  if (r != 0 && errno == ENOENT && gArmed.load()) {
    MaybePlant(path);
    errno = ENOENT;
  }
  return r;
}

namespace {

TEST(GEOM_OBJ_Replace, LinksPlantedBesideTheTargetAreNeverWrittenThrough) {
  bfiletest::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string victim = dir.File("victim.txt");
  bfiletest::WriteBytes(victim, "not yours\n");
  ASSERT_EQ(0, mkdir(dir.File("shared").c_str(), 01777));
  chmod(dir.File("shared").c_str(), 01777);

  geomtest::GeomPtr g(GEOM_Alloc());
  const VERTEX v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  geomtest::AddVerts(g.get(), v, 3);
  long tri[3] = {0, 1, 2};
  ASSERT_EQ(1, GEOM_AddElemAsSets(g.get(), tri, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0));

  for (bool replacing : {false, true}) {
    for (bool compress : {false, true}) {
      const std::string target = dir.File("shared/mesh.obj");
      if (replacing) bfiletest::WriteBytes(target, "old\n");
      else unlink(target.c_str());
      gFolder = dir.File("shared");
      gVictim = victim;
      gSpared1 = target;
      gSpared2 = dir.File("shared/mesh.obz");
      gArmed = true;
      BFile::SetCompressOutputFiles(compress);
      const bool wrote = GEOM_WriteWavefrontObjFile(target.c_str(), g.get());
      BFile::SetCompressOutputFiles(false);
      gArmed = false;

      EXPECT_TRUE(wrote) << replacing << compress;
      EXPECT_EQ("not yours\n", bfiletest::ReadBytes(victim)) << "written through a planted link";
      struct stat st;
      ASSERT_EQ(0, fstatat(AT_FDCWD, target.c_str(), &st, AT_SYMLINK_NOFOLLOW));
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "the target is the new file, not a link";
      geomtest::GeomPtr back(GEOM_ReadWavefront(target.c_str(), nullptr));
      ASSERT_TRUE(back);
      EXPECT_EQ(3, back->numbVerts);
    }
  }
}

TEST(GEOM_OBJ_Replace, NewFilesTakeTheUmaskAndReplacedOnesKeepTheirMode) {
  bfiletest::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  geomtest::GeomPtr g(GEOM_Alloc());
  const VERTEX v = {1, 2, 3};
  geomtest::AddVerts(g.get(), &v, 1);

  const mode_t old = umask(027);
  const std::string fresh = dir.File("sub/fresh.obj");  // its folder is made too
  const bool wroteFresh = GEOM_WriteWavefrontObjFile(fresh.c_str(), g.get());
  umask(old);
  ASSERT_TRUE(wroteFresh);
  struct stat st;
  ASSERT_EQ(0, stat(fresh.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);

  const std::string kept = dir.File("kept.obj");
  bfiletest::WriteBytes(kept, "old\n");
  ASSERT_EQ(0, chmod(kept.c_str(), 0604));
  ASSERT_TRUE(GEOM_WriteWavefrontObjFile(kept.c_str(), g.get()));
  ASSERT_EQ(0, stat(kept.c_str(), &st));
  EXPECT_EQ(0604u, st.st_mode & 07777);
  EXPECT_NE("old\n", bfiletest::ReadBytes(kept));
}

}  // namespace
