// Colour and scalar built-ins, Fresnel fractions, reflection and sphere-map
// coordinates, the projective transform and calculated normals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "TR_Builtins.h"
#include "TR_Ri.h"
#include "TR_World.h"

namespace {

// Compares each channel by absolute difference, so a NaN fails, and a tolerance of 0 demands the
// same value. Failures are reported at these lines and not at the caller's, which is why loops
// around it add a SCOPED_TRACE.
void ExpectColor(TR_rgbColor c, float r, float g, float b, float tolerance = 1e-6f) {
  EXPECT_NEAR(c.r, r, tolerance);
  EXPECT_NEAR(c.g, g, tolerance);
  EXPECT_NEAR(c.b, b, tolerance);
}

TEST(ScalarBuiltins, RampsAtTheirEdges) {
  // The calls are made while the table is built and their results are stored beside the expected
  // values. Traced: smoothstep(0, 2, 0.5) has t = 0.25 and gives 0.0625 * 2.5 = 0.15625;
  // gain(0.25, 0.25) comes to 0.5 * 0.75 = 0.375; the cubic with 0, 1, 1, 0 at its middle gives
  // 3/8 + 3/8 = 0.75.
  struct Case {
    char const* what;
    float value, expected;
  } cases[] = {
      {"smoothstep at an empty range tests x >= max first", smoothstep(1, 1, 1), 1.0f},
      {"smoothstep on a range below 1e-10", smoothstep(0, 1e-11f, 0), 0.0f},
      {"smoothstep middle", smoothstep(0, 2, 0.5f), (3 - 2 * 0.25f) * 0.0625f},
      {"smoothstep below", smoothstep(0, 1, -1), 0.0f},
      {"linearstep middle", linearstep(2, 4, 3), 0.5f},
      {"linearstep at max", linearstep(2, 4, 4), 1.0f},
      {"filterstep with width 0 below", filterstep(0.5f, 0.0f, 0.0f), 0.0f},
      {"filterstep with width 0 above", filterstep(0.5f, 9.0f, 0.0f), 0.0f},
      {"filterstep centred", filterstep(0.5f, 0.5f, 0.2f), 0.5f},
      {"filterstep clamped", filterstep(0.5f, 3.0f, 0.2f), 1.0f},
      {"step at its edge", step(1, 1), 1.0f},
      {"step below", step(1, 0.999f), 0.0f},
      {"bias of one half", bias(0.5f, 0.5f), 0.5f},
      {"gain of one half", gain(0.5f, 0.5f), 0.5f},
      {"bias with b 0 uses 1e-5", bias(0.5f, 0.0f), std::pow(0.5f, float(std::log(1e-5f) / -0.693147180559945))},
      {"gain below one half", gain(0.25f, 0.25f), 0.5f * std::pow(0.5f, float(std::log(0.75f) / -0.693147180559945))},
      {"gammacorrect raises to the exponent", gammacorrect(2.0f, 0.5f), 0.25f},
      {"power of a zero base and negative exponent", gammacorrect(-1.0f, 0.0f), 0.0f},
      {"power of a negative base and fractional exponent", gammacorrect(0.5f, -4.0f), 0.0f},
      {"power of a negative base and whole exponent", gammacorrect(2.0f, -3.0f), 9.0f},
      {"mixfloat", mixfloat(2, 4, 0.25f), 2.5f},
      {"cubic at 0", cubic(0, 1, 2, 3, 4), 1.0f},
      {"cubic at 1", cubic(1, 1, 2, 3, 5), 5.0f},
      {"cubic middle", cubic(0.5f, 0, 1, 1, 0), 0.75f},
      {"trilerp corner c5", trilerp(1, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7), 5.0f},
      {"trilerp centre", trilerp(0.5f, 0.5f, 0.5f, 0, 1, 2, 3, 4, 5, 6, 7), 3.5f},
      {"absf", absf(-2.5f), 2.5f},
      {"area", area(TR_point3f{1, 2, 3}), 0.0f},
      {"atan_yoverxf", atan_yoverxf(1, 1), 0.0f},
      {"log_basef", log_basef(8, 2), 0.0f},
  };
  // The tolerance is absolute. It still tells the floor in bias from a plain zero: 0.5 raised to
  // log(1e-5) / log(0.5) is 1e-5, ten times the tolerance.
  for (Case const& c : cases) EXPECT_NEAR(c.value, c.expected, 1e-6f) << c.what;
}

TEST(ColorBuiltins, ComponentsMixingAndComparison) {
  TR_rgbColor c{0.1f, 0.2f, 0.3f};
  EXPECT_FLOAT_EQ(comp(c, 0), 0.1f);
  EXPECT_FLOAT_EQ(comp(c, 2), 0.3f);
  EXPECT_FLOAT_EQ(comp(c, 3), 0.0f);
  // The index is a float and has to equal 0, 1 or 2 exactly; 0.5 is not rounded to a channel and
  // reads as 0. Writing follows the same rule for 3, which leaves the colour unchanged.
  EXPECT_FLOAT_EQ(comp(c, 0.5f), 0.0f);
  setcomp(&c, 3, 9.0f);
  ExpectColor(c, 0.1f, 0.2f, 0.3f);
  setcomp(&c, 1, 9.0f);
  ExpectColor(c, 0.1f, 9.0f, 0.3f);

  TR_point3f p{1, 2, 3};
  setycomp(&p, 7);
  EXPECT_EQ(xcomp(p), 1.0f);
  EXPECT_EQ(ycomp(p), 7.0f);
  EXPECT_EQ(zcomp(p), 3.0f);

  ExpectColor(mixColor({0, 0, 0}, {1, 2, 4}, 0.25f), 0.25f, 0.5f, 1.0f);
  ExpectColor(promoteFloat_color(0.7f), 0.7f, 0.7f, 0.7f);
  // Colours match when their channels differ by little: 0.0009 either way still counts as equal,
  // 0.002 in a single channel does not.
  EXPECT_TRUE(compareColors({0.5f, 0.5f, 0.5f}, {0.5009f, 0.4991f, 0.5f}));
  EXPECT_FALSE(compareColors({0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.502f}));
  EXPECT_FLOAT_EQ(dot_color({1, 2, 3}, {4, 5, 6}), 32.0f);
  EXPECT_FLOAT_EQ(deltaE_rgb({3, 4, 0}), 5.0f);
  TR_rgbColor to{0, 0, 0}, from{1, 2, 3};
  // The source comes first and the destination second, the reverse of memcpy.
  copyColor(&from, &to);
  ExpectColor(to, 1, 2, 3);

  // The three channels take different ways through the curve: 0.03928 is divided by 12.92 on the
  // straight part near black, 1 stays 1, and 0.5 goes through the power, (0.555 / 1.055)^2.4,
  // about 0.214.
  ExpectColor(sRGB_decode({0.03928f, 1.0f, 0.5f}), 0.03928f / 12.92f, 1.0f, std::pow(0.555f / 1.055f, 2.4f), 1e-6f);
}

TEST(ColorBuiltins, ColourSpaces) {
  struct HslCase {
    TR_rgbColor rgb;
    TR_hslColor hsl;
  } hslCases[] = {
      {{1, 0, 0}, {1, 1, 0.5f}},          // pure red gets hue 1, not 0
      {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},  // grey
      {{0, 1, 0}, {1.0f / 3, 1, 0.5f}},
      {{0, 0, 1}, {2.0f / 3, 1, 0.5f}},
      {{1, 1, 0}, {1.0f / 6, 1, 0.5f}},
  };
  // Each colour is converted and then turned back, so the two functions must agree with each other
  // as well as with the table. Hue 1 for red is harmless for that reason: hsl2rgb reads it as the
  // same colour as hue 0.
  for (auto const& c : hslCases) {
    const TR_hslColor h = rgb2hsl(c.rgb);
    EXPECT_NEAR(h.h, c.hsl.h, 1e-6f);
    EXPECT_NEAR(h.s, c.hsl.s, 1e-6f);
    EXPECT_NEAR(h.l, c.hsl.l, 1e-6f);
    ExpectColor(hsl2rgb(h), c.rgb.r, c.rgb.g, c.rgb.b, 1e-5f);
  }
  ExpectColor(hsl2rgb({0.3f, 0.5f, 0.0f}), 0, 0, 0);
  // Whole turns of hue change nothing, however many; a hue too large to
  // step by turns still gives a colour in range.
  const TR_rgbColor quarter = hsl2rgb({0.25f, 0.8f, 0.4f});
  // The sums are exact in float, even 65536.25, so the wrapped hue is 0.25 again to the last bit
  // and the tolerance can be 0. A turn count that rounded the fraction away would not allow this.
  for (const float turns : {3.0f, 1000.0f, -3.0f, 65536.0f}) {
    SCOPED_TRACE(turns);
    const TR_rgbColor turned = hsl2rgb({0.25f + turns, 0.8f, 0.4f});
    ExpectColor(turned, quarter.r, quarter.g, quarter.b, 0);
  }
  // At this size adding or subtracting 1 does not change the float, so a loop that takes off one
  // turn at a time would never end. A NaN channel would fail both range checks.
  for (const float hue : {1e30f, 3e38f}) {
    SCOPED_TRACE(hue);
    const TR_rgbColor far = hsl2rgb({hue, 0.8f, 0.4f});
    for (const float c : {far.r, far.g, far.b}) {
      EXPECT_GE(c, 0.0f);
      EXPECT_LE(c, 1.0f);
    }
  }

  struct HsvCase {
    TR_rgbColor rgb;
    TR_hsvColor hsv;
  } hsvCases[] = {
      {{1, 0, 0}, {1, 1, 1}},
      {{0, 0.5f, 0}, {1.0f / 3, 1, 0.5f}},
      {{0.25f, 0.25f, 0.25f}, {0, 0, 0.25f}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  // Value is the largest channel, unlike the lightness of HSL, which lies halfway between the
  // largest and the smallest: half green has v = 0.5, and pure red has v = 1 but l = 0.5. Black
  // must give a saturation of 0 and not the result of 0 / 0.
  for (auto const& c : hsvCases) {
    const TR_hsvColor h = rgb2hsv(c.rgb);
    EXPECT_NEAR(h.h, c.hsv.h, 1e-6f);
    EXPECT_NEAR(h.s, c.hsv.s, 1e-6f);
    EXPECT_NEAR(h.v, c.hsv.v, 1e-6f);
    ExpectColor(hsv2rgb(h), c.rgb.r, c.rgb.g, c.rgb.b, 1e-5f);
  }
  // h = 1 is the colour of h = 0; a negative hue gives black.
  const TR_rgbColor a = hsv2rgb({1, 0.5f, 0.8f}), b = hsv2rgb({0, 0.5f, 0.8f});
  ExpectColor(a, b.r, b.g, b.b);
  // Negative hues are treated differently here than in hsl2rgb, which wraps them by whole turns.
  ExpectColor(hsv2rgb({-0.1f, 0.5f, 0.8f}), 0, 0, 0);
  // Without saturation the hue plays no part and the value is returned as grey.
  ExpectColor(hsv2rgb({0.5f, 0.0f, 0.3f}), 0.3f, 0.3f, 0.3f);
}

TEST(ColorBuiltins, SplinesPassThroughTheInnerKnots) {
  // The first and last knots shape the curve but are not reached: x from 0 to 1 runs from knots[1]
  // to knots[3]. The middle, 0.5, falls on knots[2], which is 4.
  const float knots[] = {0, 1, 4, 9, 16};
  EXPECT_FLOAT_EQ(float_spline(0, 5, knots), 1.0f);
  EXPECT_FLOAT_EQ(float_spline(1, 5, knots), 9.0f);
  EXPECT_FLOAT_EQ(float_spline(0.5f, 5, knots), 4.0f);
  EXPECT_FLOAT_EQ(float_spline(-3, 5, knots), 1.0f);  // x clamped
  EXPECT_FLOAT_EQ(float_spline(0.5f, 2, knots), 0.0f);  // too few knots: the first

  TR_rgbColor colors[32];
  for (int i = 0; i < 32; ++i) colors[i] = TR_rgbColor{float(i), float(2 * i), 1.0f};
  ExpectColor(color_spline(0, 4, colors), 1, 2, 1, 1e-6f);
  // With 31 knots x = 1 ends on the last but one, number 29, hence (29, 58, 1). Counts of 4 and 31
  // are accepted, while 3 and 32 give black.
  ExpectColor(color_spline(1, 31, colors), 29, 58, 1, 1e-4f);
  ExpectColor(color_spline(0.5f, 3, colors), 0, 0, 0);
  ExpectColor(color_spline(0.5f, 32, colors), 0, 0, 0);

  TR_point3f points[4] = {{0, 0, 0}, {1, 1, 1}, {2, 4, 8}, {3, 9, 27}};
  const TR_point3f q = point_spline(1, 4, points);
  EXPECT_FLOAT_EQ(q.y, 4.0f);
  EXPECT_FLOAT_EQ(q.z, 8.0f);
  // The array has four points, so a count of 1024 has to be refused before the points are read;
  // the result is then zero.
  const TR_point3f z = point_spline(0.5f, 1024, points);
  EXPECT_EQ(z.x, 0.0f);
}

TEST(ColorBuiltins, RotatePointTurnsXTowardsZAboutY) {
  const TR_point3f p = rotatePoint(TR_point3f{1, 0, 0}, 0, 90, 0);
  EXPECT_NEAR(p.x, 0.0f, 1e-6f);
  EXPECT_NEAR(p.y, 0.0f, 1e-6f);
  EXPECT_NEAR(p.z, 1.0f, 1e-6f);
  // With all angles 0 the sines are 0 and the cosines 1, so the point comes back exactly and can
  // be compared without a tolerance.
  const TR_point3f q = rotatePoint(TR_point3f{1, 2, 3}, 0, 0, 0);
  EXPECT_EQ(q.x, 1.0f);
  EXPECT_EQ(q.y, 2.0f);
  EXPECT_EQ(q.z, 3.0f);
}

// Each turn in the same sense: about y, z goes to -x; about z, x goes to
// -y; about x, y goes to -z. All three together turn about y, then z, then
// x.
TEST(ColorBuiltins, RotatePointTurnsAboutYThenZThenXInOneSense) {
  // The last row fixes the order of the turns. (1, 2, 3) turned 45 about y is (-1.4142, 2,
  // 2.8284), then 60 about z gives (1.0249, 2.2247, 2.8284), and 30 about x gives the listed
  // result. The single-axis rows before it would pass in any order.
  struct Case {
    TR_point3f p;
    float ax, ay, az;
    TR_point3f want;
  } const cases[] = {
      {{0, 1, 0}, 90, 0, 0, {0, 0, -1}},
      {{0, 0, 1}, 90, 0, 0, {0, 1, 0}},
      {{0, 0, 1}, -90, 0, 0, {0, -1, 0}},
      {{0, 0, 1}, 0, 90, 0, {-1, 0, 0}},
      {{1, 0, 0}, 0, 0, 90, {0, -1, 0}},
      {{1, 2, 3}, 30, 45, 60, {1.0249440f, 3.3408991f, 1.3371174f}},
  };
  for (Case const& c : cases) {
    const TR_point3f r = rotatePoint(c.p, c.ax, c.ay, c.az);
    SCOPED_TRACE(testing::Message() << "angles " << c.ax << ", " << c.ay << ", " << c.az);
    EXPECT_NEAR(r.x, c.want.x, 1e-5f);
    EXPECT_NEAR(r.y, c.want.y, 1e-5f);
    EXPECT_NEAR(r.z, c.want.z, 1e-5f);
  }
}

TEST(DirectionBuiltins, FresnelFractions) {
  // The rows with 1e20 and 3e38 guard against overflow: either index squared is beyond the range
  // of float, and infinity divided by infinity would make Kr a NaN instead of 1.
  struct Case {
    char const* what;
    TR_point3f I;
    float eta;
    bool fast;
    float Kr;
  } cases[] = {
      {"exact at normal incidence with eta 1", {0, 0, -1}, 1.0f, false, 0.0f},
      {"exact at grazing incidence below eta 1", {0.99f, 0, -0.141067f}, 0.5f, false, 1.0f},
      {"fast at c = -0.25", {0.968246f, 0, -0.25f}, 1.5f, true, 0.5f},
      {"fast from behind", {0, 0, 1}, 1.5f, true, 0.0f},
      // ((n - 1)/(n + 1))^2 at normal incidence: a huge index is a mirror.
      {"exact with eta 1e10", {0, 0, -1}, 1e10f, false, 1.0f},
      {"exact with eta 1e20", {0, 0, -1}, 1e20f, false, 1.0f},
      {"exact with eta 3e38", {0, 0, -1}, 3e38f, false, 1.0f},
      {"exact with eta 1e20 at an angle", {0.6f, 0, -0.8f}, 1e20f, false, 1.0f},
      {"exact with eta 0", {0, 0, -1}, 0.0f, false, 1.0f},
  };
  const TR_point3f N{0, 0, 1};
  for (Case const& c : cases) {
    // Both outputs start at -1, outside the range of a fraction, so one that the call fails to
    // write cannot pass. Their sum is checked too, because what is not reflected has to be
    // transmitted.
    float Kr = -1, Kt = -1;
    fresnel(c.I, N, c.eta, &Kr, &Kt, c.fast);
    EXPECT_NEAR(Kr, c.Kr, 1e-5f) << c.what;
    EXPECT_NEAR(Kr + Kt, 1.0f, 1e-6f) << c.what;
  }
  // Glass at normal incidence reflects ((n - 1)/(n + 1))^2 = 4 %.
  float Kr, Kt;
  // Worked out: (0.5 / 2.5)^2 = 0.2^2 = 0.04.
  fresnel(TR_point3f{0, 0, -1}, N, 1.5f, &Kr, &Kt, false);
  EXPECT_NEAR(Kr, 0.04f, 1e-5f);
}

TEST(DirectionBuiltins, ReflectedAndRefractedDirections) {
  const TR_point3f N{0, 0, 1};
  float Kr, Kt;
  TR_point3f R, T;
  // The root of one half on x and z makes a unit vector that meets the surface at 45 degrees. Its
  // mirror direction keeps x and flips z.
  const float h = std::sqrt(0.5f);
  fresnel_RT(TR_point3f{h, 0, -h}, N, 1.0f, &Kr, &Kt, &R, &T);
  EXPECT_NEAR(R.x, h, 1e-6f);
  EXPECT_NEAR(R.z, h, 1e-6f);
  EXPECT_NEAR(T.x, h, 1e-6f);  // eta 1 goes straight through
  EXPECT_NEAR(T.z, -h, 1e-6f);
  // Total internal reflection returns I as it was, not normalised.
  const TR_point3f I{2, 0, -0.1f};
  fresnel_RT(I, N, 1.5f, &Kr, &Kt, &R, &T);
  EXPECT_EQ(T.x, 2.0f);
  EXPECT_EQ(T.z, -0.1f);
}

TEST(DirectionBuiltins, SphereMapCoordinates) {
  struct Case {
    TR_point3f D;
    double s, t;
  } cases[] = {
      {{1, 0, 0}, 1.0, 0.5},   // s = 0 becomes 1
      {{0, 0, 1}, 1.0, 0.0},   // the +z pole
      {{0, 0, -5}, 1.0, 1.0},  // not normalised on the way in
      {{0, 1, 0}, 0.25, 0.5},
      {{0, -1, 0}, 0.75, 0.5},
  };
  // t is the angle from +z as a share of a half turn, and s the angle about z as a share of a full
  // turn, starting at +x and passing +y at 0.25. Where s would be 0, at +x and at both poles, 1 is
  // reported.
  for (auto const& c : cases) {
    double s, t;
    spheremap(c.D, &s, &t);
    EXPECT_NEAR(s, c.s, 1e-6);
    EXPECT_NEAR(t, c.t, 1e-6);
  }
  // The mirror of (0, 1, 0) about (1, 0, 0) as 2(I.N)N - I is (0, -1, 0).
  double s, t;
  reflection(TR_point3f{0, 1, 0}, TR_point3f{1, 0, 0}, &s, &t);
  EXPECT_NEAR(s, 0.75, 1e-6);
  EXPECT_NEAR(t, 0.5, 1e-6);
}

TEST(DirectionBuiltins, NonUniformTransformDividesXAndYOnly) {
  float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  TR_point3f p = NonUniformTransform(TR_point3f{1, 2, 3}, identity);
  EXPECT_EQ(p.x, 1.0f);
  EXPECT_EQ(p.y, 2.0f);
  EXPECT_EQ(p.z, 3.0f);
  // Only the last element differs from the identity, which makes the divisor 2: x and y are halved
  // while z keeps its 3.
  float w2[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};
  p = NonUniformTransform(TR_point3f{1, 2, 3}, w2);
  EXPECT_EQ(p.x, 0.5f);
  EXPECT_EQ(p.y, 1.0f);
  EXPECT_EQ(p.z, 3.0f);
  EXPECT_EQ(depth(p), 0.0f);
}

}  // namespace

namespace {

TEST(DirectionBuiltins, CalculatedNormalOfAFlatGrid) {
  // This test does not use the WorldTest fixture, so it begins the world itself and must end it on
  // its last line. The host table is left zeroed, without a print function.
  TR_World* world = nullptr;
  TR_HostFuncs host{};
  TR_RiBegin(&world, &host);
  ASSERT_NE(world, nullptr);
  // An "object" root without bump or displacement leaves P where it is.
  SMP_input inputs[4];
  for (auto& in : inputs) in = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr};
  SMP_node root;
  // The node is cleared first so that fields not set below are zero. It then forms a tree of one
  // node whose node array is the node itself; root and inputs are locals that have to outlive the
  // calculatenormal call.
  memset(&root, 0, sizeof(root));
  root.numNodes = 1;
  root.nodes = &root;
  root.inputSize = 4;
  root.inputs = inputs;
  root.evaluator = SMP_shadernode_object;
  world->shadingMode = 1;
  TR_Globals g{};
  // The tangents have lengths 2 and 3, so their cross product is (0, -6, 0), and the expected
  // length of 1 shows that the result is normalised.
  g.dPdu[0] = 2.0f;
  g.dPdv[2] = 3.0f;
  g.gridDu = g.gridDv = 0.1;
  g.du = g.dv = 0.05;
  // s lies close to the end of its range, where one step of du would give 1.03 and pass 1.
  g.s = 0.98f, g.t = 0.5f;
  g.P[0] = 7.0f;
  // The point handed over differs from the one in g.P, so if the call left its own point in the
  // globals, the check for 7 afterwards would notice. s and t are compared exactly for the same
  // reason.
  const TR_point3f n = calculatenormal(world, &root, &g, TR_point3f{1, 2, 3});
  // unit(dPdu x dPdv) = x cross z = -y.
  EXPECT_NEAR(n.x, 0.0f, 1e-6f);
  EXPECT_NEAR(n.y, -1.0f, 1e-6f);
  EXPECT_NEAR(n.z, 0.0f, 1e-6f);
  // The globals are as they were.
  EXPECT_EQ(g.P[0], 7.0f);
  EXPECT_EQ(g.s, 0.98f);
  EXPECT_EQ(g.t, 0.5f);
  TR_RiEnd(world);
}

}  // namespace
