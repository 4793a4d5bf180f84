/*
 * Draws an incoming direction for one closure and reports its value, its density and how the
 * direction shifts with the view ray's differentials. bsdf_sample switches on the closure type and
 * turns two random numbers into a direction around the normal, the mirrored view or the fibre. GGX
 * and Beckmann lobes share microfacet_sample, and the Blinn and Burley specular cases reuse it and
 * then rescale the value. Delta lobes go through singular. Several refusals return a label without
 * writing the outputs, so the caller must set the density to 0 beforehand.
 */
#include <cmath>

#include "kernel/closures/bsdf.h"
#include "kernel/closures/bsdf_microfacet.h"

namespace zav {

namespace {

const float kPi = 3.14159265358979f;
const float kInvPi = 0.318309886f;
const float kInv2Pi = 0.159154943f;
const float kInv4Pi = 0.0795774683f;
const float3 kZero = {0.0f, 0.0f, 0.0f, 0.0f};

float3 grey(float v)
{
	return make_float3(v, v, v);
}

float3 safe_normalize(const float3& v)
{
	const float l = len(v);
	return (l > 0.0f) ? v / l : v;
}

// fmaxf discards a NaN operand, so a NaN input comes out as lo.
float clampf(float v, float lo, float hi)
{
	return fminf(fmaxf(v, lo), hi);
}

// Two unit vectors completing a frame around unit n.
void make_frame(const float3& n, float3* a, float3* b)
{
	// The first form is perpendicular to n but collapses to zero when all three components are
	// equal, as along (1, 1, 1). The second is perpendicular too and is nonzero there.
	if (!(n.x == n.y && n.y == n.z)) *a = normalize(make_float3(n.z - n.y, n.x - n.z, n.y - n.x));
	else *a = normalize(make_float3(n.z - n.y, n.x + n.z, -n.y - n.x));
	*b = cross(n, *a);
}

// The frame's turn about n is arbitrary, so this suits only lobes that are symmetric about n or
// draw their azimuth uniformly. Anisotropic lobes build X and Y from the tangent instead.
float3 to_frame(const float3& n, float x, float y, float z)
{
	float3 a, b;
	make_frame(n, &a, &b);
	return x * a + y * b + z * n;
}

// With m held fixed, the mirror formula is linear in the direction, so the same expression
// reflects a differential.
float3 reflect_dif(const float3& m, const float3& d)
{
	return 2.0f * dot(m, d) * m - d;
}

void reflect_difs(const float3& m, const float3& dx, const float3& dy, differential3* out)
{
	out->dx = reflect_dif(m, dx);
	out->dy = reflect_dif(m, dy);
}

// Taking the root of sv spreads points evenly over the unit disc, and lifting them to the
// hemisphere gives density cos / pi. For sv = 0.25, r = 0.5, z = 0.866 and the density is about
// 0.276.
float3 cosine_hemisphere(const float3& n, float su, float sv, float* pdf)
{
	const float r = sqrtf(sv), phi = 2.0f * kPi * su;
	const float z = sqrtf(fmaxf(1.0f - r * r, 0.0f));
	*pdf = z * kInvPi;
	return to_frame(n, r * cosf(phi), r * sinf(phi), z);
}

// Equal height bands of a sphere have equal area, so su serves directly as the cosine. The density
// is a constant 1 / (2 pi), which the caller sets.
float3 uniform_hemisphere(const float3& n, float su, float sv)
{
	const float z = su, r = sqrtf(fmaxf(1.0f - su * su, 0.0f)), phi = 2.0f * kPi * sv;
	return to_frame(n, r * cosf(phi), r * sinf(phi), z);
}

// Value and density receive the same constant, so its size cancels in their quotient and the
// sample weight is 1.
void singular(float3* eval, float* pdf)
{
	*pdf = BSDF_SINGULAR_PDF;
	*eval = grey(BSDF_SINGULAR_PDF);
}

// Bilinear lookup in a 256 by 256 table whose rows run over the cosine c and whose columns run
// over the random number u. For u = 0.5, fu is 127.5, so columns 127 and 128 are mixed half and
// half. Capping the neighbours at 255 keeps the read inside the table at u or c = 1.
float beckmann_table(const KernelGlobals* kg, float u, float c)
{
	const int offset = kernel_data(kg).tables.beckmann_offset;
	const float fu = 255.0f * clampf(u, 0.0f, 1.0f), fc = 255.0f * clampf(c, 0.0f, 1.0f);
	const int iu = std::min((int)fu, 255), ic = std::min((int)fc, 255);
	const int nu = std::min(iu + 1, 255), nc = std::min(ic + 1, 255);
	const float tu = fu - (float)iu, tc = fc - (float)ic;
	auto at = [&](int row, int col) { return kg->lookup_table[(size_t)offset + (size_t)row * 256 + (size_t)col]; };
	auto row_value = [&](int row) {
		const float a = at(row, iu);
		return (tu == 0.0f) ? a : (1.0f - tu) * a + tu * at(row, nu);
	};
	const float r0 = row_value(ic);
	return (tc == 0.0f) ? r0 : (1.0f - tc) * r0 + tc * row_value(nc);
}

int microfacet_sample(MicrofacetFamily fam, const KernelGlobals* kg, const ShaderClosure* sc, const float3& Ng,
                      const float3& I, const float3& dIdx, const float3& dIdy, float su, float sv, float3* eval,
                      float3* omega_i, float3* dwdx, float3* dwdy, float* pdf)
{
	const int kind = sc->closure_type;
	const bool refract = kind == KIND_GGX_REFRACT || kind == KIND_BECKMANN_REFRACT;
	const int label = refract ? (LOBE_TRANSMIT | LOBE_GLOSSY) : (LOBE_REFLECT | LOBE_GLOSSY);
	const float ax = sc->param0, ay = sc->param1;
	const float3 N = sc->normal;
	const float cosNO = dot(N, I);
	if (cosNO <= 0.0f) return label;

	float3 X, Y;
	// Equal roughnesses make the lobe symmetric, so an arbitrary frame will do. Otherwise X must
	// follow the tangent, because ax and ay apply along X and Y.
	if (ax == ay) make_frame(N, &X, &Y);
	else {
		Y = safe_normalize(cross(N, sc->tangent));
		X = cross(Y, N);
	}
	const float3 v = normalize(make_float3(ax * dot(X, I), ay * dot(Y, I), cosNO));
	const float c = v.z;
	float sx, sy, G1o, cos_phi = 1.0f, sin_phi = 0.0f;
	// Near normal incidence sin theta approaches 0, and the azimuth division by s in the other
	// branch would break down. The slope is then drawn with a uniform azimuth and masking is taken
	// as 1. For GGX, su = 0.5 gives a slope of length 1.
	if (c >= 0.99999f) {
		const float r = (fam == FAMILY_GGX) ? sqrtf(su / (1.0f - su)) : sqrtf(-logf(su));
		const float phi = 2.0f * kPi * sv;
		sx = r * cosf(phi);
		sy = r * sinf(phi);
		G1o = 1.0f;
	}
	else {
		const float s = sqrtf(fmaxf(1.0f - c * c, 0.0f));
		cos_phi = v.x / s;
		sin_phi = v.y / s;
		const float tan_t = s / c;
		if (fam == FAMILY_GGX) {
			const float G1_inv = 0.5f + 0.5f * sqrtf(fmaxf(1.0f + tan_t * tan_t, 0.0f));
			G1o = 1.0f / G1_inv;
			// The slope along the view solves a quadratic whose roots are x1 and x2. The test
			// below picks the root belonging to su; x2 is rejected when its facet would face away
			// from the view, that is when x2 * tan_t exceeds 1.
			const float A = 2.0f * su * G1_inv - 1.0f;
			const float tmp = 1.0f / (A * A - 1.0f);
			const float B = tan_t;
			const float D = sqrtf(fmaxf(B * B * tmp * tmp - (A * A - B * B) * tmp, 0.0f));
			const float x1 = B * tmp - D, x2 = B * tmp + D;
			sx = (A < 0.0f || x2 * tan_t > 1.0f) ? x1 : x2;
			float S, w;
			// The cross slope is symmetric, so sv is folded about 0.5 into a sign and a magnitude:
			// 0.75 and 0.25 both give w = 0.5, with opposite signs. The fit z is then widened by
			// sqrt(1 + sx^2), since the cross slope's spread grows with sx.
			if (sv > 0.5f) {
				S = 1.0f;
				w = 2.0f * sv - 1.0f;
			}
			else {
				S = -1.0f;
				w = 1.0f - 2.0f * sv;
			}
			const float z = w * (w * (0.27385f * w - 0.73369f) + 0.46341f) /
			                (w * (w * (0.093073f * w + 0.30942f) - 1.0f) + 0.597999f);
			sy = S * z * sqrtf(fmaxf(1.0f + sx * sx, 0.0f));
		}
		else {
			const float cot_t = 1.0f / tan_t;
			G1o = 1.0f / (0.5f + 0.5f * approx_erff(cot_t) + tan_t * expf(-cot_t * cot_t) * 0.2820948f);
			sx = beckmann_table(kg, su, c);
			sy = approx_erfinvf(2.0f * sv - 1.0f);
		}
	}
	// Turns the slopes from the view's azimuth back to X and Y. The near-normal branch leaves
	// cos_phi = 1 and sin_phi = 0, so nothing turns there.
	const float rx = cos_phi * sx - sin_phi * sy, ry = sin_phi * sx + cos_phi * sy;
	const float3 m = normalize(-(ax * rx) * X - (ay * ry) * Y + N);
	// Below this product the lobe is treated as a delta: roughness 0.0003 squared is 9e-8 and
	// counts as smooth, while 0.001 squared is 1e-6 and does not.
	const bool smooth = ax * ay <= 1e-7f;

	if (!refract) {
		const float cosMO = dot(m, I);
		if (cosMO <= 0.0f) return label;
		*omega_i = 2.0f * cosMO * m - I;
		// The shading normal may differ from the geometric one, so a reflection can still point
		// below the real surface and is refused here.
		if (dot(Ng, *omega_i) <= 0.0f) return label;
		if (smooth) singular(eval, pdf);
		else {
			/* D and the incoming masking as the evaluator has them; the
			 * outgoing masking is the sampler's own. */
			float pdf_e = 0.0f;
			ShaderClosure refl = *sc;
			const float3 value = (fam == FAMILY_GGX) ? bsdf_microfacet_ggx_eval_reflect(&refl, I, *omega_i, &pdf_e)
			                                         : bsdf_microfacet_beckmann_eval_reflect(&refl, I, *omega_i, &pdf_e);
			if (pdf_e > 0.0f) {
				const float ratio = value.x / pdf_e; /* G1(omega_i) */
				// With unequal roughnesses a2o is negative, G1o_e equals G1o and the density stays
				// pdf_e. With equal ones the factor G1o / G1o_e swaps the closed-form masking for
				// the one that belongs to the drawn slopes.
				const float a2o = (ax == ay) ? ax * ay : -1.0f;
				const float G1o_e = (a2o > 0.0f) ? microfacet_g1(fam, a2o, cosNO) : G1o;
				*pdf = pdf_e * (G1o / G1o_e);
				*eval = grey(*pdf * ratio);
			}
		}
		*dwdx = reflect_dif(m, dIdx);
		*dwdy = reflect_dif(m, dIdy);
		return label;
	}

	const float eta = sc->param2;
	float3 R, T, dRdx, dRdy, dTdx, dTdy;
	bool inside;
	const float F = fresnel_dielectric(eta, m, I, &R, &T, dIdx, dIdy, &dRdx, &dRdy, &dTdx, &dTdy, &inside);
	// F is exactly 1 on total reflection, where T is zero. A view from behind the facet is refused
	// as well.
	if (F == 1.0f || inside) return label;
	*omega_i = T;
	*dwdx = dTdx;
	*dwdy = dTdy;
	// As eta nears 1, T nears -I and cHI nears -cHO, so den below tends to 0. Such a lobe is
	// handled as a delta before that division.
	if (smooth || fabsf(eta - 1.0f) < 0.0001f) {
		singular(eval, pdf);
		return label;
	}
	const float a2 = ax * ay;
	const float cHO = dot(m, I), cHI = dot(m, T), cosNI = dot(N, T);
	// The squared length of N x m is the squared sine that microfacet_d_iso expects.
	const float3 sm = cross(N, m);
	const float D = microfacet_d_iso(fam, a2, dot(N, m), dot(sm, sm));
	// cosNI is negative for a transmitted direction, but microfacet_g1 uses only its square. The
	// value is the density times G1i, so G1i is the sample's weight.
	const float G1i = microfacet_g1(fam, a2, cosNI);
	const float den = cHO + eta * cHI;
	const float common = eta * eta * D * G1o / (cosNO * den * den);
	*pdf = fabsf(cHI) * cHO * common;
	*eval = grey(fabsf(cHI * cHO) * common * G1i);
	return label;
}

// One over the solid angle of a cone of half angle s. The caller must rule out s = 0, where the
// divisor vanishes; s = pi / 2 gives the hemisphere's 1 / (2 pi).
float toon_pdf(float s)
{
	return kInv2Pi / (1.0f - cosf(s));
}

// Full weight inside max_angle, then a linear fall to 0 across smooth. With max_angle 0.6 and
// smooth 0.2, an angle of 0.7 weighs 0.5. The test on smooth avoids a division by zero for a hard
// edge.
float toon_weight(float angle, float max_angle, float smooth)
{
	if (angle < max_angle) return 1.0f;
	if (smooth != 0.0f && angle < max_angle + smooth) return 1.0f - (angle - max_angle) / smooth;
	return 0.0f;
}

}  // namespace

// Evaluates 1 - p^-16 with a polynomial p in |x| and restores the sign afterwards, as erf is odd.
// At x = 0, p is 1 and the result is 0; for large |x| it tends to 1.
float approx_erff(float x)
{
	const float a = fabsf(x);
	const float p = 1.0f + a * (0.070523076f + a * (0.04228201f + a * (0.009270527f +
	                a * (0.0001520143f + a * (0.0002765672f + a * 0.0000430638f)))));
	const float p2 = p * p, p4 = p2 * p2, p8 = p4 * p4, p16 = p8 * p8;
	const float r = 1.0f - 1.0f / p16;
	return (x < 0.0f) ? -r : r;
}

float approx_erfinvf(float x)
{
	// The bound is the largest float below 1, which keeps the logarithm finite at x = 1 or -1.
	x = clampf(x, -0.99999994f, 0.99999994f);
	// The factored form of 1 - x^2 keeps its precision near the ends. At the clamp w is about
	// 15.9; the switch at w = 5 falls near |x| = 0.997, beyond which the second polynomial works
	// in sqrt(w).
	float w = -logf((1.0f - x) * (1.0f + x));
	float p;
	if (w < 5.0f) {
		w -= 2.5f;
		p = 2.81022636e-08f;
		p = 3.43273939e-07f + p * w;
		p = -3.5233877e-06f + p * w;
		p = -4.39150654e-06f + p * w;
		p = 0.00021858087f + p * w;
		p = -0.00125372503f + p * w;
		p = -0.00417768164f + p * w;
		p = 0.246640727f + p * w;
		p = 1.50140941f + p * w;
	}
	else {
		w = sqrtf(w) - 3.0f;
		p = -0.000200214257f;
		p = 0.000100950558f + p * w;
		p = 0.00134934322f + p * w;
		p = -0.00367342844f + p * w;
		p = 0.00573950773f + p * w;
		p = -0.0076224613f + p * w;
		p = 0.00943887047f + p * w;
		p = 1.00167406f + p * w;
		p = 2.83297682f + p * w;
	}
	return p * x;
}

float fresnel_dielectric(float eta, float3 N, float3 I, float3* R, float3* T, float3 dI_dx, float3 dI_dy,
                         float3* dR_dx, float3* dR_dy, float3* dT_dx, float3* dT_dy, bool* inside_flag)
{
	float cosv = dot(N, I), neta;
	float3 Nn;
	if (cosv > 0.0f) {
		Nn = N;
		neta = 1.0f / eta;
		*inside_flag = false;
	}
	else {
		Nn = -N;
		cosv = -cosv;
		neta = eta;
		*inside_flag = true;
	}
	*R = 2.0f * cosv * Nn - I;
	*dR_dx = reflect_dif(Nn, dI_dx);
	*dR_dy = reflect_dif(Nn, dI_dy);
	// This is the squared cosine of the refracted angle by Snell's law. From inside with eta = 1.5
	// and cosv = 0.5 it is 1 - 2.25 * 0.75 = -0.69, so no refracted ray exists.
	const float arg = 1.0f - neta * neta * (1.0f - cosv * cosv);
	if (arg < 0.0f) {
		*T = *dT_dx = *dT_dy = kZero;
		return 1.0f;
	}
	const float dnp = sqrtf(arg);
	*T = (neta * cosv - dnp) * Nn - neta * I;
	// Derivative of neta * cosv - dnp with respect to cosv, with the normal held constant.
	const float k = neta - neta * neta * cosv / dnp;
	*dT_dx = k * dot(Nn, dI_dx) * Nn - neta * dI_dx;
	*dT_dy = k * dot(Nn, dI_dy) * Nn - neta * dI_dy;
	// Crossing from the other side only exchanges the two squared ratios, so their mean holds for
	// both sides. At normal incidence with eta = 1.5 both are 0.04.
	const float c1 = cosv, c2 = -dot(Nn, *T);
	const float pPara = (c1 - eta * c2) / (c1 + eta * c2);
	const float pPerp = (eta * c1 - c2) / (eta * c1 + c2);
	return 0.5f * (pPara * pPara + pPerp * pPerp);
}

int bsdf_microfacet_ggx_sample(const KernelGlobals* kg, const ShaderClosure* sc, float3 Ng, float3 I, float3 dI_dx,
                               float3 dI_dy, float sample_u, float sample_v, float3* eval, float3* omega_i,
                               float3* domega_i_dx, float3* domega_i_dy, float* pdf)
{
	return microfacet_sample(FAMILY_GGX, kg, sc, Ng, I, dI_dx, dI_dy, sample_u, sample_v, eval, omega_i, domega_i_dx,
	                         domega_i_dy, pdf);
}

// The label names the lobe even when the sample is refused, so callers must look at the density,
// not the label. An unknown closure type returns 0 and writes nothing.
int bsdf_sample(const KernelGlobals* kg, const ShaderData* sd, const ShaderClosure* sc, float sample_u,
                float sample_v, float3* eval, float3* omega_i, differential3* domega_i, float* pdf)
{
	const float3 I = sd->view_dir, Ng = sd->geometric_normal, N = sc->normal;
	const float3 dIdx = sd->view_dir_dif.dx, dIdy = sd->view_dir_dif.dy;
	const int kind = sc->closure_type;
	const int diffuse_label = LOBE_REFLECT | LOBE_DIFFUSE;
	const int glossy_label = LOBE_REFLECT | LOBE_GLOSSY;

	switch (kind) {
		case KIND_DIFFUSE:
		case KIND_SUBSURFACE_DIFFUSE:
		case KIND_DRAVO_DIFFUSE:
		case KIND_BURLEY_DIFFUSE: {
			float p;
			*omega_i = cosine_hemisphere(N, sample_u, sample_v, &p);
			*pdf = p;
			if (dot(Ng, *omega_i) > 0.0f) {
				if (kind == KIND_BURLEY_DIFFUSE) {
					*eval = bsdf_burley2012_diffuse_eval_reflect(sc, I, *omega_i, pdf);
				}
				else if (kind == KIND_DRAVO_DIFFUSE) {
					*pdf = fmaxf(dot(N, *omega_i), 0.0f) * kInvPi;
					// The value is cos / pi times 0.96 * (1 - x^5), with x one minus the cosine at
					// the half vector. A cosine of 0.5 gives a factor of 0.93.
					const float x = 1.0f - dot(safe_normalize(*omega_i + I), *omega_i);
					const float x2 = x * x;
					*eval = grey(*pdf * (0.96f - 0.96f * x2 * x2 * x));
				}
				else {
					*eval = grey(p);
				}
				reflect_difs(N, dIdx, dIdy, domega_i);
				// The mirror differentials are enlarged for the diffuse lobes; the glossy cases
				// pass them on unscaled.
				domega_i->dx *= 125.0f;
				domega_i->dy *= 125.0f;
			}
			else {
				*pdf = 0.0f;
			}
			return diffuse_label;
		}
		case KIND_OREN_NAYAR:
		case KIND_VELVET: {
			*omega_i = uniform_hemisphere(N, sample_u, sample_v);
			*pdf = kInv2Pi;
			if (dot(Ng, *omega_i) > 0.0f) {
				float p = 0.0f;
				*eval = bsdf_eval(kg, sd, sc, *omega_i, &p);
				// The evaluator's density p serves only as a flag that the lobe gives something.
				// The density reported stays that of the uniform draw.
				if (p == 0.0f) *pdf = 0.0f;
				else reflect_difs(N, dIdx, dIdy, domega_i);
			}
			else {
				*pdf = 0.0f;
				if (kind == KIND_OREN_NAYAR) *eval = kZero;
			}
			return diffuse_label;
		}
		case KIND_TOON_DIFFUSE:
		case KIND_TOON_GLOSSY: {
			// Both parameters are fractions of a right angle, so 0.5 means 45 degrees. The cone
			// including its soft edge is capped at 90 degrees.
			const float max_angle = sc->param0 * kPi * 0.5f, smooth = sc->param1 * kPi * 0.5f;
			const float s = fminf(max_angle + smooth, kPi * 0.5f);
			const int label = (kind == KIND_TOON_DIFFUSE) ? diffuse_label : glossy_label;
			float3 axis = N;
			if (kind == KIND_TOON_GLOSSY) {
				const float cosNO = dot(N, I);
				if (cosNO <= 0.0f) return label;
				axis = 2.0f * cosNO * N - I;
			}
			if (s <= 0.0f) return label;
			/* Uniform over the cone's solid angle, the density both the
			 * sampler and the evaluator report. A polar angle uniform in
			 * [0, s] would crowd the directions toward the axis, and a
			 * smoothed edge would come out up to half as bright again. */
			const float ct = 1.0f - sample_u * (1.0f - cosf(s));
			const float st = sqrtf(fmaxf(1.0f - ct * ct, 0.0f));
			const float angle = acosf(clampf(ct, -1.0f, 1.0f)), phi = 2.0f * kPi * sample_v;
			*omega_i = to_frame(axis, st * cosf(phi), st * sinf(phi), ct);
			*pdf = toon_pdf(s);
			// The glossy cone is centred on the mirrored view and can dip below the shading
			// normal's horizon, so it needs a second test. The diffuse cone is centred on N and
			// spans at most 90 degrees.
			if (dot(Ng, *omega_i) > 0.0f && (kind == KIND_TOON_DIFFUSE || dot(N, *omega_i) > 0.0f)) {
				*eval = grey(*pdf * toon_weight(angle, max_angle, smooth));
				reflect_difs(N, dIdx, dIdy, domega_i);
			}
			else {
				*pdf = 0.0f;
			}
			return label;
		}
		case KIND_SHARP_REFLECT: {
			const float cosNO = dot(N, I);
			if (cosNO > 0.0f) {
				*omega_i = 2.0f * cosNO * N - I;
				if (dot(Ng, *omega_i) > 0.0f) {
					reflect_difs(N, dIdx, dIdy, domega_i);
					singular(eval, pdf);
				}
			}
			return LOBE_REFLECT | LOBE_SINGULAR;
		}
		case KIND_GGX_REFLECT:
		case KIND_GGX_ANISO:
		case KIND_GGX_REFRACT:
			return microfacet_sample(FAMILY_GGX, kg, sc, Ng, I, dIdx, dIdy, sample_u, sample_v, eval, omega_i,
			                         &domega_i->dx, &domega_i->dy, pdf);
		case KIND_BECKMANN_REFLECT:
		case KIND_BECKMANN_ANISO:
		case KIND_BECKMANN_REFRACT:
			return microfacet_sample(FAMILY_BECKMANN, kg, sc, Ng, I, dIdx, dIdy, sample_u, sample_v, eval, omega_i,
			                         &domega_i->dx, &domega_i->dy, pdf);
		case KIND_BLINN:
		case KIND_BURLEY_SPECULAR: {
			// Works on a copy because param1 is not a second roughness here: the Burley case uses
			// it as a scale on the value. Setting it to param0 makes the GGX lobe isotropic.
			ShaderClosure iso = *sc;
			iso.param1 = iso.param0;
			iso.closure_type = KIND_GGX_REFLECT;
			const int label = microfacet_sample(FAMILY_GGX, kg, &iso, Ng, I, dIdx, dIdy, sample_u, sample_v, eval,
			                                   omega_i, &domega_i->dx, &domega_i->dy, pdf);
			// microfacet_sample may refuse without writing, so this test depends on the caller's
			// initial 0. Past it, omega_i is valid for the half vector.
			if (*pdf == 0.0f) return label;
			const float3 H = safe_normalize(*omega_i + I);
			if (kind == KIND_BLINN) {
				// Blends from param2 facing the half vector to 1 at grazing. With param2 = 0.04
				// and a cosine of 0.5, x3 is 0.125 and the factor 0.16.
				const float x = 1.0f - dot(H, I);
				const float x3 = x * x * x;
				*eval = *eval * (x3 + (1.0f - x3) * sc->param2);
			}
			else {
				const float cHI = dot(H, *omega_i);
				*eval = make_float3(eval->x * sc->param1 * fresnel_dielectric_cos(cHI, sc->param2),
				                    eval->y * sc->param1 * fresnel_dielectric_cos(cHI, sc->param3),
				                    eval->z * sc->param1 * fresnel_dielectric_cos(cHI, sc->param4));
			}
			return label;
		}
		case KIND_ASHIKHMIN_SHIRLEY:
		case KIND_ASHIKHMIN_SHIRLEY_ANISO: {
			const float cosNO = dot(N, I);
			if (cosNO <= 0.0f) return glossy_label;
			const float ax = sc->param0, ay = sc->param1;
			// Turns roughness into a cosine exponent: 0.5 gives 6, and 1 gives 0.
			const float nx = 2.0f / (ax * ax) - 2.0f, ny = 2.0f / (ay * ay) - 2.0f;
			float3 X, Y;
			float phi, cos_h;
			if (nx == ny) {
				make_frame(N, &X, &Y);
				phi = 2.0f * kPi * sample_u;
				cos_h = powf(sample_v, 1.0f / (nx + 1.0f));
			}
			else {
				Y = safe_normalize(cross(N, sc->tangent));
				X = cross(Y, N);
				const float k = sqrtf((nx + 1.0f) / (ny + 1.0f));
				float a;
				// The tangent mapping is valid within one quadrant, so sample_u is folded into the
				// first and the angle is mirrored back. With k = 1, sample_u = 0.3 gives a = 0.4
				// pi and phi = 0.6 pi, the plain 2 pi u.
				if (sample_u < 0.25f) {
					a = atanf(k * tanf(2.0f * kPi * sample_u));
					phi = a;
				}
				else if (sample_u < 0.5f) {
					a = atanf(k * tanf(kPi - 2.0f * kPi * sample_u));
					phi = kPi - a;
				}
				else if (sample_u < 0.75f) {
					a = atanf(k * tanf(2.0f * kPi * sample_u - kPi));
					phi = kPi + a;
				}
				else {
					a = atanf(k * tanf(2.0f * kPi - 2.0f * kPi * sample_u));
					phi = 2.0f * kPi - a;
				}
				const float ca = cosf(a), sa = sinf(a);
				// The exponent for this azimuth uses only squared sine and cosine, so the folded
				// angle a serves in place of phi.
				cos_h = powf(sample_v, 1.0f / (nx * ca * ca + ny * sa * sa + 1.0f));
			}
			const float sin_h = sqrtf(fmaxf(1.0f - cos_h * cos_h, 0.0f));
			float3 h = sin_h * cosf(phi) * X + sin_h * sinf(phi) * Y + cos_h * N;
			if (dot(h, I) < 0.0f) h = -h;
			*omega_i = 2.0f * dot(h, I) * h - I;
			if (fmaxf(ax, ay) > 0.0001f) *eval = bsdf_ashikhmin_shirley_eval_reflect(sc, I, *omega_i, pdf);
			else singular(eval, pdf);
			reflect_difs(N, dIdx, dIdy, domega_i);
			return glossy_label;
		}
		case KIND_PHONG: {
			const float cosNO = dot(N, I);
			if (cosNO <= 0.0f) return glossy_label;
			reflect_difs(N, dIdx, dIdy, domega_i);
			const float m = sc->param0;
			const float3 R = 2.0f * cosNO * N - I;
			// Draws the cosine about the mirrored view with density (m + 1) / (2 pi) * ct^m. The
			// value over the density is (m + 2) / (m + 1) * cosNI, so m = 9 gives 1.1 * cosNI.
			const float ct = powf(sample_v, 1.0f / (m + 1.0f));
			const float st = sqrtf(fmaxf(1.0f - ct * ct, 0.0f));
			const float phi = 2.0f * kPi * sample_u;
			*omega_i = to_frame(R, st * cosf(phi), st * sinf(phi), ct);
			const float cosNI = dot(N, *omega_i);
			if (dot(Ng, *omega_i) > 0.0f && cosNI > 0.0f) {
				const float p = powf(ct, m) * kInv2Pi;
				*pdf = (m + 1.0f) * p;
				*eval = grey((m + 2.0f) * p * cosNI);
			}
			return glossy_label;
		}
		case KIND_DRAVO_SPECULAR: {
			const float cosNO = dot(N, I);
			if (cosNO <= 0.0f) return glossy_label;
			reflect_difs(N, dIdx, dIdy, domega_i);
			const float n = sc->param0;
			// Here the power lobe shapes the half vector about N, not the direction itself. With n
			// = 3, sample_v = 0.0625 gives a cosine of 0.5.
			const float ch = powf(sample_v, 1.0f / (n + 1.0f));
			const float sh = sqrtf(fmaxf(1.0f - ch * ch, 0.0f));
			const float phi = 2.0f * kPi * sample_u;
			const float3 h = to_frame(N, sh * cosf(phi), sh * sinf(phi), ch);
			*omega_i = 2.0f * dot(h, I) * h - I;
			/* A direction the lobe gives nothing to is refused. */
			*pdf = 0.0f;
			*eval = bsdf_dravo_spec_eval_reflect(sc, I, *omega_i, pdf);
			return glossy_label;
		}
		case KIND_HAIR_REFLECT:
		case KIND_HAIR_TRANSMIT: {
			const float r1 = sc->param0, r2 = sc->param1, offset = sc->param2;
			const float3 T = sc->tangent;
			const float Iz = dot(T, I);
			// The view's elevation out of the plane across the fibre, which equals the arcsine of
			// Iz. locy is the view's direction within that plane.
			const float theta_r = kPi * 0.5f - fast_acosf(Iz);
			const float3 locy = safe_normalize(I - T * Iz);
			const float3 locx = cross(locy, T);
			// The limits a and b map back through t to theta_i = pi / 2 and -pi / 2, so the
			// truncated Cauchy draw covers the full range of elevations. With no offset, t = 0
			// gives theta_i = -theta_r, the mirror cone.
			const float a = fast_atanf(((kPi * 0.5f + theta_r) * 0.5f - offset) / r1);
			const float b = fast_atanf(((-kPi * 0.5f + theta_r) * 0.5f - offset) / r1);
			const float t = r1 * tanf(sample_u * (a - b) + b);
			const float theta_i = 2.0f * (t + offset) - theta_r;
			float phi, c = 0.0f, p = 0.0f;
			if (kind == KIND_HAIR_REFLECT) {
				phi = 2.0f * r2 * asinf(clampf(1.0f - 2.0f * sample_v, -1.0f, 1.0f));
			}
			else {
				// A Cauchy draw about pi, cut so that p stays within pi / 2 either way: the
				// azimuth keeps to the side away from the view.
				c = 2.0f * fast_atanf((kPi * 0.5f) / r2);
				p = r2 * tanf(c * (sample_v - 0.5f));
				phi = p + kPi;
			}
			const float ci = fast_cosf(theta_i);
			*omega_i = ci * fast_cosf(phi) * locy - ci * fast_sinf(phi) * locx + fast_sinf(theta_i) * T;
			reflect_difs(locy, dIdx, dIdy, domega_i);
			/* The reflection lobe ends at the fibre's sides, where its
			 * evaluator stops; with a RoughnessV above 0.5 the azimuths drawn
			 * reach past them, and such a sample would carry light no light
			 * sample could weigh against it. */
			const bool behind =
			    kind == KIND_HAIR_REFLECT && dot(safe_normalize(*omega_i - T * dot(T, *omega_i)), locy) < 0.0f;
			// Close to the fibre's axis ci goes to 0, and theta_pdf divides by it.
			if (kPi * 0.5f - fabsf(theta_i) < 0.001f || behind) {
				*pdf = 0.0f;
			}
			else {
				// The Cauchy density in t, halved because theta_i moves twice as fast as t, and
				// divided by ci to convert elevation and azimuth to solid angle.
				const float theta_pdf = r1 / (2.0f * (t * t + r1 * r1) * (a - b) * ci);
				/* The azimuth 2 r2 asin(1 - 2v) has density cos(phi / (2 r2)) / (4 r2);
				 * the evaluator gives the same for the direction. */
				const float phi_pdf = (kind == KIND_HAIR_REFLECT) ? fast_cosf(phi * 0.5f / r2) * 0.25f / r2
				                                                  : r2 / (c * (p * p + r2 * r2));
				*pdf = fabsf(theta_pdf * phi_pdf);
			}
			*eval = grey(*pdf);
			if (kind == KIND_HAIR_REFLECT || dot(locy, *omega_i) >= 0.0f) return glossy_label;
			return LOBE_TRANSMIT | LOBE_GLOSSY;
		}
		case KIND_TRANSLUCENT: {
			float p;
			*omega_i = cosine_hemisphere(-N, sample_u, sample_v, &p);
			*pdf = p;
			if (dot(Ng, *omega_i) < 0.0f) {
				*eval = grey(p);
				reflect_difs(N, dIdx, dIdy, domega_i);
				// The negative factor turns the mirrored differentials to the far side, along with
				// the direction.
				domega_i->dx *= -125.0f;
				domega_i->dy *= -125.0f;
			}
			else {
				*pdf = 0.0f;
			}
			return LOBE_TRANSMIT | LOBE_DIFFUSE;
		}
		case KIND_SHARP_REFRACT: {
			float3 R, T, dRdx, dRdy, dTdx, dTdy;
			bool inside;
			// F is used only to detect total reflection; the value is not scaled by 1 - F.
			const float F = fresnel_dielectric(sc->param0, N, I, &R, &T, dIdx, dIdy, &dRdx, &dRdy, &dTdx, &dTdy,
			                                   &inside);
			if (F != 1.0f && !inside) {
				*omega_i = T;
				domega_i->dx = dTdx;
				domega_i->dy = dTdy;
				singular(eval, pdf);
			}
			return LOBE_TRANSMIT | LOBE_SINGULAR;
		}
		case KIND_TRANSPARENT:
			*omega_i = -I;
			domega_i->dx = -dIdx;
			domega_i->dy = -dIdy;
			*pdf = 1.0f;
			*eval = make_float3(1, 1, 1);
			return LOBE_TRANSMIT | LOBE_TRANSPARENT;
		case KIND_VOLUME_SCATTER: {
			const float g = sc->param0;
			float ct, st;
			if (fabsf(g) >= 0.001f) {
				// Inverts the phase function's cumulative distribution. With g = 0.5 and sample_u
				// = 0.5, q is 1, k is 0.75, from_peak is 0.3125 and the cosine 0.6875.
				const float q = 1.0f - g + 2.0f * g * sample_u;
				const float k = (1.0f - g * g) / q;
				/* The cosine's distance from the peak's, in a form that does
				 * not cancel: from (1 + g^2 - k^2) / 2g the cosine of a strongly
				 * forward (or backward) phase is a few float steps from 1, so
				 * the direction and its density came out tens of percent off
				 * at g = 0.999. Then 1 + g^2 - 2g cos is k^2 exactly. */
				if (g > 0.0f) {
					const float from_peak = (k + (1.0f - g)) * (1.0f - g) * (1.0f - sample_u) / q; /* 1 - cos */
					ct = 1.0f - from_peak;
					// The squared sine is (1 - cos)(1 + cos), written with the distance from the
					// peak so that small angles survive rounding.
					st = sqrtf(fmaxf(from_peak * (2.0f - from_peak), 0.0f));
				}
				else {
					// A negative g peaks at cosine -1, so the distance is measured from there;
					// sample_u = 0 lands on the peak and 1 on the opposite pole.
					const float from_peak = (k + (1.0f + g)) * (1.0f + g) * sample_u / q; /* 1 + cos */
					ct = from_peak - 1.0f;
					st = sqrtf(fmaxf(from_peak * (2.0f - from_peak), 0.0f));
				}
				*pdf = (k > 0.0f) ? (1.0f - g * g) / (k * k * k) * kInv4Pi : 0.0f;
			}
			else {
				*pdf = kInv4Pi;
				ct = 1.0f - 2.0f * sample_u;
				st = sqrtf(fmaxf(1.0f - ct * ct, 0.0f));
			}
			const float phi = 2.0f * kPi * sample_v;
			*omega_i = to_frame(-I, st * cosf(phi), st * sinf(phi), ct);
			*eval = grey(*pdf);
			domega_i->dx = domega_i->dy = kZero;
			return LOBE_VOLUME_SCATTER;
		}
		default:
			return 0;
	}
}

}  // namespace zav
