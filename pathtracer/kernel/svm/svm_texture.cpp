/*
 * Evaluates procedural texture nodes on a float stack: inputs are read from the slots packed in
 * the node's bytes, a pure function computes the pattern, and the result goes back to the output
 * slots. Constants too large for the node sit in the words after it, and *offset has to move past
 * exactly those words or the next node is decoded from the wrong place. The checker at the end
 * repeats the same word counts and slot layout, so a change to a node's encoding must be made in
 * both switches.
 */
#include "kernel/svm/svm_texture.h"

#include <cmath>

#include "kernel/kernel_math.h"
#include "kernel/svm/svm.h"
#include "kernel/svm/svm_noise.h"

namespace zav {

namespace {

uint b(uint v, int i)
{
	return svm_unpack_byte(v, i);
}

float f_of(uint v)
{
	return __uint_as_float(v);
}

float input(const float* stack, uint slot, uint default_bits)
{
	return stack_load_float_default(stack, slot, default_bits);
}

// An output slot of SVM_SLOT_NONE means the result is not wanted; it must never be used as an
// index.
void out1(float* stack, uint slot, float f)
{
	if (slot != SVM_SLOT_NONE) stack[slot] = f;
}

void out3(float* stack, uint slot, const float3& c)
{
	if (slot != SVM_SLOT_NONE) stack_store_float3(stack, slot, c);
}

/* Sky */

void svm_sky(const KernelGlobals* kg, float* stack, uint4 node, int* offset)
{
	// The eight words unpack to the sun's azimuth and zenith at 0 and 1, one scale per channel at
	// 2 to 4, and three runs of nine coefficients from 5 on: 5 + 3 * 9 = 32 floats.
	float data[32];
	for (int i = 0; i < 8; i++) {
		const uint4 w = svm_node_at(kg, *offset + i);
		data[4 * i] = f_of(w.x);
		data[4 * i + 1] = f_of(w.y);
		data[4 * i + 2] = f_of(w.z);
		data[4 * i + 3] = f_of(w.w);
	}
	*offset += 8;
	const float sun_azimuth = data[0], sun_zenith = data[1];
	const float* scale = &data[2];
	const float3 d = stack_load_float3(stack, node.y);
	// Rounding can push the y of a unit vector just past 1, where acosf would return not-a-number,
	// hence the clamp; gamma below needs it too.
	const float theta = acosf(clamp_f(d.y, -1.0f, 1.0f));
	const float phi = atan2f(d.x, d.z);
	// Spherical law of cosines for the angle between the view direction and the sun.
	const float cos_gamma_raw =
	    sinf(sun_zenith) * sinf(theta) * cosf(sun_azimuth - phi) + cosf(sun_zenith) * cosf(theta);
	const float gamma = acosf(clamp_f(cos_gamma_raw, -1.0f, 1.0f));
	// The angle is capped a little short of pi/2, so c stays near 0.001 or above. Without the cap
	// the division by c would blow up at the horizon, and directions below it would flip the sign
	// of the exponent.
	const float c = cosf(fminf(theta, 1.5697963f));
	const float cg = cosf(gamma);
	float F[3];
	for (int k = 0; k < 3; k++) {
		const float* co = &data[5 + 9 * k];
		// Mode 0 uses only the first five of the nine coefficients; the other mode uses all of
		// them. The stride stays nine in both, so the data layout does not depend on the mode.
		if (node.w == 0) {
			F[k] = (1.0f + co[0] * expf(co[1] / c)) * (1.0f + co[2] * expf(co[3] * gamma) + co[4] * cg * cg);
		}
		else {
			const float I = co[8];
			const float mie = (1.0f + cg * cg) / powf(1.0f + I * I - 2.0f * I * cg, 1.5f);
			F[k] = (1.0f + co[0] * expf(co[1] / (c + 0.01f))) *
			       (co[2] + co[3] * expf(co[4] * gamma) + co[5] * cg * cg + co[6] * mie + co[7] * sqrtf(c));
		}
	}
	float X, Y, Z;
	float k = 1.0f;
	if (node.w == 0) {
		// In mode 0 the three channels are luminance Y and the chromaticities x and y, which have
		// to be expanded to XYZ. With x = y = 0.3 and Y = 1, X is 1 and Z is 0.4 / 0.3 = 1.333. A
		// zero y would divide by zero, so X and Z become 0.
		Y = scale[0] * F[0];
		const float x = scale[1] * F[1], y = scale[2] * F[2];
		X = (y != 0.0f) ? x / y * Y : 0.0f;
		Z = (y != 0.0f && Y != 0.0f) ? (1.0f - x - y) / y * Y : 0.0f;
	}
	else {
		X = scale[0] * F[0];
		Y = scale[1] * F[1];
		Z = scale[2] * F[2];
		k = 0.009199393f;
	}
	// XYZ to linear RGB with the sRGB primaries. Colours outside that gamut keep their negative
	// components, as nothing is clamped here.
	const float3 rgb = make_float3(3.240479f * X - 1.53715f * Y - 0.498535f * Z,
	                               -0.969256f * X + 1.875991f * Y + 0.041556f * Z,
	                               0.055648f * X - 0.204043f * Y + 1.057311f * Z) *
	                   k;
	stack_store_float3(stack, node.z, rgb);
}

/* Gradient */

float gradient(int type, const float3& p)
{
	// Results may leave [0, 1], as types 0 and 3 do; the gradient opcode clamps them afterwards.
	switch (type) {
		case 0: return p.x;
		case 1: {
			// Negative x is cut to 0 first, otherwise the square would rise again on the other
			// side of the origin.
			const float r = fmaxf(p.x, 0.0f);
			return r * r;
		}
		case 2: {
			const float r = clamp_f(p.x, 0.0f, 1.0f);
			return r * r * (3.0f - 2.0f * r);
		}
		case 3: return (p.x + p.y) * 0.5f;
		// The factor is 1 / (2 pi), so a full turn spans 0 to 1 with the positive x axis at 0.5;
		// the point (0, 1) gives 0.25 + 0.5 = 0.75.
		case 4: return atan2f(p.y, p.x) * 0.15915494f + 0.5f;
		case 5: {
			// Falls to 0 at distance 1 from the origin and stays there; at distance 0.5 this gives
			// 0.25, while the linear type 6 gives 0.5.
			const float r = fmaxf(1.0f - len(p), 0.0f);
			return r * r;
		}
		case 6: return fmaxf(1.0f - len(p), 0.0f);
		default: return 0.0f;
	}
}

/* Voronoi */

// The integer part of a coordinate as a float. Beyond the 32-bit integers
// the coordinate is whole and its own integer part: the saturated one lies
// so far off that no feature point of its cells would be near.
float cell_base(float f)
{
	float unused;
	return fabsf(f) < 2147483648.0f ? (float)lattice_floor(f, &unused) : f;
}

void voronoi(const float3& p, float* distance, float3* nearest)
{
	const float X = cell_base(p.x), Y = cell_base(p.y), Z = cell_base(p.z);
	*distance = 1e10f;
	*nearest = make_float3(0, 0, 0);
	// Each cell owns one feature point, displaced inside it by the hash, so the nearest one to p
	// may lie in a neighbouring cell. The search covers the 27 cells around p.
	for (int i = -1; i <= 1; i++)
		for (int j = -1; j <= 1; j++)
			for (int k = -1; k <= 1; k++) {
				const float3 cell = make_float3(X + (float)i, Y + (float)j, Z + (float)k);
				const float3 q = cell + cell_offset3(cell);
				const float3 v = p - q;
				// The squared distance is compared and also returned; no root is taken, so a point
				// 0.5 away reports 0.25.
				const float d = dot(v, v);
				// A not-a-number distance fails this test, so such a p leaves the starting values:
				// 1e10 and the origin.
				if (d < *distance) {
					*distance = d;
					*nearest = q;
				}
			}
}

/* Musgrave */

float musgrave(int type, float3 p, float dimension, float lacunarity, float detail, float offset, float gain)
{
	detail = clamp_f(detail, 0.0f, 16.0f);
	// Keeps the base of powf above zero, so a zero or negative lacunarity cannot produce an
	// infinite or undefined weight.
	lacunarity = fmaxf(lacunarity, 1e-5f);
	const float H = fmaxf(dimension, 1e-5f);
	// Amplitude ratio from one octave to the next: lacunarity 2 with dimension 1 gives 0.5, so
	// each octave counts half as much as the one before.
	const float w = powf(lacunarity, -H);
	const int n = (int)detail;
	const float r = detail - floorf(detail);
	auto N = signed_gradient_noise;
	float v = 0.0f, a = 1.0f;
	switch (type) {
		case 0:
			// Octaves multiply here, so the start is 1 and a detail of 0 returns 1. In type 1 they
			// add up from 0.
			v = 1.0f;
			for (int i = 0; i < n; i++) {
				v *= a * N(p) + 1.0f;
				a *= w;
				p = p * lacunarity;
			}
			// The fractional octave fades the next one in: detail 2.5 applies two full octaves and
			// half the strength of a third, so the pattern changes smoothly with detail.
			if (r != 0.0f) v *= r * a * N(p) + 1.0f;
			return v;
		case 1:
			for (int i = 0; i < n; i++) {
				v += N(p) * a;
				a *= w;
				p = p * lacunarity;
			}
			if (r != 0.0f) v += r * a * N(p);
			return v;
		case 2: {
			// Types 2, 3 and 4 take the first octave outside their loop, so it is present even
			// when detail is 0; that is why those loops start at 1 with the amplitude already at
			// w.
			v = N(p) + offset;
			float g = gain * v;
			p = p * lacunarity;
			a = w;
			// g carries the weight left by the octaves so far. Once it drops to 0.001 the rest
			// would hardly show and the loop ends; the cap at 1 stops a large gain from making the
			// sum run away.
			for (int i = 1; g > 0.001f && i < n; i++) {
				g = fminf(g, 1.0f);
				const float s = (N(p) + offset) * a;
				a *= w;
				v += g * s;
				g *= gain * s;
				p = p * lacunarity;
			}
			if (r != 0.0f) v += r * (N(p) + offset) * a;
			return v;
		}
		case 3: {
			// Ridges form where the noise crosses zero: with offset 1, noise 0 gives 1 and noise
			// 0.5 or -0.5 gives 0.25 after squaring.
			float s = offset - fabsf(N(p));
			s *= s;
			v = s;
			a = w;
			for (int i = 1; i < n; i++) {
				p = p * lacunarity;
				// The previous octave's signal weighs this one, so detail gathers on the ridges
				// and the valleys stay smooth. It must be taken before s is overwritten.
				const float g = clamp_f(s * gain, 0.0f, 1.0f);
				s = offset - fabsf(N(p));
				s = s * s * g;
				v += s * a;
				a *= w;
			}
			// Only whole octaves count for this type: detail 2.7 gives the same as 2.
			return v;
		}
		case 4: {
			v = offset + N(p);
			p = p * lacunarity;
			a = w;
			for (int i = 1; i < n; i++) {
				// Each octave is scaled by the sum so far, so low areas gain little detail and
				// high ones much.
				v += (N(p) + offset) * a * v;
				a *= w;
				p = p * lacunarity;
			}
			if (r != 0.0f) v += r * (N(p) + offset) * a * v;
			return v;
		}
		default: return 0.0f;
	}
}

/* Wave and magic */

// Length of a vector of finite components: beyond about 1.8e19 their
// squares overflow although the length itself does not.
float finite_length(const float3& p)
{
	const float l = len(p);
	if (l != INFINITY) return l;
	// Dividing by the largest component keeps the squares at 1 or below. For (3e20, 4e20, 0), m is
	// 4e20, the scaled length is 1.25 and the result 5e20. An infinite component has no such scale
	// and returns the infinite length.
	const float m = fmaxf(fabsf(p.x), fmaxf(fabsf(p.y), fabsf(p.z)));
	return std::isfinite(m) ? m * len(p / m) : l;
}

float wave(bool rings, bool saw, const float3& p, float detail, float distortion, float detail_scale)
{
	float t = rings ? finite_length(p) * 20.0f : (p.x + p.y + p.z) * 10.0f;
	// The noise costs several octaves per call, so it is skipped when it would be multiplied by 0.
	if (distortion != 0.0f) t += distortion * noise_turbulence(p * detail_scale, detail, 0);
	if (!saw) return 0.5f + 0.5f * sinf(t);
	// The factor 1 / (2 pi) gives the saw the same period as the sine.
	float u = t * 0.15915494f;
	/* the whole part by truncation; beyond the 32-bit integers every float
	 * is whole and the fraction 0, where a saturated integer left u as it was */
	u -= truncf(u);
	// Truncation leaves a negative fraction for a negative t; -0.25 becomes 0.75, so the saw rises
	// the same way on both sides of zero.
	if (u < 0.0f) u += 1.0f;
	return u;
}

float3 magic(const float3& p, int depth, float D)
{
	float x = sinf((p.x + p.y + p.z) * 5.0f);
	float y = cosf((-p.x + p.y - p.z) * 5.0f);
	float z = -cosf((-p.x - p.y + p.z) * 5.0f);
	if (depth >= 1) {
		x *= D;
		y *= D;
		z *= D;
		const int steps = depth < 10 ? depth : 10;
		// Each step reads the values its predecessors just wrote, so the order fixes the pattern.
		// Depth 3 runs steps 1 to 3, and a depth above 10 equals 10.
		for (int s = 1; s <= steps; s++) {
			switch (s) {
				case 1: y = -cosf(x - y + z) * D; break;
				case 2: x = cosf(x - y - z) * D; break;
				case 3: z = sinf(-x - y - z) * D; break;
				case 4: x = -cosf(-x + y - z) * D; break;
				case 5: y = -sinf(-x + y + z) * D; break;
				case 6: y = -cosf(-x + y + z) * D; break;
				case 7: x = cosf(x + y + z) * D; break;
				case 8: z = sinf(x + y - z) * D; break;
				case 9: x = -cosf(-x - y + z) * D; break;
				case 10: y = -sinf(x - y + z) * D; break;
			}
		}
	}
	// From depth 1 on, each component is a sine or cosine times D, so dividing by 2 D brings it
	// into [-0.5, 0.5] and the colour into [0, 1]. D = 0 skips the division and gives mid grey
	// there.
	if (D != 0.0f) {
		const float k = 1.0f / (2.0f * D);
		x *= k;
		y *= k;
		z *= k;
	}
	return make_float3(0.5f - x, 0.5f - y, 0.5f - z);
}

/* Checker and brick */

float checker(const float3& v, float scale)
{
	// The tiny shift holds a surface lying at coordinate 0 in one cell: at scale 1, a value
	// rounded to -1e-7 still lands in cell 0 instead of flickering into cell -1.
	const float3 p = v * (scale * 0.999999f) + make_float3(0.000000999999f);
	/* beyond the 32-bit integers a coordinate is whole and even, where the
	 * saturated integer part would be odd */
	auto odd = [](float f) { return fabsf(f) < 2147483648.0f && ((uint)floor_to_int_sat(f) & 1u) != 0; };
	// Gives 1 when an odd number of the three cell indices is odd: cell (1, 0, 0) gives 1, cells
	// (0, 0, 0) and (1, 1, 0) give 0. A step along one axis therefore swaps the colour.
	return (odd(p.x) == odd(p.y)) == odd(p.z) ? 1.0f : 0.0f;
}

// Factor of a point: 1 in the mortar, 0 on a brick, whose blend toward
// colour 2 goes to *t. Zero or non-finite sizes give 0 with t 0.
float brick(float x, float y, float bw, float rh, float ms, float bias, int offset_freq, int squash_freq,
            float offset_amount, float squash_amount, float* t)
{
	*t = 0.0f;
	if (!(rh != 0.0f) || !std::isfinite(rh)) return 0.0f;
	const int row = floor_to_int_sat(y / rh);
	float shift = 0.0f;
	// Either frequency at 0 turns off both effects, which also keeps the remainders from dividing
	// by zero.
	if (offset_freq != 0 && squash_freq != 0) {
		// Squash comes first because the shift is a share of the squashed width. With width 0.5,
		// offset amount 0.5, offset frequency 2 and no squash, rows 0, 2 and 4 move by 0.25.
		if (row % squash_freq == 0) bw *= squash_amount;
		if (row % offset_freq == 0) shift = bw * offset_amount;
	}
	// The width is tested only now because the squash amount may have made it zero or infinite.
	if (!(bw != 0.0f) || !std::isfinite(bw)) return 0.0f;
	const int brick_i = floor_to_int_sat((x + shift) / bw);
	const float xr = x + shift - (float)brick_i * bw;
	const float yr = y - (float)row * rh;
	// xr and yr are measured from the brick's lower corner, so mortar of width ms lies along all
	// four inner edges.
	if (yr > rh - ms || xr > bw - ms || yr < ms || xr < ms) return 1.0f;
	// Hashes row and brick number in unsigned arithmetic, where overflow wraps by definition. Read
	// as signed, the result scales to about [-1, 1] before bias is added, so with bias 0 each
	// negative hash clamps to t = 0, which is plain colour 1.
	uint n = (((uint)row << 16) + ((uint)brick_i & 0xffffu) + 1013u) & 0x7fffffffu;
	n = n ^ (n >> 13);
	const int h = (int)(n * (n * n * 60493u + 19990303u) + 1376312589u);
	*t = clamp_f((float)h * (1.0f / 2147483648.0f) + bias, 0.0f, 1.0f);
	return 0.0f;
}

}  // namespace

bool svm_texture_node(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node, int* offset)
{
	(void)sd;
	switch (node.x) {
		case SVM_TEX_SKY:
			svm_sky(kg, stack, node, offset);
			return true;
		case SVM_TEX_GRADIENT: {
			const float f = clamp_f(gradient((int)b(node.y, 0), stack_load_float3(stack, b(node.y, 1))), 0.0f, 1.0f);
			out1(stack, b(node.y, 2), f);
			out3(stack, b(node.y, 3), make_float3(f, f, f));
			return true;
		}
		case SVM_TEX_VORONOI: {
			const float scale = input(stack, b(node.z, 0), node.w);
			const float3 p = stack_load_float3(stack, b(node.z, 1)) * scale;
			float d;
			float3 q;
			voronoi(p, &d, &q);
			if (node.y == 0) {
				out1(stack, b(node.z, 2), d);
				out3(stack, b(node.z, 3), make_float3(d, d, d));
			}
			else {
				// The colour is hashed from the feature point and not from p, so all points
				// nearest to it share one flat colour.
				const float3 c = cell_offset3(q);
				out1(stack, b(node.z, 2), (c.x + c.y + c.z) * 0.33333334f);
				out3(stack, b(node.z, 3), c);
			}
			return true;
		}
		case SVM_TEX_MUSGRAVE: {
			// The extra words are read relative to *offset, so this must happen before it moves.
			const uint4 d1 = svm_node_at(kg, *offset), d2 = svm_node_at(kg, *offset + 1);
			*offset += 2;
			const float dimension = input(stack, b(node.z, 0), d1.x), lacunarity = input(stack, b(node.z, 1), d1.y),
			            detail = input(stack, b(node.z, 2), d1.z), off = input(stack, b(node.z, 3), d1.w),
			            gain = input(stack, b(node.w, 0), d2.x), scale = input(stack, b(node.w, 1), d2.y);
			const float3 p = stack_load_float3(stack, b(node.y, 1)) * scale;
			const float v = musgrave((int)b(node.y, 0), p, dimension, lacunarity, detail, off, gain);
			out3(stack, b(node.y, 2), make_float3(v, v, v));
			out1(stack, b(node.y, 3), v);
			return true;
		}
		case SVM_TEX_WAVE: {
			const uint4 d1 = svm_node_at(kg, *offset);
			*offset += 1;
			const float scale = input(stack, b(node.z, 1), d1.x), detail = input(stack, b(node.z, 2), d1.y),
			            distortion = input(stack, b(node.z, 3), d1.z), dscale = input(stack, b(node.y, 3), d1.w);
			const float3 p = stack_load_float3(stack, b(node.z, 0)) * scale;
			const float v = wave(b(node.y, 0) != 0, node.w != 0, p, detail, distortion, dscale);
			out3(stack, b(node.y, 1), make_float3(v, v, v));
			out1(stack, b(node.y, 2), v);
			return true;
		}
		case SVM_TEX_MAGIC: {
			const uint4 d1 = svm_node_at(kg, *offset);
			*offset += 1;
			const float scale = input(stack, b(node.z, 1), d1.x), distortion = input(stack, b(node.z, 2), d1.y);
			const float3 c = magic(stack_load_float3(stack, b(node.z, 0)) * scale, (int)b(node.y, 0), distortion);
			out3(stack, b(node.y, 1), c);
			out1(stack, b(node.y, 2), (c.x + c.y + c.z) * 0.33333334f);
			return true;
		}
		case SVM_TEX_NOISE: {
			const uint4 d1 = svm_node_at(kg, *offset);
			*offset += 1;
			const float scale = input(stack, b(node.y, 1), d1.x), detail = input(stack, b(node.y, 2), d1.y),
			            distortion = input(stack, b(node.y, 3), d1.z);
			float3 p = stack_load_float3(stack, b(node.y, 0)) * scale;
			if (distortion != 0.0f) {
				const float3 o = make_float3(13.5f, 13.5f, 13.5f);
				// Three noise samples 13.5 apart displace the axes independently. The noise is in
				// [0, 1], so a positive distortion pushes each axis one way, by at most its own
				// amount.
				p = p + distortion * make_float3(unit_gradient_noise(p + o), unit_gradient_noise(p),
				                                 unit_gradient_noise(p - o));
			}
			const float f = noise_turbulence(p, detail, 0);
			out1(stack, b(node.z, 1), f);
			// Green and blue sample the same noise with swapped axes, which gives three different
			// channels without another hash; red is the factor itself.
			out3(stack, b(node.z, 0),
			     make_float3(f, noise_turbulence(make_float3(p.y, p.x, p.z), detail, 0),
			                 noise_turbulence(make_float3(p.y, p.z, p.x), detail, 0)));
			return true;
		}
		case SVM_TEX_CHECKER: {
			const float scale = input(stack, b(node.y, 3), node.w);
			const float f = checker(stack_load_float3(stack, b(node.y, 0)), scale);
			out3(stack, b(node.z, 0), stack_load_float3(stack, f == 1.0f ? b(node.y, 1) : b(node.y, 2)));
			out1(stack, b(node.z, 1), f);
			return true;
		}
		case SVM_TEX_BRICK: {
			const uint4 d1 = svm_node_at(kg, *offset), d2 = svm_node_at(kg, *offset + 1);
			*offset += 2;
			const float scale = input(stack, b(node.z, 0), d1.y), mortar = input(stack, b(node.z, 1), d1.z),
			            bias = input(stack, b(node.z, 2), d1.w), bw = input(stack, b(node.z, 3), d2.x),
			            rh = input(stack, b(node.w, 0), d2.y);
			const float3 v = stack_load_float3(stack, b(node.y, 0));
			float t;
			const float f = brick(v.x * scale, v.y * scale, bw, rh, mortar, bias, (int)b(d1.x, 0), (int)b(d1.x, 1),
			                      f_of(d2.z), f_of(d2.w), &t);
			float3 c;
			// brick returns exactly 0 or 1, so the equality test is enough. A zero size also
			// returns 0 but has no brick to colour, hence the black case before the blend.
			if (f == 1.0f) c = stack_load_float3(stack, b(node.y, 3));
			else if (!(rh != 0.0f && bw != 0.0f)) c = make_float3(0, 0, 0);
			else c = stack_load_float3(stack, b(node.y, 1)) * (1.0f - t) + stack_load_float3(stack, b(node.y, 2)) * t;
			out3(stack, b(node.w, 1), c);
			out1(stack, b(node.w, 2), f);
			return true;
		}
		default:
			return false;
	}
}

/* Validation */

int svm_texture_node_check(const uint4* w, size_t avail, const char** error)
{
	// The caller must supply at least one word. The slot tests look only at this first word, so
	// they can run before the length is compared.
	const uint4 n = w[0];
	int words;
	bool ok;
	switch (n.x) {
		case SVM_TEX_SKY:
			// Counts include the node's own word: the sky is 1 + 8 because svm_sky moves the
			// offset by 8. The other cases have to match svm_texture_node in the same way.
			words = 9;
			ok = svm_slot3_ok(n.y) && svm_slot3_ok(n.z);
			break;
		case SVM_TEX_GRADIENT:
			words = 1;
			ok = svm_slot3_ok(b(n.y, 1)) && svm_opt1_ok(b(n.y, 2)) && svm_opt3_ok(b(n.y, 3));
			break;
		case SVM_TEX_VORONOI:
			words = 1;
			ok = svm_opt1_ok(b(n.z, 0)) && svm_slot3_ok(b(n.z, 1)) && svm_opt1_ok(b(n.z, 2)) && svm_opt3_ok(b(n.z, 3));
			break;
		case SVM_TEX_MUSGRAVE:
			words = 3;
			ok = svm_slot3_ok(b(n.y, 1)) && svm_opt3_ok(b(n.y, 2)) && svm_opt1_ok(b(n.y, 3)) && svm_opt1_ok(b(n.z, 0)) && svm_opt1_ok(b(n.z, 1)) &&
			     svm_opt1_ok(b(n.z, 2)) && svm_opt1_ok(b(n.z, 3)) && svm_opt1_ok(b(n.w, 0)) && svm_opt1_ok(b(n.w, 1));
			break;
		case SVM_TEX_WAVE:
			words = 2;
			ok = svm_opt3_ok(b(n.y, 1)) && svm_opt1_ok(b(n.y, 2)) && svm_opt1_ok(b(n.y, 3)) && svm_slot3_ok(b(n.z, 0)) && svm_opt1_ok(b(n.z, 1)) &&
			     svm_opt1_ok(b(n.z, 2)) && svm_opt1_ok(b(n.z, 3));
			break;
		case SVM_TEX_MAGIC:
			words = 2;
			ok = svm_opt3_ok(b(n.y, 1)) && svm_opt1_ok(b(n.y, 2)) && svm_slot3_ok(b(n.z, 0)) && svm_opt1_ok(b(n.z, 1)) && svm_opt1_ok(b(n.z, 2));
			break;
		case SVM_TEX_NOISE:
			words = 2;
			ok = svm_slot3_ok(b(n.y, 0)) && svm_opt1_ok(b(n.y, 1)) && svm_opt1_ok(b(n.y, 2)) && svm_opt1_ok(b(n.y, 3)) && svm_opt3_ok(b(n.z, 0)) &&
			     svm_opt1_ok(b(n.z, 1));
			break;
		case SVM_TEX_CHECKER:
			words = 1;
			ok = svm_slot3_ok(b(n.y, 0)) && svm_slot3_ok(b(n.y, 1)) && svm_slot3_ok(b(n.y, 2)) && svm_opt1_ok(b(n.y, 3)) && svm_opt3_ok(b(n.z, 0)) &&
			     svm_opt1_ok(b(n.z, 1));
			break;
		case SVM_TEX_BRICK:
			words = 3;
			ok = svm_slot3_ok(b(n.y, 0)) && svm_slot3_ok(b(n.y, 1)) && svm_slot3_ok(b(n.y, 2)) && svm_slot3_ok(b(n.y, 3)) && svm_opt1_ok(b(n.z, 0)) &&
			     svm_opt1_ok(b(n.z, 1)) && svm_opt1_ok(b(n.z, 2)) && svm_opt1_ok(b(n.z, 3)) && svm_opt1_ok(b(n.w, 0)) && svm_opt3_ok(b(n.w, 1)) &&
			     svm_opt1_ok(b(n.w, 2));
			break;
		default:
			// 0 means the opcode is not a procedural texture, which is different from -1 for a
			// malformed one.
			return 0;
	}
	if ((size_t)words > avail) {
		if (error) *error = "texture node runs past the end of the program array";
		return -1;
	}
	if (!ok) {
		if (error) *error = "texture node uses a stack slot out of range";
		return -1;
	}
	return words;
}

}  // namespace zav
