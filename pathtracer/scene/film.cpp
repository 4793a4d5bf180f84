/*
 * Turns the image settings into the film record: where each render pass sits inside a pixel, how
 * mist is scaled, and a table for sampling the pixel filter. Pass::add keeps the pass list sorted
 * and free of duplicates, and Film::device_update walks that list to hand out offsets. The filter
 * table lives in the scene's shared lookup tables; Film keeps its offset and gives the table back
 * before a rebuild and in device_free. device_update acts only while need_update is set, so a
 * changed setting needs tag_update.
 */
#include "scene/film.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "device/device.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/tables.h"
#include "util/util_math_cdf.h"

namespace zav {

static const int FILTER_TABLE_SIZE = 1024;

/* Pass */

bool compare_pass_order(const Pass& a, const Pass& b)
{
	// Equal sizes fall back to the type. As a list built by Pass::add holds a type once, its order
	// does not depend on the order in which passes were added.
	if (a.components == b.components) return (a.type < b.type);
	return (a.components > b.components);
}

namespace {

// The fixed properties of a pass type.
Pass pass_of_type(PassType type)
{
	// Starts as a filtered pass with no components, exposure or divisor, and the cases set what
	// differs. A type left at zero components, such as PASS_LIGHT, takes no room in the pixel but
	// still adds its bits to pass_flag.
	Pass pass;
	pass.type = type;
	pass.components = 0;
	pass.filter = true;
	pass.exposure = false;
	pass.divide_type = PASS_NONE;

	switch (type) {
		case PASS_NONE: break;
		case PASS_COMBINED:
			pass.components = 4;
			pass.exposure = true;
			break;
		case PASS_DEPTH:
			pass.components = 1;
			pass.filter = false;
			break;
		case PASS_MIST: pass.components = 1; break;
		case PASS_NORMAL: pass.components = 4; break;
		case PASS_UV: pass.components = 4; break;
		case PASS_MOTION:
			pass.components = 4;
			pass.divide_type = PASS_MOTION_WEIGHT;
			break;
		case PASS_MOTION_WEIGHT: pass.components = 1; break;
		case PASS_OBJECT_ID:
		case PASS_MATERIAL_ID:
			pass.components = 1;
			pass.filter = false;
			break;
		case PASS_EMISSION:
		case PASS_BACKGROUND:
			pass.components = 4;
			pass.exposure = true;
			break;
		case PASS_AO:
		case PASS_SHADOW:
		case PASS_DIFFUSE_COLOR:
		case PASS_GLOSSY_COLOR:
		case PASS_TRANSMISSION_COLOR:
		case PASS_SUBSURFACE_COLOR: pass.components = 4; break;
		case PASS_DIFFUSE_INDIRECT:
		case PASS_DIFFUSE_DIRECT:
			pass.components = 4;
			pass.exposure = true;
			pass.divide_type = PASS_DIFFUSE_COLOR;
			break;
		case PASS_GLOSSY_INDIRECT:
		case PASS_GLOSSY_DIRECT:
			pass.components = 4;
			pass.exposure = true;
			pass.divide_type = PASS_GLOSSY_COLOR;
			break;
		case PASS_TRANSMISSION_INDIRECT:
		case PASS_TRANSMISSION_DIRECT:
			pass.components = 4;
			pass.exposure = true;
			pass.divide_type = PASS_TRANSMISSION_COLOR;
			break;
		case PASS_SUBSURFACE_INDIRECT:
		case PASS_SUBSURFACE_DIRECT:
			pass.components = 4;
			pass.exposure = true;
			pass.divide_type = PASS_SUBSURFACE_COLOR;
			break;
		case PASS_LIGHT: break;
		default: break;
	}
	return pass;
}

// One such pass in the list is enough for device_update to set use_light_pass. The combined,
// depth, normal, UV, motion and ID passes do not count.
bool is_light_pass(PassType type)
{
	switch (type) {
		case PASS_DIFFUSE_COLOR:
		case PASS_GLOSSY_COLOR:
		case PASS_TRANSMISSION_COLOR:
		case PASS_SUBSURFACE_COLOR:
		case PASS_DIFFUSE_INDIRECT:
		case PASS_GLOSSY_INDIRECT:
		case PASS_TRANSMISSION_INDIRECT:
		case PASS_SUBSURFACE_INDIRECT:
		case PASS_DIFFUSE_DIRECT:
		case PASS_GLOSSY_DIRECT:
		case PASS_TRANSMISSION_DIRECT:
		case PASS_SUBSURFACE_DIRECT:
		case PASS_EMISSION:
		case PASS_BACKGROUND:
		case PASS_AO:
		case PASS_SHADOW:
		case PASS_MIST:
		case PASS_LIGHT: return true;
		default: return false;
	}
}

// The record field that holds the offset of a pass type; null for types
// without one.
int* pass_offset_field(FilmConstants* kfilm, PassType type)
{
	switch (type) {
		case PASS_COMBINED: return &kfilm->pass_combined;
		case PASS_DEPTH: return &kfilm->pass_depth;
		case PASS_MIST: return &kfilm->pass_mist;
		case PASS_NORMAL: return &kfilm->pass_normal;
		case PASS_UV: return &kfilm->pass_uv;
		case PASS_MOTION: return &kfilm->pass_motion;
		case PASS_MOTION_WEIGHT: return &kfilm->pass_motion_weight;
		case PASS_OBJECT_ID: return &kfilm->pass_object_id;
		case PASS_MATERIAL_ID: return &kfilm->pass_material_id;
		case PASS_DIFFUSE_COLOR: return &kfilm->pass_diffuse_color;
		case PASS_GLOSSY_COLOR: return &kfilm->pass_glossy_color;
		case PASS_TRANSMISSION_COLOR: return &kfilm->pass_transmission_color;
		case PASS_SUBSURFACE_COLOR: return &kfilm->pass_subsurface_color;
		case PASS_DIFFUSE_INDIRECT: return &kfilm->pass_diffuse_indirect;
		case PASS_GLOSSY_INDIRECT: return &kfilm->pass_glossy_indirect;
		case PASS_TRANSMISSION_INDIRECT: return &kfilm->pass_transmission_indirect;
		case PASS_SUBSURFACE_INDIRECT: return &kfilm->pass_subsurface_indirect;
		case PASS_DIFFUSE_DIRECT: return &kfilm->pass_diffuse_direct;
		case PASS_GLOSSY_DIRECT: return &kfilm->pass_glossy_direct;
		case PASS_TRANSMISSION_DIRECT: return &kfilm->pass_transmission_direct;
		case PASS_SUBSURFACE_DIRECT: return &kfilm->pass_subsurface_direct;
		case PASS_EMISSION: return &kfilm->pass_emission;
		case PASS_BACKGROUND: return &kfilm->pass_background;
		case PASS_AO: return &kfilm->pass_ao;
		case PASS_SHADOW: return &kfilm->pass_shadow;
		default: return nullptr;
	}
}

}  // namespace

void Pass::add(PassType type, array<Pass>& passes)
{
	// Several passes can share a divisor: direct and indirect diffuse both ask for
	// PASS_DIFFUSE_COLOR, and this check keeps it to one entry.
	for (size_t i = 0; i < passes.size(); i++)
		if (passes[i].type == type) return;

	Pass pass = pass_of_type(type);

	/* grow by a fifth at a time */
	const size_t size = passes.size();
	if (size + 1 > passes.capacity()) {
		// When the tenth pass does not fit, 10 * 1.2 reserves 12 places. Up to the fourth pass the
		// product truncates to size + 1, so the list grows by one.
		size_t capacity = (size_t)((size + 1) * 1.2);
		passes.reserve(std::max(capacity, size + 1));
	}
	passes.resize(size + 1);
	passes[size] = pass;

	/* four-component passes first keeps them aligned in the pixel */
	std::sort(&passes[0], &passes[0] + passes.size(), compare_pass_order);

	// Reads the local copy, because the sort may have moved the entry away from passes[size]. The
	// divisor types have no divisor of their own, so the recursion goes one level deep.
	if (pass.divide_type != PASS_NONE) Pass::add(pass.divide_type, passes);
}

// Comparing types is enough because pass_of_type derives the other fields from the type. Position
// matters as well, so both lists should come from Pass::add, which sorts them.
bool Pass::equals(const array<Pass>& A, const array<Pass>& B)
{
	if (A.size() != B.size()) return false;

	for (size_t i = 0; i < A.size(); i++)
		if (A[i].type != B[i].type) return false;

	return true;
}

bool Pass::contains(const array<Pass>& passes, PassType type)
{
	for (size_t i = 0; i < passes.size(); i++)
		if (passes[i].type == type) return true;

	return false;
}

/* Pixel Filter */

float filter_func_box(float /*v*/, float /*width*/)
{
	return 1.0f;
}

float filter_func_gaussian(float v, float width)
{
	// The width arriving from filter_table is already tripled. At the end of the table, v = width
	// / 2, the scaled v is 3 and the weight is exp(-18), practically zero.
	v *= 6.0f / width;
	return expf(-2.0f * v * v);
}

float filter_func_blackman_harris(float v, float width)
{
	const float M_PI_F = 3.1415927f;
	const float M_2PI_F = 6.2831855f;
	// Shifts the window so that its peak lies at v = 0: there the angle is pi and the terms add up
	// to 1. At v = width / 2 the angle is 2 pi and the weight falls to 0.00006.
	v = M_2PI_F * v / width + M_PI_F;
	return 0.35875f - 0.48829f * cosf(v) + 0.14128f * cosf(2.0f * v) - 0.01168f * cosf(3.0f * v);
}

// Tabulates the inverted cumulative distribution of the chosen filter, from its centre to half the
// width. The lambda captures width after the switch has widened it, so the range and the function
// agree. The box function ignores width, which then acts through the range alone.
static vector<float> filter_table(int type, float width)
{
	vector<float> filter_table(FILTER_TABLE_SIZE);
	float (*filter_func)(float, float) = nullptr;

	switch (type) {
		case FILTER_GAUSSIAN:
			filter_func = filter_func_gaussian;
			width *= 3.0f;
			break;
		case FILTER_BLACKMAN_HARRIS:
			filter_func = filter_func_blackman_harris;
			width *= 2.0f;
			break;
		case FILTER_BOX:
		default:
			// A type outside the table (written directly) filters as a box
			// rather than with no function at all.
			filter_func = filter_func_box;
			break;
	}

	/* Create importance sampling table. */
	util_cdf_inverted(FILTER_TABLE_SIZE, 0.0f, width * 0.5f, [filter_func, width](float x) { return filter_func(x, width); },
	                  true, filter_table);

	return filter_table;
}

/* Film */

NODE_DEFINE(Film)
{
	NodeType* type = NodeType::add("film", create);

	SOCKET_FLOAT(exposure, "Exposure", 0.8f);
	SOCKET_FLOAT(pass_alpha_threshold, "Pass Alpha Threshold", 0.5f);

	static NodeEnum filter_enum;
	// The enum is static, so the names are inserted only while it is still empty.
	if (filter_enum.empty()) {
		filter_enum.insert("box", FILTER_BOX);
		filter_enum.insert("gaussian", FILTER_GAUSSIAN);
		filter_enum.insert("blackman_harris", FILTER_BLACKMAN_HARRIS);
	}

	SOCKET_ENUM(filter_type, "Filter Type", filter_enum, FILTER_BOX);
	SOCKET_FLOAT(filter_width, "Filter Width", 1.0f);

	SOCKET_FLOAT(mist_start, "Mist Start", 0.0f);
	SOCKET_FLOAT(mist_depth, "Mist Depth", 100.0f);
	SOCKET_FLOAT(mist_falloff, "Mist Falloff", 1.0f);

	SOCKET_BOOLEAN(use_sample_clamp, "Use Sample Clamp", false);

	return type;
}

Film::Film() : Node(node_type)
{
	Pass::add(PASS_COMBINED, passes);

	// These members have no socket above, so they get their first values here. The offset must
	// start as invalid because device_update hands it to remove_table before a first table exists.
	use_light_visibility = false;
	filter_table_offset = TABLE_OFFSET_INVALID;

	need_update = true;
}

Film::~Film() {}

void Film::device_update(Device* /*device*/, DeviceScene* dscene, Scene* scene)
{
	if (!need_update) return;

	scene->lookup_tables->remove_table(&filter_table_offset);

	FilmConstants* kfilm = &dscene->data.film;

	/* update __data */
	kfilm->exposure = exposure;
	kfilm->pass_flag = 0;
	kfilm->pass_stride = 0;
	kfilm->use_light_pass = use_light_visibility || use_sample_clamp;

	// A pass starts where the components of the passes before it end, so the field is written
	// before the stride grows. Types without a record field still add to the flag and the stride.
	for (size_t i = 0; i < passes.size(); i++) {
		Pass& pass = passes[i];
		kfilm->pass_flag |= pass.type;

		int* field = pass_offset_field(kfilm, pass.type);
		if (field) *field = kfilm->pass_stride;
		if (is_light_pass(pass.type)) kfilm->use_light_pass = 1;

		kfilm->pass_stride += pass.components;
	}

	// Rounds the pixel up to a multiple of four floats: combined and depth sit at offsets 0 and 4,
	// use 5 floats, and give a stride of 8.
	kfilm->pass_stride = (kfilm->pass_stride + 3) & ~3;
	kfilm->pass_alpha_threshold = pass_alpha_threshold;

	/* update filter table */
	vector<float> table = filter_table(filter_type, filter_width);
	scene->lookup_tables->remove_table(&filter_table_offset);
	filter_table_offset = scene->lookup_tables->add_table(dscene, table);
	kfilm->filter_table_offset = (int)filter_table_offset;

	/* mist pass parameters */
	kfilm->mist_start = mist_start;
	// Stored as a reciprocal, so a depth of 100 becomes 0.01. A zero or negative depth gives 0
	// instead of a division by zero.
	kfilm->mist_inv_depth = (mist_depth > 0.0f) ? 1.0f / mist_depth : 0.0f;
	kfilm->mist_falloff = mist_falloff;

	need_update = false;
}

void Film::device_free(Device* /*device*/, DeviceScene* /*dscene*/, Scene* scene)
{
	scene->lookup_tables->remove_table(&filter_table_offset);
}

bool Film::modified(const Film& film)
{
	return Node::modified(film) || !Pass::equals(passes, film.passes);
}

void Film::tag_passes_update(Scene* scene, const array<Pass>& passes_)
{
	// Compares the old list with the new one, so it has to run before the assignment below. A
	// change in UV also makes the shaders collect their attributes again; a change in motion tags
	// the meshes only. The film's own need_update is left to tag_update.
	if (Pass::contains(passes, PASS_UV) != Pass::contains(passes_, PASS_UV)) {
		scene->mesh_manager->tag_update(scene);

		for (Shader* shader : scene->shaders) shader->need_update_attributes = true;
	}
	else if (Pass::contains(passes, PASS_MOTION) != Pass::contains(passes_, PASS_MOTION)) {
		scene->mesh_manager->tag_update(scene);
	}

	// The caller may pass this film's own list, in which case there is nothing to copy.
	if (&passes != &passes_) passes = passes_;
}

void Film::tag_update(Scene* /*scene*/)
{
	need_update = true;
}

}  // namespace zav
