// The daylight sky model: blending the fitted tables over turbidity, albedo
// and elevation, and the per-wavelength radiance. The tables here are made
// up so that every row and control point is told apart.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/sky_model.h"

namespace zav {
namespace {

// Coefficient tables whose value names its position: albedo * 10000 +
// turbidity * 100 + point * 10 + coefficient, plus channel * 100000.
struct MadeUpTables {
	std::vector<double> coef[3], rad[3];
	const double* coef_ptr[3];
	const double* rad_ptr[3];

	MadeUpTables()
	{
		for (int ch = 0; ch < 3; ch++) {
			coef[ch].resize(1080);
			rad[ch].resize(120);
			for (int a = 0; a < 2; a++)
				for (int t = 1; t <= 10; t++)
					for (int p = 0; p < 6; p++) {
						for (int c = 0; c < 9; c++)
							coef[ch][(size_t)(a * 540 + (t - 1) * 54 + p * 9 + c)] =
							    ch * 100000 + a * 10000 + t * 100 + p * 10 + c;
						rad[ch][(size_t)(a * 60 + (t - 1) * 6 + p)] = ch * 100000 + a * 10000 + t * 100 + p * 10;
					}
			coef_ptr[ch] = coef[ch].data();
			rad_ptr[ch] = rad[ch].data();
		}
	}
};

TEST(PtSkyModelTest, BlendOverTurbidityAlbedoAndElevation)
{
	MadeUpTables tables;
	struct Case {
		double turbidity, albedo, elevation;
		double expected_coef3; /* channel 0, coefficient 3 */
	};
	const double half_pi = M_PI / 2.0;
	const Case cases[] = {
	    {10.0, 0.0, half_pi, 1000 + 50 + 3},       /* turbidity 10 alone, sixth point */
	    {2.5, 0.0, 0.0, 250 + 0 + 3},              /* rows 2 and 3 equally, first point */
	    {3.0, 1.0, half_pi, 10000 + 300 + 50 + 3}, /* albedo 1 rows */
	    {0.2, 0.0, 0.0, 100 + 3},                  /* below the tables: turbidity 1 */
	    {14.0, 0.0, 0.0, 1000 + 3},                /* above: turbidity 10 */
	    {NAN, 0.0, 0.0, 100 + 3},                  /* not a number: turbidity 1 */
	};
	for (const Case& c : cases) {
		ArHosekSkyModelState* s =
		    arhosek_skymodelstate_alloc_init_from(tables.coef_ptr, tables.rad_ptr, c.turbidity, c.albedo, c.elevation);
		ASSERT_NE(nullptr, s);
		EXPECT_NEAR(c.expected_coef3, s->configs[0][3], 1e-6) << c.turbidity;
		EXPECT_TRUE(s->turbidity >= 1.0 && s->turbidity <= 10.0) << c.turbidity;
		EXPECT_NEAR(c.expected_coef3 - 3.0 + 100000.0, s->radiances[1] - 0.0, 1e-6) << c.turbidity;
		EXPECT_DOUBLE_EQ(c.albedo, s->albedo);
		EXPECT_DOUBLE_EQ(c.elevation, s->elevation);
		EXPECT_NEAR(0.00445058959258554, s->solar_radius, 1e-15);
		arhosekskymodelstate_free(s);
	}
}

TEST(PtSkyModelTest, MiddleElevationWeighsAllPoints)
{
	MadeUpTables tables;
	/* x = cbrt(e / (pi/2)) = 0.5: the Bernstein weights average the points to 25 */
	const double e = 0.125 * M_PI / 2.0;
	ArHosekSkyModelState* s = arhosek_skymodelstate_alloc_init_from(tables.coef_ptr, tables.rad_ptr, 1.0, 0.0, e);
	EXPECT_NEAR(100 + 25 + 8, s->configs[2][8] - 200000, 1e-9);
	arhosekskymodelstate_free(s);
}

TEST(PtSkyModelTest, ChannelRadianceFormula)
{
	const double config[9] = {0.5, -0.2, 1.0, 0.3, -0.1, 0.2, 0.4, 0.6, 0.9};
	const double theta = 0.3, gamma = 0.7;
	const double ct = cos(theta), cg = cos(gamma);
	const double expected = (1 + 0.5 * exp(-0.2 / (ct + 0.01))) *
	                        (1.0 + 0.3 * exp(-0.1 * gamma) + 0.2 * cg * cg +
	                         0.4 * (1 + cg * cg) / pow(1 + 0.81 - 1.8 * cg, 1.5) + 0.6 * sqrt(ct));
	EXPECT_NEAR(expected, arhosek_channel_radiance(config, theta, gamma), 1e-12);
}

TEST(PtSkyModelTest, RadianceOverWavelengths)
{
	ArHosekSkyModelState state = {};
	for (int ch = 0; ch < 11; ch++) {
		state.configs[ch][2] = 1.0; /* channel radiance 1 */
		state.radiances[ch] = ch + 1;
		state.emission_correction_factor_sky[ch] = 1.0;
	}
	struct Case {
		double wavelength, expected;
	};
	const Case cases[] = {
	    {320.0, 1.0}, {340.0, 1.5}, {300.0, 1.0}, {280.5, 1.0}, {720.0, 11.0}, {740.0, 11.0 * 0.5}, {760.0, 0.0},
	    {250.0, 0.0},
	};
	for (const Case& c : cases)
		EXPECT_NEAR(c.expected, arhosekskymodel_radiance(&state, 0.2, 0.4, c.wavelength), 1e-9) << c.wavelength;
}

TEST(PtSkyModelTest, PublishedTablesAbsentGiveABlackSky)
{
	ArHosekSkyModelState* s = arhosek_xyz_skymodelstate_alloc_init(3.0, 0.3, 0.5);
	for (int c = 0; c < 9; c++) EXPECT_EQ(0.0, s->configs[1][c]);
	EXPECT_EQ(0.0, s->radiances[0]);
	arhosekskymodelstate_free(s);
}

}  // namespace
}  // namespace zav
