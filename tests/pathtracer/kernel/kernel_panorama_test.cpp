// Panorama projections: film to direction and back returns the film point
// for every kind over a grid, and the worked values of the fisheye.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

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

// An equisolid fisheye of lens 10.5 on a film of 42 x 42 (twice the widest
// circle the lens can image, 2 x 10.5, across): along the film's x axis the
// point a = lens looks pi / 3 off the axis and the film's edge a = 2 lens
// straight back. Every field of view from 360 degrees up shows that whole
// circle; a narrower one stops at its own circle, 2 lens sin(fov / 4).
TEST(PanoramaMapping, EquisolidFieldsOfViewUpToAndPast360Degrees)
{
	const float pi = (float)M_PI;
	const float3 none = make_float3(0, 0, 0);
	const float3 third = make_float3(0.5f, -0.8660254f, 0.0f);
	const float3 back = make_float3(-1, 0, 0);
	struct Case {
		const char* what;
		float fov;
		float3 at_lens, at_edge; /* zero: outside the circle */
	} cases[] = {
	    {"180 degrees", pi, third, none},
	    {"360 degrees", 2 * pi, third, back},
	    {"540 degrees", 3 * pi, third, back},
	    {"720 degrees", 4 * pi, third, back},
	    {"a hundred turns", 200 * pi, third, back},
	    {"the largest float", 3.4028235e38f, third, back},
	    {"a tiny view", 1e-6f, none, none},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto kg = make_globals();
		CameraConstants& cam = kg->data.cam;
		cam.panorama_type = PANORAMA_FISHEYE_EQUISOLID;
		cam.fisheye_lens = 10.5f;
		cam.sensorwidth = cam.sensorheight = 42.0f;
		cam.fisheye_fov = c.fov;
		for (const auto& p : {std::make_pair(0.75f, c.at_lens), std::make_pair(1.0f, c.at_edge)}) {
			SCOPED_TRACE(p.first);
			const float3 d = panorama_to_direction(kg.get(), p.first, 0.5f);
			EXPECT_NEAR(p.second.x, d.x, 1e-5f);
			EXPECT_NEAR(p.second.y, d.y, 1e-5f);
			EXPECT_NEAR(p.second.z, d.z, 1e-5f);
		}
		/* The centre looks along the axis, however narrow the view. */
		const float3 centre = panorama_to_direction(kg.get(), 0.5f, 0.5f);
		EXPECT_EQ(1.0f, centre.x);
		EXPECT_EQ(0.0f, len(make_float3(0.0f, centre.y, centre.z)));
	}
}

// An equisolid fisheye whose lens is 0 images one point, the film's centre,
// and it looks along the axis; so does every point of a film of no size,
// whatever the lens. None of them is a direction of no number.
TEST(PanoramaMapping, EquisolidCentreOfALensOrFilmOfNoSize)
{
	struct Case {
		const char* what;
		float lens, sensor;
	} cases[] = {
	    {"lens 0", 0.0f, 36.0f},
	    {"lens 0, film of no size", 0.0f, 0.0f},
	    {"film of no size", 10.5f, 0.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto kg = make_globals();
		CameraConstants& cam = kg->data.cam;
		cam.panorama_type = PANORAMA_FISHEYE_EQUISOLID;
		cam.fisheye_fov = (float)M_PI;
		cam.fisheye_lens = c.lens;
		cam.sensorwidth = cam.sensorheight = c.sensor;
		for (float u : {0.0f, 0.25f, 0.5f, 1.0f}) {
			SCOPED_TRACE(u);
			const float3 d = panorama_to_direction(kg.get(), u, 0.5f);
			if (u != 0.5f && c.sensor != 0.0f) {
				EXPECT_EQ(0.0f, len(d)); /* outside a circle of radius 0 */
				continue;
			}
			EXPECT_EQ(1.0f, d.x);
			EXPECT_EQ(0.0f, d.y);
			EXPECT_EQ(0.0f, d.z);
		}
	}
}

}  // namespace
}  // namespace zav
