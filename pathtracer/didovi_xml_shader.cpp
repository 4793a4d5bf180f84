// The shader elements of the scene files: one child element per node of a
// shader's graph (named after the node type, with the node's settings and
// socket values as attributes) and one "connect" child per link.

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "didovi_xml.h"
#include "scene/graph.h"
#include "scene/nodes.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/shader_node_class.h"
#include "scene/svm.h"
#include "util/util_string.h"

namespace zav {

namespace {

// The first two signatures have no return value: a reader reports a bad setting on standard error
// and leaves the node usable. Creation, below, is the one step that can refuse a node, by
// returning null.
typedef void (*ReadParams)(XMLReadState& state, ShaderNode* node, pugi::xml_node xml_node);
typedef void (*WriteParams)(const ShaderNode* node, pugi::xml_node xml_node);
typedef ShaderNode* (*CreateNode)(pugi::xml_node xml_node);

// One node type of the shader vocabulary: its element name, the type name
// its nodes carry, and how its settings (fields that are not sockets) are
// read and written.
struct ShaderNodeKind {
	// Matched in any letter case when reading and used as the element name when writing. It
	// differs from type_name in two rows: "uv_map" builds nodes of type "uvmap", and "osl_shader"
	// builds "osl_script".
	const char* element;
	// Compared exactly with the name a node carries, to find the row when a graph is written. A
	// spelling that does not match sends the node to the reflected classes instead, and its
	// settings here are not written.
	const char* type_name;
	// Gets the element because a conversion node needs its socket types at construction. A null
	// result means the element is skipped.
	CreateNode create;
	// The function casts the node without a check, so it must belong to the class that create
	// builds in the same row. Null when the type has no settings and no socket value under a
	// special attribute name.
	ReadParams read;
	// Null also where read is set but handles socket values only, as for "hsv", "invert" and
	// "mix_closure": xml_write_shader_graph writes the inputs of each node itself.
	WriteParams write;
};

template<typename T>
ShaderNode* create_node(pugi::xml_node)
{
	// The element is ignored; the parameter is there so that each instance fits CreateNode. The
	// caller takes the new node and adds it to the graph.
	return new T();
}

std::string format_f(float f)
{
	// Six digits after the point, so 0.25 becomes "0.250000". The decimal separator is that of the
	// current C locale, which is why callers depend on the XMLNumericLocale object in
	// xml_write_shader_graph.
	return string_printf("%f", (double)f);
}

void write_text(pugi::xml_node node, const char* name, const std::string& value)
{
	// Appends without looking for an attribute of the same name, so a writer must use each name
	// once per element. The text is copied into the document, so a temporary string may be passed.
	node.append_attribute(name) = value.c_str();
}

void write_bool(pugi::xml_node node, const char* name, bool value)
{
	node.append_attribute(name) = value ? "true" : "false";
}

void write_float3(pugi::xml_node node, const char* name, float3 value)
{
	xml_write_float3(value, &node, name);
}

void write_float3_list(pugi::xml_node node, const char* name, const array<float3>& values)
{
	// Flattened to x, y, z of the first value, then of the second, and so on: two values give six
	// numbers. read_float3_list groups them again in the same order.
	std::vector<float> numbers;
	for (size_t i = 0; i < values.size(); i++) {
		numbers.push_back(values[i].x);
		numbers.push_back(values[i].y);
		numbers.push_back(values[i].z);
	}
	xml_write_float_array(numbers, &node, name);
}

void read_ustring(ustring* value, pugi::xml_node node, const char* name)
{
	pugi::xml_attribute attr = node.attribute(name);
	// Any text is accepted, even an empty one; fields with a fixed set of values go through
	// xml_read_enum instead. Without the attribute the node keeps its default.
	if (attr) *value = ustring(attr.value());
}

// A one-number socket value under the element's own attribute name.
void read_socket_float(ShaderNode* node, pugi::xml_node xml_node, const char* attr_name, const char* socket)
{
	// Runs before xml_read_socket_values, which then sets the same input again if the attribute
	// also matches the socket's own name. It is indispensable where the two names differ, as
	// "value1" and "Vector1" do.
	pugi::xml_attribute attr = xml_node.attribute(attr_name);
	ShaderInput* input = node->input(socket);
	// A single number lives in the x component of the input's float3, which is where the writer's
	// float and integer cases take it from.
	if (attr && input != nullptr) input->value = make_float3((float)atof(attr.value()), 0.0f, 0.0f);
}

void read_socket_float3(ShaderNode* node, pugi::xml_node xml_node, const char* attr_name, const char* socket)
{
	ShaderInput* input = node->input(socket);
	// The present value is the target, so an absent attribute leaves the input's default in place.
	if (input != nullptr) xml_read_float3(&input->value, xml_node, attr_name);
}

bool read_float3_list(array<float3>& value, pugi::xml_node node, const char* name)
{
	// Parsed into a separate list first, so that a refused attribute leaves the node's table as it
	// was.
	std::vector<float> numbers;
	if (!xml_read_float_array(numbers, node, name)) return false;
	// Stricter than xml_read_float3_array, which drops trailing numbers: seven numbers are refused
	// here as a whole, because 7 % 3 is 1.
	if (numbers.size() % 3 != 0) {
		fprintf(stderr, "Invalid value for attribute \"%s\": not a list of three-number values.\n", name);
		return false;
	}
	value.resize(numbers.size() / 3);
	for (size_t i = 0; i < value.size(); i++)
		value[i] = make_float3(numbers[i * 3], numbers[i * 3 + 1], numbers[i * 3 + 2]);
	return true;
}

/* Closures */

template<typename T>
void read_distribution(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	// One template serves each closure class that has a distribution field and a static
	// distribution_enum; the table picks the instance that fits the node.
	T* n = static_cast<T*>(node);
	xml_read_enum(&n->distribution, T::distribution_enum, xml_node, "distribution");
}

template<typename T>
void write_distribution(const ShaderNode* node, pugi::xml_node xml_node)
{
	// The field holds the option's text itself, so it is written without a lookup in the enum.
	write_text(xml_node, "distribution", static_cast<const T*>(node)->distribution.string());
}

template<typename T>
void read_component(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	T* n = static_cast<T*>(node);
	// Used for the toon and hair closures, which have a component choice where the glossy kinds
	// have a distribution.
	xml_read_enum(&n->component, T::component_enum, xml_node, "component");
}

template<typename T>
void write_component(const ShaderNode* node, pugi::xml_node xml_node)
{
	write_text(xml_node, "component", static_cast<const T*>(node)->component.string());
}

void read_subsurface(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	SubsurfaceScatteringNode* n = static_cast<SubsurfaceScatteringNode*>(node);
	// The attribute decides the closure number even when it is absent: no "falloff", "burley" and
	// an unknown text all end at 38, whatever the node held before. The comparison is exact, so
	// "Cubic" also gives 38.
	pugi::xml_attribute falloff = xml_node.attribute("falloff");
	if (falloff && strcmp(falloff.value(), "cubic") == 0)
		n->closure = 36;
	else if (falloff && strcmp(falloff.value(), "gaussian") == 0)
		n->closure = 37;
	else
		n->closure = 38;
}

void write_subsurface(const ShaderNode* node, pugi::xml_node xml_node)
{
	int closure = static_cast<const SubsurfaceScatteringNode*>(node)->closure;
	// The mirror of read_subsurface: 36 gives "cubic", 37 gives "gaussian" and any other number
	// "burley". A closure added to one function needs its text in the other.
	write_text(xml_node, "falloff", closure == 36 ? "cubic" : closure == 37 ? "gaussian" : "burley");
}

/* Inputs */

void read_uvmap(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	// The element's attribute is "uv_map", although the field it fills is called attribute.
	read_ustring(&static_cast<UVMapNode*>(node)->attribute, xml_node, "uv_map");
}

void write_uvmap(const ShaderNode* node, pugi::xml_node xml_node)
{
	write_text(xml_node, "uv_map", static_cast<const UVMapNode*>(node)->attribute.string());
}

void read_value(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	pugi::xml_attribute attr = xml_node.attribute("value");
	// A text that does not start with a number gives 0, as atof does; only a missing attribute
	// keeps the node's own value.
	if (attr) static_cast<ValueNode*>(node)->value = (float)atof(attr.value());
}

void write_value(const ShaderNode* node, pugi::xml_node xml_node)
{
	write_text(xml_node, "value", format_f(static_cast<const ValueNode*>(node)->value));
}

void read_color(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	// Three numbers in one attribute, stored in the node's setting and not in an input socket.
	xml_read_float3(&static_cast<ColorNode*>(node)->value, xml_node, "value");
}

void write_color(const ShaderNode* node, pugi::xml_node xml_node)
{
	write_float3(xml_node, "value", static_cast<const ColorNode*>(node)->value);
}

void read_wireframe(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	xml_read_bool(&static_cast<WireframeNode*>(node)->use_pixel_size, xml_node, "use_pixel_size");
	read_socket_float(node, xml_node, "size", "Size");
}

void write_wireframe(const ShaderNode* node, pugi::xml_node xml_node)
{
	// Size is not written here although read_wireframe reads it: it is a socket, and the loop over
	// the inputs in xml_write_shader_graph writes it as "Size", which the reader matches in any
	// letter case.
	write_bool(xml_node, "use_pixel_size", static_cast<const WireframeNode*>(node)->use_pixel_size);
}

void read_tangent(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	TangentNode* n = static_cast<TangentNode*>(node);
	read_ustring(&n->attribute, xml_node, "attribute");
	// The two choices are checked against separate enums, while the attribute name above is free
	// text.
	xml_read_enum(&n->direction_type, TangentNode::direction_type_enum, xml_node, "direction_type");
	xml_read_enum(&n->axis, TangentNode::axis_enum, xml_node, "axis");
}

void write_tangent(const ShaderNode* node, pugi::xml_node xml_node)
{
	const TangentNode* n = static_cast<const TangentNode*>(node);
	write_text(xml_node, "attribute", n->attribute.string());
	write_text(xml_node, "direction_type", n->direction_type.string());
	write_text(xml_node, "axis", n->axis.string());
}

void read_attribute(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	read_ustring(&static_cast<AttributeNode*>(node)->attribute, xml_node, "attribute");
}

void write_attribute(const ShaderNode* node, pugi::xml_node xml_node)
{
	write_text(xml_node, "attribute", static_cast<const AttributeNode*>(node)->attribute.string());
}

/* Colour and math */

void read_mix(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	MixNode* n = static_cast<MixNode*>(node);
	xml_read_enum(&n->type, MixNode::type_enum, xml_node, "type");
	xml_read_bool(&n->use_clamp, xml_node, "use_clamp");
	// These three are sockets, unlike the two settings above. write_mix leaves them out because
	// they are written with the other inputs under their socket names.
	read_socket_float(node, xml_node, "fac", "Fac");
	read_socket_float3(node, xml_node, "color1", "Color1");
	read_socket_float3(node, xml_node, "color2", "Color2");
}

void write_mix(const ShaderNode* node, pugi::xml_node xml_node)
{
	const MixNode* n = static_cast<const MixNode*>(node);
	write_text(xml_node, "type", n->type.string());
	write_bool(xml_node, "use_clamp", n->use_clamp);
}

void read_math(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	MathNode* n = static_cast<MathNode*>(node);
	xml_read_enum(&n->type, MathNode::type_enum, xml_node, "type");
	xml_read_bool(&n->use_clamp, xml_node, "use_clamp");
	// Both operands are single numbers here; read_vector_math uses the same attribute names for
	// three-number values.
	read_socket_float(node, xml_node, "value1", "Value1");
	read_socket_float(node, xml_node, "value2", "Value2");
}

void write_math(const ShaderNode* node, pugi::xml_node xml_node)
{
	const MathNode* n = static_cast<const MathNode*>(node);
	write_text(xml_node, "type", n->type.string());
	write_bool(xml_node, "use_clamp", n->use_clamp);
}

void read_vector_math(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	xml_read_enum(&static_cast<VectorMathNode*>(node)->type, VectorMathNode::type_enum, xml_node, "type");
	// The attribute says "value1" but the socket is "Vector1", so the general pass over the
	// attributes would not find it. Written files use the socket name, and an attribute "Vector1",
	// being read later, wins over "value1".
	read_socket_float3(node, xml_node, "value1", "Vector1");
	read_socket_float3(node, xml_node, "value2", "Vector2");
}

void write_vector_math(const ShaderNode* node, pugi::xml_node xml_node)
{
	write_text(xml_node, "type", static_cast<const VectorMathNode*>(node)->type.string());
}

void read_normal(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	// The direction is a setting of the node, so it has to be written by write_normal; the loop
	// over the inputs would not reach it.
	xml_read_float3(&static_cast<NormalNode*>(node)->direction, xml_node, "direction");
}

void write_normal(const ShaderNode* node, pugi::xml_node xml_node)
{
	write_float3(xml_node, "direction", static_cast<const NormalNode*>(node)->direction);
}

void read_vector_transform(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	VectorTransformNode* n = static_cast<VectorTransformNode*>(node);
	xml_read_enum(&n->type, VectorTransformNode::type_enum, xml_node, "type");
	// Both ends of the transform share one enum of spaces, so any space listed there is valid for
	// either attribute.
	xml_read_enum(&n->convert_from, VectorTransformNode::convert_space_enum, xml_node, "convert_from");
	xml_read_enum(&n->convert_to, VectorTransformNode::convert_space_enum, xml_node, "convert_to");
}

void write_vector_transform(const ShaderNode* node, pugi::xml_node xml_node)
{
	const VectorTransformNode* n = static_cast<const VectorTransformNode*>(node);
	write_text(xml_node, "type", n->type.string());
	write_text(xml_node, "convert_from", n->convert_from.string());
	write_text(xml_node, "convert_to", n->convert_to.string());
}

void read_bump(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	xml_read_bool(&static_cast<BumpNode*>(node)->invert, xml_node, "invert");
}

void write_bump(const ShaderNode* node, pugi::xml_node xml_node)
{
	write_bool(xml_node, "invert", static_cast<const BumpNode*>(node)->invert);
}

void read_normal_map(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	NormalMapNode* n = static_cast<NormalMapNode*>(node);
	read_ustring(&n->attribute, xml_node, "attribute");
	xml_read_enum(&n->space, NormalMapNode::space_enum, xml_node, "space");
}

void write_normal_map(const ShaderNode* node, pugi::xml_node xml_node)
{
	const NormalMapNode* n = static_cast<const NormalMapNode*>(node);
	write_text(xml_node, "attribute", n->attribute.string());
	write_text(xml_node, "space", n->space.string());
}

/* Ramps and curves: their tables as number lists */

void read_rgb_ramp(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	RGBRampNode* n = static_cast<RGBRampNode*>(node);
	// The colour and alpha tables are separate attributes, and each replaces its table only if its
	// list could be read. An absent or refused list leaves that table as it was.
	read_float3_list(n->ramp_color, xml_node, "ramp_color");
	std::vector<float> alpha;
	if (xml_read_float_array(alpha, xml_node, "ramp_alpha")) {
		// Resized to the length of the list in the file, so the number of entries is not fixed
		// here.
		n->ramp_alpha.resize(alpha.size());
		for (size_t i = 0; i < alpha.size(); i++) n->ramp_alpha[i] = alpha[i];
	}
	xml_read_bool(&n->ramp_interpolate, xml_node, "interpolate");
}

void write_rgb_ramp(const ShaderNode* node, pugi::xml_node xml_node)
{
	const RGBRampNode* n = static_cast<const RGBRampNode*>(node);
	write_float3_list(xml_node, "ramp_color", n->ramp_color);
	// Copied because the node keeps its own array type while the attribute helper takes a
	// std::vector.
	std::vector<float> alpha(n->ramp_alpha.data(), n->ramp_alpha.data() + n->ramp_alpha.size());
	xml_write_float_array(alpha, &xml_node, "ramp_alpha");
	write_bool(xml_node, "interpolate", n->ramp_interpolate);
}

void read_curves(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	// RGB and vector curves both derive from CurvesNode and have their tables and range there, so
	// this pair of functions serves both rows of the table.
	CurvesNode* n = static_cast<CurvesNode*>(node);
	read_float3_list(n->ramp, xml_node, "ramp");
	pugi::xml_attribute min_x = xml_node.attribute("min_x"), max_x = xml_node.attribute("max_x");
	// Each bound is taken on its own; giving only "max_x" keeps the node's min_x.
	if (min_x) n->min_x = (float)atof(min_x.value());
	if (max_x) n->max_x = (float)atof(max_x.value());
}

void write_curves(const ShaderNode* node, pugi::xml_node xml_node)
{
	const CurvesNode* n = static_cast<const CurvesNode*>(node);
	write_float3_list(xml_node, "ramp", n->ramp);
	write_text(xml_node, "min_x", format_f(n->min_x));
	write_text(xml_node, "max_x", format_f(n->max_x));
}

/* Conversion and scripts */

ShaderNode* create_convert(pugi::xml_node xml_node)
{
	// The types are numbers in this element, not the words that script sockets use: "1" to "3"
	// converts float to color. A missing attribute or a word such as "float" becomes 0 and is
	// refused below.
	pugi::xml_attribute from_attr = xml_node.attribute("from"), to_attr = xml_node.attribute("to");
	int from = from_attr ? atoi(from_attr.value()) : 0;
	int to = to_attr ? atoi(to_attr.value()) : 0;
	// Both socket types are needed to build the node.
	if (!shader_socket_type_valid(from) || !shader_socket_type_valid(to)) {
		fprintf(stderr, "Invalid convert node: \"from\" and \"to\" must be socket types 1 to 8.\n");
		// The caller skips the element, so a later "connect" that names it is reported as an
		// unknown node.
		return nullptr;
	}
	return new ConvertNode((ShaderSocketType)from, (ShaderSocketType)to, false);
}

void write_convert(const ShaderNode* node, pugi::xml_node xml_node)
{
	const ConvertNode* n = static_cast<const ConvertNode*>(node);
	// Written as numbers because create_convert parses them with atoi.
	write_text(xml_node, "from", string_printf("%d", (int)n->from));
	write_text(xml_node, "to", string_printf("%d", (int)n->to));
}

// Indexed by socket type number, so the order must follow the numbers that xml_read_socket_type
// returns. Position 0 is the empty text that write_script uses for a type outside the valid range.
const char* const socket_type_texts[] = {"", "float", "int", "color", "vector", "point", "normal", "closure color",
                                         "string"};

// Script sockets are named by the file; their names live as long as the
// program, like the names of the node classes.
const char* intern(const char* name)
{
	// The characters passed in belong to the parsed document and go away with it, while a
	// ustring's characters stay in a table for the life of the program. The pointer returned may
	// therefore be kept by a socket.
	return ustring(name).c_str();
}

void read_script(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	// The node starts without the script's sockets; they are created from the children of the
	// element. That must happen before xml_read_socket_values and before any "connect" to the
	// node, since both look sockets up by name.
	OSLScriptNode* n = static_cast<OSLScriptNode*>(node);
	// Kept as written: the script is never opened here.
	pugi::xml_attribute src = xml_node.attribute("src");
	if (src) n->script_file = src.value();

	for (pugi::xml_node param = xml_node.first_child(); param; param = param.next_sibling()) {
		// Text between the tags is passed over without a message, and so are elements other than
		// "input" and "output".
		if (param.type() != pugi::node_element) continue;
		const bool is_input = string_iequals(param.name(), "input");
		const bool is_output = string_iequals(param.name(), "output");
		if (!is_input && !is_output) continue;

		const char* name = intern(param.attribute("name").value());
		int type = xml_read_socket_type(param, "type");
		// A socket of unknown type is not created, so a link to it is later reported as an unknown
		// socket.
		if (type == 0) continue;
		if (is_input)
			n->add_input(name, (ShaderSocketType)type, 0.0f, USAGE_ALL);
		else
			n->add_output(name, (ShaderSocketType)type);
	}
}

void write_script(const ShaderNode* node, pugi::xml_node xml_node)
{
	const OSLScriptNode* n = static_cast<const OSLScriptNode*>(node);
	write_text(xml_node, "src", n->script_file);
	// Sockets are written in the order the node holds them, and reading adds them in file order,
	// so the order survives a round trip. Only name and type go here; an input's value is an
	// attribute of the node's own element.
	for (const ShaderInput* input : n->inputs) {
		pugi::xml_node param = xml_node.append_child("input");
		param.append_attribute("name") = input->name;
		param.append_attribute("type") = socket_type_texts[shader_socket_type_valid(input->type) ? input->type : 0];
	}
	for (const ShaderOutput* output : n->outputs) {
		pugi::xml_node param = xml_node.append_child("output");
		param.append_attribute("name") = output->name;
		param.append_attribute("type") = socket_type_texts[shader_socket_type_valid(output->type) ? output->type : 0];
	}
}

/* Socket values under their own attribute names on a few node types */

void read_fac(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	// Shared by the "mix_closure" and "hsv" rows, whose "Fac" input is the only one given a
	// special attribute.
	read_socket_float(node, xml_node, "fac", "Fac");
}

void read_invert(XMLReadState&, ShaderNode* node, pugi::xml_node xml_node)
{
	read_socket_float(node, xml_node, "fac", "Fac");
	read_socket_float3(node, xml_node, "color", "Color");
}

// Searched from the top in both directions, and before the reflected classes, so a row here takes
// precedence over a class of the same element name. A new row needs a unique element and type
// name, and functions that all belong to one class. Settings with a null writer are lost when the
// graph is written.
const ShaderNodeKind shader_node_kinds[] = {
    {"anisotropic_bsdf", "anisotropic_bsdf", create_node<AnisotropicBsdfNode>, read_distribution<AnisotropicBsdfNode>,
     write_distribution<AnisotropicBsdfNode>},
    {"diffuse_bsdf", "diffuse_bsdf", create_node<DiffuseBsdfNode>, nullptr, nullptr},
    {"translucent_bsdf", "translucent_bsdf", create_node<TranslucentBsdfNode>, nullptr, nullptr},
    {"transparent_bsdf", "transparent_bsdf", create_node<TransparentBsdfNode>, nullptr, nullptr},
    {"velvet_bsdf", "velvet_bsdf", create_node<VelvetBsdfNode>, nullptr, nullptr},
    {"glossy_bsdf", "glossy_bsdf", create_node<GlossyBsdfNode>, read_distribution<GlossyBsdfNode>,
     write_distribution<GlossyBsdfNode>},
    {"glass_bsdf", "glass_bsdf", create_node<GlassBsdfNode>, read_distribution<GlassBsdfNode>,
     write_distribution<GlassBsdfNode>},
    {"refraction_bsdf", "refraction_bsdf", create_node<RefractionBsdfNode>, read_distribution<RefractionBsdfNode>,
     write_distribution<RefractionBsdfNode>},
    {"toon_bsdf", "toon_bsdf", create_node<ToonBsdfNode>, read_component<ToonBsdfNode>, write_component<ToonBsdfNode>},
    {"subsurface_scattering", "subsurface_scattering", create_node<SubsurfaceScatteringNode>, read_subsurface,
     write_subsurface},
    {"emission", "emission", create_node<EmissionNode>, nullptr, nullptr},
    {"ambient_occlusion", "ambient_occlusion", create_node<AmbientOcclusionNode>, nullptr, nullptr},
    {"absorption_volume", "absorption_volume", create_node<AbsorptionVolumeNode>, nullptr, nullptr},
    {"scatter_volume", "scatter_volume", create_node<ScatterVolumeNode>, nullptr, nullptr},
    {"hair", "hair", create_node<HairBsdfNode>, read_component<HairBsdfNode>, write_component<HairBsdfNode>},
    {"add_closure", "add_closure", create_node<AddClosureNode>, nullptr, nullptr},
    {"mix_closure", "mix_closure", create_node<MixClosureNode>, read_fac, nullptr},
    {"holdout", "holdout", create_node<HoldoutNode>, nullptr, nullptr},
    {"geometry", "geometry", create_node<GeometryNode>, nullptr, nullptr},
    {"texture_coordinate", "texture_coordinate", create_node<TextureCoordinateNode>, nullptr, nullptr},
    {"uv_map", "uvmap", create_node<UVMapNode>, read_uvmap, write_uvmap},
    {"light_path", "light_path", create_node<LightPathNode>, nullptr, nullptr},
    {"object_info", "object_info", create_node<ObjectInfoNode>, nullptr, nullptr},
    {"hair_info", "hair_info", create_node<HairInfoNode>, nullptr, nullptr},
    {"value", "value", create_node<ValueNode>, read_value, write_value},
    {"color", "color", create_node<ColorNode>, read_color, write_color},
    {"camera", "camera", create_node<CameraNode>, nullptr, nullptr},
    {"fresnel", "fresnel", create_node<FresnelNode>, nullptr, nullptr},
    {"layer_weight", "layer_weight", create_node<LayerWeightNode>, nullptr, nullptr},
    {"wireframe", "wireframe", create_node<WireframeNode>, read_wireframe, write_wireframe},
    {"tangent", "tangent", create_node<TangentNode>, read_tangent, write_tangent},
    {"attribute", "attribute", create_node<AttributeNode>, read_attribute, write_attribute},
    {"particle_info", "particle_info", create_node<ParticleInfoNode>, nullptr, nullptr},
    {"light_falloff", "light_falloff", create_node<LightFalloffNode>, nullptr, nullptr},
    {"invert", "invert", create_node<InvertNode>, read_invert, nullptr},
    {"mix", "mix", create_node<MixNode>, read_mix, write_mix},
    {"gamma", "gamma", create_node<GammaNode>, nullptr, nullptr},
    {"brightness", "brightness", create_node<BrightContrastNode>, nullptr, nullptr},
    {"hsv", "hsv", create_node<HSVNode>, read_fac, nullptr},
    {"combine_rgb", "combine_rgb", create_node<CombineRGBNode>, nullptr, nullptr},
    {"combine_hsv", "combine_hsv", create_node<CombineHSVNode>, nullptr, nullptr},
    {"combine_xyz", "combine_xyz", create_node<CombineXYZNode>, nullptr, nullptr},
    {"separate_rgb", "separate_rgb", create_node<SeparateRGBNode>, nullptr, nullptr},
    {"separate_hsv", "separate_hsv", create_node<SeparateHSVNode>, nullptr, nullptr},
    {"separate_xyz", "separate_xyz", create_node<SeparateXYZNode>, nullptr, nullptr},
    {"wavelength", "wavelength", create_node<WavelengthNode>, nullptr, nullptr},
    {"blackbody", "blackbody", create_node<BlackbodyNode>, nullptr, nullptr},
    {"math", "math", create_node<MathNode>, read_math, write_math},
    {"vector_math", "vector_math", create_node<VectorMathNode>, read_vector_math, write_vector_math},
    {"normal", "normal", create_node<NormalNode>, read_normal, write_normal},
    {"vector_transform", "vector_transform", create_node<VectorTransformNode>, read_vector_transform,
     write_vector_transform},
    {"bump", "bump", create_node<BumpNode>, read_bump, write_bump},
    {"normal_map", "normal_map", create_node<NormalMapNode>, read_normal_map, write_normal_map},
    {"convert", "convert", create_convert, nullptr, write_convert},
    {"osl_shader", "osl_script", create_node<OSLScriptNode>, read_script, write_script},
    {"background", "background", create_node<BackgroundNode>, nullptr, nullptr},
    // Types the writer can meet in a graph; their tables are number lists.
    {"rgb_ramp", "rgb_ramp", create_node<RGBRampNode>, read_rgb_ramp, write_rgb_ramp},
    {"rgb_curves", "rgb_curves", create_node<RGBCurvesNode>, read_curves, write_curves},
    {"vector_curves", "vector_curves", create_node<VectorCurvesNode>, read_curves, write_curves},
    {"set_normal", "set_normal", create_node<SetNormalNode>, nullptr, nullptr},
    {"mix_closure_weight", "mix_closure_weight", create_node<MixClosureWeightNode>, nullptr, nullptr},
    {"volume", "volume", create_node<VolumeNode>, nullptr, nullptr},
};

const ShaderNodeKind* find_kind_by_element(const char* element)
{
	// A linear search is enough for a table this small. An empty name matches no row.
	for (const ShaderNodeKind& kind : shader_node_kinds)
		if (string_iequals(element, kind.element)) return &kind;
	// Null is no error yet: the reader goes on to find_class_by_element, and the writer to
	// ShaderNodeClass::find.
	return nullptr;
}

const ShaderNodeKind* find_kind_by_type(ustring type_name)
{
	// Exact comparison, unlike the search by element, because the name comes from a node and not
	// from a file.
	for (const ShaderNodeKind& kind : shader_node_kinds)
		if (type_name == kind.type_name) return &kind;
	return nullptr;
}


/* Node classes described by the shader node reflection: their settings are
 * read and written generically, by the settings' value types. */

// Image flags travel as 0 and 1; other flags as "true" and "false".
bool flag_as_number(ustring setting)
{
	static const char* const names[] = {"is_linear", "use_alpha", "animated", "mirrorU", "mirrorV", "autoFit"};
	for (const char* name : names)
		if (setting == name) return true;
	return false;
}

const ShaderNodeClass* find_class_by_element(const char* element)
{
	// The class name is the element name as well; reflected classes have no separate spelling for
	// files.
	for (const ShaderNodeClass* type : ShaderNodeClass::types())
		if (string_iequals(element, type->name.string())) return type;
	return nullptr;
}

void read_class_setting(ShaderNode* node, const ShaderNodeSetting& setting, pugi::xml_node xml_node)
{
	const SocketType& socket = setting.socket;
	// Setting names must match exactly, including letter case, while socket values are matched in
	// any letter case. An absent attribute leaves the class's default.
	pugi::xml_attribute attr = xml_node.attribute(socket.name.c_str());
	if (!attr) return;
	const char* text = attr.value();

	switch (socket.type) {
		case SocketType::BOOLEAN: shader_node_setting<bool>(node, setting) = xml_read_boolean(text); break;
		case SocketType::FLOAT: shader_node_setting<float>(node, setting) = (float)atof(text); break;
		case SocketType::INT: {
			// Held in an int first, so that the range check sees the full number before it is
			// stored. With a range of 0 to 255, "300" is reported and the old value stays.
			int value = atoi(text);
			// Settings packed into a byte (or fewer bits) take only their range.
			if (value < setting.min || value > setting.max) {
				fprintf(stderr, "Value \"%s\" for attribute \"%s\" is outside %d to %d.\n", text, socket.name.c_str(),
				        setting.min, setting.max);
				break;
			}
			shader_node_setting<int>(node, setting) = value;
			break;
		}
		case SocketType::COLOR:
		case SocketType::VECTOR:
		case SocketType::POINT:
		case SocketType::NORMAL: {
			// Parsed as one flat list for both forms, a single value or several values one after
			// the other.
			std::vector<float> numbers;
			xml_read_float_array(numbers, xml_node, socket.name.c_str());
			if (setting.count == 1) {
				// Exactly three numbers are needed; with two or four the setting silently keeps
				// its value.
				if (numbers.size() == 3) shader_node_setting<float3>(node, setting) = make_float3(numbers[0], numbers[1], numbers[2]);
				break;
			}
			// A list of values: as many as are given, the others keep theirs.
			for (int i = 0; i < setting.count && (size_t)(i * 3 + 2) < numbers.size(); i++)
				shader_node_setting<float3>(node, setting, i) =
				    make_float3(numbers[i * 3], numbers[i * 3 + 1], numbers[i * 3 + 2]);
			break;
		}
		case SocketType::STRING: {
			// The text itself is stored. When the setting has a list of options, the text must be
			// one of them; without such a list any text is taken.
			ustring value(text);
			if (socket.enum_values != nullptr && !socket.enum_values->exists(value)) {
				fprintf(stderr, "Unknown value \"%s\" for attribute \"%s\".\n", text, socket.name.c_str());
				break;
			}
			shader_node_setting<ustring>(node, setting) = value;
			break;
		}
		// Same check as for strings, but the number belonging to the option is stored, so a
		// missing option list is refused as well.
		case SocketType::ENUM: {
			ustring value(text);
			if (socket.enum_values == nullptr || !socket.enum_values->exists(value)) {
				fprintf(stderr, "Unknown value \"%s\" for attribute \"%s\".\n", text, socket.name.c_str());
				break;
			}
			shader_node_setting<int>(node, setting) = (*socket.enum_values)[value];
			break;
		}
		case SocketType::TRANSFORM: {
			std::vector<float> m;
			xml_read_float_array(m, xml_node, socket.name.c_str());
			// All sixteen numbers or nothing, row by row as write_class_settings lists them: x, y,
			// z, then w. Any other count leaves the transform alone.
			if (m.size() == 16)
				shader_node_setting<Transform>(node, setting) =
				    make_transform(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12],
				                   m[13], m[14], m[15]);
			break;
		}
		default: break;
	}
}

void read_class_settings(const ShaderNodeClass* type, ShaderNode* node, pugi::xml_node xml_node)
{
	for (const ShaderNodeSetting& setting : type->settings) read_class_setting(node, setting, xml_node);
	// Socket values under their own attribute names.
	if (type->name == "wave_texture") {
		// The general pass would look for "DetailScale", the socket name without its blank, which
		// "detail_scale" does not equal because of the underscore.
		ShaderInput* input = node->input("Detail Scale");
		pugi::xml_attribute attr = xml_node.attribute("detail_scale");
		if (input != nullptr && attr) input->value = make_float3((float)atof(attr.value()), 0.0f, 0.0f);
	}
	// Images named in scene files are obtained through the host's image
	// callbacks, which the marker handle selects.
	void* const marker = reinterpret_cast<void*>((uintptr_t)255);
	// The exact type name decides which class the node is cast to, so a new image node type needs
	// its own branch. The handle is set whether or not the element names an image.
	if (type->name == "image_texture")
		static_cast<ImageTextureNode*>(node)->builtin_data = marker;
	else if (type->name == "environment_texture")
		static_cast<EnvironmentTextureNode*>(node)->builtin_data = marker;
	else if (type->name == "dravo_image_texture")
		static_cast<DravoImageTextureNode*>(node)->builtin_data = marker;
}

void write_class_settings(const ShaderNodeClass* type, const ShaderNode* node, pugi::xml_node xml_node)
{
	// Starts as true so that types without this flag are unaffected. A mapping's flag is picked up
	// during the loop, so it takes effect only for settings that come after "use_minmax" in the
	// class's list.
	bool use_minmax = true;
	for (const ShaderNodeSetting& setting : type->settings) {
		const SocketType& socket = setting.socket;
		const char* name = socket.name.c_str();
		// A mapping's box is written only when it is used.
		if (type->name == "mapping" && (socket.name == "min" || socket.name == "max") && !use_minmax) continue;

		switch (socket.type) {
			case SocketType::BOOLEAN: {
				bool value = shader_node_setting<bool>(node, setting);
				if (socket.name == "use_minmax") use_minmax = value;
				write_text(xml_node, name, flag_as_number(socket.name) ? (value ? "1" : "0") : (value ? "true" : "false"));
				break;
			}
			case SocketType::FLOAT: write_text(xml_node, name, format_f(shader_node_setting<float>(node, setting))); break;
			case SocketType::INT:
				write_text(xml_node, name, string_printf("%d", shader_node_setting<int>(node, setting)));
				break;
			case SocketType::COLOR:
			case SocketType::VECTOR:
			case SocketType::POINT:
			case SocketType::NORMAL: {
				std::vector<float> numbers;
				// A setting with several values becomes one flat list: four values give twelve
				// numbers, which read_class_setting splits again by threes.
				for (int i = 0; i < setting.count; i++) {
					const float3& value = shader_node_setting<float3>(node, setting, i);
					numbers.push_back(value.x);
					numbers.push_back(value.y);
					numbers.push_back(value.z);
				}
				xml_write_float_array(numbers, &xml_node, name);
				break;
			}
			case SocketType::STRING: write_text(xml_node, name, shader_node_setting<ustring>(node, setting).string()); break;
			case SocketType::ENUM: {
				int value = shader_node_setting<int>(node, setting);
				// A number without a text in the enum is left out of the file, and reading then
				// keeps the class's default.
				if (socket.enum_values != nullptr && socket.enum_values->exists(value))
					write_text(xml_node, name, (*socket.enum_values)[value].string());
				break;
			}
			case SocketType::TRANSFORM: {
				const Transform& t = shader_node_setting<Transform>(node, setting);
				// Sixteen numbers, row by row, matching the argument order of make_transform in
				// read_class_setting.
				xml_write_float_array({t.x.x, t.x.y, t.x.z, t.x.w, t.y.x, t.y.y, t.y.z, t.y.w, t.z.x, t.z.y, t.z.z,
				                       t.z.w, t.w.x, t.w.y, t.w.z, t.w.w},
				                      &xml_node, name);
				break;
			}
			default: break;
		}
	}
}

// Node names from the file, compared exactly, to the nodes built so far. The map owns nothing; the
// graph holds the nodes.
typedef std::map<std::string, ShaderNode*> NodeNameMap;

// The first socket whose name, without its blanks, equals the text in any
// letter case.
template<typename Socket>
Socket* find_socket(const vector<Socket*>& sockets, const char* name)
{
	// A socket "Detail Scale" is found as "detailscale" or "DetailScale". If two sockets have the
	// same name, the later one cannot be reached by a link.
	for (Socket* socket : sockets)
		if (string_iequals(xml_socket_name(socket->name), name)) return socket;
	return nullptr;
}

void xml_read_connect(ShaderGraph* graph, const NodeNameMap& nodemap, pugi::xml_node node)
{
	const char* from_node_name = node.attribute("from").value();
	const char* from_socket_name = node.attribute("output").value();
	const char* to_node_name = node.attribute("to").value();
	const char* to_socket_name = node.attribute("input").value();

	// Both stay null until found, and the link is made only if both are set, so a faulty link
	// costs just itself and not the graph.
	ShaderOutput* output = nullptr;
	ShaderInput* input = nullptr;

	// A fault at this end does not stop the search at the other, so one run reports the problems
	// of both ends.
	auto from = nodemap.find(from_node_name);
	if (from == nodemap.end()) {
		fprintf(stderr, "Unknown shader node name \"%s\".\n", from_node_name);
	}
	else {
		// The "from" end is looked up among outputs only and the "to" end among inputs only, so
		// equal names on the two sides of a node do not clash.
		output = find_socket(from->second->outputs, from_socket_name);
		if (output == nullptr)
			fprintf(stderr, "Unknown output socket name \"%s\" on \"%s\".\n", from_socket_name, from_node_name);
	}

	auto to = nodemap.find(to_node_name);
	if (to == nodemap.end()) {
		fprintf(stderr, "Unknown shader node name \"%s\".\n", to_node_name);
		return;
	}
	input = find_socket(to->second->inputs, to_socket_name);
	if (input == nullptr)
		fprintf(stderr, "Unknown input socket name \"%s\" on \"%s\".\n", to_socket_name, to_node_name);

	if (output != nullptr && input != nullptr) graph->connect(output, input);
}

// Socket values: every attribute that names an input (blanks left out, any
// letter case) sets it.
//
// A number that is not finite ("nan", "inf", or past the float range) is
// left out with a message and the input keeps its value: a sky or a
// material of no number makes every sample that meets it no number, the
// integrator drops those, and the lamps' light gathered on the same paths
// is lost with them, darkening the whole picture.
void xml_read_socket_values(ShaderNode* snode, pugi::xml_node node)
{
	// Shared by the single-number and three-number cases; the message names the element, since a
	// graph can have many nodes with the same socket name.
	auto not_finite = [&](const pugi::xml_attribute& attr) {
		fprintf(stderr, "Invalid value \"%s\" for attribute \"%s\" of \"%s\": not a finite number.\n", attr.value(),
		        attr.name(), node.name());
	};
	for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
		// The loop does not stop at the first match, so inputs that share a name all receive the
		// value. Attributes that match no input, such as the node's settings, pass through without
		// a message.
		for (ShaderInput* in : snode->inputs) {
			if (!string_iequals(xml_socket_name(in->name), attr.name())) continue;
			switch (in->type) {
				case SOCKET_FLOAT:
				case SOCKET_INT: {
					// Integer sockets are read as floating-point numbers too, because the input
					// stores both in value.x.
					const float value = (float)atof(attr.value());
					if (std::isfinite(value))
						in->value.x = value;
					else
						not_finite(attr);
					break;
				}
				case SOCKET_COLOR:
				case SOCKET_VECTOR:
				case SOCKET_POINT:
				case SOCKET_NORMAL: {
					// A copy, so that one bad component discards all three and the input never
					// holds a half-read value.
					float3 value = in->value;
					xml_read_float3(&value, node, attr.name());
					if (std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z))
						in->value = value;
					else
						not_finite(attr);
					break;
				}
				// Text goes to its own field, apart from the numeric value. Types without a case,
				// such as closures, have nothing to set, so an attribute for them is ignored.
				case SOCKET_STRING: in->value_text = ustring(attr.value()); break;
				default: break;
			}
		}
	}
}

// XML names: a letter, "_" or ":" first, then also digits, "-" and ".".
// Other socket names (from script declarations) cannot be attribute names.
bool xml_valid_name(const std::string& name)
{
	// Checked before an input's name is used as an attribute name, since an illegal one would make
	// the whole description unreadable. "Color1" passes; "1st" fails on its first character and
	// "Size(mm)" on the parenthesis.
	if (name.empty()) return false;
	for (size_t i = 0; i < name.size(); i++) {
		// Unsigned because isalpha and isdigit are undefined for negative values, which bytes of
		// non-ASCII characters have where char is signed. Such bytes, 0x80 and above, are accepted
		// so that UTF-8 names pass.
		unsigned char c = (unsigned char)name[i];
		bool ok = isalpha(c) || c == '_' || c == ':' || c >= 0x80;
		if (i > 0) ok = ok || isdigit(c) || c == '-' || c == '.';
		if (!ok) return false;
	}
	return true;
}

}  // namespace

void xml_read_shader_graph(XMLReadState& state, Shader* shader, pugi::xml_node graph_node)
{
	xml_read_node(state, shader, graph_node);

	// A fresh graph, filled completely before the shader gets it at the end.
	ShaderGraph* graph = new ShaderGraph();
	NodeNameMap nodemap;
	// The output node comes with the graph and has no element of its own; links reach it under
	// this reserved name.
	nodemap["output"] = graph->output();

	for (pugi::xml_node node = graph_node.first_child(); node; node = node.next_sibling()) {
		const char* name = node.type() == pugi::node_element ? node.name() : "";

		if (string_iequals(name, "connect")) {
			// Resolved at once against the nodes read so far, so a "connect" must follow the
			// elements of both nodes it names. xml_write_shader_graph keeps to this order.
			xml_read_connect(graph, nodemap, node);
			continue;
		}

		ShaderNode* snode = nullptr;
		const ShaderNodeKind* kind = find_kind_by_element(name);
		if (kind != nullptr) {
			snode = kind->create(node);
			if (snode == nullptr) continue;
			// Settings come before the socket values below: a script's inputs do not exist until
			// its reader has added them.
			if (kind->read != nullptr) kind->read(state, snode, node);
		}
		else if (const ShaderNodeClass* type = find_class_by_element(name)) {
			snode = type->create();
			read_class_settings(type, snode, node);
		}
		// Neither the table nor the reflected classes know the element. The rest of the graph is
		// still read, without this node.
		if (snode == nullptr) {
			fprintf(stderr, "Unknown shader node \"%s\".\n", name);
			continue;
		}

		graph->add(snode);
		// If two nodes have the same name, the later one takes it over for the links that follow;
		// links read earlier stay with the first.
		nodemap[node.attribute("name").value()] = snode;
		xml_read_socket_values(snode, node);
	}

	// The graph is handed over even when some nodes or links were skipped. Tagging comes after it,
	// so that the scene's update works on the new graph.
	shader->set_graph(graph);
	shader->tag_update(state.scene);
}

void xml_write_shader_graph(ShaderGraph* graph, pugi::xml_node graph_node)
{
	// Without a graph or an element to fill there is nothing to write, and neither counts as an
	// error.
	if (graph == nullptr || !graph_node) return;
	// Must live until the function returns: format_f and the list writers below print numbers, and
	// the C locale decides their decimal separator.
	XMLNumericLocale numeric;

	// Nodes are named by type and their place among the written nodes, so
	// that a graph read back and written again gives the same names.
	std::map<const ShaderNode*, std::string> names;
	int position = 0;

	for (const ShaderNode* node : graph->nodes) {
		// Left out because the reader's new graph already has an output node; links to it are
		// written with the name "output".
		if (string_iequals(node->name.string(), "output")) continue;

		const ShaderNodeKind* kind = find_kind_by_type(node->name);
		// A node type outside the table uses its own name as element, which is how
		// find_class_by_element finds it again.
		const char* element = kind != nullptr ? kind->element : node->name.c_str();
		pugi::xml_node xml_node = graph_node.append_child(element);

		// Numbered across all types and starting at 1: a diffuse closure followed by a mix gives
		// "diffuse_bsdf_1" and "mix_closure_2". The type name is used, so a script in an
		// "osl_shader" element is called "osl_script_3" when it is third.
		std::string name = string_printf("%s_%d", node->name.c_str(), ++position);
		names[node] = name;
		xml_node.append_attribute("name") = name.c_str();

		// Settings are written before the inputs, so that the check for an existing attribute
		// below sees them and a setting keeps its name against a socket.
		if (kind != nullptr && kind->write != nullptr) kind->write(node, xml_node);
		if (kind == nullptr) {
			if (const ShaderNodeClass* type = ShaderNodeClass::find(node->name))
				write_class_settings(type, node, xml_node);
		}

		for (const ShaderInput* input : node->inputs) {
			// Without its blanks, as xml_read_socket_values compares it; letter case is kept.
			std::string attr_name = xml_socket_name(input->name);
			// One attribute per name: a second socket of the same name (or
			// one that matches a setting) is not written again.
			if (!xml_valid_name(attr_name) || xml_node.attribute(attr_name.c_str())) continue;

			// Stays empty for types without a case, such as closures. They still get an attribute,
			// which the reader ignores.
			std::string text;
			switch (input->type) {
				case SOCKET_FLOAT: text = format_f(input->value.x); break;
				// As the shading program takes the value: a number past the
				// 32-bit range has no integer to be truncated to.
				case SOCKET_INT: text = string_printf("%d", svm_int_constant(input->value.x)); break;
				case SOCKET_COLOR:
				case SOCKET_VECTOR:
				case SOCKET_POINT:
				case SOCKET_NORMAL:
					text = format_f(input->value.x) + " " + format_f(input->value.y) + " " + format_f(input->value.z);
					break;
				case SOCKET_STRING: text = input->value_text.string(); break;
				default: break;
			}
			xml_node.append_attribute(attr_name.c_str()) = text.c_str();
		}
	}

	// A second pass, so that all node elements come before the first "connect", as the reader
	// needs. It also completes the names first, since a link may lead to a node later in the list.
	for (const ShaderNode* node : graph->nodes) {
		auto from = names.find(node);
		// Only the output node has no name in the map, and it is not the source of any written
		// link.
		if (from == names.end()) continue;
		for (const ShaderOutput* output : node->outputs) {
			// Links are collected from the output side alone; each is stored there once per
			// connected input, so one output feeding three inputs gives three "connect" elements.
			for (const ShaderInput* input : output->links) {
				if (input == nullptr || input->parent == nullptr) continue;
				std::string to_name;
				// Compared by pointer, because the output node was left out of the names.
				if (input->parent == graph->output()) {
					to_name = "output";
				}
				else {
					auto to = names.find(input->parent);
					// A link to a node that was not written would name nothing in the file, so it
					// is dropped.
					if (to == names.end()) continue;
					to_name = to->second;
				}
				pugi::xml_node connect = graph_node.append_child("connect");
				connect.append_attribute("from") = from->second.c_str();
				// Written even if the name is no valid XML name, because here it is an attribute's
				// value. A script socket whose value had to be left out above can still be linked.
				connect.append_attribute("output") = xml_socket_name(output->name).c_str();
				connect.append_attribute("to") = to_name.c_str();
				connect.append_attribute("input") = xml_socket_name(input->name).c_str();
			}
		}
	}
}

}  // namespace zav
