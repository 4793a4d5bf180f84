#pragma once

// Settings nodes as XML elements: one element per node, named after the
// node type, one attribute per input socket. The scene files store the film,
// integrator, background, lights and the shaders' own settings this way.

#include <pugixml.hpp>

#include <memory>
#include <unordered_map>

#include "scene/node.h"

namespace zav {

// Nodes read so far, by name, in nested scopes. A copy is a scope inside
// the one copied: it sees the names entered around it, and what is entered
// in it is known only to it and the scopes made inside it. It shares the
// names around it instead of copying them, so a grouping element costs the
// same however many names came before it; the scope copied is not to be
// changed while the copy is in use (readers of nested elements finish with
// their copy before they go on).
class XMLNodeNames {
public:
	XMLNodeNames();
	XMLNodeNames(const XMLNodeNames& outer);
	XMLNodeNames& operator=(const XMLNodeNames& outer);

	// The node entered under the name in this scope, else in the nearest
	// scope around it that has the name; null when none has.
	Node* find(ustring name) const;
	// The entry of the name in this scope, for entering a node.
	Node*& operator[](ustring name);

private:
	struct Scope {
		std::unordered_map<ustring, Node*, ustringHash> nodes;
		std::shared_ptr<const Scope> outer;
	};
	std::shared_ptr<Scope> scope_;
};

// Nodes read so far, by name. Readers of nested elements work on a copy, so
// a name given inside an element is known only later inside that element.
struct XMLReader {
	XMLNodeNames node_map;
};

// Applies the element's attributes to the node's input sockets and enters
// the node into the reader's map under its name.
void xml_read_node(XMLReader& reader, Node* node, pugi::xml_node xml_node);

// Appends an element for the node (its name and every input that differs
// from its default) and returns it; an empty element for an empty parent.
pugi::xml_node xml_write_node(const Node* node, pugi::xml_node xml_root);

// "true" in any letter case, or a text whose integer value is not 0.
bool xml_read_boolean(const char* value);

// Numbers in the scene files are read and written with the "C" conventions,
// whatever the thread's locale: files travel between machines. Entry points
// hold one of these for the duration of the call.
class XMLNumericLocale {
public:
	XMLNumericLocale();
	~XMLNumericLocale();
	XMLNumericLocale(const XMLNumericLocale&) = delete;
	XMLNumericLocale& operator=(const XMLNumericLocale&) = delete;

private:
	void* previous_;
};

}  // namespace zav
