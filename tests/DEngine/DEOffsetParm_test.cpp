// Origin and orientation channels: pivots, the end point, reporting changed
// origins, static values and limits, conforming, the old per-frame block and
// the undo records.
#include <gtest/gtest.h>

#include <memory>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEOffsetParm.h"
#include "FigureTestSupport.h"
#include "MAT.h"

namespace {

// The actor starts with its origin at x 0.1 and its end point at x 0.4, thus 0.3 apart. Both
// matrices start as identity, so any translation found later comes from the channels under test.
struct OriginScene {
  OriginScene() {
    actor = s.AddActor("prop");
    const VERTEX o{0.1f, 0, 0};
    actor->SetEndPoint(0.4f, 0, 0);
    actor->SetOriginalOrigin(&o);
    actor->SetOrigin(0.1f, 0, 0);
    MAT_Identity(actor->fLocalMat);
    MAT_Identity(actor->fScaleMat);
  }
  // The channel is hidden unless told otherwise. The flag matters for limits: the table in
  // StaticValuesAndLimits shows that hidden channels are not clamped.
  DEOffsetParm* Offset(int id, int code, int flags = kParmHidden) {
    return static_cast<DEOffsetParm*>(s.AddParm(actor, id, "offset", code, flags));
  }
  // Counts the actors the scene has noted as having a changed origin.
  long ChangedCount() const { return s.scene.fChangedOriginActors.GetCount(); }
  ChannelScene s;
  DEActor3D* actor;
};

}  // namespace

TEST(DEOffsetParm, AKindSetsTheOriginAndBKindMovesBack) {
  OriginScene t;
  DEOffsetParm* a = t.Offset(61, 17);
  DEOffsetParm* b = t.Offset(61, 18);
  a->SetValue(0.5f);
  a->DoFunction(1.0f);
  // The origin moves from 0.1 to 0.5, a shift of 0.4, and the end point goes along from 0.4 to
  // 0.8. The matrices receive the negative of the new origin, -0.5.
  EXPECT_FLOAT_EQ(t.actor->Origin()[0], 0.5f);
  EXPECT_FLOAT_EQ(t.actor->EndPoint()[0], 0.8f) << "the end point keeps its distance";
  EXPECT_FLOAT_EQ(t.actor->fLocalMat[3][0], -0.5f);
  EXPECT_FLOAT_EQ(t.actor->fScaleMat[3][0], -0.5f);
  b->SetValue(123.0f);  // its own value plays no part
  // B takes its amount from the actor's origin, so -0.5 + 0.5 gives 0. It has to run after A,
  // which sets that origin.
  b->DoFunction(1.0f);
  EXPECT_FLOAT_EQ(t.actor->fLocalMat[3][0], 0.0f);
  EXPECT_FLOAT_EQ(t.actor->fScaleMat[3][0], 0.0f);
}

TEST(DEOffsetParm, AChangedValueIsReportedOnce) {
  OriginScene t;
  DEOffsetParm* a = t.Offset(62, 19);
  // The largest float stands for "nothing reported yet", which lets the first read be told apart
  // from a change.
  EXPECT_EQ(a->LastReportedValue(), 3.4028235e38f);
  a->SetValue(0.2f);
  EXPECT_FLOAT_EQ(ChannelScene::Value(a), 0.2f);
  EXPECT_EQ(t.ChangedCount(), 0) << "the first read only records";
  ChannelScene::Value(a);
  EXPECT_EQ(t.ChangedCount(), 0) << "the same value again";
  a->SetValue(0.3f);
  ChannelScene::Value(a);
  // The read of 0.3 differs from the recorded 0.2 and is reported. Setting the value does not
  // report by itself; the next read does.
  EXPECT_EQ(t.ChangedCount(), 1);
  ChannelScene::Value(a);
  EXPECT_EQ(t.ChangedCount(), 1);
}

TEST(DEOffsetParm, StaticValuesAndLimits) {
  struct Case {
    int flags;
    float set;
    float expected;
  } cases[] = {{kParmHidden, 5.0f, 5.0f}, {kParmHidden, -5.0f, -5.0f}, {0, 5.0f, 1.0f}, {0, -5.0f, -1.0f}};
  // With limits of -1 and 1, a visible channel turns 5 into 1 and -5 into -1, while a hidden one
  // keeps both values. Each row gets its own scene, so no limit carries over.
  for (const Case& c : cases) {
    OriginScene t;
    DEOffsetParm* a = t.Offset(61, 17, c.flags);
    a->SetMinValue(-1.0f);
    a->SetMaxValue(1.0f);
    a->UseMinValue(1);
    a->UseMaxValue(1);
    a->SetValue(c.set);
    EXPECT_FLOAT_EQ(a->StaticValue(), c.expected) << c.flags << " " << c.set;
    // A static channel either has no interpolator or has one marked static. Both are accepted.
    EXPECT_TRUE(a->Interp() == nullptr || a->Interp()->GetStaticStatus());
  }
  OriginScene t;
  DEOffsetParm* a = t.Offset(61, 17);
  a->SetValue(0.7f);
  a->SaveInit();
  EXPECT_FLOAT_EQ(a->InitialValue(), 0.7f);
  a->SetValue(0.1f);
  // InitValue goes back to what SaveInit stored, 0.7, and not to the value set last.
  a->InitValue();
  EXPECT_FLOAT_EQ(a->StaticValue(), 0.7f);
}

TEST(DEOffsetParm, AnimatableOriginIsKeyed) {
  OriginScene t;
  DEOffsetParm* a = t.Offset(61, 17);
  t.actor->SetFlag(DEActor3D::kFlagAnimatableOrigin, true);
  // The actor's flag and the channel's own static state are both switched before the first value
  // is set, so that the values at frames 0 and 10 become separate keys.
  a->SetStatic(0);
  t.s.GoTo(0);
  a->SetValue(1.0f);
  t.s.GoTo(10);
  a->SetValue(3.0f);
  t.s.GoTo(5);
  const float mid = ChannelScene::Value(a);
  // The bounds only ask for a value between the two keys, whatever the shape of the curve.
  EXPECT_GT(mid, 1.0f);
  EXPECT_LT(mid, 3.0f);
}

TEST(DEOffsetParm, FollowsTheConformingTargetsOrigin) {
  figtest::FigureScene s;
  DEFigure* second = s.AddSecondFigure();
  DEActor3D* chest2 = figtest::FigureScene::PartNamed(second, "Chest");
  ASSERT_NE(chest2, nullptr);
  // Sets a starting value, stores it with SaveInit and then sets the current one. The gap between
  // the two is the channel's change, which is what a conforming figure picks up.
  auto offset = [&](DEActor3D* a, float init, float v) {
    DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(61), &s.scene, nullptr));
    a->AddParm(p, false);
    p->IParm("xOffsetA", 1, 17, a, kParmHidden);
    p->SetValue(init);
    p->SaveInit();
    p->SetValue(v);
    return p;
  };
  offset(s.chest, 0.1f, 0.3f);
  DEParm* mine = offset(chest2, 0.0f, 0.5f);
  chest2->SetConformingTargetActor(s.chest);
  // Having a target and being a conforming figure is not enough. The target's offset is added only
  // once kConformFollowOrigin is set too.
  second->SetFigureFlag(DEFigure::kConforming, true);
  EXPECT_FLOAT_EQ(ChannelScene::Value(mine), 0.5f) << "without following the origin";
  second->SetFigureFlag(DEFigure::kConformFollowOrigin, true);
  // The target went from 0.1 to 0.3, a change of 0.2, so the result is 0.5 + 0.2 = 0.7. Adding the
  // target's full value would give 0.8.
  EXPECT_FLOAT_EQ(ChannelScene::Value(mine), 0.7f) << "its own value plus the target's change of 0.2";
}

TEST(DEOffsetParm, UpdateOriginFromValue) {
  OriginScene t;
  DEOffsetParm* b = t.Offset(62, 20);
  b->SetValue(4.0f);
  DEParmUpdateOriginFromValue(b);
  EXPECT_FLOAT_EQ(t.actor->Origin()[1], 0.0f) << "a B channel changes nothing";
  DEOffsetParm* a = t.Offset(62, 19);
  a->SetValue(2.0f);
  DEParmUpdateOriginFromValue(a);
  // An A channel writes its value into the current, the original and the reset origin, so a later
  // reset returns to 2 and not to the old 0.
  EXPECT_FLOAT_EQ(t.actor->Origin()[1], 2.0f);
  EXPECT_FLOAT_EQ(t.actor->OriginalOrigin()[1], 2.0f);
  EXPECT_FLOAT_EQ(t.actor->ResetOrigin()[1], 2.0f);
  EXPECT_FLOAT_EQ(t.actor->Origin()[0], 0.1f) << "the other axes stay";
  // A null channel is accepted and ignored.
  DEParmUpdateOriginFromValue(nullptr);
}

TEST(DEOffsetParm, UndoPutsTheOriginBack) {
  OriginScene t;
  DEOffsetParm* a = t.Offset(63, 21);
  a->SetValue(1.0f);
  // The record is made while the value is 1, before the change it has to take back.
  std::unique_ptr<DEParmUndoData> undo(a->CreateUndoData(false));
  ASSERT_NE(undo, nullptr);
  EXPECT_EQ(undo->FindParm(), a);
  a->SetValue(2.0f);
  // Swapping puts 1 into the channel and keeps 2 in the record, which is why the same call a
  // second time acts as redo.
  undo->SwapValues();
  EXPECT_FLOAT_EQ(a->StaticValue(), 1.0f);
  EXPECT_FLOAT_EQ(t.actor->Origin()[2], 1.0f) << "the actor follows at once";
  undo->SwapValues();  // redo
  EXPECT_FLOAT_EQ(t.actor->Origin()[2], 2.0f);
  t.actor->DeleteParm(a, true);
  // The record looks its channel up afresh and does not hold on to it, so a deleted channel is
  // noticed and the swap is skipped.
  EXPECT_EQ(undo->FindParm(), nullptr);
  undo->SwapValues();  // nothing to do, nothing breaks
}

TEST(DEOffsetParm, OldPerFrameBlockIsReadAndDropped) {
  OriginScene t;  // 100 frames
  DEOffsetParm* a = t.Offset(61, 17);
  a->SetValue(0.25f);
  const float savedVersion = gFileVersion;
  // The file version is a global that decides how the channel is read. It is put back afterwards
  // so that later tests are not affected.
  gFileVersion = 4.0f;
  std::string all;
  // One entry for each of the scene's 100 frames. The second file holds only three entries, and
  // the read reports -1.
  for (int i = 0; i < 100; ++i) all += "1 ";
  {
    BSFile f("w", 0);
    f.printf("%s-2 2 0.5", all.c_str());
    f.rewind();
    EXPECT_EQ(a->DoRead(&f), 0);
  }
  {
    BSFile f("w", 0);
    f.printf("1 1 1");
    f.rewind();
    EXPECT_EQ(a->DoRead(&f), -1);
  }
  gFileVersion = savedVersion;
  // Neither the complete block nor the short one has touched the channel's value.
  EXPECT_FLOAT_EQ(a->StaticValue(), 0.25f);
}

TEST(DEOrientationParm, OnlyTheZChannelRebuildsTheMatrices) {
  OriginScene t;
  t.actor->SetOrientationInUse(true);
  MAT_Identity(t.actor->fOrientationMat);
  DEParm* x = t.s.AddParm(t.actor, 162, "orientationX", 118, kParmHidden);
  DEParm* y = t.s.AddParm(t.actor, 163, "orientationY", 119, kParmHidden);
  DEParm* z = t.s.AddParm(t.actor, 164, "orientationZ", 120, kParmHidden);
  x->SetValue(90.0f);
  y->SetValue(10.0f);
  // The X and Y channels only store their angles on the actor. Z has to run last, because it
  // builds the matrix from all three.
  x->DoFunction(1.0f);
  y->DoFunction(1.0f);
  EXPECT_FLOAT_EQ(t.actor->OrientationAngles()[0], 90.0f);
  EXPECT_FLOAT_EQ(t.actor->OrientationAngles()[1], 10.0f);
  EXPECT_FLOAT_EQ(t.actor->fOrientationMat[1][1], 1.0f) << "not rebuilt yet";
  z->DoFunction(1.0f);
  // Element [1][1] goes from the identity's 1 to the cosine of 90 degrees, which is 0.
  EXPECT_NEAR(t.actor->fOrientationMat[1][1], 0.0f, 1e-5) << "rebuilt from the three angles";
  // Undo writes the angle straight back.
  std::unique_ptr<DEParmUndoData> undo(static_cast<DEOrientationParm*>(x)->CreateUndoData(false));
  // The record holds 90, so the swap returns the actor's angle to 90 without any DoFunction call.
  x->SetValue(45.0f);
  undo->SwapValues();
  EXPECT_FLOAT_EQ(t.actor->OrientationAngles()[0], 90.0f);
  x->SetValue(30.0f);
  DEParmUpdateOrientationFromValue(x);
  EXPECT_FLOAT_EQ(t.actor->OrientationAngles()[0], 30.0f);
  t.actor->SetFlag(DEActor3D::kFlagAnimatableOrientation, true);
  x->SetValue(60.0f);
  DEParmUpdateOrientationFromValue(x);
  // The 60 is not taken over and the angle stays at the 30 written before the flag was set.
  EXPECT_FLOAT_EQ(t.actor->OrientationAngles()[0], 30.0f) << "an animatable orientation is left alone";
}
