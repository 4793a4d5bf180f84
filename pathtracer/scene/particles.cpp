/*
 * Packs the particles of a scene's particle systems into one float4 array and uploads it as
 * "__particles". device_update works only while need_update is set: it frees the old array, packs
 * and uploads a new one, then clears the flag. tag_update, on a system or on the manager, sets the
 * flag again after a change.
 */
#include "scene/particles.h"

#include "device/device.h"
#include "scene/scene.h"
#include "util/util_logging.h"
#include "util/util_progress.h"

namespace zav {

/* Particle System */

ParticleSystem::ParticleSystem() {}

ParticleSystem::~ParticleSystem() {}

void ParticleSystem::tag_update(Scene* scene)
{
	scene->particle_system_manager->tag_update(scene);
}

/* Particle System Manager */

ParticleSystemManager::ParticleSystemManager() : need_update(true) {}

ParticleSystemManager::~ParticleSystemManager() {}

void ParticleSystemManager::device_update_particles(Device* device, DeviceScene* dscene, Scene* scene,
                                                    Progress& progress)
{
	/* count particles; element 0 is a dummy particle */
	size_t num_particles = 1;
	for (ParticleSystem* psys : scene->particle_systems) num_particles += psys->particles.size();

	float4* particles = dscene->particles.resize(PARTICLE_SIZE * num_particles);

	for (int j = 0; j < PARTICLE_SIZE; j++) particles[j] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);

	// The index runs on across systems: if the first system has 3 particles, the second starts at
	// i = 4, which is float4 20 to 24 of the array.
	size_t i = 1;
	for (ParticleSystem* psys : scene->particle_systems) {
		for (const Particle& pa : psys->particles) {
			/* pack in texture */
			size_t offset = i * PARTICLE_SIZE;

			particles[offset] = make_float4((float)pa.index, pa.age, pa.lifetime, pa.size);
			particles[offset + 1] = pa.rotation;
			particles[offset + 2] = make_float4(pa.location.x, pa.location.y, pa.location.z, pa.velocity.x);
			particles[offset + 3] =
			    make_float4(pa.velocity.y, pa.velocity.z, pa.angular_velocity.x, pa.angular_velocity.y);
			particles[offset + 4] = make_float4(pa.angular_velocity.z, 0.0f, 0.0f, 0.0f);

			i++;

			// Leaves before tex_alloc, so a half-filled array is not uploaded.
			if (progress.get_cancel()) return;
		}
	}

	device->tex_alloc("__particles", dscene->particles, INTERPOLATION_NONE, EXTENSION_REPEAT);
}

void ParticleSystemManager::device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress)
{
	if (!need_update) return;

	verbose_log() << "Total " << scene->particle_systems.size() << " particle systems.";

	device_free(device, dscene);

	progress.set_status("Updating Particle Systems", "Copying Particles to device");
	device_update_particles(device, dscene, scene, progress);

	// A cancelled run keeps need_update set, so the next call frees and packs again.
	if (progress.get_cancel()) return;

	need_update = false;
}

void ParticleSystemManager::device_free(Device* device, DeviceScene* dscene)
{
	device->tex_free(dscene->particles);
	dscene->particles.clear();
}

void ParticleSystemManager::tag_update(Scene* /*scene*/)
{
	need_update = true;
}

}  // namespace zav
