// A sky drawn from an image lights a white floor through its importance
// map. Whatever the sign of the sky's colour, the floor under an even sky
// of radiance c reflects 0.8 c: a sky below zero (a negative strength, an
// image of negative values) is found by the map as well as a bright one.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BuiltinImageDoubles.h"
#include "scene/background.h"
#include "scene/image.h"
#include "scene/graph.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/scene.h"
#include "scene/shader.h"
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

// The floor of the picture reflects 0.8 of an even white sky in each channel.
void ExpectFloorOfEightTenths(const std::vector<float>& rgba)
{
	for (int ch = 0; ch < 3; ch++) {
		double sum = 0;
		for (int i = 0; i < kSize * kSize; i++) sum += rgba[(size_t)i * 4 + ch];
		EXPECT_NEAR(0.8, sum / (kSize * kSize), 0.016) << "channel " << ch;
	}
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

// A sky image of a dim grey-blue with one bright cell, and one channel of
// another cell that is no number (a NaN or an infinity, as an image file may
// hold): the floor is lit through the importance map as it is without the
// map, by what the paths find. (The spot made every density of the map no
// number, and the floor went black.)
TEST(PtSessionBackgroundPictures, ASkyWithASpotOfNoNumberLightsTheFloorAsWithoutItsMap)
{
	auto sky = [](float bad) {
		testing_images::BuiltinImage image = EvenSky(make_float3(0.2f, 0.3f, 0.4f));
		float* bright = &image.floats[(size_t)(2 * image.width + 2) * 4];
		bright[0] = 20.0f;
		bright[1] = 8.0f;
		bright[2] = 1.0f;
		image.floats[(size_t)(3 * image.width + 5) * 4] = bad;
		return image;
	};
	auto render = [&sky](float bad, bool mapped) {
		testing_images::BuiltinImages images;
		images.images["sky image"] = sky(bad);
		bool complete = false;
		const std::vector<float> rgba = RenderDescription(
		    kFloorUnderImageSky, kSize, kSize,
		    [&](Scene* scene, SessionParams& params) {
			    images.install(*scene->image_manager);
			    if (!mapped) {
				    for (Light* light : scene->lights) delete light;
				    scene->lights.clear();
			    }
			    params.samples = 256;
		    },
		    &complete);
		EXPECT_TRUE(complete);
		std::vector<double> mean(3, 0.0);
		for (int i = 0; i < kSize * kSize; i++)
			for (int ch = 0; ch < 3; ch++) mean[ch] += rgba[(size_t)i * 4 + ch] / (kSize * kSize);
		return mean;
	};
	for (float bad : {NAN, INFINITY}) {
		SCOPED_TRACE(bad);
		const std::vector<double> mapped = render(bad, true), unmapped = render(bad, false);
		for (int ch = 0; ch < 3; ch++) {
			EXPECT_GT(unmapped[ch], 0.3) << ch;
			EXPECT_NEAR(unmapped[ch], mapped[ch], 0.02 * unmapped[ch]) << "channel " << ch;
		}
	}
}

// One sky, however many background lights a description gives it: under
// an even sky of radiance 1 the floor reflects 0.8 with one, two or three
// background lights, with the regular and the branched integrator. (Each
// further light drew the sky once more, weighed as if it were drawn once:
// two lit the floor some 6 % too bright.)
TEST(PtSessionBackgroundPictures, SeveralBackgroundLightsLightTheFloorAsOne)
{
	for (int method = 0; method < 2; method++)
		for (int lights = 1; lights <= 3; lights++) {
			SCOPED_TRACE(std::string(method ? "branched, " : "regular, ") + std::to_string(lights) + " lights");
			testing_images::BuiltinImages images;
			images.images["sky image"] = EvenSky(make_float3(1.0f, 1.0f, 1.0f));
			bool complete = false;
			const std::vector<float> rgba = RenderDescription(
			    kFloorUnderImageSky, kSize, kSize,
			    [&](Scene* scene, SessionParams& params) {
				    images.install(*scene->image_manager);
				    for (int k = 1; k < lights; k++) {
					    Light* more = new Light();
					    more->type = LIGHT_BACKGROUND;
					    more->use_mis = true;
					    more->map_resolution = 16;
					    scene->lights.push_back(more);
				    }
				    if (method) {
					    scene->integrator->method = Integrator::BRANCHED_PATH;
					    scene->integrator->sample_all_lights_direct = true;
					    scene->integrator->tag_update(scene);
				    }
				    params.samples = 256;
			    },
			    &complete);
			ASSERT_TRUE(complete);
			ExpectFloorOfEightTenths(rgba);
		}
}


// With the branched integrator a sky light of 0 samples is never drawn, so
// all of its light comes through the bounces that meet the sky: the floor
// still reflects 0.8 of an even sky, as with 1 or 2 samples. (The bounces
// kept weighing against samples that were never taken, and the floor got
// about half its light.)
TEST(PtSessionBackgroundPictures, ASkyLightOfNoSamplesLightsTheFloorThroughTheBounces)
{
	for (int samples : {0, 1, 2}) {
		SCOPED_TRACE(std::to_string(samples) + " samples");
		testing_images::BuiltinImages images;
		images.images["sky image"] = EvenSky(make_float3(1.0f, 1.0f, 1.0f));
		bool complete = false;
		const std::vector<float> rgba = RenderDescription(
		    kFloorUnderImageSky, kSize, kSize,
		    [&](Scene* scene, SessionParams& params) {
			    images.install(*scene->image_manager);
			    scene->lights[0]->samples = samples;
			    scene->integrator->method = Integrator::BRANCHED_PATH;
			    scene->integrator->sample_all_lights_direct = true;
			    scene->integrator->sample_all_lights_indirect = true;
			    scene->integrator->tag_update(scene);
			    params.samples = 256;
		    },
		    &complete);
		ASSERT_TRUE(complete);
		ExpectFloorOfEightTenths(rgba);
	}
}

// A grey sky whose strength is no finite number (NaN or an infinity) lights
// nothing, and the teal and amber bulbs light the floor and the wall as they
// do under a sky of strength 0, with either integrator. (Every path that
// bounced off into the sky became no number, and the film dropped the whole
// sample with the bulbs' light it carried: the floor went nearly black.)
TEST(PtSessionBackgroundPictures, ASkyOfStrengthNoNumberLightsNothingAndLeavesTheBulbsLight)
{
	const char* const file = DRAVO_TEST_DATA_DIR "/pathtracer/floor_wall_two_lamps.xml";
	const int width = 64, height = 48;
	auto render = [&](bool branched, float strength) {
		bool complete = false;
		const std::vector<float> rgba = RenderDescription(
		    file, width, height,
		    [&](Scene* scene, SessionParams& params) {
			    for (ShaderNode* node : scene->default_background->graph->nodes) {
				    if (ShaderInput* colour = node->input("Color")) colour->value = make_float3(0.2f, 0.3f, 0.4f);
				    if (ShaderInput* input = node->input("Strength")) input->value.x = strength;
			    }
			    scene->integrator->method = branched ? Integrator::BRANCHED_PATH : Integrator::PATH;
			    scene->integrator->tag_update(scene);
			    params.samples = 16;
			    params.threads = 3;
		    },
		    &complete);
		EXPECT_TRUE(complete);
		return rgba;
	};
	for (bool branched : {false, true}) {
		const std::vector<float> dark = render(branched, 0.0f);
		double lit = 0;
		for (size_t i = 0; i < dark.size(); i += 4) lit += dark[i] / (width * height);
		EXPECT_GT(lit, 0.1);
		for (float bad : {NAN, INFINITY, -INFINITY}) {
			SCOPED_TRACE(std::string(branched ? "branched, " : "regular, ") + std::to_string(bad));
			const std::vector<float> spoilt = render(branched, bad);
			int off = 0;
			for (size_t i = 0; i < dark.size(); i++)
				if (!(std::fabs(spoilt[i] - dark[i]) <= 1e-5f * (1.0f + dark[i]))) off++;
			EXPECT_EQ(off, 0) << "of " << dark.size() << " pixel channels, the sky of no number changes";
		}
	}
}

// A sky drawn through its map (grey-blue with one hot cell) and two bulbs
// of their own colours and strengths, coral low and mint high, light the
// floor quarter by quarter as the sky alone and the bulbs alone add up,
// with either integrator: a light drawn with another's share of the light
// choice, or weighed as another, makes the sum come out wrong where one of
// them is the stronger.
TEST(PtSessionBackgroundPictures, AMappedSkyAndTwoBulbsLightTheFloorAsEachAloneAddUp)
{
	const char* const file = DRAVO_TEST_DATA_DIR "/pathtracer/floor_under_image_sky_two_bulbs.xml";
	enum Lights { ALL, SKY_ONLY, BULBS_ONLY };
	auto render = [&](Lights lights, bool branched) {
		testing_images::BuiltinImages images;
		testing_images::BuiltinImage sky = EvenSky(make_float3(0.2f, 0.3f, 0.4f));
		float* hot = &sky.floats[(size_t)(2 * sky.width + 5) * 4];
		hot[0] = 30.0f;
		hot[1] = 10.0f;
		images.images["sky image"] = sky;
		bool complete = false;
		const std::vector<float> rgba = RenderDescription(
		    file, kSize, kSize,
		    [&](Scene* scene, SessionParams& params) {
			    images.install(*scene->image_manager);
			    vector<Light*> kept;
			    for (Light* light : scene->lights) {
				    const bool is_sky = light->type == LIGHT_BACKGROUND;
				    if ((lights == SKY_ONLY && !is_sky) || (lights == BULBS_ONLY && is_sky))
					    delete light;
				    else
					    kept.push_back(light);
			    }
			    scene->lights = kept;
			    if (lights == BULBS_ONLY) scene->background->shader = scene->default_empty;
			    if (branched) {
				    scene->integrator->method = Integrator::BRANCHED_PATH;
				    scene->integrator->sample_all_lights_direct = true;
				    scene->integrator->tag_update(scene);
			    }
			    params.samples = 256;
		    },
		    &complete);
		EXPECT_TRUE(complete);
		return rgba;
	};
	for (bool branched : {false, true}) {
		SCOPED_TRACE(branched ? "branched" : "regular");
		const std::vector<float> all = render(ALL, branched), sky = render(SKY_ONLY, branched),
		                         bulbs = render(BULBS_ONLY, branched);
		const int half = kSize / 2;
		for (int by = 0; by < kSize; by += half)
			for (int bx = 0; bx < kSize; bx += half)
				for (int ch = 0; ch < 3; ch++) {
					double a = 0, s = 0, b = 0;
					for (int y = by; y < by + half; y++)
						for (int x = bx; x < bx + half; x++) {
							const size_t i = ((size_t)y * kSize + x) * 4 + ch;
							a += all[i];
							s += sky[i];
							b += bulbs[i];
						}
					/* each alone lights the floor by a share of its own */
					EXPECT_GT(s, 0.1 * a);
					EXPECT_GT(b, 0.1 * a);
					EXPECT_NEAR(s + b, a, 0.02 * a) << "quarter " << bx << "," << by << " channel " << ch;
				}
	}
}

}  // namespace
}  // namespace zav
