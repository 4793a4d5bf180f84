// Material collections: scene text of materials read into the scene for one
// actor, and the queries for channel-driven shader trees.
#include "DEMaterialCollection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BError.h"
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

namespace {

// A material whose root takes its colour from compound `group`, whose paint
// is fed by compound `group`In inside it.
std::string CompoundMaterial(const char* name, const std::string& g, const char* rgb) {
  return std::string("material ") + name + "\n{\nshaderTree\n{\n" +
         "node \"dravo\" \"Root\"\n{\nnodeInput \"Diffuse_Color\"\n{\nnode \"" + g + ":Tint\"\n}\n}\n" +
         "node \"compound\" \"" + g + "\"\n{\nname \"" + g + "\"\n" + "output \"Tint\"\n{\nname \"Tint\"\n}\n" +
         "nodeInput \"Paint:Color\"\n{\nname \"Paint:Color\"\nvalue " + rgb + "\n}\n" + "shaderTree\n{\n" +
         "node \"simple_color\" \"Paint\"\n{\nnodeInput \"Color\"\n{\nvalue " + rgb + "\nnode \"" + g +
         "In:Deep\"\nexposedAs \"Paint:Color\"\n}\n" + "output \"out\"\n{\nexposedAs \"Tint\"\n}\n}\n" +
         "node \"compound\" \"" + g + "In\"\n{\noutput \"Deep\"\n{\nname \"Deep\"\n}\n" +
         "shaderTree\n{\nnode \"simple_color\" \"" + g + "Deep\"\n{\noutput \"out\"\n{\nexposedAs \"Deep\"\n}\n}\n}\n}\n" +
         "}\n}\n}\n}\n";
}

// The node that really makes the root's colour in the prop's material.
std::string ColourMaker(DEActor3D* prop, const char* material) {
  MEMaterial* m = prop ? prop->FindMaterial(material) : nullptr;
  auto* tree = m ? static_cast<DEKesmireShaderTree*>(m->KesmireShaderTree(0)) : nullptr;
  DEKesmireShaderNode* root = tree ? tree->Node("Root", false) : nullptr;
  DEKesmireInput* colour = root ? root->InputByInternalName("Diffuse_Color") : nullptr;
  DEKesmireOutput* paint = colour ? colour->NodeOutputIgnoringCompound() : nullptr;
  DEKesmireInput* fed = paint && paint->fNode ? paint->fNode->Input(0) : nullptr;
  DEKesmireOutput* deep = fed ? fed->NodeOutputIgnoringCompound() : nullptr;
  return deep && deep->fNode && deep->fNode->InternalName() ? deep->fNode->InternalName() : "";
}

}  // namespace

// A collection of materials holding compounds inside compounds, cut short
// at every length or missing its closing brace, is read as far as it goes
// and answers failure; read whole again, the prop's material has its
// compounds and their links back.
TEST(MaterialCollection, CompoundMaterialsCutShortAtEveryLengthFail) {
  CollectionScene s;
  const std::string text = "{\nmtlCollection\n{\n" + CompoundMaterial("Skin", "Warm", "1 0 0") +
                           CompoundMaterial("Hide", "Cool", "0 0 1") + "}\n}\n";
  const std::string whole = s.folder.Path() + "/whole.mk6";
  ASSERT_TRUE(testsupport::WriteBytes(whole, text));
  ASSERT_EQ(s.Read(whole, s.Box()), 0);
  ASSERT_EQ(ColourMaker(s.Box(), "Skin"), "WarmDeep");
  const std::string cut = s.folder.Path() + "/cut.mk6";
  // The last line break is no part of the block.
  for (size_t length = 0; length + 1 < text.size(); ++length) {
    ASSERT_TRUE(testsupport::WriteBytes(cut, text.substr(0, length)));
    testing::internal::CaptureStdout();
    const int read = s.Read(cut, s.Box());
    testing::internal::GetCapturedStdout();
    EXPECT_NE(read, 0) << "cut at " << length;
  }
  std::string unclosed = text;
  unclosed.erase(unclosed.rfind('}'), 1);
  ASSERT_TRUE(testsupport::WriteBytes(cut, unclosed));
  testing::internal::CaptureStdout();
  EXPECT_NE(s.Read(cut, s.Box()), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(cut), std::string::npos) << "the file is named";
  ASSERT_EQ(s.Read(whole, s.Box()), 0);
  EXPECT_EQ(ColourMaker(s.Box(), "Skin"), "WarmDeep");
  EXPECT_FLOAT_EQ(s.FigureRed(), 0.1f) << "the figure's material is not the prop's";
}

namespace {

// Answers yes to every question and counts them.
struct YesAlert : BAlert {
  YesAlert() : saved(BError::SetAlertObject(this)) {}
  ~YesAlert() override { BError::msAlert = saved; }
  BError::RESPONSE SimpleYesNo(long, long) override {
    ++questions;
    return BError::kResponseYesOk;
  }
  BAlert* saved;
  int questions = 0;
};

}  // namespace

// Two figures, each with a prop of its own, all with materials of the same
// names: a compressed collection under an upper-case extension read for
// one figure's body part goes to that figure alone, one read for a prop to
// that prop alone, and a material the target lacks is added to the target
// only, after one question per read.
TEST(MaterialCollection, TwoFiguresAndTheirPropsEachTakeTheirOwn) {
  detest::ReadingScene r;
  gIOFlags2 = 0;
  testsupport::TempFolder folder;
  for (const char* file : {"beside_rowan_body.obj", "beside_tamsin_body.obj", "beside_lamp_mesh.obj",
                           "beside_satchel_mesh.obj"})
    ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/" + file, testsupport::ReadBytes(kData + file)));
  std::string text = testsupport::ReadBytes(kData + "beside_scene_figures.dv3");
  const struct {
    const char* after;
    const char* material;
    float red;
  } owners[] = {{"\tname Rowan\n", "Hide", 0.1f},
                {"\tname Tamsin\n", "Hide", 0.2f},
                {"\tname Lamp\n", "Skin", 0.3f},
                {"\tname Satchel\n", "Skin", 0.4f}};
  for (const auto& o : owners) {
    const size_t at = text.find(o.after);
    ASSERT_NE(at, std::string::npos) << o.after;
    text.insert(at + strlen(o.after), Material(o.material, o.red));
  }
  const std::string scenePath = folder.Path() + "/scene.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(scenePath, text));
  ASSERT_EQ(r.scene.ReadScript(scenePath.c_str(), 0, nullptr, 1, 0, 1), 0);
  gIOFlags = 0;
  DEFigure* rowan = r.scene.GetFigureByName("Rowan");
  DEFigure* tamsin = r.scene.GetFigureByName("Tamsin");
  DEActor3D* lamp = r.scene.GetActorByInternalName("lamp");
  DEActor3D* satchel = r.scene.GetActorByInternalName("satchel");
  ASSERT_TRUE(rowan && tamsin && lamp && satchel);
  const auto reds = [&] {
    return std::vector<float>{CollectionScene::Red(rowan->FindMaterialByInternalName("Hide")),
                              CollectionScene::Red(tamsin->FindMaterialByInternalName("Hide")),
                              CollectionScene::Red(lamp->FindMaterial("Skin")),
                              CollectionScene::Red(satchel->FindMaterial("Skin"))};
  };
  ASSERT_EQ(reds(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  const auto read = [&](float red, DEActor3D* actor) {
    const std::string path = folder.Path() + "/set.MKZ";
    {
      std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, true));
      EXPECT_TRUE(out && out->printf("%s", Collection(red).c_str()) && out->Close());
    }
    char buffer[4096];
    snprintf(buffer, sizeof buffer, "%s", path.c_str());
    return r.scene.ReadMaterialCollection(buffer, "", actor);
  };
  YesAlert alert;
  ASSERT_EQ(read(0.9f, r.scene.GetActorByInternalName("hip:2")), 0);
  EXPECT_EQ(reds(), (std::vector<float>{0.1f, 0.9f, 0.3f, 0.4f}));
  EXPECT_EQ(alert.questions, 1);
  EXPECT_FLOAT_EQ(CollectionScene::Red(tamsin->FindMaterialByInternalName("Skin")), 0.9f)
      << "the figure lacked it and was allowed to add it";
  EXPECT_EQ(rowan->FindMaterialByInternalName("Skin"), nullptr);
  ASSERT_EQ(read(0.7f, lamp), 0);
  EXPECT_EQ(reds(), (std::vector<float>{0.1f, 0.9f, 0.7f, 0.4f}));
  EXPECT_EQ(alert.questions, 2);
  EXPECT_FLOAT_EQ(CollectionScene::Red(lamp->FindMaterial("Hide")), 0.7f);
  EXPECT_EQ(satchel->FindMaterial("Hide"), nullptr);
}
