// Material collections: scene text of materials read into the scene for one
// actor, and the queries for channel-driven shader trees.
#include "DEMaterialCollection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "MEMaterial.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// A material whose root's diffuse colour is (r, 0.5, 0.5).
std::string Material(const char* name, float r) {
  return std::string("material ") + name + "\n{\nshaderTree\n{\nnode \"dravo\" \"Root\"\n{\n" +
         "nodeInput \"Diffuse_Color\"\n{\nvalue " + std::to_string(r) + " 0.5 0.5\n}\n}\n}\n}\n";
}

std::string Collection(float r) {
  return "{\nmtlCollection\n{\n" + Material("Hide", r) + Material("Skin", r) + "}\n}\n";
}

struct CollectionScene : detest::ReadingScene {
  testsupport::TempFolder folder;
  CollectionScene() {
    gIOFlags2 = 0;
    for (const char* file : {"figure_bend.obj", "material_quad.obj"})
      testsupport::WriteBytes(folder.Path() + "/" + file, testsupport::ReadBytes(kData + file));
    std::string text = testsupport::ReadBytes(kData + "channels_pose.dv3");
    for (size_t at; (at = text.find("@FOLDER@")) != std::string::npos;) text.replace(at, 8, folder.Path());
    auto insert = [&](const char* after, const std::string& what) {
      const size_t at = text.find(after);
      EXPECT_NE(at, std::string::npos) << after;
      if (at != std::string::npos) text.insert(at + strlen(after), what);
    };
    insert("\tname Box\n", Material("Skin", 0.1f));
    insert("\tname Lifter\n", Material("Hide", 0.1f));
    const std::string path = folder.Path() + "/scene.dv3";
    testsupport::WriteBytes(path, text);
    EXPECT_EQ(scene.ReadScript(path.c_str(), 0, nullptr, 1, 0, 1), 0);
  }
  std::string Write(const std::string& name, float r) {
    const std::string path = folder.Path() + "/" + name;
    testsupport::WriteBytes(path, Collection(r));
    return path;
  }
  int Read(const std::string& path, DEActor3D* actor) {
    char buffer[4096];
    snprintf(buffer, sizeof buffer, "%s", path.c_str());
    const int result = scene.ReadMaterialCollection(buffer, "ignored", actor);
    EXPECT_EQ(path, buffer) << "the caller's path stays as it was";
    return result;
  }
  static float Red(MEMaterial* m) {
    auto* tree = m ? static_cast<DEKesmireShaderTree*>(m->KesmireShaderTree(0)) : nullptr;
    DEKesmireShaderNode* root = tree ? tree->Node("Root", false) : nullptr;
    return root ? root->InputByInternalName("Diffuse_Color")->fValues[0] : -1.0f;
  }
  float FigureRed() { return Red(scene.CurrentFigure()->FindMaterialByInternalName("Hide")); }
  float BoxRed() { return Red(Box()->FindMaterial("Skin")); }
  DEActor3D* Hip() { return scene.GetActorByInternalName("hip:1"); }
  DEActor3D* Box() { return scene.GetActorByInternalName("box"); }
};

TEST(MaterialCollection, TheTargetIsTheFigureOfABodyPartOrTheProp) {
  CollectionScene s;
  ASSERT_TRUE(s.Hip() && s.Box() && s.scene.CurrentFigure());
  ASSERT_FLOAT_EQ(s.FigureRed(), 0.1f);
  ASSERT_FLOAT_EQ(s.BoxRed(), 0.1f);

  EXPECT_EQ(s.Read(s.Write("Skin.mk6", 0.25f), s.Hip()), 0);
  EXPECT_FLOAT_EQ(s.FigureRed(), 0.25f) << "a body part's collection goes to its figure";
  EXPECT_FLOAT_EQ(s.BoxRed(), 0.1f);

  EXPECT_EQ(s.Read(s.Write("Box.mk6", 0.5f), s.Box()), 0);
  EXPECT_FLOAT_EQ(s.BoxRed(), 0.5f) << "a prop takes the collection itself";
  EXPECT_FLOAT_EQ(s.FigureRed(), 0.25f);

  // A body part with its own materials is no prop: nothing is read, and the
  // skipped block's materials are not taken for anything else.
  s.Hip()->SetFlag(DEActor3D::kFlagOwnMaterials, true);
  EXPECT_EQ(s.Read(s.Write("Own.mk6", 0.75f), s.Hip()), 0);
  EXPECT_FLOAT_EQ(s.FigureRed(), 0.25f);
  EXPECT_FLOAT_EQ(s.BoxRed(), 0.5f);
  EXPECT_EQ(s.Hip()->NumOwnMaterials(), 0);

  // Outside a collection read the block is skipped.
  const std::string path = s.Write("inline.dv3", 0.9f);
  EXPECT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 1, 0, 1), 0);
  EXPECT_FLOAT_EQ(s.FigureRed(), 0.25f);
  EXPECT_FLOAT_EQ(s.BoxRed(), 0.5f);
}

TEST(MaterialCollection, ExtensionsAndPaths) {
  CollectionScene s;
  struct Case {
    const char* given;
    const char* read;
  };
  const Case cases[] = {{"Skin", "Skin.mk6"},         {"Skin.mkz", "Skin.mkz"},   {"Skin.MK6", "Skin.MK6"},
                        {"Skin.MKZ", "Skin.MKZ"},     {"Skin.txt", "Skin.txt.mk6"}};
  float r = 0.2f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    s.Write(c.read, r);
    EXPECT_EQ(s.Read(s.folder.Path() + "/" + c.given, s.Box()), 0);
    EXPECT_FLOAT_EQ(s.BoxRed(), r);
    r += 0.1f;
  }
  const int64_t flags = gIOFlags;
  EXPECT_NE(s.Read(s.folder.Path() + "/missing", s.Box()), 0) << "a collection that cannot be read fails";
  EXPECT_EQ(gIOFlags, flags) << "the reader flags are restored";
  EXPECT_FALSE(gReDrawOff);
  EXPECT_NE(s.Read(s.folder.Path() + "/" + std::string(2100, 'x'), s.Box()), 0) << "too long: refused, not cut";
  EXPECT_EQ(s.scene.ReadMaterialCollection(nullptr, nullptr, s.Box()), -1);

  char path[256];
  snprintf(path, sizeof path, "%s/written.mk6", s.folder.Path().c_str());
  EXPECT_EQ(s.scene.WriteMaterialCollection(path, "a", "b", 0, s.Box()), 0);
  EXPECT_FALSE(testsupport::PathExists(path));
}

// A collection that is compressed and cut short or damaged, or plain and
// cut short, is a failed read told by the file's name; before, the read
// answered success with the materials after the damage missing.
TEST(MaterialCollection, ACollectionCutShortOrDamagedFails) {
  CollectionScene s;
  std::string text = "{\nmtlCollection\n{\n";
  for (int i = 0; i < 20; ++i) text += Material(("Coat" + std::to_string(i)).c_str(), 0.01f * static_cast<float>(i));
  text += Material("Skin", 0.75f) + "}\n}\n";
  std::string packed;
  {
    const std::string gz = s.folder.Path() + "/packed.mkz";
    std::unique_ptr<BFile> out(BFile::OpenFile(gz.c_str(), BFile::kOpenWrite, true));
    ASSERT_TRUE(out && out->printf("%s", text.c_str()) && out->Close());
    packed = testsupport::ReadBytes(gz);
  }
  std::vector<testsupport::GzipForm> forms = testsupport::GzipFormsOf(packed, text);
  forms.push_back({"plain text cut short", text.substr(0, text.size() * 2 / 3), true});
  int n = 0;
  for (const testsupport::GzipForm& form : forms) {
    SCOPED_TRACE(form.what);
    const std::string path = s.folder.Path() + "/set" + std::to_string(n++) + ".mkz";
    ASSERT_TRUE(testsupport::WriteBytes(path, form.bytes));
    testing::internal::CaptureStdout();
    const int read = s.Read(path, s.Box());
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read == 0, !form.damaged);
    EXPECT_EQ(told.find("Warning: The material collection " + path + " cannot be read (") != std::string::npos,
              form.damaged)
        << told;
    if (!form.damaged) {
      EXPECT_FLOAT_EQ(s.BoxRed(), 0.75f);
    }
  }
}

TEST(MaterialCollection, ChannelDrivenInputs) {
  CollectionScene s;
  EXPECT_FALSE(needShaderParmsForNode(nullptr));
  EXPECT_FALSE(needShaderParmsForActor(nullptr));
  EXPECT_FALSE(needShaderParmsForActor(s.Hip()));
  EXPECT_FALSE(needShaderParmsForActor(s.Box()));

  // A blue link on one input of one node of the figure's material.
  MEMaterial* hide = s.scene.CurrentFigure()->FindMaterialByInternalName("Hide");
  ASSERT_NE(hide, nullptr);
  auto* tree = static_cast<DEKesmireShaderTree*>(hide->KesmireShaderTree(0));
  DEKesmireShaderNode* root = tree->Node("Root", false);
  DEKesmireShaderNodeParm parm;
  DEKesmireInput* input = root->InputByInternalName("Diffuse_Color");
  input->SetParmB(&parm);
  EXPECT_TRUE(needShaderParmsForNode(root));
  EXPECT_TRUE(needShaderParmsForActor(s.Hip())) << "a body part without its own materials uses its figure's";
  EXPECT_FALSE(needShaderParmsForActor(s.Box()));
  // Materials a body part was given while it shares its figure's are not the
  // ones its polygons show; once it keeps its own, those are.
  ASSERT_NE(s.Hip()->AddMaterial("Stale"), nullptr);
  EXPECT_TRUE(needShaderParmsForActor(s.Hip())) << "a part sharing its figure's materials asks the figure's";
  s.Hip()->SetFlag(DEActor3D::kFlagOwnMaterials, true);
  EXPECT_FALSE(needShaderParmsForActor(s.Hip())) << "a part keeping its own materials asks its own";
  s.Hip()->SetFlag(DEActor3D::kFlagOwnMaterials, false);
  input->SetParmB(nullptr);
  EXPECT_FALSE(needShaderParmsForNode(root));
}

}  // namespace
