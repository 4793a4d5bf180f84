#include "kernel/closures/bssrdf.h"

#include <cmath>

#include "kernel/svm/svm_types.h"

namespace zav {

namespace {

const float PI_F = 3.1415927f;

/* Gaussian of variance R^2 / 16, truncated at Rm^2 = 12.46 v; 0.99803054 is
 * the share of the Gaussian inside Rm. */
const float GAUSS_TRUNCATE = 0.77875f;
const float GAUSS_RM = 0.8824681f;

void gaussian_sample(float R, float xi, float* r, float* h2)
{
	const float v = R * R;
	const float r2 = -0.125f * v * logf(1.0f - 0.99803054f * xi);
	*r = r2 > 0.0f ? sqrtf(r2) : 0.0f;
	*h2 = GAUSS_TRUNCATE * v - r2;
}

float gaussian_pdf(float R, float r)
{
	if (!(r < GAUSS_RM * fabsf(R))) return 0.0f;
	const float v = R * R;
	return expf(r * r / (-0.125f * v)) / (0.3926991f * v) * 1.0019734f;
}

/* Cubic: the unit profile in x = r / R has the radial distribution
 * 10x^2 - 20x^3 + 15x^4 - 4x^5, inverted by Newton's method. */
float cubic_quintic_root(float xi)
{
	float x = 0.25f;
	for (int i = 0; i < 10; i++) {
		const float d = (1.0f - x) * (1.0f - x) * (20.0f * x * (1.0f - x));
		if (d == 0.0f) break;
		const float x2 = x * x, x3 = x2 * x, x4 = x3 * x, x5 = x4 * x;
		const float f = 10.0f * x2 - 20.0f * x3 + 15.0f * x4 - 4.0f * x5 - xi;
		if (fabsf(f) < 1e-6f) break;
		x = x - f / d;
		if (!(x >= 0.0f)) x = 0.0f; /* also a value that is not a number */
		if (x > 1.0f) x = 1.0f;
	}
	return x;
}

void cubic_sample(float R, float sharpness, float xi, float* r, float* h2)
{
	float x = cubic_quintic_root(xi);
	float Rm = R;
	if (sharpness != 0.0f) {
		x = powf(x, sharpness + 1.0f);
		Rm = R * (sharpness + 1.0f);
	}
	*r = Rm * x;
	*h2 = Rm * Rm - *r * *r;
}

float cubic_pdf(float R, float sharpness, float r)
{
	if (sharpness == 0.0f) {
		if (!(r < R)) return 0.0f;
		const float d = R - r;
		const float R2 = R * R;
		return 10.0f * d * d * d / (PI_F * R2 * R2 * R);
	}
	const float Rm = R * (1.0f + sharpness);
	if (!(r < Rm)) return 0.0f;
	float Rmy, ry, k;
	float y;
	if (sharpness == 1.0f) {
		/* y = 1/2: square roots instead of powers. */
		y = 0.5f;
		Rmy = sqrtf(Rm);
		ry = sqrtf(r);
		k = r > 0.0f ? 1.0f / r : 0.0f;
	}
	else {
		y = 1.0f / (1.0f + sharpness);
		Rmy = powf(Rm, y);
		ry = powf(r, y);
		k = r > 0.0f ? powf(r, 2.0f * (y - 1.0f)) : 0.0f;
	}
	const float d = Rmy - ry;
	const float Rmy2 = Rmy * Rmy;
	return 10.0f * y * k * d * d * d / (PI_F * Rmy2 * Rmy2 * Rmy);
}

/* Normalised diffusion in units of d: CDF(t) = 1 - e^-t / 4 - 3 e^(-t/3) / 4,
 * truncated at t = 16 (CDF(16) = 0.996379). */
const float BURLEY_TRUNCATE = 16.0f;
const float BURLEY_CDF_RM = 0.996379f;

void burley_sample(float d, float xi, float* r, float* h2)
{
	const float x = BURLEY_CDF_RM * xi;
	float t = (x > 0.9f) ? 15.0f : expf(2.3913097f * xi * x) - 1.0f;
	for (int i = 0; i < 10; i++) {
		const float e = expf(-0.33333334f * t);
		const float e3 = e * e * e;
		const float fd = 0.25f * e + 0.25f * e3;
		if (fd == 0.0f) break;
		const float f = (1.0f - x) - 0.75f * e - 0.25f * e3;
		if (fabsf(f) < 1e-6f) break;
		t = fmaxf(0.0f, t - f / fd);
	}
	*r = t * d;
	const float Rm = BURLEY_TRUNCATE * d;
	*h2 = Rm * Rm - *r * *r;
}

float burley_pdf(float d, float r)
{
	if (!(r < BURLEY_TRUNCATE * d)) return 0.0f;
	const float e = expf(r / (-3.0f * d));
	return (e * e * e + e) / (4.0f * d) * 1.0036341f;
}

}  // namespace

void bssrdf_sample(const ShaderClosure* sc, float xi, float* r, float* h)
{
	float h2;
	if (sc->closure_type == KIND_SUBSURFACE_GAUSSIAN) gaussian_sample(sc->param0, xi, r, &h2);
	else if (sc->closure_type == KIND_SUBSURFACE_CUBIC) cubic_sample(sc->param0, sc->tangent.x, xi, r, &h2);
	else burley_sample(sc->param3, xi, r, &h2);
	/* A sharpened cubic's power can overshoot its truncation radius by a
	 * rounding step; a NaN radius becomes 0 so the probe stays finite. */
	if (!(*r >= 0.0f)) *r = 0.0f;
	h2 = fmaxf(h2, 0.0f);
	*h = h2 > 0.0f ? sqrtf(h2) : 0.0f;
}

float bssrdf_pdf(const ShaderClosure* sc, float r)
{
	if (sc->closure_type == KIND_SUBSURFACE_GAUSSIAN) return gaussian_pdf(sc->param0, r);
	if (sc->closure_type == KIND_SUBSURFACE_CUBIC) return cubic_pdf(sc->param0, sc->tangent.x, r);
	return burley_pdf(sc->param3, r);
}

}  // namespace zav
