#include "util/util_math_cdf.h"

#include <algorithm>

namespace zav {

namespace {

// Position of v in the CDF: the segment starting at the first entry above v,
// interpolated. Past the end (or on a flat stretch) the entry itself.
float cdf_lookup(const vector<float>& cdf, float v, int out_of_range_index)
{
	const int n = (int)cdf.size();
	int index = (int)(std::upper_bound(cdf.begin(), cdf.end(), v) - cdf.begin());
	float t = 0.0f;
	if (index < n - 1) {
		const float segment = cdf[index + 1] - cdf[index];
		// A stretch of zero weight has no extent to interpolate over.
		if (segment > 0.0f) t = (v - cdf[index]) / segment;
	}
	else {
		index = out_of_range_index;
	}
	return (float)index + t;
}

}  // namespace

void util_cdf_invert(const int resolution, const float from, const float to, const vector<float>& cdf,
                     const bool make_symmetric, vector<float>& inv_cdf)
{
	const float inv_resolution = 1.0f / (float)resolution;
	const float range = to - from;
	inv_cdf.resize(resolution);

	if (make_symmetric) {
		const int half_size = (resolution - 1) / 2;
		const float inv_half = half_size > 0 ? 1.0f / (float)half_size : 0.0f;
		const float scale = resolution > 1 ? 1.0f / (float)(resolution - 1) : 0.0f;
		for (int i = 0; i <= half_size; i++) {
			float x = i * inv_half;
			float y = cdf_lookup(cdf, x, (int)cdf.size() - 1) * scale * range;
			inv_cdf[half_size + i] = 0.5f + y;
			inv_cdf[half_size - i] = 0.5f - y;
		}
		// An even length leaves the last entry outside the mirrored range.
		if (resolution > 1 && 2 * half_size + 1 < resolution) inv_cdf[resolution - 1] = inv_cdf[resolution - 2];
	}
	else {
		for (int i = 0; i < resolution; i++) {
			float x = from + i * range * inv_resolution;
			inv_cdf[i] = cdf_lookup(cdf, x, resolution) * inv_resolution;
		}
	}
}

}  // namespace zav
