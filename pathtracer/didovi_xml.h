#pragma once

// The path tracer's scene files: an XML description (root "didovi") with
// session, buffer, camera, film, integrator, background, shaders and their
// graphs, lights, objects and meshes, and a binary companion that carries
// the bulk mesh arrays. The render node writes a pair per frame in parse
// mode and reads it back in render mode, possibly on another machine.
//
// The companion lies beside the description: the root's "binary" attribute
// holds its file name, and the reader opens that name in the description's
// folder (a path in the attribute is cut to its file name).

#include <pugixml.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "node_xml.h"
#include "util/util_transform.h"
#include "util/util_types.h"

namespace zav {

class BufferParams;
class Mesh;
class Object;
class Scene;
class SessionParams;
class Shader;
class ShaderEnum;
class ShaderGraph;

// An open companion file: its stream, its size and whether a fault was found
// in it (a broken companion gives no further meshes).
struct XMLCompanion {
	FILE* file = nullptr;
	uint64_t size = 0;
	bool broken = false;
	std::string path;
};

// What a read or write found wrong, shared by every scope of one call.
struct XMLStatus {
	bool failed = false;
	int include_depth = 0;
	int include_count = 0;
	// The first of each name among the scene's shaders after the built-in
	// ones, for "state" elements, which name their shader; the shaders
	// before position shaders_named are entered.
	std::unordered_map<std::string, Shader*> shader_names;
	size_t shaders_named = 0;
	// Vertices diced from subdivision meshes and patches so far.
	size_t diced_verts = 0;
};

// The state passed down the element tree. Grouping elements and included
// documents work on a copy, so nothing flows back when they end; the scene,
// session, buffer, companion and status are shared by pointer.
struct XMLReadState : public XMLReader {
	Scene* scene = nullptr;
	SessionParams* session = nullptr;
	Transform tfm = transform_identity();
	bool smooth = false;
	Shader* shader = nullptr;
	std::string base;           // folder "include" sources are resolved against
	float dicing_rate = 0.1f;
	Object* object = nullptr;   // the object meshes are attached to
	int displacement_method = 0;
	XMLCompanion* binary = nullptr;  // companion being read, or none
	FILE* binary_out = nullptr;      // companion being written, or none
	BufferParams* buffer = nullptr;
	std::string file;           // the document being read, for messages
	XMLStatus* status = nullptr;
	int depth = 0;              // grouping elements around this scope
};

/* Reading. False, with a message on standard error naming the file and the
 * problem, when the description or its companion cannot be read or is
 * inconsistent; what was read until then stays in the scene. Unknown
 * elements, attributes and option texts are reported and skipped. */
bool xml_read_file(Scene* scene, SessionParams* session, BufferParams* buffer, const char* filepath);
bool xml_read_file(Scene* scene, SessionParams* session, BufferParams* buffer, const wchar_t* filepath);

// Reads the document src (relative to the state's base folder) into a copy
// of the state.
bool xml_read_include(XMLReadState& state, const std::string& src);
void xml_read_scene(XMLReadState& state, pugi::xml_node scene_node);
// Reads a shader-carrying element: the shader's settings, then its graph.
void xml_read_shader_graph(XMLReadState& state, Shader* shader, pugi::xml_node graph_node);

/* Writing. companion_path may be null (meshes are then written inline).
 * False when either file cannot be written completely, or when the scene
 * names a file whose name is not UTF-8 (a description cannot hold it); why,
 * when given, then says which. */
bool xml_write_file(Scene* scene, SessionParams* session, BufferParams* buffer, const char* filepath,
                    const char* companion_path, std::string* why = nullptr);
bool xml_write_file(Scene* scene, SessionParams* session, BufferParams* buffer, const wchar_t* filepath,
                    const wchar_t* companion_path);
void xml_write_scene(const XMLReadState& state, pugi::xml_node root);
void xml_write_shader_graph(ShaderGraph* graph, pugi::xml_node graph_node);

// UTF-8 of a wide text; false for a value that is no Unicode code point.
bool wstring_to_utf8(const std::wstring& text, std::string& utf8);

/* Attribute helpers: readers look for the attribute of exactly that name
 * and leave the target alone when it is absent. */
bool xml_read_bool(bool* value, pugi::xml_node node, const char* name);
bool xml_equal_string(pugi::xml_node node, const char* name, const char* value);
bool xml_read_float_array(std::vector<float>& value, pugi::xml_node node, const char* name);
// Whole groups of three; trailing numbers are left out.
bool xml_read_float3_array(std::vector<float3>& value, pugi::xml_node node, const char* name);
bool xml_read_float3(float3* value, pugi::xml_node node, const char* name);
bool xml_read_int_array(std::vector<int>& value, pugi::xml_node node, const char* name);
bool xml_read_enum(ustring* value, const ShaderEnum& enm, pugi::xml_node node, const char* name);
bool xml_read_enum_value(int* value, const ShaderEnum& enm, pugi::xml_node node, const char* name);
// Socket type number (1-8) of the node's "type" attribute; 0 when absent or
// unknown.
int xml_read_socket_type(pugi::xml_node node, const char* name);
// The socket name without its blanks, as files spell it.
std::string xml_socket_name(const char* name);

void xml_write_float_array(const std::vector<float>& value, pugi::xml_node* node, const char* name);
void xml_write_int_array(const std::vector<int>& value, pugi::xml_node* node, const char* name);
void xml_write_float3(float3 value, pugi::xml_node* node, const char* name);
void xml_write_enum(const char* value, const ShaderEnum& enm, pugi::xml_node* node, const char* name);
void xml_write_enum_value(int value, const ShaderEnum& enm, pugi::xml_node* node, const char* name);

}  // namespace zav
