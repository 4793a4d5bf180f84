/*
 * Defines the shader node and the manager that turns a scene's shaders into kernel data. An update
 * numbers the shaders by list position, compiles them into one node array, validates and uploads
 * it with the noise tables, then writes the per-shader flags and places the Beckmann table.
 * need_update stays set until the end, so a cancelled or refused update is tried again.
 * Shader::tag_update and tag_used set the flags that make the next update run. The Beckmann table
 * is static, built in parallel under lookup_table_lock and shared by the managers.
 */
#include "scene/shader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "device/device.h"
#include "util/util_task.h"

#include "scene/background.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/nodes.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/svm.h"
#include "scene/tables.h"
#include "util/util_logging.h"
#include "util/util_progress.h"
#include "util/util_string.h"

#include "kernel/svm/svm_dravo.h"

#include "Sfmt19937.h"

namespace zav {

/* Shader */

NODE_DEFINE(Shader)
{
	NodeType* type = NodeType::add("shader", create);

	SOCKET_BOOLEAN(use_mis, "Use MIS", true);
	SOCKET_BOOLEAN(use_transparent_shadow, "Use Transparent Shadow", true);
	SOCKET_BOOLEAN(heterogeneous_volume, "Heterogeneous Volume", true);

	static NodeEnum volume_sampling_method_enum;
	// The enum is static, so the entries are inserted only on the first registration. The numbers
	// matter: device_update_common tests for 1 and 2 to choose a volume sampling flag, and 0 sets
	// none.
	if (volume_sampling_method_enum.empty()) {
		volume_sampling_method_enum.insert("distance", 0);
		volume_sampling_method_enum.insert("equiangular", 1);
		volume_sampling_method_enum.insert("multiple_importance", 2);
	}
	SOCKET_ENUM(volume_sampling_method, "Volume Sampling Method", volume_sampling_method_enum, 0);

	static NodeEnum volume_interpolation_method_enum;
	if (volume_interpolation_method_enum.empty()) {
		volume_interpolation_method_enum.insert("linear", 0);
		volume_interpolation_method_enum.insert("cubic", 1);
	}
	SOCKET_ENUM(volume_interpolation_method, "Volume Interpolation Method", volume_interpolation_method_enum, 0);

	return type;
}

Shader::Shader() : Node(node_type)
{
	pass_id = 0;

	graph = nullptr;
	graph_bump = nullptr;

	need_update = true;
	need_update_attributes = true;

	has_surface = false;
	has_surface_emission = false;
	has_surface_transparent = false;
	has_volume = false;
	has_displacement = false;
	has_surface_bssrdf = false;
	has_bssrdf_bump = false;
	has_surface_spatial_varying = false;
	has_volume_spatial_varying = false;
	has_object_dependency = false;
	has_integrator_dependency = false;

	// Stays -1 until device_update_shaders_used gives the shader its place in the list;
	// get_shader_id needs that number.
	id = -1;
	used = false;
}

Shader::~Shader()
{
	delete graph;
	delete graph_bump;
}

void Shader::set_graph(ShaderGraph* graph_)
{
	/* proxies of equal socket types are bypassed before anything reads the graph */
	if (graph_) graph_->remove_proxy_nodes();
	// Without this check, setting the current graph again would delete it and keep the dead
	// pointer. Replacing the graph raises no flags, so tag_update has to follow.
	if (graph_ == graph) return;
	delete graph;
	delete graph_bump;
	graph = graph_;
	graph_bump = nullptr;
}

void Shader::tag_update(Scene* scene)
{
	need_update = true;
	scene->shader_manager->need_update = true;

	if (use_mis && has_surface_emission) scene->light_manager->need_update = true;

	bool prev_has_volume = has_volume;
	if (graph) {
		ShaderNode* output = graph->output();
		// A link into the output raises its flag at once; an unlinked input leaves the flag as it
		// was.
		if (output->input("Surface")->link) has_surface = true;
		if (output->input("Volume")->link) has_volume = true;
		if (output->input("Displacement")->link) has_displacement = true;
	}

	AttributeRequestSet prev_attributes = attributes;
	attributes.clear();
	if (graph) {
		for (ShaderNode* node : graph->nodes) node->attributes(this, &attributes);
	}
	// Compared with the set from before the rebuild, so the meshes are marked only when the
	// requested attributes changed.
	if (attributes.modified(prev_attributes)) {
		need_update_attributes = true;
		scene->mesh_manager->need_update = true;
	}

	if (has_volume != prev_has_volume) {
		scene->mesh_manager->need_flags_update = true;
		scene->object_manager->need_flags_update = true;
	}
}

void Shader::tag_used(Scene* scene)
{
	// used still holds the answer of the last device_update_shaders_used, so a shader already
	// counted there causes no new update.
	if (!used) {
		need_update = true;
		scene->shader_manager->need_update = true;
	}
}

/* Shader Manager */

ShaderManager::ShaderManager() : need_update(true), beckmann_table_offset((size_t)TABLE_OFFSET_INVALID) {}

ShaderManager::~ShaderManager() {}

ShaderManager* ShaderManager::create(Scene* scene, int /*shading_system*/)
{
	ShaderManager* manager = new SVMShaderManager();
	// While the Scene constructor runs this, scene->shader_manager is still null, so add_default
	// must not call Shader::tag_update.
	add_default(scene);
	return manager;
}

// Each slot is a pointer to a Scene member, so one loop both builds a shader and stores it in its
// default field. The background and empty shaders get a graph with nothing linked to the output.
// The scene owns the shaders through its list and deletes them in free_memory.
void ShaderManager::add_default(Scene* scene)
{
	struct {
		const char* name;
		Shader* Scene::*slot;
	} defaults[] = {
	    {"default_surface", &Scene::default_surface},
	    {"default_light", &Scene::default_light},
	    {"default_background", &Scene::default_background},
	    {"default_empty", &Scene::default_empty},
	};

	for (const auto& d : defaults) {
		Shader* shader = new Shader();
		shader->name = ustring(d.name);
		ShaderGraph* graph = new ShaderGraph();
		if (d.slot == &Scene::default_surface) {
			DiffuseBsdfNode* diffuse = new DiffuseBsdfNode();
			diffuse->input("Color")->value = make_float3(0.8f, 0.8f, 0.8f);
			graph->add(diffuse);
			graph->connect(diffuse->output("BSDF"), graph->output()->input("Surface"));
		}
		else if (d.slot == &Scene::default_light) {
			EmissionNode* emission = new EmissionNode();
			emission->input("Color")->value = make_float3(0.8f, 0.8f, 0.8f);
			emission->input("Strength")->value = make_float3(0.0f, 0.0f, 0.0f);
			graph->add(emission);
			graph->connect(emission->output("Emission"), graph->output()->input("Surface"));
		}
		shader->graph = graph;
		scene->shaders.push_back(shader);
		scene->*d.slot = shader;
	}
}

// The id counts two entries per shader, matching the two jump nodes in svm_nodes and the two flag
// pairs in "__shader_flag". Shader 3 gives 6, or 7 for a mesh whose displacement method is not
// DISPLACE_TRUE; the SHADER_ID bits are then ORed on top. The shader must already be numbered.
unsigned int ShaderManager::get_shader_id(Shader* shader, Mesh* mesh, bool smooth)
{
	/* get a shader id to pass to the kernel */
	unsigned int id = (unsigned int)shader->id * 2;

	/* index depends bump since this setting is not in the shader */
	if (mesh && mesh->displacement_method != Mesh::DISPLACE_TRUE) id += 1;
	/* smooth flag */
	if (smooth) id |= SHADER_ID_SMOOTH;

	/* default flags */
	id |= SHADER_ID_CAST_SHADOW | SHADER_ID_AREA_LIGHT;

	return id;
}

unsigned int ShaderManager::get_attribute_id(ustring name)
{
	/* get a unique id for each name, for SVM attribute lookup */
	auto it = attribute_ids.find(name);
	if (it != attribute_ids.end()) return it->second;

	// The first name gets 22, the second 23, and so on. The other overload returns the enum value
	// of a standard attribute, so those values have to stay below 22 for the two not to clash.
	unsigned int id = 22u + (unsigned int)attribute_ids.size();
	attribute_ids[name] = id;
	return id;
}

unsigned int ShaderManager::get_attribute_id(AttributeStandard std)
{
	return (unsigned int)std;
}

// Merges one graph into requested_features by maximum, OR and setting flags to true, so graphs can
// be merged in any order.
void ShaderManager::get_requested_graph_features(ShaderGraph* graph, DeviceRequestedFeatures* requested_features)
{
	for (ShaderNode* node : graph->nodes) {
		requested_features->max_nodes_group = std::max(requested_features->max_nodes_group, node->get_group());
		requested_features->nodes_features |= node->get_feature();
		if (node->special_kind == SPECIAL_CLOSURE) {
			int closure_type = node->get_closure_type();
			if (closure_type >= 43 && closure_type <= 45) requested_features->nodes_features |= FEATURE_VOLUME;
		}
		if (node->has_surface_bssrdf()) requested_features->use_subsurface = true;
	}
}

void ShaderManager::get_requested_features(Scene* scene, DeviceRequestedFeatures* requested_features)
{
	// Only these two fields are reset; use_subsurface and use_volume are raised but not lowered,
	// so the caller passes them in with their starting values.
	requested_features->max_nodes_group = NODE_GROUP_0;
	requested_features->nodes_features = 0;
	for (Shader* shader : scene->shaders) {
		if (shader->graph == nullptr) continue;
		get_requested_graph_features(shader->graph, requested_features);
		if (shader->graph_bump != nullptr) get_requested_graph_features(shader->graph_bump, requested_features);
		if (shader->graph->output()->input("Displacement")->link) requested_features->nodes_features |= FEATURE_BUMP;
		if (shader->has_volume) requested_features->use_volume = true;
	}
}

void ShaderManager::device_update_shaders_used(Scene* scene)
{
	int id = 0;
	// The whole list is cleared before marking starts, since meshes and lights can share a shader.
	// Ids follow list position, so removing a shader shifts those behind it and makes ids handed
	// out earlier stale.
	for (Shader* shader : scene->shaders) {
		shader->used = false;
		shader->id = id++;
	}

	Shader* defaults[] = {scene->default_surface, scene->default_light, scene->default_background,
	                      scene->default_empty};
	for (Shader* shader : defaults)
		if (shader) shader->used = true;
	if (scene->background && scene->background->shader) scene->background->shader->used = true;
	for (Mesh* mesh : scene->meshes)
		for (Shader* shader : mesh->used_shaders) shader->used = true;
	for (Light* light : scene->lights)
		if (light->shader) light->shader->used = true;
}

void ShaderManager::device_update_common(Device* device, DeviceScene* dscene, Scene* scene, Progress& /*progress*/)
{
	device->tex_free(dscene->shader_flag);
	dscene->shader_flag.clear();

	if (scene->shaders.empty()) return;

	// Four words per shader: flags and pass id for entry 2n, then the same pair for entry 2n + 1.
	// Shader 2 fills words 8 to 11.
	uint* shader_flag = dscene->shader_flag.resize(scene->shaders.size() * 4);
	bool has_volumes = false;
	bool has_transparent_shadow = false;

	size_t i = 0;
	for (Shader* shader : scene->shaders) {
		uint flag = 0;
		if (shader->use_mis) flag |= SHADER_FLAG_USE_MIS;
		if (shader->has_surface_transparent && shader->use_transparent_shadow) flag |= SHADER_FLAG_TRANSPARENT_SHADOW;
		if (shader->has_volume) {
			flag |= SHADER_FLAG_HAS_VOLUME;
			has_volumes = true;
			/* a volume lets shadow rays through */
			flag |= SHADER_FLAG_TRANSPARENT_SHADOW;
		}
		if (shader->has_volume && !shader->has_surface) flag |= SHADER_FLAG_ONLY_VOLUME;
		if (shader->heterogeneous_volume && shader->has_volume_spatial_varying)
			flag |= SHADER_FLAG_HETEROGENEOUS_VOLUME;
		if (shader->has_bssrdf_bump) flag |= SHADER_FLAG_BSSRDF_BUMP;
		if (shader->volume_sampling_method == 1)
			flag |= SHADER_FLAG_VOLUME_EQUIANGULAR;
		else if (shader->volume_sampling_method == 2)
			flag |= SHADER_FLAG_VOLUME_MIS;
		if (shader->volume_interpolation_method == 1) flag |= SHADER_FLAG_VOLUME_CUBIC;
		if (shader->graph_bump) flag |= SHADER_FLAG_HAS_BUMP;

		uint bump_flag = flag;
		if (shader->graph_bump) bump_flag |= SHADER_FLAG_BSSRDF_BUMP;
		// bump_flag contains every bit of flag, so this one test covers both entries.
		if (bump_flag & SHADER_FLAG_TRANSPARENT_SHADOW) has_transparent_shadow = true;

		shader_flag[i++] = flag;
		shader_flag[i++] = (uint)shader->pass_id;
		shader_flag[i++] = bump_flag;
		shader_flag[i++] = (uint)shader->pass_id;
	}

	device->tex_alloc("__shader_flag", dscene->shader_flag, INTERPOLATION_NONE, EXTENSION_REPEAT);

	// beckmann_table_ensure takes and releases the lock itself, and the mutex is not recursive, so
	// it is locked again only afterwards. free_memory may empty the table in between, hence the
	// second check.
	if (beckmann_table_offset == (size_t)TABLE_OFFSET_INVALID && beckmann_table_ensure()) {
		std::lock_guard<std::mutex> lock(lookup_table_lock);
		if (!beckmann_table.empty()) beckmann_table_offset = scene->lookup_tables->add_table(dscene, beckmann_table);
	}

	dscene->data.tables.beckmann_offset = (int)beckmann_table_offset;
	dscene->data.integrator.use_volumes = has_volumes ? 1 : 0;
	if (scene->integrator->transparent_shadows)
		dscene->data.integrator.transparent_shadows = has_transparent_shadow ? 1 : 0;
}

void ShaderManager::device_free_common(Device* device, DeviceScene* dscene, Scene* scene)
{
	scene->lookup_tables->remove_table(&beckmann_table_offset);
	device->tex_free(dscene->shader_flag);
	dscene->shader_flag.clear();
}

/* Beckmann table */

vector<float> ShaderManager::beckmann_table;
std::mutex ShaderManager::lookup_table_lock;

namespace {

std::atomic<int> beckmann_builds{0};

}  // namespace

namespace {

const int BECKMANN_SLOPE_X_STEPS = 512;
const int BECKMANN_SLOPE_Y_STEPS = 100;

/* The slopes x of the table's sums, and the Gaussian factor of every
 * (slope x, slope y) pair, the same in every row: taken once per table,
 * k-major so that a row's sums run over consecutive slopes x. */
struct BeckmannFactors {
	vector<float> slope_xs;
	vector<float> gauss;

	BeckmannFactors()
	    : slope_xs(BECKMANN_SLOPE_X_STEPS, 0.0f), gauss((size_t)BECKMANN_SLOPE_Y_STEPS * BECKMANN_SLOPE_X_STEPS, 0.0f)
	{
		// Entry 0 stays zero and is not used, as the sums start at j = 1. From there the slopes
		// run from about -5.98 up to 6.
		for (int j = 1; j < BECKMANN_SLOPE_X_STEPS; j++)
			slope_xs[j] = -6.0f + (float)j * (12.0f / (BECKMANN_SLOPE_X_STEPS - 1));
		for (int k = 0; k < BECKMANN_SLOPE_Y_STEPS; k++) {
			const float slope_y = -6.0f + (float)k * (12.0f / 99.0f);
			float* g = &gauss[(size_t)k * BECKMANN_SLOPE_X_STEPS];
			for (int j = 1; j < BECKMANN_SLOPE_X_STEPS; j++) {
				const float slope_x = slope_xs[j];
				g[j] = expf(-(slope_x * slope_x + slope_y * slope_y));
			}
		}
	}
};

/* Each row's sums add the same products in the same order as a sum per
 * slope x would, so the table is the same to the bit; the sums of
 * neighbouring slopes x are independent and go in vector lanes. */
void beckmann_table_rows(float* table, const BeckmannFactors& factors, int row_from, int row_to)
{
	const int DATA_TMP_SIZE = BECKMANN_SLOPE_X_STEPS;
	const int SLOPE_Y_STEPS = BECKMANN_SLOPE_Y_STEPS;
	vector<double> slope(DATA_TMP_SIZE, 0.0);
	vector<double> cdf(DATA_TMP_SIZE, 0.0);
	const vector<float>& slope_xs = factors.slope_xs;
	const vector<float>& gauss = factors.gauss;
	vector<float> weight(DATA_TMP_SIZE, 0.0f);
	vector<float> p(DATA_TMP_SIZE, 0.0f);

	for (int i = row_from; i < row_to; i++) {
		const float cos_theta = (float)i * (1.0f / (BECKMANN_TABLE_SIZE - 1));
		// The clamp keeps a cos_theta that rounds just above 1 from giving a NaN in the last row.
		const float sin_theta = sqrtf(std::max(0.0f, 1.0f - cos_theta * cos_theta));

		for (int j = 1; j < DATA_TMP_SIZE; j++) {
			// The clamp drops slopes with a negative weight. It also keeps the cdf from ever
			// falling, which the search below relies on.
			weight[j] = std::max(0.0f, cos_theta - slope_xs[j] * sin_theta);
			p[j] = 0.0f;
		}
		float* pj = p.data();
		const float* wj = weight.data();
		for (int k = 0; k < SLOPE_Y_STEPS; k++) {
			const float* g = &gauss[(size_t)k * DATA_TMP_SIZE];
			for (int j = 1; j < DATA_TMP_SIZE; j++) pj[j] += wj[j] * g[j];
		}

		slope[0] = -6.0;
		cdf[0] = 0.0;
		for (int j = 1; j < DATA_TMP_SIZE; j++) {
			slope[j] = (double)slope_xs[j];
			cdf[j] = cdf[j - 1] + (double)p[j];
		}

		// The total sits in the last entry, which is divided last, so the other entries are all
		// divided by the full total and the last becomes exactly 1.
		for (int j = 1; j < DATA_TMP_SIZE; j++) cdf[j] /= cdf[DATA_TMP_SIZE - 1];

		int index = 0;
		for (int u = 0; u < BECKMANN_TABLE_SIZE; u++) {
			// U runs from 0.0000001 to 0.9999999, so the last cdf entry, 1, is above it and the
			// search ends there at the latest. U grows with u, so index carries on from the
			// previous column and a row takes one pass over the cdf.
			const double U = 0.0000001 + (double)u * (0.9999998 / (BECKMANN_TABLE_SIZE - 1));
			while (index < DATA_TMP_SIZE - 1 && cdf[index] <= U) index++;
			if (index < 1) index = 1;
			// Interpolates between the two slopes around U. The previous cdf entry is at most U
			// and this one is above it, so the divisor is positive. With cdf values 0.25 and 0.75
			// and U = 0.375, t is 0.75: three quarters of the lower slope, one quarter of the
			// upper.
			const double t = (cdf[index] - U) / (cdf[index] - cdf[index - 1]);
			table[i * BECKMANN_TABLE_SIZE + u] = (float)(t * slope[index - 1] + (1.0 - t) * slope[index]);
		}
	}
}

}  // namespace

// Fills the rows from row_from up to but not including row_to. table points at the start of the
// whole table, not at row_from. Each call computes the factors anew, which beckmann_table_ensure
// avoids by sharing one set among its tasks.
void beckmann_table_rows(float* table, int row_from, int row_to)
{
	const BeckmannFactors factors;
	beckmann_table_rows(table, factors, row_from, row_to);
}

bool ShaderManager::beckmann_table_ensure()
{
	// Held for the whole build, so a second caller waits and then finds the table. The tasks must
	// not take this lock, or wait_work would never return.
	std::lock_guard<std::mutex> lock(lookup_table_lock);
	if (!beckmann_table.empty()) return true;

	/* Built aside and published only when every row is filled. */
	try {
		vector<float> table(BECKMANN_TABLE_SIZE * BECKMANN_TABLE_SIZE, 0.0f);
		float* data = table.data();
		const BeckmannFactors factors;
		const BeckmannFactors* shared = &factors;
		TaskPool pool;
		/* 8 tasks of 32 rows: a row takes about 10 microseconds, so more
		 * tasks would cost more in waking workers than they share out */
		for (int k = 0; k < 8; k++) {
			// Task 1 fills rows 32 to 63; the ranges do not overlap, so the tasks need no lock.
			// Together they cover 256 rows, so BECKMANN_TABLE_SIZE and this split must change
			// together. The captured pointers refer to locals of this block, which must outlive
			// the tasks: wait_work has to come before they go out of scope.
			pool.push([data, shared, k](int) { beckmann_table_rows(data, *shared, k * 32, (k + 1) * 32); });
		}
		pool.wait_work();
		std::string failure = pool.error_message();
		if (!failure.empty()) {
			fprintf(stderr, "Didovi: the Beckmann table could not be built (%s).\n", failure.c_str());
			// beckmann_table is still empty, so a later call tries again.
			return false;
		}
		beckmann_table.swap(table);
		beckmann_builds++;
		return true;
	}
	catch (const std::bad_alloc&) {
		fprintf(stderr, "Didovi: out of memory building the Beckmann table.\n");
		return false;
	}
}

// Drops the table shared by the managers; the next beckmann_table_ensure builds it again.
// beckmann_table_offset is not touched, so a manager with a valid offset does not ask for a
// rebuild.
void ShaderManager::free_memory()
{
	std::lock_guard<std::mutex> lock(lookup_table_lock);
	beckmann_table.free_memory();
}

int ShaderManager::beckmann_table_builds()
{
	return beckmann_builds.load();
}

/* SVM Shader Manager */

SVMShaderManager::SVMShaderManager() {}

SVMShaderManager::~SVMShaderManager() {}

void SVMShaderManager::reset(Scene* /*scene*/) {}

void SVMShaderManager::device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress)
{
	if (!need_update) return;

	verbose_log() << "Total " << scene->shaders.size() << " shaders.";

	/* test if we need to update */
	device_free(device, dscene, scene);

	/* kernel shader ids are indices into the scene's shader list */
	device_update_shaders_used(scene);

	vector<int4> svm_nodes;
	// The array starts with two jump nodes per shader, one for each id that get_shader_id can form
	// before its flag bits: with 5 shaders, nodes 0 to 9.
	svm_nodes.resize(scene->shaders.size() * 2, int4{(int)SVM_SHADER_JUMP, 0, 0, 0});

	for (Shader* shader : scene->shaders) {
		/* a cancelled update uploads nothing and stays pending */
		if (progress.get_cancel()) return;

		// Scene::device_update runs the lights after the shaders, so this flag takes effect in the
		// same pass.
		if (shader->use_mis && shader->has_surface_emission) scene->light_manager->need_update = true;

		SVMCompiler::Summary summary;
		SVMCompiler compiler(scene->shader_manager, scene->image_manager);
		compiler.is_background = (shader == scene->default_background);
		compiler.compile(scene, shader, svm_nodes, shader->id, &summary);

		/* An emptied section would render as if the shader had no surface
		 * (or volume, or displacement): fail the update instead. */
		if ((shader->graph && shader->graph->too_large) || (shader->graph_bump && shader->graph_bump->too_large)) {
			progress.set_error(string_printf("Shader \"%s\" is too large to compile",
			                                 shader->name.c_str() ? shader->name.c_str() : ""));
			// need_update stays set, and the device is left without a node array, since
			// device_free removed the old one above.
			return;
		}
		if (compiler.passes_out_of_stack != 0) {
			progress.set_error(string_printf("Shader \"%s\" is too big for the shading stack",
			                                 shader->name.c_str() ? shader->name.c_str() : ""));
			return;
		}

		verbose_log() << "Compilation summary:\n"
		              << "Shader name: " << shader->name << "\n"
		              << summary.full_report();
	}

	/* A refused program means a compiler fault: never hand it to the kernel. */
	const char* refusal = nullptr;
	static_assert(sizeof(int4) == sizeof(uint4), "node words are four 32-bit components");
	std::vector<uint4> words(svm_nodes.size());
	if (!words.empty()) std::memcpy(words.data(), svm_nodes.data(), words.size() * sizeof(uint4));
	if (!svm_validate_program(words.data(), words.size(), (int)scene->shaders.size(), &refusal)) {
		progress.set_error(string_printf("The compiled shader program was refused (%s)", refusal ? refusal : ""));
		return;
	}

	uint4* nodes = dscene->svm_nodes.resize(words.size());
	if (nodes && !words.empty()) std::memcpy(nodes, words.data(), words.size() * sizeof(uint4));
	device->tex_alloc("__svm_nodes", dscene->svm_nodes, INTERPOLATION_NONE, EXTENSION_REPEAT);

	// The 256-entry permutation is stored twice, so an index up to 511 needs no wrapping:
	// noise[300] equals noise[44].
	int* noise = dscene->tr_noise.resize(512);
	for (int i = 0; i < 256; i++) {
		noise[i] = tr_noise_permutation[i];
		noise[i + 256] = tr_noise_permutation[i];
	}
	device->tex_alloc("__tr_noise", dscene->tr_noise, INTERPOLATION_NONE, EXTENSION_REPEAT);

	float* noise1d = dscene->tr_noise1d.resize(TR_NOISE1D_SIZE);
	shader_noise1d_fill(noise1d, TR_NOISE1D_SIZE);
	device->tex_alloc("__tr_noise1d", dscene->tr_noise1d, INTERPOLATION_NONE, EXTENSION_REPEAT);

	// Cleared only once the nodes are uploaded; the early returns above leave the shaders marked.
	for (Shader* shader : scene->shaders) shader->need_update = false;

	device_update_common(device, dscene, scene, progress);

	need_update = false;
}

void SVMShaderManager::device_free(Device* device, DeviceScene* dscene, Scene* scene)
{
	device_free_common(device, dscene, scene);

	device->tex_free(dscene->tr_noise);
	dscene->tr_noise.clear();
	device->tex_free(dscene->tr_noise1d);
	dscene->tr_noise1d.clear();
	device->tex_free(dscene->svm_nodes);
	dscene->svm_nodes.clear();
}

void shader_noise1d_fill(float* table, int count)
{
	/* A private generator: the scanline engine's process-wide sequence is
	 * never reseeded by a shader update. */
	Sfmt19937 generator;
	// The fixed seed gives the same table on every update.
	generator.init_gen_rand(1);
	for (int i = 0; i < count; i++) table[i] = generator.random_float();
}

}  // namespace zav
