/*
 * Gives generic access to the members of a node object through socket descriptions. A socket holds
 * a byte offset, and get_socket_value turns that offset plus a node pointer into a typed
 * reference, on which the setters and getters are built. The constructor stores the type and then
 * copies the socket defaults into the members, so the type has to be known first.
 * has_default_value and modified work on raw bytes instead, choosing lengths by socket type. The
 * setters and getters do not compare the C++ type they use with the socket's type, so the caller
 * must pick the matching one.
 */
#include "scene/node.h"

#include <cstring>

namespace zav {

namespace {

// Returns a writable reference even though the node is const, because the casts drop the
// qualifier; the const getters and the setters can therefore share it. T must be the type the
// member was declared with, since a wrong T would reinterpret neighbouring bytes.
template<typename T>
T& get_socket_value(const Node* node, const SocketType& socket)
{
	return (T&)*(((char*)node) + socket.struct_offset);
}

// The node takes over the array's storage; setting a member to itself
// changes nothing.
template<typename T>
void steal_array(const Node* node, const SocketType& socket, array<T>& value)
{
	array<T>& member = get_socket_value<array<T>>(node, socket);
	if (&member == &value) return;
	member.steal_data(value);
}

// Bytes per element, not per array record; SocketType::size gives the latter. A type that is not
// an array yields 0, which makes the byte count in modified 0 as well.
size_t array_element_size(SocketType::Type type)
{
	switch (type) {
		case SocketType::BOOLEAN_ARRAY: return sizeof(bool);
		case SocketType::FLOAT_ARRAY: return sizeof(float);
		case SocketType::INT_ARRAY: return sizeof(int);
		case SocketType::COLOR_ARRAY:
		case SocketType::VECTOR_ARRAY:
		case SocketType::POINT_ARRAY:
		case SocketType::NORMAL_ARRAY: return sizeof(float3);
		case SocketType::POINT2_ARRAY: return sizeof(float2);
		case SocketType::STRING_ARRAY: return sizeof(ustring);
		case SocketType::TRANSFORM_ARRAY: return sizeof(Transform);
		case SocketType::NODE_ARRAY: return sizeof(void*);
		default: return 0;
	}
}

// Every array record has the same layout (data, size, capacity); the bytes
// are read through one element type of the right size.
struct ArrayRecord {
	// The order of these three fields has to follow the array class. The assertion below compares
	// the total size, so it would not notice two fields being swapped.
	const void* data;
	size_t size;
	size_t capacity;
};
static_assert(sizeof(ArrayRecord) == sizeof(array<float>), "array record layout");

}  // namespace

// The type must not be null: its name and its input table are read here. A node created without a
// name takes the name of its type.
Node::Node(const NodeType* type_, ustring name_) : name(name_), type(type_)
{
	/* assign non-empty name, convenient for debugging */
	if (name.empty()) name = type->name;

	set_default_values();
}

void Node::set_default_values()
{
	for (const auto& it : type->inputs) {
		const SocketType& socket = it.second;
		// Inputs registered without a default keep whatever the member holds.
		if (socket.default_value == nullptr) continue;
		// A bytewise copy, sized by the socket type. For an array socket this writes the zeroed
		// record given by SOCKET_ARRAY_DEFINE, which reads as an empty array; for a closure the
		// size is 0 and nothing is copied.
		memcpy(((char*)this) + socket.struct_offset, socket.default_value, socket.size());
	}
}

Node::~Node() {}

/* set values */
void Node::set(const SocketType& input, bool value)
{
	get_socket_value<bool>(this, input) = value;
}

// Also usable for enum sockets, which are stored as int. The number is not looked up in the enum
// table here, and get_string later answers with an empty string for a number the table lacks.
void Node::set(const SocketType& input, int value)
{
	get_socket_value<int>(this, input) = value;
}

void Node::set(const SocketType& input, float value)
{
	get_socket_value<float>(this, input) = value;
}

void Node::set(const SocketType& input, float2 value)
{
	get_socket_value<float2>(this, input) = value;
}

void Node::set(const SocketType& input, float3 value)
{
	get_socket_value<float3>(this, input) = value;
}

// Without this overload a string literal would select the bool setter, since the built-in pointer
// to bool conversion is preferred to a conversion through the ustring class.
void Node::set(const SocketType& input, const char* value)
{
	set(input, ustring(value));
}

// An enum socket accepts the option's name and stores its number. For socket types other than
// STRING and ENUM the call does nothing.
void Node::set(const SocketType& input, ustring value)
{
	if (input.type == SocketType::STRING) {
		get_socket_value<ustring>(this, input) = value;
	}
	else if (input.type == SocketType::ENUM) {
		const NodeEnum& enm = *input.enum_values;
		// An unknown name leaves the old value in place. The test has to come first because the
		// table's operator[] dereferences the search result without checking it.
		if (enm.exists(value)) get_socket_value<int>(this, input) = enm[value];
	}
}

void Node::set(const SocketType& input, const Transform& value)
{
	get_socket_value<Transform>(this, input) = value;
}

// Stores the pointer alone. The destructor of this class deletes nothing, so the lifetime of the
// referenced node is managed elsewhere.
void Node::set(const SocketType& input, Node* value)
{
	get_socket_value<Node*>(this, input) = value;
}

/* set array values */
void Node::set(const SocketType& input, array<bool>& value)
{
	steal_array(this, input, value);
}

void Node::set(const SocketType& input, array<int>& value)
{
	steal_array(this, input, value);
}

void Node::set(const SocketType& input, array<float>& value)
{
	steal_array(this, input, value);
}

void Node::set(const SocketType& input, array<float2>& value)
{
	steal_array(this, input, value);
}

void Node::set(const SocketType& input, array<float3>& value)
{
	steal_array(this, input, value);
}

void Node::set(const SocketType& input, array<ustring>& value)
{
	steal_array(this, input, value);
}

void Node::set(const SocketType& input, array<Transform>& value)
{
	steal_array(this, input, value);
}

void Node::set(const SocketType& input, array<Node*>& value)
{
	steal_array(this, input, value);
}

/* get values */
bool Node::get_bool(const SocketType& input) const
{
	return get_socket_value<bool>(this, input);
}

int Node::get_int(const SocketType& input) const
{
	return get_socket_value<int>(this, input);
}

float Node::get_float(const SocketType& input) const
{
	return get_socket_value<float>(this, input);
}

float2 Node::get_float2(const SocketType& input) const
{
	return get_socket_value<float2>(this, input);
}

float3 Node::get_float3(const SocketType& input) const
{
	return get_socket_value<float3>(this, input);
}

// The reverse of the ustring setter: an enum's stored number is translated back to its name.
ustring Node::get_string(const SocketType& input) const
{
	if (input.type == SocketType::STRING) {
		return get_socket_value<ustring>(this, input);
	}
	else if (input.type == SocketType::ENUM) {
		const NodeEnum& enm = *input.enum_values;
		int intvalue = get_socket_value<int>(this, input);
		// A number without a table entry gives an empty string instead of dereferencing the end of
		// the map.
		return (enm.exists(intvalue)) ? enm[intvalue] : ustring();
	}
	return ustring();
}

Transform Node::get_transform(const SocketType& input) const
{
	return get_socket_value<Transform>(this, input);
}

Node* Node::get_node(const SocketType& input) const
{
	return get_socket_value<Node*>(this, input);
}

/* get array values */
const array<bool>& Node::get_bool_array(const SocketType& input) const
{
	return get_socket_value<array<bool>>(this, input);
}

const array<int>& Node::get_int_array(const SocketType& input) const
{
	return get_socket_value<array<int>>(this, input);
}

const array<float>& Node::get_float_array(const SocketType& input) const
{
	return get_socket_value<array<float>>(this, input);
}

const array<float2>& Node::get_float2_array(const SocketType& input) const
{
	return get_socket_value<array<float2>>(this, input);
}

const array<float3>& Node::get_float3_array(const SocketType& input) const
{
	return get_socket_value<array<float3>>(this, input);
}

const array<ustring>& Node::get_string_array(const SocketType& input) const
{
	return get_socket_value<array<ustring>>(this, input);
}

const array<Transform>& Node::get_transform_array(const SocketType& input) const
{
	return get_socket_value<array<Transform>>(this, input);
}

const array<Node*>& Node::get_node_array(const SocketType& input) const
{
	return get_socket_value<array<Node*>>(this, input);
}

/* generic value operations */

bool Node::has_default_value(const SocketType& input) const
{
	// The default must be present, as it is read without a null test. For an array the whole
	// record is compared, so it counts as default while data, size and capacity all match the zero
	// bytes of the default.
	const void* src = input.default_value;
	const void* dst = ((char*)this) + input.struct_offset;
	return memcmp(dst, src, input.size()) == 0;
}

// Offsets come from this node's type and are applied to both objects, which is why they must share
// a type. Floats are compared by their bits, so 0.0 and -0.0 count as different, and a node
// reference is compared as a pointer without looking into the node behind it.
bool Node::modified(const Node& other) const
{
	for (const auto& it : type->inputs) {
		const SocketType& socket = it.second;
		const char* a = ((const char*)this) + socket.struct_offset;
		const char* b = ((const char*)&other) + socket.struct_offset;

		if (socket.is_array()) {
			const ArrayRecord& ra = *(const ArrayRecord*)a;
			const ArrayRecord& rb = *(const ArrayRecord*)b;
			// Unequal lengths settle the matter and keep the memcmp below from reading past the
			// shorter array. Capacity is ignored, so two arrays with equal contents match whatever
			// storage they reserved.
			if (ra.size != rb.size) return true;
			size_t bytes = ra.size * array_element_size(socket.type);
			// Skips the memcmp for two empty arrays, whose data pointers may be null.
			if (bytes > 0 && memcmp(ra.data, rb.data, bytes) != 0) return true;
		}
		else if (memcmp(a, b, socket.size()) != 0) {
			return true;
		}
	}

	return false;
}

}  // namespace zav
