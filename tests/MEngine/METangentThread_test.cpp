/*
 * Tests that vertex tangents and binormals come out right when a worker thread computes them, both
 * by running METangentThread directly and by way of a geometry's creased normal computation. The
 * quad tests share a fixture that builds a textured quad with a known frame and compares results
 * against it. Two engine-wide switches help decide whether tangents are computed at all, so the
 * fixture puts them back after a test.
 */
#include <gtest/gtest.h>

#include "../Base/GeomTestMeshes.h"
#include "BThread.h"
#include "MEEngine.h"
#include "MEGeom.h"
#include "MEM.h"
#include "METangentThread.h"

using geomtest::Near;

namespace {

struct TangentThreadTest : ::testing::Test {
  void TearDown() override {
    MEEngine::EnableTangentCalculations(true);
    MEGeomSetForceComputeTangents(false);
  }
  // A textured quad (u along x, v along y), with or without creasing.
  static void Attach(MEGeom& g, bool creasing) {
    GEOM* mesh = GEOM_Alloc();
    geomtest::BuildTexturedQuad(mesh);
    // Cleared before SetGeom, so the mesh is attached with creasing already off.
    if (!creasing) g.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
    ASSERT_EQ(g.SetGeom(mesh, true), 0);
    GEOM_Free(mesh);
  }
  static void ExpectQuadFrames(MEGeom& g) {
    ASSERT_NE(g.mVertTangents, nullptr);
    ASSERT_EQ(MEM_NumbBlocks(g.mVertTangents), g.NumVerts(true));
    for (int i = 0; i < 4; ++i) {
      // With u along x and v along y the tangent is (1,0,0) and the binormal (0,1,0); their cross
      // product is the normal (0,0,1).
      EXPECT_TRUE(Near(g.mVertTangents[i], {1, 0, 0})) << i;
      EXPECT_TRUE(Near(g.mVertBinormals[i], {0, 1, 0})) << i;
      EXPECT_TRUE(Near(*g.VertNormal(i), {0, 0, 1})) << i;
    }
  }
};

TEST_F(TangentThreadTest, ComputesTheGeometrysTangentsOnItsOwnThread) {
  MEGeom quad;
  Attach(quad, false);
  METangentThread worker(&quad);
  worker.Run();
  ASSERT_NE(worker.GetID(), nullptr);
  // The worker fills the arrays, so they may be read only after the join.
  EXPECT_EQ(worker.Join(), 0);
  ExpectQuadFrames(quad);

  // Without a geometry the thread does nothing and ends.
  METangentThread idle(nullptr);
  idle.Run();
  EXPECT_EQ(idle.Join(), 0);
}

TEST_F(TangentThreadTest, CreasedNormalsStartItOnlyWhenEnabledAndForced) {
  struct Case {
    bool enabled;
    bool forceArgument;
    bool forceSwitch;
    bool tangents;
  };
  // Tangents need the enable switch and at least one of the two forces; the last row sets both
  // forces and still gets none.
  const Case cases[] = {{true, true, false, true},
                        {true, false, true, true},
                        {true, false, false, false},
                        {false, true, true, false}};
  for (bool creasing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "creasing " << creasing << " enabled " << c.enabled
                                      << " argument " << c.forceArgument << " switch " << c.forceSwitch);
      MEGeom quad;
      Attach(quad, creasing);
      // Attaching alone makes no tangents, even though the switches still hold the previous case's
      // values here.
      ASSERT_EQ(quad.mVertTangents, nullptr);
      MEEngine::EnableTangentCalculations(c.enabled);
      MEGeomSetForceComputeTangents(c.forceSwitch);
      // The arrays are read straight after this call, so tangent work it starts has to be finished
      // when it returns.
      ASSERT_EQ(quad.ComputeCreasedNormals(nullptr, nullptr, c.forceArgument), quad.mVertNormals);
      if (c.tangents) {
        ExpectQuadFrames(quad);
      } else {
        EXPECT_EQ(quad.mVertTangents, nullptr);
        EXPECT_EQ(quad.mVertBinormals, nullptr);
      }
    }
  }
}

TEST_F(TangentThreadTest, CreasedCubeGetsTangentsBesideItsNormals) {
  // Normals and tangents computed at once, repeatedly, on a geometry with
  // crease vertices: the two must not touch each other's arrays.
  MEGeom cube;
  GEOM* mesh = GEOM_Alloc();
  geomtest::BuildCube(mesh);
  ASSERT_EQ(cube.SetGeom(mesh, true), 0);
  GEOM_Free(mesh);
  // The 8 corners plus 16 crease vertices give 24, one per corner of the six faces; both arrays
  // below must cover that full count.
  ASSERT_EQ(cube.mNumCreaseVerts, 16);
  MEGeomSetForceComputeTangents(true);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(cube.ComputeAllNormals());
    ASSERT_EQ(MEM_NumbBlocks(cube.mVertTangents), 24);
    ASSERT_EQ(MEM_NumbBlocks(cube.mVertNormals), 24);
  }
  // No texture record: the default frame everywhere.
  for (int i = 0; i < 24; ++i) EXPECT_TRUE(Near(cube.mVertTangents[i], {1, 0, 0}, 0.0f)) << i;
}

}  // namespace
