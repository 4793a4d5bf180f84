/*
 * Computes how much light a closure scatters between the view direction and a given one, along
 * with the matching sampling density, and sums such values by kind. bsdf_eval is the way in: it
 * picks the side of the surface from the geometric normal, then switches on the closure's kind to
 * a lobe function, which gives param0 to param4 its own meaning. The lobes measure against the
 * closure's normal instead, so the two sides can disagree, and then the lobe's own cosine tests
 * decide. A rejected direction returns zero, often without touching *pdf, so the caller's 0 on
 * entry is what marks it. A BsdfEval has to pass through bsdf_eval_init first, because
 * accumulation and scaling both read split_passes.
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
const float kInv8Pi = 0.0397887342f;

float3 grey(float v)
{
	return make_float3(v, v, v);
}

const float3 kZero = {0.0f, 0.0f, 0.0f, 0.0f};

float clampf(float v, float lo, float hi)
{
	return fminf(fmaxf(v, lo), hi);
}

// A zero vector comes back unchanged instead of as NaN. This matters for half vectors: I + wi
// vanishes when the two directions are opposite, and the zero result then fails a later cosine
// test.
float3 safe_normalize(const float3& v)
{
	const float l = len(v);
	return (l > 0.0f) ? v / l : v;
}

// Scales each colour channel by the reflectance for its own index (ex, ey, ez) at the shared
// cosine c, which is how a lobe gets a coloured Fresnel term.
float3 fresnel3(const float3& v, float c, float ex, float ey, float ez)
{
	return make_float3(v.x * fresnel_dielectric_cos(c, ex), v.y * fresnel_dielectric_cos(c, ey),
	                   v.z * fresnel_dielectric_cos(c, ez));
}

// Reflection from a rough surface of facets. param0 is the roughness along the tangent and param1
// the one across it; both directions must lie above the closure's normal.
float3 microfacet_eval_reflect(MicrofacetFamily fam, const ShaderClosure* sc, const float3& I, const float3& wi, float* pdf)
{
	const int refract_kind = (fam == FAMILY_GGX) ? KIND_GGX_REFRACT : KIND_BECKMANN_REFRACT;
	const float ax = sc->param0, ay = sc->param1;
	const float3 N = sc->normal;
	const float cosNO = dot(N, I), cosNI = dot(N, wi);
	// Refracting kinds reach this function when the direction is on the reflecting side, and give
	// nothing there. A roughness product of 1e-7 or less is too close to a mirror to evaluate as a
	// density. *pdf stays as the caller set it.
	if (sc->closure_type == refract_kind || ax * ay <= 1e-7f || cosNI <= 0.0f || cosNO <= 0.0f) return kZero;

	const float3 H = safe_normalize(I + wi);
	const float cm = dot(N, H);
	float D, aI2, aO2;
	// Exact equality selects the isotropic form, which never reads the tangent. Callers that want
	// it for a closure whose param1 means something else copy param0 into param1 first.
	if (ax == ay) {
		const float a2 = ax * ay;
		const float3 s = cross(N, H);
		D = microfacet_d_iso(fam, a2, cm, dot(s, s));
		aI2 = aO2 = a2;
	}
	else {
		// Y is the tangent projected into the surface plane and X is perpendicular to it, so ax
		// goes with Y and ay with X here and in rough_along. Swapping them would turn the
		// highlight by a quarter.
		const float3 X = safe_normalize(cross(N, sc->tangent));
		const float3 Y = cross(X, N);
		const float sx = dot(H, Y) / (cm * ax), sy = dot(H, X) / (cm * ay);
		const float cm4 = cm * cm * cm * cm;
		if (fam == FAMILY_GGX) {
			const float q = 1.0f + sx * sx + sy * sy;
			D = 1.0f / (kPi * ax * ay * cm4 * q * q);
		}
		else {
			D = expf(-sx * sx - sy * sy) / (kPi * ax * ay * cm4);
		}
		// Squared roughness seen along w: the two squared roughnesses weighted by how far w leans
		// along Y and X. With ax = 0.2, ay = 0.4 and w midway between the axes it is (0.04 + 0.16)
		// / 2 = 0.1. A w along the normal has no lean, so the product ax * ay stands in and avoids
		// 0 / 0.
		auto rough_along = [&](const float3& w) {
			const float wt = dot(w, Y), wb = dot(w, X);
			const float s = wt * wt + wb * wb;
			return (s > 0.0f) ? (wt * wt * ax * ax + wb * wb * ay * ay) / s : ax * ay;
		};
		aO2 = rough_along(I);
		aI2 = rough_along(wi);
	}
	// The density is that of picking a facet visible from I, turned into a density over reflected
	// directions. The value already contains the incoming cosine, which cancels the one in the
	// usual denominator, so value over density is just G1i, the part of the light not blocked on
	// its way in.
	const float G1o = microfacet_g1(fam, aO2, cosNO);
	const float G1i = microfacet_g1(fam, aI2, cosNI);
	*pdf = G1o * D / (4.0f * cosNO);
	return grey(*pdf * G1i);
}

// Refraction through the same kind of facets, with param2 as the relative index. It uses one
// roughness, the product of param0 and param1, so any anisotropy is averaged out.
float3 microfacet_eval_transmit(MicrofacetFamily fam, const ShaderClosure* sc, const float3& I, const float3& wi, float* pdf)
{
	const float a2 = sc->param0 * sc->param1;
	const float eta = sc->param2;
	const float3 N = sc->normal;
	const float cosNO = dot(N, I), cosNI = dot(N, wi);
	if (a2 <= 1e-7f || cosNO <= 0.0f || cosNI >= 0.0f) return kZero;
	// The unnormalised half vector for refraction. It points to the far side when eta is above 1:
	// with eta = 1.5 and light going straight through, I + eta * wi is -0.5 N, so cm is 1 and side
	// is -1.
	const float3 ht = I + eta * wi;
	const float Ht2 = dot(ht, ht);
	const float3 H = ht / sqrtf(Ht2);
	const float cHO = dot(H, I), cHI = dot(H, wi);
	const float cm = -dot(N, H);
	/* Only a facet on the normal's side that faces the viewer, with omega_i
	 * behind it, refracts I into omega_i, and only such facets are sampled.
	 * The half vector of any other pair (a facet turned away from the
	 * viewer, or one omega_i would have to reach through its front) would
	 * still take the distribution's full value: at grazing views that is
	 * up to half as much light again as the surface passes on. */
	const float side = (cm > 0.0f) ? -1.0f : 1.0f; /* the facet normal is side * H */
	// Written as a negated test so that NaN is rejected too. That happens when eta is 1 and
	// omega_i is exactly -I: ht is then zero and H is 0 / 0.
	if (!(side * cHO > 0.0f && side * cHI < 0.0f)) return kZero;
	const float3 s = cross(N, H);
	const float D = microfacet_d_iso(fam, a2, cm, dot(s, s));
	const float G1o = microfacet_g1(fam, a2, cosNO);
	const float G1i = microfacet_g1(fam, a2, cosNI);
	// The factor eta * eta / Ht2 converts a density over facet normals into one over refracted
	// directions. As in reflection, value over density comes down to G1i.
	const float common = D * eta * eta / (cosNO * Ht2);
	*pdf = G1o * fabsf(cHI * cHO) * common;
	return grey(*pdf * G1i);
}

// Uniform density over a cone whose half angle is max_angle + smooth, capped at a right angle. For
// 60 degrees it is 0.159 / (1 - 0.5) = 0.318. A zero angle would divide by zero; both callers
// return before that.
float toon_pdf(float max_angle, float smooth)
{
	return kInv2Pi / (1.0f - cosf(fminf(max_angle + smooth, kPi * 0.5f)));
}

float3 toon_diffuse(const ShaderClosure* sc, const float3& wi, float* pdf)
{
	// Both parameters are fractions of a right angle. With param0 = 0.5 and param1 = 0.2 the lobe
	// is full up to 45 degrees and fades over the next 18, so at 54 degrees t is 0.5.
	const float max_angle = sc->param0 * kPi * 0.5f, smooth = sc->param1 * kPi * 0.5f;
	const float angle = acosf(clampf(fmaxf(dot(sc->normal, wi), 0.0f), -1.0f, 1.0f));
	float t;
	if (angle < max_angle) t = 1.0f;
	else if (smooth == 0.0f || angle >= max_angle + smooth) return kZero;
	else {
		t = 1.0f - (angle - max_angle) / smooth;
		if (t <= 0.0f) return kZero;
	}
	*pdf = toon_pdf(max_angle, smooth);
	return grey(*pdf * t);
}

float3 toon_glossy(const ShaderClosure* sc, const float3& I, const float3& wi, float* pdf)
{
	const float max_angle = sc->param0 * kPi * 0.5f, smooth = sc->param1 * kPi * 0.5f;
	const float3 N = sc->normal;
	const float cosNO = dot(N, I), cosNI = dot(N, wi);
	if (cosNI <= 0.0f || cosNO <= 0.0f || max_angle + smooth <= 0.0f) return kZero;
	const float3 R = 2.0f * cosNO * N - I;
	const float angle = acosf(clampf(fmaxf(dot(R, wi), 0.0f), -1.0f, 1.0f));
	float t;
	if (angle < max_angle) t = 1.0f;
	else if (smooth == 0.0f || angle >= max_angle + smooth) t = 0.0f;
	else t = 1.0f - (angle - max_angle) / smooth;
	*pdf = toon_pdf(max_angle, smooth);
	return grey(*pdf * t);
}

float3 phong(const ShaderClosure* sc, const float3& I, const float3& wi, float* pdf)
{
	const float3 N = sc->normal;
	const float m = sc->param0;
	const float cosNO = dot(N, I), cosNI = dot(N, wi);
	if (cosNI <= 0.0f || cosNO <= 0.0f) return kZero;
	const float3 R = 2.0f * cosNO * N - I;
	const float cosRI = dot(R, wi);
	if (cosRI <= 0.0f) return kZero;
	// Both results share this power of the cosine to the mirror direction. The density is
	// normalised with m + 1 and the value with m + 2, so their ratio is (m + 2) / (m + 1) * cosNI;
	// for m = 9 that is 1.1 * cosNI.
	const float p = powf(cosRI, m) * kInv2Pi;
	*pdf = (m + 1.0f) * p;
	return grey((m + 2.0f) * cosNI * p);
}

float3 velvet(const ShaderClosure* sc, const float3& I, const float3& wi, float* pdf)
{
	const float3 N = sc->normal;
	const float s2 = sc->param0;
	const float cosNO = dot(N, I), cosNI = dot(N, wi);
	if (cosNO <= 0.0f || cosNI <= 0.0f) return kZero;
	const float3 H = safe_normalize(I + wi);
	const float cosHO = fabsf(dot(H, I)), cosNH = dot(N, H);
	// Keeps the divisions below finite: k divides by cosHO, and D divides by sin2, which goes to
	// zero as the half vector reaches the normal. The negated comparisons also turn away NaN.
	if (!(cosHO > 0.00001f) || !(fabsf(cosNH) < 0.99999f)) return kZero;
	const float k = fmaxf(cosNH / cosHO, 0.00001f);
	const float G = fminf(1.0f, fminf(fabsf(2.0f * k * cosNO), fabsf(2.0f * k * cosNI)));
	const float cos2 = cosNH * cosNH, sin2 = 1.0f - cos2;
	// The exponent goes to minus infinity as the half vector nears the normal, so the lobe is dark
	// there and grows toward grazing half vectors. The density ignores this shape: it is uniform
	// over the hemisphere, 1 / (2 pi).
	const float D = expf(-s2 * cos2 / sin2) * s2 * kInvPi / (sin2 * sin2);
	*pdf = kInv2Pi;
	return grey(0.25f * D * G / cosNO);
}

float3 oren_nayar(const ShaderClosure* sc, const float3& I, const float3& wi, float* pdf)
{
	const float3 N = sc->normal;
	const float nl = dot(N, wi);
	if (nl <= 0.0f) {
		*pdf = 0.0f;
		return kZero;
	}
	*pdf = kInv2Pi;
	const float nv = fmaxf(dot(N, I), 0.0f);
	// What remains of the cosine between the two directions once their parts along the normal are
	// removed. It is positive when both lean the same way, and only then is it divided by the
	// larger cosine, which strengthens the return toward the viewer at grazing angles.
	float t = dot(I, wi) - nl * nv;
	if (t > 0.0f) t /= fmaxf(nl, nv) + 1.17549435e-38f;
	return grey(nl * (sc->param0 + sc->param1 * t));
}

// Shared by both hair kinds: a lobe along the strand (theta) times a lobe around it (phi). Angles
// are measured against the strand's tangent, not a normal. r1 and r2 are the widths of the two
// lobes and offset shifts the first; both widths are divisors.
float3 hair(const ShaderClosure* sc, const float3& I, const float3& wi, float* pdf, bool reflect)
{
	const float r1 = sc->param0, r2 = sc->param1, offset = sc->param2;
	const float3 T = sc->tangent;
	const float Iz = dot(T, I);
	const float3 locy = safe_normalize(I - T * Iz);
	const float theta_r = kPi * 0.5f - fast_acosf(Iz);
	const float wz = dot(T, wi);
	const float3 wy = safe_normalize(wi - T * wz);
	const float theta_i = kPi * 0.5f - fast_acosf(wz);
	const float cphi = dot(wy, locy);
	// The reflecting lobe covers only the half turn facing the viewer. A direction within 0.001
	// radians of the strand itself is refused because theta_pdf divides by the cosine of theta_i,
	// which vanishes there.
	if ((reflect && cphi < 0.0f) || kPi * 0.5f - fabsf(theta_i) < 0.001f) {
		*pdf = 0.0f;
		return kZero;
	}
	// a and b are the arctangents at the two ends of theta_i's range, plus and minus a right
	// angle. Their difference normalises the lobe in theta_pdf, so these limits and t must use the
	// same half angle and offset.
	const float a = fast_atanf(((kPi * 0.5f + theta_r) * 0.5f - offset) / r1);
	const float b = fast_atanf(((-kPi * 0.5f + theta_r) * 0.5f - offset) / r1);
	const float t = (theta_i + theta_r) * 0.5f - offset;
	const float theta_pdf = r1 / (2.0f * (t * t + r1 * r1) * (a - b) * fast_cosf(theta_i));
	float phi_pdf;
	if (reflect) {
		float phi = fast_acosf(cphi) / r2;
		// Past pi the cosine of the half angle would go negative; holding phi at pi makes the
		// density fall to zero at the lobe's edge instead.
		if (fabsf(phi) >= kPi) phi = kPi;
		phi_pdf = fast_cosf(phi * 0.5f) * 0.25f / r2;
	}
	else {
		const float phi = fabsf(fast_acosf(cphi));
		// Distance from the direction straight behind the strand, where the transmitted lobe
		// peaks. c normalises that lobe for p between minus and plus a right angle.
		const float p = kPi - phi;
		const float c = 2.0f * fast_atanf((kPi * 0.5f) / r2);
		phi_pdf = r2 / (c * (p * p + r2 * r2));
	}
	*pdf = phi_pdf * theta_pdf;
	return grey(*pdf);
}

// The phase function of a volume, with no surface cosine, so value and density are equal. g runs
// from backward (negative) to forward (positive); near zero the lobe is taken as uniform, 1 / (4
// pi).
float3 henyey_greenstein(const ShaderClosure* sc, const float3& I, const float3& wi, float* pdf)
{
	const float g = sc->param0;
	if (fabsf(g) < 0.001f) {
		*pdf = kInv4Pi;
	}
	else {
		/* 1 + g^2 - 2g cos as a sum of two terms that are not negative, with
		 * the cosine's distance from the peak's taken from the sine where it
		 * is close to it. The plain form cancels near the peak of a strongly
		 * forward (or backward) phase: at g = 0.999 it put the peak 10 %
		 * too low and left sampled and evaluated densities tens of percent
		 * apart. */
		const float c = -dot(I, wi);
		const float3 x = cross(I, wi);
		const float s2 = dot(x, x);
		float d;
		if (g > 0.0f) {
			const float from_peak = c > 0.0f ? s2 / (1.0f + c) : 1.0f - c; /* 1 - cos */
			d = (1.0f - g) * (1.0f - g) + 2.0f * g * from_peak;
		}
		else {
			const float from_peak = c < 0.0f ? s2 / (1.0f - c) : 1.0f + c; /* 1 + cos */
			d = (1.0f + g) * (1.0f + g) - 2.0f * g * from_peak;
		}
		*pdf = (d > 0.0f) ? (1.0f - g * g) / (d * sqrtf(d)) * kInv4Pi : 0.0f;
	}
	return grey(*pdf);
}

}  // namespace

float fresnel_dielectric_cos(float c0, float eta)
{
	const float c = fabsf(c0);
	const float g2 = eta * eta - 1.0f + c * c;
	if (g2 > 0.0f) {
		const float g = sqrtf(g2);
		const float A = (g - c) / (g + c);
		const float B = (c * (g + c) - 1.0f) / (c * (g - c) + 1.0f);
		return 0.5f * A * A * (1.0f + B * B);
	}
	return 1.0f;
}

// Arguments beyond 1 in size, which rounding of a dot product can produce, are treated as 1.
// Negative ones use acos(-x) = pi - acos(x), so the polynomial needs to cover only 0 to 1.
float fast_acosf(float x)
{
	const float f = fminf(fabsf(x), 1.0f);
	const float a = sqrtf(1.0f - f) * (kPi * 0.5f + f * (-0.213300988f + f * (0.0779804811f - 0.0216409508f * f)));
	return (x >= 0.0f) ? a : kPi - a;
}

float fast_atanf(float x)
{
	if (x == 0.0f) return 0.0f;
	const float u = fabsf(x);
	// The fraction is fitted for 0 to 1; larger arguments go through atan(u) = pi / 2 - atan(1 /
	// u). For x = 2, v is 0.5, z is first 0.4636 and then 1.1071.
	const float v = (u > 1.0f) ? 1.0f / u : u;
	const float v2 = v * v;
	float z = v * (1.0f + 0.43157974f * v2) / (1.0f + v2 * (0.76443946f + 0.05831938f * v2));
	if (u > 1.0f) z = kPi * 0.5f - z;
	return (x < 0.0f) ? -z : z;
}

float fast_cosf(float x)
{
	// Takes off the nearest multiple of pi, leaving y within a right angle of zero where the
	// series holds, and flips the sign for odd multiples. For x = 4, q is 1, y is 0.858 and the
	// result is -0.654. fast_sinf reduces its argument the same way.
	const float q = roundf(x / kPi);
	const float y = x - q * kPi;
	const float s = y * y;
	const float c =
	    1.0f + s * (-0.5f + s * (0.0416666642f + s * (-0.00138888787f + s * (2.47990447e-05f - 2.71811842e-07f * s))));
	const float r = (((long)q) & 1) ? -c : c;
	// A result outside -1 to 1 means the reduction has failed, as it can for huge x, and is
	// replaced by 0.
	return (fabsf(r) > 1.0f) ? 0.0f : r;
}

float fast_sinf(float x)
{
	const float q = roundf(x / kPi);
	const float y = x - q * kPi;
	const float s = y * y;
	float r = y * (1.0f + s * (-0.1666666f + s * (0.008333079f + s * (-0.0001981069f + 2.608316e-06f * s))));
	if ((((long)q) & 1)) r = -r;
	return (fabsf(r) > 1.0f) ? 0.0f : r;
}

float3 bsdf_microfacet_ggx_eval_reflect(const ShaderClosure* sc, float3 I, float3 omega_i, float* pdf)
{
	return microfacet_eval_reflect(FAMILY_GGX, sc, I, omega_i, pdf);
}

float3 bsdf_microfacet_beckmann_eval_reflect(const ShaderClosure* sc, float3 I, float3 omega_i, float* pdf)
{
	return microfacet_eval_reflect(FAMILY_BECKMANN, sc, I, omega_i, pdf);
}

float3 bsdf_ashikhmin_shirley_eval_reflect(const ShaderClosure* sc, float3 I, float3 omega_i, float* pdf)
{
	const float ax = sc->param0, ay = sc->param1;
	const float3 N = sc->normal;
	const float cosNO = dot(N, I), cosNI = dot(N, omega_i);
	if (fmaxf(ax, ay) <= 0.0001f || cosNO <= 0.0f || cosNI <= 0.0f) return kZero;
	const float3 H = safe_normalize(I + omega_i);
	// Turns roughness into an exponent: 0.1 gives 198 and 1 gives 0, a flat lobe.
	const float nx = 2.0f / (ax * ax) - 2.0f, ny = 2.0f / (ay * ay) - 2.0f;
	const float cNH = fmaxf(dot(N, H), 0.000001f);
	const float cHI = fmaxf(fabsf(dot(H, I)), 0.000001f);
	/* The squared sine of the half vector, from its components off the
	 * normal: 1 - cNH^2 loses it near the normal, where the exponent of a
	 * near-mirror lobe (millions) turns that rounding into a peak far too
	 * wide. */
	const float3 NxH = cross(N, H);
	const float s2 = dot(NxH, NxH);
	float e, norm;
	if (nx == ny) {
		e = nx;
		norm = (nx + 1.0f) * kInv8Pi;
	}
	else {
		const float3 X = safe_normalize(cross(N, sc->tangent));
		const float3 Y = cross(N, X);
		const float hx = dot(X, H), hy = dot(Y, H);
		// Blends the exponents by the half vector's direction around the normal. ax belongs to the
		// tangent here as well: Y lies along it, with its sign reversed, which squaring hides.
		// With H exactly on the normal this is 0 / 0, but the lobe is then set to 1 without
		// reading e.
		e = (hx * hx * ny + hy * hy * nx) / ((dot(N, H) > 0.000001f) ? s2 : 1.0f - cNH * cNH);
		norm = sqrtf((nx + 1.0f) * (ny + 1.0f)) * kInv8Pi;
	}
	// cNH to the power e, written as exp(e / 2 * log(1 - s2)) to keep the precision of s2. The
	// plain power serves only half vectors at or below the clamp.
	float lobe;
	if (!(dot(N, H) > 0.000001f)) lobe = powf(cNH, e);
	else lobe = (s2 > 0.0f) ? expf(0.5f * e * log1pf(-s2)) : 1.0f;
	*pdf = norm * lobe / cHI;
	// Value over density becomes i / max(o, i), which never exceeds 1: with o = 0.8 and i = 0.4 it
	// is 0.5.
	const float o = fmaxf(cosNO, 0.000001f), i = fmaxf(cosNI, 0.000001f);
	return grey(i * norm * lobe / (cHI * fmaxf(o, i)));
}

float3 bsdf_burley2012_diffuse_eval_reflect(const ShaderClosure* sc, float3 I, float3 omega_i, float* pdf)
{
	const float3 N = sc->normal;
	const float nv = clampf(dot(N, I), 0.0f, 1.0f), nl = clampf(dot(N, omega_i), 0.0f, 1.0f);
	*pdf = nl * kInvPi;
	const float3 H = safe_normalize(I + omega_i);
	const float cos_d = dot(H, omega_i);
	// Strength of the diffuse lobe at grazing angles, from the roughness in param0. Smooth
	// surfaces darken toward 0.5; the upper clamp stops rough ones from brightening beyond 1, as
	// with roughness 0.5 and cos_d = 1, where 1.5 becomes 1.
	const float f90 = clampf(0.5f + 2.0f * sc->param0 * cos_d * cos_d, 0.0f, 1.0f);
	const float fv = powf(1.0f - nv, 5.0f), fl = powf(1.0f - nl, 5.0f);
	const float v = nl * kInvPi * (1.0f + (f90 - 1.0f) * fv) * (1.0f + (f90 - 1.0f) * fl);
	const float3 one = grey(v);
	// Takes off, per channel, the light that a boundary with that channel's index would reflect
	// before it reaches the diffuse layer.
	return make_float3(one.x * (1.0f - fresnel_dielectric_cos(nl, sc->param1)),
	                   one.y * (1.0f - fresnel_dielectric_cos(nl, sc->param2)),
	                   one.z * (1.0f - fresnel_dielectric_cos(nl, sc->param3)));
}

float3 bsdf_dravo_spec_eval_reflect(const ShaderClosure* sc, float3 I, float3 omega_i, float* pdf)
{
	const float3 N = sc->normal;
	const float cosNI = dot(N, omega_i);
	/* The value carries the incoming cosine: a direction below the lobe's
	 * normal would take light away rather than give none, and the sampler,
	 * which does not keep to the upper side, reaches such directions for
	 * every view but head-on. */
	if (cosNI <= 0.0f) return kZero;
	const float3 H = safe_normalize(I + omega_i);
	const float cNH = dot(N, H);
	// Also catches the zero half vector of opposite directions, before cHI, which would be zero
	// too, is used as a divisor.
	if (cNH <= 0.0f) return kZero;
	const float n = sc->param0;
	const float p = powf(cNH, n);
	const float cHI = dot(H, omega_i);
	*pdf = (0.25f * n + 0.25f) * p * kInv2Pi / cHI;
	const float v = cosNI * (n + 2.0f) * p * kInv2Pi * sc->param1;
	return fresnel3(grey(v), cHI, sc->param2, sc->param3, sc->param4);
}

float3 bsdf_eval(const KernelGlobals* kg, const ShaderData* sd, const ShaderClosure* sc, float3 omega_i, float* pdf)
{
	(void)kg;
	const float3 I = sd->view_dir;
	// A direction exactly in the surface plane counts as reflected.
	const bool reflect_side = dot(sd->geometric_normal, omega_i) >= 0.0f;
	const int kind = sc->closure_type;

	// Must come before the choice of side: neither switch lists this kind, so it would otherwise
	// evaluate to zero.
	if (kind == KIND_VOLUME_SCATTER) return henyey_greenstein(sc, I, omega_i, pdf);

	if (reflect_side) {
		switch (kind) {
			case KIND_DIFFUSE:
			case KIND_SUBSURFACE_DIFFUSE: {
				const float v = fmaxf(dot(sc->normal, omega_i), 0.0f) * kInvPi;
				*pdf = v;
				return grey(v);
			}
			case KIND_OREN_NAYAR:
				return oren_nayar(sc, I, omega_i, pdf);
			// A cosine lobe that loses light as the angle to the half vector opens: the factor is
			// 0.96 head-on, 0.93 at a cosine of 0.5 and 0 at grazing. The density keeps the plain
			// cosine form.
			case KIND_DRAVO_DIFFUSE: {
				const float c = fmaxf(dot(sc->normal, omega_i), 0.0f) * kInvPi;
				*pdf = c;
				const float3 H = safe_normalize(I + omega_i);
				const float x = 1.0f - dot(H, omega_i);
				const float x2 = x * x;
				return grey(c * (0.96f - 0.96f * x2 * x2 * x));
			}
			case KIND_BURLEY_DIFFUSE:
				return bsdf_burley2012_diffuse_eval_reflect(sc, I, omega_i, pdf);
			case KIND_TOON_DIFFUSE:
				return toon_diffuse(sc, omega_i, pdf);
			case KIND_GGX_REFLECT:
			case KIND_GGX_ANISO:
			case KIND_GGX_REFRACT:
				return bsdf_microfacet_ggx_eval_reflect(sc, I, omega_i, pdf);
			case KIND_BECKMANN_REFLECT:
			case KIND_BECKMANN_ANISO:
			case KIND_BECKMANN_REFRACT:
				return bsdf_microfacet_beckmann_eval_reflect(sc, I, omega_i, pdf);
			case KIND_ASHIKHMIN_SHIRLEY:
			case KIND_ASHIKHMIN_SHIRLEY_ANISO:
				return bsdf_ashikhmin_shirley_eval_reflect(sc, I, omega_i, pdf);
			case KIND_VELVET:
				return velvet(sc, I, omega_i, pdf);
			case KIND_PHONG:
				return phong(sc, I, omega_i, pdf);
			case KIND_TOON_GLOSSY:
				return toon_glossy(sc, I, omega_i, pdf);
			case KIND_DRAVO_SPECULAR:
				return bsdf_dravo_spec_eval_reflect(sc, I, omega_i, pdf);
			case KIND_BLINN: {
				// Works on a copy because the closure is const and its param1 must equal param0 to
				// get the isotropic form. The result is scaled by a cubic Fresnel curve that
				// starts at param2 head-on and rises to 1 at grazing.
				ShaderClosure iso = *sc;
				iso.param1 = iso.param0;
				const float3 g = bsdf_microfacet_ggx_eval_reflect(&iso, I, omega_i, pdf);
				const float3 H = safe_normalize(I + omega_i);
				const float x = 1.0f - dot(H, I);
				const float x3 = x * x * x;
				return g * (x3 + (1.0f - x3) * sc->param2);
			}
			case KIND_BURLEY_SPECULAR: {
				// Here param1 is the lobe's overall strength, not a second roughness, so the copy
				// overwrites it and the strength is applied to the result from the untouched
				// closure. param2 to param4 are the indices per channel.
				ShaderClosure iso = *sc;
				iso.param1 = iso.param0;
				iso.closure_type = KIND_GGX_REFLECT;
				const float3 g = bsdf_microfacet_ggx_eval_reflect(&iso, I, omega_i, pdf);
				const float cHI = dot(safe_normalize(I + omega_i), omega_i);
				return fresnel3(g, cHI, sc->param2, sc->param3, sc->param4) * sc->param1;
			}
			case KIND_HAIR_REFLECT:
				return hair(sc, I, omega_i, pdf, true);
			default:
				return kZero;
		}
	}
	switch (kind) {
		case KIND_GGX_REFRACT:
			return microfacet_eval_transmit(FAMILY_GGX, sc, I, omega_i, pdf);
		case KIND_BECKMANN_REFRACT:
			return microfacet_eval_transmit(FAMILY_BECKMANN, sc, I, omega_i, pdf);
		case KIND_TRANSLUCENT: {
			const float v = fmaxf(-dot(sc->normal, omega_i), 0.0f) * kInvPi;
			*pdf = v;
			return grey(v);
		}
		case KIND_HAIR_TRANSMIT:
			return hair(sc, I, omega_i, pdf, false);
		default:
			return kZero;
	}
}

/* BsdfEval */

void bsdf_eval_init(BsdfEval* eval, int split_passes, float3 value)
{
	// Without split passes the other parts are left unset, so nothing may read them in that mode.
	// In either mode the starting value goes into diffuse_part.
	eval->split_passes = split_passes;
	eval->diffuse_part = value;
	if (split_passes) {
		eval->glossy_part = eval->transmission_part = eval->transparent_part = kZero;
		eval->subsurface_part = eval->scatter_part = kZero;
	}
}

void bsdf_eval_accum(BsdfEval* eval, int kind, float3 value)
{
	if (!eval->split_passes) {
		eval->diffuse_part += value;
		return;
	}
	// The first matching test takes the value, and a kind that matches none is dropped. Unsplit
	// mode differs: it adds the value whatever its kind.
	if (closure_is_diffuse(kind)) eval->diffuse_part += value;
	else if (closure_is_glossy(kind)) eval->glossy_part += value;
	else if (closure_is_transmission(kind)) eval->transmission_part += value;
	else if (kind == KIND_SUBSURFACE_DIFFUSE) eval->subsurface_part += value;
	else if (kind == KIND_VOLUME_SCATTER) eval->scatter_part += value;
}

// Leaves transparent_part alone: bsdf_eval_init zeroes it and bsdf_eval_accum has no branch that
// adds to it.
void bsdf_eval_mul(BsdfEval* eval, float3 factor)
{
	auto mul = [&](float3& a) { a = make_float3(a.x * factor.x, a.y * factor.y, a.z * factor.z); };
	mul(eval->diffuse_part);
	if (eval->split_passes) {
		mul(eval->glossy_part);
		mul(eval->transmission_part);
		mul(eval->subsurface_part);
		mul(eval->scatter_part);
	}
}

void bsdf_eval_mul(BsdfEval* eval, float factor)
{
	bsdf_eval_mul(eval, make_float3(factor, factor, factor));
}

}  // namespace zav
