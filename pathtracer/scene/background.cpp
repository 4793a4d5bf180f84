/*
 * Resolves the scene's world settings into the background record that the device reads.
 * device_update picks the shader, writes ambient occlusion and transparency, and packs the shader
 * id together with bits that hide the background from chosen ray kinds. It works only while
 * need_update is set and clears the flag at the end, so a changed field reaches the record only
 * after tag_update. The scene's default shaders and its shader manager must be in place before
 * that call.
 */
#include "scene/background.h"

#include <cfloat>

#include "device/device.h"
#include "scene/integrator.h"
#include "scene/scene.h"
#include "scene/shader.h"

namespace zav {

/* Ray kinds of the visibility bits the background shader can be hidden from,
 * and the bits of the shader word that exclude it from them. */
enum {
	PATH_RAY_CAMERA = 1,
	PATH_RAY_DIFFUSE = 4,
	PATH_RAY_GLOSSY = 8,
	PATH_RAY_TRANSMIT = 16,
	PATH_RAY_VOLUME_SCATTER = 1024,
	PATH_RAY_ALL_VISIBILITY_MASK = PATH_RAY_CAMERA | PATH_RAY_DIFFUSE | PATH_RAY_GLOSSY | PATH_RAY_TRANSMIT |
	                               PATH_RAY_VOLUME_SCATTER,
};

// These bits are ORed into the same int as the id from get_shader_id, so they must not overlap
// bits that the id uses.
enum {
	SHADER_EXCLUDE_SCATTER = 0x800000,
	SHADER_EXCLUDE_CAMERA = 0x1000000,
	SHADER_EXCLUDE_DIFFUSE = 0x2000000,
	SHADER_EXCLUDE_TRANSMIT = 0x4000000,
	SHADER_EXCLUDE_GLOSSY = 0x8000000,
	SHADER_EXCLUDE_ANY = SHADER_EXCLUDE_DIFFUSE | SHADER_EXCLUDE_GLOSSY | SHADER_EXCLUDE_TRANSMIT |
	                     SHADER_EXCLUDE_CAMERA | SHADER_EXCLUDE_SCATTER,
};

NODE_DEFINE(Background)
{
	NodeType* type = NodeType::add("background", create);

	SOCKET_FLOAT(ao_factor, "AO Factor", 0.0f);
	SOCKET_FLOAT(ao_distance, "AO Distance", FLT_MAX);

	SOCKET_BOOLEAN(use_shader, "Use Shader", true);
	SOCKET_BOOLEAN(use_ao, "Use AO", false);
	// 2047 sets bits 0 to 10, which include the five tested ones (1 + 4 + 8 + 16 + 1024 = 1053),
	// so by default no ray kind is excluded.
	SOCKET_INT(visibility, "Visibility", 2047);

	SOCKET_BOOLEAN(transparent, "Transparent", false);

	SOCKET_NODE(shader, "Shader", &Shader::node_type);

	return type;
}

Background::Background() : Node(node_type)
{
	need_update = true;
}

Background::~Background() {}

void Background::device_update(Device* /*device*/, DeviceScene* dscene, Scene* scene)
{
	if (!need_update) return;

	Shader* bg_shader = shader;

	if (use_shader) {
		if (!bg_shader) bg_shader = scene->default_background;
	}
	else
		bg_shader = scene->default_empty;

	/* set shader index and transparent option */
	BackgroundConstants* kbackground = &dscene->data.background;

	if (use_ao) {
		kbackground->ao_factor = ao_factor;
		kbackground->ao_distance = ao_distance;
	}
	else {
		kbackground->ao_factor = 0.0f;
		kbackground->ao_distance = FLT_MAX;
	}

	kbackground->transparent = transparent;
	kbackground->surface_shader = (int)scene->shader_manager->get_shader_id(bg_shader);

	// Copied before the exclusion bits are added below, so the volume entry keeps the plain id; -1
	// means no volume.
	if (bg_shader->has_volume)
		kbackground->volume_shader = kbackground->surface_shader;
	else
		kbackground->volume_shader = -1;

	/* exclusion bits: a background graph without nodes besides its output
	 * lights nothing, so it is hidden from every ray kind */
	if (bg_shader->graph && bg_shader->graph->nodes.size() > 1) {
		// Each cleared visibility bit sets its exclusion bit: 2043 lacks only bit 4, so only
		// SHADER_EXCLUDE_DIFFUSE is added.
		if ((visibility & PATH_RAY_ALL_VISIBILITY_MASK) != PATH_RAY_ALL_VISIBILITY_MASK) {
			if (!(visibility & PATH_RAY_DIFFUSE)) kbackground->surface_shader |= SHADER_EXCLUDE_DIFFUSE;
			if (!(visibility & PATH_RAY_GLOSSY)) kbackground->surface_shader |= SHADER_EXCLUDE_GLOSSY;
			if (!(visibility & PATH_RAY_TRANSMIT)) kbackground->surface_shader |= SHADER_EXCLUDE_TRANSMIT;
			if (!(visibility & PATH_RAY_VOLUME_SCATTER)) kbackground->surface_shader |= SHADER_EXCLUDE_SCATTER;
			if (!(visibility & PATH_RAY_CAMERA)) kbackground->surface_shader |= SHADER_EXCLUDE_CAMERA;
		}
	}
	else {
		kbackground->surface_shader |= SHADER_EXCLUDE_ANY;
	}

	need_update = false;
}

void Background::device_free(Device* /*device*/, DeviceScene* /*dscene*/) {}

void Background::tag_update(Scene* scene)
{
	scene->integrator->tag_update(scene);
	need_update = true;
}

}  // namespace zav
