/*
 * Builds and edits shader node graphs. A graph owns its nodes and a node owns its sockets, while
 * links are plain pointers kept on both ends: an input has at most one link, and an output lists
 * the inputs it feeds. connect and disconnect keep the two ends in step, and relink and copying
 * build on the same rule. The option tables at the top map names to numbers and back.
 */
#include "scene/graph.h"

#include <algorithm>
#include <cstdio>

#include "scene/attribute.h"
#include "scene/nodes.h"
#include "scene/shader.h"

namespace zav {

/* Option tables */

void ShaderEnum::insert(const char* x, int y)
{
	// A null name is stored as the empty one. Inserting "a" and then "b" with the value 1 leaves
	// both names mapped to 1, while 1 maps back to "b", the last one written.
	ustring name(x ? x : "");
	left[name] = y;
	right[y] = name;
}

bool ShaderEnum::exists(ustring x) const
{
	// The lookups call this before reading the maps; insert does not.
	shader_enums_init();
	return left.find(x) != left.end();
}

bool ShaderEnum::exists(int y) const
{
	shader_enums_init();
	return right.find(y) != right.end();
}

int ShaderEnum::operator[](ustring x) const
{
	shader_enums_init();
	auto it = left.find(x);
	// An unknown name gives 0, which looks the same as an option whose value is 0. Call exists
	// first where the difference matters.
	return it == left.end() ? 0 : it->second;
}

ustring ShaderEnum::operator[](int y) const
{
	shader_enums_init();
	auto it = right.find(y);
	return it == right.end() ? ustring() : it->second;
}

const std::map<ustring, int, ShaderEnum::NameLess>& ShaderEnum::names() const
{
	shader_enums_init();
	return left;
}

size_t ShaderEnum::size() const
{
	shader_enums_init();
	return left.size();
}

/* Sockets */

ShaderInput::ShaderInput(ShaderNode* parent_, const char* name_, ShaderSocketType type_)
    : name(name_),
      type(type_),
      parent(parent_),
      link(nullptr),
      default_kind(DEFAULT_NONE),
      value(make_float3(0.0f, 0.0f, 0.0f)),
      stack_slot(255),
      usage_flags(USAGE_ALL)
{
}

ShaderOutput::ShaderOutput(ShaderNode* parent_, const char* name_, ShaderSocketType type_)
    : name(name_), parent(parent_), type(type_), stack_slot(255)
{
}

/* Node */

ShaderNode::ShaderNode(const char* name_)
    : name(name_ ? name_ : ""),
      id(-1),
      bump_role(BUMP_NONE),
      special_kind(SPECIAL_NONE),
      in_graph(false)
{
}

ShaderNode::~ShaderNode()
{
	// Deletes the sockets without undoing their links, so a node removed on its own must be
	// disconnected first, or its neighbours keep dangling pointers.
	for (ShaderInput* socket : inputs) delete socket;
	for (ShaderOutput* socket : outputs) delete socket;
}

ShaderInput* ShaderNode::input(const char* name_)
{
	if (name_ == nullptr) return nullptr;
	// Names need not be unique; the first match wins.
	for (ShaderInput* socket : inputs)
		if (std::strcmp(socket->name, name_) == 0) return socket;
	return nullptr;
}

ShaderOutput* ShaderNode::output(const char* name_)
{
	if (name_ == nullptr) return nullptr;
	for (ShaderOutput* socket : outputs)
		if (std::strcmp(socket->name, name_) == 0) return socket;
	return nullptr;
}

ShaderInput* ShaderNode::add_input(const char* name_, ShaderSocketType type, float value, int usage)
{
	ShaderInput* socket = new ShaderInput(this, name_, type);
	// A single float is kept in the first component of the float3.
	socket->value = make_float3(value, 0.0f, 0.0f);
	socket->usage_flags = usage;
	inputs.push_back(socket);
	return socket;
}

ShaderInput* ShaderNode::add_input(const char* name_, ShaderSocketType type, float3 value, int usage)
{
	ShaderInput* socket = new ShaderInput(this, name_, type);
	socket->value = value;
	socket->usage_flags = usage;
	inputs.push_back(socket);
	return socket;
}

ShaderInput* ShaderNode::add_input(const char* name_, ShaderSocketType type, ShaderInput::DefaultValue kind,
                                   int usage)
{
	ShaderInput* socket = new ShaderInput(this, name_, type);
	socket->default_kind = kind;
	socket->usage_flags = usage;
	inputs.push_back(socket);
	return socket;
}

ShaderOutput* ShaderNode::add_output(const char* name_, ShaderSocketType type)
{
	ShaderOutput* socket = new ShaderOutput(this, name_, type);
	outputs.push_back(socket);
	return socket;
}

void ShaderNode::attributes(Shader* shader, AttributeRequestSet* attributes)
{
	for (ShaderInput* input : inputs) {
		// A linked input takes its value from the link, so its default needs no attribute.
		if (input->link) continue;
		if (input->default_kind == ShaderInput::DEFAULT_UV) {
			if (shader->has_surface) attributes->add(STD_UV);
		}
		else if (input->default_kind == ShaderInput::DEFAULT_GENERATED) {
			if (shader->has_surface) attributes->add(STD_GENERATED);
			if (shader->has_volume) attributes->add(STD_GENERATED_TRANSFORM);
		}
	}
}

/* Graph */

ShaderGraph::ShaderGraph() : next_node_id(0), is_finalized(false), too_large(false)
{
	// A new graph starts with its output node, which gets id 0.
	add(new OutputNode());
}

ShaderGraph::~ShaderGraph()
{
	clear_nodes();
}

ShaderNode* ShaderGraph::add(ShaderNode* node)
{
	if (node == nullptr) {
		fprintf(stderr, "Didovi shader graph add: no node.\n");
		return nullptr;
	}
	if (node->in_graph) {
		/* Taking it would leave two owners, and two deletes. */
		fprintf(stderr, "Didovi shader graph add: node %s is already in a graph.\n", node->name.c_str());
		return node;
	}
	// Ids come from a counter that clear_nodes does not reset, so they are not handed out again
	// after clearing.
	node->id = (int)(uint32_t)next_node_id++;
	node->in_graph = true;
	nodes.push_back(node);
	return node;
}

void ShaderGraph::connect(ShaderOutput* from, ShaderInput* to)
{
	if (from == nullptr || to == nullptr) {
		fprintf(stderr, "Didovi shader graph connect: invalid input or output.\n");
		return;
	}
	// An existing link is not replaced; callers must disconnect the input first.
	if (to->link) {
		fprintf(stderr, "Didovi shader graph connect: input already connected.\n");
		return;
	}
	if (from->type == to->type) {
		to->link = from;
		from->links.push_back(to);
		return;
	}
	if (from->type == SOCKET_CLOSURE || to->type == SOCKET_CLOSURE) {
		fprintf(stderr, "Didovi shader graph connect: can only connect closure to closure (%s.%s to %s.%s).\n",
		        from->parent->name.c_str(), from->name, to->parent->name.c_str(), to->name);
		return;
	}

	// Sockets of different types are joined through a convert node. It is checked before add,
	// while this function still owns it and can delete it.
	ConvertNode* convert = new ConvertNode(from->type, to->type, true);
	if (!convert->valid()) {
		/* a socket of no known type: nothing can carry its value */
		delete convert;
		return;
	}
	add(convert);
	connect(from, convert->inputs[0]);
	connect(convert->outputs[0], to);
}

void ShaderGraph::disconnect(ShaderInput* to)
{
	// Clears both ends of the link. An input without a link is left as it is.
	ShaderOutput* from = to->link;
	if (from == nullptr) return;
	to->link = nullptr;
	from->links.erase(std::remove(from->links.begin(), from->links.end(), to), from->links.end());
}

void ShaderGraph::relink(ShaderNode* node, ShaderOutput* from, ShaderOutput* to)
{
	// Works on a copy of the list, since disconnect erases from from->links while the loop runs.
	vector<ShaderInput*> outputs = from->links;

	for (ShaderInput* socket : node->inputs)
		if (socket->link) disconnect(socket);

	for (ShaderInput* socket : outputs) {
		// connect refuses an input that is still linked, so the old link goes first. With a null
		// to, the inputs simply stay unlinked.
		disconnect(socket);
		if (to) connect(to, socket);
	}
}

void ShaderGraph::copy_nodes(ShaderNodeSet& nodes_, ShaderNodeMap& nodes_map)
{
	for (ShaderNode* node : nodes_) {
		ShaderNode* nnode = node->clone();
		nodes_map[node] = nnode;
		// The copy gets sockets of its own. Sharing the source's would have two nodes deleting the
		// same ones.
		nnode->inputs.clear();
		nnode->outputs.clear();

		for (ShaderInput* input : node->inputs) {
			ShaderInput* copy = new ShaderInput(*input);
			nnode->inputs.push_back(copy);
			copy->parent = nnode;
			// The copied input still points at an output of the source graph. Links are set in the
			// second loop, once the copies of all nodes in the set exist.
			copy->link = nullptr;
		}
		for (ShaderOutput* output : node->outputs) {
			ShaderOutput* copy = new ShaderOutput(nnode, output->name, output->type);
			copy->stack_slot = output->stack_slot;
			nnode->outputs.push_back(copy);
		}
	}

	/* Links are repeated socket by position: names need not be unique (a
	 * script node's are the file's), and the copied link joins sockets of
	 * one type, so no convert node (which would land in this graph) is made. */
	for (ShaderNode* node : nodes_) {
		ShaderNode* to_node = nodes_map[node];
		for (size_t i = 0; i < node->inputs.size(); i++) {
			ShaderInput* input = node->inputs[i];
			if (input->link == nullptr) continue;
			ShaderNode* from_node = input->link->parent;
			auto from_it = nodes_map.find(from_node);
			if (from_it == nodes_map.end()) continue; /* a set that is not closed: left unlinked */
			// Finds the position of the linked output in the source node; the same position in the
			// copied node is its counterpart.
			size_t o = 0;
			while (o < from_node->outputs.size() && from_node->outputs[o] != input->link) o++;
			if (o == from_node->outputs.size()) continue;
			ShaderOutput* from = from_it->second->outputs[o];
			ShaderInput* to = to_node->inputs[i];
			to->link = from;
			from->links.push_back(to);
		}
	}
}

ShaderGraph* ShaderGraph::copy()
{
	ShaderGraph* newgraph = new ShaderGraph();

	ShaderNodeSet nodes_all(nodes.begin(), nodes.end());
	ShaderNodeMap nodes_copy;
	copy_nodes(nodes_all, nodes_copy);

	// The copied set brings its own output node, so the one made by the constructor is removed
	// first.
	newgraph->clear_nodes();
	// Walks the node list rather than the set, whose order may differ from it.
	for (ShaderNode* node : nodes) newgraph->add(nodes_copy[node]);

	return newgraph;
}

void ShaderGraph::clear_nodes()
{
	// Links need no undoing here because the nodes at both ends go together. Node pointers held
	// elsewhere are invalid afterwards.
	for (ShaderNode* node : nodes) delete node;
	nodes.clear();
}

int ShaderGraph::get_num_closures()
{
	// Sums the closure slots of the nodes, where type 0 means no closure. Nodes of types 5, 30 and
	// 37 count 1 + 2 + 3 = 6.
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

}  // namespace zav
