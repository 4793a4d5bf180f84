/*
 * Checks a Catmull-Rom spline class from its key list through evaluation, sampling and lookups by
 * length. The constructor turns the given keys into a stored list, four consecutive stored keys
 * define one segment, and the sampling calls fill parallel arrays of points, tangents, curvatures
 * and segment numbers. UpdateArcLength then rewrites the w of the samples, on which the lookups
 * along the length depend, so it has to follow sampling. Some tests write the sample arrays by
 * hand to isolate a lookup from the samplers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "CatmullRomSpline.h"

namespace {

BArray<Point3Struct> Keys(std::initializer_list<Point3Struct> points) {
  BArray<Point3Struct> keys;
  for (const Point3Struct& p : points) keys.Append(p);
  return keys;
}

// Takes the actual value as loose coordinates so that the same helper serves three- and
// four-component points. The w of a sample is compared separately, because it holds a parameter or
// a length rather than a position.
void ExpectPoint(const Point3Struct& expected, double x, double y, double z, double tol = 1e-12) {
  EXPECT_NEAR(expected.x, x, tol);
  EXPECT_NEAR(expected.y, y, tol);
  EXPECT_NEAR(expected.z, z, tol);
}

void ExpectKeyList(const CatmullRomSpline& c, const std::vector<Point3Struct>& expected) {
  // The fatal assertion leaves this helper before the loop could index past a shorter list. It
  // does not stop the calling test, which carries on with its next statement.
  ASSERT_EQ(static_cast<long>(expected.size()), c.keyPoints->fCount);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // A tolerance of 0 demands exact coordinates, which works because the keys used here are small
    // values that floating point holds exactly.
    ExpectPoint(expected[i], c.keyPoints->fItems[i].x, c.keyPoints->fItems[i].y, c.keyPoints->fItems[i].z, 0);
  }
}

// The four arrays are read with one common index, so a sampler that appends to one of them must
// append to all, and clearing must empty all four.
void ExpectSampleArraysAgree(const CatmullRomSpline& c) {
  EXPECT_EQ(c.samples->fCount, c.tangents->fCount);
  EXPECT_EQ(c.samples->fCount, c.curvatures->fCount);
  EXPECT_EQ(c.samples->fCount, c.segments->fCount);
}

TEST(CatmullRomSpline, KeyListByEndTreatment) {
  BArray<Point3Struct> keys = Keys({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}});
  // ExtrapolatedEnds mirrors the neighbour through each end key: 2 * (0,0,0) - (1,0,0) = (-1,0,0)
  // in front and 2 * (2,1,0) - (1,0,0) = (3,2,0) behind. Closed puts the last key in front and
  // repeats the first two at the end, which gives three segments for three keys. ControlEnds
  // stores the keys as they are, and so does a type value outside the named ones.
  const struct {
    CatmullRomSpline::Type type;
    std::vector<Point3Struct> list;
  } cases[] = {
      {CatmullRomSpline::ExtrapolatedEnds, {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 2, 0}}},
      {CatmullRomSpline::Closed, {{2, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {0, 0, 0}, {1, 0, 0}}},
      {CatmullRomSpline::ControlEnds, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}},
      {static_cast<CatmullRomSpline::Type>(7), {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    CatmullRomSpline curve(keys, c.type);
    EXPECT_EQ(c.type, curve.type);
    ExpectKeyList(curve, c.list);
    // Construction stores keys only; samples appear once a sampling method is called.
    EXPECT_EQ(0, curve.samples->fCount);
    EXPECT_EQ(0.0001, curve.tolerance);
  }
}

TEST(CatmullRomSpline, TooFewKeysChangeNothingAndOwnListIsAccepted) {
  BArray<Point3Struct> keys = Keys({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}});
  CatmullRomSpline curve(keys, CatmullRomSpline::ControlEnds);
  // One key is too few: the call must leave the type as well as the list alone, or the curve would
  // end up with a type that does not match its stored keys.
  BArray<Point3Struct> one = Keys({{5, 5, 5}});
  curve.SetKeyPoints(one, CatmullRomSpline::Closed);
  EXPECT_EQ(CatmullRomSpline::ControlEnds, curve.type);
  ExpectKeyList(curve, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}});

  // The argument is the list the call is about to replace, so its keys have to be read before it
  // is emptied. The stored list holds just the three plain keys here, because ControlEnds added
  // none.
  curve.SetKeyPoints(*curve.keyPoints, CatmullRomSpline::ExtrapolatedEnds);
  ExpectKeyList(curve, {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 2, 0}});
}

TEST(CatmullRomSpline, InsertKeyPointPositions) {
  BArray<Point3Struct> keys = Keys({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  CatmullRomSpline curve(keys, CatmullRomSpline::ControlEnds);
  // The first argument is the index after which the key goes, and the result is the index of the
  // new key. So -1 yields 0, and 1 yields 2.
  EXPECT_EQ(0, curve.InsertKeyPoint(-1, -1, 0, 0));  // front
  EXPECT_EQ(2, curve.InsertKeyPoint(1, 0.5f, 0, 0));
  EXPECT_EQ(5, curve.InsertKeyPoint(4, 3, 0, 0));  // append after the last
  // Six keys are stored by now, indices 0 to 5, so 6 is the first position refused. The result 0
  // is the same as for an insertion at the front; only the list tells them apart. A position below
  // -1 gives a negative result instead.
  EXPECT_EQ(0, curve.InsertKeyPoint(6, 9, 9, 9));  // beyond: nothing
  EXPECT_GT(0, curve.InsertKeyPoint(-2, 9, 9, 9));  // before the front: nothing
  ExpectKeyList(curve, {{-1, 0, 0}, {0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
}

class CurveFixture : public ::testing::Test {
 protected:
  // Five uneven keys under ControlEnds make two segments: segment 0 runs from key 1 to key 2,
  // segment 1 from key 2 to key 3. The outer keys only shape the ends.
  CurveFixture() : keys(Keys({{0, 0, 0}, {1, 2, 0}, {3, 3, 1}, {4, 1, 2}, {6, 0, 0}})),
                   curve(keys, CatmullRomSpline::ControlEnds) {}
  // Must stay declared before curve: members are built in declaration order, and the constructor
  // of curve reads these keys.
  BArray<Point3Struct> keys;
  CatmullRomSpline curve;
};

TEST_F(CurveFixture, SegmentEvaluationMatchesTheCubicForm) {
  const Point3Struct* k = curve.keyPoints->fItems;
  for (int s = 0; s <= 1; ++s) {
    const Point3Struct &A = k[s], &B = k[s + 1], &C = k[s + 2], &D = k[s + 3];
    // The step 0.125 is exact in binary, so the loop reaches t = 1 itself and tests nine
    // parameters per segment.
    for (double t = 0; t <= 1.0; t += 0.125) {
      SCOPED_TRACE(t);
      // The w member carries the parameter in and must come back unchanged, while the three 9s
      // have to be overwritten by the position.
      Point4Struct p{9, 9, 9, t};
      curve.CurvePoint(s, p);
      EXPECT_EQ(t, p.w);
      const double t2 = t * t, t3 = t2 * t;
      // The cubic weights of the four keys, before the common factor 0.5. At t = 0 they are 0, 2,
      // 0, 0, which gives B; at t = 1 they are 0, 0, 2, 0, which gives C.
      const double a = -t3 + 2 * t2 - t, b = 3 * t3 - 5 * t2 + 2, c = -3 * t3 + 4 * t2 + t, d = t3 - t2;
      ExpectPoint({0.5 * (a * A.x + b * B.x + c * C.x + d * D.x), 0.5 * (a * A.y + b * B.y + c * C.y + d * D.y),
                   0.5 * (a * A.z + b * B.z + c * C.z + d * D.z)},
                  p.x, p.y, p.z);

      // Derivative against a central difference of the curve points.
      Point4Struct tan{0, 0, 0, t};
      curve.CurveTangent(s, tan);
      const double h = 1e-6;
      // At t = 0 and t = 1 one of these parameters lies just outside the segment. The evaluation
      // must extend the cubic there; clamping the parameter would halve the difference and fail
      // the comparison.
      Point4Struct lo{0, 0, 0, t - h}, hi{0, 0, 0, t + h};
      curve.CurvePoint(s, lo);
      curve.CurvePoint(s, hi);
      ExpectPoint({(hi.x - lo.x) / (2 * h), (hi.y - lo.y) / (2 * h), (hi.z - lo.z) / (2 * h)}, tan.x, tan.y,
                  tan.z, 1e-6);
    }
    Point4Struct start{0, 0, 0, 0}, end{0, 0, 0, 1}, tan{0, 0, 0, 0};
    curve.CurvePoint(s, start);
    curve.CurvePoint(s, end);
    curve.CurveTangent(s, tan);
    ExpectPoint(B, start.x, start.y, start.z);
    ExpectPoint(C, end.x, end.y, end.z);
    // At the start of a segment the derivative is half the vector between the neighbours of that
    // key, which makes adjoining segments meet with the same tangent.
    ExpectPoint({0.5 * (C.x - A.x), 0.5 * (C.y - A.y), 0.5 * (C.z - A.z)}, tan.x, tan.y, tan.z);
  }
}

TEST(CatmullRomSpline, CurvatureOfKnownShapes) {
  // Keys on a straight line: no bend.
  BArray<Point3Struct> line = Keys({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}});
  CatmullRomSpline straight(line, CatmullRomSpline::ControlEnds);
  Point4Struct d{0, 0, 0, 0.3};
  // CurveCurvature is handed the tangent record, with the derivative in x, y, z and the parameter
  // in w, so CurveTangent has to fill it first.
  straight.CurveTangent(0, d);
  EXPECT_NEAR(0.0, straight.CurveCurvature(0, d), 1e-12);

  // At t = 0: |C' x C''| / |C'|^3 with C' = 0.5(C - A), C'' = 2A - 5B + 4C - D.
  // A (0,0,0), B (1,0,0), C (1,1,0), D (0,1,0): C' = (0.5, 0.5, 0), C'' = (-1, 3, 0).
  BArray<Point3Struct> square = Keys({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  CatmullRomSpline bend(square, CatmullRomSpline::ControlEnds);
  Point4Struct d0{0, 0, 0, 0};
  bend.CurveTangent(0, d0);
  // The cross product has length 0.5 * 3 - 0.5 * (-1) = 2, and |C'| is the square root of 0.5, so
  // the curvature is about 5.657.
  EXPECT_NEAR(2.0 / std::pow(std::sqrt(0.5), 3), bend.CurveCurvature(0, d0), 1e-12);

  // All keys in one place: the derivative vanishes and the curvature is 0.
  BArray<Point3Struct> still = Keys({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  CatmullRomSpline standing(still, CatmullRomSpline::ControlEnds);
  Point4Struct z{0, 0, 0, 0.5};
  standing.CurveTangent(0, z);
  // The formula would divide zero by zero here, so the exact 0 shows that a vanishing derivative
  // is handled separately.
  EXPECT_EQ(0.0, standing.CurveCurvature(0, z));
}

TEST(CatmullRomSpline, UniformSamplingOfEvenCollinearKeys) {
  BArray<Point3Struct> keys = Keys({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  CatmullRomSpline curve(keys, CatmullRomSpline::ControlEnds);
  curve.UniformSampling(3);
  ExpectSampleArraysAgree(curve);
  ASSERT_EQ(3, curve.samples->fCount);
  // The single segment runs from x = 1 to x = 2. Three samples include both ends, so they are half
  // a unit apart, and with evenly spaced keys x = 1 + t.
  const double xs[] = {1, 1.5, 2}, ts[] = {0, 0.5, 1};
  for (int i = 0; i < 3; ++i) {
    const Point4Struct& p = curve.samples->fItems[i];
    ExpectPoint({xs[i], 0, 0}, p.x, p.y, p.z);
    EXPECT_EQ(ts[i], p.w);
    const Point4Struct& t = curve.tangents->fItems[i];
    ExpectPoint({1, 0, 0}, t.x, t.y, t.z);
    EXPECT_EQ(ts[i], t.w);
    EXPECT_NEAR(0.0, curve.curvatures->fItems[i], 1e-12);
    EXPECT_EQ(0, curve.segments->fItems[i]);
  }
}

TEST(CatmullRomSpline, UniformSamplingWithoutSegmentsOrCount) {
  BArray<Point3Struct> three = Keys({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  BArray<Point3Struct> four = Keys({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  const struct {
    BArray<Point3Struct>* keys;
    int n;
  } cases[] = {{&three, 10}, {&four, 0}, {&four, -4}};
  for (const auto& c : cases) {
    CatmullRomSpline curve(*c.keys, CatmullRomSpline::ControlEnds);
    // Four keys give real samples here, so the second call has something to clear. Three keys give
    // none, since a segment needs four.
    curve.UniformSampling(5);
    if (c.keys == &three) {
      EXPECT_EQ(0, curve.samples->fCount);
    }
    curve.UniformSampling(c.n);  // replaces any earlier samples
    EXPECT_EQ(0, curve.samples->fCount);
    ExpectSampleArraysAgree(curve);
  }
}

TEST(CatmullRomSpline, SingleUniformSampleSitsAtTheStart) {
  BArray<Point3Struct> keys = Keys({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  CatmullRomSpline curve(keys, CatmullRomSpline::ControlEnds);
  // A single sample leaves no spacing of length / (n - 1) to compute, so this case needs an answer
  // of its own: the start of the first segment, at key 1.
  curve.UniformSampling(1);
  ASSERT_EQ(1, curve.samples->fCount);
  const Point4Struct& p = curve.samples->fItems[0];
  ExpectPoint({1, 0, 0}, p.x, p.y, p.z);
}

TEST(CatmullRomSpline, UniformSamplingSpacesByChordAndSkipsZeroChords) {
  // Chords 1, 0 (coincident keys), 3 along x through keys 1 .. K-2: the
  // segment over the coincident keys is passed by.
  BArray<Point3Struct> keys = Keys({{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {4, 0, 0}, {5, 0, 0}});
  CatmullRomSpline curve(keys, CatmullRomSpline::ControlEnds);
  // The chords add up to 4, and nine samples make eight steps of 0.5. Target 1 is still the end of
  // segment 0, with t = 1. Target 1.5 lies 0.5 into the chord of length 3, so it becomes segment 2
  // with t = 1/6.
  curve.UniformSampling(9);  // targets 0, 0.5, ..., 4
  ExpectSampleArraysAgree(curve);
  ASSERT_EQ(9, curve.samples->fCount);
  const int segs[] = {0, 0, 0, 2, 2, 2, 2, 2, 2};
  const double ts[] = {0, 0.5, 1, 1.0 / 6, 2.0 / 6, 3.0 / 6, 4.0 / 6, 5.0 / 6, 1};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(segs[i], curve.segments->fItems[i]);
    EXPECT_NEAR(ts[i], curve.samples->fItems[i].w, 1e-12);
  }
}

TEST_F(CurveFixture, AdaptiveSamplingRepeatsInteriorKeysAndMeetsTheTolerance) {
  // Fixes the rand sequence, so a sampler that draws from it places its samples the same way in
  // each run.
  std::srand(3);
  curve.AdaptiveSampling(1e-4);
  ExpectSampleArraysAgree(curve);
  const long n = curve.samples->fCount;
  ASSERT_GT(n, 6);
  EXPECT_EQ(1e-4, curve.tolerance);

  // These pointers describe the present run only. The coarser run at the end fills the arrays
  // anew, so after it just the copied count n may be used.
  const Point4Struct* p = curve.samples->fItems;
  const int* seg = curve.segments->fItems;
  // Segment 0 starts at key 1; each segment ends with w = 1, the next starts at w = 0.
  ExpectPoint(keys.fItems[1], p[0].x, p[0].y, p[0].z);
  EXPECT_EQ(0.0, p[0].w);
  int boundaries = 0;
  for (long i = 1; i < n; ++i) {
    // A shared key appears twice, once as the end of a segment and once as the start of the next.
    // For seg[i] = 1 both records must lie on key 2.
    if (seg[i] != seg[i - 1]) {
      ++boundaries;
      EXPECT_EQ(1.0, p[i - 1].w);
      EXPECT_EQ(0.0, p[i].w);
      ExpectPoint(keys.fItems[seg[i] + 1], p[i].x, p[i].y, p[i].z);
      ExpectPoint(keys.fItems[seg[i] + 1], p[i - 1].x, p[i - 1].y, p[i - 1].z);
    } else {
      EXPECT_GT(p[i].w, p[i - 1].w);
    }
    // Tangent records belong to their sample's parameter.
    EXPECT_EQ(p[i].w, curve.tangents->fItems[i].w);
  }
  EXPECT_EQ(1, boundaries);
  EXPECT_EQ(1.0, p[n - 1].w);
  ExpectPoint(keys.fItems[3], p[n - 1].x, p[n - 1].y, p[n - 1].z);

  // Between neighbouring samples the curve keeps close to their chord.
  for (long i = 1; i < n; ++i) {
    // Across a boundary the two parameters belong to different segments, so their mean would name
    // an unrelated point.
    if (seg[i] != seg[i - 1]) continue;
    Point4Struct mid{0, 0, 0, 0.5 * (p[i - 1].w + p[i].w)};
    curve.CurvePoint(seg[i], mid);
    // The function returns a squared distance, so the bound 4e-4 means the curve stays within 0.02
    // of the chord.
    EXPECT_LT(Point4ToLineSquareDistance(mid, p[i - 1], p[i]), 4e-4) << i;
  }

  // A coarser tolerance needs fewer samples.
  curve.AdaptiveSampling(1e-1);
  EXPECT_LT(curve.samples->fCount, n);
}

TEST(CatmullRomSpline, AdaptiveSamplingEndsOnDegenerateInput) {
  // A segment whose ends coincide while the curve loops away between them,
  // and keys that are all one point.
  BArray<Point3Struct> loop = Keys({{-1, -1, 0}, {0, 0, 0}, {0, 0, 0}, {1, -1, 0}});
  BArray<Point3Struct> still = Keys({{2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}});
  {
    CatmullRomSpline curve(loop, CatmullRomSpline::ControlEnds);
    curve.AdaptiveSampling(1e-4);
    ExpectSampleArraysAgree(curve);
    // At t = 0.5 the outer keys each weigh -0.125, so y = 0.5 * (0.125 + 0.125) = 0.125. Both ends
    // lie at y = 0, so looking at the end points alone would miss the loop.
    double highest = 0;
    for (long i = 0; i < curve.samples->fCount; ++i) highest = std::fmax(highest, curve.samples->fItems[i].y);
    EXPECT_GT(curve.samples->fCount, 3);
    EXPECT_GT(highest, 0.05);  // the loop was followed (its top is at y = 0.125)
  }
  {
    CatmullRomSpline curve(still, CatmullRomSpline::ControlEnds);
    curve.AdaptiveSampling(1e-4);
    EXPECT_EQ(2, curve.samples->fCount);
  }
  // Subdividing can never meet a negative tolerance, and NaN compares false with everything. Such
  // values must still end the run, leaving the two ends of the single segment.
  const double tolerances[] = {0.0, -1.0, NAN};
  for (double tol : tolerances) {
    CatmullRomSpline curve(loop, CatmullRomSpline::ControlEnds);
    curve.AdaptiveSampling(tol);
    EXPECT_EQ(2, curve.samples->fCount) << tol;  // every interval accepted as is
  }
}

TEST(CatmullRomSpline, ArcLengthLookups) {
  BArray<Point3Struct> keys = Keys({{0, 0, 0}, {1, 0, 0}});
  CatmullRomSpline curve(keys, CatmullRomSpline::ControlEnds);
  Point3Struct out{7, 7, 7};
  // Without samples the output is still written: the 7s must turn into the origin.
  curve.SamplePoint(0.5, out);
  ExpectPoint({0, 0, 0}, out.x, out.y, out.z);

  curve.samples->Append({0, 0, 0, 0});
  curve.samples->Append({2, 0, 0, 1});
  curve.UpdateArcLength();
  EXPECT_EQ(2.0, curve.totalLength);
  // UpdateArcLength replaces the parameter in w with the length run up to that sample, here 1
  // becomes 2.
  EXPECT_EQ(2.0, curve.samples->fItems[1].w);
  // The fraction applies to the total length and is held to 0..1: 0.25 of length 2 gives x = 0.5,
  // while 2.0 gives the last sample.
  const struct {
    double fraction;
    Point3Struct expected;
  } cases[] = {{0.5, {1, 0, 0}},  {0.0, {0, 0, 0}},   {1.0, {2, 0, 0}}, {2.0, {2, 0, 0}},
               {0.25, {0.5, 0, 0}}, {-0.5, {0, 0, 0}}, {-1e300, {0, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction);
    curve.SamplePoint(c.fraction, out);
    ExpectPoint(c.expected, out.x, out.y, out.z);
  }

  curve.samples->fCount = 1;
  curve.samples->fItems[0] = {3, 4, 5, 9};
  curve.UpdateArcLength();  // fewer than two samples: nothing changes
  EXPECT_EQ(9.0, curve.samples->fItems[0].w);
  curve.SamplePoint(0.7, out);
  ExpectPoint({3, 4, 5}, out.x, out.y, out.z);
}

TEST(CatmullRomSpline, PointAndTangentAlongTheLength) {
  BArray<Point3Struct> keys = Keys({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  CatmullRomSpline curve(keys, CatmullRomSpline::ControlEnds);
  curve.UniformSampling(5);
  curve.UpdateArcLength();
  EXPECT_NEAR(1.0, curve.totalLength, 1e-12);
  curve.curvatures->fItems[1] = 2.0;
  curve.curvatures->fItems[2] = 4.0;

  Point3Struct point, tangent;
  // The samples lie at lengths 0, 0.25, 0.5, 0.75 and 1, so 0.375 is halfway through interval 1,
  // and the curvature is the mean of 2 and 4.
  const double k = curve.GetPointAndTangent(0.375, point, tangent);
  EXPECT_EQ(1, curve.currentInterval);
  ExpectPoint({1.375, 0, 0}, point.x, point.y, point.z);
  ExpectPoint({1, 0, 0}, tangent.x, tangent.y, tangent.z);
  EXPECT_NEAR(3.0, k, 1e-12);

  // Outside the length: the end points.
  curve.GetPointAndTangent(5.0, point, tangent);
  EXPECT_EQ(3, curve.currentInterval);
  ExpectPoint({2, 0, 0}, point.x, point.y, point.z);
  curve.GetPointAndTangent(-1.0, point, tangent);
  ExpectPoint({1, 0, 0}, point.x, point.y, point.z);

  // Opposed tangents cancel: the zero vector.
  curve.tangents->fItems[0] = {1, 0, 0, 0};
  curve.tangents->fItems[1] = {-1, 0, 0, 0};
  // Length 0.125 is the middle of interval 0, where the two tangents average to zero. That vector
  // has no direction to normalize.
  curve.GetPointAndTangent(0.125, point, tangent);
  ExpectPoint({0, 0, 0}, tangent.x, tangent.y, tangent.z);

  curve.samples->fCount = 1;
  point = {7, 7, 7};
  // One sample spans no interval: the result is 0 and the caller's point is left as it was.
  EXPECT_EQ(0.0, curve.GetPointAndTangent(0.1, point, tangent));
  EXPECT_EQ(0, curve.currentInterval);
  ExpectPoint({7, 7, 7}, point.x, point.y, point.z);
}

TEST(CatmullRomSpline, HitTestIsStrictAndPrefersTheEarliestSample) {
  BArray<Point3Struct> keys = Keys({{0, 0, 0}, {1, 0, 0}});
  CatmullRomSpline curve(keys, CatmullRomSpline::ControlEnds);
  EXPECT_EQ(-1, curve.PointIsOnCurve(0, 0, 0, 100));
  const Point4Struct pts[] = {{0, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}};
  // Segment numbers that differ from the sample indices 0 to 2 prove that the result is the
  // segment entry, not the index of the sample hit.
  const int segs[] = {5, 6, 7};
  for (int i = 0; i < 3; ++i) {
    curve.samples->Append(pts[i]);
    curve.segments->Append(segs[i]);
  }
  EXPECT_EQ(6, curve.PointIsOnCurve(2, 0.5f, 0, 1));
  EXPECT_EQ(-1, curve.PointIsOnCurve(2, 0.5f, 0, 0.5f));  // exactly at the radius
  EXPECT_EQ(5, curve.PointIsOnCurve(1, 0, 0, 1.5f));      // tie: the earlier sample
  EXPECT_EQ(7, curve.PointIsOnCurve(9, 0, 0, 6));
}

TEST(CatmullRomSpline, UndoAndRedoOfTheKeyList) {
  BArray<Point3Struct> keys = Keys({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  CatmullRomSpline curve(keys, CatmullRomSpline::ControlEnds);
  // Recovering sets the present list aside for RedoCpts, so even this step to an empty list can be
  // taken back.
  curve.RecoverCpts();  // nothing stored yet
  EXPECT_EQ(0, curve.keyPoints->fCount);
  curve.RedoCpts();
  ExpectKeyList(curve, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});

  // The list has to be stored before the edit, because RecoverCpts returns to the last stored
  // state.
  curve.StoreCpts();
  curve.InsertKeyPoint(2, 3, 0, 0);
  curve.RecoverCpts();
  ExpectKeyList(curve, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  curve.RedoCpts();
  ExpectKeyList(curve, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
}

}  // namespace
