// The geometry cache across scene reads: a figure file read for a scene's
// figures serves the figures of that file added afterwards, with every body
// part cut from the file's full body, also those the scene's figures lack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DELibraryFigureAddUndoData.h"
#include "DEScene.h"
#include "FileScene.h"
#include "GEOM.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
const char* const kLeftFile = "geomcache_left.obj";
const char* const kRightFile = "geomcache_right.obj";

// Each body part of the two figure files has a vertex count of its own, so
// a part given another part's mesh, or none, shows.
struct PartCase {
  const char* part;
  long verts;
};
struct FigureCase {
  const char* figure;
  PartCase parts[3];
  int count;
};
const FigureCase kRead[] = {
    {"Lefty", {{"pelvis", 3}, {"spine", 4}}, 2},
    {"Righty", {{"base", 6}, {"limb", 7}}, 2},
};
const FigureCase kAdded[] = {
    {"LeftyWhole", {{"pelvis", 3}, {"spine", 4}, {"head", 5}}, 3},
    {"RightyWhole", {{"base", 6}, {"limb", 7}, {"paw", 8}}, 3},
};

DEFigure* FigureNamed(DEScene& scene, const char* name) {
  for (long i = 0; i < scene.NumFigures(); ++i)
    if (DEFigure* f = scene.FigureAt(i))
      if (strcmp(f->Name().c_str(), name) == 0) return f;
  return nullptr;
}

// The figure's body part whose internal name begins with part and a colon.
DEActor3D* Part(DEFigure* figure, const char* part) {
  const size_t length = strlen(part);
  for (long i = 0; figure && i < figure->NumActors(); ++i)
    if (DEActor3D* a = figure->ActorAt(i))
      if (strncmp(a->GetInternalName(), part, length) == 0 && a->GetInternalName()[length] == ':') return a;
  return nullptr;
}

void ExpectFigures(DEScene& scene, const FigureCase* cases, size_t n, const std::string& when) {
  for (size_t i = 0; i < n; ++i) {
    const FigureCase& c = cases[i];
    SCOPED_TRACE(std::string(c.figure) + " " + when);
    DEFigure* figure = FigureNamed(scene, c.figure);
    ASSERT_NE(figure, nullptr);
    for (int k = 0; k < c.count; ++k) {
      DEActor3D* part = Part(figure, c.parts[k].part);
      ASSERT_NE(part, nullptr) << c.parts[k].part;
      ASSERT_NE(part->Geom(), nullptr) << c.parts[k].part << " has no mesh";
      EXPECT_EQ(part->Geom()->numbVerts, c.parts[k].verts) << c.parts[k].part;
    }
  }
}

// A scene in a scratch folder, with the two figure files beside it, that
// reads the scene of the two figures lacking a part each.
struct CacheScene : FileScene {
  CacheScene() {
    for (const char* file : {kLeftFile, kRightFile, "geomcache_add.dv3"})
      EXPECT_TRUE(testsupport::WriteBytes(folder.Path() + "/" + file, testsupport::ReadBytes(kData + file)));
  }
  int ReadScene() { return Read(testsupport::ReadBytes(kData + "geomcache_scene.dv3")); }
  int AddFromLibrary() {
    DELibraryFigureAddUndoData record(&scene, (folder.Path() + "/geomcache_add.dv3").c_str(), false);
    return record.AddFigures(false);
  }
  testsupport::TempFolderAsTmpdir temp;
};

}  // namespace

// After the scene is read, the unused meshes are purged; the full body of
// each file stays while the file reads as loaded, so a figure of it added
// later gets the parts no figure of the scene had cut yet.
TEST(GeomCacheScene, FiguresAddedAfterASceneReadGetEveryPartOfTheirFile) {
  CacheScene s;
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.ReadScene(), 0);
  ExpectFigures(s.scene, kRead, 2, "as read");
  EXPECT_EQ(s.AddFromLibrary(), 0);
  const std::string told = testing::internal::GetCapturedStdout();
  EXPECT_EQ(told.find("holds no group"), std::string::npos) << told;
  ExpectFigures(s.scene, kAdded, 2, "added");
  ExpectFigures(s.scene, kRead, 2, "after the add");
  // The added figure's parts share the meshes of the scene's figure.
  EXPECT_EQ(Part(FigureNamed(s.scene, "LeftyWhole"), "spine")->Geom(),
            Part(FigureNamed(s.scene, "Lefty"), "spine")->Geom());
}

// The figure files taken off the disk once the scene is read, with the
// scene's figures kept or deleted first: a figure added later is told its
// file is missing and is left without meshes; the figures kept keep theirs,
// and deleted figures take their files' meshes out of the cache.
TEST(GeomCacheScene, FilesGoneAfterTheReadAreToldOnTheNextAdd) {
  for (const bool deleteFirst : {false, true}) {
    SCOPED_TRACE(deleteFirst ? "figures deleted first" : "figures kept");
    CacheScene s;
    ASSERT_EQ(s.ReadScene(), 0);
    if (deleteFirst) {
      for (const FigureCase& c : kRead) {
        s.scene.SetCurrentFigure(FigureNamed(s.scene, c.figure));
        s.scene.DeleteFigure(0, 0, 0);
      }
      ASSERT_EQ(s.scene.NumFigures(), 0);
    }
    for (const char* file : {kLeftFile, kRightFile}) {
      const std::string path = s.folder.Path() + "/" + file;
      EXPECT_EQ(s.handler.FileLoaded(gDefaultVolumeRefNum, gDefaultDirID, path.c_str()), !deleteFirst) << file;
      ASSERT_EQ(remove(path.c_str()), 0);
    }
    testing::internal::CaptureStdout();
    s.AddFromLibrary();
    const std::string told = testing::internal::GetCapturedStdout();
    for (const char* file : {kLeftFile, kRightFile})
      EXPECT_NE(told.find("Figure geometry file " + std::string(file) + " not found"), std::string::npos) << told;
    for (const FigureCase& c : kAdded) {
      DEFigure* figure = FigureNamed(s.scene, c.figure);
      ASSERT_NE(figure, nullptr) << c.figure;
      for (int k = 0; k < c.count; ++k) {
        DEActor3D* part = Part(figure, c.parts[k].part);
        ASSERT_NE(part, nullptr) << c.figure << " " << c.parts[k].part;
        EXPECT_EQ(part->Geom(), nullptr) << c.figure << " " << c.parts[k].part;
      }
    }
    if (!deleteFirst) ExpectFigures(s.scene, kRead, 2, "after the add");
  }
}

// Two scene files read one after the other into one scene and cache: the
// second one's figures of the same files get every part, the first's keep
// theirs.
TEST(GeomCacheScene, ASecondSceneReadAfterTheFirstGetsEveryPart) {
  CacheScene s;
  ASSERT_EQ(s.ReadScene(), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.Read(testsupport::ReadBytes(kData + "geomcache_add.dv3"), "second.dv3"), 0);
  const std::string told = testing::internal::GetCapturedStdout();
  EXPECT_EQ(told.find("holds no group"), std::string::npos) << told;
  ExpectFigures(s.scene, kAdded, 2, "second read");
  ExpectFigures(s.scene, kRead, 2, "after the second read");
}
