/*
 * Turns turbidity, ground albedo and sun elevation into sky coefficients, then evaluates them for
 * a view direction. Building a state blends table rows over turbidity and albedo, and six control
 * points over elevation, for three channels. The radiance functions only read a state, so one
 * serves many directions until arhosekskymodelstate_free() releases it.
 */
#include "scene/sky_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scene/sky_model_data.h"

namespace zav {

// Const objects at namespace scope are local to their file by default; the extern declarations in
// sky_model.h are what let other files link to these.
const double* const datasetsXYZ[3] = {datasetXYZ1, datasetXYZ2, datasetXYZ3};
const double* const datasetsXYZRad[3] = {datasetXYZRad1, datasetXYZRad2, datasetXYZRad3};

namespace {

/* Quintic Bernstein weights over the six elevation control points. */
void bernstein_weights(double x, double w[6])
{
	const double y = 1.0 - x;
	w[0] = y * y * y * y * y;
	w[1] = 5.0 * x * y * y * y * y;
	w[2] = 10.0 * x * x * y * y * y;
	w[3] = 10.0 * x * x * x * y * y;
	w[4] = 5.0 * x * x * x * x * y;
	w[5] = x * x * x * x * x;
}

/* Adds scale times the weighted control points of the row of one albedo and
 * turbidity to out (count values per control point). */
void add_row(const double* table, int albedo, int turbidity, int count, const double w[6], double scale,
             double* out)
{
	// Turbidity rows count from 1: with count 9, albedo 1 and turbidity 3 the row starts at 540 +
	// 2 * 54 = 648.
	const double* row = table + albedo * (count * 6 * 10) + (turbidity - 1) * (count * 6);
	for (int c = 0; c < count; c++) {
		double v = 0.0;
		for (int p = 0; p < 6; p++) v += w[p] * row[p * count + c];
		out[c] += scale * v;
	}
}

void blend(const double* table, int count, int t, double r, double albedo, const double w[6], double* out)
{
	for (int c = 0; c < count; c++) out[c] = 0.0;
	// The four weights sum to 1: turbidity 3.25 and albedo 0.2 give 0.6 and 0.15 for row 3, then
	// 0.2 and 0.05 for row 4.
	add_row(table, 0, t, count, w, (1.0 - albedo) * (1.0 - r), out);
	add_row(table, 1, t, count, w, albedo * (1.0 - r), out);
	// r is 0 here because turbidity is capped at 10, so nothing is lost, and there is no row 11 to
	// read.
	if (t == 10) return;
	add_row(table, 0, t + 1, count, w, (1.0 - albedo) * r, out);
	add_row(table, 1, t + 1, count, w, albedo * r, out);
}

}  // namespace

ArHosekSkyModelState* arhosek_skymodelstate_alloc_init_from(const double* const coefficient_tables[3],
                                                           const double* const radiance_tables[3],
                                                           double turbidity, double albedo, double elevation)
{
	ArHosekSkyModelState* state = (ArHosekSkyModelState*)malloc(sizeof(ArHosekSkyModelState));
	if (state == nullptr) return nullptr;
	memset(state, 0, sizeof(*state));

	/* below 1 the row index would fall before the tables; a turbidity that is
	 * not a number counts as the clearest sky rather than indexing with it */
	turbidity = turbidity >= 1.0 ? std::min(turbidity, 10.0) : 1.0;

	state->turbidity = turbidity;
	state->albedo = albedo;
	state->elevation = elevation;
	state->solar_radius = (0.51 * M_PI / 180.0) / 2.0;

	const int t = (int)turbidity;
	const double r = turbidity - (double)t;
	// The product is 1 at pi / 2, and the cube root gives low suns more of the range: pi / 16
	// becomes 1/8, then x = 0.5.
	const double x = cbrt(elevation * 0.6366197723675814);
	double w[6];
	bernstein_weights(x, w);

	for (int channel = 0; channel < 3; channel++) {
		blend(coefficient_tables[channel], 9, t, r, albedo, w, state->configs[channel]);
		blend(radiance_tables[channel], 1, t, r, albedo, w, &state->radiances[channel]);
	}
	return state;
}

ArHosekSkyModelState* arhosek_xyz_skymodelstate_alloc_init(double turbidity, double albedo, double elevation)
{
	return arhosek_skymodelstate_alloc_init_from(datasetsXYZ, datasetsXYZRad, turbidity, albedo, elevation);
}

void arhosekskymodelstate_free(ArHosekSkyModelState* state)
{
	free(state);
}

double arhosek_channel_radiance(const double* config, double theta, double gamma)
{
	const double cos_theta = cos(theta);
	const double cos_gamma = cos(gamma);
	const double exp_m = exp(config[4] * gamma);
	const double ray_m = cos_gamma * cos_gamma;
	const double mie_m_lhs = 1.0 + config[8] * config[8] - 2.0 * config[8] * cos_gamma;
	const double mie_m = (1.0 + ray_m) / pow(mie_m_lhs, 1.5);
	// Needs a cosine of at least 0; for a theta beyond the horizon the root is not a number.
	const double zenith = sqrt(cos_theta);

	return (1.0 + config[0] * exp(config[1] / (cos_theta + 0.01))) *
	       (config[2] + config[3] * exp_m + config[5] * ray_m + config[6] * mie_m + config[7] * zenith);
}

double arhosekskymodel_radiance(ArHosekSkyModelState* state, double theta, double gamma, double wavelength)
{
	// Channels lie 40 nm apart from 320 nm: 550 gives 5.75, so a quarter of channel 5 and three
	// quarters of channel 6.
	const double low_wl = wavelength * 0.025 - 8.0;
	const int low_wl_index = (int)low_wl;
	if (low_wl_index < 0 || low_wl_index > 10) return 0.0;

	const double interp = fmod(low_wl, 1.0);
	const double val_low = arhosek_channel_radiance(state->configs[low_wl_index], theta, gamma) *
	                       state->radiances[low_wl_index] * state->emission_correction_factor_sky[low_wl_index];

	// Also catches the negative fractions of wavelengths between 280 and 320, which truncate to
	// index 0 and get channel 0 unblended.
	if (interp < 1e-6) return val_low;

	double result = (1.0 - interp) * val_low;
	// Channel 10 has no upper neighbour, so the value fades out: 740 nm gives half of channel 10.
	if (low_wl_index + 1 <= 10) {
		result += interp * arhosek_channel_radiance(state->configs[low_wl_index + 1], theta, gamma) *
		          state->radiances[low_wl_index + 1] * state->emission_correction_factor_sky[low_wl_index + 1];
	}
	return result;
}

}  // namespace zav
