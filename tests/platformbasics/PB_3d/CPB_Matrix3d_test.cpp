/*
 * Checks the 4 x 3 matrix and its split into scale, shear, rotation and translation, partly
 * against hand-computed values and partly by round trips. Rows 0 to 2 hold the linear part and row
 * 3 the translation, and each appended operation acts on the result of those before it. A matrix
 * and its inverse must cancel, and composed parts must come back from the decomposition. Where
 * several angle triples describe one rotation, the recomposed matrix is compared as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "CPB_Matrix3d.h"

namespace {

const float kPi = 3.14159265f;

void ExpectNear(const CPB_Matrix3d& want, const CPB_Matrix3d& got, float tol = 1e-5f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(want.m[r][c], got.m[r][c], tol) << r << "," << c;
}

CPB_Matrix3d Rows(const float (&v)[12]) {
  CPB_Matrix3d m;
  // v is a reference to an array, so sizeof v covers all twelve floats; a pointer parameter would
  // shrink the copy to the size of a pointer.
  std::memcpy(m.m, v, sizeof v);
  return m;
}

TEST(CPB_Matrix3d, InverseUndoesTheTransform) {
  CPB_Matrix3d m;
  m.Identity();
  m.Scale(CPB_Point3d{2, 2, 2});
  m.Translate(CPB_Point3d{4, 0, 0});
  const CPB_Matrix3d inv = m.Inverse();
  // In x the matrix maps p to 2p + 4, so the inverse is 0.5p - 2: the translation row holds -4 x
  // 0.5, not -4.
  const float want[12] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, -2, 0, 0};
  ExpectNear(Rows(want), inv);

  // A general matrix: A A^-1 is the identity.
  const float g[12] = {1, 2, 0.5f, -1, 3, 1, 0.25f, 0, 2, 5, -6, 7};
  CPB_Matrix3d a = Rows(g);
  // Only the first nine values enter the determinant; the translation 5, -6, 7 has no part in it.
  EXPECT_NEAR(a.Determinant(), CPB_Matrix3d::Det3x3(1, 2, 0.5f, -1, 3, 1, 0.25f, 0, 2), 1e-6f);
  CPB_Matrix3d id;
  id.Identity();
  ExpectNear(id, a.ConcatAfter(a.Inverse()));
  CPB_Matrix3d b = a;
  b.Invert();
  ExpectNear(a.Inverse(), b, 0.0f);
}

TEST(CPB_Matrix3d, SingularMatricesInvertToZeros) {
  // The middle row of zeros makes the determinant 0, so no inverse exists.
  const float z[12] = {1, 2, 3, 0, 0, 0, 4, 5, 6, 7, 8, 9};
  CPB_Matrix3d m = Rows(z);
  const CPB_Matrix3d inv = m.Inverse();
  for (const auto& row : inv.m)
    for (float v : row) EXPECT_EQ(0.0f, v);
  EXPECT_EQ(2.0f, m.m[0][1]) << "Inverse leaves the source";
  m.Invert();
  for (const auto& row : m.m)
    for (float v : row) EXPECT_EQ(0.0f, v);
}

TEST(CPB_Matrix3d, DirectionsAndBoxes) {
  CPB_Matrix3d m;
  m.Identity();
  m.RotateXY(kPi / 2);
  CPB_Point3d p{1, 0, 0};
  m.TransformPoint(p, 1);
  m.TransformDirection(p);  // the inverse rotation brings it back
  EXPECT_NEAR(1.0f, p.x, 1e-6f);
  EXPECT_NEAR(0.0f, p.y, 1e-6f);

  m.Identity();
  m.Scale(CPB_Point3d{1, -1, 2});
  m.Translate(CPB_Point3d{10, 0, 0});
  // The fields run left, top, zMin, right, bottom, zMax, so this box spans x 0..2, y 0..3 and z
  // 1..100.
  CPB_Rect3d r{0, 0, 1, 2, 3, 100};
  m.TransformRect(r, 1);  // zMax ignored
  EXPECT_FLOAT_EQ(10, r.left);
  EXPECT_FLOAT_EQ(12, r.right);
  // The y scale of -1 maps 0..3 to 0..-3; the ends are swapped so that top stays the smaller
  // value.
  EXPECT_FLOAT_EQ(-3, r.top);
  EXPECT_FLOAT_EQ(0, r.bottom);
  EXPECT_FLOAT_EQ(2, r.zMin);
  EXPECT_FLOAT_EQ(2, r.zMax);
  CPB_Rect3d full{0, 0, 1, 2, 3, 100};
  m.TransformRect(full, 0);
  EXPECT_FLOAT_EQ(200, full.zMax);
}

TEST(CPB_Decomp3d, ComposeAndDecomposeRoundTrip) {
  const struct {
    CPB_Point3d scale, shear, rotate, translate;
  } cases[] = {
      {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {{2, 3, 0.5f}, {0.1f, -0.2f, 0.3f}, {0.4f, -0.7f, 1.2f}, {1, 2, 3}},
      {{1, 1, 1}, {0, 0, 0}, {-2.5f, 1.0f, -3.0f}, {-4, 0, 9}},
  };
  for (const auto& c : cases) {
    CPB_Decomp3d d{c.scale, c.shear, c.rotate, c.translate};
    CPB_Matrix3d m;
    d.Compose(&m);
    CPB_Decomp3d back;
    // Flag 0 is needed here: the third case has rotate.z = -3, which the canonical form asked for
    // by 1 would replace with an equivalent triple.
    back.Decompose(&m, 0);
    EXPECT_NEAR(c.scale.x, back.scale.x, 1e-5f);
    EXPECT_NEAR(c.scale.z, back.scale.z, 1e-5f);
    EXPECT_NEAR(c.shear.x, back.shear.x, 1e-5f);
    EXPECT_NEAR(c.shear.y, back.shear.y, 1e-5f);
    EXPECT_NEAR(c.shear.z, back.shear.z, 1e-5f);
    EXPECT_NEAR(c.rotate.x, back.rotate.x, 1e-5f);
    EXPECT_NEAR(c.rotate.y, back.rotate.y, 1e-5f);
    EXPECT_NEAR(c.rotate.z, back.rotate.z, 1e-5f);
    EXPECT_EQ(c.translate.z, back.translate.z);
  }
}

TEST(CPB_Decomp3d, SpecialCases) {
  CPB_Decomp3d d;
  d.Decompose(nullptr, 1);
  EXPECT_EQ(1.0f, d.scale.y);
  EXPECT_EQ(0.0f, d.rotate.x);
  CPB_Matrix3d untouched;
  untouched.Identity();
  d.Compose(nullptr);  // nothing

  // A mirror: three negative scales.
  CPB_Matrix3d mirror;
  mirror.Identity();
  mirror.Scale(CPB_Point3d{-1, 1, 1});
  d.Decompose(&mirror, 0);
  // One mirrored axis gives determinant -1, which no rotation can supply. Negating all three
  // scales leaves diag(1, -1, -1), a half turn about x.
  EXPECT_FLOAT_EQ(-1, d.scale.x);
  EXPECT_FLOAT_EQ(-1, d.scale.y);
  EXPECT_FLOAT_EQ(-1, d.scale.z);

  // Gimbal lock: rows (0,0,-1), (0,1,0), (1,0,0).
  const float g[12] = {0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 0, 0};
  const CPB_Matrix3d lock = Rows(g);
  d.Decompose(&lock, 0);
  // With rotate.y at pi/2 the x and z angles turn about the same axis, so the matrix fixes only
  // their combination; zero for both is the expected choice.
  EXPECT_NEAR(0.0f, d.rotate.x, 1e-6f);
  EXPECT_NEAR(kPi / 2, d.rotate.y, 1e-6f);
  EXPECT_NEAR(0.0f, d.rotate.z, 1e-6f);
  EXPECT_NEAR(1.0f, d.scale.x, 1e-6f);
  CPB_Matrix3d again;
  d.Compose(&again);
  ExpectNear(lock, again, 1e-6f);

  // Canonical form keeps |rotate.z| <= pi/2 for the same rotation.
  CPB_Decomp3d wide{{1, 1, 1}, {0, 0, 0}, {0.3f, 0.2f, 2.5f}, {0, 0, 0}};
  CPB_Matrix3d m;
  wide.Compose(&m);
  d.Decompose(&m, 1);
  // The angle 2.5 exceeds pi/2, so an equivalent triple with z near 2.5 - pi = -0.64 comes back;
  // hence the matrices are compared below, not the angles.
  EXPECT_LE(std::fabs(d.rotate.z), kPi / 2 + 1e-6f);
  CPB_Matrix3d same;
  d.Compose(&same);
  ExpectNear(m, same, 1e-5f);
}

}  // namespace
