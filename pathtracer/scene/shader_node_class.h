#pragma once

// Reflection of shader node classes, for readers and writers that handle
// node kinds generically: a class is known by its type name, makes its node
// through a factory, and describes its settings (the fields that are not
// sockets) as reflection sockets of node_type.h. Sockets proper are created
// by the node's constructor and found on the node itself.
//
// The settings' names are the scene files' attribute names. Their sockets
// give the value type, the byte position of the field in the node object,
// the default and, for options, the table of names: an option held as a
// name is a STRING socket with enum_values, one held as a number an ENUM
// socket. Shader node types are kept apart from the settings node types of
// node_type.h, whose names ("background") they share.

#include <climits>
#include <vector>

#include "scene/node_type.h"

namespace zav {

class ShaderNode;

struct ShaderNodeSetting {
	SocketType socket;
	// Integer settings that travel as one byte (or fewer bits) of a packed
	// word hold only these values; a reader refuses others.
	int min = INT_MIN, max = INT_MAX;
	// Settings made of several values of the socket's type in a row, such
	// as the nine colour coefficients of a probe light.
	int count = 1;
};

struct ShaderNodeClass {
	typedef ShaderNode* (*CreateFunc)();

	ustring name;
	CreateFunc create = nullptr;
	std::vector<ShaderNodeSetting> settings; /* in declaration order */

	const ShaderNodeSetting* find_setting(ustring setting) const;

	// The type of a name, or none.
	static const ShaderNodeClass* find(ustring name);
	// Every registered type, in registration order.
	static const std::vector<const ShaderNodeClass*>& types();
};

// The field a setting describes, in a node of the setting's type.
template<typename T>
T& shader_node_setting(ShaderNode* node, const ShaderNodeSetting& setting, int index = 0)
{
	return *(reinterpret_cast<T*>(reinterpret_cast<char*>(node) + setting.socket.struct_offset) + index);
}

template<typename T>
const T& shader_node_setting(const ShaderNode* node, const ShaderNodeSetting& setting, int index = 0)
{
	return *(reinterpret_cast<const T*>(reinterpret_cast<const char*>(node) + setting.socket.struct_offset) + index);
}

}  // namespace zav
