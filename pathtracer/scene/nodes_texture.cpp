// Texture mapping, the mapping node and the stock texture nodes: image,
// environment, sky, the procedural textures and point density.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "scene/attribute.h"
#include "scene/image.h"
#include "scene/node_words.h"
#include "scene/nodes.h"
#include "scene/shader.h"
#include "scene/sky_model.h"
#include "scene/svm.h"

namespace zav {

namespace {

// One byte of a packed word: settings outside 0-255 are held at the ends.
uint byte_setting(int value)
{
	// The clamp comes before the cast: -4 ends as 0 and 300 as 255, whereas casting -4 to unsigned
	// first would turn it into a huge number.
	return (uint)std::min(std::max(value, 0), 255);
}

// Interned name compared with a text by bytes; no name counts as empty.
bool name_is(ustring name, const char* text)
{
	// strcmp on a null pointer is undefined, so a null c_str() is swapped for an empty text before
	// the comparison.
	return std::strcmp(name.c_str() ? name.c_str() : "", text) == 0;
}

// Exact comparison without tolerance: 0 and -0 count as equal, while a NaN component makes a
// vector unequal even to itself.
bool float3_equal(const float3& a, const float3& b)
{
	return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Appends the matrix as four data words, rows x to w in that order. They have to follow directly
// after the node they belong to, which is why callers emit the node first.
void add_transform_rows(SVMCompiler& compiler, const Transform& transform)
{
	compiler.add_node(transform.x);
	compiler.add_node(transform.y);
	compiler.add_node(transform.z);
	compiler.add_node(transform.w);
}

// The words of an image that could not be registered: white on a used
// colour output, 1 on a used alpha output.
void compile_missing_image(SVMCompiler& compiler, ShaderOutput* color_out, ShaderOutput* alpha_out)
{
	// A colour takes two words, first the stack slot and then the value, so the pair must stay
	// together and in this order.
	if (linked(color_out)) {
		compiler.add_node(SVM_VALUE_V, compiler.stack_assign(color_out));
		compiler.add_node(SVM_VALUE_V, make_float3(1.0f, 1.0f, 1.0f));
	}
	// A float fits beside its slot, so one word carries both, with the value passed as raw bits.
	if (linked(alpha_out)) compiler.add_node(SVM_VALUE_F, fbits(1.0f), compiler.stack_assign(alpha_out));
}

// The interpolation a node hands to the image manager.
InterpolationType interpolation_kind(int interpolation)
{
	// Anything outside 0-3 falls back to linear. Registration and release both go through this
	// function, so a node with interpolation 7 registers as linear and is also matched as linear
	// when it is released.
	return (interpolation >= 0 && interpolation <= 3) ? (InterpolationType)interpolation : INTERPOLATION_LINEAR;
}

// Registers the image once: slot and is_float stay as they are without an
// image manager, so a later compile with one registers it. A node counts as
// registered only once it has met an image manager: is_float may also come
// from a scene file, and the image must still be registered then.
template<typename T>
void register_image_once(T* node, ImageManager* manager, ExtensionType extension)
{
	// This has to be worked out before image_manager is overwritten on the next line; afterwards
	// the old pointer, which tells whether the node has met a manager, is gone.
	const bool registered = node->image_manager != nullptr && node->is_float != -1;
	node->image_manager = manager;
	if (registered || manager == nullptr) return;
	// A local bool is needed because the node's own is_float is an int with a third state, -1, for
	// an image that has not been asked for yet.
	bool is_float = false;
	node->slot = manager->add_image(node->filename.string(), node->builtin_data, node->animated, 0.0f, is_float,
	                                node->is_linear, interpolation_kind(node->interpolation), extension, node->use_alpha);
	// This is set even if slot came back as -1, so a refused image is not asked for again through
	// this function as long as the node keeps its image manager.
	node->is_float = is_float ? 1 : 0;
}

// Releases a registration the node holds, at the slot it was given: one
// file may be registered more than once under the same name (read with and
// without its alpha), and the first of those by name may be another node's.
// A refused image (slot -1) was never registered, and a slot that no longer
// holds this node's image is left alone: removing either would take a user
// from another node's image.
template<typename T>
void release_image(T* node, ExtensionType extension)
{
	// Covers nodes that were never compiled, fresh clones and refused images; none of them holds a
	// registration.
	if (!node->image_manager || node->slot == -1) return;
	// The slot may be empty or hold another image by now, so what is found there is compared with
	// the node's own settings before anything is removed.
	const ImageManager::Image* img = node->image_manager->image_at(node->slot);
	if (img && img->filename == node->filename.string() && img->builtin_data == node->builtin_data &&
	    img->interpolation == interpolation_kind(node->interpolation) && img->extension == extension)
		node->image_manager->remove_image(node->slot);
}

// Strips the registration from a fresh copy. With the slot left in place, the destructors of the
// original and the copy would both release one registration. The -1 in is_float also makes
// register_image_once ask for the image again when the copy is compiled.
template<typename T>
T* clone_unregistered(T* copy)
{
	copy->image_manager = nullptr;
	copy->slot = -1;
	copy->is_float = -1;
	copy->is_linear = false;
	return copy;
}

}  // namespace

/* Texture mapping */

TextureMapping::TextureMapping()
    : translation(make_float3(0.0f, 0.0f, 0.0f)),
      rotation(make_float3(0.0f, 0.0f, 0.0f)),
      scale(make_float3(1.0f, 1.0f, 1.0f)),
      min(make_float3(-FLT_MAX, -FLT_MAX, -FLT_MAX)),
      max(make_float3(FLT_MAX, FLT_MAX, FLT_MAX)),
      use_minmax(false),
      type(TEXTURE),
      x_mapping(X),
      y_mapping(Y),
      z_mapping(Z),
      projection(FLAT)
{
}

// Builds the matrix in two parts: an axis matrix that picks the input component for each output
// axis, and a matrix of scale, rotation and translation that is inverted or transposed depending
// on type. The product applies the axis choice first.
Transform TextureMapping::compute_transform() const
{
	// Starts at zero so that an axis whose mapping lies outside 1-3 keeps an empty row and reads
	// as 0. A value of 2 in x_mapping puts the 1 into column 1 of row 0, so the new x is the old
	// y.
	float a[4][4] = {{0}};
	// Keeps the last row at 0, 0, 0, 1, so the translation of the matrix multiplied in front of it
	// survives the product.
	a[3][3] = 1.0f;
	const int mapping[3] = {x_mapping, y_mapping, z_mapping};
	for (int row = 0; row < 3; row++)
		if (mapping[row] >= 1 && mapping[row] <= 3) a[row][mapping[row] - 1] = 1.0f;
	const Transform axes = make_transform(a[0][0], a[0][1], a[0][2], a[0][3], a[1][0], a[1][1], a[1][2], a[1][3],
	                                      a[2][0], a[2][1], a[2][2], a[2][3], a[3][0], a[3][1], a[3][2], a[3][3]);

	// Works on a copy, so the limits applied below do not alter the scale stored in the mapping,
	// which skip() and equals() compare.
	float3 s = scale;
	if (type == TEXTURE || type == NORMAL) {
		/* the two inverted types keep the matrix invertible */
		float* c[3] = {&s.x, &s.y, &s.z};
		// The negated test also catches NaN, which fails every comparison. The sign is kept: 0
		// becomes 1e-5 and -0.000001 becomes -1e-5, so a tiny mirroring scale still mirrors. A NaN
		// ends as -1e-5.
		for (float* v : c)
			if (!(std::fabs(*v) >= 1e-5f)) *v = (*v >= 0.0f) ? 1e-5f : -1e-5f;
	}

	// Angles are in radians. The matrix below is the product Z * Y * X, so a point is turned about
	// x first, then y, then z.
	const float cx = cosf(rotation.x), sx = sinf(rotation.x);
	const float cy = cosf(rotation.y), sy = sinf(rotation.y);
	const float cz = cosf(rotation.z), sz = sinf(rotation.z);
	const float r[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
	                       {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
	                       {-sy, cy * sx, cy * cx}};
	// The other types treat the input as a direction, which has a length and an orientation but no
	// place, so the translation is dropped for them.
	const bool translate = (type == POINT || type == TEXTURE);
	const float3 t = translate ? translation : make_float3(0.0f, 0.0f, 0.0f);
	// Scale multiplies the columns of the rotation and the translation sits in the last column, so
	// a point is scaled first, then rotated, then moved.
	const Transform m0 = make_transform(r[0][0] * s.x, r[0][1] * s.y, r[0][2] * s.z, t.x, r[1][0] * s.x,
	                                    r[1][1] * s.y, r[1][2] * s.z, t.y, r[2][0] * s.x, r[2][1] * s.y,
	                                    r[2][2] * s.z, t.z, 0.0f, 0.0f, 0.0f, 1.0f);

	// For POINT and the default case the matrix moves the coordinate itself. TEXTURE moves the
	// texture instead, hence the inverse: with a scale of 2 and a translation of 3 on x, an input
	// x of 5 gives (5 - 3) / 2 = 1.
	Transform m;
	switch (type) {
		case TEXTURE: m = transform_inverse(m0); break;
		// Normals need the inverse transpose to stay perpendicular to a surface under uneven
		// scaling. The translation is zero for this type, so transposing moves nothing into the
		// bottom row.
		case NORMAL: m = transform_transpose(transform_inverse(m0)); break;
		default: m = m0; break;
	}
	// The axis choice stands on the right and so acts on the incoming coordinate before scale,
	// rotation and translation do.
	return m * axes;
}

// Tells whether the mapping can be left out. min and max are not looked at because they have no
// effect while use_minmax is off. compile_begin and compile_end both rely on this answer, so the
// mapping must not change between the two calls.
bool TextureMapping::skip() const
{
	return float3_equal(translation, make_float3(0.0f, 0.0f, 0.0f)) &&
	       float3_equal(rotation, make_float3(0.0f, 0.0f, 0.0f)) &&
	       float3_equal(scale, make_float3(1.0f, 1.0f, 1.0f)) && x_mapping == X && y_mapping == Y &&
	       z_mapping == Z && !use_minmax;
}

// Compares all settings, including idle ones: two mappings that differ in min while use_minmax is
// off have the same effect but still count as different.
bool TextureMapping::equals(const TextureMapping& other) const
{
	return float3_equal(translation, other.translation) && float3_equal(rotation, other.rotation) &&
	       float3_equal(scale, other.scale) && float3_equal(min, other.min) && float3_equal(max, other.max) &&
	       use_minmax == other.use_minmax && type == other.type && x_mapping == other.x_mapping &&
	       y_mapping == other.y_mapping && z_mapping == other.z_mapping && projection == other.projection;
}

// Writes the mapping without asking skip(), so callers that want to save the nodes for an identity
// mapping have to test that themselves. The matrix is followed by an optional clamp and an
// optional normalise, both working on the result slot.
void TextureMapping::compile(SVMCompiler& compiler, int offset_in, int offset_out) const
{
	compiler.add_node(SVM_MAPPING, offset_in, offset_out);
	add_transform_rows(compiler, compute_transform());

	if (use_minmax) {
		// Input and output are the same slot, so the clamp acts on the coordinate that has just
		// been transformed. The limits follow as two data words, min before max.
		compiler.add_node(SVM_MIN_MAX, offset_out, offset_out);
		compiler.add_node(make_float4(min.x, min.y, min.z, 1.0f));
		compiler.add_node(make_float4(max.x, max.y, max.z, 1.0f));
	}
	if (type == NORMAL) {
		/* "Normalize" of the vector math node, in place */
		compiler.add_node(SVM_VECTOR_MATH, 5, offset_out, offset_out);
		// Second word of the vector math node, with its output slots: the vector goes back into
		// offset_out and the other output is marked as having no slot.
		compiler.add_node(SVM_VECTOR_MATH, SVM_SLOT_NONE, offset_out);
	}
}

// Returns the slot where the texture node finds its coordinate: the input's own slot for an
// identity mapping, otherwise a temporary one filled by the mapping nodes. These nodes are emitted
// here, so the call must come before the caller adds its own node, and the result must be handed
// to compile_end.
int TextureMapping::compile_begin(SVMCompiler& compiler, ShaderInput* vector_in) const
{
	if (skip()) return compiler.stack_assign(vector_in);
	const int offset_in = compiler.stack_assign(vector_in);
	// The temporary slot keeps the input's slot unchanged, since other nodes linked to the same
	// source may still read the unmapped coordinate.
	const int offset_out = compiler.stack_find_offset(SOCKET_VECTOR);
	compile(compiler, offset_in, offset_out);
	return offset_out;
}

// Counterpart of compile_begin. Call it after the texture node has been added and its outputs have
// their slots, otherwise an output could be given the very slot the node still reads from.
void TextureMapping::compile_end(SVMCompiler& compiler, ShaderInput* vector_in, int offset) const
{
	// For an identity mapping offset is the input's own slot, which compile_begin did not reserve,
	// so it is not released here. The slot was reserved as SOCKET_VECTOR and is cleared with the
	// input's type, so both types must take the same room on the stack.
	if (!skip()) compiler.stack_clear_offset(vector_in->type, offset);
}

// The parameters belong to the shader added next, so callers run this ahead of their own
// compiler.add. An identity mapping sets neither parameter.
void TextureMapping::compile(OSLCompiler& compiler) const
{
	if (skip()) return;
	compiler.parameter("mapping", compute_transform());
	compiler.parameter("use_mapping", 1);
}

/* Mapping node */

MappingNode::MappingNode() : ShaderNode("mapping")
{
	add_input("Vector", SOCKET_POINT, make_float3(0.0f, 0.0f, 0.0f));
	add_output("Vector", SOCKET_POINT);
}

// The && stops at the first mismatch, so the cast pointer is not read unless the base comparison
// has passed.
bool MappingNode::equals(const ShaderNode* other) const
{
	return ShaderNode::equals(other) &&
	       texture_mapping.equals(static_cast<const MappingNode*>(other)->texture_mapping);
}

// Uses the full compile and not compile_begin: the output has a slot of its own that later nodes
// read, so even an identity mapping has to be emitted to fill it.
void MappingNode::compile(SVMCompiler& compiler)
{
	const int offset_in = compiler.stack_assign(input("Vector"));
	const int offset_out = compiler.stack_assign(output("Vector"));
	texture_mapping.compile(compiler, offset_in, offset_out);
}

void MappingNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("Matrix", texture_mapping.compute_transform());
	// The limits are passed whether or not they are in use; the use_minmax parameter carries the
	// choice as 0 or 1.
	compiler.parameter_point("mapping_min", texture_mapping.min);
	compiler.parameter_point("mapping_max", texture_mapping.max);
	compiler.parameter("use_minmax", texture_mapping.use_minmax ? 1 : 0);
	compiler.add(this, "node_mapping");
}

/* Texture base */

bool TextureNode::equals(const ShaderNode* other) const
{
	// Nodes with settings of their own call this first and then compare their fields. A setting
	// left out of such a comparison would make two different nodes count as equal.
	return ShaderNode::equals(other) &&
	       texture_mapping.equals(static_cast<const TextureNode*>(other)->texture_mapping);
}

/* Image texture */

ImageTextureNode::ImageTextureNode()
    : ImageSlotTextureNode("image_texture"),
      image_manager(nullptr),
      is_float(-1),
      is_linear(false),
      use_alpha(true),
      builtin_data(nullptr),
      color_space("Color"),
      projection("Flat"),
      interpolation(INTERPOLATION_LINEAR),
      extension(EXTENSION_REPEAT),
      projection_blend(0.0f),
      animated(false)
{
	// An unlinked Vector falls back to DEFAULT_UV here, whereas the environment and sky nodes use
	// DEFAULT_POSITION and the procedural textures DEFAULT_GENERATED.
	add_input("Vector", SOCKET_POINT, ShaderInput::DEFAULT_UV);
	add_output("Color", SOCKET_COLOR);
	add_output("Alpha", SOCKET_FLOAT);
}

ImageTextureNode::~ImageTextureNode()
{
	// The extension has to be the one the image was registered with. If filename, builtin_data,
	// interpolation or extension is changed after registration, the comparison in release_image
	// fails and the image stays registered.
	release_image(this, extension);
}

ShaderNode* ImageTextureNode::clone() const
{
	// The copy keeps the settings but not the slot; it registers the image for itself when it is
	// compiled.
	return clone_unregistered(clone_node(this));
}

// Compares settings only. image_manager, slot, is_float and is_linear are left out because they
// record the state of the registration, so a compiled node still equals its uncompiled clone.
bool ImageTextureNode::equals(const ShaderNode* other) const
{
	if (!TextureNode::equals(other)) return false;
	const ImageTextureNode* n = static_cast<const ImageTextureNode*>(other);
	return use_alpha == n->use_alpha && filename == n->filename && builtin_data == n->builtin_data &&
	       color_space == n->color_space && projection == n->projection && interpolation == n->interpolation &&
	       extension == n->extension && projection_blend == n->projection_blend && animated == n->animated;
}

void ImageTextureNode::compile(SVMCompiler& compiler)
{
	ShaderInput* vector_in = input("Vector");
	ShaderOutput* color_out = output("Color");
	ShaderOutput* alpha_out = output("Alpha");

	// Has to come before the slot test and before the srgb choice below, since slot and is_linear
	// both go through the registration.
	register_image_once(this, compiler.image_manager, extension);
	// Leaves before compile_begin is called, so no temporary slot is open and no compile_end is
	// owed.
	if (slot == -1) {
		compile_missing_image(compiler, color_out, alpha_out);
		return;
	}

	const int vector_offset = texture_mapping.compile_begin(compiler, vector_in);
	// Conversion is requested if the image is not already linear and the node is set to "Color";
	// any other colour space name gives 0.
	const uint srgb = (!is_linear && name_is(color_space, "Color")) ? 1 : 0;
	const int color = compiler.stack_assign_if_linked(color_out);
	const int alpha = compiler.stack_assign_if_linked(alpha_out);
	// The coordinate slot, both output slots and the flag share one word with a byte each.
	const uint packed = compiler.encode_uchar4(vector_offset, color, alpha, srgb);
	// The last argument depends on the node: the flat variant carries the number of the
	// projection, the box variant carries the bits of the blend amount, as its projection is
	// already told by the node type.
	if (!name_is(projection, "Box"))
		compiler.add_node(SVM_TEX_IMAGE, slot, packed, projection_enum[projection]);
	else
		compiler.add_node(SVM_TEX_IMAGE_BOX, slot, packed, fbits(projection_blend));
	// The temporary coordinate slot is given back after color and alpha have their slots, so
	// neither of them can overlap the coordinate.
	texture_mapping.compile_end(compiler, vector_in, vector_offset);
}

// The image manager is not involved here: the shader receives the file name itself, and slot stays
// as it was.
void ImageTextureNode::compile(OSLCompiler& compiler)
{
	texture_mapping.compile(compiler);
	compiler.parameter("filename", filename.c_str());
	compiler.parameter("color_space", color_space);
	compiler.parameter("projection", projection);
	compiler.parameter("projection_blend", projection_blend);
	compiler.parameter("use_alpha", use_alpha ? 1 : 0);
	compiler.add(this, "node_image_texture");
}

/* Environment texture */

EnvironmentTextureNode::EnvironmentTextureNode()
    : ImageSlotTextureNode("environment_texture"),
      image_manager(nullptr),
      is_float(-1),
      is_linear(false),
      use_alpha(true),
      builtin_data(nullptr),
      color_space("Color"),
      projection("Equirectangular"),
      interpolation(INTERPOLATION_LINEAR),
      animated(false)
{
	add_input("Vector", SOCKET_VECTOR, ShaderInput::DEFAULT_POSITION);
	add_output("Color", SOCKET_COLOR);
	add_output("Alpha", SOCKET_FLOAT);
}

EnvironmentTextureNode::~EnvironmentTextureNode()
{
	// The environment node has no extension setting. The constant must match the one given to
	// add_image in compile, or the destructor would not recognise its own image.
	release_image(this, EXTENSION_REPEAT);
}

ShaderNode* EnvironmentTextureNode::clone() const
{
	return clone_unregistered(clone_node(this));
}

// As with the image texture, the registration state is left out and only the settings count.
bool EnvironmentTextureNode::equals(const ShaderNode* other) const
{
	if (!TextureNode::equals(other)) return false;
	const EnvironmentTextureNode* n = static_cast<const EnvironmentTextureNode*>(other);
	return use_alpha == n->use_alpha && filename == n->filename && builtin_data == n->builtin_data &&
	       color_space == n->color_space && projection == n->projection && interpolation == n->interpolation &&
	       animated == n->animated;
}

void EnvironmentTextureNode::compile(SVMCompiler& compiler)
{
	ShaderInput* vector_in = input("Vector");
	ShaderOutput* color_out = output("Color");
	ShaderOutput* alpha_out = output("Alpha");

	/* a refused image is asked for again at every compile */
	image_manager = compiler.image_manager;
	// Here slot alone tells whether the image is registered. An is_float value that came from a
	// scene file plays no part, and a slot once obtained is kept for later compiles.
	if (slot == -1 && image_manager) {
		bool float_flag = false;
		slot = image_manager->add_image(filename.string(), builtin_data, animated, 0.0f, float_flag, is_linear,
		                                interpolation_kind(interpolation), EXTENSION_REPEAT, use_alpha);
		is_float = float_flag ? 1 : 0;
	}
	if (slot == -1) {
		compile_missing_image(compiler, color_out, alpha_out);
		return;
	}

	// From here on the coordinate may sit in a temporary slot, so the method must run through to
	// compile_end without an early return.
	const int vector_offset = texture_mapping.compile_begin(compiler, vector_in);
	const uint srgb = (!is_linear && name_is(color_space, "Color")) ? 1 : 0;
	const int color = compiler.stack_assign_if_linked(color_out);
	const int alpha = compiler.stack_assign_if_linked(alpha_out);
	compiler.add_node(SVM_TEX_ENVIRONMENT, slot, compiler.encode_uchar4(vector_offset, color, alpha, srgb),
	                  projection_enum[projection]);
	texture_mapping.compile_end(compiler, vector_in, vector_offset);
}

void EnvironmentTextureNode::compile(OSLCompiler& compiler)
{
	texture_mapping.compile(compiler);
	compiler.parameter("filename", filename.c_str());
	compiler.parameter("projection", projection);
	compiler.parameter("color_space", color_space);
	compiler.parameter("use_alpha", use_alpha ? 1 : 0);
	compiler.add(this, "node_environment_texture");
}

/* Sky texture */

namespace {

// The sun direction as a unit vector; a zero or non-finite one points up.
float3 sun_unit(float3 d)
{
	const float len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
	// The negated test catches NaN as well as zero. Extreme vectors also end up here: a component
	// of 1e20 overflows to infinity when squared, and one of 1e-30 underflows to 0, so both give
	// the upward direction.
	if (!(len > 0.0f) || !std::isfinite(len)) return make_float3(0.0f, 0.0f, 1.0f);
	return make_float3(d.x / len, d.y / len, d.z / len);
}

float sun_zenith(float3 d)
{
	// Rounding can leave z slightly above 1 even for a unit vector, and acosf would return NaN
	// there. The result runs from 0 for a sun overhead through pi/2 at the horizon to pi straight
	// below.
	return acosf(std::min(std::max(d.z, -1.0f), 1.0f));
}

// Value of the Perez sky formula looking straight up, with the sun at angle theta from the zenith.
// The cosine of the view angle is 1 there, so the first exponent is config[1] undivided. It uses
// the first five coefficients.
float perez_zenith(const float* config, float theta)
{
	const float ct = cosf(theta);
	return (1.0f + config[0] * expf(config[1])) * (1.0f + config[2] * expf(config[3] * theta) + config[4] * ct * ct);
}

}  // namespace

// Fills the sky settings from the analytic formulas of the older model. radiance_x holds
// luminance, radiance_y and radiance_z the two chromaticity values, all for the zenith and scaled
// at the end. Turbidity goes in unclamped, unlike in the newer model.
void sky_texture_precompute_old(SunSky* sunsky, float3 dir, float turbidity)
{
	const float3 d = sun_unit(dir);
	const float T = turbidity;
	const float t = sun_zenith(d);
	const float t2 = t * t, t3 = t2 * t;
	sunsky->theta = t;
	// The arguments are x, then y, so the angle is measured from +Y towards +X: (0, 1, 0) gives 0
	// and (1, 0, 0) gives pi/2. A sun straight up gives 0.
	sunsky->phi = atan2f(d.x, d.y);

	const float chi = (0.44444445f - 0.008333334f * T) * ((float)M_PI - 2.0f * t);
	sunsky->radiance_x = ((4.0453f * T - 4.9710f) * tanf(chi) - 0.2155f * T) * 0.06f + 0.14515199f;
	// A cubic in the sun angle for each power of T. With the sun overhead (t = 0) only the
	// constants remain: for T = 2.2, 0.00394 * 2.2 + 0.25886 gives about 0.2675, before the
	// division at the end.
	sunsky->radiance_y = (0.00166f * t3 - 0.00375f * t2 + 0.00209f * t) * T * T +
	                     (-0.02903f * t3 + 0.06377f * t2 - 0.03202f * t + 0.00394f) * T +
	                     (0.11693f * t3 - 0.21196f * t2 + 0.06052f * t + 0.25886f);
	sunsky->radiance_z = (0.00275f * t3 - 0.0061f * t2 + 0.00317f * t) * T * T +
	                     (-0.04214f * t3 + 0.0897f * t2 - 0.04153f * t + 0.00516f) * T +
	                     (0.15346f * t3 - 0.26756f * t2 + 0.0667f * t + 0.26688f);

	// Five coefficients per channel, each linear in turbidity. For T = 2.2 the first one is 0.1787
	// * 2.2 - 1.463, about -1.07.
	const float cx[5] = {0.1787f * T - 1.463f, -0.3554f * T + 0.4275f, -0.0227f * T + 5.3251f,
	                     0.1206f * T - 2.5771f, -0.067f * T + 0.3703f};
	const float cy[5] = {-0.0193f * T - 0.2592f, -0.0665f * T + 0.0008f, -0.0004f * T + 0.2125f,
	                     -0.0641f * T - 0.8989f, -0.0033f * T + 0.0452f};
	const float cz[5] = {-0.0167f * T - 0.2608f, -0.095f * T + 0.0092f, -0.0079f * T + 0.2102f,
	                     -0.0441f * T - 1.6537f, -0.0109f * T + 0.0529f};
	// The arrays have nine entries because the newer model needs them all. The last four are
	// zeroed here since SkyTextureNode::compile sends all nine, and they would otherwise be
	// uninitialised.
	for (int i = 0; i < 9; i++) {
		sunsky->config_x[i] = i < 5 ? cx[i] : 0.0f;
		sunsky->config_y[i] = i < 5 ? cy[i] : 0.0f;
		sunsky->config_z[i] = i < 5 ? cz[i] : 0.0f;
	}

	// Has to follow the loop above, as perez_zenith reads the coefficients just stored. After the
	// division, multiplying by the formula for a view direction gives back exactly the zenith
	// value when that direction is the zenith.
	sunsky->radiance_x /= perez_zenith(sunsky->config_x, t);
	sunsky->radiance_y /= perez_zenith(sunsky->config_y, t);
	sunsky->radiance_z /= perez_zenith(sunsky->config_z, t);
}

// Fills the same structure from the newer model: nine coefficients and one radiance per XYZ
// channel. All fields the sky node sends are set on both ways out, so the caller needs no error
// check.
void sky_texture_precompute_new(SunSky* sunsky, float3 dir, float turbidity, float ground_albedo)
{
	const float3 d = sun_unit(dir);
	// The model covers a sun above the horizon, so a lower one is held at the horizon: the
	// direction (0, 0, -1) gives an angle of pi, which is cut to pi/2. phi below still comes from
	// the uncut direction.
	const float theta = std::min(std::max(sun_zenith(d), 0.0f), 1.5707964f);
	sunsky->theta = theta;
	sunsky->phi = atan2f(d.x, d.y);
	/* clamped to 0-10; a turbidity that is not a number counts as 0 */
	const float T = turbidity > 0.0f ? std::min(turbidity, 10.0f) : 0.0f;
	// The model wants the height above the horizon, not the angle from the zenith: a sun overhead
	// gives 1.5707964 and one at the horizon gives 0.
	const float elevation = 1.5707964f - theta;

	ArHosekSkyModelState* state =
	    arhosek_xyz_skymodelstate_alloc_init((double)T, (double)ground_albedo, (double)elevation);
	if (state == nullptr) {
		/* no memory for the model: a black sky */
		std::memset(sunsky->config_x, 0, sizeof(sunsky->config_x));
		std::memset(sunsky->config_y, 0, sizeof(sunsky->config_y));
		std::memset(sunsky->config_z, 0, sizeof(sunsky->config_z));
		sunsky->radiance_x = sunsky->radiance_y = sunsky->radiance_z = 0.0f;
		return;
	}
	// The model works in double precision; the values are narrowed to float since they are sent as
	// float bits.
	for (int i = 0; i < 9; i++) {
		sunsky->config_x[i] = (float)state->configs[0][i];
		sunsky->config_y[i] = (float)state->configs[1][i];
		sunsky->config_z[i] = (float)state->configs[2][i];
	}
	sunsky->radiance_x = (float)state->radiances[0];
	sunsky->radiance_y = (float)state->radiances[1];
	sunsky->radiance_z = (float)state->radiances[2];
	// The state is allocated on every successful call and owned here, so it is released once all
	// its values have been copied.
	arhosekskymodelstate_free(state);
}

SkyTextureNode::SkyTextureNode()
    : TextureNode("sky_texture"),
      sun_direction(make_float3(0.0f, 0.0f, 1.0f)),
      turbidity(2.2f),
      ground_albedo(0.3f),
      type("Hosek / Wilkie")
{
	add_input("Vector", SOCKET_VECTOR, ShaderInput::DEFAULT_POSITION);
	add_output("Color", SOCKET_COLOR);
}

bool SkyTextureNode::equals(const ShaderNode* other) const
{
	if (!TextureNode::equals(other)) return false;
	const SkyTextureNode* n = static_cast<const SkyTextureNode*>(other);
	// Turbidity and albedo are compared exactly, and a NaN in either makes the node unequal to any
	// other.
	return float3_equal(sun_direction, n->sun_direction) && turbidity == n->turbidity &&
	       ground_albedo == n->ground_albedo && type == n->type;
}

void SkyTextureNode::compile(SVMCompiler& compiler)
{
	ShaderInput* vector_in = input("Vector");
	// A value of 1 selects the newer model and any other number the older one. The same number is
	// sent with the node, so the evaluation must agree on which formula the coefficients belong
	// to.
	const int model = type_enum[type];
	// Left uninitialised on purpose of neither branch relying on old values: whichever precompute
	// function runs sets every field that is read below.
	SunSky sunsky;
	if (model == 1)
		sky_texture_precompute_new(&sunsky, sun_direction, turbidity, ground_albedo);
	else
		sky_texture_precompute_old(&sunsky, sun_direction, turbidity);

	const int vector_offset = texture_mapping.compile_begin(compiler, vector_in);
	compiler.add_node(SVM_TEX_SKY, vector_offset, compiler.stack_assign(output("Color")), model);

	// Layout of the data words: phi, theta and three radiances make 5 floats, and three sets of
	// nine coefficients make 27, together exactly 32, or eight words of four.
	float f[32];
	f[0] = sunsky.phi;
	f[1] = sunsky.theta;
	f[2] = sunsky.radiance_x;
	f[3] = sunsky.radiance_y;
	f[4] = sunsky.radiance_z;
	for (int i = 0; i < 9; i++) {
		// The x set takes f[5] to f[13], y takes f[14] to f[22] and z takes f[23] to f[31].
		// config_y[2], for example, lands in f[16], the first float of the fifth word.
		f[5 + i] = sunsky.config_x[i];
		f[14 + i] = sunsky.config_y[i];
		f[23 + i] = sunsky.config_z[i];
	}
	// These eight words must directly follow the SVM_TEX_SKY node, with nothing emitted in
	// between.
	for (int w = 0; w < 8; w++)
		compiler.add_node(fbits(f[4 * w]), fbits(f[4 * w + 1]), fbits(f[4 * w + 2]), fbits(f[4 * w + 3]));
	texture_mapping.compile_end(compiler, vector_in, vector_offset);
}

void SkyTextureNode::compile(OSLCompiler& compiler)
{
	texture_mapping.compile(compiler);
	compiler.parameter("sky_model", type);
	compiler.add(this, "node_sky_texture");
}

/* Gradient */

GradientTextureNode::GradientTextureNode() : TextureNode("gradient_texture"), type("Linear")
{
	add_input("Vector", SOCKET_POINT, ShaderInput::DEFAULT_GENERATED);
	add_output("Color", SOCKET_COLOR);
	add_output("Fac", SOCKET_FLOAT);
}

bool GradientTextureNode::equals(const ShaderNode* other) const
{
	return TextureNode::equals(other) && type == static_cast<const GradientTextureNode*>(other)->type;
}

void GradientTextureNode::compile(SVMCompiler& compiler)
{
	ShaderInput* vector_in = input("Vector");
	const int v = texture_mapping.compile_begin(compiler, vector_in);
	const int fac = compiler.stack_assign_if_linked(output("Fac"));
	const int color = compiler.stack_assign_if_linked(output("Color"));
	// The gradient type and three slots fill one word. There are no numeric inputs, so no word of
	// fallback values follows.
	compiler.add_node(SVM_TEX_GRADIENT, compiler.encode_uchar4(type_enum[type], v, fac, color));
	texture_mapping.compile_end(compiler, vector_in, v);
}

void GradientTextureNode::compile(OSLCompiler& compiler)
{
	texture_mapping.compile(compiler);
	compiler.parameter("Type", type);
	compiler.add(this, "node_gradient_texture");
}

/* Noise */

NoiseTextureNode::NoiseTextureNode() : TextureNode("noise_texture")
{
	add_input("Vector", SOCKET_POINT, ShaderInput::DEFAULT_GENERATED);
	add_input("Scale", SOCKET_FLOAT, 1.0f);
	add_input("Detail", SOCKET_FLOAT, 2.0f);
	add_input("Distortion", SOCKET_FLOAT, 0.0f);
	add_output("Color", SOCKET_COLOR);
	add_output("Fac", SOCKET_FLOAT);
}

void NoiseTextureNode::compile(SVMCompiler& compiler)
{
	ShaderInput* vector_in = input("Vector");
	ShaderInput* scale_in = input("Scale");
	ShaderInput* detail_in = input("Detail");
	ShaderInput* distortion_in = input("Distortion");
	const int v = texture_mapping.compile_begin(compiler, vector_in);
	// Numeric inputs get a slot only if something is linked to them. Their plain values travel in
	// the second word, so an unlinked input costs no stack space.
	const int scale = compiler.stack_assign_if_linked(scale_in);
	const int detail = compiler.stack_assign_if_linked(detail_in);
	const int distortion = compiler.stack_assign_if_linked(distortion_in);
	const int color = compiler.stack_assign_if_linked(output("Color"));
	const int fac = compiler.stack_assign_if_linked(output("Fac"));
	compiler.add_node(SVM_TEX_NOISE, compiler.encode_uchar4(v, scale, detail, distortion),
	                  compiler.encode_uchar4(color, fac));
	// Fallback values in the same order as the slots above: scale, detail, distortion. Both lists
	// have to be changed together.
	compiler.add_node(fbits(scale_in->value.x), fbits(detail_in->value.x), fbits(distortion_in->value.x), 0);
	texture_mapping.compile_end(compiler, vector_in, v);
}

void NoiseTextureNode::compile(OSLCompiler& compiler)
{
	texture_mapping.compile(compiler);
	compiler.add(this, "node_noise_texture");
}

/* Voronoi */

VoronoiTextureNode::VoronoiTextureNode() : TextureNode("voronoi_texture"), coloring("Intensity")
{
	add_input("Scale", SOCKET_FLOAT, 1.0f);
	add_input("Vector", SOCKET_POINT, ShaderInput::DEFAULT_GENERATED);
	add_output("Color", SOCKET_COLOR);
	add_output("Fac", SOCKET_FLOAT);
}

bool VoronoiTextureNode::equals(const ShaderNode* other) const
{
	return TextureNode::equals(other) && coloring == static_cast<const VoronoiTextureNode*>(other)->coloring;
}

void VoronoiTextureNode::compile(SVMCompiler& compiler)
{
	ShaderInput* vector_in = input("Vector");
	ShaderInput* scale_in = input("Scale");
	const int v = texture_mapping.compile_begin(compiler, vector_in);
	const int scale = compiler.stack_assign_if_linked(scale_in);
	// Both outputs get a slot here even if nothing is linked to them, unlike in the noise and
	// gradient nodes.
	const int fac = compiler.stack_assign(output("Fac"));
	const int color = compiler.stack_assign(output("Color"));
	// Scale is the one numeric input, so its fallback value fits into the node itself and no extra
	// data word is needed.
	compiler.add_node(SVM_TEX_VORONOI, coloring_enum[coloring], compiler.encode_uchar4(scale, v, fac, color),
	                  fbits(scale_in->value.x));
	texture_mapping.compile_end(compiler, vector_in, v);
}

void VoronoiTextureNode::compile(OSLCompiler& compiler)
{
	texture_mapping.compile(compiler);
	compiler.parameter("Coloring", coloring);
	compiler.add(this, "node_voronoi_texture");
}

/* Musgrave */

MusgraveTextureNode::MusgraveTextureNode() : TextureNode("musgrave_texture"), type("fBM")
{
	add_input("Scale", SOCKET_FLOAT, 1.0f);
	add_input("Detail", SOCKET_FLOAT, 2.0f);
	add_input("Vector", SOCKET_POINT, ShaderInput::DEFAULT_GENERATED);
	add_input("Dimension", SOCKET_FLOAT, 2.0f);
	add_input("Lacunarity", SOCKET_FLOAT, 1.0f);
	add_input("Offset", SOCKET_FLOAT, 0.0f);
	add_input("Gain", SOCKET_FLOAT, 1.0f);
	add_output("Fac", SOCKET_FLOAT);
	add_output("Color", SOCKET_COLOR);
}

bool MusgraveTextureNode::equals(const ShaderNode* other) const
{
	return TextureNode::equals(other) && type == static_cast<const MusgraveTextureNode*>(other)->type;
}

void MusgraveTextureNode::compile(SVMCompiler& compiler)
{
	ShaderInput* vector_in = input("Vector");
	// The position in this array decides both where an input's slot is packed and where its
	// fallback value is written, so reordering it changes the layout of all the words below. It
	// does not follow the order of the add_input calls.
	ShaderInput* in[6] = {input("Dimension"), input("Lacunarity"), input("Detail"),
	                      input("Offset"),    input("Gain"),       input("Scale")};
	const int v = texture_mapping.compile_begin(compiler, vector_in);
	const int color = compiler.stack_assign_if_linked(output("Color"));
	const int fac = compiler.stack_assign_if_linked(output("Fac"));
	const uint a = compiler.encode_uchar4(type_enum[type], v, color, fac);
	int o[6];
	for (int i = 0; i < 6; i++) o[i] = compiler.stack_assign_if_linked(in[i]);
	// The first four slots, dimension to offset, fill one packed word; gain and scale go into the
	// next.
	compiler.add_node(SVM_TEX_MUSGRAVE, a, compiler.encode_uchar4(o[0], o[1], o[2], o[3]),
	                  compiler.encode_uchar4(o[4], o[5]));
	// Fallback values by array index: 0 to 3 in this word, 4 and 5 in the one after it, padded
	// with zeros.
	compiler.add_node(fbits(in[0]->value.x), fbits(in[1]->value.x), fbits(in[2]->value.x), fbits(in[3]->value.x));
	compiler.add_node(fbits(in[4]->value.x), fbits(in[5]->value.x), 0, 0);
	texture_mapping.compile_end(compiler, vector_in, v);
}

void MusgraveTextureNode::compile(OSLCompiler& compiler)
{
	texture_mapping.compile(compiler);
	compiler.parameter("Type", type);
	compiler.add(this, "node_musgrave_texture");
}

/* Wave */

WaveTextureNode::WaveTextureNode() : TextureNode("wave_texture"), type("Bands"), profile("Sine")
{
	add_input("Scale", SOCKET_FLOAT, 1.0f);
	add_input("Distortion", SOCKET_FLOAT, 0.0f);
	add_input("Detail", SOCKET_FLOAT, 2.0f);
	add_input("Detail Scale", SOCKET_FLOAT, 1.0f);
	add_input("Vector", SOCKET_POINT, ShaderInput::DEFAULT_GENERATED);
	add_output("Color", SOCKET_COLOR);
	add_output("Fac", SOCKET_FLOAT);
}

// The cast is made before the type of node has been compared, but n is not read until
// TextureNode::equals has returned true.
bool WaveTextureNode::equals(const ShaderNode* other) const
{
	const WaveTextureNode* n = static_cast<const WaveTextureNode*>(other);
	return TextureNode::equals(other) && type == n->type && profile == n->profile;
}

void WaveTextureNode::compile(SVMCompiler& compiler)
{
	ShaderInput* vector_in = input("Vector");
	ShaderInput* scale_in = input("Scale");
	ShaderInput* detail_in = input("Detail");
	ShaderInput* distortion_in = input("Distortion");
	ShaderInput* dscale_in = input("Detail Scale");
	const int v = texture_mapping.compile_begin(compiler, vector_in);
	const int color = compiler.stack_assign_if_linked(output("Color"));
	const int fac = compiler.stack_assign_if_linked(output("Fac"));
	const int dscale = compiler.stack_assign_if_linked(dscale_in);
	const int scale = compiler.stack_assign_if_linked(scale_in);
	const int detail = compiler.stack_assign_if_linked(detail_in);
	const int distortion = compiler.stack_assign_if_linked(distortion_in);
	// Nine small values are spread over two packed words and a plain one: the slot of Detail Scale
	// sits beside the wave type, because the second word is already full with the coordinate and
	// three inputs.
	compiler.add_node(SVM_TEX_WAVE, compiler.encode_uchar4(type_enum[type], color, fac, dscale),
	                  compiler.encode_uchar4(v, scale, detail, distortion), profile_enum[profile]);
	// Detail Scale comes last among the fallback values, although its slot is packed ahead of the
	// other inputs.
	compiler.add_node(fbits(scale_in->value.x), fbits(detail_in->value.x), fbits(distortion_in->value.x),
	                  fbits(dscale_in->value.x));
	texture_mapping.compile_end(compiler, vector_in, v);
}

void WaveTextureNode::compile(OSLCompiler& compiler)
{
	texture_mapping.compile(compiler);
	compiler.parameter("Type", type);
	compiler.parameter("Profile", profile);
	compiler.add(this, "node_wave_texture");
}

/* Magic */

MagicTextureNode::MagicTextureNode() : TextureNode("magic_texture"), depth(2)
{
	add_input("Vector", SOCKET_POINT, ShaderInput::DEFAULT_GENERATED);
	add_input("Scale", SOCKET_FLOAT, 5.0f);
	add_input("Distortion", SOCKET_FLOAT, 1.0f);
	add_output("Color", SOCKET_COLOR);
	add_output("Fac", SOCKET_FLOAT);
}

void MagicTextureNode::set_depth(int value)
{
	// Depth is sent as one byte, so it is held to 0-255 when stored; a depth of 300 is kept as
	// 255, and equals() then compares the held value.
	depth = (int)byte_setting(value);
}

bool MagicTextureNode::equals(const ShaderNode* other) const
{
	return TextureNode::equals(other) && depth == static_cast<const MagicTextureNode*>(other)->depth;
}

void MagicTextureNode::compile(SVMCompiler& compiler)
{
	ShaderInput* vector_in = input("Vector");
	ShaderInput* scale_in = input("Scale");
	ShaderInput* distortion_in = input("Distortion");
	const int v = texture_mapping.compile_begin(compiler, vector_in);
	const int color = compiler.stack_assign_if_linked(output("Color"));
	const int fac = compiler.stack_assign_if_linked(output("Fac"));
	const int scale = compiler.stack_assign_if_linked(scale_in);
	const int distortion = compiler.stack_assign_if_linked(distortion_in);
	// Clamped once more here, so a depth written straight to the field also fits its byte and
	// cannot spill into the colour slot beside it.
	compiler.add_node(SVM_TEX_MAGIC, compiler.encode_uchar4(byte_setting(depth), color, fac),
	                  compiler.encode_uchar4(v, scale, distortion));
	compiler.add_node(fbits(scale_in->value.x), fbits(distortion_in->value.x), 0, 0);
	texture_mapping.compile_end(compiler, vector_in, v);
}

void MagicTextureNode::compile(OSLCompiler& compiler)
{
	texture_mapping.compile(compiler);
	compiler.parameter("Depth", depth);
	compiler.add(this, "node_magic_texture");
}

/* Checker */

CheckerTextureNode::CheckerTextureNode() : TextureNode("checker_texture")
{
	add_input("Vector", SOCKET_POINT, ShaderInput::DEFAULT_GENERATED);
	add_input("Color1", SOCKET_COLOR, 0.0f);
	add_input("Color2", SOCKET_COLOR, 0.0f);
	add_input("Scale", SOCKET_FLOAT, 1.0f);
	add_output("Color", SOCKET_COLOR);
	add_output("Fac", SOCKET_FLOAT);
}

void CheckerTextureNode::compile(SVMCompiler& compiler)
{
	ShaderInput* vector_in = input("Vector");
	ShaderInput* scale_in = input("Scale");
	const int v = texture_mapping.compile_begin(compiler, vector_in);
	// The colours use stack_assign and so have a slot even when unlinked: the node has no words
	// for a fallback colour. Scale has one, so it needs a slot only when linked.
	const int color1 = compiler.stack_assign(input("Color1"));
	const int color2 = compiler.stack_assign(input("Color2"));
	const int scale = compiler.stack_assign_if_linked(scale_in);
	const int color = compiler.stack_assign_if_linked(output("Color"));
	const int fac = compiler.stack_assign_if_linked(output("Fac"));
	compiler.add_node(SVM_TEX_CHECKER, compiler.encode_uchar4(v, color1, color2, scale),
	                  compiler.encode_uchar4(color, fac), fbits(scale_in->value.x));
	texture_mapping.compile_end(compiler, vector_in, v);
}

void CheckerTextureNode::compile(OSLCompiler& compiler)
{
	texture_mapping.compile(compiler);
	compiler.add(this, "node_checker_texture");
}

/* Brick */

BrickTextureNode::BrickTextureNode()
    : TextureNode("brick_texture"), offset(0.5f), squash(1.0f), offset_frequency(2), squash_frequency(2)
{
	add_input("Vector", SOCKET_POINT, ShaderInput::DEFAULT_GENERATED);
	add_input("Color1", SOCKET_COLOR, 0.0f);
	add_input("Color2", SOCKET_COLOR, 0.0f);
	add_input("Mortar", SOCKET_COLOR, 0.0f);
	add_input("Scale", SOCKET_FLOAT, 5.0f);
	add_input("Mortar Size", SOCKET_FLOAT, 0.02f);
	add_input("Bias", SOCKET_FLOAT, 0.0f);
	add_input("Brick Width", SOCKET_FLOAT, 0.5f);
	add_input("Row Height", SOCKET_FLOAT, 0.25f);
	add_output("Color", SOCKET_COLOR);
	add_output("Fac", SOCKET_FLOAT);
}

void BrickTextureNode::set_offset_frequency(int value)
{
	// Held to a byte because both frequencies are packed into one word at compile time.
	offset_frequency = (int)byte_setting(value);
}

void BrickTextureNode::set_squash_frequency(int value)
{
	squash_frequency = (int)byte_setting(value);
}

bool BrickTextureNode::equals(const ShaderNode* other) const
{
	// As in the wave node, n is not read before the base comparison has succeeded.
	const BrickTextureNode* n = static_cast<const BrickTextureNode*>(other);
	return TextureNode::equals(other) && offset == n->offset && squash == n->squash &&
	       offset_frequency == n->offset_frequency && squash_frequency == n->squash_frequency;
}

void BrickTextureNode::compile(SVMCompiler& compiler)
{
	ShaderInput* vector_in = input("Vector");
	// The index in this array fixes the place of the slot and of the fallback value alike: 0 to 3
	// share a packed word and 4 starts the next one.
	ShaderInput* f[5] = {input("Scale"), input("Mortar Size"), input("Bias"), input("Brick Width"),
	                     input("Row Height")};
	const int v = texture_mapping.compile_begin(compiler, vector_in);
	const int color1 = compiler.stack_assign(input("Color1"));
	const int color2 = compiler.stack_assign(input("Color2"));
	// The three colours are put on the stack in any case, as the node carries no fallback values
	// for them.
	const int mortar = compiler.stack_assign(input("Mortar"));
	int o[5];
	for (int i = 0; i < 5; i++) o[i] = compiler.stack_assign_if_linked(f[i]);
	const int color = compiler.stack_assign_if_linked(output("Color"));
	const int fac = compiler.stack_assign_if_linked(output("Fac"));
	compiler.add_node(SVM_TEX_BRICK, compiler.encode_uchar4(v, color1, color2, mortar),
	                  compiler.encode_uchar4(o[0], o[1], o[2], o[3]), compiler.encode_uchar4(o[4], color, fac));
	// The two frequencies share the first place of this word and are clamped again in case the
	// fields were set directly. The cast gives all four arguments the same type as the fbits
	// values.
	compiler.add_node((int)compiler.encode_uchar4(byte_setting(offset_frequency), byte_setting(squash_frequency)),
	                  fbits(f[0]->value.x), fbits(f[1]->value.x), fbits(f[2]->value.x));
	// The last two input values are followed by offset and squash, which are settings of the node
	// and not sockets, so they have no slots.
	compiler.add_node(fbits(f[3]->value.x), fbits(f[4]->value.x), fbits(offset), fbits(squash));
	texture_mapping.compile_end(compiler, vector_in, v);
}

void BrickTextureNode::compile(OSLCompiler& compiler)
{
	texture_mapping.compile(compiler);
	compiler.parameter("Offset", offset);
	compiler.parameter("OffsetFrequency", offset_frequency);
	compiler.parameter("Squash", squash);
	compiler.parameter("SquashFrequency", squash_frequency);
	compiler.add(this, "node_brick_texture");
}

/* Point density */

PointDensityTextureNode::PointDensityTextureNode()
    : ShaderNode("point_density"),
      image_manager(nullptr),
      slot(-1),
      space("Object"),
      builtin_data(nullptr),
      interpolation(INTERPOLATION_LINEAR),
      transform(transform_identity())
{
	add_input("Vector", SOCKET_POINT, ShaderInput::DEFAULT_POSITION);
	add_output("Density", SOCKET_FLOAT);
	add_output("Color", SOCKET_COLOR);
}

PointDensityTextureNode::~PointDensityTextureNode()
{
	// Must be the same extension that compile passes to add_image; release_image compares it
	// before it gives up the slot.
	release_image(this, EXTENSION_CLIP);
}

// Resets the registration by hand, because this node lacks the is_float and is_linear fields that
// clone_unregistered sets.
ShaderNode* PointDensityTextureNode::clone() const
{
	PointDensityTextureNode* copy = clone_node(this);
	copy->image_manager = nullptr;
	copy->slot = -1;
	return copy;
}

bool PointDensityTextureNode::equals(const ShaderNode* other) const
{
	if (!ShaderNode::equals(other)) return false;
	const PointDensityTextureNode* n = static_cast<const PointDensityTextureNode*>(other);
	// The matrix is compared byte by byte, so here 0 and -0 count as different, unlike in
	// float3_equal.
	return filename == n->filename && space == n->space && builtin_data == n->builtin_data &&
	       interpolation == n->interpolation && std::memcmp(&transform, &n->transform, sizeof(transform)) == 0;
}

void PointDensityTextureNode::attributes(Shader* shader, AttributeRequestSet* attributes)
{
	// The generated-coordinate transform is requested for shaders with a volume. The base call
	// must remain, as it adds the requests of the node's own inputs.
	if (shader->has_volume) attributes->add(STD_GENERATED_TRANSFORM);
	ShaderNode::attributes(shader, attributes);
}

void PointDensityTextureNode::compile(SVMCompiler& compiler)
{
	ShaderOutput* density_out = output("Density");
	ShaderOutput* color_out = output("Color");

	image_manager = compiler.image_manager;
	// With no output in use nothing is emitted and no image is loaded. An image registered by an
	// earlier compile stays registered until the node is destroyed.
	if (!linked(density_out) && !linked(color_out)) return;

	if (slot == -1 && image_manager) {
		// Both flags are needed for the call alone; nothing later in this node depends on them, so
		// they are not kept.
		bool is_float = false, is_linear = false;
		slot = image_manager->add_image(filename.string(), builtin_data, false, 0.0f, is_float, is_linear,
		                                interpolation_kind(interpolation), EXTENSION_CLIP, true);
	}
	if (slot == -1) {
		// A missing volume has density 0, so it reads as empty, while its colour is white. That is
		// why compile_missing_image, which writes 1 to its float output, is not used here.
		if (linked(density_out)) compiler.add_node(SVM_VALUE_F, fbits(0.0f), compiler.stack_assign(density_out));
		if (linked(color_out)) {
			compiler.add_node(SVM_VALUE_V, compiler.stack_assign(color_out));
			compiler.add_node(SVM_VALUE_V, make_float3(1.0f, 1.0f, 1.0f));
		}
		return;
	}

	const bool world = name_is(space, "World");
	const int vector = compiler.stack_assign(input("Vector"));
	const int density = compiler.stack_assign_if_linked(density_out);
	const int color = compiler.stack_assign_if_linked(color_out);
	compiler.add_node(SVM_POINT_DENSITY, slot, compiler.encode_uchar4(vector, density, color, space_enum[space]));
	// The four matrix words are emitted for the "World" space alone, so the length of this node
	// depends on the space number packed into it. Whatever reads the node has to make the same
	// distinction, or it would take matrix rows for nodes.
	if (world) add_transform_rows(compiler, transform);
}

void PointDensityTextureNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("filename", filename.c_str());
	compiler.parameter("mapping", transform);
	compiler.add(this, "node_voxel_texture");
}

/* Dravo image texture: the image map of the scene engine's own nodes, with
 * its mapping, mirroring, coordinate and fitting choices. */

DravoImageTextureNode::DravoImageTextureNode()
    : ImageSlotTextureNode("dravo_image_texture"),
      image_manager(nullptr),
      is_float(-1),
      is_linear(false),
      use_alpha(true),
      builtin_data(nullptr),
      color_space("Color"),
      projection("Flat"),
      interpolation(INTERPOLATION_LINEAR),
      projection_blend(0.0f),
      animated(false),
      image_mapped(0),
      mirrorU(false),
      mirrorV(false),
      texCoords(0),
      autoFit(false)
{
	add_input("Vector", SOCKET_POINT, make_float3(0.0f, 0.0f, 0.0f));
	add_input("U_Scale", SOCKET_FLOAT, 0.0f);
	add_input("V_Scale", SOCKET_FLOAT, 0.0f);
	add_input("U_Offset", SOCKET_FLOAT, 0.0f);
	add_input("V_Offset", SOCKET_FLOAT, 0.0f);
	add_input("Texture_Strength", SOCKET_FLOAT, 0.0f);
	add_input("Background", SOCKET_COLOR, 0.0f);
	add_output("Color", SOCKET_COLOR);
	add_output("Alpha", SOCKET_FLOAT);
}

DravoImageTextureNode::~DravoImageTextureNode()
{
	// This node has no extension setting; compile registers with EXTENSION_REPEAT, and the release
	// has to name the same one.
	release_image(this, EXTENSION_REPEAT);
}

ShaderNode* DravoImageTextureNode::clone() const
{
	return clone_unregistered(clone_node(this));
}

void DravoImageTextureNode::set_tex_coords(int value)
{
	// Held to 0-3 because compile stores it in two bits.
	texCoords = std::min(std::max(value, 0), 3);
}

// Slot, image manager, is_float and is_linear are left out, as they describe the registration and
// not the look of the node.
bool DravoImageTextureNode::equals(const ShaderNode* other) const
{
	if (!TextureNode::equals(other)) return false;
	const DravoImageTextureNode* n = static_cast<const DravoImageTextureNode*>(other);
	return filename == n->filename && builtin_data == n->builtin_data && color_space == n->color_space &&
	       projection == n->projection && interpolation == n->interpolation &&
	       projection_blend == n->projection_blend && animated == n->animated && use_alpha == n->use_alpha &&
	       image_mapped == n->image_mapped && mirrorU == n->mirrorU && mirrorV == n->mirrorV &&
	       texCoords == n->texCoords && autoFit == n->autoFit;
}

void DravoImageTextureNode::compile(SVMCompiler& compiler)
{
	register_image_once(this, compiler.image_manager, EXTENSION_REPEAT);

	ShaderOutput* color_out = output("Color");
	ShaderOutput* alpha_out = output("Alpha");
	const int color = compiler.stack_assign_if_linked(color_out);
	const int alpha = compiler.stack_assign_if_linked(alpha_out);
	// The order offsets before scales is used for the packed slots and repeated by the fallback
	// values further down; it differs from the order of the add_input calls.
	const char* numbers[4] = {"U_Offset", "V_Offset", "U_Scale", "V_Scale"};
	int o[4];
	for (int i = 0; i < 4; i++) o[i] = compiler.stack_assign_if_linked(input(numbers[i]));
	// Strength and background have no fallback words, so they get a slot even when unlinked.
	const int strength = compiler.stack_assign(input("Texture_Strength"));
	const int background = compiler.stack_assign(input("Background"));

	if (slot == -1) {
		compile_missing_image(compiler, color_out, alpha_out);
		return;
	}

	ShaderInput* vector_in = input("Vector");
	const int vector = compiler.stack_assign(vector_in);
	/* texCoords is held within 0-3, so the flags never reach past a byte */
	uint flags = ((!is_linear && name_is(color_space, "Color")) ? 4u : 0u) | ((uint)image_mapped & 3u);
	// Bit layout of flags: image_mapped in bits 0-1, colour conversion in bit 2 (4), mirrorU in
	// bit 3 (8), mirrorV in bit 4 (16) and texCoords in bits 6-7. With conversion on, image_mapped
	// 1, mirrorV and texCoords 2 the sum is 4 + 1 + 16 + 128 = 149.
	if (mirrorU) flags += 8;
	if (mirrorV) flags += 16;
	// The largest value, 3, shifted by six gives 192; with all lower flags set the total is 223,
	// which still fits a byte.
	flags |= (uint)std::min(std::max(texCoords, 0), 3) << 6;
	flags = std::min(flags, 255u);
	/* the coordinate through the mapping, in a temporary point slot */
	int v = vector;
	// Without a mapping the node reads the input's slot directly, and v stays equal to vector; the
	// clean-up at the end relies on that.
	if (!texture_mapping.skip()) {
		v = compiler.stack_find_offset(SOCKET_POINT);
		texture_mapping.compile(compiler, vector, v);
	}

	compiler.add_node(SVM_DRAVO_IMAGE_TEXTURE, slot, compiler.encode_uchar4(v, color, alpha, flags),
	                  compiler.encode_uchar4(o[0], o[1], o[2], o[3]));
	// Fallback values in the order of the numbers array, so that o[i] and the value at place i
	// describe the same input.
	compiler.add_node(fbits(input("U_Offset")->value.x), fbits(input("V_Offset")->value.x),
	                  fbits(input("U_Scale")->value.x), fbits(input("V_Scale")->value.x));
	// autoFit travels here beside the two slots because the flags byte is already shared by the
	// other choices.
	compiler.add_node((int)compiler.encode_uchar4(strength, background, autoFit ? 1 : 0), 0, 0, 0);
	// v differs from vector only if a temporary slot was reserved above. It is released after the
	// last word, when all outputs have long had their slots.
	if (v != vector) compiler.stack_clear_offset(vector_in->type, v);
}

void DravoImageTextureNode::compile(OSLCompiler& /*compiler*/) {}

}  // namespace zav
