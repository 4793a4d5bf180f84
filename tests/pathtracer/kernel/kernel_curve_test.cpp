// Curve segment tests of the ray queries: the straight (cone) test, the
// interpolated tube and ribbon tests, cubic bounds and the random steps.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "TraversalScene.h"

namespace zav {
namespace {

using testing_kernel::TestCurve;
using testing_kernel::TestMesh;
using testing_kernel::TestObject;
using testing_kernel::TestScene;

// Starting from state 0 makes both results easy to work out. The first step gives 0 * 1103515245 +
// 12345 = 12345, and the returned number is that new state divided by 2^32, so it lies in [0, 1).
TEST(CurveRandomStepTest, CongruentialStepScaledToTheUnitInterval)
{
	uint state = 0;
	EXPECT_FLOAT_EQ(12345.0f / 4294967296.0f, curve_random_step(&state));
	EXPECT_EQ(12345u, state);
	// The comma operator runs the step first, drops its float result and then reads the state, so
	// this line checks the second state. The expected product wraps modulo 2^32 in unsigned
	// arithmetic, just as the state does.
	EXPECT_EQ(12345u * 1103515245u + 12345u, (curve_random_step(&state), state));
}

// One polynomial p0 + p1 t + p2 t^2 + p3 t^3 over t in [0, 1], with its expected range and the
// parameter of an extreme strictly inside the interval. A parameter of -1 stands for no such
// extreme.
struct BoundsCase {
	const char* source;
	float p0, p1, p2, p3;
	float lower, upper;
	float ext_t0, ext_t1;
};

TEST(CurveAxisBoundsTest, RangeAndInteriorExtremes)
{
	// Each row can be checked by hand. For 4t^3 - 3t the slope is zero at t = 0.5 and t = -0.5;
	// the second lies outside the interval, and the value at 0.5 is 0.5 - 1.5 = -1, below both end
	// values 0 and 1. The smoothstep 3t^2 - 2t^3 has zero slope at t = 0 and t = 1 alone, which
	// are the ends and so do not count as interior.
	const BoundsCase cases[] = {
	    {"linear rising", 1, 2, 0, 0, 1, 3, -1, -1},
	    {"smoothstep has no interior extreme", 0, 0, 3, -2, 0, 1, -1, -1},
	    {"cubic with two extremes", 0, -3, 0, 4, -1, 1, 0.5f, -1},
	    {"quadratic keeps its peak", 0, 4, -4, 0, 0, 1, 0.5f, -1},
	    /* A lead coefficient of rounding size: the peak stays where the
	     * quadratic has it. */
	    {"nearly quadratic keeps its peak", 0, 4, -4, 1e-9f, 0, 1, 0.5f, -1},
	    {"nearly quadratic valley", 0, -4, 4, -1e-9f, -1, 0, 0.5f, -1},
	};
	for (const BoundsCase& c : cases) {
		SCOPED_TRACE(c.source);
		const CurveAxisBounds b = curve_axis_bounds(c.p0, c.p1, c.p2, c.p3);
		EXPECT_FLOAT_EQ(c.lower, b.lower);
		EXPECT_FLOAT_EQ(c.upper, b.upper);
		// Taking the larger of the two slots makes the check independent of which slot holds the
		// extreme. When -1 is expected, a real parameter in either slot would raise the maximum
		// and fail the test.
		EXPECT_FLOAT_EQ(c.ext_t0 == -1 ? -1.0f : c.ext_t0, std::max(b.ext_t[0], b.ext_t[1]));
	}
}

// One curve along x from (0, 0, 0) to (1, 0, 0) with radius r, placed in
// the top level, and a four-key curve for the neighbour rules.
class CurveTest : public ::testing::Test {
protected:
	// Tests that build more than once assign a fresh TestScene first, because build appends its
	// mesh and object to whatever the scene already holds.
	TestScene scene;
	// Null until build has packed the scene, so build has to come before segment and interpolated,
	// which both hand this pointer to the kernel.
	KernelGlobals* kg = nullptr;
	static constexpr float r = 0.1f;

	// The w of a key is its radius, so r0 and r1 can give the strand a different or invalid width
	// at either end. With degenerate set, both keys fall on the origin and the segment has no
	// length.
	void build(int flags, bool degenerate = false, uint visibility = PATH_RAY_ALL_VISIBILITY, float r0 = r,
	           float r1 = r)
	{
		TestMesh m;
		m.keys = {make_float4(0, 0, 0, r0), make_float4(degenerate ? 0.0f : 1.0f, 0, 0, r1)};
		// First key 0 and a count of 2 keys, which makes a single segment.
		m.curves = {TestCurve{0, 2}};
		scene.meshes.push_back(m);
		TestObject o;
		o.visibility = visibility;
		scene.objects.push_back(o);
		// The flags have to be in the scene before pack, which turns the scene into the globals
		// that the intersection tests read.
		scene.curveflags = flags;
		kg = scene.pack(false, false, true, false);
	}


	// Runs the straight test on the strand as a camera ray. The defaults, a null random state with
	// zero difl and ext, ask for no widening; a test that sets difl also passes a state to draw
	// from.
	bool segment(Intersection* is, float3 P, float3 D, uint* lcg = nullptr, float difl = 0, float ext = 0)
	{
		return intersect_curve_segment(kg, is, P, ray_direction_guard(D), PATH_RAY_CAMERA, -1, 0, 0.5f, lcg, difl,
		                               ext);
	}

	// Takes the same arguments as segment, so one ray can be put through either test and the
	// results compared.
	bool interpolated(Intersection* is, float3 P, float3 D, uint* lcg = nullptr, float difl = 0, float ext = 0)
	{
		return intersect_curve_interpolated(kg, is, P, ray_direction_guard(D), PATH_RAY_CAMERA, -1, 0, 0.5f, lcg,
		                                    difl, ext);
	}
};

struct TubeCase {
	const char* source;
	int flags;
	float t;
};

// The ray starts 5 above the strand and aims at its axis, with radius 0.1. The surface is
// therefore met at 4.9 and the axis at 5, and the flags decide which of the two is reported. The
// strand has length 1, so crossing at x = 0.5 gives u = 0.5.
TEST_F(CurveTest, WorkedTubeCrossedThroughItsAxis)
{
	const float s = 5.0f;
	const TubeCase cases[] = {
	    {"accurate: the near root", CURVE_ACCURATE, s - r},
	    {"intersection correction: the near root", CURVE_INTERSECT_CORRECTION, s - r},
	    {"neither: the closest approach", 0, s},
	};
	for (const TubeCase& c : cases) {
		SCOPED_TRACE(c.source);
		scene = TestScene();
		build(c.flags);
		Intersection is = testing_kernel::fresh_record();
		ASSERT_TRUE(segment(&is, make_float3(0.5f, 0, s), make_float3(0, 0, -1)));
		EXPECT_NEAR(c.t, is.t, 1e-5f);
		EXPECT_NEAR(0.5f, is.u, 1e-6f);
		EXPECT_FLOAT_EQ(0.0f, is.v);
		// The recorded type carries the segment number together with the primitive kind, so it is
		// compared with the packed value for segment 0 rather than with PRIM_CURVE.
		EXPECT_EQ((int)prim_curve_type(PRIM_CURVE, 0), is.type);
	}
}

// limit is the distance already in the record when the ray is tested, and t is compared only when
// hit is true.
struct StraightCase {
	const char* source;
	int flags;
	float3 P, D;
	float limit;
	bool hit;
	float t;
};

// The limit s - r / 2 = 4.95 lies between the near surface at 4.9 and the axis at 5. It shows
// which distance is held against the limit: with CURVE_ACCURATE the root at 4.9 passes, while
// without it the centre at 5 is too far, even when the correction flag would report 4.9. From a
// start on the axis the near root lies behind the ray, so a hit needs CURVE_BACKFACING to take the
// far root at 0.1.
TEST_F(CurveTest, StraightSegmentLimitsInsideStartsAndEnclosing)
{
	const float s = 5.0f;
	const float3 down = make_float3(0, 0, -1);
	const float3 above = make_float3(0.5f, 0, s);
	// That is 0.1005, so the surface is 0.0005 ahead of the start. Without the enclose filter this
	// is a valid hit; with it, a start this close counts as inside the tube and is refused.
	const float near_start = 1.005f * r; /* between r and 1.01 r */
	const StraightCase cases[] = {
	    {"accurate, limit s - r/2: the near root", CURVE_ACCURATE, above, down, s - r / 2, true, s - r},
	    {"accurate and corrected, limit s - r/2", CURVE_ACCURATE | CURVE_INTERSECT_CORRECTION, above, down, s - r / 2,
	     true, s - r},
	    {"no root flag, limit s - r/2: centre beyond", 0, above, down, s - r / 2, false, 0},
	    {"corrected, limit s - r/2: centre beyond", CURVE_INTERSECT_CORRECTION, above, down, s - r / 2, false, 0},
	    {"accurate, limit below s - r", CURVE_ACCURATE, above, down, s - r - 0.01f, false, 0},
	    {"accurate, hit exactly at the limit is rejected", CURVE_ACCURATE, above, down, s - r, false, 0},
	    {"start just outside the tube", CURVE_ACCURATE, make_float3(0.5f, 0, near_start), down, FLT_MAX, true,
	     near_start - r},
	    {"start just outside, enclose filter", CURVE_ACCURATE | CURVE_ENCLOSE_FILTER,
	     make_float3(0.5f, 0, near_start), down, FLT_MAX, false, 0},
	    {"start on the axis, far side", CURVE_ACCURATE | CURVE_BACKFACING, make_float3(0.5f, 0, 0), down, FLT_MAX,
	     true, r},
	    {"start on the axis, far side and enclose filter", CURVE_ACCURATE | CURVE_BACKFACING | CURVE_ENCLOSE_FILTER,
	     make_float3(0.5f, 0, 0), down, FLT_MAX, false, 0},
	    {"start on the axis, near root only", CURVE_ACCURATE, make_float3(0.5f, 0, 0), down, FLT_MAX, false, 0},
	    {"default flags 18 from outside: the near root", CURVE_INTERSECT_CORRECTION | CURVE_ENCLOSE_FILTER, above,
	     down, FLT_MAX, true, s - r},
	};
	for (const StraightCase& c : cases) {
		SCOPED_TRACE(c.source);
		scene = TestScene();
		build(c.flags);
		Intersection is = testing_kernel::fresh_record(c.limit);
		EXPECT_EQ(c.hit, segment(&is, c.P, c.D));
		if (c.hit) {
			EXPECT_NEAR(c.t, is.t, 1e-5f);
		}
	}
}

// The first ray starts 0.05 above the axis, within the radius of 0.1, and is refused although the
// ribbon's plane lies ahead of it. The second looks straight down the strand, where a ribbon
// turned to face the ray has no length to show.
TEST_F(CurveTest, RibbonStartingOnTheStrandMissesIt)
{
	build(CURVE_INTERPOLATE | CURVE_RIBBONS | CURVE_INTERSECT_CORRECTION | CURVE_ENCLOSE_FILTER);
	Intersection is = testing_kernel::fresh_record();
	EXPECT_FALSE(interpolated(&is, make_float3(0.5f, 0, 0.05f), make_float3(0, 0, -1)));
	/* End-on: the chord runs along the ray. */
	is = testing_kernel::fresh_record();
	EXPECT_FALSE(interpolated(&is, make_float3(5, 0, 0), make_float3(-1, 0, 0)));
}

// Each row breaks one condition of a hit that would otherwise succeed. The limit of 4, for
// instance, ends before the near surface at 4.9, and visibility 0x2 shares no bit with the camera
// ray that segment sends.
TEST_F(CurveTest, StraightSegmentMisses)
{
	struct {
		const char* source;
		bool degenerate;
		float3 P;
		float limit;
		uint visibility;
	} cases[] = {
	    {"zero-length segment", true, make_float3(0, 0, 5), FLT_MAX, PATH_RAY_ALL_VISIBILITY},
	    {"beside the tube", false, make_float3(0.5f, 0.5f, 5), FLT_MAX, PATH_RAY_ALL_VISIBILITY},
	    {"past the end cap", false, make_float3(1.5f, 0, 5), FLT_MAX, PATH_RAY_ALL_VISIBILITY},
	    {"beyond the limit", false, make_float3(0.5f, 0, 5), 4.0f, PATH_RAY_ALL_VISIBILITY},
	    {"without a shared visibility bit", false, make_float3(0.5f, 0, 5), FLT_MAX, 0x2},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.source);
		scene = TestScene();
		build(CURVE_ACCURATE, c.degenerate, c.visibility);
		Intersection is = testing_kernel::fresh_record(c.limit);
		EXPECT_FALSE(segment(&is, c.P, make_float3(0, 0, -1)));
		// A rejected candidate must not leave its primitive in the record, or the caller would
		// take the miss for a hit.
		EXPECT_EQ(-1, is.prim);
	}
}

// Both parts repeat a ray on the record it has just filled, so the second candidate is exactly as
// far as the limit, at 5. The straight test wants a strictly smaller distance, whereas the
// interpolated test also accepts an equal one. Changing either comparison changes which of two
// coincident strands wins.
TEST_F(CurveTest, EqualDistancesStraightKeepsTheEarlierInterpolatedTakesTheLater)
{
	build(0);
	Intersection is = testing_kernel::fresh_record();
	ASSERT_TRUE(segment(&is, make_float3(0.5f, 0, 5), make_float3(0, 0, -1)));
	EXPECT_FALSE(segment(&is, make_float3(0.5f, 0, 5), make_float3(0, 0, -1)));

	scene = TestScene();
	build(CURVE_INTERPOLATE | CURVE_RIBBONS);
	is = testing_kernel::fresh_record();
	ASSERT_TRUE(interpolated(&is, make_float3(0.5f, 0, 5), make_float3(0, 0, -1)));
	EXPECT_TRUE(interpolated(&is, make_float3(0.5f, 0, 5), make_float3(0, 0, -1)));
}

// The tube reports its surface at 4.9, while the ribbon is flat and passes through the axis, so it
// reports 5. The tolerances are wider than in the straight test because the interpolated test
// closes in on the hit by subdividing the curve.
TEST_F(CurveTest, InterpolatedTubeAndRibbon)
{
	struct {
		const char* source;
		int flags;
		float t, v;
	} cases[] = {
	    {"thick tube: near side", CURVE_INTERPOLATE, 5.0f - r, 0.0f},
	    {"ribbon facing the ray, v 0", CURVE_INTERPOLATE | CURVE_RIBBONS, 5.0f, 0.0f},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.source);
		scene = TestScene();
		build(c.flags);
		Intersection is = testing_kernel::fresh_record();
		ASSERT_TRUE(interpolated(&is, make_float3(0.5f, 0, 5), make_float3(0, 0, -1)));
		EXPECT_NEAR(c.t, is.t, 1e-4f);
		EXPECT_NEAR(0.5f, is.u, 1e-3f);
		EXPECT_FLOAT_EQ(c.v, is.v);
	}
}

TEST_F(CurveTest, InterpolatedStrandOfNoNumberWidthIsNeverHit)
{
	/* A radius that is not a number (at either key or both) leaves no
	 * width to hit, as ribbons as well as tubes; a ribbon used to take
	 * every ray that passed its ends for a hit, even one far beside it. */
	const float NaN = std::nanf("");
	// Ribbons and tubes, with and without the extra flags, are all covered because a comparison
	// with NaN is false: a rejection written as "distance greater than width" would let the ray
	// through.
	const int forms[] = {CURVE_INTERPOLATE | CURVE_RIBBONS | CURVE_INTERSECT_CORRECTION | CURVE_ENCLOSE_FILTER,
	                     CURVE_INTERPOLATE | CURVE_RIBBONS, CURVE_INTERPOLATE,
	                     CURVE_INTERPOLATE | CURVE_BACKFACING | CURVE_ACCURATE};
	const struct {
		const char* source;
		float r0, r1;
	} radii[] = {{"both keys", NaN, NaN}, {"first key", NaN, r}, {"second key", r, NaN}};
	const struct {
		const char* source;
		float3 P;
	} rays[] = {{"through the strand", make_float3(0.5f, 0, 5)},
	            {"three units beside it", make_float3(0.5f, 3, 5)},
	            {"from on its axis", make_float3(0.5f, 0, 0)}};
	for (int flags : forms) {
		SCOPED_TRACE(flags);
		for (const auto& w : radii) {
			SCOPED_TRACE(w.source);
			scene = TestScene();
			build(flags, false, PATH_RAY_ALL_VISIBILITY, w.r0, w.r1);
			for (const auto& c : rays) {
				SCOPED_TRACE(c.source);
				Intersection is = testing_kernel::fresh_record();
				EXPECT_FALSE(interpolated(&is, c.P, make_float3(0, 0, -1)));
				EXPECT_EQ(-1, is.prim);
			}
		}
		/* The same strand of a width of its own is hit straight through. */
		scene = TestScene();
		// This control uses the same flags with a valid radius, so the misses above can be put
		// down to the NaN and not to the flags or the ray.
		build(flags);
		Intersection is = testing_kernel::fresh_record();
		EXPECT_TRUE(interpolated(&is, make_float3(0.5f, 0, 5), make_float3(0, 0, -1)));
	}
}

TEST_F(CurveTest, InterpolatedSubdivisionCountsOutOfRangeAreBounded)
{
	/* The count comes from the scene's settings as it stands: none, a
	 * negative count and one far past any tree depth must all walk a finite
	 * tree and find the same tube. */
	const int counts[] = {0, -7, 1, 16, 17, INT32_MAX};
	for (int n : counts) {
		SCOPED_TRACE(n);
		scene = TestScene();
		// Set after the reset, which would discard it, and before build, which packs the scene.
		scene.subdivisions = n;
		build(CURVE_INTERPOLATE);
		Intersection is = testing_kernel::fresh_record();
		ASSERT_TRUE(interpolated(&is, make_float3(0.5f, 0, 5), make_float3(0, 0, -1)));
		EXPECT_NEAR(5.0f - r, is.t, 1e-4f);
		EXPECT_NEAR(0.5f, is.u, 1e-3f);
	}
}

TEST_F(CurveTest, RayAlongYStillFindsTheHair)
{
	/* An overhead light's shadow ray runs straight along y. */
	const int modes[] = {CURVE_INTERPOLATE, CURVE_INTERPOLATE | CURVE_RIBBONS, CURVE_ACCURATE};
	for (int flags : modes) {
		SCOPED_TRACE(flags);
		scene = TestScene();
		build(flags);
		Intersection is = testing_kernel::fresh_record();
		const float3 P = make_float3(0.5f, 5, 0);
		// The flag picks the matching kernel test: the two interpolated modes go through the curve
		// subdivision and the accurate mode through the straight segment.
		const bool hit = (flags & CURVE_INTERPOLATE) ? interpolated(&is, P, make_float3(0, -1, 0))
		                                              : segment(&is, P, make_float3(0, -1, 0));
		ASSERT_TRUE(hit);
		EXPECT_NEAR((flags & CURVE_RIBBONS) ? 5.0f : 5.0f - r, is.t, 1e-4f);
	}
}

// From the axis the two surface crossings are at -0.1 and +0.1. The first is behind the ray, so
// the hit at 0.1 depends on CURVE_BACKFACING, and without that flag the same ray misses.
TEST_F(CurveTest, BackfacingTubeHitsTheFarSideFromInside)
{
	build(CURVE_INTERPOLATE | CURVE_BACKFACING);
	Intersection is = testing_kernel::fresh_record();
	ASSERT_TRUE(interpolated(&is, make_float3(0.5f, 0, 0), make_float3(0, 0, -1)));
	EXPECT_NEAR(r, is.t, 1e-4f);

	scene = TestScene();
	build(CURVE_INTERPOLATE);
	is = testing_kernel::fresh_record();
	EXPECT_FALSE(interpolated(&is, make_float3(0.5f, 0, 0), make_float3(0, 0, -1)));
}

// The random state belongs to the caller and is shared with later draws, so a test that needs no
// widening must leave it at 77. An extra draw would shift the numbers that follow.
TEST_F(CurveTest, WideningDrawsRandomNumbersOnlyWhenTheFactorIsSet)
{
	build(CURVE_INTERPOLATE);
	uint state = 77;
	Intersection is = testing_kernel::fresh_record();
	interpolated(&is, make_float3(0.5f, 0, 5), make_float3(0, 0, -1), &state, 0.0f, 0.0f);
	EXPECT_EQ(77u, state);

	/* A widened thin curve: the same state gives the same answer twice. */
	uint a = 5, b = 5;
	Intersection ia = testing_kernel::fresh_record(), ib = testing_kernel::fresh_record();
	// The ray passes 0.3 beside the axis, three radii away, so it can reach the strand only
	// through widening. Whether it hits is left open; the two runs just have to agree.
	const float3 P = make_float3(0.5f, 0.3f, 5);
	const bool ha = interpolated(&ia, P, make_float3(0, 0, -1), &a, 0.2f, 0.5f);
	const bool hb = interpolated(&ib, P, make_float3(0, 0, -1), &b, 0.2f, 0.5f);
	EXPECT_NE(5u, a);
	EXPECT_EQ(a, b);
	EXPECT_EQ(ha, hb);
}

TEST_F(CurveTest, WidenedSegmentIsAcceptedWithTheRatioOfItsRadii)
{
	/* Widened to about twice its radius, the segment is hit about half the
	 * time over many random states. */
	scene = TestScene();
	build(CURVE_ACCURATE);
	const float3 P = make_float3(0.5f, 0, 5);
	// The widened radius is difl times the distance, which gives 2r = 0.2 here. A hit on it is
	// kept with probability r / 2r = 0.5, so a thin strand keeps its average coverage.
	const float difl = 2.0f * r / len(P);
	const int draws = 4000;
	int hits = 0;
	for (int i = 0; i < draws; i++) {
		// Multiplying by an odd number modulo 2^32 maps different i to different states, so no
		// start is repeated, and every run uses the same 4000 states.
		uint state = (uint)i * 2654435761u;
		const uint before = state;
		Intersection is = testing_kernel::fresh_record();
		if (segment(&is, P, make_float3(0, 0, -1), &state, difl, 1.0f)) hits++;
		// Checked on misses as well as hits. One curve_random_step cannot return the state it was
		// given, because 1103515244 * x is even and 12345 is odd.
		EXPECT_NE(before, state);
	}
	// The standard deviation of the ratio is sqrt(0.25 / 4000), about 0.008, so a margin of 0.05
	// is roughly six deviations wide.
	EXPECT_NEAR(0.5, (double)hits / draws, 0.05);
}

// Four keys at x = 0 to 3 make three segments. The x of a fetched key therefore names the key it
// came from, and y and w are left to show the motion blend.
TEST(CurveKeysTest, NeighboursAtTheEndsAndMotionBlend)
{
	TestScene scene;
	TestMesh m;
	m.keys = {make_float4(0, 0, 0, 1), make_float4(1, 0, 0, 2), make_float4(2, 0, 0, 3), make_float4(3, 0, 0, 4)};
	m.curves = {TestCurve{0, 4}};
	m.motion_curves = true;
	m.steps_per_side = 1;
	std::vector<float4> before = m.keys, after = m.keys;
	// The earlier step sits at y = -1 with radius 0 and the later one at y = 1 with radius 10. The
	// centre step stays in m.keys, at y = 0 with its own radii.
	for (float4& k : before) k.y = -1, k.w = 0;
	for (float4& k : after) k.y = 1, k.w = 10;
	m.motion_keys = {before, after};
	scene.meshes.push_back(m);
	scene.objects.push_back(TestObject());
	KernelGlobals* kg = scene.pack(false, true, true, false);

	/* Addresses follow the build; find segments 0 and 2. */
	int seg0 = -1, seg2 = -1;
	for (size_t a = 0; a < scene.prim_type.size(); a++) {
		// The bits above PRIM_SEGMENT_SHIFT hold the segment's number within its curve.
		if ((scene.prim_type[a] >> PRIM_SEGMENT_SHIFT) == 0) seg0 = (int)a;
		if ((scene.prim_type[a] >> PRIM_SEGMENT_SHIFT) == 2) seg2 = (int)a;
	}
	ASSERT_GE(seg0, 0);
	ASSERT_GE(seg2, 0);

	float4 k[4];
	// k[1] and k[2] are the segment's own ends, k[0] and k[3] the keys on either side. Time 0.5 is
	// the centre step, so the positions are those of m.keys.
	curve_segment_keys(kg, -1, seg0, 0.5f, k);
	EXPECT_FLOAT_EQ(0.0f, k[0].x); /* first key stands in for its missing neighbour */
	EXPECT_FLOAT_EQ(0.0f, k[1].x);
	EXPECT_FLOAT_EQ(2.0f, k[3].x);
	curve_segment_keys(kg, -1, seg2, 0.5f, k);
	EXPECT_FLOAT_EQ(1.0f, k[0].x);
	EXPECT_FLOAT_EQ(3.0f, k[2].x);
	EXPECT_FLOAT_EQ(3.0f, k[3].x); /* last segment: kb is the last key */

	/* Position and radius blend: a quarter of the way, half to the centre. */
	curve_segment_keys(kg, -1, seg0, 0.25f, k);
	// Time 0.25 is halfway between the earlier step at 0 and the centre at 0.5. Key 0 blends to y
	// = (-1 + 0) / 2 = -0.5 and radius (0 + 1) / 2 = 0.5.
	EXPECT_FLOAT_EQ(-0.5f, k[1].y);
	EXPECT_FLOAT_EQ(0.5f, k[1].w);
	curve_segment_keys(kg, -1, seg0, 1.0f, k);
	// Time 1 is the end of the range and must give the later step exactly, with nothing read
	// beyond it.
	EXPECT_FLOAT_EQ(1.0f, k[2].y);
	EXPECT_FLOAT_EQ(10.0f, k[2].w);
}

}  // namespace
}  // namespace zav
