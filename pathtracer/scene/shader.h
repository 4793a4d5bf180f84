#pragma once

// Shaders (path-tracer materials) and the manager that looks after the
// shaders of a scene: the four default shaders, kernel shader ids and
// attribute ids. Compilation of the graphs comes with the SVM compiler.

#include <list>
#include <unordered_map>

#include "scene/attribute.h"
#include "scene/node.h"

namespace zav {

class Device;
class DeviceRequestedFeatures;
class DeviceScene;
class Mesh;
class Progress;
class Scene;

/* Bits of the kernel shader id besides 2 x shader id (+1 for the bump
 * variant). */
enum ShaderIdFlag : unsigned int {
	SHADER_ID_AREA_LIGHT = (1u << 29),
	SHADER_ID_CAST_SHADOW = (1u << 30),
	SHADER_ID_SMOOTH = (1u << 31),
	SHADER_ID_MASK = ~(SHADER_ID_AREA_LIGHT | SHADER_ID_CAST_SHADOW | SHADER_ID_SMOOTH),
};

class ShaderNode {
public:
	explicit ShaderNode(const char* name_) : name(name_), special_type(0), slot(-1) {}
	virtual ~ShaderNode() {}

	ustring name;
	int special_type; /* 5: an image texture node holding an image slot */
	int slot;         /* the image manager's flat slot, -1 when none */

	/* what the node asks of the kernel */
	virtual int get_group() { return 0; }
	virtual int get_feature() { return 0; }
	/* the closure the node makes, 0 for none */
	virtual int get_closure_type() { return 0; }
	virtual bool has_surface_bssrdf() { return false; }
};

// A graph of shader nodes; an empty graph holds only its output node.
class ShaderGraph {
public:
	ShaderGraph();
	~ShaderGraph();

	ShaderGraph(const ShaderGraph&) = delete;
	ShaderGraph& operator=(const ShaderGraph&) = delete;

	ShaderNode* output() const { return nodes.front(); }

	// Closure slots the graph can produce.
	int get_num_closures();

	std::list<ShaderNode*> nodes;
};

class Shader : public Node {
public:
	NODE_DECLARE

	Shader();
	~Shader();

	int pass_id;

	/* owned graphs; the bump graph is null when absent */
	ShaderGraph* graph;
	ShaderGraph* graph_bump;

	/* sockets */
	bool use_mis;
	bool use_transparent_shadow;
	bool heterogeneous_volume;
	int volume_sampling_method;
	int volume_interpolation_method;

	bool need_update;
	bool need_update_attributes;

	/* the attributes the shader's nodes read */
	AttributeRequestSet attributes;

	/* what the compiled graph holds */
	bool has_surface;
	bool has_surface_emission;
	bool has_surface_transparent;
	bool has_volume;
	bool has_displacement;
	bool has_surface_bssrdf;
	bool has_bssrdf_bump;
	bool has_surface_spatial_varying;
	bool has_volume_spatial_varying;
	bool has_object_dependency;
	bool has_integrator_dependency;

	int id; /* index among the scene's shaders, -1 before the first update */
	bool used;
};

class ShaderManager {
public:
	// The shader manager of this system (SVM) with the four default shaders
	// added to the scene; shading_system is not used.
	static ShaderManager* create(Scene* scene, int shading_system);
	virtual ~ShaderManager();

	virtual void reset(Scene* scene) = 0;
	virtual bool use_osl() { return false; }

	virtual void device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress) = 0;
	virtual void device_free(Device* device, DeviceScene* dscene, Scene* scene) = 0;

	// Appends "default_surface", "default_light", "default_background" and
	// "default_empty" to the scene's shaders and its default slots.
	static void add_default(Scene* scene);

	// The kernel shader word of shader on mesh (or none).
	unsigned int get_shader_id(Shader* shader, Mesh* mesh = nullptr, bool smooth = false);

	// Named attributes are numbered from 22 in order of first request;
	// standard attributes keep their numbers.
	unsigned int get_attribute_id(ustring name);
	unsigned int get_attribute_id(AttributeStandard std);

	// Node group, node features, subsurface and volume use of the scene's
	// shaders; other fields of requested_features keep their values.
	void get_requested_features(Scene* scene, DeviceRequestedFeatures* requested_features);

	bool need_update;

protected:
	ShaderManager();

	std::unordered_map<ustring, unsigned int, ustringHash> attribute_ids;
};

class SVMShaderManager : public ShaderManager {
public:
	SVMShaderManager();
	~SVMShaderManager();

	void reset(Scene* scene) override;

	void device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress) override;
	void device_free(Device* device, DeviceScene* dscene, Scene* scene) override;
};

}  // namespace zav
