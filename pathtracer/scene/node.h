#pragma once

// The base of every reflected object: its type and name, and typed access to
// its members through socket descriptions. Sockets passed in must belong to
// the node's own type.

#include "scene/node_type.h"
#include "util/util_array.h"

namespace zav {

struct Node {
	explicit Node(const NodeType* type, ustring name = ustring());
	virtual ~Node();

	/* set values; arrays are taken over and the argument left empty */
	void set(const SocketType& input, bool value);
	void set(const SocketType& input, int value);
	void set(const SocketType& input, float value);
	void set(const SocketType& input, float2 value);
	void set(const SocketType& input, float3 value);
	void set(const SocketType& input, const char* value);
	void set(const SocketType& input, ustring value);
	void set(const SocketType& input, const Transform& value);
	void set(const SocketType& input, Node* value);

	void set(const SocketType& input, array<bool>& value);
	void set(const SocketType& input, array<int>& value);
	void set(const SocketType& input, array<float>& value);
	void set(const SocketType& input, array<float2>& value);
	void set(const SocketType& input, array<float3>& value);
	void set(const SocketType& input, array<ustring>& value);
	void set(const SocketType& input, array<Transform>& value);
	void set(const SocketType& input, array<Node*>& value);

	/* get values */
	bool get_bool(const SocketType& input) const;
	int get_int(const SocketType& input) const;
	float get_float(const SocketType& input) const;
	float2 get_float2(const SocketType& input) const;
	float3 get_float3(const SocketType& input) const;
	ustring get_string(const SocketType& input) const;
	Transform get_transform(const SocketType& input) const;
	Node* get_node(const SocketType& input) const;

	const array<bool>& get_bool_array(const SocketType& input) const;
	const array<int>& get_int_array(const SocketType& input) const;
	const array<float>& get_float_array(const SocketType& input) const;
	const array<float2>& get_float2_array(const SocketType& input) const;
	const array<float3>& get_float3_array(const SocketType& input) const;
	const array<ustring>& get_string_array(const SocketType& input) const;
	const array<Transform>& get_transform_array(const SocketType& input) const;
	const array<Node*>& get_node_array(const SocketType& input) const;

	/* generic values operations */
	bool has_default_value(const SocketType& input) const;
	// True when any input differs from other's (a node of the same type).
	bool modified(const Node& other) const;

	ustring name;
	const NodeType* type;

protected:
	// Copies every input's default into its member. The constructor does so
	// before derived members exist; a derived class whose socket members have
	// constructors of their own (strings) calls it again first thing in its
	// constructor body, since those constructors overwrite the defaults.
	void set_default_values();
};

}  // namespace zav
