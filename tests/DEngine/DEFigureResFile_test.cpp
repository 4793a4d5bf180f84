// A figure's geometry file ("figureResFile") and the geometry lines of its
// body parts and props, through a read and a save: two figures of their own
// files, with the files present, one of them missing, and the scene moved to
// a folder of its own with the files found in the content folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEParm.h"
#include "BFileSearch.h"
#include "DESceneReader.h"
#include "DEUniverse.h"
#include "FileScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

DEFigure* FigureNamed(DEScene& scene, const char* name) {
  for (long i = 0; i < scene.NumFigures(); ++i)
    if (DEFigure* f = scene.FigureAt(i))
      if (strcmp(f->Name().c_str(), name) == 0) return f;
  return nullptr;
}

// The lines of a scene text that name a geometry file or a geometry of one,
// without their leading blanks and trailing blanks.
std::vector<std::string> GeometryLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const size_t word = line.find_first_not_of(" \t");
    const size_t last = line.find_last_not_of(" \t\r");
    if (word != std::string::npos) {
      line = line.substr(word, last - word + 1);
      for (const char* key : {"figureResFile ", "geomHandlerGeom ", "objFileGeom "})
        if (line.compare(0, strlen(key), key) == 0) lines.push_back(line);
    }
    start = end + 1;
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What each figure of the fixture is: its geometry file, its props and
// files, the shapes of its body parts and props, and a key of each part.
struct FigureCase {
  const char* figure;
  const char* body;
  const char* badge;  // a prop taking its mesh from the body file
  const char* obj;    // a prop of an OBJ file of its own
  const char* objFile;
  MeshShape hip, chest, badgeShape, objShape;
  float frame;  // of the parts' second keys
  const char* hipChannel;
  float hipKey;
  const char* chestChannel;
  float chestKey;
};

const FigureCase kFigures[] = {
    {"Wren", "refs_wren_body.obj", "wren_badge", "wren_lamp", "refs_wren_lamp.obj",
     {3, {0, 0, 0}, {2, 2, 0}}, {4, {0, 2, 0}, {2, 4, 0}}, {3, {5, 5, 5}, {6, 6, 5}}, {3, {0, 0, 1}, {1, 1, 1}},
     10.0f, "xTran", 3.0f, "zRotate", 45.0f},
    {"Oriel", "refs_oriel_body.obj", "oriel_badge", "oriel_kite", "refs_oriel_kite.obj",
     {4, {10, 0, 0}, {13, 1, 0}}, {3, {10, 1, 0}, {13, 5, 0}}, {4, {-4, -4, -4}, {-2, -2, -4}},
     {4, {-3, 7, 0}, {0, 10, 0}}, 20.0f, "yTran", 7.0f, "xRotate", -30.0f},
};

void ExpectShape(DEActor3D* actor, const MeshShape& want, const std::string& what) {
  ASSERT_NE(actor, nullptr) << what;
  const MeshShape got = ShapeOf(actor);
  ASSERT_EQ(got.verts, want.verts) << what;
  if (want.verts < 0) return;
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(got.lo[k], want.lo[k]) << what << " axis " << k;
    EXPECT_FLOAT_EQ(got.hi[k], want.hi[k]) << what << " axis " << k;
  }
}

// The figure's body part whose internal name begins with part.
DEActor3D* Part(DEFigure* figure, const char* part) {
  for (long i = 0; figure && i < figure->NumActors(); ++i)
    if (DEActor3D* a = figure->ActorAt(i))
      if (strncmp(a->GetInternalName(), part, strlen(part)) == 0) return a;
  return nullptr;
}

float KeyAt(DEActor3D* actor, const char* channel, float frame) {
  DEParm* parm = actor ? actor->FindParmByInternalName(channel) : nullptr;
  EXPECT_NE(parm, nullptr) << channel;
  return parm ? parm->GetValueFrame(frame) : 0.0f;
}

// The figure's body parts, parts' keys and props as the fixture has them,
// each with its mesh but those of the file left out.
void ExpectFigure(DEScene& scene, const FigureCase& c, const std::string& when, const std::string& leftOut = "") {
  SCOPED_TRACE(std::string(c.figure) + " " + when);
  DEFigure* figure = FigureNamed(scene, c.figure);
  ASSERT_NE(figure, nullptr);
  DEActor3D* hip = Part(figure, "hip");
  DEActor3D* chest = Part(figure, "chest");
  ASSERT_NE(hip, nullptr);
  ASSERT_NE(chest, nullptr);
  EXPECT_EQ(figure->RootActor(), hip);
  EXPECT_EQ(chest->Parent(), hip);
  EXPECT_FLOAT_EQ(KeyAt(hip, c.hipChannel, c.frame), c.hipKey);
  EXPECT_FLOAT_EQ(KeyAt(chest, c.chestChannel, c.frame), c.chestKey);
  DEActor3D* badge = scene.GetActorByInternalName(c.badge);
  DEActor3D* obj = scene.GetActorByInternalName(c.obj);
  ASSERT_NE(badge, nullptr);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(badge->Figure(), figure);
  EXPECT_EQ(obj->Figure(), figure);
  const bool body = leftOut != c.body, own = leftOut != c.objFile;
  ExpectShape(hip, body ? c.hip : MeshShape(), "hip");
  ExpectShape(chest, body ? c.chest : MeshShape(), "chest");
  ExpectShape(badge, body ? c.badgeShape : MeshShape(), "badge");
  ExpectShape(obj, own ? c.objShape : MeshShape(), "prop of its own file");
}

struct ResFileScene : FileScene {
  // The fixture's geometry files copied into the folder given (the scratch
  // folder when empty), but for the one left out.
  void PlaceFiles(const std::string& into = "", const std::string& leftOut = "") {
    const std::string to = into.empty() ? folder.Path() : into;
    std::filesystem::create_directories(to);
    for (const FigureCase& c : kFigures)
      for (const char* file : {c.body, c.objFile})
        if (leftOut != file) {
          ASSERT_TRUE(testsupport::WriteBytes(to + "/" + file, testsupport::ReadBytes(kData + file)));
        }
  }
};

// The folder the content folder, and a root of the content search, for as
// long as this lives.
struct ContentFolder {
  explicit ContentFolder(const std::string& folder)
      : saved(gDravoPrefs.contentRootPath), root(BFileSearch::smRootPathStrList.GetCount()) {
    snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", folder.c_str());
    BFileSearch::AppendRootPathStr(BString(folder.c_str()));
  }
  ~ContentFolder() {
    BFileSearch::RemoveRootPathStr(root);
    snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", saved.c_str());
  }
  ContentFolder(const ContentFolder&) = delete;
  ContentFolder& operator=(const ContentFolder&) = delete;
  std::string saved;
  long root;
};

}  // namespace

// Both files beside the scene: each figure takes its own body and props,
// the save names each file and geometry once, and the save read back is
// the same scene again.
TEST(FigureResFile, TwoFiguresOfTheirOwnFilesKeepTheirGeometryThroughASave) {
  ResFileScene s;
  s.PlaceFiles();
  ASSERT_EQ(s.Read(testsupport::ReadBytes(kData + "refs_two_figures.dv3")), 0);
  for (const FigureCase& c : kFigures) ExpectFigure(s.scene, c, "as read");
  const std::string saved = s.Save("saved.dv3");
  const std::vector<std::string> lines = GeometryLines(saved);
  for (const FigureCase& c : kFigures) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                              return l.compare(0, 14, "figureResFile ") == 0 && l.find(c.body) != std::string::npos;
                            }),
              2)
        << c.body << "\n"
        << saved;
  }
  // Read back beside the files, into a scene of its own.
  ResFileScene again;
  ASSERT_EQ(ReadSceneText(again.scene, s.folder, saved, "back.dv3"), 0);
  for (const FigureCase& c : kFigures) ExpectFigure(again.scene, c, "read back");
  EXPECT_EQ(GeometryLines(SaveSceneText(again.scene, s.folder, "again.dv3")), lines);
}

// A file the scene names is not there (not installed, on a drive not
// mounted, renamed): the user is told its name, the other figure and
// everything else of this one are read, and the save names the file as the
// scene did, so that with the file put back the next read is whole again.
TEST(FigureResFile, AMissingGeometryFileIsToldAndKeptThroughASave) {
  for (const char* leftOut : {"refs_oriel_body.obj", "refs_wren_body.obj", "refs_wren_lamp.obj"}) {
    SCOPED_TRACE(leftOut);
    ResFileScene s;
    s.PlaceFiles("", leftOut);
    const std::string text = testsupport::ReadBytes(kData + "refs_two_figures.dv3");
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.Read(text), 0);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_NE(told.find(leftOut), std::string::npos) << told;
    for (const FigureCase& c : kFigures) ExpectFigure(s.scene, c, "as read", leftOut);
    const std::string saved = s.Save("saved.dv3");
    const std::vector<std::string> lines = GeometryLines(saved);
    // Every geometry line of the scene is written at least as often as it
    // was read: the missing file as the scene named it, a found one by its
    // path, and each body part's and prop's geometry.
    const std::vector<std::string> read = GeometryLines(text);
    for (std::string line : read) {
      const auto times = std::count(read.begin(), read.end(), line);
      const std::string file = line.substr(line.rfind(' ') + 1);
      if (line.compare(0, 14, "figureResFile ") == 0 && file != leftOut)
        line = "figureResFile " + s.folder.Path() + "/" + file;
      EXPECT_GE(std::count(lines.begin(), lines.end(), line), times) << line;
    }
    // The file put back, the save read again.
    ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/" + leftOut, testsupport::ReadBytes(kData + leftOut)));
    ResFileScene again;
    ASSERT_EQ(ReadSceneText(again.scene, s.folder, saved, "back.dv3"), 0);
    for (const FigureCase& c : kFigures) ExpectFigure(again.scene, c, "read back");
  }
}

// The figure's file is there but holds no group of the name a prop gives
// (the file of another version of the figure, a group renamed): the user
// is told, and the save keeps naming that geometry, so that with the right
// file back the prop has its mesh again.
TEST(FigureResFile, AGroupTheFigureFileLacksIsToldAndKeptThroughASave) {
  ResFileScene s;
  s.PlaceFiles();
  std::string body = testsupport::ReadBytes(kData + "refs_oriel_body.obj");
  body.replace(body.find("g badge"), 7, "g brooch");
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/refs_oriel_body.obj", body));
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.Read(testsupport::ReadBytes(kData + "refs_two_figures.dv3")), 0);
  const std::string told = testing::internal::GetCapturedStdout();
  EXPECT_NE(told.find("holds no group badge"), std::string::npos) << told;
  ExpectFigure(s.scene, kFigures[0], "as read");
  EXPECT_EQ(ShapeOf(s.scene.GetActorByInternalName("oriel_badge")).verts, -1);
  const std::vector<std::string> lines = GeometryLines(s.Save("saved.dv3"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "geomHandlerGeom 13 badge"), 2);
  s.PlaceFiles();
  ResFileScene again;
  ASSERT_EQ(ReadSceneText(again.scene, s.folder, s.Save("saved.dv3"), "back.dv3"), 0);
  for (const FigureCase& c : kFigures) ExpectFigure(again.scene, c, "read back");
}

// A prop taking a group of a geometry bundle that is missing, or that
// holds no group of that name: the save names the bundle and the group as
// read, and so does the save of that save read back.
TEST(FigureResFile, AMissingBundleOrGroupOfAPropIsKeptThroughASave) {
  const char* const bundles[] = {"refs_gone_bundle.obj", "refs_wren_lamp.obj"};
  for (const char* bundle : bundles) {
    SCOPED_TRACE(bundle);
    ResFileScene s;
    s.PlaceFiles();
    const std::string text = std::string("{\nprop pin\n{\ngeomGroupFromFile 0 0 ") + bundle +
                             "\n\t\tbadge\n}\nprop pin\n{\nname Pin\non\nparent UNIVERSE\n}\n}\n";
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.Read(text), 0);
    EXPECT_EQ(ShapeOf(s.scene.GetActorByInternalName("pin")).verts, -1);
    const std::string line = std::string("geomGroupFromFile 0 0 ") + bundle + "\n\t\tbadge";
    const std::string saved = s.Save("saved.dv3");
    EXPECT_NE(saved.find(line), std::string::npos) << saved;
    ResFileScene again;
    ASSERT_EQ(ReadSceneText(again.scene, s.folder, saved, "back.dv3"), 0);
    EXPECT_NE(SaveSceneText(again.scene, s.folder, "again.dv3").find(line), std::string::npos);
    testing::internal::GetCapturedStdout();
  }
}

// The scene and its geometry files in the content folder, named as content
// files are, by their path below the runtime: written by this system or on
// another machine whose content folder lay elsewhere. The scene read, saved,
// and the save read from another folder finds every file again through the
// content search, and names each the same way.
TEST(FigureResFile, GeometryFilesFoundThroughTheContentSearchStayFoundWhenTheSceneMoves) {
  for (const std::string& form : {std::string(":Runtime:Geometries:Refs:"),
                                  std::string("/Volumes/Studio/Content/Runtime/Geometries/Refs/")}) {
    SCOPED_TRACE(form);
    ResFileScene s;
    const std::string content = s.folder.Path() + "/content";
    s.PlaceFiles(content + "/Runtime/Geometries/Refs");
    const ContentFolder root(content);
    std::string text = testsupport::ReadBytes(kData + "refs_two_figures.dv3");
    for (const FigureCase& c : kFigures)
      for (const char* file : {c.body, c.objFile}) {
        const size_t at = text.find(std::string(" ") + file + "\n");
        ASSERT_NE(at, std::string::npos) << file;
        text.replace(at + 1, strlen(file), form + file);
      }
    std::filesystem::create_directories(s.folder.Path() + "/first");
    std::filesystem::create_directories(s.folder.Path() + "/moved");
    testing::internal::CaptureStdout();
    ASSERT_EQ(ReadSceneText(s.scene, s.folder, text, "first/scene.dv3"), 0);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(told, "");
    for (const FigureCase& c : kFigures) ExpectFigure(s.scene, c, "as read");
    const std::string saved = SaveSceneText(s.scene, s.folder, "first/saved.dv3");
    // Each figure names its own file in the content folder, twice: before
    // its parts' geometry and before its figure block.
    for (const FigureCase& c : kFigures) {
      const std::string line = "figureResFile " + content + "/Runtime/Geometries/Refs/" + c.body;
      const std::vector<std::string> lines = GeometryLines(saved);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2) << line;
    }
    // A name leading up out of the runtime names no file the scene may read.
    {
      ResFileScene hostile;
      testing::internal::CaptureStdout();
      ASSERT_EQ(hostile.Read("{\nfigureResFile " + form + "../../../../../../../../../../etc/passwd\nactor hip:1\n{\n"
                             "geomHandlerGeom 13 hip\n}\nfigure\n{\nname Wren\nroot hip:1\n}\n}\n"),
                0);
      EXPECT_NE(testing::internal::GetCapturedStdout().find("not found"), std::string::npos);
      EXPECT_STREQ(gFigureScriptName, "none");
    }
    ResFileScene moved;
    ASSERT_EQ(ReadSceneText(moved.scene, s.folder, saved, "moved/scene.dv3"), 0);
    for (const FigureCase& c : kFigures) ExpectFigure(moved.scene, c, "moved");
    EXPECT_EQ(GeometryLines(SaveSceneText(moved.scene, s.folder, "moved/saved.dv3")), GeometryLines(saved));
  }
}

// Hostile figure file lines: no value, a name of megabytes, names leading
// out of the scene's folder to a file there is or to none, and one that
// leads out and back in. None crashes or reads a file outside the folders a
// scene may read; what names a file the scene may not have is kept as read
// for the save, and what names no file at all is not written.
TEST(FigureResFile, HostileFigureFileNamesAreNeitherOpenedOutsideNorCrash) {
  struct Case {
    std::string name;  // after "figureResFile"
    bool mesh;         // the hip gets its mesh
    bool kept;         // the save names the file as read
  };
  testsupport::TempFolder outside;
  ASSERT_TRUE(testsupport::WriteBytes(outside.Path() + "/refs_wren_body.obj",
                                      testsupport::ReadBytes(kData + "refs_wren_body.obj")));
  const Case cases[] = {
      {"", false, false},
      {" " + std::string(2 * 1024 * 1024, 'w') + ".obj", false, false},
      {" ../../../../../../../../etc/passwd", false, true},
      {" ../../../../../../../.." + outside.Path() + "/refs_wren_body.obj", false, true},
      {" " + outside.Path() + "/refs_wren_body.obj", false, true},
      {" ../gone/refs_wren_body.obj", false, true},
      {" parts/../refs_wren_body.obj", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 80));
    ResFileScene s;
    s.PlaceFiles();
    std::filesystem::create_directories(s.folder.Path() + "/parts");
    const std::string text = "{\nfigureResFile" + c.name +
                             "\nactor hip:1\n{\ngeomHandlerGeom 13 hip\n}\nactor hip:1\n{\nname Hip\non\n"
                             "parent UNIVERSE\n}\nfigure\n{\nname Wren\nroot hip:1\n}\n}\n";
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.Read(text), 0);
    const std::string told = testing::internal::GetCapturedStdout();
    DEFigure* figure = FigureNamed(s.scene, "Wren");
    ASSERT_NE(figure, nullptr);
    ASSERT_NE(figure->RootActor(), nullptr);
    EXPECT_EQ(ShapeOf(figure->RootActor()).verts, c.mesh ? 3 : -1);
    if (!c.mesh) {
      EXPECT_NE(told.find("Figure geometry file"), std::string::npos) << told.substr(0, 200);
    }
    const std::vector<std::string> lines = GeometryLines(s.Save("saved.dv3"));
    const std::string asRead = "figureResFile " + c.name.substr(c.name.empty() ? 0 : 1);
    EXPECT_EQ(HasLine(lines, asRead), c.kept);
    if (!c.mesh && !c.kept) {
      for (const std::string& line : lines) EXPECT_NE(line.compare(0, 14, "figureResFile "), 0) << line;
    }
    // The save reads back as the scene did.
    ResFileScene again;
    testing::internal::CaptureStdout();
    ASSERT_EQ(ReadSceneText(again.scene, s.folder, s.Save("again.dv3"), "back.dv3"), 0);
    testing::internal::GetCapturedStdout();
    DEFigure* back = FigureNamed(again.scene, "Wren");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ShapeOf(back->RootActor()).verts, c.mesh ? 3 : -1);
  }
}
