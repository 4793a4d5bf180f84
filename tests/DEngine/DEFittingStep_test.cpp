// The fitting run: phase changes, the prefit push, resets and the goal
// vectors, on small quad props.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEFittingSimulation.h"
#include "DEFittingSimulationManager.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEScene.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "GEOM_Primitives.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// A "garment" quad fitted over a "body" quad in the same place.
class FittingStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (DEActor3D** prop : {&garment, &body}) {
      *prop = s.AddActor(prop == &garment ? "garment" : "body");
      (*prop)->SetGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr));
      ASSERT_NE((*prop)->Geom(), nullptr);
    }
    sim = s.scene.FittingSimulationManager()->CreateNewSimulation("Fit");
    ASSERT_NE(sim, nullptr);
    sim->fIterations = 3;
    sim->SetSourceFigure(garment);
    sim->SetTargetFigure(body);
    start.assign(Verts(), Verts() + Count());
  }
  // The garment becomes a cube of side 2 (three ring neighbours per corner).
  void UseCubeGarment() {
    VERTEX c{0, 0, 0};
    garment->SetGeom(GEOM_Cube(c, 2.0f));
    sim->SetSourceFigure(nullptr);
    sim->SetSourceFigure(garment);
  }
  VERTEX* Verts() { return sim->fSourceProp->Geom()->verts; }
  long Count() { return sim->fSourceProp->Geom()->numbVerts; }
  // A new choreo set that pushes along +y at full strength.
  DEFittingChoreoSet* UpwardSet() {
    DEFittingChoreoSet* set = sim->CreateNewChoreoSet();
    if (!set) return nullptr;
    set->fType = DEFittingChoreoSet::kDirection;
    set->fDirVector[0] = 0, set->fDirVector[1] = 1, set->fDirVector[2] = 0;
    set->fDirMagnitude = 1;
    return set;
  }
  void AllOff() {
    sim->fPrefitOn = sim->fTightenOn = sim->fSmoothOn = sim->fSoftFeatureOn = sim->fRigidFeatureOn = false;
  }
  // Steps until the run stops; the number of steps taken (at most limit).
  int RunToEnd(int limit = 100) {
    int steps = 0;
    while (sim->fRunning && steps < limit) {
      sim->StepSimulation(false);
      ++steps;
    }
    return steps;
  }
  void ExpectAtStart() {
    for (long i = 0; i < Count(); ++i) {
      EXPECT_FLOAT_EQ(Verts()[i].x, start[static_cast<size_t>(i)].x) << i;
      EXPECT_FLOAT_EQ(Verts()[i].y, start[static_cast<size_t>(i)].y) << i;
      EXPECT_FLOAT_EQ(Verts()[i].z, start[static_cast<size_t>(i)].z) << i;
    }
  }

  ChannelScene s;
  DEActor3D* garment = nullptr;
  DEActor3D* body = nullptr;
  DEFittingSimulation* sim = nullptr;
  std::vector<VERTEX> start;
};

// Every component off: four phase changes after the start, then the run
// stops with the geometry unchanged. Switched-on components without anything
// to do (no choreo set, no weight-map counts) behave the same.
TEST_F(FittingStepTest, PhaseChangesOnlyWhenNothingToDo) {
  for (bool allOff : {true, false}) {
    SCOPED_TRACE(allOff);
    if (allOff) AllOff();
    sim->StartSimulation(false);
    ASSERT_TRUE(sim->fRunning);
    EXPECT_EQ(sim->fPhase, 0);
    EXPECT_EQ(sim->fIterationCounter, 3);
    EXPECT_EQ(RunToEnd(), 4);
    EXPECT_FALSE(sim->fRunning);
    EXPECT_EQ(sim->fPhase, 3);
    ExpectAtStart();
  }
}

// Prefit with one direction set: every step places each vertex 0.001 above
// its cached position (no accumulation); the run takes N + 1 steps in the
// prefit phase plus the three remaining phase changes; a restart resets.
TEST_F(FittingStepTest, PrefitPushesAlongDirectionWithoutAccumulating) {
  AllOff();
  sim->fPrefitOn = true;
  DEFittingChoreoSet* set = UpwardSet();
  ASSERT_NE(set, nullptr);
  set->fReverse = false;
  DEWeightMap* map = set->AllocateWeightMap();
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->NumValues(), 4);
  EXPECT_EQ(map->Values()[0], 0.0f) << "a new set pushes nothing until painted";
  for (long i = 0; i < 4; ++i) map->Values()[i] = 1.0f;
  sim->StartSimulation(false);
  sim->StepSimulation(false);  // phase change into prefit
  EXPECT_EQ(sim->fPhase, 1);
  EXPECT_EQ(sim->fIterationCounter, 0);
  for (int step = 0; step < 3; ++step) {
    sim->StepSimulation(false);
    for (long i = 0; i < Count(); ++i) EXPECT_NEAR(Verts()[i].y, start[static_cast<size_t>(i)].y + 0.001f, 1e-6f);
  }
  EXPECT_EQ(RunToEnd(), 3);
  EXPECT_FALSE(sim->fRunning);
  // Reversed, the push goes the other way; a start first resets.
  set->fReverse = true;
  sim->StartSimulation(false);
  ExpectAtStart();
  sim->StepSimulation(false);
  sim->StepSimulation(false);
  for (long i = 0; i < Count(); ++i) EXPECT_NEAR(Verts()[i].y, start[static_cast<size_t>(i)].y - 0.001f, 1e-6f);
  sim->StopSimulation(false);
  EXPECT_EQ(sim->fPhase, 1);  // stopping keeps phase and counter
  sim->StepSimulation(false);
  EXPECT_EQ(sim->fIterationCounter, 1);
  sim->ClearSimulation(false);
  ExpectAtStart();
}

// The garment's mesh is replaced by one of more vertices during the prefit
// phase: the next step pushes the new mesh from its own positions (the cache
// of the old mesh is not read past its end, nor mixed into the new one), and
// the goal vectors are sized and computed for the new mesh.
TEST_F(FittingStepTest, MeshReplacedDuringPrefitIsPushedFromItsOwnPositions) {
  AllOff();
  sim->fPrefitOn = true;
  DEFittingChoreoSet* set = UpwardSet();
  ASSERT_NE(set, nullptr);
  sim->StartSimulation(false);
  sim->StepSimulation(false);  // phase change into prefit
  sim->StepSimulation(false);
  ASSERT_EQ(sim->fPhase, 1);

  VERTEX centre{5, 5, 5};
  garment->SetGeom(GEOM_Cube(centre, 2.0f));
  ASSERT_EQ(Count(), 8);
  const std::vector<VERTEX> cube(Verts(), Verts() + Count());
  DEWeightMap* map = set->AllocateWeightMap();
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->NumValues(), 8);
  for (long i = 0; i < 8; ++i) map->Values()[i] = 1.0f;
  sim->StepSimulation(false);
  for (long i = 0; i < Count(); ++i) {
    SCOPED_TRACE(i);
    const VERTEX& was = cube[static_cast<size_t>(i)];
    EXPECT_NEAR(Verts()[i].x, was.x, 1e-5f);
    EXPECT_NEAR(Verts()[i].y, was.y + 0.001f, 1e-5f);
    EXPECT_NEAR(Verts()[i].z, was.z, 1e-5f);
  }
  // Straight after the quad comes back (fewer vertices again), every goal is
  // computed for the mesh as it is.
  garment->SetGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr));
  ASSERT_EQ(Count(), 4);
  sim->CalcTargetWSNormalsPerSourceVert();
  sim->CalcTightenGoalVectors();
  sim->CalcSmoothingGoalVectors();
  sim->CalcFeatureGoalVectors();
  EXPECT_EQ(sim->fTargetNormalPerSource.size(), 4u);
  ASSERT_EQ(sim->fSmoothGoals.size(), 4u);
  // Corner (0,0,0) has neighbours (1,0,0) and (0,1,0): goal (0.5, 0.5, 0).
  EXPECT_NEAR(sim->fSmoothGoals[0].x, 0.5f, 1e-6f);
  EXPECT_NEAR(sim->fSmoothGoals[0].y, 0.5f, 1e-6f);
  EXPECT_NEAR(sim->fSmoothGoals[0].z, 0.0f, 1e-6f);
}

// A prop without geometry or a missing source never starts a run.
TEST_F(FittingStepTest, StartNeedsSourceProp) {
  sim->SetSourceFigure(nullptr);
  sim->StartSimulation(false);
  EXPECT_FALSE(sim->fRunning);
  sim->StepSimulation(false);  // not running: nothing
  EXPECT_EQ(sim->fPhase, 0);
}

// Goal vectors on the flat quad: smoothing pulls each corner towards the mean
// of its two edge neighbours; the body lying in the same plane gives no
// tighten goal (the plane is not closer than the nearest body vertex) and a
// target normal per source vertex of unit length along the plane normal.
TEST_F(FittingStepTest, GoalVectors) {
  sim->InitSimulation();
  sim->CalcSmoothingGoalVectors();
  ASSERT_EQ(sim->fSmoothGoals.size(), 4u);
  // Corner (0,0,0) has neighbours (1,0,0) and (0,1,0): goal (0.5, 0.5, 0).
  EXPECT_NEAR(sim->fSmoothGoals[0].x, 0.5f, 1e-6f);
  EXPECT_NEAR(sim->fSmoothGoals[0].y, 0.5f, 1e-6f);
  EXPECT_NEAR(sim->fSmoothGoals[0].z, 0.0f, 1e-6f);

  sim->BuildTargetKdTree(true);
  sim->CalcTightenGoalVectors();
  ASSERT_EQ(sim->fTightenGoals.size(), 4u);
  for (const VERTEX& g : sim->fTightenGoals) EXPECT_EQ(g.x * g.x + g.y * g.y + g.z * g.z, 0.0f);
  sim->CalcTargetWSNormalsPerSourceVert();
  ASSERT_EQ(sim->fTargetNormalPerSource.size(), 4u);
  for (const VERTEX& n : sim->fTargetNormalPerSource) {
    EXPECT_NEAR(std::fabs(n.z), 1.0f, 1e-3f);
    EXPECT_NEAR(n.x, 0.0f, 1e-6f);
  }
  // The source tree finds each vertex at its own position.
  ASSERT_NE(sim->fSourceKdTree, nullptr);
  BArray<int> found;
  BArray<float> d2;
  ASSERT_TRUE(sim->fSourceKdTree->Lookup(VERTEX{1, 1, 0}, 1, 0.1f, found, &d2, nullptr));
  EXPECT_EQ(found[0], 2);
  EXPECT_EQ(d2[0], 0.0f);
}

// Feature frames on a cube (three ring neighbours per corner): after a rigid
// motion of the whole garment every feature goal is zero; pushing one corner
// out gives it a goal back towards its kept shape.
TEST_F(FittingStepTest, FeatureGoalsKeepShapeUnderRigidMotion) {
  UseCubeGarment();
  ASSERT_EQ(Count(), 8);
  sim->InitSimulation();
  sim->BuildFeatureBasisVectorsAndFindCoords();
  ASSERT_EQ(sim->fFeatureRecords.size(), 8u);
  for (int v = 0; v < 8; ++v) {
    ASSERT_EQ(sim->fFeatureRecords[static_cast<size_t>(v)].fNeighbors.size(), 3u) << v;
    EXPECT_TRUE(sim->fFeatureRecords[static_cast<size_t>(v)].HasCoords(v)) << v;
  }
  // Rotate 90 degrees about z and move by (3, -1, 2).
  for (long i = 0; i < Count(); ++i) {
    const VERTEX p = Verts()[i];
    Verts()[i] = VERTEX{-p.y + 3.0f, p.x - 1.0f, p.z + 2.0f};
  }
  sim->CalcSourceWSVerts();
  sim->CalcFeatureGoalVectors();
  ASSERT_EQ(sim->fFeatureGoals.size(), 8u);
  for (const VERTEX& g : sim->fFeatureGoals) EXPECT_NEAR(g.x * g.x + g.y * g.y + g.z * g.z, 0.0f, 1e-8f);
  const VERTEX moved = Verts()[0];
  Verts()[0] = VERTEX{moved.x * 1.5f, moved.y * 1.5f, moved.z * 1.5f};
  sim->CalcSourceWSVerts();
  sim->CalcFeatureGoalVectors();
  const VERTEX g = sim->fFeatureGoals[0];
  EXPECT_GT(g.x * g.x + g.y * g.y + g.z * g.z, 1e-3f);
}

// A flat quad corner has two ring neighbours: no plane through them fits
// uniquely, so it keeps no coordinates and its feature goal stays zero.
TEST_F(FittingStepTest, FeatureRecordWithoutFrameGivesNoGoal) {
  sim->InitSimulation();
  sim->BuildFeatureBasisVectorsAndFindCoords();
  ASSERT_EQ(sim->fFeatureRecords.size(), 4u);
  Verts()[0].z = 0.5f;
  sim->CalcSourceWSVerts();
  sim->CalcFeatureGoalVectors();
  for (size_t v = 0; v < 4; ++v)
    if (!sim->fFeatureRecords[v].HasCoords(static_cast<int>(v))) {
      EXPECT_EQ(sim->fFeatureGoals[v].z, 0.0f);
    }
}

// Frame helpers: bounding-box centre, the furthest listed vertex (skipping
// bad indices), and a frame whose normal faces the given normals.
TEST(FittingBasis, CentroidFurthestAndFrame) {
  const VERTEX v[] = {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {1, 1, 0}};
  VERTEX c;
  EXPECT_EQ(VertIndexFurthestFromCentroid(v, 4, {0, 1, 2, 3}, c), 0);  // 0, 1, 2 tie: the first wins
  EXPECT_FLOAT_EQ(c.x, 1.0f);
  EXPECT_FLOAT_EQ(c.y, 2.0f);
  EXPECT_EQ(VertIndexFurthestFromCentroid(v, 4, {2, 7, -1, 0}, c), 2);  // bad indices skipped
  EXPECT_EQ(VertIndexFurthestFromCentroid(v, 4, {}, c), -1);
  EXPECT_EQ(VertIndexFurthestFromCentroid(v, 4, {3, 3}, c), -1);  // all at the centre
  const VERTEX down[] = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
  VERTEX o, a1, a2, n;
  ASSERT_TRUE(BuildBasisFromVerts(v, down, 4, {0, 1, 2}, 1, o, a1, a2, n));
  EXPECT_NEAR(n.z, -1.0f, 1e-5f);
  // From the box centre (1, 2, 0) towards (2, 0, 0).
  EXPECT_NEAR(a1.x, 1.0f / std::sqrt(5.0f), 1e-3f);
  EXPECT_NEAR(a1.y, -2.0f / std::sqrt(5.0f), 1e-3f);
  EXPECT_NEAR(a1.x * a1.x + a1.y * a1.y, 1.0f, 1e-5f);
  EXPECT_NEAR(a1.x * a2.x + a1.y * a2.y + a1.z * a2.z, 0.0f, 1e-5f);
}

// Component maps live on the source prop: tighten and smoothing maps start
// at 1, detail at 0, and are resized with the geometry; the non-zero counts
// decide whether the tighten/smooth phase runs (N steps plus its change).
TEST_F(FittingStepTest, WeightMapsAndCounts) {
  DEWeightMap* t = sim->AllocateTightenWeightMap();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(garment->GetWeightMapByName(sim->fTightenMapName.c_str()), t);
  EXPECT_EQ(t->NumValues(), 4);
  EXPECT_EQ(t->Values()[3], 1.0f);
  t->Values()[3] = 0.25f;
  EXPECT_EQ(sim->AllocateTightenWeightMap(), t);
  EXPECT_EQ(t->Values()[3], 0.25f);
  DEWeightMap* d = sim->AllocateDetailWeightMap();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Values()[0], 0.0f);
  AllOff();
  sim->fTightenOn = true;
  sim->StartSimulation(false);
  EXPECT_EQ(sim->fTightenCount, 4);
  EXPECT_EQ(sim->fSmoothCount, 0);
  EXPECT_EQ(RunToEnd(), 4 + 3);
  EXPECT_FALSE(sim->fRunning);
}

// Automatic feature weights: 0 on a flat quad (equal normals), 1 at cube
// corners (neighbour normals far from the corner's own).
TEST_F(FittingStepTest, AutoFeatureWeights) {
  DEWeightMap* f = sim->AllocateFeatureWeightMap();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->NumValues(), 4);
  for (long i = 0; i < 4; ++i) EXPECT_NEAR(f->Values()[i], 0.0f, 1e-6f);
  UseCubeGarment();
  sim->fFeatureMapName = "";
  f = sim->AllocateFeatureWeightMap();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->NumValues(), 8);
  for (long i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(f->Values()[i], 1.0f);
}

// Detail sets: connected regions of the detail map; two separate regions
// give two sets named "<name>_0" and "<name>_1"; an all-zero map gives none.
TEST_F(FittingStepTest, DetailSetsFromDetailMap) {
  GEOM* g = GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr);
  ASSERT_NE(g, nullptr);
  garment->SetGeom(g);
  sim->SetSourceFigure(nullptr);
  sim->SetSourceFigure(garment);
  DEWeightMap* d = sim->AllocateDetailWeightMap();
  ASSERT_NE(d, nullptr);
  sim->SubdivideDetailWeightMap();
  EXPECT_TRUE(sim->fDetailSets.empty()) << "an all-zero detail map gives no set";
  d->Values()[0] = d->Values()[1] = 1.0f;  // one edge of the quad
  sim->SubdivideDetailWeightMap();
  ASSERT_EQ(sim->fDetailSets.size(), 1u);
  EXPECT_STREQ(sim->fDetailSets[0]->fName.c_str(), "Fit_0");
  d->Values()[2] = 1.0f;  // 0-1-2 joined by edges: still one region
  sim->SubdivideDetailWeightMap();
  EXPECT_EQ(sim->fDetailSets.size(), 1u);
  d->Values()[1] = 0.0f;  // 0 and 2 are diagonal: two regions
  sim->SubdivideDetailWeightMap();
  ASSERT_EQ(sim->fDetailSets.size(), 2u);
  EXPECT_STREQ(sim->fDetailSets[1]->fName.c_str(), "Fit_1");
}

// A detail region on a cube keeps its shape: zero goals after a rigid
// motion, a goal back into shape after a distortion.
TEST_F(FittingStepTest, DetailGoalsUnderRigidMotion) {
  UseCubeGarment();
  ASSERT_EQ(Count(), 8);
  DEWeightMap* d = sim->AllocateDetailWeightMap();
  d->Values()[0] = 1.0f;
  sim->InitSimulation();  // subdivides, builds the source tree and the frames
  ASSERT_EQ(sim->fDetailSets.size(), 1u);
  EXPECT_GE(sim->fDetailSets[0]->fNeighbors.size(), 3u);
  ASSERT_TRUE(sim->fDetailSets[0]->HasCoords(0));
  for (long i = 0; i < Count(); ++i) {
    const VERTEX p = Verts()[i];
    Verts()[i] = VERTEX{p.z + 1.0f, p.y - 2.0f, -p.x};
  }
  sim->CalcSourceWSVerts();
  sim->CalcDetailGoalVectors();
  for (const VERTEX& g : sim->fDetailGoals) EXPECT_NEAR(g.x * g.x + g.y * g.y + g.z * g.z, 0.0f, 1e-8f);
  // Distorted: vertex 0 pulled away from its place in the region's frame.
  Verts()[0].x += 0.5f;
  sim->CalcSourceWSVerts();
  sim->CalcDetailGoalVectors();
  EXPECT_NEAR(sim->fDetailGoals[0].x, -0.5f, 1e-4f);
}

// Cramer's rule; a zero or non-finite determinant leaves x untouched.
TEST(Linear3x3SolverTest, SolvesOrRefuses) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float m[3][3];
    float b[3];
    bool ok;
    float x[3];
  } cases[] = {
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 2, 3}, true, {1, 2, 3}},
      {{{2, 1, 0}, {1, 3, 0}, {0, 0, 4}}, {3, 4, 8}, true, {1, 1, 2}},
      {{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}, {1, 2, 3}, false, {9, 9, 9}},
      {{{inf, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 2, 3}, false, {9, 9, 9}},
      {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0, 0, 0}, false, {9, 9, 9}},
  };
  for (auto& c : cases) {
    float x1 = 9, x2 = 9, x3 = 9;
    EXPECT_EQ(Linear3x3Solver(c.m, c.b[0], c.b[1], c.b[2], x1, x2, x3), c.ok);
    EXPECT_NEAR(x1, c.x[0], 1e-5f);
    EXPECT_NEAR(x2, c.x[1], 1e-5f);
    EXPECT_NEAR(x3, c.x[2], 1e-5f);
  }
}

}  // namespace
