// Finalisation of shader graphs: constant folding, settings simplification,
// duplicate merging, cycle cutting, removal of what does not reach the
// output, default inputs, proxy removal, the two bump rewrites and the
// closure weights. Each pass keeps node ids and next_node_id; nodes a pass
// creates enter through add(), nodes it drops are unlinked, then deleted.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scene/graph.h"
#include "scene/nodes.h"

namespace zav {

namespace {

// True when every linked input of node is fed by a node of done.
bool inputs_done(ShaderNode* node, const ShaderNodeSet& done)
{
	for (ShaderInput* input : node->inputs)
		if (input->link && done.find(input->link->parent) == done.end()) return false;
	return true;
}

// The same output on a copy of its node (sockets by position: names need
// not be unique).
ShaderOutput* copied_output(ShaderNodeMap& copies, ShaderOutput* output)
{
	ShaderNode* node = output->parent;
	for (size_t i = 0; i < node->outputs.size(); i++)
		if (node->outputs[i] == output) return copies[node]->outputs[i];
	return nullptr;
}

// Whether an id can index a bit vector of the graph.
bool id_in(const std::vector<bool>& bits, const ShaderNode* node)
{
	return node->id >= 0 && (size_t)node->id < bits.size();
}

// Starts a dependency-order walk: every node without linked inputs.
void queue_link_free(const std::list<ShaderNode*>& nodes, std::deque<ShaderNode*>& queue, ShaderNodeSet& scheduled)
{
	const ShaderNodeSet none;
	for (ShaderNode* node : nodes) {
		if (inputs_done(node, none)) {
			queue.push_back(node);
			scheduled.insert(node);
		}
	}
}

// Queues each reader of output, once, when all its producers are in the
// done set done_of gives for it.
template<typename DoneOf>
void queue_ready_readers(ShaderOutput* output, DoneOf done_of, std::deque<ShaderNode*>& queue,
                         ShaderNodeSet& scheduled)
{
	for (ShaderInput* input : output->links) {
		ShaderNode* user = input->parent;
		if (scheduled.count(user)) continue;
		if (inputs_done(user, done_of(user))) {
			queue.push_back(user);
			scheduled.insert(user);
		}
	}
}

// The same sockets, values and links, as the duplicate merge compares them.
bool sockets_equal(ShaderNode* a, ShaderNode* b)
{
	if (a->name != b->name || a->inputs.size() != b->inputs.size()) return false;
	/* same-named nodes with script-made sockets may differ in outputs */
	if (a->outputs.size() != b->outputs.size()) return false;
	for (size_t i = 0; i < a->outputs.size(); i++)
		if (a->outputs[i]->type != b->outputs[i]->type) return false;

	for (size_t i = 0; i < a->inputs.size(); i++) {
		ShaderInput* x = a->inputs[i];
		ShaderInput* y = b->inputs[i];
		if (x->link || y->link) {
			if (x->link != y->link) return false;
		}
		else if (!(x->value.x == y->value.x && x->value.y == y->value.y && x->value.z == y->value.z)) {
			return false;
		}
	}
	return true;
}

// A key that nodes equal by sockets_equal share: the name, the socket
// counts, the output types and, per input, its link or its value (a zero
// of either sign counting as one zero).
size_t sockets_key(const ShaderNode* node)
{
	size_t key = node->name.hash();
	auto mix = [&key](size_t v) { key ^= v + 0x9e3779b97f4a7c15ull + (key << 6) + (key >> 2); };
	mix(node->inputs.size());
	mix(node->outputs.size());
	for (const ShaderOutput* output : node->outputs) mix((size_t)output->type);
	for (const ShaderInput* input : node->inputs) {
		if (input->link) {
			mix(std::hash<const void*>()(input->link));
			continue;
		}
		for (float f : {input->value.x, input->value.y, input->value.z}) {
			if (f == 0.0f) f = 0.0f;
			uint32_t bits;
			std::memcpy(&bits, &f, sizeof(bits));
			mix(bits);
		}
	}
	return key;
}

}  // namespace

/* Finalisation */

void ShaderGraph::graph_too_large()
{
	if (!too_large)
		fprintf(stderr, "Didovi shader graph: graph grows past %d nodes, rewrites stopped.\n",
		        (int)SHADER_GRAPH_MAX_NODES);
	too_large = true;
}

void ShaderGraph::finalize(Scene* scene, bool do_bump, bool do_osl, bool do_simplify)
{
	if (is_finalized) {
		if (do_simplify) simplify_settings(scene);
		return;
	}

	clean(scene);
	default_inputs(do_osl);
	refine_bump_nodes();
	if (do_bump) bump_from_displacement();

	ShaderInput* surface_in = output()->input("Surface");
	ShaderInput* volume_in = output()->input("Volume");
	closure_steps = 0;
	if (surface_in && surface_in->link) transform_multi_closure(surface_in->link->parent, nullptr, false);
	if (volume_in && volume_in->link) transform_multi_closure(volume_in->link->parent, nullptr, true);

	is_finalized = true;
}

void ShaderGraph::clean(Scene* scene)
{
	constant_fold();
	simplify_settings(scene);
	deduplicate_nodes();

	std::vector<bool> visited((size_t)next_node_id, false);
	std::vector<bool> on_stack((size_t)next_node_id, false);
	break_didovi(output(), visited, on_stack);

	/* What does not reach the output goes: first every link into it. */
	for (ShaderNode* node : nodes) {
		if (id_in(visited, node) && visited[(size_t)node->id]) continue;
		for (ShaderInput* input : node->inputs)
			if (input->link) disconnect(input);
	}

	std::list<ShaderNode*> kept;
	std::list<ShaderNode*> dropped;
	for (ShaderNode* node : nodes) {
		if (id_in(visited, node) && visited[(size_t)node->id])
			kept.push_back(node);
		else
			dropped.push_back(node);
	}
	nodes.swap(kept);
	for (ShaderNode* node : dropped) delete node;
}

void ShaderGraph::constant_fold()
{
	ShaderNodeSet done, scheduled;
	std::deque<ShaderNode*> queue;
	queue_link_free(nodes, queue, scheduled);

	while (!queue.empty()) {
		ShaderNode* node = queue.front();
		queue.pop_front();
		done.insert(node);

		/* the loop reads outputs by index: a fold may add nodes, never sockets */
		for (size_t o = 0; o < node->outputs.size(); o++) {
			ShaderOutput* output = node->outputs[o];
			if (output->links.empty()) continue;

			queue_ready_readers(output, [&](ShaderNode*) -> const ShaderNodeSet& { return done; }, queue, scheduled);

			float3 value = make_float3(0.0f, 0.0f, 0.0f);
			if (node->constant_fold(this, output, &value)) {
				vector<ShaderInput*> users = output->links;
				for (ShaderInput* input : users) {
					input->value = value;
					disconnect(input);
				}
			}
		}
	}
}

void ShaderGraph::simplify_settings(Scene* scene)
{
	for (ShaderNode* node : nodes) node->simplify_settings(scene);
}

void ShaderGraph::deduplicate_nodes()
{
	std::map<ustring, ShaderNodeSet, ShaderEnum::NameLess> done;
	/* The done nodes again, by a key equal nodes share: a node is compared
	 * only with those that may equal it, still in id order, rather than
	 * with every done node of its name. */
	std::unordered_map<size_t, ShaderNodeSet> alike;
	ShaderNodeSet scheduled;
	std::deque<ShaderNode*> queue;
	queue_link_free(nodes, queue, scheduled);

	while (!queue.empty()) {
		ShaderNode* node = queue.front();
		queue.pop_front();
		done[node->name].insert(node);
		ShaderNodeSet& candidates = alike[sockets_key(node)];
		candidates.insert(node);

		/* only producers of the reader's own name count as done */
		for (ShaderOutput* output : node->outputs)
			queue_ready_readers(
			    output, [&](ShaderNode* user) -> const ShaderNodeSet& { return done[user->name]; }, queue, scheduled);

		for (ShaderNode* other : candidates) {
			if (other == node) continue;
			if (!sockets_equal(node, other) || !node->equals(other)) continue;
			for (size_t i = 0; i < node->outputs.size(); i++) relink(node, node->outputs[i], other->outputs[i]);
			break;
		}
	}
}

void ShaderGraph::break_didovi(ShaderNode* node, std::vector<bool>& visited, std::vector<bool>& on_stack)
{
	/* An explicit stack: a long chain of nodes must not exhaust the thread's. */
	struct Frame {
		ShaderNode* node;
		size_t next;
	};
	if (!id_in(visited, node) || on_stack.size() != visited.size()) return;

	std::vector<Frame> stack;
	visited[(size_t)node->id] = true;
	on_stack[(size_t)node->id] = true;
	stack.push_back({node, 0});

	while (!stack.empty()) {
		ShaderNode* current = stack.back().node;
		if (stack.back().next >= current->inputs.size()) {
			on_stack[(size_t)current->id] = false;
			stack.pop_back();
			continue;
		}
		ShaderInput* input = current->inputs[stack.back().next++];
		if (input->link == nullptr) continue;

		ShaderNode* depend = input->link->parent;
		if (!id_in(visited, depend)) continue; /* not a node of this graph */
		if (on_stack[(size_t)depend->id]) {
			disconnect(input);
			fprintf(stderr, "Didovi shader graph: detected cycle in graph, connection removed.\n");
		}
		else if (!visited[(size_t)depend->id]) {
			visited[(size_t)depend->id] = true;
			on_stack[(size_t)depend->id] = true;
			stack.push_back({depend, 0});
		}
	}
}

void ShaderGraph::default_inputs(bool do_osl)
{
	ShaderNode* geom = nullptr;
	ShaderNode* texco = nullptr;

	/* the shared nodes are not in the list yet: only the graph's own
	 * inputs (and convert nodes connect adds, whose inputs are linked)
	 * are visited */
	for (ShaderNode* node : nodes) {
		for (ShaderInput* input : node->inputs) {
			if (input->link) continue;
			if (!(input->usage_flags & USAGE_SVM) && !do_osl) continue;

			const char* texco_output = nullptr;
			const char* geom_output = nullptr;
			switch (input->default_kind) {
				case ShaderInput::DEFAULT_GENERATED:
					texco_output = "Generated";
					break;
				case ShaderInput::DEFAULT_UV:
					texco_output = "UV";
					break;
				case ShaderInput::DEFAULT_INCOMING:
					geom_output = "Incoming";
					break;
				case ShaderInput::DEFAULT_NORMAL:
					geom_output = "Normal";
					break;
				case ShaderInput::DEFAULT_POSITION:
					geom_output = "Position";
					break;
				case ShaderInput::DEFAULT_TANGENT:
					geom_output = "Tangent";
					break;
				default:
					break;
			}
			if (texco_output) {
				if (!texco) texco = new TextureCoordinateNode();
				connect(texco->output(texco_output), input);
			}
			else if (geom_output) {
				if (!geom) geom = new GeometryNode();
				connect(geom->output(geom_output), input);
			}
		}
	}

	if (geom) add(geom);
	if (texco) add(texco);
}

void ShaderGraph::remove_proxy_nodes()
{
	std::vector<bool> removed((size_t)next_node_id, false);
	bool any_proxy = false;

	for (ShaderNode* node : nodes) {
		if (node->special_kind != SPECIAL_PROXY) continue;
		if (node->inputs.empty() || node->outputs.empty() || !id_in(removed, node)) continue;
		any_proxy = true;

		ShaderInput* input = node->inputs[0];
		ShaderOutput* output = node->outputs[0];

		/* a proxy feeding itself has no source: it holds its constant */
		if (input->link && input->link->parent == node) disconnect(input);

		if (input->link) {
			relink(node, output, input->link);
		}
		else {
			vector<ShaderInput*> users = output->links;
			for (ShaderInput* to : users) {
				ShaderNode* to_node = to->parent;
				if (to_node->special_kind == SPECIAL_AUTOCONVERT && !to_node->outputs.empty() &&
				    id_in(removed, to_node)) {
					bool keeps_user = false;
					vector<ShaderInput*> readers = to_node->outputs[0]->links;
					for (ShaderInput* reader : readers) {
						if (reader->default_kind == ShaderInput::DEFAULT_NONE)
							keeps_user = true;
						else
							disconnect(reader);
					}
					if (!keeps_user) removed[(size_t)to_node->id] = true;
				}

				disconnect(to);
				to->value = input->value;
				to->value_text = input->value_text;
			}
		}

		removed[(size_t)node->id] = true;
	}

	if (!any_proxy) return;

	std::list<ShaderNode*> kept;
	std::list<ShaderNode*> dropped;
	for (ShaderNode* node : nodes) {
		if (id_in(removed, node) && removed[(size_t)node->id])
			dropped.push_back(node);
		else
			kept.push_back(node);
	}
	/* a dropped convert node may still read from a node that stays */
	for (ShaderNode* node : dropped)
		for (ShaderInput* input : node->inputs)
			if (input->link) disconnect(input);
	nodes.swap(kept);
	for (ShaderNode* node : dropped) delete node;
}

/* Bump and closure rewrites */

void ShaderGraph::find_dependencies(ShaderNodeSet& dependencies, ShaderInput* input)
{
	/* The set is the same whichever order the walk takes; an explicit stack
	 * keeps long chains off the thread's stack, and inserting on the first
	 * visit ends the walk even where a cycle was left. */
	if (input == nullptr || input->link == nullptr) return;
	std::vector<ShaderNode*> pending;
	pending.push_back(input->link->parent);
	while (!pending.empty()) {
		ShaderNode* node = pending.back();
		pending.pop_back();
		if (!dependencies.insert(node).second) continue;
		for (ShaderInput* in : node->inputs)
			if (in->link && !dependencies.count(in->link->parent)) pending.push_back(in->link->parent);
	}
}

void ShaderGraph::refine_bump_nodes()
{
	/* nodes appended during the walk (copies of height graphs) are walked too */
	for (auto it = nodes.begin(); it != nodes.end(); ++it) {
		ShaderNode* node = *it;
		if (node->special_kind != SPECIAL_BUMP) continue;
		ShaderInput* height_in = node->input("Height");
		if (height_in == nullptr || height_in->link == nullptr) continue;

		ShaderOutput* height_out = height_in->link;
		ShaderNodeSet dependencies;
		ShaderNodeMap nodes_dx, nodes_dy;
		find_dependencies(dependencies, height_in);
		/* chained bump nodes copy each other's samples: growth is exponential */
		if (nodes.size() + 2 * dependencies.size() > SHADER_GRAPH_MAX_NODES) {
			graph_too_large();
			return;
		}
		copy_nodes(dependencies, nodes_dx);
		copy_nodes(dependencies, nodes_dy);

		for (ShaderNode* dep : dependencies) dep->bump_role = BUMP_CENTER;
		for (auto& pair : nodes_dx) pair.second->bump_role = BUMP_DX;
		for (auto& pair : nodes_dy) pair.second->bump_role = BUMP_DY;

		connect(copied_output(nodes_dx, height_out), node->input("SampleX"));
		connect(copied_output(nodes_dy, height_out), node->input("SampleY"));

		for (auto& pair : nodes_dx) add(pair.second);
		for (auto& pair : nodes_dy) add(pair.second);

		connect(height_out, node->input("SampleCenter"));
		disconnect(height_in);
	}
}

void ShaderGraph::bump_from_displacement()
{
	ShaderInput* displacement_in = output()->input("Displacement");
	if (displacement_in == nullptr || displacement_in->link == nullptr) return;

	ShaderOutput* height_out = displacement_in->link;
	ShaderNodeSet dependencies;
	find_dependencies(dependencies, displacement_in);
	if (nodes.size() + 3 * dependencies.size() + 2 > SHADER_GRAPH_MAX_NODES) {
		graph_too_large();
		return;
	}

	ShaderNodeMap nodes_center, nodes_dx, nodes_dy;
	copy_nodes(dependencies, nodes_center);
	copy_nodes(dependencies, nodes_dx);
	copy_nodes(dependencies, nodes_dy);

	for (auto& pair : nodes_center) pair.second->bump_role = BUMP_CENTER;
	for (auto& pair : nodes_dx) pair.second->bump_role = BUMP_DX;
	for (auto& pair : nodes_dy) pair.second->bump_role = BUMP_DY;

	ShaderNode* set_normal = add(new SetNormalNode());
	ShaderNode* bump = add(new BumpNode());

	connect(copied_output(nodes_center, height_out), bump->input("SampleCenter"));
	connect(copied_output(nodes_dx, height_out), bump->input("SampleX"));
	connect(copied_output(nodes_dy, height_out), bump->input("SampleY"));

	connect(bump->output("Normal"), set_normal->input("Direction"));

	/* Normal-default inputs left unlinked by the default-input pass (those
	 * only the OSL back end reads) take the bumped normal. connect may
	 * append convert nodes: the walk stops at the nodes there before it. */
	std::vector<ShaderNode*> listed(nodes.begin(), nodes.end());
	for (ShaderNode* node : listed) {
		if (node == bump) continue;
		for (ShaderInput* input : node->inputs)
			if (input->link == nullptr && input->default_kind == ShaderInput::DEFAULT_NORMAL)
				connect(set_normal->output("Normal"), input);
	}

	for (auto& pair : nodes_center) add(pair.second);
	for (auto& pair : nodes_dx) add(pair.second);
	for (auto& pair : nodes_dy) add(pair.second);
}

void ShaderGraph::transform_multi_closure(ShaderNode* start_node, ShaderOutput* start_weight, bool volume)
{
	/* A closure tree may be as deep as the graph is large: the branches
	 * still to rewrite wait on a stack of their own rather than the
	 * thread's. A combiner's first branch is rewritten, all the way down,
	 * before its second, so the nodes made are added in the order of a
	 * recursive walk. */
	std::vector<std::pair<ShaderNode*, ShaderOutput*>> pending(1, std::make_pair(start_node, start_weight));
	while (!pending.empty()) {
		ShaderNode* node = pending.back().first;
		ShaderOutput* weight_out = pending.back().second;
		pending.pop_back();

		if (node->special_kind == SPECIAL_COMBINE_CLOSURE) {
			/* every path through shared closures adds nodes: a small graph
			 * can have exponentially many */
			if (too_large || nodes.size() >= SHADER_GRAPH_MAX_NODES || ++closure_steps > SHADER_GRAPH_MAX_STEPS) {
				graph_too_large();
				continue;
			}
			ShaderInput* fac_in = node->input("Fac");
			ShaderInput* cl1_in = node->input("Closure1");
			ShaderInput* cl2_in = node->input("Closure2");
			ShaderOutput* weight1_out = weight_out;
			ShaderOutput* weight2_out = weight_out;

			if (fac_in) {
				MixClosureWeightNode* mix_node = new MixClosureWeightNode();
				add(mix_node);
				if (fac_in->link)
					connect(fac_in->link, mix_node->input("Fac"));
				else
					mix_node->input("Fac")->value = fac_in->value;
				if (weight_out) connect(weight_out, mix_node->input("Weight"));
				weight1_out = mix_node->output("Weight1");
				weight2_out = mix_node->output("Weight2");
			}

			/* the second branch waits under the first */
			if (cl2_in && cl2_in->link) pending.push_back(std::make_pair(cl2_in->link->parent, weight2_out));
			if (cl1_in && cl1_in->link) pending.push_back(std::make_pair(cl1_in->link->parent, weight1_out));
			continue;
		}

		ShaderInput* weight_in = node->input(volume ? "VolumeMixWeight" : "SurfaceMixWeight");
		if (weight_in == nullptr) continue;

		/* a closure reached through several branches sums their weights */
		if (weight_in->link || weight_in->value.x != 0.0f) {
			if (too_large || nodes.size() >= SHADER_GRAPH_MAX_NODES) {
				graph_too_large();
				continue;
			}
			MathNode* math_node = new MathNode();
			add(math_node);
			if (weight_in->link)
				connect(weight_in->link, math_node->input("Value1"));
			else
				math_node->input("Value1")->value = weight_in->value;
			if (weight_out)
				connect(weight_out, math_node->input("Value2"));
			else
				math_node->input("Value2")->value.x = 1.0f;
			if (weight_in->link) disconnect(weight_in);
			weight_out = math_node->output("Value");
		}

		if (weight_out)
			connect(weight_out, weight_in);
		else
			weight_in->value.x += 1.0f;
	}
}

/* Debug dump */

#ifndef NDEBUG
void ShaderGraph::dump_graph(const char* filename)
{
	/* Only a file under the temporary folder: a debugging aid must not
	 * become a way to overwrite other files. */
	bool allowed = false;
	if (filename != nullptr && filename[0] != '\0') {
		std::error_code ec;
		const std::filesystem::path temp = std::filesystem::weakly_canonical(std::filesystem::temp_directory_path(ec), ec);
		if (!ec) {
			const std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::path(filename), ec);
			if (!ec) {
				auto t = temp.begin();
				auto p = target.begin();
				for (; t != temp.end() && p != target.end() && *t == *p; ++t, ++p) {
				}
				allowed = t == temp.end() && p != target.end();
			}
		}
	}

	FILE* fd = allowed ? fopen(filename, "w") : nullptr;
	if (fd == nullptr) {
		printf("Error opening file for dumping the graph: %s\n", filename ? filename : "");
		return;
	}

	fprintf(fd, "digraph shader_graph {\n");
	fprintf(fd, "ranksep=1.5\n");
	fprintf(fd, "rankdir=LR\n");
	fprintf(fd, "splines=false\n");

	for (ShaderNode* node : nodes) {
		fprintf(fd, "// NODE: %p\n", (void*)node);
		fprintf(fd, "\"%p\" [shape=record,label=\"{", (void*)node);
		if (!node->inputs.empty()) {
			fprintf(fd, "{");
			for (size_t i = 0; i < node->inputs.size(); i++) {
				if (i != 0) fprintf(fd, "|");
				fprintf(fd, "<IN_%p>%s", (void*)node->inputs[i], node->inputs[i]->name);
			}
			fprintf(fd, "}|");
		}
		fprintf(fd, "%s", node->name.c_str() ? node->name.c_str() : "");
		if (node->bump_role == BUMP_CENTER)
			fprintf(fd, " (bump:center)");
		else if (node->bump_role == BUMP_DX)
			fprintf(fd, " (bump:dx)");
		else if (node->bump_role == BUMP_DY)
			fprintf(fd, " (bump:dy)");
		if (!node->outputs.empty()) {
			fprintf(fd, "|{");
			for (size_t i = 0; i < node->outputs.size(); i++) {
				if (i != 0) fprintf(fd, "|");
				fprintf(fd, "<OUT_%p>%s", (void*)node->outputs[i], node->outputs[i]->name);
			}
			fprintf(fd, "}");
		}
		fprintf(fd, "}\"]");
	}

	for (ShaderNode* node : nodes) {
		for (ShaderOutput* output : node->outputs) {
			for (ShaderInput* input : output->links) {
				fprintf(fd, "// CONNECTION: OUT_%p->IN_%p (%s:%s)\n", (void*)output, (void*)input, output->name,
				        input->name);
				fprintf(fd, "\"%p\":\"OUT_%p\":e -> \"%p\":\"IN_%p\":w [label=\"\"]\n", (void*)output->parent,
				        (void*)output, (void*)input->parent, (void*)input);
			}
		}
	}

	fprintf(fd, "}\n");
	fclose(fd);
}
#endif

}  // namespace zav
