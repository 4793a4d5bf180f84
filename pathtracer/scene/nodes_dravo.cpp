// The node classes that reproduce the scene engine's own material nodes:
// fifteen procedural textures, the utility and image nodes, and the Dravo,
// Blinn and Burley closures.

#include <algorithm>
#include <cstring>

#include "scene/attribute.h"
#include "scene/image.h"
#include "scene/node_words.h"
#include "scene/nodes.h"
#include "scene/shader.h"
#include "scene/svm.h"

namespace zav {

namespace {

/* Sockets of the procedural textures, in their fixed order. A colour is
 * given as one number: its first component. */

enum SocketKind { FLOAT, COLOR, VECTOR_UV, VECTOR_GENERATED, VECTOR_POSITION };

// The value field is read for FLOAT and COLOR only. The three vector kinds take a default
// coordinate source instead, so the 0 written beside them in the tables has no effect.
struct SocketSpec {
	const char* name;
	SocketKind kind;
	float value;
};

// Adds the inputs in table order, and that order matters: TextureWords walks node->inputs to give
// linked sockets their stack slots. The one output takes its type from its name, so "Fac" becomes
// a float and any other name, such as "Color", becomes a colour.
void add_sockets(ShaderNode* node, std::initializer_list<SocketSpec> inputs, const char* output)
{
	// A COLOR entry passes a single float, so 0.5f in a table is handed on as one number and not
	// as three components.
	for (const SocketSpec& in : inputs) {
		switch (in.kind) {
			case FLOAT: node->add_input(in.name, SOCKET_FLOAT, in.value); break;
			case COLOR: node->add_input(in.name, SOCKET_COLOR, in.value); break;
			case VECTOR_UV: node->add_input(in.name, SOCKET_POINT, ShaderInput::DEFAULT_UV); break;
			case VECTOR_GENERATED: node->add_input(in.name, SOCKET_POINT, ShaderInput::DEFAULT_GENERATED); break;
			case VECTOR_POSITION: node->add_input(in.name, SOCKET_POINT, ShaderInput::DEFAULT_POSITION); break;
		}
	}
	node->add_output(output, std::strcmp(output, "Fac") == 0 ? SOCKET_FLOAT : SOCKET_COLOR);
}

// The common part of a procedural texture's compile: the inputs that are
// always on the stack, the linked ones, the mapped coordinate and the
// output, taken in that order; finish() releases the mapping temporary.
class TextureWords {
public:
	// Everything that may emit words of its own happens here, before the caller adds its opcode
	// word: loading constants, and the mapping. Build the object first, then add the node's words
	// without a gap, then call finish(). A socket named in on_stack has a slot even when it is
	// unlinked. This is how colours reach the node, since val() can carry only one component.
	TextureWords(SVMCompiler& compiler, TextureNode* node, std::initializer_list<const char*> on_stack,
	             ShaderSocketType temporary_type = SOCKET_VECTOR)
	    : compiler(compiler), node(node), vector_in(node->input("Vector"))
	{
		// A linked socket named here is met again in the loop below, and a linked Vector once more
		// in coordinate(). The code relies on a repeated request keeping the slot given first.
		for (const char* name : on_stack) compiler.stack_assign(node->input(name));
		for (ShaderInput* in : node->inputs) compiler.stack_assign_if_linked(in);
		// The mapping has to be settled before the caller packs its first word, because that word
		// contains v.
		v = coordinate(temporary_type);
		ShaderOutput* out = node->outputs[0];
		// An output that nothing reads takes no slot, and out() then returns the unassigned slot
		// number.
		if (linked(out)) compiler.stack_assign(out);
	}

	// Only the coordinate, for nodes that take their offsets in another order.
	TextureWords(SVMCompiler& compiler, TextureNode* node)
	    : compiler(compiler), node(node), vector_in(node->input("Vector"))
	{
	}

	// An unlinked coordinate read through a mapping has its constant
	// loaded: the mapping words may not read slot 255.
	int coordinate(ShaderSocketType temporary_type)
	{
		// The second constructor assigns nothing, so a linked coordinate gets its slot here. After
		// the first constructor this repeats an assignment already made.
		if (vector_in->link) compiler.stack_assign(vector_in);
		// Without a mapping the texture reads the input's own slot. The temporary flag stays
		// false, so finish() will not release a slot that belongs to the input. An unlinked
		// coordinate keeps its unassigned slot number here, and no constant is loaded for it.
		if (node->texture_mapping.skip()) return v = vector_in->stack_slot;
		const int offset_in = compiler.stack_assign(vector_in);
		// The mapped result goes to a slot of its own rather than over offset_in, because the
		// unmapped coordinate may still be read by other nodes linked to the same output.
		v = compiler.stack_find_offset(temporary_type);
		node->texture_mapping.compile(compiler, offset_in, v);
		temporary = true;
		return v;
	}

	// Call this after the last word that mentions v has been added. Released earlier, the slot
	// could be handed out again while this node still needs it. Calling it without a mapping does
	// nothing.
	void finish()
	{
		// The slot was reserved under temporary_type but is released under the type of the Vector
		// socket, so the two types must take up the same amount of stack.
		if (temporary) compiler.stack_clear_offset(vector_in->type, v);
	}

	// The stack slot of a socket (255 when it has none).
	uint s(const char* name) const
	{
		// Inputs are searched first, so where an input and an output share a name the input wins.
		// The name must belong to one of them, as the pointer from the output lookup is used
		// without a test.
		ShaderInput* in = node->input(name);
		if (in) return (uint)in->stack_slot;
		return (uint)node->output(name)->stack_slot;
	}
	// Gives the bits of the float unchanged as an int, because words are made of ints: 1.0f
	// travels as 0x3f800000, not as 1. Only the x component is read, so this suits float sockets
	// and would drop two thirds of a colour. The name must be that of an input.
	int val(const char* name) const { return fbits(node->input(name)->value.x); }
	// Puts four numbers of one byte each into one word field, so each must lie in 0 to 255. Places
	// left out are filled with 0, which is a valid slot number and not the mark for "no slot";
	// whoever reads the word must know which places are in use.
	uint pack(uint a, uint b, uint c = 0, uint d = 0) const { return compiler.encode_uchar4(a, b, c, d); }
	// Takes exactly four socket names. With fewer, or when a plain number has to go in as well,
	// callers use the overload above together with s().
	uint pack(const char* a, const char* b, const char* c, const char* d) const
	{
		return pack(s(a), s(b), s(c), s(d));
	}
	uint out() const { return (uint)node->outputs[0]->stack_slot; }

	SVMCompiler& compiler;
	TextureNode* node;
	ShaderInput* vector_in;
	// Holds no slot until coordinate() has run. The first constructor calls it, but after the
	// second the caller must do so before using v.
	int v = SVM_SLOT_NONE;
	// True only when coordinate() reserved a slot for the mapped result, which makes finish()
	// responsible for it.
	bool temporary = false;
};

}  // namespace

/* Procedural textures */

DravoWave2DNode::DravoWave2DNode() : TextureNode("dravo_wave2d")
{
	add_sockets(this,
	            {{"U_Offset", FLOAT, 0.5f},
	             {"V_Offset", FLOAT, 0.5f},
	             {"Frequency", FLOAT, 1.0f},
	             {"Phase", FLOAT, 0.0f},
	             {"Vector", VECTOR_UV, 0}},
	            "Fac");
}

// The scheme here is shared by the procedural textures below. The first word holds the opcode and
// the slots, and the words after it hold the constants of the float sockets. A linked Frequency is
// found through its slot; an unlinked one has no slot, and its constant is taken from the second
// word. Both are sent in either case, so the number of words never depends on the links.
void DravoWave2DNode::compile(SVMCompiler& compiler)
{
	TextureWords w(compiler, this, {});
	compiler.add_node(SVM_DRAVO_WAVE2D, w.pack(w.out(), w.v, w.s("Frequency"), w.s("Phase")),
	                  w.pack(w.s("U_Offset"), w.s("V_Offset")), 0);
	// This word has value bits where the first has its opcode. It must directly follow the first
	// word, and its order must match what the reader expects.
	compiler.add_node(w.val("U_Offset"), w.val("V_Offset"), w.val("Frequency"), w.val("Phase"));
	w.finish();
}

DravoBrickNode::DravoBrickNode() : TextureNode("dravo_brick")
{
	add_sockets(this,
	            {{"Brick_Color", COLOR, 0.5f},
	             {"Mortar_Color", COLOR, 0.5f},
	             {"Brick_Width", FLOAT, 1.0f},
	             {"Brick_Height", FLOAT, 0.0f},
	             {"Mortar_Width", FLOAT, 1.0f},
	             {"Turbulence", FLOAT, 1.0f},
	             {"Softness", FLOAT, 1.0f},
	             {"Noise", FLOAT, 1.0f},
	             {"U_Offset", FLOAT, 1.0f},
	             {"V_Offset", FLOAT, 1.0f},
	             {"Vector", VECTOR_UV, 0}},
	            "Color");
}

// The output, the coordinate and ten sockets make twelve slots, which exactly fill the three
// packed fields. The two colours have no constants in the later words, so they are forced onto the
// stack; the eight floats fill two words of constants.
void DravoBrickNode::compile(SVMCompiler& compiler)
{
	TextureWords w(compiler, this, {"Brick_Color", "Mortar_Color"});
	compiler.add_node(75, w.pack(w.out(), w.v, w.s("Brick_Color"), w.s("Mortar_Color")),
	                  w.pack("Brick_Width", "Brick_Height", "Mortar_Width", "Turbulence"),
	                  w.pack("Softness", "Noise", "U_Offset", "V_Offset"));
	compiler.add_node(w.val("Brick_Width"), w.val("Brick_Height"), w.val("Mortar_Width"), w.val("Turbulence"));
	compiler.add_node(w.val("Softness"), w.val("Noise"), w.val("U_Offset"), w.val("V_Offset"));
	w.finish();
}

// Both shapes are kept as names and turned into numbers in compile(), so they must be names that
// the enum tables contain.
DravoTileNode::DravoTileNode() : TextureNode("dravo_tile"), tile_1_shape("Square"), tile_2_shape("Square")
{
	add_sockets(this,
	            {{"Tile_1", COLOR, 0.5f},
	             {"Tile_2", COLOR, 0.5f},
	             {"Mortar_Color", COLOR, 1.0f},
	             {"Tile_Width", FLOAT, 0.0f},
	             {"Tile_Height", FLOAT, 0.0f},
	             {"Mortar_Thickness", FLOAT, 0.0f},
	             {"Turbulence", FLOAT, 0.0f},
	             {"Softness", FLOAT, 0.0f},
	             {"Noise", FLOAT, 0.0f},
	             {"U_Offset", FLOAT, 0.0f},
	             {"V_Offset", FLOAT, 0.0f},
	             {"Vector", VECTOR_UV, 0}},
	            "Color");
}

// The shapes are not sockets, so they are compared here in addition to what the base class
// compares. The cast pointer is read only after the base comparison has succeeded, so that call
// must stay first in the chain.
bool DravoTileNode::equals(const ShaderNode* other) const
{
	const DravoTileNode* n = static_cast<const DravoTileNode*>(other);
	return TextureNode::equals(other) && tile_1_shape == n->tile_1_shape && tile_2_shape == n->tile_2_shape;
}

// There are thirteen slots here: the output, the coordinate and eleven sockets. The first word has
// room for twelve, so V_Offset moves to the second word.
void DravoTileNode::compile(SVMCompiler& compiler)
{
	TextureWords w(compiler, this, {"Tile_1", "Tile_2", "Mortar_Color"});
	compiler.add_node(76, w.pack(w.out(), w.v, w.s("Tile_1"), w.s("Tile_2")),
	                  w.pack("Mortar_Color", "Tile_Width", "Tile_Height", "Mortar_Thickness"),
	                  w.pack("Turbulence", "Softness", "Noise", "U_Offset"));
	// Each shape shares a field with V_Offset and gets one byte of it. The mask keeps a number
	// from spilling into the byte of its neighbour.
	const uint shape1 = (uint)tile1Shape_enum[tile_1_shape] & 0xff;
	const uint shape2 = (uint)tile2Shape_enum[tile_2_shape] & 0xff;
	// The packed field takes the first place of this word, so only three constants fit beside it.
	// That pushes the later ones along: Turbulence starts the third word and V_Offset sits alone
	// in the fourth.
	compiler.add_node((int)w.pack(w.s("V_Offset"), shape1, shape2, 0), w.val("Tile_Width"), w.val("Tile_Height"),
	                  w.val("Mortar_Thickness"));
	compiler.add_node(w.val("Turbulence"), w.val("Softness"), w.val("Noise"), w.val("U_Offset"));
	compiler.add_node(w.val("V_Offset"), 0, 0, 0);
	w.finish();
}

DravoWeaveNode::DravoWeaveNode() : TextureNode("dravo_weave")
{
	add_sockets(this,
	            {{"Color_1", COLOR, 0.5f},
	             {"Color_2", COLOR, 0.5f},
	             {"Base_Color", COLOR, 0.5f},
	             {"U_Scale", FLOAT, 0.5f},
	             {"V_Scale", FLOAT, 0.5f},
	             {"Height", FLOAT, 1.0f},
	             {"Bias", FLOAT, 0.0f},
	             {"Gain", FLOAT, 0.0f},
	             {"Vector", VECTOR_UV, 0}},
	            "Color");
}

// The three colours travel by slot only. Five floats remain, so four fill the second word and Gain
// needs a third, padded with zeros.
void DravoWeaveNode::compile(SVMCompiler& compiler)
{
	TextureWords w(compiler, this, {"Color_1", "Color_2", "Base_Color"});
	compiler.add_node(77, w.pack(w.out(), w.v, w.s("Color_1"), w.s("Color_2")),
	                  w.pack("Base_Color", "U_Scale", "V_Scale", "Height"), w.pack(w.s("Bias"), w.s("Gain")));
	compiler.add_node(w.val("U_Scale"), w.val("V_Scale"), w.val("Height"), w.val("Bias"));
	compiler.add_node(w.val("Gain"), 0, 0, 0);
	w.finish();
}

namespace {

// Shared by the two nodes that compile_fractal() serves, so a change of name or default affects
// both. The list is a namespace-scope object, and the array behind it lives as long as the list
// does, which lets constructors use it at any later time. A name changed here must change in
// compile_fractal() too.
const std::initializer_list<SocketSpec> fractal_sockets = {
    {"x_Index", FLOAT, 4.0f}, {"y_Index", FLOAT, 4.0f},  {"z_Index", FLOAT, 4.0f},  {"Octaves", FLOAT, 8.0f},
    {"Bottom", FLOAT, 0.5f},  {"Bias", FLOAT, 0.5f},     {"Gain", FLOAT, 0.5f},     {"Vector", VECTOR_GENERATED, 0},
    {"Offset_X", FLOAT, 0.0f}, {"Offset_Y", FLOAT, 0.0f}, {"Offset_Z", FLOAT, 0.0f}};

// The words of the fractal sum and of turbulence, which differ only in
// their opcode.
void compile_fractal(SVMCompiler& compiler, TextureNode* node, int opcode)
{
	TextureWords w(compiler, node, {});
	// Twelve slots fill this word completely. One more socket would need another word, as in the
	// fBm node below.
	compiler.add_node(opcode, w.pack(w.out(), w.v, w.s("x_Index"), w.s("y_Index")),
	                  w.pack("z_Index", "Octaves", "Bottom", "Bias"), w.pack("Gain", "Offset_X", "Offset_Y", "Offset_Z"));
	compiler.add_node(w.val("x_Index"), w.val("y_Index"), w.val("z_Index"), w.val("Octaves"));
	compiler.add_node(w.val("Bottom"), w.val("Bias"), w.val("Gain"), w.val("Offset_X"));
	// Ten constants take three words, 4 + 4 + 2, and the last two places are padding.
	compiler.add_node(w.val("Offset_Y"), w.val("Offset_Z"), 0, 0);
	w.finish();
}

}  // namespace

DravoFractalSumNode::DravoFractalSumNode() : TextureNode("dravo_fractal_sum")
{
	add_sockets(this, fractal_sockets, "Fac");
}

void DravoFractalSumNode::compile(SVMCompiler& compiler)
{
	compile_fractal(compiler, this, 78);
}

DravoTurbulenceNode::DravoTurbulenceNode() : TextureNode("dravo_turbulence")
{
	add_sockets(this, fractal_sockets, "Fac");
}

void DravoTurbulenceNode::compile(SVMCompiler& compiler)
{
	compile_fractal(compiler, this, 80);
}

DravoFBMNode::DravoFBMNode() : TextureNode("dravo_fBm"), is_signed(1)
{
	add_sockets(this,
	            {{"Fractal_Increment", FLOAT, 0.5f},
	             {"Frequency_Gap", FLOAT, 2.186f},
	             {"Octaves", FLOAT, 8.0f},
	             {"x_Index", FLOAT, 4.0f},
	             {"y_Index", FLOAT, 4.0f},
	             {"z_Index", FLOAT, 4.0f},
	             {"Bottom", FLOAT, 0.0f},
	             {"Bias", FLOAT, 0.5f},
	             {"Gain", FLOAT, 0.5f},
	             {"Vector", VECTOR_GENERATED, 0},
	             {"Offset_X", FLOAT, 0.0f},
	             {"Offset_Y", FLOAT, 0.0f},
	             {"Offset_Z", FLOAT, 0.0f}},
	            "Fac");
}

// The value is later packed into a single byte, so it is limited to 0 to 255 here: -3 becomes 0
// and 300 becomes 255. Values in between, such as 2, are kept and not reduced to 1.
void DravoFBMNode::set_is_signed(int value)
{
	is_signed = std::min(std::max(value, 0), 255);
}

// Since is_signed is no socket, two nodes that differ only in it would otherwise count as equal.
bool DravoFBMNode::equals(const ShaderNode* other) const
{
	return TextureNode::equals(other) && is_signed == static_cast<const DravoFBMNode*>(other)->is_signed;
}

// Fourteen slots and the sign byte make fifteen bytes, three more than the first word can hold.
// The offset slots therefore get a word of their own, placed before the constants. The twelve
// floats then fill three words, for five words in all.
void DravoFBMNode::compile(SVMCompiler& compiler)
{
	TextureWords w(compiler, this, {});
	// The limit is applied again because is_signed can also be set without the setter, as the
	// constructor does. An oversized number would otherwise damage the slots packed beside it.
	const uint sign = (uint)std::min(std::max(is_signed, 0), 255);
	compiler.add_node(79, w.pack(w.out(), w.v, w.s("x_Index"), w.s("y_Index")),
	                  w.pack("z_Index", "Octaves", "Bottom", "Bias"),
	                  w.pack(w.s("Gain"), w.s("Fractal_Increment"), w.s("Frequency_Gap"), sign));
	compiler.add_node((int)w.pack(w.s("Offset_X"), w.s("Offset_Y"), w.s("Offset_Z"), 0), 0, 0, 0);
	compiler.add_node(w.val("x_Index"), w.val("y_Index"), w.val("z_Index"), w.val("Octaves"));
	compiler.add_node(w.val("Bottom"), w.val("Bias"), w.val("Gain"), w.val("Fractal_Increment"));
	compiler.add_node(w.val("Frequency_Gap"), w.val("Offset_X"), w.val("Offset_Y"), w.val("Offset_Z"));
	w.finish();
}

DravoNoiseNode::DravoNoiseNode() : TextureNode("dravo_noise")
{
	add_sockets(this,
	            {{"x_Index", FLOAT, 4.0f},
	             {"y_Index", FLOAT, 4.0f},
	             {"z_Index", FLOAT, 4.0f},
	             {"min", FLOAT, 0.0f},
	             {"max", FLOAT, 1.0f},
	             {"Vector", VECTOR_GENERATED, 0}},
	            "Fac");
}

// min and max are handed over as they are, with no check of their order.
void DravoNoiseNode::compile(SVMCompiler& compiler)
{
	TextureWords w(compiler, this, {});
	compiler.add_node(81, w.pack(w.out(), w.v, w.s("x_Index"), w.s("y_Index")),
	                  w.pack(w.s("z_Index"), w.s("min"), w.s("max"), 0), 0);
	compiler.add_node(w.val("x_Index"), w.val("y_Index"), w.val("z_Index"), w.val("min"));
	compiler.add_node(w.val("max"), 0, 0, 0);
	w.finish();
}

DravoWave3DNode::DravoWave3DNode() : TextureNode("dravo_wave3d")
{
	add_sockets(this,
	            {{"x", FLOAT, 1.0f},
	             {"y", FLOAT, 1.0f},
	             {"z", FLOAT, 1.0f},
	             {"frequency", FLOAT, 2.0f},
	             {"phase", FLOAT, 0.0f},
	             {"Vector", VECTOR_POSITION, 0}},
	            "Fac");
}

// x, y and z are put on the stack even when unlinked, unlike frequency and phase, and their
// constants are sent as well. The order of the words is the usual one: slots first, then five
// floats over two words.
void DravoWave3DNode::compile(SVMCompiler& compiler)
{
	TextureWords w(compiler, this, {"x", "y", "z"});
	compiler.add_node(SVM_DRAVO_WAVE3D, w.pack(w.out(), w.v, w.s("x"), w.s("y")),
	                  w.pack(w.s("z"), w.s("frequency"), w.s("phase"), 0), 0);
	compiler.add_node(w.val("x"), w.val("y"), w.val("z"), w.val("frequency"));
	compiler.add_node(w.val("phase"), 0, 0, 0);
	w.finish();
}

namespace {

// Wood and marble: two colours, scale and turbulence, two words.
void compile_two_colour(SVMCompiler& compiler, TextureNode* node, int opcode, const char* color1,
                        const char* color2)
{
	TextureWords w(compiler, node, {color1, color2});
	compiler.add_node(opcode, w.pack(w.out(), w.v, w.s(color1), w.s(color2)),
	                  w.pack(w.s("Scale"), w.s("Turbulence")), 0);
	compiler.add_node(w.val("Scale"), w.val("Turbulence"), 0, 0);
	w.finish();
}

// Granite and spots: two colours and three numbers, two words.
void compile_two_colour_three(SVMCompiler& compiler, TextureNode* node, int opcode, const char* color1,
                              const char* color2, const char* a, const char* b, const char* c)
{
	TextureWords w(compiler, node, {color1, color2});
	compiler.add_node(opcode, w.pack(w.out(), w.v, w.s(color1), w.s(color2)), w.pack(w.s(a), w.s(b), w.s(c), 0), 0);
	compiler.add_node(w.val(a), w.val(b), w.val(c), 0);
	w.finish();
}

}  // namespace

DravoWoodNode::DravoWoodNode() : TextureNode("dravo_wood")
{
	add_sockets(this,
	            {{"Light_Wood", COLOR, 0.5f},
	             {"Dark_Wood", COLOR, 0.5f},
	             {"Scale", FLOAT, 1.0f},
	             {"Turbulence", FLOAT, 0.0f},
	             {"Vector", VECTOR_POSITION, 0}},
	            "Color");
}

// The two names must match sockets added in the constructor, since the helper looks them up again
// by name. The first one takes the earlier slot position in the packed word.
void DravoWoodNode::compile(SVMCompiler& compiler)
{
	compile_two_colour(compiler, this, 87, "Light_Wood", "Dark_Wood");
}

DravoMarbleNode::DravoMarbleNode() : TextureNode("dravo_marble")
{
	add_sockets(this,
	            {{"Base_Color", COLOR, 0.5f},
	             {"Veins", COLOR, 0.5f},
	             {"Scale", FLOAT, 1.0f},
	             {"Turbulence", FLOAT, 0.0f},
	             {"Vector", VECTOR_POSITION, 0}},
	            "Color");
}

void DravoMarbleNode::compile(SVMCompiler& compiler)
{
	compile_two_colour(compiler, this, 85, "Base_Color", "Veins");
}

DravoGraniteNode::DravoGraniteNode() : TextureNode("dravo_granite")
{
	add_sockets(this,
	            {{"Base_Color", COLOR, 0.5f},
	             {"Spot_Color", COLOR, 0.5f},
	             {"Scale", FLOAT, 1.0f},
	             {"Shades", FLOAT, 4.0f},
	             {"Balance", FLOAT, 0.0f},
	             {"Vector", VECTOR_POSITION, 0}},
	            "Color");
}

// Scale, Shades and Balance fill the places a, b and c of the helper. Their order fixes both the
// slot bytes and the constants, so swapping two of them would swap their meaning for the reader of
// the words.
void DravoGraniteNode::compile(SVMCompiler& compiler)
{
	compile_two_colour_three(compiler, this, 86, "Base_Color", "Spot_Color", "Scale", "Shades", "Balance");
}

DravoSpotsNode::DravoSpotsNode() : TextureNode("dravo_spots")
{
	add_sockets(this,
	            {{"Base_Color", COLOR, 0.5f},
	             {"Spot_Color", COLOR, 0.5f},
	             {"Spot_Size", FLOAT, 1.0f},
	             {"Softness", FLOAT, 4.0f},
	             {"Threshold", FLOAT, 0.0f},
	             {"Vector", VECTOR_POSITION, 0}},
	            "Color");
}

void DravoSpotsNode::compile(SVMCompiler& compiler)
{
	compile_two_colour_three(compiler, this, 84, "Base_Color", "Spot_Color", "Spot_Size", "Softness", "Threshold");
}

DravoCellularNode::DravoCellularNode() : TextureNode("dravo_cellular"), random_color(false), cell_mode(0)
{
	add_sockets(this,
	            {{"Color1", COLOR, 0.5f},
	             {"Intensity1", FLOAT, 1.0f},
	             {"Color2", COLOR, 0.5f},
	             {"Intensity2", FLOAT, 4.0f},
	             {"ScaleX", FLOAT, 0.0f},
	             {"ScaleY", FLOAT, 0.0f},
	             {"ScaleZ", FLOAT, 0.0f},
	             {"Jitter", FLOAT, 0.0f},
	             {"Turbulence", FLOAT, 0.0f},
	             {"Vector", VECTOR_POSITION, 0}},
	            "Color");
}

// Both settings are plain members and not sockets, so the base comparison is followed by one of
// each.
bool DravoCellularNode::equals(const ShaderNode* other) const
{
	const DravoCellularNode* n = static_cast<const DravoCellularNode*>(other);
	return TextureNode::equals(other) && random_color == n->random_color && cell_mode == n->cell_mode;
}

void DravoCellularNode::compile(SVMCompiler& compiler)
{
	TextureWords w(compiler, this, {"Color1", "Color2"});
	// Eleven slots leave one byte of this word free, and random_color goes there as 1 or 0.
	compiler.add_node(82, w.pack(w.out(), w.v, w.s("Color1"), w.s("Color2")),
	                  w.pack("Intensity1", "Intensity2", "ScaleX", "ScaleY"),
	                  w.pack(w.s("ScaleZ"), w.s("Jitter"), w.s("Turbulence"), random_color ? 1 : 0));
	compiler.add_node(w.val("Intensity1"), w.val("Intensity2"), w.val("ScaleX"), w.val("ScaleY"));
	// cell_mode is written as a plain integer, while its three neighbours are float bits. Mode 1
	// is therefore stored as 1 and not as 0x3f800000, and the reader must treat this place
	// differently.
	compiler.add_node(w.val("ScaleZ"), w.val("Jitter"), w.val("Turbulence"), cell_mode);
	w.finish();
}

DravoCloudsNode::DravoCloudsNode() : TextureNode("dravo_clouds")
{
	add_sockets(this,
	            {{"Sky_Color", COLOR, 0.5f},
	             {"Cloud_Color", COLOR, 0.5f},
	             {"Scale", FLOAT, 1.0f},
	             {"Complexity", FLOAT, 6.0f},
	             {"Bottom", FLOAT, 0.2f},
	             {"Bias", FLOAT, 0.5f},
	             {"Gain", FLOAT, 0.6f},
	             {"Vector", VECTOR_POSITION, 0},
	             {"Offset_X", FLOAT, 0.0f},
	             {"Offset_Y", FLOAT, 0.0f},
	             {"Offset_Z", FLOAT, 0.0f}},
	            "Color");
}

// Twelve slots and eight constants fill three words with no padding. Both colours have to be on
// the stack because no constant is sent for them.
void DravoCloudsNode::compile(SVMCompiler& compiler)
{
	TextureWords w(compiler, this, {"Sky_Color", "Cloud_Color"});
	compiler.add_node(83, w.pack(w.out(), w.v, w.s("Sky_Color"), w.s("Cloud_Color")),
	                  w.pack("Scale", "Complexity", "Bottom", "Bias"), w.pack("Gain", "Offset_X", "Offset_Y", "Offset_Z"));
	compiler.add_node(w.val("Scale"), w.val("Complexity"), w.val("Bottom"), w.val("Bias"));
	compiler.add_node(w.val("Gain"), w.val("Offset_X"), w.val("Offset_Y"), w.val("Offset_Z"));
	w.finish();
}

// The mapping sets its parameters before the shader is added, since in OSL parameters apply to the
// shader declared after them.
#define DRAVO_OSL_COMPILE(cls, shader)                 \
	void cls::compile(OSLCompiler& compiler)           \
	{                                                  \
		texture_mapping.compile(compiler);             \
		compiler.add(this, shader);                    \
	}

DRAVO_OSL_COMPILE(DravoWave2DNode, "node_dravo_wave2d")
DRAVO_OSL_COMPILE(DravoBrickNode, "node_dravo_brick")
DRAVO_OSL_COMPILE(DravoTileNode, "node_dravo_tile")
DRAVO_OSL_COMPILE(DravoWeaveNode, "node_dravo_weave")
DRAVO_OSL_COMPILE(DravoFractalSumNode, "node_dravo_fractal_sum")
DRAVO_OSL_COMPILE(DravoFBMNode, "node_dravo_fBm")
DRAVO_OSL_COMPILE(DravoTurbulenceNode, "node_dravo_turbulence")
DRAVO_OSL_COMPILE(DravoNoiseNode, "node_dravo_noise")
DRAVO_OSL_COMPILE(DravoWave3DNode, "node_dravo_wave3d")
DRAVO_OSL_COMPILE(DravoWoodNode, "node_dravo_wood")
DRAVO_OSL_COMPILE(DravoMarbleNode, "node_dravo_marble")
DRAVO_OSL_COMPILE(DravoGraniteNode, "node_dravo_granite")
DRAVO_OSL_COMPILE(DravoSpotsNode, "node_dravo_spots")
DRAVO_OSL_COMPILE(DravoCellularNode, "node_dravo_cellular")
DRAVO_OSL_COMPILE(DravoCloudsNode, "node_dravo_clouds")

#undef DRAVO_OSL_COMPILE

/* Utility nodes */

DravoColorRampNode::DravoColorRampNode() : ShaderNode("colorramp")
{
	add_input("Color1", SOCKET_COLOR, 0.5f);
	add_input("Color2", SOCKET_COLOR, 0.5f);
	add_input("Color3", SOCKET_COLOR, 1.0f);
	add_input("Color4", SOCKET_COLOR, 6.0f);
	add_input("Input", SOCKET_FLOAT, 0.5f);
	add_output("Color", SOCKET_COLOR);
}

// The colours are always on the stack, while Input gets a slot only if linked and otherwise relies
// on the constant in the last field.
void DravoColorRampNode::compile(SVMCompiler& compiler)
{
	int c[4];
	// Colours are taken by position, so the constructor must add Color1 to Color4 first and in
	// this order. An input inserted ahead of them would shift them all.
	for (int i = 0; i < 4; i++) c[i] = compiler.stack_assign(inputs[i]);
	ShaderInput* input_in = input("Input");
	const int in = compiler.stack_assign_if_linked(input_in);
	const int out = compiler.stack_assign_if_linked(output("Color"));
	compiler.add_node(SVM_DRAVO_COLOR_RAMP, compiler.encode_uchar4(out, in, c[0], c[1]),
	                  compiler.encode_uchar4(c[2], c[3]), fbits(input_in->value.x));
}

void DravoColorRampNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_dravo_colorramp");
}

DravoCombineHSLNode::DravoCombineHSLNode() : ShaderNode("dravo_combine_hsl")
{
	add_input("H", SOCKET_FLOAT, 0.0f);
	add_input("S", SOCKET_FLOAT, 0.0f);
	add_input("L", SOCKET_FLOAT, 0.0f);
	add_output("Color", SOCKET_COLOR);
}

// All three inputs are put on the stack, so no constants are needed. Slots are stored whole here,
// not packed as bytes, and the opcode word has room for three; the output slot goes into a second
// word.
void DravoCombineHSLNode::compile(SVMCompiler& compiler)
{
	const int color = compiler.stack_assign(output("Color"));
	const int h = compiler.stack_assign(input("H"));
	const int s = compiler.stack_assign(input("S"));
	const int l = compiler.stack_assign(input("L"));
	compiler.add_node(SVM_DRAVO_COMBINE_HSL, h, s, l);
	compiler.add_node(color, 0, 0, 0);
}

void DravoCombineHSLNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_dravo_combine_hsl");
}

DravoComponentNode::DravoComponentNode() : ShaderNode("dravo_component")
{
	add_input("Component", SOCKET_FLOAT, 0.0f);
	add_input("Color", SOCKET_COLOR, 0.0f);
	add_input("Point", SOCKET_POINT, make_float3(0.0f, 0.0f, 0.0f));
	add_output("Value", SOCKET_FLOAT);
}

void DravoComponentNode::compile(SVMCompiler& compiler)
{
	const int value = compiler.stack_assign(output("Value"));
	const int component = compiler.stack_assign(input("Component"));
	ShaderInput* color_in = input("Color");
	// Only one source is compiled. A linked Color wins even when Point is linked too; otherwise
	// Point is used, through its link or its constant. The constant of an unlinked Color therefore
	// never has an effect.
	const int source = compiler.stack_assign(color_in->link ? color_in : input("Point"));
	compiler.add_node(SVM_DRAVO_COMPONENT, component, source, value);
}

void DravoComponentNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_dravo_component");
}

namespace {

// P and N: a vector scaled per axis.
void compile_scaled_vector(SVMCompiler& compiler, ShaderNode* node, int opcode, const char* source)
{
	const int x = compiler.stack_assign(node->input("X"));
	const int y = compiler.stack_assign(node->input("Y"));
	const int z = compiler.stack_assign(node->input("Z"));
	const int in = compiler.stack_assign(node->input(source));
	const int out = compiler.stack_assign(node->output("Vector"));
	compiler.add_node(opcode, compiler.encode_uchar4(out, x, y, z), compiler.encode_uchar4(in), 0);
}

}  // namespace

DravoPNode::DravoPNode() : ShaderNode("dravo_p")
{
	add_input("Point", SOCKET_POINT, make_float3(0.0f, 0.0f, 0.0f));
	add_input("X", SOCKET_FLOAT, 0.0f);
	add_input("Y", SOCKET_FLOAT, 0.0f);
	add_input("Z", SOCKET_FLOAT, 0.0f);
	add_output("Vector", SOCKET_POINT);
}

void DravoPNode::compile(SVMCompiler& compiler)
{
	compile_scaled_vector(compiler, this, SVM_DRAVO_P, "Point");
}

void DravoPNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_dravo_p");
}

DravoNNode::DravoNNode() : ShaderNode("dravo_n")
{
	add_input("Normal", SOCKET_POINT, ShaderInput::DEFAULT_NORMAL);
	add_input("X", SOCKET_FLOAT, 0.0f);
	add_input("Y", SOCKET_FLOAT, 0.0f);
	add_input("Z", SOCKET_FLOAT, 0.0f);
	add_output("Vector", SOCKET_POINT);
}

void DravoNNode::compile(SVMCompiler& compiler)
{
	compile_scaled_vector(compiler, this, SVM_DRAVO_N, "Normal");
}

void DravoNNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_dravo_n");
}

DravoVariableNode::DravoVariableNode() : ShaderNode("dravo_variable")
{
	add_output("Vector", SOCKET_POINT);
}

// The chosen variable is not a socket. Without this comparison, two nodes reading different
// variables would be taken for equal.
bool DravoVariableNode::equals(const ShaderNode* other) const
{
	return ShaderNode::equals(other) && variable == static_cast<const DravoVariableNode*>(other)->variable;
}

void DravoVariableNode::compile(SVMCompiler& compiler)
{
	const int out = compiler.stack_assign(output("Vector"));
	// The number shares a field with the output slot and is cut to one byte. Note the order in the
	// word: the number comes first and the output second.
	const uint number = (uint)variable_enum[variable] & 0xff;
	compiler.add_node(SVM_DRAVO_VARIABLE, compiler.encode_uchar4(number, out), 0, 0);
}

void DravoVariableNode::compile(OSLCompiler& compiler)
{
	// OSL receives the name itself, while the SVM version sends its number from the enum table.
	// The parameter has to be set before the shader is added.
	compiler.parameter("variable", variable);
	compiler.add(this, "node_dravo_variable");
}

DravoProbeLightNode::DravoProbeLightNode() : TextureNode("dravo_probelight")
{
	for (float3& c : coefficients) c = make_float3(0.0f, 0.0f, 0.0f);
	add_input("Vector", SOCKET_VECTOR, ShaderInput::DEFAULT_POSITION);
	add_output("Color", SOCKET_COLOR);
}

// Compares all 27 components exactly, with no tolerance. A NaN differs even from itself, so a node
// that contains one is never equal to another, nor to itself.
bool DravoProbeLightNode::equals(const ShaderNode* other) const
{
	if (!TextureNode::equals(other)) return false;
	const DravoProbeLightNode* n = static_cast<const DravoProbeLightNode*>(other);
	for (int i = 0; i < 9; i++)
		if (coefficients[i].x != n->coefficients[i].x || coefficients[i].y != n->coefficients[i].y ||
		    coefficients[i].z != n->coefficients[i].z)
			return false;
	return true;
}

void DravoProbeLightNode::compile(SVMCompiler& compiler)
{
	// This constructor assigns no slots, so coordinate() must be called before w.v is used. The
	// output is then assigned by hand and gets a slot even when nothing reads it.
	TextureWords w(compiler, this);
	w.coordinate(SOCKET_VECTOR);
	const int color = compiler.stack_assign(output("Color"));
	compiler.add_node(SVM_DRAVO_PROBE_LIGHT, w.v, color, 0);
	// Nine coefficients of three floats make 27 numbers. One more place rounds this up to 28,
	// which is seven words of four.
	int f[28];
	// The components are laid out without gaps, so coefficients run across word borders: the first
	// word holds x, y and z of coefficient 0 and then x of coefficient 1. Coefficient 8 ends at
	// f[26].
	for (int i = 0; i < 9; i++) {
		f[3 * i] = fbits(coefficients[i].x);
		f[3 * i + 1] = fbits(coefficients[i].y);
		f[3 * i + 2] = fbits(coefficients[i].z);
	}
	// The last place is padding, and it is set so that no undefined value is written to the words.
	f[27] = 0;
	for (int i = 0; i < 7; i++) compiler.add_node(f[4 * i], f[4 * i + 1], f[4 * i + 2], f[4 * i + 3]);
	w.finish();
}

void DravoProbeLightNode::compile(OSLCompiler& /*compiler*/) {}

DravoUVMapNode::DravoUVMapNode()
{
	// Set in the body, after the base constructor has run, so it replaces whatever name that one
	// gave.
	name = ustring("dravouvmap");
}


/* HSV and edge blend */

DravoHSVNode::DravoHSVNode() : ShaderNode("dravo_hsv")
{
	add_input("Hue", SOCKET_FLOAT, 0.0f);
	add_input("Saturation", SOCKET_FLOAT, 0.0f);
	add_input("Value", SOCKET_FLOAT, 0.0f);
	add_input("Fac", SOCKET_FLOAT, 0.0f);
	add_input("Color", SOCKET_COLOR, 0.0f);
	add_output("Color", SOCKET_COLOR);
}

// Slots are taken by position: 0 to 2 are Hue, Saturation and Value, 3 is Fac and 4 is Color. The
// order of the add_input calls in the constructor must stay in step with these indices.
void DravoHSVNode::compile(SVMCompiler& compiler)
{
	int o[5];
	for (int i = 0; i < 5; i++) o[i] = compiler.stack_assign(inputs[i]);
	const int color_out = compiler.stack_assign(output("Color"));
	compiler.add_node(SVM_DRAVO_HSV, o[4], o[3], color_out);
	// Unlike the constant words of the textures, this second word repeats the opcode in its first
	// place, which leaves three places for the slots. It must follow the first word directly.
	compiler.add_node(SVM_DRAVO_HSV, o[0], o[1], o[2]);
}

void DravoHSVNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_hsv");
}

DravoEdgeBlendNode::DravoEdgeBlendNode() : ShaderNode("dravo_edgeblend")
{
	add_input("Attenuation", SOCKET_FLOAT, 0.0f);
	add_input("Normal", SOCKET_NORMAL, ShaderInput::DEFAULT_NORMAL);
	add_output("Value", SOCKET_FLOAT);
}

// An unlinked Attenuation has no slot, and its constant in the next field stands in for it. Normal
// is always given a slot, so it needs no such field.
void DravoEdgeBlendNode::compile(SVMCompiler& compiler)
{
	ShaderInput* attenuation_in = input("Attenuation");
	const int attenuation = compiler.stack_assign_if_linked(attenuation_in);
	const int normal = compiler.stack_assign(input("Normal"));
	const int value = compiler.stack_assign(output("Value"));
	compiler.add_node(SVM_DRAVO_EDGE_BLEND, compiler.encode_uchar4(value, attenuation, normal),
	                  fbits(attenuation_in->value.x), 0);
}

void DravoEdgeBlendNode::compile(OSLCompiler& compiler)
{
	compiler.add(this, "node_edgeblend");
}

/* Closures */

DravoDiffuseBsdfNode::DravoDiffuseBsdfNode()
{
	name = ustring("dravo_diffuse_bsdf");
	closure = 5;
}

// The closures share the compile of BsdfNode, which takes two optional inputs as parameters of the
// closure. Null stands for a parameter that the closure does not have.
void DravoDiffuseBsdfNode::compile(SVMCompiler& compiler)
{
	BsdfNode::compile(compiler, nullptr, nullptr);
}

Burley2012DiffuseBsdfNode::Burley2012DiffuseBsdfNode()
{
	name = ustring("burley_diffuse_bsdf");
	closure = 6;
	add_input("Roughness", SOCKET_FLOAT, 0.2f);
	add_input("Specular", SOCKET_COLOR, make_float3(0.0f, 0.0f, 0.0f));
}

// Both names must match the sockets added in the constructor. The first place takes the roughness
// and the second a colour.
void Burley2012DiffuseBsdfNode::compile(SVMCompiler& compiler)
{
	BsdfNode::compile(compiler, input("Roughness"), input("Specular"));
}

DravoSpecularBsdfNode::DravoSpecularBsdfNode()
{
	name = ustring("dravo_specular_bsdf");
	closure = 20;
	add_input("Highlight_Size", SOCKET_FLOAT, 0.2f);
	add_input("Specular", SOCKET_COLOR, make_float3(0.0f, 0.0f, 0.0f));
}

// Highlight_Size takes the place that Roughness has in the Burley closures.
void DravoSpecularBsdfNode::compile(SVMCompiler& compiler)
{
	BsdfNode::compile(compiler, input("Highlight_Size"), input("Specular"));
}

BlinnBsdfNode::BlinnBsdfNode()
{
	name = ustring("blinn_bsdf");
	closure = 21;
	add_input("Eccentricity", SOCKET_FLOAT, 0.2f);
	add_input("SpecularRollOff", SOCKET_FLOAT, 0.2f);
}

// The second parameter is a float socket here, where the specular closures beside it pass a colour
// in that place.
void BlinnBsdfNode::compile(SVMCompiler& compiler)
{
	BsdfNode::compile(compiler, input("Eccentricity"), input("SpecularRollOff"));
}

Burley2012SpecularBsdfNode::Burley2012SpecularBsdfNode()
{
	name = ustring("burley_specular_bsdf");
	closure = 22;
	add_input("Roughness", SOCKET_FLOAT, 0.2f);
	add_input("Specular", SOCKET_COLOR, make_float3(0.0f, 0.0f, 0.0f));
}

void Burley2012SpecularBsdfNode::compile(SVMCompiler& compiler)
{
	BsdfNode::compile(compiler, input("Roughness"), input("Specular"));
}

Burley2012TransparentBsdfNode::Burley2012TransparentBsdfNode()
{
	name = ustring("burley_transparent_bsdf");
	closure = 32;
	add_input("Roughness", SOCKET_FLOAT, 0.2f);
}

// Has one parameter only, so the second place is null.
void Burley2012TransparentBsdfNode::compile(SVMCompiler& compiler)
{
	BsdfNode::compile(compiler, input("Roughness"), nullptr);
}

/* These closures pass nothing to the OSL back end. */
void DravoDiffuseBsdfNode::compile(OSLCompiler& /*compiler*/) {}
void Burley2012DiffuseBsdfNode::compile(OSLCompiler& /*compiler*/) {}
void DravoSpecularBsdfNode::compile(OSLCompiler& /*compiler*/) {}
void BlinnBsdfNode::compile(OSLCompiler& /*compiler*/) {}
void Burley2012SpecularBsdfNode::compile(OSLCompiler& /*compiler*/) {}
void Burley2012TransparentBsdfNode::compile(OSLCompiler& /*compiler*/) {}

}  // namespace zav
