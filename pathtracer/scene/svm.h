#pragma once

// The compiler from shader graphs to programs of the shading virtual
// machine: node words, the 255-word value stack with first-fit allocation,
// and constant loads. Node compile members emit their words through it.
// The OSL compiler interface exists so node classes keep their OSL
// compile members; every operation of it does nothing.

#include <unordered_map>

#include "kernel/svm/svm.h"
#include "scene/attribute.h"
#include "scene/graph.h"
#include "util/util_array.h"
#include "util/util_string.h"
#include "util/util_transform.h"

namespace zav {

class ImageManager;
class Shader;
class ShaderManager;

// The integer constant of an int input: truncated toward zero, saturated
// at the ends of the 32-bit range, 0 for NaN.
inline int svm_int_constant(float f)
{
	if (f != f) return 0;
	if (f >= 2147483647.0f) return 2147483647;
	if (f <= -2147483648.0f) return (-2147483647 - 1);
	return (int)f;
}

class SVMCompiler {
public:
	// Statistics of one compile().
	struct Summary {
		Summary();

		// The report as twelve lines of text.
		string full_report() const;

		int num_svm_nodes;
		int peak_stack_usage;
		double time_finalize;
		double time_bump_finalize;
		double time_surface;
		double time_bump;
		double time_volume;
		double time_displacement;
		double time_total;
	};

	SVMCompiler(ShaderManager* shader_manager, ImageManager* image_manager);

	// Finalises the shader's graphs and appends its sections to global_svm_nodes;
	// fills its two entry words at 2 x index and 2 x index + 1, which must exist.
	void compile(Scene* scene, Shader* shader, vector<int4>& global_svm_nodes, int index, Summary* summary = nullptr);
	// One section: the words of the graph for one shader type, then the end word.
	void compile_type(Shader* shader, ShaderGraph* graph, ShaderType type);

	/* Words. */
	void add_node(ShaderNodeType type, int a = 0, int b = 0, int c = 0);
	void add_node(ShaderNodeType type, const float3& f);
	void add_node(int a, int b, int c, int d);
	void add_node(const float4& f);
	uint encode_uchar4(uint x, uint y = 0, uint z = 0, uint w = 0);

	/* Stack. */
	int stack_size(ShaderSocketType type);
	int stack_find_offset(ShaderSocketType type);
	void stack_clear_offset(ShaderSocketType type, int offset);
	int stack_assign(ShaderInput* input);
	int stack_assign(ShaderOutput* output);
	int stack_assign_if_linked(ShaderInput* input);
	int stack_assign_if_linked(ShaderOutput* output);
	void stack_link(ShaderInput* input, ShaderOutput* output);

	/* Attribute ids, from the shader manager. */
	uint attribute(ustring name);
	uint attribute(AttributeStandard std);

	/* Graph walking. */
	// Inputs the dependency searches do not follow: in the displacement
	// pass, links from bump nodes.
	bool node_skip_input(ShaderNode* node, ShaderInput* input);
	void find_dependencies(ShaderNodeSet& dependencies, const ShaderNodeSet& done, ShaderInput* input,
	                       ShaderNode* skip_node = nullptr);

	// Working state of one closure-tree compilation.
	struct CompilerState {
		explicit CompilerState(ShaderGraph* graph);

		ShaderNodeSet nodes_done;
		ShaderNodeSet closures_done;
		// One flag per node id.
		vector<bool> node_done_flags;

		// The nodes each mix of a linked factor emits before its jumps,
		// worked out once for the whole closure tree (see plan_shared);
		// empty when the tree is not one the plan covers, and every mix
		// then searches its branches itself.
		bool planned = false;
		std::unordered_map<const ShaderNode*, vector<ShaderNode*>> shared_at;
		void plan_shared(ShaderGraph* graph, ShaderNode* root);
	};

	// Off: every mix searches its branches for the nodes they share, as
	// the plan does at once (kept to check the two against each other).
	static bool plan_shared_nodes;

	void generate_node(ShaderNode* node, ShaderNodeSet& done);
	void generate_svm_nodes(const ShaderNodeSet& nodes, CompilerState* state);
	void generate_closure_node(ShaderNode* node, CompilerState* state);
	void generated_shared_closure_nodes(ShaderNode* root_node, ShaderNode* node, CompilerState* state,
	                                    const ShaderNodeSet& shared);
	void generate_multi_closure(ShaderNode* root_node, ShaderNode* node, CompilerState* state);
	void stack_clear_users(ShaderNode* node, ShaderNodeSet& done);
	void stack_clear_temporary(ShaderNode* node);

	ImageManager* image_manager;
	ShaderManager* shader_manager;
	bool is_background;
	vector<int4> pass_nodes;
	ShaderType current_type;
	Shader* current_shader;
	ShaderGraph* current_graph;
	int stack_users[SVM_STACK_SIZE];
	int peak_stack_usage;
	int mix_weight_offset;
	bool out_of_stack_space;
	// Passes of the last compile() that ran out of stack and were emptied:
	// such a shader cannot render as its graph says.
	int passes_out_of_stack;
};

// The OSL back end is not built in; node OSL compile members call these,
// which do nothing.
class OSLCompiler {
public:
	void add(ShaderNode*, const char*, bool = false) {}
	void parameter(const char*, float) {}
	void parameter_color(const char*, float3) {}
	void parameter_vector(const char*, float3) {}
	void parameter_point(const char*, float3) {}
	void parameter_normal(const char*, float3) {}
	void parameter(const char*, int) {}
	void parameter(const char*, const char*) {}
	void parameter(const char*, ustring) {}
	void parameter(const char*, const Transform&) {}
	void parameter_array(const char*, const float[], int) {}
	void parameter_color_array(const char*, const array<float3>&) {}
};

}  // namespace zav
