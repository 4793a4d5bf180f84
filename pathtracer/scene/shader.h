#pragma once

// Shaders (path-tracer materials) and the manager that looks after the
// shaders of a scene: the four default shaders, kernel shader ids, the
// per-shader flag table, the Beckmann sampling table, attribute ids and
// the kernel features the shaders need, and the SVM manager that compiles
// the graphs and uploads the programs.

#include <list>
#include <unordered_map>

#include <atomic>
#include <mutex>

#include "scene/attribute.h"
#include "scene/graph.h"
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

/* Bits of a shader's words in "__shader_flag". */
enum ShaderFlag : unsigned int {
	SHADER_FLAG_USE_MIS = (1u << 10),
	SHADER_FLAG_TRANSPARENT_SHADOW = (1u << 11),
	SHADER_FLAG_HAS_VOLUME = (1u << 12),
	SHADER_FLAG_ONLY_VOLUME = (1u << 13),
	SHADER_FLAG_HETEROGENEOUS_VOLUME = (1u << 14),
	SHADER_FLAG_BSSRDF_BUMP = (1u << 15),
	SHADER_FLAG_VOLUME_EQUIANGULAR = (1u << 16),
	SHADER_FLAG_VOLUME_MIS = (1u << 17),
	SHADER_FLAG_VOLUME_CUBIC = (1u << 18),
	SHADER_FLAG_HAS_BUMP = (1u << 19),
};

// The Beckmann table: rows for cos theta = r / 255, columns for the random
// number of the visible slope sampling.
enum { BECKMANN_TABLE_SIZE = 256 };

// Fills rows [row_from, row_to) of a BECKMANN_TABLE_SIZE^2 table.
void beckmann_table_rows(float* table, int row_from, int row_to);

// Entries of "__tr_noise1d".
enum { TR_NOISE1D_SIZE = 65536 };

// The first count values of the scanline engine's random sequence after
// seeding it with 1 (each in [0, 1]), drawn from a private generator.
void shader_noise1d_fill(float* table, int count);

class Shader : public Node {
public:
	NODE_DECLARE

	Shader();
	~Shader();

	// Takes the graph (deleting the old one and its bump copy).
	void set_graph(ShaderGraph* graph);
	// Records a change of the graph or the settings: presence flags,
	// attribute requests and the managers that must update.
	void tag_update(Scene* scene);
	void tag_used(Scene* scene);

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
	void get_requested_graph_features(ShaderGraph* graph, DeviceRequestedFeatures* requested_features);

	// Numbers the shaders by their place in the scene and marks the used ones.
	void device_update_shaders_used(Scene* scene);
	// Publishes "__shader_flag", adds the Beckmann table to the lookup
	// tables and fills the shader fields of the kernel constants.
	void device_update_common(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_free_common(Device* device, DeviceScene* dscene, Scene* scene);

	// Releases the process-wide Beckmann table; the next update builds it again.
	static void free_memory();
	// How many times the Beckmann table was built in this process.
	static int beckmann_table_builds();

	bool need_update;

protected:
	ShaderManager();

	std::unordered_map<ustring, unsigned int, ustringHash> attribute_ids;
	size_t beckmann_table_offset;

	// Builds the table under the process-wide lock unless it is there;
	// false (with a message) when it could not be built.
	static bool beckmann_table_ensure();

	static vector<float> beckmann_table;
	static std::mutex lookup_table_lock;
};

class SVMShaderManager : public ShaderManager {
public:
	SVMShaderManager();
	~SVMShaderManager();

	void reset(Scene* scene) override;

	// Compiles every shader into "__svm_nodes" (behind two entry words per
	// shader), uploads "__tr_noise" and "__tr_noise1d", then the common
	// shader data. A cancelled update, a shader that does not fit the
	// shading stack or grew past the graph limit, and a program the kernel's
	// check refuses upload nothing (the last three set the progress error)
	// and leave need_update raised.
	void device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress) override;
	void device_free(Device* device, DeviceScene* dscene, Scene* scene) override;
};

}  // namespace zav
