// The branched integrator's paths that go on after the first bounce light
// their surfaces as the camera's surfaces are lit: with "sample all lights
// indirect" every lamp by its own sample count, so a lamp of no samples
// lights nothing there either, while the light of the lamps that have
// samples stays what the regular integrator draws. A floor seen from above
// takes much of its light from a red wall lit by a bulb of its own. And
// the light sampled at those surfaces is weighed against the bounce that
// picks one of their closures, so that a coat's highlight seen in a mirror
// is as bright as the regular integrator draws it. A bulb and a glowing
// panel through two overlapping veils, and two bulbs over a fog box and a
// slab of two-lobed wax, are drawn by the branched integrator as by the
// regular one, whatever its branch counts. A grey floor under one lamp of
// each kind shows each lamp's worked light with either integrator. Two
// bulbs and two glowing tiles over a white floor, each alone, add up to the
// picture of all four.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "device/device_kernel.h"
#include "didovi_xml.h"
#include "kernel/kernel_build.h"
#include "render/session.h"
#include "scene/background.h"
#include "scene/graph.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "SanitizedBuild.h"
#include "TempFolder.h"
#include "session_tiles.h"

namespace zav {
namespace {

const int kWidth = 64, kHeight = 48;
const char* const kFloorAndWall = DRAVO_TEST_DATA_DIR "/pathtracer/floor_wall_two_lamps.xml";
const char* const kMirrorAndCeiling = DRAVO_TEST_DATA_DIR "/pathtracer/mirror_floor_coated_ceiling.xml";
const char* const kBulbPanelVeils = DRAVO_TEST_DATA_DIR "/pathtracer/floor_bulb_panel_two_veils.xml";
const char* const kFogAndWax = DRAVO_TEST_DATA_DIR "/pathtracer/fog_wax_two_bulbs.xml";
const char* const kFiveLampKinds = DRAVO_TEST_DATA_DIR "/pathtracer/floor_five_lamp_kinds.xml";

struct Picture {
	std::vector<float> rgba = std::vector<float>(kWidth * kHeight * 4, 0.0f);
	bool complete = false;

	double Mean(int x0, int y0, int x1, int y1, int channel) const
	{
		double sum = 0;
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++) sum += rgba[(y * kWidth + x) * 4 + channel];
		return sum / ((x1 - x0) * (y1 - y0));
	}
};

Light* FindLight(Scene* scene, const char* name)
{
	for (Light* light : scene->lights)
		if (light->name == ustring(name)) return light;
	return nullptr;
}

// Renders the scene file with the changes made to the scene as read, in
// samples camera samples, and gathers the combined pass.
Picture Render(const char* file, int samples, const std::function<void(Scene*)>& change)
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

// Block by block (blocks of block x block pixels) and channel by channel:
// how many lit block channels the two pictures have, and how many differ by
// more than rel of the larger value plus abs.
struct Agreement {
	int lit = 0, off = 0;
	double worst = 0;
};

Agreement Compare(const Picture& a, const Picture& b, int block, double rel, double abs)
{
	Agreement r;
	for (int by = 0; by + block <= kHeight; by += block)
		for (int bx = 0; bx + block <= kWidth; bx += block)
			for (int c = 0; c < 3; c++) {
				const double va = a.Mean(bx, by, bx + block, by + block, c);
				const double vb = b.Mean(bx, by, bx + block, by + block, c);
				const double m = std::max(va, vb);
				if (m < 0.002) continue;
				r.lit++;
				const double d = std::fabs(va - vb);
				if (d > rel * m + abs) r.off++;
				r.worst = std::max(r.worst, d / m);
			}
	return r;
}

// The integrators' pictures are told apart from their noise only in many
// samples. A sanitizer build, there for memory and undefined behaviour, runs
// the same renders in a sixteenth of the samples, far too few to compare, and
// leaves the agreement to the plain build.
constexpr bool kAgreementTold = !testsupport::kSanitizedBuild;

int ComparedSamples(int samples) { return kAgreementTold ? samples : std::max(1, samples / 16); }

// The two integrators' pictures agree in every lit block channel.
void ExpectAgreement(const Agreement& a, int lit_at_least)
{
	if (!kAgreementTold) return;
	EXPECT_GT(a.lit, lit_at_least);
	EXPECT_EQ(a.off, 0) << "of " << a.lit << " lit block channels, the integrators differ (worst by "
	                    << a.worst * 100 << " %)";
}

void Branched(Scene* scene, bool all_lights)
{
	scene->integrator->method = Integrator::BRANCHED_PATH;
	scene->integrator->sample_all_lights_direct = all_lights;
	scene->integrator->sample_all_lights_indirect = all_lights;
}

void RemoveLight(Scene* scene, const char* name)
{
	Light* light = FindLight(scene, name);
	ASSERT_NE(light, nullptr) << name;
	scene->lights.erase(std::find(scene->lights.begin(), scene->lights.end(), light));
	delete light;
}

// Sets the strength of every node of the named shader that has one.
void SetGlowStrength(Scene* scene, const char* shader_name, float strength)
{
	for (Shader* shader : scene->shaders)
		if (shader->name == ustring(shader_name))
			for (ShaderNode* node : shader->graph->nodes)
				if (ShaderInput* input = node->input("Strength")) input->value.x = strength;
}

// A light's share that takes no samples comes in full through the bounces
// that meet it: the picture's mean matches the one where it is sampled.
void ExpectSameMeans(const Picture& sampled, const Picture& unsampled)
{
	ASSERT_TRUE(sampled.complete && unsampled.complete);
	for (int c = 0; c < 3; c++) {
		const double expected = sampled.Mean(0, 0, kWidth, kHeight, c);
		EXPECT_GT(expected, 0.002) << "channel " << c;
		EXPECT_NEAR(unsampled.Mean(0, 0, kWidth, kHeight, c), expected, 0.03 * expected) << "channel " << c;
	}
}

// The amber bulb with no samples adds nothing to the picture of the teal
// bulb alone: not at the floor, nor at the wall that the continued paths
// reach. The same numbers are drawn for the teal bulb in both pictures, so
// they agree far below the noise. With its samples the amber bulb does
// light the floor, most of it by way of the wall.
TEST(PtSessionLampPictures, ALampOfNoSamplesLightsNothingAlongTheContinuedPaths)
{
	const Picture teal_alone = Render(kFloorAndWall, 64, [](Scene* scene) {
		Branched(scene, true);
		RemoveLight(scene, "amberBulb");
	});
	const Picture amber_unsampled = Render(kFloorAndWall, 64, [](Scene* scene) {
		Branched(scene, true);
		Light* amber = FindLight(scene, "amberBulb");
		ASSERT_NE(amber, nullptr);
		amber->samples = 0;
	});
	const Picture both = Render(kFloorAndWall, 64, [](Scene* scene) { Branched(scene, true); });
	ASSERT_TRUE(teal_alone.complete && amber_unsampled.complete && both.complete);

	const Agreement same = Compare(teal_alone, amber_unsampled, 16, 0.002, 1e-5);
	EXPECT_GT(same.lit, 20);
	EXPECT_EQ(same.off, 0) << "of " << same.lit << " lit block channels, the unsampled amber bulb changes "
	                       << "the picture (worst by " << same.worst * 100 << " %)";

	// The lower middle of the floor, away from the teal bulb's own light.
	const double alone = teal_alone.Mean(16, 32, 32, 48, 0), lit = both.Mean(16, 32, 32, 48, 0);
	EXPECT_GT(lit, 0.1);
	EXPECT_GT(lit, 5 * alone);
}

// A panel that rays can meet and that has no samples gives all of its light
// through the bounces that meet it: the ceiling it lights, seen in the
// mirror floor, is as bright as with its 2 samples (the mean of the whole
// picture within 3 %). The bounces weighed against samples never taken,
// and the amber panel lost nearly all of its light.
TEST(PtSessionLampPictures, AMetPanelOfNoSamplesLightsThroughTheBouncesThatMeetIt)
{
	const Picture sampled = Render(kMirrorAndCeiling, 256, [](Scene* scene) {
		Branched(scene, true);
		RemoveLight(scene, "whitePanel");
	});
	const Picture unsampled = Render(kMirrorAndCeiling, 256, [](Scene* scene) {
		Branched(scene, true);
		RemoveLight(scene, "whitePanel");
		FindLight(scene, "amberPanel")->samples = 0;
	});
	ExpectSameMeans(sampled, unsampled);
}

// A bulb whose glow has a strength that is no finite number (NaN or
// infinite) lights nothing, and the other bulb lights the floor and the wall
// as it does beside an amber bulb of strength 0, with either integrator.
// (The bulb's light was no number, so every sample that met it was dropped
// whole and the teal bulb's light went with it: the picture went black.)
TEST(PtSessionLampPictures, ABulbOfStrengthNoNumberLightsNothingAndLeavesTheOtherBulbsLight)
{
	auto amber_strength = [](Scene* scene, float strength) { SetGlowStrength(scene, "amberGlow", strength); };
	for (int method = 0; method < 2; method++) {
		auto integrator = [method](Scene* scene) {
			if (method == 0) scene->integrator->method = Integrator::PATH;
			else Branched(scene, true);
		};
		const Picture dark = Render(kFloorAndWall, 64, [&](Scene* scene) {
			integrator(scene);
			amber_strength(scene, 0.0f);
		});
		ASSERT_TRUE(dark.complete);
		for (float bad : {NAN, INFINITY, -INFINITY}) {
			SCOPED_TRACE(std::string(method ? "branched, " : "regular, ") + std::to_string(bad));
			const Picture spoilt = Render(kFloorAndWall, 64, [&](Scene* scene) {
				integrator(scene);
				amber_strength(scene, bad);
			});
			ASSERT_TRUE(spoilt.complete);
			const Agreement same = Compare(dark, spoilt, 16, 0.03, 1e-4);
			EXPECT_GT(same.lit, 20);
			EXPECT_EQ(same.off, 0) << "of " << same.lit << " lit block channels, the bulb of no number changes "
			                       << "the picture (worst by " << same.worst * 100 << " %)";
		}
	}
}

// Every lamp by its own count (2 and 3 samples) at every surface, or one
// light picked per surface (in twice the camera samples, being noisier):
// the branched picture is the regular integrator's within the noise.
TEST(PtSessionLampPictures, LampsSampledByTheirCountsDrawTheRegularIntegratorsPicture)
{
	const Picture regular =
	    Render(kFloorAndWall, ComparedSamples(4096), [](Scene* scene) { scene->integrator->method = Integrator::PATH; });
	ASSERT_TRUE(regular.complete);
	for (bool all_lights : {true, false}) {
		SCOPED_TRACE(all_lights ? "all lights" : "one light picked");
		const int samples = ComparedSamples(all_lights ? 512 : 1024);
		const Picture branched =
		    Render(kFloorAndWall, samples, [all_lights](Scene* scene) { Branched(scene, all_lights); });
		ASSERT_TRUE(branched.complete);
		const Agreement a = Compare(regular, branched, 16, 0.05, 0.002);
		ExpectAgreement(a, 20);
	}
}

// The ceiling the mirror shows is lit along continued paths, whose bounce
// picks the matte or the coat by their weights: the panels' light sampled
// there takes its weight against that pick, as the regular integrator's
// does. (Weighed against each closure on its own, as at the camera's
// surfaces, the coat's highlights lost a fifth of their light.) Small
// blocks, for the highlights are small.
TEST(PtSessionLampPictures, ACoatsHighlightSeenInAMirrorIsAsBrightAsTheRegularIntegratorDrawsIt)
{
	const Picture regular =
	    Render(kMirrorAndCeiling, ComparedSamples(4096), [](Scene* scene) { scene->integrator->method = Integrator::PATH; });
	ASSERT_TRUE(regular.complete);
	for (bool all_lights : {true, false}) {
		SCOPED_TRACE(all_lights ? "all lights" : "one light picked");
		const Picture branched =
		    Render(kMirrorAndCeiling, ComparedSamples(512), [all_lights](Scene* scene) { Branched(scene, all_lights); });
		ASSERT_TRUE(branched.complete);
		const Agreement a = Compare(regular, branched, 4, 0.05, 0.001);
		ExpectAgreement(a, 200);
	}
	// The whiter highlight is there, well above the ceiling around it.
	if (!kAgreementTold) return;
	double brightest = 0;
	for (int by = 0; by + 4 <= kHeight; by += 4)
		for (int bx = 0; bx + 4 <= kWidth; bx += 4)
			brightest = std::max(brightest, regular.Mean(bx, by, bx + 4, by + 4, 1));
	EXPECT_GT(brightest, 0.3);
	EXPECT_GT(brightest, 10 * regular.Mean(0, 0, 4, 4, 1));
}

// A panel hidden from diffuse rays, or from glossy ones, keeps the light of
// the other kind: at the ceiling the mirror shows, the white panel's light
// on the matte and its highlight in the coat are told apart by closure, and
// the panel is found or not by the kind of ray that meets it. So the
// picture with the white panel seen only by glossy rays and the one with it
// seen only by diffuse rays add up, less the amber panel's own share, to the
// picture where both see it; hidden from both, the white panel lights
// nothing and the amber one is left as it is.
TEST(PtSessionLampPictures, APanelHiddenFromOneKindOfRayKeepsTheLightOfTheOther)
{
	enum { SEEN, NOT_GLOSSY, NOT_DIFFUSE, HIDDEN, AMBER_ALONE };
	for (bool branched : {false, true}) {
		SCOPED_TRACE(branched ? "branched" : "regular");
		Picture p[5];
		for (int k = SEEN; k <= AMBER_ALONE; k++) {
			p[k] = Render(kMirrorAndCeiling, ComparedSamples(256), [&](Scene* scene) {
				if (branched) Branched(scene, true);
				else scene->integrator->method = Integrator::PATH;
				Light* white = FindLight(scene, "whitePanel");
				ASSERT_NE(white, nullptr);
				if (k == NOT_GLOSSY || k == HIDDEN) white->use_glossy = false;
				if (k == NOT_DIFFUSE || k == HIDDEN) white->use_diffuse = false;
				if (k == AMBER_ALONE) RemoveLight(scene, "whitePanel");
			});
			ASSERT_TRUE(p[k].complete);
		}
		Picture sum = p[SEEN];
		for (size_t i = 0; i < sum.rgba.size(); i++)
			sum.rgba[i] = p[NOT_GLOSSY].rgba[i] + p[NOT_DIFFUSE].rgba[i] - p[AMBER_ALONE].rgba[i];
		{
			SCOPED_TRACE("seen only by glossy rays plus seen only by diffuse ones");
			ExpectAgreement(Compare(p[SEEN], sum, 8, 0.05, 0.002), 60);
		}
		{
			SCOPED_TRACE("hidden from both");
			ExpectAgreement(Compare(p[AMBER_ALONE], p[HIDDEN], 8, 0.05, 0.002), 30);
		}
		if (!kAgreementTold) continue;
		// Each kind takes away a share of its own: the white highlight
		// dims without the glossy light, and the ceiling darkens without
		// the diffuse light.
		const double highlight = p[SEEN].Mean(32, 16, 48, 32, 1);
		EXPECT_LT(p[NOT_GLOSSY].Mean(32, 16, 48, 32, 1), 0.95 * highlight);
		EXPECT_GT(p[NOT_GLOSSY].Mean(32, 16, 48, 32, 1), 0.5 * highlight);
		const double whole = p[SEEN].Mean(0, 0, kWidth, kHeight, 1);
		EXPECT_LT(p[NOT_DIFFUSE].Mean(0, 0, kWidth, kHeight, 1), 0.7 * whole);
	}
}

void RemoveObject(Scene* scene, const char* name)
{
	auto it = std::find_if(scene->objects.begin(), scene->objects.end(),
	                       [name](Object* object) { return object->name == ustring(name); });
	ASSERT_NE(it, scene->objects.end()) << name;
	Object* object = *it;
	scene->objects.erase(it);
	delete object;
}

// The blue bulb's light reaches the floor through one, both or neither of
// the half-transparent veils (transparent shadows), the amber panel's as
// light of an emitting mesh: all lamps with the panel, one light picked
// among both, and each kind alone (no halving of the weights or of the
// light pick then).
TEST(PtSessionLampPictures, ABulbAndAGlowingPanelThroughTwoVeilsDrawTheRegularIntegratorsPicture)
{
	struct Case {
		const char* what;
		bool all_lights, bulb, panel;
	} cases[] = {{"all lights, bulb and panel", true, true, true},
	             {"one light picked, bulb and panel", false, true, true},
	             {"all lights, the panel alone", true, false, true},
	             {"all lights, the bulb alone", true, true, false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto lights = [&c](Scene* scene) {
			if (!c.bulb) RemoveLight(scene, "blueBulb");
			if (!c.panel) RemoveObject(scene, "amberPanel");
		};
		const Picture regular = Render(kBulbPanelVeils, ComparedSamples(2048), [&](Scene* scene) {
			scene->integrator->method = Integrator::PATH;
			lights(scene);
		});
		const Picture branched = Render(kBulbPanelVeils, ComparedSamples(c.all_lights ? 512 : 1024), [&](Scene* scene) {
			Branched(scene, c.all_lights);
			lights(scene);
		});
		ASSERT_TRUE(regular.complete && branched.complete);
		const Agreement a = Compare(regular, branched, 8, 0.05, 0.002);
		ExpectAgreement(a, 60);
	}
}

// Scattered light in the fog from both bulbs, subsurface light from both
// lobes of the wax, and occlusion added to the diffuse coat and the floor:
// with one or several subsurface and volume branches, the branched picture
// is the regular one.
TEST(PtSessionLampPictures, FogAndTwoLobedWaxUnderTwoBulbsDrawTheRegularIntegratorsPicture)
{
	struct Case {
		const char* what;
		bool all_lights;
		int subsurface_samples, volume_samples;
		bool occlusion;
	} cases[] = {{"all lights", true, 1, 1, false},
	             {"one light picked", false, 1, 1, false},
	             {"three subsurface and two volume branches", true, 3, 2, false},
	             {"with ambient occlusion", true, 1, 1, true}};
	// The regular integrator's pictures, without and with occlusion: the
	// branch counts are the branched integrator's alone.
	Picture regular_of[2];
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto occlusion = [&c](Scene* scene) {
			if (!c.occlusion) return;
			scene->background->use_ao = true;
			scene->background->ao_factor = 0.5f;
			scene->background->ao_distance = 1.0f;
			scene->background->tag_update(scene);
		};
		Picture& regular = regular_of[c.occlusion ? 1 : 0];
		if (!regular.complete)
			regular = Render(kFogAndWax, ComparedSamples(2048), [&](Scene* scene) {
				scene->integrator->method = Integrator::PATH;
				occlusion(scene);
			});
		const Picture branched = Render(kFogAndWax, ComparedSamples(c.all_lights ? 512 : 1024), [&](Scene* scene) {
			Branched(scene, c.all_lights);
			scene->integrator->subsurface_samples = c.subsurface_samples;
			scene->integrator->volume_samples = c.volume_samples;
			occlusion(scene);
		});
		ASSERT_TRUE(regular.complete && branched.complete);
		const Agreement a = Compare(regular, branched, 8, 0.05, 0.002);
		ExpectAgreement(a, 60);
	}
}

// What the five lamps of the grey floor give a point (x, y) of it: the
// floor's albedo over pi times the light falling on it, each lamp in its own
// colour. A bulb or spot of strength S gives S / (4 pi) per steradian, so
// S cos / (4 pi d^2); the sun S cos; the panel shines S / (4 area) and gives
// that times the integral of cos cos' / r^2 over its face (worked out here
// by the midpoint rule); the sky of strength z gives B times the integral of
// cos^2 over the upper hemisphere, 2 pi / 3.
struct LampShare {
	const char* name;
	double rgb[3];
	std::function<double(double x, double y)> light;
};

std::vector<LampShare> FiveLampShares()
{
	const double pi = 3.14159265358979;
	auto bulb = [pi](double strength, double height) {
		return [=](double x, double y) {
			const double d2 = x * x + y * y + height * height;
			return strength / (4 * pi) * height / (d2 * std::sqrt(d2));
		};
	};
	auto panel = [](double x, double y) {
		const double half = 0.2, height = 1.5, radiance = 2.0 / (4 * 0.16);
		const int n = 32;
		double sum = 0;
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++) {
				const double u = -half + (i + 0.5) * 2 * half / n - x, v = -half + (j + 0.5) * 2 * half / n - y;
				const double r2 = u * u + v * v + height * height;
				sum += height * height / (r2 * r2);
			}
		return radiance * sum * (2 * half / n) * (2 * half / n);
	};
	return {{"rubyBulb", {1, 0.1, 0.05}, bulb(30, 2)},
	        {"jadeSpot", {0.05, 1, 0.2}, bulb(80, 3)},
	        {"blueSun", {0.1, 0.2, 1}, [](double, double) { return 0.5 * 0.8; }},
	        {"pearlPanel", {0.6, 0.6, 0.5}, panel},
	        {"ochreSkyLight", {0.3, 0.2, 0.05}, [pi](double, double) { return 2 * pi / 3; }}};
}

// The middle block of the picture, 8 x 8 pixels: 0.69 across on the floor,
// 5 below the camera with its vertical field of 45 degrees.
const int kBlockX = 28, kBlockY = 20, kBlock = 8;

double FloorPixelSize() { return 2 * 5 * std::tan(22.5 * 3.14159265358979 / 180) / kHeight; }

// The mean the block should show in a channel, of the given lamps; the sky
// keeps shining on the floor through its bounces with or without its lamp.
double WorkedBlockMean(const std::vector<LampShare>& lamps, int channel)
{
	const double albedo_over_pi = 0.5 / 3.14159265358979, s = FloorPixelSize();
	double sum = 0;
	for (int y = kBlockY; y < kBlockY + kBlock; y++)
		for (int x = kBlockX; x < kBlockX + kBlock; x++)
			for (const LampShare& lamp : lamps)
				sum += albedo_over_pi * lamp.rgb[channel] *
				       lamp.light((x + 0.5 - kWidth / 2) * s, (y + 0.5 - kHeight / 2) * s);
	return sum / (kBlock * kBlock);
}

// Each lamp kind alone on the grey floor, and all five together, draw the
// worked light in the middle of the picture, with the regular integrator
// and with the branched one (every lamp by its own count, or one light
// picked). The noise bound is five standard errors of the block mean, the
// error taken from two renders of other seeds pixel by pixel, plus half a
// percent for the pixel filter. With every lamp by its own count, a bulb of
// no samples takes exactly its own light away, not another lamp's.
TEST(PtSessionLampPictures, EachLampKindLightsAGreyFloorByItsWorkedValueInEitherIntegrator)
{
	const std::vector<LampShare> shares = FiveLampShares();
	struct Case {
		std::string what;
		std::vector<std::string> lamps;
		bool ruby_unsampled;
	};
	std::vector<Case> cases;
	for (const LampShare& share : shares) cases.push_back({share.name, {share.name}, false});
	std::vector<std::string> all;
	for (const LampShare& share : shares) all.push_back(share.name);
	cases.push_back({"all five", all, false});
	cases.push_back({"all five, the ruby bulb of no samples", all, true});

	const char* const methods[] = {"regular", "branched, one light picked", "branched, every lamp by its count"};
	for (const Case& c : cases) {
		for (int method = 0; method < 3; method++) {
			SCOPED_TRACE(c.what + ", " + methods[method]);
			auto change = [&](Scene* scene) {
				for (size_t i = 0; i < scene->lights.size();) {
					Light* light = scene->lights[i];
					if (std::find(c.lamps.begin(), c.lamps.end(), light->name.string()) != c.lamps.end()) {
						i++;
						continue;
					}
					scene->lights.erase(scene->lights.begin() + i);
					delete light;
				}
				if (c.ruby_unsampled) FindLight(scene, "rubyBulb")->samples = 0;
				if (method == 0) scene->integrator->method = Integrator::PATH;
				else Branched(scene, method == 2);
			};
			Picture seeds[2];
			for (int k = 0; k < 2; k++)
				seeds[k] = Render(kFiveLampKinds, ComparedSamples(256), [&](Scene* scene) {
					change(scene);
					scene->integrator->seed = 11 + k;
				});
			ASSERT_TRUE(seeds[0].complete && seeds[1].complete);
			std::vector<LampShare> lit;
			for (const LampShare& share : shares) {
				const bool unsampled = c.ruby_unsampled && method == 2 && std::string(share.name) == "rubyBulb";
				const bool sky = std::string(share.name) == "ochreSkyLight";
				if (sky || (!unsampled && std::find(c.lamps.begin(), c.lamps.end(), share.name) != c.lamps.end()))
					lit.push_back(share);
			}
			if (!kAgreementTold) continue;
			for (int channel = 0; channel < 3; channel++) {
				double mean = 0, square_difference = 0;
				for (int y = kBlockY; y < kBlockY + kBlock; y++)
					for (int x = kBlockX; x < kBlockX + kBlock; x++) {
						const size_t i = (size_t)(y * kWidth + x) * 4 + channel;
						mean += (seeds[0].rgba[i] + seeds[1].rgba[i]) / 2;
						const double d = seeds[0].rgba[i] - seeds[1].rgba[i];
						square_difference += d * d;
					}
				const int n = kBlock * kBlock;
				mean /= n;
				// A pixel's difference of two renders has twice the variance
				// of one render; the mean of both renders over the n pixels
				// has a 2n-th of that variance.
				const double standard_error = std::sqrt(square_difference / n / 2 / (2 * n));
				const double worked = WorkedBlockMean(lit, channel);
				EXPECT_NEAR(mean, worked, 5 * standard_error + 0.005 * worked) << "channel " << channel;
			}
		}
	}
}

// A clamp setting below zero is no clamp: the picture is the unclamped one,
// not a negative one.
TEST(PtSessionLampPictures, ClampsBelowZeroDrawTheUnclampedPicture)
{
	const Picture none = Render(kBulbPanelVeils, 64, [](Scene* scene) {
		scene->integrator->sample_clamp_direct = 0.0f;
		scene->integrator->sample_clamp_indirect = 0.0f;
	});
	const Picture negative = Render(kBulbPanelVeils, 64, [](Scene* scene) {
		scene->integrator->sample_clamp_direct = -1.0f;
		scene->integrator->sample_clamp_indirect = -0.5f;
	});
	ASSERT_TRUE(none.complete && negative.complete);
	// Pixel by pixel: a negative limit scales samples by a negative factor,
	// and their sums are not even numbers.
	int differ = 0, lit = 0;
	for (size_t i = 0; i < none.rgba.size(); i++) {
		if (none.rgba[i] > 0.002f) lit++;
		if (!(std::fabs(none.rgba[i] - negative.rgba[i]) <= 1e-4f * std::fabs(none.rgba[i]) + 1e-5f)) differ++;
	}
	EXPECT_GT(lit, 1000);
	EXPECT_EQ(differ, 0) << "of " << none.rgba.size() << " pixel channels, the clamps below zero change " << differ
	                     << " (mean red " << negative.Mean(0, 0, kWidth, kHeight, 0) << ", unclamped "
	                     << none.Mean(0, 0, kWidth, kHeight, 0) << ")";
}

const char* const kTwoBulbsTwoTiles = DRAVO_TEST_DATA_DIR "/pathtracer/floor_two_bulbs_two_tiles.xml";

// The lights of the floor with two bulbs and two glowing tiles, with the
// shader that gives each its light, and what each gives a point (x, y) of
// the floor: a bulb of strength S, S / (4 pi) per steradian; a tile shines
// its strength, and gives that times the integral of cos cos' / r^2 over its
// face (by the midpoint rule).
struct Glow {
	const char* light;
	const char* shader;
	bool bulb;
	double rgb[3];
	std::function<double(double x, double y)> light_at;
};

std::vector<Glow> BulbsAndTiles()
{
	const double pi = 3.14159265358979;
	auto bulb = [pi](double strength, double cx, double height) {
		return [=](double x, double y) {
			const double d2 = (x - cx) * (x - cx) + y * y + height * height;
			return strength / (4 * pi) * height / (d2 * std::sqrt(d2));
		};
	};
	auto tile = [](double strength, double x0, double x1, double y0, double y1, double height) {
		return [=](double x, double y) {
			const int n = 16;
			double sum = 0;
			for (int i = 0; i < n; i++)
				for (int j = 0; j < n; j++) {
					const double u = x0 + (i + 0.5) * (x1 - x0) / n - x, v = y0 + (j + 0.5) * (y1 - y0) / n - y;
					const double r2 = u * u + v * v + height * height;
					sum += height * height / (r2 * r2);
				}
			return strength * sum * (x1 - x0) * (y1 - y0) / (n * n);
		};
	};
	return {{"coralBulb", "coralGlow", true, {1, 0.4, 0.2}, bulb(40, -1.4, 1.5)},
	        {"mintBulb", "mintGlow", true, {0.2, 1, 0.5}, bulb(120, 1.4, 2.5)},
	        {"violetTile", "violetGlow", false, {0.6, 0.2, 1}, tile(8, -0.25, 0.25, 1.1, 1.6, 1.2)},
	        {"citronSlab", "citronGlow", false, {0.9, 1, 0.1}, tile(3, -0.5, 0.5, -1.6, -0.6, 1.4)}};
}

// Switches off every light but the named ones, by turning their glow to
// strength 0, so that the tiles stay in the way of the camera and of the
// bulbs; or, with remove_bulbs, takes the other bulbs out of the scene.
void KeepOnly(Scene* scene, const std::vector<std::string>& keep, bool remove_bulbs = false)
{
	for (const Glow& glow : BulbsAndTiles()) {
		if (std::find(keep.begin(), keep.end(), glow.light) != keep.end()) continue;
		if (remove_bulbs && glow.bulb) {
			RemoveLight(scene, glow.light);
			continue;
		}
		for (Shader* shader : scene->shaders)
			if (shader->name == ustring(glow.shader))
				for (ShaderNode* node : shader->graph->nodes)
					if (ShaderInput* strength = node->input("Strength")) strength->value.x = 0.0f;
	}
}

// The mean of the middle 16 x 16 pixels of the floor (1.4 across) under one
// light: the floor's albedo over pi times the light falling on it.
double WorkedMiddleMean(const Glow& glow, int channel)
{
	const double s = FloorPixelSize();
	double sum = 0;
	for (int y = 16; y < 32; y++)
		for (int x = 24; x < 40; x++)
			sum += 0.8 / 3.14159265358979 * glow.rgb[channel] * glow.light_at((x + 0.5 - kWidth / 2) * s, (y + 0.5 - kHeight / 2) * s);
	return sum / 256;
}

// The two pictures, of the same lights drawn two ways, agree in every lit
// block channel.
void ExpectSameLight(const Agreement& a, int lit_at_least, const char* what)
{
	if (!kAgreementTold) return;
	EXPECT_GT(a.lit, lit_at_least) << what;
	EXPECT_EQ(a.off, 0) << "of " << a.lit << " lit block channels, " << what << " differ (worst by " << a.worst * 100
	                    << " %)";
}

// Two bulbs of their own colours and strengths and two glowing tiles of
// different sizes share the light pick: the pictures of each light alone add
// up to the picture of all four, block by block, in either integrator, and
// each light alone shows its worked value in the middle of the floor. A bulb
// switched off (strength 0) draws the picture of the bulb taken out, and
// three hundred copies of a bulb light the floor three hundred times as much
// as one, beside the other lights.
TEST(PtSessionLampPictures, TwoBulbsAndTwoGlowingTilesEachAloneAddUpToTheWhole)
{
	const std::vector<Glow> glows = BulbsAndTiles();
	const char* const methods[] = {"regular", "branched, one light picked", "branched, every lamp by its count"};
	for (int method = 0; method < 3; method++) {
		SCOPED_TRACE(methods[method]);
		auto integrator = [method](Scene* scene) {
			if (method == 0) scene->integrator->method = Integrator::PATH;
			else Branched(scene, method == 2);
		};
		const int samples = ComparedSamples(256);
		const Picture whole = Render(kTwoBulbsTwoTiles, samples, integrator);
		ASSERT_TRUE(whole.complete);
		Picture sum;
		for (const Glow& glow : glows) {
			SCOPED_TRACE(glow.light);
			const Picture alone = Render(kTwoBulbsTwoTiles, samples, [&](Scene* scene) {
				KeepOnly(scene, {glow.light});
				integrator(scene);
			});
			ASSERT_TRUE(alone.complete);
			for (size_t i = 0; i < sum.rgba.size(); i++) sum.rgba[i] += alone.rgba[i];
			if (!kAgreementTold) continue;
			for (int c = 0; c < 3; c++)
				EXPECT_NEAR(WorkedMiddleMean(glow, c), alone.Mean(24, 16, 40, 32, c), 0.01 * WorkedMiddleMean(glow, c))
				    << "channel " << c;
		}
		ExpectSameLight(Compare(whole, sum, 16, 0.03, 0.002), 25, "the whole and the sum of the lights alone");
	}

	const Picture off = Render(kTwoBulbsTwoTiles, ComparedSamples(256), [](Scene* scene) { KeepOnly(scene, {"violetTile"}); });
	const Picture removed =
	    Render(kTwoBulbsTwoTiles, ComparedSamples(256), [](Scene* scene) { KeepOnly(scene, {"violetTile"}, true); });
	ASSERT_TRUE(off.complete && removed.complete);
	ExpectSameLight(Compare(off, removed, 16, 0.03, 0.002), 10, "the bulbs switched off and taken out");

	const Picture coral = Render(kTwoBulbsTwoTiles, ComparedSamples(256), [](Scene* scene) { KeepOnly(scene, {"coralBulb"}, true); });
	const Picture others = Render(kTwoBulbsTwoTiles, ComparedSamples(256), [](Scene* scene) {
		KeepOnly(scene, {"mintBulb", "violetTile", "citronSlab"});
	});
	const Picture crowd = Render(kTwoBulbsTwoTiles, ComparedSamples(256), [](Scene* scene) {
		const Light* coral_bulb = FindLight(scene, "coralBulb");
		for (int k = 0; k < 299; k++) {
			Light* copy = new Light();
			copy->co = coral_bulb->co;
			copy->size = coral_bulb->size;
			copy->shader = coral_bulb->shader;
			scene->lights.push_back(copy);
		}
	});
	ASSERT_TRUE(coral.complete && others.complete && crowd.complete);
	Picture expected;
	for (size_t i = 0; i < expected.rgba.size(); i++) expected.rgba[i] = 300 * coral.rgba[i] + others.rgba[i];
	ExpectSameLight(Compare(crowd, expected, 16, 0.03, 0.002), 25, "300 coral bulbs and 300 times one");
}

const char* const kTilesOverRosePane = DRAVO_TEST_DATA_DIR "/pathtracer/floor_rose_pane_under_two_glowing_tiles.xml";

struct Rgb {
	double c[3];
};

// What the floor under the two low tiles shows at a point (x, y): its
// albedo over pi times each tile's strength and colour times the integral
// of cos cos' / r^2 over the tile's face (by the midpoint rule), the light
// of every tile point whose way down crosses the pane's height (half the
// tiles') left of x = 0 tinted by the rose pane.
Rgb WorkedUnderTilesAndPane(double x, double y)
{
	struct Tile {
		double x0, x1, strength, rgb[3];
	};
	const Tile tiles[] = {{-2.5, -0.3, 2, {1, 0.75, 0.55}}, {0.3, 2.5, 3, {0.45, 0.7, 1}}};
	const double rose[3] = {0.9, 0.5, 0.4}, height = 1.2, y0 = -2, y1 = 2;
	const int nx = 44, ny = 80;
	Rgb sum = {{0, 0, 0}};
	for (const Tile& tile : tiles) {
		const double dx = (tile.x1 - tile.x0) / nx, dy = (y1 - y0) / ny;
		double clear = 0, tinted = 0;
		for (int i = 0; i < nx; i++)
			for (int j = 0; j < ny; j++) {
				const double tx = tile.x0 + (i + 0.5) * dx, ty = y0 + (j + 0.5) * dy;
				const double u = tx - x, v = ty - y, r2 = u * u + v * v + height * height;
				const double g = height * height / (r2 * r2) * dx * dy;
				if ((x + tx) / 2 < 0) tinted += g;
				else clear += g;
			}
		for (int c = 0; c < 3; c++)
			sum.c[c] += 0.8 / 3.14159265358979 * tile.strength * tile.rgb[c] * (clear + rose[c] * tinted);
	}
	return sum;
}

const char* const kPanelsUnderRosePane = DRAVO_TEST_DATA_DIR "/pathtracer/floor_two_panels_under_rose_pane.xml";

// What the floor under the two low panels shows at a point (x, y): its
// albedo over pi times each panel's strength over four times its area, its
// colour and the integral of cos cos' / r^2 over its face (by the midpoint
// rule). The pane above the panels plays no part in it.
Rgb WorkedUnderTwoPanels(double x, double y)
{
	struct Panel {
		double cx, strength, rgb[3];
	};
	const Panel panels[] = {{-1.3, 4, {1, 0.75, 0.55}}, {1.3, 6, {0.45, 0.7, 1}}};
	const double width = 1.6, depth = 3, height = 0.5;
	const int nx = 32, ny = 60;
	const double dx = width / nx, dy = depth / ny;
	Rgb sum = {{0, 0, 0}};
	for (const Panel& panel : panels) {
		double g = 0;
		for (int i = 0; i < nx; i++)
			for (int j = 0; j < ny; j++) {
				const double u = panel.cx - width / 2 + (i + 0.5) * dx - x, v = -depth / 2 + (j + 0.5) * dy - y;
				const double r2 = u * u + v * v + height * height;
				g += height * height / (r2 * r2) * dx * dy;
			}
		for (int c = 0; c < 3; c++)
			sum.c[c] += 0.8 / 3.14159265358979 * panel.strength / (4 * width * depth) * panel.rgb[c] * g;
	}
	return sum;
}

// Checks every 8 x 8 block of the floor against the worked light.
void ExpectFloorWorked(const Picture& p, const std::function<Rgb(double, double)>& worked_at)
{
	const double s = FloorPixelSize();
	int checked = 0;
	for (int by = 0; by < kHeight; by += 8)
		for (int bx = 0; bx < kWidth; bx += 8) {
			Rgb worked = {{0, 0, 0}};
			for (int y = by; y < by + 8; y++)
				for (int x = bx; x < bx + 8; x++) {
					const Rgb w = worked_at((x + 0.5 - kWidth / 2) * s, (y + 0.5 - kHeight / 2) * s);
					for (int c = 0; c < 3; c++) worked.c[c] += w.c[c] / 64;
				}
			for (int c = 0; c < 3; c++) {
				EXPECT_NEAR(p.Mean(bx, by, bx + 8, by + 8, c), worked.c[c], 0.04 * worked.c[c] + 0.002)
				    << "block at " << bx << ", " << by << ", channel " << c;
				checked++;
			}
		}
	EXPECT_EQ(checked, 144);
}

// Two glowing panels hung low over a floor, a clear pane above the left
// one. A ray that bounces up from the floor meets the peach panel on its
// way to the pane, and goes on past the pane: the panel is found on the
// first stretch of the way only, not once more on the stretch past the
// pane. So the floor shows its worked light block by block with the panels
// weighed against light sampling or not, and with transparent shadows off
// (past the pane the panels are no longer weighed), in either integrator.
// (Found on every stretch, the floor under the pane came out a quarter too
// bright with the weighing on, and brighter still with the shadows off.)
TEST(PtSessionLampPictures, APanelMetBeforeAClearPaneIsFoundOnceAlongTheBounce)
{
	for (bool branched : {false, true})
		for (int weighed = 0; weighed < 3; weighed++) {
			const char* const how[] = {", not weighed", ", weighed", ", weighed, transparent shadows off"};
			SCOPED_TRACE(std::string(branched ? "branched" : "regular") + how[weighed]);
			const Picture p = Render(kPanelsUnderRosePane, ComparedSamples(256), [&](Scene* scene) {
				if (branched) Branched(scene, true);
				else scene->integrator->method = Integrator::PATH;
				for (Light* light : scene->lights) light->use_mis = weighed != 0;
				scene->integrator->transparent_shadows = weighed != 2;
			});
			ASSERT_TRUE(p.complete);
			if (kAgreementTold) ExpectFloorWorked(p, WorkedUnderTwoPanels);
		}
}

// Two large glowing tiles hung low over a floor light it through a clear
// rose pane over its left half. A bounce from the floor that passes the
// pane and meets a tile weighs the tile's light against light sampling by
// the whole way from the floor, the way the light sample was drawn, not by
// the short way from the pane: the floor shows its worked light block by
// block with the tiles' weighing on and off, in either integrator. (Weighed
// by the way from the pane, the floor under the pane came out a quarter too
// bright.)
TEST(PtSessionLampPictures, TilesSeenThroughAClearPaneLightTheFloorByTheirWorkedValueWithOrWithoutWeighing)
{
	for (bool branched : {false, true})
		for (bool weighed : {false, true}) {
			SCOPED_TRACE(std::string(branched ? "branched" : "regular") + (weighed ? ", weighed" : ", not weighed"));
			const Picture p = Render(kTilesOverRosePane, ComparedSamples(256), [&](Scene* scene) {
				if (branched) Branched(scene, true);
				else scene->integrator->method = Integrator::PATH;
				for (Shader* shader : scene->shaders)
					if (shader->name == ustring("peachGlow") || shader->name == ustring("skyBlueGlow")) {
						shader->use_mis = weighed;
						shader->tag_update(scene);
					}
			});
			ASSERT_TRUE(p.complete);
			if (kAgreementTold) ExpectFloorWorked(p, WorkedUnderTilesAndPane);
		}
}

// With a mesh-light count of 0 the branched integrator draws no samples of
// the glowing tiles, so their light comes through the bounces that meet
// them in full: the floor is as bright as with 1 mesh-light sample (the
// mean of the whole picture within 3 %). The bounces weighed against
// samples never taken, and the picture came out a fifth too dark.
TEST(PtSessionLampPictures, GlowingTilesOfNoMeshLightSamplesLightThroughTheBouncesThatMeetThem)
{
	auto tiles_only = [](Scene* scene, int mesh_samples) {
		KeepOnly(scene, {"violetTile", "citronSlab"}, true);
		Branched(scene, true);
		scene->integrator->mesh_light_samples = mesh_samples;
	};
	const Picture sampled = Render(kTwoBulbsTwoTiles, 256, [&](Scene* scene) { tiles_only(scene, 1); });
	const Picture unsampled = Render(kTwoBulbsTwoTiles, 256, [&](Scene* scene) { tiles_only(scene, 0); });
	ExpectSameMeans(sampled, unsampled);
}


// A glowing tile whose strength is no finite number lights nothing, and
// the other tile lights the floor as it does beside a dark tile, with
// either integrator (each block within 2 %). (Every bounce that met the
// tile made its sample no number and the film dropped it whole, the other
// tile's light with it: blocks of the floor up to 4 % too dark.)
TEST(PtSessionLampPictures, AGlowingTileOfStrengthNoNumberLightsNothingAndLeavesTheOtherTilesLight)
{
	auto violet_strength = [](Scene* scene, float strength) {
		KeepOnly(scene, {"violetTile", "citronSlab"}, true);
		SetGlowStrength(scene, "violetGlow", strength);
	};
	for (int method = 0; method < 2; method++) {
		auto integrator = [method](Scene* scene) {
			if (method == 0) scene->integrator->method = Integrator::PATH;
			else Branched(scene, true);
		};
		const Picture dark = Render(kTwoBulbsTwoTiles, 64, [&](Scene* scene) {
			violet_strength(scene, 0.0f);
			integrator(scene);
		});
		ASSERT_TRUE(dark.complete);
		for (float bad : {NAN, INFINITY}) {
			SCOPED_TRACE(std::string(method ? "branched, " : "regular, ") + std::to_string(bad));
			const Picture spoilt = Render(kTwoBulbsTwoTiles, 64, [&](Scene* scene) {
				violet_strength(scene, bad);
				integrator(scene);
			});
			ASSERT_TRUE(spoilt.complete);
			const Agreement same = Compare(dark, spoilt, 16, 0.02, 1e-4);
			EXPECT_GT(same.lit, 20);
			EXPECT_EQ(same.off, 0) << "of " << same.lit << " lit block channels, the tile of no number changes "
			                       << "the picture (worst by " << same.worst * 100 << " %)";
		}
	}
}

// A description whose bulb stands at, or is sized by, no number (a NaN, an
// infinity, a number past the float range) has that bulb left out with a
// message: drawn, every sample that met its light would become no number
// and be dropped, and the other bulb's light went with them. The picture
// is the one of the teal bulb alone.
TEST(PtSessionLampPictures, ABulbOfNoNumberInItsDescriptionIsLeftOutAndTheOtherBulbStillLights)
{
	testsupport::TempFolder folder("pt_lamp_numbers");
	std::string text;
	{
		std::ifstream in(kFloorAndWall, std::ios::binary);
		text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}
	const std::string amber = "co=\"-1 1.8 1\" size=\"0.05\"";
	ASSERT_NE(text.find(amber), std::string::npos);

	const Picture teal_alone = Render(kFloorAndWall, 16, [](Scene* scene) { RemoveLight(scene, "amberBulb"); });
	ASSERT_TRUE(teal_alone.complete);
	EXPECT_GT(teal_alone.Mean(0, 0, kWidth, kHeight, 1), 0.01);

	const struct {
		const char* name;
		const char* attributes;
	} cases[] = {
	    {"a position of no number", "co=\"nan 1.8 1\" size=\"0.05\""},
	    {"a position past the float range", "co=\"-1 1e39 1\" size=\"0.05\""},
	    {"a size of no number", "co=\"-1 1.8 1\" size=\"nan\""},
	    {"an infinite size", "co=\"-1 1.8 1\" size=\"inf\" dir=\"0 0 -1\""},
	    {"a direction of no number", "co=\"-1 1.8 1\" size=\"0.05\" dir=\"0 nan 0\""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		std::string spoilt_text = text;
		spoilt_text.replace(spoilt_text.find(amber), amber.size(), c.attributes);
		folder.WriteFile("spoilt.xml", spoilt_text);
		::testing::internal::CaptureStderr();
		const Picture spoilt = Render(folder.File("spoilt.xml").c_str(), 16, [](Scene* scene) {
			EXPECT_EQ(FindLight(scene, "amberBulb"), nullptr);
			ASSERT_NE(FindLight(scene, "tealBulb"), nullptr);
		});
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find("amberBulb"), std::string::npos) << err;
		ASSERT_TRUE(spoilt.complete);
		const Agreement same = Compare(teal_alone, spoilt, 16, 0.002, 1e-5);
		EXPECT_GT(same.lit, 20);
		EXPECT_EQ(same.off, 0) << "of " << same.lit << " lit block channels, the bulb of no number changes "
		                       << "the picture (worst by " << same.worst * 100 << " %)";
	}
}

}  // namespace
}  // namespace zav
