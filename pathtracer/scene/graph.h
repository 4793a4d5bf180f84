#pragma once

// Shader graphs: the sockets, the node base and the graph container of a
// path-tracer material. A graph is a directed graph of shader nodes whose
// first node is always its output node; linking sockets of different types
// inserts a convert node.

#include <cstring>
#include <list>
#include <map>
#include <set>

#include "scene/node_enum.h"
#include "util/util_types.h"
#include "util/util_vector.h"

namespace zav {

class AttributeRequestSet;
class OSLCompiler;
class Scene;
class Shader;
class ShaderGraph;
class ShaderNode;
class ShaderOutput;
class SVMCompiler;

enum ShaderSocketType : int {
	SOCKET_FLOAT = 1,
	SOCKET_INT = 2,
	SOCKET_COLOR = 3,
	SOCKET_VECTOR = 4,
	SOCKET_POINT = 5,
	SOCKET_NORMAL = 6,
	SOCKET_CLOSURE = 7,
	SOCKET_STRING = 8,
};

inline bool shader_socket_type_valid(int type)
{
	return type >= SOCKET_FLOAT && type <= SOCKET_STRING;
}

// Which back end an input matters to.
enum ShaderUsage : int {
	USAGE_SVM = 1,
	USAGE_OSL = 2,
	USAGE_ALL = 3,
};

enum ShaderBumpRole : int {
	BUMP_NONE = 0,
	BUMP_CENTER = 1,
	BUMP_DX = 2,
	BUMP_DY = 3,
};

enum ShaderNodeSpecialKind : int {
	SPECIAL_NONE = 0,
	SPECIAL_PROXY = 1,
	SPECIAL_AUTOCONVERT = 2,
	SPECIAL_GEOMETRY = 3,
	SPECIAL_SCRIPT = 4,
	SPECIAL_IMAGE_SLOT = 5,
	SPECIAL_CLOSURE = 6,
	SPECIAL_COMBINE_CLOSURE = 7,
	SPECIAL_OUTPUT = 8,
	SPECIAL_BUMP = 9,
};

enum ShaderNodeGroup : int {
	NODE_GROUP_0 = 0,
	NODE_GROUP_1 = 1,
	NODE_GROUP_2 = 2,
	NODE_GROUP_3 = 3,
};

enum ShaderNodeFeature : int {
	FEATURE_VOLUME = 1,
	FEATURE_HAIR = 2,
	FEATURE_BUMP = 4,
};

// A two-way option table: names of an option to the numbers the kernel
// reads, and back. Every table is filled once, on the first read of any
// table (shader_enums_init), and is read-only afterwards.
class ShaderEnum {
public:
	struct NameLess {
		bool operator()(ustring a, ustring b) const
		{
			if (a == b) return false;
			const char* x = a.c_str() ? a.c_str() : "";
			const char* y = b.c_str() ? b.c_str() : "";
			return std::strcmp(x, y) < 0;
		}
	};

	// A later insert of the same name or value overwrites that entry.
	void insert(const char* x, int y);

	bool exists(ustring x) const;
	bool exists(int y) const;

	// The value of a name; 0 for a name the table does not hold.
	int operator[](ustring x) const;
	int operator[](const char* x) const { return (*this)[ustring(x)]; }
	// The name of a value; the empty name for a value the table does not hold.
	ustring operator[](int y) const;

	// The name side, ordered by the bytes of the names.
	const std::map<ustring, int, NameLess>& names() const;
	size_t size() const;

	std::map<ustring, int, NameLess> left;
	std::map<int, ustring> right;
};

// Fills every option table, once per process.
void shader_enums_init();

class ShaderInput {
public:
	enum DefaultValue {
		DEFAULT_GENERATED = 0,
		DEFAULT_UV = 1,
		DEFAULT_INCOMING = 2,
		DEFAULT_NORMAL = 3,
		DEFAULT_POSITION = 4,
		DEFAULT_TANGENT = 5,
		DEFAULT_NONE = 6,
	};

	ShaderInput(ShaderNode* parent, const char* name, ShaderSocketType type);

	const char* name; /* not copied: literals or interned strings */
	ShaderSocketType type;
	ShaderNode* parent;
	ShaderOutput* link;
	DefaultValue default_kind;
	float3 value;
	ustring value_text;
	int stack_slot;
	int usage_flags;
};

class ShaderOutput {
public:
	ShaderOutput(ShaderNode* parent, const char* name, ShaderSocketType type);

	const char* name;
	ShaderNode* parent;
	ShaderSocketType type;
	vector<ShaderInput*> links; /* in the order they were connected */
	int stack_slot;
};

// The base of every shader node. A node owns its sockets; the graph it was
// added to owns the node.
class ShaderNode {
public:
	explicit ShaderNode(const char* name);
	virtual ~ShaderNode();

	// A member-wise copy whose socket lists are empty: the graph copy gives
	// it sockets of its own.
	virtual ShaderNode* clone() const = 0;

	virtual void attributes(Shader* shader, AttributeRequestSet* attributes);
	virtual void compile(SVMCompiler& compiler) = 0;
	virtual void compile(OSLCompiler& compiler) = 0;

	// True when the node was replaced: by the constant written to
	// optimized_value, or by relinking its output elsewhere.
	virtual bool constant_fold(ShaderGraph* /*graph*/, ShaderOutput* /*socket*/, float3* /*optimized_value*/)
	{
		return false;
	}
	virtual void simplify_settings(Scene* /*scene*/) {}

	virtual bool has_surface_emission() { return false; }
	virtual bool has_surface_transparent() { return false; }
	virtual bool has_surface_bssrdf() { return false; }
	virtual bool has_bssrdf_bump() { return false; }
	virtual bool has_spatial_varying() { return false; }
	virtual bool has_object_dependency() { return false; }
	virtual bool has_integrator_dependency() { return false; }

	virtual int get_group() { return NODE_GROUP_0; }
	virtual int get_feature() { return bump_role != BUMP_NONE ? FEATURE_BUMP : 0; }
	virtual int get_closure_type() { return 0; }

	virtual bool equals(const ShaderNode* other) const
	{
		return name == other->name && bump_role == other->bump_role;
	}

	// The first socket of that name, or none.
	ShaderInput* input(const char* name);
	ShaderOutput* output(const char* name);

	ShaderInput* add_input(const char* name, ShaderSocketType type, float value = 0.0f, int usage = USAGE_ALL);
	ShaderInput* add_input(const char* name, ShaderSocketType type, float3 value, int usage = USAGE_ALL);
	ShaderInput* add_input(const char* name, ShaderSocketType type, ShaderInput::DefaultValue kind,
	                       int usage = USAGE_ALL);
	ShaderOutput* add_output(const char* name, ShaderSocketType type);

	vector<ShaderInput*> inputs;
	vector<ShaderOutput*> outputs;
	ustring name;
	int id;
	ShaderBumpRole bump_role;
	ShaderNodeSpecialKind special_kind;

	// Set while a graph owns the node; a second graph may not take it.
	bool in_graph;

protected:
	ShaderNode(const ShaderNode&) = default;
	ShaderNode& operator=(const ShaderNode&) = delete;

	// For clone(): forget the source's sockets and graph.
	template<typename T>
	static T* clone_node(const T* node)
	{
		T* copy = new T(*node);
		copy->inputs.clear();
		copy->outputs.clear();
		copy->in_graph = false;
		return copy;
	}
};

// Orders nodes by id, so that sets and maps of nodes iterate in id order.
struct ShaderNodeIDComparator {
	bool operator()(const ShaderNode* a, const ShaderNode* b) const { return a->id < b->id; }
};

typedef std::set<ShaderNode*, ShaderNodeIDComparator> ShaderNodeSet;
typedef std::map<ShaderNode*, ShaderNode*, ShaderNodeIDComparator> ShaderNodeMap;

// A graph of shader nodes; a new graph holds only its output node (id 0).
class ShaderGraph {
public:
	ShaderGraph();
	~ShaderGraph();

	ShaderGraph(const ShaderGraph&) = delete;
	ShaderGraph& operator=(const ShaderGraph&) = delete;

	// Takes the node and gives it the next id. A node that already belongs
	// to a graph (or none) is refused: the message goes to standard error
	// and nothing changes.
	ShaderNode* add(ShaderNode* node);
	ShaderNode* output() const { return nodes.front(); }

	void connect(ShaderOutput* from, ShaderInput* to);
	void disconnect(ShaderInput* to);
	// Moves every reader of from to to (or leaves them unlinked) and
	// unlinks the inputs of node.
	void relink(ShaderNode* node, ShaderOutput* from, ShaderOutput* to);

	// Clones of nodes (not added to any graph) with their links among
	// themselves; old to new in nodes_map.
	void copy_nodes(ShaderNodeSet& nodes, ShaderNodeMap& nodes_map);
	// A deep copy, owned by the caller, never finalised.
	ShaderGraph* copy();

	void clear_nodes();

	// Closure slots the graph can produce.
	int get_num_closures();

	/* Finalisation: folds, cleans and rewrites the graph once, before the
	 * SVM compiler reads it. A finalised graph only has its node settings
	 * simplified again when simplify is set. */
	void finalize(Scene* scene, bool do_bump = false, bool do_osl = false, bool do_simplify = false);

	// Bypasses proxy convert nodes; a proxy holding a constant hands it to
	// its readers.
	void remove_proxy_nodes();

	// Every node upstream of input, added to dependencies.
	void find_dependencies(ShaderNodeSet& dependencies, ShaderInput* input);

	/* The passes of finalize, in their order. */
	void clean(Scene* scene);
	void constant_fold();
	void simplify_settings(Scene* scene);
	void deduplicate_nodes();
	// Depth-first walk from node toward its producers that cuts every link
	// closing a cycle. visited and on_stack hold one flag per node id.
	void break_didovi(ShaderNode* node, std::vector<bool>& visited, std::vector<bool>& on_stack);
	void default_inputs(bool do_osl);
	void refine_bump_nodes();
	void bump_from_displacement();
	// Gives every closure under node its share of the closure mix as an
	// explicit weight; weight_out is none for weight 1.
	void transform_multi_closure(ShaderNode* node, ShaderOutput* weight_out, bool volume);

	// Records (once, with a message) that a rewrite stopped at the node limit.
	void graph_too_large();

#ifndef NDEBUG
	// Writes the graph as Graphviz text, for debugging. The file must lie
	// under the temporary folder; any other path is refused with a message.
	void dump_graph(const char* filename);
#endif

	std::list<ShaderNode*> nodes;
	uint64_t next_node_id;
	bool is_finalized;
	// Set when the bump or closure rewrites stopped at the node limit: the
	// graph then does not compute what it describes.
	bool too_large;

private:
	// Combiner visits of the closure-weight rewrite, which walks every path.
	size_t closure_steps = 0;
};

// Bump copies multiply and closure weights add a node per path through
// shared closures: past this many nodes, or this many combiner visits, the
// rewrites stop.
enum { SHADER_GRAPH_MAX_NODES = 1 << 16, SHADER_GRAPH_MAX_STEPS = 1 << 20 };

}  // namespace zav
