/*
 * Evaluates the arithmetic, colour and vector nodes of a shader program on a float stack.
 * svm_value_node decodes slots from the node, reads any further words at *offset and moves past
 * them, and leaves the work to small functions without state. The ramp and curve nodes carry their
 * tables inside the program, led by an entry count. svm_value_node_check mirrors that decoding
 * before a program runs: it bounds slots and lengths that the evaluating code uses without
 * testing, so the two switches have to change together.
 */
#include "kernel/svm/svm_value.h"

#include <cmath>

#include "kernel/kernel_math.h"
#include "kernel/svm/svm.h"
#include "kernel/svm/svm_color.h"
#include "util/util_transform.h"

namespace zav {

namespace {

const float3 kZero = {0.0f, 0.0f, 0.0f, 0.0f};

// Program words are integers; this reads their bits as floats and does not convert their values.
float4 node_float4(const uint4& w)
{
	return make_float4(__uint_as_float(w.x), __uint_as_float(w.y), __uint_as_float(w.z), __uint_as_float(w.w));
}

float3 f3_apply(const float3& a, float (*fn)(float))
{
	return make_float3(fn(a.x), fn(a.y), fn(a.z));
}

float3 lerp3(const float3& a, const float3& b, float t)
{
	return a + t * (b - a);
}

/* Mix */

float mix_overlay(float c1, float c2, float t)
{
	const float tm = 1.0f - t;
	// Below 0.5 the colours multiply, above it they screen. Both halves leave c1 alone when c2 is
	// 0.5: at t = 1, 0.25 gives 0.25 * 1 and 0.75 gives 1 - 1 * 0.25.
	if (c1 < 0.5f) return c1 * (tm + 2.0f * t * c2);
	return 1.0f - (tm + 2.0f * t * (1.0f - c2)) * (1.0f - c1);
}

float mix_dodge(float c1, float c2, float t)
{
	// Black stays black even where the divisor is zero or less, so this test has to precede the
	// one on k.
	if (c1 == 0.0f) return 0.0f;
	const float k = 1.0f - t * c2;
	// A divisor at or below zero counts as fully dodged and gives white. Otherwise 0.3 with c2 =
	// 0.5 and t = 1 gives 0.3 / 0.5 = 0.6.
	if (k <= 0.0f) return 1.0f;
	const float q = c1 / k;
	return q > 1.0f ? 1.0f : q;
}

float mix_burn(float c1, float c2, float t)
{
	const float k = (1.0f - t) + t * c2;
	// Tested before the division: a zero divisor means fully burnt, so black. For c1 = 0.8, c2 =
	// 0.5 and t = 1, k is 0.5 and the result 1 - 0.2 / 0.5 = 0.6.
	if (k <= 0.0f) return 0.0f;
	const float r = 1.0f - (1.0f - c1) / k;
	if (r < 0.0f) return 0.0f;
	return r > 1.0f ? 1.0f : r;
}

float round_away(float x)
{
	// Halves move away from zero, so -2.5 gives -3.
	return roundf(x);
}
float sqrt_pos(float x)
{
	return sqrtf(fmaxf(x, 0.0f));
}
float sign_of(float x)
{
	// Zero, and not-a-number too, counts as positive: the result is never 0.
	return x < 0.0f ? -1.0f : 1.0f;
}
float smoothstep_raw(float x)
{
	// The input is not clamped; outside [0, 1] the cubic leaves that range as well, for example 2
	// gives 4 * (3 - 4) = -4.
	return x * x * (3.0f - 2.0f * x);
}
float clamp_unit(float x)
{
	return clamp_f(x, 0.0f, 1.0f);
}

float3 svm_mix(int type, float t, const float3& c1, const float3& c2)
{
	// t is expected in [0, 1]; the mix opcode clamps it before the call. Types 0 to 17 blend by
	// it, while types 18 to 35 are plain per-component functions that ignore it.
	const float tm = 1.0f - t;
	switch (type) {
		case 0: return c1 + t * (c2 - c1);
		case 1: return c1 + t * c2;
		case 2: return c1 + t * (c1 * c2 - c1);
		case 3: return c1 - t * c2;
		case 4: {
			const float3 one = make_float3(1, 1, 1);
			// Scaling c2 by t is enough to fade the screen: with t = 0 the product is 1 - c1 and
			// c1 comes back. For two values of 0.5, t = 1 gives 0.75 and t = 0.5 gives 0.625.
			return one - (one - t * c2) * (one - c1);
		}
		case 5:
			// A zero divisor leaves that component of c1 as it is instead of producing an
			// infinity.
			return make_float3(c2.x != 0.0f ? tm * c1.x + t * c1.x / c2.x : c1.x,
			                   c2.y != 0.0f ? tm * c1.y + t * c1.y / c2.y : c1.y,
			                   c2.z != 0.0f ? tm * c1.z + t * c1.z / c2.z : c1.z);
		case 6:
			return c1 + t * (make_float3(fabsf(c1.x - c2.x), fabsf(c1.y - c2.y), fabsf(c1.z - c2.z)) - c1);
		case 7:
			return tm * c1 + t * make_float3(min_second(c1.x, c2.x), min_second(c1.y, c2.y), min_second(c1.z, c2.z));
		case 8:
			// Here t scales c2 before the comparison instead of blending the result: c1 = 0.5, c2
			// = 0.8 and t = 0.5 compares 0.5 with 0.4 and keeps 0.5.
			return make_float3(max_second(c1.x, t * c2.x), max_second(c1.y, t * c2.y), max_second(c1.z, t * c2.z));
		case 9: return make_float3(mix_overlay(c1.x, c2.x, t), mix_overlay(c1.y, c2.y, t), mix_overlay(c1.z, c2.z, t));
		case 10: return make_float3(mix_dodge(c1.x, c2.x, t), mix_dodge(c1.y, c2.y, t), mix_dodge(c1.z, c2.z, t));
		case 11: return make_float3(mix_burn(c1.x, c2.x, t), mix_burn(c1.y, c2.y, t), mix_burn(c1.z, c2.z, t));
		case 12: {
			const float3 h2 = colour_to_hsv(c2);
			// A grey c2 has no meaningful hue, and using it would tint c1 with an arbitrary one.
			if (h2.y == 0.0f) return c1;
			const float3 h1 = colour_to_hsv(c1);
			return lerp3(c1, hsv_to_colour(make_float3(h2.x, h1.y, h1.z)), t);
		}
		case 13: {
			const float3 h1 = colour_to_hsv(c1);
			// A grey c1 has no hue to saturate, so it is returned unchanged whatever c2 holds.
			if (h1.y == 0.0f) return c1;
			const float3 h2 = colour_to_hsv(c2);
			return hsv_to_colour(make_float3(h1.x, tm * h1.y + t * h2.y, h1.z));
		}
		case 14: {
			const float3 h1 = colour_to_hsv(c1), h2 = colour_to_hsv(c2);
			return hsv_to_colour(make_float3(h1.x, h1.y, tm * h1.z + t * h2.z));
		}
		case 15: {
			const float3 h2 = colour_to_hsv(c2);
			if (h2.y == 0.0f) return c1;
			const float3 h1 = colour_to_hsv(c1);
			// Takes hue and saturation from c2 but keeps the value of c1; type 12 takes the hue
			// alone.
			return lerp3(c1, hsv_to_colour(make_float3(h2.x, h2.y, h1.z)), t);
		}
		case 16: {
			const float3 one = make_float3(1, 1, 1);
			// Soft light: c2 = 0.5 leaves c1 unchanged, lighter values raise it and darker ones
			// lower it. With t = 1, c1 = 0.5 and c2 = 1 the result is 0.5 * (0.5 + 1) = 0.75.
			return c1 * (make_float3(tm, tm, tm) + t * ((one - c1) * (2.0f * c2 - one) + one));
		}
		// c2 is centred on 0.5, so mid grey adds nothing and black subtracts t.
		case 17: return c1 + t * (2.0f * c2 - make_float3(1, 1, 1));
		case 18: return f3_apply(c1, sinf);
		case 19: return f3_apply(c1, cosf);
		case 20: return f3_apply(c1, tanf);
		case 21: return f3_apply(c1, sqrt_pos);
		case 22: return make_float3(guarded_pow(c1.x, c2.x), guarded_pow(c1.y, c2.y), guarded_pow(c1.z, c2.z));
		case 23: return f3_apply(c1, expf);
		case 24: return f3_apply(c1, logf);
		case 25:
			// fmodf keeps the sign of c1, so -0.3 modulo 1 stays -0.3; a zero divisor gives 0.
			return make_float3(c2.x != 0.0f ? fmodf(c1.x, c2.x) : 0.0f, c2.y != 0.0f ? fmodf(c1.y, c2.y) : 0.0f,
			                   c2.z != 0.0f ? fmodf(c1.z, c2.z) : 0.0f);
		case 26: return f3_apply(c1, fabsf);
		case 27: return f3_apply(c1, sign_of);
		case 28: return f3_apply(c1, ceilf);
		case 29: return f3_apply(c1, floorf);
		case 30: return f3_apply(c1, round_away);
		case 31:
			return make_float3(c1.x <= c2.x ? 1.0f : 0.0f, c1.y <= c2.y ? 1.0f : 0.0f, c1.z <= c2.z ? 1.0f : 0.0f);
		case 32: return f3_apply(c1, smoothstep_raw);
		case 33: return make_float3(bias_curve(c2.x, c1.x), bias_curve(c2.y, c1.y), bias_curve(c2.z, c1.z));
		case 34: return make_float3(gain_curve(c2.x, c1.x), gain_curve(c2.y, c1.y), gain_curve(c2.z, c1.z));
		case 35: return f3_apply(c1, clamp_unit);
		// An unknown type gives black, not c1.
		default: return kZero;
	}
}

/* Math */

float svm_math(int type, float a, float b)
{
	switch (type) {
		case 0: return a + b;
		case 1: return a - b;
		case 2: return a * b;
		// Division by zero is defined as 0 here, as is the modulo in type 17, so it puts no
		// infinity on the stack.
		case 3: return b != 0.0f ? a / b : 0.0f;
		case 4: return sinf(a);
		case 5: return cosf(a);
		case 6: return tanf(a);
		// Outside [-1, 1] asinf and acosf have no value; the clamp returns the end of the range
		// instead.
		case 7: return asinf(clamp_f(a, -1.0f, 1.0f));
		case 8: return acosf(clamp_f(a, -1.0f, 1.0f));
		case 9: return atanf(a);
		case 10: return guarded_pow(a, b);
		// Logarithm of a to base b, so 8 and 2 give 3; a negative a or b gives 0.
		case 11: return (a >= 0.0f && b >= 0.0f) ? logf(a) / logf(b) : 0.0f;
		case 12: return min_second(a, b);
		case 13: return max_second(a, b);
		// Halves round upward here, so -2.5 gives -2, while rounding in mix type 30 gives -3.
		case 14: return floorf(a + 0.5f);
		case 15: return a < b ? 1.0f : 0.0f;
		case 16: return a > b ? 1.0f : 0.0f;
		case 17: return b != 0.0f ? fmodf(a, b) : 0.0f;
		case 18: return fabsf(a);
		case 19: return sqrt_pos(a);
		case 20: return expf(a);
		case 21: return sign_of(a);
		case 22: return ceilf(a);
		case 23: return floorf(a);
		case 24: return a <= b ? 1.0f : 0.0f;
		case 25: return smoothstep_raw(a);
		case 26: return bias_curve(b, a);
		case 27: return gain_curve(b, a);
		case 28: return clamp_unit(a);
		default: return 0.0f;
	}
}

void svm_vector_math(int type, const float3& a, const float3& b, float* value, float3* vector)
{
	// Mean of the absolute components, so opposite signs do not cancel: (1, -2, 3) gives 2.
	auto avg_abs = [](const float3& v) { return (fabsf(v.x) + fabsf(v.y) + fabsf(v.z)) * 0.33333334f; };
	// Every case, the default included, sets both outputs; the caller passes uninitialised
	// variables and relies on that.
	switch (type) {
		case 0: *vector = a + b; *value = avg_abs(*vector); return;
		case 1: *vector = a - b; *value = avg_abs(*vector); return;
		case 2: *value = len(a + b); *vector = normalize_or_zero(a + b); return;
		case 3: *vector = kZero; *value = dot(a, b); return;
		case 4: *value = len(cross(a, b)); *vector = normalize_or_zero(cross(a, b)); return;
		case 5: *value = len(a); *vector = normalize_or_zero(a); return;
		default: *vector = kZero; *value = 0.0f; return;
	}
}

/* Conversions */

float luminance(const float3& c)
{
	// Rec. 709 luminance weights. They sum to 1, so a grey keeps its value.
	return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}

void svm_convert(float* stack, uint code, uint from, uint to)
{
	// Integers share the float stack as raw bits: conversions to int store the bit pattern, and
	// conversions from int must reinterpret it first. Reading such a slot as a float would give an
	// unrelated number.
	switch (code) {
		case 0: stack_store_float3(stack, to, make_float3(stack[from], stack[from], stack[from])); return;
		case 1:
		// The fraction is dropped towards zero before the bits are stored: 2.7 becomes the integer
		// 2.
		case 7: stack[to] = __int_as_float(float_to_int_sat(stack[from])); return;
		case 2: stack[to] = luminance(stack_load_float3(stack, from)); return;
		case 3: stack[to] = __int_as_float(float_to_int_sat(luminance(stack_load_float3(stack, from)))); return;
		case 4: {
			const float3 v = stack_load_float3(stack, from);
			stack[to] = (v.x + v.y + v.z) * 0.33333334f;
			return;
		}
		case 5: {
			const float3 v = stack_load_float3(stack, from);
			stack[to] = __int_as_float(float_to_int_sat((v.x + v.y + v.z) * 0.33333334f));
			return;
		}
		case 6: stack[to] = (float)__float_as_int(stack[from]); return;
		case 8: stack[to] = stack[from]; return;
		case 9:
			stack[to] = stack[from];
			stack[to + 1] = stack[from + 1];
			// A 2D source fills only x and y, so z has to be cleared or an older value would show
			// through.
			stack[to + 2] = 0.0f;
			return;
		case 10: {
			const float f = (float)__float_as_int(stack[from]);
			stack_store_float3(stack, to, make_float3(f, f, f));
			return;
		}
		default: return;
	}
}

/* Vector transform */

void svm_vector_transform(const KernelGlobals* kg, const ShaderData* sd, float* stack, uint4 node)
{
	const uint type = svm_unpack_byte(node.y, 0), from = svm_unpack_byte(node.y, 1), to = svm_unpack_byte(node.y, 2);
	const uint in = svm_unpack_byte(node.z, 0), out = svm_unpack_byte(node.z, 1);
	float3 v = stack_load_float3(stack, in);
	// The matrices show the space codes: 0 is world, 1 object, 2 camera. Only type 1 is moved by
	// the translation; the other types turn and scale as directions, and type 2 is brought back to
	// unit length at the end.
	const bool point = type == 1;
	// Without an object, the object steps are skipped and object space is treated as world space.
	const bool has_object = sd->object_index != -1;
	auto apply = [&](const Transform* t) { v = point ? transform_point(t, v) : transform_direction(t, v); };
	const Transform& c2w = kernel_data(kg).cam.camera_to_world;
	const Transform& w2c = kernel_data(kg).cam.world_to_camera;
	if (from == 0) {
		if (to == 1 && has_object) apply(&sd->world_to_object);
		else if (to == 2) apply(&w2c);
	}
	else if (from == 1) {
		// Object to camera passes through world, so this step must come before world_to_camera.
		// The branch below does the same in reverse: camera to world, then world to object.
		if ((to == 0 || to == 2) && has_object) apply(&sd->object_to_world);
		if (to == 2) apply(&w2c);
	}
	else if (from == 2) {
		if (to == 0 || to == 1) apply(&c2w);
		if (to == 1 && has_object) apply(&sd->world_to_object);
	}
	if (type == 2) v = normalize_or_zero(v);
	if (out != SVM_SLOT_NONE) stack_store_float3(stack, out, v);
}

/* Ramps and curves */

void svm_rgb_ramp(const KernelGlobals* kg, float* stack, uint4 node, int* offset)
{
	const uint fac = svm_unpack_byte(node.y, 0), colour_out = svm_unpack_byte(node.y, 1),
	           alpha_out = svm_unpack_byte(node.y, 2);
	// The first extra word holds the entry count and the table follows it. The offset must finally
	// move by 1 + n, or table entries would run as nodes.
	const int n = (int)svm_node_at(kg, *offset).x;
	const float f = clamp_unit(stack[fac]);
	// The factor is clamped already and extrapolation is off, so the ramp holds its end colours
	// outside [0, 1].
	const float4 e = rgb_ramp_lookup(kg, *offset + 1, f, node.z != 0, false, n);
	if (colour_out != SVM_SLOT_NONE) stack_store_float3(stack, colour_out, make_float3(e.x, e.y, e.z));
	if (alpha_out != SVM_SLOT_NONE) stack[alpha_out] = e.w;
	*offset += 1 + n;
}

void svm_curves(const KernelGlobals* kg, float* stack, uint4 node, int* offset)
{
	const uint fac = svm_unpack_byte(node.y, 0), in = svm_unpack_byte(node.y, 1), out = svm_unpack_byte(node.y, 2);
	const float min_x = __uint_as_float(node.z), max_x = __uint_as_float(node.w);
	const int n = (int)svm_node_at(kg, *offset).x;
	const int table = *offset + 1;
	const float f = stack[fac];
	// Maps the curve's input range to table positions: with a range of -1 to 1, an input of 0
	// lands at 0.5, the middle of the table. Values outside the range are kept and extrapolated.
	const float3 p = (stack_load_float3(stack, in) - make_float3(min_x, min_x, min_x)) / (max_x - min_x);
	// The three curves share one table, one per component: red looks up with x and takes x, green
	// uses y and blue z.
	const float r = rgb_ramp_lookup(kg, table, p.x, true, true, n).x;
	const float g = rgb_ramp_lookup(kg, table, p.y, true, true, n).y;
	const float b = rgb_ramp_lookup(kg, table, p.z, true, true, n).z;
	stack_store_float3(stack, out, (1.0f - f) * p + f * make_float3(r, g, b));
	*offset += 1 + n;
}

/* Colour sources */

// CIE 1931 2-degree colour-matching functions x, y, z from 380 nm to
// 780 nm in 5 nm steps.
const float cie_colour_match[81][3] = {
#include "kernel/svm/svm_cie_table.inc"
};

}  // namespace

float4 rgb_ramp_lookup(const KernelGlobals* kg, int offset, float f, bool interpolate, bool extrapolate, int n)
{
	auto entry = [&](int i) { return node_float4(svm_node_at(kg, offset + i)); };
	// An empty table reads as zero in all four components, alpha included.
	if (n <= 0) return make_float4(0, 0, 0, 0);
	// Continues the line through the first two entries below the table. With three entries
	// starting 0 and 0.4, f = -0.25 lies 0.5 steps out and gives -0.2. One entry has no slope, so
	// it is clamped instead.
	if (extrapolate && n > 1 && f < 0.0f) {
		const float4 t0 = entry(0), t1 = entry(1);
		return t0 + (t0 - t1) * (-f * (float)(n - 1));
	}
	if (extrapolate && n > 1 && f > 1.0f) {
		const float4 tl = entry(n - 1), tp = entry(n - 2);
		return tl + (tl - tp) * ((f - 1.0f) * (float)(n - 1));
	}
	f = clamp_unit(f);
	// Entries are spaced evenly from 0 to 1. With five entries f = 0.6 gives x = 2.4, which blends
	// 0.6 of entry 2 with 0.4 of entry 3, or takes entry 2 alone without interpolation.
	const float x = f * (float)(n - 1);
	int i = float_to_int_sat(x);
	// Holds the index inside the table whatever x came out as.
	i = i < 0 ? 0 : (i > n - 1 ? n - 1 : i);
	const float t = x - (float)i;
	float4 r = entry(i);
	// At the last entry there is no successor to read, so it is returned as it stands.
	if (interpolate && t > 0.0f && i + 1 < n) r = r * (1.0f - t) + entry(i + 1) * t;
	return r;
}

float3 svm_wavelength(float lambda)
{
	// Same as (lambda - 380) / 5, the row of the table: 555 nm gives row 35.
	const float x = lambda * 0.2f - 76.0f;
	const int i = float_to_int_sat(x);
	// The blend also reads row i + 1, so 79 is the last usable start of the 81 rows. From 780 nm
	// on the result is black.
	if (i < 0 || i > 79) return kZero;
	const float t = x - (float)i;
	const float* a = cie_colour_match[i];
	const float* b = cie_colour_match[i + 1];
	const float X = a[0] + t * (b[0] - a[0]), Y = a[1] + t * (b[1] - a[1]), Z = a[2] + t * (b[2] - a[2]);
	const float r = 3.24047899f * X - 1.53715003f * Y - 0.498535007f * Z;
	const float g = -0.969255984f * X + 1.87599099f * Y + 0.0415560007f * Z;
	const float bl = 0.055647999f * X - 0.204043001f * Y + 1.05731106f * Z;
	// Pure spectral colours lie outside the RGB gamut, so negative components occur and are cut to
	// 0 after the common scaling.
	return make_float3(fmaxf(r * 0.396825403f, 0.0f), fmaxf(g * 0.396825403f, 0.0f), fmaxf(bl * 0.396825403f, 0.0f));
}

float3 svm_blackbody(float T)
{
	// One temperature range starting at lo. Red and green (index 0 and 1) follow A / T + B * T +
	// C; blue is a cubic with its highest power first in D, used only where the flag is set.
	struct Band {
		float lo;
		float A[2], B[2], C[2];
		float D[4];
		bool blue;
	};
	// Kept from hottest to coolest: the loop takes the first band whose lower limit T reaches, so
	// another order would select the wrong fit.
	static const Band bands[] = {
	    {6365.0f, {3787.65698f, -500.27951f}, {9.3602639e-06f, -4.59745388e-06f}, {0.398995847f, 1.09090459f},
	     {6.72595931e-13f, -2.73059992e-08f, 0.000424068538f, -0.752204299f}, true},
	    {3315.0f, {4601.24756f, -1181.34448f}, {2.89727614e-05f, -2.18913374e-05f}, {0.148001313f, 1.30656111f},
	     {-2.22463432e-13f, -1.55078705e-08f, 0.000381675171f, -0.730646014f}, true},
	    {1902.0f, {4668.49805f, -1425.46106f}, {2.85655024e-05f, -4.01730904e-05f}, {0.129075378f, 1.440027f},
	     {-2.02524612e-11f, 1.79435858e-07f, -0.000260561879f, -0.0141761145f}, true},
	    {1449.0f, {4106.71436f, -1220.75476f}, {-8.61949957e-05f, 2.56245421e-05f}, {0.641423762f, 1.20753419f},
	     {0, 0, 0, 0}, false},
	    {1167.0f, {3377.63623f, -1004.02362f}, {-0.000434581685f, 0.000129189793f}, {1.64843309f, 0.908181548f},
	     {0, 0, 0, 0}, false},
	    {965.0f, {2524.32251f, -750.343018f}, {-0.00106185849f, 0.000315679616f}, {3.11067533f, 0.473464519f},
	     {0, 0, 0, 0}, false},
	};
	/* a temperature that is not a number falls in no band: it shades as
	 * the hottest, as the folded node does */
	if (T >= 12000.0f || !(T == T)) return make_float3(0.826270103f, 0.994478524f, 1.56626022f);
	for (const Band& b : bands) {
		if (!(T >= b.lo)) continue;
		// For T = 2000 the band from 1902 applies: red is 2.334 + 0.057 + 0.129 = 2.52 and green
		// is -0.713 - 0.080 + 1.440 = 0.65.
		const float r = b.A[0] / T + b.B[0] * T + b.C[0];
		const float g = b.A[1] / T + b.B[1] * T + b.C[1];
		const float bl = b.blue ? ((b.D[0] * T + b.D[1]) * T + b.D[2]) * T + b.D[3] : 0.0f;
		return make_float3(r, g, bl);
	}
	// Reached below 965: too cool for any band, so one constant red is used.
	return make_float3(4.70366907f, 0.0f, 0.0f);
}

bool svm_value_node(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node, int* offset)
{
	switch (node.x) {
		case SVM_MIX: {
			const uint4 n2 = svm_node_at(kg, *offset);
			*offset += 1;
			// Clamping here covers all blend types, several of which would overshoot with a factor
			// outside [0, 1].
			const float t = clamp_unit(stack[node.y]);
			// Both inputs are loaded before the store, so the result may go to the slots of an
			// input. There is no test for an unused output; the checker demands a real slot.
			stack_store_float3(stack, n2.z,
			                   svm_mix((int)n2.y, t, stack_load_float3(stack, node.z), stack_load_float3(stack, node.w)));
			return true;
		}
		case SVM_CONVERT:
			svm_convert(stack, node.y, node.z, node.w);
			return true;
		case SVM_WAVELENGTH: {
			const float3 c = svm_wavelength(stack[node.y]);
			if (node.z != SVM_SLOT_NONE) stack_store_float3(stack, node.z, c);
			return true;
		}
		case SVM_BLACKBODY: {
			const float3 c = svm_blackbody(stack[node.y]);
			if (node.z != SVM_SLOT_NONE) stack_store_float3(stack, node.z, c);
			return true;
		}
		case SVM_MATH: {
			const uint4 n2 = svm_node_at(kg, *offset);
			*offset += 1;
			stack[n2.y] = svm_math((int)node.y, stack[node.z], stack[node.w]);
			return true;
		}
		case SVM_VECTOR_MATH: {
			const uint4 n2 = svm_node_at(kg, *offset);
			*offset += 1;
			float value;
			float3 vector;
			svm_vector_math((int)node.y, stack_load_float3(stack, node.z), stack_load_float3(stack, node.w), &value,
			                &vector);
			if (n2.y != SVM_SLOT_NONE) stack[n2.y] = value;
			if (n2.z != SVM_SLOT_NONE) stack_store_float3(stack, n2.z, vector);
			return true;
		}
		case SVM_VECTOR_TRANSFORM:
			svm_vector_transform(kg, sd, stack, node);
			return true;
		case SVM_MAPPING: {
			// Three rows of an affine matrix, with the translation in the fourth column. The node
			// owns four words although three are used, so the offset moves by 4.
			const float4 r0 = node_float4(svm_node_at(kg, *offset)), r1 = node_float4(svm_node_at(kg, *offset + 1)),
			             r2 = node_float4(svm_node_at(kg, *offset + 2));
			*offset += 4;
			const float3 v = stack_load_float3(stack, node.y);
			stack_store_float3(stack, node.z,
			                   make_float3(r0.x * v.x + r0.y * v.y + r0.z * v.z + r0.w,
			                               r1.x * v.x + r1.y * v.y + r1.z * v.z + r1.w,
			                               r2.x * v.x + r2.y * v.y + r2.z * v.z + r2.w));
			return true;
		}
		case SVM_MIN_MAX: {
			const float4 mn = node_float4(svm_node_at(kg, *offset)), mx = node_float4(svm_node_at(kg, *offset + 1));
			*offset += 2;
			const float3 v = stack_load_float3(stack, node.y);
			stack_store_float3(stack, node.z,
			                   make_float3(min_second(max_second(mn.x, v.x), mx.x),
			                               min_second(max_second(mn.y, v.y), mx.y),
			                               min_second(max_second(mn.z, v.z), mx.z)));
			return true;
		}
		case SVM_SEPARATE_VECTOR:
			// A component index above 2 is read as 2, so no more than three slots from node.y are
			// touched.
			if (node.w != SVM_SLOT_NONE) stack[node.w] = stack[node.y + (node.z <= 1 ? node.z : 2)];
			return true;
		case SVM_COMBINE_VECTOR:
			// Writes a single component; a full vector takes one such node per component, and the
			// others keep what the stack held.
			if (node.w != SVM_SLOT_NONE) stack[node.w + node.z] = stack[node.y];
			return true;
		case SVM_SEPARATE_HSV: {
			const uint4 n2 = svm_node_at(kg, *offset);
			*offset += 1;
			const float3 hsv = colour_to_hsv(stack_load_float3(stack, node.y));
			if (node.z != SVM_SLOT_NONE) stack[node.z] = hsv.x;
			if (node.w != SVM_SLOT_NONE) stack[node.w] = hsv.y;
			if (n2.y != SVM_SLOT_NONE) stack[n2.y] = hsv.z;
			return true;
		}
		case SVM_COMBINE_HSV: {
			const uint4 n2 = svm_node_at(kg, *offset);
			*offset += 1;
			if (n2.y != SVM_SLOT_NONE)
				stack_store_float3(stack, n2.y, hsv_to_colour(make_float3(stack[node.y], stack[node.z], stack[node.w])));
			return true;
		}
		case SVM_HSV: {
			const uint in = svm_unpack_byte(node.y, 0), fac = svm_unpack_byte(node.y, 1),
			           out = svm_unpack_byte(node.y, 2);
			const uint hue = svm_unpack_byte(node.z, 0), sat = svm_unpack_byte(node.z, 1),
			           val = svm_unpack_byte(node.z, 2);
			const float3 col = stack_load_float3(stack, in);
			const float f = stack[fac];
			float3 hsv = colour_to_hsv(col);
			// The hue input is neutral at 0.5: a hue of 0.3 becomes 0.3 + 0.5 + 0.5 = 1.3 and
			// wraps back to 0.3.
			hsv.x = fmodf(hsv.x + stack[hue] + 0.5f, 1.0f);
			hsv.y *= stack[sat];
			hsv.z *= stack[val];
			const float3 n = hsv_to_colour(hsv);
			// The blend with the original colour comes first and the cut at 0 last, so negative
			// inputs do not survive even with a factor of 0.
			if (out != SVM_SLOT_NONE) stack_store_float3(stack, out, max(f * n + (1.0f - f) * col, kZero));
			return true;
		}
		case SVM_INVERT: {
			const float f = stack[node.y];
			const float3 col = stack_load_float3(stack, node.z);
			if (node.w != SVM_SLOT_NONE)
				stack_store_float3(stack, node.w, (1.0f - f) * col + f * (make_float3(1, 1, 1) - col));
			return true;
		}
		case SVM_GAMMA: {
			const float g = stack[node.y];
			float3 col = stack_load_float3(stack, node.z);
			// Zero and negative components pass unchanged, because powf of a negative base with a
			// fractional exponent is not a number.
			if (col.x > 0.0f) col.x = powf(col.x, g);
			if (col.y > 0.0f) col.y = powf(col.y, g);
			if (col.z > 0.0f) col.z = powf(col.z, g);
			if (node.w != SVM_SLOT_NONE) stack_store_float3(stack, node.w, col);
			return true;
		}
		case SVM_BRIGHTCONTRAST: {
			if (node.z == SVM_SLOT_NONE) return true;
			const float br = stack[svm_unpack_byte(node.w, 0)], k = stack[svm_unpack_byte(node.w, 1)];
			const float3 col = stack_load_float3(stack, node.y);
			// Contrast pivots on mid grey: with br = 0, a component of 0.5 becomes 0.5 + 0.5 k -
			// 0.5 k and stays put, while the others move away from it for positive k.
			stack_store_float3(stack, node.z, max((1.0f + k) * col + make_float3(br - 0.5f * k), kZero));
			return true;
		}
		case SVM_RGB_RAMP:
			svm_rgb_ramp(kg, stack, node, offset);
			return true;
		case SVM_RGB_CURVES:
		case SVM_VECTOR_CURVES:
			svm_curves(kg, stack, node, offset);
			return true;
		default:
			return false;
	}
}

/* Validation */

namespace {

// Always returns false, so it can end an || chain: a passed test skips it, and a failed one
// records the message and yields false. A null error pointer is allowed.
bool bad(const char** error, const char* message)
{
	if (error) *error = message;
	return false;
}

}  // namespace

int svm_value_node_check(const uint4* w, size_t avail, const char** error)
{
	const uint4 n = w[0];
	// Has to succeed before w[1] or a later word is read, since avail is the only bound on the
	// array.
	auto words = [&](size_t k) -> bool {
		return k <= avail || bad(error, "value node runs past the end of the program array");
	};
	auto slots = [&](bool ok) -> bool { return ok || bad(error, "value node uses a stack slot out of range"); };
	auto b = [](uint v, int i) { return svm_unpack_byte(v, i); };
	switch (n.x) {
		case SVM_MIX:
			if (!words(2)) return -1;
			if (!slots(svm_slot1_ok(n.y) && svm_slot3_ok(n.z) && svm_slot3_ok(n.w) && svm_slot3_ok(w[1].z))) return -1;
			return 2;
		case SVM_CONVERT: {
			// Conversion codes that read three slots, then those that write three; code 9 does
			// both. A code added to svm_convert must be entered here too, or only its first slot
			// is checked.
			const bool from3 = n.y == 2 || n.y == 3 || n.y == 4 || n.y == 5 || n.y == 9;
			const bool to3 = n.y == 0 || n.y == 9 || n.y == 10;
			if (n.y > 10) return 1; /* writes nothing */
			if (!slots(from3 ? svm_slot3_ok(n.z) : svm_slot1_ok(n.z))) return -1;
			if (!slots(to3 ? svm_slot3_ok(n.w) : svm_slot1_ok(n.w))) return -1;
			return 1;
		}
		case SVM_WAVELENGTH:
		case SVM_BLACKBODY:
			return slots(svm_slot1_ok(n.y) && svm_opt3_ok(n.z)) ? 1 : -1;
		case SVM_MATH:
			if (!words(2)) return -1;
			return slots(svm_slot1_ok(n.z) && svm_slot1_ok(n.w) && svm_slot1_ok(w[1].y)) ? 2 : -1;
		case SVM_VECTOR_MATH:
			if (!words(2)) return -1;
			return slots(svm_slot3_ok(n.z) && svm_slot3_ok(n.w) && svm_opt1_ok(w[1].y) && svm_opt3_ok(w[1].z)) ? 2 : -1;
		case SVM_VECTOR_TRANSFORM:
			return slots(svm_slot3_ok(b(n.z, 0)) && svm_opt3_ok(b(n.z, 1))) ? 1 : -1;
		case SVM_MAPPING:
			// The node, three matrix rows and the fourth word that svm_value_node skips.
			if (!words(5)) return -1;
			return slots(svm_slot3_ok(n.y) && svm_slot3_ok(n.z)) ? 5 : -1;
		case SVM_MIN_MAX:
			if (!words(3)) return -1;
			return slots(svm_slot3_ok(n.y) && svm_slot3_ok(n.z)) ? 3 : -1;
		case SVM_SEPARATE_VECTOR:
			return slots(svm_slot3_ok(n.y) && svm_opt1_ok(n.w)) ? 1 : -1;
		case SVM_COMBINE_VECTOR:
			return slots(svm_slot1_ok(n.y) && (n.w == SVM_SLOT_NONE || (n.z <= 2 && n.w + n.z < SVM_STACK_SIZE))) ? 1 : -1;
		case SVM_SEPARATE_HSV:
			if (!words(2)) return -1;
			return slots(svm_slot3_ok(n.y) && svm_opt1_ok(n.z) && svm_opt1_ok(n.w) && svm_opt1_ok(w[1].y)) ? 2 : -1;
		case SVM_COMBINE_HSV:
			if (!words(2)) return -1;
			return slots(svm_slot1_ok(n.y) && svm_slot1_ok(n.z) && svm_slot1_ok(n.w) && svm_opt3_ok(w[1].y)) ? 2 : -1;
		case SVM_HSV:
			return slots(svm_slot3_ok(b(n.y, 0)) && svm_slot1_ok(b(n.y, 1)) && svm_opt3_ok(b(n.y, 2)) && svm_slot1_ok(b(n.z, 0)) &&
			             svm_slot1_ok(b(n.z, 1)) && svm_slot1_ok(b(n.z, 2)))
			           ? 1
			           : -1;
		case SVM_INVERT:
		case SVM_GAMMA:
			return slots(svm_slot1_ok(n.y) && svm_slot3_ok(n.z) && svm_opt3_ok(n.w)) ? 1 : -1;
		case SVM_BRIGHTCONTRAST:
			return slots(svm_slot3_ok(n.y) && svm_opt3_ok(n.z) && svm_slot1_ok(b(n.w, 0)) && svm_slot1_ok(b(n.w, 1))) ? 1 : -1;
		case SVM_RGB_RAMP:
		case SVM_RGB_CURVES:
		case SVM_VECTOR_CURVES: {
			if (!words(2)) return -1;
			const size_t count = w[1].x;
			// The length test above guarantees avail >= 2, so this subtraction cannot wrap.
			// Comparing against the remainder also avoids an overflow when a huge count is added
			// to 2.
			if (count > avail - 2) {
				bad(error, "value node runs past the end of the program array");
				return -1;
			}
			const bool ramp = n.x == SVM_RGB_RAMP;
			// The ramp's outputs may be unused, but svm_curves stores without a test, so its
			// output must be a real slot.
			const bool ok = ramp ? (svm_slot1_ok(b(n.y, 0)) && svm_opt3_ok(b(n.y, 1)) && svm_opt1_ok(b(n.y, 2)))
			                     : (svm_slot1_ok(b(n.y, 0)) && svm_slot3_ok(b(n.y, 1)) && svm_slot3_ok(b(n.y, 2)));
			// The node, the count word and the entries: the same distance that svm_rgb_ramp and
			// svm_curves cover with 1 + n after the node.
			return slots(ok) ? (int)(2 + count) : -1;
		}
		default:
			return 0;
	}
}

}  // namespace zav
