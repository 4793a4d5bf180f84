// The geometry cache: use counts, body parts cut from a figure file, the
// marker of a missing file and where OBJ files may be read from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <regex>
#include <string>

#include "BDravoPath.h"
#include "BFile.h"
#include "BFileSearch.h"
#include "DEGeomHandler.h"
#include "DEUniverse.h"
#include "GEOM.h"
#include "GEOM_Primitives.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine";

// A cache installed as the current one, the fixture folder as a content
// root, no scene folder, and a universe whose log lands in a scratch folder.
class GeomCacheTest : public ::testing::Test {
 protected:
  GeomCacheTest()
      : savedApp(BDravoPath::DravoRootPathStr().c_str()),
        universe((MakeApp(), BPath(app.c_str(), BPath::kPosixPath)), 21, nullptr) {
    DEUniverse::SetDravoTempPath(BPath((folder.Path() + "/logs").c_str(), BPath::kPosixPath));
    saved = gGeomHandler;
    gGeomHandler = &cache;
    rootIndex = BFileSearch::smRootPathStrList.GetCount();
    BFileSearch::AppendRootPathStr(BString(kData.c_str()));
    BFileSearch::ResetMissingFileList();
    // The folder of the last scene read stays open to geometry reads; no
    // scene has been read here.
    DESetSceneFolderForGeometry(nullptr);
  }
  ~GeomCacheTest() override {
    DESetSceneFolderForGeometry(nullptr);
    BFileSearch::RemoveRootPathStr(rootIndex);
    gGeomHandler = saved;
    gReadWavefrontFileTranslation = nullptr;
    delete DEUniverse::msDravoTempPath;
    DEUniverse::msDravoTempPath = nullptr;
    BDravoPath::SetAppFolder(savedApp.c_str());
  }
  void MakeApp() {
    app = folder.Path() + "/app";
    mkdir(app.c_str(), 0755);
    BDravoPath::SetAppFolder(app.c_str());
  }
  std::string Log() { return testsupport::ReadBytes(folder.Path() + "/logs/Dravo.log"); }
  std::string Fixture(const char* name) { return kData + "/" + name; }

  testsupport::TempFolder folder;
  std::string app;
  std::string savedApp;
  DEUniverse universe;
  DEGeomHandler cache;
  DEGeomHandler* saved;
  long rootIndex;
};

}  // namespace

TEST_F(GeomCacheTest, BodyPartAskedTwiceIsOneSharedMesh) {
  const std::string file = Fixture("figure_parts.obj");
  bool missing = true;
  ASSERT_EQ(cache.LoadFigureGeomsFromObjFile(file.c_str(), false, &missing), 1);
  EXPECT_FALSE(missing);
  GEOM* hip = cache.FindGeomByNameAndType("hip", 0, 0, true, true, file.c_str(), 0, 0);
  ASSERT_NE(hip, nullptr);
  EXPECT_EQ(hip->numbElems, 1);
  EXPECT_FALSE(hip->flags & GEOM_SHARED);
  GEOM* again = cache.FindGeomByNameAndType("hip", 0, 0, true, true, file.c_str(), 0, 0);
  EXPECT_EQ(again, hip);
  DEGeomItem* item = cache.FindItemByGeom(hip);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->useCount, 2);
  EXPECT_TRUE(hip->flags & GEOM_SHARED);
  // Body parts carry the figure id of their full-body item.
  DEGeomItem* full = cache.ItemByFigureID(item->figureID);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->name, "_FULL_BODY_");
  EXPECT_EQ(std::string(full->foundPath.c_str()), file);
  // Giving back one use leaves it cached and unshared.
  EXPECT_EQ(cache.DecrementUseOfGeom(hip), 1);
  EXPECT_EQ(item->useCount, 1);
  EXPECT_FALSE(hip->flags & GEOM_SHARED);
  EXPECT_EQ(cache.DecrementUseOfGeom(hip), 1);
  EXPECT_EQ(cache.FindItemByGeom(hip), nullptr);
}

// Names are kept whole: a figure file whose path runs past 255 characters,
// and a body part of a group name that long, are found again as named (cut
// short, the file was read once more for every part and no part was found).
TEST_F(GeomCacheTest, LongFileAndPartNamesAreFoundAgain) {
  std::string dir = app;
  for (char c : {'a', 'b', 'c'}) {
    dir += "/" + std::string(100, c);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  const std::string file = dir + "/figure.obj";
  const std::string longPart = "arm" + std::string(297, 'x');
  ASSERT_TRUE(testsupport::WriteBytes(file, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\ng hip\nf 1 2 3\ng " + longPart +
                                                "\nf 1 3 4\nf 4 3 1\n"));
  ASSERT_EQ(cache.LoadFigureGeomsFromObjFile(file.c_str(), false), 1);
  EXPECT_TRUE(cache.FileLoaded(0, 0, file.c_str()));
  ASSERT_EQ(cache.LoadFigureGeomsFromObjFile(file.c_str(), false), 1);
  EXPECT_EQ(cache.ItemCount(), 1);  // read once
  GEOM* hip = cache.FindGeomByNameAndType("hip", 0, 0, true, true, file.c_str(), 0, 0);
  GEOM* arm = cache.FindGeomByNameAndType(longPart.c_str(), 0, 0, true, true, file.c_str(), 0, 0);
  ASSERT_NE(hip, nullptr);
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(hip->numbElems, 1);
  EXPECT_EQ(arm->numbElems, 2);
  // A name that only begins like the long one is another part (none).
  EXPECT_EQ(cache.FindGeomByNameAndType(longPart.substr(0, 255).c_str(), 0, 0, true, true, file.c_str(), 0, 0),
            nullptr);
  EXPECT_EQ(cache.FindGeomByNameAndType(longPart.c_str(), 0, 0, true, true, file.c_str(), 0, 0), arm);
  EXPECT_EQ(cache.FindItemByGeom(arm)->useCount, 2);
}

TEST_F(GeomCacheTest, FigureWideCountsReachBodyParts) {
  const std::string file = Fixture("figure_parts.obj");
  ASSERT_EQ(cache.LoadFigureGeomsFromObjFile(file.c_str(), false), 1);
  GEOM* chest = cache.FindGeomByNameAndType("chest", 0, 0, true, false, file.c_str(), 0, 0);
  ASSERT_NE(chest, nullptr);
  const int64_t id = cache.FindItemByGeom(chest)->figureID;
  cache.IncrementUseOfFigure(id);
  EXPECT_EQ(cache.FindItemByGeom(chest)->useCount, 1);
  cache.DecrementUseOfFigure(id);
  cache.DecrementUseOfFigure(id);  // already at 0: stays 0 and cached
  EXPECT_EQ(cache.FindItemByGeom(chest)->useCount, 0);
  EXPECT_EQ(cache.ItemCount(), 2);
  cache.PurgeUnused();
  EXPECT_EQ(cache.ItemCount(), 0);
}

// A purge leaves an unused full body while a part of its file is held (the
// file reads as loaded, so later parts are cut from it), and takes it with
// the last part.
TEST_F(GeomCacheTest, PurgeKeepsTheFullBodyWhileAPartOfItsFileIsCached) {
  const std::string file = Fixture("figure_parts.obj");
  ASSERT_EQ(cache.LoadFigureGeomsFromObjFile(file.c_str(), false), 1);
  GEOM* hip = cache.FindGeomByNameAndType("hip", 0, 0, true, true, file.c_str(), 0, 0);
  ASSERT_NE(hip, nullptr);
  cache.PurgeUnused();
  EXPECT_EQ(cache.ItemCount(), 2);
  ASSERT_TRUE(cache.FileLoaded(0, 0, file.c_str()));
  GEOM* chest = cache.FindGeomByNameAndType("chest", 0, 0, true, true, file.c_str(), 0, 0);
  ASSERT_NE(chest, nullptr) << "the part not yet cut is cut from the full body kept";
  EXPECT_EQ(chest->numbVerts, 4);
  EXPECT_EQ(cache.DecrementUseOfGeom(hip), 1);
  EXPECT_EQ(cache.DecrementUseOfGeom(chest), 1);
  EXPECT_EQ(cache.ItemCount(), 1);
  cache.PurgeUnused();
  EXPECT_EQ(cache.ItemCount(), 0);
  EXPECT_FALSE(cache.FileLoaded(0, 0, file.c_str()));
}

TEST_F(GeomCacheTest, FullBodyIsNeverCutAndNamesCompare) {
  const std::string file = Fixture("figure_parts.obj");
  ASSERT_EQ(cache.LoadFigureGeomsFromObjFile(file.c_str(), false), 1);
  const int items = cache.ItemCount();
  EXPECT_NE(cache.FindGeomByNameAndType("_FULL_BODY_", 0, 0, true, false, file.c_str(), 0, 0), nullptr);
  EXPECT_EQ(cache.ItemCount(), items);
  // Body-part names compare with case, file names without.
  EXPECT_EQ(cache.FindGeomByNameAndType("HIP", 0, 0, true, false, file.c_str(), 0, 0), nullptr);
  std::string upper = file;
  upper.replace(upper.size() - 3, 3, "OBJ");
  EXPECT_TRUE(cache.FileLoaded(0, 0, upper.c_str()));
  EXPECT_NE(cache.FindGeomByNameAndType("hip", 0, 0, true, false, upper.c_str(), 0, 0), nullptr);
  EXPECT_EQ(cache.FindGeomByNameAndType("nosuchgroup", 0, 0, true, false, file.c_str(), 0, 0), nullptr);
}

TEST_F(GeomCacheTest, MissingFigureFileGetsAMarkerAndIsLogged) {
  const std::string file = Fixture("no_such_figure.obj");
  bool missing = false;
  EXPECT_EQ(cache.LoadFigureGeomsFromObjFile(file.c_str(), false, &missing), 1);
  EXPECT_TRUE(missing);
  GEOM* a = cache.FindGeomByNameAndType("hip", 0, 0, true, false, file.c_str(), 0, 0);
  GEOM* b = cache.FindGeomByNameAndType("lHand", 0, 0, true, false, file.c_str(), 0, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(Log().find("no_such_figure.obj"), std::string::npos) << Log();
}

TEST_F(GeomCacheTest, SingleFileAndUncachedMeshes) {
  const std::string file = Fixture("prop_quad.obj");
  EXPECT_EQ(cache.LoadOneGeomFromObjFile(file.c_str(), true), 1);
  GEOM* quad = cache.FindGeomByNameAndType(file.c_str(), 0, 0, false, false, file.c_str(), 0, 0);
  ASSERT_NE(quad, nullptr);
  EXPECT_GT(quad->NumMaterials(), 0);
  EXPECT_EQ(cache.LoadOneGeomFromObjFile(Fixture("nothing_here.obj").c_str(), true), 0);
  VERTEX c = {0, 0, 0};
  GEOM* loose = GEOM_Cube(c, 1.0f);
  EXPECT_EQ(cache.DecrementUseOfGeom(loose), 0);
  EXPECT_EQ(cache.IncrementUseOfGeom(loose), 0);
  EXPECT_FALSE(cache.IsManagedGeom(loose));
  EXPECT_FALSE(cache.IsManagedGeom(nullptr));
  cache.DeleteGeom(loose);
  EXPECT_TRUE(cache.IsManagedGeom(quad));
  // Resource geometry: the same name and type counts in once more.
  GEOM* res = GEOM_Cube(c, 1.0f);
  cache.AddGeom(res, "ball", 7, 3, 0);
  GEOM* other = GEOM_Cube(c, 1.0f);
  cache.AddGeom(other, "ball", 7, 3, 0);
  EXPECT_EQ(cache.FindItemByGeom(res)->useCount, 2);
  EXPECT_TRUE(cache.ResLoaded(7, 3));
  GEOM_Free(other);
}

TEST_F(GeomCacheTest, NamesLeavingTheContentFoldersAreRefused) {
  testsupport::TempFolder outside("dengine_outside");
  const std::string quad = testsupport::ReadBytes(Fixture("prop_quad.obj"));
  outside.WriteFile("stray.obj", quad);
  const struct {
    std::string name;
    bool readable;
  } cases[] = {{Fixture("prop_quad.obj"), true},
               {outside.File("stray.obj"), false},
               {kData + "/../dengine/prop_quad.obj", true},
               {kData + "/../../../../../../../../" + outside.File("stray.obj"), false}};
  for (const auto& c : cases) {
    GEOM* g = Dravo_FindAndReadWavefront(c.name.c_str(), nullptr, nullptr);
    EXPECT_EQ(g != nullptr, c.readable) << c.name;
    GEOM_Free(g);
  }
  EXPECT_NE(Log().find("stray.obj"), std::string::npos);
  // The translation hook's result is checked the same way.
  static std::string target;
  target = outside.File("stray.obj");
  gReadWavefrontFileTranslation = [](BString& name, void*) { name = target.c_str(); };
  EXPECT_EQ(Dravo_FindAndReadWavefront(Fixture("prop_quad.obj").c_str(), nullptr, nullptr), nullptr);
  // The scene's own folder may hold geometry.
  gReadWavefrontFileTranslation = nullptr;
  DESetSceneFolderForGeometry(outside.Path().c_str());
  GEOM* g = Dravo_FindAndReadWavefront(outside.File("stray.obj").c_str(), nullptr, nullptr);
  EXPECT_NE(g, nullptr);
  GEOM_Free(g);
  DESetSceneFolderForGeometry(nullptr);
}

// A compressed mesh file that is cut short or damaged gives no mesh, and
// the reason told is its damaged data, not a file that merely could not be
// read; the whole compressed file beside it reads without a note.
TEST_F(GeomCacheTest, ACompressedMeshCutShortOrDamagedIsToldAsDamaged) {
  testsupport::TempFolder place("dengine_packed");
  DESetSceneFolderForGeometry(place.Path().c_str());
  // Text enough for several read-ahead blocks, so that a cut in the middle
  // leaves faces before it.
  std::string mesh;
  for (int i = 0; i < 9000; ++i) mesh += "v " + std::to_string(i) + " 1 2\n";
  for (int i = 1; i < 9000; i += 3)
    mesh += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
  for (const char* name : {"crate.obz", "whole-ball.obz"}) {
    std::unique_ptr<BFile> out(BFile::OpenFile(place.File(name).c_str(), BFile::kOpenWrite, true));
    ASSERT_TRUE(out && out->printf("%s", mesh.c_str()) && out->Close());
  }
  const std::string raw = testsupport::ReadBytes(place.File("whole-ball.obz"));
  std::string flipped = raw;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
  std::string badCheck = raw;
  badCheck[badCheck.size() - 8] = static_cast<char>(badCheck[badCheck.size() - 8] ^ 0x01);
  const char* const kDamaged = "has damaged compressed data (it is cut short or corrupted)";
  const struct {
    const char* what;
    std::string bytes;
    const char* problem;
  } cases[] = {{"whole", raw, ""},
               {"plain text", mesh, ""},
               {"cut in half", raw.substr(0, raw.size() / 2), kDamaged},
               {"cut after its text, before its check", raw.substr(0, raw.size() - 8), kDamaged},
               {"a byte damaged in the middle", flipped, kDamaged},
               {"its check damaged", badCheck, kDamaged}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    place.WriteFile("ball.obz", c.bytes);
    DEObjReadNotes notes;
    GEOM* g = Dravo_FindAndReadWavefront("ball.obz", nullptr, nullptr, &notes);
    EXPECT_EQ(std::string(notes.problem.c_str()), c.problem);
    EXPECT_EQ(g != nullptr, !*c.problem);
    if (g) {
      EXPECT_EQ(g->numbElems, 3000);
    }
    GEOM_Free(g);
    DEObjReadNotes other;
    g = Dravo_FindAndReadWavefront("crate.obz", nullptr, nullptr, &other);
    EXPECT_EQ(std::string(other.problem.c_str()), "");
    EXPECT_NE(g, nullptr) << "the whole file beside it";
    GEOM_Free(g);
  }
  DESetSceneFolderForGeometry(nullptr);
}

// A relative name that leaves the scene's folder ("../box.obj") names a file
// the scene may not read: the reason given is that, not that the file is
// missing; a name that nothing holds is still not found, and one that stays
// below the scene's folder is read.
TEST_F(GeomCacheTest, NamesLeavingTheScenesFolderAreToldAsRefused) {
  testsupport::TempFolder place("dengine_place");
  const std::string quad = testsupport::ReadBytes(Fixture("prop_quad.obj"));
  place.WriteFile("box.obj", quad);
  ASSERT_EQ(mkdir(place.File("scene").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(place.File("scene/meshes").c_str(), 0755), 0);
  place.WriteFile("scene/meshes/crate.obj", quad);
  DESetSceneFolderForGeometry(place.File("scene").c_str());
  const struct {
    const char* name;
    const char* problem;
  } cases[] = {{"../box.obj", "lies outside the folders the scene may read"},
               {"meshes/../../box.obj", "lies outside the folders the scene may read"},
               {"../nothing_here.obj", "not found"},
               {"meshes/crate.obj", ""}};
  for (const auto& c : cases) {
    DEObjReadNotes notes;
    GEOM* g = Dravo_FindAndReadWavefront(c.name, nullptr, nullptr, &notes);
    EXPECT_EQ(std::string(notes.problem.c_str()), c.problem) << c.name;
    EXPECT_EQ(g != nullptr, !*c.problem) << c.name;
    GEOM_Free(g);
  }
  DESetSceneFolderForGeometry(nullptr);
}

// A read the program makes of its own file for the scene (an undo file in
// the temporary folder) keeps the scene's folder: meshes beside the scene
// are read, those beside the other file are not, and names leaving the
// scene's folder are refused as ever. Once the scope ends, reads set their
// own folder again.
TEST_F(GeomCacheTest, AKeptSceneFolderHoldsForItsScopeAlone) {
  testsupport::TempFolder place("dengine_kept");
  const std::string quad = testsupport::ReadBytes(Fixture("prop_quad.obj"));
  ASSERT_EQ(mkdir(place.File("scene").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(place.File("other").c_str(), 0755), 0);
  place.WriteFile("scene/kettle.obj", quad);
  place.WriteFile("other/stool.obj", quad);
  place.WriteFile("outside.obj", quad);
  const auto problem = [](const char* name) {
    DEObjReadNotes notes;
    GEOM* g = Dravo_FindAndReadWavefront(name, nullptr, nullptr, &notes);
    GEOM_Free(g);
    return std::string(notes.problem.c_str());
  };
  const char* const kRefused = "lies outside the folders the scene may read";
  DESetSceneFolderForGeometry(place.File("scene").c_str());
  {
    DEKeepSceneFolderForGeometry kept;
    // The read of a file in the other folder sets its folder.
    DESetSceneFolderForGeometry(place.File("other").c_str());
    EXPECT_EQ(problem("kettle.obj"), "");
    EXPECT_EQ(problem("stool.obj"), "not found");
    EXPECT_EQ(problem("../outside.obj"), kRefused);
    EXPECT_EQ(problem("../other/stool.obj"), kRefused);
  }
  EXPECT_EQ(problem("kettle.obj"), "") << "the folder is put back";
  DESetSceneFolderForGeometry(place.File("other").c_str());
  EXPECT_EQ(problem("stool.obj"), "");
  EXPECT_EQ(problem("kettle.obj"), "not found");
  EXPECT_EQ(problem("../scene/kettle.obj"), kRefused);
  DESetSceneFolderForGeometry(nullptr);
}

// Two figure files whose groups share names, and a third that is missing:
// each file's "hip" is its own mesh, the missing file's marker stands in for
// its parts alone, and the figure-wide counts and a purge keep to their file.
TEST_F(GeomCacheTest, FilesWhosePartsShareNamesKeepTheirOwnMeshes) {
  const std::string first = Fixture("figure_parts.obj");
  const std::string second = Fixture("figure_hcb.obj");
  const std::string gone = Fixture("no_such_figure.obj");
  ASSERT_EQ(cache.LoadFigureGeomsFromObjFile(first.c_str(), false), 1);
  ASSERT_EQ(cache.LoadFigureGeomsFromObjFile(second.c_str(), false), 1);
  ASSERT_EQ(cache.LoadFigureGeomsFromObjFile(gone.c_str(), false), 1);
  GEOM* hipA = cache.FindGeomByNameAndType("hip", 0, 0, true, true, first.c_str(), 0, 0);
  GEOM* hipB = cache.FindGeomByNameAndType("hip", 0, 0, true, true, second.c_str(), 0, 0);
  GEOM* headB = cache.FindGeomByNameAndType("head", 0, 0, true, true, second.c_str(), 0, 0);
  GEOM* hipGone = cache.FindGeomByNameAndType("hip", 0, 0, true, true, gone.c_str(), 0, 0);
  GEOM* headGone = cache.FindGeomByNameAndType("head", 0, 0, true, true, gone.c_str(), 0, 0);
  ASSERT_NE(hipA, nullptr);
  ASSERT_NE(hipB, nullptr);
  ASSERT_NE(headB, nullptr);
  ASSERT_NE(hipGone, nullptr);
  EXPECT_NE(hipA, hipB);
  EXPECT_NE(hipGone, hipA);
  EXPECT_NE(hipGone, hipB);
  EXPECT_EQ(hipGone, headGone) << "one marker for every part of the missing file";
  EXPECT_EQ(cache.FindGeomByNameAndType("head", 0, 0, true, true, first.c_str(), 0, 0), nullptr)
      << "the first file has no head";
  DEGeomItem* a = cache.FindItemByGeom(hipA);
  DEGeomItem* b = cache.FindItemByGeom(hipB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->figureID, b->figureID);
  EXPECT_EQ(cache.ItemByFigureID(b->figureID)->foundPath.c_str(), second);
  cache.IncrementUseOfFigure(a->figureID);
  EXPECT_EQ(a->useCount, 2);
  EXPECT_EQ(b->useCount, 1);
  cache.DecrementUseOfFigure(a->figureID);
  EXPECT_EQ(a->useCount, 1);
  EXPECT_EQ(b->useCount, 1);
  EXPECT_EQ(cache.DecrementUseOfGeom(hipA), 1);
  cache.PurgeUnused();
  EXPECT_EQ(cache.FindItemByGeom(hipA), nullptr);
  EXPECT_FALSE(cache.FileLoaded(0, 0, first.c_str())) << "nothing of the first file is left";
  ASSERT_EQ(cache.FindItemByGeom(hipB), b);
  EXPECT_EQ(cache.FindItemByGeom(headB)->useCount, 1);
  EXPECT_EQ(cache.DecrementUseOfGeom(hipB), 1);
  EXPECT_EQ(cache.FindItemByGeom(hipB), nullptr);
  EXPECT_EQ(cache.FindItemByGeom(headB)->useCount, 1);
  EXPECT_EQ(cache.FindItemByGeom(hipGone)->useCount, 2);
}
