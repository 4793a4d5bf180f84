/*
 * Checks the matrix routines that turn one direction, or one pair of directions, onto another,
 * then the trackball built from a mouse drag and the barycentric weights of a point in space.
 * Simple cases compare against matrices worked out by hand. The others test properties: the result
 * must be a rotation, and pushing the source direction through it with Apply must give the target
 * direction. Matrices act on row vectors, so row 0 of a rotation is where the x axis ends up.
 * Identity results are mostly compared exactly, without a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "MAT.h"
#include "MATAlign.h"
#include "MATH.h"

namespace {

// As a parameter this decays to a pointer to rows, so helpers read the caller's matrix; &m[0][0]
// walks its 16 floats row by row.
typedef float Mat[4][4];

VERTEX Apply(const Mat m, const VERTEX& v) {
  VERTEX out;
  MAT_VertTransform(&v, &out, 1, m);
  return out;
}

float Length(const VERTEX& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The vector must not have zero length, since the division would then give NaN and fail the
// comparisons that follow.
VERTEX Unit(const VERTEX& v) {
  const float l = Length(v);
  return VERTEX{v.x / l, v.y / l, v.z / l};
}

// Expected value first, actual second. A tolerance of 0 demands exact equality.
void ExpectVertNear(const VERTEX& e, const VERTEX& a, float tol, const char* what = "") {
  EXPECT_NEAR(e.x, a.x, tol) << what;
  EXPECT_NEAR(e.y, a.y, tol) << what;
  EXPECT_NEAR(e.z, a.z, tol) << what;
}

// The index printed on failure is 4 * row + column, so 6 means row 1, column 2.
void ExpectRows(const Mat m, const float (&rows)[16], float tol) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(rows[i], (&m[0][0])[i], tol) << i;
}

// A proper rotation: orthonormal rows, determinant +1, no translation.
void ExpectRotation(const Mat m) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(0.0f, m[i][3]);
    EXPECT_FLOAT_EQ(0.0f, m[3][i]);
  }
  EXPECT_FLOAT_EQ(1.0f, m[3][3]);
  // A determinant of -1 would mean a mirror image, which could still carry one direction onto
  // another and pass the mapping checks.
  const float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                    m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                    m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  EXPECT_NEAR(1.0f, det, 1e-4);
}

// Row 0 sends x to y and row 1 sends y to -x: a quarter turn about z.
const float kRotZ90[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The lengths 2 and 5 must not affect the matrix. Both arguments come back as unit vectors,
// written in place, so callers that still need the originals must pass copies.
TEST(AlignVectors, QuarterTurnAndNormalisesArguments) {
  VERTEX from{2, 0, 0}, to{0, 5, 0};
  Mat m;
  MAT_AlignVectors(&from, &to, m);
  ExpectRows(m, kRotZ90, 1e-5f);
  ExpectVertNear(VERTEX{1, 0, 0}, from, 0);
  ExpectVertNear(VERTEX{0, 1, 0}, to, 0);
}

// Opposite directions leave the axis of the half turn open, so the expected rows pin it: x to -x
// turns about z, y to -y about x, z to -z about y. The last case is parallel with unequal lengths
// and gives the identity.
TEST(AlignVectors, ParallelAndOppositeDirections) {
  struct Case {
    VERTEX from, to;
    float rows[16];
  } cases[] = {
      {{1, 0, 0}, {-1, 0, 0}, {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {{0, 1, 0}, {0, -1, 0}, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
      {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
      {{0, 3, 0}, {0, 1, 0}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
  };
  for (Case& c : cases) {
    Mat m;
    MAT_AlignVectors(&c.from, &c.to, m);
    ExpectRows(m, c.rows, 1e-5f);
  }
  // b is a doubled, so only the lengths differ and the result must be the identity exactly, not
  // just within a tolerance.
  VERTEX a{0.3f, -0.4f, 0.5f}, b{0.6f, -0.8f, 1.0f};
  Mat m;
  MAT_AlignVectors(&a, &b, m);
  Mat id;
  MAT_Identity(id);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((&id[0][0])[i], (&m[0][0])[i]);
}

// Any pair of directions, including opposite ones off the coordinate axes:
// the result is a rotation carrying from onto to.
TEST(AlignVectors, MapsSourceOntoTarget) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-2, 2);
  // Three exactly opposite pairs and one almost parallel pair, where the cross product is zero or
  // nearly so and gives a poor turning axis.
  std::vector<std::pair<VERTEX, VERTEX>> cases = {
      {{1, 1, 0}, {-1, -1, 0}}, {{1, 1, 1}, {-1, -1, -1}}, {{0.2f, -3, 0.7f}, {-0.2f, 3, -0.7f}},
      {{1, 2, 3}, {1, 2, 3.00001f}}};
  for (int i = 0; i < 50; ++i) cases.push_back({{d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)}});
  for (auto& c : cases) {
    // Copies, because the call normalises its arguments and the check below needs the original
    // pair.
    VERTEX from = c.first, to = c.second;
    Mat m;
    MAT_AlignVectors(&from, &to, m);
    ExpectRotation(m);
    ExpectVertNear(Unit(c.second), Apply(m, Unit(c.first)), 2e-3f);
  }
}

TEST(AlignVectorsPartial, TurnsByTheFraction) {
  VERTEX from{1, 0, 0}, to{0, 1, 0};
  Mat m;
  MAT_AlignVectorsPartial(&from, &to, m, 0.5f);
  // Half of a quarter turn is 45 degrees, whose sine and cosine are both the root of 0.5, about
  // 0.7071.
  const float h = std::sqrt(0.5f);
  const float rows[16] = {h, h, 0, 0, -h, h, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ExpectRows(m, rows, 1e-5f);

  MAT_AlignVectorsPartial(&from, &to, m, 0.0f);
  Mat id;
  MAT_Identity(id);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((&id[0][0])[i], (&m[0][0])[i]);

  MAT_AlignVectorsPartial(&from, &to, m, 1.0f);
  ExpectRows(m, kRotZ90, 1e-5f);
}

// A length of 0.0005 counts as too short to give a direction. The arguments are then left alone:
// had from been normalised, its x would read 1.
TEST(AlignVectorsPartial, TinyVectorsGiveIdentityAndStayUntouched) {
  VERTEX from{0.0005f, 0, 0}, to{0, 1, 0};
  Mat m;
  MAT_AlignVectorsPartial(&from, &to, m, 1);
  EXPECT_EQ(0.0005f, from.x);
  EXPECT_EQ(1.0f, to.y);
  Mat id;
  MAT_Identity(id);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((&id[0][0])[i], (&m[0][0])[i]);
}

// Even fraction 0 gives the full half turn here, whereas for directions a quarter turn apart it
// gives the identity.
TEST(AlignVectorsPartial, OppositeDirectionsGiveAHalfTurnWhateverTheFraction) {
  const VERTEX pairs[][2] = {{{1, 0, 0}, {-2, 0, 0}}, {{1, 1, 1}, {-1, -1, -1}}, {{0, 0, 1}, {0, 0, -1}}};
  for (float fraction : {0.0f, 0.3f, 1.0f}) {
    for (const auto& p : pairs) {
      VERTEX from = p[0], to = p[1];
      Mat m;
      MAT_AlignVectorsPartial(&from, &to, m, fraction);
      ExpectRotation(m);
      ExpectVertNear(Unit(p[1]), Apply(m, Unit(p[0])), 1e-4f);
    }
  }
}

// The rounded dot product of a unit vector with itself can land just above 1, where an arc cosine
// is NaN.
TEST(AlignVectorsPartial, EqualUnitVectorsNeverGiveNaN) {
  VERTEX from{0.3f, 0.5f, 0.7f}, to = from;
  Mat m;
  MAT_AlignVectorsPartial(&from, &to, m, 0.5f);
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(std::isnan((&m[0][0])[i]));
}

TEST(AlignSystems, IdentityAndQuarterTurn) {
  const VERTEX o{0, 0, 0}, x{1, 0, 0}, z{0, 0, 1};
  Mat m;
  MAT_AlignSystems(&o, &x, &z, &o, &x, &z, m);
  Mat id;
  MAT_Identity(id);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((&id[0][0])[i], (&m[0][0])[i]);

  // Systems are given as three points, not directions: y2 - o2 is (0,1,0) and z2 - o2 is (0,0,2).
  // The distance between the origins must not show up as a translation in the matrix.
  const VERTEX o2{5, 5, 5}, y2{5, 6, 5}, z2{5, 5, 7};
  MAT_AlignSystems(&o, &x, &z, &o2, &y2, &z2, m);
  ExpectRows(m, kRotZ90, 1e-5f);
}

// Random systems: the primary direction lands on the target's, and the
// secondary direction (its part across the primary) on the target's.
TEST(AlignSystems, MapsBothReferenceDirections) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-3, 3);
  // Removes the part of v along the unit vector axis and normalises the rest. With v (1,1,0) and
  // axis (0,1,0), k is 1 and the result is (1,0,0). A v parallel to axis has no such part.
  auto across = [](const VERTEX& v, const VERTEX& axis) {
    const float k = v.x * axis.x + v.y * axis.y + v.z * axis.z;
    return Unit(VERTEX{v.x - k * axis.x, v.y - k * axis.y, v.z - k * axis.z});
  };
  for (int i = 0; i < 40; ++i) {
    const VERTEX o1{d(rng), d(rng), d(rng)}, p1{d(rng), d(rng), d(rng)}, s1{d(rng), d(rng), d(rng)};
    const VERTEX o2{d(rng), d(rng), d(rng)}, p2{d(rng), d(rng), d(rng)}, s2{d(rng), d(rng), d(rng)};
    Mat m;
    MAT_AlignSystems(&o1, &p1, &s1, &o2, &p2, &s2, m);
    ExpectRotation(m);
    const VERTEX a1 = Unit(VERTEX{p1.x - o1.x, p1.y - o1.y, p1.z - o1.z});
    const VERTEX b1 = Unit(VERTEX{p2.x - o2.x, p2.y - o2.y, p2.z - o2.z});
    ExpectVertNear(b1, Apply(m, a1), 2e-3f, "primary");
    // The angle between primary and secondary differs from one system to the other, so no rotation
    // could match the secondaries whole; only their parts across the primary can agree.
    const VERTEX a2 = across(VERTEX{s1.x - o1.x, s1.y - o1.y, s1.z - o1.z}, a1);
    const VERTEX b2 = across(VERTEX{s2.x - o2.x, s2.y - o2.y, s2.z - o2.z}, b1);
    ExpectVertNear(b2, Apply(m, a2), 5e-3f, "secondary");
  }
}

// A target turned by half a turn about its primary direction: once the
// primary directions agree, the secondary ones are exactly opposite. The
// turn that brings them into agreement must be about the primary direction,
// so the whole rotation keeps the primary alignment.
TEST(AlignSystems, OppositeSecondaryDirectionsTurnAboutThePrimary) {
  // Directions relative to each system's origin, which is added below. A zero second2 marks a case
  // whose value is computed in the loop.
  struct Case {
    const char* what;
    VERTEX primary1, second1, primary2, second2;
  };
  const float c = std::cos(0.7f), s = std::sin(0.7f);
  const Case cases[] = {
      {"y, x against -x", {0, 2, 0}, {1, 0, 0}, {0, 3, 0}, {-1, 0, 0}},
      {"x, z against -z", {1, 0, 0}, {0, 0, 1}, {4, 0, 0}, {0, 0, -2}},
      {"z, y against -y", {0, 0, 1}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}},
      {"y, slanted secondary", {0, 1, 0}, {c, 0, s}, {0, 1, 0}, {-c, 0, -s}},
      {"secondary not across the primary", {0, 1, 0}, {c, 0.5f, s}, {0, 2, 0}, {-c, -0.3f, -s}},
      {"primary itself turned", {1, 0, 0}, {0, c, s}, {0, 1, 0}, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    Case t = k;
    if (t.second2.x == 0 && t.second2.y == 0 && t.second2.z == 0) {
      // The first system turned by a quarter turn about z (x onto y), then
      // by half a turn about the new primary direction y.
      const VERTEX q{-t.second1.y, t.second1.x, t.second1.z};
      // For second1 (0,c,s), q is (-c,0,s) and second2 becomes (c,0,-s).
      t.second2 = VERTEX{-q.x, q.y, -q.z};
    }
    // Unequal origins away from zero, so using the points as if they were directions would fail.
    const VERTEX o1{1, 2, 3}, o2{-4, 0.5f, 2};
    const VERTEX p1{o1.x + t.primary1.x, o1.y + t.primary1.y, o1.z + t.primary1.z};
    const VERTEX s1{o1.x + t.second1.x, o1.y + t.second1.y, o1.z + t.second1.z};
    const VERTEX p2{o2.x + t.primary2.x, o2.y + t.primary2.y, o2.z + t.primary2.z};
    const VERTEX s2{o2.x + t.second2.x, o2.y + t.second2.y, o2.z + t.second2.z};
    Mat m;
    MAT_AlignSystems(&o1, &p1, &s1, &o2, &p2, &s2, m);
    ExpectRotation(m);
    const VERTEX a1 = Unit(t.primary1), b1 = Unit(t.primary2);
    ExpectVertNear(b1, Apply(m, a1), 1e-4f, t.what);
    auto across = [](const VERTEX& v, const VERTEX& axis) {
      const float d = v.x * axis.x + v.y * axis.y + v.z * axis.z;
      return Unit(VERTEX{v.x - d * axis.x, v.y - d * axis.y, v.z - d * axis.z});
    };
    // For the case not across the primary, the y parts 0.5 and -0.3 drop out, leaving exactly
    // opposite directions.
    ExpectVertNear(across(t.second2, b1), Apply(m, across(t.second1, a1)), 1e-4f, t.what);
  }
}

// Expected turn: the directions from the ball's centre to where the rays
// from the mirrored drag points through the top point hit the ball.
void ExpectTrackball(const float p0[2], const float p1[2], int w, VERTEX centre, VERTEX top,
                     float radius, const Mat m) {
  VERTEX d[2];
  const float* p[2] = {p0, p1};
  for (int i = 0; i < 2; ++i) {
    // The drag's x is mirrored in the view width: with w 200, a point at x 60 starts its ray at x
    // 140 in the z = 0 plane.
    const VERTEX e{static_cast<float>(w) - p[i][0], p[i][1], 0};
    VERTEX hit;
    // The tests place top inside the ball, at a third of its radius, so each line must hit. On
    // failure ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(1, MATH_IntersectRaySphere(&e, &top, &centre, &hit, radius));
    d[i] = Unit(VERTEX{hit.x - centre.x, hit.y - centre.y, hit.z - centre.z});
  }
  ExpectRotation(m);
  ExpectVertNear(d[1], Apply(m, d[0]), 1e-4f);
}

// With a null centre the ball sits at the middle of the 200 by 100 view. The top point is half the
// width up, 100, and the ball's radius is three times that.
TEST(Trackball, BallWithoutCentreFillsTheView) {
  const float p0[2] = {60, 30}, p1[2] = {120, 70};
  Mat m;
  ComputeTrackballMat(p0, p1, 200, 100, m, nullptr);
  ExpectTrackball(p0, p1, 200, VERTEX{100, 50, 0}, VERTEX{100, 50, 100}, 300, m);
}

TEST(Trackball, MovedCentreShrinksTheBall) {
  const float p0[2] = {10, 20}, p1[2] = {30, 15};
  const float centre[2] = {150, 40};  // x mirrored: 50, half way to the edge
  Mat m;
  // Half of the 100 worked out below is the top point's height, 50, and one and a half times it is
  // the ball's radius, 150.
  ComputeTrackballMat(p0, p1, 200, 100, m, centre);
  // radius max((1 - 50/100)·200, 50) = 100
  ExpectTrackball(p0, p1, 200, VERTEX{50, 40, 0}, VERTEX{50, 40, 50}, 150, m);

  // Mirrored x is 5, which is 95 from the middle, so (1 - 95/100) * 200 gives 10. The floor of 50
  // wins, hence height 25 and radius 75.
  const float nearEdge[2] = {195, 40};  // radius floor of a quarter width
  ComputeTrackballMat(p0, p1, 200, 100, m, nearEdge);
  ExpectTrackball(p0, p1, 200, VERTEX{5, 40, 0}, VERTEX{5, 40, 25}, 75, m);
}

TEST(Trackball, NoDragGivesTheIdentity) {
  const float p[2] = {77.3f, 41.9f};
  Mat m;
  ComputeTrackballMat(p, p, 640, 480, m, nullptr);
  Mat id;
  MAT_Identity(id);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((&id[0][0])[i], (&m[0][0])[i]);
}

TEST(Barycentric3D, MatchesTheTriangleInItsOwnPlane) {
  // A triangle in the x-y plane and the same triangle moved, scaled and
  // turned into space give the same weights.
  const VERTEX flat[3] = {{0, 0, 0}, {4, 0, 0}, {1, 3, 0}};
  // By hand, the corner weights are 0.375, 0.2917 and 0.3333 for the inside point, and -0.75, 0.75
  // and 1 for the outside one, so a negative weight is covered too.
  const float inside[2] = {1.5f, 1}, outside[2] = {4, 3};
  Mat place, step;
  // Scaling, turning and moving are affine, and affine maps keep barycentric weights, so the 2D
  // result serves as the expected value for the 3D routine.
  MAT_Scale(place, 2.5f, 2.5f, 2.5f);
  MAT_Rotate('x', step, 0.7f);
  MAT_Concat4x4(place, step, place);
  MAT_Rotate('y', step, -1.9f);
  MAT_Concat4x4(place, step, place);
  MAT_ConcatTranPost(place, place, 3, -2, 8);
  VERTEX tri[3];
  MAT_VertTransform(flat, tri, 3, place);

  for (const float* q : {inside, outside}) {
    VERTEX expected;
    const int expectedResult = MATH_GetBarycentricCoords2D(flat, q, &expected);
    // The query point goes through the same matrix as the corners, which keeps it in the
    // triangle's plane.
    const VERTEX p = Apply(place, VERTEX{q[0], q[1], 0});
    VERTEX got;
    EXPECT_EQ(expectedResult, MATH_GetBarycentricCoords3D(tri, &p, &got));
    ExpectVertNear(expected, got, 1e-4f);
  }
  VERTEX out;
  const VERTEX p{0, 0, 0};
  // A null triangle or a null point must be reported as 0 instead of being read.
  EXPECT_EQ(0, MATH_GetBarycentricCoords3D(nullptr, &p, &out));
  EXPECT_EQ(0, MATH_GetBarycentricCoords3D(tri, nullptr, &out));
}

}  // namespace
