/*
 * Defines how the members of a node class are described and registered. A SocketType records where
 * a value lies in the object and how to default it; a NodeType collects the sockets of one class
 * under a name. The macros at the end are meant for the body of NODE_DEFINE: they rely on a local
 * variable called type and on the template parameter T standing for the class. Each one builds the
 * default, works out the offset and calls register_input, all while the static node_type pointer
 * of the class is being initialised.
 */
#pragma once

// Reflection of settings nodes: a node type names its input sockets, each of
// which describes one member of the node object (value type, byte position,
// default). Node types are registered by name at program start.

#include <cstddef>
#include <unordered_map>

#include "scene/node_enum.h"
#include "util/util_transform.h"

namespace zav {

// Declared only by name, because node.h includes this header and needs it first.
struct Node;
struct NodeType;

// Plain data without ownership: the default, the enum table and the node type are pointers to
// objects that have to outlive the registry entry.
struct SocketType {
	// The numeric order matters twice: is_array compares against BOOLEAN_ARRAY, and type_name uses
	// the number as a table index.
	enum Type {
		UNDEFINED,

		BOOLEAN,
		FLOAT,
		INT,
		COLOR,
		VECTOR,
		POINT,
		NORMAL,
		POINT2,
		CLOSURE,
		STRING,
		ENUM,
		TRANSFORM,
		NODE,

		// First of the array types; single-value types belong above this line.
		BOOLEAN_ARRAY,
		FLOAT_ARRAY,
		INT_ARRAY,
		COLOR_ARRAY,
		VECTOR_ARRAY,
		POINT_ARRAY,
		NORMAL_ARRAY,
		POINT2_ARRAY,
		STRING_ARRAY,
		TRANSFORM_ARRAY,
		NODE_ARRAY,
	};

	// Bits to be combined with |. INTERNAL is the union of the two bits above it, so testing with
	// & is true when either one is set.
	enum Flags {
		LINKABLE = (1 << 0),
		ANIMATABLE = (1 << 1),

		SVM_INTERNAL = (1 << 2),
		OSL_INTERNAL = (1 << 3),
		INTERNAL = (1 << 2) | (1 << 3),
	};

	ustring name;
	Type type;
	// Bytes from the start of the node object. The offset is measured in the derived class but
	// added to a Node pointer, so Node has to lie at the very start of the derived object.
	int struct_offset;
	// Points to a static variable made by the socket macros, or to the shared zero block for
	// arrays. Null means that set_default_values leaves the member alone.
	const void* default_value;
	// Filled in by SOCKET_ENUM; the string setter and getter of Node follow it without a null test
	// for ENUM sockets.
	const NodeEnum* enum_values;
	// Address of another class's node_type variable rather than its value. That variable may not
	// be initialised yet when this socket is registered, so it has to be read later.
	const NodeType** node_type;
	int flags;
	ustring ui_name;

	size_t size() const;
	bool is_array() const;
	static size_t size(Type type);
	static size_t max_size();
	static ustring type_name(Type type);
	static void* zero_default_value();
};

struct NodeType {
	typedef Node* (*CreateFunc)(const NodeType* type);

	explicit NodeType();
	~NodeType();

	// The trailing extra_flags receives the optional last argument of the socket macros.
	const SocketType& register_input(ustring name, ustring ui_name, SocketType::Type type, int struct_offset,
	                                 const void* default_value, const NodeEnum* enum_values = nullptr,
	                                 const NodeType** node_type = nullptr, int flags = 0, int extra_flags = 0);
	const SocketType& register_output(ustring name, ustring ui_name, SocketType::Type type);

	ustring name;
	// Keyed by socket name. The walking order of an unordered_map is unspecified, so code that
	// loops over the inputs must not depend on the order of registration.
	std::unordered_map<ustring, SocketType, ustringHash> inputs;
	std::unordered_map<ustring, SocketType, ustringHash> outputs;
	CreateFunc create;

	// Registers a type; a name registered before keeps its first type, which
	// is returned after a message on stderr.
	static NodeType* add(const char* name, CreateFunc create);
	// Gives null for an unknown name, unlike add, which creates an entry.
	static const NodeType* find(ustring name);
	static std::unordered_map<ustring, NodeType, ustringHash>& types();
};

/* Registration of node classes.
 *
 * A node class puts NODE_DECLARE in its body and defines its sockets in
 *   NODE_DEFINE(Class) { NodeType* type = NodeType::add("name", create); SOCKET_...; return type; }
 * The static initialiser of Class::node_type runs the definition once. */

#define NODE_DECLARE                                   \
	static const NodeType* node_type;                  \
	template<typename T>                               \
	static const NodeType* register_type();            \
	static Node* create(const NodeType* type);

// The body that follows the macro becomes register_type, with T bound to the class so the socket
// macros can name its members. The create function ignores its argument and returns a new object
// that the caller has to delete.
#define NODE_DEFINE(structname)                                                          \
	const NodeType* structname::node_type = structname::register_type<structname>();   \
	Node* structname::create(const NodeType*) { return new structname(); }             \
	template<typename T>                                                                 \
	const NodeType* structname::register_type()

// Byte position of a member of a node class. Node classes have a virtual
// table, which offsetof supports on this compiler.
#define SOCKET_OFFSETOF(T, name)                                     \
	([]() {                                                          \
		_Pragma("GCC diagnostic push")                               \
		_Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")     \
		return (int)offsetof(T, name);                               \
		_Pragma("GCC diagnostic pop")                                \
	}())

// The default lives in a static variable because the socket keeps its address. The assertion
// compares sizes, not types, so an int member passed to SOCKET_FLOAT would still compile where
// both take four bytes. An optional last argument adds flags: passing SocketType::ANIMATABLE gives
// 0 | 2 = 2.
#define SOCKET_DEFINE(name, ui_name, default_value, datatype, TYPE, flags, ...)                            \
	{                                                                                                      \
		static datatype defval = default_value;                                                            \
		static_assert(sizeof(((T*)nullptr)->name) == sizeof(datatype), "socket member of the wrong size");   \
		type->register_input(ustring(#name), ustring(ui_name), TYPE, SOCKET_OFFSETOF(T, name), &defval,      \
		                     nullptr, nullptr, flags, ##__VA_ARGS__);                                        \
	}

#define SOCKET_BOOLEAN(name, ui_name, default_value, ...) \
	SOCKET_DEFINE(name, ui_name, default_value, bool, SocketType::BOOLEAN, 0, ##__VA_ARGS__)
#define SOCKET_INT(name, ui_name, default_value, ...) \
	SOCKET_DEFINE(name, ui_name, default_value, int, SocketType::INT, 0, ##__VA_ARGS__)
#define SOCKET_FLOAT(name, ui_name, default_value, ...) \
	SOCKET_DEFINE(name, ui_name, default_value, float, SocketType::FLOAT, 0, ##__VA_ARGS__)
// The colour, vector, point and normal macros all store a float3; they differ in the socket type
// that is recorded.
#define SOCKET_COLOR(name, ui_name, default_value, ...) \
	SOCKET_DEFINE(name, ui_name, default_value, float3, SocketType::COLOR, 0, ##__VA_ARGS__)
#define SOCKET_VECTOR(name, ui_name, default_value, ...) \
	SOCKET_DEFINE(name, ui_name, default_value, float3, SocketType::VECTOR, 0, ##__VA_ARGS__)
#define SOCKET_POINT(name, ui_name, default_value, ...) \
	SOCKET_DEFINE(name, ui_name, default_value, float3, SocketType::POINT, 0, ##__VA_ARGS__)
#define SOCKET_NORMAL(name, ui_name, default_value, ...) \
	SOCKET_DEFINE(name, ui_name, default_value, float3, SocketType::NORMAL, 0, ##__VA_ARGS__)
#define SOCKET_POINT2(name, ui_name, default_value, ...) \
	SOCKET_DEFINE(name, ui_name, default_value, float2, SocketType::POINT2, 0, ##__VA_ARGS__)
#define SOCKET_STRING(name, ui_name, default_value, ...) \
	SOCKET_DEFINE(name, ui_name, default_value, ustring, SocketType::STRING, 0, ##__VA_ARGS__)
#define SOCKET_TRANSFORM(name, ui_name, default_value, ...) \
	SOCKET_DEFINE(name, ui_name, default_value, Transform, SocketType::TRANSFORM, 0, ##__VA_ARGS__)
// The member must have the size of an int and the default is given as a number, not as an option
// name. The address of the table is kept, so values has to be an object that stays alive.
#define SOCKET_ENUM(name, ui_name, values, default_value, ...)                                              \
	{                                                                                                      \
		static int defval = default_value;                                                                 \
		static_assert(sizeof(((T*)nullptr)->name) == sizeof(int), "socket member of the wrong size");        \
		type->register_input(ustring(#name), ustring(ui_name), SocketType::ENUM, SOCKET_OFFSETOF(T, name),   \
		                     &defval, &values, nullptr, 0, ##__VA_ARGS__);                                   \
	}
// Here node_type is the address of the target class's node_type variable. The default is a null
// reference.
#define SOCKET_NODE(name, ui_name, node_type, ...)                                                          \
	{                                                                                                      \
		static Node* defval = nullptr;                                                                     \
		type->register_input(ustring(#name), ustring(ui_name), SocketType::NODE, SOCKET_OFFSETOF(T, name),   \
		                     &defval, nullptr, node_type, 0, ##__VA_ARGS__);                                 \
	}

// Arrays take no default argument: they start from the shared zero block, which copied into the
// member forms an empty array. A prepared array could not serve as default, since a bytewise copy
// would make nodes share its storage.
#define SOCKET_ARRAY_DEFINE(name, ui_name, datatype, TYPE, ...)                                             \
	{                                                                                                      \
		static_assert(sizeof(((T*)nullptr)->name) == sizeof(array<datatype>), "socket member of the wrong size"); \
		type->register_input(ustring(#name), ustring(ui_name), TYPE, SOCKET_OFFSETOF(T, name),               \
		                     SocketType::zero_default_value(), nullptr, nullptr, 0, ##__VA_ARGS__);          \
	}

#define SOCKET_BOOLEAN_ARRAY(name, ui_name, ...) \
	SOCKET_ARRAY_DEFINE(name, ui_name, bool, SocketType::BOOLEAN_ARRAY, ##__VA_ARGS__)
#define SOCKET_INT_ARRAY(name, ui_name, ...) \
	SOCKET_ARRAY_DEFINE(name, ui_name, int, SocketType::INT_ARRAY, ##__VA_ARGS__)
#define SOCKET_FLOAT_ARRAY(name, ui_name, ...) \
	SOCKET_ARRAY_DEFINE(name, ui_name, float, SocketType::FLOAT_ARRAY, ##__VA_ARGS__)
#define SOCKET_COLOR_ARRAY(name, ui_name, ...) \
	SOCKET_ARRAY_DEFINE(name, ui_name, float3, SocketType::COLOR_ARRAY, ##__VA_ARGS__)
#define SOCKET_POINT_ARRAY(name, ui_name, ...) \
	SOCKET_ARRAY_DEFINE(name, ui_name, float3, SocketType::POINT_ARRAY, ##__VA_ARGS__)
#define SOCKET_POINT2_ARRAY(name, ui_name, ...) \
	SOCKET_ARRAY_DEFINE(name, ui_name, float2, SocketType::POINT2_ARRAY, ##__VA_ARGS__)
#define SOCKET_STRING_ARRAY(name, ui_name, ...) \
	SOCKET_ARRAY_DEFINE(name, ui_name, ustring, SocketType::STRING_ARRAY, ##__VA_ARGS__)
#define SOCKET_TRANSFORM_ARRAY(name, ui_name, ...) \
	SOCKET_ARRAY_DEFINE(name, ui_name, Transform, SocketType::TRANSFORM_ARRAY, ##__VA_ARGS__)
#define SOCKET_NODE_ARRAY(name, ui_name, ...) \
	SOCKET_ARRAY_DEFINE(name, ui_name, Node*, SocketType::NODE_ARRAY, ##__VA_ARGS__)

}  // namespace zav
