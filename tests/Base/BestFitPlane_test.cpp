#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "BestFitPlane.h"

namespace {

template <typename Real>
class BestFitPlaneTest : public ::testing::Test {};
typedef ::testing::Types<double, float> Precisions;
TYPED_TEST_SUITE(BestFitPlaneTest, Precisions);

TYPED_TEST(BestFitPlaneTest, SquareInAPlaneOfConstantZ) {
  typedef TypeParam Real;
  const Real pts[] = {0, 0, 5, 1, 0, 5, 1, 1, 5, 0, 1, 5};
  Real plane[4];
  ASSERT_TRUE(getBestFitPlane(4, pts, 3 * sizeof(Real), static_cast<const Real*>(nullptr), 0, plane));
  EXPECT_NEAR(0, plane[0], 1e-6);
  EXPECT_NEAR(0, plane[1], 1e-6);
  EXPECT_NEAR(1, std::fabs(plane[2]), 1e-6);
  EXPECT_NEAR(-5 * plane[2], plane[3], 1e-5);
}

// Points scattered about a tilted plane, interleaved with other data (stride
// larger than a point), with weights: the fitted normal matches.
TYPED_TEST(BestFitPlaneTest, TiltedPlaneThroughStridedWeightedPoints) {
  typedef TypeParam Real;
  struct Record {
    Real p[3];
    Real pad;
    Real w;
  };
  const Real n[3] = {Real(2) / 7, Real(3) / 7, Real(6) / 7};  // unit
  const Real d = -4;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-10, 10), wd(0.5, 2);
  std::vector<Record> recs;
  for (int i = 0; i < 30; ++i) {
    const Real a = static_cast<Real>(u(rng)), b = static_cast<Real>(u(rng));
    // Point on the plane: solve for z.
    const Real z = (-d - n[0] * a - n[1] * b) / n[2];
    recs.push_back(Record{{a, b, z}, 99, static_cast<Real>(wd(rng))});
  }
  Real plane[4];
  ASSERT_TRUE(getBestFitPlane(static_cast<unsigned>(recs.size()), recs[0].p, sizeof(Record),
                              &recs[0].w, sizeof(Record), plane));
  const Real sign = plane[2] < 0 ? Real(-1) : Real(1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], sign * plane[k], 1e-4);
  EXPECT_NEAR(d, sign * plane[3], 1e-3);
}

TYPED_TEST(BestFitPlaneTest, ZeroWeightRemovesAPoint) {
  typedef TypeParam Real;
  // The last point lies far off the plane z = 1 but has no weight.
  const Real pts[] = {0, 0, 1, 2, 0, 1, 0, 3, 1, 2, 3, 1, 50, -20, 80};
  const Real w[] = {1, 2, 1, 3, 0};
  Real plane[4];
  ASSERT_TRUE(getBestFitPlane(5, pts, 3 * sizeof(Real), w, sizeof(Real), plane));
  EXPECT_NEAR(1, std::fabs(plane[2]), 1e-5);
  EXPECT_NEAR(-plane[2], plane[3], 1e-4);
}

TYPED_TEST(BestFitPlaneTest, NoPointsWriteNothing) {
  typedef TypeParam Real;
  Real plane[4] = {7, 7, 7, 7};
  const Real pts[3] = {1, 2, 3};
  EXPECT_FALSE(getBestFitPlane(0, pts, 3 * sizeof(Real), static_cast<const Real*>(nullptr), 0, plane));
  const Real w[1] = {0};
  EXPECT_FALSE(getBestFitPlane(1, pts, 3 * sizeof(Real), w, sizeof(Real), plane));
  for (Real v : plane) EXPECT_EQ(7, v);
}

// Points of the plane y = 0 spread so little that the squares of their
// covariances fall below the smallest number of the precision (the
// covariances themselves do not). The fit still converges on the plane.
TYPED_TEST(BestFitPlaneTest, MinuteSpreadStillFindsThePlane) {
  typedef TypeParam Real;
  const Real s = sizeof(Real) == sizeof(float) ? Real(1e-12) : Real(1e-82);
  const Real pts[] = {3 * s, 0, -s, 5 * s, 0, 0, 2 * s, 0, 2 * s, 4 * s, 0, -3 * s};
  Real plane[4];
  ASSERT_TRUE(getBestFitPlane(4, pts, 3 * sizeof(Real), static_cast<const Real*>(nullptr), 0, plane));
  EXPECT_NEAR(0, plane[0], 1e-6);
  EXPECT_NEAR(1, std::fabs(plane[1]), 1e-6);
  EXPECT_NEAR(0, plane[2], 1e-6);
  EXPECT_NEAR(0, plane[3], 1e-6);
}

// The solver on its own: eigenvalues sorted, eigenvectors orthonormal
// columns forming a rotation, and A·v = λ·v.
TEST(EigenSolver, SymmetricMatrixDecomposes) {
  DoublePrecision::Eigen e;
  const double a[3][3] = {{4, 1, 2}, {1, 3, 0.5}, {2, 0.5, 5}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) e.mElement[r][c] = a[r][c];
  e.Tridiagonal3();
  ASSERT_TRUE(e.QLAlgorithm());
  e.DecreasingSort();
  e.GuaranteeRotation();
  EXPECT_GE(e.mDiag[0], e.mDiag[1]);
  EXPECT_GE(e.mDiag[1], e.mDiag[2]);
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 3; ++r) {
      double av = 0;
      for (int c = 0; c < 3; ++c) av += a[r][c] * e.mElement[c][k];
      EXPECT_NEAR(e.mDiag[k] * e.mElement[r][k], av, 1e-9);
    }
  const double (*m)[3] = e.mElement;
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  EXPECT_NEAR(1, det, 1e-9);
  EXPECT_NEAR(12, e.mDiag[0] + e.mDiag[1] + e.mDiag[2], 1e-9);  // trace
}

}  // namespace
