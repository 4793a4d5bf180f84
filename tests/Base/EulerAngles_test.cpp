/*
 * Checks the conversions between Euler angles, matrices and quaternions for the 24 axis orders,
 * together with the arctangent helper. An order code is decoded here a second time, and the
 * expected rotation is multiplied together from single-axis rotations in double precision, so the
 * library is never compared with its own reading of the code. Round trips use angles that
 * extraction can return unchanged; for other angles only the rebuilt matrices are compared.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "EulerAngles.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct Mat3 {
  double m[3][3];
};

Mat3 Mul(const Mat3& a, const Mat3& b) {
  // The braces zero the result, which the += below relies on.
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

// Column-vector rotation about one principal axis (0 = x, 1 = y, 2 = z).
Mat3 Rot(int axis, double t) {
  const double c = std::cos(t), s = std::sin(t);
  // Taking the other two axes in cyclic order gives each axis the same sense of rotation. For axis
  // 1, p is z and q is x, so -s lands in row z, column x.
  const int p = (axis + 1) % 3, q = (axis + 2) % 3;
  Mat3 r{};
  r.m[axis][axis] = 1.0;
  r.m[p][p] = c;
  r.m[p][q] = -s;
  r.m[q][p] = s;
  r.m[q][q] = c;
  return r;
}

struct OrderInfo {
  int first, second, third;
  bool rotating, repeated, odd;
};

// Reads an order code independently of the library: the inner axis, then the
// even (xyz, yzx, zxy) or odd permutation, the third axis repeating the first
// when asked.
OrderInfo Describe(int code) {
  // Bit 0 marks rotating axes, bit 1 a repeated axis, bit 2 an odd permutation, and bits 3 and 4
  // the inner axis, where 3 stands for x again. Code 14 = 8 + 4 + 2 therefore reads as y, x, y on
  // static axes.
  static const int kInner[4] = {0, 1, 2, 0};
  OrderInfo o;
  o.rotating = code & 1;
  o.repeated = (code >> 1) & 1;
  o.odd = (code >> 2) & 1;
  o.first = kInner[(code >> 3) & 3];
  o.second = o.odd ? (o.first + 2) % 3 : (o.first + 1) % 3;
  const int last = o.odd ? (o.first + 1) % 3 : (o.first + 2) % 3;
  o.third = o.repeated ? o.first : last;
  return o;
}

std::string AxesName(int code) {
  const OrderInfo o = Describe(code);
  std::string s = "code " + std::to_string(code) + " ";
  s += char('x' + o.first);
  s += char('x' + o.second);
  s += char('x' + o.third);
  s += o.rotating ? " rotating" : " static";
  return s;
}

// Static axes: the first angle turns about the first axis, applied first.
// Rotating axes take the record in reverse.
Mat3 Reference(int code, double a, double b, double c) {
  const OrderInfo o = Describe(code);
  if (o.rotating) {
    const double t = a;
    a = c;
    c = t;
  }
  // With column vectors the rightmost factor acts first. For rotating axes only the angles were
  // swapped above; the axes keep their order.
  return Mul(Rot(o.third, c), Mul(Rot(o.second, b), Rot(o.first, a)));
}

void ExpectSameRotation(const float M[4][4], const Mat3& ref, double tol,
                        const std::string& what) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(M[r][c], ref.m[r][c], tol) << what << " at " << r << "," << c;
}

Mat3 FromQuat(const EulQuat& q) {
  // These formulas hold for a unit quaternion with w as the scalar part. They do not normalize, so
  // the caller checks the length separately.
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  Mat3 r{};
  r.m[0][0] = 1 - 2 * (y * y + z * z);
  r.m[0][1] = 2 * (x * y - w * z);
  r.m[0][2] = 2 * (x * z + w * y);
  r.m[1][0] = 2 * (x * y + w * z);
  r.m[1][1] = 1 - 2 * (x * x + z * z);
  r.m[1][2] = 2 * (y * z - w * x);
  r.m[2][0] = 2 * (x * z - w * y);
  r.m[2][1] = 2 * (y * z + w * x);
  r.m[2][2] = 1 - 2 * (x * x + y * y);
  return r;
}

struct Triple {
  float a, b, c;
};

// Angles the extraction gives back unchanged: outer angles in (-pi, pi), the
// middle one in (-pi/2, pi/2) for three different axes and, for a repeated
// axis, in (0, pi) (even) or (-pi, 0) (odd).
const Triple kDifferentAxes[] = {
    {0.3f, -0.5f, 1.1f}, {-2.5f, 1.2f, 0.7f}, {3.0f, -1.4f, -3.0f},
    {0.0f, 0.0f, 0.0f},  {-0.01f, 0.02f, 2.9f}};
// The middle angles are stored positive, and ForEachCanonical negates them for odd orders.
const Triple kRepeatedAxis[] = {
    {0.3f, 0.5f, 1.1f}, {-2.5f, 1.2f, 0.7f}, {3.0f, 2.8f, -3.0f},
    {-0.01f, 1.6f, 2.9f}};

template <typename F>
void ForEachCanonical(F f) {
  // Three inner axes times eight flag combinations give 24 codes. Codes from 24 on would only
  // repeat inner axis x.
  for (int code = 0; code < 24; ++code) {
    const OrderInfo o = Describe(code);
    if (o.repeated) {
      for (const Triple& t : kRepeatedAxis)
        f(code, Triple{t.a, o.odd ? -t.b : t.b, t.c});
    } else {
      for (const Triple& t : kDifferentAxes) f(code, t);
    }
  }
}

TEST(MATH_atan2, QuadrantsAndUndefinedCases) {
  struct Case {
    double y, x, want;
    bool domainError;
  };
  // When x is 0, a y that is zero or NaN gives 0 and sets EDOM. A negative zero y with negative x
  // gives +pi, where the standard atan2 gives -pi.
  const Case cases[] = {
      {0.0, 0.0, 0.0, true},
      {1.0, 0.0, kPi / 2, false},
      {-1.0, 0.0, -kPi / 2, false},
      {NAN, 0.0, 0.0, true},
      {0.0, -1.0, kPi, false},
      {-0.0, -1.0, kPi, false},
      {-1.0, -1.0, -3 * kPi / 4, false},
      {1.0, -1.0, 3 * kPi / 4, false},
      {1.0, 1.0, kPi / 4, false},
      {-1.0, 1.0, -kPi / 4, false},
      {0.0, 2.0, 0.0, false},
  };
  for (const Case& c : cases) {
    // A successful call does not reset errno, so a value left by an earlier case would look like a
    // domain error.
    errno = 0;
    const double r = MATH_atan2(c.y, c.x);
    EXPECT_NEAR(r, c.want, 1e-15) << c.y << ", " << c.x;
    EXPECT_EQ(errno == EDOM, c.domainError) << c.y << ", " << c.x;
  }
  EXPECT_EQ(MATH_atan2(1.0, 0.0), 1.5707963267948966);
  // A NaN in x has to pass through, unlike the NaN in y over a zero x, which gives 0.
  EXPECT_TRUE(std::isnan(MATH_atan2(1.0, NAN)));
}

TEST(EulerAngles, RecordKeepsAnglesAndOrder) {
  const EulAngles e = Eul_(1, 2, 3, 5);
  EXPECT_EQ(e.x, 1.0f);
  EXPECT_EQ(e.y, 2.0f);
  EXPECT_EQ(e.z, 3.0f);
  // The order code travels in the float member w, which holds such small integers exactly.
  EXPECT_EQ(e.w, 5.0f);
}

// Every order builds the product of principal rotations its code names.
TEST(EulerAngles, MatrixOfEveryOrderMatchesAxisRotations) {
  const Triple angles[] = {{0.3f, -0.5f, 1.1f}, {-2.5f, 2.2f, 0.7f}};
  for (int code = 0; code < 24; ++code) {
    for (const Triple& t : angles) {
      float M[4][4];
      // Filling the matrix with 99 exposes any entry the conversion leaves unwritten, the fourth
      // row and column included.
      for (auto& row : M)
        for (float& v : row) v = 99.0f;
      Eul_ToHMatrix(Eul_(t.a, t.b, t.c, code), M);
      ExpectSameRotation(M, Reference(code, t.a, t.b, t.c), 1e-6, AxesName(code));
      for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(M[r][3], r == 3 ? 1.0f : 0.0f) << AxesName(code);
        EXPECT_EQ(M[3][r], r == 3 ? 1.0f : 0.0f) << AxesName(code);
      }
    }
  }
}

TEST(EulerAngles, DocumentedOrderCodes) {
  const double a = 0.3, b = -0.5, c = 1.1;
  float M[4][4];
  // Code 0: x, y, z on static axes.
  Eul_ToHMatrix(Eul_(a, b, c, 0), M);
  ExpectSameRotation(M, Mul(Rot(2, c), Mul(Rot(1, b), Rot(0, a))), 1e-6, "xyz");
  // Code 2: x, y, x on static axes.
  Eul_ToHMatrix(Eul_(a, b, c, 2), M);
  ExpectSameRotation(M, Mul(Rot(0, c), Mul(Rot(1, b), Rot(0, a))), 1e-6, "xyx");
  // Code 1 reads the record reversed.
  float M0[4][4];
  Eul_ToHMatrix(Eul_(c, b, a, 0), M0);
  Eul_ToHMatrix(Eul_(a, b, c, 1), M);
  // Exact equality is asked for, because reversing the record should lead to the very same
  // arithmetic rather than just a close result.
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(M[r][k], M0[r][k]);
  // Inner axis value 3 means x again.
  float M24[4][4];
  Eul_ToHMatrix(Eul_(a, b, c, 24), M24);
  Eul_ToHMatrix(Eul_(a, b, c, 0), M0);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(M24[r][k], M0[r][k]);
}

TEST(EulerAngles, MatrixRoundTripInEveryOrder) {
  ForEachCanonical([](int code, const Triple& t) {
    float M[4][4];
    Eul_ToHMatrix(Eul_(t.a, t.b, t.c, code), M);
    EulAngles back;
    // The matrix does not tell which order built it, so the same code must be passed again. The
    // function copies it into w of the result.
    qeDecompMat(M, code, &back);
    const std::string what = AxesName(code) + " angles " + std::to_string(t.a) +
                             " " + std::to_string(t.b) + " " + std::to_string(t.c);
    EXPECT_NEAR(back.x, t.a, 2e-5) << what;
    EXPECT_NEAR(back.y, t.b, 2e-5) << what;
    EXPECT_NEAR(back.z, t.c, 2e-5) << what;
    EXPECT_EQ(back.w, float(code));
  });
}

// Outside the canonical ranges the angles differ but name the same rotation.
TEST(EulerAngles, ExtractedAnglesRebuildTheSameRotation) {
  const Triple angles[] = {{2.0f, -2.0f, -1.0f}, {-3.0f, 2.5f, 0.4f},
                           {0.7f, -0.3f, 0.2f}, {1.0f, 4.0f, -5.0f}};
  for (int code = 0; code < 24; ++code) {
    for (const Triple& t : angles) {
      float M[4][4], M2[4][4];
      Eul_ToHMatrix(Eul_(t.a, t.b, t.c, code), M);
      EulAngles back;
      qeDecompMat(M, code, &back);
      // The extracted record carries its order in w, so it can be converted back as it is.
      Eul_ToHMatrix(back, M2);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(M2[r][c], M[r][c], 2e-6) << AxesName(code);
    }
  }
}

TEST(EulerAngles, QuaternionMatchesMatrixInEveryOrder) {
  const Triple angles[] = {{0.3f, -0.5f, 1.1f}, {-2.5f, 2.2f, 0.7f}};
  for (int code = 0; code < 24; ++code) {
    for (const Triple& t : angles) {
      const EulQuat q = Eul_ToQuat(Eul_(t.a, t.b, t.c, code));
      // The unit length must hold for FromQuat to give a true rotation matrix in the comparison
      // that follows.
      EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-6);
      const Mat3 ref = Reference(code, t.a, t.b, t.c);
      const Mat3 fromQ = FromQuat(q);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(fromQ.m[r][c], ref.m[r][c], 1e-6) << AxesName(code);
    }
  }
}

TEST(EulerAngles, QuaternionRoundTripInEveryOrder) {
  ForEachCanonical([](int code, const Triple& t) {
    const EulQuat q = Eul_ToQuat(Eul_(t.a, t.b, t.c, code));
    const EulAngles back = Eul_FromQuat(q, code);
    const std::string what = AxesName(code) + " angles " + std::to_string(t.a) +
                             " " + std::to_string(t.b) + " " + std::to_string(t.c);
    EXPECT_NEAR(back.x, t.a, 2e-5) << what;
    EXPECT_NEAR(back.y, t.b, 2e-5) << what;
    EXPECT_NEAR(back.z, t.c, 2e-5) << what;
    EXPECT_EQ(back.w, float(code));
  });
}

TEST(EulerAngles, QuaternionLengthDoesNotMatter) {
  EulQuat q = Eul_ToQuat(Eul_(0.3f, -0.5f, 1.1f, 0));
  // Scaling all four components by 3 makes the squared length 9 but keeps the rotation, so the
  // extraction has to divide that length out.
  q.x *= 3;
  q.y *= 3;
  q.z *= 3;
  q.w *= 3;
  const EulAngles back = Eul_FromQuat(q, 0);
  EXPECT_NEAR(back.x, 0.3f, 2e-5);
  EXPECT_NEAR(back.y, -0.5f, 2e-5);
  EXPECT_NEAR(back.z, 1.1f, 2e-5);
}

TEST(EulerAngles, ZeroQuaternionIsNoRotation) {
  for (int code = 0; code < 24; ++code) {
    // A zero quaternion has no length to divide by. It must come back as zero angles in all 24
    // orders, not as NaN.
    const EulAngles back = Eul_FromQuat(EulQuat{0, 0, 0, 0}, code);
    EXPECT_EQ(back.x, 0.0f) << AxesName(code);
    EXPECT_EQ(back.y, 0.0f) << AxesName(code);
    EXPECT_EQ(back.z, 0.0f) << AxesName(code);
  }
}

TEST(EulerAngles, GimbalLockPutsTheTurnIntoTheFirstAngle) {
  float M[4][4];
  // x, y, z static with the middle angle at 90 degrees.
  Eul_ToHMatrix(Eul_(0.0f, float(kPi / 2), 0.0f, 0), M);
  EulAngles e;
  qeDecompMat(M, 0, &e);
  // With the middle turn at 90 degrees the first and third axes line up, so the matrix fixes only
  // a combination of the outer angles. The third is set to exactly 0 and the first takes the rest.
  EXPECT_EQ(e.z, 0.0f);
  EXPECT_NEAR(e.y, kPi / 2, 1e-6);
  EXPECT_NEAR(e.x, 0.0, 1e-6);

  // x, y, x static with no middle turn: both x turns end up in the first.
  Eul_ToHMatrix(Eul_(0.4f, 0.0f, 0.3f, 2), M);
  qeDecompMat(M, 2, &e);
  EXPECT_EQ(e.z, 0.0f);
  EXPECT_EQ(e.y, 0.0f);
  // Both outer turns are about x with nothing between them, so they add up: 0.4 + 0.3 = 0.7.
  EXPECT_NEAR(e.x, 0.7, 1e-6);
}

}  // namespace
