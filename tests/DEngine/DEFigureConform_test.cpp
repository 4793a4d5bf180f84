// Conforming figures, the alignment onto the conforming target, mass and
// placed bounds, and the identity pose.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FigureTestSupport.h"
#include "GEOM_Measure.h"
#include "MAT.h"

namespace {

using figtest::FigureScene;

TEST(DEFigureConform, BodyPartsFollowTheirCounterparts) {
  FigureScene s;
  DEFigure* clothing = s.AddSecondFigure("Pelvis");  // the hip is found by internal name
  clothing->ActorAt(1)->SetName("Head", false, false);  // external name wins over internal
  clothing->SetFigureToConformTo(s.figure, false);
  EXPECT_TRUE(clothing->FigureFlags() & DEFigure::kConforming);
  EXPECT_EQ(clothing->ConformingTarget(), s.figure);
  EXPECT_EQ(clothing->ActorAt(0)->ConformingTargetActor(), s.hip);
  // Actor 1 was made as the chest and only its external name was changed, so a match by internal
  // name would give s.chest here. Actor 0 shows the fallback: no part of the target is called
  // Pelvis, so its internal name decides.
  EXPECT_EQ(clothing->ActorAt(1)->ConformingTargetActor(), s.head);
  EXPECT_TRUE(clothing->ConformsTo(s.figure));
  EXPECT_FALSE(s.figure->ConformsTo(clothing));
  // Conforming alone counts as being attached; no part of the clothing is parented to the target
  // here.
  EXPECT_TRUE(clothing->IsAttachedTo(s.figure));
  // The target is posed first.
  EXPECT_EQ(s.scene.FigureAt(0), s.figure);
  EXPECT_EQ(s.scene.FigureAt(1), clothing);
  // A null target undoes both halves of the link, the figure's own target and the target stored on
  // its parts. A part left pointing at the old figure would go on following it.
  clothing->SetFigureToConformTo(nullptr, false);
  EXPECT_FALSE(clothing->ConformsTo(s.figure));
  EXPECT_EQ(clothing->ActorAt(0)->ConformingTargetActor(), nullptr);
}

TEST(DEFigureConform, ALoopIsRefused) {
  FigureScene s;
  DEFigure* other = s.AddSecondFigure();
  other->SetFigureToConformTo(s.figure, false);
  // The other figure already follows s.figure, so this call would close a ring of two. It is
  // refused as a whole: neither the flag, the figure's target nor a part's target may be set,
  // since a half-made link would still lead a walk over the targets round in a circle.
  s.figure->SetFigureToConformTo(other, false);
  EXPECT_FALSE(s.figure->FigureFlags() & DEFigure::kConforming);
  EXPECT_EQ(s.figure->ConformingTarget(), nullptr);
  EXPECT_EQ(s.hip->ConformingTargetActor(), nullptr);
}

TEST(DEFigureConform, FlagClearMeansNotConforming) {
  FigureScene s;
  DEFigure* other = s.AddSecondFigure();
  other->SetConformingTargetFigure(s.figure);
  // Storing a target does not set kConforming, and ConformsTo needs the flag as well as the
  // pointer. SetFigureToConformTo is the call that sets both.
  EXPECT_FALSE(other->ConformsTo(s.figure));
  other->SetConformingTargetFigure(nullptr);
}

// Conformed to a second body that lacks some of its parts, a figure's
// parts follow that body's parts where it has them and nothing elsewhere,
// not the parts of the body it conformed to first.
TEST(DEFigureConform, ConformingAgainLeavesNoPartOnTheFirstTarget) {
  FigureScene s;
  DEFigure* clothing = s.AddSecondFigure();
  clothing->SetFigureToConformTo(s.figure, false);
  s.scene.NewFigure();
  DEFigure* hipOnly = s.scene.CurrentFigure();
  hipOnly->SetFigureNumber(3);
  GEOM* full = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
  DEActor3D* otherHip = s.AddPart("hip", "Hip", full, nullptr, hipOnly);
  // The mesh of the whole file is freed once the part is made, so a part must hold geometry of its
  // own and not point into this one.
  GEOM_Free(full);
  hipOnly->SetRootActor(otherHip);
  clothing->SetFigureToConformTo(hipOnly, false);
  EXPECT_EQ(FigureScene::PartNamed(clothing, "Hip")->ConformingTargetActor(), otherHip);
  // These two parts had s.chest and s.head as targets from the first call. Conforming again has to
  // clear a part's target when the new body has no match for it, not just overwrite the targets it
  // finds a match for.
  for (const char* name : {"Chest", "Head"})
    EXPECT_EQ(FigureScene::PartNamed(clothing, name)->ConformingTargetActor(), nullptr) << name;
  EXPECT_TRUE(clothing->ConformsTo(hipOnly));
  EXPECT_FALSE(clothing->ConformsTo(s.figure));
}

TEST(DEFigureConform, FigureListOrder) {
  for (bool clothingFirst : {true, false}) {
    FigureScene s;
    DEFigure* clothing = s.AddSecondFigure();
    if (clothingFirst) s.scene.FigureList()->MoveToNth(clothing, 1);
    // Either starting order must end with the target ahead of the clothing: conforming moves the
    // figures when the clothing comes first and leaves a list already in order as it is.
    clothing->SetFigureToConformTo(s.figure, false);
    EXPECT_EQ(s.scene.FigureAt(0), s.figure) << clothingFirst;
    EXPECT_EQ(s.scene.FigureAt(1), clothing) << clothingFirst;
  }
}

TEST(DEFigureConform, RootFollowsTheTargetsPlacement) {
  FigureScene s;
  DEFigure* clothing = s.AddSecondFigure();
  for (DEFigure* f : {s.figure, clothing})
    for (long i = 0; i < f->NumActors(); ++i) {
      DEActor3D* a = f->ActorAt(i);
      // Part i gets an upright bone from (0.5, i, 0) to (0.5, i + 1, 0), with the third point one
      // unit along z to fix its turn about the bone. Both figures get the same points, so a
      // difference in placement can come only from the pose.
      a->SetOrigin(0.5f, static_cast<float>(i), 0);
      a->SetEndPoint(0.5f, static_cast<float>(i) + 1, 0);
      a->SetThirdPoint(0.5f, static_cast<float>(i), 1);
    }
  clothing->SetFigureToConformTo(s.figure, false);
  s.hip->SetParmValue("xtran", 3.0f);
  // The target is posed before the clothing, because the clothing's placement is derived from the
  // target's current matrices.
  s.hip->ApplyParms();
  DEActor3D* root = clothing->RootActor();
  root->ApplyParms();
  // The flag is set by hand so that the resolve does not depend on whether ApplyParms left one
  // pending.
  clothing->SetNeedsIKResolve(true);
  clothing->ResolveInkyChains(nullptr);
  VERTEX mine, theirs;
  root->PlaceSpacePoints(&mine, nullptr, nullptr);
  s.hip->PlaceSpacePoints(&theirs, nullptr, nullptr);
  EXPECT_NEAR(mine.x, theirs.x, 1e-4f);
  EXPECT_NEAR(mine.y, theirs.y, 1e-4f);
  // Row 3 of the matrix holds the translation, so this is the x shift of 3 given to the target's
  // hip. The clothing's own xtran was never set.
  EXPECT_NEAR(root->fWorldMat[3][0], 3.0f, 1e-4f);
}

// Clothing twice the size of its figure, aligned with the conform end point
// or the target's end point standing in: each part's end point, and its
// original end point (from which a moved origin places the end point),
// are its own afterwards.
// Two bodies whose parts share names, each worn by a coat of its own, posed
// apart: each coat's parts follow their own body's parts, not the other's.
TEST(DEFigureConform, TwoCoatsFollowTheirOwnBodies) {
  FigureScene s;
  // Builds a hip, chest and head, each the parent of the next. The order of the AddPart calls
  // matters: the loops below take index 0 as the hip, 1 as the chest and 2 as the head.
  auto addFigure = [&s](int number) {
    s.scene.NewFigure();
    DEFigure* f = s.scene.CurrentFigure();
    f->SetFigureNumber(number);
    GEOM* full = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
    DEActor3D* h = s.AddPart("hip", "Hip", full, nullptr, f);
    DEActor3D* c = s.AddPart("chest", "Chest", full, h, f);
    s.AddPart("head", "Head", full, c, f);
    GEOM_Free(full);
    f->SetRootActor(h);
    return f;
  };
  DEFigure* bodyB = addFigure(2);
  DEFigure* coatA = addFigure(3);
  DEFigure* coatB = addFigure(4);
  for (DEFigure* f : {s.figure, bodyB, coatA, coatB})
    for (long i = 0; i < f->NumActors(); ++i) {
      DEActor3D* a = f->ActorAt(i);
      a->SetOrigin(0.5f, static_cast<float>(i), 0);
      a->SetEndPoint(0.5f, static_cast<float>(i) + 1, 0);
      a->SetThirdPoint(0.5f, static_cast<float>(i), 1);
    }
  coatA->SetFigureToConformTo(s.figure, false);
  coatB->SetFigureToConformTo(bodyB, false);
  struct Pose {
    DEFigure* body;
    float xtran, chestTurn;
  };
  // The poses differ in both shift and turn, so following the wrong body cannot pass. The hips
  // start at x 0.5 and land at 0.5 + 3 = 3.5 and 0.5 - 2 = -1.5, five units apart.
  const Pose poses[] = {{s.figure, 3.0f, 30.0f}, {bodyB, -2.0f, -45.0f}};
  for (const Pose& p : poses) {
    p.body->RootActor()->SetParmValue("xtran", p.xtran);
    p.body->ActorAt(1)->SetParmValue("zrot", p.chestTurn);
    p.body->RootActor()->ApplyParms();
    // Without this check the comparisons below could pass with both bodies still at rest, where
    // the coats match them without following anything.
    ASSERT_NEAR(p.body->RootActor()->fWorldMat[3][0], p.xtran, 1e-4f) << "the body is posed";
  }
  for (DEFigure* coat : {coatA, coatB}) {
    coat->RootActor()->ApplyParms();
    coat->SetNeedsIKResolve(true);
    coat->ResolveInkyChains(nullptr);
  }
  struct Worn {
    const char* what;
    DEFigure* coat;
    DEFigure* body;
  };
  for (const Worn& w : {Worn{"coat A", coatA, s.figure}, Worn{"coat B", coatB, bodyB}}) {
    SCOPED_TRACE(w.what);
    for (long i = 0; i < 2; ++i) {  // the root and its child land on their targets
      DEActor3D* mine = w.coat->ActorAt(i);
      DEActor3D* theirs = w.body->ActorAt(i);
      EXPECT_EQ(mine->ConformingTargetActor(), theirs) << mine->GetInternalName();
      VERTEX m1, m2, t1, t2;
      mine->PlaceSpacePoints(&m1, &m2, nullptr);
      theirs->PlaceSpacePoints(&t1, &t2, nullptr);
      EXPECT_NEAR(m1.x, t1.x, 1e-4f) << mine->GetInternalName();
      EXPECT_NEAR(m1.y, t1.y, 1e-4f) << mine->GetInternalName();
      EXPECT_NEAR(m2.x, t2.x, 1e-4f) << mine->GetInternalName();
      EXPECT_NEAR(m2.y, t2.y, 1e-4f) << mine->GetInternalName();
    }
    // The head is only turned about its own pivot: it points where its
    // target points.
    DEActor3D* mine = w.coat->ActorAt(2);
    DEActor3D* theirs = w.body->ActorAt(2);
    EXPECT_EQ(mine->ConformingTargetActor(), theirs);
    VERTEX m1, m2, t1, t2;
    mine->PlaceSpacePoints(&m1, &m2, nullptr);
    theirs->PlaceSpacePoints(&t1, &t2, nullptr);
    // Comparing directions leaves the head's position out of the test. The bones point at 90
    // degrees at rest and the chests turn them by 30 or 45, so both angles stay far from 180,
    // where atan2 jumps and a plain difference would mislead.
    const float mAngle = std::atan2(m2.y - m1.y, m2.x - m1.x), tAngle = std::atan2(t2.y - t1.y, t2.x - t1.x);
    EXPECT_NEAR(mAngle, tAngle, 1e-3f);
  }
}

TEST(DEFigureConform, AlignmentKeepsThePartsOwnEndPoints) {
  const struct {
    const char* name;
    uint64_t flags;
  } cases[] = {{"conform points", DEFigure::kUseConformPoints},
               {"force end point", DEFigure::kConformForceEndPoint},
               {"both", DEFigure::kUseConformPoints | DEFigure::kConformForceEndPoint}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FigureScene s;
    DEFigure* clothing = s.AddSecondFigure();
    for (DEFigure* f : {s.figure, clothing}) {
      // The clothing is built at twice the scale: its chest runs from (1, 2, 0) to (1, 4, 0), the
      // target's from (0.5, 1, 0) to (0.5, 2, 0).
      const float k = f == s.figure ? 1.0f : 2.0f;
      for (long i = 0; i < f->NumActors(); ++i) {
        DEActor3D* a = f->ActorAt(i);
        a->SetOrigin(0.5f * k, k * static_cast<float>(i), 0);
        a->SetEndPoint(0.5f * k, k * static_cast<float>(i + 1), 0);
        a->SetThirdPoint(0.5f * k, k * static_cast<float>(i), k);
        // The conform end point is kept off the real one on purpose. For the clothing's chest it
        // is (0.25, 2.75, 0.125) against (1, 4, 0), so an alignment that left it in place of the
        // end point would show in the x, y and z checks.
        a->SetConformEndPoint(0.25f, k * static_cast<float>(i) + 0.75f, 0.125f);
      }
    }
    clothing->SetFigureToConformTo(s.figure, false);
    clothing->SetFigureFlag(c.flags, true);
    s.chest->SetParmValue("zrot", 30.0f);
    s.hip->ApplyParms();
    clothing->RootActor()->ApplyParms();
    clothing->SetNeedsIKResolve(true);
    clothing->ResolveInkyChains(nullptr);
    for (long i = 0; i < clothing->NumActors(); ++i) {
      DEActor3D* a = clothing->ActorAt(i);
      ASSERT_NE(a->ConformingTargetActor(), nullptr) << i;
      SCOPED_TRACE(a->GetInternalName());
      // The end point set above with k = 2: 0.5 * 2 = 1 in x and 2 * (i + 1) in y, which makes (1,
      // 4, 0) for the chest.
      const float want[3] = {1.0f, 2.0f * static_cast<float>(i + 1), 0.0f};
      for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(a->EndPoint()[k], want[k]) << k;
        EXPECT_FLOAT_EQ(a->OriginalEndPoint()[k], want[k]) << k;
      }
      // The third point, unlike the end point, is not put back: with conform points in use the
      // part keeps its target's. The chest's goes from (1, 2, 2) to (0.5, 1, 1).
      if (c.flags & DEFigure::kUseConformPoints) {
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(a->ThirdPoint()[k], a->ConformingTargetActor()->ThirdPoint()[k]);
      }
    }
  }
}

TEST(DEFigureConform, BasePropCopiesTheTargetMatrices) {
  FigureScene s;
  DEActor3D* base = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBaseProp, &s.scene, nullptr));
  if (!base) GTEST_SKIP() << "no base prop in this build";
  s.figure->AppendActor(base);
  s.chest->SetParmValue("ytran", 2.0f);
  s.hip->ApplyParms();
  base->SetConformingTargetActor(s.chest);
  base->AlignToConformingTarget();
  // The comparison is exact, without a tolerance, because the matrix is taken over from the target
  // as it is and not worked out again from points.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(base->fWorldMat[r][c], s.chest->fWorldMat[r][c]);
  base->SetConformingTargetActor(nullptr);
}

// Figures a file makes conform to each other in a ring: a third figure
// conformed to one of them joins it, and asking which figures hang from
// which ends.
TEST(DEFigureConform, FileMadeRingOfConformersDoesNotHoldUpConformingOrAttaching) {
  figtest::BendScene s;
  ASSERT_EQ(s.scene.ReadScript(figtest::Fixture("figure_conform_ring.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  ASSERT_EQ(s.scene.NumFigures(), 2);
  DEFigure* body = s.scene.FigureAt(0);
  DEFigure* coat = s.scene.FigureAt(1);
  ASSERT_STREQ(body->GetName(), "Body");
  // SetFigureToConformTo refuses such a ring, but reading a file can produce one, so code that
  // walks the targets cannot rely on the walk coming to an end.
  ASSERT_EQ(body->ConformingTarget(), coat);
  ASSERT_EQ(coat->ConformingTarget(), body);
  s.scene.NewFigure();
  DEFigure* cape = s.scene.CurrentFigure();
  cape->SetFigureNumber(3);
  DEActor3D* hip = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &s.scene, nullptr));
  hip->SetInternalName("hip:3", false, false);
  hip->SetName("Hip", false, false);
  cape->AppendActor(hip);
  hip->AddStandardParms(nullptr);
  cape->SetRootActor(hip);
  // The cape is outside the ring, so this link is allowed. The walk from it goes body, coat, body
  // and so on without returning to the cape, so a loop check that looks only for its starting
  // figure would not stop.
  cape->SetFigureToConformTo(body, false);
  EXPECT_EQ(cape->ConformingTarget(), body);
  EXPECT_EQ(hip->ConformingTargetActor(), FigureScene::PartNamed(body, "Hip"));
  EXPECT_TRUE(cape->ConformsTo(body));
  EXPECT_TRUE(cape->IsAttachedTo(body));
  // The harder question of the two: the cape is never met on the way round from the body, so the
  // answer has to come from noticing the repeat.
  EXPECT_FALSE(body->IsAttachedTo(cape));
}

// A figure read with its root below another of its own parts, and a figure
// parented to that root: whether the second hangs from some other figure is
// answered (no), not walked round for ever.
TEST(DEFigureConform, RootBelowItsOwnPartEndsTheAttachedWalk) {
  figtest::BendScene s;
  ASSERT_EQ(s.scene.ReadScript(figtest::Fixture("figure_root_below_part.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  ASSERT_EQ(s.scene.NumFigures(), 3);
  DEFigure* body = s.scene.FigureAt(0);
  DEFigure* hat = s.scene.FigureAt(1);
  DEFigure* other = s.scene.FigureAt(2);
  ASSERT_NE(body->RootActor(), nullptr);
  ASSERT_NE(body->RootActor()->Parent(), nullptr);
  ASSERT_EQ(body->RootActor()->Parent()->Figure(), body);
  ASSERT_EQ(hat->RootActor()->Parent(), body->RootActor());
  // From the hat the walk reaches the body's root, then that root's parent, which belongs to the
  // body again. The other figure is never met, so the walk must end by itself; the body in the
  // next check is found at the first step.
  EXPECT_FALSE(hat->IsAttachedTo(other));
  EXPECT_TRUE(hat->IsAttachedTo(body));
}

TEST(DEActorMass, MassByBodyPart) {
  FigureScene s;
  const struct {
    const char* name;
    float mass;
  } cases[] = {{"lHand:2", 2.5f}, {"head", 5.0f}, {"hip", 1.0f}, {"abdomen:1", 1.33f}, {"chest", 2.0f}};
  // One and the same actor is renamed for each case, so the mass follows from the internal name
  // and not from the mesh. A figure number after the colon, as in "lHand:2", does not affect the
  // lookup.
  for (const auto& c : cases) {
    s.chest->SetInternalName(c.name, false, false);
    EXPECT_NEAR(s.chest->GetMass(), c.mass, 1e-5f) << c.name;
  }
  s.chest->SetParmValue("Scale", 2.0f);
  s.chest->SetInternalName("hip", false, false);
  s.hip->ApplyParms();
  // Mass grows with volume: the hip's 1.0 times the scale cubed, 2 * 2 * 2, gives 8.
  EXPECT_NEAR(s.chest->GetMass(), 8.0f, 1e-4f);
}

TEST(DEActorMass, PositionedBounds) {
  FigureScene s;
  s.chest->SetParmValue("xtran", 1.0f);
  s.hip->ApplyParms();
  float b[9];
  s.chest->GetPositionedBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8]);
  // The first three values are the minimum corner and the next three the maximum. The shift of 1
  // moves the chest's x range to 1 to 2, while y stays at 1 to 2.
  EXPECT_FLOAT_EQ(b[0], 1.0f);
  EXPECT_FLOAT_EQ(b[3], 2.0f);
  EXPECT_FLOAT_EQ(b[1], 1.0f);
  EXPECT_FLOAT_EQ(b[4], 2.0f);
  DEActor3D* empty = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  empty->GetPositionedBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8]);
  // An actor without geometry gives an inverted box, its minimum above its maximum. Merging it
  // into other bounds by minimum and maximum changes nothing, but a caller that uses it directly
  // has to test for this case.
  EXPECT_EQ(b[0], 100000.0f);
  EXPECT_EQ(b[3], -100000.0f);
  // This prop was never appended to a figure, so the test deletes it itself.
  delete empty;
}

// ---------------------------------------------------------------------------
// identity pose

TEST(DEFigureIdentityPose, RootIsIgnoredAndRotationsReset) {
  FigureScene s;
  EXPECT_TRUE(s.figure->IsIdentityPose(false));
  s.hip->SetParmValue("xrot", 30.0f);
  // The root's rotation turns the whole figure and does not count as a pose; the same kind of
  // change on the chest below does.
  EXPECT_TRUE(s.figure->IsIdentityPose(false)) << "the figure as a whole may turn";
  s.chest->SetParmValue("yrot", 20.0f);
  EXPECT_FALSE(s.figure->IsIdentityPose(false));
  s.figure->SetIdentityPose(false, nullptr);
  EXPECT_TRUE(s.figure->IsIdentityPose(false));
}

TEST(DEFigureIdentityPose, ZeroRotationsSkipsPropsAndMissingChannels) {
  FigureScene s;
  DEActor3D* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  prop->AddStandardParms(nullptr);
  prop->SetParentByActor(s.chest);
  s.figure->AppendActor(prop);
  prop->SetParmValue("zrot", 45.0f);
  // With one channel gone, the head's remaining rotations must still be zeroed: a missing channel
  // is passed over and does not end the work on that part.
  s.head->DeleteParm(s.head->FindParmByCode(1), true);
  s.head->SetParmValue("yrot", 10.0f);
  s.head->SetParmValue("zrot", 10.0f);
  s.figure->ZeroFigureRots(false);
  // Starts at a value that is neither expected result, so a read that fails to fill it is not
  // taken for a zeroed rotation.
  float v = -1;
  s.head->GetParmValue("yrot", &v);
  EXPECT_FLOAT_EQ(v, 0.0f);
  s.head->GetParmValue("zrot", &v);
  EXPECT_FLOAT_EQ(v, 0.0f);
  prop->GetParmValue("zrot", &v);
  // The prop is in the figure's actor list like the body parts, so it is left alone because of its
  // type and not because the loop misses it.
  EXPECT_FLOAT_EQ(v, 45.0f);
}

}  // namespace

namespace {

TEST(DEActorMarkers, OriginChannelsFollowTheOriginDisplay) {
  for (bool animatable : {false, true}) {
    FigureScene s;
    VERTEX pivot{0.5f, 1, 0};
    s.chest->AddOffset(&pivot);
    DEParm* originX = s.chest->FindParmByCode(17);
    ASSERT_NE(originX, nullptr);
    s.chest->SetAnimatableOrigin(animatable);
    s.chest->DisplayOrigin(true, true, false);
    EXPECT_TRUE(s.chest->DrawOrigin());
    EXPECT_FALSE(originX->IsHidden());
    EXPECT_NE(s.chest->OriginDList(), nullptr);
    s.chest->DisplayOrigin(false, true, false);
    EXPECT_FALSE(s.chest->DrawOrigin());
    // Hiding the origin hides its channel again only when the origin is not animatable; an
    // animatable origin keeps the channel in view, as it can still be keyed.
    EXPECT_EQ(originX->IsHidden(), !animatable) << animatable;
  }
}

TEST(DEActorMarkers, BoundsLeaveOutGroundCamerasAndHiddenActors) {
  FigureScene s;
  s.Pose();
  const struct {
    const char* what;
    bool ground, off, included;
  } cases[] = {{"plain", false, false, true}, {"ground", true, false, false}, {"off", false, true, false}};
  for (const auto& c : cases) {
    // The ground is recognised by its internal name alone. Name and on/off state are both set
    // again in each case, so nothing carries over from the one before.
    s.chest->SetInternalName(c.ground ? "GROUND" : "chest:1", false, false);
    s.chest->SetOnOff(!c.off, false, false);
    s.chest->IncludeInDepthCalc(true);
    // The box starts far away from the figure, so xmin drops below 100 exactly when the chest has
    // been added.
    BOUNDING_BOX box{100, 100, 100, 101, 101, 101};
    s.chest->AddToBBox(&box);
    EXPECT_EQ(box.xmin < 100, c.included) << c.what;
  }
  s.chest->SetColor(1, 2, 3);
  EXPECT_TRUE(s.chest->HasColor());
  EXPECT_EQ(s.chest->Color()[2], 3);
}

}  // namespace
