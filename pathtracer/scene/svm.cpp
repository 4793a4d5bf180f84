#include "scene/svm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <queue>
#include <unordered_map>
#include <utility>

#include "scene/nodes.h"
#include "scene/shader.h"
#include "util/util_string.h"
#include "util/util_time.h"

namespace zav {

namespace {

int float_bits(float f)
{
	int i;
	std::memcpy(&i, &f, sizeof(i));
	return i;
}

}  // namespace

SVMCompiler::SVMCompiler(ShaderManager* shader_manager_, ImageManager* image_manager_)
    : image_manager(image_manager_),
      shader_manager(shader_manager_),
      is_background(false),
      current_type(SHADER_SURFACE),
      current_shader(nullptr),
      current_graph(nullptr),
      peak_stack_usage(0),
      mix_weight_offset(SVM_SLOT_NONE),
      out_of_stack_space(false),
      passes_out_of_stack(0)
{
	std::memset(stack_users, 0, sizeof(stack_users));
}

void SVMCompiler::add_node(ShaderNodeType type, int a, int b, int c)
{
	pass_nodes.push_back(int4{(int)type, a, b, c});
}

void SVMCompiler::add_node(ShaderNodeType type, const float3& f)
{
	pass_nodes.push_back(int4{(int)type, float_bits(f.x), float_bits(f.y), float_bits(f.z)});
}

void SVMCompiler::add_node(int a, int b, int c, int d)
{
	pass_nodes.push_back(int4{a, b, c, d});
}

void SVMCompiler::add_node(const float4& f)
{
	pass_nodes.push_back(int4{float_bits(f.x), float_bits(f.y), float_bits(f.z), float_bits(f.w)});
}

uint SVMCompiler::encode_uchar4(uint x, uint y, uint z, uint w)
{
	return x | (y << 8) | (z << 16) | (w << 24);
}

int SVMCompiler::stack_size(ShaderSocketType type)
{
	switch (type) {
		case SOCKET_FLOAT:
		case SOCKET_INT:
			return 1;
		case SOCKET_COLOR:
		case SOCKET_VECTOR:
		case SOCKET_POINT:
		case SOCKET_NORMAL:
			return 3;
		default:
			return 0;
	}
}

int SVMCompiler::stack_find_offset(ShaderSocketType type)
{
	int size = stack_size(type);
	/* closures and strings hold no stack words */
	if (size == 0) return 0;
	int num_unused = 0;

	for (int i = 0; i < SVM_STACK_SIZE; i++) {
		if (stack_users[i]) {
			num_unused = 0;
			continue;
		}
		num_unused++;
		if (num_unused == size) {
			int offset = i + 1 - size;
			if (i + 1 > peak_stack_usage) peak_stack_usage = i + 1;
			for (int j = offset; j <= i; j++) stack_users[j] = 1;
			return offset;
		}
	}

	if (!out_of_stack_space) {
		out_of_stack_space = true;
		const char* shader_name = (current_shader && current_shader->name.c_str()) ? current_shader->name.c_str() : "";
		fprintf(stderr, "Didovi: out of SVM stack space, shader \"%s\" too big.\n", shader_name);
	}
	return 0;
}

void SVMCompiler::stack_clear_offset(ShaderSocketType type, int offset)
{
	int size = stack_size(type);
	for (int i = 0; i < size && offset + i < SVM_STACK_SIZE; i++) stack_users[offset + i]--;
}

int SVMCompiler::stack_assign(ShaderInput* input)
{
	if (input->stack_slot != SVM_SLOT_NONE) return input->stack_slot;

	/* A producer that wrote nothing for this output (a script node, or a
	 * bump node the displacement pass skips) leaves no value to read: the
	 * input's own constant stands in, and slot 255 is never read. */
	if (input->link && input->link->stack_slot != SVM_SLOT_NONE) {
		input->stack_slot = input->link->stack_slot;
		return input->stack_slot;
	}

	int offset = stack_find_offset(input->type);
	input->stack_slot = offset;
	switch (input->type) {
		case SOCKET_FLOAT:
			add_node(SVM_VALUE_F, float_bits(input->value.x), offset, 0);
			break;
		case SOCKET_INT:
			add_node(SVM_VALUE_F, svm_int_constant(input->value.x), offset, 0);
			break;
		case SOCKET_COLOR:
		case SOCKET_VECTOR:
		case SOCKET_POINT:
		case SOCKET_NORMAL:
			add_node(SVM_VALUE_V, offset, 0, 0);
			add_node(SVM_VALUE_V, input->value);
			break;
		default:
			break;
	}
	return offset;
}

int SVMCompiler::stack_assign(ShaderOutput* output)
{
	if (output->stack_slot == SVM_SLOT_NONE) output->stack_slot = stack_find_offset(output->type);
	return output->stack_slot;
}

int SVMCompiler::stack_assign_if_linked(ShaderInput* input)
{
	return input->link ? stack_assign(input) : SVM_SLOT_NONE;
}

int SVMCompiler::stack_assign_if_linked(ShaderOutput* output)
{
	return output->links.empty() ? SVM_SLOT_NONE : stack_assign(output);
}

void SVMCompiler::stack_link(ShaderInput* input, ShaderOutput* output)
{
	if (output->stack_slot != SVM_SLOT_NONE || input->link == nullptr) return;
	output->stack_slot = input->link->stack_slot;
	if (output->stack_slot == SVM_SLOT_NONE) return;
	int size = stack_size(output->type);
	for (int i = 0; i < size && output->stack_slot + i < SVM_STACK_SIZE; i++) stack_users[output->stack_slot + i]++;
}

uint SVMCompiler::attribute(ustring name)
{
	/* without a manager no named attribute has an id */
	return shader_manager ? shader_manager->get_attribute_id(name) : 0u;
}

uint SVMCompiler::attribute(AttributeStandard std)
{
	return shader_manager ? shader_manager->get_attribute_id(std) : (uint)std;
}

/* Graph walking */

namespace {

bool node_flag(const vector<bool>& flags, const ShaderNode* node)
{
	return node->id >= 0 && (size_t)node->id < flags.size() && flags[(size_t)node->id];
}

void set_node_flag(vector<bool>& flags, const ShaderNode* node)
{
	if (node->id >= 0 && (size_t)node->id < flags.size()) flags[(size_t)node->id] = true;
}

void add_intersection(const ShaderNodeSet& a, const ShaderNodeSet& b, ShaderNodeSet& out)
{
	std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()),
	                      ShaderNodeIDComparator());
}

}  // namespace

SVMCompiler::CompilerState::CompilerState(ShaderGraph* graph)
{
	int max_id = 0;
	for (ShaderNode* node : graph->nodes) max_id = std::max(max_id, node->id);
	node_done_flags.resize((size_t)max_id + 1, false);
}

bool SVMCompiler::plan_shared_nodes = true;

/* A mix of a linked factor emits, before its jumps, the nodes not yet
 * generated that its two branches both need, or that one branch and the
 * rest of the tree need. Searching its branches for them costs as much as
 * the tree below it, so a long chain of such mixes cost its length
 * squared. For a graph without cycles whose closure tree is a tree (every
 * closure of it read once, by its mix or by the output, and mixes reading
 * only their factor and closures) the answer is known beforehand: number
 * the tree's closures in the order the walk enters them, and let a node's
 * readers be the closures that need it (a leaf through any input, a mix
 * through its factor), directly or through other nodes. A node is needed by
 * two branches of a mix exactly when the lowest closure above all its
 * readers is that mix; and a node first needed below a mix whose
 * lowest common closure lies above the mix is needed inside and outside
 * of it. With nodes once generated never needed again, a node is thus
 * emitted by the lowest common closure of its readers when that is a mix
 * of a linked factor, else by the highest such mix on the way from there
 * down to its first reader, else by its first reader itself. */
void SVMCompiler::CompilerState::plan_shared(ShaderGraph* graph, ShaderNode* root)
{
	const size_t count = node_done_flags.size();
	vector<ShaderNode*> by_id(count, nullptr);
	for (ShaderNode* node : graph->nodes) {
		if (node->id < 0 || by_id[(size_t)node->id]) return;
		by_id[(size_t)node->id] = node;
	}
	auto known = [&](const ShaderNode* node) {
		return node && node->id >= 0 && (size_t)node->id < count && by_id[(size_t)node->id] == node;
	};
	vector<int> readers(count, 0);
	for (ShaderNode* node : graph->nodes)
		for (ShaderInput* input : node->inputs) {
			if (input->link == nullptr) continue;
			if (!known(input->link->parent)) return;
			readers[(size_t)input->link->parent->id]++;
		}

	/* readers before the nodes they read; none left over: no cycle */
	vector<ShaderNode*> order;
	order.reserve(graph->nodes.size());
	{
		vector<int> unread(readers);
		for (ShaderNode* node : graph->nodes)
			if (unread[(size_t)node->id] == 0) order.push_back(node);
		for (size_t i = 0; i < order.size(); i++)
			for (ShaderInput* input : order[i]->inputs)
				if (input->link && --unread[(size_t)input->link->parent->id] == 0) order.push_back(input->link->parent);
		if (order.size() != graph->nodes.size()) return;
	}

	/* the closure tree, numbered in the order of the walk */
	const int none = -1;
	vector<int> number(count, none);
	vector<ShaderNode*> tree;
	vector<int> parent, depth; /* by number */
	{
		vector<std::pair<ShaderNode*, int>> pending(1, std::make_pair(root, none));
		while (!pending.empty()) {
			ShaderNode* node = pending.back().first;
			const int up = pending.back().second;
			pending.pop_back();
			if (number[(size_t)node->id] != none) return; /* a closure read twice */
			if (readers[(size_t)node->id] != 1) return;
			const int n = (int)tree.size();
			number[(size_t)node->id] = n;
			tree.push_back(node);
			parent.push_back(up);
			depth.push_back(up == none ? 0 : depth[(size_t)up] + 1);
			if (node->special_kind != SPECIAL_COMBINE_CLOSURE) continue;
			ShaderInput* fac = node->input("Fac");
			ShaderInput* cl1 = node->input("Closure1");
			ShaderInput* cl2 = node->input("Closure2");
			for (ShaderInput* input : node->inputs)
				if (input->link && input != fac && input != cl1 && input != cl2) return;
			const bool linked1 = cl1 && cl1->link, linked2 = cl2 && cl2->link;
			/* a mix with nothing to mix is never generated, nor its factor */
			if (!linked1 && !linked2 && fac && fac->link) return;
			if (linked2) pending.push_back(std::make_pair(cl2->link->parent, n));
			if (linked1) pending.push_back(std::make_pair(cl1->link->parent, n));
		}
	}
	const size_t closures = tree.size();
	/* closures are read only by their mix, or the root by the output, and
	 * no closure outside the tree feeds anything */
	for (ShaderNode* node : graph->nodes)
		for (ShaderInput* input : node->inputs) {
			if (input->link == nullptr) continue;
			if (number[(size_t)input->link->parent->id] == none) {
				if (input->type == SOCKET_CLOSURE) return;
				continue;
			}
			const bool is_mix = number[(size_t)node->id] != none && node->special_kind == SPECIAL_COMBINE_CLOSURE &&
			                    (input == node->input("Closure1") || input == node->input("Closure2"));
			if (!is_mix && !(node == graph->output() && input->link->parent == root)) return;
		}

	auto jumps = [&](int n) {
		ShaderNode* node = tree[(size_t)n];
		ShaderInput* fac = node->input("Fac");
		return node->special_kind == SPECIAL_COMBINE_CLOSURE && fac && fac->link;
	};

	/* ancestors by powers of two, over the tree and over its mixes of a
	 * linked factor */
	size_t levels = 1;
	while (((size_t)1 << levels) < closures) levels++;
	vector<vector<int>> up(levels, vector<int>(closures, none));
	vector<vector<int>> up_mix(levels, vector<int>(closures, none));
	for (size_t n = 0; n < closures; n++) {
		up[0][n] = parent[n];
		const int p = parent[n];
		up_mix[0][n] = p == none ? none : (jumps(p) ? p : up_mix[0][(size_t)p]);
	}
	for (size_t k = 1; k < levels; k++)
		for (size_t n = 0; n < closures; n++) {
			const int a = up[k - 1][n], b = up_mix[k - 1][n];
			up[k][n] = a == none ? none : up[k - 1][(size_t)a];
			up_mix[k][n] = b == none ? none : up_mix[k - 1][(size_t)b];
		}
	auto common = [&](int a, int b) {
		if (depth[(size_t)a] < depth[(size_t)b]) std::swap(a, b);
		for (size_t k = levels; k-- > 0;)
			if (up[k][(size_t)a] != none && depth[(size_t)up[k][(size_t)a]] >= depth[(size_t)b]) a = up[k][(size_t)a];
		if (a == b) return a;
		for (size_t k = levels; k-- > 0;)
			if (up[k][(size_t)a] != up[k][(size_t)b]) {
				a = up[k][(size_t)a];
				b = up[k][(size_t)b];
			}
		return parent[(size_t)a];
	};

	/* first and last reader of every other node, readers first */
	vector<int> first(count, none), final_(count, none);
	for (ShaderNode* reader : order) {
		const int n = number[(size_t)reader->id];
		const int lo = n != none ? n : first[(size_t)reader->id];
		const int hi = n != none ? n : final_[(size_t)reader->id];
		if (lo == none) continue;
		for (ShaderInput* input : reader->inputs) {
			if (input->link == nullptr) continue;
			const size_t id = (size_t)input->link->parent->id;
			if (number[id] != none) continue; /* the tree's own links */
			if (first[id] == none || lo < first[id]) first[id] = lo;
			if (final_[id] == none || hi > final_[id]) final_[id] = hi;
		}
	}

	for (ShaderNode* node : graph->nodes) {
		const size_t id = (size_t)node->id;
		if (number[id] != none || first[id] == none) continue;
		const int top = common(first[id], final_[id]);
		int at = none;
		if (jumps(top)) {
			at = top;
		}
		else {
			int mix = up_mix[0][(size_t)first[id]];
			if (mix != none && depth[(size_t)mix] > depth[(size_t)top]) {
				for (size_t k = levels; k-- > 0;) {
					const int higher = up_mix[k][(size_t)mix];
					if (higher != none && depth[(size_t)higher] > depth[(size_t)top]) mix = higher;
				}
				at = mix;
			}
		}
		if (at != none) shared_at[tree[(size_t)at]].push_back(node);
	}
	planned = true;
}

bool SVMCompiler::node_skip_input(ShaderNode* /*node*/, ShaderInput* input)
{
	/* the displacement pass does not wait for bump nodes */
	return current_type == SHADER_DISPLACEMENT && input->link && input->link->parent->special_kind == SPECIAL_BUMP;
}

void SVMCompiler::find_dependencies(ShaderNodeSet& dependencies, const ShaderNodeSet& done, ShaderInput* input,
                                    ShaderNode* skip_node)
{
	/* The result is a set, the same in any walk order; inserting on the
	 * first visit keeps a leftover cycle from looping, and the explicit
	 * stack keeps long chains off the thread's stack. */
	if (input == nullptr || input->link == nullptr) return;
	std::vector<ShaderNode*> pending(1, input->link->parent);
	while (!pending.empty()) {
		ShaderNode* node = pending.back();
		pending.pop_back();
		if (node == skip_node || done.count(node) || !dependencies.insert(node).second) continue;
		for (ShaderInput* in : node->inputs)
			if (in->link && !node_skip_input(node, in)) pending.push_back(in->link->parent);
	}
}

void SVMCompiler::generate_node(ShaderNode* node, ShaderNodeSet& done)
{
	node->compile(*this);
	stack_clear_users(node, done);
	stack_clear_temporary(node);

	if (current_shader == nullptr) return;
	if (current_type == SHADER_SURFACE) {
		if (node->has_spatial_varying()) current_shader->has_surface_spatial_varying = true;
	}
	else if (current_type == SHADER_VOLUME) {
		if (node->has_spatial_varying()) current_shader->has_volume_spatial_varying = true;
	}
	if (node->has_object_dependency()) current_shader->has_object_dependency = true;
	if (node->has_integrator_dependency()) current_shader->has_integrator_dependency = true;
}

void SVMCompiler::generate_svm_nodes(const ShaderNodeSet& nodes, CompilerState* state)
{
	if (nodes.empty()) return;

	/* The order is that of passes over the set in id order, each pass
	 * generating every node whose producers are done when it is visited (a
	 * producer generated earlier in the same pass counts). A node's pass is
	 * therefore the latest of its producers' passes, one more for a producer
	 * of a higher id; emitting by (pass, id) gives the same words, while a
	 * chain whose ids fall towards its end costs one visit per link rather
	 * than a whole pass over the set per node. */
	const std::vector<ShaderNode*> order(nodes.begin(), nodes.end());
	const size_t count = order.size();
	std::unordered_map<const ShaderNode*, size_t> index;
	index.reserve(count);
	for (size_t i = 0; i < count; i++) index.emplace(order[i], i);

	std::vector<size_t> waiting(count, 0);  /* producers in the set not yet generated */
	std::vector<bool> blocked(count, false); /* reads a node neither done nor in the set */
	std::vector<std::vector<size_t>> readers(count);
	std::vector<size_t> pass(count, 0);
	typedef std::pair<size_t, size_t> Key; /* (pass, position in id order) */
	std::priority_queue<Key, std::vector<Key>, std::greater<Key>> ready;

	for (size_t i = 0; i < count; i++) {
		ShaderNode* node = order[i];
		if (node_flag(state->node_done_flags, node)) continue;
		for (ShaderInput* input : node->inputs) {
			if (input->link == nullptr || node_skip_input(node, input)) continue;
			ShaderNode* producer = input->link->parent;
			if (node_flag(state->node_done_flags, producer)) continue;
			auto it = index.find(producer);
			if (it == index.end()) {
				blocked[i] = true;
				continue;
			}
			waiting[i]++;
			readers[it->second].push_back(i);
		}
		if (waiting[i] == 0 && !blocked[i]) {
			pass[i] = 1;
			ready.push(Key(1, i));
		}
	}

	/* A cycle (finalisation cuts them; a graph compiled unfinalised may
	 * keep one) leaves nodes that never become ready: they are not
	 * generated. */
	while (!ready.empty()) {
		const Key key = ready.top();
		ready.pop();
		ShaderNode* node = order[key.second];
		generate_node(node, state->nodes_done);
		state->nodes_done.insert(node);
		set_node_flag(state->node_done_flags, node);

		for (size_t reader : readers[key.second]) {
			const size_t reader_pass = reader > key.second ? key.first : key.first + 1;
			if (reader_pass > pass[reader]) pass[reader] = reader_pass;
			if (--waiting[reader] == 0 && !blocked[reader]) ready.push(Key(pass[reader], reader));
		}
	}
}

void SVMCompiler::generate_closure_node(ShaderNode* node, CompilerState* state)
{
	for (ShaderInput* input : node->inputs) {
		if (input->link == nullptr || node_skip_input(node, input)) continue;
		ShaderNodeSet dependencies;
		find_dependencies(dependencies, state->nodes_done, input);
		generate_svm_nodes(dependencies, state);
	}

	ShaderInput* weight_in = node->input(current_type == SHADER_VOLUME ? "VolumeMixWeight" : "SurfaceMixWeight");
	if (weight_in && (weight_in->link || weight_in->value.x != 1.0f))
		mix_weight_offset = stack_assign(weight_in);
	else
		mix_weight_offset = SVM_SLOT_NONE;

	generate_node(node, state->nodes_done);

	mix_weight_offset = SVM_SLOT_NONE;

	if (current_type == SHADER_SURFACE && current_shader) {
		if (node->has_surface_emission()) current_shader->has_surface_emission = true;
		if (node->has_surface_transparent()) current_shader->has_surface_transparent = true;
		if (node->has_surface_bssrdf()) {
			current_shader->has_surface_bssrdf = true;
			if (node->has_bssrdf_bump()) current_shader->has_bssrdf_bump = true;
		}
	}
}

namespace {

// The shared nodes that the walk of generated_shared_closure_nodes meets,
// in the order it meets them: depth first through closure inputs, in input
// order, not past a shared node. A node met again through another path has
// nothing left to give, and skipping it keeps a tree of shared closures
// from costing a visit per path. The walk reads only links, so the list is
// the same whether it is made first or while the nodes are generated; an
// explicit stack keeps a deep tree off the thread's stack.
std::vector<ShaderNode*> shared_closure_targets(ShaderNode* node, const ShaderNodeSet& shared)
{
	std::vector<ShaderNode*> targets;
	ShaderNodeSet seen;
	std::vector<ShaderNode*> pending(1, node);
	while (!pending.empty()) {
		ShaderNode* current = pending.back();
		pending.pop_back();
		if (!seen.insert(current).second) continue;
		if (shared.count(current)) {
			targets.push_back(current);
			continue;
		}
		for (size_t i = current->inputs.size(); i-- > 0;) {
			ShaderInput* input = current->inputs[i];
			if (input->type == SOCKET_CLOSURE && input->link) pending.push_back(input->link->parent);
		}
	}
	return targets;
}

}  // namespace

void SVMCompiler::generated_shared_closure_nodes(ShaderNode* root_node, ShaderNode* node, CompilerState* state,
                                                 const ShaderNodeSet& shared)
{
	for (ShaderNode* target : shared_closure_targets(node, shared)) generate_multi_closure(root_node, target, state);
}

void SVMCompiler::generate_multi_closure(ShaderNode* root_node, ShaderNode* start_node, CompilerState* state)
{
	/* A closure tree may be as deep as the graph is large: the walk keeps
	 * its own stack of frames rather than the thread's. Each frame steps
	 * through what one call of the tree walk does, in the same order, so
	 * the words are those of a recursive walk. */
	enum Step {
		ENTER,
		SHARED,   /* generate the shared closures, one per visit, then the shared nodes */
		BRANCH1,  /* the first branch, behind its jump when the factor is linked */
		AFTER1,   /* its jump distance */
		BRANCH2,
		AFTER2,
		FINISH
	};
	struct Frame {
		ShaderNode* node;
		Step step;
		bool jumps; /* a linked factor: branches behind jumps */
		size_t jump;
		std::vector<ShaderNode*> targets;
		size_t next_target;
		ShaderNodeSet shared;
	};
	auto frame_of = [](ShaderNode* node) {
		Frame frame;
		frame.node = node;
		frame.step = ENTER;
		frame.jumps = false;
		frame.jump = 0;
		frame.next_target = 0;
		return frame;
	};

	std::vector<Frame> frames;
	frames.push_back(frame_of(start_node));

	while (!frames.empty()) {
		/* by index: pushing a frame may move the others */
		const size_t top = frames.size() - 1;
		ShaderNode* node = frames[top].node;
		ShaderInput* fac_in = node->input("Fac");
		ShaderInput* cl1_in = node->input("Closure1");
		ShaderInput* cl2_in = node->input("Closure2");
		const bool cl1_linked = cl1_in && cl1_in->link;
		const bool cl2_linked = cl2_in && cl2_in->link;

		switch (frames[top].step) {
			case ENTER: {
				if (state->closures_done.count(node)) {
					frames.pop_back();
					break;
				}
				state->closures_done.insert(node);

				if (node->special_kind != SPECIAL_COMBINE_CLOSURE) {
					generate_closure_node(node, state);
					frames[top].step = FINISH;
					break;
				}
				/* nothing to mix: the node is not generated */
				if (!cl1_linked && !cl2_linked) {
					frames.pop_back();
					break;
				}
				if (!(fac_in && fac_in->link)) {
					frames[top].step = BRANCH1;
					break;
				}
				frames[top].jumps = true;

				/* the factor first: the jumps read it */
				ShaderNodeSet dependencies;
				find_dependencies(dependencies, state->nodes_done, fac_in);
				generate_svm_nodes(dependencies, state);

				/* Nodes both branches (or the rest of the tree) need are emitted
				 * before the first jump, so skipping a branch never skips them. */
				ShaderNodeSet shared;
				if (state->planned) {
					auto it = state->shared_at.find(node);
					if (it != state->shared_at.end())
						for (ShaderNode* candidate : it->second)
							if (!state->nodes_done.count(candidate)) shared.insert(candidate);
				}
				else {
					ShaderNodeSet cl1_deps, cl2_deps;
					find_dependencies(cl1_deps, state->nodes_done, cl1_in);
					find_dependencies(cl2_deps, state->nodes_done, cl2_in);
					add_intersection(cl1_deps, cl2_deps, shared);

					if (root_node != node) {
						for (ShaderInput* input : root_node->inputs) {
							ShaderNodeSet root_deps;
							find_dependencies(root_deps, state->nodes_done, input, node);
							add_intersection(root_deps, cl1_deps, shared);
							add_intersection(root_deps, cl2_deps, shared);
						}
					}
				}

				/* only a node that feeds a closure input can be a shared closure */
				bool closure_shared = false;
				for (ShaderNode* candidate : shared)
					for (ShaderOutput* out : candidate->outputs)
						for (ShaderInput* reader : out->links)
							if (reader->type == SOCKET_CLOSURE) closure_shared = true;

				if (!shared.empty() && !closure_shared) {
					frames[top].shared.swap(shared);
					frames[top].step = SHARED;
				}
				else if (!shared.empty()) {
					std::vector<ShaderNode*> targets;
					if (cl1_linked) targets = shared_closure_targets(cl1_in->link->parent, shared);
					if (cl2_linked) {
						const std::vector<ShaderNode*> more = shared_closure_targets(cl2_in->link->parent, shared);
						targets.insert(targets.end(), more.begin(), more.end());
					}
					frames[top].targets.swap(targets);
					frames[top].shared.swap(shared);
					frames[top].step = SHARED;
				}
				else {
					frames[top].step = BRANCH1;
				}
				break;
			}
			case SHARED:
				if (frames[top].next_target < frames[top].targets.size()) {
					ShaderNode* target = frames[top].targets[frames[top].next_target++];
					frames.push_back(frame_of(target));
					break;
				}
				generate_svm_nodes(frames[top].shared, state);
				frames[top].step = BRANCH1;
				break;
			case BRANCH1:
				frames[top].step = AFTER1;
				if (cl1_linked) {
					if (frames[top].jumps) {
						add_node(SVM_JUMP_IF_ONE, 0, stack_assign(fac_in), 0);
						frames[top].jump = pass_nodes.size() - 1;
					}
					frames.push_back(frame_of(cl1_in->link->parent));
				}
				break;
			case AFTER1:
				if (cl1_linked && frames[top].jumps)
					pass_nodes[frames[top].jump].y = (int)(pass_nodes.size() - frames[top].jump - 1);
				frames[top].step = BRANCH2;
				break;
			case BRANCH2:
				frames[top].step = AFTER2;
				if (cl2_linked) {
					if (frames[top].jumps) {
						add_node(SVM_JUMP_IF_ZERO, 0, stack_assign(fac_in), 0);
						frames[top].jump = pass_nodes.size() - 1;
					}
					frames.push_back(frame_of(cl2_in->link->parent));
				}
				break;
			case AFTER2:
				if (cl2_linked && frames[top].jumps)
					pass_nodes[frames[top].jump].y = (int)(pass_nodes.size() - frames[top].jump - 1);
				/* the factor's words stay reserved until its source is released */
				if (frames[top].jumps) fac_in->stack_slot = SVM_SLOT_NONE;
				frames[top].step = FINISH;
				break;
			case FINISH:
				state->nodes_done.insert(node);
				set_node_flag(state->node_done_flags, node);
				frames.pop_back();
				break;
		}
	}
}

void SVMCompiler::stack_clear_users(ShaderNode* node, ShaderNodeSet& done)
{
	/* An output is finished when every reader is this node or already
	 * generated; this node is not in done yet, so its own inputs count. */
	for (ShaderInput* input : node->inputs) {
		ShaderOutput* output = input->link;
		if (output == nullptr || output->stack_slot == SVM_SLOT_NONE) continue;

		bool all_done = true;
		for (ShaderInput* in : output->links) {
			if (in->parent != node && done.find(in->parent) == done.end()) {
				all_done = false;
				break;
			}
		}
		if (!all_done) continue;

		stack_clear_offset(output->type, output->stack_slot);
		output->stack_slot = SVM_SLOT_NONE;
		for (ShaderInput* in : output->links) in->stack_slot = SVM_SLOT_NONE;
	}
}

void SVMCompiler::stack_clear_temporary(ShaderNode* node)
{
	/* constants, including those standing in for a link without words */
	for (ShaderInput* input : node->inputs) {
		const bool constant = input->link == nullptr || input->link->stack_slot == SVM_SLOT_NONE;
		if (constant && input->stack_slot != SVM_SLOT_NONE) {
			stack_clear_offset(input->type, input->stack_slot);
			input->stack_slot = SVM_SLOT_NONE;
		}
	}
}

/* Passes and shaders */

void SVMCompiler::compile_type(Shader* shader, ShaderGraph* graph, ShaderType type)
{
	static const char* const closure_inputs[] = {"Surface", "Volume", "Displacement"};

	current_type = type;
	current_graph = graph;

	ShaderNode* output = graph->output();
	ShaderInput* clin = output->input(closure_inputs[type == SHADER_VOLUME ? 1 : type == SHADER_DISPLACEMENT ? 2 : 0]);

	std::memset(stack_users, 0, sizeof(stack_users));
	pass_nodes.clear();

	for (ShaderNode* node : graph->nodes) {
		for (ShaderInput* input : node->inputs) input->stack_slot = SVM_SLOT_NONE;
		for (ShaderOutput* out : node->outputs) out->stack_slot = SVM_SLOT_NONE;
	}

	if (shader->used) {
		if (clin && clin->link) {
			if (type == SHADER_SURFACE)
				shader->has_surface = true;
			else if (type == SHADER_VOLUME)
				shader->has_volume = true;
			else
				shader->has_displacement = true;

			CompilerState state(graph);
			if (plan_shared_nodes && type != SHADER_DISPLACEMENT) state.plan_shared(graph, clin->link->parent);
			generate_multi_closure(clin->link->parent, clin->link->parent, &state);
		}
		output->compile(*this);
	}

	/* Words written over overlapping stack words would compute garbage:
	 * the section is left empty (and the caller told). */
	if (out_of_stack_space) {
		pass_nodes.clear();
		out_of_stack_space = false;
		passes_out_of_stack++;
	}

	add_node(SVM_END, 0, 0, 0);
}

void SVMCompiler::compile(Scene* scene, Shader* shader, vector<int4>& global_svm_nodes, int index,
                          Summary* summary)
{
	passes_out_of_stack = 0;
	if (index < 0 || (size_t)index * 2 + 1 >= global_svm_nodes.size()) {
		fprintf(stderr, "Didovi: shader \"%s\" has no entry words.\n", shader->name.c_str() ? shader->name.c_str() : "");
		return;
	}
	if (shader->graph == nullptr) {
		/* nothing to shade: three sections of the end word alone */
		const int start = (int)global_svm_nodes.size();
		for (size_t e : {(size_t)index * 2, (size_t)index * 2 + 1})
			global_svm_nodes[e] = int4{(int)SVM_SHADER_JUMP, start, start + 1, start + 2};
		for (int i = 0; i < 3; i++) global_svm_nodes.push_back(int4{(int)SVM_END, 0, 0, 0});
		if (summary) summary->num_svm_nodes = 3;
		return;
	}

	const size_t start_num_svm_nodes = global_svm_nodes.size();
	const double time_start = time_dt();

	ShaderNode* output = shader->graph->output();
	ShaderInput* surface_in = output->input("Surface");
	ShaderInput* displacement_in = output->input("Displacement");

	/* the bump copy is taken before finalisation */
	if (surface_in && surface_in->link && displacement_in && displacement_in->link && shader->graph_bump == nullptr)
		shader->graph_bump = shader->graph->copy();

	double time = time_dt();
	shader->graph->finalize(scene, false, false, shader->has_integrator_dependency);
	const double time_finalize = time_dt() - time;

	double time_bump_finalize = 0.0;
	if (shader->graph_bump) {
		time = time_dt();
		shader->graph_bump->finalize(scene, true, false, shader->has_integrator_dependency);
		time_bump_finalize = time_dt() - time;
	}

	current_shader = shader;
	passes_out_of_stack = 0;

	shader->has_surface = false;
	shader->has_surface_emission = false;
	shader->has_surface_transparent = false;
	shader->has_volume = false;
	shader->has_displacement = false;
	shader->has_surface_bssrdf = false;
	shader->has_bssrdf_bump = false;
	shader->has_surface_spatial_varying = false;
	shader->has_volume_spatial_varying = false;
	shader->has_object_dependency = false;
	shader->has_integrator_dependency = false;

	/* Each section is appended where the program ends; its start goes to
	 * the entry words' field of its type. */
	const size_t main_entry = (size_t)index * 2;
	const size_t bump_entry = main_entry + 1;
	auto section = [&](ShaderGraph* graph, ShaderType type, int int4::*start, bool main_too) {
		const double begin = time_dt();
		compile_type(shader, graph, type);
		if (main_too) global_svm_nodes[main_entry].*start = (int)global_svm_nodes.size();
		global_svm_nodes[bump_entry].*start = (int)global_svm_nodes.size();
		global_svm_nodes.insert(global_svm_nodes.end(), pass_nodes.begin(), pass_nodes.end());
		return time_dt() - begin;
	};

	const double time_surface = section(shader->graph, SHADER_SURFACE, &int4::y, true);
	/* the bump entry's surface start moves to the bump section */
	const double time_bump = shader->graph_bump ? section(shader->graph_bump, SHADER_SURFACE, &int4::y, false) : 0.0;
	const double time_volume = section(shader->graph, SHADER_VOLUME, &int4::z, true);
	const double time_displacement = section(shader->graph, SHADER_DISPLACEMENT, &int4::w, true);

	if (summary) {
		summary->time_finalize = time_finalize;
		summary->time_bump_finalize = time_bump_finalize;
		summary->time_surface = time_surface;
		summary->time_bump = time_bump;
		summary->time_volume = time_volume;
		summary->time_displacement = time_displacement;
		summary->time_total = time_dt() - time_start;
		summary->peak_stack_usage = peak_stack_usage;
		summary->num_svm_nodes = (int)(global_svm_nodes.size() - start_num_svm_nodes);
	}
}

/* Summary */

SVMCompiler::Summary::Summary()
    : num_svm_nodes(0),
      peak_stack_usage(0),
      time_finalize(0.0),
      time_bump_finalize(0.0),
      time_surface(0.0),
      time_bump(0.0),
      time_volume(0.0),
      time_displacement(0.0),
      time_total(0.0)
{
}

string SVMCompiler::Summary::full_report() const
{
	string report;
	report += string_printf("Number of SVM nodes: %d\n", num_svm_nodes);
	report += string_printf("Peak stack usage:    %d\n", peak_stack_usage);
	report += string_printf("Time (in seconds):\n");
	report += string_printf("  Finalize:          %f\n", time_finalize);
	report += string_printf("  Bump finalize:     %f\n", time_bump_finalize);
	report += string_printf("Finalize:            %f\n", time_finalize + time_bump_finalize);
	report += string_printf("  Surface:           %f\n", time_surface);
	report += string_printf("  Bump:              %f\n", time_bump);
	report += string_printf("  Volume:            %f\n", time_volume);
	report += string_printf("  Displacement:      %f\n", time_displacement);
	report += string_printf("Generate:            %f\n", time_surface + time_bump + time_volume + time_displacement);
	report += string_printf("Total:               %f\n", time_total);
	return report;
}

}  // namespace zav
