#include "scene/bake.h"

#include <algorithm>
#include <cstring>

#include "device/device.h"
#include "kernel/kernel_shader_eval_type.h"
#include "scene/integrator.h"
#include "scene/scene.h"
#include "scene/shader_eval.h"
#include "util/util_progress.h"

namespace zav {

/* Bake data */

BakeData::BakeData(int object, size_t tri_offset, size_t num_pixels)
    : m_object(object), m_tri_offset(tri_offset), m_num_pixels(num_pixels)
{
	m_primitive.resize(num_pixels, 0);
	m_u.resize(num_pixels, 0.0f);
	m_v.resize(num_pixels, 0.0f);
	m_dudx.resize(num_pixels, 0.0f);
	m_dudy.resize(num_pixels, 0.0f);
	m_dvdx.resize(num_pixels, 0.0f);
	m_dvdy.resize(num_pixels, 0.0f);
}

BakeData::~BakeData() {}

void BakeData::set(int i, int prim, float uv[2], float dudx, float dudy, float dvdx, float dvdy)
{
	m_primitive[i] = (prim == -1) ? -1 : prim + (int)m_tri_offset;
	m_u[i] = uv[0];
	m_v[i] = uv[1];
	m_dudx[i] = dudx;
	m_dudy[i] = dudy;
	m_dvdx[i] = dvdx;
	m_dvdy[i] = dvdy;
}

void BakeData::set_null(int i)
{
	m_primitive[i] = -1;
}

uint4 BakeData::data(int i) const
{
	return make_uint4((uint)m_object, (uint)m_primitive[i], __float_as_uint(m_u[i]), __float_as_uint(m_v[i]));
}

uint4 BakeData::differentials(int i) const
{
	return make_uint4(__float_as_uint(m_dudx[i]), __float_as_uint(m_dudy[i]), __float_as_uint(m_dvdx[i]),
	                  __float_as_uint(m_dvdy[i]));
}

/* Bake manager */

BakeManager::BakeManager()
    : need_update(true), num_samples(0), total_pixel_samples(0), bake_data(nullptr), baking(false),
      shader_limit(0x40000)
{
}

BakeManager::~BakeManager()
{
	delete bake_data;
}

BakeData* BakeManager::init(int object, size_t tri_offset, size_t num_pixels)
{
	/* The manager owns its points: the set it replaces goes with it, but
	 * only once the new set exists, so a set too large to hold leaves the
	 * old one in place rather than a pointer to freed points. */
	BakeData* data = new BakeData(object, tri_offset, num_pixels);
	delete bake_data;
	bake_data = data;
	return bake_data;
}

void BakeManager::set_shader_limit(size_t width, size_t height)
{
	/* A limit of 0 would never move past the first chunk. */
	size_t product = width * height;
	if (height != 0 && product / height != width) product = (size_t)1 << (sizeof(size_t) * 8 - 1);
	size_t limit = 1;
	while (limit < product && limit < ((size_t)1 << (sizeof(size_t) * 8 - 1))) limit <<= 1;
	shader_limit = limit;
}

bool BakeManager::is_aa_pass(int shader_type)
{
	return !(shader_type == SHADER_EVAL_NORMAL || shader_type == SHADER_EVAL_UV); /* they take one sample */
}

int BakeManager::shader_type_to_pass_filter(int shader_type, int pass_filter)
{
	const int component_flags = pass_filter & (BAKE_FILTER_DIRECT | BAKE_FILTER_INDIRECT | BAKE_FILTER_COLOR);

	switch (shader_type) {
		case SHADER_EVAL_AO: return BAKE_FILTER_AO;
		case SHADER_EVAL_COMBINED: return pass_filter;
		case SHADER_EVAL_SHADOW: return BAKE_FILTER_DIRECT; /* direct light only */
		case SHADER_EVAL_DIFFUSE: return component_flags | BAKE_FILTER_DIFFUSE;
		case SHADER_EVAL_GLOSSY: return component_flags | BAKE_FILTER_GLOSSY;
		case SHADER_EVAL_TRANSMISSION: return component_flags | BAKE_FILTER_TRANSMISSION;
		case SHADER_EVAL_SUBSURFACE: return component_flags | BAKE_FILTER_SUBSURFACE;
		default: return 0;
	}
}

bool BakeManager::bake(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress, int shader_type,
                       int pass_filter, BakeData* data, float result[])
{
	const size_t num_pixels = data->size();
	const size_t limit = std::max<size_t>(shader_limit, 1);

	progress.reset_sample();
	total_pixel_samples = 0;

	for (size_t shader_offset = 0; shader_offset < num_pixels; shader_offset += limit) {
		DeviceTask task(DeviceTask::SHADER);
		task.shader_w = (int)std::min(limit, num_pixels - shader_offset);
		total_pixel_samples += device->get_split_task_count(task);
	}

	/* A pass takes at least one sample: with none the device would run
	 * nothing, and every point's result would be overwritten with zeros
	 * under a bake reported as done. The kernel scales a sample count below
	 * one as one. */
	num_samples = is_aa_pass(shader_type) ? std::max(scene->integrator->aa_samples, 1) : 1;

	/* Displacement and background evaluation read their input as other
	 * records than the bake points; only bake passes name objects. */
	const bool checks_points = shader_type != SHADER_EVAL_DISPLACE && shader_type != SHADER_EVAL_BACKGROUND;
	const size_t num_objects = scene->objects.size();
	const size_t num_triangles = dscene->tri_shader.size();
	auto point_in_scene = [&](const uint4& in) {
		const int object = (int)in.x, prim = (int)in.y;
		return prim == -1 || (object >= 0 && (size_t)object < num_objects && prim >= 0 &&
		                      (size_t)prim < num_triangles);
	};

	for (size_t shader_offset = 0; shader_offset < num_pixels; shader_offset += limit) {
		const size_t shader_size = std::min(limit, num_pixels - shader_offset);

		/* input: two records per point */
		device_vector<uint4> d_input;
		uint4* d_input_data = d_input.resize(shader_size * 2);
		for (size_t i = 0; i < shader_size; i++) {
			d_input_data[2 * i] = data->data((int)(shader_offset + i));
			d_input_data[2 * i + 1] = data->differentials((int)(shader_offset + i));
			/* The kernel reads the object's and the triangle's records
			 * unchecked: a point naming either past the scene's lists goes
			 * as an empty point, and its result is left as it was. */
			if (checks_points && !point_in_scene(d_input_data[2 * i])) d_input_data[2 * i].y = (uint)-1;
		}

		/* output */
		device_vector<float4> d_output;
		float4* d_output_data = d_output.resize(shader_size);
		memset((void*)d_output_data, 0, sizeof(float4) * shader_size);

		/* The chunk's arrays start at its first point: the kernel indexes
		 * them from 0, and the offset keeps each point's random numbers
		 * those of its place in the whole bake. */
		DeviceTask task(DeviceTask::SHADER);
		task.shader_eval_type = shader_type;
		task.shader_filter = pass_filter;
		task.shader_x = 0;
		task.offset = (int)shader_offset;
		task.shader_w = (int)shader_size;
		task.num_samples = num_samples;
		task.get_cancel = [&progress]() { return progress.get_cancel(); };
		task.update_progress_sample = [&progress]() { progress.increment_sample_update(); };

		if (!device_shader_eval(device, dscene, d_input, d_output, task, progress)) {
			baking = false;
			return false;
		}

		/* read result */
		for (size_t i = shader_offset; i < shader_offset + shader_size; i++) {
			if (!data->is_valid((int)i)) continue;
			if (checks_points && !point_in_scene(data->data((int)i))) continue;
			const float4 out = d_output_data[i - shader_offset];
			result[4 * i + 0] = out.x;
			result[4 * i + 1] = out.y;
			result[4 * i + 2] = out.z;
			result[4 * i + 3] = out.w;
		}
	}

	baking = false;
	return true;
}

void BakeManager::device_update(Device* /*device*/, DeviceScene* /*dscene*/, Scene* /*scene*/, Progress& progress)
{
	if (!need_update) return;
	if (progress.get_cancel()) return;

	need_update = false;
}

void BakeManager::device_free(Device* /*device*/, DeviceScene* /*dscene*/) {}

}  // namespace zav
