// Reparent undo, the list positions of deleted actors, deformer helpers and
// skin weights remembered by bone name.
#include <gtest/gtest.h>

#include <memory>

#include "ChannelScene.h"
#include "DEActorDeletionHelpers.h"
#include "DEDeformerProp.h"
#include "DEFigure.h"
#include "DEReparentActorUndoData.h"
#include "SkinWeights.h"

namespace {

// Checks that undo records and index helpers put actors, deformer helpers and skin weights back
// where they were. The tests take a record while the scene is in order, disturb the scene by hand,
// then restore from the record and compare. Positions read through FindIndex count from 1, while
// the index given to the DEReparentActorUndoData constructor counts from 0. An unsigned long of -1
// stands for a position that was not remembered.
struct ListScene : ChannelScene {
  ListScene() {
    a = AddActor("A");
    b = AddActor("B");
    // The order fixes the positions the tests rely on: c3 is third of four under A.
    for (const char* n : {"c1", "c2", "c3", "c4"}) children.push_back(AddActor(n, a));
  }
  long ChildPos(DEActor3D* parent, DEActor3D* child) { return parent->Children().FindIndex(child); }
  long ScenePos(DEActor3D* actor) { return scene.ActorList()->FindIndex(actor); }
  DEActor3D *a, *b;
  std::vector<DEActor3D*> children;
};

}  // namespace

TEST(ReparentActorUndoData, ThirdChildGoesBackAndForth) {
  ListScene s;
  DEActor3D* third = s.children[2];
  // The record names the parent to return to, and its index 2 becomes child position 3 after
  // Reparent.
  DEReparentActorUndoData record(third, s.a, 2, false, nullptr);
  EXPECT_TRUE(record.AdjustTransform());
  third->SetParentByActor(s.b);
  const long sceneBefore = s.ScenePos(third);
  s.scene.ActorList()->MoveToNth(third, 1);

  // Reparent swaps: the actor goes to the recorded parent and the record takes the one it left,
  // here B, so repeated calls alternate between undo and redo.
  record.Reparent();
  EXPECT_EQ(third->Parent(), s.a);
  EXPECT_EQ(s.ChildPos(s.a, third), 3);
  EXPECT_EQ(s.ScenePos(third), 1) << "the first swap leaves the scene list alone";
  EXPECT_STREQ(record.ParentTag().fName.c_str(), "B");

  // Moves the actor off position 1 first, so that finding it there again after the next swap shows
  // the record noted that position during the first one.
  s.scene.ActorList()->MoveToNth(third, sceneBefore);
  record.Reparent();
  EXPECT_EQ(third->Parent(), s.b);
  EXPECT_EQ(s.ScenePos(third), 1) << "the second swap puts the scene position back";
  record.Reparent();
  EXPECT_EQ(third->Parent(), s.a);
  EXPECT_EQ(s.ChildPos(s.a, third), 3);

  // A record without a scene or whose actor is gone does nothing.
  DEReparentActorUndoData none(nullptr, s.a, 0, false, nullptr);
  none.Reparent();
  EXPECT_EQ(none.FindActor(), nullptr);
}

TEST(ReparentActorUndoData, ParentThatIsGoneDetaches) {
  ListScene s;
  DEActor3D* c = s.children[0];
  DEActor3D* gone = s.AddActor("gone");
  DEReparentActorUndoData record(c, gone, 0, false, nullptr);
  // DeleteProp is given no actor, so the selection has to be made first.
  s.scene.SelectActor(gone, 0, false);
  s.scene.DeleteProp(true, false);
  record.Reparent();
  EXPECT_EQ(c->Parent(), nullptr);
}

TEST(ActorIndexHelpers, RememberAndRestorePositions) {
  ListScene s;
  DEActor3D* third = s.children[2];
  unsigned long parentChild = 0, sceneActor = 0, figureActor = 0;
  DEActorNameTag tag;
  RememberActorNameTagAndIndices(third, &tag, &parentChild, &sceneActor, &figureActor);
  EXPECT_STREQ(tag.fName.c_str(), "c3");
  EXPECT_EQ(parentChild, 3u);
  EXPECT_EQ(sceneActor, static_cast<unsigned long>(s.ScenePos(third)));
  EXPECT_EQ(figureActor, static_cast<unsigned long>(-1)) << "no figure: not remembered";

  // Puts c3 last, so a restore that does nothing can be told from one that moves it back to 3.
  s.a->Children().MoveToNth(third, 4);
  struct Case {
    unsigned long n;
    long expected;
  } cases[] = {{static_cast<unsigned long>(-1), 4}, {0, 4}, {9, 4}, {3, 3}, {1, 1}};
  // The list is not reset between cases, so their order matters: -1, 0 and 9 (past the four
  // children) must all leave c3 at 4 before 3 and 1 really move it.
  for (const Case& c : cases) {
    RestoreActorParentChildIndex(third, c.n);
    EXPECT_EQ(s.ChildPos(s.a, third), c.expected) << c.n;
  }
  // Nothing is compared here; the call only has to return when given no actor.
  RestoreActorIndices(nullptr, 1, 1, 1);
}

TEST(DeformerHelpers, BaseAndZonesGetOneEntryEach) {
  ChannelScene s;
  auto* wave = static_cast<DEDeformerProp*>(DEScene::CreateObject(19, &s.scene, nullptr));
  s.Adopt(wave, "wave");
  DEActor3D* base = s.AddActor("base");
  wave->SetBase(base);
  std::vector<DEActor3D*> zones;
  for (const char* n : {"zoneA", "zoneB"}) {
    auto* z = static_cast<DEZoneProp*>(DEScene::CreateObject(21, &s.scene, nullptr));
    s.Adopt(z, n, base);
    wave->AddZone(z);
    zones.push_back(z);
  }
  DEActorDeletionUndoDataMagDefInfo info;
  info.Remember(wave);
  // Entry 0 is the base and the zones follow in the order they were added, so two zones make three
  // entries.
  ASSERT_EQ(info.fHelpers.GetCount(), 3);
  EXPECT_STREQ(info.fHelpers[0].fTag.fName.c_str(), "base");
  EXPECT_STREQ(info.fHelpers[2].fTag.fName.c_str(), "zoneB");
  EXPECT_EQ(info.fHelpers[2].fParentChild, 2u);
  EXPECT_EQ(info.fHelpers[2].fSceneActor, static_cast<unsigned long>(s.scene.ActorList()->FindIndex(zones[1])));
  EXPECT_EQ(info.fHelpers[2].fFigureActor, static_cast<unsigned long>(-1));
  s.scene.ActorList()->MoveToNth(zones[1], 1);
  base->Children().MoveToNth(zones[1], 1);
  info.Restore(&s.scene);
  EXPECT_EQ(base->Children().FindIndex(zones[1]), 2);
  EXPECT_EQ(s.scene.ActorList()->FindIndex(zones[1]), static_cast<long>(info.fHelpers[2].fSceneActor));

  // Without a base prop entry 0 is still made, empty.
  auto* bare = static_cast<DEDeformerProp*>(DEScene::CreateObject(18, &s.scene, nullptr));
  s.Adopt(bare, "bare");
  DEActorDeletionUndoDataMagDefInfo none;
  none.Remember(bare);
  ASSERT_EQ(none.fHelpers.GetCount(), 1);
  EXPECT_STREQ(none.fHelpers[0].fTag.fName.c_str(), "");
  EXPECT_EQ(none.fHelpers[0].fSceneActor, static_cast<unsigned long>(-1));
  none.Restore(&s.scene);
}

TEST(FigureSkinWeightsUndo, LostBonesAreDroppedAndWeightsRescaled) {
  ChannelScene s;
  EXPECT_EQ(s.scene.NewFigure(), 1);
  DEFigure* figure = s.scene.CurrentFigure();
  figure->SetInternalName("Figure 1");
  std::vector<DEActor3D*> bones;
  for (const char* n : {"hip:1", "chest:1", "head:1"}) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &s.scene, nullptr));
    a->SetInternalName(n, false, false);
    figure->AppendActor(a);
    bones.push_back(a);
  }
  auto* skin = new Ostrand::SkinWeights(figure);
  for (DEActor3D* b : bones) skin->AddBoneActor(b);
  // Each row holds pairs of bone index and weight adding up to 1; the indexes follow the order of
  // the AddBoneActor calls.
  skin->Weights() = {{{0, 1.0f}}, {{0, 0.25f}, {1, 0.5f}, {2, 0.25f}}, {{2, 1.0f}}};
  figure->SetSimpleSkinWeights(skin);

  DEActorFigureSkinWeightsUndoData record;
  record.Set(figure);
  ASSERT_EQ(record.fBoneTags.size(), 3u);
  // Get hands back a new object that the caller has to delete.
  std::unique_ptr<Ostrand::SkinWeights> whole(record.Get(figure));
  EXPECT_EQ(whole->Bones().size(), 3u);
  EXPECT_EQ(whole->Weights(), skin->Weights());

  // The chest bone goes for good.
  figure->Actors()->DeleteItem(figure->Actors()->FindIndex(bones[1]));
  // The record looks bones up by name, so the removed bone must also stop answering to "chest:1".
  bones[1]->SetInternalName("gone", false, false);
  std::unique_ptr<Ostrand::SkinWeights> kept(record.Get(figure));
  ASSERT_EQ(kept->Bones().size(), 2u);
  EXPECT_EQ(kept->Bones()[1], bones[2]);
  const auto& w = kept->Weights();
  ASSERT_EQ(w.size(), 3u);
  // Without the chest's 0.5, the row keeps 0.25 and 0.25; divided by their sum of 0.5, each
  // becomes 0.5.
  ASSERT_EQ(w[1].size(), 2u);
  EXPECT_EQ(w[1][1].first, 1) << "head moved up to index 1";
  EXPECT_FLOAT_EQ(w[1][0].second, 0.5f);
  EXPECT_FLOAT_EQ(w[1][1].second, 0.5f);
  // This row never used the chest, so its weight stays 1, but its index still has to change from 2
  // to 1.
  EXPECT_EQ(w[2][0].first, 1);
  EXPECT_FLOAT_EQ(w[2][0].second, 1.0f);
  EXPECT_EQ(record.Get(nullptr), nullptr);
  // Gives the bone its name and its place in the figure back before the scene is torn down.
  bones[1]->SetInternalName("chest:1", false, false);
  figure->AppendActor(bones[1]);
}
