#pragma once

// Particle systems: particles whose values the kernel reads for objects that
// stand for particles, packed into "__particles".

#include "util/util_types.h"
#include "util/util_vector.h"

namespace zav {

class Device;
class DeviceScene;
class Progress;
class Scene;

struct Particle {
	int index;
	float age;
	float lifetime;
	float3 location;
	float4 rotation;
	float size;
	float3 velocity;
	float3 angular_velocity;
};

class ParticleSystem {
public:
	ParticleSystem();
	~ParticleSystem();

	void tag_update(Scene* scene);

	vector<Particle> particles;
};

/* float4 words of one particle in "__particles" */
enum { PARTICLE_SIZE = 5 };

class ParticleSystemManager {
public:
	bool need_update;

	ParticleSystemManager();
	~ParticleSystemManager();

	void device_update_particles(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_free(Device* device, DeviceScene* dscene);

	void tag_update(Scene* scene);
};

}  // namespace zav
