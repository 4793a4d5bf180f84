// Panorama projections: film to direction and back returns the film point
// for every kind over a grid, and the worked values of the fisheye.

#include <gtest/gtest.h>

#include <cmath>

#include "KernelFixture.h"
#include "kernel/kernel_panorama.h"

namespace zav {
namespace {

using testing_kernel::make_globals;

TEST(PanoramaMapping, RoundTripOverTheFilm)
{
	auto kg = make_globals();
	CameraConstants& cam = kg->data.cam;
	cam.equirectangular_range = make_float4(-2.0f * (float)M_PI, (float)M_PI, -(float)M_PI, (float)M_PI);
	cam.fisheye_fov = (float)M_PI;
	cam.fisheye_lens = 10.5f;
	cam.sensorwidth = 32.0f;
	cam.sensorheight = 18.0f;
	for (int kind : {PANORAMA_EQUIRECTANGULAR, PANORAMA_FISHEYE_EQUIDISTANT, PANORAMA_FISHEYE_EQUISOLID,
	                 PANORAMA_MIRRORBALL}) {
		SCOPED_TRACE(kind);
		cam.panorama_type = kind;
		int mapped = 0;
		for (int i = 1; i < 20; i++)
			for (int j = 1; j < 20; j++) {
				const float u = (float)i / 20.0f, v = (float)j / 20.0f;
				const float3 d = panorama_to_direction(kg.get(), u, v);
				if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) continue;
				/* The mirror ball's whole rim looks along +y: near it the way
				 * back cannot tell film points apart. */
				const float a = 2 * u - 1, b = 2 * v - 1;
				if (kind == PANORAMA_MIRRORBALL && a * a + b * b > 0.9f) continue;
				mapped++;
				EXPECT_NEAR(1.0f, len(d), 1e-5f);
				const float2 back = direction_to_panorama(kg.get(), d);
				EXPECT_NEAR(u, back.x, 2e-4f) << u << " " << v;
				EXPECT_NEAR(v, back.y, 2e-4f) << u << " " << v;
			}
		EXPECT_GT(mapped, 150);
	}
}

TEST(PanoramaMapping, FisheyeWorkedValues)
{
	auto kg = make_globals();
	CameraConstants& cam = kg->data.cam;
	cam.panorama_type = PANORAMA_FISHEYE_EQUIDISTANT;
	cam.fisheye_fov = (float)M_PI;
	const float3 c = panorama_to_direction(kg.get(), 0.5f, 0.5f);
	EXPECT_EQ(1.0f, c.x);
	EXPECT_EQ(0.0f, c.y);
	EXPECT_EQ(0.0f, c.z);
	const float3 out = panorama_to_direction(kg.get(), 1.0f, 1.0f);
	EXPECT_EQ(0.0f, len(out));
	/* The edge point (1, 0.5) lies fov / 2 from the axis toward -y. */
	const float3 e = panorama_to_direction(kg.get(), 1.0f, 0.5f);
	EXPECT_NEAR(0.0f, e.x, 1e-6f);
	EXPECT_NEAR(-1.0f, e.y, 1e-6f);
	/* The mirror ball's rim direction maps to the centre without division. */
	cam.panorama_type = PANORAMA_MIRRORBALL;
	const float2 rim = direction_to_panorama(kg.get(), make_float3(0, 1, 0));
	EXPECT_EQ(0.5f, rim.x);
	EXPECT_EQ(0.5f, rim.y);
}

}  // namespace
}  // namespace zav
