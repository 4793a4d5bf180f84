/*
 * Turns one pixel's summed samples into display values, either four sRGB bytes or four linear half
 * floats. Both conversions locate the pixel with the same index, read its first four floats and
 * scale them by sample_scale, the colour also by the film's exposure. No state is kept between
 * calls.
 */
#include "kernel/kernel_film.h"

#include <cmath>
#include <cstring>

namespace zav {

namespace {

float srgb_encode(float v)
{
	// The linear piece near black also catches negative sums, which powf could not raise to a
	// fraction; they become 0.
	if (v < 0.0031308f) return v < 0.0f ? 0.0f : 12.92f * v;
	return 1.055f * powf(v, 0.41666666f) - 0.055f;
}

uchar unit_to_byte(float v)
{
	// A NaN ends as 0, since fmaxf returns its other argument. The cast truncates: 0.5 gives 127.
	v = fminf(fmaxf(v, 0.0f), 1.0f);
	return (uchar)(v * 255.0f);
}

}  // namespace

half float_to_half_rounded(float f)
{
	uint32_t b;
	memcpy(&b, &f, sizeof(b));
	const uint32_t sign = (b >> 16) & 0x8000u;
	b &= 0x7fffffffu;
	if (b >= 0x7f800000u) return (half)(sign | (b > 0x7f800000u ? 0x7e00u : 0x7c00u));
	if (b >= 0x477ff000u) return (half)(sign | 0x7c00u); /* rounds past the largest half */
	if (b < 0x38800000u) {
		/* Below the smallest normal half: a subnormal half, 2^-24 per unit. */
		if (b < 0x33000000u) return (half)sign; /* below half the smallest subnormal */
		const uint32_t mantissa = (b & 0x7fffffu) | 0x800000u;
		// For 2^-24 the exponent field is 103, so the shift is 23 and the value 1.
		const int shift = 126 - (int)(b >> 23); /* 14 .. 24 */
		const uint32_t value = mantissa >> shift;
		const uint32_t rest = mantissa & ((1u << shift) - 1u);
		const uint32_t halfway = 1u << (shift - 1);
		const uint32_t rounded = value + ((rest > halfway || (rest == halfway && (value & 1u))) ? 1u : 0u);
		// Rounding up to 0x400 needs no extra case: those bits are the smallest normal half.
		return (half)(sign | rounded);
	}
	/* Normal: rebias the exponent and round the 13 dropped bits. */
	uint32_t h = (b - 0x38000000u) >> 13;
	const uint32_t rest = b & 0x1fffu;
	// A carry out of the mantissa runs into the exponent, which gives the next larger half.
	if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) h++;
	return (half)(sign | h);
}

void kernel_film_convert_to_byte(const KernelGlobals* kg, uchar4* rgba, const float* buffer, float sample_scale,
                                 int x, int y, int offset, int stride)
{
	const long index = (long)offset + x + (long)y * stride;
	const float* in = buffer + index * kernel_data(kg).film.pass_stride;
	const float k = sample_scale * kernel_data(kg).film.exposure;
	// The fourth channel takes neither the exposure nor the sRGB curve.
	rgba[index] = make_uchar4(unit_to_byte(srgb_encode(k * in[0])), unit_to_byte(srgb_encode(k * in[1])),
	                          unit_to_byte(srgb_encode(k * in[2])), unit_to_byte(in[3] * sample_scale));
}

void kernel_film_convert_to_half_float(const KernelGlobals* kg, uchar4* rgba, const float* buffer,
                                       float sample_scale, int x, int y, int offset, int stride)
{
	const long index = (long)offset + x + (long)y * stride;
	const float* in = buffer + index * kernel_data(kg).film.pass_stride;
	const float exposure = kernel_data(kg).film.exposure;
	float v[4] = {in[0], in[1], in[2], in[3]};
	if (exposure != 1.0f) {
		for (int c = 0; c < 3; c++) v[c] *= exposure;
	}
	half out[4];
	for (int c = 0; c < 4; c++) {
		/* NaN compares false both ways and is kept out by the fmax. */
		const float s = fminf(fmaxf(v[c] * sample_scale, 0.0f), 65504.0f);
		out[c] = float_to_half_rounded(s);
	}
	// A half4 pixel fills 8 bytes, twice a uchar4, so the offset is counted in bytes.
	memcpy((unsigned char*)rgba + index * 8, out, sizeof(out));
}

}  // namespace zav
