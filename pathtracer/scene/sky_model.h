#pragma once

// Analytic daylight sky-dome model: a state of per-channel coefficients and
// radiance scales blended from fitted tables over turbidity, ground albedo and
// sun elevation, and the per-wavelength radiance it gives.

namespace zav {

struct ArHosekSkyModelState {
	double configs[11][9];
	double radiances[11];
	double turbidity;
	double solar_radius;
	double emission_correction_factor_sky[11];
	double emission_correction_factor_sun[11];
	double albedo;
	double elevation;
};

static_assert(sizeof(ArHosekSkyModelState) == 1088, "136 doubles");

/* The fitted tables, three channels each (X, Y, Z). */
extern const double* const datasetsXYZ[3];
extern const double* const datasetsXYZRad[3];

// A state for the XYZ tables; turbidity is taken within 1..10 (the tables'
// range). The caller owns the state.
ArHosekSkyModelState* arhosek_xyz_skymodelstate_alloc_init(double turbidity, double albedo, double elevation);

// The same from given tables (three coefficient tables of 1080 doubles and
// three radiance tables of 120).
ArHosekSkyModelState* arhosek_skymodelstate_alloc_init_from(const double* const coefficient_tables[3],
                                                           const double* const radiance_tables[3],
                                                           double turbidity, double albedo, double elevation);

void arhosekskymodelstate_free(ArHosekSkyModelState* state);

// Radiance of one channel's nine coefficients at view zenith theta and
// view-sun angle gamma.
double arhosek_channel_radiance(const double* config, double theta, double gamma);

// Spectral radiance at a wavelength in nanometres.
double arhosekskymodel_radiance(ArHosekSkyModelState* state, double theta, double gamma, double wavelength);

}  // namespace zav
