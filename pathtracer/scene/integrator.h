#pragma once

// Light-transport settings of a scene: bounce limits, sample counts,
// clamping, caustics, volume stepping, seed, method and sampling pattern,
// written into the integrator record.

#include "scene/node.h"

namespace zav {

class Device;
class DeviceScene;
class Scene;

class Integrator : public Node {
public:
	NODE_DECLARE

	int min_bounce;
	int max_bounce;

	int max_diffuse_bounce;
	int max_glossy_bounce;
	int max_transmission_bounce;
	int max_volume_bounce;

	int transparent_min_bounce;
	int transparent_max_bounce;
	bool transparent_shadows;

	int volume_max_steps;
	float volume_step_size;
	// The step length uploaded in place of one that is not above 0.
	static constexpr float VOLUME_MIN_STEP_SIZE = 1e-5f;
	// Most steps uploaded for one marched segment. A ray that leaves the
	// scene inside a medium always takes the full count, and every render
	// thread keeps two step buffers of that many records, so a count near
	// the int range would make each such segment take billions of shader
	// evaluations and its buffers gigabytes.
	static constexpr int VOLUME_MAX_STEPS_LIMIT = 65536;

	bool caustics_reflective;
	bool caustics_refractive;
	float filter_glossy;

	int seed;

	float sample_clamp_direct;
	float sample_clamp_indirect;
	bool motion_blur;

	int aa_samples;
	int diffuse_samples;
	int glossy_samples;
	int transmission_samples;
	int ao_samples;
	int mesh_light_samples;
	int subsurface_samples;
	int volume_samples;

	bool sample_all_lights_direct;
	bool sample_all_lights_indirect;

	enum Method {
		BRANCHED_PATH = 0,
		PATH = 1,

		NUM_METHODS,
	};

	int method;
	int sampling_pattern;

	bool need_update;

	Integrator();
	~Integrator();

	void device_update(Device* device, DeviceScene* dscene, Scene* scene);
	void device_free(Device* device, DeviceScene* dscene);

	void tag_update(Scene* scene);
};

// The seed word of the integrator record: the final mix of a 32-bit hash
// of seed.
uint integrator_hash_seed(int seed);

}  // namespace zav
