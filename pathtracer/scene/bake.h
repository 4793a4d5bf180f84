#pragma once

// Baking of surface points: the shading at given points of one object's
// triangles is evaluated on the device in chunks of bounded size, one float4
// per point, instead of rendering camera pixels.

#include <cstddef>

#include "util/util_types.h"
#include "util/util_vector.h"

namespace zav {

class Device;
class DeviceScene;
class Progress;
class Scene;

// The points of one bake: per point a triangle (or -1 for an empty point),
// barycentric coordinates and their screen differentials.
class BakeData {
public:
	BakeData(int object, size_t tri_offset, size_t num_pixels);
	~BakeData();

	// prim -1 marks an empty point; any other triangle index is stored
	// with the object's triangle offset added. uv points to two floats.
	void set(int i, int prim, float uv[2], float dudx, float dudy, float dvdx, float dvdy);
	void set_null(int i);

	int object() const { return m_object; }
	size_t size() const { return m_num_pixels; }
	bool is_valid(int i) const { return m_primitive[i] != -1; }

	// The two records the device reads per point: object, triangle, u, v;
	// then the four differentials (floats as their bits).
	uint4 data(int i) const;
	uint4 differentials(int i) const;

private:
	int m_object;
	size_t m_tri_offset;
	size_t m_num_pixels;
	vector<int> m_primitive;
	vector<float> m_u;
	vector<float> m_v;
	vector<float> m_dudx;
	vector<float> m_dudy;
	vector<float> m_dvdx;
	vector<float> m_dvdy;
};

class BakeManager {
public:
	bool need_update;
	int num_samples;
	int total_pixel_samples;

	BakeManager();
	~BakeManager();

	BakeManager(const BakeManager&) = delete;
	BakeManager& operator=(const BakeManager&) = delete;

	bool get_baking() { return baking; }
	void set_baking(const bool value) { baking = value; }

	// A new set of points, owned by the manager from now on.
	BakeData* init(int object, size_t tri_offset, size_t num_pixels);

	// Chunks hold at most the smallest power of two not below
	// width x height points, and never fewer than one.
	void set_shader_limit(size_t width, size_t height);
	size_t get_shader_limit() const { return shader_limit; }

	// Evaluates every point of bake_data; result receives 4 floats per
	// point (left as they were for empty points). False when cancelled.
	bool bake(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress, int shader_type,
	          int pass_filter, BakeData* bake_data, float result[]);

	void device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_free(Device* device, DeviceScene* dscene);

	static bool is_aa_pass(int shader_type);
	static int shader_type_to_pass_filter(int shader_type, int pass_filter);

private:
	BakeData* bake_data;
	bool baking;
	size_t shader_limit;
};

}  // namespace zav
