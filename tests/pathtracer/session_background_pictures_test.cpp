// A sky drawn from an image lights a white floor through its importance
// map. Whatever the sign of the sky's colour, the floor under an even sky
// of radiance c reflects 0.8 c: a sky below zero (a negative strength, an
// image of negative values) is found by the map as well as a bright one.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BuiltinImageDoubles.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/scene.h"
#include "session_tiles.h"

namespace zav {
namespace {

const int kSize = 32;
const char* const kFloorUnderImageSky = DRAVO_TEST_DATA_DIR "/pathtracer/floor_under_image_sky.xml";

// An image of 8 x 4 pixels of one colour: the sky varies over directions
// as far as the scene knows, so its light is drawn through the map.
testing_images::BuiltinImage EvenSky(float3 colour)
{
	testing_images::BuiltinImage image;
	image.width = 8;
	image.height = 4;
	image.channels = 4;
	image.is_float = true;
	for (int i = 0; i < image.width * image.height; i++)
		for (float v : {colour.x, colour.y, colour.z, 1.0f}) image.floats.push_back(v);
	return image;
}

TEST(PtSessionBackgroundPictures, AnEvenSkyOfAnySignLightsTheFloorByItsRadiance)
{
	struct Case {
		const char* what;
		float3 sky;
	};
	const Case cases[] = {
	    {"bright", make_float3(1.0f, 1.0f, 1.0f)},
	    {"below zero", make_float3(-1.0f, -1.0f, -1.0f)},
	    {"strong and below zero", make_float3(-1000.0f, -1000.0f, -1000.0f)},
	    {"channels of both signs", make_float3(-2.0f, 1.0f, 0.5f)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		testing_images::BuiltinImages images;
		images.images["sky image"] = EvenSky(c.sky);
		bool complete = false;
		bool mapped = false;
		const std::vector<float> rgba = RenderDescription(
		    kFloorUnderImageSky, kSize, kSize,
		    [&](Scene* scene, SessionParams&) {
			    images.install(*scene->image_manager);
			    mapped = scene->lights.size() == 1 && scene->lights[0]->type == LIGHT_BACKGROUND;
		    },
		    &complete);
		ASSERT_TRUE(complete);
		ASSERT_TRUE(mapped);
		/* block by block of 8 x 8 pixels, each channel within 2 % */
		for (int by = 0; by < kSize; by += 8)
			for (int bx = 0; bx < kSize; bx += 8)
				for (int ch = 0; ch < 3; ch++) {
					double sum = 0;
					for (int y = by; y < by + 8; y++)
						for (int x = bx; x < bx + 8; x++) sum += rgba[((size_t)y * kSize + x) * 4 + ch];
					const double expected = 0.8 * (ch == 0 ? c.sky.x : (ch == 1 ? c.sky.y : c.sky.z));
					EXPECT_NEAR(expected, sum / 64, 0.02 * std::fabs(expected))
					    << "block " << bx << "," << by << " channel " << ch;
				}
	}
}

}  // namespace
}  // namespace zav
