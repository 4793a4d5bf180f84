#pragma once

// Colour and curve helpers of the value nodes, shared with the Dravo
// procedural textures.

#include <cmath>

#include "kernel/kernel_math.h"
#include "util/util_types.h"

namespace zav {

inline float3 colour_to_hsv(const float3& c)
{
	const float cmax = fmaxf(c.x, fmaxf(c.y, c.z));
	const float cmin = fminf(c.x, fminf(c.y, c.z));
	const float d = cmax - cmin;
	const float v = cmax;
	const float s = (cmax != 0.0f) ? d / cmax : 0.0f;
	float h = 0.0f;
	if (s != 0.0f) {
		const float cr = (cmax - c.x) / d, cg = (cmax - c.y) / d, cb = (cmax - c.z) / d;
		if (c.x == cmax) h = cb - cg;
		else if (c.y == cmax) h = 2.0f + cr - cb;
		else h = 4.0f + cg - cr;
		h *= 0.16666667f;
		if (h < 0.0f) h += 1.0f;
	}
	return make_float3(h, s, v);
}

inline float3 hsv_to_colour(const float3& hsv)
{
	float h = hsv.x;
	const float s = hsv.y, v = hsv.z;
	if (s == 0.0f) return make_float3(v, v, v);
	if (h == 1.0f) h = 0.0f;
	h *= 6.0f;
	const float i = floorf(h);
	const float f = h - i;
	const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
	if (i == 0.0f) return make_float3(v, t, p);
	if (i == 1.0f) return make_float3(q, v, p);
	if (i == 2.0f) return make_float3(p, v, t);
	if (i == 3.0f) return make_float3(p, q, v);
	if (i == 4.0f) return make_float3(t, p, v);
	return make_float3(v, p, q);
}

// x^e, but 0 for a negative x unless e is a whole number of the 32-bit
// integers: an exponent beyond their range never counts as one, as the
// shader graph's constant folding has it, so a folded node shades as the
// computed one.
inline float guarded_pow(float x, float e)
{
	if (x < 0.0f && !(fabsf(e) < 2147483648.0f && e == (float)(int)e)) return 0.0f;
	return powf(x, e);
}

inline float bias_curve(float b, float x)
{
	const float bb = (b > 0.0f) ? b : 1e-5f;
	return guarded_pow(x, logf(bb) * -1.44269502f);
}

inline float gain_curve(float g, float x)
{
	const float gg = (1.0f - g > 0.0f) ? 1.0f - g : 1e-5f;
	const float e = logf(gg) * -1.44269502f;
	if (x < 0.5f) return 0.5f * guarded_pow(2.0f * x, e);
	return 1.0f - 0.5f * guarded_pow(2.0f - 2.0f * x, e);
}

}  // namespace zav
