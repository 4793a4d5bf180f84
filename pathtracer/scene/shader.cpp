#include "scene/shader.h"

#include <algorithm>

#include "device/device.h"

#include "scene/scene.h"
#include "scene/mesh.h"

namespace zav {

/* Shader Graph */

ShaderGraph::ShaderGraph()
{
	nodes.push_back(new ShaderNode("output"));
}

ShaderGraph::~ShaderGraph()
{
	for (ShaderNode* node : nodes) delete node;
}

int ShaderGraph::get_num_closures()
{
	int num_closures = 0;
	for (ShaderNode* node : nodes) {
		int closure_type = node->get_closure_type();
		if (closure_type == 0)
			continue;
		else if (closure_type >= 36 && closure_type <= 38) /* BSSRDF closures */
			num_closures += 3;
		else if (closure_type >= 29 && closure_type <= 31) /* glass closures */
			num_closures += 2;
		else
			num_closures += 1;
	}
	return num_closures;
}

/* Shader */

NODE_DEFINE(Shader)
{
	NodeType* type = NodeType::add("shader", create);

	SOCKET_BOOLEAN(use_mis, "Use MIS", true);
	SOCKET_BOOLEAN(use_transparent_shadow, "Use Transparent Shadow", true);
	SOCKET_BOOLEAN(heterogeneous_volume, "Heterogeneous Volume", true);

	static NodeEnum volume_sampling_method_enum;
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

	id = -1;
	used = false;
}

Shader::~Shader()
{
	delete graph;
	delete graph_bump;
}

/* Shader Manager */

ShaderManager::ShaderManager() : need_update(true) {}

ShaderManager::~ShaderManager() {}

ShaderManager* ShaderManager::create(Scene* scene, int /*shading_system*/)
{
	ShaderManager* manager = new SVMShaderManager();
	add_default(scene);
	return manager;
}

void ShaderManager::add_default(Scene* scene)
{
	// The surface and light graphs get their BSDF and emission nodes with the
	// node classes of the shader graph.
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
		shader->graph = new ShaderGraph();
		scene->shaders.push_back(shader);
		scene->*d.slot = shader;
	}
}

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

	unsigned int id = 22u + (unsigned int)attribute_ids.size();
	attribute_ids[name] = id;
	return id;
}

unsigned int ShaderManager::get_attribute_id(AttributeStandard std)
{
	return (unsigned int)std;
}

namespace {

void requested_features_of_graph(ShaderGraph* graph, DeviceRequestedFeatures* requested_features)
{
	for (ShaderNode* node : graph->nodes) {
		requested_features->max_nodes_group = std::max(requested_features->max_nodes_group, node->get_group());
		requested_features->nodes_features |= node->get_feature();
		if (node->special_type == 6) {
			int closure_type = node->get_closure_type();
			if (closure_type == 43 || closure_type == 44 || closure_type == 45)
				requested_features->nodes_features |= 1;
		}
		if (node->has_surface_bssrdf()) requested_features->use_subsurface = true;
	}
}

}  // namespace

void ShaderManager::get_requested_features(Scene* scene, DeviceRequestedFeatures* requested_features)
{
	requested_features->max_nodes_group = 0;
	requested_features->nodes_features = 0;
	for (Shader* shader : scene->shaders) {
		requested_features_of_graph(shader->graph, requested_features);
		if (shader->graph_bump != nullptr) requested_features_of_graph(shader->graph_bump, requested_features);
		if (shader->has_volume) requested_features->use_volume = true;
	}
}

/* SVM Shader Manager */

SVMShaderManager::SVMShaderManager() {}

SVMShaderManager::~SVMShaderManager() {}

void SVMShaderManager::reset(Scene* /*scene*/) {}

void SVMShaderManager::device_update(Device* /*device*/, DeviceScene* /*dscene*/, Scene* scene,
                                     Progress& /*progress*/)
{
	if (!need_update) return;

	/* kernel shader ids are indices into the scene's shader list */
	int id = 0;
	for (Shader* shader : scene->shaders) shader->id = id++;

	// Compiling the graphs and uploading the node programs joins here with
	// the compiler; until then there is nothing to upload.
	need_update = false;
}

void SVMShaderManager::device_free(Device* /*device*/, DeviceScene* /*dscene*/, Scene* /*scene*/) {}

}  // namespace zav
