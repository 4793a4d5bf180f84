// Joints: stored angles, vertex weights, zones and the bending of a posed
// figure's vertices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEDeformerZone.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "FigureTestSupport.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "DEMiscParms.h"
#include "DEValueOperation.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEM.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

TEST(JointAngles, StoredWithTheReferenceFoldedIn) {
  struct Case {
    float in[4];
    float stored[3];
    float base;
    float back[4];
  };
  const Case cases[] = {
      {{270, 180, 90, 30}, {240, 150, 60}, 330, {270, 180, 90, 30}},
      {{0, 180, 90, 0}, {360, 180, 90}, 360, {0, 180, 90, 360}},
      {{270, 180, 90, 0}, {270, 180, 90}, 360, {270, 180, 90, 360}},
      {{10, -20, 400, 90}, {280, 250, 310}, 270, {10, 340, 40, 90}},
  };
  for (const Case& c : cases) {
    DEJointParm j;
    j.SetJointAngles(c.in[0], c.in[1], c.in[2], c.in[3]);
    EXPECT_FLOAT_EQ(j.JointAngles()[0], c.stored[0]) << c.in[0];
    EXPECT_FLOAT_EQ(j.JointAngles()[1], c.stored[1]);
    EXPECT_FLOAT_EQ(j.JointAngles()[2], c.stored[2]);
    EXPECT_FLOAT_EQ(j.JointAngles()[3], 0.0f);
    EXPECT_FLOAT_EQ(j.AngleBase(), c.base);
    float a[4];
    j.GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(a[k], c.back[k]) << c.in[0] << " angle " << k;
  }
}

TEST(JointAngles, LegalizeWrapsIntoZeroTo360) {
  const float cases[][2] = {{725, 5}, {360, 360}, {-360, 360}, {720, 0}, {-90, 270}, {0, 0}, {123.5f, 123.5f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(legalizeAngle0_360(c[0]), c[1]) << c[0];
}

TEST(JointAngles, ForceLegalAnglesOrdersTheThreeAngles) {
  struct Case {
    float in[4];
    int keep;
    float out[4];
  };
  const Case cases[] = {
      // a1 passed a0: a1 is pulled below a0.
      {{90, 180, 30, 0}, 1, {90, 89, 30, 360}},
      // a2 passed a0: the zero direction moves to one degree past a0.
      {{90, 60, 100, 0}, 1, {90, 60, 100, 91}},
      // Already legal: unchanged.
      {{270, 180, 90, 0}, 1, {270, 180, 90, 360}},
      // a2 above a1 with a1 protected: a2 drops below a1.
      {{270, 100, 150, 0}, 2, {270, 100, 99, 360}},
  };
  for (const Case& c : cases) {
    float a[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    DEJointParm::ForceLegalAngles(&a[0], &a[1], &a[2], &a[3], c.keep);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(a[k], c.out[k]) << c.in[0] << "," << c.in[1] << " angle " << k;
  }
}

TEST(JointAngles, UndoCopiesOrExchangesTheRememberedAngles) {
  DEJointParm j;
  j.SetJointAngles(270, 180, 90, 0);
  j.RememberForUndo();
  j.SetJointAngles(200, 100, 50, 0);
  j.Undo(0);
  EXPECT_FLOAT_EQ(j.JointAngles()[0], 270);
  j.SetJointAngles(200, 100, 50, 0);
  // An exchange: a second undo returns to the edited angles.
  j.Undo(1);
  EXPECT_FLOAT_EQ(j.JointAngles()[0], 270);
  j.Undo(1);
  EXPECT_FLOAT_EQ(j.JointAngles()[0], 200);
  EXPECT_FLOAT_EQ(j.JointAngles()[2], 50);
}

TEST(JointWeights, BendWeightsFollowTheVertexAngle) {
  struct Case {
    int algorithm;
    float theta;
    float weight;
  };
  const Case cases[] = {
      {0, 45, 0.5f},  {0, 135, 1},   {0, 225, 0.5f}, {0, 300, 0},     {0, 270, 0},
      {0, 90, 1},     {0, 180, 1},   {1, 45, 0.5f},  {1, 22.5f, 0.15625f},
  };
  for (const Case& c : cases) {
    DEJointParm j;
    j.IJoint(nullptr, "j", 1, 30, nullptr, 0, nullptr, nullptr, 270, 180, 90, 0, 0, 0.1f);
    j.SetAlgorithm(c.algorithm);
    const VERTEX v{0, 0, 0};
    EXPECT_NEAR(j.CalcJointWeight(c.theta, &v, 0), c.weight, 1e-6) << c.algorithm << " at " << c.theta;
  }
  // All angles at 360: every vertex follows fully.
  DEJointParm full;
  full.SetJointAngles(0, 0, 0, 0);
  const VERTEX v{0, 0, 0};
  EXPECT_FLOAT_EQ(full.CalcJointWeight(10, &v, 0), 1.0f);
  // Without matrix accumulation a straight joint inverts; a flipped one never.
  DEJointParm inverted;
  inverted.SetAccumulatesMatrix(false);
  EXPECT_FLOAT_EQ(inverted.CalcJointWeight(45, &v, 0), 0.5f);
  EXPECT_FLOAT_EQ(inverted.CalcJointWeight(300, &v, 0), 1.0f);
  inverted.IJoint(nullptr, "j", 1, 30, nullptr, kParmFlipped, nullptr, nullptr, 270, 180, 90, 0, 0, 0.1f);
  EXPECT_FLOAT_EQ(inverted.CalcJointWeight(300, &v, 0), 0.0f);
}

TEST(JointWeights, VertexAngleIsMeasuredAboutTheJointAxis) {
  struct Case {
    int code;
    VERTEX p;
    float angle;
  };
  const Case cases[] = {
      {30, {0, 2, 0}, 90},  {30, {0, 1, -1}, 0},  {30, {0, 1, 1}, 180}, {30, {0, 0, 0}, 270},
      {31, {1, 1, 0}, 360}, {31, {0, 1, 1}, 90},  {32, {1, 1, 0}, 360}, {32, {-1, 1, 0}, 180},
  };
  for (const Case& c : cases) {
    DEJointParm j;
    j.IJoint(nullptr, "j", 1, c.code, nullptr, 0, nullptr, nullptr, 270, 180, 90, 0, 0, 0.1f);
    j.SetCenter(0, 1, 0);
    const float a = j.VertexAngle(c.p);
    // 0 and 360 are the same direction.
    EXPECT_NEAR(std::fmod(a, 360.0f), std::fmod(c.angle, 360.0f), 1e-4) << c.code << " " << c.p.y;
  }
}

TEST(JointWeights, TwistWeightsRunAlongTheAxis) {
  struct Case {
    float start, end, t, weight;
  };
  const Case cases[] = {
      {0, 0.1f, 0.05f, 0.5f}, {0, 0.1f, -1, 0},  {0, 0.1f, 1, 1},        {0.3f, 0.3f, 0.3f, 0},
      {0.1f, 0, 0.2f, 0},     {0.1f, 0, -0.1f, 1}, {0.1f, 0, 0.05f, 0.5f},
  };
  for (const Case& c : cases) {
    DEJointParm j;
    j.SetTwistStuff(33, nullptr, c.start, c.end);
    EXPECT_EQ(j.NumWeights(), 0);
    const VERTEX v{c.t, 0, 0};
    EXPECT_NEAR(j.CalcTwistWeight(c.t, &v, 0), c.weight, 1e-6) << c.start << ".." << c.end << " at " << c.t;
  }
}

TEST(JointWeights, SetWeightsCoversTheGeometryAndBulgeSides) {
  VERTEX verts[] = {{0, 2, 0}, {0, 0.5f, 0}, {0, 1.5f, -0.5f}, {0, 1, 1}};
  GEOM geom;
  MEM_Free(geom.verts);
  geom.verts = static_cast<VERTEX*>(MEM_Calloc(4, sizeof(VERTEX), 0));
  std::copy(verts, verts + 4, geom.verts);
  geom.numbVerts = 4;
  DEJointParm j;
  const VERTEX centre{0, 1, 0};
  j.IJoint(nullptr, "j", 1, 30, nullptr, 0, &geom, &centre, 270, 180, 90, 0, 0, 0.1f);
  // Without an owner actor no weight is computed.
  ASSERT_EQ(j.NumWeights(), 4);
  EXPECT_FLOAT_EQ(j.Weights()[0], 0.0f);

  DEJointParm twist;
  twist.IJoint(nullptr, "t", 1, 34, nullptr, 0, &geom, &centre, 270, 180, 90, 0, 1, 2);
  ASSERT_EQ(twist.NumWeights(), 4);
  EXPECT_FLOAT_EQ(twist.Weights()[0], 1.0f);
  EXPECT_FLOAT_EQ(twist.Weights()[1], 0.0f);
  EXPECT_FLOAT_EQ(twist.Weights()[2], 0.5f);
}

TEST(JointWeights, BulgeSideAndRaySphere) {
  DEJointParm j;
  j.IJoint(nullptr, "j", 1, 30, nullptr, 0, nullptr, nullptr, 270, 180, 90, 0, 0, 0.1f);
  const VERTEX onAxis{1, 0, 0}, centre{0, 0, 0}, side{0, 1, -1};
  EXPECT_FLOAT_EQ(j.CalcBulgeSide(45, &onAxis), 0.0f);
  EXPECT_FLOAT_EQ(j.CalcBulgeSide(45, &centre), 0.0f);
  // The tent's peak half-way along the lower ramp; negative on the upper.
  EXPECT_NEAR(j.CalcBulgeSide(45, &side), 1.0f, 1e-3);
  EXPECT_LT(j.CalcBulgeSide(181, &side), 0.0f);
  EXPECT_FLOAT_EQ(j.CalcBulgeSide(135, &side), 0.0f);

  struct Case {
    VERTEX p0, p1;
    bool hit;
    VERTEX at;
  };
  const Case cases[] = {
      {{0, 0, -2}, {0, 0, -1}, true, {0, 0, 1}},
      {{0, 0, 0}, {0, 0, 1}, true, {0, 0, 1}},
      {{0, 2, -2}, {0, 2, -1}, false, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    VERTEX hit{9, 9, 9};
    ASSERT_EQ(JOINT_IntersectRaySphere(&c.p0, &c.p1, &hit), c.hit);
    if (c.hit) {
      EXPECT_NEAR(hit.x, c.at.x, 1e-5);
      EXPECT_NEAR(hit.y, c.at.y, 1e-5);
      EXPECT_NEAR(hit.z, c.at.z, 1e-5);
    }
  }
  EXPECT_FALSE(JOINT_IntersectRaySphere(nullptr, &centre, nullptr));
}

TEST(JointBulges, BulgeVertexMovesAlongTheCentreDirection) {
  DEJointParm j;
  j.IJoint(nullptr, "j", 1, 30, nullptr, 0, nullptr, nullptr, 270, 180, 90, 0, 0, 0.1f);
  j.SetBulgeValue(0, 2.0f);  // posBulgeLeft
  const VERTEX centre{0, 0, 0};
  VERTEX v[1] = {{0, 1, 0}};
  const float sides[1] = {-0.5f};
  j.BulgeVertex(centre, 0, sides, v, 0.0f, false, false);
  EXPECT_FLOAT_EQ(v[0].y, 1.0f);
  // With accumulation and theta > 0 the positive amounts apply (P false):
  // 90/360 of 0.5 times 2 along the unit direction.
  j.BulgeVertex(centre, 0, sides, v, 90.0f, false, false);
  EXPECT_NEAR(v[0].y, 1.25f, 1e-5);
  EXPECT_FLOAT_EQ(v[0].x, 0.0f);
  // A negative side never moves the right part.
  j.SetBulgeValue(1, 5.0f);
  VERTEX w[1] = {{0, 1, 0}};
  j.BulgeVertex(centre, 0, sides, w, 90.0f, false, false);
  EXPECT_NEAR(w[0].y, 1.25f, 1e-5);
}

TEST(DeformerZones, CombineStylesAndTheNullZone) {
  const float expected[] = {0.4f, 1.0f, 0.8f};
  for (int style = 0; style < 3; ++style) {
    DEDeformerZone z("spherezone");
    z.math = style;
    EXPECT_FLOAT_EQ(z.CombineValue(0.5f, 0.8f), expected[style]) << style;
  }
  DEDeformerZone null("nullzone");
  null.UpdateInverses();
  const VERTEX inside{0.5f, 0, 0}, onSurface{1, 0, 0};
  EXPECT_FLOAT_EQ(null.ApplyZone(0.7f, &inside, 0, false), 0.0f);
  EXPECT_FLOAT_EQ(null.ApplyZone(0.7f, &onSurface, 0, false), 0.7f);
  null.active = 0;
  EXPECT_FLOAT_EQ(null.ApplyZone(0.7f, &inside, 0, false), 0.7f);

  // A sphere zone: 1 inside the inner sphere, 0 outside the outer one,
  // linear or smooth in between.
  DEDeformerZone sphere("spherezone");
  float inner[4][4], outer[4][4];
  MAT_Identity(inner);
  MAT_Identity(outer);
  MAT_Scale(outer, 3, 3, 3);
  sphere.SetMatrices(inner, outer);
  const VERTEX in{0.5f, 0, 0}, mid{2, 0, 0}, out{4, 0, 0};
  EXPECT_FLOAT_EQ(sphere.ApplyZone(1.0f, &in, 0, false), 1.0f);
  EXPECT_NEAR(sphere.ApplyZone(1.0f, &mid, 0, false), 0.5f, 1e-5);
  EXPECT_FLOAT_EQ(sphere.ApplyZone(1.0f, &out, 0, false), 0.0f);
  VERTEX near{1.5f, 0, 0};
  EXPECT_NEAR(sphere.ApplyZone(1.0f, &near, 0, true), 0.84375f, 1e-5);
}

// ---------------------------------------------------------------------------
// bending a posed figure

using figtest::BendScene;

VERTEX TurnAboutX(const VERTEX& p, const VERTEX& c, float degrees) {
  float m[4][4], t[4][4], r[4][4];
  MAT_Identity(t);
  t[3][0] = -c.x;
  t[3][1] = -c.y;
  t[3][2] = -c.z;
  MAT_Identity(r);
  MAT_Rotate('x', r, static_cast<float>(degrees * 0.017453292519655553));
  MAT_Concat4x4(t, r, m);
  MAT_Identity(t);
  t[3][0] = c.x;
  t[3][1] = c.y;
  t[3][2] = c.z;
  MAT_Concat4x4(m, t, m);
  VERTEX out;
  MAT_VertTransform(&p, &out, 1, m);
  return out;
}

TEST(JointBending, PosedChestBendsAtTheHipJoint) {
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEFigure* figure = s.scene.CurrentFigure();
  ASSERT_NE(figure, nullptr);
  DEActor3D* hip = figure->FindBodyPartByInternalName("hip:1");
  DEActor3D* chest = figure->FindBodyPartByInternalName("chest:1");
  ASSERT_TRUE(hip && chest && chest->Geom());
  ASSERT_EQ(chest->Geom()->numbVerts, 4);
  DEJointParm* joint = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  // calcWeights of the read computed the weights.
  ASSERT_EQ(joint->NumWeights(), 4);
  const float weights[] = {1.0f, 0.0f, 0.5f, 1.0f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(joint->Weights()[i], weights[i], 1e-5) << i;

  hip->ApplyParms();
  VERTEX* world = chest->WorldSpaceVerts();
  ASSERT_NE(world, nullptr);
  const VERTEX c{0, 1, 0};
  // Worked by hand: (0, 2, 0) turns 30 degrees about x through the joint
  // centre to (0, 1 + cos 30, sin 30); the turn's sense is the rotation
  // channel's, so z is compared by size and against the chest's own matrix.
  EXPECT_NEAR(world[0].x, 0.0f, 1e-4);
  EXPECT_NEAR(world[0].y, 1.8660254f, 1e-4);
  EXPECT_NEAR(std::fabs(world[0].z), 0.5f, 1e-4);
  const VERTEX local[] = {{0, 2, 0}, {0, 0.5f, 0}, {0, 1.5f, -0.5f}, {0, 1, 1}};
  const float sense = world[0].z > 0 ? 1.0f : -1.0f;
  for (int i = 0; i < 4; ++i) {
    const VERTEX want = TurnAboutX(local[i], c, sense * 30.0f * weights[i]);
    EXPECT_NEAR(world[i].x, want.x, 1e-4) << i;
    EXPECT_NEAR(world[i].y, want.y, 1e-4) << i;
    EXPECT_NEAR(world[i].z, want.z, 1e-4) << i;
  }
  // The weight-0 vertex stays where the hip holds it.
  EXPECT_NEAR(world[1].y, 0.5f, 1e-5);
  EXPECT_NEAR(world[1].z, 0.0f, 1e-5);
  // The weight-1 vertices move with the chest's own placement.
  VERTEX rigid;
  MAT_VertTransform(&local[3], &rigid, 1, chest->fVertexWorldMat);
  EXPECT_NEAR(world[3].y, rigid.y, 1e-4);
  EXPECT_NEAR(world[3].z, rigid.z, 1e-4);
}

TEST(JointBending, MismatchedCountsLeaveVerticesUntouched) {
  DEJointParm j;
  VERTEX verts[2] = {{0, 2, 0}, {0, 0, 0}};
  j.DoVertMunge(verts, 2, nullptr);
  EXPECT_FLOAT_EQ(verts[0].y, 2.0f);
}

}  // namespace

namespace {

GEOM* PointGeom(std::initializer_list<VERTEX> points) {
  GEOM* g = new GEOM;
  MEM_Free(g->verts);
  g->numbVerts = static_cast<long>(points.size());
  g->verts = static_cast<VERTEX*>(MEM_Calloc(g->numbVerts, sizeof(VERTEX), 0));
  std::copy(points.begin(), points.end(), g->verts);
  return g;
}

TEST(WeightMaps, ValuesResizeReIndexAndRangeChecks) {
  DEWeightMap map("m");
  const float abc[] = {0.1f, 0.2f, 0.3f};
  map.SetValues(abc, 3);
  map.Allocate(5, 0.5f);
  EXPECT_FLOAT_EQ(map.Value(2), 0.3f);
  EXPECT_FLOAT_EQ(map.Value(4), 0.5f);
  EXPECT_FLOAT_EQ(map.Value(5), 0.0f);
  EXPECT_FLOAT_EQ(map.Value(-1), 0.0f);
  map.Allocate(3, 0.5f);
  BArray<long> oldToNew;
  for (long v : {0L, -1L, 1L}) oldToNew.Append(v);
  map.ReIndex(oldToNew);
  ASSERT_EQ(map.NumValues(), 2);
  EXPECT_FLOAT_EQ(map.Value(0), 0.1f);
  EXPECT_FLOAT_EQ(map.Value(1), 0.3f);
  map.AppendValues(abc, 1);
  EXPECT_EQ(map.NumValues(), 3);
  EXPECT_FLOAT_EQ(map.Value(2), 0.1f);
}

TEST(WeightMaps, NearestFourTransfers) {
  // Four sources at squared distances 1, 2, 3, 4 from the origin, values
  // 1, 0, 0, 0: weights 0.75001, 0.50001, 0.25001, 0.00001.
  std::unique_ptr<GEOM> old(PointGeom({{1, 0, 0}, {0, std::sqrt(2.0f), 0}, {0, 0, std::sqrt(3.0f)}, {-2, 0, 0}}));
  std::unique_ptr<GEOM> grown(
      PointGeom({{1, 0, 0}, {0, std::sqrt(2.0f), 0}, {0, 0, std::sqrt(3.0f)}, {-2, 0, 0}, {0, 0, 0}, {1, 0, 0}}));
  DEWeightMap map("m");
  const float values[] = {1, 0, 0, 0};
  map.SetValues(values, 4);
  map.CreateWeightsForNewVerts(old.get(), grown.get(), 4);
  ASSERT_EQ(map.NumValues(), 6);
  EXPECT_NEAR(map.Value(4), 0.75001 / (0.75001 + 0.50001 + 0.25001 + 0.00001), 1e-5);
  EXPECT_FLOAT_EQ(map.Value(5), 1.0f);  // coincides with a source
  EXPECT_FLOAT_EQ(map.Value(0), 1.0f);  // old values kept

  // Mirror images and symmetry across x = 0.
  std::unique_ptr<GEOM> pair(PointGeom({{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  DEWeightMap side("s");
  const float left[] = {0.8f, 0.1f, 0.4f};
  side.SetValues(left, 3);
  DEWeightMap mirrored("m");
  mirrored.SetFromWeightMap(&side, true, pair.get());
  EXPECT_FLOAT_EQ(mirrored.Value(0), 0.1f);
  EXPECT_FLOAT_EQ(mirrored.Value(1), 0.8f);
  EXPECT_FLOAT_EQ(mirrored.Value(2), 0.4f);
  side.MakeSymmetrical(-1, pair.get());
  EXPECT_FLOAT_EQ(side.Value(0), 0.8f);
  EXPECT_FLOAT_EQ(side.Value(1), 0.8f);
  EXPECT_FLOAT_EQ(side.Value(2), 0.4f);
  // A geometry of another count copies unmirrored.
  std::unique_ptr<GEOM> other(PointGeom({{-1, 0, 0}}));
  mirrored.SetFromWeightMap(&side, true, other.get());
  EXPECT_EQ(mirrored.NumValues(), 3);
  EXPECT_FLOAT_EQ(mirrored.Value(1), 0.8f);
}

}  // namespace

namespace {

// Smooth translation weights: each active zone's own value (against a
// running weight of 1) folded in by its combine style, inverted for a
// flipped channel.
TEST(SmoothTranslation, ZoneWeightsByStyleAndSide) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEActor3D* other = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
  ASSERT_NE(other, nullptr);
  struct Case {
    int styles[2];
    int zones;
    bool flipped;
    float weight;
  };
  // Sphere zones below give 0.6 and 0.5 at the point (2, 0, 0); a zone of
  // style 1 summed onto the running 1 always gives 1, so it never lowers
  // the weight, flipped or not.
  const Case cases[] = {
      {{1, 0}, 1, true, 1.0f},  {{1, 0}, 1, false, 1.0f}, {{0, 0}, 2, false, 1.0f},
      {{0, 0}, 2, true, 0.2f},  {{2, 0}, 1, false, 0.6f}, {{2, 0}, 1, true, 0.4f},
      {{0, 0}, 0, false, 1.0f},
  };
  for (const Case& c : cases) {
    DESmoothTranParm t;
    t.ISmoothTran(other, "t", 1, 121, nullptr, 0, nullptr, nullptr);
    if (c.flipped) t.SetFlags(t.Flags() | kParmFlipped);
    const float outerScale[2] = {3.5f, 3.0f};  // 0.6 and 0.5 at x = 2
    for (int k = 0; k < c.zones; ++k) {
      DEDeformerZone* z = t.AddZone("spherezone");
      float inner[4][4], outer[4][4];
      MAT_Identity(inner);
      MAT_Identity(outer);
      MAT_Scale(outer, outerScale[k], outerScale[k], outerScale[k]);
      z->SetMatrices(inner, outer);
      z->math = c.styles[k];
    }
    VERTEX v{2, 0, 0};
    EXPECT_NEAR(t.CalcSmoothTranWeight(0, &v, 0), c.weight, 1e-5)
        << c.styles[0] << "," << c.styles[1] << " zones " << c.zones << " flipped " << c.flipped;
  }
  delete other;
}

TEST(SmoothTranslation, MissingOtherActorWeighsZero) {
  DESmoothTranParm t;
  VERTEX v{0, 0, 0};
  EXPECT_FLOAT_EQ(t.CalcSmoothTranWeight(0, &v, 0), 0.0f);
  VERTEX verts[1] = {{1, 1, 1}};
  t.DoVertMunge(verts, 1, nullptr);
  EXPECT_FLOAT_EQ(verts[0].x, 1.0f);
}

}  // namespace

#include "FigureTestSupport.h"

namespace {

// The chest moved up by 1 from the hip: a vertex of weight 0.25 keeps a
// quarter of the move, the rest is pulled back towards the hip.
TEST(SmoothTranslation, DeltasPullTheSeamBack) {
  figtest::FigureScene s;
  // A joint that does not turn: the smooth translation runs after it.
  ASSERT_NE(s.chest->CreateJoint(0), nullptr);
  DESmoothTranParm* t = dynamic_cast<DESmoothTranParm*>(s.chest->CreateSmoothTran(s.hip));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->NumWeights(), s.chest->Geom()->numbVerts);
  // The vertex pass runs smooth translations from the first joint on.
  s.chest->MoveParmTo(t, s.chest->NumParms());
  for (int i = 0; i < t->NumWeights(); ++i) t->Weights()[i] = i == 0 ? 0.25f : 1.0f;
  s.chest->SetParmValue("ytran", 1.0f);
  s.hip->ApplyParms();
  VERTEX* world = s.chest->WorldSpaceVerts();
  ASSERT_NE(world, nullptr);
  const VERTEX* rest = s.chest->Geom()->verts;
  EXPECT_NEAR(world[0].y, rest[0].y + 0.25f, 1e-5);
  EXPECT_NEAR(world[1].y, rest[1].y + 1.0f, 1e-5);
  // Below the threshold nothing is blended.
  s.chest->SetParmValue("ytran", 0.00005f);
  s.hip->ApplyParms();
  world = s.chest->WorldSpaceVerts();
  EXPECT_NEAR(world[0].y, rest[0].y + 0.00005f, 1e-6);
}

}  // namespace

namespace {

// A weight-map zone combines the map value of each vertex with the running
// weight; a zone whose map is missing, or shorter than the vertex, leaves it.
TEST(WeightMapZone, MapValuesShapeTheJointWeights) {
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  ASSERT_NE(chest, nullptr);
  DEJointParm* joint = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  DEWeightMap* map = chest->AddWeightMap("shape");
  const float values[] = {0.5f, 1.0f, 0.5f};  // one short of the vertices
  map->SetValues(values, 3);
  struct Case {
    int style;
    const char* name;
    float weights[4];
  };
  // The plain weights are 1, 0, 0.5, 1.
  const Case cases[] = {
      {0, "shape", {0.5f, 0.0f, 0.25f, 1.0f}},
      {1, "shape", {1.0f, 1.0f, 1.0f, 1.0f}},
      {2, "shape", {0.5f, 1.0f, 0.5f, 1.0f}},
      {2, "absent", {1.0f, 0.0f, 0.5f, 1.0f}},
  };
  for (const Case& c : cases) {
    while (joint->NumZoneRecords() > 0) joint->RemoveZone(0);
    DEDeformerZone* z = joint->AddZone("weightmapzone");
    z->math = c.style;
    z->mapName = c.name;
    joint->RecalcZones();
    ASSERT_EQ(joint->NumWeights(), 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(joint->Weights()[i], c.weights[i], 1e-5) << "style " << c.style << " " << c.name << " vertex " << i;
  }
}

}  // namespace

namespace {

TEST(JointBulges, AmountsByCodeAndBulgeMapsFromSides) {
  DEJointParm j;
  struct Case {
    int code;
    int slot;  // -1: nothing stored
  };
  const Case cases[] = {{112, 0}, {113, 1}, {114, 2}, {115, 3}, {116, -1}, {111, -1}};
  for (const Case& c : cases) {
    for (int k = 0; k < 4; ++k) j.SetBulgeValue(k, 0.0f);
    j.SetBulgeValueByCode(0.7f, c.code);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(j.BulgeValue(k), k == c.slot ? 0.7f : 0.0f) << c.code << " slot " << k;
  }

  // Bulge sides (-0.5, 0, 0.25) of a chest joint make the left map
  // (0.5, 0, 0) and the right map (0, 0, 0.25).
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  ASSERT_NE(chest, nullptr);
  DEJointParm* joint = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  joint->SetProcessBulges(1);
  joint->RecalcZones();
  ASSERT_NE(joint->BulgeSides(), nullptr);
  // Vertex 2 sits half-way along the lower ramp at 45 degrees: side > 0.
  EXPECT_GT(joint->BulgeSides()[2], 0.0f);
  joint->CreateBulgeWeightMap(0, false);
  joint->CreateBulgeWeightMap(1, false);
  DEWeightMap* left = chest->GetWeightMapByName("bulgeLeft_jointx");
  DEWeightMap* right = chest->GetWeightMapByName("bulgeRight_jointx");
  ASSERT_TRUE(left && right);
  EXPECT_EQ(joint->BulgeWeightMap(0), left);
  ASSERT_EQ(left->NumValues(), 4);
  for (int i = 0; i < 4; ++i) {
    const float side = joint->BulgeSides()[i];
    EXPECT_FLOAT_EQ(left->Value(i), side < 0 ? -side : 0.0f) << i;
    EXPECT_FLOAT_EQ(right->Value(i), side > 0 ? side : 0.0f) << i;
  }
  // A second call keeps the map as made; clearing switches its use off.
  left->Values()[0] = 0.9f;
  joint->CreateBulgeWeightMap(0, false);
  EXPECT_FLOAT_EQ(left->Value(0), 0.9f);
  joint->SetUseBulgeMap(0, true);
  joint->ClearBulgeWeightMap(0);
  EXPECT_FALSE(joint->UseBulgeMap(0));
  EXPECT_EQ(joint->BulgeWeightMap(0), nullptr);
}

// With the bulge switch on, a bent joint moves the vertices of its falloff
// regions: vertex 2 (half-way along the lower ramp) moves off its bent place
// in the plane across the joint axis.
TEST(JointBulges, BentJointBulgesTheFalloffVertices) {
  // The chest's world vertices, with or without bulges (amounts of 2).
  auto posed = [](bool bulges, float* side) {
    std::vector<VERTEX> out;
    BendScene s;
    EXPECT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
    DEJointParm* joint = chest ? dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx")) : nullptr;
    if (!joint) return out;
    if (bulges) {
      joint->SetProcessBulges(1);
      for (int k = 0; k < 4; ++k) joint->SetBulgeValue(k, 2.0f);
      joint->RecalcZones();
      *side = joint->BulgeSides()[2];
    }
    s.scene.GetActorByInternalName("hip:1")->ApplyParms();
    VERTEX* w = chest->WorldSpaceVerts();
    if (w) out.assign(w, w + chest->Geom()->numbVerts);
    return out;
  };
  float side = 0.0f;
  const std::vector<VERTEX> a = posed(false, &side);
  const std::vector<VERTEX> b = posed(true, &side);
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  ASSERT_GT(side, 0.0f);
  const float moved = std::sqrt((a[2].y - b[2].y) * (a[2].y - b[2].y) + (a[2].z - b[2].z) * (a[2].z - b[2].z));
  // A 30 degree bend moves it by 30/360 of side times the amount.
  EXPECT_NEAR(moved, 30.0f / 360.0f * side * 2.0f, 1e-4);
  EXPECT_FLOAT_EQ(a[2].x, b[2].x);
  // Vertices outside the falloff regions stay.
  EXPECT_NEAR(a[0].y, b[0].y, 1e-6);
  EXPECT_NEAR(a[1].z, b[1].z, 1e-6);
}

}  // namespace

namespace {

// The default capsule reaches x = +-0.75 (caps included) with radius 0.45;
// the outer one here is twice its size.
TEST(DeformerZones, CapsuleZoneFallsOffBetweenItsCapsules) {
  DEDeformerZone z("capsulezone");
  EXPECT_FLOAT_EQ(z.shape[0], 0.45f);
  EXPECT_FLOAT_EQ(z.shape[4], 0.3f);
  float inner[4][4], outer[4][4];
  MAT_Identity(inner);
  MAT_Identity(outer);
  MAT_Scale(outer, 2, 2, 2);
  z.SetMatrices(inner, outer);
  z.math = 2;
  const double t = 0.4 / 0.75;
  struct Case {
    VERTEX p;
    float value;
  };
  const Case cases[] = {
      {{0, 0, 0}, 1.0f},       // inside the cylinder
      {{0, 0.45f, 0}, 1.0f},   // on the cylinder surface counts as inside
      {{0.75f, 0, 0}, 1.0f},   // on the cap tip: not inside, but no distance to it
      {{3, 0, 0}, 0.0f},       // outside the outer capsule
      {{1.1f, 0, 0}, static_cast<float>(t * t * (3 - 2 * t))},
  };
  for (const Case& c : cases) EXPECT_NEAR(z.ApplyZone(1.0f, &c.p, 0, false), c.value, 1e-5) << c.p.x << "," << c.p.y;
  // A product with nothing to weigh is not evaluated; a sum is.
  z.math = 0;
  const VERTEX far{3, 0, 0}, centre{0, 0, 0};
  EXPECT_FLOAT_EQ(z.ApplyZone(0.0f, &centre, 0, false), 0.0f);
  z.math = 1;
  EXPECT_FLOAT_EQ(z.ApplyZone(0.0f, &centre, 0, false), 1.0f);
  EXPECT_FLOAT_EQ(z.ApplyZone(0.25f, &far, 0, false), 0.25f);
}

// Zones of no size (a matrix that scales by 0) placed at (10, 0, 0) hold no
// vertex: the weights about the origin are those of vertices outside them,
// as they are about any other place away from the zones. A sphere zone whose
// inner ellipsoid has no size falls off from its centre to its outer one.
TEST(DeformerZones, ZonesOfNoSizeHoldNoVertex) {
  float none[4][4], unit[4][4];
  MAT_Identity(none);
  for (int k = 0; k < 3; ++k) none[k][k] = 0.0f;
  none[3][0] = 10.0f;
  MAT_Identity(unit);
  unit[3][0] = 10.0f;
  struct Case {
    const char* kind;
    bool outerHasSize;
    VERTEX p;
    float value;  // for an incoming weight of 0.7
  };
  const Case cases[] = {
      {"spherezone", false, {0, 0, 0}, 0.0f},       {"spherezone", false, {0.5f, 0, 0}, 0.0f},
      {"spherezone", false, {10, 0, 0}, 0.0f},      {"spherezone", true, {0, 0, 0}, 0.0f},
      {"spherezone", true, {0.5f, 0.5f, 0}, 0.0f},  {"spherezone", true, {10.5f, 0, 0}, 0.35f},
      {"spherezone", true, {10, 0, 0}, 0.7f},       {"spherezone", true, {11.5f, 0, 0}, 0.0f},
      {"capsulezone", false, {0, 0, 0}, 0.0f},      {"capsulezone", false, {0.5f, 0, 0}, 0.0f},
      {"capsulezone", false, {10, 0, 0}, 0.0f},     {"capsulezone", true, {0, 0, 0}, 0.0f},
      {"nullzone", false, {0, 0, 0}, 0.7f},         {"nullzone", false, {0.5f, 0, 0}, 0.7f},
      {"nullzone", false, {10, 0, 0}, 0.7f},
  };
  for (const Case& c : cases) {
    DEDeformerZone z(c.kind);
    z.SetMatrices(none, c.outerHasSize ? unit : none);
    const float got = z.ApplyZone(0.7f, &c.p, 0, false);
    EXPECT_TRUE(std::isfinite(got)) << c.kind << " at " << c.p.x << "," << c.p.y;
    EXPECT_NEAR(got, c.value, 1e-5) << c.kind << (c.outerHasSize ? " with an outer zone" : "") << " at " << c.p.x
                                    << "," << c.p.y;
  }
}

TEST(DeformerZones, InvertSideMirrorsAcrossTheMiddlePlane) {
  DEDeformerZone z("spherezone");
  float inner[4][4], outer[4][4];
  MAT_Identity(inner);
  MAT_Translate(inner, 1, 2, 3);
  MAT_Identity(outer);
  MAT_Scale(outer, 2, 2, 2);
  outer[3][0] = 1;
  z.SetMatrices(inner, outer);
  z.InvertSide();
  VERTEX zero{0, 0, 0}, c;
  MAT_VertTransform(&zero, &c, 1, z.inner);
  EXPECT_FLOAT_EQ(c.x, -1.0f);
  EXPECT_FLOAT_EQ(c.y, 2.0f);
  z.InvertSide();
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(z.inner[r][k], inner[r][k], 1e-6);
      EXPECT_NEAR(z.outer[r][k], outer[r][k], 1e-6);
    }
}

}  // namespace

namespace {

// The chest of the bend fixture: its parent is the figure's root and it has
// no child, so the chain is continued straight: J1 = (0, 0, 0), J4 = (0, 3, 0).
TEST(CurveDeformer, BonesAndParametersFollowTheRestChain) {
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  ASSERT_NE(chest, nullptr);
  DECurveParm* curve = dynamic_cast<DECurveParm*>(chest->CreateCurve());
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->NeighborParent(), nullptr);
  const VERTEX* J = curve->RestPoints();
  const float chain[6] = {-1, 0, 1, 2, 3, 4};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(J[k].y, chain[k]) << k;
  ASSERT_EQ(curve->NumWeights(), 4);
  struct Expect {
    int segment;
    float t;
  };
  // (0,2,0) at the end of the own bone; (0,0.5,0) half-way along the parent
  // bone; (0,1.5,-0.5) half-way along the own bone; (0,1,1) at its origin.
  const Expect want[4] = {{2, 1.0f}, {1, 0.5f}, {2, 0.5f}, {2, 0.0f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(curve->Segments()[i], want[i].segment) << i;
    EXPECT_NEAR(curve->Weights()[i], want[i].t, 1e-6) << i;
  }
  const VERTEX a{0, 2, 0}, origin{0, 0, 0}, d{0, 1, 0};
  EXPECT_FLOAT_EQ(DECurveParm::CalcCurveFactor(&a, &origin, &d, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(DECurveParm::CalcCurveFactor(&a, &origin, &d, 2.0f), 0.5f);

  // Unposed, the curve runs along the straight bones and moves nothing; a
  // channel value of 0 leaves the vertices untouched.
  chest->SetParmValue("xRotate", 0.0f);
  s.scene.GetActorByInternalName("hip:1")->ApplyParms();
  std::vector<VERTEX> verts(chest->Geom()->verts, chest->Geom()->verts + 4);
  curve->DoVertMunge(verts.data(), 4, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(verts[i].x, chest->Geom()->verts[i].x, 1e-4) << i;
    EXPECT_NEAR(verts[i].y, chest->Geom()->verts[i].y, 1e-4) << i;
    EXPECT_NEAR(verts[i].z, chest->Geom()->verts[i].z, 1e-4) << i;
  }
  curve->SetValue(0.0f);
  verts[0] = VERTEX{9, 9, 9};
  curve->DoVertMunge(verts.data(), 4, nullptr);
  EXPECT_FLOAT_EQ(verts[0].x, 9.0f);
  curve->DoVertMunge(verts.data(), 3, nullptr);
  EXPECT_FLOAT_EQ(verts[0].y, 9.0f);
}

}  // namespace

namespace {

// The chest's joint gets a hidden, flipped counterpart on the hip that takes
// its angles and zones and points back to it; removing it deletes the
// counterpart and drops the hip from the joint's other actors.
TEST(JointCounterparts, CloneAndRemoveOnTheOtherActor) {
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  DEActor3D* hip = s.scene.GetActorByInternalName("hip:1");
  ASSERT_TRUE(chest && hip);
  DEJointParm* joint = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  joint->SetJointAngles(250, 170, 80, 10);
  joint->SetBulgeValue(0, 0.3f);
  joint->AddZone("nullzone");
  const long before = hip->NumParms();

  DEJointParm* c = dynamic_cast<DEJointParm*>(DECloneDeformToOtherActor(joint, hip, false));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(hip->NumParms(), before + 1);
  EXPECT_EQ(c->Actor(), hip);
  EXPECT_EQ(c->FirstOtherActor(), chest);
  EXPECT_EQ(c->PrimaryDeformer(), joint);
  EXPECT_TRUE(c->Flags() & kParmFlipped);
  EXPECT_TRUE(c->Flags() & kParmHidden);
  EXPECT_EQ(c->Code(), 30);
  EXPECT_STREQ(c->GetInternalName(), "chest_jointx");
  float a[4];
  c->GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
  EXPECT_FLOAT_EQ(a[0], 250);
  EXPECT_FLOAT_EQ(a[3], 10);
  EXPECT_FLOAT_EQ(c->BulgeValue(0), 0.3f);
  EXPECT_EQ(c->NumZoneRecords(), 1);
  EXPECT_EQ(c->NumWeights(), hip->Geom()->numbVerts);
  EXPECT_FLOAT_EQ(c->Center()[1], 1.0f);  // the chest's origin
  EXPECT_EQ(joint->FirstOtherActor(), hip);

  DERemoveDeformerFromOtherActor(joint, hip);
  EXPECT_EQ(hip->NumParms(), before);
  EXPECT_EQ(joint->FirstOtherActor(), nullptr);

  // Channels that are not joints or twists get no counterpart.
  DESmoothTranParm other;
  EXPECT_EQ(DECloneDeformToOtherActor(&other, hip, false), nullptr);
  EXPECT_EQ(DECloneDeformToOtherActor(nullptr, hip, false), nullptr);
}

}  // namespace

namespace {

// A straight joint on the figure's root has no reference actor to measure
// its turn against: its vertices stay as they are.
TEST(JointBending, MissingReferenceActorSkipsTheBend) {
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEActor3D* hip = s.scene.GetActorByInternalName("hip:1");
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  ASSERT_TRUE(hip && chest && hip->Geom());
  hip->SetParmValue("xRotate", 45.0f);
  hip->ApplyParms();
  DEJointParm j;
  const VERTEX centre{0, 0, 0};
  j.IJoint(chest, "rootjoint", 1, 30, hip, 0, hip->Geom(), &centre, 0, 0, 0, 0, 0, 0.1f);
  ASSERT_EQ(j.NumWeights(), hip->Geom()->numbVerts);
  EXPECT_FLOAT_EQ(j.Weights()[1], 1.0f);
  std::vector<VERTEX> verts(hip->Geom()->verts, hip->Geom()->verts + hip->Geom()->numbVerts);
  j.DoVertMunge(verts.data(), static_cast<int>(verts.size()), nullptr);
  for (size_t i = 0; i < verts.size(); ++i) {
    EXPECT_FLOAT_EQ(verts[i].y, hip->Geom()->verts[i].y) << i;
    EXPECT_FLOAT_EQ(verts[i].z, hip->Geom()->verts[i].z) << i;
  }
}

}  // namespace

namespace {

TEST(WeightMaps, InterpolationPrefersTheVertexOfTheSameIndex) {
  // Two sources at the same place: destination 1 takes the value of source 1.
  const VERTEX src[] = {{0, 0, 0}, {0, 0, 0}, {2, 0, 0}};
  const VERTEX dst[] = {{0, 0, 0}, {0, 0, 0}, {-2, 0, 0}};
  DEWeightMap map("m");
  const float values[] = {0.2f, 0.7f, 0.9f};
  map.SetValues(values, 3);
  float* out = DEInterpolateWeightMapToWeights(src, 3, &map, dst, 3, false, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_FLOAT_EQ(out[0], 0.2f);
  EXPECT_FLOAT_EQ(out[1], 0.7f);
  std::free(out);
  // Mirrored, the source at x = 2 lands on the destination at x = -2.
  out = DEInterpolateWeightMapToWeights(src, 3, &map, dst, 3, true, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_FLOAT_EQ(out[2], 0.9f);
  std::free(out);
}

// Mirrored across the body, the maps of a y or z joint change sides; those
// of an x joint keep them.
TEST(JointBulges, CopyBulgeMapsSwapsSidesWhenMirrored) {
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  ASSERT_NE(chest, nullptr);
  DEJointParm* sources[2] = {dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx")),
                             dynamic_cast<DEJointParm*>(chest->CreateJoint(1))};
  const float values[] = {0.1f, 0.2f, 0.3f, 0.4f};
  for (DEJointParm* src : sources) {
    ASSERT_NE(src, nullptr);
    DEWeightMap* left = chest->AddWeightMap(src->BulgeWeightMapName(0).c_str());
    left->SetValues(values, 4);
    src->SetBulgeWeightMap(0, left);
  }
  DEJointParm* j = dynamic_cast<DEJointParm*>(chest->CreateJoint(2));
  ASSERT_NE(j, nullptr);
  struct Case {
    int source;  // 0 the x joint, 1 the y joint
    bool mirror;
    int side;    // the side that receives the source's left map
  };
  const Case cases[] = {{1, true, 1}, {0, true, 0}, {1, false, 0}};
  for (const Case& c : cases) {
    j->ClearBulgeWeightMap(0);
    j->ClearBulgeWeightMap(1);
    j->CopyBulgeMaps(sources[c.source], c.mirror);
    DEWeightMap* got = j->BulgeWeightMap(c.side);
    ASSERT_NE(got, nullptr) << c.source << " " << c.mirror;
    EXPECT_EQ(j->BulgeWeightMap(1 - c.side), nullptr);
    ASSERT_EQ(got->NumValues(), 4);
    // All chest vertices lie on x = 0, so mirroring keeps them in place.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got->Value(i), values[i]) << c.source << " " << i;
  }
}

}  // namespace

namespace {

TEST(DeformerBase, CurrentZoneClampsAndDeletes) {
  DEJointParm j;
  EXPECT_EQ(j.CurrentZone(), nullptr);
  EXPECT_EQ(j.CurrentZoneIndex(), -1);
  DEDeformerZone* a = j.AddZone("spherezone");
  DEDeformerZone* b = j.AddZone("nullzone");
  DEDeformerZone* c = j.AddZone("weightmapzone");
  EXPECT_EQ(j.SetCurrentZoneByIndex(-1), nullptr);
  EXPECT_EQ(j.CurrentZoneIndex(), 2);
  EXPECT_EQ(j.SetCurrentZoneByIndex(5), nullptr);
  EXPECT_EQ(j.CurrentZone(), c);
  EXPECT_EQ(j.GetZoneByIndex(3), nullptr);
  EXPECT_TRUE(j.HasWeightMapZone());
  EXPECT_EQ(j.LastWeightMapZone(), c);
  c->active = 0;
  EXPECT_EQ(j.LastWeightMapZone(), nullptr);
  j.DeleteCurrentZone();
  EXPECT_EQ(j.NumZoneRecords(), 2);
  EXPECT_EQ(j.CurrentZoneIndex(), 1);
  j.SetCurrentZoneByIndex(0);
  j.DeleteCurrentZone();
  ASSERT_EQ(j.NumZoneRecords(), 1);
  EXPECT_EQ(j.ZoneAt(0), b);
  EXPECT_EQ(j.CurrentZoneIndex(), 0);
  (void)a;
  j.DeleteZones();
  EXPECT_EQ(j.CurrentZone(), nullptr);
}

// The zone list cut short from its end keeps the index of a zone that is no
// longer there; sphere matrices and a null-zone sphere then go to the zone
// the index is clamped to, as every other current-zone call takes it.
TEST(DeformerBase, SphereFactorsAfterTheLastZonesAreDeleted) {
  float inner[4][4], outer[4][4], null[4][4];
  MAT_Identity(inner);
  MAT_Identity(outer);
  MAT_Identity(null);
  inner[3][0] = 0.25f;
  outer[3][0] = 0.5f;
  null[3][1] = 2.0f;
  struct Case {
    const char* kinds[3];
    int cut;      // zones deleted from the end
    int takesAt;  // the zone that takes the matrices; -1 when none does
  };
  {
    SCOPED_TRACE("sphere factors");
    const Case cases[] = {
        {{"spherezone", "capsulezone", "nullzone"}, 1, 1},
        {{"capsulezone", "spherezone", "weightmapzone"}, 1, 1},
        {{"spherezone", "nullzone", "nullzone"}, 2, 0},
        {{"nullzone", "nullzone", "spherezone"}, 1, -1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.kinds[0]) + " " + c.kinds[1] + " " + c.kinds[2] + ", cut " + std::to_string(c.cut));
      DEJointParm j;
      for (const char* kind : c.kinds) j.AddZone(kind)->active = 0;
      for (int i = 0; i < c.cut; ++i) j.DeleteLastZone();
      const int left = 3 - c.cut;
      j.SetSphereFactors(inner, outer, true);
      ASSERT_EQ(j.NumZoneRecords(), left);
      for (int i = 0; i < left; ++i) {
        const DEDeformerZone* z = j.ZoneAt(i);
        const bool took = i == c.takesAt;
        if (took) {
          EXPECT_TRUE(z->active);
        }
        EXPECT_FLOAT_EQ(z->inner[3][0], took ? 0.25f : 0.0f) << i;
        EXPECT_FLOAT_EQ(z->outer[3][0], took ? 0.5f : 0.0f) << i;
      }
    }
  }
  {
    SCOPED_TRACE("null-zone sphere");
    const Case cases[] = {
        {{"spherezone", "nullzone", "capsulezone"}, 1, 1},
        {{"nullzone", "spherezone", "nullzone"}, 2, 0},
        {{"nullzone", "spherezone", "capsulezone"}, 1, 2},  // appended
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.kinds[0]) + " " + c.kinds[1] + " " + c.kinds[2] + ", cut " + std::to_string(c.cut));
      DEJointParm j;
      for (const char* kind : c.kinds) j.AddZone(kind)->active = 0;
      for (int i = 0; i < c.cut; ++i) j.DeleteLastZone();
      const int left = 3 - c.cut;
      j.SetNullZoneSphere(null, true);
      ASSERT_EQ(j.NumZoneRecords(), std::max(left, c.takesAt + 1));
      for (int i = 0; i < j.NumZoneRecords(); ++i) {
        const DEDeformerZone* z = j.ZoneAt(i);
        const bool took = i == c.takesAt;
        EXPECT_EQ(z->active != 0, took) << i;
        if (took) {
          EXPECT_TRUE(z->IsKind("nullzone"));
        }
        EXPECT_FLOAT_EQ(z->inner[3][1], took ? 2.0f : 0.0f) << i;
      }
    }
  }
}

// An actor without geometry, origin (0, 0, 0) and end point (0, 1, 0): the
// box is -1..1, the sphere 2.5 across at (0, 1, 0), the outer one 3.25.
TEST(DeformerBase, DefaultZoneIsPlacedOverTheActor) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
  ASSERT_NE(a, nullptr);
  a->SetEndPoint(0, 1, 0);
  {
    DEJointParm j;
    j.IJoint(nullptr, "j", 1, 30, a, 0, nullptr, nullptr, 270, 180, 90, 0, 0, 0.1f);
    j.SetZoneActive(1);
    ASSERT_EQ(j.NumZoneRecords(), 1);
    DEDeformerZone* z = j.ZoneAt(0);
    EXPECT_TRUE(z->IsKind("spherezone"));
    EXPECT_TRUE(z->active);
    long gimbal[3] = {0, 1, 2};
    a->GetGimbal(gimbal);
    if (gimbal[0] == 0) {
      EXPECT_FLOAT_EQ(z->inner[0][0], 2.5f);
      EXPECT_FLOAT_EQ(z->outer[0][0], 3.25f);
    }
    EXPECT_FLOAT_EQ(z->inner[3][0], 0.0f);
    EXPECT_FLOAT_EQ(z->inner[3][1], 1.0f);
    EXPECT_FLOAT_EQ(z->inner[3][2], 0.0f);
    j.SetZoneActive(0);
    EXPECT_FALSE(j.ZoneActive());
    EXPECT_FALSE(j.NeedsActor(a));
    j.SetMatrixActor(a);
    EXPECT_TRUE(j.NeedsActor(a));
  }  // the channel goes before its actor
  delete a;
}

}  // namespace

namespace {

TEST(DeformerPairing, CounterpartsAreFoundOnTheOtherActor) {
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  DEActor3D* hip = s.scene.GetActorByInternalName("hip:1");
  ASSERT_TRUE(chest && hip);
  DEJointParm* joint = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->GetOtherDeformerParm(hip), nullptr);
  DEJointParm* c = dynamic_cast<DEJointParm*>(DECloneDeformToOtherActor(joint, hip, false));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(joint->GetOtherDeformerParm(hip), c);
  EXPECT_EQ(c->GetOtherDeformerParm(chest), joint);  // the primary on its own actor
  EXPECT_EQ(joint->GetOtherDeformerParm(nullptr), nullptr);
  // The bulge maps of the joint are made on its counterpart too.
  joint->SetProcessBulges(1);
  joint->RecalcZones();
  c->SetProcessBulges(1);
  c->RecalcZones();
  joint->CreateBulgeWeightMap(0, true);
  EXPECT_NE(joint->BulgeWeightMap(0), nullptr);
  EXPECT_NE(c->BulgeWeightMap(0), nullptr);
  EXPECT_NE(hip->GetWeightMapByName(c->BulgeWeightMapName(0).c_str()), nullptr);
}

}  // namespace

namespace {

TEST(DeformerBase, UndoRestoresCentreAndZones) {
  DEJointParm j;
  j.SetCenter(1, 2, 3);
  DEDeformerZone* z = j.AddZone("spherezone");
  z->inner[3][0] = 5;
  j.RememberForUndo();
  EXPECT_TRUE(j.DeformerSameAsRemembered());
  j.SetCenter(4, 5, 6);
  z->inner[3][0] = 7;
  z->active = 0;
  EXPECT_FALSE(j.DeformerSameAsRemembered());
  j.Undo(1);
  EXPECT_FLOAT_EQ(j.Center()[0], 1.0f);
  EXPECT_FLOAT_EQ(j.ZoneAt(0)->inner[3][0], 5.0f);
  EXPECT_EQ(j.ZoneAt(0)->active, 0);  // not part of the undo
  j.Undo(1);  // an exchange: back to the edit
  EXPECT_FLOAT_EQ(j.Center()[0], 4.0f);
  EXPECT_FLOAT_EQ(j.ZoneAt(0)->inner[3][0], 7.0f);
  // A zone list that changed since is left alone.
  j.AddZone("nullzone");
  j.Undo(0);
  EXPECT_FLOAT_EQ(j.ZoneAt(0)->inner[3][0], 7.0f);
}

}  // namespace

namespace {

// The reading fixture's chest turned 90 degrees about x at the hip joint.
// It has no origin channels, so the chest turns about the world origin while
// its joint bends about the centre (0.5, 1, 0). All its vertices lie at 0 or
// 90 degrees about that centre, outside the joint's falloff (angles 90, 180,
// 270): weight 0. The joint takes back the chest's own turn about the
// centre, so each vertex v ends at v - c + R(c) with R(c) = (0.5, 0, 1),
// that is v + (0, -1, 1), and then follows the hip: a turn of 90 about y
// ((x, y, z) -> (z, y, -x)) and a move of 2 along x.
TEST(JointBending, ReadingFixtureChestTurnedAtTheHip) {
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_hcb.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEActor3D* hip = s.scene.GetActorByInternalName("hip:1");
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  ASSERT_TRUE(hip && chest && chest->Geom());
  DEJointParm* joint = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  ASSERT_EQ(joint->NumWeights(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(joint->Weights()[i], 0.0f) << i;
  chest->SetParmValue("xRotate", 90.0f);
  hip->ApplyParms();
  VERTEX* w = chest->WorldSpaceVerts();
  ASSERT_NE(w, nullptr);
  struct Expect {
    VERTEX rest, world;
  };
  const Expect want[] = {
      {{0, 1, 0}, {3, 0, 0}}, {{1, 1, 0}, {3, 0, -1}}, {{1, 2, 0}, {3, 1, -1}}, {{0, 2, 0}, {3, 1, 0}}};
  for (int i = 0; i < 4; ++i) {
    const VERTEX& r = chest->Geom()->verts[i];
    const Expect* e = nullptr;
    for (const Expect& x : want)
      if (x.rest.x == r.x && x.rest.y == r.y && x.rest.z == r.z) e = &x;
    ASSERT_NE(e, nullptr) << i;
    EXPECT_NEAR(w[i].x, e->world.x, 1e-4) << i;
    EXPECT_NEAR(w[i].y, e->world.y, 1e-4) << i;
    EXPECT_NEAR(w[i].z, e->world.z, 1e-4) << i;
  }
}

}  // namespace

namespace {

TEST(JointCounterparts, CopyFromTheOtherSideMirrors) {
  struct Case {
    int code;
    int mirrorAngles;
    float angles[4];  // expected file-form angles
    float bulges[4];  // expected amounts after copying (1, 2, 3, 4)
    float twist[2];
  };
  // Source: angles 270, 180, 90 with reference 0 (file form 360), twist
  // range 0.2 .. 0.6, bulge amounts 1, 2, 3, 4. Mirrored, (180 - ref,
  // 180 - a2, 180 - a1, 180 - a0) = (-180, 90, 0, -90) made legal reads back
  // as 180, 90, 0 with reference 270; an x joint keeps its bulge sides, a y
  // joint exchanges them.
  const Case cases[] = {
      {30, 1, {180, 90, 0, 270}, {1, 2, 3, 4}, {0.2f, 0.6f}},
      {31, 0, {270, 180, 90, 360}, {4, 3, 2, 1}, {-0.2f, -0.6f}},
  };
  for (const Case& c : cases) {
    DEJointParm src, dst;
    src.IJoint(nullptr, "s", 1, c.code, nullptr, 0, nullptr, nullptr, 270, 180, 90, 0, 0, 0.1f);
    dst.IJoint(nullptr, "d", 1, c.code, nullptr, 0, nullptr, nullptr, 270, 180, 90, 0, 0, 0.1f);
    src.SetTwistRange(0.2f, 0.6f);
    for (int k = 0; k < 4; ++k) src.SetBulgeValue(k, static_cast<float>(k + 1));
    src.SetCenter(1, 2, 3);
    DEDeformerZone* z = src.AddZone("spherezone");
    float inner[4][4], outer[4][4];
    MAT_Translate(inner, 2, 0, 0);
    MAT_Translate(outer, 2, 0, 0);
    z->SetMatrices(inner, outer);
    dst.CopyDataFromOtherSide(&src, c.mirrorAngles);
    float a[4];
    dst.GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(std::fmod(a[k], 360.0f), std::fmod(c.angles[k], 360.0f), 1e-4) << c.code << " " << k;
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(dst.BulgeValue(k), c.bulges[k]) << c.code << " " << k;
    EXPECT_FLOAT_EQ(dst.TwistRange()[0], c.twist[0]);
    EXPECT_FLOAT_EQ(dst.TwistRange()[1], c.twist[1]);
    EXPECT_FLOAT_EQ(dst.Center()[0], -1.0f);
    ASSERT_EQ(dst.NumZoneRecords(), 1);
    EXPECT_FLOAT_EQ(dst.ZoneAt(0)->inner[3][0], -2.0f);
  }
}

}  // namespace

namespace {

// Merging bakes the weights of the zones into a replacing weight-map zone:
// the weights stay as they were, and now come from the map alone.
TEST(DeformerPairing, MergeZonesIntoAWeightMap) {
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  ASSERT_NE(chest, nullptr);
  DEJointParm* joint = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  for (float scale : {1.2f, 3.0f}) {
    DEDeformerZone* z = joint->AddZone("spherezone");
    float inner[4][4], outer[4][4];
    MAT_Scale(inner, scale, scale, scale);
    MAT_Scale(outer, 2 * scale, 2 * scale, 2 * scale);
    inner[3][1] = outer[3][1] = 1.0f;
    z->SetMatrices(inner, outer);
  }
  joint->RecalcZones();
  const std::vector<float> before(joint->Weights(), joint->Weights() + joint->NumWeights());
  DEDeformerZone* merged = joint->MergeZonesToWeightMap(nullptr, false, "M");
  ASSERT_NE(merged, nullptr);
  ASSERT_EQ(joint->NumZoneRecords(), 3);
  EXPECT_EQ(joint->ZoneAt(2), merged);
  EXPECT_TRUE(merged->IsKind("weightmapzone"));
  EXPECT_EQ(merged->math, 2);
  EXPECT_EQ(merged->mapName, "M");
  DEWeightMap* map = chest->GetWeightMapByName("M");
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->NumValues(), 4);
  joint->RecalcZones();
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(map->Value(i), before[static_cast<size_t>(i)]) << i;
    EXPECT_FLOAT_EQ(joint->Weights()[i], before[static_cast<size_t>(i)]) << i;
  }
  // Now the map alone decides.
  map->Values()[0] = 0.25f;
  joint->RecalcZones();
  EXPECT_FLOAT_EQ(joint->Weights()[0], 0.25f);
}

}  // namespace

namespace {

TEST(DeformerPairing, SymmetrifyMirrorsTheZoneMaps) {
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEActor3D* hip = s.scene.GetActorByInternalName("hip:1");
  ASSERT_NE(hip, nullptr);
  // The hip's vertices: (0, 0, 0), (1, 0, 0), (1, 1, 0); none at negative x,
  // so copying the positive side onto the negative changes nothing, while a
  // primary-less channel without zones is left alone.
  DEJointParm j;
  j.IJoint(nullptr, "j", 1, 30, hip, 0, hip->Geom(), nullptr, 270, 180, 90, 0, 0, 0.1f);
  j.Symmetrify(1);
  DEDeformerZone* z = j.AddZone("weightmapzone");
  z->mapName = "sym";
  DEWeightMap* map = hip->AddWeightMap("sym");
  const float values[] = {0.1f, 0.2f, 0.3f};
  map->SetValues(values, 3);
  j.Symmetrify(1);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(map->Value(i), values[i]) << i;
  // Copying the negative side onto the positive: the sources are the
  // mirror images, so (1, 0, 0) finds 0.1, 0.2 and 0.3 at squared distances
  // 1, 4 and 5 (weights 0.80001, 0.20001, 0.00001).
  j.Symmetrify(-1);
  EXPECT_FLOAT_EQ(map->Value(0), 0.1f);  // x = 0 keeps its value
  EXPECT_NEAR(map->Value(1), (0.80001 * 0.1 + 0.20001 * 0.2 + 0.00001 * 0.3) / 1.00003, 1e-5);
}

}  // namespace

namespace {

// A bend joint "Bend" (internal name "jointx") of the chest against the hip.
DEJointParm* ChestJoint(figtest::FigureScene& f) {
  DEJointParm* joint = dynamic_cast<DEJointParm*>(DEScene::CreateObject(81, &f.scene, nullptr));
  const VERTEX centre{0.5f, 1.0f, 0.0f};
  joint->IJoint(f.hip, "Bend", 1, 30, f.chest, 0, f.chest->Geom(), &centre, 270, 180, 90, 0, 0, 0.1f);
  joint->SetInternalName("jointx");
  f.chest->AddParm(joint, false);
  return joint;
}

// Bulge channels drive a joint's bulge amounts; a counterpart's channel
// follows its primary's.
TEST(JointBulges, BulgeChannelsOfAJointAndItsCounterpart) {
  figtest::FigureScene f;
  const VERTEX centre{0.5f, 1.0f, 0.0f};
  DEJointParm* joint = ChestJoint(f);
  // Codes outside 112-115 make nothing.
  for (int code : {111, 116, 30}) EXPECT_EQ(joint->SetupBulgeChannel(code), nullptr) << code;
  DEBulgeParm* b = joint->SetupBulgeChannel(114);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->GetName(), "Bend_BulgeLeftNeg");
  EXPECT_TRUE(b->Flags() & kParmHidden);
  EXPECT_EQ(b->Actor(), f.chest);
  EXPECT_EQ(f.chest->Parms().GetAt(0), b);  // prepended
  EXPECT_EQ(DEFindJointBulgeParm(joint, 114), b);
  EXPECT_EQ(DEFindJointBulgeParm(joint, 112), nullptr);
  EXPECT_EQ(DEFindJointBulgeParm(nullptr, 114), nullptr);

  DEJointParm* half = dynamic_cast<DEJointParm*>(DECloneDeformToOtherActor(joint, f.hip, false));
  ASSERT_NE(half, nullptr);
  DEBulgeParm* hb = half->SetupBulgeChannel(114);
  ASSERT_NE(hb, nullptr);
  ASSERT_EQ(hb->NumValueOperations(), 1);
  EXPECT_EQ(hb->ValueOperations()->GetAt(0)->OtherParm(), b);
  b->SetValue(0.6f);
  b->DoFunction(1.0f);
  hb->DoFunction(1.0f);
  EXPECT_FLOAT_EQ(joint->BulgeValue(2), 0.6f);
  EXPECT_FLOAT_EQ(half->BulgeValue(2), 0.6f);

  // Copying: a channel exists on this joint exactly where src has one.
  DEJointParm* other = dynamic_cast<DEJointParm*>(DEScene::CreateObject(81, &f.scene, nullptr));
  other->IJoint(f.chest, "Other", 1, 30, f.head, 0, f.head->Geom(), &centre, 270, 180, 90, 0, 0, 0.1f);
  f.head->AddParm(other, false);
  other->CopyAnimatingBulge(joint, 114);
  DEBulgeParm* ob = DEFindJointBulgeParm(other, 114);
  ASSERT_NE(ob, nullptr);
  other->CopyAnimatingBulge(joint, 114);
  EXPECT_EQ(DEFindJointBulgeParm(other, 114), ob);  // kept, not made again
  other->CopyAnimatingBulge(joint, 112);
  EXPECT_EQ(DEFindJointBulgeParm(other, 112), nullptr);
  f.chest->DeleteParm(b, true);
  other->CopyAnimatingBulge(joint, 114);
  EXPECT_EQ(DEFindJointBulgeParm(other, 114), nullptr);
}

}  // namespace

namespace {

// A bulge map draws further points from the same-side bulge maps of its
// joint's counterparts; other maps from the figure's same-named maps.
TEST(WeightMaps, TransferDrawsOnTheCounterpartsBulgeMaps) {
  figtest::FigureScene f;
  DEJointParm* joint = ChestJoint(f);
  DEJointParm* half = dynamic_cast<DEJointParm*>(DECloneDeformToOtherActor(joint, f.hip, false));
  ASSERT_NE(half, nullptr);
  DEWeightMap* mine = f.chest->AddWeightMap(joint->BulgeWeightMapName(0).c_str());
  joint->SetBulgeWeightMap(0, mine);
  const float chestValues[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  mine->SetValues(chestValues, 4);
  DEWeightMap* theirs = f.hip->AddWeightMap(half->BulgeWeightMapName(0).c_str());
  half->SetBulgeWeightMap(0, theirs);
  const float hipValues[4] = {0.9f, 0.9f, 0.9f, 0.9f};
  theirs->SetValues(hipValues, 4);
  EXPECT_STREQ(theirs->Name().c_str(), "bulgeLeft_chest_jointx");

  // A point on the hip's bottom edge, far from the chest.
  const VERTEX at{0, 0, 0};
  const GEOM* g = f.chest->Geom();
  struct Case {
    DEFigure* figure;
    DEActor3D* actor;
    bool all;
    float expected;
  };
  const Case cases[] = {{f.figure, f.chest, true, 0.9f},
                        {nullptr, f.chest, true, 0.5f},
                        {f.figure, nullptr, true, 0.5f},
                        {f.figure, f.chest, false, 0.5f}};
  for (const Case& k : cases) {
    DESetWeightMapInterpolateAllActors(k.all);
    float* w = DEInterpolateWeightMapToWeights(g->verts, 4, mine, &at, 1, false, k.figure, k.actor);
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w[0], k.expected, 1e-5) << (k.figure != nullptr) << (k.actor != nullptr) << k.all;
    free(w);
  }
  DESetWeightMapInterpolateAllActors(true);
  // The counterpart's map names the primary, whose other actors hold only
  // that map itself: nothing is added.
  const VERTEX top{0, 2, 0};
  float* w = DEInterpolateWeightMapToWeights(f.hip->Geom()->verts, 4, theirs, &top, 1, false, f.figure, f.hip);
  EXPECT_NEAR(w[0], 0.9f, 1e-5);
  free(w);
}

}  // namespace

namespace {

// Weight-map zones of a joint, their maps named with line breaks, and with
// and without a leading quote: the saved scene reads back with each zone
// naming its own map as the actor's block names it (the breaks as blanks,
// the quote kept), and each map holding its own values.
TEST(JointZones, WeightMapNamesWithLineBreaksOrLeadingQuotesStayBoundToTheirMaps) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/figure_bend.obj", testsupport::ReadBytes(kData + "figure_bend.obj"));
  const struct {
    const char* name;
    const char* read;
    float value;
  } maps[] = {{"paint\nA", "paint A", 0.25f}, {"paint\r\nB", "paint  B", 0.75f},
              {"\"paint", "\"paint", 0.5f}, {"paint", "paint", 1.0f}};
  const std::string path = folder.Path() + "/saved.dv3";
  {
    BendScene s;
    ASSERT_EQ(s.scene.ReadScript((kData + "figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
    ASSERT_NE(chest, nullptr);
    auto* joint = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx"));
    ASSERT_NE(joint, nullptr);
    for (const auto& m : maps) {
      DEDeformerZone* z = joint->AddZone("weightmapzone");
      z->mapName = m.name;
      const float values[] = {m.value, m.value, m.value, m.value};
      chest->AddWeightMap(m.name)->SetValues(values, 4);
    }
    std::string error;
    ASSERT_TRUE(DESaveSceneFile(&s.scene, path.c_str(), false, &error)) << error;
  }
  BendScene s;
  ASSERT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 1, 0, 1), 0);
  DEActor3D* chest = s.scene.GetActorByInternalName("chest:1");
  ASSERT_NE(chest, nullptr);
  auto* joint = dynamic_cast<DEJointParm*>(chest->FindParmByInternalName("jointx"));
  ASSERT_NE(joint, nullptr);
  std::vector<DEDeformerZone*> zones;
  for (long i = 0; i < joint->NumZoneRecords(); ++i)
    if (joint->ZoneAt(static_cast<int>(i))->IsKind("weightmapzone")) zones.push_back(joint->ZoneAt(static_cast<int>(i)));
  ASSERT_EQ(zones.size(), 4u) << testsupport::ReadBytes(path);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(maps[i].read);
    EXPECT_EQ(zones[i]->mapName, maps[i].read);
    DEWeightMap* map = chest->GetWeightMapByName(maps[i].read);
    ASSERT_NE(map, nullptr);
    ASSERT_GE(map->NumValues(), 1);
    EXPECT_FLOAT_EQ(map->Values()[0], maps[i].value);
  }
}

}  // namespace
