// Name tags: filling a tag from an object and finding the object again,
// also after it was re-created under the same names.
#include <gtest/gtest.h>

#include <memory>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DENameTags.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneRef.h"
#include "DESearch.h"
#include "DEValueOperation.h"
#include "DEInkyChain.h"
#include "DEWeightMap.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"

namespace {

class TagScene : public ::testing::Test {
 protected:
  TagScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene.AddActorToEnd(universe, false, false);
    scene.fUniverseActor = universe;
    EXPECT_EQ(scene.NewFigure(), 1);
    figure = scene.CurrentFigure();
    figure->SetInternalName("Figure 1");
    hip = Part("hip:1", universe);
    hand = Part("hand:1", hip);
    prop = static_cast<DEActor3D*>(DEScene::CreateObject(11, &scene, nullptr));
    prop->SetInternalName("hand:1", false, false);  // same name as the body part
    scene.AddActorToEnd(prop, false, false);
    prop->SetParentByActor(universe);
  }
  DEActor3D* Part(const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    a->SetInternalName(name, false, false);
    figure->AppendActor(a);
    a->SetParentByActor(parent);
    return a;
  }
  DEParm* Channel(DEActor3D* actor, const char* name) {
    auto* p = static_cast<DEParm*>(DEScene::CreateObject(60, &scene, nullptr));
    p->IParm(name, 1, 0, actor, 0);
    actor->AddParm(p, false);
    return p;
  }
  DEScene scene;
  DEActor3D* universe;
  DEFigure* figure;
  DEActor3D *hip, *hand, *prop;
};

TEST_F(TagScene, ActorTagsTellFigurePartsFromSceneProps) {
  DEActorNameTag partTag, propTag;
  scene.FillOutSceneObjectNameTag(&partTag, hand);
  scene.FillOutSceneObjectNameTag(&propTag, prop);
  EXPECT_STREQ(partTag.fFigure.fName.c_str(), "Figure 1");
  EXPECT_STREQ(propTag.fFigure.fName.c_str(), "");
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&partTag), hand);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&propTag), prop);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(static_cast<DESceneObjectNameTag*>(&partTag)), hand);
  DEActorNameTag empty;
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&empty), nullptr);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(static_cast<DEActorNameTag*>(nullptr)), nullptr);
  // Refilling empties what was there.
  scene.FillOutSceneObjectNameTag(&partTag, prop);
  EXPECT_STREQ(partTag.fFigure.fName.c_str(), "");
}

TEST_F(TagScene, ChannelTagsFollowTheActorsNames) {
  DEParm* smile = Channel(hand, "smile");
  std::unique_ptr<DESceneObjectNameTag> tag(scene.CreateSceneObjectNameTag(smile));
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Kind(), DESceneObjectNameTag::kParmTag);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(tag.get()), smile);
  // Re-created under the same names: found again.
  hand->DeleteParm(smile, true);
  DEParm* again = Channel(hand, "smile");
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(tag.get()), again);
  // The actor renamed: gone.
  hand->SetInternalName("wrist:1", false, false);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(tag.get()), nullptr);

  std::unique_ptr<DESceneObjectNameTag> figureTag(scene.CreateSceneObjectNameTag(figure));
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(figureTag.get()), figure);
  EXPECT_EQ(scene.CreateSceneObjectNameTag(nullptr), nullptr);
}

TEST_F(TagScene, ValueOperationTagsFindTheOperationOnItsChannel) {
  DEParm* smile = Channel(hand, "smile");
  DEParm* dial = Channel(hip, "dial");
  auto* op = static_cast<DEValueOperation*>(DEScene::CreateObject(174, &scene, nullptr));
  ASSERT_NE(op, nullptr);
  op->SetInternalName("deltaAdd");
  op->SetOtherParm(dial);
  ASSERT_TRUE(smile->AddValueOperation(op, false));
  EXPECT_EQ(scene.CreateSceneObjectNameTag(op), nullptr);
  DEValueOpNameTag tag;
  scene.FillOutSceneObjectNameTag(&tag, op);
  EXPECT_EQ(tag.fObjectID, 174);
  EXPECT_STREQ(tag.fSource.fName.c_str(), "dial");
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&tag), op);
  tag.fName = "other";
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&tag), nullptr);
}

TEST_F(TagScene, MaterialLayerNodeInputAndWeightMapTags) {
  MEMaterial* skin = prop->AddMaterial("Skin");
  ASSERT_NE(skin, nullptr);
  MEMaterialLayer* layer = skin->Layer(0);
  DEKesmireShaderTree tree(layer);
  auto* compound = new DEKesmireShaderNode_Compound(nullptr);
  compound->SetInternalName("Group");
  auto* inner = new DEKesmireShaderTree(nullptr);
  compound->SetCompoundTree(inner, true);
  tree.AddNode(compound);
  auto* diffuse = new DEKesmireShaderNode_Diffuse(nullptr);
  diffuse->SetInternalName("Diffuse");
  tree.AddNode(diffuse);
  skin->SetKesmireShaderTree(0, &tree);

  DEKesmireInputNameTag inputTag;
  DEKesmireInput* input = diffuse->Input(0);
  scene.FillOutSceneObjectNameTag(&inputTag, prop, layer, input);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&inputTag), input);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&inputTag.fNode), diffuse);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&inputTag.fNode.fLayer), layer);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&inputTag.fNode.fLayer.fMaterial), skin);

  DEWeightMap* map = hand->AddWeightMap("falloff");
  DEWeightMapNameTag mapTag;
  scene.FillOutSceneObjectNameTag(&mapTag, hand, map);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&mapTag), map);

  // The material editor's place inside the compound node.
  skin->SetSupervisor(prop);
  inner->fOwningCompound = compound;
  scene.SetAdvMtlRoomSavedNavigation(inner);
  EXPECT_EQ(scene.FindAdvMtlRoomSavedNavigationTree(), inner);
  scene.ClearAdvMtlRoomSavedNavigation();
  EXPECT_EQ(scene.FindAdvMtlRoomSavedNavigationTree(), nullptr);
  skin->SetKesmireShaderTree(0, nullptr);
  skin->SetSupervisor(nullptr);
}

TEST_F(TagScene, IkChainsRootTagsWalkTheReferenceTree) {
  DEInkyChain* chain = figure->NewInkyChain(nullptr);
  figure->AddActorToInkyChain(chain, hip, false);
  figure->AddActorToInkyChain(chain, hand, true);
  DESearch search(0x10000000 | 0x1000000 | 0x10, 0);
  std::unique_ptr<DESceneRef> tree(search.PerformSceneSearch(&scene, nullptr));
  search.TakeResult();
  DEIkChainsRootRef* root = tree->FigureRefs()->GetAt(0)->IkChainsRoot();
  ASSERT_NE(root, nullptr);
  std::unique_ptr<DESceneObjectNameTag> tag(scene.CreateSceneObjectNameTag(root));
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Kind(), DESceneObjectNameTag::kIkChainsRootTag);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(tree.get(), tag.get()), root);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(tag.get()), nullptr);
}

}  // namespace
