/*
 * Evaluates procedural textures, each from one node of several words, into one stack slot or
 * three. svm_dravo_node gathers the node and its extra words into a Node, calls the function of
 * the opcode and stores the result. The functions read operands as slot bytes, with float bits
 * from the extra words as the value of an unlinked float input, and many of them build on the
 * gradient noise of TR_noise_noise3_improved. svm_dravo_node_check tests the slots beforehand and
 * shares the table of word counts with the run, so a change of operands has to be made in both
 * places.
 */
#include "kernel/svm/svm_dravo.h"

#include <cmath>

#include "kernel/kernel_math.h"
#include "kernel/svm/svm.h"
#include "kernel/svm/svm_color.h"

namespace zav {

const int tr_noise_permutation[256] = {
#include "NoisePermutation.inc"
};

const unsigned char rndLUT[256] = {
#include "CellRandomBytes.inc"
};

namespace {

float fade(float t)
{
	// 6t^5 - 15t^4 + 10t^3: its first two derivatives are 0 at both ends, so neighbouring cells
	// join without a crease. fade(0.5) is 0.5.
	return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

float lerp(float t, float a, float b)
{
	return a + t * (b - a);
}

float grad(int hash, float x, float y, float z)
{
	// The low four bits pick a sum or difference of two coordinates: hash 0 gives x + y, hash 14
	// gives y - x.
	const int h = hash & 15;
	const float u = h < 8 ? x : y;
	const float v = h < 4 ? y : ((h == 12 || h == 14) ? x : z);
	return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// The lattice cell of one coordinate: floor's integer part wrapped to the
// table (0 beyond the int range) and the fraction.
int improved_cell(float x, float* frac)
{
	// Floor keeps the fraction in range below zero too: x = -0.25 gives cell 255 and fraction
	// 0.75.
	const float F = floorf(x);
	*frac = x - F;
	// The cast is undefined for a NaN or a value outside int, hence the test before it.
	const int i = (F >= -2147483648.0f && F < 2147483648.0f) ? (int)F : 0;
	return i & 255;
}

}  // namespace

float TR_noise_noise3_improved(const KernelGlobals* kg, float3 p, bool flag)
{
	(void)flag;
	// The largest index read below is 255 + 255 + 1 = 511.
	if (kg->tr_noise.width < 512) return 0.0f;
	const int* P = kg->tr_noise.data;
	float x, y, z;
	const int X = improved_cell(p.x, &x), Y = improved_cell(p.y, &y), Z = improved_cell(p.z, &z);
	const float u = fade(x), v = fade(y), w = fade(z);
	const int A = (P[X] & 255) + Y, AA = (P[A] & 255) + Z, AB = (P[A + 1] & 255) + Z;
	const int B = (P[X + 1] & 255) + Y, BA = (P[B] & 255) + Z, BB = (P[B + 1] & 255) + Z;
	// Blends the gradients of the cell's eight corners. At whole-number coordinates the corner
	// there has distance 0 and full weight, so the noise is 0.
	return lerp(w,
	            lerp(v, lerp(u, grad(P[AA], x, y, z), grad(P[BA], x - 1, y, z)),
	                 lerp(u, grad(P[AB], x, y - 1, z), grad(P[BB], x - 1, y - 1, z))),
	            lerp(v, lerp(u, grad(P[AA + 1], x, y, z - 1), grad(P[BA + 1], x - 1, y, z - 1)),
	                 lerp(u, grad(P[AB + 1], x, y - 1, z - 1), grad(P[BB + 1], x - 1, y - 1, z - 1))));
}

// 0 below lo, 1 from hi on and a smooth step between; a NaN x gives 0. width is hi - lo as the
// caller computed it, and a nearly zero one returns before the division. With lo equal to hi this
// is a hard step. band_step(0.2, 0.4, 0.2, 0.3) has t = 0.5 and gives 0.5.
float band_step(float lo, float hi, float width, float x)
{
	if (!(x >= lo)) return 0.0f;
	if (x >= hi) return 1.0f;
	if (width < 1.1920929e-7f) return 0.0f;
	const float t = (x - lo) / width;
	return t * t * (3.0f - 2.0f * t);
}

namespace {

// Inches per metre and its multiples: the scanline engine's unit.
const float INCH = 39.3700752f;
// Largest finite float. Sums are kept when strictly between its negative and itself, which rejects
// infinities and NaNs.
const float FLT_BIG = 3.40282347e38f;

uint b(uint v, int i)
{
	return svm_unpack_byte(v, i);
}

// What a texture function needs of its node. word[0] is the first word after the node's own,
// called w1 in the functions; the longest layout has four such words. The pointers are borrowed.
struct Node {
	const KernelGlobals* kg;
	float* stack;
	uint4 node;
	uint4 word[5];

	float in(uint slot, uint default_bits) const { return stack_load_float_default(stack, slot, default_bits); }
	// There is no default here, so a vector or colour operand has to name a real slot; the check
	// refuses 255 for it.
	float3 in3(uint slot) const { return stack_load_float3(stack, slot); }
	float N(float3 p) const { return TR_noise_noise3_improved(kg, p, false); }
	float N(float x, float y, float z) const { return N(make_float3(x, y, z)); }
};

float3 mix3(const float3& a, const float3& c, float t)
{
	// t is not clamped: outside 0 to 1 the result goes beyond the two colours.
	return a * (1.0f - t) + c * t;
}

// Clamps to the range from bottom to 1, stretches that to 0 to 1, then bends it. With bottom 0.2 a
// value of 0.6 becomes 0.5. A bias or gain of 0.5 amounts to exponent 1, so it is skipped, and so
// is a NaN.
float shape(float v, float bottom, float bias, float gain)
{
	v = min_second(max_second(v, bottom), 1.0f);
	if (bottom > 0.0f && bottom < 1.0f) v = (v - bottom) / (1.0f - bottom);
	if (bias != 0.5f && bias == bias) v = bias_curve(bias, v);
	if (gain != 0.5f && gain == gain) v = gain_curve(gain, v);
	return v;
}

float turbulence3(const Node& n, const float3& q)
{
	const float s = fabsf(n.N(q)) + 0.5f * fabsf(n.N(q * 2.0f)) + 0.25f * fabsf(n.N(q * 4.0f));
	return clamp_f(s * 0.9f + 0.05f, 0.05f, 0.95f);
}

float turbulence2(const Node& n, const float3& a, const float3& a2)
{
	return clamp_f((fabsf(n.N(a)) + 0.5f * fabsf(n.N(a2))) * 0.9f + 0.05f, 0.05f, 0.95f);
}

// Sum of noise terms at frequencies start, start/2, ... down to 1 (at most
// 128 terms, which covers every finite start).
float octave_sum(const Node& n, float octaves, const float3& P, bool absolute)
{
	// octaves is the top frequency, not a count: 4 sums frequencies 4, 2 and 1 with weights 1/4,
	// 1/2 and 1, while 3 sums 3 and 1.5. Below 1 the sum is 0.
	float sum = 0.0f, f = octaves;
	for (int i = 0; i < 128 && f >= 1.0f; i++) {
		const float v = n.N(P * f);
		sum += (absolute ? fabsf(v) : v) / f;
		f *= 0.5f;
	}
	return sum;
}

float wave2d(const Node& n)
{
	const uint4 w1 = n.word[0];
	const float3 v = n.in3(b(n.node.y, 1));
	const float freq = n.in(b(n.node.y, 2), w1.z), phase = n.in(b(n.node.y, 3), w1.w);
	const float u0 = n.in(b(n.node.z, 0), w1.x), v0 = n.in(b(n.node.z, 1), w1.y);
	const float d = sqrtf(fmaxf((v.x - u0) * (v.x - u0) + (v.y - v0) * (v.y - v0), 0.0f));
	return sinf((d + phase) * freq);
}

float3 brick(const Node& n)
{
	const uint4 w1 = n.word[0], w2 = n.word[1];
	const float3 v = n.in3(b(n.node.y, 1));
	const float3 brick_colour = n.in3(b(n.node.y, 2)), mortar_colour = n.in3(b(n.node.y, 3));
	const float bw = n.in(b(n.node.z, 0), w1.x), bh = n.in(b(n.node.z, 1), w1.y), mw = n.in(b(n.node.z, 2), w1.z),
	            turb = n.in(b(n.node.z, 3), w1.w);
	const float soft = n.in(b(n.node.w, 0), w2.x), noise = n.in(b(n.node.w, 1), w2.y),
	            u_off = n.in(b(n.node.w, 2), w2.z), v_off = n.in(b(n.node.w, 3), w2.w);
	const float m = fminf(bw, bh);
	if (!(bw != 0.0f && bh != 0.0f && m != 0.0f)) return make_float3(0, 0, 0);
	// Half the joint, as a share of the smaller side, so joints are equally wide on both axes.
	const float half = 0.5f * m * mw;
	// fmodf keeps the sign, so s and t lie between -1 and 1; the floorf further down brings the
	// place inside the brick to 0 to 1.
	const float s = fmodf(v.x - u_off, 1.0f), t = fmodf(v.y - v_off, 1.0f);
	const float a = s * (1.0f / m), bb = t * (1.0f / m), z0 = -s / m;
	float U = s + turb * n.N(a, bb, z0);
	float V = t + turb * n.N(a + 1.5f, bb + 6.7f, z0 + 3.4f);
	U /= bw;
	V /= bh;
	// Shifts alternate rows by half a brick: V = 1.2 gives 0.6 and shifts, V = 0.4 gives 0.2 and
	// does not.
	if (fmodf(V * 0.5f, 1.0f) > 0.5f) U += 0.5f;
	float x = U - floorf(U), y = V - floorf(V);
	// Taken before x is roughened, so that y's noise does not depend on x's.
	const float L = 10.0f * x, K = 10.0f * y, M = 10.0f - L;
	x += noise * n.N(L, K, M);
	y += noise * n.N(L + 1.5f, (float)((double)K + 6.7), (float)((double)M + 3.4));
	// Joint and softness in units of one brick. With bw 0.5, bh 0.25 and mw 0.1, half is 0.0125,
	// hu 0.025 and hv 0.05. Each difference of steps is 1 inside the brick and 0 in the joint, and
	// the product needs both axes inside.
	const float hu = half / bw, hv = half / bh, wu = soft * hu, wv = soft * hv;
	const float f = (band_step(hu - wu, hu + wu, 2 * wu, x) - band_step(1 - hu - wu, 1 - hu + wu, 2 * wu, x)) *
	                (band_step(hv - wv, hv + wv, 2 * wv, y) - band_step(1 - hv - wv, 1 - hv + wv, 2 * wv, y));
	return mix3(mortar_colour, brick_colour, f);
}

float3 tile(const Node& n)
{
	// The x of the first extra word holds packed bytes, not a float: the slot of v_off, then the
	// shapes of the first and second tile kind.
	const uint4 w1 = n.word[0], w2 = n.word[1], w3 = n.word[2];
	const float3 v = n.in3(b(n.node.y, 1));
	const float3 tile1 = n.in3(b(n.node.y, 2)), tile2 = n.in3(b(n.node.y, 3)), mortar = n.in3(b(n.node.z, 0));
	const float tw0 = n.in(b(n.node.z, 1), w1.y), th0 = n.in(b(n.node.z, 2), w1.z), mt = n.in(b(n.node.z, 3), w1.w);
	const float turb = n.in(b(n.node.w, 0), w2.x), soft = n.in(b(n.node.w, 1), w2.y), noise = n.in(b(n.node.w, 2), w2.z),
	            u_off = n.in(b(n.node.w, 3), w2.w), v_off = n.in(b(w1.x, 0), w3.x);
	const float m = fminf(tw0, th0);
	// These guard the divisions; the zero test below uses the raw sizes, so a smaller side of 0
	// still gives black.
	const float tw = fabsf(tw0) > 1e-7f ? tw0 : 1e-7f, th = fabsf(th0) > 1e-7f ? th0 : 1e-7f;
	if (!(m != 0.0f)) return make_float3(0, 0, 0);
	const float half = 0.5f * m * mt;
	const float s = fmodf(v.x - u_off, 1.0f), t = fmodf(v.y - v_off, 1.0f);
	const float a = s * (1.0f / m), bb = t * (1.0f / m), z0 = -s / m;
	const float U = (s + turb * n.N(a, bb, z0)) / tw;
	const float V = (t + turb * n.N(a + 1.5f, (float)((double)bb + 6.7), (float)((double)z0 + 3.4))) / th;
	const float r = fmodf(V * 0.5f, 1.0f), r2 = fmodf(U * 0.5f, 1.0f);
	// Checkerboard: the second kind lies where U and V fall in opposite halves of their two-tile
	// period. U = 1.2, V = 0.4 gives r2 0.6 and r 0.2, so second; U = 1.2, V = 1.4 gives first.
	const bool second = (r > 0.5f && r2 < 0.5f) || (r < 0.5f && r2 > 0.5f);
	const uint shape_kind = second ? b(w1.x, 2) : b(w1.x, 1);
	const float3 colour = second ? tile2 : tile1;
	const float x = U - floorf(U), y = V - floorf(V);
	const float L = 10.0f * x, K = 10.0f * y;
	const float x2 = x + noise * n.N(L, K, 10.0f - 10.0f * x);
	const float y2 = y + noise * n.N(L + 1.5f, K + 6.7f, -10.0f * x + 13.4f);
	const float hu = half / tw, wu = soft * hu;
	float f;
	// Shape 1 is a round tile: the distance from the centre is scaled to reach 1 at the middle of
	// a side, and the joint is measured by the width alone. Other values give the rectangle.
	if (shape_kind == 1) {
		const float dx = 2.0f * x2 - 1.0f, dy = 2.0f * y2 - 1.0f;
		f = 1.0f - band_step(1 - hu - wu, 1 - hu + wu, 2 * wu, sqrtf(dx * dx + dy * dy));
	}
	else {
		const float hv = half / th, wv = soft * hv;
		f = (band_step(hu - wu, hu + wu, 2 * wu, x2) - band_step(1 - hu - wu, 1 - hu + wu, 2 * wu, x2)) *
		    (band_step(hv - wv, hv + wv, 2 * wv, y2) - band_step(1 - hv - wv, 1 - hv + wv, 2 * wv, y2));
	}
	return mix3(mortar, colour, f);
}

float3 weave(const Node& n)
{
	const uint4 w1 = n.word[0], w2 = n.word[1];
	const float3 v = n.in3(b(n.node.y, 1));
	const float3 c1 = n.in3(b(n.node.y, 2)), c2 = n.in3(b(n.node.y, 3)), base = n.in3(b(n.node.z, 0));
	const float U = v.x * n.in(b(n.node.z, 1), w1.x), V = v.y * n.in(b(n.node.z, 2), w1.y);
	const float bias = n.in(b(n.node.w, 0), w1.w), gain = n.in(b(n.node.w, 1), w2.x);
	// The exponents of bias_curve and gain_curve, worked out once for both thread directions.
	const float eb = logf(bias > 0.0f ? bias : 1e-5f) * -1.44269502f;
	const float eg = logf(1.0f - gain > 0.0f ? 1.0f - gain : 1e-5f) * -1.44269502f;
	auto G = [eg](float x) {
		return x < 0.5f ? 0.5f * guarded_pow(2.0f * x, eg) : 1.0f - 0.5f * guarded_pow(2.0f - 2.0f * x, eg);
	};
	const float two_pi = 6.28318548f;
	float fu = fmodf(U, 1.0f), V1 = V;
	// Threads in the second half of the U period run half a period later in V, which makes them
	// alternate over and under.
	if (fu > 0.5f) {
		fu -= 0.5f;
		V1 = V + 0.5f;
	}
	const float a1 = fmodf(V1, 1.0f), s1 = sinf(two_pi * fu);
	const float k1 = G(powf(s1 * s1, eb)) * guarded_pow(0.5f * sinf(two_pi * a1) + 0.5f, 0.65f);
	float fv = fmodf(V, 1.0f);
	// Set half a period against the first direction, so one thread is high where the other is low.
	// At U = V = 0.25 the first has wave factor 1 and the second 0; at U = 0.75, V = 0.25 it is
	// the other way round.
	const float U2 = fv > 0.5f ? U + 1.0f : U + 0.5f;
	if (fv > 0.5f) fv -= 0.5f;
	const float a2 = fmodf(U2, 1.0f), s2 = sinf(two_pi * fv);
	const float k2 = G(powf(s2 * s2, eb)) * guarded_pow(0.5f * sinf(two_pi * a2) + 0.5f, 0.65f);
	bool first;
	if (k1 > 0.1f && k2 < 0.1f) first = true;
	else if (k1 < 0.1f && k2 > 0.1f) first = false;
	else first = k1 > k2;
	const float3 rest = base * (1.0f - k1 - k2);
	return first ? rest + c1 * k1 : rest + c2 * k2;
}

// One axis of the fractal sum: coordinate from the vector (with offset) or
// from a linked index.
bool fractal_axis(const Node& n, uint slot, float xi, float offset, float v, float* X)
{
	// xi is the node's constant and divides even when the index is linked; a linked index takes
	// the place of both coordinate and offset. A zero xi cannot divide, and the caller then
	// returns 0 for the whole texture.
	if (!(xi != 0.0f)) return false;
	*X = (slot == SVM_SLOT_NONE) ? (offset + INCH * v) / xi : n.stack[slot] * 0.1f / (xi * xi);
	return true;
}

float fractal_sum(const Node& n)
{
	const uint4 w1 = n.word[0], w2 = n.word[1], w3 = n.word[2];
	const float3 v = n.in3(b(n.node.y, 1));
	const float ox = n.in(b(n.node.w, 1), w2.w), oy = n.in(b(n.node.w, 2), w3.x), oz = n.in(b(n.node.w, 3), w3.y);
	float3 P;
	if (!fractal_axis(n, b(n.node.y, 2), __uint_as_float(w1.x), ox, v.x, &P.x) ||
	    !fractal_axis(n, b(n.node.y, 3), __uint_as_float(w1.y), oy, v.y, &P.y) ||
	    !fractal_axis(n, b(n.node.z, 0), __uint_as_float(w1.z), oz, v.z, &P.z))
		return 0.0f;
	P.w = 0.0f;
	const float octaves = n.in(b(n.node.z, 1), w1.w);
	// With no octave to sum, 0.5 is what a sum of 0 would give.
	const float value = octaves >= 1.0f ? 0.5f * octave_sum(n, octaves, P, false) + 0.5f : 0.5f;
	return shape(value, n.in(b(n.node.z, 2), w2.x), n.in(b(n.node.z, 3), w2.y), n.in(b(n.node.w, 0), w2.z));
}

float fbm(const Node& n)
{
	const uint4 w1 = n.word[0], w2 = n.word[1], w3 = n.word[2], w4 = n.word[3];
	const float3 v = n.in3(b(n.node.y, 1));
	const uint idx_slot[3] = {b(n.node.y, 2), b(n.node.y, 3), b(n.node.z, 0)};
	const float idx[3] = {__uint_as_float(w2.x), __uint_as_float(w2.y), __uint_as_float(w2.z)};
	const float off[3] = {n.in(b(w1.x, 0), w4.y), n.in(b(w1.x, 1), w4.z), n.in(b(w1.x, 2), w4.w)};
	const float vin[3] = {v.x, v.y, v.z};
	float c[3];
	for (int a = 0; a < 3; a++) {
		if (!(idx[a] != 0.0f)) return 0.0f;
		c[a] = (idx_slot[a] == SVM_SLOT_NONE) ? INCH * vin[a] / idx[a] : n.stack[idx_slot[a]] / (idx[a] * idx[a]) * 0.1f;
		// Unlike in fractal_axis, the offset is added after the division, and to a linked index
		// too.
		c[a] += off[a];
	}
	float3 P = make_float3(c[0], c[1], c[2]);
	const float H = n.in(b(n.node.w, 1), w3.w), lac = n.in(b(n.node.w, 2), w4.x);
	const float oct = clamp_f(n.in(b(n.node.z, 1), w2.w), 1.0f, 27.0f);
	float freq = 1.0f, sum = 0.0f;
	// oct 2 sums two terms; 2.5 runs i = 1 to 3 and then adds half of the fourth. freq and P move
	// on after a term has been accepted, so after a break on a bad sum they still belong to the
	// rejected term.
	for (int i = 1;; i++) {
		const float s2 = sum + n.N(P) * guarded_pow(freq, -H);
		if (!(s2 < FLT_BIG && s2 > -FLT_BIG)) break;
		freq *= lac;
		P = P * lac;
		sum = s2;
		if (!(oct > (float)i)) break;
	}
	/* The part octave is the term that would come next; when the terms ran
	 * out of numbers (a gap of 0 or one that overflows), that term is no
	 * number either and the sum stays as it was kept. */
	const float r = oct - truncf(oct);
	if (r != 0.0f) {
		const float s2 = sum + r * guarded_pow(freq, -H) * n.N(P);
		if (s2 < FLT_BIG && s2 > -FLT_BIG) sum = s2;
	}
	const float value = b(n.node.w, 3) != 0 ? 0.5f * sum + 0.5f : sum;
	return shape(value, n.in(b(n.node.z, 2), w3.x), n.in(b(n.node.z, 3), w3.y), n.in(b(n.node.w, 0), w3.z));
}

float turbulence(const Node& n)
{
	const uint4 w1 = n.word[0], w2 = n.word[1], w3 = n.word[2];
	float3 P = n.in3(b(n.node.y, 1)) * INCH;
	const float ix = n.in(b(n.node.y, 2), w1.x), iy = n.in(b(n.node.y, 3), w1.y), iz = n.in(b(n.node.z, 0), w1.z);
	// An index of 0 leaves its axis undivided here, where fractal_sum and fbm return 0.
	if (ix != 0.0f) P.x /= ix;
	if (iy != 0.0f) P.y /= iy;
	if (iz != 0.0f) P.z /= iz;
	P = P + make_float3(n.in(b(n.node.w, 1), w2.w), n.in(b(n.node.w, 2), w3.x), n.in(b(n.node.w, 3), w3.y));
	const float octaves = n.in(b(n.node.z, 1), w1.w);
	float value = octaves >= 1.0f ? 0.9f * octave_sum(n, octaves, P, true) + 0.05f : 0.05f;
	value = clamp_f(value, 0.05f, 0.95f);
	return shape(value, n.in(b(n.node.z, 2), w2.x), n.in(b(n.node.z, 3), w2.y), n.in(b(n.node.w, 0), w2.z));
}

float value_noise(const Node& n)
{
	const uint4 w1 = n.word[0], w2 = n.word[1];
	const float3 v = n.in3(b(n.node.y, 1));
	const uint slots[3] = {b(n.node.y, 2), b(n.node.y, 3), b(n.node.z, 0)};
	const float defaults[3] = {__uint_as_float(w1.x), __uint_as_float(w1.y), __uint_as_float(w1.z)};
	const float vin[3] = {v.x, v.y, v.z};
	int cell[3];
	for (int a = 0; a < 3; a++) {
		const float xi = defaults[a] != 0.0f ? defaults[a] : 0.001f;
		const float X = slots[a] == SVM_SLOT_NONE ? 393.700745f * vin[a] / xi : n.stack[slots[a]] / (xi * xi);
		// The remainder keeps the sign, so cells run from -255 to 255; the sums below drop the
		// sign before masking.
		cell[a] = float_to_int_sat(X * 1000.0f) % 256;
	}
	const int bc = cell[1] + cell[2], ac = cell[0] + cell[2];
	// A 16-bit table index: cells 3, 5, 7 give bc 12 and ac 10, so 12 * 256 + 10 = 3082.
	const uint index = (uint)(((bc < 0 ? -bc : bc) & 255) << 8) | (uint)((ac < 0 ? -ac : ac) & 255);
	const float lo = n.in(b(n.node.z, 1), w1.w), hi = n.in(b(n.node.z, 2), w2.x);
	const float r = index < n.kg->tr_noise1d.width ? n.kg->tr_noise1d.data[index] : 0.0f;
	return lo + (hi - lo) * r;
}

// The bytes of a cell's random triple in the order its selector picks.
float3 lut_triple(float ra, float rb, float rc)
{
	const int sel = rndLUT[float_to_int_sat(ra + rb + rc) & 255] % 3;
	if (sel == 0) return make_float3(ra, rb, rc);
	if (sel == 1) return make_float3(rc, ra, rb);
	return make_float3(rb, rc, ra);
}

float lut(float x)
{
	return (float)rndLUT[float_to_int_sat(x) & 255];
}

float3 cellular(const Node& n)
{
	const uint4 w1 = n.word[0], w2 = n.word[1];
	const float3 v = n.in3(b(n.node.y, 1));
	const float3 colour1 = n.in3(b(n.node.y, 2)), colour2 = n.in3(b(n.node.y, 3));
	const float i1 = n.in(b(n.node.z, 0), w1.x), i2 = n.in(b(n.node.z, 1), w1.y);
	const float sx = n.in(b(n.node.z, 2), w1.z), sy = n.in(b(n.node.z, 3), w1.w), sz = n.in(b(n.node.w, 0), w2.x);
	const float jitter = n.in(b(n.node.w, 1), w2.y), turb = n.in(b(n.node.w, 2), w2.z);
	// A plain integer, not float bits; anything outside 1 to 5 counts as 1.
	const int mode_raw = (int)w2.w;
	const int mode = (mode_raw >= 1 && mode_raw <= 5) ? mode_raw : 1;
	if (!(sx != 0.0f && sy != 0.0f && sz != 0.0f)) return make_float3(0, 0, 0);
	float3 p = make_float3(INCH * v.x / (5.0f * sx), INCH * v.y / (5.0f * sy), INCH * v.z / (5.0f * sz));
	// Each line sees the p that the line before has changed, so their order is part of the
	// pattern.
	p.x += turb * n.N(p);
	p.y += turb * n.N(p);
	p.z += turb * n.N(p);
	// Squared distances to the nearest and second nearest feature points; the roots are taken
	// after the search.
	float F1 = 1000.0f, F2 = 1000.0f;
	float3 q1 = make_float3(0, 0, 0), q2 = make_float3(0, 0, 0);
	for (int i = -1; i <= 1; i++)
		for (int j = -1; j <= 1; j++)
			for (int k = -1; k <= 1; k++) {
				const float cx = floorf(p.x) + 0.5f + (float)i, cy = floorf(p.y) + 0.5f + (float)j,
				            cz = floorf(p.z) + 0.5f + (float)k;
				// Hashes the cell's centre, so queries from neighbouring cells find the same
				// feature point: 0.5 gives 5000, masked 136, and 1.5 gives 15000, masked 152.
				const float3 f = lut_triple(lut(cx * 10000.0f), lut(cy * 10000.0f), lut(cz * 10000.0f));
				// f / 256 is below 1, so jitter 1 moves the point by at most half a cell on each
				// axis.
				const float3 q = make_float3(cx, cy, cz) + (f / 256.0f - make_float3(0.5f, 0.5f, 0.5f)) * jitter;
				const float d = dot(q - p, q - p);
				if (d < F1) {
					F2 = F1;
					q2 = q1;
					F1 = d;
					q1 = q;
				}
				else if (d < F2) {
					F2 = d;
					q2 = q;
				}
			}
	const float d1 = sqrtf(fmaxf(F1, 0.0f)), d2 = sqrtf(fmaxf(F2, 0.0f));
	float t;
	switch (mode) {
		case 2: {
			// A line of even width between cells: multiplying by d1 + d2 turns the test into F2 -
			// F1 <= 0.5 * i2 * |q1 - q2|, which holds within i2 / 4 of the plane midway between
			// the two points. i2 = 0.2 marks places up to 0.05 away.
			const float r = len(q1 - q2) / (len(p - q1) + len(p - q2));
			t = (d2 - d1 <= 0.5f * i2 * r) ? 1.0f : 0.0f;
			break;
		}
		case 3: t = d1; break;
		case 4: t = d2; break;
		case 5: t = 1.0f; break;
		default: t = d2 - d1; break;
	}
	const float tt = t * i1;
	if (b(n.node.w, 3) == 0) return colour1 * tt + colour2 * (i2 - tt);
	// Keyed by the nearest feature point, so a whole cell shares one set of bytes.
	const float3 bytes = lut_triple(lut(q1.x * 10000.0f + 100000.0f), lut(q1.y * 10000.0f), lut(q1.z * 10000.0f));
	float3 c = bytes * (tt / 256.0f);
	if (mode <= 4) c = c + colour2 * (i2 - tt);
	return c;
}

float3 clouds(const Node& n)
{
	const uint4 w1 = n.word[0], w2 = n.word[1];
	const float3 v = n.in3(b(n.node.y, 1));
	const float3 sky = n.in3(b(n.node.y, 2)), cloud = n.in3(b(n.node.y, 3));
	const float scale = n.in(b(n.node.z, 0), w1.x);
	if (!(scale != 0.0f)) return make_float3(0, 0, 0);
	const float3 off = make_float3(n.in(b(n.node.w, 1), w2.y), n.in(b(n.node.w, 2), w2.z), n.in(b(n.node.w, 3), w2.w));
	float3 P = (v * INCH + off) * (0.2f / scale);
	const float c = clamp_f(n.in(b(n.node.z, 1), w1.y), 1.0f, 27.0f);
	float freq = 1.0f, sum = 0.0f;
	for (int i = 1;; i++) {
		// Amplitude falls as one over the root of the frequency; terms are counted as in fbm.
		const float s2 = sum + n.N(P) / sqrtf(freq);
		if (!(s2 < FLT_BIG && s2 > -FLT_BIG)) break;
		P = P * 2.0f;
		freq *= 2.0f;
		sum = s2;
		if (!(c > (float)i)) break;
	}
	const float r = c - truncf(c);
	if (r != 0.0f) sum += r * n.N(P) / sqrtf(freq);
	float value = shape(0.5f * sum + 0.5f, n.in(b(n.node.z, 2), w1.z), n.in(b(n.node.z, 3), w1.w),
	                    n.in(b(n.node.w, 0), w2.x));
	return mix3(sky, cloud, clamp_f(value, 0.0f, 1.0f));
}

float3 spots(const Node& n)
{
	const uint4 w1 = n.word[0];
	const float3 v = n.in3(b(n.node.y, 1));
	const float size = n.in(b(n.node.z, 0), w1.x), soft = n.in(b(n.node.z, 1), w1.y), thr = n.in(b(n.node.z, 2), w1.z);
	if (!(size != 0.0f)) return make_float3(0, 0, 0);
	const float3 P = v * (INCH / size);
	const float t = turbulence2(n, P, P * 2.0f);
	// The first colour below thr - soft, the second from thr on; soft 0 makes a hard edge.
	return mix3(n.in3(b(n.node.y, 2)), n.in3(b(n.node.y, 3)), band_step(thr - soft, thr, soft, t));
}

// Smooth step from lo to hi with its scale and shift written out.
float marble_band(float lo, float hi, float k, float m, float x)
{
	if (!(x >= lo)) return 0.0f;
	if (x >= hi) return 1.0f;
	// k and m stand for 1 / (hi - lo) and lo / (hi - lo): for 0.4 to 0.6 they are about 5 and 2,
	// so x = 0.5 gives u = 0.5.
	const float u = x * k - m;
	return u * u * (3.0f - 2.0f * u);
}

float3 marble(const Node& n)
{
	const uint4 w1 = n.word[0];
	const float scale = n.in(b(n.node.z, 0), w1.x), turb = n.in(b(n.node.z, 1), w1.y);
	const float s = scale != 0.0f ? 9.84251881f / scale : 0.000984251848f;
	const float3 P = n.in3(b(n.node.y, 1)) * s;
	const float d = 0.25f * turb * turbulence3(n, P);
	const float3 Q = P + make_float3(d, d, d);
	const float e = turb * turbulence3(n, Q * 4.0f);
	auto frac = [](float x) { return x - floorf(x); };
	const float fa = frac(4.0f * Q.x + e), fb = frac(4.0f * Q.y + e), fc = frac(4.0f * Q.z + e);
	// Each pair of bands is a bump: the one for fa rises over 0.4 to 0.6, stays at 1 and falls
	// over 0.8 to 1; those for fb and fc peak at 0.7. Together they can reach 3, and mix3 does not
	// clamp.
	const float f = (marble_band(0.4f, 0.6f, 4.99999952f, 1.99999988f, fa) -
	                 marble_band(0.8f, 1.0f, 5.00000048f, 4.00000048f, fa)) +
	                (marble_band(0.625f, 0.7f, 13.3333359f, 8.33333492f, fb) -
	                 marble_band(0.7f, 0.775f, 13.3333359f, 9.33333492f, fb)) +
	                (marble_band(0.625f, 0.7f, 13.3333359f, 8.33333492f, fc) -
	                 marble_band(0.7f, 0.775f, 13.3333359f, 9.33333492f, fc));
	return mix3(n.in3(b(n.node.y, 2)), n.in3(b(n.node.y, 3)), f);
}

float3 granite(const Node& n)
{
	const uint4 w1 = n.word[0];
	const float3 v = n.in3(b(n.node.y, 1));
	const float scale = n.in(b(n.node.z, 0), w1.x), shades = n.in(b(n.node.z, 1), w1.y),
	            balance = n.in(b(n.node.z, 2), w1.z);
	if (!(scale != 0.0f && shades != 0.0f)) return make_float3(0, 0, 0);
	const float3 A = v * INCH;
	const float t1 = turbulence2(n, A, v * 78.7401505f);
	const float k = 10.0f / scale;
	// The first turbulence takes the place of the third coordinate in the second.
	const float t2 = turbulence2(n, make_float3(k * A.x, k * A.y, k * t1), make_float3(2 * k * A.x, 2 * k * A.y, 2 * k * t1));
	// Rounds to steps of 1 / shades: t2 0.6, balance 0.5 and shades 4 give floor(2.9) / 4 = 0.5.
	const float g = floorf((t2 + 0.5f - balance) * shades + 0.5f) / shades;
	return mix3(n.in3(b(n.node.y, 2)), n.in3(b(n.node.y, 3)), g);
}

float3 wood(const Node& n)
{
	const uint4 w1 = n.word[0];
	const float3 v = n.in3(b(n.node.y, 1));
	// The node's constants scale the inputs as well as being their defaults, so an unlinked 2
	// gives S = 4.
	const float ds = __uint_as_float(w1.x), dt = __uint_as_float(w1.y);
	const float S = n.in(b(n.node.z, 0), w1.x) * ds, T = n.in(b(n.node.z, 1), w1.y) * dt;
	if (!(S != 0.0f)) return make_float3(0, 0, 0);
	const float3 P = v * 393.700745f;
	const float r = sqrtf(P.x * P.x + P.y * P.y);
	const float u = ((8.0f * n.N(v * 49.2125931f) + n.N(P)) * T + r) / S;
	const float f = u - floorf(u);
	// The ring profile climbs to 1 at f = 0.8 and stays there until bb, rising from 0.83 to 1,
	// takes it back to 0. f = 0.4 gives 0.25 * 2 = 0.5.
	const float a = f < 0.0f ? 0.0f : (f < 0.8f ? (1.25f * f) * (1.25f * f) * (3.0f - 2.5f * f) : 1.0f);
	float bb;
	if (f < 0.83f) bb = 0.0f;
	else if (f >= 1.0f) bb = 1.0f;
	else {
		const float w = f * 5.88235235f - 4.88235235f;
		bb = w * w * (3.0f - 2.0f * w);
	}
	return mix3(n.in3(b(n.node.y, 2)), n.in3(b(n.node.y, 3)), a - bb);
}

float wave3d(const Node& n)
{
	const uint4 w1 = n.word[0], w2 = n.word[1];
	// Scaled before the distance is taken, so the centre is in the scaled units.
	const float3 v = n.in3(b(n.node.y, 1)) * 393.700745f;
	const float x = n.in(b(n.node.y, 2), w1.x), y = n.in(b(n.node.y, 3), w1.y), z = n.in(b(n.node.z, 0), w1.z);
	const float freq = n.in(b(n.node.z, 1), w1.w), phase = n.in(b(n.node.z, 2), w2.x);
	const float d = sqrtf(fmaxf((v.x - x) * (v.x - x) + (v.y - y) * (v.y - y) + (v.z - z) * (v.z - z), 0.0f));
	return sinf((d + phase) * freq);
}

// Words of each opcode from 74 and whether its output is a colour.
struct DravoLayout {
	int words;
	bool colour;
};
// Indexed by opcode minus 74, in the same order as kinds_of in the check. The word counts include
// the node's own word.
const DravoLayout dravo_layouts[15] = {{2, false}, {3, true}, {4, true}, {3, true},  {4, false},
                                       {5, false}, {4, false}, {3, false}, {3, true}, {3, true},
                                       {2, true},  {2, true},  {2, true},  {2, true}, {3, false}};

}  // namespace

bool svm_dravo_node(const KernelGlobals* kg, float* stack, uint4 node, int* offset)
{
	if (node.x < SVM_DRAVO_WAVE2D || node.x > SVM_DRAVO_WAVE3D) return false;
	const DravoLayout& layout = dravo_layouts[node.x - SVM_DRAVO_WAVE2D];
	Node n{kg, stack, node, {}};
	for (int i = 0; i + 1 < layout.words; i++) n.word[i] = svm_node_at(kg, *offset + i);
	*offset += layout.words - 1;
	const uint out = b(node.y, 0);
	// Comes after the offset has moved: returning earlier would make the loop run the extra words
	// as nodes.
	if (out == SVM_SLOT_NONE) return true;
	switch (node.x) {
		case SVM_DRAVO_WAVE2D: stack[out] = wave2d(n); break;
		case 75: stack_store_float3(stack, out, brick(n)); break;
		case 76: stack_store_float3(stack, out, tile(n)); break;
		case 77: stack_store_float3(stack, out, weave(n)); break;
		case 78: stack[out] = fractal_sum(n); break;
		case 79: stack[out] = fbm(n); break;
		case 80: stack[out] = turbulence(n); break;
		case 81: stack[out] = value_noise(n); break;
		case 82: stack_store_float3(stack, out, cellular(n)); break;
		case 83: stack_store_float3(stack, out, clouds(n)); break;
		case 84: stack_store_float3(stack, out, spots(n)); break;
		case 85: stack_store_float3(stack, out, marble(n)); break;
		case 86: stack_store_float3(stack, out, granite(n)); break;
		case 87: stack_store_float3(stack, out, wood(n)); break;
		case SVM_DRAVO_WAVE3D: stack[out] = wave3d(n); break;
	}
	return true;
}

int svm_dravo_node_check(const uint4* w, size_t avail, const char** error)
{
	const uint4 n = w[0];
	if (n.x < SVM_DRAVO_WAVE2D || n.x > SVM_DRAVO_WAVE3D) return 0;
	const DravoLayout& layout = dravo_layouts[n.x - SVM_DRAVO_WAVE2D];
	// Has to come before the reads of w[1] further down.
	if ((size_t)layout.words > avail) {
		if (error) *error = "texture node runs past the end of the program array";
		return -1;
	}
	auto opt1 = svm_opt1_ok;
	auto in3 = svm_slot3_ok;
	/* Every operand byte by kind: 1 an optional float slot, 3 a colour or
	 * vector slot, 0 no slot. The output (byte 0) is checked first. */
	static const signed char kinds_of[15][12] = {
	    {0, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, /* wave2d */
	    {0, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, /* brick */
	    {0, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1}, /* tile */
	    {0, 3, 3, 3, 3, 1, 1, 1, 1, 1, 0, 0}, /* weave */
	    {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, /* fractal sum */
	    {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, /* fBm: w.b3 is a flag */
	    {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, /* turbulence */
	    {0, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, /* noise */
	    {0, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0}, /* cellular: w.b3 is a flag */
	    {0, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, /* clouds */
	    {0, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0}, /* spots */
	    {0, 3, 3, 3, 1, 1, 0, 0, 0, 0, 0, 0}, /* marble */
	    {0, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0}, /* granite */
	    {0, 3, 3, 3, 1, 1, 0, 0, 0, 0, 0, 0}, /* wood */
	    {0, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, /* wave3d */
	};
	const signed char* kinds = kinds_of[n.x - SVM_DRAVO_WAVE2D];
	bool ok = layout.colour ? (b(n.y, 0) == SVM_SLOT_NONE || in3(b(n.y, 0))) : opt1(b(n.y, 0));
	const uint ops[3] = {n.y, n.z, n.w};
	// Operand i is byte i % 4 of y, z or w, so 5 is byte 1 of z. Bytes of kind 0, such as flags,
	// are not checked.
	for (int i = 1; i < 12 && ok; i++) {
		const uint s = b(ops[i / 4], i % 4);
		if (kinds[i] == 3) ok = in3(s);
		else if (kinds[i] == 1) ok = opt1(s);
	}
	/* Slots packed into the first extra word: V_Offset of the tile, the
	 * offsets of fBm. */
	if (ok && n.x == 76) ok = opt1(b(w[1].x, 0));
	if (ok && n.x == 79) ok = opt1(b(w[1].x, 0)) && opt1(b(w[1].x, 1)) && opt1(b(w[1].x, 2));
	if (!ok) {
		if (error) *error = "texture node uses a stack slot out of range";
		return -1;
	}
	return layout.words;
}

}  // namespace zav
