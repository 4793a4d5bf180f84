#include "didovi_xml.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "render/buffers.h"
#include "render/session.h"
#include "scene/background.h"
#include "scene/camera.h"
#include "scene/film.h"
#include "scene/graph.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/subd_mesh.h"
#include "scene/subd_patch.h"
#include "scene/subd_split.h"
#include "util/util_path.h"
#include "util/util_string.h"

namespace zav {

/* Attribute helpers */

namespace {

void split_numbers(vector<std::string>& tokens, const char* text)
{
	string_split(tokens, text, " \t");
}

const char* const socket_type_names[] = {"float", "int", "color", "vector", "point", "normal", "closure color",
                                         "string"};

}  // namespace

bool xml_read_bool(bool* value, pugi::xml_node node, const char* name)
{
	pugi::xml_attribute attr = node.attribute(name);
	if (!attr) return false;
	*value = xml_read_boolean(attr.value());
	return true;
}

bool xml_equal_string(pugi::xml_node node, const char* name, const char* value)
{
	pugi::xml_attribute attr = node.attribute(name);
	return attr && string_iequals(attr.value(), value);
}

bool xml_read_float_array(std::vector<float>& value, pugi::xml_node node, const char* name)
{
	pugi::xml_attribute attr = node.attribute(name);
	if (!attr) return false;
	vector<std::string> tokens;
	split_numbers(tokens, attr.value());
	for (const std::string& token : tokens) value.push_back((float)atof(token.c_str()));
	return true;
}

bool xml_read_float3_array(std::vector<float3>& value, pugi::xml_node node, const char* name)
{
	std::vector<float> array;
	if (!xml_read_float_array(array, node, name)) return false;
	for (size_t i = 0; i + 2 < array.size(); i += 3) value.push_back(make_float3(array[i], array[i + 1], array[i + 2]));
	return true;
}

bool xml_read_float3(float3* value, pugi::xml_node node, const char* name)
{
	std::vector<float> array;
	if (!xml_read_float_array(array, node, name) || array.size() != 3) return false;
	*value = make_float3(array[0], array[1], array[2]);
	return true;
}

bool xml_read_int_array(std::vector<int>& value, pugi::xml_node node, const char* name)
{
	pugi::xml_attribute attr = node.attribute(name);
	if (!attr) return false;
	vector<std::string> tokens;
	split_numbers(tokens, attr.value());
	for (const std::string& token : tokens) value.push_back(atoi(token.c_str()));
	return true;
}

bool xml_read_enum(ustring* value, const ShaderEnum& enm, pugi::xml_node node, const char* name)
{
	pugi::xml_attribute attr = node.attribute(name);
	if (!attr) return false;
	ustring text(attr.value());
	if (!enm.exists(text)) {
		fprintf(stderr, "Unknown value \"%s\" for attribute \"%s\".\n", attr.value(), name);
		return false;
	}
	*value = text;
	return true;
}

bool xml_read_enum_value(int* value, const ShaderEnum& enm, pugi::xml_node node, const char* name)
{
	ustring text;
	if (!xml_read_enum(&text, enm, node, name)) return false;
	*value = enm[text];
	return true;
}

int xml_read_socket_type(pugi::xml_node node, const char* /*name*/)
{
	pugi::xml_attribute attr = node.attribute("type");
	if (!attr) return 0;
	for (int i = 0; i < 8; i++)
		if (string_iequals(attr.value(), socket_type_names[i])) return i + 1;
	fprintf(stderr, "Unknown shader socket type \"%s\" for attribute \"%s\".\n", attr.value(), "type");
	return 0;
}

std::string xml_socket_name(const char* name)
{
	std::string sname;
	for (const char* c = name; c != nullptr && *c != '\0'; c++)
		if (*c != ' ') sname += *c;
	return sname;
}

void xml_write_float_array(const std::vector<float>& value, pugi::xml_node* node, const char* name)
{
	if (node == nullptr || !*node) return;
	std::string text;
	for (size_t i = 0; i < value.size(); i++) {
		if (i) text += " ";
		std::string number = string_printf("%f", (double)value[i]);
		/* A value too small for six decimals is written as zero without its
		 * sign: "-0.000000" would read back as a negative zero, which the
		 * reader's transform products turn positive, so writing the scene
		 * again would give another file. */
		if (number == "-0.000000") number.erase(0, 1);
		text += number;
	}
	node->append_attribute(name) = text.c_str();
}

void xml_write_int_array(const std::vector<int>& value, pugi::xml_node* node, const char* name)
{
	if (node == nullptr || !*node) return;
	std::string text;
	for (size_t i = 0; i < value.size(); i++) {
		if (i) text += " ";
		text += string_printf("%d", value[i]);
	}
	node->append_attribute(name) = text.c_str();
}

void xml_write_float3(float3 value, pugi::xml_node* node, const char* name)
{
	xml_write_float_array({value.x, value.y, value.z}, node, name);
}

void xml_write_enum(const char* value, const ShaderEnum& /*enm*/, pugi::xml_node* node, const char* name)
{
	if (node == nullptr || !*node) return;
	node->append_attribute(name) = value != nullptr ? value : "";
}

void xml_write_enum_value(int value, const ShaderEnum& enm, pugi::xml_node* node, const char* name)
{
	if (node == nullptr || !*node || !enm.exists(value)) return;
	node->append_attribute(name) = enm[value].c_str();
}

bool wstring_to_utf8(const std::wstring& text, std::string& utf8)
{
	utf8.clear();
	for (wchar_t wc : text) {
		uint32_t c = (uint32_t)wc;
		if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
		if (c < 0x80) {
			utf8 += (char)c;
		}
		else if (c < 0x800) {
			utf8 += (char)(0xC0 | (c >> 6));
			utf8 += (char)(0x80 | (c & 0x3F));
		}
		else if (c < 0x10000) {
			utf8 += (char)(0xE0 | (c >> 12));
			utf8 += (char)(0x80 | ((c >> 6) & 0x3F));
			utf8 += (char)(0x80 | (c & 0x3F));
		}
		else {
			utf8 += (char)(0xF0 | (c >> 18));
			utf8 += (char)(0x80 | ((c >> 12) & 0x3F));
			utf8 += (char)(0x80 | ((c >> 6) & 0x3F));
			utf8 += (char)(0x80 | (c & 0x3F));
		}
	}
	return true;
}

/* Reading */

namespace {

// Nested includes deeper than this are refused: a document that includes
// itself would otherwise never end. Documents that include one another
// several times multiply the work, so a read also takes only so many.
const int XML_MAX_INCLUDE_DEPTH = 16;
const int XML_MAX_INCLUDES = 256;
// Grouping elements are read recursively: deeper nesting is refused.
const int XML_MAX_DEPTH = 256;
// Vertices that the subdivision meshes and patches of one read may dice
// into: a patch of a few numbers at a tiny dicing rate dices into up to
// 4097 x 4097 of them, so a short file could otherwise ask for any memory.
const size_t XML_MAX_DICED_VERTS = (size_t)1 << 24;

void xml_fail(XMLReadState& state, const char* format, ...) ZAV_PRINTF_ATTR(2, 3);

void xml_fail(XMLReadState& state, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	std::string message = string_printf("%s: ", state.file.c_str());
	char buffer[1024];
	vsnprintf(buffer, sizeof(buffer), format, args);
	va_end(args);
	fprintf(stderr, "%s%s\n", message.c_str(), buffer);
	if (state.status != nullptr) state.status->failed = true;
}

// Degrees in files, radians in the camera.
float fov_from_degrees(const char* text)
{
	return (float)(atof(text) * 0.017453292);
}

// The degrees written for a field of view: the shortest decimal that reads
// back as the same angle, so that a scene written again gives the same file
// (a product with the inverse factor drifts by a few millionths each time).
std::string fov_to_degrees(float fov)
{
	const double degrees = (double)fov / 0.017453292;
	double scale = 1.0;
	for (int decimals = 0; decimals <= 6; decimals++, scale *= 10.0) {
		std::string text = string_printf("%f", std::round(degrees * scale) / scale);
		if (fov_from_degrees(text.c_str()) == fov) return text;
	}
	for (double step : {-1e-6, 1e-6}) {
		std::string text = string_printf("%f", degrees + step);
		if (fov_from_degrees(text.c_str()) == fov) return text;
	}
	return string_printf("%f", degrees);
}

int read_int(pugi::xml_node node, const char* name, int fallback)
{
	pugi::xml_attribute attr = node.attribute(name);
	return attr ? atoi(attr.value()) : fallback;
}

void read_int(int* value, pugi::xml_node node, const char* name)
{
	pugi::xml_attribute attr = node.attribute(name);
	if (attr) *value = atoi(attr.value());
}

// Unsigned members are written as unsigned decimals, which may lie above
// the largest int.
void read_uint(uint* value, pugi::xml_node node, const char* name)
{
	pugi::xml_attribute attr = node.attribute(name);
	if (attr) *value = (uint)strtoul(attr.value(), nullptr, 10);
}

void read_float(float* value, pugi::xml_node node, const char* name)
{
	pugi::xml_attribute attr = node.attribute(name);
	if (attr) *value = (float)atof(attr.value());
}

// The message of a value left out: what it is, and the attribute's text.
void report_invalid(pugi::xml_node node, const char* what, const char* name)
{
	fprintf(stderr, "Invalid %s \"%s\".\n", what, node.attribute(name).value());
}

// A camera or film number that is not finite ("nan", "inf", or past the
// float range) makes every camera ray or displayed pixel not a number, and
// the picture loses everything in it without a word: it is left out with a
// message, as a transform step is, and the value in force stays.
void report_not_finite(pugi::xml_node node, const char* name)
{
	report_invalid(node, name, name);
}

void read_finite_float(float* value, pugi::xml_node node, const char* name)
{
	pugi::xml_attribute attr = node.attribute(name);
	if (!attr) return;
	const float read = (float)atof(attr.value());
	if (std::isfinite(read))
		*value = read;
	else
		report_not_finite(node, name);
}

// Reads a settings node, leaving out with a message each number that is
// not finite, so that the value in force stays: a film or background
// number of no value (an exposure, an occlusion factor) makes every pixel
// no number, and the picture loses everything in it.
void read_node_keeping_finite(XMLReader& reader, Node* settings, pugi::xml_node node)
{
	std::vector<std::pair<const SocketType*, float>> in_force;
	for (const auto& it : settings->type->inputs)
		if (it.second.type == SocketType::FLOAT) in_force.emplace_back(&it.second, settings->get_float(it.second));

	xml_read_node(reader, settings, node);

	for (const auto& value : in_force) {
		if (std::isfinite(settings->get_float(*value.first))) continue;
		report_not_finite(node, value.first->name.c_str());
		settings->set(*value.first, value.second);
	}
}

// A finite camera number that also passes `usable`; any other is left out
// with a message, as a number that is not finite is.
void read_camera_float(float* value, pugi::xml_node node, const char* name, bool (*usable)(float))
{
	if (!node.attribute(name)) return;
	float read = *value;
	read_finite_float(&read, node, name);
	if (usable(read))
		*value = read;
	else if (std::isfinite(read))
		report_invalid(node, name, name);
}

void read_string(std::string* value, pugi::xml_node node, const char* name)
{
	pugi::xml_attribute attr = node.attribute(name);
	if (attr) *value = attr.value();
}

int displacement_method_of(pugi::xml_node node, int fallback)
{
	if (xml_equal_string(node, "displacement_method", "true")) return Mesh::DISPLACE_TRUE;
	if (xml_equal_string(node, "displacement_method", "bump")) return Mesh::DISPLACE_BUMP;
	if (xml_equal_string(node, "displacement_method", "both")) return Mesh::DISPLACE_BOTH;
	return fallback;
}

/* Settings */

void xml_read_session(XMLReadState& state, pugi::xml_node node)
{
	SessionParams* session = state.session;
	if (session == nullptr) return;
	read_int(&session->samples, node, "samples");
	read_int(&session->tile_size.x, node, "tile_size.x");
	read_int(&session->tile_size.y, node, "tile_size.y");
	// An order the tile manager does not know starts from the centre.
	int order = read_int(node, "tile_order", 0);
	if (order < TILE_CENTER || order > TILE_HILBERT_SPIRAL) {
		fprintf(stderr, "Unknown tile order %d.\n", order);
		order = TILE_CENTER;
	}
	session->tile_order = (TileOrder)order;
	read_string(&session->device.id, node, "device.id");
	xml_read_bool(&session->progressive, node, "progressive");
	xml_read_bool(&session->progressive_refine, node, "progressive_refine");
	read_int(&session->threads, node, "threads");
}

void xml_read_buffer(XMLReadState& state, pugi::xml_node node)
{
	BufferParams* buffer = state.buffer;
	if (buffer == nullptr) return;
	read_int(&buffer->full_height, node, "full_height");
	read_int(&buffer->full_width, node, "full_width");
	read_int(&buffer->full_x, node, "full_x");
	read_int(&buffer->full_y, node, "full_y");
	read_int(&buffer->width, node, "width");
	read_int(&buffer->height, node, "height");
}

void xml_read_camera(XMLReadState& state, pugi::xml_node node)
{
	Camera* cam = state.scene->camera;

	read_int(&cam->width, node, "width");
	read_int(&cam->height, node, "height");

	/* A perspective projection spans less than a half turn. A field of view
	 * of no width, a negative one or one of a half turn and more is left out
	 * with a message, and the field of view in force stays: taken as asked,
	 * the projection had no inverse (the picture held nothing but the
	 * background) or a tangent of the wrong sign, and the picture showed
	 * another, narrower view turned upside down. */
	if (node.attribute("fov")) {
		const float fov = fov_from_degrees(node.attribute("fov").value());
		if (fov > 0.0f && fov < (float)M_PI)
			cam->fov = fov;
		else
			report_invalid(node, "fov", "fov");
	}
	/* Camera numbers that leave no picture are left out with a message, and
	 * the value in force stays: a near clip at the eye or behind it (the
	 * projection from it has no inverse, or looks backwards), a focal
	 * distance at the lens or behind it (a lens of some size sends every
	 * ray sideways or back), and an aperture ratio of 0 or one too small
	 * for its inverse to be a number (the lens is stretched across by the
	 * inverse, without bound). The picture would hold nothing but the
	 * background. */
	read_camera_float(&cam->nearclip, node, "nearclip", [](float v) { return v > 0.0f; });
	read_finite_float(&cam->farclip, node, "farclip");
	read_finite_float(&cam->aperturesize, node, "aperturesize");
	read_camera_float(&cam->focaldistance, node, "focaldistance", [](float v) { return v > 0.0f; });
	read_finite_float(&cam->shuttertime, node, "shuttertime");
	read_camera_float(&cam->aperture_ratio, node, "aperture_ratio",
	                  [](float v) { return std::isfinite(1.0f / v); });
	read_uint(&cam->blades, node, "blades");
	read_finite_float(&cam->bladesrotation, node, "bladesrotation");

	if (xml_equal_string(node, "type", "orthographic"))
		cam->type = CAMERA_ORTHOGRAPHIC;
	else if (xml_equal_string(node, "type", "perspective"))
		cam->type = CAMERA_PERSPECTIVE;
	else if (xml_equal_string(node, "type", "panorama"))
		cam->type = CAMERA_PANORAMA;
	/* A panorama's film is the unit square, the other cameras' follows the
	 * image's shape: laid out once the type is known. */
	cam->compute_auto_viewplane();

	if (xml_equal_string(node, "panorama_type", "equirectangular"))
		cam->panorama_type = PANORAMA_EQUIRECTANGULAR;
	else if (xml_equal_string(node, "panorama_type", "fisheye_equidistant"))
		cam->panorama_type = PANORAMA_FISHEYE_EQUIDISTANT;
	else if (xml_equal_string(node, "panorama_type", "fisheye_equisolid"))
		cam->panorama_type = PANORAMA_FISHEYE_EQUISOLID;

	/* A fisheye's field of view below 0 is left out with a message and the
	 * one in force stays: taken as asked, the equidistant fisheye showed its
	 * circle turned by a half turn and the equisolid one had no circle, so
	 * its picture was empty. So are an equisolid lens and sensor sizes below
	 * 0: the lens had no circle, and a sensor of negative width or height
	 * showed its picture mirrored across. */
	auto not_below_zero = [](float v) { return v >= 0.0f; };
	read_camera_float(&cam->fisheye_fov, node, "fisheye_fov", not_below_zero);
	read_camera_float(&cam->fisheye_lens, node, "fisheye_lens", not_below_zero);
	xml_read_bool(&cam->use_spherical_stereo, node, "use_spherical_stereo");
	read_finite_float(&cam->interocular_distance, node, "interocular_distance");
	read_finite_float(&cam->convergence_distance, node, "convergence_distance");
	read_camera_float(&cam->sensorwidth, node, "sensorwidth", not_below_zero);
	read_camera_float(&cam->sensorheight, node, "sensorheight", not_below_zero);

	cam->matrix = state.tfm;
	cam->need_update = true;
	cam->update();
}

void xml_read_shader(XMLReadState& state, pugi::xml_node node)
{
	// Lights and the background find their shaders by name: a second shader
	// of a name takes the name over, and whatever named the first is then
	// bound to the second.
	pugi::xml_attribute name = node.attribute("name");
	if (name && name.value()[0] != '\0') {
		Node* known = state.node_map.find(ustring(name.value()));
		if (known != nullptr && known->type == Shader::node_type)
			fprintf(stderr,
			        "%s: warning: two shaders are named \"%s\"; a light or background that names it takes the "
			        "later one.\n",
			        state.file.c_str(), name.value());
	}
	Shader* shader = new Shader();
	state.scene->shaders.push_back(shader);
	read_int(&shader->pass_id, node, "pass_id");
	xml_read_shader_graph(state, shader, node);
}

void xml_read_background(XMLReadState& state, pugi::xml_node node)
{
	Background* bg = state.scene->background;
	read_node_keeping_finite(state, bg, node);
	// The writer keeps the background's other settings in a nested element.
	pugi::xml_node nested = node.child("background");
	if (nested) read_node_keeping_finite(state, bg, nested);
	pugi::xml_node graph_node = node.child("shader");
	if (graph_node) xml_read_shader_graph(state, state.scene->default_background, graph_node);
}

/* Companion */

// Reads n bytes; false at the end of the file.
bool companion_read(XMLCompanion* binary, void* data, size_t n)
{
	return n == 0 || fread(data, 1, n, binary->file) == n;
}

uint64_t companion_left(XMLCompanion* binary)
{
	long pos = ftell(binary->file);
	if (pos < 0 || (uint64_t)pos > binary->size) return 0;
	return binary->size - (uint64_t)pos;
}

bool companion_fault(XMLReadState& state, Mesh* mesh, const char* problem)
{
	xml_fail(state, "companion \"%s\" %s", state.binary->path.c_str(), problem);
	state.binary->broken = true;
	mesh->clear();
	return false;
}

// The companion's records are the in-memory layouts of the mesh arrays.
static_assert(sizeof(float3) == 16 && sizeof(float4) == 16, "vertex and curve key records of 16 bytes");
static_assert(sizeof(Mesh::Triangle) == 12 && sizeof(Mesh::Curve) == 12, "triangle and curve records of 12 bytes");

// One array block: a 64-bit count, then count records.
template<typename T>
bool companion_read_array(XMLReadState& state, Mesh* mesh, vector<T>& data, const char* tag)
{
	const size_t record = sizeof(T);
	uint64_t count = 0;
	if (!companion_read(state.binary, &count, sizeof(count)))
		return companion_fault(state, mesh, string_printf("ends inside the count of a \"%s\" block", tag).c_str());
	if (count > companion_left(state.binary) / record)
		return companion_fault(state, mesh,
		                       string_printf("has a \"%s\" block of %llu records, more than the file holds", tag,
		                                     (unsigned long long)count)
		                           .c_str());
	data.clear();
	data.resize((size_t)count);
	if (!companion_read(state.binary, data.data(), (size_t)count * record))
		return companion_fault(state, mesh, "ends inside a block");
	return true;
}

// The byte size a standard attribute takes in this mesh, or 0 when the set
// has no layout for it (or the size does not fit).
size_t expected_attribute_bytes(Mesh* mesh, AttributeStandard std, bool curves)
{
	// The layout is found on a mesh of one element of each kind.
	Mesh probe;
	probe.motion_steps = 3;
	AttributeSet& set = curves ? probe.curve_attributes : probe.attributes;
	Attribute* attr = set.add(std);
	if (attr == nullptr || attr->element == ELEMENT_NONE || attr->element == ELEMENT_VOXEL) return 0;

	uint64_t count = 0;
	const uint64_t steps = mesh->motion_steps > 1 ? mesh->motion_steps - 1 : 0;
	switch (attr->element) {
		case ELEMENT_SINGLE:
		case ELEMENT_MESH: count = 1; break;
		case ELEMENT_FACE: count = curves ? 0 : mesh->triangles.size(); break;
		case ELEMENT_VERTEX: count = curves ? 0 : mesh->verts.size(); break;
		case ELEMENT_VERTEX_MOTION:
			if (curves || __builtin_mul_overflow((uint64_t)mesh->verts.size(), steps, &count)) return 0;
			break;
		case ELEMENT_CORNER:
		case ELEMENT_CORNER_BYTE: count = curves ? 0 : (uint64_t)mesh->triangles.size() * 3; break;
		case ELEMENT_CURVE: count = curves ? mesh->curves.size() : 0; break;
		case ELEMENT_CURVE_KEY: count = curves ? mesh->curve_keys.size() : 0; break;
		case ELEMENT_CURVE_KEY_MOTION:
			if (!curves || __builtin_mul_overflow((uint64_t)mesh->curve_keys.size(), steps, &count)) return 0;
			break;
		default: return 0;
	}
	// Bytes of one element, as the set sizes its data.
	size_t elements = attr->element_size(1, 1, 2, 1, 1);
	size_t unit = elements ? attr->buffer_size(1, 1, 2, 1, 1) / elements : 0;
	uint64_t bytes = 0;
	if (unit == 0 || __builtin_mul_overflow(count, (uint64_t)unit, &bytes) || bytes > SIZE_MAX) return 0;
	return (size_t)bytes;
}

bool companion_read_attributes(XMLReadState& state, Mesh* mesh, bool curves)
{
	AttributeSet& set = curves ? mesh->curve_attributes : mesh->attributes;
	int32_t count = 0;
	if (!companion_read(state.binary, &count, sizeof(count)))
		return companion_fault(state, mesh, "ends inside an attribute count");
	// Every attribute takes at least its id and its length.
	if (count < 0 || (uint64_t)count > companion_left(state.binary) / 12)
		return companion_fault(state, mesh, "has more attributes than the file holds");

	for (int32_t i = 0; i < count; i++) {
		int32_t std = 0;
		uint64_t n = 0;
		if (!companion_read(state.binary, &std, sizeof(std)) || !companion_read(state.binary, &n, sizeof(n)))
			return companion_fault(state, mesh, "ends inside an attribute");
		if (n > companion_left(state.binary)) return companion_fault(state, mesh, "ends inside an attribute's data");

		size_t expected = 0;
		if (std > STD_NONE && std < STD_COUNT) expected = expected_attribute_bytes(mesh, (AttributeStandard)std, curves);
		if (expected == 0 || expected != n) {
			if (fseek(state.binary->file, (long)n, SEEK_CUR) != 0)
				return companion_fault(state, mesh, "ends inside an attribute's data");
			continue;
		}
		Attribute* attr = set.add((AttributeStandard)std);
		if (attr == nullptr || attr->buffer.size() != n) {
			if (attr != nullptr) set.remove((AttributeStandard)std);
			if (fseek(state.binary->file, (long)n, SEEK_CUR) != 0)
				return companion_fault(state, mesh, "ends inside an attribute's data");
			continue;
		}
		if (!companion_read(state.binary, attr->data(), (size_t)n))
			return companion_fault(state, mesh, "ends inside an attribute's data");
	}
	return true;
}

// Checks that the arrays read fit each other: every index names an existing
// vertex or key, and the per-triangle and per-element arrays have their sizes.
bool companion_check_mesh(XMLReadState& state, Mesh* mesh)
{
	const size_t nverts = mesh->verts.size();
	if (mesh->shader.size() != mesh->triangles.size() || mesh->smooth.size() != mesh->triangles.size())
		return companion_fault(state, mesh, "gives shader or smoothing entries that do not match the triangles");
	for (const Mesh::Triangle& t : mesh->triangles)
		for (int k = 0; k < 3; k++)
			if (t.v[k] < 0 || (size_t)t.v[k] >= nverts)
				return companion_fault(state, mesh, "has a triangle index outside the vertices");
	const size_t nkeys = mesh->curve_keys.size();
	for (const Mesh::Curve& c : mesh->curves)
		if (c.first_key < 0 || c.num_keys < 0 || (size_t)c.first_key + (size_t)c.num_keys > nkeys)
			return companion_fault(state, mesh, "has a curve outside the curve keys");
	for (int pass = 0; pass < 2; pass++) {
		const bool curves = pass == 1;
		for (Attribute& attr : (curves ? mesh->curve_attributes : mesh->attributes).attributes)
			if (attr.buffer.size() != expected_attribute_bytes(mesh, attr.std, curves))
				return companion_fault(state, mesh, "has an attribute that does not match the mesh's counts");
	}
	return true;
}

bool xml_read_companion_mesh(XMLReadState& state, Mesh* mesh)
{
	XMLCompanion* binary = state.binary;
	if (binary->broken) return false;

	for (;;) {
		char tag[4] = {0, 0, 0, 0};
		if (fread(tag, 1, 4, binary->file) != 4) break;

		bool ok = true;
		if (memcmp(tag, "vert", 4) == 0)
			ok = companion_read_array(state, mesh, mesh->verts, "vert");
		else if (memcmp(tag, "tris", 4) == 0)
			ok = companion_read_array(state, mesh, mesh->triangles, "tris");
		else if (memcmp(tag, "shds", 4) == 0)
			ok = companion_read_array(state, mesh, mesh->shader, "shds");
		else if (memcmp(tag, "smoo", 4) == 0)
			ok = companion_read_array(state, mesh, mesh->smooth, "smoo");
		else if (memcmp(tag, "curk", 4) == 0)
			ok = companion_read_array(state, mesh, mesh->curve_keys, "curk");
		else if (memcmp(tag, "curv", 4) == 0)
			ok = companion_read_array(state, mesh, mesh->curves, "curv");
		else if (memcmp(tag, "attn", 4) == 0)
			ok = companion_read_attributes(state, mesh, false);
		else if (memcmp(tag, "attc", 4) == 0)
			ok = companion_read_attributes(state, mesh, true);
		else
			break;
		if (!ok) return false;
	}
	// The flags of quads that the companion does not carry.
	mesh->quad_with_next.assign(mesh->triangles.size(), false);
	return companion_check_mesh(state, mesh);
}

/* Inline geometry */

bool mesh_fault(XMLReadState& state, Mesh* mesh, const char* problem)
{
	xml_fail(state, "mesh %s", problem);
	mesh->clear();
	return false;
}

size_t diced_verts_left(const XMLReadState& state)
{
	const size_t used = (state.status != nullptr) ? state.status->diced_verts : 0;
	return (used < XML_MAX_DICED_VERTS) ? XML_MAX_DICED_VERTS - used : 0;
}

// Adds a diced mesh's vertices to the read's count; a mesh the splitter
// left patches out of (they would have passed the count's limit) is
// emptied and the read fails.
bool count_diced_verts(XMLReadState& state, Mesh* mesh, const DiagSplit& split)
{
	if (split.over_budget) {
		xml_fail(state, "subdivision dices into more than %zu vertices; a larger dicing rate makes fewer",
		         XML_MAX_DICED_VERTS);
		mesh->clear();
		return false;
	}
	if (state.status != nullptr) state.status->diced_verts += mesh->verts.size();
	return true;
}

// Polygons: P (positions), verts (corner indices) and nverts (corners per
// polygon) must fit each other before any triangle is made.
bool check_polygons(XMLReadState& state, Mesh* mesh, const std::vector<float3>& P, const std::vector<int>& verts,
                    const std::vector<int>& nverts)
{
	uint64_t corners = 0;
	for (int n : nverts) {
		if (n < 0) return mesh_fault(state, mesh, "has a polygon with a negative corner count");
		corners += (uint64_t)n;
		if (corners > verts.size()) return mesh_fault(state, mesh, "has more polygon corners than vertex indices");
	}
	for (int v : verts)
		if (v < 0 || (size_t)v >= P.size()) return mesh_fault(state, mesh, "has a vertex index outside the vertices");
	return true;
}

void xml_read_mesh(XMLReadState& state, pugi::xml_node node)
{
	Mesh* mesh = new Mesh();
	state.scene->meshes.push_back(mesh);
	if (state.object != nullptr) state.object->mesh = mesh;

	Scene* scene = state.scene;
	pugi::xml_attribute used = node.attribute("used_shaders");
	if (used) {
		vector<std::string> tokens;
		split_numbers(tokens, used.value());
		for (const std::string& token : tokens) {
			unsigned int index = (unsigned int)atoi(token.c_str());
			if (index < scene->shaders.size()) mesh->used_shaders.push_back(scene->shaders[index]);
		}
	}
	else {
		mesh->used_shaders.push_back(state.shader);
	}

	xml_read_bool(&mesh->use_motion_blur, node, "use_motion_blur");
	if (node.attribute("motion_steps")) {
		int steps = atoi(node.attribute("motion_steps").value());
		// A mesh has at least its own position; motion attributes are sized
		// by this count.
		if (steps >= 1)
			mesh->motion_steps = (uint)steps;
		else
			report_invalid(node, "motion steps", "motion_steps");
	}
	mesh->displacement_method =
	    (Mesh::DisplacementMethod)displacement_method_of(node, Mesh::DISPLACE_BUMP);

	if (state.binary != nullptr) {
		xml_read_companion_mesh(state, mesh);
		return;
	}

	std::vector<float3> P;
	std::vector<int> verts, nverts;
	std::vector<float> UV;
	bool uv_blocks = false;

	pugi::xml_node stats = node.child("stats_block");
	if (stats) {
		int number = read_int(stats, "polygon_number", 0);
		int sides = read_int(stats, "polygon_sides", 0);
		for (pugi::xml_node block = node.child("verts_block"); block; block = block.next_sibling("verts_block"))
			xml_read_float3_array(P, block, "values");
		for (pugi::xml_node block = node.child("faces_block"); block; block = block.next_sibling("faces_block"))
			xml_read_int_array(verts, block, "faces");
		for (pugi::xml_node block = node.child("uv_block"); block; block = block.next_sibling("uv_block")) {
			xml_read_float_array(UV, block, "uv");
			uv_blocks = true;
		}
		if (number < 0 || sides < 0 || (uint64_t)number * (uint64_t)sides > verts.size()) {
			mesh_fault(state, mesh, "has more polygon corners than vertex indices");
			return;
		}
		// Polygons of fewer than three corners make no triangles: a count
		// of such polygons asks for nothing, however large it is.
		if (sides >= 3) nverts.assign((size_t)number, sides);
	}
	else {
		xml_read_float3_array(P, node, "P");
		xml_read_int_array(verts, node, "verts");
		xml_read_int_array(nverts, node, "nverts");
	}

	if (!check_polygons(state, mesh, P, verts, nverts)) return;

	if (xml_equal_string(node, "subdivision", "catmull-clark")) {
		SubdMesh sdmesh;
		for (const float3& p : P) sdmesh.add_vert(p);
		size_t index_offset = 0;
		for (int n : nverts) {
			if (n == 4) {
				sdmesh.add_face(verts[index_offset], verts[index_offset + 1], verts[index_offset + 2],
				                verts[index_offset + 3]);
			}
			else {
				for (int j = 0; j < n - 2; j++)
					sdmesh.add_face(verts[index_offset], verts[index_offset + j + 1], verts[index_offset + j + 2]);
			}
			index_offset += (size_t)n;
		}
		sdmesh.finish();

		SubdParams sdparams(mesh, 0, state.smooth, false);
		read_float(&sdparams.dicing_rate, node, "dicing_rate");
		sdparams.max_verts = diced_verts_left(state);
		DiagSplit dsplit(sdparams);
		sdmesh.tessellate(&dsplit);
		if (!count_diced_verts(state, mesh, dsplit)) return;
	}
	else {
		mesh->verts.assign(P.begin(), P.end());

		std::vector<float> uv_corners;
		const bool has_uv = !uv_blocks && xml_read_float_array(uv_corners, node, "UV");
		size_t index_offset = 0;
		size_t triangles = 0, corners = 0;
		for (int n : nverts) {
			triangles += n >= 3 ? (size_t)(n - 2) : 0;
			corners += (size_t)n;
		}
		if (has_uv && uv_corners.size() < corners * 2) {
			mesh_fault(state, mesh, "has a \"UV\" list shorter than two numbers per corner");
			return;
		}
		if (uv_blocks && UV.size() != triangles * 6) {
			mesh_fault(state, mesh, "has \"uv_block\" values that do not give six numbers per triangle");
			return;
		}

		mesh->triangles.reserve(triangles);
		mesh->shader.reserve(triangles);
		mesh->smooth.reserve(triangles);
		for (int n : nverts) {
			for (int j = 0; j < n - 2; j++) {
				int v0 = verts[index_offset];
				int v1 = verts[index_offset + j + 1];
				int v2 = verts[index_offset + j + 2];
				mesh->add_triangle(v0, v1, v2, 0, state.smooth, false);
			}
			index_offset += (size_t)n;
		}

		if (has_uv || uv_blocks) {
			Attribute* attr = mesh->attributes.add(STD_UV, ustring("UVMap"));
			float3* fdata = attr->data_float3();
			if (fdata != nullptr && attr->buffer.size() >= triangles * 3 * sizeof(float3)) {
				if (uv_blocks) {
					for (size_t c = 0; c < triangles * 3; c++)
						fdata[c] = make_float3(UV[c * 2], UV[c * 2 + 1], 0.0f);
				}
				else {
					index_offset = 0;
					size_t t = 0;
					for (int n : nverts) {
						for (int j = 0; j < n - 2; j++, t++) {
							const size_t corner[3] = {index_offset, index_offset + j + 1, index_offset + j + 2};
							for (int k = 0; k < 3; k++)
								fdata[t * 3 + k] = make_float3(uv_corners[corner[k] * 2], uv_corners[corner[k] * 2 + 1],
								                               0.0f);
						}
						index_offset += (size_t)n;
					}
				}
			}
		}
	}

	mesh->attributes.remove(STD_N);
}

void xml_read_patch(XMLReadState& state, pugi::xml_node node)
{
	std::vector<float3> P;
	xml_read_float3_array(P, node, "P");

	std::unique_ptr<Patch> patch;
	if (xml_equal_string(node, "type", "bilinear")) {
		if (P.size() != 4) {
			fprintf(stderr, "Invalid number of control points for bilinear patch.\n");
			return;
		}
		LinearQuadPatch* bpatch = new LinearQuadPatch();
		for (int i = 0; i < 4; i++) {
			bpatch->corners[i] = transform_point(&state.tfm, P[i]);
			bpatch->corner_normals[i] = make_float3(0.0f, 0.0f, 0.0f);
		}
		patch.reset(bpatch);
	}
	else if (xml_equal_string(node, "type", "bicubic")) {
		if (P.size() != 16) {
			fprintf(stderr, "Invalid number of control points for bicubic patch.\n");
			return;
		}
		BicubicPatch* bpatch = new BicubicPatch();
		for (int i = 0; i < 16; i++) bpatch->control_points[i] = transform_point(&state.tfm, P[i]);
		patch.reset(bpatch);
	}
	else {
		fprintf(stderr, "Unknown patch type.\n");
		return;
	}

	Mesh* mesh = new Mesh();
	state.scene->meshes.push_back(mesh);
	mesh->used_shaders.push_back(state.shader);

	SubdParams sdparams(mesh, 0, state.smooth, false);
	read_float(&sdparams.dicing_rate, node, "dicing_rate");
	sdparams.max_verts = diced_verts_left(state);
	DiagSplit dsplit(sdparams);
	dsplit.split_quad(patch.get());
	if (!count_diced_verts(state, mesh, dsplit)) return;

	mesh->attributes.remove(STD_N);
}

void xml_read_film(XMLReadState& state, pugi::xml_node node)
{
	read_node_keeping_finite(state, state.scene->film, node);
}

// The first number socket of the light that holds no finite number, or
// none.
const SocketType* not_finite_light_socket(const Light* light)
{
	for (const auto& it : static_cast<const Node*>(light)->type->inputs) {
		const SocketType& socket = it.second;
		switch (socket.type) {
			case SocketType::FLOAT:
				if (!std::isfinite(light->get_float(socket))) return &socket;
				break;
			case SocketType::POINT:
			case SocketType::VECTOR: {
				const float3 v = light->get_float3(socket);
				if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return &socket;
				break;
			}
			default: break;
		}
	}
	return nullptr;
}

void xml_read_light(XMLReadState& state, pugi::xml_node node)
{
	Light* light = new Light();
	light->shader = state.shader;
	// Read under a scope of its own, so that a light that is left out is
	// never entered under its name.
	XMLReader scratch(state);
	xml_read_node(scratch, light, node);
	// A light placed, turned or sized by no number ("nan", "inf", a number
	// past the float range) makes every sample that meets its light no
	// number; the integrator drops those, and the other lights' light at
	// the same points is lost with them, so the whole picture goes dark.
	// Such a light is left out with a message.
	if (const SocketType* bad = not_finite_light_socket(light)) {
		fprintf(stderr, "%s: light \"%s\" left out: its \"%s\" is not a finite number.\n", state.file.c_str(),
		        light->name.c_str(), bad->name.c_str());
		delete light;
		return;
	}
	if (!light->name.empty()) state.node_map[light->name] = light;
	state.scene->lights.push_back(light);
}

namespace {
bool transform_finite(const Transform& t)
{
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			if (!std::isfinite(t[r][c])) return false;
	return true;
}
}  // namespace

void xml_read_transform(pugi::xml_node node, Transform& tfm)
{
	// A step whose numbers are not finite, or that would make the transform
	// in force so (a huge scale, say), is left out with a message: a
	// transform holding an infinity turns into not-a-numbers as soon as it
	// meets a zero, and everything placed under it would vanish silently.
	auto apply = [&](const Transform& step, const char* what, const char* name) {
		const Transform next = tfm * step;
		if (transform_finite(step) && transform_finite(next))
			tfm = next;
		else
			report_invalid(node, what, name);
	};

	if (node.attribute("matrix")) {
		std::vector<float> m;
		xml_read_float_array(m, node, "matrix");
		// The numbers are the matrix's columns one after another.
		if (m.size() == 16)
			apply(make_transform(m[0], m[4], m[8], m[12], m[1], m[5], m[9], m[13], m[2], m[6], m[10], m[14], m[3],
			                     m[7], m[11], m[15]),
			      "matrix", "matrix");
	}

	if (node.attribute("translate")) {
		float3 translate = make_float3(0.0f, 0.0f, 0.0f);
		xml_read_float3(&translate, node, "translate");
		apply(transform_translate(translate), "translation", "translate");
	}

	if (node.attribute("rotate")) {
		std::vector<float> rotate;
		xml_read_float_array(rotate, node, "rotate");
		float3 axis = rotate.size() == 4 ? make_float3(rotate[1], rotate[2], rotate[3]) : make_float3(0.0f, 0.0f, 0.0f);
		float length = sqrtf(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
		// An angle without a usable axis rotates about nothing: ignored.
		if (rotate.size() != 4 || !(length > 0.0f) || !std::isfinite(length)) {
			report_invalid(node, "rotation", "rotate");
		}
		else {
			axis = make_float3(axis.x / length, axis.y / length, axis.z / length);
			apply(transform_rotate(rotate[0] * 0.017453292f, axis), "rotation", "rotate");
		}
	}

	if (node.attribute("scale")) {
		float3 scale;
		if (xml_read_float3(&scale, node, "scale"))
			apply(transform_scale(scale), "scale", "scale");
		else
			report_invalid(node, "scale", "scale");
	}
}

// The first shader of the scene's list with the name, or null.
Shader* find_shader_named(XMLReadState& state, const char* name)
{
	const vector<Shader*>& shaders = state.scene->shaders;
	// The built-in shaders come first; the file may rename one (the
	// background's graph names its shader), so they are searched as they
	// stand.
	const size_t builtin = std::min<size_t>(4, shaders.size());
	for (size_t i = 0; i < builtin; i++)
		if (shaders[i]->name == name) return shaders[i];
	XMLStatus* status = state.status;
	if (status == nullptr) {
		for (size_t i = builtin; i < shaders.size(); i++)
			if (shaders[i]->name == name) return shaders[i];
		return nullptr;
	}
	// The file's shaders keep the names they were read with: each is entered
	// once, so that a file of many shaders and many states reads in time
	// that grows with its size. The first of a name stays.
	status->shaders_named = std::max(status->shaders_named, builtin);
	for (; status->shaders_named < shaders.size(); status->shaders_named++) {
		Shader* shader = shaders[status->shaders_named];
		status->shader_names.emplace(shader->name.string(), shader);
	}
	auto found = status->shader_names.find(name);
	return found != status->shader_names.end() ? found->second : nullptr;
}

void xml_read_state(XMLReadState& state, pugi::xml_node node)
{
	pugi::xml_attribute attr = node.attribute("shader");
	if (attr) {
		Shader* shader = find_shader_named(state, attr.value());
		if (shader != nullptr)
			state.shader = shader;
		else
			fprintf(stderr, "Unknown shader \"%s\".\n", attr.value());
	}

	read_float(&state.dicing_rate, node, "dicing_rate");

	if (xml_equal_string(node, "interpolation", "smooth"))
		state.smooth = true;
	else if (xml_equal_string(node, "interpolation", "flat"))
		state.smooth = false;

	state.displacement_method = displacement_method_of(node, state.displacement_method);
}

void xml_read_object(XMLReadState& state, pugi::xml_node node)
{
	Object* object = new Object();
	state.scene->objects.push_back(object);
	object->transform = state.tfm;

	pugi::xml_attribute name = node.attribute("name");
	object->name = ustring(name ? name.value() : "");
	read_uint(&object->random_id, node, "random_id");
	read_int(&object->pass_id, node, "pass_id");
	read_uint(&object->visibility, node, "visibility");
	xml_read_bool(&object->use_motion, node, "use_motion");
	xml_read_bool(&object->use_holdout, node, "use_holdout");
	read_int(&object->particle_index, node, "particle_index");

	state.object = object;
}

// An "include" source must stay inside the including document's folder:
// relative, without "..".
bool include_allowed(const std::string& src)
{
	if (src.empty() || !path_is_relative(src)) return false;
	vector<std::string> parts;
	string_split(parts, src, "/");
	for (const std::string& part : parts)
		if (part == "..") return false;
	return true;
}

bool xml_read_document(XMLReadState& state, const std::string& path, const std::string& src,
                       const wchar_t* wide_name);

// A grouping element: its children are read in a scope of their own, which
// apply sets up from the element's attributes.
template<typename F>
void xml_read_group(XMLReadState& state, pugi::xml_node node, F apply)
{
	XMLReadState scope = state;
	scope.depth++;
	apply(scope);
	xml_read_scene(scope, node);
}

}  // namespace

void xml_read_scene(XMLReadState& state, pugi::xml_node scene_node)
{
	if (state.depth > XML_MAX_DEPTH) {
		xml_fail(state, "elements nest deeper than %d", XML_MAX_DEPTH);
		return;
	}
	for (pugi::xml_node node = scene_node.first_child(); node; node = node.next_sibling()) {
		if (node.type() != pugi::node_element) continue;
		const char* name = node.name();

		if (string_iequals(name, "film")) {
			xml_read_film(state, node);
		}
		else if (string_iequals(name, "session")) {
			xml_read_session(state, node);
		}
		else if (string_iequals(name, "buffer")) {
			xml_read_buffer(state, node);
		}
		else if (string_iequals(name, "integrator")) {
			xml_read_node(state, state.scene->integrator, node);
		}
		else if (string_iequals(name, "camera")) {
			xml_read_camera(state, node);
		}
		else if (string_iequals(name, "shader")) {
			xml_read_shader(state, node);
		}
		else if (string_iequals(name, "background")) {
			xml_read_background(state, node);
		}
		else if (string_iequals(name, "object")) {
			Object* object = nullptr;
			xml_read_group(state, node, [&](XMLReadState& scope) {
				xml_read_object(scope, node);
				object = scope.object;
			});
			// The scene's update places every object's mesh: an object
			// that no mesh element reached (none inside it, only a patch,
			// or children past the nesting limit) places an empty one.
			if (object != nullptr && object->mesh == nullptr) {
				object->mesh = new Mesh();
				state.scene->meshes.push_back(object->mesh);
			}
		}
		else if (string_iequals(name, "mesh")) {
			xml_read_mesh(state, node);
		}
		else if (string_iequals(name, "patch")) {
			xml_read_patch(state, node);
		}
		else if (string_iequals(name, "light")) {
			xml_read_light(state, node);
		}
		else if (string_iequals(name, "transform")) {
			xml_read_group(state, node, [&](XMLReadState& scope) { xml_read_transform(node, scope.tfm); });
		}
		else if (string_iequals(name, "state")) {
			xml_read_group(state, node, [&](XMLReadState& scope) { xml_read_state(scope, node); });
		}
		else if (string_iequals(name, "include")) {
			pugi::xml_attribute src = node.attribute("src");
			if (src) xml_read_include(state, src.value());
		}
		else {
			fprintf(stderr, "Unknown node \"%s\".\n", name);
		}
	}
}

bool xml_read_include(XMLReadState& state, const std::string& src)
{
	if (!include_allowed(src)) {
		xml_fail(state, "include \"%s\" refused: only relative paths without \"..\" are read", src.c_str());
		return false;
	}
	if (state.status != nullptr && state.status->include_depth >= XML_MAX_INCLUDE_DEPTH) {
		xml_fail(state, "include \"%s\" refused: includes nest deeper than %d", src.c_str(), XML_MAX_INCLUDE_DEPTH);
		return false;
	}
	if (state.status != nullptr && state.status->include_count >= XML_MAX_INCLUDES) {
		xml_fail(state, "include \"%s\" refused: more than %d includes", src.c_str(), XML_MAX_INCLUDES);
		return false;
	}
	if (state.status != nullptr) {
		state.status->include_depth++;
		state.status->include_count++;
	}
	bool result = xml_read_document(state, path_join(state.base, src), src, nullptr);
	if (state.status != nullptr) state.status->include_depth--;
	return result;
}

namespace {

bool xml_read_document(XMLReadState& state, const std::string& path, const std::string& src,
                       const wchar_t* wide_name)
{
	pugi::xml_document doc;
	pugi::xml_parse_result parse_result = doc.load_file(path.c_str());
	if (!parse_result) {
		if (wide_name != nullptr)
			fprintf(stderr, "%ls read error: %s\n", wide_name, parse_result.description());
		else
			fprintf(stderr, "%s read error: %s\n", src.c_str(), parse_result.description());
		if (state.status != nullptr) state.status->failed = true;
		return false;
	}

	XMLReadState substate = state;
	substate.file = path;
	if (wide_name == nullptr) substate.base = path_dirname(path);

	pugi::xml_node root = doc.child("didovi");
	if (!root) {
		xml_fail(substate, "no \"didovi\" root element");
		return false;
	}

	XMLCompanion companion;
	pugi::xml_attribute binary = root.attribute("binary");
	if (binary) {
		// The companion lies beside the description; a path in the attribute
		// (from older files or a rewrite) is cut to its file name.
		std::string name = path_filename(binary.value());
		companion.path = path_join(path_dirname(path), name);
		if (name.empty() || name == "." || name == ".." || path_is_directory(companion.path) ||
		    (companion.file = fopen(companion.path.c_str(), "rb")) == nullptr) {
			xml_fail(substate, "companion \"%s\" does not open", companion.path.c_str());
			companion.broken = true;
		}
		else {
			if (fseek(companion.file, 0, SEEK_END) == 0) {
				long size = ftell(companion.file);
				companion.size = size > 0 ? (uint64_t)size : 0;
			}
			fseek(companion.file, 0, SEEK_SET);
		}
		substate.binary = &companion;
	}

	xml_read_scene(substate, root);

	if (companion.file != nullptr) fclose(companion.file);
	return true;
}

XMLReadState initial_read_state(Scene* scene, SessionParams* session, BufferParams* buffer, XMLStatus* status)
{
	XMLReadState state;
	state.scene = scene;
	state.session = session;
	state.buffer = buffer;
	state.tfm = transform_identity();
	state.smooth = false;
	state.shader = scene->default_surface;
	state.dicing_rate = 0.1f;
	state.object = nullptr;
	state.displacement_method = 0;
	state.binary = nullptr;
	state.status = status;
	// The built-in shaders are never written, so files name them.
	for (Shader* shader : {scene->default_surface, scene->default_light, scene->default_background,
	                       scene->default_empty})
		if (shader != nullptr) state.node_map[shader->name] = shader;
	return state;
}

}  // namespace

bool xml_read_file(Scene* scene, SessionParams* session, BufferParams* buffer, const char* filepath)
{
	if (scene == nullptr || filepath == nullptr) return false;
	XMLNumericLocale numeric;
	XMLStatus status;
	XMLReadState state = initial_read_state(scene, session, buffer, &status);

	std::string path = filepath;
	state.base = path_dirname(path);
	state.file = path;
	bool result = xml_read_document(state, path, path_filename(path), nullptr);

	scene->params.bvh_type = SceneParams::BVH_STATIC;
	return result && !status.failed;
}

bool xml_read_file(Scene* scene, SessionParams* session, BufferParams* buffer, const wchar_t* filepath)
{
	if (scene == nullptr || filepath == nullptr) return false;
	XMLNumericLocale numeric;
	XMLStatus status;
	XMLReadState state = initial_read_state(scene, session, buffer, &status);

	std::string path;
	if (!wstring_to_utf8(filepath, path)) {
		fprintf(stderr, "%ls read error: %s\n", filepath, "the path is not valid Unicode");
		scene->params.bvh_type = SceneParams::BVH_STATIC;
		return false;
	}
	// Includes of a document opened by a wide path are resolved against the
	// working folder.
	state.base = "";
	state.file = path;
	bool result = xml_read_document(state, path, path, filepath);

	scene->params.bvh_type = SceneParams::BVH_STATIC;
	return result && !status.failed;
}


/* Writing */

namespace {

std::string fmt_f(float f)
{
	return string_printf("%f", (double)f);
}

void write_attr(pugi::xml_node node, const char* name, const std::string& value)
{
	node.append_attribute(name) = value.c_str();
}

void write_int(pugi::xml_node node, const char* name, int value)
{
	write_attr(node, name, string_printf("%d", value));
}

void write_uint(pugi::xml_node node, const char* name, uint value)
{
	write_attr(node, name, string_printf("%u", value));
}

void write_float(pugi::xml_node node, const char* name, float value)
{
	write_attr(node, name, fmt_f(value));
}

void write_bool(pugi::xml_node node, const char* name, bool value)
{
	node.append_attribute(name) = value ? "true" : "false";
}

// A camera number that the reader leaves out at 0 (a near clip, a focal
// distance, an aperture ratio): one too small for six decimals is written
// with the digits it needs, so that it reads back as itself and not as 0.
void write_camera_float(pugi::xml_node node, const char* name, float value)
{
	std::string text = fmt_f(value);
	if (value != 0.0f && atof(text.c_str()) == 0.0) text = string_printf("%.9g", (double)value);
	write_attr(node, name, text);
}

void write_displacement_method(pugi::xml_node node, int method)
{
	if (method == Mesh::DISPLACE_BUMP)
		node.append_attribute("displacement_method") = "bump";
	else if (method == Mesh::DISPLACE_TRUE)
		node.append_attribute("displacement_method") = "true";
	else if (method == Mesh::DISPLACE_BOTH)
		node.append_attribute("displacement_method") = "both";
}

void xml_write_session(const XMLReadState& state, pugi::xml_node root)
{
	pugi::xml_node node = root.append_child("session");
	const SessionParams* session = state.session;
	if (session == nullptr) return;
	write_int(node, "samples", session->samples);
	write_int(node, "tile_size.x", session->tile_size.x);
	write_int(node, "tile_size.y", session->tile_size.y);
	write_int(node, "tile_order", (int)session->tile_order);
	write_attr(node, "device.id", session->device.id);
	write_bool(node, "progressive", session->progressive);
	write_bool(node, "progressive_refine", session->progressive_refine);
	write_int(node, "threads", session->threads);
}

void xml_write_buffer(const XMLReadState& state, pugi::xml_node root)
{
	pugi::xml_node node = root.append_child("buffer");
	const BufferParams* buffer = state.buffer;
	if (buffer == nullptr) return;
	write_int(node, "full_height", buffer->full_height);
	write_int(node, "full_width", buffer->full_width);
	write_int(node, "full_x", buffer->full_x);
	write_int(node, "full_y", buffer->full_y);
	write_int(node, "width", buffer->width);
	write_int(node, "height", buffer->height);
}

void xml_write_camera(const XMLReadState& state, pugi::xml_node root)
{
	const Camera* cam = state.scene->camera;
	pugi::xml_node tfm_node = root.append_child("transform");
	// The matrix's columns one after another.
	const Transform& m = cam->matrix;
	std::vector<float> columns = {m.x.x, m.y.x, m.z.x, m.w.x, m.x.y, m.y.y, m.z.y, m.w.y,
	                              m.x.z, m.y.z, m.z.z, m.w.z, m.x.w, m.y.w, m.z.w, m.w.w};
	xml_write_float_array(columns, &tfm_node, "matrix");

	pugi::xml_node node = tfm_node.append_child("camera");
	write_int(node, "width", cam->width);
	write_int(node, "height", cam->height);
	write_attr(node, "fov", fov_to_degrees(cam->fov));
	write_camera_float(node, "nearclip", cam->nearclip);
	write_float(node, "farclip", cam->farclip);
	write_float(node, "aperturesize", cam->aperturesize);
	write_camera_float(node, "focaldistance", cam->focaldistance);
	write_float(node, "shuttertime", cam->shuttertime);
	write_camera_float(node, "aperture_ratio", cam->aperture_ratio);
	write_uint(node, "blades", cam->blades);
	write_float(node, "bladesrotation", cam->bladesrotation);
	if (cam->type == CAMERA_PERSPECTIVE) {
		node.append_attribute("type") = "perspective";
	}
	else if (cam->type == CAMERA_ORTHOGRAPHIC) {
		node.append_attribute("type") = "orthographic";
	}
	else if (cam->type == CAMERA_PANORAMA) {
		node.append_attribute("type") = "panorama";
		if (cam->panorama_type == PANORAMA_EQUIRECTANGULAR)
			node.append_attribute("panorama_type") = "equirectangular";
		else if (cam->panorama_type == PANORAMA_FISHEYE_EQUIDISTANT)
			node.append_attribute("panorama_type") = "fisheye_equidistant";
		else if (cam->panorama_type == PANORAMA_FISHEYE_EQUISOLID)
			node.append_attribute("panorama_type") = "fisheye_equisolid";
		write_float(node, "fisheye_fov", cam->fisheye_fov);
		write_float(node, "fisheye_lens", cam->fisheye_lens);
	}
	write_float(node, "sensorwidth", cam->sensorwidth);
	write_float(node, "sensorheight", cam->sensorheight);
}

// Writes n bytes of the companion; remembers a failure.
void companion_write(const XMLReadState& state, const void* data, size_t n)
{
	if (n == 0 || state.status->failed) return;
	if (fwrite(data, 1, n, state.binary_out) != n) state.status->failed = true;
}

template<typename T>
void companion_write_block(const XMLReadState& state, const char* tag, const vector<T>& data)
{
	uint64_t count = data.size();
	companion_write(state, tag, 4);
	companion_write(state, &count, sizeof(count));
	companion_write(state, data.data(), data.size() * sizeof(T));
}

// Attributes the reader can recreate from their standard id alone.
bool attribute_writable(Mesh* mesh, const Attribute& attr, bool curves)
{
	if (attr.std <= STD_NONE || attr.std >= STD_COUNT) return false;
	return expected_attribute_bytes(mesh, attr.std, curves) == attr.buffer.size() && !attr.buffer.empty();
}

void companion_write_attributes(const XMLReadState& state, Mesh* mesh, const char* tag, bool curves)
{
	const AttributeSet& set = curves ? mesh->curve_attributes : mesh->attributes;
	int32_t count = 0;
	for (const Attribute& attr : set.attributes)
		if (attribute_writable(mesh, attr, curves)) count++;
	companion_write(state, tag, 4);
	companion_write(state, &count, sizeof(count));
	for (const Attribute& attr : set.attributes) {
		if (!attribute_writable(mesh, attr, curves)) continue;
		int32_t std = attr.std;
		uint64_t n = attr.buffer.size();
		companion_write(state, &std, sizeof(std));
		companion_write(state, &n, sizeof(n));
		companion_write(state, attr.buffer.data(), attr.buffer.size());
	}
}

void companion_write_mesh(const XMLReadState& state, Mesh* mesh)
{
	// Vertex records: x, y, z and four bytes of padding, written as zero.
	vector<float3> verts(mesh->verts.size());
	for (size_t i = 0; i < verts.size(); i++)
		verts[i] = make_float3(mesh->verts[i].x, mesh->verts[i].y, mesh->verts[i].z);
	for (float3& v : verts) v.w = 0.0f;
	companion_write_block(state, "vert", verts);
	companion_write_block(state, "tris", mesh->triangles);
	companion_write_block(state, "shds", mesh->shader);
	companion_write_block(state, "smoo", mesh->smooth);
	companion_write_block(state, "curk", mesh->curve_keys);
	companion_write_block(state, "curv", mesh->curves);
	companion_write_attributes(state, mesh, "attn", false);
	companion_write_attributes(state, mesh, "attc", true);
	companion_write(state, "end.", 4);
}

const size_t XML_BLOCK_SIZE = 100;

void inline_write_mesh(Mesh* mesh, pugi::xml_node node)
{
	pugi::xml_node stats = node.append_child("stats_block");
	write_int(stats, "polygon_sides", 3);
	write_uint(stats, "polygon_number", (uint)mesh->triangles.size());

	for (size_t first = 0; first < mesh->verts.size(); first += XML_BLOCK_SIZE) {
		std::vector<float> values;
		for (size_t i = first; i < mesh->verts.size() && i < first + XML_BLOCK_SIZE; i++) {
			values.push_back(mesh->verts[i].x);
			values.push_back(mesh->verts[i].y);
			values.push_back(mesh->verts[i].z);
		}
		pugi::xml_node block = node.append_child("verts_block");
		xml_write_float_array(values, &block, "values");
	}

	for (size_t first = 0; first < mesh->triangles.size(); first += XML_BLOCK_SIZE) {
		std::vector<int> faces;
		for (size_t i = first; i < mesh->triangles.size() && i < first + XML_BLOCK_SIZE; i++)
			for (int k = 0; k < 3; k++) faces.push_back(mesh->triangles[i].v[k]);
		pugi::xml_node block = node.append_child("faces_block");
		xml_write_int_array(faces, &block, "faces");
	}

	Attribute* uv = mesh->attributes.find(ustring("UVMap"));
	if (uv == nullptr) uv = mesh->attributes.find(ustring("uv"));
	if (uv == nullptr || uv->buffer.empty()) return;
	const size_t ntris = mesh->triangles.size();
	const size_t nverts = mesh->verts.size();
	const float3* data = (const float3*)uv->buffer.data();
	const size_t nvalues = uv->buffer.size() / sizeof(float3);
	const bool corner = uv->element == ELEMENT_CORNER && nvalues >= ntris * 3;
	const bool vertex = uv->element == ELEMENT_VERTEX && nvalues >= nverts;
	if (uv->type == OIIO::TypeFloat || (!corner && !vertex)) return;

	// Two numbers (u, v) per corner, corners in triangle order.
	for (size_t first = 0; first < ntris; first += XML_BLOCK_SIZE) {
		std::vector<float> values;
		for (size_t t = first; t < ntris && t < first + XML_BLOCK_SIZE; t++) {
			for (int k = 0; k < 3; k++) {
				const float3& value = corner ? data[t * 3 + k] : data[mesh->triangles[t].v[k]];
				values.push_back(value.x);
				values.push_back(value.y);
			}
		}
		pugi::xml_node block = node.append_child("uv_block");
		xml_write_float_array(values, &block, "uv");
	}
}

int shader_position(const Scene* scene, const Shader* shader)
{
	for (size_t i = 0; i < scene->shaders.size(); i++)
		if (scene->shaders[i] == shader) return (int)i;
	return -1;
}

void xml_write_object(const XMLReadState& state, Object* object, pugi::xml_node root)
{
	Mesh* mesh = object->mesh;
	pugi::xml_node node = root.append_child("object");
	node.append_attribute("name") = object->name.empty() ? "" : object->name.c_str();
	write_uint(node, "random_id", object->random_id);
	write_int(node, "pass_id", object->pass_id);
	write_uint(node, "visibility", object->visibility);
	write_bool(node, "use_motion", object->use_motion);
	write_bool(node, "use_holdout", object->use_holdout);
	write_int(node, "particle_index", object->particle_index);

	pugi::xml_node mesh_node = node.append_child("mesh");
	write_uint(mesh_node, "motion_steps", mesh->motion_steps);
	write_bool(mesh_node, "use_motion_blur", mesh->use_motion_blur);
	std::string used;
	for (const Shader* shader : mesh->used_shaders) {
		int position = shader_position(state.scene, shader);
		if (position < 0) continue;
		if (!used.empty()) used += " ";
		used += string_printf("%u", (uint)position);
	}
	write_attr(mesh_node, "used_shaders", used);
	write_displacement_method(mesh_node, mesh->displacement_method);

	if (state.binary_out != nullptr)
		companion_write_mesh(state, mesh);
	else
		inline_write_mesh(mesh, mesh_node);
}

}  // namespace

void xml_write_scene(const XMLReadState& state, pugi::xml_node root)
{
	Scene* scene = state.scene;

	xml_write_session(state, root);
	xml_write_buffer(state, root);
	xml_write_node(scene->integrator, root);
	xml_write_node(scene->film, root);
	xml_write_camera(state, root);

	// The built-in shaders come first in the list and are never written.
	for (size_t i = 4; i < scene->shaders.size(); i++) {
		pugi::xml_node node = xml_write_node(scene->shaders[i], root);
		// The pass index is the shader's scatter group: without it a
		// render node would let subsurface light of every material exit
		// on every other. The default 0 is left out, as settings are.
		if (scene->shaders[i]->pass_id != 0) write_int(node, "pass_id", scene->shaders[i]->pass_id);
		xml_write_shader_graph(scene->shaders[i]->graph, node);
	}

	pugi::xml_node bg = root.append_child("background");
	write_float(bg, "ao_distance", scene->background->ao_distance);
	write_float(bg, "ao_factor", scene->background->ao_factor);
	write_bool(bg, "transparent", scene->background->transparent);
	xml_write_node(scene->background, bg);
	if (scene->default_background != nullptr) {
		pugi::xml_node node = xml_write_node(scene->default_background, bg);
		xml_write_shader_graph(scene->default_background->graph, node);
	}

	for (Light* light : scene->lights) {
		pugi::xml_node state_node = root.append_child("state");
		write_float(state_node, "dicing_rate", state.dicing_rate);
		state_node.append_attribute("interpolation") = state.smooth ? "smooth" : "flat";
		write_displacement_method(state_node, state.displacement_method);
		xml_write_node(light, state_node);
	}

	for (Object* object : scene->objects)
		if (object->mesh != nullptr) xml_write_object(state, object, root);
}

namespace {

// The length of the well-formed UTF-8 sequence at s (shortest form, no
// surrogate, at most U+10FFFF), 0 when the byte there begins none.
size_t utf8_sequence_length(const unsigned char* s)
{
	const unsigned char c = s[0];
	if (c < 0x80) return 1;
	size_t n;
	unsigned char low = 0x80, high = 0xBF;
	if (c >= 0xC2 && c <= 0xDF) n = 2;
	else if (c >= 0xE0 && c <= 0xEF) {
		n = 3;
		if (c == 0xE0) low = 0xA0;
		if (c == 0xED) high = 0x9F;
	}
	else if (c >= 0xF0 && c <= 0xF4) {
		n = 4;
		if (c == 0xF0) low = 0x90;
		if (c == 0xF4) high = 0x8F;
	}
	else return 0;
	if (s[1] < low || s[1] > high) return 0;
	for (size_t i = 2; i < n; i++)
		if (s[i] < 0x80 || s[i] > 0xBF) return 0;
	return n;
}

bool is_utf8(const char* text)
{
	for (const unsigned char* s = (const unsigned char*)text; *s;) {
		size_t n = utf8_sequence_length(s);
		if (n == 0) return false;
		s += n;
	}
	return true;
}

// Names from older content are often Latin-1: a byte that begins no UTF-8
// sequence is taken as the Latin-1 character it stands for.
std::string utf8_repaired(const char* text)
{
	std::string out;
	for (const unsigned char* s = (const unsigned char*)text; *s;) {
		size_t n = utf8_sequence_length(s);
		if (n == 0) {
			out += (char)(0xC0 | (*s >> 6));
			out += (char)(0x80 | (*s & 0x3F));
			s++;
			continue;
		}
		out.append((const char*)s, n);
		s += n;
	}
	return out;
}

// Attributes whose value the reader opens as a file, byte for byte.
bool names_a_file(pugi::xml_node node, pugi::xml_attribute attr)
{
	return strcmp(attr.name(), "src") == 0 ||
	       (strcmp(attr.name(), "binary") == 0 && node.parent().type() == pugi::node_document);
}

// The document is declared UTF-8. Names are repaired (the same name the
// same way everywhere, so references still meet); a file name is kept as
// it is, since the reader opens the name byte for byte and a repaired one
// would name another file.
void make_names_utf8(pugi::xml_node node)
{
	for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
		for (pugi::xml_attribute attr = child.first_attribute(); attr; attr = attr.next_attribute()) {
			if (!is_utf8(attr.name())) attr.set_name(utf8_repaired(attr.name()).c_str());
			if (is_utf8(attr.value())) continue;
			if (names_a_file(child, attr)) continue;
			attr.set_value(utf8_repaired(attr.value()).c_str());
		}
		make_names_utf8(child);
	}
}

// The whole text, then closed; false when any of it is not written, with
// the system's first error in *error.
bool write_whole_file(const std::string& path, const std::string& text, int* error)
{
	*error = 0;
	errno = 0;
	FILE* f = fopen(path.c_str(), "wb");
	if (f == nullptr) {
		*error = errno;
		return false;
	}
	bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
	if (!ok) *error = errno;
	if (fflush(f) != 0) {
		if (ok) *error = errno;
		ok = false;
	}
	if (fclose(f) != 0) {
		if (ok) *error = errno;
		ok = false;
	}
	return ok;
}

// What failed and the system's reason, when it gave one.
std::string failure_text(const std::string& what, int error)
{
	return error != 0 ? what + ": " + strerror(error) : what;
}

}  // namespace

bool xml_write_file(Scene* scene, SessionParams* session, BufferParams* buffer, const char* filepath,
                    const char* companion_path, std::string* why)
{
	if (why != nullptr) why->clear();
	if (scene == nullptr || filepath == nullptr) return false;
	XMLNumericLocale numeric;
	XMLStatus status;

	XMLReadState state;
	state.scene = scene;
	state.session = session;
	state.buffer = buffer;
	state.tfm = transform_identity();
	state.smooth = false;
	state.shader = nullptr;
	state.dicing_rate = 0.0f;
	state.displacement_method = 0;
	state.status = &status;

	pugi::xml_document doc;
	pugi::xml_node root = doc.append_child("didovi");

	FILE* companion = nullptr;
	if (companion_path != nullptr) {
		errno = 0;
		companion = fopen(companion_path, "wb");
		if (companion == nullptr) {
			const int error = errno;
			fprintf(stderr, "%s: cannot create the companion file.\n", companion_path);
			if (why != nullptr)
				*why = failure_text(std::string("the companion file ") + companion_path + " cannot be created", error);
			return false;
		}
		// The reader finds the companion beside the description by its name.
		root.append_attribute("binary") = path_filename(companion_path).c_str();
		state.binary_out = companion;
	}

	xml_write_scene(state, root);

	if (companion != nullptr) {
		int error = 0;
		errno = 0;
		if (fflush(companion) != 0) {
			status.failed = true;
			error = errno;
		}
		if (fclose(companion) != 0) {
			status.failed = true;
			if (error == 0) error = errno;
		}
		if (status.failed) {
			fprintf(stderr, "%s: the companion file could not be written.\n", companion_path);
			if (why != nullptr)
				*why = failure_text(std::string("the companion file ") + companion_path + " could not be written", error);
			return false;
		}
	}

	make_names_utf8(doc);

	std::ostringstream text;
	doc.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
	int error = 0;
	if (!write_whole_file(filepath, text.str(), &error)) {
		fprintf(stderr, "%s: the scene file could not be written.\n", filepath);
		if (why != nullptr)
			*why = failure_text(std::string("the description ") + filepath + " could not be written", error);
		return false;
	}
	return true;
}

bool xml_write_file(Scene* scene, SessionParams* session, BufferParams* buffer, const wchar_t* filepath,
                    const wchar_t* companion_path)
{
	if (filepath == nullptr) return false;
	std::string path, companion;
	if (!wstring_to_utf8(filepath, path) ||
	    (companion_path != nullptr && !wstring_to_utf8(companion_path, companion))) {
		fprintf(stderr, "%ls: the path is not valid Unicode.\n", filepath);
		return false;
	}
	return xml_write_file(scene, session, buffer, path.c_str(), companion_path ? companion.c_str() : nullptr);
}

}  // namespace zav
