#pragma once

// Distribution and masking terms shared by the microfacet evaluators and
// samplers.

#include <cmath>

namespace zav {

/* Microfacet families share the distribution and masking terms. */

enum MicrofacetFamily { FAMILY_GGX, FAMILY_BECKMANN };

inline float microfacet_g1(MicrofacetFamily f, float a_w2, float c)
{
	const float c2 = c * c;
	const float tan2 = (1.0f - c2) / c2;
	if (f == FAMILY_GGX) return 2.0f / (1.0f + sqrtf(fmaxf(1.0f + a_w2 * tan2, 0.0f)));
	const float a = 1.0f / sqrtf(a_w2 * tan2);
	if (a < 1.6f) return (3.535f * a + 2.181f * a * a) / (1.0f + 2.276f * a + 2.577f * a * a);
	return 1.0f;
}

// The isotropic distribution at a facet normal of cosine cm and squared sine
// sin2 to the surface normal. The tangent is taken from the sine, not from
// 1 - cm^2: near the normal cm rounds to within an ulp of 1, and that
// difference would lose the angle of a near-mirror lobe (roughness around
// 0.001) entirely, giving its peak value over a whole ring of directions.
inline float microfacet_d_iso(MicrofacetFamily f, float a2, float cm, float sin2)
{
	const float cm2 = cm * cm;
	const float t2 = sin2 / cm2;
	if (f == FAMILY_GGX) {
		const float q = cm2 * (a2 + t2);
		return a2 / (3.14159265358979f * q * q);
	}
	return expf(-t2 / a2) / (3.14159265358979f * a2 * cm2 * cm2);
}

}  // namespace zav
