// Writing figures: the figure block, its pose form, welds and the single
// skin's bone map and weights.
#include <gtest/gtest.h>

#include <string>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DESceneWriter.h"
#include "DESkinWeights.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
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
