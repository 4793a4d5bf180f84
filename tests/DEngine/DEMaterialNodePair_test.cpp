// Two props, each with a node material of its own whose nodes share their
// names with the other's ("Surface", "Mix", a compound "Swatch"): each
// material keeps its own nodes and links through a read, a save and a
// second read, a material file of one goes onto the other prop with its
// keyed channel, and damaged text in one material takes nothing of the
// other.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DEMaterialBlock.h"
#include "DEMaterialFile.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "the fixture lacks " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A scene of its own, read from the pair's fixture (edited) beside its
// meshes.
struct PairScene {
  PairScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
    for (const char* mesh : {"node_pair_ember.obj", "node_pair_frost.obj"})
      EXPECT_TRUE(testsupport::WriteBytes(folder.Path() + "/" + mesh, testsupport::ReadBytes(kData + mesh)));
    DESetSceneFolderForGeometry(folder.Path().c_str());
  }
  ~PairScene() {
    owned.reset();
    gIOFlags = 0;
    gIOFlags2 = 0;
    gGeomHandler = saved;
    DESetSceneFolderForGeometry(nullptr);
  }
  static std::string Fixture() { return testsupport::ReadBytes(kData + "node_material_pair.dv3"); }
  int Read(const std::string& text, const char* name = "scene.dv3") {
    const std::string path = folder.Path() + "/" + name;
    std::string t = text;
    for (size_t at; (at = t.find("@FOLDER@")) != std::string::npos;) t.replace(at, 8, folder.Path());
    EXPECT_TRUE(testsupport::WriteBytes(path, t));
    const int result = owned->ReadScript(path.c_str(), 0, nullptr, 1, 0, 1);
    gIOFlags = 0;
    return result;
  }
  // The saved text, with the scene's folder written as "@FOLDER@" again.
  std::string Save(const char* name) {
    const std::string path = folder.Path() + "/" + name;
    std::string error;
    EXPECT_TRUE(DESaveSceneFile(owned.get(), path.c_str(), false, &error)) << error;
    std::string t = testsupport::ReadBytes(path);
    for (size_t at; (at = t.find(folder.Path())) != std::string::npos;) t.replace(at, folder.Path().size(), "@FOLDER@");
    return t;
  }
  DEActor3D* Actor(const char* name) { return owned->GetActorByInternalName(name); }
  MEMaterial* Material(const char* actor, const char* name) {
    DEActor3D* a = Actor(actor);
    return a ? a->FindMaterial(name) : nullptr;
  }
  DEKesmireShaderTree* Tree(const char* actor, const char* name) {
    MEMaterial* m = Material(actor, name);
    return m ? static_cast<DEKesmireShaderTree*>(m->KesmireShaderTree(0)) : nullptr;
  }
  testsupport::TempFolder folder;
  DEGeomHandler* saved;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
};

DEKesmireInput* In(DEKesmireShaderTree* tree, const char* node, const char* input) {
  DEKesmireShaderNode* n = tree ? tree->Node(node, false) : nullptr;
  return n ? n->InputByInternalName(input) : nullptr;
}

// The internal name of the node feeding the input (seen through compounds
// when asked), "" when it is unlinked, "?" when there is no such input.
std::string Feeder(DEKesmireShaderTree* tree, const char* node, const char* input, bool through = false) {
  DEKesmireInput* in = In(tree, node, input);
  if (!in) return "?";
  DEKesmireShaderNode* feeder = in->IncomingNode(through);
  return feeder && feeder->InternalName() ? feeder->InternalName() : "";
}

// True when every node of the nest (inner trees too) is held by `tree`'s
// nest and every link of it comes from a node of that nest.
bool KeepsToItself(DEKesmireShaderTree* tree) {
  if (!tree) return false;
  BArray<DEKesmireShaderNode*> nodes;
  tree->GetNodes(&nodes, true);
  for (long i = 0; i < nodes.GetCount(); ++i) {
    DEKesmireShaderNode* n = nodes[i];
    if (!n->Tree() || n->Tree()->RootTree() != tree) return false;
    for (long k = 0; k < n->NumInputs(); ++k) {
      DEKesmireShaderNode* feeder = n->Input(k) ? n->Input(k)->IncomingNode(false) : nullptr;
      if (feeder && (!feeder->Tree() || feeder->Tree()->RootTree() != tree)) return false;
    }
  }
  return true;
}

// What each material of the pair reads as when the text is whole.
void ExpectEmberAsWritten(DEKesmireShaderTree* ember) {
  ASSERT_NE(ember, nullptr);
  EXPECT_TRUE(KeepsToItself(ember));
  EXPECT_EQ(Feeder(ember, "Surface", "Diffuse_Color"), "Mix");
  EXPECT_EQ(Feeder(ember, "Mix", "Input_2"), "Swatch");
  EXPECT_EQ(Feeder(ember, "Mix", "Input_2", true), "Paint");
  EXPECT_EQ(Feeder(ember, "Mix", "Blending"), "Share");
  EXPECT_EQ(ember->Node("Picture", true), nullptr) << "the frost picture is frost's alone";
  EXPECT_EQ(ember->Node("Level", true), nullptr);
  ASSERT_NE(In(ember, "Mix", "Input_1"), nullptr);
  EXPECT_FLOAT_EQ(In(ember, "Mix", "Input_1")->fValues[0], 0.9f);
  EXPECT_FLOAT_EQ(In(ember, "Share", "Value_2")->fValues[0], 2.0f);
  EXPECT_FALSE(ember->HasAnimatedNode()) << "ember has no channels";
}

void ExpectFrostAsWritten(DEKesmireShaderTree* frost, DEActor3D* card) {
  ASSERT_NE(frost, nullptr);
  EXPECT_TRUE(KeepsToItself(frost));
  EXPECT_EQ(Feeder(frost, "Surface", "Diffuse_Color"), "Mix");
  EXPECT_EQ(Feeder(frost, "Mix", "Input_1"), "Swatch");
  EXPECT_EQ(Feeder(frost, "Mix", "Input_1", true), "Picture");
  EXPECT_EQ(Feeder(frost, "Mix", "Input_2"), "Level") << "a colour fed by a single value keeps its link";
  EXPECT_EQ(Feeder(frost, "Mix", "Blending"), "");
  EXPECT_EQ(frost->Node("Paint", true), nullptr) << "the ember paint is ember's alone";
  EXPECT_EQ(frost->Node("Share", true), nullptr);
  DEKesmireInput* share = In(frost, "Mix", "Blending");
  ASSERT_NE(share, nullptr);
  ASSERT_NE(share->ParmR(), nullptr) << "the blend's share follows the card's channel";
  EXPECT_EQ(share->ParmR()->Actor(), card);
  EXPECT_NEAR(share->ParmR()->GetValueFrame(0), 0.2f, 1e-5);
  EXPECT_NEAR(share->ParmR()->GetValueFrame(6), 0.8f, 1e-5);
  EXPECT_TRUE(frost->HasAnimatedNode());
}

}  // namespace

TEST(MaterialNodePair, EachPropKeepsItsOwnNodesThroughASaveAndASecondRead) {
  std::string first, second;
  {
    PairScene s;
    ASSERT_EQ(s.Read(PairScene::Fixture()), 0);
    DEKesmireShaderTree* ember = s.Tree("emberCard", "Ember");
    DEKesmireShaderTree* frost = s.Tree("frostCard", "Frost");
    ExpectEmberAsWritten(ember);
    ExpectFrostAsWritten(frost, s.Actor("frostCard"));
    EXPECT_NE(ember->Node("Swatch", false), frost->Node("Swatch", false));
    EXPECT_EQ(s.Material("emberCard", "Frost"), nullptr);
    EXPECT_EQ(s.Material("frostCard", "Ember"), nullptr);
    first = s.Save("first.dv3");
  }
  ASSERT_FALSE(first.empty());
  {
    PairScene s;
    ASSERT_EQ(s.Read(first, "first.dv3"), 0);
    ExpectEmberAsWritten(s.Tree("emberCard", "Ember"));
    ExpectFrostAsWritten(s.Tree("frostCard", "Frost"), s.Actor("frostCard"));
    second = s.Save("second.dv3");
  }
  EXPECT_EQ(first, second);
}

// Frost saved as a material file and read onto the ember card's material:
// the ember card now holds frost's nodes, bound to a channel of its own
// keyed as frost's, and the frost card keeps its own.
TEST(MaterialNodePair, AMaterialFileOfOnePropGoesOntoTheOther) {
  PairScene s;
  ASSERT_EQ(s.Read(PairScene::Fixture()), 0);
  DEScene& scene = *s.owned;
  ASSERT_TRUE(scene.WriteMaterial("FrostFile", nullptr, s.folder.Path().c_str(), kMaterialFileType,
                                  s.Material("frostCard", "Frost")));
  MEMaterial* ember = s.Material("emberCard", "Ember");
  ASSERT_NE(ember, nullptr);
  scene.fSelectedMaterialLayer = ember->Layer(0);
  scene.fSelectedMaterialOwner = s.Actor("emberCard");
  ASSERT_EQ(scene.ReadMaterial((s.folder.Path() + "/FrostFile").c_str(), nullptr, nullptr, true, false), 0);
  gIOFlags = 0;
  DEKesmireShaderTree* onEmber = s.Tree("emberCard", "Ember");
  ASSERT_NE(onEmber, nullptr);
  EXPECT_TRUE(KeepsToItself(onEmber));
  EXPECT_EQ(Feeder(onEmber, "Mix", "Input_1", true), "Picture");
  EXPECT_EQ(Feeder(onEmber, "Mix", "Input_2"), "Level");
  EXPECT_EQ(onEmber->Node("Paint", true), nullptr) << "the file's tree replaces ember's";
  DEKesmireInput* share = In(onEmber, "Mix", "Blending");
  ASSERT_NE(share, nullptr);
  ASSERT_NE(share->ParmR(), nullptr);
  EXPECT_EQ(share->ParmR()->Actor(), s.Actor("emberCard")) << "the file's channel comes onto the ember card";
  EXPECT_NEAR(share->ParmR()->GetValueFrame(0), 0.2f, 1e-5);
  EXPECT_NEAR(share->ParmR()->GetValueFrame(6), 0.8f, 1e-5);
  ExpectFrostAsWritten(s.Tree("frostCard", "Frost"), s.Actor("frostCard"));
  EXPECT_NE(In(onEmber, "Mix", "Blending")->ParmR(), In(s.Tree("frostCard", "Frost"), "Mix", "Blending")->ParmR());
}

// Damaged ember text: the scene reads, ember takes what it can, and frost
// reads as written, nothing of it in ember and nothing of ember in it.
TEST(MaterialNodePair, DamagedNodesOfOneMaterialTakeNothingOfTheOther) {
  const std::string ember = "\tmaterial Ember\n";
  const std::string frost = "prop frostCard\n";
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "node \"compound\" \"Deep\"\n{\nshaderTree\n{\n";
  for (int i = 0; i < 200; ++i) deep += "}\n}\n";
  struct Case {
    const char* what;
    std::string from, to;
    std::vector<std::vector<std::string>> links;  // node, input, feeder seen through compounds
  };
  const std::vector<Case> cases = {
      {"a link to a node only frost holds",
       "\t\t\t\t\tnode \"Swatch:Tint\"\n\t\t\t\t\t}\n\t\t\t\tnodeInput \"Blending\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1",
       "\t\t\t\t\tnode \"Picture:out\"\n\t\t\t\t\t}\n\t\t\t\tnodeInput \"Blending\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1",
       {{"Mix", "Input_2", ""}, {"Mix", "Blending", "Share"}}},
      {"a link to a node no material holds", "node \"Share:out\"", "node \"Ghost:out\"",
       {{"Mix", "Blending", ""}, {"Mix", "Input_2", "Paint"}}},
      {"a node of an unknown kind", "node \"math_functions\" \"Share\"", "node \"no_such_kind\" \"Share\"",
       {{"Mix", "Blending", ""}, {"Mix", "Input_2", "Paint"}}},
      {"a compound whose inner output is missing", "\t\t\t\t\t\t\texposedAs \"Tint\"\n", "",
       {{"Mix", "Input_2", ""}, {"Mix", "Blending", "Share"}}},
      {"a loop through the compound",
       "\t\t\t\t\tname \"Paint:Color\"\n\t\t\t\t\tvalue 0.9 0.9 0.1\n",
       "\t\t\t\t\tname \"Paint:Color\"\n\t\t\t\t\tvalue 0.9 0.9 0.1\n\t\t\t\t\tnode \"Mix:out\"\n",
       {{"Surface", "Diffuse_Color", "Mix"}}},
      {"compounds nested 200 deep", "\t\t\ttindrelRoot \"Surface\"\n", deep + "\t\t\ttindrelRoot \"Surface\"\n",
       {{"Mix", "Input_2", "Paint"}, {"Mix", "Blending", "Share"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only ember's text is edited.
    const std::string text = PairScene::Fixture();
    const size_t split = text.find(frost);
    ASSERT_NE(split, std::string::npos);
    std::string head = text.substr(0, split);
    ASSERT_NE(head.find(ember), std::string::npos);
    head = Replace(head, c.from, c.to);
    PairScene s;
    ASSERT_EQ(s.Read(head + text.substr(split)), 0);
    DEKesmireShaderTree* tree = s.Tree("emberCard", "Ember");
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(KeepsToItself(tree));
    for (const auto& l : c.links) EXPECT_EQ(Feeder(tree, l[0].c_str(), l[1].c_str(), true), l[2]) << l[0] << " " << l[1];
    EXPECT_EQ(tree->Node("Picture", true), nullptr);
    EXPECT_EQ(tree->Node("Level", true), nullptr);
    ExpectFrostAsWritten(s.Tree("frostCard", "Frost"), s.Actor("frostCard"));
    // The loop is cut somewhere: the compound's input and the blend's input
    // are not both fed.
    if (c.from.find("Paint:Color") != std::string::npos) {
      DEKesmireShaderNode* swatch = tree->Node("Swatch", false);
      ASSERT_NE(swatch, nullptr);
      DEKesmireInput* shown = swatch->InputByInternalName("Paint:Color");
      ASSERT_NE(shown, nullptr);
      EXPECT_FALSE(shown->IncomingNode(false) && Feeder(tree, "Mix", "Input_2") == "Swatch");
    }
  }
}

// Frost's text cut short at points inside its nodes: the scene reads, ember
// reads whole, and frost takes nothing of ember.
TEST(MaterialNodePair, FrostCutShortLeavesEmberWhole) {
  const std::string text = PairScene::Fixture();
  const size_t frost = text.find("\tmaterial Frost\n");
  ASSERT_NE(frost, std::string::npos);
  for (const char* at : {"node \"blender\" \"Mix\"", "node \"Level:out\"", "shaderNodeParm Frost_Share",
                         "node \"compound\" \"Swatch\"", "file \"frost.ppm\"", "exposedAs \"Tint\""}) {
    SCOPED_TRACE(at);
    const size_t cut = text.find(at, text.find("prop frostCard"));
    ASSERT_NE(cut, std::string::npos);
    for (const size_t extra : {size_t(0), size_t(5)}) {
      PairScene s;
      s.Read(text.substr(0, cut + extra));
      ExpectEmberAsWritten(s.Tree("emberCard", "Ember"));
      if (DEKesmireShaderTree* tree = s.Tree("frostCard", "Frost")) {
        EXPECT_TRUE(KeepsToItself(tree));
        EXPECT_EQ(tree->Node("Paint", true), nullptr);
        EXPECT_EQ(tree->Node("Share", true), nullptr);
      }
    }
  }
}

// The ember card carries a channel "Frost_Share" of its own, keyed the
// other way, driving its blend, and its paint inside the compound is keyed
// too: a save and a second read keep both bindings. Frost's material file
// read onto ember's material then drives the blend it brings by frost's
// keys, in the card's channel of that name.
TEST(MaterialNodePair, AMaterialFileOntoAPropWithAChannelOfTheSameName) {
  std::string text = PairScene::Fixture();
  const std::string own =
      "\tname Ember Card\n\tchannels\n\t\t{\n\t\tshaderNodeParm Frost_Share\n\t\t\t{\n\t\t\tname Frost_Share\n"
      "\t\t\tinitValue 0.5\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0.9\n\t\t\t\tk 6 0.1\n\t\t\t\t}\n\t\t\t}\n"
      "\t\tshaderNodeParm Paint_Red\n\t\t\t{\n\t\t\tname Paint_Red\n\t\t\tinitValue 1\n\t\t\tkeys\n\t\t\t\t{\n"
      "\t\t\t\tk 0 0.3\n\t\t\t\tk 6 0.7\n\t\t\t\t}\n\t\t\t}\n\t\t}\n";
  text = Replace(text, "\tname Ember Card\n", own);
  text = Replace(text, "\t\t\t\t\tnode \"Share:out\"\n",
                 "\t\t\t\t\tnode \"Share:out\"\n\t\t\t\t\tparmR \"Frost_Share\"\n");
  text = Replace(text, "\t\t\t\t\t\t\tvalue 0.9 0.9 0.1\n", "\t\t\t\t\t\t\tvalue 0.9 0.9 0.1\n\t\t\t\t\t\t\tparmR \"Paint_Red\"\n");
  const auto channelOf = [](DEKesmireShaderTree* tree, const char* node, const char* input) {
    DEKesmireShaderNode* n = tree ? tree->Node(node, true) : nullptr;
    DEKesmireInput* in = n ? n->InputByInternalName(input) : nullptr;
    return in ? in->ParmR() : nullptr;
  };
  std::string first, second;
  {
    PairScene s;
    ASSERT_EQ(s.Read(text), 0);
    DEKesmireShaderTree* ember = s.Tree("emberCard", "Ember");
    DEKesmireShaderNodeParm* emberShare = channelOf(ember, "Mix", "Blending");
    DEKesmireShaderNodeParm* paint = channelOf(ember, "Paint", "Color");
    ASSERT_TRUE(emberShare && paint);
    EXPECT_EQ(emberShare->Actor(), s.Actor("emberCard"));
    EXPECT_NEAR(emberShare->GetValueFrame(0), 0.9f, 1e-5);
    EXPECT_EQ(paint->Actor(), s.Actor("emberCard"));
    EXPECT_NEAR(paint->GetValueFrame(6), 0.7f, 1e-5);
    ExpectFrostAsWritten(s.Tree("frostCard", "Frost"), s.Actor("frostCard"));
    first = s.Save("first.dv3");
  }
  {
    PairScene s;
    ASSERT_EQ(s.Read(first, "first.dv3"), 0);
    DEKesmireShaderTree* ember = s.Tree("emberCard", "Ember");
    DEKesmireShaderNodeParm* paint = channelOf(ember, "Paint", "Color");
    ASSERT_NE(paint, nullptr) << "the keyed paint inside the compound keeps its channel";
    EXPECT_EQ(paint->Actor(), s.Actor("emberCard"));
    EXPECT_NEAR(paint->GetValueFrame(0), 0.3f, 1e-5);
    EXPECT_NEAR(paint->GetValueFrame(6), 0.7f, 1e-5);
    ASSERT_NE(channelOf(ember, "Mix", "Blending"), nullptr);
    EXPECT_NEAR(channelOf(ember, "Mix", "Blending")->GetValueFrame(6), 0.1f, 1e-5);
    ExpectFrostAsWritten(s.Tree("frostCard", "Frost"), s.Actor("frostCard"));
    second = s.Save("second.dv3");

    // Frost's file onto the ember card, whose own "Frost_Share" stays its own.
    DEScene& scene = *s.owned;
    ASSERT_TRUE(scene.WriteMaterial("FrostFile", nullptr, s.folder.Path().c_str(), kMaterialFileType,
                                    s.Material("frostCard", "Frost")));
    DEKesmireShaderNodeParm* emberOwn = channelOf(ember, "Mix", "Blending");
    ASSERT_NE(emberOwn, nullptr);
    MEMaterial* m = s.Material("emberCard", "Ember");
    scene.fSelectedMaterialLayer = m->Layer(0);
    scene.fSelectedMaterialOwner = s.Actor("emberCard");
    ASSERT_EQ(scene.ReadMaterial((s.folder.Path() + "/FrostFile").c_str(), nullptr, nullptr, true, false), 0);
    gIOFlags = 0;
    DEKesmireShaderTree* onEmber = s.Tree("emberCard", "Ember");
    DEKesmireShaderNodeParm* brought = channelOf(onEmber, "Mix", "Blending");
    ASSERT_NE(brought, nullptr);
    EXPECT_EQ(brought->Actor(), s.Actor("emberCard"));
    EXPECT_NEAR(brought->GetValueFrame(0), 0.2f, 1e-5) << "the file's keys drive the blend it brings";
    EXPECT_NEAR(brought->GetValueFrame(6), 0.8f, 1e-5);
    EXPECT_EQ(brought, emberOwn) << "the card's channel of the file's name takes the file's keys";
    ExpectFrostAsWritten(s.Tree("frostCard", "Frost"), s.Actor("frostCard"));
  }
  EXPECT_EQ(first, second);
}

// A material file read back onto the material it was saved from, on the
// prop whose channels drive it: frost's blend share (an input of a node
// inside the tree), ember's highlight (an input of the root, which a
// material file's read keeps aside while it reads) and the highlight of a
// coat layer of frost's (a layer the read replaces) stay keyed, by the
// channels and keys the file brings; the other prop is left as it was.
TEST(MaterialNodePair, AMaterialFileReadOntoItsOwnMaterialKeepsItsKeyedChannels) {
  const std::string emberGloss =
      "\t\t\t\tnodeInput \"Highlight_Value\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0.5 0 1\n\t\t\t\t\tparmR \"Ember_Gloss\"\n"
      "\t\t\t\t\t}\n";
  const std::string glossChannel =
      "\tname Ember Card\n\tchannels\n\t\t{\n\t\tshaderNodeParm Ember_Gloss\n\t\t\t{\n\t\t\tname Ember_Gloss\n"
      "\t\t\tinitValue 0.5\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0.1\n\t\t\t\tk 6 0.6\n\t\t\t\t}\n\t\t\t}\n\t\t}\n";
  std::string text = Replace(PairScene::Fixture(), "\tname Ember Card\n", glossChannel);
  text = Replace(text, "\t\t\t\t\tnode \"Mix:out\"\n\t\t\t\t\t}\n",
                 "\t\t\t\t\tnode \"Mix:out\"\n\t\t\t\t\t}\n" + emberGloss);
  text = Replace(text, "\t\tshaderNodeParm Frost_Share\n",
                 "\t\tshaderNodeParm Frost_Coat\n\t\t\t{\n\t\t\tname Frost_Coat\n\t\t\tinitValue 0.5\n\t\t\tkeys\n"
                 "\t\t\t\t{\n\t\t\t\tk 0 0.35\n\t\t\t\tk 6 0.05\n\t\t\t\t}\n\t\t\t}\n\t\tshaderNodeParm Frost_Share\n");
  const std::string frostEnd = "\t\t\ttindrelRoot \"Surface\"\n\t\t\t}\n\t\t}\n\t}\n}\n";
  text = Replace(text, frostEnd,
                 "\t\t\ttindrelRoot \"Surface\"\n\t\t\t}\n\t\tmaterialLayer Coat\n\t\t\t{\n\t\t\tname Coat\n"
                 "\t\t\tshaderTree\n\t\t\t\t{\n\t\t\t\tnode \"dravo\" \"Coat\"\n\t\t\t\t\t{\n\t\t\t\t\tname \"Coat\"\n"
                 "\t\t\t\t\tnodeInput \"Highlight_Value\"\n\t\t\t\t\t\t{\n\t\t\t\t\t\tvalue 0.5 0 1\n"
                 "\t\t\t\t\t\tparmR \"Frost_Coat\"\n\t\t\t\t\t\t}\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
  struct Case {
    const char* card;
    const char* material;
    long layer;
    const char* node;
    const char* input;
    float first, later;  // the keys at frames 0 and 6
  };
  const Case cases[] = {{"frostCard", "Frost", 0, "Mix", "Blending", 0.2f, 0.8f},
                        {"emberCard", "Ember", 0, "Surface", "Highlight_Value", 0.1f, 0.6f},
                        {"frostCard", "Frost", 1, "Coat", "Highlight_Value", 0.35f, 0.05f}};
  const auto layerTree = [](MEMaterial* m, long layer) {
    return m && layer < m->NumLayers() ? static_cast<DEKesmireShaderTree*>(m->KesmireShaderTree(layer)) : nullptr;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.material) + ", layer " + std::to_string(c.layer));
    PairScene s;
    ASSERT_EQ(s.Read(text), 0);
    ASSERT_NE(In(layerTree(s.Material(c.card, c.material), c.layer), c.node, c.input), nullptr);
    ASSERT_NE(In(layerTree(s.Material(c.card, c.material), c.layer), c.node, c.input)->ParmR(), nullptr)
        << "keyed as read";
    DEScene& scene = *s.owned;
    ASSERT_TRUE(scene.WriteMaterial("Saved", nullptr, s.folder.Path().c_str(), kMaterialFileType,
                                    s.Material(c.card, c.material)));
    MEMaterial* m = s.Material(c.card, c.material);
    scene.fSelectedMaterialLayer = m->Layer(0);
    scene.fSelectedMaterialOwner = s.Actor(c.card);
    ASSERT_EQ(scene.ReadMaterial((s.folder.Path() + "/Saved").c_str(), nullptr, nullptr, true, false), 0);
    gIOFlags = 0;
    ASSERT_EQ(m->NumLayers(), 2 - (c.card[0] == 'e'));
    DEKesmireShaderTree* tree = layerTree(m, c.layer);
    EXPECT_TRUE(KeepsToItself(tree));
    DEKesmireInput* in = In(tree, c.node, c.input);
    ASSERT_NE(in, nullptr);
    DEKesmireShaderNodeParm* parm = in->ParmR();
    ASSERT_NE(parm, nullptr) << "the input read back is still keyed";
    EXPECT_EQ(parm->Actor(), s.Actor(c.card));
    EXPECT_EQ(parm->DependentInput(), in);
    EXPECT_NEAR(parm->GetValueFrame(0), c.first, 1e-5);
    EXPECT_NEAR(parm->GetValueFrame(6), c.later, 1e-5);
    if (c.card[0] == 'f') {
      ExpectFrostAsWritten(s.Tree("frostCard", "Frost"), s.Actor("frostCard"));
    } else {
      ExpectFrostAsWritten(s.Tree("frostCard", "Frost"), s.Actor("frostCard"));
      EXPECT_EQ(Feeder(tree, "Mix", "Input_2", true), "Paint");
    }
  }
}

// Ember's compound shows its paint's colour as an input of its own, keyed
// on the ember card: the binding and the keys stay through a save and a
// second read (which saves the same text), through ember's material file
// read back onto ember, and that file read onto frost keys frost's copy
// by a channel of the frost card.
TEST(MaterialNodePair, AKeyedInputOfACompoundKeepsItsChannelThroughSavesAndMaterialFiles) {
  std::string text = PairScene::Fixture();
  text = Replace(text, "\tname Ember Card\n",
                 "\tname Ember Card\n\tchannels\n\t\t{\n\t\tshaderNodeParm Swatch_Red\n\t\t\t{\n\t\t\tname Swatch_Red\n"
                 "\t\t\tinitValue 1\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0.25\n\t\t\t\tk 6 0.75\n\t\t\t\t}\n\t\t\t}\n\t\t}\n");
  text = Replace(text, "\t\t\t\t\tname \"Paint:Color\"\n", "\t\t\t\t\tname \"Paint:Color\"\n\t\t\t\t\tparmR \"Swatch_Red\"\n");
  const auto check = [](PairScene& s, const char* where) {
    DEKesmireShaderTree* ember = s.Tree("emberCard", "Ember");
    DEKesmireInput* in = In(ember, "Swatch", "Paint:Color");
    ASSERT_NE(in, nullptr) << where;
    ASSERT_NE(in->ParmR(), nullptr) << where;
    EXPECT_EQ(in->ParmR()->Actor(), s.Actor("emberCard")) << where;
    EXPECT_NEAR(in->ParmR()->GetValueFrame(6), 0.75f, 1e-5) << where;
    EXPECT_EQ(Feeder(ember, "Mix", "Input_2", true), "Paint") << where;
  };
  std::string first, second;
  {
    PairScene s;
    ASSERT_EQ(s.Read(text), 0);
    check(s, "read");
    first = s.Save("first.dv3");
  }
  {
    PairScene s;
    ASSERT_EQ(s.Read(first, "first.dv3"), 0);
    check(s, "second read");
    second = s.Save("second.dv3");
    DEScene& scene = *s.owned;
    ASSERT_TRUE(scene.WriteMaterial("Saved", nullptr, s.folder.Path().c_str(), kMaterialFileType, s.Material("emberCard", "Ember")));
    MEMaterial* m = s.Material("emberCard", "Ember");
    scene.fSelectedMaterialLayer = m->Layer(0);
    scene.fSelectedMaterialOwner = s.Actor("emberCard");
    ASSERT_EQ(scene.ReadMaterial((s.folder.Path() + "/Saved").c_str(), nullptr, nullptr, true, false), 0);
    gIOFlags = 0;
    check(s, "file onto itself");
    MEMaterial* f = s.Material("frostCard", "Frost");
    scene.fSelectedMaterialLayer = f->Layer(0);
    scene.fSelectedMaterialOwner = s.Actor("frostCard");
    ASSERT_EQ(scene.ReadMaterial((s.folder.Path() + "/Saved").c_str(), nullptr, nullptr, true, false), 0);
    gIOFlags = 0;
    DEKesmireInput* in = In(s.Tree("frostCard", "Frost"), "Swatch", "Paint:Color");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in->ParmR(), nullptr);
    EXPECT_EQ(in->ParmR()->Actor(), s.Actor("frostCard"));
    EXPECT_NEAR(in->ParmR()->GetValueFrame(6), 0.75f, 1e-5);
    check(s, "after the file onto frost");
  }
  EXPECT_EQ(first, second);
}

// The ember card's channel "Frost_Share", keyed its own way, drives a
// second material of the card, "Trim": frost's material file, whose
// channel has that name, read onto ember's material leaves Trim keyed by
// its own channel and keys, and ember's new blend is keyed by the file's
// keys in a channel beside it.
TEST(MaterialNodePair, AMaterialFileTakesNoChannelOfAnotherMaterialOfTheProp) {
  std::string text = PairScene::Fixture();
  text = Replace(text, "\tname Ember Card\n",
                 "\tname Ember Card\n\tchannels\n\t\t{\n\t\tshaderNodeParm Frost_Share\n\t\t\t{\n\t\t\tname Frost_Share\n"
                 "\t\t\tinitValue 0.5\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 0.9\n\t\t\t\tk 6 0.1\n\t\t\t\t}\n\t\t\t}\n\t\t}\n"
                 "\tmaterial Trim\n\t\t{\n\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n\t\t\tnode \"dravo\" \"Trim\"\n\t\t\t\t{\n"
                 "\t\t\t\tname \"Trim\"\n\t\t\t\tnodeInput \"Highlight_Value\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0.5 0 1\n"
                 "\t\t\t\t\tparmR \"Frost_Share\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\ttindrelRoot \"Trim\"\n\t\t\t}\n\t\t}\n");
  PairScene s;
  ASSERT_EQ(s.Read(text), 0);
  const auto trim = [&]() { return In(s.Tree("emberCard", "Trim"), "Trim", "Highlight_Value"); };
  ASSERT_NE(trim(), nullptr);
  ASSERT_NE(trim()->ParmR(), nullptr);
  DEScene& scene = *s.owned;
  ASSERT_TRUE(scene.WriteMaterial("FrostFile", nullptr, s.folder.Path().c_str(), kMaterialFileType, s.Material("frostCard", "Frost")));
  MEMaterial* m = s.Material("emberCard", "Ember");
  scene.fSelectedMaterialLayer = m->Layer(0);
  scene.fSelectedMaterialOwner = s.Actor("emberCard");
  ASSERT_EQ(scene.ReadMaterial((s.folder.Path() + "/FrostFile").c_str(), nullptr, nullptr, true, false), 0);
  gIOFlags = 0;
  ASSERT_NE(trim(), nullptr);
  ASSERT_NE(trim()->ParmR(), nullptr) << "trim keeps its channel";
  EXPECT_NEAR(trim()->ParmR()->GetValueFrame(0), 0.9f, 1e-5);
  EXPECT_NEAR(trim()->ParmR()->GetValueFrame(6), 0.1f, 1e-5);
  DEKesmireInput* share = In(s.Tree("emberCard", "Ember"), "Mix", "Blending");
  ASSERT_NE(share, nullptr);
  ASSERT_NE(share->ParmR(), nullptr);
  EXPECT_NEAR(share->ParmR()->GetValueFrame(0), 0.2f, 1e-5);
  EXPECT_NEAR(share->ParmR()->GetValueFrame(6), 0.8f, 1e-5);
  EXPECT_EQ(share->ParmR()->Actor(), s.Actor("emberCard"));
  EXPECT_NE(share->ParmR(), trim()->ParmR());
  EXPECT_EQ(s.Actor("emberCard")->FindParmByInternalName("Frost_Share"), trim()->ParmR())
      << "the trim's channel keeps its name";
  ExpectFrostAsWritten(s.Tree("frostCard", "Frost"), s.Actor("frostCard"));
}

// Frost's material file read onto ember's material, selected the way the
// material editor selects it, while the other card (or nothing) is the
// selected actor: the channel the file brings belongs to the card whose
// material is read, and frost's own channel keeps its keys.
TEST(MaterialNodePair, AMaterialFilesChannelsGoToTheCardWhoseMaterialIsRead) {
  for (bool frostSelected : {true, false}) {
    PairScene s;
    ASSERT_EQ(s.Read(PairScene::Fixture()), 0);
    DEScene& scene = *s.owned;
    ASSERT_TRUE(scene.WriteMaterial("FrostFile", nullptr, s.folder.Path().c_str(), kMaterialFileType,
                                    s.Material("frostCard", "Frost")));
    DEActor3D* ember = s.Actor("emberCard");
    DEActor3D* frost = s.Actor("frostCard");
    ASSERT_TRUE(ember && frost);
    const long frostChannels = frost->NumParms();
    gSelectedActor = frostSelected ? frost : nullptr;
    scene.SelectMaterial(s.Material("emberCard", "Ember"));
    ASSERT_EQ(scene.ReadMaterial((s.folder.Path() + "/FrostFile").c_str(), nullptr, nullptr, true, false), 0);
    gIOFlags = 0;
    gSelectedActor = nullptr;
    DEKesmireInput* share = In(s.Tree("emberCard", "Ember"), "Mix", "Blending");
    ASSERT_NE(share, nullptr) << frostSelected;
    ASSERT_NE(share->ParmR(), nullptr) << frostSelected;
    EXPECT_EQ(share->ParmR()->Actor(), ember) << frostSelected;
    EXPECT_NEAR(share->ParmR()->GetValueFrame(6), 0.8f, 1e-5);
    EXPECT_EQ(frost->NumParms(), frostChannels) << "no channel joins the selected card";
    ExpectFrostAsWritten(s.Tree("frostCard", "Frost"), frost);
    EXPECT_NE(share->ParmR(), In(s.Tree("frostCard", "Frost"), "Mix", "Blending")->ParmR());
  }
}
