#include "scene/light.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <list>
#include <vector>

#include "device/device.h"
#include "kernel/kernel_shader_eval_type.h"
#include "scene/background.h"
#include "scene/film.h"
#include "scene/integrator.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_logging.h"
#include "util/util_progress.h"
#include "util/util_task.h"
#include "util/util_time.h"

namespace zav {

namespace {

const float PI = (float)M_PI;

/* A lamp's sample count sizes the branched integrator's loop over its
 * samples at every lit point and multiplies into the pattern index (camera
 * sample x lamp samples), as the integrator's own branch counts do: it is
 * kept within the same bound, so that the loop ends and the index fits 32
 * bits. */
const int kMaxLampSamples = 1024;

/* The background importance map holds res x res points several times over
 * (the directions and colours handed to the device, the colours, the
 * conditional table: some 52 bytes a point). A description asking for a map
 * of 30000 would take some 45 GB before a sample is drawn; past this side,
 * finer than any environment image needs, the map is built at this side. */
const int kMaxMapResolution = 4096;

/* Visibility bits of objects and the background that light records read. */
enum {
	VISIBLE_TRANSMIT = 4,
	VISIBLE_DIFFUSE = 8,
	VISIBLE_GLOSSY = 16,
	VISIBLE_SCATTER = 1024,
	VISIBLE_ALL_LIGHT = VISIBLE_TRANSMIT | VISIBLE_DIFFUSE | VISIBLE_GLOSSY | VISIBLE_SCATTER,
};

uint exclude_bits(uint visibility)
{
	uint bits = 0;
	if (!(visibility & VISIBLE_DIFFUSE)) bits |= SHADER_LIGHT_EXCLUDE_DIFFUSE;
	if (!(visibility & VISIBLE_GLOSSY)) bits |= SHADER_LIGHT_EXCLUDE_GLOSSY;
	if (!(visibility & VISIBLE_TRANSMIT)) bits |= SHADER_LIGHT_EXCLUDE_TRANSMIT;
	if (!(visibility & VISIBLE_SCATTER)) bits |= SHADER_LIGHT_EXCLUDE_SCATTER;
	return bits;
}

float3 safe_normalize(const float3& v)
{
	const float l = len(v);
	return (l != 0.0f) ? v / l : v;
}

/* The sampling weight of a map pixel: the mean of its channels' magnitudes.
 * A background may be negative (a negative strength, an image with values
 * below 0); its light still has to be found where it is, and weights below 0
 * would make the running sums fall, so that the search and the densities no
 * longer match the pixels. For colours of no negative channel this is the
 * plain channel mean. A pixel that is no finite number (an environment image
 * holding a NaN or an infinity) gets no weight: in the running sums it would
 * make the totals and densities of its row, or of the whole map, no numbers,
 * and the integrator, which drops such samples, would lose all of the sky's
 * light. Paths that meet the pixel itself are dropped as before. */
float map_weight(const float3& p)
{
	const float w = (fabsf(p.x) + fabsf(p.y) + fabsf(p.z)) / 3.0f;
	return std::isfinite(w) ? w : 0.0f;
}

/* Rows first_row .. end_row - 1 of the conditional table. */
void background_cdf(int first_row, int end_row, int res, int cdf_count, const vector<float3>* pixels, float2* cond_cdf)
{
	const float pi = PI;
	const float half_pi = PI / 2.0f;
	for (int i = first_row; i < end_row; i++) {
		const float sin_theta = sinf(((float)i * pi + half_pi) / (float)res);
		float2* row = &cond_cdf[(size_t)i * (size_t)cdf_count];
		row[0].x = map_weight((*pixels)[(size_t)i * (size_t)res]) * sin_theta;
		row[0].y = 0.0f;

		for (int j = 1; j < res; j++) {
			row[j].x = map_weight((*pixels)[(size_t)i * (size_t)res + (size_t)j]) * sin_theta;
			row[j].y = row[j - 1].y + row[j - 1].x / (float)res;
		}

		const float cdf_total = row[res - 1].y + row[res - 1].x / (float)res;
		row[res].x = cdf_total;
		row[res].y = 1.0f;

		if (cdf_total > 0.0f)
			for (int j = 1; j < res; j++) row[j].y /= cdf_total;
	}
}

}  // namespace

/* Light */

NODE_DEFINE(Light)
{
	NodeType* type = NodeType::add("light", create);

	static NodeEnum type_enum;
	if (type_enum.empty()) {
		type_enum.insert("point", LIGHT_POINT);
		type_enum.insert("distant", LIGHT_DISTANT);
		type_enum.insert("background", LIGHT_BACKGROUND);
		type_enum.insert("area", LIGHT_AREA);
		type_enum.insert("spot", LIGHT_SPOT);
		type_enum.insert("triangle", LIGHT_TRIANGLE);
	}
	SOCKET_ENUM(type, "Type", type_enum, LIGHT_POINT);

	SOCKET_POINT(co, "Co", make_float3(0.0f, 0.0f, 0.0f));

	SOCKET_VECTOR(dir, "Dir", make_float3(0.0f, 0.0f, 0.0f));
	SOCKET_FLOAT(size, "Size", 0.0f);

	SOCKET_VECTOR(axisu, "Axis U", make_float3(0.0f, 0.0f, 0.0f));
	SOCKET_FLOAT(sizeu, "Size U", 1.0f);
	SOCKET_VECTOR(axisv, "Axis V", make_float3(0.0f, 0.0f, 0.0f));
	SOCKET_FLOAT(sizev, "Size V", 1.0f);

	SOCKET_INT(map_resolution, "Map Resolution", 512);

	SOCKET_FLOAT(spot_angle, "Spot Angle", (float)M_PI / 4.0f);
	SOCKET_FLOAT(spot_smooth, "Spot Smooth", 0.0f);

	SOCKET_BOOLEAN(cast_shadow, "Cast Shadow", true);
	SOCKET_BOOLEAN(use_mis, "Use Mis", false);
	SOCKET_BOOLEAN(use_diffuse, "Use Diffuse", true);
	SOCKET_BOOLEAN(use_glossy, "Use Glossy", true);
	SOCKET_BOOLEAN(use_transmission, "Use Transmission", true);
	SOCKET_BOOLEAN(use_scatter, "Use Scatter", true);

	SOCKET_INT(samples, "Samples", 1);
	SOCKET_INT(max_bounces, "Max Bounces", 1024);

	SOCKET_BOOLEAN(is_portal, "Is Portal", false);
	SOCKET_BOOLEAN(is_enabled, "Is Enabled", true);

	SOCKET_NODE(shader, "Shader", &Shader::node_type);

	return type;
}

Light::Light() : Node(node_type) {}

void Light::tag_update(Scene* scene)
{
	scene->light_manager->need_update = true;
}

bool Light::has_contribution(Scene* scene)
{
	if (is_portal) return false;
	if (type == LIGHT_BACKGROUND) return true;
	/* triangle lights come from emissive meshes and other values are not
	 * lights the kernel knows: neither gets a record */
	if (type != LIGHT_POINT && type != LIGHT_DISTANT && type != LIGHT_AREA && type != LIGHT_SPOT) return false;
	const Shader* effective_shader = (shader) ? shader : scene->default_light;
	return effective_shader != nullptr && effective_shader->has_surface_emission;
}

/* Light Manager */

LightManager::LightManager() : use_light_visibility(false), need_update(true) {}

LightManager::~LightManager() {}

void LightManager::disable_ineffective_light(Device* device, Scene* scene)
{
	bool has_portal = false, has_background = false;
	for (Light* light : scene->lights) {
		light->is_enabled = light->has_contribution(scene);
		has_portal |= light->is_portal;
		/* There is one background, drawn through the map of the first
		 * background light. A further background light would draw the same
		 * sky once more, while the weights of the sky's samples and of the
		 * bounces that meet it count its density once: the sky would light
		 * the scene brighter than it is. */
		if (light->type == LIGHT_BACKGROUND && has_background) light->is_enabled = false;
		has_background |= light->type == LIGHT_BACKGROUND;
	}

	if (has_background) {
		/* a constant background is sampled well enough without its map */
		Shader* shader = (scene->background->shader) ? scene->background->shader : scene->default_background;
		const bool disable_mis =
		    !(has_portal || (shader != nullptr && shader->has_surface_spatial_varying)) ||
		    !device->info.advanced_shading;
		if (disable_mis) {
			verbose_log() << "Background MIS has been disabled.\n";
			for (Light* light : scene->lights)
				if (light->type == LIGHT_BACKGROUND) light->is_enabled = false;
		}
	}
}

void LightManager::device_update_points(Device* device, DeviceScene* dscene, Scene* scene)
{
	if (scene->lights.empty()) return;

	float4* light_data = dscene->light_data.resize(scene->lights.size() * LIGHT_SIZE);
	if (light_data == nullptr) return;
	memset((void*)light_data, 0, sizeof(float4) * scene->lights.size() * LIGHT_SIZE);

	int light_index = 0;
	for (Light* light : scene->lights) {
		if (!light->is_enabled) continue;

		float3 co = light->co;
		Shader* shader = (light->shader) ? light->shader : scene->default_light;
		uint shader_id = scene->shader_manager->get_shader_id(shader);
		const float samples = __int_as_float(
		    light->samples < 0 ? 0 : (light->samples > kMaxLampSamples ? kMaxLampSamples : light->samples));
		const float max_bounces = __int_as_float(light->max_bounces);

		if (!light->cast_shadow) shader_id &= ~SHADER_LIGHT_CAST_SHADOW;

		if (!light->use_diffuse) {
			shader_id |= SHADER_LIGHT_EXCLUDE_DIFFUSE;
			use_light_visibility = true;
		}
		if (!light->use_glossy) {
			shader_id |= SHADER_LIGHT_EXCLUDE_GLOSSY;
			use_light_visibility = true;
		}
		if (!light->use_transmission) {
			shader_id |= SHADER_LIGHT_EXCLUDE_TRANSMIT;
			use_light_visibility = true;
		}
		if (!light->use_scatter) {
			shader_id |= SHADER_LIGHT_EXCLUDE_SCATTER;
			use_light_visibility = true;
		}

		float4* rec = &light_data[(size_t)light_index * LIGHT_SIZE];
		const float type_word = __int_as_float(light->type);

		if (light->type == LIGHT_POINT) {
			shader_id &= ~SHADER_LIGHT_AREA;
			const float radius = light->size;
			const float invarea = (radius > 0.0f) ? 1.0f / (PI * radius * radius) : 1.0f;
			if (light->use_mis && radius > 0.0f) shader_id |= SHADER_LIGHT_USE_MIS;

			rec[0] = make_float4(type_word, co.x, co.y, co.z);
			rec[1] = make_float4(__uint_as_float(shader_id), radius, invarea, 0.0f);
			rec[3] = make_float4(samples, 0.0f, 0.0f, 0.0f);
			rec[4] = make_float4(max_bounces, 0.0f, 0.0f, 0.0f);
		}
		else if (light->type == LIGHT_DISTANT) {
			shader_id &= ~SHADER_LIGHT_AREA;
			const float3 dir = safe_normalize(light->dir);
			const float angle = atanf(light->size);
			const float radius = tanf(angle);
			const float cosangle = cosf(angle);
			const float area = PI * radius * radius;
			const float invarea = (area > 0.0f) ? 1.0f / area : 1.0f;
			if (light->use_mis && area > 0.0f) shader_id |= SHADER_LIGHT_USE_MIS;

			rec[0] = make_float4(type_word, dir.x, dir.y, dir.z);
			rec[1] = make_float4(__uint_as_float(shader_id), radius, cosangle, invarea);
			rec[3] = make_float4(samples, 0.0f, 0.0f, 0.0f);
			rec[4] = make_float4(max_bounces, 0.0f, 0.0f, 0.0f);
		}
		else if (light->type == LIGHT_BACKGROUND) {
			const uint visibility = scene->background->visibility;
			shader_id &= ~SHADER_LIGHT_AREA;
			shader_id |= SHADER_LIGHT_USE_MIS;
			shader_id |= exclude_bits(visibility);
			if ((visibility & VISIBLE_ALL_LIGHT) != VISIBLE_ALL_LIGHT) use_light_visibility = true;

			rec[0] = make_float4(type_word, 0.0f, 0.0f, 0.0f);
			rec[1] = make_float4(__uint_as_float(shader_id), 0.0f, 0.0f, 0.0f);
			rec[3] = make_float4(samples, 0.0f, 0.0f, 0.0f);
			rec[4] = make_float4(max_bounces, 0.0f, 0.0f, 0.0f);
		}
		else if (light->type == LIGHT_AREA) {
			const float3 axisu = light->axisu * (light->sizeu * light->size);
			const float3 axisv = light->axisv * (light->sizev * light->size);
			const float area = len(axisu) * len(axisv);
			const float invarea = (area > 0.0f) ? 1.0f / area : 1.0f;
			const float3 dir = safe_normalize(light->dir);
			if (light->use_mis && area > 0.0f) shader_id |= SHADER_LIGHT_USE_MIS;

			rec[0] = make_float4(type_word, co.x, co.y, co.z);
			rec[1] = make_float4(__uint_as_float(shader_id), axisu.x, axisu.y, axisu.z);
			rec[2] = make_float4(invarea, axisv.x, axisv.y, axisv.z);
			rec[3] = make_float4(samples, dir.x, dir.y, dir.z);
			rec[4] = make_float4(max_bounces, 0.0f, 0.0f, 0.0f);
		}
		else if (light->type == LIGHT_SPOT) {
			shader_id &= ~SHADER_LIGHT_AREA;
			const float radius = light->size;
			const float invarea = (radius > 0.0f) ? 1.0f / (PI * radius * radius) : 1.0f;
			const float spot_angle = cosf(light->spot_angle * 0.5f);
			const float spot_smooth = (1.0f - spot_angle) * light->spot_smooth;
			const float3 dir = safe_normalize(light->dir);
			if (light->use_mis && radius > 0.0f) shader_id |= SHADER_LIGHT_USE_MIS;

			rec[0] = make_float4(type_word, co.x, co.y, co.z);
			rec[1] = make_float4(__uint_as_float(shader_id), radius, invarea, spot_angle);
			rec[2] = make_float4(spot_smooth, dir.x, dir.y, dir.z);
			rec[3] = make_float4(samples, 0.0f, 0.0f, 0.0f);
			rec[4] = make_float4(max_bounces, 0.0f, 0.0f, 0.0f);
		}

		light_index++;
	}

	/* portals follow the enabled lights */
	for (Light* light : scene->lights) {
		if (!light->is_portal) continue;

		const float3 co = light->co;
		const float3 axisu = light->axisu * (light->sizeu * light->size);
		const float3 axisv = light->axisv * (light->sizev * light->size);
		const float area = len(axisu) * len(axisv);
		const float invarea = (area > 0.0f) ? 1.0f / area : 1.0f;
		const float3 dir = safe_normalize(light->dir);

		float4* rec = &light_data[(size_t)light_index * LIGHT_SIZE];
		rec[0] = make_float4(__int_as_float(LIGHT_AREA), co.x, co.y, co.z);
		rec[1] = make_float4(area, axisu.x, axisu.y, axisu.z);
		rec[2] = make_float4(invarea, axisv.x, axisv.y, axisv.z);
		rec[3] = make_float4(-1.0f, dir.x, dir.y, dir.z);
		rec[4] = make_float4(-1.0f, 0.0f, 0.0f, 0.0f);

		light_index++;
	}

	verbose_log() << "Number of lights sent to the device: " << light_index;
	verbose_log() << "Number of lights without contribution: " << scene->lights.size() - (size_t)light_index;

	device->tex_alloc("__light_data", dscene->light_data, (InterpolationType)-1, (ExtensionType)0);
}

void LightManager::device_update_distribution(Device* device, DeviceScene* dscene, Scene* scene,
                                              Progress& progress)
{
	progress.set_status("Updating Lights", "Computing distribution");

	/* count */
	size_t num_lights = 0;
	for (Light* light : scene->lights)
		if (light->is_enabled) num_lights++;

	auto emissive = [scene](Mesh* mesh, size_t i) {
		const uint shader_index = (i < mesh->shader.size()) ? mesh->shader[i] : 0;
		const Shader* shader = (shader_index < mesh->used_shaders.size()) ? mesh->used_shaders[shader_index]
		                                                                  : scene->default_surface;
		return shader != nullptr && shader->use_mis && shader->has_surface_emission;
	};
	auto qualifies = [](Object* object) {
		return object->mesh != nullptr &&
		       (object->visibility & (VISIBLE_TRANSMIT | VISIBLE_DIFFUSE | VISIBLE_GLOSSY)) != 0 &&
		       !object->mesh->has_motion_blur();
	};
	auto considered = [&qualifies](Object* object) {
		if (!qualifies(object)) return false;
		for (const Shader* shader : object->mesh->used_shaders)
			if (shader->use_mis && shader->has_surface_emission) return true;
		return false;
	};

	size_t num_triangles = 0;
	for (Object* object : scene->objects) {
		if (!considered(object)) continue;
		Mesh* mesh = object->mesh;
		for (size_t i = 0; i < mesh->triangles.size(); i++)
			if (emissive(mesh, i)) num_triangles++;
	}

	const size_t num_distribution = num_triangles + num_lights;
	float4* distribution = dscene->light_distribution.resize(num_distribution + 1);
	if (distribution == nullptr) return;

	/* triangles */
	size_t offset = 0;
	int j = 0;
	float totarea = 0.0f;
	/* The same sums in double precision. They are used only when the single
	 * precision ones overflow (an emitting mesh scaled to sizes whose area
	 * passes the float range): infinity there would make every share of the
	 * distribution no number and the triangles' density 0. */
	std::vector<double> start_wide(num_distribution);
	double totarea_wide = 0.0;
	for (Object* object : scene->objects) {
		if (qualifies(object) && considered(object)) {
			Mesh* mesh = object->mesh;
			const uint visibility = object->visibility;
			if ((visibility & VISIBLE_ALL_LIGHT) != VISIBLE_ALL_LIGHT) use_light_visibility = true;
			const uint shader_flag = exclude_bits(visibility);

			const bool transform_applied = mesh->transform_applied;
			const Transform& tfm = object->transform;
			const int object_id = transform_applied ? ~j : j;

			for (size_t i = 0; i < mesh->triangles.size(); i++) {
				if (!emissive(mesh, i)) continue;
				distribution[offset] = make_float4(totarea, __int_as_float((int)(mesh->tri_offset + i)),
				                                   __uint_as_float(shader_flag), __int_as_float(object_id));
				start_wide[offset] = totarea_wide;
				offset++;

				const Mesh::Triangle& t = mesh->triangles[i];
				float3 p1 = mesh->verts[(size_t)t.v[0]];
				float3 p2 = mesh->verts[(size_t)t.v[1]];
				float3 p3 = mesh->verts[(size_t)t.v[2]];
				if (!transform_applied) {
					p1 = transform_point(&tfm, p1);
					p2 = transform_point(&tfm, p2);
					p3 = transform_point(&tfm, p3);
				}
				const float area = 0.5f * len(cross(p2 - p1, p3 - p1));
				if (!std::isnan(area)) totarea += area;
				double area_wide = area;
				if (std::isinf(area)) {
					const double ax = (double)p2.x - p1.x, ay = (double)p2.y - p1.y, az = (double)p2.z - p1.z;
					const double bx = (double)p3.x - p1.x, by = (double)p3.y - p1.y, bz = (double)p3.z - p1.z;
					const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
					area_wide = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
				}
				/* a corner that is not finite gives no weight, as no number does */
				if (std::isfinite(area_wide)) totarea_wide += area_wide;
			}
		}
		if (qualifies(object) && progress.get_cancel()) return;
		j++;
	}

	const float trianglearea = totarea;
	const float lightarea = (totarea > 0.0f) ? totarea / (float)num_lights : 1.0f;
	const double trianglearea_wide = totarea_wide;
	const double lightarea_wide = (totarea_wide > 0.0) ? totarea_wide / (double)num_lights : 1.0;

	/* lights */
	bool use_lamp_mis = false;
	int num_background = 0;
	bool background_mis = false;
	int light_index = 0;
	for (Light* light : scene->lights) {
		if (!light->is_enabled) continue;
		distribution[offset] = make_float4(totarea, __int_as_float(~light_index), 1.0f, light->size);
		start_wide[offset] = totarea_wide;
		offset++;
		light_index++;

		if (light->size > 0.0f && light->use_mis) use_lamp_mis = true;
		if (light->type == LIGHT_BACKGROUND) {
			num_background++;
			background_mis = light->use_mis;
		}
		totarea += lightarea;
		totarea_wide += lightarea_wide;
	}

	/* normalise */
	const bool wide = std::isinf(totarea);
	/* only triangles with corners that are not finite: nothing to sample */
	if (wide && !(totarea_wide > 0.0)) totarea = 0.0f;
	distribution[num_distribution] = make_float4(totarea, 0.0f, 0.0f, 0.0f);
	if (wide && totarea > 0.0f) {
		for (size_t i = 0; i < num_distribution; i++) distribution[i].x = (float)(start_wide[i] / totarea_wide);
		distribution[num_distribution].x = 1.0f;
	}
	else if (totarea > 0.0f) {
		for (size_t i = 0; i < num_distribution; i++) distribution[i].x /= totarea;
		distribution[num_distribution].x = 1.0f;
	}

	if (progress.get_cancel()) return;

	IntegratorConstants* kintegrator = &dscene->data.integrator;
	FilmConstants* kfilm = &dscene->data.film;
	kintegrator->use_direct_light = (totarea > 0.0f);

	if (totarea > 0.0f) {
		kintegrator->num_distribution = (int)num_distribution;
		kintegrator->num_all_lights = (int)num_lights;
		kintegrator->use_lamp_mis = use_lamp_mis;

		kintegrator->pdf_triangles = 0.0f;
		kintegrator->pdf_lights = 0.0f;
		kintegrator->inv_pdf_lights = 0.0f;
		const bool has_triangles = wide ? trianglearea_wide > 0.0 : trianglearea > 0.0f;
		if (has_triangles) {
			kintegrator->pdf_triangles = wide ? (float)(1.0 / trianglearea_wide) : 1.0f / trianglearea;
			if (num_lights) kintegrator->pdf_triangles *= 0.5f;
		}
		if (num_lights) {
			kintegrator->pdf_lights = 1.0f / (float)num_lights;
			if (has_triangles) kintegrator->pdf_lights *= 0.5f;
			kintegrator->inv_pdf_lights = 1.0f / kintegrator->pdf_lights;
		}

		kfilm->pass_shadow_scale = (kintegrator->pdf_triangles != 0.0f) ? 0.5f : 1.0f;
		if (num_lights > (size_t)num_background)
			kfilm->pass_shadow_scale *= (float)(num_lights - (size_t)num_background) / (float)num_lights;

		device->tex_alloc("__light_distribution", dscene->light_distribution, (InterpolationType)-1,
		                  (ExtensionType)0);

		/* portals: the records after the enabled lights. A light that is
		 * off (no emission, a second background) takes no record, so it
		 * must not be counted as one: it would be read as an empty portal,
		 * and with no real portal the sky would be drawn uniformly instead
		 * of through its map. */
		size_t num_portal_lights = 0;
		for (const Light* light : scene->lights)
			if (light->is_portal) num_portal_lights++;
		if (num_background > 0 && num_portal_lights > 0) {
			kintegrator->portal_offset = (int)num_lights;
			kintegrator->num_portals = (int)num_portal_lights;
			kintegrator->portal_pdf = background_mis ? 0.5f : 1.0f;
		}
		else {
			kintegrator->num_portals = 0;
			kintegrator->portal_offset = 0;
			kintegrator->portal_pdf = 0.0f;
		}
	}
	else {
		dscene->light_distribution.clear();

		kintegrator->num_distribution = 0;
		kintegrator->num_all_lights = 0;
		kintegrator->pdf_triangles = 0.0f;
		kintegrator->pdf_lights = 0.0f;
		kintegrator->inv_pdf_lights = 0.0f;
		kintegrator->use_lamp_mis = 0;
		kintegrator->num_portals = 0;
		kintegrator->portal_offset = 0;
		kintegrator->portal_pdf = 0.0f;

		kfilm->pass_shadow_scale = 1.0f;
	}
}

void LightManager::device_update_background(Device* device, DeviceScene* dscene, Scene* scene,
                                            Progress& progress)
{
	IntegratorConstants* kintegrator = &dscene->data.integrator;

	Light* background_light = nullptr;
	for (Light* light : scene->lights) {
		if (light->type == LIGHT_BACKGROUND) {
			background_light = light;
			break;
		}
	}

	if (background_light == nullptr || !background_light->is_enabled) {
		kintegrator->pdf_background_res = 0;
		return;
	}

	progress.set_status("Updating Lights", "Importance map");

	/* the tables need at least one pixel */
	const int res = std::min(std::max(background_light->map_resolution, 1), kMaxMapResolution);
	kintegrator->pdf_background_res = res;

	const size_t num_pixels = (size_t)res * (size_t)res;

	/* evaluate the background shader over the map on the device */
	device_vector<uint4> d_input;
	device_vector<float4> d_output;
	uint4* input = d_input.resize(num_pixels);
	float4* output = d_output.resize(num_pixels);
	if (input == nullptr || output == nullptr) return;
	memset((void*)output, 0, sizeof(float4) * num_pixels);

	for (int y = 0; y < res; y++) {
		for (int x = 0; x < res; x++) {
			const float u = (float)x / (float)res;
			const float v = (float)y / (float)res;
			input[(size_t)y * (size_t)res + (size_t)x] = make_uint4(__float_as_uint(u), __float_as_uint(v), 0, 0);
		}
	}

	device->const_copy_to("__data", &dscene->data, sizeof(dscene->data));
	device->mem_alloc(d_input, MEM_READ_ONLY);
	device->mem_copy_to(d_input);
	device->mem_alloc(d_output, MEM_WRITE_ONLY);

	DeviceTask main_task(DeviceTask::SHADER);
	main_task.shader_input = d_input.device_pointer;
	main_task.shader_output = d_output.device_pointer;
	main_task.shader_eval_type = SHADER_EVAL_BACKGROUND;
	main_task.shader_x = 0;
	main_task.shader_w = (int)num_pixels;
	main_task.num_samples = 1;
	main_task.get_cancel = [&progress]() { return progress.get_cancel(); };

	/* at most 128 x 128 points per task */
	std::list<DeviceTask> tasks;
	main_task.split(tasks, 1, 128 * 128);
	for (DeviceTask& task : tasks) {
		device->task_add(task);
		device->task_wait();
		device->mem_copy_from(d_output, task.shader_x, 1, task.shader_w, sizeof(float4));
	}

	device->mem_free(d_input);
	device->mem_free(d_output);

	vector<float3> pixels(num_pixels);
	for (size_t i = 0; i < num_pixels; i++) pixels[i] = make_float3(output[i].x, output[i].y, output[i].z);

	if (progress.get_cancel()) return;

	const double time_start = time_dt();

	/* build the tables */
	const int cdf_count = res + 1;
	float2* marg_cdf = dscene->light_background_marginal_cdf.resize((size_t)cdf_count);
	float2* cond_cdf = dscene->light_background_conditional_cdf.resize((size_t)cdf_count * (size_t)cdf_count);
	if (marg_cdf == nullptr || cond_cdf == nullptr) return;

	if (res < 512) {
		background_cdf(0, res, res, cdf_count, &pixels, cond_cdf);
	}
	else {
		TaskPool pool;
		const int num_threads = std::max(TaskScheduler::num_threads(), 1);
		const int chunk = res / num_threads;
		for (int i = 0; i < num_threads; i++) {
			const int first = i * chunk;
			const int end = (i + 1 == num_threads) ? res : (i + 1) * chunk;
			pool.push([=, &pixels](int) { background_cdf(first, end, res, cdf_count, &pixels, cond_cdf); });
		}
		pool.wait_work();
	}

	/* marginal over the row totals */
	marg_cdf[0].x = cond_cdf[res].x;
	marg_cdf[0].y = 0.0f;
	for (int i = 1; i < res; i++) {
		marg_cdf[i].x = cond_cdf[(size_t)i * (size_t)cdf_count + (size_t)res].x;
		marg_cdf[i].y = marg_cdf[i - 1].y + marg_cdf[i - 1].x / (float)res;
	}
	const float cdf_total = marg_cdf[res - 1].y + marg_cdf[res - 1].x / (float)res;
	marg_cdf[res].x = cdf_total;
	marg_cdf[res].y = 1.0f;
	if (cdf_total > 0.0f)
		for (int i = 1; i < res; i++) marg_cdf[i].y /= cdf_total;

	verbose_log() << "Background MIS build time " << time_dt() - time_start << "\n";

	device->tex_alloc("__light_background_marginal_cdf", dscene->light_background_marginal_cdf,
	                  (InterpolationType)-1, (ExtensionType)0);
	device->tex_alloc("__light_background_conditional_cdf", dscene->light_background_conditional_cdf,
	                  (InterpolationType)-1, (ExtensionType)0);
}

void LightManager::device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress)
{
	if (!need_update) return;

	verbose_log() << "Total " << scene->lights.size() << " lights.";

	device_free(device, dscene);
	use_light_visibility = false;

	disable_ineffective_light(device, scene);
	device_update_points(device, dscene, scene);
	if (progress.get_cancel()) return;

	device_update_distribution(device, dscene, scene, progress);
	if (progress.get_cancel()) return;

	device_update_background(device, dscene, scene, progress);
	if (progress.get_cancel()) return;

	if (use_light_visibility != scene->film->use_light_visibility) {
		scene->film->use_light_visibility = use_light_visibility;
		scene->film->tag_update(scene);
	}

	need_update = false;
}

void LightManager::device_free(Device* device, DeviceScene* dscene)
{
	device_memory* const arrays[] = {&dscene->light_distribution, &dscene->light_data,
	                                 &dscene->light_background_marginal_cdf,
	                                 &dscene->light_background_conditional_cdf};
	for (device_memory* mem : arrays)
		if (mem->device_pointer != 0) device->tex_free(*mem);

	dscene->light_distribution.clear();
	dscene->light_data.clear();
	dscene->light_background_marginal_cdf.clear();
	dscene->light_background_conditional_cdf.clear();
}

void LightManager::tag_update(Scene* /*scene*/)
{
	need_update = true;
}

}  // namespace zav
