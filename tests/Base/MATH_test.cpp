/*
 * Checks the MATH toolkit: table sine and cosine, square roots, intersections, areas, barycentric
 * weights and plane fitting, mostly on small cases that can be worked by hand. The sine tests
 * share one table, which is built on first use and dropped by MATH_Dispose, so tests about
 * building it dispose it first. Many of the intersection tests fill the output with 9 or another
 * marker beforehand, because whether a miss leaves the output alone is part of what is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "MATH.h"
#include "MEM.h"

namespace {

// The tabulated value of entry i, as the table is defined.
float Entry(long i) { return static_cast<float>(std::sin(static_cast<double>(i) * 6.283185307 / 3686400.0)); }

// The factor is 3686400 / 2π, entries per radian. The cast drops the fraction, so 1.0 maps to
// entry 586708 and not to the nearest one.
long IndexOf(double x) { return static_cast<long>(x * 586708.7822307323); }

TEST(MathSinTable, LookupsHitTheDefinedEntries) {
  EXPECT_EQ(0.0f, MATH_Sin(0));
  // A negative angle is lifted by one turn, using 2π as rounded to float. The test repeats the
  // same constants, since others could land on a neighbouring entry and fail the exact comparison.
  EXPECT_EQ(Entry(IndexOf(6.2831854820251465 - 0.5)), MATH_Sin(-0.5));
  EXPECT_EQ(Entry(IndexOf(std::fmod(100.0, 6.283185307))), MATH_Sin(100));
  EXPECT_EQ(Entry(IndexOf(std::fmod(-100.0, 6.283185307) + 6.2831854820251465)), MATH_Sin(-100));
  // Entry 3686399 has a sine of about -1.7e-6, so the result for a full turn is close to zero
  // without being zero.
  EXPECT_EQ(Entry(3686399), MATH_Sin(6.283185307));  // clamped to the last ordinary entry
  EXPECT_EQ(Entry(IndexOf(1.0)), MATH_Sin(1.0));
  // Cosine is read from the sine table a quarter turn further on.
  EXPECT_EQ(Entry(IndexOf(1.570796327)), MATH_Cos(0));
  EXPECT_NEAR(1.0f, MATH_Cos(0), 1e-7);
  EXPECT_EQ(Entry(IndexOf(2.0 + 1.570796327)), MATH_Cos(2.0));
}

TEST(MathSinTable, AccurateOverATurn) {
  // One table step is 2π / 3686400, about 1.7e-6 radians. Since the index is cut off rather than
  // rounded, the error can come near a whole step, and 2e-6 leaves just enough room.
  for (double x = -7.0; x < 7.0; x += 0.0137) {
    EXPECT_NEAR(std::sin(x), MATH_Sin(x), 2e-6) << x;
    EXPECT_NEAR(std::cos(x), MATH_Cos(x), 2e-6) << x;
  }
}

TEST(MathSinTable, NonFiniteArgumentsStayInTheTable) {
  // fmod of an infinity is NaN, and converting NaN to an integer is undefined, so these values
  // must be caught before they become an index. Just a finite result is asked for, not a
  // particular one.
  const double bad[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300};
  for (double x : bad) {
    const float s = MATH_Sin(x);
    EXPECT_TRUE(std::isfinite(s)) << x;
  }
}

TEST(MathSinTable, FirstUseFromManyThreadsAndRebuildAfterDispose) {
  // Drops the table so that the eight threads compete to build it.
  MATH_Dispose();
  std::vector<std::thread> threads;
  std::vector<float> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&results, i] { results[i] = MATH_Sin(0.25 * i); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Entry(IndexOf(0.25 * i)), results[i]);
  MATH_BuildSinTable();  // already built: nothing changes
  EXPECT_EQ(Entry(IndexOf(0.5)), MATH_Sin(0.5));
  MATH_Dispose();
  EXPECT_EQ(Entry(IndexOf(0.5)), MATH_Sin(0.5));  // built again on demand
}

TEST(MathSinTable, WorksWhileAllocationIsRefused) {
  // The table has to be gone first, as one that is already built needs no memory and the flag
  // would test nothing.
  MATH_Dispose();
  const MEM_AlertProc old = MEM_SetAlertHandler(nullptr);
  gMemAllocFailed = 1;
  // EXPECT rather than ASSERT, so that a failure still runs the lines that restore the flag and
  // the alert handler for later tests.
  EXPECT_EQ(Entry(IndexOf(0.75)), MATH_Sin(0.75));
  gMemAllocFailed = 0;
  MEM_SetAlertHandler(old);
  MEM_FreeSafetyBlock();
}

TEST(MathSqrt, Shorthands) {
  // Zero gives 0 instead of infinity, while a negative input does give NaN.
  EXPECT_EQ(0.0f, MATH_FastSqrtInv(0));
  EXPECT_EQ(0.5f, MATH_FastSqrtInv(4));
  EXPECT_TRUE(std::isnan(MATH_FastSqrtInv(-1)));
  EXPECT_EQ(3.0f, MATH_FastSqrtI(9));
  // Called twice because a repeated build has to be harmless.
  MATH_buildSqrtTable();
  MATH_buildSqrtTable();
}

TEST(MathIntersect, Line2d) {
  float x = 42, y = 43;
  // Each line is given by two points: (0,0)-(1,1) and (0,1)-(1,2). With no crossing the outputs
  // keep 42 and 43.
  EXPECT_EQ(0, MATH_IntersectLine2d(&x, &y, 0, 0, 1, 1, 0, 1, 1, 2));  // parallel
  EXPECT_EQ(42, x);
  EXPECT_EQ(43, y);
  EXPECT_EQ(1, MATH_IntersectLine2d(&x, &y, 0, 0, 2, 2, 0, 2, 2, 0));
  EXPECT_FLOAT_EQ(1, x);
  EXPECT_FLOAT_EQ(1, y);
  // Infinite lines: the crossing may lie outside both segments.
  EXPECT_EQ(1, MATH_IntersectLine2d(&x, &y, 0, 0, 1, 0, 5, 1, 5, 2));
  EXPECT_FLOAT_EQ(5, x);
  EXPECT_FLOAT_EQ(0, y);
}

TEST(MathIntersect, PlaneLine) {
  // A plane is stored as a, b, c, d with ax + by + cz + d = 0, hence d = -2 for z = 2.
  const VECT4D plane{0, 0, 1, -2};  // z = 2
  VERTEX p0{1, 1, 0}, p1{1, 1, 1}, out{9, 9, 9};
  // The crossing lies at twice the distance from p0 to p1, so the two points define an endless
  // line and not a segment.
  ASSERT_EQ(1, MATH_IntersectPlaneLine(&plane, &p0, &p1, &out));
  EXPECT_FLOAT_EQ(1, out.x);
  EXPECT_FLOAT_EQ(1, out.y);
  EXPECT_FLOAT_EQ(2, out.z);
  // This line stays at z = 0, parallel to the plane, and out must keep its 9s.
  VERTEX q1{3, 1, 0};
  out = VERTEX{9, 9, 9};
  EXPECT_EQ(0, MATH_IntersectPlaneLine(&plane, &p0, &q1, &out));
  EXPECT_EQ(9, out.x);
}

TEST(MathIntersect, PointOnSeg3D) {
  struct Case {
    VERTEX a, b, p;
    int expected;
  };
  // The point's fraction along the segment is compared axis by axis. For (1, 1.2, 1) the fractions
  // are 0.5, 0.6, 0.5 and 0.1 is too much; 1.04 gives 0.52, only 0.02 off. An axis without extent
  // has no fraction, so there the coordinate itself must match.
  const Case cases[] = {
      {{0, 0, 0}, {0, 2, 0}, {0, 1, 0}, 1},
      {{0, 0, 0}, {0, 2, 0}, {0, 0, 0}, 0},  // a zero y parameter is not the reference
      {{0, 0, 0}, {0, 2, 0}, {0, 3, 0}, 0},
      {{0, 0, 0}, {0, 2, 0}, {0.1f, 1, 0}, 0},
      {{0, 0, 0}, {2, 2, 2}, {1, 1, 1}, 1},
      {{0, 0, 0}, {2, 2, 2}, {1, 1.2f, 1}, 0},
      {{0, 0, 0}, {2, 2, 2}, {1, 1.04f, 1}, 1},  // within 0.025 in parameter
      {{0, 0, 0}, {2, 4, 0}, {1, 2, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y << "," << c.p.z);
    EXPECT_EQ(c.expected, MATH_PointOnSeg3D(&c.a, &c.b, &c.p, 0.025f));
  }
}

TEST(MathIntersect, InsidePoly3DAllProjections) {
  // The unit square laid in each principal plane, so each projection is used.
  struct Case {
    VECT4D plane;
    // Indices of the two coordinates that span the plane: 0 for x, 1 for y, 2 for z.
    int ku, kw;
  };
  const Case cases[] = {{{0, 0, 1, 0}, 0, 1}, {{0, 1, 0, 0}, 0, 2}, {{1, 0, 0, 0}, 1, 2}};
  for (const Case& c : cases) {
    // Turns in-plane coordinates into a vertex. The third coordinate stays 0, which keeps the
    // point on the plane.
    auto make = [&](float u, float w) {
      float v[3] = {0, 0, 0};
      v[c.ku] = u;
      v[c.kw] = w;
      return VERTEX{v[0], v[1], v[2]};
    };
    const VERTEX square[4] = {make(0, 0), make(1, 0), make(1, 1), make(0, 1)};
    const VERTEX in = make(0.5f, 0.5f), out = make(1.5f, 0.5f), left = make(-0.5f, 0.5f);
    EXPECT_EQ(1, MATH_InsidePoly3D(square, 4, &c.plane, &in));
    EXPECT_EQ(0, MATH_InsidePoly3D(square, 4, &c.plane, &out));
    EXPECT_EQ(0, MATH_InsidePoly3D(square, 4, &c.plane, &left));
  }
  const VECT4D z{0, 0, 1, 0};
  const VERTEX p{0, 0, 0};
  // With no vertices the answer is 0, and the null pointer must not be read.
  EXPECT_EQ(0, MATH_InsidePoly3D(nullptr, 0, &z, &p));
}

TEST(MathIntersect, InsidePoly3DConcaveAndGrowingScratch) {
  // An L shape: the notch at (1.5, 1.5) is outside.
  const VERTEX l[6] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  // The normal points along -z, so choosing the projection has to go by size and not by sign.
  const VECT4D plane{0, 0, -1, 0};
  const VERTEX notch{1.5f, 1.5f, 0}, arm{1.5f, 0.5f, 0}, up{0.5f, 1.5f, 0};
  EXPECT_EQ(0, MATH_InsidePoly3D(l, 6, &plane, &notch));
  EXPECT_EQ(1, MATH_InsidePoly3D(l, 6, &plane, &arm));
  EXPECT_EQ(1, MATH_InsidePoly3D(l, 6, &plane, &up));
  // A 200-gon circle forces the scratch to grow; then a triangle reuses it.
  std::vector<VERTEX> circle(200);
  for (int i = 0; i < 200; ++i) {
    const double a = i * 2 * M_PI / 200;
    circle[i] = VERTEX{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0};
  }
  // far is about 1.27 from the origin, outside the unit circle but inside its bounding box, so a
  // box test alone would get it wrong.
  const VERTEX centre{0.1f, -0.2f, 0}, far{0.9f, 0.9f, 0};
  EXPECT_EQ(1, MATH_InsidePoly3D(circle.data(), 200, &plane, &centre));
  EXPECT_EQ(0, MATH_InsidePoly3D(circle.data(), 200, &plane, &far));
  // Uses the first three corners of the L. At x = 1.5 the long edge is at y = 0.75, so y = 0.5 is
  // inside. Left-over entries of the 200 points must not be counted.
  EXPECT_EQ(1, MATH_InsidePoly3D(l, 3, &plane, &arm));
  // Other threads have their own scratch.
  int fromThread = -1;
  // The join comes before the result is read, and the starting -1 shows up if the thread stores
  // nothing.
  std::thread t([&] { fromThread = MATH_InsidePoly3D(circle.data(), 200, &plane, &centre); });
  t.join();
  EXPECT_EQ(1, fromThread);
}

TEST(MathIntersect, LinePoly3D) {
  const VERTEX square[4] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const VECT4D plane{0, 0, 1, -1};
  VERTEX out;
  const VERTEX a{0.5f, 0.5f, 0}, b{0.5f, 0.5f, 2};
  EXPECT_EQ(1, MATH_IntersectLinePoly3D(&a, &b, square, 4, &plane, &out));
  EXPECT_FLOAT_EQ(1, out.z);
  // The segment ends short of the plane: the point is written but not a hit.
  const VERTEX shortEnd{0.5f, 0.5f, 0.5f};
  EXPECT_EQ(0, MATH_IntersectLinePoly3D(&a, &shortEnd, square, 4, &plane, &out));
  EXPECT_FLOAT_EQ(1, out.z);
  // Crosses the plane at (2, 2, 1), within the segment but outside the square.
  const VERTEX c{2, 2, 0}, d{2, 2, 2};
  EXPECT_EQ(0, MATH_IntersectLinePoly3D(&c, &d, square, 4, &plane, &out));
  const VERTEX e{0, 0, 0}, f{1, 0, 0};
  EXPECT_EQ(0, MATH_IntersectLinePoly3D(&e, &f, square, 4, &plane, &out));  // parallel
}

TEST(MathIntersect, RaySphereWithUnitDistanceCentre) {
  const VERTEX origin{0, 0, 0}, through{0, 0, 5}, centre{0, 0, 1};
  VERTEX out{9, 9, 9};
  // The sphere spans z = 0.5 to 1.5 on this ray, and the nearer crossing is returned. The second
  // point lies 5 away and only gives the direction.
  ASSERT_EQ(1, MATH_IntersectRaySphere(&origin, &through, &centre, &out, 0.5f));
  EXPECT_FLOAT_EQ(0, out.x);
  EXPECT_FLOAT_EQ(0.5f, out.z);
  // Along x the ray passes the centre at distance 1, more than the radius 0.5, so it misses and
  // out is left alone.
  const VERTEX sideways{5, 0, 0};
  out = VERTEX{9, 9, 9};
  EXPECT_EQ(0, MATH_IntersectRaySphere(&origin, &sideways, &centre, &out, 0.5f));
  EXPECT_EQ(9, out.x);
}

TEST(MathArea, Polygons) {
  const VERTEX ccw[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const VERTEX cw[4] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  // The area is signed: positive when the corners run counter-clockwise seen from the tip of the
  // normal, negative the other way round.
  EXPECT_FLOAT_EQ(1, MATH_AreaOfPolygon(4, ccw, VERTEX{0, 0, 1}));
  EXPECT_FLOAT_EQ(-1, MATH_AreaOfPolygon(4, cw, VERTEX{0, 0, 1}));
  EXPECT_EQ(0, MATH_AreaOfPolygon(0, ccw, VERTEX{0, 0, 1}));
  // A tilted 2x3 rectangle, area 6, whatever axis is dropped.
  const float s = std::sqrt(0.5f);
  // The slanted side is 3 long because s² + s² = 1. Flattened onto xy the area is only 2 · 3s,
  // about 4.24, and has to be divided by the normal component s to give 6.
  const VERTEX tilted[4] = {{0, 0, 0}, {2, 0, 0}, {2, 3 * s, 3 * s}, {0, 3 * s, 3 * s}};
  EXPECT_NEAR(6, std::fabs(MATH_AreaOfPolygon(4, tilted, VERTEX{0, -s, s})), 1e-5);
  const VERTEX a{0, 0, 0}, b{3, 0, 0}, c{0, 4, 0};
  EXPECT_FLOAT_EQ(6, MATH_TriangleArea(&a, &b, &c));
  EXPECT_FLOAT_EQ(6, MATH_TriangleAreaFromLengths(3, 4, 5));
  // Here the sides lie on one line and the product under Heron's root is zero. Rounding could push
  // such a product below zero, where the root would be NaN.
  EXPECT_EQ(0, MATH_TriangleAreaFromLengths(1, 2, 3));  // degenerate, never NaN
  EXPECT_FLOAT_EQ(5, MATH_Dist2D(1, 1, 4, 5));
}

TEST(MathBarycentric, HeronWeights) {
  float u, v, w;
  MATH_Barycentric(&u, &v, &w, 0, 0, 4, 0, 0, 4, 0, 0);
  EXPECT_FLOAT_EQ(1, u);
  EXPECT_FLOAT_EQ(0, v);
  EXPECT_FLOAT_EQ(0, w);
  // The whole triangle has area 8. The part opposite corner 0 has area 4 and the others 2 each,
  // giving 0.5, 0.25, 0.25.
  MATH_Barycentric(&u, &v, &w, 0, 0, 4, 0, 0, 4, 1, 1);
  EXPECT_NEAR(0.5f, u, 1e-5);
  EXPECT_NEAR(0.25f, v, 1e-5);
  EXPECT_NEAR(0.25f, w, 1e-5);
  // Midpoint of an edge: the degenerate sub-triangle is 0, not NaN.
  MATH_Barycentric(&u, &v, &w, 0, 0, 3, 0, 0, 3, 1.5f, 1.5f);
  EXPECT_FALSE(std::isnan(u));
  EXPECT_NEAR(0, u, 1e-3);
  // Outside: unsigned areas sum to more than 1.
  MATH_Barycentric(&u, &v, &w, 0, 0, 4, 0, 0, 4, 5, 5);
  EXPECT_GT(u + v + w, 1.5f);
}

// Thin triangles (their area a thousandth of their length squared or less)
// with the point on an edge, at its middle and at a corner: the weights are
// numbers that sum to 1 and give the point back.
TEST(MathBarycentric, ThinTrianglesHaveWeights) {
  struct Case {
    float x0, y0, x1, y1, x2, y2, px, py;
  } const cases[] = {
      {0, 0, 10, 0, 5, 0.001f, 5, 0},         {0, 0, 8, 8, 4, 4.001f, 2, 2},
      {0, 0, 8, 8, 4, 4.001f, 4, 4.0005f},     {-3, 7, 5, 7, 1, 7.0005f, 1, 7},
      {0, 0, 10, 0, 5, 0.001f, 5, 0.0005f},
      {0, 0, 10, 0, 5, 0.001f, 0, 0},
  };
  for (const Case& c : cases) {
    float w[3];
    MATH_Barycentric(&w[0], &w[1], &w[2], c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, c.px, c.py);
    // Stops here on NaN or infinity, since the sums below would say nothing more.
    for (float x : w) ASSERT_TRUE(std::isfinite(x)) << c.x0 << " " << c.px;
    EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-3f) << c.x0 << " " << c.px;
    EXPECT_NEAR(w[0] * c.x0 + w[1] * c.x1 + w[2] * c.x2, c.px, 1e-3f) << c.x0;
    EXPECT_NEAR(w[0] * c.y0 + w[1] * c.y1 + w[2] * c.y2, c.py, 1e-3f) << c.x0;
    // The triangle test that finds the point inside gives the same weights.
    const VERTEX tri[3] = {{c.x0, c.y0, 0}, {c.x1, c.y1, 0}, {c.x2, c.y2, 0}};
    const float p[2] = {c.px, c.py};
    VERTEX out;
    // The comparison is made only when the point is reported inside. For an outside point the
    // function fills out with something other than weights, and rounding may put an edge point
    // there.
    if (MATH_GetBarycentricCoords2D(tri, p, &out) == 1) {
      EXPECT_FLOAT_EQ(out.x, w[0]);
      EXPECT_FLOAT_EQ(out.z, w[2]);
    }
  }
}

TEST(MathBarycentric, Coords2DInsideOutsideAndRoundTrip) {
  const VERTEX tri[3] = {{0, 0, 7}, {4, 0, 7}, {0, 4, 7}};
  const float p[2] = {1, 1};
  VERTEX out;
  ASSERT_EQ(1, MATH_GetBarycentricCoords2D(tri, p, &out));
  EXPECT_NEAR(0.5f, out.x, 1e-5);
  EXPECT_NEAR(0.25f, out.y, 1e-5);
  EXPECT_NEAR(0.25f, out.z, 1e-5);
  VERTEX back;
  // The corners share z = 7, which the 2D test ignores. Weights that sum to 1 bring it back as 7.
  MATH_BarycentricToCartesian(&out, tri, &back);
  EXPECT_NEAR(1, back.x, 1e-5);
  EXPECT_NEAR(1, back.y, 1e-5);
  EXPECT_NEAR(7, back.z, 1e-5);

  // Outside beyond the hypotenuse: s = 0.75, t = 0.75.
  const float q[2] = {3, 3};
  ASSERT_EQ(0, MATH_GetBarycentricCoords2D(tri, q, &out));
  // For an outside point out holds s + t, then t, then 1 - t - (s + t), here -1.25. Callers must
  // check the return value before using these as weights.
  EXPECT_FLOAT_EQ(1.5f, out.x);
  EXPECT_FLOAT_EQ(0.75f, out.y);
  EXPECT_FLOAT_EQ(1 - 0.75f - 1.5f, out.z);

  // First edge vertical takes the second branch.
  const VERTEX vert[3] = {{0, 0, 0}, {0, 4, 0}, {4, 0, 0}};
  // With a vertical first edge the x difference is zero and cannot be a divisor. The weight of
  // corner 0 is still 0.5.
  ASSERT_EQ(1, MATH_GetBarycentricCoords2D(vert, p, &out));
  EXPECT_NEAR(0.5f, out.x, 1e-5);

  // Degenerate triangle: s = 1, t = 0.
  const VERTEX flat[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  ASSERT_EQ(0, MATH_GetBarycentricCoords2D(flat, p, &out));
  EXPECT_EQ(1, out.x);
  EXPECT_EQ(0, out.y);
  EXPECT_EQ(0, out.z);
}

TEST(MathVectors, PerpendicularVector) {
  struct Case {
    VERTEX b;
    VERTEX expected;  // for a = origin, scale 2
  };
  // The result is not normalised: (3,0,0) × (0,0,1) is (0,-3,0), and scale 2 makes it (0,-6,0). A
  // vector along z is crossed with y instead, because z × z would be zero.
  const Case cases[] = {
      {{3, 0, 0}, {0, -6, 0}},  // x × z
      {{0, 3, 0}, {6, 0, 0}},   // y × z
      {{0, 0, 3}, {-6, 0, 0}},  // z × y
      {{0, 0, 0}, {0, 0, 0}},
  };
  const VERTEX a{0, 0, 0};
  for (const Case& c : cases) {
    VERTEX out;
    MATH_GetPerpendicularVector(&a, &c.b, &out, 2);
    EXPECT_FLOAT_EQ(c.expected.x, out.x);
    EXPECT_FLOAT_EQ(c.expected.y, out.y);
    EXPECT_FLOAT_EQ(c.expected.z, out.z);
  }
  const VERTEX b{1, 2, 3};
  VERTEX out;
  MATH_GetPerpendicularVector(&a, &b, &out, 1);
  EXPECT_NEAR(0, out.x * b.x + out.y * b.y + out.z * b.z, 1e-5);
}

TEST(MathVectors, PlaneByNewell) {
  const VERTEX up[3] = {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
  VECT4D plane{9, 9, 9, 9};
  MATH_GetPleq(up, 3, &plane);
  EXPECT_FLOAT_EQ(0, plane.a);
  EXPECT_FLOAT_EQ(0, plane.b);
  EXPECT_FLOAT_EQ(1, plane.c);
  EXPECT_FLOAT_EQ(-2, plane.d);
  // Same triangle with two corners swapped: the normal flips, and d changes sign with it.
  const VERTEX down[3] = {{0, 0, 2}, {0, 1, 2}, {1, 0, 2}};
  MATH_GetPleq(down, 3, &plane);
  EXPECT_FLOAT_EQ(-1, plane.c);
  EXPECT_FLOAT_EQ(2, plane.d);
  plane = VECT4D{9, 9, 9, 9};
  // With no vertices the plane is not written.
  MATH_GetPleq(up, 0, &plane);
  EXPECT_EQ(9, plane.a);
}

}  // namespace
