// Two lamps of their own kinds and colours over two floor halves of their
// own paints, seen through a box of scattering haze that holds a box of
// absorbing smoke: the branched integrator draws the regular integrator's
// picture whatever its branch counts and light strategy, each lamp's
// share, drawn alone, adds up to the picture of both, and a haze of hostile
// colour or density draws as what it sanely means. A fog slab lit by bulbs
// and glowing tiles together is drawn by the branched integrator as by the
// regular one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "device/device_kernel.h"
#include "didovi_xml.h"
#include "kernel/kernel_build.h"
#include "render/session.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "SanitizedBuild.h"
#include "session_tiles.h"

namespace zav {
namespace {

const int kWidth = 64, kHeight = 48;
const char* const kNestedFogs = DRAVO_TEST_DATA_DIR "/pathtracer/two_floors_nested_fogs_two_lamps.xml";
const char* const kFogUnderBulbsAndTiles = DRAVO_TEST_DATA_DIR "/pathtracer/floor_two_bulbs_two_tiles_in_a_fog.xml";

struct Picture {
	std::vector<float> rgba;
	bool complete = false;

	double Mean(int x0, int y0, int x1, int y1, int channel) const
	{
		double sum = 0;
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++) sum += rgba[(size_t)(y * kWidth + x) * 4 + channel];
		return sum / ((x1 - x0) * (y1 - y0));
	}
};

Picture Render(int samples, const std::function<void(Scene*)>& change, const char* file = kNestedFogs)
{
	Picture picture;
	picture.rgba = RenderDescription(
	    file, kWidth, kHeight,
	    [&](Scene* scene, SessionParams& params) {
		    change(scene);
		    scene->integrator->tag_update(scene);
		    params.samples = samples;
	    },
	    &picture.complete);
	return picture;
}

// A sanitizer build renders a sixteenth of the samples, too few to tell the
// pictures from their noise; it only runs the renders.
constexpr bool kAgreementTold = !testsupport::kSanitizedBuild;

int ComparedSamples(int samples) { return kAgreementTold ? samples : std::max(1, samples / 16); }

// Block by block and channel by channel: the lit block channels, and those
// where the two pictures differ by more than rel of the larger plus abs.
void ExpectAgreement(const Picture& a, const Picture& b, int block, double rel, double abs, int lit_at_least)
{
	ASSERT_TRUE(a.complete && b.complete);
	if (!kAgreementTold) return;
	int lit = 0, off = 0;
	double worst = 0;
	for (int by = 0; by + block <= kHeight; by += block)
		for (int bx = 0; bx + block <= kWidth; bx += block)
			for (int c = 0; c < 3; c++) {
				const double va = a.Mean(bx, by, bx + block, by + block, c);
				const double vb = b.Mean(bx, by, bx + block, by + block, c);
				const double m = std::max(va, vb);
				if (m < 0.002) continue;
				lit++;
				const double d = std::fabs(va - vb);
				if (d > rel * m + abs) off++;
				worst = std::max(worst, d / m);
			}
	EXPECT_GT(lit, lit_at_least);
	EXPECT_EQ(off, 0) << "of " << lit << " lit block channels, the pictures differ (worst by " << worst * 100
	                  << " %)";
}

void Branched(Scene* scene, bool all_lights, int volume_samples)
{
	scene->integrator->method = Integrator::BRANCHED_PATH;
	scene->integrator->sample_all_lights_direct = all_lights;
	scene->integrator->sample_all_lights_indirect = all_lights;
	scene->integrator->volume_samples = volume_samples;
}

void SetVolumeSampling(Scene* scene, int method)
{
	for (Shader* shader : scene->shaders)
		if (shader->name == ustring("pearlHaze") || shader->name == ustring("tealSmoke")) {
			shader->volume_sampling_method = method;
			shader->tag_update(scene);
		}
}

void RemoveLight(Scene* scene, const char* name)
{
	auto it = std::find_if(scene->lights.begin(), scene->lights.end(),
	                       [name](Light* light) { return light->name == ustring(name); });
	ASSERT_NE(it, scene->lights.end()) << name;
	delete *it;
	scene->lights.erase(it);
}

// Sets the colour and density of the named volume shader's medium.
void SetVolumeInputs(Scene* scene, const char* shader_name, float3 colour, float density)
{
	for (Shader* shader : scene->shaders)
		if (shader->name == ustring(shader_name))
			for (ShaderNode* node : shader->graph->nodes)
				if (node->input("Density")) {
					node->input("Color")->value = colour;
					node->input("Density")->value.x = density;
					shader->tag_update(scene);
				}
}

/* The haze of the scene, and one that lets red through freely: a colour the
 * medium does not touch has nothing to draw a scatter distance from, and
 * the branched integrator's draws of it added the other colours' light a
 * second time (a third more green and blue inside the haze). */
struct NestedCase {
	const char* what;
	bool all_lights;
	int volume_samples;
	int sampling; /* 0 distance, 1 equiangular, 2 both weighed */
	bool red_clear;
};

void ExpectBranchedDrawsTheRegularPicture(const std::vector<NestedCase>& cases)
{
	/* The regular integrator's pictures draw distances alone: the sampling
	 * method changes the noise, not the picture. */
	Picture regular_of[2];
	for (const NestedCase& c : cases) {
		SCOPED_TRACE(c.what);
		auto haze = [&c](Scene* scene) {
			if (c.red_clear) SetVolumeInputs(scene, "pearlHaze", make_float3(0.0f, 0.8f, 0.7f), 0.6f);
			SetVolumeSampling(scene, c.sampling);
		};
		Picture& regular = regular_of[c.red_clear ? 1 : 0];
		if (!regular.complete)
			regular = Render(ComparedSamples(2048), [&](Scene* scene) {
				scene->integrator->method = Integrator::PATH;
				if (c.red_clear) SetVolumeInputs(scene, "pearlHaze", make_float3(0.0f, 0.8f, 0.7f), 0.6f);
			});
		if (c.volume_samples == 0) {
			/* Without volume branches the haze's own light is lost but for
			 * its direct share: the picture is darker inside the haze, but
			 * must neither gain light nor fail. */
			const Picture branched = Render(ComparedSamples(256), [&](Scene* scene) {
				Branched(scene, c.all_lights, 0);
				haze(scene);
			});
			ASSERT_TRUE(branched.complete);
			for (int ch = 0; ch < 3; ch++)
				EXPECT_LE(branched.Mean(0, 0, kWidth, kHeight, ch),
				          regular.Mean(0, 0, kWidth, kHeight, ch) * 1.02 + 0.001);
			continue;
		}
		const Picture branched = Render(ComparedSamples(c.all_lights ? 512 : 1024), [&](Scene* scene) {
			Branched(scene, c.all_lights, c.volume_samples);
			haze(scene);
		});
		ExpectAgreement(regular, branched, 8, 0.05, 0.002, 60);
	}
}

/* The cases are shared out between two tests, as a sanitizer build takes
 * minutes for a handful of these volume renders. */
TEST(PtSessionVolumeLampPictures, NestedHazeAndSmokeUnderTwoLampsDrawTheRegularIntegratorsPicture)
{
	ExpectBranchedDrawsTheRegularPicture({{"all lights, one volume branch", true, 1, 0, false},
	                                      {"one light picked, one volume branch", false, 1, 0, false},
	                                      {"all lights, three volume branches", true, 3, 0, false},
	                                      {"no volume branch", true, 0, 0, false}});
}

TEST(PtSessionVolumeLampPictures, NestedHazeAndSmokeDrawTheRegularPictureByEachSamplingAndClearInRed)
{
	ExpectBranchedDrawsTheRegularPicture({{"all lights, equiangular", true, 1, 1, false},
	                                      {"one light picked, both weighed", false, 2, 2, false},
	                                      {"haze clear in red, all lights", true, 1, 0, true},
	                                      {"haze clear in red, one light picked, equiangular", false, 1, 1, true}});
}

TEST(PtSessionVolumeLampPictures, EachLampAloneThroughTheNestedFogsAddsUpToBoth)
{
	for (bool all_lights : {true, false}) {
		SCOPED_TRACE(all_lights ? "all lights" : "one light picked");
		const int samples = ComparedSamples(all_lights ? 512 : 1024);
		const Picture both = Render(samples, [&](Scene* scene) { Branched(scene, all_lights, 1); });
		const Picture ruby = Render(samples, [&](Scene* scene) {
			Branched(scene, all_lights, 1);
			RemoveLight(scene, "cobaltPanel");
		});
		const Picture cobalt = Render(samples, [&](Scene* scene) {
			Branched(scene, all_lights, 1);
			RemoveLight(scene, "rubyBulb");
		});
		ASSERT_TRUE(both.complete && ruby.complete && cobalt.complete);
		Picture sum = ruby;
		for (size_t i = 0; i < sum.rgba.size(); i++) sum.rgba[i] += cobalt.rgba[i];
		/* The red bulb gives the red channel nearly all its light, the blue
		 * panel the blue one: each alone is lit. */
		EXPECT_GT(ruby.Mean(0, 0, kWidth / 2, kHeight, 0), 5 * ruby.Mean(0, 0, kWidth / 2, kHeight, 2));
		EXPECT_GT(cobalt.Mean(kWidth / 2, 0, kWidth, kHeight, 2), 5 * cobalt.Mean(kWidth / 2, 0, kWidth, kHeight, 0));
		ExpectAgreement(both, sum, 8, 0.05, 0.002, 60);
	}
}

// A fog slab lit by two bulbs and two glowing tiles: with lamps and
// emitting triangles in one scene, every lamp's samples and the triangles'
// own group each take half of their weight, and the triangles' choice
// numbers keep to the lower half of the light distribution, which is
// theirs. The branched picture is the regular one, with every lamp by its
// count or one light picked, by either sampling pattern, whatever the
// number of volume branches.
TEST(PtSessionVolumeLampPictures, AFogLitByBulbsAndGlowingTilesDrawsTheRegularIntegratorsPicture)
{
	struct Case {
		const char* what;
		bool all_lights;
		int volume_samples, pattern;
	} cases[] = {{"all lights, one volume branch", true, 1, 0},
	             {"all lights, three volume branches, multi-jitter", true, 3, 1},
	             {"one light picked, one volume branch", false, 1, 0}};
	auto tiles = [](Scene* scene, int pattern) {
		scene->integrator->mesh_light_samples = 2;
		scene->integrator->sampling_pattern = pattern;
	};
	Picture regular_of[2];
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Picture& regular = regular_of[c.pattern];
		if (!regular.complete)
			regular = Render(
			    ComparedSamples(512),
			    [&](Scene* scene) {
				    scene->integrator->method = Integrator::PATH;
				    tiles(scene, c.pattern);
			    },
			    kFogUnderBulbsAndTiles);
		const Picture branched = Render(
		    ComparedSamples(128),
		    [&](Scene* scene) {
			    Branched(scene, c.all_lights, c.volume_samples);
			    tiles(scene, c.pattern);
		    },
		    kFogUnderBulbsAndTiles);
		ExpectAgreement(regular, branched, 8, 0.06, 0.003, 60);
	}
}

// Hostile media: a haze colour below 0 in red scatters no red, as a haze
// clear in red; a density of no number or below 0 is no haze at all; a
// density past what a float holds is opaque. Every picture stays finite and
// never below 0, in either integrator.
TEST(PtSessionVolumeLampPictures, HostileHazeColoursAndDensitiesDrawAsTheirSaneMeanings)
{
	const float3 tint = make_float3(0.9f, 0.8f, 0.7f);
	struct Case {
		const char* what;
		float3 colour;
		float density;
		float3 same_colour; /* the sane haze it draws as */
		float same_density;
		bool compared;
	} cases[] = {
	    {"red below 0", make_float3(-0.5f, 0.8f, 0.7f), 0.6f, make_float3(0.0f, 0.8f, 0.7f), 0.6f, true},
	    {"red far below, the mean below 0", make_float3(-50.0f, 0.8f, 0.7f), 0.6f, make_float3(0.0f, 0.8f, 0.7f),
	     0.6f, true},
	    {"density no number", tint, NAN, tint, 0.0f, true},
	    {"density below 0", tint, -1.0f, tint, 0.0f, true},
	    {"density huge", tint, 1e30f, tint, 0.0f, false},
	    {"density infinite", tint, INFINITY, tint, 0.0f, false},
	};
	for (bool branched : {false, true})
		for (const Case& c : cases) {
			SCOPED_TRACE(std::string(branched ? "branched, " : "regular, ") + c.what);
			auto method = [branched](Scene* scene) {
				if (branched) Branched(scene, true, 1);
				else scene->integrator->method = Integrator::PATH;
			};
			const int samples = ComparedSamples(256);
			const Picture hostile = Render(samples, [&](Scene* scene) {
				method(scene);
				SetVolumeInputs(scene, "pearlHaze", c.colour, c.density);
			});
			ASSERT_TRUE(hostile.complete);
			int bad = 0;
			for (float v : hostile.rgba)
				if (!(v >= 0.0f && v < 1e3f)) bad++;
			EXPECT_EQ(bad, 0) << "pixel channels of no number, below 0 or blown up";
			if (!c.compared) continue;
			const Picture sane = Render(samples, [&](Scene* scene) {
				method(scene);
				SetVolumeInputs(scene, "pearlHaze", c.same_colour, c.same_density);
			});
			ExpectAgreement(sane, hostile, 8, 0.05, 0.002, 60);
		}
}

}  // namespace
}  // namespace zav
