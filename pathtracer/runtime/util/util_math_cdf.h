#pragma once

// Inverted cumulative distributions: a weight function over [from, to]
// becomes a table that maps a uniform number to a sample position.

#include <cmath>

#include "util/util_vector.h"

namespace zav {

// Inverts a normalised CDF into resolution entries; make_symmetric builds a
// table mirrored about its middle (for filters centred on 0).
void util_cdf_invert(const int resolution, const float from, const float to, const vector<float>& cdf,
                     const bool make_symmetric, vector<float>& inv_cdf);

// Samples functor at resolution - 1 points spanning from..to, accumulates
// the absolute weights into a CDF, normalises it and inverts it. A function
// that is zero everywhere gives the uniform distribution.
template<typename Functor>
void util_cdf_inverted(const int resolution, const float from, const float to, Functor functor,
                       const bool make_symmetric, vector<float>& inv_cdf)
{
	vector<float> cdf(resolution < 1 ? 1 : resolution);
	const int n = (int)cdf.size();
	const float range = to - from;
	// One sample point only: the spacing is never used.
	const float step = n > 2 ? 1.0f / (float)(n - 2) : 0.0f;

	cdf[0] = 0.0f;
	for (int i = 0; i < n - 1; i++) {
		float x = from + i * range * step;
		cdf[i + 1] = cdf[i] + fabsf(functor(x));
	}

	const float total = cdf[n - 1];
	if (total > 0.0f && std::isfinite(total)) {
		for (int i = 0; i < n; i++) cdf[i] /= total;
	}
	else {
		for (int i = 0; i < n; i++) cdf[i] = n > 1 ? (float)i / (float)(n - 1) : 1.0f;
	}

	util_cdf_invert(n, from, to, cdf, make_symmetric, inv_cdf);
}

}  // namespace zav
