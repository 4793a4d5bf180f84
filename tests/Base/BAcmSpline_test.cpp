#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BAcmSpline.h"
#include "BSpline2D.h"

namespace {

// Behaviour both curve kinds share, run against each.
template <typename Curve>
class EditableCurve : public ::testing::Test {};
using CurveKinds = ::testing::Types<BSpline2D, BAcmSpline>;
TYPED_TEST_SUITE(EditableCurve, CurveKinds);

template <typename Curve>
void AddAll(Curve& c, const std::vector<std::pair<float, float>>& pts) {
  for (auto& p : pts) c.AddSplinePoint(p.first, p.second, true);
}

TYPED_TEST(EditableCurve, StartsWithTwoPointsAndTheLastSelected) {
  TypeParam c(0, 0, 1, 1, 0.1f);
  EXPECT_EQ(c.GetNumberOfSplinePoints(), 2);
  EXPECT_EQ(c.count, 2);
  EXPECT_EQ(c.GetSelectedPoint(), 2);
  EXPECT_EQ(c.GetHitRadius(123.0f), 0.1f);
  EXPECT_EQ(c.GetYVal(0.5f), 0.5f);
  float x, y;
  c.GetSplinePoint(2, x, y);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 1.0f);
}

TYPED_TEST(EditableCurve, MissingPointsReadAsMinusOne) {
  TypeParam c(0, 0, 1, 1, 0.1f);
  for (short n : {short(0), short(3), short(-1)}) {
    float x = 5, y = 5;
    c.GetSplinePoint(n, x, y);
    EXPECT_EQ(x, -1.0f) << n;
    EXPECT_EQ(y, -1.0f) << n;
  }
}

TYPED_TEST(EditableCurve, DeletionMovesTheSelectionAsDocumented) {
  struct Case {
    short selected, deleted, want;
  };
  const Case cases[] = {
      {4, 4, 3},  // selected point deleted, beyond position 2: the one before
      {2, 2, 2},  // selected point 2 deleted: the number stays
      {1, 1, 1},
      {4, 2, 3},  // a point before the selection
      {2, 4, 2},  // a point after it
      {3, 0, 3},  // nothing deleted
      {3, 6, 3},
  };
  for (const Case& k : cases) {
    TypeParam c(0, 0, 1, 1, 0.0f);
    AddAll(c, {{2, 0}, {3, 1}, {4, 0}});
    c.SelectPoint(k.selected);
    const short before = c.GetNumberOfSplinePoints();
    c.DeleteSplinePoint(k.deleted);
    EXPECT_EQ(c.GetSelectedPoint(), k.want) << k.selected << " " << k.deleted;
    const bool removed = k.deleted >= 1 && k.deleted <= before;
    EXPECT_EQ(c.GetNumberOfSplinePoints(), before - (removed ? 1 : 0));
  }
}

TYPED_TEST(EditableCurve, DeletingEveryPointEmptiesTheCurve) {
  TypeParam c(0, 0, 1, 1, 0.0f);
  c.AddSplinePoint(2, 5, true);
  c.SelectPoint(3);
  c.DeleteSplinePoint();
  EXPECT_EQ(c.GetNumberOfSplinePoints(), 2);
  c.DeleteSplinePoint(1);
  c.DeleteSplinePoint(1);
  EXPECT_EQ(c.GetNumberOfSplinePoints(), 0);
  EXPECT_EQ(c.GetYVal(0.5f), 0.0f);
  EXPECT_EQ(c.AddSplinePoint(7, 3, true), 1);
  EXPECT_EQ(c.GetYVal(100.0f), 3.0f);
}

TYPED_TEST(EditableCurve, CopiesKeepPointsButNotTheHitRadius) {
  TypeParam c(0, 0, 1, 1, 0.1f);
  AddAll(c, {{2, 0}, {3, 1}});
  c.SelectPoint(3);
  TypeParam copy(c);
  EXPECT_EQ(copy.GetHitRadius(0), 0.0f);
  EXPECT_EQ(copy.GetNumberOfSplinePoints(), 4);
  EXPECT_EQ(copy.GetSelectedPoint(), 3);
  for (float x = -1; x <= 4; x += 0.25f) EXPECT_EQ(copy.GetYVal(x), c.GetYVal(x)) << x;

  TypeParam other(5, 5, 6, 6, 0.3f);
  other = c;
  EXPECT_EQ(other.GetHitRadius(0), 0.0f);
  EXPECT_EQ(other.GetNumberOfSplinePoints(), 4);
  for (float x = -1; x <= 4; x += 0.25f) EXPECT_EQ(other.GetYVal(x), c.GetYVal(x)) << x;
  TypeParam& self = other;
  other = self;
  EXPECT_EQ(other.GetNumberOfSplinePoints(), 4);

  // The copy owns its points.
  c.DeleteSplinePoint(1);
  float x, y;
  copy.GetSplinePoint(1, x, y);
  EXPECT_EQ(x, 0.0f);
}

TYPED_TEST(EditableCurve, InitializeEmptiesTheCurve) {
  TypeParam c(0, 0, 1, 1, 0.1f);
  c.AddSplinePoint(2, 0, true);
  c.Initialize();
  EXPECT_EQ(c.GetNumberOfSplinePoints(), 0);
  EXPECT_EQ(c.GetSelectedPoint(), 0);
  EXPECT_EQ(c.GetHitRadius(0), 0.0f);
  EXPECT_EQ(c.AddSplinePoint(1, 2, true), 1);
  EXPECT_EQ(c.GetYVal(0), 2.0f);
}

TYPED_TEST(EditableCurve, MovingAPoint) {
  TypeParam c(0, 0, 1, 1, 0.0f);
  AddAll(c, {{2, 0}, {3, 1}});
  // Within its neighbours: moved in place.
  short n = 2;
  c.ChangeSplinePoint(n, 1.5f, 2.0f);
  EXPECT_EQ(n, 2);
  float x, y;
  c.GetSplinePoint(2, x, y);
  EXPECT_EQ(x, 1.5f);
  EXPECT_EQ(y, 2.0f);
  EXPECT_EQ(c.GetYVal(1.5f), 2.0f);
  // Past a neighbour: taken out and put in again at its new place.
  n = 2;
  c.ChangeSplinePoint(n, 2.5f, 4.0f);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(c.GetSelectedPoint(), 3);
  c.GetSplinePoint(3, x, y);
  EXPECT_EQ(x, 2.5f);
  EXPECT_EQ(y, 4.0f);
  c.GetSplinePoint(2, x, y);
  EXPECT_EQ(x, 2.0f);
  // Onto another point's x: nothing moves.
  n = 1;
  c.ChangeSplinePoint(n, 3.0f, 9.0f);
  EXPECT_EQ(n, 1);
  c.GetSplinePoint(1, x, y);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(c.GetNumberOfSplinePoints(), 4);
}

TYPED_TEST(EditableCurve, PointOnLineSnapsOntoTheCurve) {
  TypeParam c(0, 0, 2, 2, 0.1f);
  float x = 1.0f, y = 1.05f;
  EXPECT_TRUE(c.PointIsOnLine(x, y));
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 1.0f);
  // Reached only by shifting x by the radius.
  x = 1.0f;
  y = 1.18f;
  EXPECT_TRUE(c.PointIsOnLine(x, y));
  EXPECT_EQ(x, 1.1f);
  EXPECT_FLOAT_EQ(y, 1.1f);
  x = 1.0f;
  y = 1.5f;
  EXPECT_FALSE(c.PointIsOnLine(x, y));
}

TYPED_TEST(EditableCurve, HitTestMovesXOntoWindows) {
  TypeParam c(0, 0, 1, 1, 0.1f);
  float x = 0.95f, y = 1.05f;
  EXPECT_EQ(c.IsASplinePoint(x, y, false), 2);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 1.0f);
  x = 0.95f;
  y = 3.0f;
  EXPECT_EQ(c.IsASplinePoint(x, y, false), 0);
  EXPECT_EQ(x, 1.0f);  // moved onto the window's point
  EXPECT_EQ(y, 3.0f);
  x = 0.05f;
  y = 3.0f;
  EXPECT_EQ(c.IsASplinePoint(x, y, true), 1);
  EXPECT_EQ(y, 0.0f);
  x = 0.5f;
  EXPECT_EQ(c.IsASplinePoint(x, y, true), 0);
}

TYPED_TEST(EditableCurve, PointIsBetweenLocatesTheNeighbours) {
  TypeParam c(0, 0, 1, 1, 0.1f);
  c.AddSplinePoint(3, 0, true);
  short a, b;
  EXPECT_TRUE(c.PointIsBetween(2.0f, a, b));
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 3);
  EXPECT_TRUE(c.PointIsBetween(1.0f, a, b));
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 2);
  EXPECT_FALSE(c.PointIsBetween(-1.0f, a, b));
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 1);
  EXPECT_FALSE(c.PointIsBetween(4.0f, a, b));
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, -1);
}

// ---- BSpline2D ----

TEST(BSpline2D, NearPointLeavesItUnchanged) {
  BSpline2D c(0, 0, 1, 1, 0.1f);
  EXPECT_EQ(c.AddSplinePoint(0.05f, 0.7f, true), 1);
  EXPECT_EQ(c.GetSelectedPoint(), 1);
  EXPECT_EQ(c.GetNumberOfSplinePoints(), 2);
  float x, y;
  c.GetSplinePoint(1, x, y);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  EXPECT_EQ(c.AddSplinePoint(0.5f, 0.5f, true), 2);
  EXPECT_EQ(c.GetNumberOfSplinePoints(), 3);
}

TEST(BSpline2D, FourPointsInterpolateAndClamp) {
  BSpline2D c(0, 0, 1, 1, 0.0f);
  c.AddSplinePoint(2, 0, true);
  c.AddSplinePoint(3, 1, true);
  EXPECT_EQ(c.GetYVal(1.0f), 1.0f);
  EXPECT_EQ(c.GetYVal(2.0f), 0.0f);
  EXPECT_EQ(c.GetYVal(-1.0f), 0.0f);
  EXPECT_EQ(c.GetYVal(4.0f), 1.0f);
  EXPECT_EQ(c.GetRealYValue(3.0L), 1.0L);
  // Natural end conditions 2 m0 + m1 = 3 s0, m2 + 2 m3 = 3 s2, and by symmetry
  // of the data m0 = m3, m1 = m2.
  EXPECT_NEAR(double(2 * c.slopes[0] + c.slopes[1]), 3.0, 1e-12);
  EXPECT_NEAR(double(c.slopes[2] + 2 * c.slopes[3]), 3.0, 1e-12);
  EXPECT_NEAR(double(c.slopes[0]), double(c.slopes[3]), 1e-12);
  EXPECT_NEAR(double(c.slopes[1]), double(c.slopes[2]), 1e-12);
  EXPECT_NEAR(double(c.slopes[1]), -1.0 / 3, 1e-12);
  EXPECT_NEAR(double(c.slopes[0]), 5.0 / 3, 1e-12);
}

// The solved slopes give a C2 curve with zero curvature at both ends.
TEST(BSpline2D, SlopesMakeANaturalSpline) {
  BSpline2D c(0, 1, 0.5f, 2, 0.0f);
  const float xs[] = {2.0f, 2.7f, 4.0f, 6.5f};
  const float ys[] = {-1.0f, 0.5f, 3.0f, 2.0f};
  for (int i = 0; i < 4; ++i) c.AddSplinePoint(xs[i], ys[i], false);
  c.CreateCoefficients();
  const int n = c.GetNumberOfSplinePoints();
  ASSERT_EQ(n, 6);
  auto second = [&](int i, bool atRight) {
    const long double h = (long double)c.xs[i + 1] - c.xs[i];
    const long double s = ((long double)c.ys[i + 1] - c.ys[i]) / h;
    const long double m0 = c.slopes[i], m1 = c.slopes[i + 1];
    return atRight ? (-6 * s + 2 * m0 + 4 * m1) / h : (6 * s - 4 * m0 - 2 * m1) / h;
  };
  EXPECT_NEAR(double(second(0, false)), 0.0, 1e-12);
  EXPECT_NEAR(double(second(n - 2, true)), 0.0, 1e-12);
  for (int i = 1; i < n - 1; ++i)
    EXPECT_NEAR(double(second(i - 1, true)), double(second(i, false)), 1e-10) << i;
  for (int i = 0; i < n; ++i) EXPECT_EQ(c.GetYVal(c.xs[i]), c.ys[i]) << i;
}

TEST(BSpline2D, ThreePointsKeepTheEstimatedSlopes) {
  BSpline2D c(0, 0, 1, 2, 0.0f);
  c.AddSplinePoint(3, 0, true);
  // Chords 2 and -1 over widths 1 and 2.
  const long double m1 = (2.0L * 2 + -1.0L * 1) / 3;
  EXPECT_NEAR(double(c.slopes[1]), double(m1), 1e-15);
  EXPECT_NEAR(double(c.slopes[0]), double(2 * 2.0L - m1), 1e-15);
  EXPECT_NEAR(double(c.slopes[2]), double(2 * -1.0L - m1), 1e-15);
}

TEST(BSpline2D, GrowsItsWorkArraysPastSixteenPoints) {
  BSpline2D c(0, 0, 1, 1, 0.0f);
  for (int i = 2; i < 40; ++i) c.AddSplinePoint(float(i), float(i % 3), true);
  EXPECT_EQ(c.GetNumberOfSplinePoints(), 40);
  EXPECT_EQ(c.workCapacity, 48);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(c.GetYVal(float(i)), float(i < 2 ? i : i % 3)) << i;
}

// ---- BAcmSpline ----

TEST(BAcmSpline, TwoPointsAreALineThatContinues) {
  BAcmSpline c(0, 0, 1, 1, 0.1f);
  EXPECT_EQ(c.GetYVal(0.5f), 0.5f);
  EXPECT_EQ(c.GetYVal(2.0f), 2.0f);
  EXPECT_EQ(c.GetYVal(-3.0f), -3.0f);
  EXPECT_EQ(c.GetRealYValue(2.0L), 2.0L);
  EXPECT_EQ(c.GetSlack(), 1.0f);
  EXPECT_EQ(c.xs, nullptr);  // points live in the table only
}

TEST(BAcmSpline, NearPointTakesTheNewY) {
  BAcmSpline c(0, 0, 1, 1, 0.1f);
  EXPECT_EQ(c.AddSplinePoint(0.05f, 0.7f, true), 1);
  EXPECT_EQ(c.GetNumberOfSplinePoints(), 2);
  EXPECT_EQ(c.GetSelectedPoint(), 1);
  float x, y;
  c.GetSplinePoint(1, x, y);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.7f);
  EXPECT_EQ(c.AddSplinePoint(0.5f, 0.5f, true), 2);
  EXPECT_EQ(c.GetNumberOfSplinePoints(), 3);
  EXPECT_EQ(c.GetSelectedPoint(), 2);
}

TEST(BAcmSpline, SameXReplacesY) {
  for (float radius : {0.0f, 0.1f}) {
    BAcmSpline c(0, 0, 1, 1, radius);
    c.AddSplinePoint(2, 0, true);
    c.SelectPoint(1);
    EXPECT_EQ(c.AddSplinePoint(1, 5, true), 2) << radius;
    EXPECT_EQ(c.GetSelectedPoint(), 2);
    EXPECT_EQ(c.GetNumberOfSplinePoints(), 3);
    EXPECT_EQ(c.GetYVal(1.0f), 5.0f);
  }
}


class AcmCurveTension : public ::testing::TestWithParam<float> {
 protected:
  void SetUp() override {
    c_.AddSplinePoint(1.5f, -1.0f, false);
    c_.AddSplinePoint(3.0f, 2.0f, false);
    c_.AddSplinePoint(3.5f, 2.5f, false);
    c_.AddSplinePoint(6.0f, 0.0f, false);
    c_.CreateCoefficients();
  }
  BAcmSpline c_{0, 0, 1, 1, 0.0f};
};

TEST_P(AcmCurveTension, PassesThroughPointsAndFollowsEndChords) {
  const float slack = GetParam();
  c_.SetSlack(slack);
  const int n = c_.GetNumberOfSplinePoints();
  ASSERT_EQ(n, 6);
  for (int k = 0; k < n; ++k)
    EXPECT_NEAR(c_.GetYVal(c_.points[k].x), c_.points[k].y, 1e-5) << k;
  for (float x = 0; x <= 6; x += 0.1f) EXPECT_TRUE(std::isfinite(c_.GetYVal(x))) << x;
  // Below the first point: the first chord (slope 1); above: the last (-1).
  EXPECT_NEAR(c_.GetYVal(-2.0f), -2.0f, 1e-5);
  EXPECT_NEAR(c_.GetYVal(8.0f), -2.0f, 1e-5);
}

TEST_P(AcmCurveTension, HintDoesNotChangeResults) {
  c_.SetSlack(GetParam());
  std::vector<float> stepped;
  for (int x = -1; x <= 7; ++x) stepped.push_back(c_.GetYVal(float(x)));
  int i = 0;
  for (int x = -1; x <= 7; ++x, ++i) {
    c_.GetYVal(5.5f);  // moves the hint past x
    EXPECT_EQ(c_.GetYVal(float(x)), stepped[i]) << x;
    EXPECT_EQ(float(c_.GetRealYValue(x)), stepped[i]) << x;
  }
  // Recomputing resets the last x to 0, so x = 1 takes up the hint left
  // behind by x = 5.5, which lies past it.
  c_.GetYVal(5.5f);
  c_.CreateCoefficients();
  EXPECT_EQ(c_.GetYVal(1.0f), stepped[2]);
}

INSTANTIATE_TEST_SUITE_P(Slacks, AcmCurveTension,
                         ::testing::Values(0.001f, 0.5f, 1.0f, 4.0f, 2000.0f));

TEST(BAcmSpline, SlackOnlyForOneEvaluation) {
  BAcmSpline c(0, 0, 1, 2, 0.0f);
  c.AddSplinePoint(2, 0, true);
  c.AddSplinePoint(3, 3, true);
  BAcmSpline tight(c);
  tight.SetSlack(0.001f);
  EXPECT_EQ(c.GetYValueWithSlack(1.5f, 0.0f), tight.GetYVal(1.5f));
  EXPECT_EQ(c.GetYValueWithSlack(1.5f, -4.0f), tight.GetYVal(1.5f));
  EXPECT_EQ(c.GetSlack(), 1.0f);
  // Nearly no slack: close to the straight line between the points.
  EXPECT_NEAR(c.GetYValueWithSlack(1.5f, 0.0f), 1.0f, 1e-3);
  EXPECT_NE(c.GetYVal(1.5f), c.GetYValueWithSlack(1.5f, 0.0f));
}

TEST(BAcmSpline, ZeroSlackIsTheStraightLine) {
  BAcmSpline c(0, 0, 1, 2, 0.0f);
  c.AddSplinePoint(2, 0, true);
  c.AddSplinePoint(3, 3, true);
  c.SetSlack(0.0f);
  EXPECT_EQ(c.GetSlack(), 0.0f);
  EXPECT_NEAR(c.GetYVal(1.5f), 1.0f, 1e-6);
  EXPECT_NEAR(c.GetYVal(2.5f), 1.5f, 1e-6);
}

// Points on a parabola: the estimated end slopes are exact, and the curve
// leaves its ends with them.
TEST(AcmCurveInit, EndSlopesFromTheData) {
  ACM_SCRAP pts[5];
  const float xs[5] = {0, 1, 2.5f, 4, 5};
  for (int i = 0; i < 5; ++i) pts[i] = ACM_SCRAP{xs[i], xs[i] * xs[i], 0, 0};
  AcmCurveInit(5, 0, 0, -1.0f, pts);
  int hint = 1;
  const float h = 1e-3f;
  const float start = (AcmCurveEval(h, 5, -1.0f, &hint, pts) - 0.0f) / h;
  const float end = (25.0f - AcmCurveEval(5 - h, 5, -1.0f, &hint, pts)) / h;
  EXPECT_NEAR(start, 0.0f, 1e-2);
  EXPECT_NEAR(end, 10.0f, 1e-2);
}

TEST(AcmCurveInit, GivenEndSlopes) {
  ACM_SCRAP pts[4] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 0, 0, 0}, {3, 1, 0, 0}};
  AcmCurveInit(4, 2.0f, -1.0f, 1.0f, pts);
  int hint = 1;
  const float h = 1e-3f;
  EXPECT_NEAR(AcmCurveEval(h, 4, 1.0f, &hint, pts) / h, 2.0f, 1e-2);
  EXPECT_NEAR((1.0f - AcmCurveEval(3 - h, 4, 1.0f, &hint, pts)) / h, -1.0f, 1e-2);
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(AcmCurveEval(pts[k].x, 4, 1.0f, &hint, pts), pts[k].y, 1e-6) << k;
}

TEST(AcmCurveInit, TwoPointsAndNullTable) {
  ACM_SCRAP pts[2] = {{0, 0, 0, 5}, {1, 1, 0, 5}};
  AcmCurveInit(2, 0, 0, -1.0f, pts);
  EXPECT_EQ(pts[0].yp, 0.0f);
  EXPECT_EQ(pts[1].yp, 0.0f);
  AcmCurveInit(3, 0, 0, -1.0f, nullptr);
}

// The tension is spread over the curve's whole width, so a curve of many
// points with one wide gap puts hundreds of tension units on that gap: keys
// of every frame of a long animation and one far-off key. The curve still
// passes through every point and stays a number everywhere (the wide
// interval's exponential once overflowed and made every value NaN).
TEST(AcmCurveInit, ManyPointsAndOneWideGapKeepEveryValue) {
  BAcmSpline c(0, 0, 1, 0.5f, 0.0f);
  const int dense = 800;
  for (int i = 2; i < dense; ++i) c.AddSplinePoint(static_cast<float>(i), 0.5f * (i % 3), false);
  c.AddSplinePoint(1e6f, 2.0f, false);
  c.CreateCoefficients();
  ASSERT_EQ(c.GetNumberOfSplinePoints(), dense + 1);
  for (short n = 1; n <= c.GetNumberOfSplinePoints(); ++n) {
    float x, y;
    c.GetSplinePoint(n, x, y);
    EXPECT_NEAR(c.GetYVal(x), y, 1e-3) << x;
  }
  for (float x : {10.5f, 400.25f, 798.5f, 5e4f, 5e5f, 999999.0f}) EXPECT_TRUE(std::isfinite(c.GetYVal(x))) << x;
  // Well inside the gap the tense curve runs straight.
  const float a = c.GetYVal(4e5f), b = c.GetYVal(5e5f), m = c.GetYVal(4.5e5f);
  EXPECT_NEAR(m, 0.5f * (a + b), 1e-3f * (1.0f + std::fabs(a) + std::fabs(b)));
}

// The other way round: keys on frames 0, 1 and 2 and one far-off key. Each
// narrow interval then carries almost no tension, and the curve over the
// three close keys hardly depends on how far away the last key lies (the
// gentle terms once cancelled to noise and bent those frames far off).
TEST(AcmCurveInit, ANarrowKeyGroupBesideOneFarKeyKeepsItsShape) {
  auto curve = [](float far) {
    BAcmSpline c(0, 0, far, 1, 0.0f);
    c.AddSplinePoint(1, 2, true);
    c.AddSplinePoint(2, 1, true);
    return c;
  };
  BAcmSpline near = curve(100.0f);
  for (float far : {1e3f, 1e4f, 1e5f, 1e6f, 1e7f}) {
    SCOPED_TRACE(far);
    BAcmSpline c = curve(far);
    for (float x : {0.25f, 0.5f, 0.75f, 1.25f, 1.5f, 1.75f}) {
      EXPECT_NEAR(c.GetYVal(x), near.GetYVal(x), 5e-3) << x;
      EXPECT_NEAR(static_cast<float>(c.GetRealYValue(x)), near.GetYVal(x), 5e-3) << x;
    }
    for (float x : {0.0f, 1.0f, 2.0f, far}) EXPECT_NEAR(c.GetYVal(x), c.GetYValueWithSlack(x, 3.0f), 1e-3) << x;
  }
}

TEST(AcmCurveEval, FlatOrZeroWidthEndChordsGiveTheEndY) {
  ACM_SCRAP pts[3] = {{0, 1, 0, 0}, {1, 1, 0, 0}, {2, 3, 0, 0}};
  int hint = 1;
  EXPECT_EQ(AcmCurveEval(-5, 3, -1.0f, &hint, pts), 1.0f);
  EXPECT_EQ(AcmCurveEval(4, 3, -1.0f, &hint, pts), 7.0f);
  hint = 99;  // out of range: the search restarts
  EXPECT_EQ(AcmCurveEval(1.5f, 3, -1.0f, &hint, pts), 2.0f);
  EXPECT_EQ(hint, 3);
}

}  // namespace
