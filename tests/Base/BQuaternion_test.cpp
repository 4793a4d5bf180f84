#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "BQuaternion.h"
#include "MAT.h"

namespace {

typedef float Mat[4][4];

void ExpectMatNear(const Mat a, const Mat b, float tol) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], tol) << r << "," << c;
}

// q and -q are the same rotation.
void ExpectSameRotation(const BQuaternion& a, const BQuaternion& b, float tol) {
  const float sign = (a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z) < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(a.w, sign * b.w, tol);
  EXPECT_NEAR(a.x, sign * b.x, tol);
  EXPECT_NEAR(a.y, sign * b.y, tol);
  EXPECT_NEAR(a.z, sign * b.z, tol);
}

BQuaternion RandomUnit(std::mt19937& rng) {
  std::normal_distribution<float> d;
  BQuaternion q(d(rng), d(rng), d(rng), d(rng));
  q.Normalize();
  return q;
}

TEST(BQuaternion, BasicsAndAlgebra) {
  const BQuaternion id;
  float w, x, y, z;
  id.Components(&w, &x, &y, &z);
  EXPECT_EQ(1, w);
  EXPECT_EQ(0, x + y + z);

  const BQuaternion a(1, 2, 3, 4), b(5, 6, 7, 8);
  const BQuaternion ab = a * b;
  EXPECT_EQ(-60, ab.w);
  EXPECT_EQ(12, ab.x);
  EXPECT_EQ(30, ab.y);
  EXPECT_EQ(24, ab.z);
  const BQuaternion sq = a.Square(), aa = a * a;
  EXPECT_EQ(aa.w, sq.w);
  EXPECT_EQ(aa.x, sq.x);
  EXPECT_EQ(aa.z, sq.z);
  const BQuaternion inv = a.Inverse();
  EXPECT_EQ(1, inv.w);
  EXPECT_EQ(-4, inv.z);
  const BQuaternion sum = a + b, diff = a - b, s1 = 2.0f * a, s2 = a * 2.0f;
  EXPECT_EQ(12, sum.z);
  EXPECT_EQ(-4, diff.w);
  EXPECT_EQ(8, s1.z);
  EXPECT_TRUE(s1 == s2);

  EXPECT_TRUE(id == BQuaternion(1, 1e-6f, 1e-6f, 0));
  EXPECT_FALSE(id == BQuaternion(1, 2e-6f, 2e-6f, 0));
  EXPECT_FALSE(id == BQuaternion(-1, 0, 0, 0));

  // A unit quaternion times its conjugate is the identity.
  std::mt19937 rng(2);
  const BQuaternion u = RandomUnit(rng);
  EXPECT_NEAR(1, (u * u.Inverse()).w, 1e-6);
}

TEST(BQuaternion, NormalizeGuardsTinyAndNaN) {
  BQuaternion q(0, 3, 0, 4);
  q.Normalize();
  EXPECT_FLOAT_EQ(0.6f, q.x);
  EXPECT_FLOAT_EQ(0.8f, q.z);
  const BQuaternion degenerate[] = {{0, 0, 0, 0}, {1e-6f, 0, 0, 0}, {0, 5e-7f, 5e-7f, 0},
                                    {NAN, 1, 0, 0}};
  for (BQuaternion d : degenerate) {
    d.Normalize();
    EXPECT_EQ(1, d.w);
    EXPECT_EQ(0, d.x);
    EXPECT_EQ(0, d.y);
    EXPECT_EQ(0, d.z);
  }
}

TEST(BQuaternion, AxisAngle) {
  const VERTEX axes[] = {{1, 0, 0}, {0, 0.6f, 0.8f}, {-0.48f, 0.6f, 0.64f}};
  for (const VERTEX& axis : axes) {
    BQuaternion q;
    q.SetByAxisAndRotation(axis, 1.0f);
    EXPECT_NEAR(1.0f, q.Angle(), 1e-6);
    VERTEX out;
    q.Axis(out);
    EXPECT_FLOAT_EQ(axis.x * std::sin(0.5f), out.x);
    EXPECT_FLOAT_EQ(axis.z * std::sin(0.5f), out.z);
  }
  // w rounded just past 1 must not give NaN.
  EXPECT_EQ(0.0f, BQuaternion(1.0000001f, 0, 0, 0).Angle());
  EXPECT_FLOAT_EQ(static_cast<float>(2 * M_PI), BQuaternion(-1.0000001f, 0, 0, 0).Angle());
}

TEST(BQuaternion, MatrixConventions) {
  const float theta = 0.8f;
  const BQuaternion qz(std::cos(theta / 2), 0, 0, std::sin(theta / 2));
  Mat m;
  qz.Matrix(m);
  EXPECT_NEAR(std::sin(theta), m[0][1], 1e-6);
  // The same rotation as the matrix builders, and the transpose of the
  // quaternion-to-matrix function that takes (x, y, z, w).
  Mat rz;
  MAT_Rotate('z', rz, theta);
  ExpectMatNear(rz, m, 3e-6f);  // table sine
  const VERTEX axis{0.48f, -0.6f, 0.64f};
  BQuaternion q;
  q.SetByAxisAndRotation(axis, 1.3f);
  Mat fromAxis;
  q.Matrix(m);
  MAT_AxisRot(&axis, fromAxis, 1.3f * 57.295776f);
  ExpectMatNear(fromAxis, m, 1e-5f);
  const float xyzw[4] = {q.x, q.y, q.z, q.w};
  Mat fq, fqT;
  MAT_FromQuat(fq, xyzw);
  MAT_Transpose(fq, fqT);
  ExpectMatNear(fqT, m, 1e-6f);
  // Scaled quaternions give the same rotation matrix.
  Mat scaled;
  (q * 3.0f).Matrix(scaled);
  ExpectMatNear(m, scaled, 1e-6f);
  // The zero quaternion divides by zero.
  BQuaternion(0, 0, 0, 0).Matrix(m);
  EXPECT_FALSE(std::isfinite(m[0][0]));
}

TEST(BQuaternion, MatrixRoundTripsAndComposition) {
  std::mt19937 rng(9);
  for (int i = 0; i < 200; ++i) {
    const BQuaternion q = RandomUnit(rng);
    Mat m;
    q.Matrix(m);
    BQuaternion back;
    back.SetByMatrix(m);
    ExpectSameRotation(q, back, 2e-6f);

    // Row vectors: Matrix(q1)·Matrix(q2) turns by q1 first, which is q2·q1.
    const BQuaternion q2 = RandomUnit(rng);
    Mat m2, prod, expected;
    q2.Matrix(m2);
    MAT_Concat4x4(m, m2, prod);
    (q2 * q).Matrix(expected);
    ExpectMatNear(expected, prod, 2e-6f);
  }
  // Half turns (trace -1) go through every largest-diagonal branch.
  const BQuaternion halfTurns[] = {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0.6f, 0.8f, 0}};
  for (const BQuaternion& q : halfTurns) {
    Mat m;
    q.Matrix(m);
    BQuaternion back;
    back.SetByMatrix(m);
    ExpectSameRotation(q, back, 1e-6f);
  }
}

TEST(BQuaternion, SetByMatrixBranchChoice) {
  // Trace exactly 0 with m[1][1] == m[0][0]: the largest-diagonal branch, index 0.
  const Mat m = {{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}};
  BQuaternion q;
  q.SetByMatrix(m);
  const float r = std::sqrt(0.5f - (0.5f + -1.0f) + 1.0f);
  EXPECT_FLOAT_EQ(r * 0.5f, q.x);
  EXPECT_EQ(0, q.w);
  EXPECT_EQ(0, q.y);
  EXPECT_EQ(0, q.z);
}

TEST(BQuaternion, SlerpEndpointsSpinsAndLinearBranch) {
  const BQuaternion a, b(0, 0, 0, 1);
  BQuaternion r;
  r.Slerp(a, b, 0, 0);
  EXPECT_TRUE(r == a);
  r.Slerp(a, b, 1, 0);
  EXPECT_TRUE(r == b);
  r.Slerp(a, b, 0.5f, 0);
  EXPECT_NEAR(std::sqrt(0.5f), r.w, 1e-6);
  EXPECT_NEAR(std::sqrt(0.5f), r.z, 1e-6);

  r.Slerp(a, b, 1.0f / 3, 1);
  ExpectSameRotation(b, r, 1e-6f);
  EXPECT_NEAR(1, r.z, 1e-6);
  r.Slerp(a, b, 1, 1);
  EXPECT_NEAR(-1, r.z, 1e-6);  // -b: the same rotation after a full extra turn
  EXPECT_NEAR(0, r.w, 1e-6);

  // q against -q: linear branch, flipped, gives a for every t; spins ignored.
  const BQuaternion q(0.6f, 0, 0.8f, 0), negQ(-0.6f, 0, -0.8f, 0);
  for (float t : {0.0f, 0.3f, 1.0f}) {
    r.Slerp(q, negQ, t, 2);
    EXPECT_TRUE(r == q) << t;
    r.Slerp(q, q, t, 3);
    EXPECT_TRUE(r == q) << t;
  }

  // The shorter arc: towards -c the result flips back onto c.
  const BQuaternion c(std::cos(0.4f), std::sin(0.4f), 0, 0);
  const BQuaternion negC = -1.0f * c;
  r.Slerp(a, negC, 1, 0);
  ExpectSameRotation(c, r, 1e-6f);
  EXPECT_GT(r.w, 0);

  // Aliasing: the result may be one of the inputs.
  BQuaternion alias = a;
  alias.Slerp(alias, b, 1, 0);
  EXPECT_TRUE(alias == b);
}

TEST(BQuaternion, SplinePassesThroughMiddleKeys) {
  BQuaternion k[4];
  // Neighbouring keys on one hemisphere, as an animation would give.
  VERTEX axis{0, 0, 1};
  for (int i = 0; i < 4; ++i) k[i].SetByAxisAndRotation(axis, 0.3f * i);
  BQuaternion r;
  r.Spline(k[0], k[1], k[2], k[3], 0, 0);
  ExpectSameRotation(k[1], r, 1e-5f);
  r.Spline(k[0], k[1], k[2], k[3], 1, 0);
  ExpectSameRotation(k[2], r, 1e-5f);
  // Evenly spaced keys about one axis: the spline is the uniform turn.
  r.Spline(k[0], k[1], k[2], k[3], 0.5f, 0);
  BQuaternion mid;
  mid.SetByAxisAndRotation(axis, 0.45f);
  ExpectSameRotation(mid, r, 1e-5f);
}

}  // namespace
