/*
 * Checks the curve that BSpline fits through samples, mostly by reaching the same values along
 * different routes: direct evaluation, basis weights times control ordinates, the Bezier form and
 * difference quotients. The curve runs over a parameter u from 0 to 1, computed as (x - first x) /
 * (last x - first x), so a slope in x is Derivative divided by that span. A build from n samples,
 * n at least 2, gives n + 2 control ordinates. The spline can also hold derived arrays (deriv,
 * bezier), so copying and rebuilding have tests of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BSpline.h"

namespace {

// Samples of uneven spacing used by most cases.
struct BSplineFiveSamples : ::testing::Test {
  float x[5] = {0, 1, 3, 4, 7};
  float y[5] = {0, 2, 1, 3, 0};
  // Must stay declared after x and y: members are initialised in declaration order, and the build
  // reads both arrays.
  BSpline s{x, y, 5, false, 0, 0, false, 0, 0};
  float U(int i) const { return (x[i] - x[0]) / (x[4] - x[0]); }
};

TEST(BSplineTwoSamples, WithoutSlopesIsAStraightLine) {
  float x[2] = {2, 6}, y[2] = {1, 5};
  BSpline s(x, y, 2, false, 0, 0, false, 0, 0);
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.order, 4);
  EXPECT_EQ(s.xFirst, 2.0f);
  EXPECT_EQ(s.xLast, 6.0f);
  EXPECT_EQ(s.SplineValue(0.5f), 3.0f);
  // The midpoint alone cannot prove a line: a cubic with controls 1, 1, 5, 5 also gives 3 at u =
  // 0.5, but 1.625 instead of 2 at u = 0.25. Derivative is per unit of u, hence 4 and not the
  // slope 1 in x.
  for (float u : {0.0f, 0.1f, 0.25f, 0.9f, 1.0f}) {
    EXPECT_FLOAT_EQ(s.SplineValue(u), 1.0f + 4.0f * u) << u;
    EXPECT_EQ(s.Derivative(u), 4.0f) << u;
  }
}

TEST(BSplineTwoSamples, StartSlopePointShapesTheCubic) {
  float x[2] = {0, 1}, y[2] = {0, 1};
  BSpline s(x, y, 2, true, -1, -1, false, 0, 0);
  ASSERT_EQ(s.count, 4);
  EXPECT_EQ(s.ctrl[0], 0.0f);
  EXPECT_EQ(s.ctrl[1], 0.25f);
  EXPECT_EQ(s.ctrl[2], 1.0f);
  EXPECT_EQ(s.ctrl[3], 1.0f);
  // A single cubic span weights its controls 1, 3, 3, 1 over 8: (0 + 0.75 + 3 + 1) / 8 = 0.59375.
  EXPECT_EQ(s.SplineValue(0.5f), 0.59375f);
  EXPECT_EQ(s.SplineValue(0.0f), 0.0f);
  EXPECT_EQ(s.SplineValue(1.0f), 1.0f);
}

TEST(BSplineTwoSamples, EndSlopePointMovesTheLastTangentOrdinate) {
  float x[2] = {0, 2}, y[2] = {0, 1};
  BSpline s(x, y, 2, false, 0, 0, true, 4, 3);  // end slope 1
  ASSERT_EQ(s.count, 4);
  EXPECT_EQ(s.ctrl[1], 0.0f);
  // The slope point (4, 3) lies beyond the last sample (2, 1), so the slope is (3 - 1) / (4 - 2) =
  // 1. The inner ordinate steps back a quarter of the last x distance along it: 1 - 0.25 * 1 * 2 =
  // 0.5.
  EXPECT_EQ(s.ctrl[2], 1.0f - 0.25f * 1.0f * 2.0f);
}

TEST_F(BSplineFiveSamples, PassesThroughEverySample) {
  ASSERT_EQ(s.count, 7);
  EXPECT_EQ(s.yData, nullptr);
  EXPECT_EQ(s.uData, nullptr);
  EXPECT_EQ(s.next, nullptr);
  const float want[5] = {0, 2, 1, 3, 0};
  const float u[5] = {0, 1 / 7.0f, 3 / 7.0f, 4 / 7.0f, 1};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(s.SplineValue(u[i]), want[i], 1e-5) << i;
}

TEST_F(BSplineFiveSamples, KnotsAreClampedAtTheSampleParameters) {
  // Seven controls of order 4 need 11 knots. Four equal knots at each end make the curve start and
  // finish on the end samples.
  const float want[11] = {0, 0, 0, 0, U(1), U(2), U(3), 1, 1, 1, 1};
  for (int j = 0; j < 11; ++j) EXPECT_EQ(s.knots[j], want[j]) << j;
}

// With a clamped cubic the end slope is 3 * (ctrl[1] - ctrl[0]) over the first knot distance. An
// inner ordinate set a quarter of the way along the chord therefore yields 0.75 of its slope: the
// first chord has slope 2, giving 1.5.
TEST_F(BSplineFiveSamples, EndSlopesAreThreeQuartersOfTheChord) {
  const float span = x[4] - x[0];
  EXPECT_NEAR(s.Derivative(0.0f) / span, 1.5f, 1e-5);
  EXPECT_NEAR(s.Derivative(1.0f) / span, 0.75f * (0.0f - 3.0f) / 3.0f, 1e-5);
}

TEST_F(BSplineFiveSamples, DerivativeMatchesDifferenceQuotient) {
  for (float u : {0.05f, 0.2f, 0.5f, 0.66f, 0.93f}) {
    // The probes u - h and u + h must stay within 0 to 1, because SplineValue returns 0 outside
    // and would spoil the quotient.
    const float h = 1e-3f;
    const float fd = (s.SplineValue(u + h) - s.SplineValue(u - h)) / (2 * h);
    EXPECT_NEAR(s.Derivative(u), fd, 2e-2) << u;
  }
}

TEST_F(BSplineFiveSamples, OutsideTheParameterRangeIsZero) {
  EXPECT_EQ(s.SplineValue(-0.1f), 0.0f);
  EXPECT_EQ(s.SplineValue(1.1f), 0.0f);
  // 0 cannot be mistaken for a real interval, since those start at 3, the last of the repeated
  // knots at the start.
  EXPECT_EQ(s.Interval(-0.1f), 0);
  EXPECT_EQ(s.Interval(1.1f), 0);
}

TEST_F(BSplineFiveSamples, BasisValuesSumToOneAndRebuildTheCurve) {
  for (float u : {0.0f, 0.1f, 1 / 7.0f, 0.4f, 0.8f, 1.0f}) {
    float N[4];
    const int i = s.ValuesOfBspline(u, N);
    ASSERT_GE(i, 3) << u;
    EXPECT_EQ(i, s.Interval(u));
    float sum = 0, value = 0;
    for (int m = 0; m < 4; ++m) {
      EXPECT_GE(N[m], 0.0f);
      sum += N[m];
      // The weights come in reverse order: N[0] belongs to ctrl[i] and N[3] to ctrl[i - 3]. That
      // is why i has to be at least 3.
      value += N[m] * s.ctrl[i - m];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6) << u;
    EXPECT_NEAR(value, s.SplineValue(u), 1e-5) << u;
  }
  float N[4] = {9, 9, 9, 9};
  EXPECT_EQ(s.ValuesOfBspline(1.5f, N), 0);
  for (float v : N) EXPECT_EQ(v, 0.0f);
}

TEST_F(BSplineFiveSamples, BezierFormReproducesTheCurve) {
  // Four ordinates for each of the count - 3 spans, so 16 floats here; the caller supplies the
  // room.
  std::vector<float> out(4 * (s.count - 3));
  s.ToBezier(out.data());
  // Without a buffer the result goes into the spline's own table, which BezierValue reads.
  s.ToBezier(nullptr);
  ASSERT_NE(s.bezier, nullptr);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(s.bezier[i], out[i]);
  for (float u : {0.0f, 0.07f, 0.3f, 3 / 7.0f, 0.5f, 0.77f, 1.0f})
    EXPECT_NEAR(s.BezierValue(u), s.SplineValue(u), 1e-4) << u;
  EXPECT_EQ(s.BezierValue(1.5f), 0.0f);
}

// BezierValue does not build the table on demand; ToBezier(nullptr) has to come first.
TEST(BSplineBezier, ValueBeforeTheTableIsFilledIsZero) {
  float x[3] = {0, 1, 2}, y[3] = {1, 2, 0};
  BSpline s(x, y, 3, false, 0, 0, false, 0, 0);
  EXPECT_EQ(s.BezierValue(0.5f), 0.0f);
}

// The free conversion gives the same junctions and inner points as the
// spline's own Bezier form, shared junctions written once.
TEST_F(BSplineFiveSamples, FreeConversionAgreesWithOwnBezierForm) {
  const int spans = s.count - 3;
  std::vector<float> own(4 * spans);
  s.ToBezier(own.data());
  float u[5] = {0, U(1), U(2), U(3), 1};
  // Neighbouring spans share a junction, so four spans take 13 values rather than 16. Span i
  // starts at 3 * i here but at 4 * i in the spline's own form.
  std::vector<float> b(3 * spans + 1);
  bspline_to_bezier(s.ctrl, u, spans, b.data());
  for (int i = 0; i < spans; ++i)
    for (int q = 0; q < 4; ++q)
      EXPECT_NEAR(b[3 * i + q], own[4 * i + q], 1e-4) << i << "," << q;
}

TEST_F(BSplineFiveSamples, CopyEvaluatesAlikeWithoutCaches) {
  // Ask for the derivative and the Bezier table first, so that the null pointers in the copy show
  // they were not carried over.
  s.Derivative(0.5f);
  s.ToBezier(nullptr);
  BSpline other;
  other.next = &s;
  BSpline c(s);
  EXPECT_EQ(c.next, nullptr);
  EXPECT_EQ(c.deriv, nullptr);
  EXPECT_EQ(c.bezier, nullptr);
  EXPECT_EQ(c.yData, nullptr);
  EXPECT_EQ(c.xFirst, s.xFirst);
  EXPECT_EQ(c.xLast, s.xLast);
  EXPECT_NE(c.ctrl, s.ctrl);
  for (float u = 0; u <= 1.0f; u += 0.05f) EXPECT_EQ(c.SplineValue(u), s.SplineValue(u));
  EXPECT_EQ(c.Derivative(0.3f), s.Derivative(0.3f));
}

TEST(BSplineIntervals, FourSamples) {
  float x[4] = {0, 1, 2, 3}, y[4] = {0, 1, 0, 1};
  BSpline s(x, y, 4, false, 0, 0, false, 0, 0);
  EXPECT_EQ(s.Interval(0.0f), 3);
  // The knots are 0 four times, 1/3, 2/3, then 1 four times. 0.5 lies between knots[4] and
  // knots[5], and u = 1 counts to the last control's interval, 5, instead of falling outside.
  EXPECT_EQ(s.Interval(0.5f), 4);
  EXPECT_EQ(s.Interval(1.0f), 5);
}

TEST(BSplineSlopes, OutsidePointsSetTheEndSlopes) {
  float x[3] = {0, 1, 2}, y[3] = {0, 1, 0};
  // Start slope 2 from (-1, -2), end slope 4 from (3, 4).
  BSpline s(x, y, 3, true, -1, -2, true, 3, 4);
  EXPECT_EQ(s.startTangent, 0.0f + 0.25f * 2.0f * 1.0f);
  EXPECT_EQ(s.endTangent, 0.0f - 0.25f * 4.0f * 1.0f);
  const float span = 2.0f;
  EXPECT_NEAR(s.Derivative(0.0f) / span, 0.75f * 2.0f, 1e-5);
  EXPECT_NEAR(s.Derivative(1.0f) / span, 0.75f * 4.0f, 1e-5);
  EXPECT_NEAR(s.SplineValue(0.5f), 1.0f, 1e-6);
}

// The derivative of a three-sample spline is a quadratic B-spline over four
// coefficients; it must not be flattened into the straight-line rule of the
// two-sample cubic.
TEST(BSplineSlopes, ThreeSampleDerivativeIsTheQuadratic) {
  float x[3] = {0, 1, 3}, y[3] = {0, 2, 1};
  BSpline s(x, y, 3, false, 0, 0, false, 0, 0);
  for (float u : {0.1f, 0.3f, 0.5f, 0.8f}) {
    const float h = 1e-3f;
    const float fd = (s.SplineValue(u + h) - s.SplineValue(u - h)) / (2 * h);
    EXPECT_NEAR(s.Derivative(u), fd, 2e-2) << u;
  }
}

// A rejected build leaves an object that can still be queried: the calls below answer 0 although
// there are no controls.
TEST(BSplineBuild, TooFewSamplesLeaveTheSplineEmpty) {
  float x[1] = {0}, y[1] = {1};
  BSpline s(x, y, 1, false, 0, 0, false, 0, 0);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.ctrl, nullptr);
  EXPECT_EQ(s.SplineValue(0.5f), 0.0f);
  EXPECT_EQ(s.Interval(0.5f), 0);
}

TEST(BSplineBuild, RebuildInPlaceDropsStaleCaches) {
  float x[3] = {0, 1, 2}, y[3] = {0, 1, 0};
  BSpline s;
  ASSERT_TRUE(s.FromInterpData(x, y, 3, false, 0, 0, false, 0, 0));
  s.ToBezier(nullptr);
  s.Derivative(0.5f);
  float x2[6] = {0, 1, 2, 3, 4, 5}, y2[6] = {5, 4, 3, 2, 1, 0};
  BSpline link;
  // A rebuild keeps the link to the next spline, unlike a copy, which starts with none.
  s.next = &link;
  ASSERT_TRUE(s.FromInterpData(x2, y2, 6, false, 0, 0, false, 0, 0));
  EXPECT_EQ(s.next, &link);
  EXPECT_EQ(s.count, 8);
  BSpline fresh(x2, y2, 6, false, 0, 0, false, 0, 0);
  for (float u : {0.0f, 0.3f, 0.5f, 1.0f}) EXPECT_EQ(s.Derivative(u), fresh.Derivative(u)) << u;
  s.ToBezier(nullptr);
  EXPECT_NEAR(s.BezierValue(0.9f), s.SplineValue(0.9f), 1e-4);
}

TEST(BSplineTridag, SolvesAKnownSystem) {
  // 2x + y = 3; x + 3y + z = 9.5; y + 2z = 8  ->  (0.5, 2, 3)
  float a[3] = {0, 1, 1}, b[3] = {2, 3, 2}, c[3] = {1, 1, 0}, r[3] = {3, 9.5f, 8};
  float x[3];
  // By row, a holds the entries below the diagonal, b those on it and c those above; a[0] and c[2]
  // fall outside the matrix.
  tridag(a, b, c, r, x, 3);
  EXPECT_FLOAT_EQ(x[0], 0.5f);
  EXPECT_FLOAT_EQ(x[1], 2.0f);
  EXPECT_FLOAT_EQ(x[2], 3.0f);
}

TEST(BSplineKnots, OpenAndClosedVectors) {
  float x[4] = {0, 1, 3, 4}, y[4] = {0, 1, 0, 1};
  BSpline s(x, y, 4, false, 0, 0, false, 0, 0);
  ASSERT_EQ(s.count, 6);
  s.SetOpenKnot();  // m = 3: 0 0 0 0 1/3 2/3 1 1 1 1
  const float open[10] = {0, 0, 0, 0, 1 / 3.0f, 2 / 3.0f, 1, 1, 1, 1};
  for (int j = 0; j < 10; ++j) EXPECT_FLOAT_EQ(s.knots[j], open[j]) << j;
  // The periodic vector has count + 2k - 1 = 13 knots; ASan catches any
  // write beyond the array.
  s.SetClosedKnot();
  // Evenly spaced and not clamped: the knots run from -0.5 to 1.5, with 0 at index 3 and 1 at
  // index 9.
  for (int j = 0; j <= 12; ++j) EXPECT_FLOAT_EQ(s.knots[j], (j - 3) / 6.0f) << j;
  // The copy has to carry all 13 knots, not just the 10 (count + order) that a clamped vector
  // uses.
  BSpline c(s);
  for (int j = 0; j <= 12; ++j) EXPECT_EQ(c.knots[j], s.knots[j]) << j;

  BSpline empty;
  empty.SetClosedKnot();  // nothing to divide by: leaves it alone
  EXPECT_EQ(empty.knots, nullptr);
}

TEST(BSplineOpenInterpolate, OnlyDuringABuild) {
  float x[3] = {0, 1, 2}, y[3] = {0, 1, 0};
  BSpline s(x, y, 3, false, 0, 0, false, 0, 0);
  EXPECT_FALSE(s.OpenInterpolate());  // build-time arrays are gone

  BSpline b;
  ASSERT_TRUE(b.InterpData(x, y, 3));
  ASSERT_NE(b.yData, nullptr);
  EXPECT_TRUE(b.OpenInterpolate());
  // No end slopes were given, so both inner ordinates are 0. The basis weights at u = 0.5 are 1/4,
  // 1/2 and 1/4, so the solver must put 2 in ctrl[2] to reach the middle sample's 1.
  EXPECT_EQ(b.ctrl[1], 0.0f);
  EXPECT_EQ(b.ctrl[3], 0.0f);
  EXPECT_NEAR(b.SplineValue(0.5f), 1.0f, 1e-6);
}

}  // namespace
