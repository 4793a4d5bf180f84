/*
 * Moves the input sockets of a node to and from the attributes of an XML element. Reading visits
 * the sockets of the node's type, parses the attribute of the same name by socket type, and
 * finally registers the node by name, so that elements read later can refer to it. Writing goes
 * the other way and leaves out sockets at their default value. Both directions hold a "C" numeric
 * locale while they run, and node references are resolved through nested name scopes, innermost
 * first.
 */
#include "node_xml.h"

#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/util_string.h"

namespace zav {

namespace {

// Created once on first use and kept for the life of the process. It is null when newlocale fails,
// which the caller has to test.
locale_t c_numeric_locale()
{
	static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
	return loc;
}

// Only spaces and tabs separate: "1,2,3" is a single token, which atof reads as 1, so a
// three-number socket given that text keeps its old value.
void split_tokens(vector<std::string>& tokens, const char* text)
{
	string_split(tokens, text, " \t");
}

std::vector<float> parse_floats(const vector<std::string>& tokens)
{
	std::vector<float> values;
	values.reserve(tokens.size());
	// atof gives 0 for text that is no number, so a bad token still counts: "1 x 3" becomes 1, 0,
	// 3 and passes a test for three values.
	for (const std::string& token : tokens) values.push_back((float)atof(token.c_str()));
	return values;
}

std::vector<float> parse_floats(const char* text)
{
	vector<std::string> tokens;
	split_tokens(tokens, text);
	return parse_floats(tokens);
}

// Has no bounds check: callers test the number of values first, so that i + 2 is a valid index.
float3 float3_at(const std::vector<float>& values, size_t i)
{
	return make_float3(values[i], values[i + 1], values[i + 2]);
}

// The 16 numbers row after row.
Transform transform_at(const std::vector<float>& values, size_t i)
{
	const float* v = &values[i];
	return make_transform(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
	                      v[14], v[15]);
}

// Null when the name is unknown or the node has the wrong type. The type has to be the very one
// the socket names, as the pointers are compared.
Node* find_node(const XMLReader& reader, const SocketType& socket, const std::string& name)
{
	Node* found = reader.node_map.find(ustring(name));
	if (found == nullptr) return nullptr;
	// A socket that names no node type takes a node of any type.
	if (socket.node_type != nullptr && *socket.node_type != nullptr && found->type != *socket.node_type)
		return nullptr;
	return found;
}

std::string format_g(float f)
{
	// %g keeps six significant digits, so 0.1234567 is written as 0.123457.
	return string_printf("%g", (double)f);
}

std::string format_float3(float3 f)
{
	return string_printf("%g %g %g", (double)f.x, (double)f.y, (double)f.z);
}

// Must list the elements in the order transform_at reads them, x row first and w row last.
std::string format_transform(const Transform& t)
{
	return string_printf("%g %g %g %g %g %g %g %g %g %g %g %g %g %g %g %g", (double)t.x.x, (double)t.x.y,
	                     (double)t.x.z, (double)t.x.w, (double)t.y.x, (double)t.y.y, (double)t.y.z, (double)t.y.w,
	                     (double)t.z.x, (double)t.z.y, (double)t.z.z, (double)t.z.w, (double)t.w.x, (double)t.w.y,
	                     (double)t.w.z, (double)t.w.w);
}

// Puts a space between elements and none at the ends; an empty array gives an empty string.
template<typename T, typename F>
std::string join(const array<T>& values, F format)
{
	std::string text;
	for (size_t i = 0; i < values.size(); i++) {
		if (i) text += " ";
		text += format(values[i]);
	}
	return text;
}

// Used by both the reader and the writer, so that they leave out the same sockets.
bool skipped_socket(const SocketType& socket)
{
	return socket.type == SocketType::UNDEFINED || socket.type == SocketType::CLOSURE ||
	       (socket.flags & SocketType::INTERNAL) != 0;
}

// The node type's inputs by name, so that written elements do not depend on
// the order of a hash map.
std::vector<const SocketType*> sorted_inputs(const NodeType* type)
{
	// The pointers refer to entries inside type->inputs and hold only while that map keeps them.
	std::vector<const SocketType*> inputs;
	for (const auto& it : type->inputs) inputs.push_back(&it.second);
	std::sort(inputs.begin(), inputs.end(),
	          [](const SocketType* a, const SocketType* b) { return strcmp(a->name.c_str(), b->name.c_str()) < 0; });
	return inputs;
}

}  // namespace

// A scope is allocated from the start, so lookups and insertions need no null test on scope_.
XMLNodeNames::XMLNodeNames() : scope_(std::make_shared<Scope>()) {}

// Copying opens a nested scope instead of duplicating names: the copy finds what outer holds,
// while names added to the copy stay unknown to outer. Shared ownership keeps the enclosing scopes
// alive after outer is gone. When outer has no names at the time of the copy it is skipped, so
// names it gets later are not found through the copy.
XMLNodeNames::XMLNodeNames(const XMLNodeNames& outer) : scope_(std::make_shared<Scope>())
{
	// A scope that holds no names adds nothing to a search: the new one
	// sits on the scopes around it, so that nesting many grouping
	// elements that name nothing keeps searches short.
	scope_->outer = outer.scope_->nodes.empty() ? outer.scope_->outer : outer.scope_;
}

// Assignment also nests: this object drops its own scope and gets a fresh empty one on top of
// outer's. Self-assignment is left alone, as it would otherwise add a level.
XMLNodeNames& XMLNodeNames::operator=(const XMLNodeNames& outer)
{
	if (this != &outer) scope_ = XMLNodeNames(outer).scope_;
	return *this;
}

// The innermost scope is searched first, so a name reused in a nested scope hides the outer one
// until that scope is left.
Node* XMLNodeNames::find(ustring name) const
{
	for (const Scope* scope = scope_.get(); scope != nullptr; scope = scope->outer.get()) {
		auto it = scope->nodes.find(name);
		if (it != scope->nodes.end()) return it->second;
	}
	return nullptr;
}

// Touches the innermost scope only and inserts a null entry for a new name. Such an entry, if left
// null, makes find return null even when an outer scope has the name, so use find for plain
// lookups.
Node*& XMLNodeNames::operator[](ustring name)
{
	return scope_->nodes[name];
}

// Switches the calling thread to the "C" locale, leaving other threads as they are. Under a locale
// with a decimal comma, atof would stop at the point and read "0.5" as 0, and printf would write
// "0,5".
XMLNumericLocale::XMLNumericLocale() : previous_(nullptr)
{
	locale_t loc = c_numeric_locale();
	if (loc != static_cast<locale_t>(nullptr)) previous_ = (void*)uselocale(loc);
}

XMLNumericLocale::~XMLNumericLocale()
{
	// previous_ is null only if no switch was made. The object must be destroyed on the thread
	// that created it, since uselocale acts per thread.
	if (previous_ != nullptr) uselocale((locale_t)previous_);
}

// Accepts "true" in any letter case or a nonzero integer: "2" is true, while "yes" is false
// because atoi gives 0. Null is false.
bool xml_read_boolean(const char* value)
{
	if (value == nullptr) return false;
	return string_iequals(value, "true") || (atoi(value) != 0);
}

void xml_read_node(XMLReader& reader, Node* node, pugi::xml_node xml_node)
{
	if (node == nullptr) return;
	XMLNumericLocale numeric;

	pugi::xml_attribute name_attr = xml_node.attribute("name");
	if (name_attr) node->name = ustring(name_attr.value());

	for (const auto& it : node->type->inputs) {
		const SocketType& socket = it.second;
		if (skipped_socket(socket)) continue;

		pugi::xml_attribute attr = xml_node.attribute(socket.name.c_str());
		// A missing attribute leaves the socket's current value in place.
		if (!attr) continue;
		const char* text = attr.value();

		switch (socket.type) {
			case SocketType::BOOLEAN: node->set(socket, xml_read_boolean(text)); break;
			case SocketType::FLOAT: node->set(socket, (float)atof(text)); break;
			case SocketType::INT: node->set(socket, (int)atoi(text)); break;
			case SocketType::COLOR:
			case SocketType::VECTOR:
			case SocketType::POINT:
			case SocketType::NORMAL: {
				std::vector<float> value = parse_floats(text);
				// A wrong count leaves the socket unchanged, unlike the array cases below, which
				// store an empty array.
				if (value.size() == 3) node->set(socket, float3_at(value, 0));
				break;
			}
			case SocketType::POINT2: {
				std::vector<float> value = parse_floats(text);
				if (value.size() == 2) node->set(socket, make_float2(value[0], value[1]));
				break;
			}
			case SocketType::STRING: node->set(socket, ustring(text)); break;
			case SocketType::ENUM: {
				ustring value(text);
				// A name that the enum does not know is ignored and the old value stays.
				if (socket.enum_values != nullptr && socket.enum_values->exists(value)) node->set(socket, value);
				break;
			}
			case SocketType::TRANSFORM: {
				std::vector<float> value = parse_floats(text);
				if (value.size() == 16) node->set(socket, transform_at(value, 0));
				break;
			}
			case SocketType::NODE: {
				Node* value = find_node(reader, socket, text);
				if (value != nullptr) node->set(socket, value);
				break;
			}
			case SocketType::BOOLEAN_ARRAY: {
				vector<std::string> tokens;
				split_tokens(tokens, text);
				array<bool> value;
				value.resize(tokens.size());
				for (size_t i = 0; i < tokens.size(); i++) value[i] = xml_read_boolean(tokens[i].c_str());
				node->set(socket, value);
				break;
			}
			case SocketType::FLOAT_ARRAY: {
				std::vector<float> floats = parse_floats(text);
				array<float> value;
				value.resize(floats.size());
				for (size_t i = 0; i < floats.size(); i++) value[i] = floats[i];
				node->set(socket, value);
				break;
			}
			case SocketType::INT_ARRAY: {
				vector<std::string> tokens;
				split_tokens(tokens, text);
				array<int> value;
				value.resize(tokens.size());
				for (size_t i = 0; i < tokens.size(); i++) value[i] = atoi(tokens[i].c_str());
				node->set(socket, value);
				break;
			}
			case SocketType::COLOR_ARRAY:
			case SocketType::VECTOR_ARRAY:
			case SocketType::POINT_ARRAY:
			case SocketType::NORMAL_ARRAY: {
				std::vector<float> floats = parse_floats(text);
				array<float3> value;
				// With a count that is no multiple of 3, value stays empty and is still set, which
				// clears the socket: 6 numbers give two elements, 7 give none.
				if (floats.size() % 3 == 0) {
					value.resize(floats.size() / 3);
					for (size_t i = 0; i < value.size(); i++) value[i] = float3_at(floats, i * 3);
				}
				node->set(socket, value);
				break;
			}
			case SocketType::POINT2_ARRAY: {
				std::vector<float> floats = parse_floats(text);
				array<float2> value;
				if (floats.size() % 2 == 0) {
					value.resize(floats.size() / 2);
					for (size_t i = 0; i < value.size(); i++) value[i] = make_float2(floats[i * 2], floats[i * 2 + 1]);
				}
				node->set(socket, value);
				break;
			}
			case SocketType::STRING_ARRAY: {
				vector<std::string> tokens;
				split_tokens(tokens, text);
				array<ustring> value;
				value.resize(tokens.size());
				for (size_t i = 0; i < tokens.size(); i++) value[i] = ustring(tokens[i]);
				node->set(socket, value);
				break;
			}
			case SocketType::TRANSFORM_ARRAY: {
				std::vector<float> floats = parse_floats(text);
				array<Transform> value;
				if (floats.size() % 16 == 0) {
					value.resize(floats.size() / 16);
					for (size_t i = 0; i < value.size(); i++) value[i] = transform_at(floats, i * 16);
				}
				node->set(socket, value);
				break;
			}
			case SocketType::NODE_ARRAY: {
				vector<std::string> tokens;
				split_tokens(tokens, text);
				array<Node*> value;
				value.resize(tokens.size());
				// A name that cannot be resolved becomes a null element, so the others keep their
				// positions; users of the array must expect nulls.
				for (size_t i = 0; i < tokens.size(); i++) value[i] = find_node(reader, socket, tokens[i]);
				node->set(socket, value);
				break;
			}
			case SocketType::UNDEFINED:
			case SocketType::CLOSURE: break;
		}
	}

	// Registered after the sockets are read, so a node that refers to its own name gets an earlier
	// node of that name, or none. A repeated name in the same scope replaces the earlier entry for
	// later elements.
	if (!node->name.empty()) reader.node_map[node->name] = node;
}

// Returns the new element so that the caller can add to it, or an empty handle, with nothing
// appended, when the parent or the node is null.
pugi::xml_node xml_write_node(const Node* node, pugi::xml_node xml_root)
{
	if (!xml_root || node == nullptr) return pugi::xml_node();
	XMLNumericLocale numeric;

	pugi::xml_node xml_node = xml_root.append_child(node->type->name.c_str());
	xml_node.append_attribute("name") = node->name.c_str();

	for (const SocketType* input : sorted_inputs(node->type)) {
		const SocketType& socket = *input;
		// A default value is not written, so reading the element back relies on the node starting
		// out with the same defaults.
		if (skipped_socket(socket) || node->has_default_value(socket)) continue;

		std::string text;
		switch (socket.type) {
			case SocketType::BOOLEAN: text = node->get_bool(socket) ? "true" : "false"; break;
			case SocketType::FLOAT: text = format_g(node->get_float(socket)); break;
			case SocketType::INT: text = string_printf("%d", node->get_int(socket)); break;
			case SocketType::COLOR:
			case SocketType::VECTOR:
			case SocketType::POINT:
			case SocketType::NORMAL: text = format_float3(node->get_float3(socket)); break;
			case SocketType::POINT2: {
				float2 value = node->get_float2(socket);
				text = string_printf("%g %g", (double)value.x, (double)value.y);
				break;
			}
			case SocketType::STRING: {
				ustring value = node->get_string(socket);
				text = value.empty() ? "" : value.string();
				break;
			}
			case SocketType::ENUM: {
				int value = node->get_int(socket);
				// The integer is turned into its name, because the reader looks enums up by name.
				if (socket.enum_values != nullptr && socket.enum_values->exists(value))
					text = (*socket.enum_values)[value].string();
				break;
			}
			case SocketType::TRANSFORM: text = format_transform(node->get_transform(socket)); break;
			case SocketType::NODE: {
				Node* value = node->get_node(socket);
				// Nodes are written by name only, so the target has to be registered under that
				// name before this element is read back.
				if (value != nullptr) text = value->name.string();
				break;
			}
			case SocketType::BOOLEAN_ARRAY:
				// Uses the words that xml_read_boolean accepts for each token.
				text = join(node->get_bool_array(socket), [](bool b) { return std::string(b ? "true" : "false"); });
				break;
			case SocketType::FLOAT_ARRAY: text = join(node->get_float_array(socket), format_g); break;
			case SocketType::INT_ARRAY:
				text = join(node->get_int_array(socket), [](int i) { return string_printf("%d", i); });
				break;
			case SocketType::COLOR_ARRAY:
			case SocketType::VECTOR_ARRAY:
			case SocketType::POINT_ARRAY:
			case SocketType::NORMAL_ARRAY: text = join(node->get_float3_array(socket), format_float3); break;
			case SocketType::POINT2_ARRAY:
				text = join(node->get_float2_array(socket),
				            [](float2 f) { return string_printf("%g %g", (double)f.x, (double)f.y); });
				break;
			case SocketType::STRING_ARRAY:
				text = join(node->get_string_array(socket), [](ustring s) { return s.string(); });
				break;
			case SocketType::TRANSFORM_ARRAY: text = join(node->get_transform_array(socket), format_transform); break;
			case SocketType::NODE_ARRAY:
				text = join(node->get_node_array(socket),
				            [](Node* n) { return n != nullptr ? n->name.string() : std::string(); });
				break;
			case SocketType::UNDEFINED:
			case SocketType::CLOSURE: break;
		}
		xml_node.append_attribute(socket.name.c_str()) = text.c_str();
	}

	return xml_node;
}

}  // namespace zav
