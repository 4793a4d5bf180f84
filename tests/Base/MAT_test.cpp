/*
 * Checks the 4x4 matrix toolkit: construction, rotation, product, inverse, point transform and
 * projection. Points are row vectors, so translation sits in row 3 and in a product the left
 * factor acts first. Where a result should be reproducible to the last bit, Same compares bytes;
 * where rounding differs, ExpectMatNear allows a tolerance. Many calls are repeated with the
 * output being one of the inputs, because the helpers and callers here compose matrices in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "MAT.h"
#include "MATH.h"

namespace {

typedef float Mat[4][4];

// Copies 16 floats row by row. sizeof(Mat) is needed because m is a pointer inside the function
// and sizeof m would give the size of that pointer.
void Fill(Mat m, const float (&v)[16]) { std::memcpy(m, v, sizeof(Mat)); }

// Compares bytes, so 0 and -0 count as different. Tests using it also fix the sign of zeros.
bool Same(const Mat a, const Mat b) { return std::memcmp(a, b, sizeof(Mat)) == 0; }

void ExpectMatNear(const Mat expected, const Mat actual, float tol) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(expected[r][c], actual[r][c], tol) << r << "," << c;
}

void ExpectIdentity(const Mat m) {
  Mat id;
  MAT_Identity(id);
  EXPECT_TRUE(Same(id, m));
}

// Fills column 3 too, so the result is a general matrix and not an affine one. Each call advances
// the caller's generator, which makes the values depend on the order of calls.
void RandomMat(std::mt19937& rng, Mat m) {
  std::uniform_real_distribution<float> d(-3, 3);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = d(rng);
}

// A rotation, scale and translation composed with the toolkit itself.
void RandomAffine(std::mt19937& rng, Mat out) {
  // Scales of at least 0.5 keep the matrix well away from singular. The order in which function
  // arguments are evaluated is unspecified, so another compiler may hand the same draws to
  // different axes.
  std::uniform_real_distribution<float> a(-3, 3), s(0.5f, 2);
  Mat r1, r2, sc, t;
  MAT_Rotate('x', r1, a(rng));
  MAT_Rotate('y', r2, a(rng));
  MAT_Scale(sc, s(rng), s(rng), s(rng));
  MAT_Translate(t, a(rng), a(rng), a(rng));
  MAT_Concat4x4(sc, r1, out);
  MAT_Concat4x4(out, r2, out);
  MAT_Concat4x4(out, t, out);
}

TEST(MatBasics, ZeroIdentityScaleTranslate) {
  Mat m;
  // Makes sure there are ones to clear before MAT_Zero is tested.
  MAT_Identity(m);
  MAT_Zero(m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0.0f, (&m[0][0])[i]);
  // Written over a zero matrix, so the ones on the diagonal must come from MAT_Translate itself.
  // In the same way MAT_Scale below has to clear the offset this leaves in row 3.
  MAT_Translate(m, 1, 2, 3);
  const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  Mat expected;
  Fill(expected, t);
  EXPECT_TRUE(Same(expected, m));
  MAT_Scale(m, 2, 3, 4);
  const float s[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
  Fill(expected, s);
  EXPECT_TRUE(Same(expected, m));
  Mat copy;
  MAT_Copy(m, copy);
  EXPECT_TRUE(Same(m, copy));
}

TEST(MatBasics, TranslatePostAndTranspose) {
  Mat m, before;
  std::mt19937 rng(3);
  RandomMat(rng, m);
  MAT_Copy(m, before);
  // Adds the offset to row 3 and leaves the rest. For this matrix, whose column 3 is not 0, 0, 0,
  // 1, a full product with a translation would also change the other rows.
  MAT_ConcatTranPost(m, m, 1, 2, 3);
  EXPECT_EQ(before[3][0] + 1, m[3][0]);
  EXPECT_EQ(before[3][1] + 2, m[3][1]);
  EXPECT_EQ(before[3][2] + 3, m[3][2]);
  EXPECT_EQ(before[3][3], m[3][3]);
  EXPECT_EQ(before[0][1], m[0][1]);
  Mat other;
  MAT_ConcatTranPost(before, other, -1, 0, 0);
  EXPECT_EQ(before[3][0] - 1, other[3][0]);

  Mat t;
  MAT_Transpose(before, t);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(before[c][r], t[r][c]);
  // Transposing in place must not read an element that was already overwritten. Doing it a second
  // time restores the original.
  MAT_Transpose(t, t);
  EXPECT_TRUE(Same(before, t));
}

TEST(MatRotation, PrincipalAxesUseTableSineAndRowConvention) {
  const float a = 0.7f;
  // Taken from the same table the rotations use. std::sin could differ in the last digits and
  // break the byte comparison.
  const float s = MATH_Sin(a), c = MATH_Cos(a);
  struct Case {
    int axis;
    float rows[16];
  };
  const Case cases[] = {
      {'x', {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1}},
      {'y', {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1}},
      {'z', {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
  };
  for (const Case& k : cases) {
    Mat m, expected;
    MAT_Rotate(k.axis, m, a);
    Fill(expected, k.rows);
    EXPECT_TRUE(Same(expected, m)) << static_cast<char>(k.axis);
  }
  // Right-handed: a quarter turn about z carries +x to +y.
  Mat m;
  MAT_Rotate('z', m, static_cast<float>(M_PI / 2));
  VERTEX p{1, 0, 0};
  MAT_VertTransform(&p, &p, 1, m);
  EXPECT_NEAR(0, p.x, 1e-5);
  EXPECT_NEAR(1, p.y, 1e-5);
}

TEST(MatRotation, UnknownAxisLeavesMatrixUntouched) {
  Mat m, before;
  std::mt19937 rng(5);
  RandomMat(rng, m);
  MAT_Copy(m, before);
  // Axis codes are the lower-case letters, so a capital X is as unknown as 0.
  MAT_Rotate('X', m, 1);
  MAT_Rotate(0, m, 1);
  EXPECT_TRUE(Same(before, m));
}

TEST(MatRotation, AxisRotDegreesAndZeroAngleThreshold) {
  const VERTEX z{0, 0, 1};
  Mat m;
  // The angle is in degrees. Up to and including 1e-5 either way counts as no rotation, while
  // 0.0001 below does not.
  const float tiny[] = {0, 9.9e-6f, -9.9e-6f, 1e-5f};
  for (float a : tiny) {
    // Leaves an offset in the matrix, so the tiny angle has to write an identity and not just
    // return.
    MAT_Translate(m, 5, 5, 5);
    MAT_AxisRot(&z, m, a);
    ExpectIdentity(m);
  }
  MAT_AxisRot(&z, m, 0.0001f);
  Mat id;
  MAT_Identity(id);
  EXPECT_FALSE(Same(id, m));

  Mat rz;
  MAT_AxisRot(&z, m, 90);
  // MAT_Rotate takes radians. Converting with this float factor gives the same bits as MAT_AxisRot
  // for 90 degrees.
  MAT_Rotate('z', rz, 90 * 0.017453292f);
  EXPECT_TRUE(Same(rz, m));

  // A general unit axis: the axis itself is a fixed point, and the matrix is
  // orthonormal.
  const float n = 1.0f / std::sqrt(14.0f);
  const VERTEX axis{1 * n, 2 * n, 3 * n};
  MAT_AxisRot(&axis, m, 33);
  VERTEX p = axis;
  MAT_VertTransform(&p, &p, 1, m);
  EXPECT_NEAR(axis.x, p.x, 1e-5);
  EXPECT_NEAR(axis.y, p.y, 1e-5);
  EXPECT_NEAR(axis.z, p.z, 1e-5);
  Mat t, prod;
  MAT_Transpose(m, t);
  // For a rotation the transpose is the inverse, so the product has to be the identity.
  MAT_Concat4x4(m, t, prod);
  ExpectMatNear(id, prod, 1e-5f);
}

TEST(MatRotation, ArbRotNormalisesTheAxis) {
  // The axis runs from the first point to the second, here (0, 0, 5). Only its direction may
  // count, and the angle is in radians.
  const VERTEX o{1, 1, 1}, up{1, 1, 6};
  Mat m, rz;
  MAT_ArbRot(&o, &up, m, 0.4f);
  MAT_Rotate('z', rz, 0.4f);
  EXPECT_TRUE(Same(rz, m));
  // Equal points: the zero axis gives diag(c, c, c, 1).
  MAT_ArbRot(&o, &o, m, 0.4f);
  const float c = MATH_Cos(0.4f);
  const float rows[16] = {c, 0, 0, 0, 0, c, 0, 0, 0, 0, c, 0, 0, 0, 0, 1};
  Mat expected;
  Fill(expected, rows);
  EXPECT_TRUE(Same(expected, m));
  MAT_ArbRot(&o, &up, m, 5e-6f);
  ExpectIdentity(m);
}

// Points very close together or very far apart still give the rotation
// about the line through them, not a scaled identity or a zero axis.
TEST(MatRotation, ArbRotAxisOfAnyLength) {
  // Squared as floats, 1e-30 becomes zero, 1e-22 keeps hardly any digits and 1e22 overflows. A
  // length computed that way would ruin the axis.
  const float lengths[] = {1e-30f, 1e-22f, 1e-19f, 1e19f, 1e22f, 1e30f};
  Mat rz;
  MAT_Rotate('z', rz, 0.4f);
  for (float l : lengths) {
    const VERTEX a{0, 0, 0}, b{0, 0, l}, c{0, 0, -l};
    Mat m;
    MAT_ArbRot(&a, &b, m, 0.4f);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(rz[i][j], m[i][j], 1e-6f) << l << " " << i << "," << j;
    // A half turn about the reversed tiny axis is still a turn (det 1), not a mirror.
    MAT_ArbRot(&b, &c, m, 3.14159265f);
    EXPECT_NEAR(m[2][2], 1.0f, 1e-6f) << l;
    EXPECT_NEAR(m[0][0], -1.0f, 1e-6f) << l;
  }
}

TEST(MatRotation, FromQuatIsTransposedRotation) {
  const float half = 0.35f;
  // The quaternion is ordered x, y, z, w and holds the sine and cosine of half the angle: 0.35
  // stands for a turn of 0.7.
  const float q[4] = {0, 0, std::sin(half), std::cos(half)};
  Mat m, rz, t;
  MAT_FromQuat(m, q);
  MAT_Rotate('z', rz, 2 * half);
  // MAT_FromQuat yields the transpose of what MAT_Rotate gives for the same turn, so mixing the
  // two without transposing turns the wrong way.
  MAT_Transpose(rz, t);
  ExpectMatNear(t, m, 2e-6f);
  const float unit[4] = {0, 0, 0, 1};
  MAT_FromQuat(m, unit);
  ExpectIdentity(m);
}

TEST(MatProduct, ConcatMatchesDefinitionAndAliasing) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    Mat a, b;
    RandomMat(rng, a);
    RandomMat(rng, b);
    Mat out;
    MAT_Concat4x4(a, b, out);
    // The sum is written in one fixed order because float addition depends on it, and the results
    // are compared exactly.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_EQ(a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j],
                  out[i][j]);
    // The output may be the left input, the right input or both. Writing elements before the
    // inputs are fully read would spoil these cases.
    Mat intoA, intoB;
    MAT_Copy(a, intoA);
    MAT_Copy(b, intoB);
    MAT_Concat4x4(intoA, b, intoA);
    MAT_Concat4x4(a, intoB, intoB);
    EXPECT_TRUE(Same(out, intoA));
    EXPECT_TRUE(Same(out, intoB));
    Mat self;
    MAT_Copy(a, self);
    MAT_Concat4x4(self, self, self);
    MAT_Concat4x4(a, a, out);
    EXPECT_TRUE(Same(out, self));

    // The affine product ignores column 3 of both inputs.
    Mat out3, a3, b3;
    // Treats both inputs as if column 3 were 0, 0, 0, 1. Row 3 therefore adds b[3] whole, without
    // multiplying it by a[3][3].
    MAT_Concat4x3(a, b, out3);
    EXPECT_EQ(0, out3[0][3]);
    EXPECT_EQ(0, out3[2][3]);
    EXPECT_EQ(1, out3[3][3]);
    EXPECT_EQ(a[3][0] * b[0][1] + a[3][1] * b[1][1] + a[3][2] * b[2][1] + b[3][1], out3[3][1]);
    MAT_Copy(a, a3);
    MAT_Copy(b, b3);
    // Puts 42 in column 3 of both inputs. The result must not change, and column 3 of the output
    // must still be 0, 0, 0, 1.
    for (int i = 0; i < 4; ++i) a3[i][3] = b3[i][3] = 42;
    MAT_Concat4x3(a3, b3, a3);
    EXPECT_TRUE(Same(out3, a3));
    MAT_Copy(b, b3);
    MAT_Concat4x3(a, b3, b3);
    EXPECT_TRUE(Same(out3, b3));
  }
}

TEST(MatProduct, LeftFactorActsFirst) {
  Mat t, r, tr;
  MAT_Translate(t, 1, 0, 0);
  MAT_Rotate('z', r, static_cast<float>(M_PI / 2));
  MAT_Concat4x4(t, r, tr);
  VERTEX p{0, 0, 0};
  // In the other order the origin would stay put under the turn and end at (1, 0, 0).
  MAT_VertTransform(&p, &p, 1, tr);  // moved to (1,0,0), then turned to (0,1,0)
  EXPECT_NEAR(0, p.x, 1e-5);
  EXPECT_NEAR(1, p.y, 1e-5);
}

TEST(MatInverse, WorkedCases) {
  Mat m, inv;
  const float diag[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1};
  const float diagInv[16] = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 0, 1};
  Fill(m, diag);
  ASSERT_EQ(0, MAT_Inverse(4, m, inv));
  Mat expected;
  Fill(expected, diagInv);
  EXPECT_TRUE(Same(expected, inv));

  // Rows of the identity in another order force column exchanges; the
  // inverse is exactly the transpose.
  const float perm[16] = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0};
  Fill(m, perm);
  ASSERT_EQ(0, MAT_Inverse(4, m, inv));
  Mat t;
  MAT_Transpose(m, t);
  // Exact, zeros included: exchanging columns and dividing by ones should leave no rounding and no
  // negative zeros.
  EXPECT_TRUE(Same(t, inv));

  // A tiny pivot is not a singular matrix. Treating small values as zero would return -1 here.
  const float tinyPivot[16] = {1e-30f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Fill(m, tinyPivot);
  ASSERT_EQ(0, MAT_Inverse(4, m, inv));
  EXPECT_FLOAT_EQ(1e30f, inv[0][0]);
}

TEST(MatInverse, SingularMatrices) {
  std::mt19937 rng(7);
  for (int k = 0; k < 4; ++k) {
    Mat m, inv;
    RandomMat(rng, m);
    // A row or column of zeros leaves nothing to pivot on, and the return value -1 is what tells
    // the caller.
    for (int j = 0; j < 4; ++j) m[k][j] = 0;  // zero row
    EXPECT_EQ(-1, MAT_Inverse(4, m, inv)) << "row " << k;
    RandomMat(rng, m);
    for (int j = 0; j < 4; ++j) m[j][k] = 0;  // zero column
    EXPECT_EQ(-1, MAT_Inverse(4, m, inv)) << "column " << k;
  }
}

TEST(MatInverse, SmallSizes) {
  Mat src, dst;
  // The byte 0x7f repeated makes a large but finite float. A NaN pattern would never compare equal
  // to itself in the last check.
  std::memset(dst, 0x7f, sizeof dst);
  Mat untouched;
  std::memcpy(untouched, dst, sizeof dst);
  src[0][0] = 3;
  // Size 0 succeeds without writing to the output.
  EXPECT_EQ(0, MAT_Inverse(0, src, dst));
  EXPECT_TRUE(Same(untouched, dst));
  src[0][0] = 0;
  EXPECT_EQ(-1, MAT_Inverse(1, src, dst));
  src[0][0] = 2;
  EXPECT_EQ(0, MAT_Inverse(1, src, dst));
  EXPECT_EQ(0.5f, dst[0][0]);
  EXPECT_EQ(untouched[0][1], dst[0][1]);  // only n·n floats are written
}

TEST(MatInverse, RoundTripsInPlaceAndGeneral) {
  std::mt19937 rng(1);
  Mat id;
  MAT_Identity(id);
  for (int round = 0; round < 50; ++round) {
    Mat m, inv, prod;
    // Odd rounds use an affine matrix, even rounds a general one.
    if (round % 2)
      RandomAffine(rng, m);
    else
      RandomMat(rng, m);
    MAT_Copy(m, inv);
    ASSERT_EQ(0, MAT_Inverse(4, inv, inv));  // in place
    // Both products are checked, with the inverse on the right and on the left.
    MAT_Concat4x4(m, inv, prod);
    ExpectMatNear(id, prod, 2e-3f);
    MAT_Concat4x4(inv, m, prod);
    ExpectMatNear(id, prod, 2e-3f);
    // A point moved by m and back by its inverse.
    VERTEX p{0.3f, -1.2f, 2.5f}, q = p;
    // Points are tried only with the affine matrices, where w stays at 1 and the divide changes
    // nothing.
    if (round % 2) {
      MAT_VertTransform(&q, &q, 1, m);
      MAT_VertTransform(&q, &q, 1, inv);
      EXPECT_NEAR(p.x, q.x, 1e-4);
      EXPECT_NEAR(p.y, q.y, 1e-4);
      EXPECT_NEAR(p.z, q.z, 1e-4);
    }
  }
}

TEST(MatTransform, PointsWithDivideHomogeneousAndInPlace) {
  Mat m;
  MAT_Translate(m, 1, 2, 3);
  m[0][3] = 1;  // w' = x + 1
  // With w' = x + 1 the points get w' of 2, 0 and 4. The first moves to (2, 2, 3) and divides to
  // (1, 1, 1.5); the second has nothing to divide by.
  VERTEX pts[3] = {{1, 0, 0}, {-1, 5, 5}, {3, 1, 1}};
  VERTEX out[3];
  MAT_VertTransform(pts, out, 3, m);
  EXPECT_EQ(1.0f, out[0].x);  // (1+1)/2
  EXPECT_EQ(1.0f, out[0].y);
  EXPECT_EQ(1.5f, out[0].z);
  EXPECT_FALSE(std::isfinite(out[1].x));  // w' = 0, and the loop goes on
  EXPECT_EQ(1.0f, out[2].x);              // (3+1)/4
  EXPECT_EQ(0.75f, out[2].y);

  float w[3];
  VERTEX homo[3];
  // This form leaves the divide to the caller: x stays 2 and w' = 2 is stored beside it, so a w'
  // of 0 does no damage.
  MAT_VertTransformHomo(pts, homo, w, 3, m);
  EXPECT_EQ(2.0f, homo[0].x);
  EXPECT_EQ(2.0f, w[0]);
  EXPECT_EQ(0.0f, w[1]);
  EXPECT_EQ(4.0f, w[2]);

  VERTEX inPlace[3] = {pts[0], pts[1], pts[2]};
  MAT_VertTransformHomo(inPlace, inPlace, w, 3, m);
  EXPECT_EQ(0, std::memcmp(homo, inPlace, sizeof homo));
  MAT_Copy(m, m);
  std::memcpy(inPlace, pts, sizeof pts);
  MAT_VertTransform(inPlace, inPlace, 3, m);
  // Point 1 is left out because its coordinates are not finite, and such values need not have the
  // same bytes in both runs.
  EXPECT_EQ(0, std::memcmp(&out[0], &inPlace[0], sizeof(VERTEX)));
  EXPECT_EQ(0, std::memcmp(&out[2], &inPlace[2], sizeof(VERTEX)));

  VERTEX keep = {9, 9, 9};
  // A count of zero or below writes nothing.
  MAT_VertTransform(pts, &keep, 0, m);
  MAT_VertTransform(pts, &keep, -3, m);
  EXPECT_EQ(9, keep.x);
}

TEST(MatProjection, PerspectiveViewportHither) {
  Mat m, before;
  MAT_Translate(m, 7, 8, 9);
  MAT_Copy(m, before);
  // A second argument of zero or less is refused with 0, and the matrix keeps its old content.
  EXPECT_EQ(0, MAT_Perspective(m, 0, 1, 50));
  EXPECT_EQ(0, MAT_Perspective(m, -1, 1, 50));
  EXPECT_TRUE(Same(before, m));

  // A last argument of 0 means no perspective: the call succeeds and writes an identity over the
  // offset.
  EXPECT_EQ(1, MAT_Perspective(m, 2, 1, 0));
  ExpectIdentity(m);

  EXPECT_EQ(1, MAT_Perspective(m, 2, 1, 4));
  const float persp[16] = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0.25f, 0, 0, -1, 0};
  Mat expected;
  Fill(expected, persp);
  EXPECT_TRUE(Same(expected, m));

  MAT_Viewport(m, 0, 1, 0, 1, 1);
  const float unit[16] = {0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
  Fill(expected, unit);
  EXPECT_TRUE(Same(expected, m));
  // The x range 10 to 30 gives half width 10 and centre 20. The y factor is that half width over
  // the last argument, 10 / 2 = 5, negated to flip y, and not the half height 4. The y centre is
  // still the middle of 0 to 8.
  MAT_Viewport(m, 10, 30, 0, 8, 2);
  EXPECT_EQ(10, m[0][0]);
  EXPECT_EQ(-5, m[1][1]);
  EXPECT_EQ(20, m[3][0]);
  EXPECT_EQ(4, m[3][1]);

  // The entry is 1 / (h + 1), and for h = -1 that would divide by zero. The result is the one for
  // -1.05 instead. In float the sum is not quite -0.05, hence -20.000019 and not -20.
  MAT_HitherMat(-1, m);
  EXPECT_EQ(-0.0499999523f, -1.05f + 1.0f);
  EXPECT_FLOAT_EQ(-20.000019f, m[2][2]);
  EXPECT_FLOAT_EQ(-21.000019f, m[2][3]);
  EXPECT_EQ(1.0f / (-1.05f + 1.0f), m[2][2]);
  EXPECT_EQ(-1, m[3][2]);
  EXPECT_EQ(1, m[0][0]);
  EXPECT_EQ(0, m[3][3]);
  // The ordinary case: 1 / (1 + 1) = 0.5, and the entry beside it is one less, -0.5.
  MAT_HitherMat(1, m);
  EXPECT_EQ(0.5f, m[2][2]);
  EXPECT_EQ(-0.5f, m[2][3]);
}

}  // namespace
