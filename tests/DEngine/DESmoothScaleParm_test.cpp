// Smooth scaling: the weight curve, zones, the two blending passes across a
// joint, counterparts, copies and undo.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEMovie.h"
#include "DESmoothScaleParm.h"
#include "DEWeightMap.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MAT.h"

namespace {

// A smooth scale on the chest whose other actor is its parent, the hip.
struct SmoothScene {
  // Starts from axis 1, zones 0, 1, 2, 3 and one weight per chest vertex. The identity matrices
  // put both actors at scale 1, so a test that changes one entry knows that nothing else scales.
  SmoothScene() {
    p = static_cast<DESmoothScaleParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(78), &s.scene, nullptr));
    s.chest->AddParm(p, false);
    p->ISmoothScale(s.hip, "hip_smooY", 1, 36, s.chest, kParmHidden, nullptr, nullptr, 1, 0, 1, 2, 3);
    p->SetWeightCount(s.chest->Geom()->numbVerts);
    s.chest->SetFlag(DEActor3D::kFlagBends, true);
    for (DEActor3D* a : {s.hip, s.chest}) {
      MAT_Identity(a->fScaleMat);
      MAT_Identity(a->fOrientationMat);
      MAT_Identity(a->fInverseOrientationMat);
    }
  }
  // Puts d on the y axis, the one the channel was set up with. The last argument is the vertex
  // index, which also picks the entry of a weight map.
  float Weight(float d) {
    VERTEX v{0, d, 0};
    return p->CalcSmoothScaleWeight(1.0f, &v, 0);
  }
  figtest::FigureScene s;
  DESmoothScaleParm* p;
};

}  // namespace

TEST(DESmoothScaleParm, TrapezoidWeights) {
  SmoothScene t;
  struct Case {
    // With zones 0, 1, 2, 3 the weight rises over the first pair and falls over the second: 0.5
    // gives (0.5 - 0) / (1 - 0) = 0.5 and 2.5 gives (3 - 2.5) / (3 - 2) = 0.5. The bounds 1 and 2
    // already have full weight.
    float d, w;
  } cases[] = {{-0.5f, 0}, {0.5f, 0.5f}, {1.5f, 1}, {2.5f, 0.5f}, {3.5f, 0}, {1.0f, 1}, {2.0f, 1}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(t.Weight(c.d), c.w) << c.d;
  // A rise of no width must not be divided by: below the bound the weight is 0, and on it already
  // 1.
  t.p->SetZones(1, 1, 2, 3);
  EXPECT_FLOAT_EQ(t.Weight(0.999f), 0.0f) << "z0 = z1: a jump";
  EXPECT_FLOAT_EQ(t.Weight(1.0f), 1.0f);
  DESmoothScaleParm orphan;
  VERTEX v{0, 1.5f, 0};
  EXPECT_FLOAT_EQ(orphan.CalcSmoothScaleWeight(1.0f, &v, 0), 0.0f) << "no other actor";
}

TEST(DESmoothScaleParm, ZonesShapeTheWeight) {
  struct Case {
    int math;
    float zone, d;  // zone value; d gives the trapezoid weight
    bool flipped;
    float expected;
  } cases[] = {
      {1, 0.7f, 0.6f, false, 1.0f},   // sum, clamped
      {1, 0.7f, 0.6f, true, 0.3f},    // 0.6 - (1 - 0.7)
      {0, 0.5f, 0.5f, false, 0.75f},  // w + v (1 - w)
      {0, 0.5f, 0.5f, true, 0.25f},   // w (1 - v)
      {2, 0.2f, 1.5f, false, 0.2f},   // replace
      {2, 0.2f, 1.5f, true, 0.8f},
  };
  // The trapezoid weight w is worked out first and then combined with the map's value v; a flipped
  // channel uses 1 - v for the sum and the replacement. For math 1, 0.6 + 0.7 = 1.3 is cut to 1.
  // For math 2 the trapezoid weight of 1 at d = 1.5 is ignored.
  for (const Case& c : cases) {
    SmoothScene t;
    DEWeightMap map("zoneMap");
    // One entry is enough, since Weight always asks for vertex 0.
    map.Allocate(1, c.zone);
    DEDeformerZone* z = t.p->AddZone("weightmapzone");
    z->math = c.math;
    z->map = &map;
    if (c.flipped) t.p->SetFlags(t.p->Flags() | kParmFlipped);
    EXPECT_NEAR(t.Weight(c.d), c.expected, 1e-6) << c.math << " " << c.flipped;
    // The map is declared after the scene and so is destroyed before it. Clearing the pointer
    // keeps the zone from pointing at a dead map while the scene is torn down.
    z->map = nullptr;
  }
}

TEST(DESmoothScaleParm, WeightsFollowTheMesh) {
  SmoothScene t;
  GEOM* g = t.s.chest->Geom();
  // The first pair lies far below the mesh, so only the fall from 1 to 2 shapes the weights: a
  // vertex at y = 1.5 gets 0.5.
  t.p->SetZones(-100, -99, 1.0f, 2.0f);
  t.p->RecalcZones();
  ASSERT_EQ(t.p->NumWeights(), g->numbVerts);
  for (long i = 0; i < g->numbVerts; ++i) {
    const float y = g->verts[i].y;
    const float expected = y <= 1.0f ? 1.0f : (y >= 2.0f ? 0.0f : 2.0f - y);
    EXPECT_FLOAT_EQ(t.p->Weights()[i], expected) << i;
  }
  // Without a mesh there is nothing to weigh, so the weights are dropped and not left at their old
  // count.
  t.p->ChangeGeom(nullptr, nullptr);
  EXPECT_EQ(t.p->NumWeights(), 0);
}

TEST(DESmoothScaleParm, OlderPassBlendsBetweenTheTwoScales) {
  SmoothScene t;
  // Scale logic 0 selects the older pass, which works on vertices the chest has already scaled and
  // takes part of that scale back.
  t.s.figure->SetScaleLogic(0);
  const float* c = t.s.chest->Origin();
  const long n = t.s.chest->Geom()->numbVerts;
  // Weights are written straight into the array, so the result depends on these values and not on
  // the zones.
  for (long i = 0; i < n; ++i) t.p->Weights()[i] = i == 0 ? 0.0f : (i == 1 ? 0.5f : 1.0f);
  std::vector<VERTEX> v(static_cast<size_t>(n), VERTEX{c[0], c[1] + 2.0f, c[2]});  // scaled by 2 in y
  // Both at scale 1: nothing moves.
  t.p->DoVertMunge(v.data(), static_cast<int>(n), nullptr);
  EXPECT_FLOAT_EQ(v[0].y, c[1] + 2.0f);
  t.s.chest->fScaleMat[1][1] = 2.0f;
  t.p->DoVertMunge(v.data(), static_cast<int>(n), nullptr);
  // The offset of 2 is divided by the chest's scale of 2, giving a rest offset of 1, which is then
  // scaled by the blended scale: 1 at weight 0, 1.5 at weight 0.5, 2 at weight 1.
  EXPECT_FLOAT_EQ(v[0].y, c[1] + 1.0f) << "weight 0: the hip's scale (1)";
  EXPECT_FLOAT_EQ(v[1].y, c[1] + 1.5f) << "weight 0.5: in between";
  EXPECT_FLOAT_EQ(v[2].y, c[1] + 2.0f) << "weight 1: the chest's own scale";
  // A scale of 0 counts as 0.002.
  t.s.chest->fScaleMat[1][1] = 0.0f;
  // The offset matches the substitute scale: 0.002 / 0.002 is 1, which at weight 0 takes the hip's
  // scale of 1. A true division by 0 would give no usable position.
  std::vector<VERTEX> w(static_cast<size_t>(n), VERTEX{c[0], c[1] + 0.002f, c[2]});
  t.p->DoVertMunge(w.data(), static_cast<int>(n), nullptr);
  EXPECT_NEAR(w[0].y, c[1] + 1.0f, 1e-4);
}

TEST(DESmoothScaleParm, CurrentPassBlendsTheSavedVertices) {
  SmoothScene t;
  DEActor3D* chest = t.s.chest;
  t.p->SetNumZones(1);
  t.p->SetZones(-100, -99, 1.0f, 2.0f);
  t.p->RecalcZones();
  chest->fScaleMat[1][1] = 2.0f;  // about the coordinate origin
  GEOM* g = chest->Geom();
  // The rest positions are copied before the pass, so the expected values cannot be affected by
  // what it does to the mesh.
  std::vector<VERTEX> rest(g->verts, g->verts + g->numbVerts);
  chest->ProcessParmsVertMunge();
  VERTEX* out = chest->DList()->verts;
  for (long i = 0; i < g->numbVerts; ++i) {
    const float w = t.p->Weights()[i];
    const float own = rest[i].y * 2.0f;  // the chest's scale
    // Here the blend is between positions, not scales. A vertex at y = 1.5 with weight 0.5 is
    // scaled to 3 and then pulled halfway back to 2.25.
    EXPECT_NEAR(out[i].y, own + (rest[i].y - own) * (1.0f - w), 1e-5) << i;
  }
}

TEST(DESmoothScaleParm, CopiesMirrorAndFlipTheBounds) {
  SmoothScene t;
  auto* q = static_cast<DESmoothScaleParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(78), &t.s.scene, nullptr));
  t.s.head->AddParm(q, false);
  q->ISmoothScale(t.s.chest, "chest_smooY", 1, 36, t.s.head, kParmHidden, nullptr, nullptr, 1, 1, 2, 3, 4);
  // Mirroring negates the bounds and reverses their order, so 1, 2, 3, 4 becomes -4, -3, -2, -1
  // and still ascends. The later call with 1 takes them over unchanged.
  t.p->CopyDataFromOtherSide(q, 0);
  EXPECT_FLOAT_EQ(t.p->Zones()[0], -4.0f);
  EXPECT_FLOAT_EQ(t.p->Zones()[1], -3.0f);
  EXPECT_FLOAT_EQ(t.p->Zones()[2], -2.0f);
  EXPECT_FLOAT_EQ(t.p->Zones()[3], -1.0f);
  t.p->CopyDataFromOtherSide(q, 1);
  EXPECT_FLOAT_EQ(t.p->Zones()[0], 1.0f);
  // Bounds near -100 or 100 put a ramp out of reach, so the first case only rises and the second
  // only falls. Flipping turns one into the other while keeping the ramp at 0.2 to 0.5; with both
  // ramps out of reach nothing changes.
  struct Case {
    float in[4], out[4];
  } cases[] = {{{0.2f, 0.5f, 99, 100}, {-100, -99, 0.2f, 0.5f}},
               {{-100, -99, 0.2f, 0.5f}, {0.2f, 0.5f, 99, 100}},
               {{-100, -99, 99, 100}, {-100, -99, 99, 100}}};
  for (const Case& c : cases) {
    q->SetZones(c.in[0], c.in[1], c.in[2], c.in[3]);
    t.p->CopyFlippedDataFrom(q);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(t.p->Zones()[k], c.out[k]) << k;
  }
}

TEST(DESmoothScaleParm, MismatchedCounterpartAxes) {
  SmoothScene t;
  auto* q = static_cast<DESmoothScaleParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(78), &t.s.scene, nullptr));
  t.s.hip->AddParm(q, false);
  // The counterpart sits on the hip and points back at the chest, but along axis 0 while the
  // chest's channel uses axis 1.
  q->ISmoothScale(t.s.chest, "chest_smooX", 1, 36, t.s.hip, kParmHidden, nullptr, nullptr, 0, -100, -99, 1, 2);
  EXPECT_EQ(t.p->GetOtherDeformerParm(t.s.hip), nullptr) << "another axis does not match";
  // The counterpart lookup demands equal axes, so the check has to allow mismatches while it
  // looks. The next line makes sure that this global switch does not stay on.
  EXPECT_TRUE(DECheckMismatchedScaleParm(t.p));
  EXPECT_FALSE(DESmoothScaleAllowMismatches()) << "the switch is put back";
  // The repair changes the chest's channel, the actor passed in, to the axis of its counterpart.
  // Its name follows, from smooY to smooX, and the ordinary lookup then succeeds.
  EXPECT_TRUE(DEFixMismatchedScaleParms(t.s.chest));
  EXPECT_EQ(t.p->Axis(), 0);
  EXPECT_STREQ(t.p->GetInternalName(), "hip_smooX");
  EXPECT_EQ(t.p->GetOtherDeformerParm(t.s.hip), q);
  EXPECT_FALSE(DECheckMismatchedScaleParms(t.s.chest));
}

TEST(DESmoothScaleParm, InvertedSettingsAreFixed) {
  SmoothScene t;  // the other actor (hip) is the chest's parent
  t.p->SetFlags(t.p->Flags() | kParmFlipped);
  // The falling pair is given in the wrong order. The fix has to sort it to 2, 3 as well as clear
  // the flipped flag.
  t.p->SetZones(-100, -99, 3, 2);
  DEFixInvertedScaleParm(t.p);
  EXPECT_FALSE(t.p->Flags() & kParmFlipped);
  EXPECT_FLOAT_EQ(t.p->Zones()[2], 2.0f);
  EXPECT_FLOAT_EQ(t.p->Zones()[3], 3.0f);
  EXPECT_FALSE(t.p->InvertVertDisplay()) << "the other actor is the parent";
}

TEST(DESmoothScaleParm, UndoRecordSwapsAxisAndBounds) {
  SmoothScene t;
  t.p->SetZones(0, 1, 2, 3);
  t.p->RememberForUndo();
  EXPECT_TRUE(t.p->TempUndoSameAsMainData());
  // The record is made while the old values are still in place. It is separate from the state kept
  // by RememberForUndo, which the last part of the test restores.
  std::unique_ptr<DESmoothScaleParmUndoData> undo(t.p->CreateUndoData(false));
  t.p->SetZones(5, 6, 7, 8);
  t.p->SetAxis(2);
  EXPECT_FALSE(t.p->TempUndoSameAsMainData());
  // Swapping puts the channel's present values into the record, so the same call serves as undo
  // and then as redo.
  undo->SwapValues();
  EXPECT_EQ(t.p->Axis(), 1);
  EXPECT_FLOAT_EQ(t.p->Zones()[0], 0.0f);
  undo->SwapValues();
  EXPECT_EQ(t.p->Axis(), 2);
  EXPECT_FLOAT_EQ(t.p->Zones()[3], 8.0f);
  t.p->Undo(false);
  EXPECT_EQ(t.p->Axis(), 1) << "back to the remembered state";
  EXPECT_FLOAT_EQ(t.p->Zones()[3], 3.0f);
}

TEST(DESmoothScaleParm, CloneKeepsZonesAndAxis) {
  SmoothScene t;
  t.p->SetZones(-100, -99, 1, 2);
  // The clone is made for the head but keeps the hip as its other actor. Its weights are sized for
  // the head's mesh, not copied at the chest's count.
  DEParm* copy = t.p->Clone(t.s.head);
  auto* c = dynamic_cast<DESmoothScaleParm*>(copy);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Axis(), 1);
  EXPECT_FLOAT_EQ(c->Zones()[2], 1.0f);
  EXPECT_EQ(c->FirstOtherActor(), t.s.hip);
  EXPECT_EQ(c->NumWeights(), t.s.head->Geom()->numbVerts);
  // The clone was never added to the head, so the test has to delete it.
  delete copy;
}

// The pair CreateSmoothScale makes across the hip-chest joint, with the
// chest's x scale keyed 1 at frame 0 and 2 at frame 10, posed at both.
TEST(DESmoothScaleParmPair, KeyedScaleBlendsAcrossTheJoint) {
  figtest::FigureScene s;
  // The hip and chest meet at (0, 1, 0). The joint has x = 0, so scaling in x about the chest's
  // origin is a plain multiplication of the vertex's x.
  s.hip->SetOrigin(0, 0, 0);
  s.hip->SetEndPoint(0, 1, 0);
  s.chest->SetOrigin(0, 1, 0);
  s.chest->SetEndPoint(0, 2, 0);
  for (DEActor3D* a : {s.hip, s.chest}) a->SetFlag(DEActor3D::kFlagBends, true);
  // This one call also makes the counterpart on the hip, which is fetched through the lookup
  // below. Both get the same zone count so that they take part in the same kind of pass.
  auto* mine = static_cast<DESmoothScaleParm*>(s.chest->CreateSmoothScale(1, nullptr));
  ASSERT_NE(mine, nullptr);
  mine->SetNumZones(1);
  auto* theirs = dynamic_cast<DESmoothScaleParm*>(mine->GetOtherDeformerParm(s.hip));
  ASSERT_NE(theirs, nullptr) << "the counterpart on the hip";
  theirs->SetNumZones(1);
  s.scene.fMovie->SetNumbFrames(30);
  DEParm* xScale = s.chest->FindParmByCode(7);
  ASSERT_NE(xScale, nullptr);
  xScale->SetStatic(0);
  for (int frame : {0, 10}) {
    // The movie is moved to the frame before the key is added and the value set, so that the value
    // belongs to that key.
    s.scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
    xScale->AddKey(frame);
    xScale->SetValue(frame == 0 ? 1.0f : 2.0f);
  }
  GEOM* g = s.chest->Geom();
  struct Frame {
    float frame, scale;
  } frames[] = {{0, 1}, {10, 2}};
  for (const Frame& f : frames) {
    s.scene.fMovie->SetCurrentFrame(f.frame, false, false, false);
    // Changing the frame only selects the time; the world vertices are read after the actors have
    // been posed for it.
    s.Pose();
    const VERTEX* w = s.chest->WorldSpaceVerts();
    ASSERT_NE(w, nullptr);
    for (long i = 0; i < g->numbVerts; ++i) {
      const float weight = mine->Weights()[i];
      // Own scale about the chest's origin, blended towards the hip's (1).
      const float own = g->verts[i].x * f.scale;
      // At frame 0 the scale is 1 and the weight makes no difference. At frame 10 a vertex with x
      // = 0.5 and weight 0.5 goes to 1 by its own scale and is pulled back to 0.75.
      EXPECT_NEAR(w[i].x, own + (g->verts[i].x - own) * (1.0f - weight), 1e-4) << f.frame << " " << i;
      EXPECT_NEAR(w[i].y, g->verts[i].y, 1e-4) << f.frame << " " << i;
    }
  }
}

// Zones edited (the weights worked out again, as an edit does) and then
// undone, by the undo record and by the remembered state: the weights are
// those of the restored zones again, the chest blends by them (scaled by 2
// in y, a vertex of weight w lands at 1 + w above the origin), and a redo by
// the record gives the edited weights back.
TEST(DESmoothScaleParm, AnUndoneZoneEditBlendsByTheZonesItRestores) {
  for (const bool remembered : {false, true}) {
    SCOPED_TRACE(remembered ? "by the remembered state" : "by the undo record");
    SmoothScene t;
    t.s.figure->SetScaleLogic(0);
    t.p->SetZones(-100, -99, 1.0f, 2.0f);
    t.p->RecalcZones();
    const int n = t.p->NumWeights();
    ASSERT_GT(n, 0);
    // The weights are copied because the channel's own array is rewritten by the edit.
    const std::vector<float> before(t.p->Weights(), t.p->Weights() + n);
    // Both kinds of undo take their snapshot before the edit, so either branch can bring back the
    // same zones.
    std::unique_ptr<DESmoothScaleParmUndoData> undo(t.p->CreateUndoData(false));
    t.p->RememberForUndo();
    t.p->SetZones(-100, -99, 0.0f, 0.5f);
    t.p->RecalcZones();
    const std::vector<float> edit(t.p->Weights(), t.p->Weights() + n);
    // If the edit left the weights alone, the comparison after the undo would pass without proving
    // anything.
    ASSERT_NE(edit, before) << "the edit changes the weights";
    if (remembered)
      t.p->Undo(false);
    else
      undo->SwapValues();
    EXPECT_FLOAT_EQ(t.p->Zones()[2], 1.0f);
    // RecalcZones is not called by the test after the undo, so the undo itself has to bring the
    // weights back in line with the zones.
    EXPECT_EQ(std::vector<float>(t.p->Weights(), t.p->Weights() + n), before);
    const float* c = t.s.chest->Origin();
    std::vector<VERTEX> v(static_cast<size_t>(n), VERTEX{c[0], c[1] + 2.0f, c[2]});
    t.s.chest->fScaleMat[1][1] = 2.0f;
    t.p->DoVertMunge(v.data(), n, nullptr);
    // The offset of 2 stands for a rest offset of 1 scaled by 2, so a weight of 0.5 blends the
    // scale to 1.5 and lands 1.5 above the origin.
    for (size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(v[i].y, c[1] + 1.0f + before[i]) << i;
    // Only the swapped record still holds the edited zones, so redo is tried in that case alone.
    if (!remembered) {
      undo->SwapValues();  // redo
      EXPECT_EQ(std::vector<float>(t.p->Weights(), t.p->Weights() + n), edit);
    }
  }
}
