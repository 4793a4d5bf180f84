/*
 * Creates, updates and tears down a scene: the constructor makes the settings nodes and managers,
 * device_update runs a fixed series of steps that fill dscene, and free_memory releases the
 * contents. The steps are tied together by dscene and by need_update flags, so an early step can
 * mark work for a later one. device_free also deletes the default shaders, so reset has to run
 * before the next device_update. need_reset and need_data_update read the same flags to tell
 * whether something is out of date.
 */
#include "scene/scene.h"

#include <cstring>

#include "device/device.h"
#include "scene/background.h"
#include "scene/bake.h"
#include "scene/camera.h"
#include "scene/curves.h"
#include "scene/film.h"
#include "scene/image.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/particles.h"
#include "scene/shader.h"
#include "scene/tables.h"
#include "util/util_logging.h"
#include "util/util_progress.h"

namespace zav {

Scene::Scene(const SceneParams& params_, const DeviceInfo& device_info_)
    : camera(nullptr),
      lookup_tables(nullptr),
      film(nullptr),
      background(nullptr),
      integrator(nullptr),
      image_manager(nullptr),
      light_manager(nullptr),
      shader_manager(nullptr),
      mesh_manager(nullptr),
      object_manager(nullptr),
      particle_system_manager(nullptr),
      curve_system_manager(nullptr),
      bake_manager(nullptr),
      default_surface(nullptr),
      default_light(nullptr),
      default_background(nullptr),
      default_empty(nullptr),
      device(nullptr),
      params(params_)
{
	memset((void*)&dscene.data, 0, sizeof(dscene.data));

	try {
		camera = new Camera();
		lookup_tables = new LookupTables();
		film = new Film();
		background = new Background();
		light_manager = new LightManager();
		mesh_manager = new MeshManager();
		object_manager = new ObjectManager();
		integrator = new Integrator();
		image_manager = new ImageManager(device_info_);
		particle_system_manager = new ParticleSystemManager();
		curve_system_manager = new CurveSystemManager();
		bake_manager = new BakeManager();

		// create ignores its second argument, so both branches give an SVMShaderManager. It also
		// adds the default shaders to this scene.
		if (device_info_.type == DEVICE_CPU)
			shader_manager = ShaderManager::create(this, params.shadingsystem);
		else
			shader_manager = ShaderManager::create(this, 1);
	}
	catch (...) {
		// The destructor does not run when the constructor throws, so what exists so far is
		// released here. device is still null, which keeps free_memory from calling device_free
		// through managers that were not created yet, and deleting a null pointer does nothing.
		free_memory(true);
		throw;
	}
}

Scene::~Scene()
{
	free_memory(true);
}

// The shaders, meshes, objects, lights and particle systems are deleted in both modes. With final
// false the nodes and managers survive, so the scene can be filled again; with final true they are
// deleted too.
void Scene::free_memory(bool final)
{
	for (Shader* s : shaders) delete s;
	for (Mesh* m : meshes) delete m;
	for (Object* o : objects) delete o;
	for (Light* l : lights) delete l;
	for (ParticleSystem* p : particle_systems) delete p;

	// Emptied at once so that a second call, such as the destructor's after device_free, does not
	// delete the same items twice.
	shaders.clear();
	meshes.clear();
	objects.clear();
	lights.clear();
	particle_systems.clear();

	if (device) {
		camera->device_free(device, &dscene, this);
		film->device_free(device, &dscene, this);
		background->device_free(device, &dscene);
		integrator->device_free(device, &dscene);

		object_manager->device_free(device, &dscene);
		mesh_manager->device_free(device, &dscene);
		shader_manager->device_free(device, &dscene, this);
		light_manager->device_free(device, &dscene);

		particle_system_manager->device_free(device, &dscene);
		curve_system_manager->device_free(device, &dscene);

		bake_manager->device_free(device, &dscene);

		if (!params.persistent_data || final)
			image_manager->device_free(device, &dscene);
		else
			image_manager->device_free_builtin(device, &dscene);

		lookup_tables->device_free(device, &dscene);
	}

	if (final) {
		delete lookup_tables;
		delete camera;
		delete film;
		delete background;
		delete integrator;
		delete object_manager;
		delete mesh_manager;
		delete shader_manager;
		delete light_manager;
		delete particle_system_manager;
		delete curve_system_manager;
		delete image_manager;
		delete bake_manager;

		lookup_tables = nullptr;
		camera = nullptr;
		film = nullptr;
		background = nullptr;
		integrator = nullptr;
		object_manager = nullptr;
		mesh_manager = nullptr;
		shader_manager = nullptr;
		light_manager = nullptr;
		particle_system_manager = nullptr;
		curve_system_manager = nullptr;
		image_manager = nullptr;
		bake_manager = nullptr;
	}
}

void Scene::device_update(Device* device_, Progress& progress)
{
	// The first device passed in is kept; a later call with another device still updates the
	// first.
	if (!device) device = device_;

	// Asked before the steps run, because steps such as the shader update clear the flags it
	// reads.
	bool print_stats = need_data_update();

	/* later steps read what earlier ones computed: keep the order */
	image_manager->set_pack_images(device->info.pack_images);

	// Runs one step under its status text; false when the update must stop
	// (cancelled or the device reported an error).
	auto step = [&](const char* status, auto&& update) {
		progress.set_status(status);
		update();
		return !(progress.get_cancel() || !device->error_message().empty());
	};

	// Comes first because it numbers the shaders, hands the image manager to the compiler and can
	// set light_manager->need_update, ahead of the steps for objects, images and lights.
	if (!step("Updating Shaders", [&] { shader_manager->device_update(device, &dscene, this, progress); })) return;
	if (!step("Updating Background", [&] { background->device_update(device, &dscene, this); })) return;
	if (!step("Updating Camera", [&] { camera->device_update(device, &dscene, this); })) return;
	if (!step("Updating Meshes Flags", [&] { mesh_manager->device_update_flags(device, &dscene, this, progress); }))
		return;
	if (!step("Updating Objects", [&] { object_manager->device_update(device, &dscene, this, progress); })) return;
	if (!step("Updating Meshes", [&] { mesh_manager->device_update(device, &dscene, this, progress); })) return;
	if (!step("Updating Objects Flags",
	          [&] { object_manager->device_update_flags(device, &dscene, this, progress, true); }))
		return;
	if (!step("Updating Images", [&] { image_manager->device_update(device, &dscene, progress); })) return;
	if (!step("Updating Camera Volume", [&] { camera->device_update_volume(device, &dscene, this); })) return;
	if (!step("Updating Hair Systems",
	          [&] { curve_system_manager->device_update(device, &dscene, this, progress); }))
		return;
	if (!step("Updating Lookup Tables", [&] { lookup_tables->device_update(device, &dscene); })) return;
	if (!step("Updating Lights", [&] { light_manager->device_update(device, &dscene, this, progress); })) return;
	if (!step("Updating Integrator", [&] { integrator->device_update(device, &dscene, this); })) return;
	if (!step("Updating Film", [&] { film->device_update(device, &dscene, this); })) return;
	// Runs a second time so that a table added by the lights, integrator or film step still
	// reaches the device in this update.
	if (!step("Updating Lookup Tables", [&] { lookup_tables->device_update(device, &dscene); })) return;
	if (!step("Updating Baking", [&] { bake_manager->device_update(device, &dscene, this, progress); })) return;

	// Has to follow the steps, since they write into dscene.data; the shader step, for one, stores
	// beckmann_offset there.
	if (device->error_message().empty()) {
		progress.set_status("Updating Device", "Writing constant memory");
		device->const_copy_to("__data", &dscene.data, sizeof(dscene.data));
	}

	if (print_stats) {
		verbose_log() << "System memory statistics after full device sync:\n"
		              << "  Usage: " << util_guarded_get_mem_used() << "\n"
		              << "  Peak: " << util_guarded_get_mem_peak();
	}
}

// Motion blur takes precedence over the motion pass. With blur on and advanced_shading false the
// result is MOTION_NONE, even if the film has a motion pass.
Scene::MotionType Scene::need_motion(bool advanced_shading)
{
	if (integrator->motion_blur)
		return (advanced_shading) ? MOTION_BLUR : MOTION_NONE;
	else if (Pass::contains(film->passes, PASS_MOTION))
		return MOTION_PASS;
	else
		return MOTION_NONE;
}

bool Scene::need_global_attribute(AttributeStandard std)
{
	if (std == STD_UV) return Pass::contains(film->passes, PASS_UV);
	// Moving positions serve both blur and the motion pass, moving normals only blur: with
	// PASS_MOTION and no blur, STD_MOTION_P is needed and STD_MOTION_N is not.
	if (std == STD_MOTION_P) return need_motion() != MOTION_NONE;
	if (std == STD_MOTION_N) return need_motion() == MOTION_BLUR;

	return false;
}

void Scene::need_global_attributes(AttributeRequestSet& attributes)
{
	for (int std = STD_NONE; std < STD_COUNT; std++)
		if (need_global_attribute((AttributeStandard)std)) attributes.add((AttributeStandard)std);
}

bool Scene::need_update()
{
	return need_reset();
}

// Leaves out the camera: a changed camera makes need_reset true but does not count as device data
// to rebuild.
bool Scene::need_data_update()
{
	return (background->need_update || image_manager->need_update || object_manager->need_update ||
	        mesh_manager->need_update || light_manager->need_update || lookup_tables->need_update ||
	        integrator->need_update || shader_manager->need_update || particle_system_manager->need_update ||
	        curve_system_manager->need_update || bake_manager->need_update || film->need_update);
}

bool Scene::need_reset()
{
	return need_data_update() || camera->need_update;
}

void Scene::reset()
{
	shader_manager->reset(this);
	// Appends four new shaders and points the default fields at them. After device_free the list
	// is empty, so they take positions 0 to 3.
	ShaderManager::add_default(this);
	/* The default shaders just added are neither numbered nor compiled, and
	 * after a device_free the shader programs and the Beckmann table are
	 * gone from the device: the next update must rebuild them. */
	shader_manager->need_update = true;

	/* ensure all objects are updated */
	camera->tag_update();
	film->tag_update(this);
	background->tag_update(this);
	integrator->tag_update(this);
	object_manager->tag_update(this);
	mesh_manager->tag_update(this);
	light_manager->tag_update(this);
	particle_system_manager->tag_update(this);
	curve_system_manager->tag_update(this);
}

void Scene::device_free()
{
	free_memory(false);
}

}  // namespace zav
