#pragma once

// Image settings of a scene: exposure, render passes, pixel filter, mist
// and sample clamping, written into the film record of the constant block.

#include "kernel/kernel_pass_type.h"
#include "scene/node.h"
#include "util/util_array.h"
#include "util/util_types.h"

namespace zav {

class Device;
class DeviceScene;
class Scene;

enum FilterType {
	FILTER_BOX = 0,
	FILTER_GAUSSIAN = 1,
	FILTER_BLACKMAN_HARRIS = 2,

	FILTER_NUM_TYPES,
};

class Pass {
public:
	PassType type;
	int components;
	bool filter;
	bool exposure;
	PassType divide_type;

	// Adds a pass of type (and the pass it is divided by) to the sorted list;
	// a type already in the list is left alone.
	static void add(PassType type, array<Pass>& passes);
	static bool equals(const array<Pass>& A, const array<Pass>& B);
	static bool contains(const array<Pass>& passes, PassType);
};

// Pass order: more components first, then increasing type.
bool compare_pass_order(const Pass& a, const Pass& b);

float filter_func_box(float v, float width);
float filter_func_gaussian(float v, float width);
float filter_func_blackman_harris(float v, float width);

class Film : public Node {
public:
	NODE_DECLARE

	float exposure;
	array<Pass> passes;
	float pass_alpha_threshold;

	int filter_type;
	float filter_width;
	size_t filter_table_offset;

	float mist_start;
	float mist_depth;
	float mist_falloff;

	bool use_light_visibility;
	bool use_sample_clamp;

	bool need_update;

	Film();
	~Film();

	void device_update(Device* device, DeviceScene* dscene, Scene* scene);
	void device_free(Device* device, DeviceScene* dscene, Scene* scene);

	bool modified(const Film& film);
	void tag_passes_update(Scene* scene, const array<Pass>& passes_);
	void tag_update(Scene* scene);
};

}  // namespace zav
