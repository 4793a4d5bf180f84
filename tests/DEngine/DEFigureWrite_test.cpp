// Writing figures: the figure block, its pose form, welds and the single
// skin's bone map and weights.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/stat.h>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DELibraries.h"
#include "DEParser.h"
#include "DEUniverse.h"
#include "DESceneWriter.h"
#include "DESkinWeights.h"
#include "FileScene.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "MEMaterial.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include <cstdio>

namespace {

std::string FigureText(DEFigure* figure) {
  BSFile f;
  f.Open("w", 0);
  EXPECT_EQ(figure->WriteFigureBlocks(&f), 0);
  return MemoryFileText(f);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(FigureWriter, FigureBlockNamesItsPartsWeldsAndFlags) {
  figtest::FigureScene s;
  gIOFlags = 0;
  s.figure->SetFigureFlag(DEFigure::kConformMorphs | DEFigure::kUseConformPoints, true);
  const std::string text = FigureText(s.figure);
  const size_t block = text.find("\nfigure \n\t{\n");
  ASSERT_NE(block, std::string::npos);
  EXPECT_LT(text.find("\nactor hip:"), block);  // body parts come first
  EXPECT_TRUE(Has(text, "\troot    hip:"));
  EXPECT_TRUE(Has(text, "\taddChild    chest:"));
  EXPECT_TRUE(Has(text, "\tweld    chest:"));
  EXPECT_TRUE(Has(text, "\tconformMorphs 1\n\tuseConformPoints 1\n"));
  EXPECT_FALSE(Has(text, "conformScale"));
  EXPECT_FALSE(Has(text, "defaultPick"));
  EXPECT_EQ(text.substr(text.size() - 3), "\t}\n");
}

TEST(FigureWriter, PoseFormIsAnEmptyBlock) {
  figtest::FigureScene s;
  gIOFlags = kIOPoseWrite;
  const std::string text = FigureText(s.figure);
  gIOFlags = 0;
  EXPECT_EQ(text.substr(text.find("\nfigure ")), "\nfigure \n\t{\n\t}\n");
  EXPECT_FALSE(Has(text, "figureResFile"));
}

TEST(FigureWriter, NoRootWritesNoRootLine) {
  figtest::FigureScene s;
  s.figure->SetRootActor(nullptr);
  EXPECT_FALSE(Has(FigureText(s.figure), "\troot"));
}

TEST(FigureWriter, BoneMapAlwaysAndWeightsOnlyWhenAnyRemain) {
  figtest::FigureScene s;
  auto* weights = new Ostrand::SkinWeights(s.figure);
  weights->Bones() = {s.hip, s.chest};
  s.chest->SetInternalName("chest%d:1", false, false);
  weights->Weights().assign(2, Ostrand::SkinWeights::VertexWeights{{0, 0.0f}});
  s.figure->SetSimpleSkinWeights(weights);
  std::string text = FigureText(s.figure);
  EXPECT_TRUE(Has(text, "\n\tboneIndexMap \n\t\t{\n\t\tnumBones 2\n\t\tbonemap\n\t\t\t{\n"));
  EXPECT_TRUE(Has(text, "\t\t\t1 chest%d:1\n"));
  EXPECT_FALSE(Has(text, "skinWeights"));
  weights->Weights()[1] = {{1, 0.25f}, {0, 0.75f}};
  text = FigureText(s.figure);
  EXPECT_TRUE(Has(text, "\n\tskinWeights \n\t\t{\n\t\tnumbVerts 2\n\t\tvertexWeights\n\t\t\t{\n\t\t\t0\n"
                        "\t\t\t2 1 0.250000 0 0.750000\n\t\t\t}\n\t\t}\n"));
}

TEST(FigureWriter, CustomSkinGoesToItsOwnNewFileThenBesideTheScene) {
  figtest::FigureScene s;
  testsupport::TempFolder folder;
  GEOM* skin = GEOM_Copy(s.hip->Geom(), 0);
  s.figure->SetSimpleSkinGeom(skin);
  s.figure->SetFigureFlag(DEFigure::kCustomSimpleSkin, true);
  s.figure->SetResFileName("");
  DEScene* previous = DEScene::msCurrentScene;
  DEScene::msCurrentScene = &s.scene;
  BSFile f;
  f.Open("w", 0);
  s.figure->WriteFigureGeomBlocks(&f);
  std::string first = s.figure->ResFileName();
  EXPECT_NE(first.find("import_"), std::string::npos) << first;
  EXPECT_TRUE(testsupport::PathExists(first));
  EXPECT_TRUE(s.figure->FigureFlags() & DEFigure::kCustomSkinToWrite);
  EXPECT_EQ(MemoryFileText(f), "figureResFile " + first + "\n");
  // Once the scene has a file, the skin moves beside it.
  s.scene.fDocumentPath = new BPath((folder.Path() + "/scene.dv3").c_str(), BPath::kPosixPath, nullptr);
  BSFile g;
  g.Open("w", 0);
  s.figure->WriteFigureGeomBlocks(&g);
  const std::string second = s.figure->ResFileName();
  EXPECT_EQ(second.rfind(folder.Path() + "/scene_", 0), 0u) << second;
  EXPECT_TRUE(testsupport::PathExists(second));
  EXPECT_FALSE(s.figure->FigureFlags() & DEFigure::kCustomSkinToWrite);
  DEScene::msCurrentScene = previous;
  std::remove(first.c_str());
  s.figure->SetSimpleSkinGeom(nullptr);  // the figure does not own it
  GEOM_Free(skin);
}

// A figure file inside a content runtime is written below the runtime, as
// texture files are, and found again under another machine's content
// folder; a file outside every runtime, or any file when full paths are
// asked for, keeps its full path.
TEST(FigureWriter, FigureFileInsideARuntimeIsWrittenBelowIt) {
  figtest::FigureScene s;
  testsupport::TempFolder folder;
  const std::string here = folder.Path() + "/here", there = folder.Path() + "/there";
  for (const std::string& content : {here, there}) {
    for (const std::string& dir : {content, content + "/Runtime", content + "/Runtime/Libraries",
                                   content + "/Runtime/Geometries"})
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    ASSERT_TRUE(testsupport::WriteBytes(content + "/Runtime/Geometries/Fig One.obj", "v 0 0 0\n"));
  }
  ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/loose.obj", "v 0 0 0\n"));
  DELibraries libraries;
  libraries.AddToContentFolders_MT((here + "/Runtime/Libraries").c_str());
  DELibraries* savedLibraries = DEUniverse::msLibraries;
  const std::string savedRoot = gDravoPrefs.contentRootPath;
  DEUniverse::msLibraries = &libraries;
  snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", here.c_str());
  const struct {
    std::string file;
    unsigned flags2;
    std::string written;
  } cases[] = {
      {here + "/Runtime/Geometries/Fig One.obj", 0, ":Runtime:Geometries:Fig One.obj"},
      {here + "/Runtime/Geometries/Fig One.obj", kIO2FullPaths, here + "/Runtime/Geometries/Fig One.obj"},
      {folder.Path() + "/loose.obj", 0, folder.Path() + "/loose.obj"},
  };
  const unsigned savedFlags = gIOFlags, savedFlags2 = gIOFlags2;
  gIOFlags = 0;
  for (const auto& c : cases) {
    gIOFlags2 = c.flags2;
    s.figure->SetResFileName(c.file.c_str());
    BSFile f;
    f.Open("w", 0);
    EXPECT_EQ(s.figure->WriteFigureGeomBlocks(&f), 0);
    EXPECT_EQ(MemoryFileText(f), "figureResFile " + c.written + "\n") << c.file;
    EXPECT_EQ(std::string(s.figure->ResFileName()), c.file) << "the figure keeps its own name";
  }
  gIOFlags = savedFlags;
  gIOFlags2 = savedFlags2;
  // The scene moved with its content: the written name is found there.
  snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", there.c_str());
  BString found;
  EXPECT_TRUE(ResolveIncludedScript(":Runtime:Geometries:Fig One.obj", found));
  EXPECT_STREQ(found.c_str(), (there + "/Runtime/Geometries/Fig One.obj").c_str());
  DEUniverse::msLibraries = savedLibraries;
  snprintf(gDravoPrefs.contentRootPath, sizeof gDravoPrefs.contentRootPath, "%s", savedRoot.c_str());
}

// A scene of two figures with body parts, one figure without any read from
// the file ahead of them and one made new behind them, each empty one with
// settings of its own: the saved scene read again holds all four figures in
// their order, the empty ones still without parts and with their names,
// attributes, custom data, material and lock, the others with their parts.
TEST(FigureWriter, FiguresWithoutBodyPartsAreSavedWithTheirSettings) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/figure.obj", testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) +
                                                                                "/rendernode/two_figures/figure.obj"));
  std::string text = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/two_of_each.dv3");
  text.insert(text.find("figureResFile"), "figure\n{\nname Front Empty\nattribute front part\nlocked 1\n}\n");
  struct Expected {
    const char* name;
    long parts;
    const char* attribute;
    bool locked;
  } const expected[] = {{"Front Empty", 0, "front part", true},
                        {"Alice \"Ally\" \xc3\x96lund", 3, nullptr, false},
                        {"Bob the Builder", 3, nullptr, false},
                        {"Back \xc3\x89mpty", 0, "back part", false}};
  std::string saved;
  {
    FileScene first;
    ASSERT_EQ(ReadSceneText(first.scene, folder, text, "first.dv3"), 0);
    ASSERT_EQ(first.scene.NumFigures(), 3);
    ASSERT_EQ(first.scene.NewFigure(), 1);
    DEFigure* back = first.scene.FigureAt(3);
    back->SetName(expected[3].name, false);
    back->AddAttribute(BString(expected[3].attribute));
    back->SetCustomData(BString("mood"), BString("waiting"), true, false);
    MEMaterial* cloth = DEFigure::AllocMaterial();
    cloth->SetInternalName("Cloth");
    cloth->fKdColor.r = 0.375f;
    back->AdoptMaterial(cloth);
    saved = SaveSceneText(first.scene, folder, "saved.dv3");
  }
  FileScene second;
  ASSERT_EQ(ReadSceneText(second.scene, folder, saved, "second.dv3"), 0);
  ASSERT_EQ(second.scene.NumFigures(), 4);
  for (long f = 0; f < 4; ++f) {
    const Expected& e = expected[f];
    DEFigure* figure = second.scene.FigureAt(f);
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(figure->GetName(), e.name);
    EXPECT_EQ(figure->NumActors(), e.parts);
    EXPECT_EQ(figure->RootActor() != nullptr, e.parts > 0);
    if (e.attribute) {
      ASSERT_EQ(figure->Attributes().size(), 1u);
      EXPECT_STREQ(figure->Attributes()[0].c_str(), e.attribute);
      EXPECT_EQ((figure->FigureFlags() & DEFigure::kLocked) != 0, e.locked);
    }
  }
  DEFigure* back = second.scene.FigureAt(3);
  EXPECT_STREQ(back->CustomData("mood").c_str(), "waiting");
  ASSERT_NE(back->Materials(), nullptr);
  EXPECT_STREQ(back->Materials()->InternalName().c_str(), "Cloth");
  EXPECT_FLOAT_EQ(back->Materials()->fKdColor.r, 0.375f);
}

// Two figures, each naming a viseme map file of its own (one with blanks
// and a quote in it), a third scene read without any: each figure keeps
// its own name through a save and a second read, and a figure without one
// writes no line. Before, the name was read and dropped, so a save lost it.
TEST(FigureWriter, EachFigureKeepsItsOwnVisemeMapFileThroughASave) {
  std::string text = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/ik_legs_two.dv3");
  const struct {
    const char* root;
    const char* line;
    const char* name;
  } kFigures[] = {{"\troot hip:1\n", "\tvisemeMapFile \"lips/one map.txt\"\n", "lips/one map.txt"},
                  {"\troot hip:2\n", "\tvisemeMapFile 2nd \"map\".txt\n", "2nd \"map\".txt"}};
  for (const auto& f : kFigures) {
    const size_t at = text.find(f.root);
    ASSERT_NE(at, std::string::npos) << f.root;
    text.insert(at + strlen(f.root), f.line);
  }
  FileScene first;
  ASSERT_EQ(first.Read(text), 0);
  ASSERT_EQ(first.scene.NumFigures(), 2);
  for (long i = 0; i < 2; ++i) EXPECT_STREQ(first.scene.FigureAt(i)->VisemeMapFile().c_str(), kFigures[i].name);
  const std::string saved = first.Save("saved.dv3");
  FileScene again;
  ASSERT_EQ(again.Read(saved, "again.dv3"), 0);
  ASSERT_EQ(again.scene.NumFigures(), 2);
  for (long i = 0; i < 2; ++i) EXPECT_STREQ(again.scene.FigureAt(i)->VisemeMapFile().c_str(), kFigures[i].name);
  EXPECT_EQ(FirstDifference(saved, again.Save("resaved.dv3")), "");

  // A figure without one, and a name past the 255 characters the format
  // holds, cut there.
  again.scene.FigureAt(0)->SetVisemeMapFile("");
  again.scene.FigureAt(1)->SetVisemeMapFile(std::string(300, 'v').c_str());
  const std::string cut = again.Save("cut.dv3");
  EXPECT_EQ(cut.find("visemeMapFile \"lips"), std::string::npos);
  FileScene third;
  ASSERT_EQ(third.Read(cut, "third.dv3"), 0);
  ASSERT_EQ(third.scene.NumFigures(), 2);
  EXPECT_STREQ(third.scene.FigureAt(0)->VisemeMapFile().c_str(), "");
  EXPECT_STREQ(third.scene.FigureAt(1)->VisemeMapFile().c_str(), std::string(255, 'v').c_str());
}
