/*
 * Checks the sample curve BTCBSpline and the keyed space curve BTCBSpline3D against values worked
 * out by hand and against smoothness at the joints. Make and Make3D build the splines; the tests
 * then evaluate them or read their cubic coefficients directly. In BTCBSpline slot 0 of the arrays
 * belongs to a neighbour point, so the first segment has index 1, while the 3D coefficients start
 * at 0. Parameter changes affect the curve after the coefficients are recomputed, which both
 * halves test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "BTCBSpline.h"

namespace {

// The two vectors run in parallel and need equal sizes, since Make takes the count from x.
struct Samples {
  std::vector<float> x, y;
};

// Passes tension, continuity and bias in that order and gives no end points of its own. The
// samples die with s on return while the spline lives on, so the tests depend on it not reading
// them through the passed pointers later.
std::unique_ptr<BTCBSpline> Make(Samples s, float t = 0, float c = 0, float b = 0) {
  return std::make_unique<BTCBSpline>(s.x.data(), s.y.data(), static_cast<int>(s.x.size()), t, c, b, false, 0.f,
                                      0.f, false, 0.f, 0.f);
}

// dy/dx of the segment at index k at local s.
float Slope(const BTCBSpline& sp, int k, float s) {
  // The cubic runs over local s from 0 to 1, so its derivative 3as² + 2bs + c is divided by the
  // segment's width to become a slope in x. Without that, slopes of segments of different widths
  // could not be compared.
  return (3 * sp.a[k] * s * s + 2 * sp.b[k] * s + sp.c[k]) / (sp.X[k + 1] - sp.X[k]);
}

TEST(BTCBSpline, ValuesThroughThreeSamples) {
  auto sp = Make({{0, 1, 2}, {0, 1, 0}});
  // Three samples plus one neighbour slot at either end.
  EXPECT_EQ(5, sp->count);
  EXPECT_EQ(0.0f, sp->xFirst);
  EXPECT_EQ(2.0f, sp->xLast);
  EXPECT_EQ(nullptr, sp->next);
  const struct {
    float x, y;
  } cases[] = {{0, 0}, {1, 1}, {2, 0}, {2.5f, 0}, {-0.5f, 0}, {NAN, 0}};
  // Outside the samples, and for NaN, the value is 0 rather than that of the nearest end.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.y, sp->SplineValue(c.x)) << c.x;
  EXPECT_FLOAT_EQ(1.0f, sp->c[1]);  // first outgoing tangent y2 - y1
  EXPECT_FLOAT_EQ(0.0f, sp->c[2]);  // inner tangent at x = 1
  // y at x = 0.5: segment with c = 1, b = 3 - 2 - 0 = 1, a = 1 - 2 + 0 = -1.
  EXPECT_FLOAT_EQ(((-0.5f + 1) * 0.5f + 1) * 0.5f, sp->SplineValue(0.5f));

  // Three values per segment: its start and its two inner control values, which lie a third of the
  // tangent away from the ends. The second segment gives 1, 1 + 0/3 = 1 and 0 + 1/3; the last
  // sample itself is not written.
  float bezier[6];
  sp->ToBezier(bezier);
  const float expected[6] = {0, 1.0f / 3, 1, 1, 1, 1.0f / 3};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(expected[i], bezier[i]) << i;
}

TEST(BTCBSpline, LastSampleBelongsToTheLastSegment) {
  // Ends at a value other than 0, so treating x = 2 as outside the curve would show up.
  auto sp = Make({{0, 1, 2}, {0, 1, 2}});
  EXPECT_FLOAT_EQ(2.0f, sp->SplineValue(2.0f));
  EXPECT_FLOAT_EQ(1.0f, sp->SplineValue(1.0f));
}

TEST(BTCBSpline, FullTensionGivesSmoothSteps) {
  // Tension 1 makes the tangents zero, so the other two parameters have no effect and each segment
  // is y0 + dy(3s² - 2s³). At s = 0.25 the step is 0.1875 - 0.03125 = 0.15625, which takes the
  // first segment from 1 to 1.3125.
  auto sp = Make({{0, 1, 3, 4}, {1, 3, -1, 2}}, 1, 0.3f, -0.4f);
  const float ys[] = {1, 3, -1, 2};
  const float xs[] = {0, 1, 3, 4};
  for (int k = 0; k < 3; ++k)
    for (float s = 0; s <= 1.0f; s += 0.25f) {
      const float x = xs[k] + s * (xs[k + 1] - xs[k]);
      const float step = 3 * s * s - 2 * s * s * s;
      EXPECT_NEAR(ys[k] + (ys[k + 1] - ys[k]) * step, sp->SplineValue(x), 1e-5) << x;
    }
}

// Tension and bias at their ends and beyond: the curve still passes through
// every sample, stays a number, and with continuity 0 its slope dy/dx agrees
// on both sides of every inner sample however unevenly they are spaced.
TEST(BTCBSpline, TensionAndBiasAtAndBeyondTheirEndsKeepTheSlopeContinuous) {
  // The gaps run from 0.25 to 5, so a tangent that ignores the spacing would show as a jump in
  // slope.
  const Samples s{{-3, -2.5f, 0, 0.25f, 4, 9}, {2, -1, 4, 4, 0, 3}};
  const struct {
    float tension, bias;
  } cases[] = {{-1, -1}, {1, 1}, {-1, 1}, {1, -1}, {2, -3}, {-4, 2.5f}, {0.5f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tension " << c.tension << " bias " << c.bias);
    auto sp = Make(s, c.tension, 0, c.bias);
    const int n = static_cast<int>(s.x.size());
    for (int k = 0; k < n; ++k) EXPECT_NEAR(s.y[k], sp->SplineValue(s.x[k]), 1e-5f) << k;
    for (float x = s.x.front(); x <= s.x.back(); x += 0.125f) EXPECT_TRUE(std::isfinite(sp->SplineValue(x))) << x;
    // Segments k - 1 and k meet at X[k], which is sample k - 1 because of the leading neighbour
    // slot.
    for (int k = 2; k < n; ++k) {
      const float left = Slope(*sp, k - 1, 1), right = Slope(*sp, k, 0);
      // The tolerance grows with the slope, since extreme parameters give steep curves and larger
      // rounding errors.
      EXPECT_NEAR(left, right, 1e-4f * (1 + std::fabs(left))) << "sample " << k - 1;
    }
  }
  // A continuity away from 0 is what breaks the slope there.
  auto kinked = Make(s, 0, 1, 0);
  EXPECT_GT(std::fabs(Slope(*kinked, 1, 1) - Slope(*kinked, 2, 0)), 0.1f);
}

TEST(BTCBSpline, EvenSpacingWithZeroParametersIsCatmullRom) {
  const Samples s{{0, 2, 4, 6, 8}, {1, 4, 2, 5, 0}};
  auto sp = Make(s);
  // c[k] is the outgoing tangent at sample k - 1, half the difference of its neighbours: for k = 2
  // that is 0.5 * (2 - 1) = 0.5. The end samples are left out because they lack a neighbour on one
  // side.
  for (int k = 2; k <= 4; ++k) EXPECT_FLOAT_EQ(0.5f * (s.y[k] - s.y[k - 2]), sp->c[k]) << k;
}

TEST(BTCBSpline, UnevenSpacingWithBiasByHand) {
  auto sp = Make({{0, 1, 3}, {0, 2, 1}}, 0, 0, 0.5f);
  // TD1 = (1 - B) * 2 = 1; TS2 = 1/3 * (1.5 * 2 - 0.5 * 1) = 5/6.
  EXPECT_FLOAT_EQ(1.0f, sp->c[1]);
  // With tangents 1 and 5/6, b = 6 - 2 - 5/6 = 19/6 and a = -4 + 1 + 5/6 = -13/6, so s = 0.5 gives
  // 0.5 + 0.791667 - 0.270833.
  EXPECT_NEAR(1.0208333f, sp->SplineValue(0.5f), 1e-6);
  // TD2 = 2/3 * 2.5 = 5/3; TS3 = 1.5 * (1 - 2) = -1.5.
  EXPECT_FLOAT_EQ(5.0f / 3, sp->c[2]);
  // x = 2 is the middle of a segment two units wide, so s is 0.5 here as well.
  EXPECT_NEAR(1.8958333f, sp->SplineValue(2.0f), 1e-6);
  // With continuity 0 the slope in x is the same on both sides of a sample.
  EXPECT_NEAR(Slope(*sp, 1, 1), Slope(*sp, 2, 0), 1e-6);
}

TEST(BTCBSpline, GivenEndPointsEnterAsNeighbours) {
  float x[] = {0, 1, 2}, y[] = {0, 1, 0};
  BTCBSpline sp(x, y, 3, 0, 0, 0, true, -1, -1, true, 3, 3);
  EXPECT_FLOAT_EQ(-1, sp.X[0]);
  EXPECT_FLOAT_EQ(3, sp.Y[4]);
  EXPECT_FLOAT_EQ(1.0f, sp.c[1]);  // 0.5 * ((0 - -1) + (1 - 0))
  float td, ts;
  td = sp.c[2];
  // The derivative at s = 1, which is the tangent arriving at the last sample.
  ts = 3 * sp.a[2] + 2 * sp.b[2] + sp.c[2];
  EXPECT_FLOAT_EQ(0.0f, td);
  EXPECT_FLOAT_EQ(1.0f, ts);  // 0.5 * ((0 - 1) + (3 - 0))

  // A start value the table does not contain, so that an offset left unwritten can be told from
  // one set to 0.
  float offset = 7;
  const struct {
    float x;
    int index;
    float offset;
  } cases[] = {{-0.5f, -1, 0}, {0, 1, 0}, {0.25f, 1, 0.25f}, {1, 2, 0}, {2.5f, 3, 0.5f}};
  // Below the first sample the index is -1 and the offset becomes 0. Past the last sample, up to
  // the given end point at x = 3, index 3 is still reported: 2.5 gives offset 0.5.
  for (const auto& c : cases) {
    EXPECT_EQ(c.index, sp.SegmentInfo(c.x, offset)) << c.x;
    EXPECT_FLOAT_EQ(c.offset, offset) << c.x;
  }
  offset = 7;
  // From x = 3 on the index is -1 as well, but the offset is left untouched.
  EXPECT_EQ(-1, sp.SegmentInfo(3, offset));
  EXPECT_EQ(7, offset);
  EXPECT_EQ(-1, sp.SegmentInfo(4, offset));
  EXPECT_EQ(7, offset);
}

TEST(BTCBSpline, ParametersChangeOnlyAfterRecomputing) {
  auto sp = Make({{0, 1, 2, 3}, {0, 1, 0, 1}});
  const float before = sp->SplineValue(1.5f);
  // Stores the parameters without touching the coefficients, so the curve stays exactly as it was
  // until a recomputation.
  sp->SetUniformParameters(1, 0, 0);
  EXPECT_EQ(before, sp->SplineValue(1.5f));
  // This argument counts segments from 0: segment 1 runs from x = 1 to 2, although its
  // coefficients sit in slot 2. Four samples have segments 0 to 2.
  sp->ComputeSegment(1);
  EXPECT_FLOAT_EQ(0.5f, sp->SplineValue(1.5f));  // smooth step midpoint
  sp->ComputeSegment(3);                         // no such segment: nothing
  sp->ComputeSegment(-1);
}

TEST(BTCBSpline, EmptyAndSingleSampleSplines) {
  // A default-built spline has no samples; the calls below must cope with that, giving 0, -1 or no
  // effect.
  BTCBSpline empty;
  EXPECT_EQ(0, empty.count);
  EXPECT_EQ(0.0f, empty.SplineValue(0));
  empty.SetUniformParameters(1, 1, 1);
  empty.ComputeCPs();
  float offset = 3;
  EXPECT_EQ(-1, empty.SegmentInfo(0, offset));

  auto one = Make({{2}, {5}});
  // One sample makes no segment, so the curve has a value at exactly x = 2 and gives 0 elsewhere.
  EXPECT_EQ(5.0f, one->SplineValue(2));
  EXPECT_EQ(0.0f, one->SplineValue(2.5f));
  float out[3] = {9, 9, 9};
  one->ToBezier(out);
  // Without a segment ToBezier writes nothing, so the preset 9 remains.
  EXPECT_EQ(9, out[0]);
}

// ---- 3D ----

struct Keys3D {
  // Callers fill times and points with equal sizes; Make3D sizes the parameter vectors.
  std::vector<float> times;
  std::vector<VERTEX> points;
  std::vector<float> t, c, b;
};

// Needs at least one point, since n points make n - 1 segments. Growing the empty parameter
// vectors fills them with zeros. The keys come by reference and outlive the spline in the tests,
// so the pointers handed over stay valid.
std::unique_ptr<BTCBSpline3D> Make3D(Keys3D& k, bool closed) {
  const size_t n = k.points.size();
  k.t.resize(n);
  k.c.resize(n);
  k.b.resize(n);
  return std::make_unique<BTCBSpline3D>(static_cast<int>(n) - 1, k.times.data(), k.points.data(), k.t.data(),
                                        k.c.data(), k.b.data(), closed);
}

// The tolerance is absolute and applies to x, y and z separately; 0 demands exact equality.
void ExpectVertex(const VERTEX& e, const VERTEX& v, float tol = 1e-6f) {
  EXPECT_NEAR(e.x, v.x, tol);
  EXPECT_NEAR(e.y, v.y, tol);
  EXPECT_NEAR(e.z, v.z, tol);
}

TEST(BTCBSpline3D, StraightOpenCurve) {
  Keys3D k{{0, 0.5f, 1}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}, {}, {}};
  auto sp = Make3D(k, false);
  EXPECT_EQ(2, sp->segmentCount);
  EXPECT_EQ(0.0f, sp->timeFirst);
  EXPECT_EQ(1.0f, sp->timeLast);
  ExpectVertex({0.5f, 0, 0}, sp->GetPosition(0.25f));
  // Times outside the keys are held at the nearest end point, unlike BTCBSpline, which returns 0
  // there.
  ExpectVertex({0, 0, 0}, sp->GetPosition(-1));
  ExpectVertex({2, 0, 0}, sp->GetPosition(2));
  ExpectVertex({1, 0, 0}, sp->GetPosition(0.5f));
  EXPECT_NEAR(2.0f, sp->ComputeLength(11), 1e-5);
  // A single sample or a negative count spans no distance, so the length is 0.
  EXPECT_EQ(0.0f, sp->ComputeLength(1));
  EXPECT_EQ(0.0f, sp->ComputeLength(-3));
  EXPECT_EQ(1.0f, sp->GetPoints()[1].x);
}

TEST(BTCBSpline3D, KeyInfo) {
  Keys3D k{{0, 1, 3, 4}, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {0, 2, 1}}, {}, {}, {}};
  auto sp = Make3D(k, false);
  // The offset is in units of time, not a fraction: 2.5 lies 1.5 after key 1. An inner key belongs
  // to the segment it starts, while the last key stays in segment 2 with offset 4 - 3 = 1, as do
  // later times.
  const struct {
    float t;
    int key;
    float offset;
  } cases[] = {{-1, 0, 0}, {0, 0, 0}, {0.5f, 0, 0.5f}, {1, 1, 0}, {2.5f, 1, 1.5f}, {3, 2, 0}, {4, 2, 1}, {9, 2, 1}};
  for (const auto& c : cases) {
    // Values no case expects, so an output left unwritten is noticed.
    int key = -5;
    float offset = -5;
    sp->GetKeyInfo(c.t, key, offset);
    EXPECT_EQ(c.key, key) << c.t;
    EXPECT_FLOAT_EQ(c.offset, offset) << c.t;
  }
}

TEST(BTCBSpline3D, PassesThroughKeysWithSmoothUnevenTiming) {
  Keys3D k{{0, 1, 3, 3.5f}, {{0, 0, 0}, {1, 2, 0}, {3, 1, 1}, {4, 4, 2}}, {}, {}, {}};
  auto sp = Make3D(k, false);
  for (size_t i = 0; i < k.times.size(); ++i) ExpectVertex(k.points[i], sp->GetPosition(k.times[i]), 1e-5f);
  // With continuity 0, dP/dtime agrees on both sides of each inner key.
  for (int key = 1; key <= 2; ++key) {
    // The durations before and after the key; dividing by them turns derivatives in s into
    // derivatives in time.
    const float in = k.times[key] - k.times[key - 1], out = k.times[key + 1] - k.times[key];
    // Segment key - 1 ends at the key and segment key starts there. At s = 1 the derivative is 3A
    // + 2B + C, at s = 0 it is just c.
    const VERTEX A = sp->a->fItems[key - 1], B = sp->b->fItems[key - 1], C = sp->c->fItems[key - 1];
    const VERTEX next = sp->c->fItems[key];
    ExpectVertex({(3 * A.x + 2 * B.x + C.x) / in, (3 * A.y + 2 * B.y + C.y) / in, (3 * A.z + 2 * B.z + C.z) / in},
                 {next.x / out, next.y / out, next.z / out}, 1e-5f);
  }
}

TEST(BTCBSpline3D, ClosedCurveIsSmoothAcrossTheClosingKey) {
  // The first and last points coincide, which makes the curve meet itself at the closing key.
  Keys3D k{{0, 1, 2.5f, 3, 4.5f}, {{0, 0, 0}, {2, 0, 1}, {2, 2, 0}, {0, 3, -1}, {0, 0, 0}}, {}, {}, {}};
  auto sp = Make3D(k, true);
  // The last segment has index m - 1 and ends at key m, where the curve joins segment 0. The
  // durations differ, 1 against 1.5, so the derivatives must be taken by time.
  const int m = sp->segmentCount;
  const float first = k.times[1] - k.times[0], last = k.times[m] - k.times[m - 1];
  const VERTEX start = sp->c->fItems[0];
  const VERTEX A = sp->a->fItems[m - 1], B = sp->b->fItems[m - 1], C = sp->c->fItems[m - 1];
  ExpectVertex({start.x / first, start.y / first, start.z / first},
               {(3 * A.x + 2 * B.x + C.x) / last, (3 * A.y + 2 * B.y + C.y) / last, (3 * A.z + 2 * B.z + C.z) / last},
               1e-5f);
  // Open, the same keys leave a corner there.
  auto open = Make3D(k, false);
  EXPECT_GT(std::fabs(open->c->fItems[0].y / first - sp->c->fItems[0].y / first), 0.1f);
}

TEST(BTCBSpline3D, ParametersApplyAfterComputePolys) {
  Keys3D k{{0, 1, 2}, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, {}, {}, {}};
  auto sp = Make3D(k, false);
  const VERTEX before = sp->GetPosition(0.5f);
  sp->SetUniformParameters(1, 0, 0);
  EXPECT_EQ(1.0f, sp->GetTensions()[2]);
  EXPECT_EQ(0.0f, sp->GetContinuities()[0]);
  EXPECT_EQ(0.0f, sp->GetBiases()[1]);
  // Tolerance 0: the getters already report the new parameters, but the position must not have
  // moved at all.
  ExpectVertex(before, sp->GetPosition(0.5f), 0);
  sp->ComputePolys();
  ExpectVertex({0.5f, 0.5f, 0}, sp->GetPosition(0.5f));  // smooth steps meet at the midpoint
  sp->ComputePoly(0, 5, 6, 7);                            // no such segment: nothing
}

}  // namespace
