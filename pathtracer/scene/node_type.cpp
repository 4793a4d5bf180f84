/*
 * Implements socket descriptions and the registry of node types. During static initialisation a
 * node class calls NodeType::add to get an entry in the map returned by types(), then fills that
 * entry with register_input and register_output. Node later walks the inputs and uses
 * SocketType::size to know how many bytes to copy or compare. Pointers to entries are handed out,
 * which works because an unordered_map does not move its elements when it grows.
 */
#include "scene/node_type.h"

#include <cstdio>

#include "scene/node.h"

namespace zav {

/* Socket Type */

size_t SocketType::size() const
{
	return size(type);
}

// Relies on the enum order: the array types stand together at the end, starting with
// BOOLEAN_ARRAY. A new single-value type has to be placed before that point.
bool SocketType::is_array() const
{
	return (type >= BOOLEAN_ARRAY);
}

// Size of the member as it lies in the node object. For an array this is the record that refers to
// the elements, not the elements themselves.
size_t SocketType::size(Type type)
{
	switch (type) {
		case UNDEFINED: return 0;

		case BOOLEAN: return sizeof(bool);
		case FLOAT: return sizeof(float);
		case INT: return sizeof(int);
		case COLOR: return sizeof(float3);
		case VECTOR: return sizeof(float3);
		case POINT: return sizeof(float3);
		case NORMAL: return sizeof(float3);
		case POINT2: return sizeof(float2);
		// A closure has no stored value, so copying its default or comparing it touches no bytes.
		case CLOSURE: return 0;
		case STRING: return sizeof(ustring);
		case ENUM: return sizeof(int);
		case TRANSFORM: return sizeof(Transform);
		case NODE: return sizeof(void*);

		case BOOLEAN_ARRAY: return sizeof(array<bool>);
		case FLOAT_ARRAY: return sizeof(array<float>);
		case INT_ARRAY: return sizeof(array<int>);
		case COLOR_ARRAY: return sizeof(array<float3>);
		case VECTOR_ARRAY: return sizeof(array<float3>);
		case POINT_ARRAY: return sizeof(array<float3>);
		case NORMAL_ARRAY: return sizeof(array<float3>);
		case POINT2_ARRAY: return sizeof(array<float2>);
		case STRING_ARRAY: return sizeof(array<ustring>);
		case TRANSFORM_ARRAY: return sizeof(array<Transform>);
		// Measured with void* in place of Node*.
		case NODE_ARRAY: return sizeof(array<void*>);
	}

	return 0;
}

size_t SocketType::max_size()
{
	return sizeof(Transform);
}

// One zeroed block shared by the array sockets as their default. It is returned as a writable
// pointer, but writing through it would change the default of each socket that uses it.
void* SocketType::zero_default_value()
{
	static Transform zero_transform = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
	return &zero_transform;
}

ustring SocketType::type_name(Type type)
{
	// Indexed by the enum's number, so the order must follow SocketType::Type exactly. For example
	// FLOAT is 2 and finds the third entry, "float".
	static const ustring names[] = {
	    ustring("undefined"),

	    ustring("boolean"),       ustring("float"),
	    ustring("int"),           ustring("color"),
	    ustring("vector"),        ustring("point"),
	    ustring("normal"),        ustring("point2"),
	    ustring("closure"),       ustring("string"),
	    ustring("enum"),          ustring("transform"),
	    ustring("node"),

	    ustring("array_boolean"), ustring("array_float"),
	    ustring("array_int"),     ustring("array_color"),
	    ustring("array_vector"),  ustring("array_point"),
	    ustring("array_normal"),  ustring("array_point2"),
	    ustring("array_string"),  ustring("array_transform"),
	    ustring("array_node")};

	// A number outside the enum gives an empty name instead of reading beyond the table.
	if ((int)type < 0 || (int)type > (int)NODE_ARRAY) return ustring();
	return names[(int)type];
}

// Stops the build when a type is added or removed, as the name table with its 25 entries would
// then no longer line up.
static_assert(SocketType::NODE_ARRAY == 24, "socket type numbers are fixed");

/* Node Type */

NodeType::NodeType() : create(nullptr) {}

NodeType::~NodeType() {}

namespace {

SocketType make_socket(ustring name, ustring ui_name, SocketType::Type type, int struct_offset,
                       const void* default_value, const NodeEnum* enum_values, const NodeType** node_type, int flags)
{
	SocketType socket;
	socket.name = name;
	socket.ui_name = ui_name;
	socket.type = type;
	socket.struct_offset = struct_offset;
	socket.default_value = default_value;
	socket.enum_values = enum_values;
	socket.node_type = node_type;
	socket.flags = flags;
	return socket;
}

}  // namespace

// Registering the same name again replaces the earlier description. The two flag arguments are
// merged, so the macros can pass fixed flags and the user's extra ones separately.
const SocketType& NodeType::register_input(ustring name, ustring ui_name, SocketType::Type type, int struct_offset,
                                           const void* default_value, const NodeEnum* enum_values,
                                           const NodeType** node_type, int flags, int extra_flags)
{
	inputs[name] = make_socket(name, ui_name, type, struct_offset, default_value, enum_values, node_type,
	                           flags | extra_flags);
	return inputs[name];
}

const SocketType& NodeType::register_output(ustring name, ustring ui_name, SocketType::Type type)
{
	// Outputs have no member behind them, hence offset 0 and no default.
	outputs[name] = make_socket(name, ui_name, type, 0, nullptr, nullptr, nullptr, SocketType::LINKABLE);
	return outputs[name];
}

// The map is a local static so that it is built on first use. Node classes register from static
// initialisers in different source files, whose order the language does not fix.
std::unordered_map<ustring, NodeType, ustringHash>& NodeType::types()
{
	static std::unordered_map<ustring, NodeType, ustringHash> _types;
	return _types;
}

NodeType* NodeType::add(const char* name_, CreateFunc create_)
{
	// A null name is registered as the empty name.
	ustring name(name_ != nullptr ? name_ : "");

	auto found = types().find(name);
	if (found != types().end()) {
		fprintf(stderr, "Node type %s registered twice!\n", name.c_str());
		return &found->second;
	}

	types()[name] = NodeType();

	NodeType* type = &types()[name];
	type->name = name;
	type->create = create_;
	return type;
}

// Null when no type of that name has been registered.
const NodeType* NodeType::find(ustring name)
{
	auto it = types().find(name);
	return (it == types().end()) ? nullptr : &it->second;
}

}  // namespace zav
