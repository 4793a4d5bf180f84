/*
 * Executes and validates the utility shader opcodes. The executor switches on node.x, reads inputs
 * from the float stack or the shading point, and writes results back to stack slots, with helpers
 * above it doing the longer calculations. Opcodes with further words read them at *offset and then
 * step past them, so the amount added there must stay one less than the word count the check
 * returns for the same opcode. The check also vouches for the slot numbers, which the executor
 * uses without testing their range.
 */
#include "kernel/svm/svm_dravo_utility.h"

#include <cmath>

#include "kernel/kernel_math.h"
#include "kernel/svm/svm.h"
#include "kernel/svm/svm_color.h"
#include "kernel/svm/svm_image.h"

namespace zav {

namespace {

const float3 kZero = {0.0f, 0.0f, 0.0f, 0.0f};

uint b(uint v, int i)
{
	return svm_unpack_byte(v, i);
}

// Outputs may be unconnected: SVM_SLOT_NONE means the result is dropped rather than stored.
void out3(float* stack, uint slot, const float3& c)
{
	if (slot != SVM_SLOT_NONE) stack_store_float3(stack, slot, c);
}

void out1(float* stack, uint slot, float f)
{
	if (slot != SVM_SLOT_NONE) stack[slot] = f;
}

// Catmull-Rom spline through four colours spaced evenly over 0 to 1. Position 0.5 becomes t = 1.5,
// so i = 1 and f = 0.5, halfway between c2 and c3. The curve may overshoot the colours, and the
// result is not clamped.
float3 colour_ramp(const float* stack, uint4 node)
{
	const float t = clamp_f(stack_load_float_default(stack, b(node.y, 1), node.w), 0.0f, 1.0f) * 3.0f;
	const float3 c1 = stack_load_float3(stack, b(node.y, 2)), c2 = stack_load_float3(stack, b(node.y, 3));
	const float3 c3 = stack_load_float3(stack, b(node.z, 0)), c4 = stack_load_float3(stack, b(node.z, 1));
	// The first and last entries are extrapolated neighbours, giving the end segments the four
	// points the spline needs.
	const float3 K[6] = {2.0f * c1 - c2, c1, c2, c3, c4, 2.0f * c4 - c3};
	int i = float_to_int_sat(t);
	// Position 1 gives t = 3; holding i at 2 makes f = 1, which lands exactly on c4 and keeps K[i
	// + 3] inside the array.
	i = i < 0 ? 0 : (i > 2 ? 2 : i);
	const float f = t - (float)i;
	const float3 p0 = K[i], p1 = K[i + 1], p2 = K[i + 2], p3 = K[i + 3];
	const float3 a1 = 0.5f * (p2 - p0);
	const float3 a2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
	const float3 a3 = -0.5f * p0 + 1.5f * (p1 - p2) + 0.5f * p3;
	return p1 + f * (a1 + f * (a2 + f * a3));
}

// v is the largest channel and m the smallest; the hue sector k decides which channel gets which.
// For h 0.25, s 1, l 0.5: v = 1, m = 0, h6 = 1.5, k = 1, d = 0.5, so the colour is (0.5, 1, 0).
float3 combine_hsl(float h, float s, float l)
{
	const float v = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
	// Black, written so that NaN also lands here; it also keeps zero out of the division by v.
	if (!(v > 0.0f)) return kZero;
	const float h6 = fmodf(6.0f * h, 6.0f);
	const int k = float_to_int_sat(h6);
	if (k < 0 || k > 5 || !(h6 == h6)) return kZero;
	const float m = 2.0f * l - v;
	const float sv = (v - m) / v;
	const float d = v * sv * (h6 - (float)k);
	const float mid1 = m + d, mid2 = v - d;
	switch (k) {
		case 0: return make_float3(v, mid1, m);
		case 1: return make_float3(mid2, v, m);
		case 2: return make_float3(m, v, mid1);
		case 3: return make_float3(m, mid2, v);
		case 4: return make_float3(mid1, m, v);
		default: return make_float3(v, m, mid2);
	}
}

// Codes 2 and 3 spread the mean of the two screen differentials over all three channels. The check
// does not restrict the code, so an unknown one must stay harmless and gives zero.
float3 variable(const ShaderData* sd, uint code)
{
	switch (code) {
		/* The names are the scanline engine's, whose u and v run the other
		 * way: its dPdu is this point's dpos_dv. */
		case 0: return sd->dpos_dv;
		case 1: return sd->dpos_du;
		case 2: {
			const float d = 0.5f * (sd->u_dif.dx + sd->u_dif.dy);
			return make_float3(d, d, d);
		}
		case 3: {
			const float d = 0.5f * (sd->v_dif.dx + sd->v_dif.dy);
			return make_float3(d, d, d);
		}
		default: return kZero;
	}
}

// Evaluates nine RGB spherical-harmonic coefficients as a quadratic polynomial in the direction.
// The direction is used as given, without normalising, and the sum is not clamped, so a channel
// can come out negative.
float3 probe_light(const KernelGlobals* kg, const float* stack, uint4 node, int offset)
{
	// Seven words hold 28 floats; the nine coefficients take 27 and the last is unused. Channels
	// are interleaved: blue of coefficient 8 is k[3 * 8 + 2] = k[26].
	float k[28];
	for (int i = 0; i < 7; i++) {
		const uint4 w = svm_node_at(kg, offset + i);
		k[4 * i] = __uint_as_float(w.x);
		k[4 * i + 1] = __uint_as_float(w.y);
		k[4 * i + 2] = __uint_as_float(w.z);
		k[4 * i + 3] = __uint_as_float(w.w);
	}
	const float3 p = stack_load_float3(stack, node.y);
	const float x = p.x, y = p.y, z = p.z;
	float E[3];
	for (int c = 0; c < 3; c++) {
		auto L = [&](int j) { return k[3 * j + c]; };
		E[c] = 0.886227f * L(0) + 1.023328f * (L(3) * x + L(1) * y + L(2) * z) +
		       0.858086f * (L(4) * x * y + L(7) * x * z + L(5) * y * z) + (0.743125f * z * z - 0.247708f) * L(6) +
		       0.429043f * L(8) * (x * x - y * y);
	}
	return make_float3(E[0], E[1], E[2]);
}

// Wraps a tiled coordinate into [0, 1] (1 stays 1) and mirrors every other
// tile when asked.
float tile_coordinate(float U, bool mirror)
{
	// The mirror test needs the tile number, which is lost once U is folded: 1.25 folds to 0.25,
	// and its tile 1 is odd, so mirroring gives 0.75.
	const float raw = U;
	if (U < 0.0f) {
		U = fmodf(U, 1.0f);
		// fmodf keeps the sign of its input, so -0.25 stays -0.25 and needs this step to reach
		// 0.75.
		if (U < 0.0f) U += 1.0f;
	}
	else if (U > 1.0f) U = fmodf(U, 1.0f);
	if (mirror) {
		const int n = float_to_int_sat(raw);
		if ((n > 0 && (n & 1)) || (n < 0 && !(n & 1))) U = 1.0f - U;
	}
	return U;
}

// Works in order: fetch the mapping, optionally replace it with a camera fit, transform the
// coordinate, apply the mapping mode, sample, then fade by strength.
void image_texture(const KernelGlobals* kg, float* stack, uint4 node, int offset)
{
	const uint4 w1 = svm_node_at(kg, offset), w2 = svm_node_at(kg, offset + 1);
	const float3 vec = stack_load_float3(stack, b(node.z, 0));
	const uint colour_out = b(node.z, 1), alpha_out = b(node.z, 2);
	/* The flag byte: mapping mode, sRGB, mirror U, mirror V, and the
	 * coordinate mode in the top two bits; other bits mean nothing. */
	const uint flags = b(node.z, 3);
	const uint mode = flags & 3u, srgb = (flags >> 2) & 1u;
	const bool mirror_u = (flags >> 3) & 1u, mirror_v = (flags >> 4) & 1u;
	const uint coords = (flags >> 6) & 3u;
	float Uo = stack_load_float_default(stack, b(node.w, 0), w1.x);
	float Vo = stack_load_float_default(stack, b(node.w, 1), w1.y);
	float Us = stack_load_float_default(stack, b(node.w, 2), w1.z);
	float Vs = stack_load_float_default(stack, b(node.w, 3), w1.w);
	const float strength = stack[b(w2.x, 0)];
	const uint background = b(w2.x, 1);

	// Fits the whole image, centred, into the camera frame, overriding the offsets and scales
	// loaded above. The frame's shorter side counts as 1: for a 16:9 frame and a 2:1 image, Su =
	// 1.778, Sv = 0.889, Uo = -0.389 and Vo = 0.056. If the frame height is zero or the image
	// lookup fails, the loaded mapping stands.
	if (b(w2.x, 2) != 0) {
		const CameraConstants& cam = kernel_data(kg).cam;
		const float iw = truncf(cam.width), ih = truncf(cam.height);
		uint W, H, D;
		int interp, ext;
		if (ih != 0.0f && image_slot_info(kg, (int)node.y, &W, &H, &D, &interp, &ext)) {
			const float A = iw / ih, I = (float)W / (float)H;
			const float Fw = A > 1.0f ? A : 1.0f, Fh = A > 1.0f ? 1.0f : 1.0f / A;
			float Su, Sv;
			if (I >= A) {
				Su = Fw;
				Sv = Fw / I;
			}
			else {
				Sv = Fh;
				Su = Fh * I;
			}
			Us = Su;
			Vs = Sv;
			Uo = 0.5f - 0.5f * Su;
			Vo = 0.5f - 0.5f * Sv;
		}
	}
	// A zero scale gets a zero reciprocal, which collapses that axis to coordinate 0 instead of
	// dividing by zero.
	const float iU = Us != 0.0f ? 1.0f / Us : 0.0f, iV = Vs != 0.0f ? 1.0f / Vs : 0.0f;
	float U, V;
	// Swaps and flips the axes, each keeping its own offset and scale: with offsets 0 and scales
	// 1, (0.2, 0.3) becomes U = 0.7, V = 0.8.
	if (coords == 1) {
		U = (1.0f - vec.y - Vo) * iV;
		V = (1.0f - vec.x - Uo) * iU;
	}
	else {
		U = (vec.x - Uo) * iU;
		V = (vec.y - Vo) * iV;
	}
	bool periodic = false;
	if (mode == 3) {
		U = tile_coordinate(U, mirror_u);
		V = tile_coordinate(V, mirror_v);
		periodic = true;
	}
	else if (mode < 2 && !(U >= 0.0f && U <= 1.0f && V >= 0.0f && V <= 1.0f)) {
		// Outside the unit square, or with a NaN coordinate, the background is returned with no
		// image lookup; strength does not affect it.
		if (colour_out != SVM_SLOT_NONE) stack_store_float3(stack, colour_out, stack_load_float3(stack, background));
		out1(stack, alpha_out, 1.0f);
		return;
	}
	else if (mode == 2) {
		/* Clamped: outside the unit square the image's edge goes on, as in
		 * the scanline engine's clamp mode; a coordinate that is not a
		 * number takes the first edge. */
		U = U > 0.0f ? fminf(U, 1.0f) : 0.0f;
		V = V > 0.0f ? fminf(V, 1.0f) : 0.0f;
	}
	const float4 r = svm_image_texture_p(kg, (int)node.y, U, V, srgb, alpha_out != SVM_SLOT_NONE, periodic);
	// Strength fades towards white and full alpha, not black: a channel of 0.2 at strength 0.25
	// becomes 0.2 + 0.8 * 0.75 = 0.8.
	const float k = 1.0f - strength;
	out3(stack, colour_out, make_float3(r.x + (1.0f - r.x) * k, r.y + (1.0f - r.y) * k, r.z + (1.0f - r.z) * k));
	out1(stack, alpha_out, r.w + (1.0f - r.w) * k);
}

float3 dravo_hsv(const float* stack, uint4 node, uint4 w1)
{
	const float3 c = stack_load_float3(stack, node.y);
	const float fac = stack[node.z];
	const float3 hsv = colour_to_hsv(c);
	// The hue is multiplied, not shifted, then wrapped: 0.6 times 2 gives 0.2, while hue 0 stays 0
	// under any finite factor.
	const float h = fmodf(hsv.x * fabsf(stack[w1.y]), 1.0f);
	const float3 rgb = hsv_to_colour(make_float3(h, hsv.y * stack[w1.z], hsv.z * stack[w1.w]));
	// The blend factor is not limited to 0 to 1, so extrapolation can go below zero; the max cuts
	// that off.
	return max(c * (1.0f - fac) + rgb * fac, kZero);
}

}  // namespace

bool svm_dravo_utility_node(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node, int* offset)
{
	switch (node.x) {
		case SVM_DRAVO_COLOR_RAMP:
			out3(stack, b(node.y, 0), colour_ramp(stack, node));
			return true;
		case SVM_DRAVO_COMBINE_HSL: {
			const uint4 w1 = svm_node_at(kg, *offset);
			*offset += 1;
			out3(stack, w1.x, combine_hsl(stack[node.y], stack[node.z], stack[node.w]));
			return true;
		}
		case SVM_DRAVO_COMPONENT: {
			// The selector is a float, matched to 0, 1 or 2 within a tiny tolerance to pick one of
			// three consecutive slots. Anything else, such as 1.5, yields 0.
			const float c = stack[node.y];
			const float eps = 1.1920929e-7f;
			float v = 0.0f;
			if (fabsf(c) < eps) v = stack[node.z];
			else if (fabsf(c - 1.0f) < eps) v = stack[node.z + 1];
			else if (fabsf(c - 2.0f) < eps) v = stack[node.z + 2];
			out1(stack, node.w, v);
			return true;
		}
		case SVM_DRAVO_VARIABLE:
			out3(stack, b(node.y, 1), variable(sd, b(node.y, 0)));
			return true;
		case SVM_DRAVO_PROBE_LIGHT:
			stack_store_float3(stack, node.z, probe_light(kg, stack, node, *offset));
			*offset += 7;
			return true;
		case SVM_DRAVO_IMAGE_TEXTURE:
			image_texture(kg, stack, node, *offset);
			*offset += 2;
			return true;
		case SVM_DRAVO_P: {
			const uint in = b(node.z, 0);
			// An unconnected input falls back to the shading point's own position; the normal and
			// edge blend cases do likewise with the shading normal.
			const float3 p = in != SVM_SLOT_NONE ? stack_load_float3(stack, in) : sd->position;
			out3(stack, b(node.y, 0),
			     393.700745f * make_float3(stack[b(node.y, 1)] * p.x, stack[b(node.y, 2)] * p.y, stack[b(node.y, 3)] * p.z));
			return true;
		}
		case SVM_DRAVO_N: {
			const uint in = b(node.z, 0);
			const float3 n = in != SVM_SLOT_NONE ? stack_load_float3(stack, in) : sd->shading_normal;
			out3(stack, b(node.y, 0),
			     make_float3(stack[b(node.y, 1)] * n.x, stack[b(node.y, 2)] * n.y, stack[b(node.y, 3)] * n.z));
			return true;
		}
		case SVM_DRAVO_HSV: {
			const uint4 w1 = svm_node_at(kg, *offset);
			*offset += 1;
			out3(stack, node.w, dravo_hsv(stack, node, w1));
			return true;
		}
		case SVM_DRAVO_EDGE_BLEND: {
			const uint in = b(node.y, 2);
			const float3 n = in != SVM_SLOT_NONE ? stack_load_float3(stack, in) : sd->shading_normal;
			const float att = stack_load_float_default(stack, b(node.y, 1), node.z);
			// With unit vectors and a positive exponent this is 0 face on and 1 at grazing angles;
			// a cosine of 0.5 with exponent 2 gives 0.75. The absolute value treats both sides
			// alike and keeps the base of powf non-negative.
			out1(stack, b(node.y, 0), 1.0f - powf(fabsf(dot(sd->view_dir, n)), att));
			return true;
		}
		default:
			return false;
	}
}

// Returns 0 for an opcode not handled here, -1 with a message for a bad layout, otherwise the
// node's length in words. At least one word must be present, as w[0] is read first.
int svm_dravo_utility_node_check(const uint4* w, size_t avail, const char** error)
{
	const uint4 n = w[0];
	// The s tests are for slots the executor uses unconditionally, the o tests for those that may
	// be SVM_SLOT_NONE.
	auto s1 = svm_slot1_ok;
	auto s3 = svm_slot3_ok;
	auto o1 = svm_opt1_ok;
	auto o3 = svm_opt3_ok;
	int words = 1;
	bool ok = true;
	switch (n.x) {
		case SVM_DRAVO_COLOR_RAMP:
			ok = o3(b(n.y, 0)) && o1(b(n.y, 1)) && s3(b(n.y, 2)) && s3(b(n.y, 3)) && s3(b(n.z, 0)) && s3(b(n.z, 1));
			break;
		case SVM_DRAVO_COMBINE_HSL: words = 2; break;
		case SVM_DRAVO_COMPONENT: ok = s1(n.y) && s3(n.z) && o1(n.w); break;
		case SVM_DRAVO_VARIABLE: ok = o3(b(n.y, 1)); break;
		case SVM_DRAVO_PROBE_LIGHT:
			words = 8;
			ok = s3(n.y) && s3(n.z);
			break;
		case SVM_DRAVO_IMAGE_TEXTURE:
			words = 3;
			ok = s3(b(n.z, 0)) && o3(b(n.z, 1)) && o1(b(n.z, 2)) && o1(b(n.w, 0)) && o1(b(n.w, 1)) && o1(b(n.w, 2)) &&
			     o1(b(n.w, 3));
			break;
		case SVM_DRAVO_P:
		case SVM_DRAVO_N:
			ok = o3(b(n.y, 0)) && s1(b(n.y, 1)) && s1(b(n.y, 2)) && s1(b(n.y, 3)) && o3(b(n.z, 0));
			break;
		case SVM_DRAVO_HSV: words = 2; break;
		case SVM_DRAVO_EDGE_BLEND: ok = o1(b(n.y, 0)) && o1(b(n.y, 1)) && o3(b(n.y, 2)); break;
		default: return 0;
	}
	// Must come before the tests below, which read w[1] and w[2].
	if ((size_t)words > avail) {
		if (error) *error = "utility node runs past the end of the program array";
		return -1;
	}
	/* Layouts that need their further words. */
	if (n.x == SVM_DRAVO_COMBINE_HSL) ok = s1(n.y) && s1(n.z) && s1(n.w) && o3(w[1].x);
	if (n.x == SVM_DRAVO_HSV) ok = s3(n.y) && s1(n.z) && o3(n.w) && s1(w[1].y) && s1(w[1].z) && s1(w[1].w);
	// Keeps the earlier result, since this opcode's first word was already tested in the switch;
	// the two cases above set ok afresh because the switch gave them only a length.
	if (n.x == SVM_DRAVO_IMAGE_TEXTURE) ok = ok && s1(b(w[2].x, 0)) && s3(b(w[2].x, 1));
	if (!ok) {
		if (error) *error = "utility node uses a stack slot out of range";
		return -1;
	}
	return words;
}

}  // namespace zav
