// Background, integrator, hair curve settings and particle systems.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <memory>

#include "RecordingDevice.h"
#include "device/device.h"
#include "scene/background.h"
#include "scene/curves.h"
#include "scene/film.h"
#include "scene/integrator.h"
#include "scene/nodes.h"
#include "scene/particles.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_progress.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

// Checks that background, integrator, hair curve and particle settings arrive in the form the
// kernel reads. A test builds a scene here, with shader ids already given, changes some settings,
// runs the owner's device_update and reads the scene's constant block or particle array. Updates
// depend on need_update, so a test that updates twice has to tag or raise the flag in between. The
// settings reach into one another: the background tags the integrator, and the integrator tells
// the film and the shader manager what changed. Settings go into the constant block with a null
// device, while particles are uploaded through a recording one.
std::unique_ptr<Scene> make_scene()
{
	std::unique_ptr<Scene> scene(new Scene(SceneParams(), DeviceInfo()));
	/* kernel shader ids are given by the shader manager's update */
	scene->shader_manager->device_update_shaders_used(scene.get());
	return scene;
}

/* Background */

TEST(PtBackgroundTest, DefaultsUseTheEmptyDefaultGraph)
{
	auto scene = make_scene();
	Background& bg = *scene->background;
	EXPECT_TRUE(bg.use_shader);
	EXPECT_FALSE(bg.use_ao);
	// All eleven low bits are set, so the background starts out visible to each kind of ray.
	EXPECT_EQ(bg.visibility, 2047u);
	EXPECT_EQ(bg.ao_distance, FLT_MAX);
	EXPECT_EQ(bg.shader, nullptr);

	// A null device will do, since the background writes its values into the scene's constant
	// block and uploads no texture.
	bg.device_update(nullptr, &scene->dscene, scene.get());
	const BackgroundConstants& k = scene->dscene.data.background;
	const uint plain = scene->shader_manager->get_shader_id(scene->default_background);
	// A graph with nothing beyond its output node gives no light, so all five exclusion bits are
	// set although visibility is full.
	EXPECT_EQ((uint)k.surface_shader, plain | 0xf800000u);
	// No volume shader is marked by -1, as 0 could be a real shader id.
	EXPECT_EQ(k.volume_shader, -1);
	EXPECT_EQ(k.transparent, 0);
	EXPECT_EQ(k.ao_factor, 0.0f);
	EXPECT_EQ(k.ao_distance, FLT_MAX);
	EXPECT_FALSE(bg.need_update);
}

TEST(PtBackgroundTest, ShaderChoiceAndExclusionBits)
{
	auto scene = make_scene();
	Shader* sky = scene->default_surface;
	// The added node keeps the shader from counting as empty; otherwise all the exclusion bits
	// would be set and the cases below could not be told apart.
	sky->graph->add(new EmissionNode());  // more than the output node
	const uint sky_id = scene->shader_manager->get_shader_id(sky);

	// Each hidden ray kind adds one bit to the shader id, and the five together make 0xf800000.
	// The mask 0x41d is 1024 + 16 + 8 + 4 + 1, just the five visibility bits that matter, so
	// clearing the rest must add nothing.
	struct {
		const char* what;
		bool use_shader;
		uint visibility;
		uint expected_extra;
	} cases[] = {
	    {"all visible: plain id", true, 2047, 0},
	    {"camera hidden", true, 2047 & ~1u, 0x1000000},
	    {"diffuse hidden", true, 2047 & ~4u, 0x2000000},
	    {"glossy hidden", true, 2047 & ~8u, 0x8000000},
	    {"transmission hidden", true, 2047 & ~16u, 0x4000000},
	    {"scatter hidden", true, 2047 & ~1024u, 0x800000},
	    {"other bits do not count", true, 0x41d, 0},
	    {"all five hidden", true, 0, 0xf800000},
	};
	for (const auto& c : cases) {
		Background& bg = *scene->background;
		bg.shader = sky;
		bg.use_shader = c.use_shader;
		bg.visibility = c.visibility;
		// The previous case's update lowered the flag, and without it the next call would leave
		// the old record in place.
		bg.need_update = true;
		bg.device_update(nullptr, &scene->dscene, scene.get());
		EXPECT_EQ((uint)scene->dscene.data.background.surface_shader, sky_id | c.expected_extra) << c.what;
	}

	// Without use_shader the empty default, even with a shader set.
	Background& bg = *scene->background;
	// With the shader switched off, the chosen sky is ignored, and the empty shader again brings
	// all five exclusion bits.
	bg.use_shader = false;
	bg.need_update = true;
	bg.device_update(nullptr, &scene->dscene, scene.get());
	EXPECT_EQ((uint)scene->dscene.data.background.surface_shader,
	          scene->shader_manager->get_shader_id(scene->default_empty) | 0xf800000u);

	// A volume part: the plain id as the world volume shader.
	sky->has_volume = true;
	// The same shader serves as surface and volume, but the volume word carries the plain id
	// without exclusion bits.
	bg.use_shader = true;
	bg.visibility = 2047;
	bg.transparent = true;
	bg.need_update = true;
	bg.device_update(nullptr, &scene->dscene, scene.get());
	EXPECT_EQ((uint)scene->dscene.data.background.volume_shader, sky_id);
	// Reads the same word by its byte offset. A field added or resized ahead of it would shift the
	// word and fail here, even though the named access above would still pass.
	EXPECT_EQ(*(const int*)((const char*)&scene->dscene.data + 1140), (int)sky_id);
	EXPECT_EQ(scene->dscene.data.background.transparent, 1);
}

TEST(PtBackgroundTest, AmbientOcclusionOnlyWhenUsed)
{
	auto scene = make_scene();
	Background& bg = *scene->background;
	bg.ao_factor = 0.5f;
	bg.ao_distance = 10.0f;
	bg.device_update(nullptr, &scene->dscene, scene.get());
	// The factor and distance set above are held back while use_ao is off: a factor of 0 and an
	// unlimited distance go up instead.
	EXPECT_EQ(scene->dscene.data.background.ao_factor, 0.0f);
	EXPECT_EQ(scene->dscene.data.background.ao_distance, FLT_MAX);

	bg.use_ao = true;
	scene->integrator->need_update = false;
	// The integrator's record depends on the background's ambient occlusion, so tagging the
	// background must tag the integrator as well.
	bg.tag_update(scene.get());
	EXPECT_TRUE(scene->integrator->need_update);
	bg.device_update(nullptr, &scene->dscene, scene.get());
	EXPECT_EQ(scene->dscene.data.background.ao_factor, 0.5f);
	EXPECT_EQ(scene->dscene.data.background.ao_distance, 10.0f);

	// The integrator turns ambient occlusion on from the record.
	scene->integrator->device_update(nullptr, &scene->dscene, scene.get());
	EXPECT_EQ(scene->dscene.data.integrator.use_ambient_occlusion, 1);
}

/* Integrator */

TEST(PtIntegratorTest, DefaultRecord)
{
	auto scene = make_scene();
	scene->integrator->device_update(nullptr, &scene->dscene, scene.get());
	const IntegratorConstants& k = scene->dscene.data.integrator;
	// Bounce limits go up as the setting plus one.
	EXPECT_EQ(k.min_bounce, 3);
	EXPECT_EQ(k.max_bounce, 8);
	EXPECT_EQ(k.max_diffuse_bounce, 8);
	EXPECT_EQ(k.max_volume_bounce, 8);
	EXPECT_EQ(k.transparent_min_bounce, 3);
	EXPECT_EQ(k.transparent_max_bounce, 8);
	EXPECT_EQ(k.transparent_shadows, 0);
	EXPECT_EQ(k.caustics_reflective, 1);
	EXPECT_EQ(k.caustics_refractive, 1);
	EXPECT_EQ(k.branched, 0);
	EXPECT_EQ(k.sample_all_lights_direct, 0);
	EXPECT_EQ(k.sample_all_lights_indirect, 0);
	// FLT_MAX stands for no glossy filter, since the inverse of a zero filter has no finite value.
	// The clamps below use it in the same way for no limit.
	EXPECT_EQ(k.inv_filter_glossy, FLT_MAX);
	EXPECT_EQ(k.sample_clamp_direct, FLT_MAX);
	EXPECT_EQ(k.sample_clamp_indirect, FLT_MAX);
	// The kernel gets the hashed seed and not the setting, so seed 0 does not arrive as 0.
	EXPECT_EQ(k.seed, integrator_hash_seed(0));
	EXPECT_EQ(k.volume_max_steps, 1024);
	EXPECT_FLOAT_EQ(k.volume_step_size, 0.1f);
	EXPECT_EQ(k.volume_samples, 1);
	EXPECT_EQ(k.diffuse_samples, 1);
	EXPECT_EQ(k.ao_samples, 1);
	EXPECT_EQ(k.use_ambient_occlusion, 0);
	EXPECT_EQ(k.aa_samples, 0);
	EXPECT_FALSE(scene->integrator->need_update);
	EXPECT_FALSE(scene->film->use_sample_clamp);

	// The positions the kernel reads.
	const char* block = (const char*)&scene->dscene.data;
	// These offsets pin the block's layout; the last one, 1324, must hold the 1024 volume steps. A
	// field moved in the struct would show here and not in the named checks.
	EXPECT_EQ(*(const int*)(block + 1232), 8);
	EXPECT_EQ(*(const int*)(block + 1240), 8);
	EXPECT_EQ(*(const int*)(block + 1324), 1024);
}

TEST(PtIntegratorTest, SeedHash)
{
	// The final mix of three equal words 0xdeadbf04, seed added to the first.
	auto reference = [](uint seed) {
		// Rotates left by k bits. The shifts used are between 4 and 25, so neither shift reaches
		// the word's full 32 bits.
		auto rot = [](uint x, int k) { return (x << k) | (x >> (32 - k)); };
		// The arithmetic is unsigned and wraps: seed -1 becomes 0xffffffff and makes the first
		// word 0xdeadbf03.
		uint a = 0xdeadbf04u + seed, b = 0xdeadbf04u, c = 0xdeadbf04u;
		c ^= b; c -= rot(b, 14);
		a ^= c; a -= rot(c, 11);
		b ^= a; b -= rot(a, 25);
		c ^= b; c -= rot(b, 16);
		a ^= c; a -= rot(c, 4);
		b ^= a; b -= rot(a, 14);
		c ^= b; c -= rot(b, 24);
		return c;
	};
	for (int seed : {0, 1, 42, -1}) EXPECT_EQ(integrator_hash_seed(seed), reference((uint)seed)) << seed;
	// Neighbouring seeds have to part after hashing, or frames with consecutive seeds could share
	// their noise.
	EXPECT_NE(integrator_hash_seed(0), integrator_hash_seed(1));
}

TEST(PtIntegratorTest, BranchedMethodAndGlossyFilter)
{
	auto scene = make_scene();
	Integrator& in = *scene->integrator;
	const NodeType* type = in.type;
	// Set through the node type's socket by name, which also checks that the string maps to the
	// right enum value.
	in.set(type->inputs.at(ustring("method")), "branched_path");
	EXPECT_EQ(in.method, Integrator::BRANCHED_PATH);
	in.sample_all_lights_indirect = false;
	in.filter_glossy = 0.5f;
	in.seed = 7;
	in.sampling_pattern = 1;
	in.aa_samples = 16;
	in.device_update(nullptr, &scene->dscene, scene.get());
	const IntegratorConstants& k = scene->dscene.data.integrator;
	EXPECT_EQ(k.branched, 1);
	// This setting was left at its default, yet it is 0 in the default record: sampling all lights
	// takes effect with the branched method.
	EXPECT_EQ(k.sample_all_lights_direct, 1);
	EXPECT_EQ(k.sample_all_lights_indirect, 0);
	// The inverse of 0.5, kept in the record so that the kernel can multiply instead of divide.
	EXPECT_EQ(k.inv_filter_glossy, 2.0f);
	EXPECT_EQ(k.seed, integrator_hash_seed(7));
	EXPECT_EQ(k.sampling_pattern, 1);
	EXPECT_EQ(*(const int*)((const char*)&scene->dscene.data + 1316), 16);
}

TEST(PtIntegratorTest, VolumeStepsAreValidatedOnUpload)
{
	struct Case {
		int max_steps;
		float step_size;
		int up_steps;
		float up_size;
	};
	const float tiny = Integrator::VOLUME_MIN_STEP_SIZE;
	// The count is held between 1 and the limit, and a size that is not above zero becomes the
	// minimum. NAN fails every comparison, so a test for "below the minimum" alone would let it
	// through. The size 1e-30 passes unchanged, which is why the count needs a ceiling.
	const Case cases[] = {
	    {1024, 0.1f, 1024, 0.1f}, /* the defaults pass unchanged */
	    {0, 0.0f, 1, tiny},
	    {-5, -1.0f, 1, tiny},
	    {1, NAN, 1, tiny},
	    {7, 2.5f, 7, 2.5f},
	    /* a tiny step with a huge count would march for ever */
	    {Integrator::VOLUME_MAX_STEPS_LIMIT, 1e-30f, Integrator::VOLUME_MAX_STEPS_LIMIT, 1e-30f},
	    {Integrator::VOLUME_MAX_STEPS_LIMIT + 1, 1e-30f, Integrator::VOLUME_MAX_STEPS_LIMIT, 1e-30f},
	    {INT_MAX, 1e-30f, Integrator::VOLUME_MAX_STEPS_LIMIT, 1e-30f},
	};
	for (const Case& c : cases) {
		auto scene = make_scene();
		Integrator& in = *scene->integrator;
		in.volume_max_steps = c.max_steps;
		in.volume_step_size = c.step_size;
		in.device_update(nullptr, &scene->dscene, scene.get());
		const IntegratorConstants& k = scene->dscene.data.integrator;
		EXPECT_EQ(k.volume_max_steps, c.up_steps) << c.max_steps;
		// An exact comparison works here because the size is either copied or replaced, never
		// computed. NAN itself never reaches it, since the expected value is the minimum.
		EXPECT_EQ(k.volume_step_size, c.up_size) << c.step_size;
	}
}

// Sample counts size the branched integrator's loops and multiply into its
// pattern indices: they reach the kernel within bounds.
TEST(PtIntegratorTest, SampleSettingsAreBoundedOnUpload)
{
	// Branch counts are held between 0 and 1024, camera samples between 0 and 1 << 20. So 5000
	// becomes 1024 for a branch but stays 5000 for the camera, and 1 << 30 is cut in both.
	struct Case {
		int value;
		int branch, camera;
	} cases[] = {{-3, 0, 0}, {0, 0, 0}, {5, 5, 5}, {1024, 1024, 1024}, {5000, 1024, 5000}, {1 << 30, 1024, 1 << 20}};
	for (const Case& c : cases) {
		auto scene = make_scene();
		Integrator& in = *scene->integrator;
		in.diffuse_samples = in.glossy_samples = in.transmission_samples = in.ao_samples = in.mesh_light_samples =
		    in.subsurface_samples = in.volume_samples = c.value;
		in.aa_samples = c.value;
		// The value -3 plus one would be -2, below the least limit of 1. The ordinary setting 7
		// gives 8 and passes the same check.
		in.transparent_max_bounce = c.value < 0 ? c.value : 7;
		in.device_update(nullptr, &scene->dscene, scene.get());
		const IntegratorConstants& k = scene->dscene.data.integrator;
		// All seven branch counts are listed so that one left out of the clamping is found.
		for (int v : {k.diffuse_samples, k.glossy_samples, k.transmission_samples, k.ao_samples, k.mesh_light_samples,
		              k.subsurface_samples, k.volume_samples})
			EXPECT_EQ(v, c.branch) << c.value;
		EXPECT_EQ(k.aa_samples, c.camera) << c.value;
		EXPECT_GE(k.transparent_max_bounce, 1) << c.value;
	}
}

// Every bounce limit may be set as high as an int goes, to bound nothing: it
// reaches the kernel as the largest int, not one past it. (The limit plus
// one wrapped round to the smallest int, and every path ended at its first
// hit: the regular integrator's picture went black, the branched one lost
// all its bounced light.)
TEST(PtIntegratorTest, ABounceLimitOfTheLargestIntStaysTheLargest)
{
	auto scene = make_scene();
	Integrator& in = *scene->integrator;
	// Pointers to the settings, in the same order as the limits read back below, so that the
	// number in a failure message names the setting as well.
	int* settings[] = {&in.min_bounce,          &in.max_bounce,         &in.max_diffuse_bounce,
	                   &in.max_glossy_bounce,   &in.max_transmission_bounce, &in.max_volume_bounce,
	                   &in.transparent_min_bounce, &in.transparent_max_bounce};
	for (int* setting : settings) *setting = INT_MAX;
	in.device_update(nullptr, &scene->dscene, scene.get());
	// A reference into the scene's constant block, so the checks after the second update see the
	// new values through it.
	const IntegratorConstants& k = scene->dscene.data.integrator;
	const int limits[] = {k.min_bounce,          k.max_bounce,         k.max_diffuse_bounce,
	                      k.max_glossy_bounce,   k.max_transmission_bounce, k.max_volume_bounce,
	                      k.transparent_min_bounce, k.transparent_max_bounce};
	for (size_t i = 0; i < sizeof(limits) / sizeof(limits[0]); i++) EXPECT_EQ(limits[i], INT_MAX) << "limit " << i;

	/* an ordinary limit is still the setting plus one */
	for (int* setting : settings) *setting = 12;
	// The first update lowered the flag; without this tag the limits would still be INT_MAX.
	in.tag_update(scene.get());
	in.device_update(nullptr, &scene->dscene, scene.get());
	EXPECT_EQ(k.max_bounce, 13);
	EXPECT_EQ(k.transparent_max_bounce, 13);
}

TEST(PtIntegratorTest, ClampingHandsOverToTheFilm)
{
	auto scene = make_scene();
	Integrator& in = *scene->integrator;
	Film& film = *scene->film;

	in.sample_clamp_direct = 2.5f;
	film.need_update = false;
	in.device_update(nullptr, &scene->dscene, scene.get());
	// The limit goes up three times as large as the setting: 2.5 * 3 = 7.5.
	EXPECT_FLOAT_EQ(scene->dscene.data.integrator.sample_clamp_direct, 7.5f);
	EXPECT_EQ(scene->dscene.data.integrator.sample_clamp_indirect, FLT_MAX);
	// One clamp is enough for the film to be told, as the indirect one is still off.
	EXPECT_TRUE(film.use_sample_clamp);
	// The film's own record depends on use_sample_clamp, so a change has to make it update again.
	EXPECT_TRUE(film.need_update);

	// Unchanged: the film is left alone.
	film.need_update = false;
	// The integrator does run again here; what keeps the film quiet is that use_sample_clamp comes
	// out the same.
	in.tag_update(scene.get());
	in.device_update(nullptr, &scene->dscene, scene.get());
	EXPECT_FALSE(film.need_update);

	// Setting the clamp back to 0 switches the film's flag off, and that change counts like the
	// first one.
	in.sample_clamp_direct = 0.0f;
	in.tag_update(scene.get());
	in.device_update(nullptr, &scene->dscene, scene.get());
	EXPECT_FALSE(film.use_sample_clamp);
	EXPECT_TRUE(film.need_update);
}

// A clamp is a limit above zero: one below it (or not a number) is no clamp
// at all, as 0 is, not a negative limit that turns every sample negative.
TEST(PtIntegratorTest, AClampThatIsNotAboveZeroClampsNothing)
{
	// NAN is in the list because it is neither above nor below zero. The check has to ask whether
	// the value is above zero; asking whether it is zero or less would take NAN for a limit.
	const float cases[] = {-1.0f, -1e-6f, -INFINITY, NAN};
	for (const float value : cases) {
		SCOPED_TRACE(::testing::Message() << "clamps " << value);
		auto scene = make_scene();
		scene->integrator->sample_clamp_direct = value;
		scene->integrator->sample_clamp_indirect = value;
		scene->integrator->device_update(nullptr, &scene->dscene, scene.get());
		EXPECT_EQ(scene->dscene.data.integrator.sample_clamp_direct, FLT_MAX);
		EXPECT_EQ(scene->dscene.data.integrator.sample_clamp_indirect, FLT_MAX);
		// The film must agree with the record, or it would treat samples as clamped when no limit
		// applies.
		EXPECT_FALSE(scene->film->use_sample_clamp);
	}
}

TEST(PtIntegratorTest, TransparentShadowsNeedAShaderThatPassesLight)
{
	// The expected value is 1 when the setting is on and some shader either has a volume or is
	// transparent with its shadow switch on. The first case has all the shader flags up, to show
	// that the setting alone can switch it off.
	struct {
		const char* what;
		bool setting;
		bool transparent;
		bool use_transparent_shadow;
		bool volume;
		int expected;
	} cases[] = {
	    {"setting off", false, true, true, true, 0},
	    {"no shader passes light", true, false, true, false, 0},
	    {"transparent surface", true, true, true, false, 1},
	    {"transparent but shadow switch off", true, true, false, false, 0},
	    {"volume", true, false, false, true, 1},
	};
	for (const auto& c : cases) {
		auto scene = make_scene();
		// One of the scene's default shaders stands in for a user's; no object has to use it, as
		// the integrator goes through the scene's shaders.
		Shader* s = scene->default_light;
		s->has_surface_transparent = c.transparent;
		s->use_transparent_shadow = c.use_transparent_shadow;
		s->has_volume = c.volume;
		scene->integrator->transparent_shadows = c.setting;
		scene->integrator->device_update(nullptr, &scene->dscene, scene.get());
		EXPECT_EQ(scene->dscene.data.integrator.transparent_shadows, c.expected) << c.what;
	}
}

TEST(PtIntegratorTest, AmbientOcclusionPassAndShaderTags)
{
	auto scene = make_scene();
	// The pass asks for ambient occlusion by itself, while the background's use_ao stays off.
	Pass::add(PASS_AO, scene->film->passes);
	scene->integrator->device_update(nullptr, &scene->dscene, scene.get());
	EXPECT_EQ(scene->dscene.data.integrator.use_ambient_occlusion, 1);

	// Lowered so that the first tag can show it leaves the shaders alone; the flag rises once a
	// shader says that it depends on the integrator.
	scene->shader_manager->need_update = false;
	scene->integrator->tag_update(scene.get());
	EXPECT_FALSE(scene->shader_manager->need_update);
	scene->default_empty->has_integrator_dependency = true;
	scene->integrator->tag_update(scene.get());
	EXPECT_TRUE(scene->shader_manager->need_update);
	EXPECT_TRUE(scene->integrator->need_update);
}

/* Hair curve settings */

TEST(PtCurveSystemTest, RecordFlags)
{
	// The flags add up bit by bit. The defaults give 0x10 + 0x02, smooth adds 0x04 and ribbons a
	// further 0x40. Line mode 0 trades 0x10 for 0x08, and mode 2 has neither. In the last case
	// encasing is off, which drops 0x02, and the other two booleans give 0x20 + 0x01.
	struct {
		const char* what;
		int primitive;
		int line_mode;
		bool tangent_normal, backfacing, encasing;
		int flags;
	} cases[] = {
	    {"defaults", 1, 1, false, false, true, 0x12},
	    {"smooth", 2, 1, false, false, true, 0x16},
	    {"smooth ribbons", 3, 1, false, false, true, 0x56},
	    {"exact root", 1, 0, false, false, true, 0x0a},
	    {"line mode 2 raises neither", 1, 2, false, false, true, 0x02},
	    {"all booleans", 1, 2, true, true, false, 0x21},
	};
	for (const auto& c : cases) {
		auto scene = make_scene();
		CurveSystemManager& m = *scene->curve_system_manager;
		m.primitive = c.primitive;
		m.line_mode = c.line_mode;
		m.tangent_normal = c.tangent_normal;
		m.backfacing = c.backfacing;
		m.encasing = c.encasing;
		m.min_width = 0.25f;
		m.max_width = 2.0f;
		Progress progress;
		m.device_update(nullptr, &scene->dscene, scene.get(), progress);
		EXPECT_EQ(scene->dscene.data.curve.curveflags, c.flags) << c.what;
		EXPECT_EQ(scene->dscene.data.curve.subdivisions, 3) << c.what;
		EXPECT_EQ(scene->dscene.data.curve.min_width, 0.25f) << c.what;
		// The flags word read by its place in the block, to catch a change of layout.
		EXPECT_EQ(*(const int*)((const char*)&scene->dscene.data + 1372), c.flags) << c.what;
		EXPECT_FALSE(m.need_update);
		std::string status, substatus;
		// The status texts are what a user sees during the update, so they are compared word for
		// word.
		progress.get_status(status, substatus);
		EXPECT_EQ(status, "Updating Hair settings");
		EXPECT_EQ(substatus, "Copying Hair settings to device");
	}
}

TEST(PtCurveSystemTest, DisabledAndCancelled)
{
	auto scene = make_scene();
	CurveSystemManager& m = *scene->curve_system_manager;
	// Values put in beforehand, so that the checks can tell a field the update wrote from one it
	// left alone.
	scene->dscene.data.curve.curveflags = 0x7f;
	scene->dscene.data.curve.subdivisions = 9;
	scene->dscene.data.curve.max_width = 4.0f;
	m.enabled = false;
	m.subdivisions = 5;
	Progress progress;
	m.device_update(nullptr, &scene->dscene, scene.get(), progress);
	// Switching hair off clears the flags and nothing else: subdivisions keeps the 9 put in above,
	// not the manager's 5.
	EXPECT_EQ(scene->dscene.data.curve.curveflags, 0);
	EXPECT_EQ(scene->dscene.data.curve.subdivisions, 9);
	EXPECT_EQ(scene->dscene.data.curve.max_width, 4.0f);

	// Cancelled: written, but the flag stays for the next update.
	m.enabled = true;
	m.tag_update(scene.get());
	progress.set_cancel("stop");
	m.device_update(nullptr, &scene->dscene, scene.get(), progress);
	EXPECT_EQ(scene->dscene.data.curve.subdivisions, 5);
	// The constant block was written, but a cancelled update does not count as done.
	EXPECT_TRUE(m.need_update);
}

TEST(PtCurveSystemTest, Modified)
{
	CurveSystemManager a, b;
	EXPECT_FALSE(a.modified(b));
	EXPECT_FALSE(a.modified_mesh(b));
	// Subdivisions go to the kernel as a setting and leave the meshes as they are, so
	// modified_mesh must not report them.
	b.subdivisions = 4;
	EXPECT_TRUE(a.modified(b));
	EXPECT_FALSE(a.modified_mesh(b));
	// Back to the default, so that the resolution is the one difference left to find.
	b.subdivisions = 3;
	b.resolution = 5;
	EXPECT_TRUE(a.modified(b));
	EXPECT_TRUE(a.modified_mesh(b));

	EXPECT_FALSE(a.need_mesh_update);
	// A separate flag from need_update, for changes after which the hair has to be built again.
	a.tag_update_mesh();
	EXPECT_TRUE(a.need_mesh_update);
}

/* Particle systems */

TEST(PtParticleTest, DummyFirstThenSystemsInOrder)
{
	auto scene = make_scene();
	ParticleSystem* first = new ParticleSystem();
	ParticleSystem* second = new ParticleSystem();
	scene->particle_systems.push_back(first);
	scene->particle_systems.push_back(second);

	Particle p;
	memset((void*)&p, 0, sizeof(p));
	// Three zero particles fill the first system, so the values set afterwards must appear in the
	// second system's part of the array and nowhere earlier.
	for (int i = 0; i < 3; i++) first->particles.push_back(p);
	p.index = 7;
	p.age = 1.5f;
	p.lifetime = 10.0f;
	p.size = 0.25f;
	p.rotation = make_float4(0.1f, 0.2f, 0.3f, 0.4f);
	p.location = make_float3(1.0f, 2.0f, 3.0f);
	p.velocity = make_float3(4.0f, 5.0f, 6.0f);
	p.angular_velocity = make_float3(7.0f, 8.0f, 9.0f);
	second->particles.push_back(p);
	second->particles.push_back(p);

	DeviceInfo info;
	Stats stats;
	RecordingDevice device(info, stats);
	Progress progress;
	ParticleSystemManager& m = *scene->particle_system_manager;
	m.device_update(&device, &scene->dscene, scene.get(), progress);
	EXPECT_FALSE(m.need_update);
	// Five float4 for each of the six particles.
	ASSERT_EQ(scene->dscene.particles.size(), 30u);  // 1 + 3 + 2 particles
	ASSERT_NE(device.texture("__particles"), nullptr);

	// The dummy at the front is all zero. It is what objects without a particle system refer to,
	// with index 0.
	for (int j = 0; j < 5; j++) EXPECT_EQ(scene->dscene.particles[j], make_float4(0.0f));
	// Second system's first particle: k = 4, elements 20 to 24.
	EXPECT_EQ(scene->dscene.particles[20], make_float4(7.0f, 1.5f, 10.0f, 0.25f));
	EXPECT_EQ(scene->dscene.particles[21], make_float4(0.1f, 0.2f, 0.3f, 0.4f));
	// The float3 values are packed without gaps: location takes xyz and velocity starts in w, so
	// each later value is split across two elements. The last element holds just the z of the
	// angular velocity, followed by zeros.
	EXPECT_EQ(scene->dscene.particles[22], make_float4(1.0f, 2.0f, 3.0f, 4.0f));
	EXPECT_EQ(scene->dscene.particles[23], make_float4(5.0f, 6.0f, 7.0f, 8.0f));
	EXPECT_EQ(scene->dscene.particles[24], make_float4(9.0f, 0.0f, 0.0f, 0.0f));

	m.device_free(&device, &scene->dscene);
	EXPECT_EQ(device.texture("__particles"), nullptr);
	EXPECT_EQ(scene->dscene.particles.size(), 0u);
}

TEST(PtParticleTest, EmptySceneAndCancel)
{
	auto scene = make_scene();
	DeviceInfo info;
	Stats stats;
	RecordingDevice device(info, stats);
	Progress progress;
	ParticleSystemManager& m = *scene->particle_system_manager;
	m.device_update(&device, &scene->dscene, scene.get(), progress);
	// The dummy is written even when there are no systems, so the texture is never empty and index
	// 0 can be read.
	EXPECT_EQ(scene->dscene.particles.size(), 5u);
	ASSERT_NE(device.texture("__particles"), nullptr);

	ParticleSystem* psys = new ParticleSystem();
	scene->particle_systems.push_back(psys);
	psys->particles.resize(2);
	// The first update lowered the manager's flag; the system raises it again through the scene.
	psys->tag_update(scene.get());
	EXPECT_TRUE(m.need_update);
	progress.set_cancel("stop");
	m.device_update(&device, &scene->dscene, scene.get(), progress);
	// The texture from the first update is gone as well: the old array is freed before the new one
	// is filled, so a cancelled update leaves none on the device.
	EXPECT_EQ(device.texture("__particles"), nullptr);  // filled, not uploaded
	EXPECT_TRUE(m.need_update);
}

}  // namespace
}  // namespace zav
