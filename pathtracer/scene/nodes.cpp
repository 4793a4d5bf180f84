/*
 * Defines the shader nodes: their sockets, their simplifications and their translation for two
 * back ends. A constructor adds the sockets; equals, simplify_settings and constant_fold let the
 * graph compare, adjust or remove a node; attributes requests the mesh data that compile reads
 * afterwards, so the two must agree. The SVM version of compile assigns stack slots to sockets and
 * emits instruction words, while the OSL version passes parameters and then adds a shader by name.
 * Options are kept as names and turned into numbers through static tables, which shader_enums_init
 * has to fill before any lookup.
 */
#include "scene/nodes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "kernel/svm/svm_color.h"
#include "scene/attribute.h"
#include "scene/integrator.h"
#include "scene/node_words.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/svm.h"

namespace zav {

namespace {

// Picks one of three numbers by the node's part in a bump evaluation: the centre sample or one of
// the two shifted ones. Callers pass instruction codes or plain indices; with (0, 1, 2) a BUMP_DX
// node gets 1.
int bump_pick(ShaderBumpRole role, int center, int dx, int dy)
{
	if (role == BUMP_DX) return dx;
	if (role == BUMP_DY) return dy;
	return center;
}

// The same choice for the OSL shaders, which receive it as the text parameter "bump_offset".
const char* bump_offset_name(ShaderBumpRole role)
{
	return role == BUMP_DX ? "dx" : (role == BUMP_DY ? "dy" : "center");
}

// Loads a constant into a linked output in place of a node that has nothing
// to compute with: black for three-component values, 0 for floats.
void compile_constant_output(SVMCompiler& compiler, ShaderOutput* output)
{
	// An output that nobody reads needs no slot and no instruction.
	if (!linked(output)) return;
	int offset = compiler.stack_assign(output);
	// A three-component constant takes two instructions in a row, the first with the target slot
	// and the second with the value. They must stay together and in this order.
	if (compiler.stack_size(output->type) == 3) {
		compiler.add_node(SVM_VALUE_V, offset, 0, 0);
		compiler.add_node(SVM_VALUE_V, make_float3(0.0f, 0.0f, 0.0f));
	}
	else {
		// Here the value comes before the slot, and a single instruction is enough.
		compiler.add_node(SVM_VALUE_F, fbits(0.0f), offset, 0);
	}
}

}  // namespace

/* Option tables */

ShaderEnum TextureMapping::type_enum;
// These tables are empty until fill_all_enums has run. A new table needs a definition here and a
// fill line there.
ShaderEnum TextureMapping::mapping_enum;
ShaderEnum TextureMapping::projection_enum;
ShaderEnum ImageTextureNode::color_space_enum;
ShaderEnum ImageTextureNode::projection_enum;
ShaderEnum EnvironmentTextureNode::color_space_enum;
ShaderEnum EnvironmentTextureNode::projection_enum;
ShaderEnum SkyTextureNode::type_enum;
ShaderEnum GradientTextureNode::type_enum;
ShaderEnum VoronoiTextureNode::coloring_enum;
ShaderEnum MusgraveTextureNode::type_enum;
ShaderEnum WaveTextureNode::type_enum;
ShaderEnum WaveTextureNode::profile_enum;
ShaderEnum PointDensityTextureNode::space_enum;
ShaderEnum AnisotropicBsdfNode::distribution_enum;
ShaderEnum GlossyBsdfNode::distribution_enum;
ShaderEnum GlassBsdfNode::distribution_enum;
ShaderEnum RefractionBsdfNode::distribution_enum;
ShaderEnum ToonBsdfNode::component_enum;
ShaderEnum SubsurfaceScatteringNode::falloff_enum;
ShaderEnum HairBsdfNode::component_enum;
ShaderEnum MixNode::type_enum;
ShaderEnum MathNode::type_enum;
ShaderEnum VectorMathNode::type_enum;
ShaderEnum VectorTransformNode::type_enum;
ShaderEnum VectorTransformNode::convert_space_enum;
ShaderEnum NormalMapNode::space_enum;
ShaderEnum TangentNode::direction_type_enum;
ShaderEnum TangentNode::axis_enum;
ShaderEnum DravoTileNode::tile1Shape_enum;
ShaderEnum DravoTileNode::tile2Shape_enum;
ShaderEnum DravoVariableNode::variable_enum;
ShaderEnum DravoImageTextureNode::color_space_enum;
ShaderEnum DravoImageTextureNode::projection_enum;

namespace {

// Exists so that the tables can be written as nested brace lists.
struct EnumPair {
	const char* name;
	int value;
};

void fill(ShaderEnum& table, std::initializer_list<EnumPair> pairs)
{
	for (const EnumPair& pair : pairs) table.insert(pair.name, pair.value);
}

// The numbers are a contract with code that uses them directly: constructors set some of them as
// closure codes, compile methods compare against them, and the folding functions switch on them.
// Changing one means changing those places too.
void fill_all_enums()
{
	fill(TextureMapping::type_enum, {{"Point", 0}, {"Texture", 1}, {"Vector", 2}, {"Normal", 3}});
	fill(TextureMapping::mapping_enum, {{"None", 0}, {"X", 1}, {"Y", 2}, {"Z", 3}});
	fill(TextureMapping::projection_enum, {{"Flat", 0}, {"Cube", 1}, {"Tube", 2}, {"Sphere", 3}});
	fill(ImageTextureNode::color_space_enum, {{"None", 0}, {"Color", 1}});
	fill(ImageTextureNode::projection_enum, {{"Flat", 0}, {"Box", 1}, {"Sphere", 2}, {"Tube", 3}});
	fill(EnvironmentTextureNode::color_space_enum, {{"None", 0}, {"Color", 1}});
	fill(EnvironmentTextureNode::projection_enum, {{"Equirectangular", 0}, {"Mirror Ball", 1}});
	fill(SkyTextureNode::type_enum, {{"Preetham", 0}, {"Hosek / Wilkie", 1}});
	fill(GradientTextureNode::type_enum, {{"Linear", 0},
	                                      {"Quadratic", 1},
	                                      {"Easing", 2},
	                                      {"Diagonal", 3},
	                                      {"Radial", 4},
	                                      {"Quadratic Sphere", 5},
	                                      {"Spherical", 6}});
	fill(VoronoiTextureNode::coloring_enum, {{"Intensity", 0}, {"Cells", 1}});
	fill(MusgraveTextureNode::type_enum, {{"Multifractal", 0},
	                                      {"fBM", 1},
	                                      {"Hybrid Multifractal", 2},
	                                      {"Ridged Multifractal", 3},
	                                      {"Hetero Terrain", 4}});
	fill(WaveTextureNode::type_enum, {{"Bands", 0}, {"Rings", 1}});
	fill(WaveTextureNode::profile_enum, {{"Sine", 0}, {"Saw", 1}});
	fill(PointDensityTextureNode::space_enum, {{"Object", 0}, {"World", 1}});
	// The numbers of the distribution tables are closure codes that go into the closure
	// instruction as they are. GGX is 13 here, the same value the constructor of
	// AnisotropicBsdfNode starts with.
	fill(AnisotropicBsdfNode::distribution_enum, {{"Beckmann", 14}, {"GGX", 13}, {"Ashikhmin-Shirley", 15}, {"Dravo", 19}});
	// GlossyBsdfNode::compile tests for 9, the sharp variant, to leave out the roughness.
	fill(GlossyBsdfNode::distribution_enum,
	     {{"Sharp", 9}, {"Beckmann", 11}, {"GGX", 10}, {"Ashikhmin-Shirley", 12}, {"Phong", 17}});
	fill(GlassBsdfNode::distribution_enum, {{"Sharp", 31}, {"Beckmann", 29}, {"GGX", 30}});
	fill(RefractionBsdfNode::distribution_enum, {{"Sharp", 26}, {"Beckmann", 27}, {"GGX", 28}});
	fill(ToonBsdfNode::component_enum, {{"Diffuse", 7}, {"Glossy", 18}});
	// This table is also read from number to name, when the OSL compile of the subsurface node
	// turns its closure code back into text.
	fill(SubsurfaceScatteringNode::falloff_enum, {{"Cubic", 36}, {"Gaussian", 37}, {"Burley", 38}});
	fill(HairBsdfNode::component_enum, {{"Reflection", 23}, {"Transmission", 33}});
	// The list is not sorted by number: Screen is 4 and Subtract is 3. Clamp is emitted by
	// MixNode::compile as a second operation when use_clamp is set.
	fill(MixNode::type_enum, {{"Mix", 0},          {"Add", 1},        {"Multiply", 2},    {"Screen", 4},
	                          {"Overlay", 9},      {"Subtract", 3},   {"Divide", 5},      {"Difference", 6},
	                          {"Darken", 7},       {"Lighten", 8},    {"Dodge", 10},      {"Burn", 11},
	                          {"Hue", 12},         {"Saturation", 13}, {"Value", 14},     {"Color", 15},
	                          {"Soft Light", 16},  {"Linear Light", 17}, {"Sine", 18},    {"Cosine", 19},
	                          {"Tangent", 20},     {"Sqrt", 21},      {"Power", 22},      {"Exp", 23},
	                          {"Logarithm", 24},   {"Modulo", 25},    {"Absolute", 26},   {"Sign", 27},
	                          {"Ceil", 28},        {"Floor", 29},     {"Round", 30},      {"Step", 31},
	                          {"Smoothstep", 32},  {"Bias", 33},      {"Gain", 34},       {"Clamp", 35}});
	// These numbers are the case labels of svm_math. Clamp, 28, is listed out of order.
	fill(MathNode::type_enum, {{"Add", 0},           {"Subtract", 1},   {"Multiply", 2},     {"Divide", 3},
	                           {"Sine", 4},          {"Cosine", 5},     {"Tangent", 6},      {"Arcsine", 7},
	                           {"Arccosine", 8},     {"Arctangent", 9}, {"Power", 10},       {"Logarithm", 11},
	                           {"Minimum", 12},      {"Maximum", 13},   {"Round", 14},       {"Less Than", 15},
	                           {"Greater Than", 16}, {"Modulo", 17},    {"Absolute", 18},    {"Clamp", 28},
	                           {"Sqrt", 19},         {"Exp", 20},       {"Sign", 21},        {"Ceil", 22},
	                           {"Floor", 23},        {"Step", 24},      {"Smoothstep", 25},  {"Bias", 26},
	                           {"Gain", 27}});
	// The numbers match the switch in VectorMathNode::constant_fold.
	fill(VectorMathNode::type_enum, {{"Add", 0},
	                                 {"Subtract", 1},
	                                 {"Average", 2},
	                                 {"Dot Product", 3},
	                                 {"Cross Product", 4},
	                                 {"Normalize", 5}});
	fill(VectorTransformNode::type_enum, {{"Vector", 0}, {"Point", 1}, {"Normal", 2}});
	fill(VectorTransformNode::convert_space_enum, {{"world", 0}, {"object", 1}, {"camera", 2}});
	fill(NormalMapNode::space_enum, {{"Tangent", 0}, {"Object", 1}, {"World", 2}, {"Gradient Bump", 5}});
	fill(TangentNode::direction_type_enum, {{"Radial", 0}, {"UV Map", 1}});
	fill(TangentNode::axis_enum, {{"X", 0}, {"Y", 1}, {"Z", 2}});
	fill(DravoTileNode::tile1Shape_enum, {{"Square", 0}, {"Circle", 1}});
	fill(DravoTileNode::tile2Shape_enum, {{"Square", 0}, {"Circle", 1}});
	fill(DravoVariableNode::variable_enum, {{"dPdu", 0}, {"dPdv", 1}, {"du", 2}, {"dv", 3}});
	fill(DravoImageTextureNode::color_space_enum, {{"None", 0}, {"Color", 1}});
	fill(DravoImageTextureNode::projection_enum, {{"Flat", 0}, {"Box", 1}, {"Sphere", 2}, {"Tube", 3}});
}

}  // namespace

// May be called repeatedly and from several threads: the first call fills the tables and
// concurrent callers wait until that is done.
void shader_enums_init()
{
	static std::once_flag once;
	std::call_once(once, fill_all_enums);
}

/* Output */

OutputNode::OutputNode() : ShaderNode("output")
{
	// The kind marks this node for code that must recognise it without knowing its class.
	special_kind = SPECIAL_OUTPUT;
	add_input("Surface", SOCKET_CLOSURE);
	add_input("Volume", SOCKET_CLOSURE);
	add_input("Displacement", SOCKET_FLOAT);
	add_input("Normal", SOCKET_NORMAL);
}

// Emits an instruction in the displacement program alone; for the other programs this method
// contributes nothing.
void OutputNode::compile(SVMCompiler& compiler)
{
	if (compiler.current_type != SHADER_DISPLACEMENT) return;
	ShaderInput* displacement_in = input("Displacement");
	// Without a link there is nothing to displace by, and no slot is taken.
	if (displacement_in->link) compiler.add_node(SVM_SET_DISPLACEMENT, compiler.stack_assign(displacement_in));
}

void OutputNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_output_surface");
}

/* Add and mix closure */

AddClosureNode::AddClosureNode() : ShaderNode("add_closure")
{
	special_kind = SPECIAL_COMBINE_CLOSURE;
	add_input("Closure1", SOCKET_CLOSURE);
	add_input("Closure2", SOCKET_CLOSURE);
	add_output("Closure", SOCKET_CLOSURE);
}

void AddClosureNode::compile(SVMCompiler& /*compiler*/)
{
	/* the compiler walks closure trees itself */
}

void AddClosureNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_add_closure");
}

MixClosureNode::MixClosureNode() : ShaderNode("mix_closure")
{
	special_kind = SPECIAL_COMBINE_CLOSURE;
	add_input("Fac", SOCKET_FLOAT, 0.5f);
	add_input("Closure1", SOCKET_CLOSURE);
	add_input("Closure2", SOCKET_CLOSURE);
	add_output("Closure", SOCKET_CLOSURE);
}

void MixClosureNode::compile(SVMCompiler& /*compiler*/)
{
	/* the compiler walks closure trees itself */
}

void MixClosureNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_mix_closure");
}

// A closure has no constant value to return, so folding means relinking: the readers of the output
// are connected to the chosen source and optimized_value stays untouched.
bool MixClosureNode::constant_fold(ShaderGraph* graph, ShaderOutput* /*socket*/, float3* /*optimized_value*/)
{
	ShaderInput* fac_in = input("Fac");
	ShaderOutput* l1 = input("Closure1")->link;
	ShaderOutput* l2 = input("Closure2")->link;
	ShaderOutput* closure_out = output("Closure");

	// Mixing a closure with itself gives that closure whatever the factor is, so this holds for a
	// linked factor too. Two empty inputs are equal as well, and the output is then relinked to
	// nothing.
	if (l1 == l2) {
		graph->relink(this, closure_out, l1);
		return true;
	}
	// With one empty side the node is kept, even for a factor of 0 or 1. The comparisons below
	// also need a factor that is known now.
	if (l1 == nullptr || l2 == nullptr || fac_in->link) return false;

	// Float inputs keep their value in the x component. The tests are exact: 0 selects the first
	// closure, 1 the second, and a factor such as 0.999 keeps the node.
	float f = fac_in->value.x;
	if (f == 0.0f) {
		graph->relink(this, closure_out, l1);
		return true;
	}
	if (f == 1.0f) {
		graph->relink(this, closure_out, l2);
		return true;
	}
	return false;
}

MixClosureWeightNode::MixClosureWeightNode() : ShaderNode("mix_closure_weight")
{
	add_input("Weight", SOCKET_FLOAT, 1.0f);
	add_input("Fac", SOCKET_FLOAT, 1.0f);
	add_output("Weight1", SOCKET_FLOAT);
	add_output("Weight2", SOCKET_FLOAT);
}

// Splits one weight into two by the factor; the results are ordinary float outputs that can feed
// the mix weight inputs of closures.
void MixClosureWeightNode::compile(SVMCompiler& compiler)
{
	int fac = compiler.stack_assign(input("Fac"));
	int weight = compiler.stack_assign(input("Weight"));
	int weight1 = compiler.stack_assign(output("Weight1"));
	int weight2 = compiler.stack_assign(output("Weight2"));
	// The four slot numbers are packed into one word in the order factor, weight, first result,
	// second result.
	compiler.add_node(SVM_MIX_CLOSURE, compiler.encode_uchar4(fac, weight, weight1, weight2), 0, 0);
}

void MixClosureWeightNode::compile(OSLCompiler& /*compiler*/) {}

/* Convert */

namespace {

// The table starts at the first valid type, hence the - 1. The argument must have passed
// shader_socket_type_valid, or the index would leave the table.
const char* convert_socket_name(ShaderSocketType type)
{
	static const char* names[] = {"Val", "ValInt", "Color", "Vector", "Point", "Normal", "Closure", "String"};
	return names[type - 1];
}

}  // namespace

ConvertNode::ConvertNode(ShaderSocketType from_, ShaderSocketType to_, bool autoconvert)
    : ShaderNode("convert"), from(from_), to(to_)
{
	// Checked before the sockets are named, as convert_socket_name indexes its table without a
	// test of its own.
	if (!shader_socket_type_valid(from) || !shader_socket_type_valid(to)) {
		/* Socket names come from the type; a node without sockets compiles
		 * and folds to nothing. */
		fprintf(stderr, "Didovi shader graph convert: invalid socket type (%d to %d).\n", (int)from, (int)to);
		return;
	}
	// Distinguishes conversions inserted automatically from those placed on purpose. An automatic
	// one between equal types has no work to do and is marked as a proxy.
	if (autoconvert) special_kind = (from == to) ? SPECIAL_PROXY : SPECIAL_AUTOCONVERT;
	add_input(convert_socket_name(from), from);
	add_output(convert_socket_name(to), to);
}

// The base comparison must come first, since the cast relies on other being the same kind of node.
// The types are compared here because they are plain members, not sockets.
bool ConvertNode::equals(const ShaderNode* other) const
{
	if (!ShaderNode::equals(other)) return false;
	const ConvertNode* node = static_cast<const ConvertNode*>(other);
	return from == node->from && to == node->to;
}

void ConvertNode::compile(SVMCompiler& compiler)
{
	// An invalid node has no sockets, so reading inputs[0] would go beyond an empty list.
	if (!valid()) return;
	ShaderInput* in = inputs[0];
	ShaderOutput* out = outputs[0];

	bool scalar_in = (from == SOCKET_FLOAT || from == SOCKET_INT);
	if (from == to && scalar_in) {
		/* A pass-through of one word. */
		if (in->link) {
			// Input and output have the same form, so the two are tied together and no instruction
			// is emitted here.
			compiler.stack_link(in, out);
		}
		else {
			int offset = compiler.stack_assign(out);
			// Constants are kept as floats even for integer sockets. An integer has to be stored
			// as an integer word and not as the bit pattern of the float, so the two cases are
			// encoded differently.
			int word = (from == SOCKET_INT) ? svm_int_constant(in->value.x) : fbits(in->value.x);
			compiler.add_node(SVM_VALUE_F, word, offset, 0);
		}
		return;
	}

	// Stays -1 when both ends have three components and no arithmetic is needed. Otherwise the
	// pair selects the operation: colour to float gives 2, vector, point or normal to float gives
	// 4, and integer to float gives 6.
	int code = -1;
	if (from == SOCKET_FLOAT)
		code = (to == SOCKET_INT) ? 1 : 0;
	else if (from == SOCKET_INT)
		code = (to == SOCKET_FLOAT) ? 6 : 10;
	else if (to == SOCKET_FLOAT)
		code = (from == SOCKET_COLOR) ? 2 : 4;
	else if (to == SOCKET_INT)
		code = (from == SOCKET_COLOR) ? 3 : 5;

	if (code >= 0) {
		int in_offset = compiler.stack_assign(in);
		int out_offset = compiler.stack_assign(out);
		compiler.add_node(SVM_CONVERT, code, in_offset, out_offset);
	}
	else if (in->link) {
		compiler.stack_link(in, out);
	}
	else {
		// An unlinked three-component input becomes a constant in the output's slot, written as
		// the usual pair of slot and value.
		int offset = compiler.stack_assign(out);
		compiler.add_node(SVM_VALUE_V, offset, 0, 0);
		compiler.add_node(SVM_VALUE_V, in->value);
	}
}

void ConvertNode::compile(OSLCompiler& compiler)
{
	static const char* names[] = {"node_convert_from_float", "node_convert_from_int",    "node_convert_from_color",
	                              "node_convert_from_vector", "node_convert_from_point", "node_convert_from_normal"};
	// The table covers the six types from float to normal; a closure or string source adds no
	// shader.
	if (from >= SOCKET_FLOAT && from <= SOCKET_NORMAL) compiler.add(this, names[from - 1]);
}

bool ConvertNode::constant_fold(ShaderGraph* /*graph*/, ShaderOutput* /*socket*/, float3* optimized_value)
{
	if (!valid()) return false;
	ShaderInput* in = inputs[0];
	if (in->link) return false;
	// Conversions from or to an integer are left to the compiled instruction.
	if (from == SOCKET_INT) return false;
	if (from == SOCKET_FLOAT) {
		if (to == SOCKET_INT) return false;
		// A float is spread over three components, so 0.5 becomes (0.5, 0.5, 0.5). With a float
		// target only x matters.
		float v = in->value.x;
		*optimized_value = make_float3(v, v, v);
		return true;
	}
	if (to == SOCKET_INT) return false;
	if (to == SOCKET_FLOAT) {
		const float3& v = in->value;
		// A colour is reduced to its luminance, other triples to their mean: (1, 0.5, 0) gives
		// 0.2126 + 0.3576 = 0.5702 as a colour and 0.5 as a vector. Reordering the sums could
		// change the last bits of the result.
		if (from == SOCKET_COLOR)
			optimized_value->x = (v.z * 0.0722f + v.x * 0.2126f) + v.y * 0.7152f;
		else
			optimized_value->x = ((v.y + v.x) + v.z) * 0.33333334f;
		return true;
	}
	*optimized_value = in->value;
	return true;
}

/* Normal */

NormalNode::NormalNode() : ShaderNode("normal"), direction(make_float3(0.0f, 0.0f, 1.0f))
{
	add_input("Normal", SOCKET_NORMAL);
	add_output("Normal", SOCKET_NORMAL);
	add_output("Dot", SOCKET_FLOAT);
}

// The direction is a member outside the sockets, so the base comparison does not cover it here.
// Without this check two nodes with different directions could be taken for one.
bool NormalNode::equals(const ShaderNode* other) const
{
	if (!ShaderNode::equals(other)) return false;
	const NormalNode* node = static_cast<const NormalNode*>(other);
	return direction.x == node->direction.x && direction.y == node->direction.y && direction.z == node->direction.z;
}

void NormalNode::compile(SVMCompiler& compiler)
{
	int normal_in = compiler.stack_assign(input("Normal"));
	int normal_out = compiler.stack_assign(output("Normal"));
	int dot_out = compiler.stack_assign(output("Dot"));
	compiler.add_node(SVM_NORMAL, normal_in, normal_out, dot_out);
	// The direction follows as a second instruction made of raw float bits; the first one has no
	// room left after its three slots.
	compiler.add_node(fbits(direction.x), fbits(direction.y), fbits(direction.z), 0);
}

void NormalNode::compile(OSLCompiler& compiler)
{
	compiler.parameter_normal("Direction", direction);
	compiler.add(this, "node_normal");
}

/* BSDF closures */

namespace {

// Sets the weight of the closure that is emitted next, from a slot when the colour is linked and
// as a constant otherwise.
void compile_closure_weight(SVMCompiler& compiler, ShaderInput* color_in)
{
	if (color_in->link)
		compiler.add_node(SVM_CLOSURE_WEIGHT, compiler.stack_assign(color_in));
	else
		compiler.add_node(SVM_CLOSURE_SET_WEIGHT, color_in->value);
}

// Roughness at or below this counts as a perfectly sharp surface.
const float SHARP_ROUGHNESS = 1e-4f;

// A linked roughness is not sharp, whatever its stored value, because the real value is not known
// before shading. Unlinked, 0.00005 counts as sharp and 0.2 does not.
bool roughness_is_sharp(ShaderNode* node)
{
	ShaderInput* roughness = node->input("Roughness");
	return roughness->link == nullptr && roughness->value.x <= SHARP_ROUGHNESS;
}

// The switch to the sharp distribution shared by glossy, glass and refraction.
void simplify_distribution(ShaderNode* node, Scene* scene, ustring& distribution, ustring& distribution_orig,
                           const ShaderEnum& table, int& closure)
{
	// Remembers the user's choice on the first call, before it can be overwritten by "Sharp".
	// Later calls must not save again, or the original would be lost.
	if (distribution_orig.empty()) distribution_orig = distribution;
	// With glossy filtering on, the sharp shortcut is undone. Example: GGX with roughness 0
	// becomes "Sharp" while filter_glossy is 0, and a later call with filter_glossy 1 brings GGX
	// back.
	if (scene->integrator->filter_glossy != 0.0f)
		distribution = distribution_orig;
	else if (roughness_is_sharp(node))
		distribution = ustring("Sharp");
	// Looked up in each case, so that the closure code follows the name.
	closure = table[distribution];
}

}  // namespace

// The flag selects both the starting closure code and the name of the output. Derived constructors
// run afterwards and replace the code with their own.
BsdfNode::BsdfNode(bool scattering_) : ShaderNode("bsdf"), closure(scattering_ ? 36 : 2), scattering(scattering_)
{
	special_kind = SPECIAL_CLOSURE;
	add_input("Color", SOCKET_COLOR, make_float3(0.8f, 0.8f, 0.8f));
	// Marked to use the surface normal when nothing is linked, so compile can leave it without a
	// slot.
	add_input("Normal", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL);
	add_input("SurfaceMixWeight", SOCKET_FLOAT, 0.0f, USAGE_SVM);
	// Code that looks the output up by name has to ask for "BSSRDF" on scattering nodes and for
	// "BSDF" on the others.
	add_output(scattering ? "BSSRDF" : "BSDF", SOCKET_CLOSURE);
}

void BsdfNode::compile(SVMCompiler& compiler, ShaderInput* param1, ShaderInput* param2, ShaderInput* param3,
                       ShaderInput* param4)
{
	// The weight goes out ahead of the closure instruction it applies to.
	compile_closure_weight(compiler, input("Color"));

	// Most BSDF nodes here have no such input, so the result is tested for null before use.
	ShaderInput* tangent_in = input("Tangent");
	// An unlinked normal or tangent gets no slot of its own, which tells it apart from a value
	// that was computed.
	int normal_offset = compiler.stack_assign_if_linked(input("Normal"));
	int tangent_offset = tangent_in ? compiler.stack_assign_if_linked(tangent_in) : SVM_SLOT_NONE;
	int param3_offset = param3 ? compiler.stack_assign(param3) : SVM_SLOT_NONE;
	int param4_offset = param4 ? compiler.stack_assign(param4) : SVM_SLOT_NONE;
	int param1_offset = param1 ? compiler.stack_assign(param1) : SVM_SLOT_NONE;
	int param2_offset = param2 ? compiler.stack_assign(param2) : SVM_SLOT_NONE;

	// The first word packs the closure code, two parameter slots and the slot of the mix weight.
	// The constants of both parameters go along as float bits, and an absent parameter is sent as
	// 0.
	compiler.add_node(SVM_CLOSURE_BSDF,
	                  compiler.encode_uchar4((uint)closure, param1_offset, param2_offset, compiler.mix_weight_offset),
	                  param1 ? fbits(param1->value.x) : 0, param2 ? fbits(param2->value.x) : 0);
	// Second half of the closure instruction. It is emitted even when all four entries are unused,
	// so the closure has a fixed length.
	compiler.add_node(normal_offset, tangent_offset, param3_offset, param4_offset);
}

void BsdfNode::compile(SVMCompiler& compiler)
{
	compile(compiler, nullptr, nullptr);
}

void BsdfNode::compile(OSLCompiler& /*compiler*/) {}

// Like the other derived BSDF nodes, it first lets the base add Color, Normal and
// SurfaceMixWeight, then sets its own name and closure code and appends its own inputs.
DiffuseBsdfNode::DiffuseBsdfNode()
{
	name = ustring("diffuse_bsdf");
	closure = 2;
	add_input("Roughness", SOCKET_FLOAT, 0.0f);
}

void DiffuseBsdfNode::compile(SVMCompiler& compiler)
{
	BsdfNode::compile(compiler, input("Roughness"), nullptr);
}

void DiffuseBsdfNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_diffuse_bsdf");
}

GlossyBsdfNode::GlossyBsdfNode() : distribution("GGX")
{
	name = ustring("glossy_bsdf");
	closure = 10;
	add_input("Roughness", SOCKET_FLOAT, 0.2f);
}

void GlossyBsdfNode::simplify_settings(Scene* scene)
{
	simplify_distribution(this, scene, distribution, distribution_orig, distribution_enum, closure);
}

// Reports that this node's simplification hinges on the integrator's filter_glossy. This is the
// case only for a constant roughness near 0, since other nodes keep their distribution either way.
bool GlossyBsdfNode::has_integrator_dependency()
{
	return roughness_is_sharp(this);
}

void GlossyBsdfNode::compile(SVMCompiler& compiler)
{
	// Looked up again from the name, so the code is right even if simplify_settings did not run.
	closure = distribution_enum[distribution];
	// 9 is the sharp variant, which has no roughness; passing null saves the slot.
	BsdfNode::compile(compiler, closure == 9 ? nullptr : input("Roughness"), nullptr);
}

void GlossyBsdfNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("distribution", distribution);
	compiler.add(this, "node_glossy_bsdf");
}

AnisotropicBsdfNode::AnisotropicBsdfNode() : distribution("GGX")
{
	name = ustring("anisotropic_bsdf");
	closure = 13;
	// The default tangent is flagged as such; attributes below requests the generated coordinates
	// for it when the input is unlinked.
	add_input("Tangent", SOCKET_VECTOR, ShaderInput::DEFAULT_TANGENT);
	add_input("Roughness", SOCKET_FLOAT, 0.2f);
	add_input("Anisotropy", SOCKET_FLOAT, 0.5f);
	add_input("Rotation", SOCKET_FLOAT, 0.0f);
}

void AnisotropicBsdfNode::attributes(Shader* shader, AttributeRequestSet* attributes)
{
	// With a linked tangent the coordinates are not needed on this node's account.
	if (shader->has_surface && input("Tangent")->link == nullptr) attributes->add(STD_GENERATED);
	ShaderNode::attributes(shader, attributes);
}

void AnisotropicBsdfNode::compile(SVMCompiler& compiler)
{
	closure = distribution_enum[distribution];
	// Rotation is passed as the third parameter and so travels in the second instruction, as a
	// slot without a constant.
	BsdfNode::compile(compiler, input("Roughness"), input("Anisotropy"), input("Rotation"));
}

void AnisotropicBsdfNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("distribution", distribution);
	compiler.add(this, "node_anisotropic_bsdf");
}

GlassBsdfNode::GlassBsdfNode() : distribution("Sharp")
{
	name = ustring("glass_bsdf");
	closure = 31;
	add_input("Roughness", SOCKET_FLOAT, 0.0f);
	add_input("IOR", SOCKET_FLOAT, 0.3f);
}

void GlassBsdfNode::simplify_settings(Scene* scene)
{
	simplify_distribution(this, scene, distribution, distribution_orig, distribution_enum, closure);
}

bool GlassBsdfNode::has_integrator_dependency()
{
	return roughness_is_sharp(this);
}

void GlassBsdfNode::compile(SVMCompiler& compiler)
{
	closure = distribution_enum[distribution];
	// 31 is the sharp variant. The index of refraction keeps its place as second parameter in both
	// cases, so dropping the roughness does not shift it.
	BsdfNode::compile(compiler, closure == 31 ? nullptr : input("Roughness"), input("IOR"));
}

void GlassBsdfNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("distribution", distribution);
	compiler.add(this, "node_glass_bsdf");
}

RefractionBsdfNode::RefractionBsdfNode() : distribution("Sharp")
{
	name = ustring("refraction_bsdf");
	closure = 26;
	add_input("Roughness", SOCKET_FLOAT, 0.0f);
	add_input("IOR", SOCKET_FLOAT, 0.3f);
}

void RefractionBsdfNode::simplify_settings(Scene* scene)
{
	simplify_distribution(this, scene, distribution, distribution_orig, distribution_enum, closure);
}

bool RefractionBsdfNode::has_integrator_dependency()
{
	return roughness_is_sharp(this);
}

void RefractionBsdfNode::compile(SVMCompiler& compiler)
{
	closure = distribution_enum[distribution];
	// Same scheme as glass, with 26 as the sharp variant.
	BsdfNode::compile(compiler, closure == 26 ? nullptr : input("Roughness"), input("IOR"));
}

void RefractionBsdfNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("distribution", distribution);
	compiler.add(this, "node_refraction_bsdf");
}

ToonBsdfNode::ToonBsdfNode() : component("Diffuse")
{
	name = ustring("toon_bsdf");
	closure = 7;
	add_input("Size", SOCKET_FLOAT, 0.5f);
	add_input("Smooth", SOCKET_FLOAT, 0.0f);
}

void ToonBsdfNode::compile(SVMCompiler& compiler)
{
	// The component name decides the closure code: "Diffuse" gives 7 and "Glossy" gives 18, with
	// the same two parameters.
	closure = component_enum[component];
	BsdfNode::compile(compiler, input("Size"), input("Smooth"));
}

void ToonBsdfNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("component", component);
	compiler.add(this, "node_toon_bsdf");
}

VelvetBsdfNode::VelvetBsdfNode()
{
	name = ustring("velvet_bsdf");
	closure = 16;
	add_input("Sigma", SOCKET_FLOAT, 1.0f);
}

void VelvetBsdfNode::compile(SVMCompiler& compiler)
{
	BsdfNode::compile(compiler, input("Sigma"), nullptr);
}

void VelvetBsdfNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_velvet_bsdf");
}

TranslucentBsdfNode::TranslucentBsdfNode()
{
	name = ustring("translucent_bsdf");
	closure = 25;
}

void TranslucentBsdfNode::compile(SVMCompiler& compiler)
{
	// Nothing but colour and normal shape this closure, so both parameter places stay unused.
	BsdfNode::compile(compiler, nullptr, nullptr);
}

void TranslucentBsdfNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_translucent_bsdf");
}

TransparentBsdfNode::TransparentBsdfNode()
{
	name = ustring("transparent_bsdf");
	closure = 35;
}

void TransparentBsdfNode::compile(SVMCompiler& compiler)
{
	BsdfNode::compile(compiler, nullptr, nullptr);
}

void TransparentBsdfNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_transparent_bsdf");
}

HairBsdfNode::HairBsdfNode() : component("Reflection")
{
	name = ustring("hair");
	closure = 23;
	add_input("Offset", SOCKET_FLOAT, 0.0f);
	add_input("RoughnessU", SOCKET_FLOAT, 0.0f);
	add_input("RoughnessV", SOCKET_FLOAT, 0.0f);
	// This input is what BsdfNode::compile finds under the name "Tangent"; a slot is assigned to
	// it only when it is linked.
	add_input("Tangent", SOCKET_VECTOR, make_float3(0.0f, 0.0f, 0.0f));
}

void HairBsdfNode::compile(SVMCompiler& compiler)
{
	closure = component_enum[component];
	// The offset goes third, so it is sent as a slot and not as a constant.
	BsdfNode::compile(compiler, input("RoughnessU"), input("RoughnessV"), input("Offset"));
}

void HairBsdfNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("component", component);
	compiler.add(this, "node_hair_bsdf");
}

// Passing true makes the base name its output "BSSRDF".
SubsurfaceScatteringNode::SubsurfaceScatteringNode() : BsdfNode(true)
{
	name = ustring("subsurface_scattering");
	closure = 36;
	add_input("Scale", SOCKET_FLOAT, 0.01f);
	add_input("Radius", SOCKET_VECTOR, make_float3(0.1f, 0.1f, 0.1f));
	add_input("Sharpness", SOCKET_FLOAT, 0.0f);
	add_input("Texture Blur", SOCKET_FLOAT, 1.0f);
}

// True when the normal comes from something other than a geometry node. A link straight to
// geometry delivers the plain normal, which needs no extra evaluation.
bool SubsurfaceScatteringNode::has_bssrdf_bump()
{
	ShaderOutput* normal_link = input("Normal")->link;
	return normal_link != nullptr && normal_link->parent->special_kind != SPECIAL_GEOMETRY;
}

void SubsurfaceScatteringNode::compile(SVMCompiler& compiler)
{
	// The one closure here that fills all four parameter places. Its code is not looked up from a
	// name, so whoever changes the falloff has to set closure directly.
	BsdfNode::compile(compiler, input("Scale"), input("Texture Blur"), input("Radius"), input("Sharpness"));
}

void SubsurfaceScatteringNode::compile(OSLCompiler& compiler)
{
	// Translates the closure code back into the falloff's name; closure must therefore be one of
	// the numbers in falloff_enum.
	compiler.parameter("Falloff", falloff_enum[closure]);
	compiler.add(this, "node_subsurface_scattering");
}

/* Emission, background, holdout, ambient occlusion */

namespace {

// True when the light is known to be zero before shading: a constant black colour or a constant
// strength of 0. One of them is enough, even if the other input is linked, because the two are
// multiplied.
bool zero_weight_closure(ShaderNode* node)
{
	ShaderInput* color_in = node->input("Color");
	ShaderInput* strength_in = node->input("Strength");
	return (color_in->link == nullptr && color_in->value.x == 0.0f && color_in->value.y == 0.0f &&
	        color_in->value.z == 0.0f) ||
	       (strength_in->link == nullptr && strength_in->value.x == 0.0f);
}

void compile_emission_weight(SVMCompiler& compiler, ShaderNode* node)
{
	ShaderInput* color_in = node->input("Color");
	ShaderInput* strength_in = node->input("Strength");
	// One linked input is enough to need the multiplication during shading, so both values are
	// then put into slots.
	if (color_in->link || strength_in->link) {
		int color_offset = compiler.stack_assign(color_in);
		int strength_offset = compiler.stack_assign(strength_in);
		compiler.add_node(SVM_EMISSION_WEIGHT, color_offset, strength_offset, 0);
	}
	else {
		// With two constants the product is formed here. The defaults of the emission node, 0.8
		// and 10, give a weight of 8 per component.
		float s = strength_in->value.x;
		compiler.add_node(SVM_CLOSURE_SET_WEIGHT,
		                  make_float3(color_in->value.x * s, color_in->value.y * s, color_in->value.z * s));
	}
}

}  // namespace

EmissionNode::EmissionNode() : ShaderNode("emission")
{
	add_input("Color", SOCKET_COLOR, make_float3(0.8f, 0.8f, 0.8f));
	add_input("Strength", SOCKET_FLOAT, 10.0f);
	add_input("SurfaceMixWeight", SOCKET_FLOAT, 0.0f, USAGE_SVM);
	add_output("Emission", SOCKET_CLOSURE);
}

void EmissionNode::compile(SVMCompiler& compiler)
{
	// The weight has to be set before the closure instruction, which carries no colour of its own.
	compile_emission_weight(compiler, this);
	compiler.add_node(SVM_CLOSURE_EMISSION, compiler.mix_weight_offset);
}

void EmissionNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_emission");
}

// Returning true means that the closure adds nothing and may be dropped. No constant is written,
// since a closure has none.
bool EmissionNode::constant_fold(ShaderGraph* /*graph*/, ShaderOutput* /*socket*/, float3* /*optimized_value*/)
{
	return zero_weight_closure(this);
}

BackgroundNode::BackgroundNode() : ShaderNode("background")
{
	add_input("Color", SOCKET_COLOR, make_float3(0.8f, 0.8f, 0.8f));
	add_input("Strength", SOCKET_FLOAT, 1.0f);
	add_input("SurfaceMixWeight", SOCKET_FLOAT, 0.0f, USAGE_SVM);
	add_output("Background", SOCKET_CLOSURE);
}

void BackgroundNode::compile(SVMCompiler& compiler)
{
	compile_emission_weight(compiler, this);
	compiler.add_node(SVM_CLOSURE_BACKGROUND, compiler.mix_weight_offset);
}

void BackgroundNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_background");
}

bool BackgroundNode::constant_fold(ShaderGraph* /*graph*/, ShaderOutput* /*socket*/, float3* /*optimized_value*/)
{
	// Same rule as for emission: a black or zero-strength background folds away.
	return zero_weight_closure(this);
}

HoldoutNode::HoldoutNode() : ShaderNode("holdout")
{
	add_input("SurfaceMixWeight", SOCKET_FLOAT, 0.0f, USAGE_SVM);
	add_input("VolumeMixWeight", SOCKET_FLOAT, 0.0f, USAGE_SVM);
	add_output("Holdout", SOCKET_CLOSURE);
}

void HoldoutNode::compile(SVMCompiler& compiler)
{
	// There is no colour input, so the weight is set to one by hand. Leaving it out would let the
	// closure use the weight of an earlier one.
	compiler.add_node(SVM_CLOSURE_SET_WEIGHT, make_float3(1.0f, 1.0f, 1.0f));
	compiler.add_node(SVM_CLOSURE_HOLDOUT, compiler.mix_weight_offset);
}

void HoldoutNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_holdout");
}

AmbientOcclusionNode::AmbientOcclusionNode() : ShaderNode("ambient_occlusion")
{
	// Marked for the OSL back end; the SVM compile below does not read it.
	add_input("NormalIn", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL, USAGE_OSL);
	add_input("Color", SOCKET_COLOR, make_float3(0.8f, 0.8f, 0.8f));
	add_input("SurfaceMixWeight", SOCKET_FLOAT, 0.0f, USAGE_SVM);
	add_output("AO", SOCKET_CLOSURE);
}

void AmbientOcclusionNode::compile(SVMCompiler& compiler)
{
	compile_closure_weight(compiler, input("Color"));
	compiler.add_node(SVM_CLOSURE_AMBIENT_OCCLUSION, compiler.mix_weight_offset);
}

void AmbientOcclusionNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_ambient_occlusion");
}

/* Volume closures */

VolumeNode::VolumeNode() : ShaderNode("volume"), closure(45)
{
	add_input("Color", SOCKET_COLOR, make_float3(0.8f, 0.8f, 0.8f));
	add_input("Density", SOCKET_FLOAT, 1.0f);
	add_input("VolumeMixWeight", SOCKET_FLOAT, 0.0f, USAGE_SVM);
	add_output("Volume", SOCKET_CLOSURE);
}

// Packs code, slots and mix weight like the BSDF version but stops after one instruction, as
// volumes have neither normal nor tangent.
void VolumeNode::compile(SVMCompiler& compiler, ShaderInput* param1, ShaderInput* param2)
{
	compile_closure_weight(compiler, input("Color"));
	int param1_offset = param1 ? compiler.stack_assign(param1) : SVM_SLOT_NONE;
	int param2_offset = param2 ? compiler.stack_assign(param2) : SVM_SLOT_NONE;
	compiler.add_node(SVM_CLOSURE_VOLUME,
	                  compiler.encode_uchar4((uint)closure, param1_offset, param2_offset, compiler.mix_weight_offset),
	                  param1 ? fbits(param1->value.x) : 0, param2 ? fbits(param2->value.x) : 0);
}

void VolumeNode::compile(SVMCompiler& compiler)
{
	// Fallback for the base class, with no parameters; the derived volumes call the longer version
	// with their density.
	compile(compiler, nullptr, nullptr);
}

void VolumeNode::compile(OSLCompiler& /*compiler*/) {}

AbsorptionVolumeNode::AbsorptionVolumeNode()
{
	name = ustring("absorption_volume");
	// Replaces the 45 set by the base constructor.
	closure = 44;
}

void AbsorptionVolumeNode::compile(SVMCompiler& compiler)
{
	VolumeNode::compile(compiler, input("Density"), nullptr);
}

void AbsorptionVolumeNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_absorption_volume");
}

ScatterVolumeNode::ScatterVolumeNode()
{
	name = ustring("scatter_volume");
	closure = 45;
	add_input("Anisotropy", SOCKET_FLOAT, 0.0f);
}

void ScatterVolumeNode::compile(SVMCompiler& compiler)
{
	// Density comes first, as in absorption; anisotropy takes the second place, which absorption
	// leaves empty.
	VolumeNode::compile(compiler, input("Density"), input("Anisotropy"));
}

void ScatterVolumeNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_scatter_volume");
}

/* Geometry */

GeometryNode::GeometryNode() : ShaderNode("geometry")
{
	// SubsurfaceScatteringNode::has_bssrdf_bump looks for this kind to tell a plain normal from a
	// modified one.
	special_kind = SPECIAL_GEOMETRY;
	add_input("NormalIn", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL, USAGE_OSL);
	add_output("Position", SOCKET_POINT);
	add_output("Normal", SOCKET_NORMAL);
	add_output("Tangent", SOCKET_NORMAL);
	add_output("True Normal", SOCKET_NORMAL);
	add_output("Incoming", SOCKET_VECTOR);
	add_output("Parametric", SOCKET_POINT);
	add_output("Backfacing", SOCKET_FLOAT);
	add_output("Pointiness", SOCKET_FLOAT);
}

// Requests what compile needs for the linked outputs: the tangent is derived from generated
// coordinates and pointiness is a stored attribute. Both apply to surfaces alone.
void GeometryNode::attributes(Shader* shader, AttributeRequestSet* attributes)
{
	if (shader->has_surface) {
		if (linked(output("Tangent"))) attributes->add(STD_GENERATED);
		if (linked(output("Pointiness"))) attributes->add(STD_POINTINESS);
	}
	ShaderNode::attributes(shader, attributes);
}

void GeometryNode::compile(SVMCompiler& compiler)
{
	// For the shifted samples of a bump evaluation the same read is emitted with a different
	// instruction code; slots and selectors stay the same.
	ShaderNodeType geom = (ShaderNodeType)bump_pick(bump_role, SVM_GEOMETRY, SVM_GEOMETRY_BUMP_DX, SVM_GEOMETRY_BUMP_DY);
	ShaderNodeType attr =
	    (ShaderNodeType)bump_pick(bump_role, SVM_ATTRIBUTE, SVM_ATTRIBUTE_BUMP_DX, SVM_ATTRIBUTE_BUMP_DY);

	// The selectors do not follow the order of the outputs: "True Normal" is 4 while "Incoming" is
	// 3.
	static const struct {
		const char* name;
		int selector;
	} reads[] = {{"Position", 0}, {"Normal", 1}, {"Tangent", 2}, {"True Normal", 4}, {"Incoming", 3}, {"Parametric", 5}};
	for (const auto& read : reads) {
		ShaderOutput* out = output(read.name);
		if (linked(out)) compiler.add_node(geom, read.selector, compiler.stack_assign(out));
	}

	ShaderOutput* out = output("Backfacing");
	// This value is read through the light path instruction with selector 8, the number that
	// light_path_outputs leaves out.
	if (linked(out)) compiler.add_node(SVM_LIGHT_PATH, 8, compiler.stack_assign(out));

	out = output("Pointiness");
	if (linked(out)) {
		// The attribute is requested for surfaces only, so in a volume the output is set to 0
		// instead.
		if (compiler.current_type == SHADER_VOLUME) {
			compiler.add_node(SVM_VALUE_F, fbits(0.0f), compiler.stack_assign(out));
		}
		else {
			uint id = compiler.attribute(STD_POINTINESS);
			compiler.add_node(attr, (int)id, compiler.stack_assign(out), 0);
		}
	}
}

void GeometryNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("bump_offset", bump_offset_name(bump_role));
	compiler.add(this, "node_geometry");
}

/* Texture coordinates */

TextureCoordinateNode::TextureCoordinateNode()
    : ShaderNode("texture_coordinate"), from_dupli(false), use_transform(false), ob_tfm(transform_identity())
{
	add_input("NormalIn", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL, USAGE_OSL);
	add_output("Generated", SOCKET_POINT);
	add_output("Normal", SOCKET_NORMAL);
	add_output("UV", SOCKET_POINT);
	add_output("Object", SOCKET_POINT);
	add_output("Camera", SOCKET_POINT);
	add_output("Window", SOCKET_POINT);
	add_output("Reflection", SOCKET_NORMAL);
	add_output("DravoWindow", SOCKET_POINT);
}

// The transform is compared byte by byte, so matrices that differ only in the sign of a zero count
// as different.
bool TextureCoordinateNode::equals(const ShaderNode* other) const
{
	if (!ShaderNode::equals(other)) return false;
	const TextureCoordinateNode* node = static_cast<const TextureCoordinateNode*>(other);
	return from_dupli == node->from_dupli && use_transform == node->use_transform &&
	       std::memcmp(&ob_tfm, &node->ob_tfm, sizeof(Transform)) == 0;
}

void TextureCoordinateNode::attributes(Shader* shader, AttributeRequestSet* attributes)
{
	// Coordinates taken from the duplicator do not come from the mesh, so with from_dupli set no
	// attribute is requested.
	if (shader->has_surface && !from_dupli) {
		if (linked(output("Generated"))) attributes->add(STD_GENERATED);
		if (linked(output("UV"))) attributes->add(STD_UV);
	}
	if (shader->has_volume && !from_dupli) {
		// In a volume the generated coordinates are obtained with a transform, not from values
		// stored on the mesh.
		if (linked(output("Generated"))) attributes->add(STD_GENERATED_TRANSFORM);
	}
	ShaderNode::attributes(shader, attributes);
}

void TextureCoordinateNode::compile(SVMCompiler& compiler)
{
	ShaderNodeType texco =
	    (ShaderNodeType)bump_pick(bump_role, SVM_TEX_COORD, SVM_TEX_COORD_BUMP_DX, SVM_TEX_COORD_BUMP_DY);
	ShaderNodeType geom = (ShaderNodeType)bump_pick(bump_role, SVM_GEOMETRY, SVM_GEOMETRY_BUMP_DX, SVM_GEOMETRY_BUMP_DY);
	ShaderNodeType attr =
	    (ShaderNodeType)bump_pick(bump_role, SVM_ATTRIBUTE, SVM_ATTRIBUTE_BUMP_DX, SVM_ATTRIBUTE_BUMP_DY);

	ShaderOutput* out = output("Generated");
	if (linked(out)) {
		// The order of these tests matters. A background has no mesh and uses the position; next
		// come the duplicator's coordinates, then the volume variant, and the mesh attribute is
		// the last choice, matching what attributes requested.
		if (compiler.is_background) {
			compiler.add_node(geom, 0, compiler.stack_assign(out));
		}
		else if (from_dupli) {
			compiler.add_node(texco, 5, compiler.stack_assign(out));
		}
		else if (compiler.current_type == SHADER_VOLUME) {
			compiler.add_node(texco, 7, compiler.stack_assign(out));
		}
		else {
			int id = (int)compiler.attribute(STD_GENERATED);
			// The trailing 1 asks for three components; a single float, such as pointiness, is
			// read with 0.
			compiler.add_node(attr, id, compiler.stack_assign(out), 1);
		}
	}

	out = output("Normal");
	if (linked(out)) compiler.add_node(texco, 0, compiler.stack_assign(out));

	out = output("UV");
	if (linked(out)) {
		if (from_dupli) {
			compiler.add_node(texco, 6, compiler.stack_assign(out));
		}
		else {
			int id = (int)compiler.attribute(STD_UV);
			compiler.add_node(attr, id, compiler.stack_assign(out), 1);
		}
	}

	out = output("Object");
	if (linked(out)) {
		// The last word announces whether a matrix follows. It has to agree with the test below,
		// or the four rows would be taken for instructions.
		compiler.add_node(texco, 1, compiler.stack_assign(out), use_transform ? 1 : 0);
		if (use_transform) {
			// Inverted here once instead of at each shading point. The rows are emitted right
			// after the instruction that uses them.
			Transform ob_itfm = transform_inverse(ob_tfm);
			compiler.add_node(ob_itfm.x);
			compiler.add_node(ob_itfm.y);
			compiler.add_node(ob_itfm.z);
			compiler.add_node(ob_itfm.w);
		}
	}

	out = output("Camera");
	if (linked(out)) compiler.add_node(texco, 2, compiler.stack_assign(out));

	out = output("Window");
	if (linked(out)) compiler.add_node(texco, 3, compiler.stack_assign(out));

	out = output("Reflection");
	if (linked(out)) {
		// For a background, selector 3 of the geometry instruction is used, the one GeometryNode
		// calls "Incoming".
		if (compiler.is_background)
			compiler.add_node(geom, 3, compiler.stack_assign(out));
		else
			compiler.add_node(texco, 4, compiler.stack_assign(out));
	}

	out = output("DravoWindow");
	if (linked(out)) compiler.add_node(texco, 8, compiler.stack_assign(out));
}

void TextureCoordinateNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("bump_offset", bump_offset_name(bump_role));
	compiler.parameter("use_transform", use_transform ? 1 : 0);
	// The matrix is passed even when use_transform is 0; the flag next to it tells the shader
	// whether to use it.
	compiler.parameter("object_itfm", transform_inverse(ob_tfm));
	compiler.parameter("from_dupli", from_dupli ? 1 : 0);
	compiler.add(this, "node_texture_coordinate");
}

/* UV map */

UVMapNode::UVMapNode() : ShaderNode("uvmap"), from_dupli(false)
{
	add_output("UV", SOCKET_POINT);
}

bool UVMapNode::equals(const ShaderNode* other) const
{
	if (!ShaderNode::equals(other)) return false;
	const UVMapNode* node = static_cast<const UVMapNode*>(other);
	return attribute == node->attribute && from_dupli == node->from_dupli;
}

// An empty attribute name stands for the default UV set. compile makes the same choice, and the
// two must be changed together.
void UVMapNode::attributes(Shader* shader, AttributeRequestSet* attributes)
{
	if (shader->has_surface && !from_dupli && linked(output("UV"))) {
		if (!attribute.empty())
			attributes->add(attribute);
		else
			attributes->add(STD_UV);
	}
	ShaderNode::attributes(shader, attributes);
}

void UVMapNode::compile(SVMCompiler& compiler)
{
	ShaderOutput* out = output("UV");
	if (!linked(out)) return;
	ShaderNodeType texco =
	    (ShaderNodeType)bump_pick(bump_role, SVM_TEX_COORD, SVM_TEX_COORD_BUMP_DX, SVM_TEX_COORD_BUMP_DY);
	ShaderNodeType attr =
	    (ShaderNodeType)bump_pick(bump_role, SVM_ATTRIBUTE, SVM_ATTRIBUTE_BUMP_DX, SVM_ATTRIBUTE_BUMP_DY);
	if (from_dupli) {
		compiler.add_node(texco, 6, compiler.stack_assign(out));
	}
	else {
		// The id comes from the compiler, which is asked by standard number or by name depending
		// on whether a name was given.
		int id = (int)(attribute.empty() ? compiler.attribute(STD_UV) : compiler.attribute(attribute));
		compiler.add_node(attr, id, compiler.stack_assign(out), 1);
	}
}

void UVMapNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("bump_offset", bump_offset_name(bump_role));
	compiler.parameter("from_dupli", from_dupli ? 1 : 0);
	compiler.parameter("name", attribute);
	compiler.add(this, "node_uv_map");
}

/* Light path */

namespace {

// Ties an output's name to the number its instruction expects, so that a compile method can be a
// loop over a table.
struct SelectorOutput {
	const char* name;
	int selector;
};

// Serves the constructor and compile alike, so an entry added here creates the output and its
// instruction together. The selectors jump from 7 to 9.
const SelectorOutput light_path_outputs[] = {
    {"Is Camera Ray", 0},      {"Is Shadow Ray", 1},       {"Is Diffuse Ray", 2},        {"Is Glossy Ray", 3},
    {"Is Singular Ray", 4},    {"Is Reflection Ray", 5},   {"Is Transmission Ray", 6},   {"Is Volume Scatter Ray", 7},
    {"Ray Length", 9},         {"Ray Depth", 10},          {"Transparent Depth", 11},    {"Transmission Depth", 12},
};

// Emits one instruction per linked output. The names in the table must match those given to
// add_output; linked treats a missing output like an unlinked one, so a misspelt name would
// silently emit nothing.
void compile_selector_outputs(SVMCompiler& compiler, ShaderNode* node, ShaderNodeType type,
                              const SelectorOutput* outputs, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		ShaderOutput* out = node->output(outputs[i].name);
		if (linked(out)) compiler.add_node(type, outputs[i].selector, compiler.stack_assign(out));
	}
}

}  // namespace

LightPathNode::LightPathNode() : ShaderNode("light_path")
{
	for (const SelectorOutput& out : light_path_outputs) add_output(out.name, SOCKET_FLOAT);
}

void LightPathNode::compile(SVMCompiler& compiler)
{
	compile_selector_outputs(compiler, this, SVM_LIGHT_PATH, light_path_outputs,
	                         sizeof(light_path_outputs) / sizeof(light_path_outputs[0]));
}

void LightPathNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_light_path");
}

/* Light falloff */

LightFalloffNode::LightFalloffNode() : ShaderNode("light_falloff")
{
	add_input("Strength", SOCKET_FLOAT, 100.0f);
	add_input("Smooth", SOCKET_FLOAT, 0.0f);
	add_output("Quadratic", SOCKET_FLOAT);
	add_output("Linear", SOCKET_FLOAT);
	add_output("Constant", SOCKET_FLOAT);
}

void LightFalloffNode::compile(SVMCompiler& compiler)
{
	static const SelectorOutput falloffs[] = {{"Quadratic", 0}, {"Linear", 1}, {"Constant", 2}};
	for (const SelectorOutput& falloff : falloffs) {
		ShaderOutput* out = output(falloff.name);
		// Tested before the inputs get their slots, so an unused node costs neither slots nor
		// instructions.
		if (!linked(out)) continue;
		int strength = compiler.stack_assign(input("Strength"));
		int smooth = compiler.stack_assign(input("Smooth"));
		int result = compiler.stack_assign(out);
		// The result slot is the third entry of the packed word, after strength and smoothness.
		compiler.add_node(SVM_LIGHT_FALLOFF, falloff.selector, compiler.encode_uchar4(strength, smooth, result, 0));
	}
}

void LightFalloffNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_light_falloff");
}

/* Object, particle and hair info */

namespace {

// These names repeat the ones in the constructor below and have to be kept equal to them.
const SelectorOutput object_info_outputs[] = {
    {"Location", 0}, {"Object Index", 1}, {"Material Index", 2}, {"Random", 3}};

// There is no entry for selector 4: "Location" is 3 and "Size" is 5.
const SelectorOutput particle_info_outputs[] = {{"Index", 0},    {"Age", 1},      {"Lifetime", 2},
                                                {"Location", 3}, {"Size", 5},     {"Velocity", 6},
                                                {"Angular Velocity", 7}};

}  // namespace

ObjectInfoNode::ObjectInfoNode() : ShaderNode("object_info")
{
	add_output("Location", SOCKET_VECTOR);
	add_output("Object Index", SOCKET_FLOAT);
	add_output("Material Index", SOCKET_FLOAT);
	add_output("Random", SOCKET_FLOAT);
}

void ObjectInfoNode::compile(SVMCompiler& compiler)
{
	compile_selector_outputs(compiler, this, SVM_OBJECT_INFO, object_info_outputs,
	                         sizeof(object_info_outputs) / sizeof(object_info_outputs[0]));
}

void ObjectInfoNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_object_info");
}

ParticleInfoNode::ParticleInfoNode() : ShaderNode("particle_info")
{
	add_output("Index", SOCKET_FLOAT);
	add_output("Age", SOCKET_FLOAT);
	add_output("Lifetime", SOCKET_FLOAT);
	add_output("Location", SOCKET_POINT);
	add_output("Size", SOCKET_FLOAT);
	add_output("Velocity", SOCKET_VECTOR);
	add_output("Angular Velocity", SOCKET_VECTOR);
}

void ParticleInfoNode::attributes(Shader* shader, AttributeRequestSet* attributes)
{
	// One linked output of any kind is enough to need the particle data.
	for (ShaderOutput* out : outputs)
		if (linked(out)) attributes->add(STD_PARTICLE);
	ShaderNode::attributes(shader, attributes);
}

void ParticleInfoNode::compile(SVMCompiler& compiler)
{
	compile_selector_outputs(compiler, this, SVM_PARTICLE_INFO, particle_info_outputs,
	                         sizeof(particle_info_outputs) / sizeof(particle_info_outputs[0]));
}

void ParticleInfoNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_particle_info");
}

HairInfoNode::HairInfoNode() : ShaderNode("hair_info")
{
	add_output("Is Strand", SOCKET_FLOAT);
	add_output("Intercept", SOCKET_FLOAT);
	add_output("Thickness", SOCKET_FLOAT);
	add_output("Tangent Normal", SOCKET_NORMAL);
}

void HairInfoNode::attributes(Shader* shader, AttributeRequestSet* attributes)
{
	// Of the four outputs this is the one that compile reads as an attribute; the others come from
	// the hair instruction.
	if (shader->has_surface && linked(output("Intercept"))) attributes->add(STD_CURVE_INTERCEPT);
	ShaderNode::attributes(shader, attributes);
}

void HairInfoNode::compile(SVMCompiler& compiler)
{
	ShaderOutput* out = output("Is Strand");
	if (linked(out)) compiler.add_node(SVM_HAIR_INFO, 0, compiler.stack_assign(out));

	out = output("Intercept");
	if (linked(out)) {
		// Read as a single float attribute, which is why the hair selectors go from 0 to 2 and
		// skip 1.
		int id = (int)compiler.attribute(STD_CURVE_INTERCEPT);
		compiler.add_node(SVM_ATTRIBUTE, id, compiler.stack_assign(out), 0);
	}

	out = output("Thickness");
	if (linked(out)) compiler.add_node(SVM_HAIR_INFO, 2, compiler.stack_assign(out));

	out = output("Tangent Normal");
	if (linked(out)) compiler.add_node(SVM_HAIR_INFO, 3, compiler.stack_assign(out));
}

void HairInfoNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_hair_info");
}

/* Value and colour */

ValueNode::ValueNode() : ShaderNode("value"), value(0.0f)
{
	add_output("Value", SOCKET_FLOAT);
}

bool ValueNode::equals(const ShaderNode* other) const
{
	// The value is a member and not a socket, so it has to be compared here to keep nodes with
	// different values apart.
	return ShaderNode::equals(other) && value == static_cast<const ValueNode*>(other)->value;
}

// Fills all three components, so the result suits a float reader as well as one that takes a
// triple.
bool ValueNode::constant_fold(ShaderGraph* /*graph*/, ShaderOutput* /*socket*/, float3* optimized_value)
{
	*optimized_value = make_float3(value, value, value);
	return true;
}

void ValueNode::compile(SVMCompiler& compiler)
{
	compiler.add_node(SVM_VALUE_F, fbits(value), compiler.stack_assign(output("Value")));
}

void ValueNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("value_value", value);
	compiler.add(this, "node_value");
}

ColorNode::ColorNode() : ShaderNode("color"), value(make_float3(0.0f, 0.0f, 0.0f))
{
	add_output("Color", SOCKET_COLOR);
}

bool ColorNode::equals(const ShaderNode* other) const
{
	if (!ShaderNode::equals(other)) return false;
	const ColorNode* node = static_cast<const ColorNode*>(other);
	return value.x == node->value.x && value.y == node->value.y && value.z == node->value.z;
}

bool ColorNode::constant_fold(ShaderGraph* /*graph*/, ShaderOutput* /*socket*/, float3* optimized_value)
{
	*optimized_value = value;
	return true;
}

void ColorNode::compile(SVMCompiler& compiler)
{
	ShaderOutput* out = output("Color");
	// Leaves before a slot is taken when no one reads the colour.
	if (!linked(out)) return;
	compiler.add_node(SVM_VALUE_V, compiler.stack_assign(out));
	compiler.add_node(SVM_VALUE_V, value);
}

void ColorNode::compile(OSLCompiler& compiler)
{
	// ValueNode uses the same shader name with "value_value"; here the colour goes in under
	// "color_value".
	compiler.parameter_color("color_value", value);
	compiler.add(this, "node_value");
}

/* Invert */

InvertNode::InvertNode() : ShaderNode("invert")
{
	add_input("Fac", SOCKET_FLOAT, 1.0f);
	add_input("Color", SOCKET_COLOR);
	add_output("Color", SOCKET_COLOR);
}

// Factor, colour and result fit into one instruction as three separate slots, so nothing has to be
// packed.
void InvertNode::compile(SVMCompiler& compiler)
{
	int fac = compiler.stack_assign(input("Fac"));
	int color_in = compiler.stack_assign(input("Color"));
	int color_out = compiler.stack_assign(output("Color"));
	compiler.add_node(SVM_INVERT, fac, color_in, color_out);
}

void InvertNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_invert");
}

/* Mix */

MixNode::MixNode() : ShaderNode("mix"), use_clamp(false), type("Mix")
{
	add_input("Fac", SOCKET_FLOAT, 0.5f);
	add_input("Color1", SOCKET_COLOR);
	add_input("Color2", SOCKET_COLOR);
	add_output("Color", SOCKET_COLOR);
}

// The blend type and the clamp switch change the result but are not inputs, so both take part in
// the comparison.
bool MixNode::equals(const ShaderNode* other) const
{
	if (!ShaderNode::equals(other)) return false;
	const MixNode* node = static_cast<const MixNode*>(other);
	return use_clamp == node->use_clamp && type == node->type;
}

void MixNode::compile(SVMCompiler& compiler)
{
	int fac = compiler.stack_assign(input("Fac"));
	int color1 = compiler.stack_assign(input("Color1"));
	int color2 = compiler.stack_assign(input("Color2"));
	// A mix is a pair of instructions: the first carries the operands, the second the blend type
	// and the target. Nothing may be emitted between them.
	compiler.add_node(SVM_MIX, fac, color1, color2);
	int color_out = compiler.stack_assign(output("Color"));
	compiler.add_node(SVM_MIX, type_enum[type], color_out, 0);
	// The clamp is a second mix pair that reads the first result as its first colour and writes it
	// back to the same slot.
	if (use_clamp) {
		compiler.add_node(SVM_MIX, 0, color_out, 0);
		compiler.add_node(SVM_MIX, type_enum["Clamp"], color_out, 0);
	}
}

void MixNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("type", type);
	compiler.parameter("Clamp", use_clamp ? 1 : 0);
	compiler.add(this, "node_mix");
}

bool MixNode::constant_fold(ShaderGraph* graph, ShaderOutput* /*socket*/, float3* optimized_value)
{
	// Other blend types do not reduce to one of their inputs at factor 0 or 1 by this logic, so
	// they are left alone.
	if (type != ustring("Mix")) return false;

	ShaderInput* fac_in = input("Fac");
	ShaderInput* color1_in = input("Color1");
	ShaderInput* color2_in = input("Color2");
	ShaderOutput* color_out = output("Color");

	/* A clamped mix clamps its result, which a bypass would not: such a
	 * mix folds only to a constant, clamped here as the kernel would. */
	if (color1_in->link && color1_in->link == color2_in->link) {
		if (use_clamp) return false;
		// Both colours come from the same output, so the factor does not matter, even when it is
		// linked.
		graph->relink(this, color_out, color1_in->link);
		return true;
	}
	if (fac_in->link) return false;

	ShaderInput* chosen = nullptr;
	// Exact comparisons: a constant factor of 0 takes the first colour, 1 the second, and values
	// between them keep the node.
	if (fac_in->value.x == 0.0f)
		chosen = color1_in;
	else if (fac_in->value.x == 1.0f)
		chosen = color2_in;
	else
		return false;

	// A linked choice is bypassed by relinking; an unlinked one is returned as a constant below.
	if (chosen->link) {
		if (use_clamp) return false;
		graph->relink(this, color_out, chosen->link);
		return true;
	}
	*optimized_value = chosen->value;
	// For example (1.5, -0.2, 0.4) becomes (1, 0, 0.4).
	if (use_clamp) {
		/* compared as the kernel's clamp compares: a component that is
		 * not a number becomes 0 */
		for (int i = 0; i < 3; i++) {
			const float v = (*optimized_value)[i] > 0.0f ? (*optimized_value)[i] : 0.0f;
			(*optimized_value)[i] = v < 1.0f ? v : 1.0f;
		}
	}
	return true;
}

/* Combine and separate */

namespace {

// Builds the vector one component at a time: three instructions with index 0, 1 and 2 write into
// the same output slot. This relies on stack_assign giving the same slot on repeated calls for one
// socket.
void compile_combine(SVMCompiler& compiler, ShaderNode* node, const char* const names[3], const char* out_name)
{
	for (int i = 0; i < 3; i++) {
		int in = compiler.stack_assign(node->input(names[i]));
		int out = compiler.stack_assign(node->output(out_name));
		compiler.add_node(SVM_COMBINE_VECTOR, in, i, out);
	}
}

// The mirror image: one input slot is read three times, and component i goes to the output named
// names[i].
void compile_separate(SVMCompiler& compiler, ShaderNode* node, const char* in_name, const char* const names[3])
{
	for (int i = 0; i < 3; i++) {
		int in = compiler.stack_assign(node->input(in_name));
		int out = compiler.stack_assign(node->output(names[i]));
		compiler.add_node(SVM_SEPARATE_VECTOR, in, i, out);
	}
}

// The position in these arrays is the component index, so their order must not change.
const char* const rgb_names[3] = {"R", "G", "B"};
const char* const xyz_names[3] = {"X", "Y", "Z"};

}  // namespace

CombineRGBNode::CombineRGBNode() : ShaderNode("combine_rgb")
{
	add_input("R", SOCKET_FLOAT);
	add_input("G", SOCKET_FLOAT);
	add_input("B", SOCKET_FLOAT);
	add_output("Image", SOCKET_COLOR);
}

void CombineRGBNode::compile(SVMCompiler& compiler)
{
	compile_combine(compiler, this, rgb_names, "Image");
}

void CombineRGBNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_combine_rgb");
}

CombineXYZNode::CombineXYZNode() : ShaderNode("combine_xyz")
{
	add_input("X", SOCKET_FLOAT);
	add_input("Y", SOCKET_FLOAT);
	add_input("Z", SOCKET_FLOAT);
	add_output("Vector", SOCKET_VECTOR);
}

void CombineXYZNode::compile(SVMCompiler& compiler)
{
	compile_combine(compiler, this, xyz_names, "Vector");
}

void CombineXYZNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_combine_xyz");
}

CombineHSVNode::CombineHSVNode() : ShaderNode("combine_hsv")
{
	add_input("H", SOCKET_FLOAT);
	add_input("S", SOCKET_FLOAT);
	add_input("V", SOCKET_FLOAT);
	add_output("Color", SOCKET_COLOR);
}

void CombineHSVNode::compile(SVMCompiler& compiler)
{
	int h = compiler.stack_assign(input("H"));
	int s = compiler.stack_assign(input("S"));
	int v = compiler.stack_assign(input("V"));
	// With three input slots the instruction is full; the target slot follows in a second one
	// directly after it.
	compiler.add_node(SVM_COMBINE_HSV, h, s, v);
	compiler.add_node(SVM_COMBINE_HSV, compiler.stack_assign(output("Color")));
}

void CombineHSVNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_combine_hsv");
}

SeparateRGBNode::SeparateRGBNode() : ShaderNode("separate_rgb")
{
	add_input("Image", SOCKET_COLOR);
	add_output("R", SOCKET_FLOAT);
	add_output("G", SOCKET_FLOAT);
	add_output("B", SOCKET_FLOAT);
}

void SeparateRGBNode::compile(SVMCompiler& compiler)
{
	compile_separate(compiler, this, "Image", rgb_names);
}

void SeparateRGBNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_separate_rgb");
}

SeparateXYZNode::SeparateXYZNode() : ShaderNode("separate_xyz")
{
	add_input("Vector", SOCKET_VECTOR);
	add_output("X", SOCKET_FLOAT);
	add_output("Y", SOCKET_FLOAT);
	add_output("Z", SOCKET_FLOAT);
}

void SeparateXYZNode::compile(SVMCompiler& compiler)
{
	compile_separate(compiler, this, "Vector", xyz_names);
}

void SeparateXYZNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_separate_xyz");
}

SeparateHSVNode::SeparateHSVNode() : ShaderNode("separate_hsv")
{
	add_input("Color", SOCKET_COLOR);
	add_output("H", SOCKET_FLOAT);
	add_output("S", SOCKET_FLOAT);
	add_output("V", SOCKET_FLOAT);
}

void SeparateHSVNode::compile(SVMCompiler& compiler)
{
	int color = compiler.stack_assign(input("Color"));
	int h = compiler.stack_assign(output("H"));
	int s = compiler.stack_assign(output("S"));
	// Input, hue and saturation fill the first instruction, and the slot for the value component
	// follows in the second.
	compiler.add_node(SVM_SEPARATE_HSV, color, h, s);
	compiler.add_node(SVM_SEPARATE_HSV, compiler.stack_assign(output("V")));
}

void SeparateHSVNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_separate_hsv");
}

/* Gamma, brightness and contrast, HSV */

GammaNode::GammaNode() : ShaderNode("gamma")
{
	add_input("Color", SOCKET_COLOR);
	add_input("Gamma", SOCKET_FLOAT);
	add_output("Color", SOCKET_COLOR);
}

bool GammaNode::constant_fold(ShaderGraph* /*graph*/, ShaderOutput* socket, float3* optimized_value)
{
	ShaderInput* color_in = input("Color");
	ShaderInput* gamma_in = input("Gamma");
	// Folds when both inputs are constants and the request is for this node's colour output.
	if (socket != output("Color") || color_in->link || gamma_in->link) return false;

	float3 c = color_in->value;
	float g = gamma_in->value.x;
	// Components at or below 0 are passed through, which keeps powf from returning a non-number
	// for a negative base. With gamma 0.5, (4, 0, -1) becomes (2, 0, -1).
	for (int i = 0; i < 3; i++)
		if (c[i] > 0.0f) c[i] = powf(c[i], g);
	*optimized_value = c;
	return true;
}

void GammaNode::compile(SVMCompiler& compiler)
{
	int gamma = compiler.stack_assign(input("Gamma"));
	int color_in = compiler.stack_assign(input("Color"));
	int color_out = compiler.stack_assign(output("Color"));
	compiler.add_node(SVM_GAMMA, gamma, color_in, color_out);
}

void GammaNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_gamma");
}

BrightContrastNode::BrightContrastNode() : ShaderNode("brightness")
{
	add_input("Color", SOCKET_COLOR);
	add_input("Bright", SOCKET_FLOAT);
	add_input("Contrast", SOCKET_FLOAT);
	add_output("Color", SOCKET_COLOR);
}

void BrightContrastNode::compile(SVMCompiler& compiler)
{
	int color_in = compiler.stack_assign(input("Color"));
	int color_out = compiler.stack_assign(output("Color"));
	int bright = compiler.stack_assign(input("Bright"));
	int contrast = compiler.stack_assign(input("Contrast"));
	// Four slots are needed and three words are available, so brightness and contrast share the
	// last one.
	compiler.add_node(SVM_BRIGHTCONTRAST, color_in, color_out, compiler.encode_uchar4(bright, contrast));
}

void BrightContrastNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_brightness");
}

HSVNode::HSVNode() : ShaderNode("hsv")
{
	add_input("Hue", SOCKET_FLOAT);
	add_input("Saturation", SOCKET_FLOAT);
	add_input("Value", SOCKET_FLOAT);
	add_input("Fac", SOCKET_FLOAT);
	add_input("Color", SOCKET_COLOR);
	add_output("Color", SOCKET_COLOR);
}

void HSVNode::compile(SVMCompiler& compiler)
{
	int color_in = compiler.stack_assign(input("Color"));
	int fac = compiler.stack_assign(input("Fac"));
	int color_out = compiler.stack_assign(output("Color"));
	int hue = compiler.stack_assign(input("Hue"));
	int saturation = compiler.stack_assign(input("Saturation"));
	int value = compiler.stack_assign(input("Value"));
	// Six slots in two packed words: colour, factor and result in the first, the three adjustments
	// in the second.
	compiler.add_node(SVM_HSV, compiler.encode_uchar4(color_in, fac, color_out),
	                  compiler.encode_uchar4(hue, saturation, value), 0);
}

void HSVNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_hsv");
}

/* Curves and ramp */

CurvesNode::CurvesNode(const char* name_, ShaderSocketType value_type, const char* value_name)
    : ShaderNode(name_), min_x(0.0f), max_x(1.0f)
{
	add_input("Fac", SOCKET_FLOAT);
	// Input and output share one name, which compile_curves later uses to look up both.
	add_input(value_name, value_type);
	add_output(value_name, value_type);
}

void CurvesNode::compile_curves(SVMCompiler& compiler, int type, const char* value_name)
{
	ShaderOutput* value_out = output(value_name);
	// Without samples there is no curve to read, so a linked output gets black instead of an
	// undefined slot.
	if (ramp.size() == 0) {
		compile_constant_output(compiler, value_out);
		return;
	}
	int fac = compiler.stack_assign(input("Fac"));
	int value_in = compiler.stack_assign(input(value_name));
	int out = compiler.stack_assign(value_out);
	// The range limits are sent as float bits next to the packed slots; they tell which input span
	// the samples cover.
	compiler.add_node((ShaderNodeType)type, compiler.encode_uchar4(fac, value_in, out), fbits(min_x), fbits(max_x));
	// The count must equal the number of rows emitted below, so that the reader can tell where the
	// table ends. A ramp of 256 samples takes 258 instructions in all.
	compiler.add_node((int)ramp.size(), 0, 0, 0);
	for (size_t i = 0; i < ramp.size(); i++) compiler.add_node(make_float4(ramp[i].x, ramp[i].y, ramp[i].z, 1.0f));
}

RGBCurvesNode::RGBCurvesNode() : CurvesNode("rgb_curves", SOCKET_COLOR, "Color") {}

void RGBCurvesNode::compile(SVMCompiler& compiler)
{
	compile_curves(compiler, SVM_RGB_CURVES, "Color");
}

void RGBCurvesNode::compile(OSLCompiler& compiler)
{
	// An empty ramp adds no shader here, where the SVM version writes a constant.
	if (ramp.size() == 0) return;
	compiler.parameter_color_array("ramp", ramp);
	compiler.parameter("min_x", min_x);
	compiler.parameter("max_x", max_x);
	compiler.add(this, "node_rgb_curves");
}

VectorCurvesNode::VectorCurvesNode() : CurvesNode("vector_curves", SOCKET_VECTOR, "Vector") {}

void VectorCurvesNode::compile(SVMCompiler& compiler)
{
	compile_curves(compiler, SVM_VECTOR_CURVES, "Vector");
}

void VectorCurvesNode::compile(OSLCompiler& compiler)
{
	// Same treatment of an empty ramp as in the RGB curves.
	if (ramp.size() == 0) return;
	compiler.parameter_color_array("ramp", ramp);
	compiler.parameter("min_x", min_x);
	compiler.parameter("max_x", max_x);
	compiler.add(this, "node_vector_curves");
}

RGBRampNode::RGBRampNode() : ShaderNode("rgb_ramp"), ramp_interpolate(true)
{
	add_input("Fac", SOCKET_FLOAT);
	add_output("Color", SOCKET_COLOR);
	add_output("Alpha", SOCKET_FLOAT);
}

void RGBRampNode::compile(SVMCompiler& compiler)
{
	// Colour and alpha are read with a common index, so arrays of different lengths are treated
	// like an empty ramp. Both outputs then get constants: black and 0.
	if (ramp_color.size() == 0 || ramp_color.size() != ramp_alpha.size()) {
		compile_constant_output(compiler, output("Color"));
		compile_constant_output(compiler, output("Alpha"));
		return;
	}
	int fac = compiler.stack_assign(input("Fac"));
	// Either output may be unused, in which case it has no slot; the instruction is emitted all
	// the same.
	int color = compiler.stack_assign_if_linked(output("Color"));
	int alpha = compiler.stack_assign_if_linked(output("Alpha"));
	// The last setting tells whether to blend between neighbouring samples or to take one as it
	// is.
	compiler.add_node(SVM_RGB_RAMP, compiler.encode_uchar4(fac, color, alpha), ramp_interpolate ? 1 : 0, 0);
	compiler.add_node((int)ramp_color.size(), 0, 0, 0);
	for (size_t i = 0; i < ramp_color.size(); i++)
		compiler.add_node(make_float4(ramp_color[i].x, ramp_color[i].y, ramp_color[i].z, ramp_alpha[i]));
}

void RGBRampNode::compile(OSLCompiler& compiler)
{
	// The same validity test as in the SVM version, but here the node is simply left out.
	if (ramp_color.size() == 0 || ramp_color.size() != ramp_alpha.size()) return;
	compiler.parameter_color_array("ramp_color", ramp_color);
	compiler.parameter_array("ramp_alpha", ramp_alpha.data(), (int)ramp_alpha.size());
	compiler.parameter("ramp_interpolate", ramp_interpolate ? 1 : 0);
	compiler.add(this, "node_rgb_ramp");
}

/* Wavelength and black body */

WavelengthNode::WavelengthNode() : ShaderNode("wavelength")
{
	add_input("Wavelength", SOCKET_FLOAT, 500.0f);
	add_output("Color", SOCKET_COLOR);
}

void WavelengthNode::compile(SVMCompiler& compiler)
{
	int wavelength = compiler.stack_assign(input("Wavelength"));
	int color = compiler.stack_assign(output("Color"));
	compiler.add_node(SVM_WAVELENGTH, wavelength, color, 0);
}

void WavelengthNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_wavelength");
}

// Approximates the colour of a glowing body at temperature t by a separate fit for each
// temperature range. Red and green use a/t + b*t + c, blue uses a cubic polynomial.
float3 blackbody_color(float t)
{
	// A temperature that is not a number is caught here explicitly; otherwise it would fail the
	// comparisons below and end in the dark red of the last line.
	if (t >= 12000.0f || std::isnan(t)) return make_float3(0.826270103f, 0.994478524f, 1.56626022f);

	// The rows must stay sorted from the highest bound to the lowest, since the first match is
	// taken.
	static const struct {
		float bound;
		float r[3], g[3], b[4];
	} rows[] = {
	    {6365.0f,
	     {3787.65698f, 9.3602639e-06f, 0.398995847f},
	     {-500.27951f, -4.59745388e-06f, 1.09090459f},
	     {6.72595931e-13f, -2.73059992e-08f, 0.000424068538f, -0.752204299f}},
	    {3315.0f,
	     {4601.24756f, 2.89727614e-05f, 0.148001313f},
	     {-1181.34448f, -2.18913374e-05f, 1.30656111f},
	     {-2.22463432e-13f, -1.55078705e-08f, 0.000381675171f, -0.730646014f}},
	    {1902.0f,
	     {4668.49805f, 2.85655024e-05f, 0.129075378f},
	     {-1425.46106f, -4.01730904e-05f, 1.440027f},
	     {-2.02524612e-11f, 1.79435858e-07f, -0.000260561879f, -0.0141761145f}},
	    {1449.0f,
	     {4106.71436f, -8.61949957e-05f, 0.641423762f},
	     {-1220.75476f, 2.56245421e-05f, 1.20753419f},
	     {0.0f, 0.0f, 0.0f, 0.0f}},
	    {1167.0f,
	     {3377.63623f, -0.000434581685f, 1.64843309f},
	     {-1004.02362f, 0.000129189793f, 0.908181548f},
	     {0.0f, 0.0f, 0.0f, 0.0f}},
	    {965.0f,
	     {2524.32251f, -0.00106185849f, 3.11067533f},
	     {-750.343018f, 0.000315679616f, 0.473464519f},
	     {0.0f, 0.0f, 0.0f, 0.0f}},
	};
	for (const auto& row : rows) {
		// For t = 5000 the row with 6365 is passed over and the one with 3315 is used. Red is then
		// 4601.25/5000 + 0.0000290*5000 + 0.148, about 1.213.
		if (t >= row.bound) {
			// Division by t is sound here, because the lowest bound is 965 and smaller values
			// never reach this line.
			float r = row.r[0] / t + row.r[1] * t + row.r[2];
			float g = row.g[0] / t + row.g[1] * t + row.g[2];
			float b = ((row.b[0] * t + row.b[1]) * t + row.b[2]) * t + row.b[3];
			return make_float3(r, g, b);
		}
	}
	// Everything below 965, including zero and negative temperatures, gets one fixed pure red.
	return make_float3(4.70366907f, 0.0f, 0.0f);
}

BlackbodyNode::BlackbodyNode() : ShaderNode("blackbody")
{
	add_input("Temperature", SOCKET_FLOAT, 1200.0f);
	add_output("Color", SOCKET_COLOR);
}

bool BlackbodyNode::constant_fold(ShaderGraph* /*graph*/, ShaderOutput* socket, float3* optimized_value)
{
	ShaderInput* temperature_in = input("Temperature");
	// A linked temperature is known only while shading, so such a node stays in the graph.
	if (socket != output("Color") || temperature_in->link) return false;
	*optimized_value = blackbody_color(temperature_in->value.x);
	return true;
}

void BlackbodyNode::compile(SVMCompiler& compiler)
{
	int temperature = compiler.stack_assign(input("Temperature"));
	int color = compiler.stack_assign(output("Color"));
	compiler.add_node(SVM_BLACKBODY, temperature, color, 0);
}

void BlackbodyNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_blackbody");
}

/* Math */

namespace {

float clamp01(float x)
{
	// The argument order matters for a value that is not a number: std::max returns its first
	// argument when the comparison fails, so the result is 0.
	return std::min(1.0f, std::max(0.0f, x));
}

}  // namespace

// Evaluates a math node on constants while the graph is being folded. The case labels are the
// numbers in MathNode::type_enum, and operations with one operand ignore b, except where noted by
// their formula.
float svm_math(int type, float a, float b)
{
	switch (type) {
		case 0:
			return a + b;
		case 1:
			return a - b;
		case 2:
			return a * b;
		case 3:
			// Division by zero is defined as 0, so no infinity enters the graph from here; the
			// modulo case follows the same rule.
			return b == 0.0f ? 0.0f : a / b;
		case 4:
			return sinf(a);
		case 5:
			return cosf(a);
		case 6:
			return tanf(a);
		case 7:
			// Limits the operand to the domain of the function, so that 1.0001 from rounding gives
			// the value at 1 instead of a non-number.
			return asinf(std::min(1.0f, std::max(-1.0f, a)));
		case 8:
			return acosf(std::min(1.0f, std::max(-1.0f, a)));
		case 9:
			return atanf(a);
		/* power, logarithm, bias and gain by the kernel's own rules, so a
		 * folded node shades as the computed one also where an operand is
		 * not a number or an exponent is beyond the integers */
		case 10:
			return guarded_pow(a, b);
		case 11:
			// Logarithm of a to the base b: 8 and 2 give 3. A negative operand gives 0.
			return (a >= 0.0f && b >= 0.0f) ? logf(a) / logf(b) : 0.0f;
		/* compared as the kernel compares: the second operand when the
		 * comparison fails (either is not a number), so a folded minimum or
		 * maximum shades as the computed one */
		case 12:
			return a < b ? a : b;
		case 13:
			return a > b ? a : b;
		case 14:
			// Rounds halves upwards: 2.5 becomes 3 and -2.5 becomes -2. The library's roundf would
			// give -3 for the latter.
			return floorf(a + 0.5f);
		case 15:
			return a < b ? 1.0f : 0.0f;
		case 16:
			return a > b ? 1.0f : 0.0f;
		case 17:
			return b == 0.0f ? 0.0f : fmodf(a, b);
		case 18:
			return std::fabs(a);
		case 19:
			return a > 0.0f ? sqrtf(a) : 0.0f;
		case 20:
			return expf(a);
		case 21:
			// Zero counts as positive, so the result is 1 and not 0.
			return a < 0.0f ? -1.0f : 1.0f;
		case 22:
			return ceilf(a);
		case 23:
			return floorf(a);
		case 24:
			// Here a is the edge and b the tested value: the result is 1 once b has reached a.
			return a <= b ? 1.0f : 0.0f;
		case 25:
			// The smooth curve 3a² - 2a³, meant for a between 0 and 1; 0.25 gives 0.0625 * 2.5 =
			// 0.15625. The operand is not limited first.
			return a * a * (3.0f - 2.0f * a);
		case 26:
			// The operands are passed in reverse order, here and in the gain case below.
			return bias_curve(b, a);
		case 27:
			return gain_curve(b, a);
		case 28:
			return clamp01(a);
		default:
			return 0.0f;
	}
}

MathNode::MathNode() : ShaderNode("math"), use_clamp(false), type("Add")
{
	add_input("Value1", SOCKET_FLOAT);
	add_input("Value2", SOCKET_FLOAT);
	add_output("Value", SOCKET_FLOAT);
}

bool MathNode::equals(const ShaderNode* other) const
{
	if (!ShaderNode::equals(other)) return false;
	const MathNode* node = static_cast<const MathNode*>(other);
	return use_clamp == node->use_clamp && type == node->type;
}

bool MathNode::constant_fold(ShaderGraph* /*graph*/, ShaderOutput* socket, float3* optimized_value)
{
	ShaderInput* value1_in = input("Value1");
	ShaderInput* value2_in = input("Value2");
	if (socket != output("Value") || value1_in->link || value2_in->link) return false;

	// Unlinked inputs hold their constants in x, and the option name is translated to the case
	// number expected by svm_math.
	float r = svm_math(type_enum[type], value1_in->value.x, value2_in->value.x);
	// The clamp acts on the finished result, as the extra instruction pair in compile does.
	if (use_clamp) r = clamp01(r);
	optimized_value->x = r;
	return true;
}

void MathNode::compile(SVMCompiler& compiler)
{
	int value1 = compiler.stack_assign(input("Value1"));
	int value2 = compiler.stack_assign(input("Value2"));
	// The operation takes two instructions: type and operands first, the target slot second.
	compiler.add_node(SVM_MATH, type_enum[type], value1, value2);
	int value_out = compiler.stack_assign(output("Value"));
	compiler.add_node(SVM_MATH, value_out);
	if (use_clamp) {
		// Feeds the result back in as first operand and stores it in the same slot; the clamp does
		// not look at the second operand.
		compiler.add_node(SVM_MATH, type_enum["Clamp"], value_out, 0);
		compiler.add_node(SVM_MATH, value_out);
	}
}

void MathNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("type", type);
	compiler.parameter("Clamp", use_clamp ? 1 : 0);
	compiler.add(this, "node_math");
}

VectorMathNode::VectorMathNode() : ShaderNode("vector_math"), type("Add")
{
	add_input("Vector1", SOCKET_VECTOR);
	add_input("Vector2", SOCKET_VECTOR);
	add_output("Value", SOCKET_FLOAT);
	add_output("Vector", SOCKET_VECTOR);
}

bool VectorMathNode::equals(const ShaderNode* other) const
{
	return ShaderNode::equals(other) && type == static_cast<const VectorMathNode*>(other)->type;
}

// Works out both results and returns the one belonging to the requested socket, so the graph can
// fold the two outputs one after the other.
bool VectorMathNode::constant_fold(ShaderGraph* /*graph*/, ShaderOutput* socket, float3* optimized_value)
{
	ShaderInput* vector1_in = input("Vector1");
	ShaderInput* vector2_in = input("Vector2");
	if (vector1_in->link || vector2_in->link) return false;

	const float3 u = vector1_in->value;
	const float3 v = vector2_in->value;
	auto length = [](const float3& a) { return sqrtf(a.x * a.x + a.y * a.y + a.z * a.z); };
	/* (0, 0, 0) for a length not above 0, as the kernel gives: also when
	 * the length is not a number */
	auto normalize = [&](const float3& a, float len) {
		return len > 0.0f ? make_float3(a.x / len, a.y / len, a.z / len) : make_float3(0.0f, 0.0f, 0.0f);
	};

	float3 q = make_float3(0.0f, 0.0f, 0.0f);
	float s = 0.0f;
	switch (type_enum[type]) {
		case 0:
		case 1: {
			// Addition and subtraction share their code through this sign.
			float sign = type_enum[type] == 0 ? 1.0f : -1.0f;
			q = make_float3(u.x + sign * v.x, u.y + sign * v.y, u.z + sign * v.z);
			// The float result is the mean of the absolute components. For (1, 2, 3) + (1, 0, 0)
			// the vector is (2, 2, 3) and the value 7/3, about 2.333.
			s = (std::fabs(q.x) + std::fabs(q.y) + std::fabs(q.z)) * 0.33333334f;
			break;
		}
		case 2: {
			// Despite its name in the table, "Average" returns the direction of the sum at unit
			// length, with the length of the sum as value.
			float3 sum = make_float3(u.x + v.x, u.y + v.y, u.z + v.z);
			s = length(sum);
			q = normalize(sum, s);
			break;
		}
		case 3:
			// The dot product has no vector result, so the vector output keeps its starting value
			// of zero.
			s = u.x * v.x + u.y * v.y + u.z * v.z;
			break;
		case 4: {
			// The vector is scaled to unit length and its original length is returned as the
			// value. Parallel inputs give a length of 0 and therefore a zero vector.
			float3 cross = make_float3(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
			s = length(cross);
			q = normalize(cross, s);
			break;
		}
		case 5:
			// Uses the first vector alone, though the check at the top still requires the second
			// to be unlinked.
			s = length(u);
			q = normalize(u, s);
			break;
		default:
			break;
	}

	// The float goes into x, while the vector fills all components; writing the wrong one would
	// give the reader of the output a meaningless constant.
	if (socket == output("Value")) {
		optimized_value->x = s;
		return true;
	}
	if (socket == output("Vector")) {
		*optimized_value = q;
		return true;
	}
	return false;
}

void VectorMathNode::compile(SVMCompiler& compiler)
{
	int vector1 = compiler.stack_assign(input("Vector1"));
	int vector2 = compiler.stack_assign(input("Vector2"));
	compiler.add_node(SVM_VECTOR_MATH, type_enum[type], vector1, vector2);
	// Both outputs get a slot whether or not they are read, since the instruction writes the pair.
	int value_out = compiler.stack_assign(output("Value"));
	int vector_out = compiler.stack_assign(output("Vector"));
	compiler.add_node(SVM_VECTOR_MATH, value_out, vector_out, 0);
}

void VectorMathNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("type", type);
	compiler.add(this, "node_vector_math");
}

VectorTransformNode::VectorTransformNode()
    : ShaderNode("vector_transform"), type("Vector"), convert_from("world"), convert_to("object")
{
	add_input("Vector", SOCKET_VECTOR);
	add_output("Vector", SOCKET_VECTOR);
}

bool VectorTransformNode::equals(const ShaderNode* other) const
{
	if (!ShaderNode::equals(other)) return false;
	const VectorTransformNode* node = static_cast<const VectorTransformNode*>(other);
	// Type and both spaces are options outside the sockets, so all three have to agree.
	return type == node->type && convert_from == node->convert_from && convert_to == node->convert_to;
}

void VectorTransformNode::compile(SVMCompiler& compiler)
{
	int vector_in = compiler.stack_assign(input("Vector"));
	int vector_out = compiler.stack_assign(output("Vector"));
	// Three option numbers share one word and two slots another, which keeps the whole node to a
	// single instruction.
	compiler.add_node(SVM_VECTOR_TRANSFORM,
	                  compiler.encode_uchar4(type_enum[type], convert_space_enum[convert_from],
	                                         convert_space_enum[convert_to]),
	                  compiler.encode_uchar4(vector_in, vector_out), 0);
}

void VectorTransformNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("type", type);
	compiler.parameter("convert_from", convert_from);
	compiler.parameter("convert_to", convert_to);
	compiler.add(this, "node_vector_transform");
}

/* Bump and set normal */

BumpNode::BumpNode() : ShaderNode("bump"), invert(false)
{
	// The kind lets graph code find bump nodes without knowing the class.
	special_kind = SPECIAL_BUMP;
	add_input("Height", SOCKET_FLOAT);
	add_input("SampleCenter", SOCKET_FLOAT);
	add_input("SampleX", SOCKET_FLOAT);
	add_input("SampleY", SOCKET_FLOAT);
	add_input("Normal", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL);
	add_input("Strength", SOCKET_FLOAT, 1.0f);
	add_input("Distance", SOCKET_FLOAT, 0.1f);
	add_output("Normal", SOCKET_NORMAL);
}

bool BumpNode::equals(const ShaderNode* other) const
{
	return ShaderNode::equals(other) && invert == static_cast<const BumpNode*>(other)->invert;
}

// A bump without a linked height does not change the normal, so the node is replaced by whatever
// normal it would have started from.
bool BumpNode::constant_fold(ShaderGraph* graph, ShaderOutput* /*socket*/, float3* /*optimized_value*/)
{
	if (input("Height")->link) return false;
	ShaderOutput* normal_source = input("Normal")->link;
	if (normal_source) {
		graph->relink(this, output("Normal"), normal_source);
		return true;
	}
	// With no normal linked, a new geometry node supplies the surface normal. It must be added to
	// the graph before the output is relinked to it, and it is not deleted here.
	GeometryNode* geom = new GeometryNode();
	graph->add(geom);
	graph->relink(this, output("Normal"), geom->output("Normal"));
	return true;
}

void BumpNode::compile(SVMCompiler& compiler)
{
	// "Height" is not read in this method. The three sample inputs carry its value at the centre
	// and at the two shifted positions, and have to be connected before compilation.
	int normal_in = compiler.stack_assign_if_linked(input("Normal"));
	int distance = compiler.stack_assign(input("Distance"));
	int center = compiler.stack_assign(input("SampleCenter"));
	int dx = compiler.stack_assign(input("SampleX"));
	int dy = compiler.stack_assign(input("SampleY"));
	int strength = compiler.stack_assign(input("Strength"));
	int normal_out = compiler.stack_assign(output("Normal"));
	// Eight values in three words: normal, distance and the invert flag, then the samples with the
	// strength, then the result slot.
	compiler.add_node(SVM_SET_BUMP, compiler.encode_uchar4(normal_in, distance, invert ? 1 : 0),
	                  compiler.encode_uchar4(center, dx, dy, strength), normal_out);
}

void BumpNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("invert", invert ? 1 : 0);
	compiler.add(this, "node_bump");
}

SetNormalNode::SetNormalNode() : ShaderNode("set_normal")
{
	add_input("Direction", SOCKET_VECTOR);
	add_output("Normal", SOCKET_NORMAL);
}

void SetNormalNode::compile(SVMCompiler& compiler)
{
	int direction = compiler.stack_assign(input("Direction"));
	int normal = compiler.stack_assign(output("Normal"));
	compiler.add_node(SVM_SET_NORMAL, direction, normal, 0);
}

void SetNormalNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_set_normal");
}

/* Normal map and tangent */

namespace {

// Makes the name of an attribute derived from a UV set, for example "map" and ".tangent" to
// "map.tangent". attributes and compile both build names this way, so the request and the read
// agree.
ustring suffixed(ustring name, const char* suffix)
{
	return ustring(name.string() + suffix);
}

// Shared by attributes and compile, so that data is requested for the same spaces in which it is
// read.
bool normal_map_uses_tangents(ustring space)
{
	return space == ustring("Tangent") || space == ustring("Gradient Bump");
}

}  // namespace

NormalMapNode::NormalMapNode() : ShaderNode("normal_map"), space("Tangent")
{
	add_input("NormalIn", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL, USAGE_OSL);
	add_input("Strength", SOCKET_FLOAT, 1.0f);
	add_input("Color", SOCKET_COLOR);
	add_output("Normal", SOCKET_NORMAL);
}

bool NormalMapNode::equals(const ShaderNode* other) const
{
	if (!ShaderNode::equals(other)) return false;
	const NormalMapNode* node = static_cast<const NormalMapNode*>(other);
	return space == node->space && attribute == node->attribute;
}

void NormalMapNode::attributes(Shader* shader, AttributeRequestSet* attributes)
{
	if (shader->has_surface && normal_map_uses_tangents(space)) {
		// Without a name the standard tangents are used; with one, the tangents that belong to
		// that UV set.
		if (attribute.empty()) {
			attributes->add(STD_TANGENT);
			attributes->add(STD_TANGENT_SIGN);
		}
		else {
			attributes->add(suffixed(attribute, ".tangent"));
			attributes->add(suffixed(attribute, ".tangent_sign"));
		}
		attributes->add(STD_N);
	}
	ShaderNode::attributes(shader, attributes);
}

void NormalMapNode::compile(SVMCompiler& compiler)
{
	// Stay 0 for the object and world spaces, which need no tangent.
	int attr = 0, attr_sign = 0;
	if (normal_map_uses_tangents(space)) {
		if (attribute.empty()) {
			attr = (int)compiler.attribute(STD_TANGENT);
			attr_sign = (int)compiler.attribute(STD_TANGENT_SIGN);
		}
		else {
			attr = (int)compiler.attribute(suffixed(attribute, ".tangent"));
			attr_sign = (int)compiler.attribute(suffixed(attribute, ".tangent_sign"));
		}
	}
	int color = compiler.stack_assign(input("Color"));
	int strength = compiler.stack_assign(input("Strength"));
	int normal = compiler.stack_assign(output("Normal"));
	// The space number shares the first word with the three slots; the two attribute ids follow on
	// their own.
	compiler.add_node(SVM_NORMAL_MAP, compiler.encode_uchar4(color, strength, normal, space_enum[space]), attr,
	                  attr_sign);
}

void NormalMapNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("space", space);
	compiler.add(this, "node_normal_map");
}

TangentNode::TangentNode() : ShaderNode("tangent"), direction_type("Radial"), axis("X")
{
	add_input("NormalIn", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL, USAGE_OSL);
	add_output("Tangent", SOCKET_NORMAL);
}

bool TangentNode::equals(const ShaderNode* other) const
{
	if (!ShaderNode::equals(other)) return false;
	const TangentNode* node = static_cast<const TangentNode*>(other);
	return direction_type == node->direction_type && axis == node->axis && attribute == node->attribute;
}

void TangentNode::attributes(Shader* shader, AttributeRequestSet* attributes)
{
	// A tangent from a UV map needs stored tangents, a radial one is derived from the generated
	// coordinates.
	if (shader->has_surface) {
		if (direction_type == ustring("UV Map")) {
			if (attribute.empty())
				attributes->add(STD_TANGENT);
			else
				attributes->add(suffixed(attribute, ".tangent"));
		}
		else {
			attributes->add(STD_GENERATED);
		}
	}
	ShaderNode::attributes(shader, attributes);
}

void TangentNode::compile(SVMCompiler& compiler)
{
	int attr;
	// This choice must mirror the one in attributes, otherwise the id would refer to data that was
	// not requested.
	if (direction_type == ustring("UV Map"))
		attr = (int)(attribute.empty() ? compiler.attribute(STD_TANGENT)
		                               : compiler.attribute(suffixed(attribute, ".tangent")));
	else
		attr = (int)compiler.attribute(STD_GENERATED);

	int tangent = compiler.stack_assign(output("Tangent"));
	// The axis is sent in both modes, though it belongs to the radial one.
	compiler.add_node(SVM_TANGENT,
	                  compiler.encode_uchar4(tangent, direction_type_enum[direction_type], axis_enum[axis]), attr, 0);
}

void TangentNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("direction_type", direction_type);
	compiler.parameter("axis", axis);
	compiler.add(this, "node_tangent");
}

/* Attribute */

AttributeNode::AttributeNode() : ShaderNode("attribute")
{
	add_output("Color", SOCKET_COLOR);
	add_output("Vector", SOCKET_VECTOR);
	add_output("Fac", SOCKET_FLOAT);
}

bool AttributeNode::equals(const ShaderNode* other) const
{
	return ShaderNode::equals(other) && attribute == static_cast<const AttributeNode*>(other)->attribute;
}

void AttributeNode::attributes(Shader* shader, AttributeRequestSet* attributes)
{
	if (linked(output("Color")) || linked(output("Vector")) || linked(output("Fac"))) {
		// A name that belongs to a standard attribute is requested by its number, so it finds the
		// built-in data; other names are requested as they are.
		AttributeStandard std = Attribute::name_standard(attribute.c_str());
		if (std != STD_NONE)
			attributes->add(std);
		else
			attributes->add(attribute);
	}
	// Added for volumes whether or not an output is linked.
	if (shader->has_volume) attributes->add(STD_GENERATED_TRANSFORM);
	ShaderNode::attributes(shader, attributes);
}

void AttributeNode::compile(SVMCompiler& compiler)
{
	ShaderNodeType attr_node =
	    (ShaderNodeType)bump_pick(bump_role, SVM_ATTRIBUTE, SVM_ATTRIBUTE_BUMP_DX, SVM_ATTRIBUTE_BUMP_DY);
	// The same name lookup as in attributes, so that the id refers to the attribute requested
	// there.
	AttributeStandard std = Attribute::name_standard(attribute.c_str());
	int attr = (int)(std != STD_NONE ? compiler.attribute(std) : compiler.attribute(attribute));

	ShaderOutput* out = output("Color");
	// The three outputs read the same attribute. Color and Vector ask for three components with 1,
	// Fac for a single float with 0.
	if (linked(out)) compiler.add_node(attr_node, attr, compiler.stack_assign(out), 1);
	out = output("Vector");
	if (linked(out)) compiler.add_node(attr_node, attr, compiler.stack_assign(out), 1);
	out = output("Fac");
	if (linked(out)) compiler.add_node(attr_node, attr, compiler.stack_assign(out), 0);
}

void AttributeNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("bump_offset", bump_offset_name(bump_role));
	compiler.parameter("name", attribute);
	compiler.add(this, "node_attribute");
}

/* Camera, Fresnel, layer weight, wireframe */

CameraNode::CameraNode() : ShaderNode("camera")
{
	add_output("View Vector", SOCKET_VECTOR);
	add_output("View Z Depth", SOCKET_FLOAT);
	add_output("View Distance", SOCKET_FLOAT);
}

void CameraNode::compile(SVMCompiler& compiler)
{
	// All three outputs get slots, used or not, since one instruction writes them together.
	int vector = compiler.stack_assign(output("View Vector"));
	int z_depth = compiler.stack_assign(output("View Z Depth"));
	int distance = compiler.stack_assign(output("View Distance"));
	compiler.add_node(SVM_CAMERA, vector, z_depth, distance);
}

void CameraNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_camera");
}

FresnelNode::FresnelNode() : ShaderNode("fresnel")
{
	add_input("Normal", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL, USAGE_OSL);
	add_input("IOR", SOCKET_FLOAT, 1.45f);
	add_output("Fac", SOCKET_FLOAT);
}

void FresnelNode::compile(SVMCompiler& compiler)
{
	ShaderInput* ior_in = input("IOR");
	int ior = compiler.stack_assign(ior_in);
	int normal = compiler.stack_assign_if_linked(input("Normal"));
	int fac = compiler.stack_assign(output("Fac"));
	// The index of refraction is sent twice, as a slot and as the constant stored on the input.
	compiler.add_node(SVM_FRESNEL, ior, fbits(ior_in->value.x), compiler.encode_uchar4(normal, fac));
}

void FresnelNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_fresnel");
}

LayerWeightNode::LayerWeightNode() : ShaderNode("layer_weight")
{
	add_input("Normal", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL, USAGE_OSL);
	add_input("Blend", SOCKET_FLOAT, 0.5f);
	add_output("Fresnel", SOCKET_FLOAT);
	add_output("Facing", SOCKET_FLOAT);
}

void LayerWeightNode::compile(SVMCompiler& compiler)
{
	ShaderInput* blend_in = input("Blend");
	// The position in this array is the number sent to the instruction: 0 for "Fresnel", 1 for
	// "Facing".
	static const char* const kinds[2] = {"Fresnel", "Facing"};
	for (int kind = 0; kind < 2; kind++) {
		ShaderOutput* out = output(kinds[kind]);
		if (!linked(out)) continue;
		// An unlinked blend gets no slot; its constant travels in the instruction instead.
		int blend = compiler.stack_assign_if_linked(blend_in);
		int normal = compiler.stack_assign_if_linked(input("Normal"));
		int result = compiler.stack_assign(out);
		compiler.add_node(SVM_LAYER_WEIGHT, blend, fbits(blend_in->value.x),
		                  compiler.encode_uchar4(kind, normal, result));
	}
}

void LayerWeightNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_layer_weight");
}

WireframeNode::WireframeNode() : ShaderNode("wireframe"), use_pixel_size(false)
{
	add_input("Size", SOCKET_FLOAT, 0.01f);
	add_output("Fac", SOCKET_FLOAT);
}

bool WireframeNode::equals(const ShaderNode* other) const
{
	return ShaderNode::equals(other) && use_pixel_size == static_cast<const WireframeNode*>(other)->use_pixel_size;
}

void WireframeNode::compile(SVMCompiler& compiler)
{
	// Tells the instruction which bump sample it serves: 0 for the centre, 1 and 2 for the shifted
	// ones. Other nodes switch the instruction code for this purpose.
	int bump_offset = bump_pick(bump_role, 0, 1, 2);
	int size = compiler.stack_assign(input("Size"));
	int fac = compiler.stack_assign(output("Fac"));
	compiler.add_node(SVM_WIREFRAME, size, fac, compiler.encode_uchar4(use_pixel_size ? 1 : 0, bump_offset));
}

void WireframeNode::compile(OSLCompiler& compiler)
{
	compiler.parameter("bump_offset", bump_offset_name(bump_role));
	compiler.parameter("use_pixel_size", use_pixel_size ? 1 : 0);
	compiler.add(this, "node_wireframe");
}

/* OSL script */

OSLScriptNode::OSLScriptNode() : ShaderNode("osl_script")
{
	// The sockets are not added here, as they depend on the script and are unknown to the
	// constructor.
	special_kind = SPECIAL_SCRIPT;
}

void OSLScriptNode::compile(SVMCompiler& /*compiler*/)
{
	/* nothing to run without the OSL back end */
}

// A file name takes precedence over a hash; the last argument tells the compiler which of the two
// it was given.
void OSLScriptNode::compile(OSLCompiler& compiler)
{
	/* The script is named, never opened or read here. */
	if (!script_file.empty())
		compiler.add(this, script_file.c_str(), true);
	else
		compiler.add(this, script_hash.c_str(), false);
}

}  // namespace zav
