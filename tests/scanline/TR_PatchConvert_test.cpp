// Patch meshes in Bezier form: conversion from the four bases and from
// bilinear meshes, cutting into single patches, and smoothed normals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ScanlineTestWorld.h"
#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_World.h"

using scanlinetest::WorldTest;

namespace {

// Shared helpers for the conversion tests. Objects are found by their position in the world's
// list, so each test relies on the order in which the mesh and the results are added.
class PatchConvert : public WorldTest {
 protected:
  TR_Object* Object(int index) { return TR_objects_get(world, index); }
  int Count() { return world->objects->count; }

  // A mesh of nu x nv vertices at (column, row, z) with patch flags.
  TR_Object* Mesh(int nu, int nv, int32_t flags = 0) {
    TR_Object* object = nullptr;
    // A fatal ASSERT compiles only in functions that return void, so this helper, which returns
    // the object, uses EXPECT.
    EXPECT_EQ(TR_objects_add(world, &object), 0);
    object->attributeIndex = uint32_t(world->currentAttribute);
    object->flags = flags;
    object->motionSamples = 1;
    object->grids = static_cast<TR_Grid*>(calloc(1, sizeof(TR_Grid)));
    // calloc zeroes whatever the loop below leaves unset, such as N[0], N[1] and the texture
    // coordinates.
    object->grids[0] = TR_Grid{nu, nv, static_cast<TR_CV*>(calloc(size_t(nu * nv), sizeof(TR_CV)))};
    for (int j = 0; j < nv; ++j)
      for (int i = 0; i < nu; ++i) {
        // Vertices are stored row by row with u running fastest: in a 4 x 4 grid, index 5 is
        // column 1, row 1.
        TR_CV& cv = object->grids[0].cvs[j * nu + i];
        cv.P[0] = cv.PRef[0] = float(i);
        cv.P[1] = cv.PRef[1] = float(j);
        cv.P[2] = cv.PRef[2] = 5.0f;
        cv.N[2] = -1.0f;
      }
    return object;
  }

  // Sets the same basis, matrix and step for u and v. The sizes come from the destination arrays,
  // because sizeof on the matrix parameter would give only the size of a pointer.
  void UseBasis(int kind, float const* matrix, int step) {
    Current()->uBasis = Current()->vBasis = kind;
    memcpy(Current()->cbMat_u, matrix, sizeof(Current()->cbMat_u));
    memcpy(Current()->cbMat_v, matrix, sizeof(Current()->cbMat_v));
    Current()->uStep = Current()->vStep = step;
  }
};

TEST_F(PatchConvert, MeshesOfEachBasisBecomeTheirPatches) {
  // A side of n vertices yields (n - 4) / step + 1 patches, or none below four. Catmull-Rom 5 x 4
  // with step 1 gives 2 x 1, and Bezier 7 x 4 with step 3 also gives 2 x 1.
  struct Case {
    char const* what;
    int kind, step, nu, nv;
    float const* matrix;
    int patches;
  } cases[] = {
      // (7 - 3) x 3 + 1 = 13 Bezier vertices a side: 4 x 4 patches.
      {"B-spline 7 x 7", 4, 1, 7, 7, TR_BasisMatrix_BSpline, 16},
      {"Catmull-Rom 5 x 4", 2, 1, 5, 4, TR_BasisMatrix_CatmullRom, 2},
      {"Bezier 4 x 4", 3, 3, 4, 4, TR_BasisMatrix_Bezier, 1},
      {"Bezier 7 x 4", 3, 3, 7, 4, TR_BasisMatrix_Bezier, 2},
      {"Hermite 4 x 4", 1, 2, 4, 4, TR_BasisMatrix_Hermite, 1},
      {"too few vertices", 4, 1, 3, 7, TR_BasisMatrix_BSpline, 0},
  };
  for (Case const& c : cases) {
    // All cases run in one world and released objects stay in the list, so indices are counted
    // from here and not from zero.
    const int before = Count();
    UseBasis(c.kind, c.matrix, c.step);
    TR_Object* mesh = Mesh(c.nu, c.nv);
    ASSERT_EQ(TR_patchMesh_convertBicubicToBezier(world, mesh), 0) << c.what;
    EXPECT_NE(mesh->flags & TR_OBJ_RELEASED, 0) << c.what;
    // The mesh, its Bezier form (released after the cut) and the patches.
    ASSERT_EQ(Count(), before + 2 + c.patches) << c.what;
    EXPECT_NE(Object(before + 1)->flags & TR_OBJ_RELEASED, 0) << c.what;
    for (int p = 0; p < c.patches; ++p) {
      TR_Object* patch = Object(before + 2 + p);
      EXPECT_EQ(patch->grids[0].nu, 4) << c.what;
      EXPECT_EQ(patch->grids[0].nv, 4) << c.what;
      // Compares the whole flag word, so a patch that carried any further flag would fail.
      EXPECT_EQ(patch->flags, TR_OBJ_ALREADY_BEZIER) << c.what;
    }
  }
}

TEST_F(PatchConvert, BSplinePatchesShareTheirEdges) {
  // No basis is set here: the expected 18 objects (mesh, Bezier form, 16 patches) rest on the
  // fixture's default attributes.
  TR_Object* mesh = Mesh(7, 7);
  ASSERT_EQ(TR_patchMesh_convertBicubicToBezier(world, mesh), 0);
  ASSERT_EQ(Count(), 18);
  // Patches follow row by row; neighbours meet at a shared column or row.
  TR_CV const* a = Object(2)->grids[0].cvs;
  TR_CV const* right = Object(3)->grids[0].cvs;
  // There are four patches to a row, so the one below patch 2 is at 2 + 4 = 6.
  TR_CV const* below = Object(6)->grids[0].cvs;
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(a[k * 4 + 3].P[0], right[k * 4].P[0]);
    EXPECT_FLOAT_EQ(a[12 + k].P[1], below[k].P[1]);
  }
  // A linear mesh stays linear: the first patch runs from (1, 1) to (2, 2).
  EXPECT_NEAR(a[0].P[0], 1.0f, 1e-4);
  EXPECT_NEAR(a[15].P[1], 2.0f, 1e-4);
  // Index 5 is column 1, row 1, one third of the way from x = 1 to x = 2.
  EXPECT_NEAR(a[5].P[0], 1.0f + 1.0f / 3, 1e-4);
}

TEST_F(PatchConvert, ABezierMeshConvertsToItselfWithTextureCoordinates) {
  UseBasis(3, TR_BasisMatrix_Bezier, 3);
  TR_Object* mesh = Mesh(4, 4);
  // Lifting one interior vertex off the plane shows that control points come through unchanged,
  // which a flat mesh could not prove.
  mesh->grids[0].cvs[5].P[2] = 9.0f;
  ASSERT_EQ(TR_patchMesh_convertBicubicToBezier(world, mesh), 0);
  ASSERT_EQ(Count(), 3);
  TR_CV const* cvs = Object(2)->grids[0].cvs;
  EXPECT_FLOAT_EQ(cvs[5].P[2], 9.0f);
  EXPECT_FLOAT_EQ(cvs[6].P[0], 2.0f);
  // s runs from 1 to 0 along u, t from 0 to 1 along v.
  EXPECT_FLOAT_EQ(cvs[0].s, 1.0f);
  EXPECT_FLOAT_EQ(cvs[3].s, 0.0f);
  EXPECT_FLOAT_EQ(cvs[1].s, 1.0f - 1.0f / 3);
  EXPECT_FLOAT_EQ(cvs[0].t, 0.0f);
  EXPECT_FLOAT_EQ(cvs[12].t, 1.0f);
}

TEST_F(PatchConvert, CutPatchesGetSmoothedGeometricNormalsUnlessKept) {
  UseBasis(3, TR_BasisMatrix_Bezier, 3);
  for (int keep = 0; keep < 2; ++keep) {
    const int before = Count();
    TR_Object* mesh = Mesh(7, 4);
    for (int i = 0; i < 28; ++i) mesh->grids[0].cvs[i].N[0] = 0.5f;  // a normal the cut replaces
    // Splitting a mesh already in Bezier form adds no intermediate object, so the patches directly
    // follow the mesh, at before + 1 and before + 2.
    ASSERT_EQ(keep ? TR_patchMesh_splitBezier_keepNormals(world, mesh) : TR_patchMesh_splitBezier(world, mesh), 0);
    EXPECT_NE(mesh->flags & TR_OBJ_RELEASED, 0);
    ASSERT_EQ(Count(), before + 3);  // the mesh and two patches
    TR_CV const* second = Object(before + 2)->grids[0].cvs;
    // Neighbouring patches share a column: the first takes columns 0 to 3, the second 3 to 6.
    EXPECT_FLOAT_EQ(second[0].P[0], 3.0f);
    for (int i = 0; i < 16; ++i) {
      if (keep) {
        EXPECT_FLOAT_EQ(second[i].N[0], 0.5f) << i;
      } else {
        // A flat mesh in z = 5: every normal is unit and along z.
        EXPECT_NEAR(std::fabs(second[i].N[2]), 1.0f, 1e-5) << i;
        EXPECT_NEAR(second[i].N[0], 0.0f, 1e-5) << i;
      }
    }
  }
}

TEST_F(PatchConvert, ABilinearCellBecomesABezierPatchInPlace) {
  TR_Object* mesh = Mesh(2, 2);
  // Only corner (1, 1) gets a normal along x, so N[0] in the result shows that corner's weight
  // directly.
  mesh->grids[0].cvs[3].N[0] = 1.0f;
  mesh->grids[0].cvs[3].N[2] = 0.0f;
  ASSERT_EQ(TR_patchMesh_convertBilinearToBezier(world, mesh), 0);
  ASSERT_EQ(Count(), 1);
  TR_Grid const& g = mesh->grids[0];
  ASSERT_EQ(g.nu, 4);
  ASSERT_EQ(g.nv, 4);
  // The expected weights are the decimals 0.333 and 0.667. EXPECT_FLOAT_EQ tolerates only 4 ULPs,
  // so an exact third would not match.
  EXPECT_FLOAT_EQ(g.cvs[1].P[0], 0.333f);
  EXPECT_FLOAT_EQ(g.cvs[2].P[0], 0.667f);
  EXPECT_FLOAT_EQ(g.cvs[8].P[1], 0.667f);
  EXPECT_FLOAT_EQ(g.cvs[15].P[0], 1.0f);
  // Normals blend without renormalising.
  EXPECT_FLOAT_EQ(g.cvs[15].N[0], 1.0f);
  // Index 10 is column 2, row 2, so the weight is 0.667 in each direction, about 0.445. A
  // renormalised normal would give a different value.
  EXPECT_FLOAT_EQ(g.cvs[10].N[0], 0.667f * 0.667f);
  EXPECT_FLOAT_EQ(g.cvs[0].s, 1.0f);
  EXPECT_FLOAT_EQ(g.cvs[15].t, 1.0f);
  EXPECT_EQ(mesh->flags & TR_OBJ_ALREADY_BEZIER, 0);
}

TEST_F(PatchConvert, SmoothedNormalsBlendTheCorners) {
  TR_Object* mesh = Mesh(3, 3);
  const float a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, c[3] = {0, 0, 1}, d[3] = {0, 0, 0};
  ASSERT_EQ(TR_patchMesh_calculateSmoothedNormals(world, mesh->grids[0].cvs, mesh, a, b, c, d), 0);
  TR_CV const* cvs = mesh->grids[0].cvs;
  EXPECT_FLOAT_EQ(cvs[0].N[0], 1.0f);
  EXPECT_FLOAT_EQ(cvs[2].N[1], 1.0f);
  // Dividing by the zero length would give NaN, which fails this comparison.
  EXPECT_FLOAT_EQ(cvs[8].N[0], 0.0f);  // the zero corner stays zero
  // The middle vertex weighs the four corners equally: (0.25, 0.25, 0.25) normalised has 1 /
  // sqrt(3), about 0.577, in each component.
  const float third = float(1 / std::sqrt(3.0));
  EXPECT_NEAR(cvs[4].N[0], third, 1e-6);
  EXPECT_NEAR(cvs[4].N[2], third, 1e-6);
}

TEST_F(PatchConvert, ScaledBezierMatrix) {
  float m[16];
  TR_patchMesh_fillBezierMatrix(2.0f, m);
  // The columns of the Bezier matrix are scaled by the cube, square, first and zeroth power of the
  // argument. For 2 the first row -1, 3, -3, 1 becomes -8, 12, -6, 1.
  const float expected[16] = {-8, 12, -6, 1, 24, -24, 6, 0, -24, 12, 0, 0, 8, 0, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], expected[i]) << i;
  TR_patchMesh_fillBezierMatrix(1.0f, m);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], TR_BasisMatrix_Bezier[i]) << i;
}

}  // namespace
