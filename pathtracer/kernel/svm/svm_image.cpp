/*
 * Samples 2D images for the image, box and environment nodes of the shader program. svm_image_node
 * turns the input vector into image coordinates by the node's projection, svm_image_texture_p
 * filters the texels around them, and write_outputs stores colour and alpha. A slot number encodes
 * both the pixel format and the index in that format's table; image_slot_info must accept it
 * before image_texel reads from it. Box mapping instead blends up to three lookups, weighted by
 * the object-space normal.
 */
#include "kernel/svm/svm_image.h"

#include <cmath>

#include "kernel/kernel_math.h"
#include "kernel/svm/svm.h"

namespace zav {

namespace {

// Takes byte values 0..255 to 0..1.
const float BYTE_SCALE = 0.00392156886f;

// Kind of a slot number: 0 float4, 1 byte4, 2 float, 3 byte.
int slot_kind(int slot)
{
	return slot / KERNEL_IMAGE_SLOTS;
}

// On false the outputs are left unset, so callers must test the result before using them.
template<typename T>
bool slot_fields(const KernelImageSlot<T>& s, uint* w, uint* h, uint* d, int* interp, int* ext)
{
	if (!s.data || s.width == 0) return false;
	/* a height or depth of 0 is an image of one row or slice: the image
	 * manager sizes the array so and keeps the 0 it was given */
	*w = s.width;
	*h = s.height ? s.height : 1;
	*d = s.depth ? s.depth : 1;
	*interp = (int)s.interpolation;
	*ext = (int)s.extension;
	return true;
}

long long wrap(long long i, long long size)
{
	// The remainder keeps the sign of i: for size 4, -1 % 4 is -1, which becomes 3.
	long long r = i % size;
	return r < 0 ? r + size : r;
}

long long clamp_index(long long i, long long size)
{
	return i < 0 ? 0 : (i > size - 1 ? size - 1 : i);
}

// Computes a to the power 2.4 without powf: x converges to a^0.8 and is cubed at the end.
float fast_pow_2_4(float a)
{
	const float p = a * __int_as_float(0x4F55A7FB);
	// A float's bits grow roughly with its logarithm, so scaling them as an integer gives a cheap
	// first guess of a power.
	float x = __int_as_float((int)lrintf((float)__float_as_int(p) * __int_as_float(0x3F4CCCCD)));
	const float a4 = (a * a) * (a * a);
	for (int i = 0; i < 3; i++) {
		const float x2 = x * x;
		// Newton's step for x^5 = a^4, whose root is a^0.8.
		x = (4.0f * x + a4 / (x2 * x2)) / 5.0f;
	}
	return x * x * x;
}

}  // namespace

// Pairs with texel_fraction. A negative whole number goes one lower than its floor: -2 gives index
// -3 with fraction 1, which puts the full linear weight on texel -2 again. The wide return type
// leaves room for the subtraction after saturation.
long long texel_floor(float f)
{
	long long i = float_to_int_sat(f);
	if (f < 0.0f) i -= 1;
	return i;
}

float texel_fraction(float f)
{
	/* Beyond the range of texel_floor's integer the difference would be
	 * huge and the filter weights with it; every float that large is a
	 * whole number, so its fraction is 0 (1 below zero, as for any negative
	 * whole number). An infinite coordinate reads its edge texel alone. A
	 * coordinate that is not a number (a texture coordinate of the mesh, or
	 * a tiled infinite one) reads the texel at index 0 alone: a weight that
	 * is not a number would make the whole filtered value one. */
	if (!(f == f)) return 0.0f;
	if (f >= 2147483647.0f || f <= -2147483648.0f) {
		if (std::isinf(f)) return 0.0f;
		return f < 0.0f ? 1.0f : 0.0f;
	}
	return f - (float)texel_floor(f);
}

// Weights of the uniform cubic B-spline for the texels at -1, 0, 1 and 2; they sum to 1. At t = 0
// they are 1/6, 2/3, 1/6 and 0, so even a sample exactly on a texel is smoothed by its neighbours.
void cubic_bspline_weights(float t, float w[4])
{
	const float t2 = t * t, t3 = t2 * t;
	const float u = 1.0f - t;
	w[0] = u * u * u / 6.0f;
	w[1] = 0.5f * t3 - t2 + 2.0f / 3.0f;
	w[2] = (-3.0f * t3 + 3.0f * t2 + 3.0f * t + 1.0f) / 6.0f;
	w[3] = t3 / 6.0f;
}

bool image_slot_info(const KernelGlobals* kg, int slot, uint* width, uint* height, uint* depth, int* interpolation,
                     int* extension)
{
	if (slot < 0 || slot >= KERNEL_IMAGE_NUMBERS) return false;
	// The quotient of the slot number picks the table and the remainder the entry, so slot
	// KERNEL_IMAGE_SLOTS + 3 is byte4 image 3.
	const int i = slot % KERNEL_IMAGE_SLOTS;
	switch (slot_kind(slot)) {
		case 0: return slot_fields(kg->texture_float4_images[i], width, height, depth, interpolation, extension);
		case 1: return slot_fields(kg->texture_byte4_images[i], width, height, depth, interpolation, extension);
		case 2: return slot_fields(kg->texture_float_images[i], width, height, depth, interpolation, extension);
		default: return slot_fields(kg->texture_byte_images[i], width, height, depth, interpolation, extension);
	}
}

// Does no checks: the slot must have passed image_slot_info and e must lie inside the image.
// One-channel formats repeat their value in the colour and have alpha 1.
float4 image_texel(const KernelGlobals* kg, int slot, size_t e)
{
	const int i = slot % KERNEL_IMAGE_SLOTS;
	switch (slot_kind(slot)) {
		case 0: return kg->texture_float4_images[i].data[e];
		case 1: {
			const uchar4 t = kg->texture_byte4_images[i].data[e];
			return make_float4(t.x * BYTE_SCALE, t.y * BYTE_SCALE, t.z * BYTE_SCALE, t.w * BYTE_SCALE);
		}
		case 2: {
			const float v = kg->texture_float_images[i].data[e];
			return make_float4(v, v, v, 1.0f);
		}
		default: {
			const float v = kg->texture_byte_images[i].data[e] * BYTE_SCALE;
			return make_float4(v, v, v, 1.0f);
		}
	}
}

// The sRGB decoding curve, with its linear part below the threshold. Negative input and values
// that are not a number give 0.
float srgb_to_linear_fast(float c)
{
	if (c >= 0.0404499993f) return fast_pow_2_4(c * 0.947867334f + 0.0521327034f);
	const float l = c * 0.0773993805f;
	return l > 0.0f ? l : 0.0f;
}

float4 svm_image_texture_p(const KernelGlobals* kg, int slot, float x, float y, uint srgb, uint use_alpha,
                           bool periodic)
{
	uint width, height, depth;
	int interp, ext;
	float4 r = make_float4(0, 0, 0, 0);
	if (!image_slot_info(kg, slot, &width, &height, &depth, &interp, &ext)) return r;
	// Outside the unit square the result is transparent black unless the image tiles. Written as a
	// negated range test, it also rejects coordinates that are not a number.
	if (!periodic && !(x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f)) return r;
	const long long W = width, H = height;
	auto col = [&](long long i) { return periodic ? wrap(i, W) : clamp_index(i, W); };
	auto row = [&](long long i) { return periodic ? wrap(i, H) : clamp_index(i, H); };
	/* Texels stored in sRGB are brought to linear light before they are
	 * weighted, so that a filtered value lies between its texels as light
	 * does (and as the scanline engine, which filters linearised mip-map
	 * levels, shows it); alpha is not converted. */
	auto texel = [&](long long ix, long long iy) {
		float4 t = image_texel(kg, slot, (size_t)(ix + W * iy));
		if (srgb) {
			t.x = srgb_to_linear_fast(t.x);
			t.y = srgb_to_linear_fast(t.y);
			t.z = srgb_to_linear_fast(t.z);
		}
		return t;
	};

	if (interp == INTERPOLATION_CLOSEST) {
		// At x = 1 and width 4 the index is 4, which clamping brings back to the last texel, 3.
		r = texel(col(texel_floor(x * (float)width)), row(texel_floor(y * (float)height)));
	}
	else {
		// Texel centres lie at half steps, hence the shift. At x = 0.5 and width 4, fx is 1.5, so
		// texels 1 and 2 get half each.
		const float fx = x * (float)width - 0.5f, fy = y * (float)height - 0.5f;
		const long long ix = texel_floor(fx), iy = texel_floor(fy);
		const float tx = texel_fraction(fx), ty = texel_fraction(fy);
		/* The neighbours of a wrapped index are taken from the wrapped one. */
		const long long bx = col(ix), by = row(iy);
		// Clamping starts from the raw index, not from bx. With ix = -1 the neighbour at k = 1
		// must be texel 0; counting from the clamped 0 would wrongly give 1.
		auto cx = [&](int k) { return periodic ? wrap(bx + k, W) : clamp_index(ix + k, W); };
		auto cy = [&](int k) { return periodic ? wrap(by + k, H) : clamp_index(iy + k, H); };
		if (interp == INTERPOLATION_LINEAR) {
			r = (1.0f - ty) * ((1.0f - tx) * texel(cx(0), cy(0)) + tx * texel(cx(1), cy(0))) +
			    ty * ((1.0f - tx) * texel(cx(0), cy(1)) + tx * texel(cx(1), cy(1)));
		}
		else {
			float wx[4], wy[4];
			cubic_bspline_weights(tx, wx);
			cubic_bspline_weights(ty, wy);
			for (int j = 0; j < 4; j++) {
				float4 line = make_float4(0, 0, 0, 0);
				// The four texels start one before the base index, matching the order of the
				// weights.
				for (int i = 0; i < 4; i++) line = line + wx[i] * texel(cx(i - 1), cy(j - 1));
				r = r + wy[j] * line;
			}
		}
	}

	// Divides the colour by alpha after filtering: colour 0.3 with alpha 0.5 becomes 0.6. Alpha 0
	// would divide by zero and 1 changes nothing.
	if (use_alpha && r.w != 0.0f && r.w != 1.0f && r.w == r.w) {
		const float inv = 1.0f / r.w;
		r.x *= inv;
		r.y *= inv;
		r.z *= inv;
		// Slots below this bound may keep colours above 1; the others are capped.
		if (slot >= KERNEL_IMAGE_BYTE4_FIRST) {
			r.x = fminf(r.x, 1.0f);
			r.y = fminf(r.y, 1.0f);
			r.z = fminf(r.z, 1.0f);
		}
	}
	return r;
}

namespace {

const float INV_2PI = 0.15915494f;
const float INV_PI = 0.31830987f;

// Projects from the centre of the unit cube onto a sphere. The centre itself has no direction and
// gives (0, 0); on the z axis the angle is undefined, so u is 0. (0.5, 1, 0.5) lands at (0.5,
// 0.5).
float2 sphere_map(const float3& co)
{
	const float X = 2 * co.x - 1, Y = 2 * co.y - 1, Z = 2 * co.z - 1;
	const float l = sqrtf(X * X + Y * Y + Z * Z);
	if (!(l > 0.0f)) return make_float2(0, 0);
	const float u = (X == 0.0f && Y == 0.0f) ? 0.0f : 0.5f - atan2f(X, Y) * INV_2PI;
	return make_float2(u, 1.0f - acosf(clamp_f(Z / l, -1.0f, 1.0f)) * INV_PI);
}

float2 tube_map(const float3& co)
{
	const float X = 2 * co.x - 1, Y = 2 * co.y - 1;
	const float l = sqrtf(X * X + Y * Y);
	if (!(l > 0.0f)) return make_float2(0, 0);
	// Height passes through unchanged, so points above or below the unit cube fall outside the
	// image.
	return make_float2(0.5f - atan2f(X / l, Y / l) * INV_2PI, co.z);
}

void write_outputs(float* stack, uint4 node, const float4& f)
{
	const uint colour = svm_unpack_byte(node.z, 1), alpha = svm_unpack_byte(node.z, 2);
	if (colour != SVM_SLOT_NONE) stack_store_float3(stack, colour, make_float3(f.x, f.y, f.z));
	if (alpha != SVM_SLOT_NONE) stack[alpha] = f.w;
}

// Weights the three axis projections by how much the object-space normal faces each axis. The
// blend width b comes from node.w as float bits.
float4 box_lookup(const KernelGlobals* kg, const ShaderData* sd, const float3& co, uint4 node, uint srgb, uint use_alpha)
{
	float3 N = sd->shading_normal;
	if (sd->object_index != -1) {
		const Transform& t = sd->object_to_world;
		N = normalize_or_zero(make_float3(t.x.x * N.x + t.y.x * N.y + t.z.x * N.z, t.x.y * N.x + t.y.y * N.y + t.z.y * N.z,
		                                  t.x.z * N.x + t.y.z * N.y + t.z.z * N.z));
	}
	const float s = fabsf(N.x) + fabsf(N.y) + fabsf(N.z);
	const float3 a = s > 0.0f ? make_float3(fabsf(N.x), fabsf(N.y), fabsf(N.z)) / s : make_float3(1, 0, 0);
	const float b = __uint_as_float(node.w);
	// An axis wins alone when its share of each pair exceeds L. With b = 0.5 that is 0.75; with b
	// = 0 the largest component wins, and a tie falls through to x.
	const float L = 0.5f * (1.0f + b);
	float3 w;
	if (a.x > L * (a.x + a.y) && a.x > L * (a.x + a.z)) w = make_float3(1, 0, 0);
	else if (a.y > L * (a.x + a.y) && a.y > L * (a.y + a.z)) w = make_float3(0, 1, 0);
	else if (a.z > L * (a.x + a.z) && a.z > L * (a.y + a.z)) w = make_float3(0, 0, 1);
	else if (b > 0.0f) {
		const float L2 = 0.5f * (1.0f - b), m = 0.5f * b - 0.5f;
		if (a.z < L2 * (a.x + a.y)) {
			// Ramps between two axes while the third is small. For b = 0.5, m is -0.25, so a share
			// of 0.25 gives 0, 0.5 gives 0.5 and 0.75 gives 1.
			w.x = clamp_f((m + a.x / (a.x + a.y)) / b, 0.0f, 1.0f);
			w.y = 1.0f - w.x;
			w.z = 0.0f;
		}
		else if (a.x < L2 * (a.y + a.z)) {
			w.y = clamp_f((m + a.y / (a.y + a.z)) / b, 0.0f, 1.0f);
			w.z = 1.0f - w.y;
			w.x = 0.0f;
		}
		else if (a.y < L2 * (a.x + a.z)) {
			w.x = clamp_f((m + a.x / (a.x + a.z)) / b, 0.0f, 1.0f);
			w.z = 1.0f - w.x;
			w.y = 0.0f;
		}
		else {
			// All three sides mix near a corner. As a sums to 1, the weights do too; equal shares
			// of 1/3 stay 1/3.
			w = ((1.5f - 0.5f * b) * a + make_float3(m, m, m)) / b;
		}
	}
	else w = make_float3(1, 0, 0);
	const int slot = (int)node.y;
	float4 f = make_float4(0, 0, 0, 0);
	if (w.x > 0.0f) f = f + w.x * svm_image_texture_p(kg, slot, co.y, co.z, srgb, use_alpha, false);
	if (w.y > 0.0f) f = f + w.y * svm_image_texture_p(kg, slot, co.x, co.z, srgb, use_alpha, false);
	if (w.z > 0.0f) f = f + w.z * svm_image_texture_p(kg, slot, co.y, co.x, srgb, use_alpha, false);
	return f;
}

// Projection 0 maps longitude and latitude with y as the vertical axis; other values use a mirror
// ball, where (0, -1, 0) lands in the centre.
float2 environment_map(const float3& co, uint projection)
{
	const float3 d = co / len(co);
	if (projection == 0) {
		return make_float2(0.5f - atan2f(d.z, d.x) * INV_2PI, 1.0f - acosf(d.y / len(d)) * INV_PI);
	}
	const float t = d.y - 1.0f;
	// The clamp absorbs rounding that lifts d.y above 1. At d.y = 1 the divisor is 0, so the
	// division below is skipped.
	const float s = sqrtf(fmaxf(-0.5f * t, 0.0f));
	float3 h = make_float3(d.x, t, d.z);
	if (2.0f * s > 0.0f) h = h / (2.0f * s);
	return make_float2(0.5f * h.x + 0.5f, 0.5f * h.z + 0.5f);
}

}  // namespace

bool svm_image_node(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node)
{
	if (node.x != SVM_TEX_IMAGE && node.x != SVM_TEX_IMAGE_BOX && node.x != SVM_TEX_ENVIRONMENT) return false;
	const float3 co = stack_load_float3(stack, svm_unpack_byte(node.z, 0));
	const uint srgb = svm_unpack_byte(node.z, 3);
	// Colour is divided by alpha only when the node also outputs alpha.
	const uint use_alpha = svm_unpack_byte(node.z, 2) != SVM_SLOT_NONE;
	const int slot = (int)node.y;
	float4 f;
	if (node.x == SVM_TEX_IMAGE_BOX) f = box_lookup(kg, sd, co, node, srgb, use_alpha);
	else {
		float2 uv;
		// The box opcode is handled before this, because its node.w holds the blend width and not
		// a projection number.
		if (node.x == SVM_TEX_ENVIRONMENT) uv = environment_map(co, node.w);
		else if (node.w == 2) uv = sphere_map(co);
		else if (node.w == 3) uv = tube_map(co);
		else uv = make_float2(co.x, co.y);
		f = svm_image_texture_p(kg, slot, uv.x, uv.y, srgb, use_alpha, false);
	}
	write_outputs(stack, node, f);
	return true;
}

int svm_image_node_check(const uint4* w, size_t avail, const char** error)
{
	(void)avail;
	const uint4 n = w[0];
	if (n.x != SVM_TEX_IMAGE && n.x != SVM_TEX_IMAGE_BOX && n.x != SVM_TEX_ENVIRONMENT) return 0;
	const uint in = svm_unpack_byte(n.z, 0), colour = svm_unpack_byte(n.z, 1), alpha = svm_unpack_byte(n.z, 2);
	// A vector takes three slots, so its last one, at + 2, must be in range. The input is
	// required, while either output may be unset.
	const bool ok = in + 2 < SVM_STACK_SIZE && (colour == SVM_SLOT_NONE || colour + 2 < SVM_STACK_SIZE) &&
	                (alpha == SVM_SLOT_NONE || alpha < SVM_STACK_SIZE);
	if (!ok) {
		if (error) *error = "image node uses a stack slot out of range";
		return -1;
	}
	return 1;
}

}  // namespace zav
