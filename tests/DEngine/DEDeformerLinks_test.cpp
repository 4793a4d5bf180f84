// Deformer links between actors: joint, smooth-scaling and smooth-translation
// counterparts, the pairs between two actors and the tools that apply a
// choice of affected body parts.
#include <gtest/gtest.h>

#include <string>

#include "DEActor3D.h"
#include "DEDeformerLinks.h"
#include "DEDeformerParm.h"
#include "DEParm.h"
#include "DESceneRef.h"
#include "DESmoothScaleParm.h"
#include "FigureTestSupport.h"

namespace {

using figtest::FigureScene;

DEDeformerParm* Deformer(DEActor3D* a, const char* name) {
  return dynamic_cast<DEDeformerParm*>(a->FindParmByInternalName(name));
}

bool Lists(DEDeformerParm* d, DEActor3D* a) { return d && d->NeedsOtherActor(a); }

// Every joint of the chest gets a hidden, flipped counterpart on the head
// whose primary is the chest's joint, and the chest's joints keep their
// counterpart on the hip beside the new one; taking them off leaves the hip.
TEST(DeformerLinks, JointsAreClonedOntoAnotherActorAndTakenOff) {
  FigureScene s;
  for (int axis = 0; axis < 3; ++axis) ASSERT_NE(s.chest->CreateJoint(axis), nullptr);
  DECloneJointsToOtherActor(s.chest, s.head);
  for (const char* axis : {"x", "y", "z"}) {
    SCOPED_TRACE(axis);
    DEDeformerParm* joint = Deformer(s.chest, (std::string("joint") + axis).c_str());
    DEDeformerParm* copy = Deformer(s.head, (std::string("chest_joint") + axis).c_str());
    ASSERT_TRUE(joint && copy);
    EXPECT_EQ(copy->Flags() & (kParmHidden | kParmFlipped), kParmHidden | kParmFlipped);
    EXPECT_EQ(copy->PrimaryDeformer(), joint);
    EXPECT_FLOAT_EQ(copy->Center()[1], s.chest->Origin()[1]);
    EXPECT_TRUE(Lists(joint, s.head));
    EXPECT_TRUE(Lists(joint, s.hip)) << "a second counterpart keeps the first";
    EXPECT_TRUE(DEActorIsDrivenByDeformer(s.head, joint));
    EXPECT_TRUE(DEActorIsDrivenByDeformer(s.chest, joint));
  }
  DERemoveActorJointsOnActor(s.chest, s.head);
  for (const char* axis : {"x", "y", "z"}) {
    SCOPED_TRACE(axis);
    DEDeformerParm* joint = Deformer(s.chest, (std::string("joint") + axis).c_str());
    EXPECT_EQ(Deformer(s.head, (std::string("chest_joint") + axis).c_str()), nullptr);
    EXPECT_FALSE(Lists(joint, s.head));
    EXPECT_TRUE(Lists(joint, s.hip));
    EXPECT_FALSE(DEActorIsDrivenByDeformer(s.head, joint));
  }
}

// A smooth-scaling counterpart blends on the far side of the seam; one on a
// descendant follows the channel it was cloned from.
TEST(DeformerLinks, SmoothScalingCounterpartsTakeTheOtherSidesZones) {
  const struct {
    float from[4], to[4];
  } cases[] = {
      {{-100, -99, 40, 60}, {40, 60, 99, 100}},
      {{0, 10, 20, 100}, {-100, -99, 0, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from[3]);
    FigureScene s;
    auto* d = static_cast<DESmoothScaleParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(78), &s.scene, nullptr));
    d->ISmoothScale(s.hip, "ss", 1, 36, s.chest, 0, s.chest->Geom(), nullptr, 1, c.from[0], c.from[1], c.from[2],
                    c.from[3]);
    s.chest->AddParm(d, false);
    auto* copy = dynamic_cast<DESmoothScaleParm*>(DECloneDeformToOtherActor(d, s.head, false));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->InternalName().c_str(), "chest_smooY");
    EXPECT_EQ(copy->Actor(), s.head);
    EXPECT_EQ(copy->Axis(), 1);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(copy->Zones()[i], c.to[i]) << i;
    EXPECT_EQ(copy->FirstOtherActor(), s.chest);
    EXPECT_TRUE(Lists(d, s.head));
    EXPECT_TRUE(copy->Flags() & kParmFlipped);
    EXPECT_EQ(copy->PrimaryDeformer(), d);
    EXPECT_TRUE(DEActorIsDrivenByDeformer(s.head, d));
  }
}

// With opposite, a smooth-translation counterpart is flipped the other way
// from the channel it copies.
TEST(DeformerLinks, OppositeSmoothTranslationCounterpartIsFlippedTheOtherWay) {
  for (bool flipped : {false, true}) {
    SCOPED_TRACE(flipped);
    FigureScene s;
    auto* d = static_cast<DEDeformerParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(89), &s.scene, nullptr));
    static_cast<DESmoothTranParm*>(d)->ISmoothTran(s.hip, "st", 1, 121, s.chest, flipped ? int(kParmFlipped) : 0,
                                                   s.chest->Geom(), nullptr);
    s.chest->AddParm(d, false);
    DEParm* copy = DECloneDeformToOtherActor(d, s.hip, true);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->InternalName().c_str(), "chest_translate");
    EXPECT_TRUE(copy->IsA(static_cast<DESceneObject::ID>(88)));
    EXPECT_EQ((copy->Flags() & kParmFlipped) != 0, !flipped);
    EXPECT_TRUE(Lists(d, s.hip));
  }
}

// Pairs of either family are made from the descendant, found from either
// side and removed whole, however many there are.
TEST(DeformerLinks, PairsBetweenTwoActorsAreMadeFoundAndRemoved) {
  const struct {
    const char* what;
    void (*create)(DEActor3D*, DEActor3D*);
    void (*remove)(DEActor3D*, DEActor3D*);
    bool (*linked)(DEActor3D*, DEActor3D*);
  } cases[] = {
      {"scaling", DECreateScaleConnections, DERemoveScaleConnections, DEActorIsScaledByActor},
      {"translation", DECreateTranConnections, DERemoveTranConnections, DEActorIsSmoothTranslatedByActor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FigureScene s;
    const long before = s.head->NumParms();
    c.create(s.chest, s.head);
    c.create(s.head, s.chest);
    EXPECT_EQ(s.head->NumParms(), before + 2) << "both pairs are made from the head";
    EXPECT_TRUE(c.linked(s.head, s.chest));
    EXPECT_TRUE(c.linked(s.chest, s.head));
    EXPECT_FALSE(c.linked(s.head, s.hip));
    EXPECT_FALSE(c.linked(nullptr, s.head));
    c.remove(s.chest, s.head);
    EXPECT_FALSE(c.linked(s.head, s.chest));
    EXPECT_EQ(s.head->NumParms(), before);
  }
}

// The tools: body parts are marked includable (and included when linked);
// a newly included one is linked, one no longer included is unlinked; the
// source itself and the figure's root are left alone.
TEST(DeformerLinks, AffectedBodyPartsAreMarkedAndApplied) {
  FigureScene s;
  DEActorRef head(s.head, nullptr, nullptr), hip(s.hip, nullptr, nullptr), chest(s.chest, nullptr, nullptr);
  DEMarkIncludableBodyPartsEnumerator mark(s.chest, nullptr, false);
  DEUpdateNewlyIncludedBodyPartsEnumerator update(s.chest, nullptr, false);
  for (DEActorRef* ref : {&head, &hip, &chest}) {
    ref->SetMarks(0);
    mark.BeginActor(ref);
  }
  EXPECT_EQ(head.Marks(), uint32_t(kDEAffectedIncludable));
  EXPECT_EQ(hip.Marks(), 0u);
  EXPECT_EQ(chest.Marks(), 0u);

  head.AddMarks(kDEAffectedIncluded);
  update.BeginActor(&head);
  EXPECT_TRUE(DEActorIsScaledByActor(s.head, s.chest));
  head.SetMarks(0);
  mark.BeginActor(&head);
  EXPECT_EQ(head.Marks(), uint32_t(kDEAffectedIncludable | kDEAffectedIncluded));

  head.SetMarks(kDEAffectedIncludable);
  update.BeginActor(&head);
  EXPECT_FALSE(DEActorIsScaledByActor(s.head, s.chest));

  DEChooseAffectedSearch search(s.figure, 0, 0);
  EXPECT_TRUE(search.MatchesActorCriteria(s.head));
  EXPECT_FALSE(search.MatchesActorCriteria(nullptr));
  DEFigure* other = s.AddSecondFigure();
  EXPECT_FALSE(search.MatchesActorCriteria(other->RootActor()));
}

}  // namespace
