// Golden programs of the value opcodes: node words in, stack values out
// (each value read back through an emission closure weighted by its slot).

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "ShadingFixture.h"
#include "SvmProgram.h"
#include "kernel/svm/svm_value.h"

namespace zav {
namespace {

using namespace testing_kernel;

// Evaluates one math type on two scalars. The result comes back through run(), which returns one
// float3 per probed slot, so a scalar written to slot 10 is the x of the first entry.
float run_math(uint type, float a, float b)
{
	return run(
	           [&](Program& p) {
		           // The opcode spans two nodes: the first carries the type and the two input
		           // slots, the second only the output slot.
		           p.value(0, a).value(1, b).node(SVM_MATH, type, 0, 1).node(SVM_MATH, 10);
	           },
	           {10})[0]
	    .x;
}

// Same pattern as run_math for colours. Each colour fills three consecutive slots, so the factor
// sits in 0, c1 in 1-3 and c2 in 4-6.
float3 run_mix(uint type, float fac, float3 c1, float3 c2)
{
	return run(
	    [&](Program& p) {
		    // Unlike math, the first node holds just the input slots; the type travels in the
		    // second node beside the output slot.
		    p.value(0, fac).value3(1, c1).value3(4, c2).node(SVM_MIX, 0, 1, 4).node(SVM_MIX, type, 10);
	    },
	    {10})[0];
}

// The tolerance is absolute and applies per component. A NaN in either vector fails, since
// EXPECT_NEAR rejects it.
void expect3(float3 want, float3 got, float tol = 1e-6f)
{
	EXPECT_NEAR(want.x, got.x, tol);
	EXPECT_NEAR(want.y, got.y, tol);
	EXPECT_NEAR(want.z, got.z, tol);
}

TEST(SvmValueNodes, MathCases)
{
	// Types with one operand get b = 0. Smoothstep shows why clamping matters: x * x * (3 - 2x) at
	// x = 2 is 4 * -1 = -4, while a clamped x would give 1.
	struct {
		uint type;
		float a, b, expected;
		const char* what;
	} cases[] = {
	    {3, 1, 0, 0, "Divide by 0 gives 0"},
	    {3, 1, 4, 0.25f, "Divide"},
	    {10, -8, 1.0f / 3.0f, 0, "Power of a negative to a fraction gives 0"},
	    {10, -2, 2, 4, "Power of a negative to an integer"},
	    {11, -1, 2, 0, "Logarithm of a negative gives 0"},
	    {11, 8, 2, 3, "Logarithm"},
	    {14, -0.5f, 0, 0, "Round of -0.5 rounds up"},
	    {14, 2.5f, 0, 3, "Round of 2.5"},
	    {17, 5, 0, 0, "Modulo by 0 gives 0"},
	    {19, -4, 0, 0, "Sqrt of a negative"},
	    {21, 0, 0, 1, "Sign of 0"},
	    {24, 2, 2, 1, "Step at the edge"},
	    {25, 2, 0, -4, "Smoothstep is not clamped"},
	    {28, 1.5f, 0, 1, "Clamp"},
	    {7, 2, 0, (float)M_PI_2, "Arcsine clamps"},
	    {12, NAN, 3, 3, "Minimum with NaN gives the second"},
	    {99, 1, 1, 0, "unknown type"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_NEAR(c.expected, run_math(c.type, c.a, c.b), 1e-6f);
	}
	/* Bias and gain at 0.5 are the identity at x = 0.5. */
	EXPECT_NEAR(0.5f, run_math(26, 0.5f, 0.5f), 1e-6f);
	EXPECT_NEAR(0.5f, run_math(27, 0.5f, 0.5f), 1e-6f);
}

TEST(SvmValueNodes, MixCases)
{
	// b.y is 0 on purpose: the divide check below needs one component with a zero divisor.
	const float3 a = make_float3(0.2f, 0.5f, 0.8f), b = make_float3(0.6f, 0.0f, 0.4f);
	/* The factor is clamped: 2 acts as 1. */
	expect3(run_mix(0, 1, a, b), run_mix(0, 2, a, b));
	expect3(b, run_mix(0, 1, a, b));
	/* Round of -0.5 rounds away from zero; types 18-35 ignore the factor. */
	expect3(make_float3(-1, 1, 0), run_mix(30, 0.0f, make_float3(-0.5f, 0.5f, 0.2f), b));
	expect3(run_mix(21, 0.0f, a, b), run_mix(21, 1.0f, a, b));
	/* Divide keeps the component whose divisor is 0. */
	expect3(make_float3(0.2f / 0.6f, 0.5f, 0.8f / 0.4f), run_mix(5, 1, a, b), 1e-6f);
	/* Dodge and burn limits. */
	expect3(make_float3(0, 1, 1), run_mix(10, 1, make_float3(0, 0.5f, 0.9f), make_float3(1, 1, 0.5f)));
	// Burn is 1 - (1 - c1) / c2 held to [0, 1]: a zero divisor gives 0, 1 - 0.8 / 0.5 = -0.6
	// becomes 0, and 1 - 0.25 / 0.5 = 0.5.
	expect3(make_float3(0, 0, 0.5f), run_mix(11, 1, make_float3(0.5f, 0.2f, 0.75f), make_float3(0, 0.5f, 0.5f)));
	/* Hue of a grey keeps colour 1. */
	expect3(a, run_mix(12, 1, a, make_float3(0.3f, 0.3f, 0.3f)));
	/* Value takes colour 2's value. */
	expect3(make_float3(0.2f, 0.5f, 0.8f) * 0.5f, run_mix(14, 1, a, make_float3(0.4f, 0, 0)), 1e-6f);
	// An unknown type yields black, not either input colour.
	expect3(make_float3(0, 0, 0), run_mix(77, 1, a, b));
}

TEST(SvmValueNodes, ConvertCodes)
{
	// Stack slots are floats, so an integer result is stored as its bit pattern. Integer outputs
	// must be read with __float_as_int and integer inputs built with __int_as_float.
	auto conv = [](uint code, float3 in) {
		return run([&](Program& p) { p.value3(0, in).node(SVM_CONVERT, code, 0, 10); }, {10})[0];
	};
	EXPECT_EQ(1, __float_as_int(conv(3, make_float3(1, 1, 1)).x));
	EXPECT_EQ(0, __float_as_int(conv(5, make_float3(0.5f, 0.5f, 0.5f)).x));
	// Conversion to int truncates toward zero: -2.7 becomes -2, where a floor would give -3.
	EXPECT_EQ(-2, __float_as_int(conv(1, make_float3(-2.7f, 0, 0)).x));
	EXPECT_EQ(INT_MAX, __float_as_int(conv(1, make_float3(1e20f, 0, 0)).x)); /* saturates */
	expect3(make_float3(4, 4, 4), conv(0, make_float3(4, 0, 0)));
	// Code 4 averages the components: (1 + 2 + 0) / 3 = 1.
	EXPECT_NEAR(1.0f, conv(4, make_float3(1, 2, 0)).x, 1e-6f);
	/* Int bits to float and to a vector. */
	const float three = __int_as_float(3);
	EXPECT_EQ(3.0f, conv(6, make_float3(three, 0, 0)).x);
	expect3(make_float3(3, 3, 3), conv(10, make_float3(three, 0, 0)));
	// Code 9 carries x and y over, and z reads back as 0 although the input has 5 there.
	expect3(make_float3(1, 2, 0), conv(9, make_float3(1, 2, 5)));
}

TEST(SvmValueNodes, WavelengthAndBlackbody)
{
	auto wave = [](float nm) {
		return run([&](Program& p) { p.value(0, nm).node(SVM_WAVELENGTH, 0, 10); }, {10})[0];
	};
	// Both ends of the range are black: 780 is already outside, as is 374.
	expect3(make_float3(0, 0, 0), wave(780));
	expect3(make_float3(0, 0, 0), wave(374));
	/* 380 nm is the first row (0.0014, 0, 0.0065) through the matrix. */
	const float X = 0.0014f, Z = 0.0065f;
	const float k = 0.396825403f;
	// The row's middle value is 0, so its matrix column drops out. Green comes to about -0.0011
	// before scaling, which is why negative channels are clamped to 0.
	expect3(make_float3(fmaxf((3.24047899f * X - 0.498535007f * Z) * k, 0),
	                    fmaxf((-0.969255984f * X + 0.0415560007f * Z) * k, 0),
	                    fmaxf((0.055647999f * X + 1.05731106f * Z) * k, 0)),
	        wave(380));
	/* Green light is mostly green. */
	const float3 g = wave(530);
	EXPECT_GT(g.y, g.x);
	EXPECT_GT(g.y, g.z);

	auto body = [](float T) {
		return run([&](Program& p) { p.value(0, T).node(SVM_BLACKBODY, 0, 10); }, {10})[0];
	};
	expect3(make_float3(0.826270103f, 0.994478524f, 1.56626022f), body(12000));
	expect3(make_float3(4.70366907f, 0, 0), body(900));
	/* 6500 K lies in the band from 6365 K. */
	const float T = 6500;
	// Red and green have the form a / T + b * T + c, while blue is a cubic in T. At 6500 this
	// gives roughly (1.043, 0.984, 1.035).
	expect3(make_float3(3787.65698f / T + 9.3602639e-06f * T + 0.398995847f,
	                    -500.27951f / T - 4.59745388e-06f * T + 1.09090459f,
	                    ((6.72595931e-13f * T - 2.73059992e-08f) * T + 0.000424068538f) * T - 0.752204299f),
	        body(T), 1e-5f);
}

TEST(SvmValueNodes, VectorMathMappingAndComponents)
{
	auto vmath = [](uint type, float3 a, float3 b) {
		return run(
		    [&](Program& p) {
			    // The second node names two outputs, the scalar in slot 10 and the vector from
			    // slot 20; r[0] and r[1] follow that order.
			    p.value3(0, a).value3(3, b).node(SVM_VECTOR_MATH, type, 0, 3).node(SVM_VECTOR_MATH, 10, 20);
		    },
		    {10, 20});
	};
	auto r = vmath(3, make_float3(1, 2, 3), make_float3(4, 5, 6));
	EXPECT_EQ(32.0f, r[0].x);
	expect3(make_float3(0, 0, 0), r[1]); /* dot clears the vector */
	r = vmath(5, make_float3(0, 0, 0), make_float3(0, 0, 0));
	EXPECT_EQ(0.0f, r[0].x);
	expect3(make_float3(0, 0, 0), r[1]); /* zero stays zero */
	// The cross product is (0, 0, 6): the scalar output is its length, 6, and the vector output is
	// the unit direction.
	r = vmath(4, make_float3(2, 0, 0), make_float3(0, 3, 0));
	EXPECT_EQ(6.0f, r[0].x);
	expect3(make_float3(0, 0, 1), r[1]);

	/* Mapping: rows of a transform; min/max clamps. */
	const auto m = run(
	    [&](Program& p) {
		    p.value3(0, make_float3(1, 2, 3)).node(SVM_MAPPING, 0, 10);
		    // Each node is one matrix row with the translation in its last word: x = 2 * 1 + 1 =
		    // 3, y = 2, z = -3 + 5 = 2.
		    p.node(fbits(2), 0, 0, fbits(1)).node(0, fbits(1), 0, 0).node(0, 0, fbits(-1), fbits(5)).node(0, 0, 0, 0);
		    // Reads slot 10, so it has to follow the mapping. With limits 0 and 2.5 only x
		    // changes, from 3 to 2.5.
		    p.node(SVM_MIN_MAX, 10, 20).node(fbits(0), fbits(0), fbits(0), fbits(1)).node(fbits(2.5f), fbits(2.5f),
		                                                                                 fbits(2.5f), fbits(1));
	    },
	    {10, 20});
	expect3(make_float3(3, 2, 2), m[0]);
	expect3(make_float3(2.5f, 2, 2), m[1]);

	/* Separate, combine, HSV round trip. */
	const auto c = run(
	    [&](Program& p) {
		    p.value3(0, make_float3(0.25f, 0.5f, 0.75f));
		    p.node(SVM_SEPARATE_VECTOR, 0, 7, 10); /* any component above 1 reads z */
		    p.node(SVM_COMBINE_VECTOR, 0, 1, 20);  /* x of slot 0 into y of slots 20.. */
		    // Three outputs do not fit in the first node, so the third slot, 32, comes in a second
		    // one. The combine below takes the same three slots back.
		    p.node(SVM_SEPARATE_HSV, 0, 30, 31).node(SVM_SEPARATE_HSV, 32);
		    p.node(SVM_COMBINE_HSV, 30, 31, 32).node(SVM_COMBINE_HSV, 40);
	    },
	    {10, 20, 40});
	EXPECT_EQ(0.75f, c[0].x);
	EXPECT_EQ(0.25f, c[1].y);
	expect3(make_float3(0.25f, 0.5f, 0.75f), c[2], 1e-6f);
}

TEST(SvmValueNodes, ColourAdjustments)
{
	const float3 col = make_float3(0.2f, 0.4f, 0.8f);
	const auto r = run(
	    [&](Program& p) {
		    // Slot 3 (1.0) serves both as the full factor and as the neutral saturation and value;
		    // slot 7 keeps the contrast at 0, so brightness is a plain offset.
		    p.value3(0, col).value(3, 1.0f).value(4, 2.0f).value(5, 0.5f).value(6, 0.1f).value(7, 0.0f);
		    p.node(SVM_INVERT, 3, 0, 10);
		    p.node(SVM_GAMMA, 4, 0, 20);
		    p.node(SVM_BRIGHTCONTRAST, 0, 30, pack(6, 7, 0, 0));
		    /* Hue shift 0.5 (+0.5 inside the node wraps to the same hue), unchanged s and v. */
		    p.node(SVM_HSV, pack(0, 3, 40, 0), pack(5, 3, 3, 0));
	    },
	    {10, 20, 30, 40});
	expect3(make_float3(0.8f, 0.6f, 0.2f), r[0]);
	expect3(col * col, r[1]);
	expect3(col + make_float3(0.1f, 0.1f, 0.1f), r[2]);
	expect3(col, r[3], 1e-6f);
}

TEST(SvmValueNodes, RampsAndCurves)
{
	// Entries are spaced evenly over [0, 1], with alpha in w. Alpha equals the entry's position,
	// so an interpolated lookup must return its own input as alpha.
	const float4 e[3] = {make_float4(0, 0, 0, 0), make_float4(0.5f, 0.25f, 1, 0.5f), make_float4(1, 1, 0, 1)};
	// The table follows the opcode directly: one node with the entry count, then one node per
	// entry.
	auto table = [&](Program& p) {
		p.node(3);
		for (const float4& t : e) p.node(fbits(t.x), fbits(t.y), fbits(t.z), fbits(t.w));
	};
	auto ramp = [&](float f, bool interpolate) {
		return run(
		    [&](Program& p) {
			    p.value(0, f).node(SVM_RGB_RAMP, pack(0, 10, 13, 0), interpolate ? 1 : 0);
			    table(p);
		    },
		    {10, 13});
	};
	auto r = ramp(0.5f, false);
	expect3(make_float3(0.5f, 0.25f, 1), r[0]);
	EXPECT_EQ(0.5f, r[1].x);
	// 0.75 * 2 = 1.5 falls halfway between entries 1 and 2, so each component is their mean.
	r = ramp(0.75f, true);
	expect3(make_float3(0.75f, 0.625f, 0.5f), r[0]);
	EXPECT_EQ(0.75f, r[1].x);
	// 0.74 * 2 = 1.48 without interpolation takes entry 1 unblended.
	r = ramp(0.74f, false);
	expect3(make_float3(0.5f, 0.25f, 1), r[0]);

	/* Curves: input 1.5 continues the last segment's slope. */
	const auto c = run(
	    [&](Program& p) {
		    p.value(0, 1.0f).value3(1, make_float3(1.5f, 0.5f, -0.5f));
		    p.node(SVM_RGB_CURVES, pack(0, 1, 10, 0), fbits(0.0f), fbits(1.0f));
		    table(p);
	    },
	    {10});
	// Red runs on at slope 1 from 1 to 1.5. Blue is extended below the range too: the first
	// segment rises by 2 per unit, so input -0.5 gives -1.
	expect3(make_float3(1 + 0.5f * 2 * 0.5f, 0.25f, 0 + (0 - 1) * 0.5f * 2), c[0]);
}

TEST(SvmValueNodes, VectorTransformSpaces)
{
	auto kg = make_globals();
	// The two camera matrices, like the two object matrices below, must stay inverses of each
	// other, because a conversion may use either direction.
	kg->data.cam.world_to_camera = transform_translate(0, 0, -10);
	kg->data.cam.camera_to_world = transform_translate(0, 0, 10);
	auto sd = make_record();
	sd->object_index = 0;
	sd->object_to_world = transform_scale(2, 2, 2);
	sd->world_to_object = transform_scale(0.5f, 0.5f, 0.5f);
	// In these calls type 0 is a vector, 1 a point and 2 a normalized result; spaces are 0 world,
	// 1 object and 2 camera.
	auto xf = [&](uint type, uint from, uint to) {
		return run(
		    [&](Program& p) {
			    p.value3(0, make_float3(1, 2, 3)).node(SVM_VECTOR_TRANSFORM, pack(type, from, to, 0), pack(0, 10, 0, 0));
		    },
		    {10}, sd.get(), kg.get())[0];
	};
	expect3(make_float3(2, 4, 6), xf(1, 1, 0));    /* object point to world */
	expect3(make_float3(2, 4, -4), xf(1, 1, 2));   /* object point to camera */
	expect3(make_float3(0.5f, 1, 1.5f), xf(0, 0, 1)); /* world vector to object */
	expect3(make_float3(1, 2, 3), xf(0, 0, 2));    /* vectors ignore translation */
	// The path goes through world space: (1, 2, 3) becomes (1, 2, 13), then halves to (0.5, 1,
	// 6.5).
	expect3(make_float3(0.5f, 1, 6.5f), xf(1, 2, 1)); /* camera point to object */
	expect3(normalize(make_float3(1, 2, 3)), xf(2, 0, 0), 1e-6f);
	// xf captures sd by reference, so the next call sees this change. The scale matrices are still
	// set but must be ignored.
	sd->object_index = -1;
	expect3(make_float3(1, 2, 3), xf(1, 1, 0)); /* no object: unchanged */
}

TEST(SvmValueNodes, ValidatorChecksTheirLayouts)
{
	// A colour takes three slots, so one at 253 reaches 255, the number NONE stands for. The ramp
	// case announces 50 entries and supplies none.
	struct {
		const char* what;
		std::function<void(Program&)> body;
		bool valid;
	} cases[] = {
	    {"math writes slot 255", [](Program& p) { p.node(SVM_MATH, 0, 0, 1).node(SVM_MATH, NONE); }, false},
	    {"mix colour at 253", [](Program& p) { p.node(SVM_MIX, 0, 253, 1).node(SVM_MIX, 0, 10); }, false},
	    {"vector math without outputs", [](Program& p) { p.node(SVM_VECTOR_MATH, 0, 0, 3).node(SVM_VECTOR_MATH, NONE, NONE); }, true},
	    {"ramp table past the end", [](Program& p) { p.node(SVM_RGB_RAMP, pack(0, 10, 13, 0), 0).node(50); }, false},
	    {"mapping cut short", [](Program& p) { p.node(SVM_MAPPING, 0, 10).node(0); }, false},
	    {"combine into slot 254 + 1", [](Program& p) { p.node(SVM_COMBINE_VECTOR, 0, 1, 254); }, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		Program p;
		// Taken before the body is appended, so that all entry points lead to its first node.
		const int start = p.here();
		c.body(p);
		if (c.valid) p.end();
		p.entry(0, start, start, start);
	p.entry(1, start, start, start);
		EXPECT_EQ(c.valid, p.valid());
	}
}

}  // namespace
}  // namespace zav
