// Name tags: filling a tag from an object and finding the object again,
// also after it was re-created under the same names.
#include <gtest/gtest.h>

#include <memory>

#include "BArray.h"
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

// The fixture holds one figure with the parts "hip:1" and "hand:1", plus a prop outside the figure
// that is also called "hand:1". A lookup going by the actor's name alone could return either one,
// so the figure's name in the tag has to decide.
class TagScene : public ::testing::Test {
 protected:
  TagScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene.AddActorToEnd(universe, false, false);
    scene.fUniverseActor = universe;
    // A constructor cannot use the ASSERT_ macros, because on failure they return a value. A wrong
    // figure number is therefore only recorded here and the set-up goes on.
    EXPECT_EQ(scene.NewFigure(), 1);
    figure = scene.CurrentFigure();
    figure->SetInternalName("Figure 1");
    // Part appends to figure, so this may only run once figure is set, and hip has to exist before
    // hand can be parented to it.
    hip = Part("hip:1", universe);
    hand = Part("hand:1", hip);
    prop = static_cast<DEActor3D*>(DEScene::CreateObject(11, &scene, nullptr));
    prop->SetInternalName("hand:1", false, false);  // same name as the body part
    scene.AddActorToEnd(prop, false, false);
    prop->SetParentByActor(universe);
  }
  // Makes a body part and enters it twice: into the figure's list of actors and into the parent
  // chain. The returned pointer is a plain reference that the tests do not delete.
  DEActor3D* Part(const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    a->SetInternalName(name, false, false);
    figure->AppendActor(a);
    a->SetParentByActor(parent);
    return a;
  }
  // Gives the actor a new channel. IParm sets the name and the owning actor, the two things a
  // channel tag is later resolved by, before AddParm puts the channel in the actor's list.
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
  // The hand's tag carries its figure's name while the prop's stays empty. This is the one
  // difference between the two tags, as both actors are named "hand:1".
  EXPECT_STREQ(partTag.fFigure.fName.c_str(), "Figure 1");
  EXPECT_STREQ(propTag.fFigure.fName.c_str(), "");
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&partTag), hand);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&propTag), prop);
  // The cast selects the overload for the base class, which has to find out from the tag's kind
  // that an actor is wanted.
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(static_cast<DESceneObjectNameTag*>(&partTag)), hand);
  DEActorNameTag empty;
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&empty), nullptr);
  // A bare nullptr would fit several overloads equally well, so the cast names the one under test.
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(static_cast<DEActorNameTag*>(nullptr)), nullptr);
  // Refilling empties what was there.
  scene.FillOutSceneObjectNameTag(&partTag, prop);
  // The tag held "Figure 1" from the hand. Had that stayed beside the name "hand:1", which the
  // prop shares, the tag would still lead to the hand.
  EXPECT_STREQ(partTag.fFigure.fName.c_str(), "");
}

TEST_F(TagScene, ChannelTagsFollowTheActorsNames) {
  DEParm* smile = Channel(hand, "smile");
  // The caller owns the tag that is returned, hence the unique_ptr.
  std::unique_ptr<DESceneObjectNameTag> tag(scene.CreateSceneObjectNameTag(smile));
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Kind(), DESceneObjectNameTag::kParmTag);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(tag.get()), smile);
  // Re-created under the same names: found again.
  hand->DeleteParm(smile, true);
  // The tag keeps names and no pointer, so deleting the channel does not spoil it. The old pointer
  // smile is dangling from here on and is not used again.
  DEParm* again = Channel(hand, "smile");
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(tag.get()), again);
  // The actor renamed: gone.
  hand->SetInternalName("wrist:1", false, false);
  // The channel still exists, but its tag asks for "hand:1" in "Figure 1". The prop of that name
  // is no substitute: it is outside the figure and has no "smile" channel.
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(tag.get()), nullptr);

  std::unique_ptr<DESceneObjectNameTag> figureTag(scene.CreateSceneObjectNameTag(figure));
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(figureTag.get()), figure);
  // No object gives no tag, rather than an empty one.
  EXPECT_EQ(scene.CreateSceneObjectNameTag(nullptr), nullptr);
}

TEST_F(TagScene, ValueOperationTagsFindTheOperationOnItsChannel) {
  DEParm* smile = Channel(hand, "smile");
  DEParm* dial = Channel(hip, "dial");
  auto* op = static_cast<DEValueOperation*>(DEScene::CreateObject(174, &scene, nullptr));
  ASSERT_NE(op, nullptr);
  op->SetInternalName("deltaAdd");
  // Two channels are involved: dial on the hip is the source the operation reads, and smile on the
  // hand, set below, is the channel that owns it. The tag records both.
  op->SetOtherParm(dial);
  ASSERT_TRUE(smile->AddValueOperation(op, false));
  // No tag is created from a value operation through the general call. Code that wants one has to
  // fill a DEValueOpNameTag itself, as the next lines do.
  EXPECT_EQ(scene.CreateSceneObjectNameTag(op), nullptr);
  DEValueOpNameTag tag;
  scene.FillOutSceneObjectNameTag(&tag, op);
  EXPECT_EQ(tag.fObjectID, 174);
  EXPECT_STREQ(tag.fSource.fName.c_str(), "dial");
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&tag), op);
  // Owner, source and object id still agree with the operation. The changed name alone makes the
  // lookup fail.
  tag.fName = "other";
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&tag), nullptr);
}

TEST_F(TagScene, MaterialLayerNodeInputAndWeightMapTags) {
  MEMaterial* skin = prop->AddMaterial("Skin");
  ASSERT_NE(skin, nullptr);
  MEMaterialLayer* layer = skin->Layer(0);
  // The tree is a local and ends with this test, while the material lives on in the fixture's
  // scene. That is why the tree is taken off the material again at the end.
  DEKesmireShaderTree tree(layer);
  auto* compound = new DEKesmireShaderNode_Compound(nullptr);
  compound->SetInternalName("Group");
  auto* inner = new DEKesmireShaderTree(nullptr);
  compound->SetCompoundTree(inner, true);
  tree.AddNode(compound);
  auto* diffuse = new DEKesmireShaderNode_Diffuse(nullptr);
  diffuse->SetInternalName("Diffuse");
  // Diffuse sits in the outer tree beside the compound node, so its tag needs no path through the
  // compound.
  tree.AddNode(diffuse);
  skin->SetKesmireShaderTree(0, &tree);

  DEKesmireInputNameTag inputTag;
  DEKesmireInput* input = diffuse->Input(0);
  // The prop and the layer are passed along with the input, and the call fills a chain of nested
  // tags from them: input, node, layer, material, actor.
  scene.FillOutSceneObjectNameTag(&inputTag, prop, layer, input);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&inputTag), input);
  // Each nested tag is complete in itself and can be looked up alone, leading to the object one
  // step further out.
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&inputTag.fNode), diffuse);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&inputTag.fNode.fLayer), layer);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&inputTag.fNode.fLayer.fMaterial), skin);

  DEWeightMap* map = hand->AddWeightMap("falloff");
  DEWeightMapNameTag mapTag;
  scene.FillOutSceneObjectNameTag(&mapTag, hand, map);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&mapTag), map);

  // The material editor's place inside the compound node.
  skin->SetSupervisor(prop);
  // The link from the inner tree to its compound is set by hand, as the material's supervisor was
  // just before. Both are in place before the position is saved.
  inner->fOwningCompound = compound;
  scene.SetAdvMtlRoomSavedNavigation(inner);
  EXPECT_EQ(scene.FindAdvMtlRoomSavedNavigationTree(), inner);
  scene.ClearAdvMtlRoomSavedNavigation();
  // Clearing forgets the saved place only. The inner tree is still in its compound at this point.
  EXPECT_EQ(scene.FindAdvMtlRoomSavedNavigationTree(), nullptr);
  // The tree comes off before it goes out of scope, so that the material is not left with a tree
  // that no longer exists.
  skin->SetKesmireShaderTree(0, nullptr);
  skin->SetSupervisor(nullptr);
}

TEST_F(TagScene, IkChainsRootTagsWalkTheReferenceTree) {
  DEInkyChain* chain = figure->NewInkyChain(nullptr);
  figure->AddActorToInkyChain(chain, hip, false);
  figure->AddActorToInkyChain(chain, hand, true);
  DESearch search(0x10000000 | 0x1000000 | 0x10, 0);
  std::unique_ptr<DESceneRef> tree(search.PerformSceneSearch(&scene, nullptr));
  // The unique_ptr above deletes the tree, so the search has to hand it over. The search object
  // itself lives until the end of the test.
  search.TakeResult();
  DEIkChainsRootRef* root = tree->FigureRefs()->GetAt(0)->IkChainsRoot();
  // This also confirms that the search produced the node for IK chains. Without one there would be
  // nothing to tag.
  ASSERT_NE(root, nullptr);
  std::unique_ptr<DESceneObjectNameTag> tag(scene.CreateSceneObjectNameTag(root));
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Kind(), DESceneObjectNameTag::kIkChainsRootTag);
  // The root is a node of the reference tree and not an object of the scene, so the lookup needs
  // the tree it came from. Without the tree, the call below returns null.
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(tree.get(), tag.get()), root);
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(tag.get()), nullptr);
}

}  // namespace

namespace {

// Builds a channel tag with its whole chain of owners: channel, actor, figure name and figure id.
// Emptying first gives a known start, and each case can then differ from another in a single
// field.
DEParmNameTag ParmTag(const char* parm, const char* actor, const char* figure, int id) {
  DEParmNameTag t;
  t.Empty();
  t.fName = parm;
  t.fActor.fName = actor;
  t.fActor.fFigure.fName = figure;
  t.fActor.fFigure.fFigureID = id;
  return t;
}

}  // namespace

TEST(NameTagCompare, MatchesBaseLooksAtNameAndKindMatchesAtEveryOwner) {
  DEFigureNameTag f1, f2;
  f1.fName = f2.fName = "Figure 1";
  f1.fFigureID = 1;
  f2.fFigureID = 2;
  // Both tags have the same name and kind, which satisfies MatchesBase. Matches also looks at the
  // figure ids, and 1 differs from 2.
  EXPECT_TRUE(f1.MatchesBase(f2));
  EXPECT_FALSE(f1.Matches(f2));

  struct Case {
    const char* what;
    DEParmNameTag other;
    bool matches;
  } cases[] = {
      {"equal", ParmTag("xRotate", "hip:1", "Figure 1", 1), true},
      {"figure name case", ParmTag("xRotate", "hip:1", "figure 1", 1), false},
      {"figure id", ParmTag("xRotate", "hip:1", "Figure 1", 2), false},
      {"actor", ParmTag("xRotate", "hip:2", "Figure 1", 1), false},
      {"channel case", ParmTag("XRotate", "hip:1", "Figure 1", 1), false},
  };
  const DEParmNameTag base = ParmTag("xRotate", "hip:1", "Figure 1", 1);
  // Each row but the first changes one field of the base tag. "figure 1" against "Figure 1" fails,
  // for instance, so names are compared with their case, and a difference two owners up is enough.
  for (const Case& c : cases) {
    EXPECT_EQ(base.Matches(c.other), c.matches) << c.what;
    // Operator == on the actor tags has to agree with Matches. In the "channel case" row the two
    // actors are equal, so both give true although the channel tags as a whole differ.
    EXPECT_EQ(base.fActor == c.other.fActor, base.fActor.Matches(c.other.fActor)) << c.what;
  }

  // Tags of another class never match, also where the kinds agree.
  DEMaterialLayerNameTag layer;
  // Layer tags and shader node tags share kind 6. With the same name as well, MatchesBase cannot
  // tell them apart, and Matches must also look at the class, in both directions.
  DEKesmireShaderNodeNameTag node;
  layer.fName = node.fName = "Base";
  EXPECT_TRUE(node.MatchesBase(layer));
  EXPECT_FALSE(node.Matches(layer));
  EXPECT_FALSE(layer.Matches(node));
}

TEST(NameTagCompare, KindsEmptyAndValueOperationCopies) {
  struct Case {
    std::unique_ptr<DESceneObjectNameTag> tag;
    int kind;
  };
  // The kinds are spelled as numbers, so a reordered enumeration fails here. Number 6 appears
  // twice, for the layer and the shader node.
  Case cases[] = {
      {std::make_unique<DEFigureNameTag>(), 0},        {std::make_unique<DEActorNameTag>(), 1},
      {std::make_unique<DEParmNameTag>(), 2},          {std::make_unique<DEIkChainsRootNameTag>(), 3},
      {std::make_unique<DEValueOpNameTag>(), 4},       {std::make_unique<DEMaterialNameTag>(), 5},
      {std::make_unique<DEMaterialLayerNameTag>(), 6}, {std::make_unique<DEKesmireShaderNodeNameTag>(), 6},
      {std::make_unique<DEKesmireInputNameTag>(), 7},  {std::make_unique<DEWeightMapNameTag>(), 8},
  };
  for (Case& c : cases) {
    c.tag->fName = "x";
    c.tag->Empty();
    // Empty clears the contents but must leave the kind, since lookups through the base class
    // depend on it.
    EXPECT_EQ(c.tag->Kind(), c.kind);
    EXPECT_STREQ(c.tag->fName.c_str(), "");
  }

  DEActorNameTag actor;
  actor.fName = "hip:1";
  actor.fFigure.fName = "Figure 1";
  actor.fFigure.fFigureID = 1;
  actor.Empty();
  EXPECT_EQ(actor.Kind(), 1);
  EXPECT_EQ(actor.fFigure.Kind(), 0);
  EXPECT_STREQ(actor.fFigure.fName.c_str(), "");
  // Emptying an actor tag reaches into the nested figure tag and puts its id back to -1, not to 0.
  EXPECT_EQ(actor.fFigure.fFigureID, -1);

  DEValueOpNameTag op;
  // A fresh tag has id 1. Further down, Empty leaves 174 in place and does not return to this 1,
  // so a reused tag keeps the id of its last operation.
  EXPECT_EQ(op.fObjectID, 1);
  op.fName = "deltaAdd";
  op.fOwner = ParmTag("smile", "head:1", "Figure 1", 1);
  op.fSource = ParmTag("dial", "BODY:1", "Figure 1", 1);
  op.fObjectID = 174;
  DEValueOpNameTag copy(op);
  EXPECT_TRUE(copy.Matches(op));
  // Matches ignores the source and the id, so it would not notice a copy that had lost them. They
  // are checked one by one.
  EXPECT_STREQ(copy.fSource.fName.c_str(), "dial");
  EXPECT_EQ(copy.fObjectID, 174);
  copy.fSource.fName = "other";
  copy.fObjectID = 175;
  EXPECT_TRUE(copy.Matches(op)) << "source and operation id are not compared";
  // The owner does count: one changed actor name, two levels inside the tag, ends the match.
  copy.fOwner.fActor.fName = "head:2";
  EXPECT_FALSE(copy.Matches(op));
  op.Empty();
  EXPECT_EQ(op.fObjectID, 174);
  EXPECT_STREQ(op.fOwner.fActor.fName.c_str(), "");
}

TEST(NameTagCompare, TagArraysResizeKeepingTheirFirstTags) {
  BArray<DEActorNameTag> tags(3, 4);
  const char* names[] = {"a", "b", "c"};
  for (const char* n : names) {
    DEActorNameTag t;
    t.fName = n;
    // Each tag is a local of the loop, so the array must hold a copy of its own.
    ASSERT_TRUE(tags.Append(t));
  }
  // Shrinking from three to two drops "c" and keeps "a" and "b" in order.
  EXPECT_TRUE(tags.Resize(2, true));
  EXPECT_EQ(tags.GetCount(), 2);
  EXPECT_STREQ(tags[1].fName.c_str(), "b");
  // The kind shows that the kept element is still a proper actor tag after the resize, not just a
  // name that was carried over.
  EXPECT_EQ(tags[1].Kind(), 1);
  // Resizing to the present size counts as success and changes nothing.
  EXPECT_TRUE(tags.Resize(2, true));
  EXPECT_EQ(tags.GetCount(), 2);
  EXPECT_EQ(tags.GetCapacity(), 2);
}

TEST_F(TagScene, UnnamedValueOperationsAreToldApartByTheirSource) {
  DEParm* smile = Channel(hand, "smile");
  DEParm* dialA = Channel(hip, "dialA");
  DEParm* dialB = Channel(hip, "dialB");
  // Makes an operation with the given name and source channel and attaches it to smile, so the
  // operations of this test share one owner.
  auto add = [&](const char* name, DEParm* source) {
    auto* op = static_cast<DEValueOperation*>(DEScene::CreateObject(174, &scene, nullptr));
    op->SetInternalName(name);
    op->SetOtherParm(source);
    EXPECT_TRUE(smile->AddValueOperation(op, true));
    return op;
  };
  // The three operations are chosen so that one property is not enough: "named" has the wanted
  // source but another name, and the second has the wanted empty name but another source. Only
  // name and source together single out the third.
  add("named", dialB);
  add("", dialA);
  DEValueOperation* wanted = add("", dialB);
  DEValueOpNameTag tag;
  scene.FillOutSceneObjectNameTag(&tag, wanted);
  EXPECT_STREQ(tag.fName.c_str(), "");
  // Taking the first operation with an empty name would return the one fed by dialA.
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(&tag), wanted);
  // Looked up by kind, a value-operation tag gives nothing.
  EXPECT_EQ(scene.FindSceneObjectFromNameTag(static_cast<DESceneObjectNameTag*>(&tag)), nullptr);
}
