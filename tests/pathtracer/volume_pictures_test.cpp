// Participating media through the render session and the real kernel,
// checked region by region against worked transmittances.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "device/device_kernel.h"
#include "didovi_xml.h"
#include "kernel/kernel_build.h"
#include "render/session.h"
#include "scene/scene.h"
#include "session_tiles.h"

namespace zav {
namespace {

struct Picture {
	int width = 0, height = 0;
	std::vector<float> rgba;
	double Mean(int x0, int y0, int x1, int y1, int channel) const
	{
		double sum = 0;
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++) sum += rgba[(size_t)(y * width + x) * 4 + channel];
		return sum / ((x1 - x0) * (y1 - y0));
	}
};

// Renders the scene file in a batch render and gathers its combined pass.
Picture Render(const std::string& path)
{
	KernelFunctions f = {};
	EXPECT_TRUE(zav_kernel_portable_functions(&f));
	kernel_functions_register(KERNEL_BUILD_PORTABLE, f);
	kernel_functions_register(KERNEL_BUILD_NATIVE, f);
	Picture picture;
	SessionParams params;
	BufferParams buffer;
	Scene* scene = new Scene(SceneParams(), params.device);
	if (!xml_read_file(scene, &params, &buffer, path.c_str())) {
		ADD_FAILURE() << "the scene file is not read";
		delete scene;
		return picture;
	}
	picture.width = buffer.full_width;
	picture.height = buffer.full_height;
	picture.rgba.assign((size_t)picture.width * picture.height * 4, -1.0f);
	params.background = true;
	Session session(params);
	session.scene = scene;
	GatherCombinedTiles(session, picture.rgba, picture.width);
	session.reset(buffer, params.samples);
	session.start();
	session.wait();
	EXPECT_FALSE(session.progress.get_error()) << session.progress.get_error_message();
	return picture;
}

TEST(PtVolumePictures, TwoTintedFogsInsideAMistDimOnlyTheirOwnRegions)
{
	/* An orthographic camera inside a grey mist (0.1 per unit, 7 units down
	 * to its floor) looks down on a red-absorbing fog (0.8 per unit in red),
	 * a blue-absorbing one (1 per unit in blue) and a green-absorbing one
	 * (0.5 per unit in green) that overlaps the blue one: each fog dims only
	 * its own channel in its own region, the overlap takes both, and the
	 * roulette on the many transparent crossings there keeps the mean. */
	const Picture p = Render(DRAVO_TEST_DATA_DIR "/pathtracer/two_fogs_in_a_mist.xml");
	ASSERT_EQ(p.width, 64);
	ASSERT_EQ(p.height, 32);
	const double mist = exp(-0.7), red = exp(-0.8), blue = exp(-1.0), green = exp(-0.5);
	struct Region {
		const char* what;
		int x0, y0, x1, y1;
		double r, g, b;
		double tolerance;
	} regions[] = {
	    {"mist alone, between the fogs", 29, 8, 35, 24, mist, mist, mist, 1e-4},
	    {"mist alone, beside the fogs", 0, 0, 64, 3, mist, mist, mist, 1e-4},
	    {"red fog", 8, 8, 24, 24, mist * red, mist, mist, 1e-4},
	    {"blue fog", 37, 8, 46, 24, mist, mist, mist * blue, 1e-4},
	    {"green fog", 61, 8, 64, 24, mist, mist * green, mist, 1e-4},
	    {"blue and green fogs overlapping", 49, 8, 60, 24, mist, mist * green, mist * blue, 0.015},
	};
	for (const Region& r : regions) {
		SCOPED_TRACE(r.what);
		EXPECT_NEAR(p.Mean(r.x0, r.y0, r.x1, r.y1, 0), r.r, r.tolerance);
		EXPECT_NEAR(p.Mean(r.x0, r.y0, r.x1, r.y1, 1), r.g, r.tolerance);
		EXPECT_NEAR(p.Mean(r.x0, r.y0, r.x1, r.y1, 2), r.b, r.tolerance);
	}
}


TEST(PtVolumePictures, GlowingFogEnteredBesideItsWallGlowsByItsDepth)
{
	/* Far from the origin the ray origin offset moves even a coordinate
	 * along which the surface does not face by 32 units in the last place
	 * (0.0078 here). A camera ray entering the top face that close to the
	 * left wall started just outside the box, still carrying the box on its
	 * volume stack: with nothing below it met nothing and added the glow of
	 * an unbounded segment (0.001 times the largest float); over a floor it
	 * glowed all the way down to the floor. Now every ray through the box
	 * gathers the glow of its depth, 0.001; beside the box the sky is black
	 * but for a ray that meets the box's very edge (1 unit of glow in one of
	 * 256 samples). A top face tilted by 5e-7 has a normal that all but
	 * misses x, yet the offset moved the ray by the full 32 units along it
	 * too: the column at the wall glowed 18 % too bright. */
	const char* const files[] = {"glow_fog_far_from_origin.xml", "glow_fog_over_a_floor_far_from_origin.xml",
	                             "glow_fog_tilted_over_a_floor_far_from_origin.xml"};
	for (const char* file : files) {
		SCOPED_TRACE(file);
		const Picture p = Render(std::string(DRAVO_TEST_DATA_DIR "/pathtracer/") + file);
		ASSERT_EQ(p.width, 8);
		ASSERT_EQ(p.height, 8);
		for (int y = 0; y < 8; y++)
			for (int x = 0; x < 8; x++) {
				SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
				const double value = p.Mean(x, y, x + 1, y + 1, 0);
				EXPECT_NEAR(value, x < 4 ? 0.0 : 0.001, x == 3 ? 1e-5 : 1e-6);
			}
	}
}

TEST(PtVolumePictures, GlassHoldingAFogFarFromTheOriginDrawsAsNearIt)
{
	/* A camera ray refracted into a glass box close to its left wall was
	 * moved along x by the origin offset as well (0.0078 far from the
	 * origin), so it started beside the box while its volume stack held the
	 * box's fog, and glowed all the way down to the floor: the column at the
	 * wall came out 10 to 17 % too bright. Now the refraction into and out
	 * of a glass that holds a volume keeps the coordinates the surface does
	 * not face, as the offset near the origin does, and the two pictures
	 * agree pixel for pixel; so does the box with its top face tilted by
	 * 5e-7, which the offset moved by the full 32 units along x as well. */
	const std::string dir = DRAVO_TEST_DATA_DIR "/pathtracer/";
	const Picture near = Render(dir + "glow_glass_over_a_floor_near_the_origin.xml");
	ASSERT_EQ(near.width, 8);
	ASSERT_EQ(near.height, 8);
	for (const char* file : {"glow_glass_over_a_floor_far_from_origin.xml",
	                         "glow_glass_tilted_over_a_floor_far_from_origin.xml"}) {
		SCOPED_TRACE(file);
		const Picture far = Render(dir + file);
		ASSERT_EQ(far.width, 8);
		ASSERT_EQ(far.height, 8);
		for (int y = 0; y < 8; y++)
			for (int x = 0; x < 8; x++) {
				SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
				const double value = near.Mean(x, y, x + 1, y + 1, 0);
				if (x < 4) EXPECT_EQ(value, 0.0);
				else EXPECT_GT(value, 0.001);
				EXPECT_NEAR(far.Mean(x, y, x + 1, y + 1, 0), value, 1e-7);
			}
	}
}

}  // namespace
}  // namespace zav
