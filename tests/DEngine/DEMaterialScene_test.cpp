// Materials through whole scene files: the scene writer writes the material
// blocks of props and figures, and a read-write-read keeps them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BVoidPtrArray.h"
#include "DEActor3D.h"
#include "GEOM.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEngineTestSupport.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// Builds scene files in a temporary folder, reads them with the scene reader, looks at the
// materials that come out and saves them again. The round-trip tests compare one save with the
// save made after reading it, each in a scene of its own, so nothing but the file carries data
// across. WriteFixture splices two material blocks into a stock scene, one for the prop and one
// for the figure, and ExpectMaterials holds what both must still contain after each read.
const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// Replaces the first occurrence only. A missing marker fails the test but does not stop it, and
// the text comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct SceneFiles : detest::ReadingScene {
  // gIOFlags2 is global, so it is cleared for each scene; flags left by an earlier read or test
  // would otherwise reach this one.
  SceneFiles() { gIOFlags2 = 0; }
  int Read(const std::string& path) { return scene.ReadScript(path.c_str(), 0, nullptr, 1, 0, 1); }
  // Returns the bytes of the written file, so that callers can compare whole saves. A failed save
  // is reported with the writer's own message.
  std::string Save(const std::string& path) {
    std::string error;
    EXPECT_TRUE(DESaveSceneFile(&scene, path.c_str(), false, &error)) << error;
    return testsupport::ReadBytes(path);
  }
};

// Diffuse_Color has both a value and a link to Map, and the layer is called Coat but named Top.
// ExpectMaterials looks for the link and for Top, so losing either in a round trip shows.
const char kPropMaterial[] =
    "\tmaterial Skin\n\t\t{\n\t\tKdColor 0.8 0.6 0.4 1\n"
    "\t\tshaderTree\n\t\t\t{\n"
    "\t\t\tnode \"image_map\" \"Map\"\n\t\t\t\t{\n\t\t\t\tpos -40 12\n"
    "\t\t\t\tnodeInput \"Image_Source\"\n\t\t\t\t\t{\n\t\t\t\t\tfile \"plain.ppm\"\n\t\t\t\t\t}\n\t\t\t\t}\n"
    "\t\t\tnode \"dravo\" \"Root\"\n\t\t\t\t{\n"
    "\t\t\t\tnodeInput \"Diffuse_Color\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0.5 0.25 1\n"
    "\t\t\t\t\tnode \"Map:out\"\n\t\t\t\t\t}\n\t\t\t\t}\n"
    "\t\t\ttindrelRoot \"Root\"\n\t\t\t}\n"
    "\t\tmaterialLayer Coat\n\t\t\t{\n\t\t\tname Top\n\t\t\tshaderTree\n\t\t\t\t{\n"
    "\t\t\t\tnode \"dravo\" \"Coat\"\n\t\t\t\t\t{\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n"
    "\t\t}\n";

// There is no KdColor line here, so the green that ExpectMaterials finds in fKdColor must come
// from the root node's Diffuse_Color value 0 1 0.
const char kFigureMaterial[] =
    "\tmaterial Hide\n\t\t{\n\t\tKsColor 0.1 0.2 0.3 1\n\t\tshaderTree\n\t\t\t{\n"
    "\t\t\tnode \"dravo\" \"Root\"\n\t\t\t\t{\n\t\t\t\tnodeInput \"Diffuse_Color\"\n"
    "\t\t\t\t\t{\n\t\t\t\t\tvalue 0 1 0\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n";

// The scene fixture with a figure and a prop, both given materials.
std::string WriteFixture(const testsupport::TempFolder& folder) {
  // The meshes are copied beside the scene, because the folder's path takes the place of the
  // marker in the scene text.
  for (const char* file : {"figure_bend.obj", "material_quad.obj"})
    testsupport::WriteBytes(folder.Path() + "/" + file, testsupport::ReadBytes(kData + file));
  std::string text = testsupport::ReadBytes(kData + "channels_pose.dv3");
  // Each pass searches again from the start until no marker is left; 8 is the length of the
  // marker. The path put in must not contain the marker itself, or the loop would not end.
  for (size_t at; (at = text.find("@FOLDER@")) != std::string::npos;) text.replace(at, 8, folder.Path());
  text = Replace(text, "\tname Box\n", std::string("\tname Box\n") + kPropMaterial);
  text = Replace(text, "\tname Lifter\n", std::string("\tname Lifter\n") + kFigureMaterial);
  const std::string path = folder.Path() + "/materials.dv3";
  testsupport::WriteBytes(path, text);
  return path;
}

// Layer 0 is the material's own tree and higher numbers are its added layers. A null material
// gives a null tree, so callers can check the result alone.
DEKesmireShaderTree* TreeOf(MEMaterial* m, long layer = 0) {
  return m ? static_cast<DEKesmireShaderTree*>(m->KesmireShaderTree(layer)) : nullptr;
}

// What a scene's materials must keep through a save and a read.
void ExpectMaterials(DEScene& scene) {
  // A failed ASSERT leaves only this function. The calling test goes on to save the scene, so one
  // fault may be reported more than once.
  DEActor3D* box = scene.GetActorByInternalName("box");
  ASSERT_NE(box, nullptr);
  MEMaterial* skin = box->FindMaterial("Skin");
  ASSERT_NE(skin, nullptr);
  DEKesmireShaderTree* tree = TreeOf(skin);
  ASSERT_NE(tree, nullptr);
  DEKesmireShaderNode* root = tree->Node("Root", false);
  DEKesmireShaderNode* map = tree->Node("Map", false);
  ASSERT_TRUE(root && map);
  // Root is named by the tindrelRoot line of the block; asking for the scanline engine's root must
  // give that same node, not merely one of the same name.
  EXPECT_EQ(tree->RootNode(BRenderEngines::kScanline, false), root);
  EXPECT_EQ(root->InputByInternalName("Diffuse_Color")->IncomingNode(false), map);
  EXPECT_EQ(map->LocX(), -40);
  EXPECT_STREQ(map->InputByInternalName("Image_Source")->GetTheString(), "plain.ppm");
  // The material itself counts as a layer, so the one materialLayer block makes two, with Coat at
  // index 1.
  ASSERT_EQ(skin->NumLayers(), 2);
  EXPECT_STREQ(skin->Layer(1)->ExternalName().c_str(), "Top");
  ASSERT_NE(TreeOf(skin, 1), nullptr);
  EXPECT_NE(TreeOf(skin, 1)->Node("Coat", false), nullptr);

  DEFigure* figure = scene.CurrentFigure();
  ASSERT_NE(figure, nullptr);
  MEMaterial* hide = figure->FindMaterialByInternalName("Hide");
  ASSERT_NE(hide, nullptr);
  EXPECT_FLOAT_EQ(hide->fKdColor.r, 0.0f) << "the root gives its colour back to the classic values";
  EXPECT_FLOAT_EQ(hide->fKdColor.g, 1.0f);
  ASSERT_NE(TreeOf(hide), nullptr);
  ASSERT_NE(TreeOf(hide)->Node("Root", false), nullptr);
  EXPECT_FLOAT_EQ(TreeOf(hide)->Node("Root", false)->InputByInternalName("Diffuse_Color")->fValues[1], 1.0f);
}

}  // namespace

TEST(MaterialSceneFile, SavedScenesKeepPropAndFigureMaterials) {
  testsupport::TempFolder folder;
  const std::string fixture = WriteFixture(folder);
  std::string first, second;
  {
    // The block destroys this scene before the saved file is read, so the second scene can't lean
    // on anything the first one still holds.
    SceneFiles s;
    ASSERT_EQ(s.Read(fixture), 0);
    ExpectMaterials(s.scene);
    first = s.Save(folder.Path() + "/first.dv3");
  }
  EXPECT_NE(first.find("\tmaterial Skin\n\t\t{\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\tmaterial Hide\n\t\t{\n"), std::string::npos);
  {
    SceneFiles s;
    ASSERT_EQ(s.Read(folder.Path() + "/first.dv3"), 0);
    ExpectMaterials(s.scene);
    second = s.Save(folder.Path() + "/second.dv3");
  }
  // The first save is the reference, not the fixture: the fixture is laid out by hand, and the
  // writer has its own spacing, such as a blank after the last number of a colour.
  EXPECT_EQ(first, second);
}

TEST(MaterialSceneFile, SharedMeshForgetsTheMaterialOfADeletedProp) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/shared_quad.obj", testsupport::ReadBytes(kData + "shared_quad.obj"));
  std::string text = "{\nfigureResFile " + folder.Path() + "/shared_quad.obj\n";
  // Both props name the same geometry of the same file, and each has its own material called Skin.
  // One mesh can then serve two props whose materials differ only by owner.
  for (const char* name : {"one", "two"})
    text += std::string("prop ") + name + "\n{\ngeomHandlerGeom 13 quad\nmaterial Skin\n{\nKdColor 1 0 0 1\n}\n}\n";
  text += "}\n";
  testsupport::WriteBytes(folder.Path() + "/shared.dv3", text);
  SceneFiles s;
  ASSERT_EQ(s.Read(folder.Path() + "/shared.dv3"), 0);
  DEActor3D* one = s.scene.GetActorByInternalName("one");
  DEActor3D* two = s.scene.GetActorByInternalName("two");
  ASSERT_TRUE(one && two && one->Geom() && one->Geom()->NumMaterials() > 0);
  // Without a shared mesh there is nothing to test, so the test is skipped rather than passed.
  if (one->Geom() != two->Geom()) GTEST_SKIP() << "the props do not share their mesh";
  MEMaterial* doomed = two->FindMaterial("Skin");
  BVoidPtrArray* actors = *s.scene.fActorListSlot;
  // The prop is taken off the scene's actor list before it is deleted, so the list keeps no
  // pointer to it when the scene is torn down.
  for (long i = 0; i < actors->GetCount(); ++i)
    if (actors->GetAt(static_cast<int>(i)) == two) actors->RemoveAt(static_cast<int>(i), 1);
  delete two;
  void* left = one->Geom()->Material(0)->fMtl;
  // The old pointer is compared as an address and not followed, since its material went with the
  // prop.
  EXPECT_NE(left, static_cast<void*>(doomed)) << "the shared mesh still points at the deleted prop's material";
  // This also rules out a null: the mesh must now point at the Skin of the prop that is left.
  EXPECT_EQ(left, static_cast<void*>(one->FindMaterial("Skin"))) << "the other user's material takes its place";
}

// A material of classic values only gets its tree from the scene's front end
// when it is read; the first save keeps its classic lines as they were read
// and reads back to the same text.
TEST(MaterialSceneFile, ClassicMaterialsGetTheirTreeWhenRead) {
  testsupport::TempFolder folder;
  std::string fixture = WriteFixture(folder);
  std::string text = testsupport::ReadBytes(fixture);
  // Plain goes in ahead of Skin and has no shaderTree block, so a tree found on it after the first
  // read was made during that read.
  text = Replace(text, "\tmaterial Skin\n",
                 "\tmaterial Plain\n\t\t{\n\t\tKdColor 0.5 0.25 0.125 1\n\t\tKaColor 0.1 0.1 0.1 1\n"
                 "\t\tNsExponent 20\n\t\treflectionStrength 0.4\n\t\t}\n"
                 "\tmaterial Skin\n");
  testsupport::WriteBytes(fixture, text);
  std::string saves[2];
  // Round 0 reads the hand-written scene and round 1 reads what round 0 saved. Both must pass the
  // same checks.
  for (int round = 0; round < 2; ++round) {
    SceneFiles s;
    ASSERT_EQ(s.Read(round == 0 ? fixture : folder.Path() + "/save0.dv3"), 0);
    DEActor3D* box = s.scene.GetActorByInternalName("box");
    ASSERT_NE(box, nullptr);
    MEMaterial* plain = box->FindMaterial("Plain");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(TreeOf(plain), nullptr) << "round " << round;
    auto* surface = static_cast<DEKesmireShaderNode*>(TreeOf(plain)->RootNode(BRenderEngines::kScanline, false));
    ASSERT_NE(surface, nullptr);
    EXPECT_STREQ(surface->ComponentName(), "dravo");
    // The second value is the green of KdColor, 0.25, so the new tree took its colour from the
    // classic line.
    EXPECT_FLOAT_EQ(surface->InputByInternalName("Diffuse_Color")->fValues[1], 0.25f);
    // The classic fields must keep what was read even though the material now has a tree as well.
    EXPECT_FLOAT_EQ(plain->fKdColor.g, 0.25f);
    EXPECT_FLOAT_EQ(plain->fNsExponent, 20.0f);
    EXPECT_FLOAT_EQ(plain->fKaColor.a, 1.0f);
    EXPECT_FLOAT_EQ(plain->fReflectionStrength, 0.4f);
    saves[round] = s.Save(folder.Path() + "/save" + std::to_string(round) + ".dv3");
  }
  // The numbers are those of the fixture and in the same order; the blank before each line end is
  // the writer's.
  EXPECT_NE(saves[0].find("\tmaterial Plain\n\t\t{\n\t\tKdColor 0.5 0.25 0.125 1 \n\t\tKaColor 0.1 0.1 0.1 1 \n"),
            std::string::npos);
  EXPECT_NE(saves[0].find("\t\treflectionStrength 0.4 \n"), std::string::npos);
  EXPECT_EQ(saves[0], saves[1]);
}

namespace {

// The material blocks of a scene text, in order.
std::string MaterialBlocks(const std::string& text) {
  std::string blocks;
  // The blank after the word keeps materialLayer lines from being taken for the start of a block.
  for (size_t at = text.find("\tmaterial "); at != std::string::npos; at = text.find("\tmaterial ", at + 1)) {
    // A block ends at the brace indented by exactly two tabs; trees and layers inside it close
    // deeper and don't match. The 5 added below takes in that closing line, and a block with no
    // end runs to the end of the text.
    const size_t end = text.find("\n\t\t}\n", at);
    blocks += text.substr(at, end == std::string::npos ? std::string::npos : end + 5 - at);
  }
  return blocks;
}

}  // namespace

// The bundled sample scene, whose figure and backdrop materials carry only
// classic values, writes its materials after a read as they read back.
TEST(MaterialSceneFile, SampleSceneWritesTheSameMaterialsTwice) {
  testsupport::TempFolder folder;
  const std::string samples = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/";
  // Meshes and texture are copied next to the scene, so the saves land in the temporary folder and
  // the samples stay untouched.
  for (const char* file : {"sample.dv3", "figure.obj", "panel.obj", "backdrop.obj", "sample_texture.png"})
    testsupport::WriteBytes(folder.Path() + "/" + file, testsupport::ReadBytes(samples + file));
  const std::string sample = folder.Path() + "/sample.dv3";
  std::string first, second;
  {
    SceneFiles s;
    ASSERT_EQ(s.Read(sample), 0);
    first = s.Save(folder.Path() + "/first.dv3");
  }
  EXPECT_NE(first.find("\tmaterial Body\n\t\t{\n\t\tKdColor 0.85 0.55 0.35 1 \n\t\tKaColor 0 0 0 1 \n"
                       "\t\tKsColor 0.05 0.05 0.05 1 \n"),
            std::string::npos);
  {
    SceneFiles s;
    ASSERT_EQ(s.Read(folder.Path() + "/first.dv3"), 0);
    second = s.Save(folder.Path() + "/second.dv3");
  }
  // Guards the comparison below: if no block were found, two empty strings would be equal and the
  // test would pass on nothing.
  EXPECT_NE(MaterialBlocks(first).find("\tmaterial Backdrop\n"), std::string::npos);
  // Only the material blocks are compared here, so a difference elsewhere in the two saves does
  // not fail this test.
  EXPECT_EQ(MaterialBlocks(first), MaterialBlocks(second));
}
