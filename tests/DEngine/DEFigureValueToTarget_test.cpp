// Full-body dials read as plain value channels become morph target
// channels with every link kept; full-body morphs spawned from the current
// state; the scene reader's "createFullBodyMorph" line.
#include <gtest/gtest.h>

#include <string>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "DEValueOperation.h"
#include "FigureTestSupport.h"

namespace {

const DESceneObject::ID kValueParm = static_cast<DESceneObject::ID>(111);

DEParm* ValueChannel(DEActor3D* actor, const char* name) {
  DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(kValueParm, actor->Scene(), nullptr));
  actor->AddParm(p, true);
  p->IParm(name, 1, 65, actor, 0);
  p->SetInternalName(name);
  return p;
}

// A delta-add on driven, read from driver.
DEValueOperation* Link(DEFigure* figure, DEParm* driven, DEParm* driver) {
  DEValueOperation* op = DENewValueOperation(174, nullptr, nullptr);
  op->SetOtherParmByName(figure->GetInternalName(), driver->Actor()->GetInternalName(), driver->GetInternalName());
  op->SetOtherParm(driver);
  op->SetStrength(1.0f);
  EXPECT_TRUE(driven->AddValueOperation(op, false));
  return op;
}

DETargetParm* Target(DEActor3D* actor, const char* name) {
  DETargetParm* t = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, actor->Scene(), nullptr));
  t->ITargetParm(name, 1, 42, actor, 0, nullptr);
  t->SetInternalName(name);
  actor->AddParm(t, false);
  return t;
}

}  // namespace

TEST(ValueDialsToMorphs, ConversionKeepsPlaceValuesAndLinks) {
  figtest::FigureScene s;
  DEActor3D* root = s.hip;
  DEParm* outer = ValueChannel(root, "Outer");
  DEParm* dial = ValueChannel(root, "Dial");
  DEParm* partner = ValueChannel(root, "Partner");
  DEParm* plain = ValueChannel(root, "Plain");
  DEParm* other = ValueChannel(s.chest, "Other");
  dial->SetName("Shown dial");
  dial->SetMinValue(-1.0f);
  dial->SetMaxValue(2.0f);
  dial->SetTrackingScale(0.5f);
  dial->SetValue(0.75f);
  dial->masterSynched = 1;
  dial->SetLinkedParm(partner);
  partner->SetLinkedParm(dial);
  DEValueOperation* fromOuter = Link(s.figure, dial, outer);
  DEValueOperation* toParts[2];
  int k = 0;
  for (DEActor3D* part : {s.chest, s.head}) toParts[k++] = Link(s.figure, Target(part, "Dial"), dial);
  Link(s.figure, other, plain);
  const long position = root->ParmPosition(dial);

  BArray<DEValueOperation*> ops;
  DEFindAllParmValueOps(dial, &ops);
  ASSERT_EQ(ops.GetCount(), 3);
  EXPECT_EQ(ops[0], fromOuter);

  s.figure->ConvertFullBodyMorphValueParmsToTargetParms();
  DEParm* converted = root->GetParmList().NthItem(position);
  ASSERT_NE(converted, nullptr);
  EXPECT_TRUE(converted->IsA(DESceneObject::kTargetParm));
  EXPECT_STREQ(converted->GetInternalName(), "Dial");
  EXPECT_STREQ(converted->GetName(), "Shown dial");
  EXPECT_FLOAT_EQ(converted->MinValue(), -1.0f);
  EXPECT_FLOAT_EQ(converted->MaxValue(), 2.0f);
  EXPECT_FLOAT_EQ(converted->GetTrackingScale(nullptr), 0.5f);
  EXPECT_NEAR(converted->GetValueFrame(0), 0.75f, 1e-6f);
  EXPECT_EQ(converted->masterSynched, 1);
  // The parts' operations read the new channel; the one applied to the old
  // channel is now applied to the new one; the link holds both ways.
  for (DEValueOperation* op : toParts) EXPECT_EQ(op->OtherParm(), converted);
  ASSERT_EQ(converted->NumValueOperations(), 1);
  EXPECT_EQ(converted->ValueOperations()->NthItem(1), fromOuter);
  EXPECT_EQ(fromOuter->OtherParm(), outer);
  EXPECT_EQ(converted->LinkedParm(), partner);
  EXPECT_EQ(partner->LinkedParm(), converted);
  // A dial driving only value channels, and one driving nothing, stay.
  EXPECT_EQ(root->FindParmByInternalName("Plain"), plain);
  EXPECT_TRUE(plain->IsA(kValueParm));
  EXPECT_TRUE(root->FindParmByInternalName("Outer")->IsA(kValueParm));
  // Driving through the new channel still works.
  converted->SetValue(0.5f);
  s.scene.RecomputeSceneTransforms();
  float v = 0.0f;
  s.chest->FindParmByInternalName("Dial")->GetValue(&v);
  EXPECT_NEAR(v, 0.5f, 1e-5f);
}

TEST(ValueDialsToMorphs, OnlyValueChannelsAreConverted) {
  figtest::FigureScene s;
  DETargetParm* morph = Target(s.chest, "Smile");
  const VERTEX d = {0, 1, 0};
  morph->AddDelta(0, &d, 0, false);
  morph->BuildMapFromTargetIndexToVertexIndex(0);
  DEParm* rotation = s.chest->FindParmByCode(1);
  ASSERT_NE(rotation, nullptr);
  for (DEParm* p : {static_cast<DEParm*>(morph), rotation}) {
    SCOPED_TRACE(p->GetInternalName());
    const long before = s.chest->NumParms();
    const long position = s.chest->ParmPosition(p);
    EXPECT_EQ(DEConvertValueParmToTargetParm(p), nullptr);
    EXPECT_EQ(s.chest->NumParms(), before) << "nothing added, nothing deleted";
    EXPECT_EQ(s.chest->GetParmList().NthItem(position), p);
  }
  EXPECT_NE(morph->GetDelta(0, 0, true), nullptr) << "the morph keeps its deltas";
  EXPECT_EQ(DEConvertValueParmToTargetParm(nullptr), nullptr);
}

TEST(ValueDialsToMorphs, SpawnedFullBodyMorph) {
  figtest::FigureScene s;
  EXPECT_EQ(s.figure->SpawnFullBodyMorphTarget("x", nullptr, nullptr), -1);
  EXPECT_EQ(s.hip->NumParms(), figtest::FigureScene().hip->NumParms());
  const std::string name(40, 'n');
  const std::string kept(31, 'n');
  EXPECT_EQ(s.figure->SpawnFullBodyMorphTarget(nullptr, (name).c_str(), nullptr), 0);
  DEParm* master = s.hip->FindParmByInternalName(kept.c_str());
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(s.hip->FindParmByInternalName(name.c_str()), nullptr);
  for (DEActor3D* part : {s.chest, s.head}) {
    DEParm* t = part->FindParmByInternalName(kept.c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->NumValueOperations(), 1);
    EXPECT_EQ(t->ValueOperations()->NthItem(1)->OtherParm(), master);
  }
}

// A figure that follows another (clothing on a body) has dials of the same
// names as the body's. Converting the follower's dial keeps the operation
// that drives it from the follower's own "Outer": before, re-binding looked
// "hip:2" up in the body, found nothing there and left the new channel
// driven by nothing. The body's dials are left as they were.
TEST(ValueDialsToMorphs, AFollowingFigureKeepsTheDialsThatDriveItsOwn) {
  figtest::FigureScene s;
  DEFigure* second = s.AddSecondFigure();
  DEActor3D* root2 = second->RootActor();
  DEActor3D* chest2 = figtest::FigureScene::PartNamed(second, "Chest");
  for (long i = 0; i < second->NumActors(); ++i) {
    DEActor3D* part = second->ActorAt(i);
    DEActor3D* followed = figtest::FigureScene::PartNamed(s.figure, part->GetName());
    ASSERT_NE(followed, nullptr) << part->GetName();
    part->SetConformingTarget(followed, false, true);
  }
  struct Dials {
    DEParm *outer, *dial;
    DEValueOperation *driven, *toChest;
  } dials[2];
  for (int f = 0; f < 2; ++f) {
    DEFigure* figure = f ? second : s.figure;
    DEActor3D* root = figure->RootActor();
    Dials& d = dials[f];
    d.outer = ValueChannel(root, "Outer");
    d.dial = ValueChannel(root, "Dial");
    d.driven = Link(figure, d.dial, d.outer);
    d.toChest = Link(figure, Target(figtest::FigureScene::PartNamed(figure, "Chest"), "Dial"), d.dial);
  }
  second->ConvertFullBodyMorphValueParmsToTargetParms();

  DEParm* converted = root2->FindParmByInternalName("Dial");
  ASSERT_TRUE(converted && converted->IsA(DESceneObject::kTargetParm));
  ASSERT_EQ(converted->NumValueOperations(), 1);
  EXPECT_EQ(converted->ValueOperations()->NthItem(1), dials[1].driven);
  EXPECT_EQ(dials[1].driven->OtherParm(), dials[1].outer) << "driven by its own figure's dial";
  EXPECT_EQ(dials[1].toChest->OtherParm(), converted);
  // The body's dial is no morph yet and keeps its own links.
  EXPECT_EQ(s.hip->FindParmByInternalName("Dial"), dials[0].dial);
  EXPECT_TRUE(dials[0].dial->IsA(kValueParm));
  EXPECT_EQ(dials[0].driven->OtherParm(), dials[0].outer);
  EXPECT_EQ(dials[0].toChest->OtherParm(), dials[0].dial);

  // The follower's outer dial moves its dial and its chest's morph, and
  // nothing of the body.
  dials[1].outer->SetValue(0.5f);
  s.scene.RecomputeSceneTransforms();
  float v = -1.0f;
  converted->GetValue(&v);
  EXPECT_NEAR(v, 0.5f, 1e-5f);
  chest2->FindParmByInternalName("Dial")->GetValue(&v);
  EXPECT_NEAR(v, 0.5f, 1e-5f);
  s.chest->FindParmByInternalName("Dial")->GetValue(&v);
  EXPECT_NEAR(v, 0.0f, 1e-6f);
}
