// Copied shader nodes pasted into other trees, and nodes driven by animated
// channels refreshed.
#include "DEKesmireNodePaste.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderNodeParm.h"
#include "FileScene.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"

namespace {

DEKesmireShaderNode* Named(DEKesmireShaderNode* node, const char* name) {
  node->SetInternalName(name);
  return node;
}

// A source tree: an image map feeding a surface's diffuse colour.
struct Source {
  DEKesmireShaderTree tree{nullptr};
  DEKesmireShaderNode* image = Named(new DEKesmireShaderNode_Image_Map(nullptr), "Map");
  DEKesmireShaderNode* surface = Named(new DEKesmireShaderNode_DravoSurface(nullptr), "Surface");
  Source() {
    tree.AddNode(image);
    tree.AddNode(surface);
    image->SetLoc(100, 50);
    surface->InputByInternalName("Diffuse_Color")->SetNodeOutputViaIncomingNode(image);
  }
};

TEST(NodePaste, CopiesKeepLinksAmongThemselvesAndGetUniqueNames) {
  Source source;
  DEKesmireShaderNodeList list;
  list.Append(source.image);
  list.Append(source.surface);
  DEKesmireShaderTree target(nullptr);
  ASSERT_TRUE(CopiedNodesArePastable(nullptr, &target, &list));
  EXPECT_FALSE(CopiedNodesArePastable(nullptr, nullptr, &list));

  PasteCopiedNodesFunction(nullptr, &target, &list, false);
  ASSERT_EQ(target.NumNodes(), 2);
  DEKesmireShaderNode* imageCopy = target.Node(0L);
  DEKesmireShaderNode* surfaceCopy = target.Node(1L);
  EXPECT_EQ(imageCopy->LocX(), 110);
  EXPECT_EQ(imageCopy->LocY(), 60);
  EXPECT_EQ(surfaceCopy->InputByInternalName("Diffuse_Color")->IncomingNode(false), imageCopy)
      << "the copy is fed by the copy, not by the source tree's node";

  // Pasting again adds copies with names of their own.
  PasteCopiedNodesFunction(nullptr, &target, &list, false);
  ASSERT_EQ(target.NumNodes(), 4);
  std::set<std::string> names;
  for (long i = 0; i < target.NumNodes(); ++i) names.insert(target.Node(i)->InternalName());
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(target.Node(3L)->InputByInternalName("Diffuse_Color")->IncomingNode(false), target.Node(2L));
  // The source tree is untouched.
  EXPECT_EQ(source.surface->InputByInternalName("Diffuse_Color")->IncomingNode(false), source.image);
}

TEST(NodePaste, ALinkToANodeThatWasNotCopiedIsRemoved) {
  Source source;
  DEKesmireShaderNodeList list;
  list.Append(nullptr);  // null entries are skipped
  list.Append(source.surface);
  DEKesmireShaderTree target(nullptr);
  PasteCopiedNodesFunction(nullptr, &target, &list, false);
  ASSERT_EQ(target.NumNodes(), 1);
  EXPECT_EQ(target.Node(0L)->InputByInternalName("Diffuse_Color")->IncomingNode(false), nullptr);

  DEKesmireShaderNodeList empty;
  PasteCopiedNodesFunction(nullptr, &target, &empty, false);
  EXPECT_EQ(target.NumNodes(), 1);
}

TEST(NodePaste, ListRootsBecomeTheTreesRootsWhenAsked) {
  Source source;
  DEKesmireShaderNodeList list;
  list.Append(source.image);
  list.Append(source.surface);
  list.fRootMap[BRenderEngines::kScanline] = source.surface;
  DEKesmireShaderTree target(nullptr);
  PasteCopiedNodesFunction(nullptr, &target, &list, true);
  ASSERT_EQ(target.NumNodes(), 2);
  EXPECT_EQ(target.Root(BRenderEngines::kScanline, false), target.Node(1L));
}

// A light root can never be pasted as a node of its own: pasted into a
// light's tree it hands node 0 its values and links instead, and the nodes
// pasted with it are appended after the tree's own.
TEST(NodePaste, ARootOfNodeZerosKindGivesNodeZeroItsValuesAndLinks) {
  DEKesmireShaderTree source(nullptr);
  DEKesmireShaderNode* image = Named(new DEKesmireShaderNode_Image_Map(nullptr), "Map");
  DEKesmireShaderNode* light = Named(new DEKesmireShaderNode_Light(nullptr), "Light");
  source.AddNode(light);
  source.AddNode(image);
  light->InputByInternalName("Intensity")->SetTheColor(4, 0, 0);
  light->InputByInternalName("Color")->SetNodeOutputViaIncomingNode(image);

  DEKesmireShaderTree target(nullptr);
  DEKesmireShaderNode* own = Named(new DEKesmireShaderNode_Light(nullptr), "Own light");
  DEKesmireShaderNode* ownMap = Named(new DEKesmireShaderNode_Image_Map(nullptr), "Own map");
  target.AddNode(own);
  target.AddNode(ownMap);
  own->InputByInternalName("Diffuse")->SetNodeOutputViaIncomingNode(ownMap);
  ASSERT_FALSE(light->CanBePasted(nullptr, &target));
  ASSERT_TRUE(light->IsRootTypeNode());

  // The root first: it cannot be pasted, the image after it can.
  DEKesmireShaderNodeList list;
  list.Append(light);
  list.Append(image);
  ASSERT_TRUE(CopiedNodesArePastable(nullptr, &target, &list));
  PasteCopiedNodesFunction(nullptr, &target, &list, true);
  ASSERT_EQ(target.NumNodes(), 3) << "only the image is added; no second root";
  EXPECT_EQ(target.Node(0L), own);
  DEKesmireShaderNode* imageCopy = target.Node(2L);
  EXPECT_NE(imageCopy, image);
  EXPECT_STREQ(imageCopy->ComponentName(), image->ComponentName());
  EXPECT_FLOAT_EQ(own->InputByInternalName("Intensity")->fValues[0], 4.0f) << "node 0 takes the root's values";
  EXPECT_EQ(own->InputByInternalName("Color")->IncomingNode(false), imageCopy)
      << "and its link, pointed at the copy of the linked node";
  EXPECT_EQ(own->InputByInternalName("Diffuse")->IncomingNode(false), nullptr)
      << "node 0's inputs take the root's links, unlinked ones included";
  EXPECT_EQ(target.Node(1L), ownMap) << "the tree's own nodes stay where they were";
  EXPECT_EQ(light->InputByInternalName("Color")->IncomingNode(false), image) << "the source is untouched";

  // A root of another kind than node 0's changes nothing.
  DEKesmireShaderTree other(nullptr);
  DEKesmireShaderNode* background = Named(new DEKesmireShaderNode_Background(nullptr), "Background");
  other.AddNode(background);
  DEKesmireShaderNodeList onlyRoot;
  onlyRoot.Append(light);
  PasteCopiedNodesFunction(nullptr, &other, &onlyRoot, true);
  EXPECT_EQ(other.NumNodes(), 1);
  EXPECT_EQ(background->InputByInternalName("Color")->IncomingNode(false), nullptr);
}

// Applying a selection to all trees pastes it into every other material of
// the actor that has a tree, never into the material it came from.
TEST(NodePaste, SelectionAppliedToEveryOtherMaterialsTree) {
  FileScene s;
  const std::string data = std::string(DRAVO_TEST_DATA_DIR);
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/keyed_quad.obj",
                                      testsupport::ReadBytes(data + "/rendernode/keyed_quad.obj")));
  ASSERT_EQ(s.Read(testsupport::ReadBytes(data + "/dengine/paste_materials.dv3")), 0);
  DEActor3D* quad = s.scene.GetActorByInternalName("quad");
  ASSERT_NE(quad, nullptr);
  // A material read without a tree gets the default one.
  struct Material {
    const char* name;
    long added;
  };
  const Material materials[] = {{"Quad", 0}, {"Trim", 1}, {"Bare", 1}};
  long before[3];
  for (int i = 0; i < 3; ++i) {
    MEMaterial* m = quad->FindMaterial(materials[i].name);
    ASSERT_NE(m, nullptr) << materials[i].name;
    auto* tree = static_cast<DEKesmireShaderTree*>(m->KesmireShaderTree(0));
    ASSERT_NE(tree, nullptr) << materials[i].name;
    before[i] = tree->NumNodes();
  }
  ASSERT_EQ(before[0], 1);
  ASSERT_EQ(before[1], 1);

  Source source;
  DEKesmireShaderNodeList list;
  list.Append(source.image);
  DEKesmireInterface iface;
  iface.ApplySelectedNodesToAllTrees(quad, quad->FindMaterial("Quad"), &list, nullptr);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(materials[i].name);
    auto* tree = static_cast<DEKesmireShaderTree*>(quad->FindMaterial(materials[i].name)->KesmireShaderTree(0));
    EXPECT_EQ(tree->NumNodes(), before[i] + materials[i].added);
  }
  auto* trim = static_cast<DEKesmireShaderTree*>(quad->FindMaterial("Trim")->KesmireShaderTree(0));
  EXPECT_STREQ(trim->Node(1L)->ComponentName(), source.image->ComponentName());

  // Missing actor, material or list: nothing happens.
  iface.ApplySelectedNodesToAllTrees(nullptr, quad->FindMaterial("Quad"), &list, nullptr);
  iface.ApplySelectedNodesToAllTrees(quad, nullptr, &list, nullptr);
  iface.ApplySelectedNodesToAllTrees(quad, quad->FindMaterial("Quad"), nullptr, nullptr);
  EXPECT_EQ(trim->NumNodes(), 2);
}

TEST(AnimatedInputs, NodesRefreshWhenThemselvesOrUpstreamAreDriven) {
  Source source;
  EXPECT_FALSE(UpdateAnimatedInputs(nullptr));
  EXPECT_FALSE(UpdateAnimatedInputs(source.surface)) << "nothing animated";

  // A channel on the image's input: the image and everything it feeds.
  DEKesmireShaderNodeParm parm;
  DEKesmireInput* driven = nullptr;
  for (int k = 0; k < source.image->NumInputs() && !driven; ++k)
    if (source.image->Input(k)->fCanBeAnimated && source.image->Input(k)->fType == 0) driven = source.image->Input(k);
  ASSERT_NE(driven, nullptr);
  driven->SetParmR(&parm);
  EXPECT_TRUE(UpdateAnimatedInputs(source.image));
  EXPECT_TRUE(UpdateAnimatedInputs(source.surface)) << "refreshed through its upstream node";
  driven->SetParmR(nullptr);
}

// A blender that counts its refreshes.
class CountingBlender : public DEKesmireShaderNode_Blender {
 public:
  CountingBlender() : DEKesmireShaderNode_Blender(nullptr) {}
  void UpdateDravoMaterial() override {
    ++refreshes;
    DEKesmireShaderNode_Blender::UpdateDravoMaterial();
  }
  int refreshes = 0;
};

// Blenders that each take both inputs from the one before, over an image map
// with a driven input: one refresh of the last refreshes every blender once,
// however many ways lead from it to the image, and the next refresh once
// more. (Walked once per way, the first blender would be refreshed 2^15
// times, and a longer chain would hold the frame change for hours.)
TEST(AnimatedInputs, ANodeReachedByManyWaysIsRefreshedOnce) {
  Source source;
  DEKesmireShaderNodeParm parm;
  DEKesmireInput* driven = nullptr;
  for (int k = 0; k < source.image->NumInputs() && !driven; ++k)
    if (source.image->Input(k)->fCanBeAnimated && source.image->Input(k)->fType == 0) driven = source.image->Input(k);
  ASSERT_NE(driven, nullptr);
  driven->SetParmR(&parm);
  std::vector<CountingBlender*> chain;
  DEKesmireShaderNode* previous = source.image;
  for (int i = 0; i < 16; ++i) {
    auto* blender = new CountingBlender();
    source.tree.AddNode(blender);
    blender->InputByInternalName("Input_1")->SetNodeOutputViaIncomingNode(previous);
    blender->InputByInternalName("Input_2")->SetNodeOutputViaIncomingNode(previous);
    chain.push_back(blender);
    previous = blender;
  }
  source.surface->InputByInternalName("Diffuse_Color")->SetNodeOutputViaIncomingNode(previous);
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_TRUE(UpdateAnimatedInputs(source.surface));
    for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(chain[i]->refreshes, pass) << "blender " << i;
  }
  driven->SetParmR(nullptr);
  EXPECT_FALSE(UpdateAnimatedInputs(source.surface)) << "nothing animated any more";
  EXPECT_EQ(chain.front()->refreshes, 2);
}

}  // namespace

// A scene file whose material colour is keyed through channels named in the
// input ("parmR" ...): after the read each channel drives its input, so the
// input takes the keyed colour of whatever frame the scene is posed at.
TEST(AnimatedInputs, ReadChannelsDriveTheirInputFrameByFrame) {
  FileScene s;
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/";
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/keyed_quad.obj", testsupport::ReadBytes(data + "keyed_quad.obj")));
  ASSERT_EQ(s.Read(testsupport::ReadBytes(data + "keyed_colour.dv3")), 0);
  DEActor3D* quad = s.scene.GetActorByInternalName("quad");
  ASSERT_NE(quad, nullptr);
  MEMaterial* material = quad->FindMaterial("Quad");
  ASSERT_TRUE(material && material->Layer(0));
  auto* tree = static_cast<DEKesmireShaderTree*>(material->Layer(0)->fShaderTree);
  ASSERT_NE(tree, nullptr);
  DEKesmireShaderNode* surface = tree->Node("Dravo Surface", false);
  ASSERT_NE(surface, nullptr);
  DEKesmireInput* colour = surface->InputByInternalName("Diffuse_Color");
  ASSERT_TRUE(colour && colour->IsAnimated());
  ASSERT_TRUE(colour->ParmR() && colour->ParmG() && colour->ParmB());
  for (DEKesmireShaderNodeParm* p : {colour->ParmR(), colour->ParmG(), colour->ParmB()})
    EXPECT_EQ(p->DependentInput(), colour) << p->GetInternalName();
  struct Frame {
    float frame;
    float rgb[3];
  } frames[] = {{0, {1, 0, 0}}, {1, {0, 0, 1}}, {0, {1, 0, 0}}};
  for (const Frame& f : frames) {
    s.scene.fMovie->SetCurrentFrame(f.frame, false, false, true);
    quad->ApplyParms();
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(colour->fValues[c], f.rgb[c]) << "frame " << f.frame << " component " << c;
  }
}

// The frame-change walk refreshes the materials of shown props whose trees
// hold an animated node, and marks them changed for the next render; an
// actor that is off, or whose trees animate nothing, is left alone.
TEST(AnimatedInputs, FrameWalkMarksOnlyShownActorsWithAnimatedTrees) {
  FileScene s;
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/";
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/keyed_quad.obj", testsupport::ReadBytes(data + "keyed_quad.obj")));
  ASSERT_EQ(s.Read(testsupport::ReadBytes(data + "keyed_colour.dv3")), 0);
  DEActor3D* quad = s.scene.GetActorByInternalName("quad");
  DEActor3D* light = s.scene.GetActorByInternalName("LIGHT_1");
  ASSERT_TRUE(quad && light);
  struct Case {
    const char* what;
    DEActor3D* actor;
    bool on;
    bool marked;
  };
  const Case cases[] = {{"shown prop with a keyed colour", quad, true, true},
                        {"prop switched off", quad, false, false},
                        {"light without animated nodes", light, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.actor->SetOnOff(c.on, false, false);
    c.actor->SetMtlModified(false, false);
    ASSERT_FALSE(c.actor->CheckMtlModified());
    updateAnimatedMtlsActor(c.actor, nullptr);
    EXPECT_EQ(c.actor->CheckMtlModified(), c.marked);
  }
  quad->SetOnOff(true, false, false);
  updateAnimatedMtlsActor(nullptr, nullptr);
  updateAnimatedMtlsFigure(nullptr, nullptr);
}

// A compound node pasted into another material's tree: the nodes inside it,
// at every depth, belong to the material it joins.
TEST(NodePaste, PastedCompoundNodesBelongToTheMaterialTheyJoin) {
  MEMaterial from, to;
  from.SetInternalName("From");
  to.SetInternalName("To");
  DEKesmireShaderTree source(from.Layer(0));
  auto* outer = new DEKesmireShaderNode_Compound(nullptr);
  outer->SetInternalName("Outer");
  source.AddNode(outer);
  outer->CompoundTree()->fLayer = from.Layer(0);
  auto* inner = new DEKesmireShaderNode_Compound(nullptr);
  inner->SetInternalName("Inner");
  outer->CompoundTree()->AddNode(inner);
  inner->CompoundTree()->fLayer = from.Layer(0);
  inner->CompoundTree()->AddNode(Named(new DEKesmireShaderNode_Image_Map(nullptr), "Deep"));
  DEKesmireShaderNodeList list;
  list.Append(outer);

  DEKesmireShaderTree target(to.Layer(0));
  PasteCopiedNodesFunction(nullptr, &target, &list, false);
  ASSERT_EQ(target.NumNodes(), 1);
  auto* pasted = dynamic_cast<DEKesmireShaderNode_Compound*>(target.Node(0L));
  ASSERT_TRUE(pasted && pasted->CompoundTree());
  auto* pastedInner = dynamic_cast<DEKesmireShaderNode_Compound*>(pasted->CompoundTree()->Node("Inner", false));
  ASSERT_TRUE(pastedInner && pastedInner->CompoundTree());
  EXPECT_EQ(pasted->CompoundTree()->fLayer, to.Layer(0));
  EXPECT_EQ(pastedInner->CompoundTree()->fLayer, to.Layer(0));
  DEKesmireShaderNode* deep = pastedInner->CompoundTree()->Node("Deep", false);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->DravoMaterial(), &to);
  EXPECT_EQ(outer->CompoundTree()->fLayer, from.Layer(0)) << "the source keeps its own";
}

// Two props whose materials share the name "Quad" and whose channels share
// their names, keyed differently: at each frame, and between two, each
// prop's colour follows its own keys, through channels of its own.
TEST(AnimatedInputs, TwoPropsOfOneMaterialNameFollowTheirOwnKeys) {
  FileScene s;
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/";
  ASSERT_TRUE(testsupport::WriteBytes(s.folder.Path() + "/keyed_quad.obj", testsupport::ReadBytes(data + "keyed_quad.obj")));
  std::string text = testsupport::ReadBytes(data + "keyed_colour.dv3");
  const size_t from = text.find("prop quad"), to = text.find("light LIGHT_1");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  std::string second = text.substr(from, to - from);
  second.replace(0, strlen("prop quad"), "prop tile");
  const std::string redKeys = "k 0 1\n\t\t\t\tk 1 0";
  const size_t keys = second.find(redKeys);
  ASSERT_NE(keys, std::string::npos);
  second.replace(keys, redKeys.size(), "k 0 0.25\n\t\t\t\tk 1 0.75");
  text.insert(to, second);
  ASSERT_EQ(s.Read(text), 0);
  DEActor3D* quad = s.scene.GetActorByInternalName("quad");
  DEActor3D* tile = s.scene.GetActorByInternalName("tile");
  ASSERT_TRUE(quad && tile);
  auto colourOf = [](DEActor3D* actor) -> DEKesmireInput* {
    MEMaterial* material = actor->FindMaterial("Quad");
    if (!material || !material->Layer(0)) return nullptr;
    auto* tree = static_cast<DEKesmireShaderTree*>(material->Layer(0)->fShaderTree);
    DEKesmireShaderNode* surface = tree ? tree->Node("Dravo Surface", false) : nullptr;
    return surface ? surface->InputByInternalName("Diffuse_Color") : nullptr;
  };
  DEKesmireInput* quadColour = colourOf(quad);
  DEKesmireInput* tileColour = colourOf(tile);
  ASSERT_TRUE(quadColour && tileColour);
  ASSERT_TRUE(quadColour->ParmR() && tileColour->ParmR());
  EXPECT_NE(quadColour->ParmR(), tileColour->ParmR());
  EXPECT_EQ(quadColour->ParmR()->Actor(), quad);
  EXPECT_EQ(tileColour->ParmR()->Actor(), tile);
  struct Frame {
    float frame, quad[3], tile[3];
  } frames[] = {{0, {1, 0, 0}, {0.25f, 0, 0}}, {0.5f, {0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}}, {1, {0, 0, 1}, {0.75f, 0, 1}}};
  for (const Frame& f : frames) {
    s.scene.fMovie->SetCurrentFrame(f.frame, false, false, true);
    quad->ApplyParms();
    tile->ApplyParms();
    for (int c = 0; c < 3; ++c) {
      EXPECT_FLOAT_EQ(quadColour->fValues[c], f.quad[c]) << "quad, frame " << f.frame << ", component " << c;
      EXPECT_FLOAT_EQ(tileColour->fValues[c], f.tile[c]) << "tile, frame " << f.frame << ", component " << c;
    }
  }
}
