#include "scene/integrator.h"

#include <algorithm>
#include <cfloat>
#include <climits>

#include "device/device.h"
#include "scene/background.h"
#include "scene/film.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_hash.h"

namespace zav {

namespace {

const int kMaxBranchSamples = 1024;
const int kMaxCameraSamples = 1 << 20;

int clamp_samples(int value, int limit)
{
	return value < 0 ? 0 : (value > limit ? limit : value);
}

}  // namespace

NODE_DEFINE(Integrator)
{
	NodeType* type = NodeType::add("integrator", create);

	SOCKET_INT(min_bounce, "Min Bounce", 2);
	SOCKET_INT(max_bounce, "Max Bounce", 7);

	SOCKET_INT(max_diffuse_bounce, "Max Diffuse Bounce", 7);
	SOCKET_INT(max_glossy_bounce, "Max Glossy Bounce", 7);
	SOCKET_INT(max_transmission_bounce, "Max Transmission Bounce", 7);
	SOCKET_INT(max_volume_bounce, "Max Volume Bounce", 7);

	SOCKET_INT(transparent_min_bounce, "Transparent Min Bounce", 2);
	SOCKET_INT(transparent_max_bounce, "Transparent Max Bounce", 7);
	SOCKET_BOOLEAN(transparent_shadows, "Transparent Shadows", false);

	SOCKET_INT(volume_max_steps, "Volume Max Steps", 1024);
	SOCKET_FLOAT(volume_step_size, "Volume Step Size", 0.1f);

	SOCKET_BOOLEAN(caustics_reflective, "Reflective Caustics", true);
	SOCKET_BOOLEAN(caustics_refractive, "Refractive Caustics", true);
	SOCKET_FLOAT(filter_glossy, "Filter Glossy", 0.0f);
	SOCKET_INT(seed, "Seed", 0);
	SOCKET_FLOAT(sample_clamp_direct, "Sample Clamp Direct", 0.0f);
	SOCKET_FLOAT(sample_clamp_indirect, "Sample Clamp Indirect", 0.0f);
	SOCKET_BOOLEAN(motion_blur, "Motion Blur", false);

	SOCKET_INT(aa_samples, "AA Samples", 0);
	SOCKET_INT(diffuse_samples, "Diffuse Samples", 1);
	SOCKET_INT(glossy_samples, "Glossy Samples", 1);
	SOCKET_INT(transmission_samples, "Transmission Samples", 1);
	SOCKET_INT(ao_samples, "AO Samples", 1);
	SOCKET_INT(mesh_light_samples, "Mesh Light Samples", 1);
	SOCKET_INT(subsurface_samples, "Subsurface Samples", 1);
	SOCKET_INT(volume_samples, "Volume Samples", 1);

	SOCKET_BOOLEAN(sample_all_lights_direct, "Sample All Lights Direct", true);
	SOCKET_BOOLEAN(sample_all_lights_indirect, "Sample All Lights Indirect", true);

	static NodeEnum method_enum;
	if (method_enum.empty()) {
		method_enum.insert("branched_path", BRANCHED_PATH);
		method_enum.insert("path", PATH);
	}
	SOCKET_ENUM(method, "Method", method_enum, PATH);

	static NodeEnum sampling_pattern_enum;
	if (sampling_pattern_enum.empty()) {
		sampling_pattern_enum.insert("sobol", 0);
		sampling_pattern_enum.insert("cmj", 1);
	}
	SOCKET_ENUM(sampling_pattern, "Sampling Pattern", sampling_pattern_enum, 0);

	return type;
}

Integrator::Integrator() : Node(node_type)
{
	need_update = true;
}

Integrator::~Integrator() {}

uint integrator_hash_seed(int seed)
{
	/* the two-word hash with a second word of 0 */
	return hash_int_2d((uint)seed, 0);
}

void Integrator::device_update(Device* /*device*/, DeviceScene* dscene, Scene* scene)
{
	if (!need_update) return;

	IntegratorConstants* kintegrator = &dscene->data.integrator;

	/* integrator parameters */
	/* The kernel counts limits from 1. A setting of the largest int (no
	 * bound) stays the largest: one past it would wrap to the smallest. */
	auto limit = [](int setting) { return setting < INT_MAX ? setting + 1 : INT_MAX; };
	kintegrator->min_bounce = limit(min_bounce);
	/* A bounce limit below 0 would end every path before its first
	 * surface, and the whole picture would be black: the settings count
	 * from 0, a limit of none. */
	kintegrator->max_bounce = limit(std::max(max_bounce, 0));

	kintegrator->max_diffuse_bounce = limit(std::max(max_diffuse_bounce, 0));
	kintegrator->max_glossy_bounce = limit(std::max(max_glossy_bounce, 0));
	kintegrator->max_transmission_bounce = limit(std::max(max_transmission_bounce, 0));
	kintegrator->max_volume_bounce = limit(std::max(max_volume_bounce, 0));

	/* A negative transparent limit would end every path at once or never
	 * let it be tested: the settings count from 0. */
	kintegrator->transparent_min_bounce = limit(std::max(transparent_min_bounce, 0));
	kintegrator->transparent_max_bounce = limit(std::max(transparent_max_bounce, 0));

	/* transparent shadows only pay off when a shader lets light through */
	kintegrator->transparent_shadows = false;
	if (transparent_shadows) {
		for (const Shader* shader : scene->shaders) {
			if ((shader->has_surface_transparent && shader->use_transparent_shadow) || shader->has_volume) {
				kintegrator->transparent_shadows = true;
				break;
			}
		}
	}

	/* The march sizes its step buffers and loops by these: at least one
	 * step of positive length (the kernel would treat every segment as
	 * empty otherwise), and no more steps than a frame can afford. */
	kintegrator->volume_max_steps = std::min(std::max(volume_max_steps, 1), VOLUME_MAX_STEPS_LIMIT);
	kintegrator->volume_step_size = (volume_step_size > 0.0f) ? volume_step_size : VOLUME_MIN_STEP_SIZE;

	kintegrator->caustics_reflective = caustics_reflective;
	kintegrator->caustics_refractive = caustics_refractive;
	/* 0 filters nothing; so does a filter below it (or not a number), whose
	 * negative inverse would blur every glossy closure past any roughness
	 * from the first hit on and leave glossy surfaces black. */
	kintegrator->inv_filter_glossy = (filter_glossy > 0.0f) ? 1.0f / filter_glossy : FLT_MAX;

	kintegrator->seed = integrator_hash_seed(seed);

	kintegrator->use_ambient_occlusion =
	    ((Pass::contains(scene->film->passes, PASS_AO)) || dscene->data.background.ao_factor != 0.0f);

	/* 0 switches a clamp off; so does a setting below it (or not a number),
	 * which as a limit would scale every sample by a negative factor and
	 * draw a negative picture. */
	kintegrator->sample_clamp_direct = (sample_clamp_direct > 0.0f) ? sample_clamp_direct * 3.0f : FLT_MAX;
	kintegrator->sample_clamp_indirect = (sample_clamp_indirect > 0.0f) ? sample_clamp_indirect * 3.0f : FLT_MAX;

	kintegrator->branched = (method == BRANCHED_PATH);
	/* The branched integrator's sample counts size its loops and multiply
	 * into the pattern index (camera sample x branch count, nested): they
	 * are kept within [0, kMaxBranchSamples] and the camera samples within
	 * [0, kMaxCameraSamples], so every index fits 32 bits. */
	kintegrator->diffuse_samples = clamp_samples(diffuse_samples, kMaxBranchSamples);
	kintegrator->glossy_samples = clamp_samples(glossy_samples, kMaxBranchSamples);
	kintegrator->transmission_samples = clamp_samples(transmission_samples, kMaxBranchSamples);
	kintegrator->ao_samples = clamp_samples(ao_samples, kMaxBranchSamples);
	kintegrator->mesh_light_samples = clamp_samples(mesh_light_samples, kMaxBranchSamples);
	kintegrator->subsurface_samples = clamp_samples(subsurface_samples, kMaxBranchSamples);
	kintegrator->volume_samples = clamp_samples(volume_samples, kMaxBranchSamples);

	if (method == BRANCHED_PATH) {
		kintegrator->sample_all_lights_direct = sample_all_lights_direct;
		kintegrator->sample_all_lights_indirect = sample_all_lights_indirect;
	}
	else {
		kintegrator->sample_all_lights_direct = false;
		kintegrator->sample_all_lights_indirect = false;
	}

	kintegrator->sampling_pattern = sampling_pattern;
	kintegrator->aa_samples = clamp_samples(aa_samples, kMaxCameraSamples);

	/* clamping needs the film's light passes */
	bool use_sample_clamp = (sample_clamp_direct > 0.0f || sample_clamp_indirect > 0.0f);
	if (use_sample_clamp != scene->film->use_sample_clamp) {
		scene->film->use_sample_clamp = use_sample_clamp;
		scene->film->tag_update(scene);
	}

	need_update = false;
}

void Integrator::device_free(Device* /*device*/, DeviceScene* /*dscene*/) {}

void Integrator::tag_update(Scene* scene)
{
	for (const Shader* shader : scene->shaders) {
		if (shader->has_integrator_dependency) {
			scene->shader_manager->need_update = true;
			break;
		}
	}
	need_update = true;
}

}  // namespace zav
