// The node words every node class emits (one row per node kind and
// option), the closure switch to a sharp distribution and the attribute
// requests of the nodes that read mesh attributes.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "scene/graph.h"
#include "scene/integrator.h"
#include "scene/nodes.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/svm.h"

namespace zav {
namespace {

// One word is the x, y, z and w of an int4. As std::array it can be compared and written as a
// brace list in the table.
typedef std::array<int, 4> Word;
typedef std::vector<Word> Words;

// Gives the bits of a float as an int, the form in which float constants stand in the words. B(1)
// is 1065353216 and B(0) is 0, so a plain 0 in a row can also stand for 0.0f.
int B(float f)
{
	int i;
	std::memcpy(&i, &f, sizeof(i));
	return i;
}

// Packs four bytes with a in the lowest. P(2, 0, N, N) is 0xFFFF0002. Arguments must lie in 0 to
// 255, or they spill into the next byte; the shifts are done unsigned so that 255 << 24 does not
// overflow an int.
int P(int a, int b, int c = 0, int d = 0)
{
	return (int)((uint)a | ((uint)b << 8) | ((uint)c << 16) | ((uint)d << 24));
}

// Creates a node with its default settings in the graph and returns it with its own type, so a row
// can set fields directly.
template<typename T>
T* add(ShaderGraph& graph)
{
	return static_cast<T*>(graph.add(new T()));
}

// Gives an output a reader, so the node compiles that output.
void sink(ShaderGraph& graph, ShaderOutput* output)
{
	// The reader has the output's type on both sides, so linking needs no conversion and adds
	// nothing to the tested node but a link.
	ConvertNode* reader = static_cast<ConvertNode*>(graph.add(new ConvertNode(output->type, output->type)));
	graph.connect(output, reader->inputs[0]);
}

// One row of the table. build works on an empty graph that holds just its output node, and type
// and background choose the pass that the compiler believes it is in.
struct WordCase {
	const char* what;
	std::function<ShaderNode*(ShaderGraph&)> build; /* returns the node to compile */
	Words words;
	ShaderType type;
	bool background;
};

class ShaderNodeWordsTest : public ::testing::Test {
protected:
	// Used by the test that drives the compiler directly; compile below makes its own manager.
	SVMShaderManager manager;

	// Compiles the node after giving the outputs that feed it their words, as
	// the compiler does for nodes generated before it.
	// Every case numbers named attributes from 22 with a manager of its own.
	Words compile(ShaderNode* node, ShaderType type = SHADER_SURFACE, bool background = false)
	{
		// Attribute numbers are handed out by the manager, so a shared one would make the expected
		// ids depend on the order of the rows. It is declared before the compiler, which holds its
		// address, and so outlives it.
		SVMShaderManager fresh;
		SVMCompiler compiler(&fresh, nullptr);
		compiler.current_type = type;
		compiler.is_background = background;
		// Linked inputs take their stack slots before the node compiles, so they come first in the
		// numbering. Colours and vectors use three slots, floats and ints one: with one linked
		// colour at 0 to 2, the next value lands in slot 3.
		for (ShaderInput* in : node->inputs)
			if (in->link) compiler.stack_assign(in->link);
		node->compile(compiler);
		Words words;
		// pass_nodes starts empty for this compiler, so the copy holds the words of this one node.
		for (const int4& w : compiler.pass_nodes) words.push_back({w.x, w.y, w.z, w.w});
		return words;
	}
};

// Turns words into text for a failure message, with float constants shown as their integer bits.
std::string show(const Words& words)
{
	std::string s;
	for (const Word& w : words)
		s += "(" + std::to_string(w[0]) + ", " + std::to_string(w[1]) + ", " + std::to_string(w[2]) + ", " +
		     std::to_string(w[3]) + ") ";
	return s;
}

// 255 in a slot position means that no stack slot is given, for example for an unlinked normal or
// an output without a reader.
const int N = 255;
// Sets the closure weight straight from the constant colour 0.8, the default of many closures. A
// linked colour needs a word that reads the stack instead, as {5, 0, 0, 0} in the linked diffuse
// row.
const Word W8 = {4, B(0.8f), B(0.8f), B(0.8f)};
// The last word of a closure without extra slots. Its first place is the normal, as the linked
// diffuse row shows with {3, N, N, N}.
const Word NONE4 = {N, N, N, N};
// A vector constant takes two words: the first names the slot, the second carries the three
// floats. For zero written to slot 0 both look like this, hence the pairs; for another slot just
// the second one does, as after {16, 3, 0, 0}.
const Word ZERO_COLOR = {16, 0, 0, 0};

// Compiles a node per row and compares its words one by one, then wraps them as a small program
// for the kernel's check. The numbers are what the kernel reads, so a changed slot order or option
// number shows up here.
TEST_F(ShaderNodeWordsTest, GoldenWordTable)
{
	const WordCase cases[] = {
	    /* output and closure mixing */
	    {"output, surface pass", [](ShaderGraph& g) { return g.output(); }, {}, SHADER_SURFACE, false},
	    {"output, displacement unlinked", [](ShaderGraph& g) { return g.output(); }, {}, SHADER_DISPLACEMENT, false},
	    {"output, displacement linked",
	     [](ShaderGraph& g) {
		     // The linked value takes slot 0, which is the 0 after 32 in the expected word.
		     // Without a link the displacement pass emits nothing.
		     g.connect(add<ValueNode>(g)->output("Value"), g.output()->input("Displacement"));
		     return g.output();
	     },
	     {{32, 0, 0, 0}}, SHADER_DISPLACEMENT, false},
	    {"add closure", [](ShaderGraph& g) { return add<AddClosureNode>(g); }, {}, SHADER_SURFACE, false},
	    {"mix closure", [](ShaderGraph& g) { return add<MixClosureNode>(g); }, {}, SHADER_SURFACE, false},
	    {"mix closure weight", [](ShaderGraph& g) { return add<MixClosureWeightNode>(g); },
	     {{15, B(1), 0, 0}, {15, B(1), 1, 0}, {6, P(0, 1, 2, 3), 0, 0}}, SHADER_SURFACE, false},
	    /* conversion and normal */
	    {"convert colour to float",
	     [](ShaderGraph& g) {
		     // The colour constant fills slots 0 to 2, so the float goes to slot 3: {19, 2, 0, 3}
		     // is conversion 2 from slot 0 to slot 3.
		     ConvertNode* n = static_cast<ConvertNode*>(g.add(new ConvertNode(SOCKET_COLOR, SOCKET_FLOAT)));
		     n->inputs[0]->value = make_float3(0.1f, 0.2f, 0.3f);
		     return n;
	     },
	     {{16, 0, 0, 0}, {16, B(0.1f), B(0.2f), B(0.3f)}, {19, 2, 0, 3}}, SHADER_SURFACE, false},
	    {"convert float to int",
	     [](ShaderGraph& g) {
		     // The constant is still written as float bits, because the input is a float; the
		     // conversion word does the change to int. The result takes slot 1.
		     ConvertNode* n = static_cast<ConvertNode*>(g.add(new ConvertNode(SOCKET_FLOAT, SOCKET_INT)));
		     n->inputs[0]->value.x = 2.5f;
		     return n;
	     },
	     {{15, B(2.5f), 0, 0}, {19, 1, 0, 1}}, SHADER_SURFACE, false},
	    {"convert float to vector", [](ShaderGraph& g) { return g.add(new ConvertNode(SOCKET_FLOAT, SOCKET_VECTOR)); },
	     {{15, B(0), 0, 0}, {19, 0, 0, 1}}, SHADER_SURFACE, false},
	    {"convert int to float", [](ShaderGraph& g) { return g.add(new ConvertNode(SOCKET_INT, SOCKET_FLOAT)); },
	     {{15, 0, 0, 0}, {19, 6, 0, 1}}, SHADER_SURFACE, false},
	    {"convert int 3.7 to vector",
	     [](ShaderGraph& g) {
		     // An int input stores its value as a plain integer, not as float bits, so 3.7 is cut
		     // to 3 in the expected word.
		     ConvertNode* n = static_cast<ConvertNode*>(g.add(new ConvertNode(SOCKET_INT, SOCKET_VECTOR)));
		     n->inputs[0]->value.x = 3.7f;
		     return n;
	     },
	     {{15, 3, 0, 0}, {19, 10, 0, 1}}, SHADER_SURFACE, false},
	    {"convert int to colour", [](ShaderGraph& g) { return g.add(new ConvertNode(SOCKET_INT, SOCKET_COLOR)); },
	     {{15, 0, 0, 0}, {19, 10, 0, 1}}, SHADER_SURFACE, false},
	    {"convert colour to int", [](ShaderGraph& g) { return g.add(new ConvertNode(SOCKET_COLOR, SOCKET_INT)); },
	     {ZERO_COLOR, {16, 0, 0, 0}, {19, 3, 0, 3}}, SHADER_SURFACE, false},
	    {"convert point to float", [](ShaderGraph& g) { return g.add(new ConvertNode(SOCKET_POINT, SOCKET_FLOAT)); },
	     {ZERO_COLOR, {16, 0, 0, 0}, {19, 4, 0, 3}}, SHADER_SURFACE, false},
	    {"convert normal to int", [](ShaderGraph& g) { return g.add(new ConvertNode(SOCKET_NORMAL, SOCKET_INT)); },
	     {ZERO_COLOR, {16, 0, 0, 0}, {19, 5, 0, 3}}, SHADER_SURFACE, false},
	    {"convert colour to normal, linked",
	     [](ShaderGraph& g) {
		     // Colour and normal have the same layout, so a linked conversion between them needs
		     // no words.
		     ShaderNode* n = g.add(new ConvertNode(SOCKET_COLOR, SOCKET_NORMAL));
		     g.connect(add<ColorNode>(g)->output("Color"), n->inputs[0]);
		     return n;
	     },
	     {}, SHADER_SURFACE, false},
	    {"convert colour to normal, unlinked",
	     [](ShaderGraph& g) {
		     // Without a link there is no slot to pass on, so the constant is written once, into
		     // slots 0 to 2, and no conversion word follows.
		     ConvertNode* n = static_cast<ConvertNode*>(g.add(new ConvertNode(SOCKET_COLOR, SOCKET_NORMAL)));
		     n->inputs[0]->value = make_float3(0.1f, 0.2f, 0.3f);
		     return n;
	     },
	     {{16, 0, 0, 0}, {16, B(0.1f), B(0.2f), B(0.3f)}}, SHADER_SURFACE, false},
	    {"convert float to float, unlinked",
	     [](ShaderGraph& g) {
		     // The same rule for a float: one constant word and no conversion.
		     ConvertNode* n = static_cast<ConvertNode*>(g.add(new ConvertNode(SOCKET_FLOAT, SOCKET_FLOAT)));
		     n->inputs[0]->value.x = 2.5f;
		     return n;
	     },
	     {{15, B(2.5f), 0, 0}}, SHADER_SURFACE, false},
	    {"convert int to int, linked",
	     [](ShaderGraph& g) {
		     ShaderNode* n = g.add(new ConvertNode(SOCKET_INT, SOCKET_INT));
		     // Just a source for the link. It is not compiled itself; the helper merely gives its
		     // output a slot.
		     ShaderNode* src = g.add(new ConvertNode(SOCKET_FLOAT, SOCKET_INT));
		     g.connect(src->outputs[0], n->inputs[0]);
		     return n;
	     },
	     {}, SHADER_SURFACE, false},
	    {"normal", [](ShaderGraph& g) { return add<NormalNode>(g); },
	     {ZERO_COLOR, {16, 0, 0, 0}, {56, 0, 3, 6}, {0, 0, 1065353216, 0}}, SHADER_SURFACE, false},
	    /* closures */
	    {"diffuse", [](ShaderGraph& g) { return add<DiffuseBsdfNode>(g); },
	     {W8, {15, B(0), 0, 0}, {1, P(2, 0, N, N), B(0), 0}, NONE4}, SHADER_SURFACE, false},
	    {"diffuse, colour and normal linked",
	     [](ShaderGraph& g) {
		     // The two links come first: colour in slots 0 to 2 and normal in 3 to 5. The
		     // roughness constant therefore goes to 6, the closure word holds P(2, 6, N, N), and
		     // the last word starts with 3 for the normal.
		     DiffuseBsdfNode* n = add<DiffuseBsdfNode>(g);
		     g.connect(add<ColorNode>(g)->output("Color"), n->input("Color"));
		     g.connect(add<GeometryNode>(g)->output("Normal"), n->input("Normal"));
		     return n;
	     },
	     {{5, 0, 0, 0}, {15, B(0), 6, 0}, {1, P(2, 6, N, N), B(0), 0}, {3, N, N, N}}, SHADER_SURFACE, false},
	    {"glossy GGX", [](ShaderGraph& g) { return add<GlossyBsdfNode>(g); },
	     {W8, {15, B(0.2f), 0, 0}, {1, P(10, 0, N, N), B(0.2f), 0}, NONE4}, SHADER_SURFACE, false},
	    {"glossy Sharp",
	     [](ShaderGraph& g) {
		     GlossyBsdfNode* n = add<GlossyBsdfNode>(g);
		     // The sharp kind, 9, has no roughness, so the roughness constant is left out and its
		     // place in the packed word holds N.
		     n->distribution = ustring("Sharp");
		     return n;
	     },
	     {W8, {1, P(9, N, N, N), 0, 0}, NONE4}, SHADER_SURFACE, false},
	    {"glossy Phong",
	     [](ShaderGraph& g) {
		     GlossyBsdfNode* n = add<GlossyBsdfNode>(g);
		     // Compared with GGX just the kind changes, from 10 to 17; the roughness stays 0.2 as
		     // set.
		     n->distribution = ustring("Phong");
		     return n;
	     },
	     {W8, {15, B(0.2f), 0, 0}, {1, P(17, 0, N, N), B(0.2f), 0}, NONE4}, SHADER_SURFACE, false},
	    {"glossy unknown distribution",
	     [](ShaderGraph& g) {
		     GlossyBsdfNode* n = add<GlossyBsdfNode>(g);
		     // A name that is not in the option table ends as kind 0, with the roughness still
		     // written as for the known names.
		     n->distribution = ustring("Nope");
		     return n;
	     },
	     {W8, {15, B(0.2f), 0, 0}, {1, P(0, 0, N, N), B(0.2f), 0}, NONE4}, SHADER_SURFACE, false},
	    {"anisotropic GGX", [](ShaderGraph& g) { return add<AnisotropicBsdfNode>(g); },
	     {W8, {15, B(0), 0, 0}, {15, B(0.2f), 1, 0}, {15, B(0.5f), 2, 0}, {1, P(13, 1, 2, N), B(0.2f), B(0.5f)},
	      {N, N, 0, N}},
	     SHADER_SURFACE, false},
	    {"anisotropic Dravo, tangent linked",
	     [](ShaderGraph& g) {
		     AnisotropicBsdfNode* n = add<AnisotropicBsdfNode>(g);
		     n->distribution = ustring("Dravo");
		     // The tangent link takes slots 0 to 2 and pushes the three constants to 3, 4 and 5.
		     // In the last word the second place is the tangent slot, 0, and the third the
		     // constant in slot 3; the row above has N there for the missing tangent.
		     CombineXYZNode* t = add<CombineXYZNode>(g);
		     g.connect(t->output("Vector"), n->input("Tangent"));
		     return n;
	     },
	     {W8, {15, B(0), 3, 0}, {15, B(0.2f), 4, 0}, {15, B(0.5f), 5, 0}, {1, P(19, 4, 5, N), B(0.2f), B(0.5f)},
	      {N, 0, 3, N}},
	     SHADER_SURFACE, false},
	    {"glass Sharp", [](ShaderGraph& g) { return add<GlassBsdfNode>(g); },
	     {W8, {15, B(0.3f), 0, 0}, {1, P(31, N, 0, N), 0, B(0.3f)}, NONE4}, SHADER_SURFACE, false},
	    {"glass GGX",
	     [](ShaderGraph& g) {
		     GlassBsdfNode* n = add<GlassBsdfNode>(g);
		     // A rough kind needs one more constant than Sharp. The roughness takes slot 0 and
		     // moves the 0.3 constant from slot 0 to slot 1, and the packed word changes from
		     // P(31, N, 0, N) to P(30, 0, 1, N).
		     n->distribution = ustring("GGX");
		     return n;
	     },
	     {W8, {15, B(0), 0, 0}, {15, B(0.3f), 1, 0}, {1, P(30, 0, 1, N), B(0), B(0.3f)}, NONE4}, SHADER_SURFACE,
	     false},
	    {"refraction Sharp", [](ShaderGraph& g) { return add<RefractionBsdfNode>(g); },
	     {W8, {15, B(0.3f), 0, 0}, {1, P(26, N, 0, N), 0, B(0.3f)}, NONE4}, SHADER_SURFACE, false},
	    {"refraction Beckmann",
	     [](ShaderGraph& g) {
		     RefractionBsdfNode* n = add<RefractionBsdfNode>(g);
		     // Refraction follows the same pattern as glass: the sharp kind leaves the roughness
		     // place at N, and the rough one fills it and moves 0.3 to slot 1.
		     n->distribution = ustring("Beckmann");
		     return n;
	     },
	     {W8, {15, B(0), 0, 0}, {15, B(0.3f), 1, 0}, {1, P(27, 0, 1, N), B(0), B(0.3f)}, NONE4}, SHADER_SURFACE,
	     false},
	    {"toon Diffuse", [](ShaderGraph& g) { return add<ToonBsdfNode>(g); },
	     {W8, {15, B(0.5f), 0, 0}, {15, B(0), 1, 0}, {1, P(7, 0, 1, N), B(0.5f), B(0)}, NONE4}, SHADER_SURFACE,
	     false},
	    {"toon Glossy",
	     [](ShaderGraph& g) {
		     ToonBsdfNode* n = add<ToonBsdfNode>(g);
		     // The component picks the closure kind, 18 instead of 7; constants and slots are the
		     // same for both.
		     n->component = ustring("Glossy");
		     return n;
	     },
	     {W8, {15, B(0.5f), 0, 0}, {15, B(0), 1, 0}, {1, P(18, 0, 1, N), B(0.5f), B(0)}, NONE4}, SHADER_SURFACE,
	     false},
	    {"velvet", [](ShaderGraph& g) { return add<VelvetBsdfNode>(g); },
	     {W8, {15, B(1), 0, 0}, {1, P(16, 0, N, N), B(1), 0}, NONE4}, SHADER_SURFACE, false},
	    {"translucent", [](ShaderGraph& g) { return add<TranslucentBsdfNode>(g); },
	     {W8, {1, P(25, N, N, N), 0, 0}, NONE4}, SHADER_SURFACE, false},
	    {"transparent", [](ShaderGraph& g) { return add<TransparentBsdfNode>(g); },
	     {W8, {1, P(35, N, N, N), 0, 0}, NONE4}, SHADER_SURFACE, false},
	    {"hair Reflection", [](ShaderGraph& g) { return add<HairBsdfNode>(g); },
	     {W8, {15, B(0), 0, 0}, {15, B(0), 1, 0}, {15, B(0), 2, 0}, {1, P(23, 1, 2, N), B(0), B(0)}, {N, N, 0, N}},
	     SHADER_SURFACE, false},
	    {"hair Transmission",
	     [](ShaderGraph& g) {
		     HairBsdfNode* n = add<HairBsdfNode>(g);
		     // As with toon, the component changes the kind alone, here from 23 to 33.
		     n->component = ustring("Transmission");
		     return n;
	     },
	     {W8, {15, B(0), 0, 0}, {15, B(0), 1, 0}, {15, B(0), 2, 0}, {1, P(33, 1, 2, N), B(0), B(0)}, {N, N, 0, N}},
	     SHADER_SURFACE, false},
	    {"subsurface Cubic", [](ShaderGraph& g) { return add<SubsurfaceScatteringNode>(g); },
	     {W8, {16, 0, 0, 0}, {16, B(0.1f), B(0.1f), B(0.1f)}, {15, B(0), 3, 0}, {15, B(0.01f), 4, 0},
	      {15, B(1), 5, 0}, {1, P(36, 4, 5, N), B(0.01f), B(1)}, {N, N, 0, 3}},
	     SHADER_SURFACE, false},
	    {"subsurface Burley",
	     [](ShaderGraph& g) {
		     SubsurfaceScatteringNode* n = add<SubsurfaceScatteringNode>(g);
		     // This option is set as a closure number, not as a name. It goes into the lowest byte
		     // of the packed word, where 38 replaces 36; the constants stay as they are.
		     n->closure = 38;
		     return n;
	     },
	     {W8, {16, 0, 0, 0}, {16, B(0.1f), B(0.1f), B(0.1f)}, {15, B(0), 3, 0}, {15, B(0.01f), 4, 0},
	      {15, B(1), 5, 0}, {1, P(38, 4, 5, N), B(0.01f), B(1)}, {N, N, 0, 3}},
	     SHADER_SURFACE, false},
	    {"emission, constants", [](ShaderGraph& g) { return add<EmissionNode>(g); },
	     {{4, B(0.8f * 10.0f), B(0.8f * 10.0f), B(0.8f * 10.0f)}, {2, N, 0, 0}}, SHADER_SURFACE, false},
	    {"emission, colour linked",
	     [](ShaderGraph& g) {
		     EmissionNode* n = add<EmissionNode>(g);
		     // With a linked colour the strength cannot be folded in. The strength 10 goes to slot
		     // 3 and {24, 0, 3, 0} combines it with the colour in slot 0; the constant row instead
		     // writes 0.8 * 10 into the weight directly.
		     g.connect(add<ColorNode>(g)->output("Color"), n->input("Color"));
		     return n;
	     },
	     {{15, B(10), 3, 0}, {24, 0, 3, 0}, {2, N, 0, 0}}, SHADER_SURFACE, false},
	    {"background", [](ShaderGraph& g) { return add<BackgroundNode>(g); }, {W8, {3, N, 0, 0}}, SHADER_SURFACE,
	     false},
	    {"holdout", [](ShaderGraph& g) { return add<HoldoutNode>(g); }, {{4, B(1), B(1), B(1)}, {46, N, 0, 0}},
	     SHADER_SURFACE, false},
	    {"ambient occlusion", [](ShaderGraph& g) { return add<AmbientOcclusionNode>(g); }, {W8, {69, N, 0, 0}},
	     SHADER_SURFACE, false},
	    {"absorption volume", [](ShaderGraph& g) { return add<AbsorptionVolumeNode>(g); },
	     {W8, {15, B(1), 0, 0}, {48, P(44, 0, N, N), B(1), 0}}, SHADER_VOLUME, false},
	    {"scatter volume", [](ShaderGraph& g) { return add<ScatterVolumeNode>(g); },
	     {W8, {15, B(1), 0, 0}, {15, B(0), 1, 0}, {48, P(45, 0, 1, N), B(1), B(0)}}, SHADER_VOLUME, false},
	    /* geometry and light-path inputs */
	    {"geometry, nothing linked", [](ShaderGraph& g) { return add<GeometryNode>(g); }, {}, SHADER_SURFACE, false},
	    {"geometry, all linked",
	     [](ShaderGraph& g) {
		     GeometryNode* n = add<GeometryNode>(g);
		     // Outputs are written in their declared order. Six vectors take three slots each,
		     // from 0 to 17, then two floats take 18 and 19. The last word is an attribute read of
		     // id 21, which is pointiness.
		     for (ShaderOutput* out : n->outputs) sink(g, out);
		     return n;
	     },
	     {{12, 0, 0, 0}, {12, 1, 3, 0}, {12, 2, 6, 0}, {12, 4, 9, 0}, {12, 3, 12, 0}, {12, 5, 15, 0},
	      {14, 8, 18, 0}, {18, 21, 19, 0}},
	     SHADER_SURFACE, false},
	    {"geometry dx",
	     [](ShaderGraph& g) {
		     GeometryNode* n = add<GeometryNode>(g);
		     // The bump role picks another word kind: 33 instead of 12 for geometry and 43 instead
		     // of 18 for attributes. The backfacing word stays 14, so that value is not shifted.
		     n->bump_role = BUMP_DX;
		     sink(g, n->output("Normal"));
		     sink(g, n->output("Backfacing"));
		     sink(g, n->output("Pointiness"));
		     return n;
	     },
	     {{33, 1, 0, 0}, {14, 8, 3, 0}, {43, 21, 4, 0}}, SHADER_SURFACE, false},
	    {"geometry dy, volume pass",
	     [](ShaderGraph& g) {
		     GeometryNode* n = add<GeometryNode>(g);
		     n->bump_role = BUMP_DY;
		     sink(g, n->output("Position"));
		     // In the volume pass pointiness has no surface to be read from, so the slot is filled
		     // with the constant 0 instead of an attribute read.
		     sink(g, n->output("Pointiness"));
		     return n;
	     },
	     {{34, 0, 0, 0}, {15, B(0), 3, 0}}, SHADER_VOLUME, false},
	    {"texture coordinate, all linked",
	     [](ShaderGraph& g) {
		     TextureCoordinateNode* n = add<TextureCoordinateNode>(g);
		     // Generated and UV are read as mesh attributes 6 and 3, which shows in the two words
		     // of kind 18; the other outputs use kind 40. All are vectors, so the slots go up in
		     // steps of three.
		     for (ShaderOutput* out : n->outputs) sink(g, out);
		     return n;
	     },
	     {{18, 6, 0, 1}, {40, 0, 3, 0}, {18, 3, 6, 1}, {40, 1, 9, 0}, {40, 2, 12, 0}, {40, 3, 15, 0},
	      {40, 4, 18, 0}, {40, 8, 21, 0}},
	     SHADER_SURFACE, false},
	    {"texture coordinate, background",
	     [](ShaderGraph& g) {
		     TextureCoordinateNode* n = add<TextureCoordinateNode>(g);
		     // In the background there is no mesh, so Generated becomes the geometry word {12, 0,
		     // 0, 0}, the same one the Position output of the geometry node emits.
		     sink(g, n->output("Generated"));
		     sink(g, n->output("Reflection"));
		     return n;
	     },
	     {{12, 0, 0, 0}, {12, 3, 3, 0}}, SHADER_SURFACE, true},
	    {"texture coordinate, dupli, dx",
	     [](ShaderGraph& g) {
		     TextureCoordinateNode* n = add<TextureCoordinateNode>(g);
		     // The instancer's coordinates replace the mesh attributes: Generated becomes kind 5
		     // and UV kind 6, with no attribute read. The dx role turns word 40 into 41.
		     n->from_dupli = true;
		     n->bump_role = BUMP_DX;
		     sink(g, n->output("Generated"));
		     sink(g, n->output("UV"));
		     sink(g, n->output("DravoWindow"));
		     return n;
	     },
	     {{41, 5, 0, 0}, {41, 6, 3, 0}, {41, 8, 6, 0}}, SHADER_SURFACE, false},
	    {"texture coordinate, volume, dy",
	     [](ShaderGraph& g) {
		     TextureCoordinateNode* n = add<TextureCoordinateNode>(g);
		     // In a volume Generated is computed with kind 7 instead of read as an attribute, and
		     // the dy role gives word 42.
		     n->bump_role = BUMP_DY;
		     sink(g, n->output("Generated"));
		     return n;
	     },
	     {{42, 7, 0, 0}}, SHADER_VOLUME, false},
	    {"texture coordinate, object transform",
	     [](ShaderGraph& g) {
		     TextureCoordinateNode* n = add<TextureCoordinateNode>(g);
		     n->use_transform = true;
		     // The words hold the inverse: a scale of 2 comes out as 0.5 on the diagonal. The 1 at
		     // the end of the first word announces the four matrix rows after it, so a reader has
		     // to step over them.
		     n->ob_tfm = transform_scale(make_float3(2.0f, 2.0f, 2.0f));
		     sink(g, n->output("Object"));
		     return n;
	     },
	     {{40, 1, 0, 1}, {B(0.5f), 0, 0, 0}, {0, B(0.5f), 0, 0}, {0, 0, B(0.5f), 0}, {0, 0, 0, B(1)}},
	     SHADER_SURFACE, false},
	    {"uv map, default",
	     [](ShaderGraph& g) {
		     // With no attribute name the node falls back on the standard UV map, id 3.
		     UVMapNode* n = add<UVMapNode>(g);
		     sink(g, n->output("UV"));
		     return n;
	     },
	     {{18, 3, 0, 1}}, SHADER_SURFACE, false},
	    {"uv map, named",
	     [](ShaderGraph& g) {
		     UVMapNode* n = add<UVMapNode>(g);
		     // This name is not a standard one, so it gets the first free id of the new manager,
		     // 22.
		     n->attribute = ustring("UVMap.001");
		     sink(g, n->output("UV"));
		     return n;
	     },
	     {{18, 22, 0, 1}}, SHADER_SURFACE, false},
	    {"uv map, dupli",
	     [](ShaderGraph& g) {
		     UVMapNode* n = add<UVMapNode>(g);
		     // The instancer's UV needs no attribute; it uses the same kind, 6, as the texture
		     // coordinate node.
		     n->from_dupli = true;
		     sink(g, n->output("UV"));
		     return n;
	     },
	     {{40, 6, 0, 0}}, SHADER_SURFACE, false},
	    {"uv map, unlinked", [](ShaderGraph& g) { return add<UVMapNode>(g); }, {}, SHADER_SURFACE, false},
	    {"light path",
	     [](ShaderGraph& g) {
		     LightPathNode* n = add<LightPathNode>(g);
		     // Just the linked outputs get words. Their kinds are fixed, here 7, 9 and 12, while
		     // the slots 0, 1 and 2 are handed out in sequence.
		     sink(g, n->output("Is Volume Scatter Ray"));
		     sink(g, n->output("Ray Length"));
		     sink(g, n->output("Transmission Depth"));
		     return n;
	     },
	     {{14, 7, 0, 0}, {14, 9, 1, 0}, {14, 12, 2, 0}}, SHADER_SURFACE, false},
	    {"light falloff",
	     [](ShaderGraph& g) {
		     LightFalloffNode* n = add<LightFalloffNode>(g);
		     // Strength 100 and smooth 0 are written once, to slots 0 and 1, and shared by both
		     // words. The packed bytes add the result slot: 2 for Linear and 3 for Constant.
		     sink(g, n->output("Linear"));
		     sink(g, n->output("Constant"));
		     return n;
	     },
	     {{15, B(100), 0, 0}, {15, B(0), 1, 0}, {64, 1, P(0, 1, 2), 0}, {64, 2, P(0, 1, 3), 0}}, SHADER_SURFACE,
	     false},
	    {"object info",
	     [](ShaderGraph& g) {
		     ObjectInfoNode* n = add<ObjectInfoNode>(g);
		     // Location is a vector in slots 0 to 2, so Random comes next in slot 3.
		     sink(g, n->output("Location"));
		     sink(g, n->output("Random"));
		     return n;
	     },
	     {{65, 0, 0, 0}, {65, 3, 3, 0}}, SHADER_SURFACE, false},
	    {"particle info",
	     [](ShaderGraph& g) {
		     ParticleInfoNode* n = add<ParticleInfoNode>(g);
		     // Size is a float and uses one slot, which is why the vector after it starts at 1.
		     sink(g, n->output("Size"));
		     sink(g, n->output("Angular Velocity"));
		     return n;
	     },
	     {{66, 5, 0, 0}, {66, 7, 1, 0}}, SHADER_SURFACE, false},
	    {"hair info",
	     [](ShaderGraph& g) {
		     HairInfoNode* n = add<HairInfoNode>(g);
		     // One of the outputs is read as attribute 13 by word 18; the rest come from word 72
		     // with their own kind numbers.
		     for (ShaderOutput* out : n->outputs) sink(g, out);
		     return n;
	     },
	     {{72, 0, 0, 0}, {18, 13, 1, 0}, {72, 2, 2, 0}, {72, 3, 3, 0}}, SHADER_SURFACE, false},
	    /* values and colours */
	    {"value, unlinked",
	     [](ShaderGraph& g) {
		     ValueNode* n = add<ValueNode>(g);
		     // A value node writes its constant even when nothing reads it, unlike the colour node
		     // in the next row.
		     n->value = 0.25f;
		     return n;
	     },
	     {{15, B(0.25f), 0, 0}}, SHADER_SURFACE, false},
	    {"colour, unlinked", [](ShaderGraph& g) { return add<ColorNode>(g); }, {}, SHADER_SURFACE, false},
	    {"colour, linked",
	     [](ShaderGraph& g) {
		     ColorNode* n = add<ColorNode>(g);
		     n->value = make_float3(0.1f, 0.2f, 0.3f);
		     // The reader is what makes this node emit its two words; without one the result is
		     // empty.
		     sink(g, n->output("Color"));
		     return n;
	     },
	     {{16, 0, 0, 0}, {16, B(0.1f), B(0.2f), B(0.3f)}}, SHADER_SURFACE, false},
	    {"invert", [](ShaderGraph& g) { return add<InvertNode>(g); },
	     {{15, B(1), 0, 0}, {16, 1, 0, 0}, ZERO_COLOR, {55, 0, 1, 4}}, SHADER_SURFACE, false},
	    {"mix", [](ShaderGraph& g) { return add<MixNode>(g); },
	     {{15, B(0.5f), 0, 0}, {16, 1, 0, 0}, ZERO_COLOR, {16, 4, 0, 0}, ZERO_COLOR, {17, 0, 1, 4}, {17, 0, 7, 0}},
	     SHADER_SURFACE, false},
	    {"mix, Screen clamped",
	     [](ShaderGraph& g) {
		     MixNode* n = add<MixNode>(g);
		     n->type = ustring("Screen");
		     // Clamping adds a second pair of words, with operation 35, that reads the result from
		     // slot 7 and writes it back to slot 7, so the clamp must follow the blend.
		     n->use_clamp = true;
		     return n;
	     },
	     {{15, B(0.5f), 0, 0}, {16, 1, 0, 0}, ZERO_COLOR, {16, 4, 0, 0}, ZERO_COLOR, {17, 0, 1, 4}, {17, 4, 7, 0},
	      {17, 0, 7, 0}, {17, 35, 7, 0}},
	     SHADER_SURFACE, false},
	    {"combine rgb", [](ShaderGraph& g) { return add<CombineRGBNode>(g); },
	     {{15, 0, 0, 0}, {50, 0, 0, 1}, {15, 0, 4, 0}, {50, 4, 1, 1}, {15, 0, 5, 0}, {50, 5, 2, 1}}, SHADER_SURFACE,
	     false},
	    {"combine xyz", [](ShaderGraph& g) { return add<CombineXYZNode>(g); },
	     {{15, 0, 0, 0}, {50, 0, 0, 1}, {15, 0, 4, 0}, {50, 4, 1, 1}, {15, 0, 5, 0}, {50, 5, 2, 1}}, SHADER_SURFACE,
	     false},
	    {"combine hsv", [](ShaderGraph& g) { return add<CombineHSVNode>(g); },
	     {{15, 0, 0, 0}, {15, 0, 1, 0}, {15, 0, 2, 0}, {52, 0, 1, 2}, {52, 3, 0, 0}}, SHADER_SURFACE, false},
	    {"gamma", [](ShaderGraph& g) { return add<GammaNode>(g); },
	     {{15, 0, 0, 0}, {16, 1, 0, 0}, ZERO_COLOR, {57, 0, 1, 4}}, SHADER_SURFACE, false},
	    {"brightness", [](ShaderGraph& g) { return add<BrightContrastNode>(g); },
	     {ZERO_COLOR, ZERO_COLOR, {15, 0, 6, 0}, {15, 0, 7, 0}, {59, 0, 3, P(6, 7)}}, SHADER_SURFACE, false},
	    {"separate rgb", [](ShaderGraph& g) { return add<SeparateRGBNode>(g); },
	     {ZERO_COLOR, ZERO_COLOR, {49, 0, 0, 3}, {49, 0, 1, 4}, {49, 0, 2, 5}}, SHADER_SURFACE, false},
	    {"separate xyz", [](ShaderGraph& g) { return add<SeparateXYZNode>(g); },
	     {ZERO_COLOR, ZERO_COLOR, {49, 0, 0, 3}, {49, 0, 1, 4}, {49, 0, 2, 5}}, SHADER_SURFACE, false},
	    {"separate hsv", [](ShaderGraph& g) { return add<SeparateHSVNode>(g); },
	     {ZERO_COLOR, ZERO_COLOR, {51, 0, 3, 4}, {51, 5, 0, 0}}, SHADER_SURFACE, false},
	    {"hsv", [](ShaderGraph& g) { return add<HSVNode>(g); },
	     {ZERO_COLOR, ZERO_COLOR, {15, 0, 3, 0}, {15, 0, 7, 0}, {15, 0, 8, 0}, {15, 0, 9, 0},
	      {53, P(0, 3, 4), P(7, 8, 9), 0}},
	     SHADER_SURFACE, false},
	    {"rgb curves",
	     [](ShaderGraph& g) {
		     RGBCurvesNode* n = add<RGBCurvesNode>(g);
		     // resize returns the start of the storage, so the entries can be filled in at once.
		     // The table follows the curve word: a word with the count 3, then one word per entry
		     // with 1 in its fourth place.
		     float3* r = n->ramp.resize(3);
		     r[0] = make_float3(0, 0, 0);
		     r[1] = make_float3(0.5f, 0.5f, 0.5f);
		     r[2] = make_float3(1, 1, 1);
		     // The range of the curve travels in the curve word as float bits, here B(0) and B(2),
		     // so the table length does not depend on it.
		     n->max_x = 2.0f;
		     return n;
	     },
	     {{15, 0, 0, 0}, {16, 1, 0, 0}, ZERO_COLOR, {61, P(0, 1, 4), B(0), B(2)}, {3, 0, 0, 0}, {0, 0, 0, B(1)},
	      {B(0.5f), B(0.5f), B(0.5f), B(1)}, {B(1), B(1), B(1), B(1)}},
	     SHADER_SURFACE, false},
	    {"vector curves",
	     [](ShaderGraph& g) {
		     VectorCurvesNode* n = add<VectorCurvesNode>(g);
		     // A table of one entry: the count word says 1 and one entry follows. The word kind is
		     // 62 where the RGB curves use 61, and the range ends at its default, 1.
		     n->ramp.resize(1)[0] = make_float3(1, 2, 3);
		     return n;
	     },
	     {{15, 0, 0, 0}, {16, 1, 0, 0}, ZERO_COLOR, {62, P(0, 1, 4), B(0), B(1)}, {1, 0, 0, 0},
	      {B(1), B(2), B(3), B(1)}},
	     SHADER_SURFACE, false},
	    {"rgb curves, empty table, linked",
	     [](ShaderGraph& g) {
		     RGBCurvesNode* n = add<RGBCurvesNode>(g);
		     // With an empty table there is no curve to evaluate. The output is read, so its slots
		     // must still be filled, and zero is written to 0 to 2.
		     sink(g, n->output("Color"));
		     return n;
	     },
	     {ZERO_COLOR, ZERO_COLOR}, SHADER_SURFACE, false},
	    {"rgb curves, empty table, unlinked", [](ShaderGraph& g) { return add<RGBCurvesNode>(g); }, {},
	     SHADER_SURFACE, false},
	    {"rgb ramp",
	     [](ShaderGraph& g) {
		     RGBRampNode* n = add<RGBRampNode>(g);
		     // Colour and alpha come from two tables but share one word per entry, so the second
		     // entry reads 1, 0.5, 0.25, 0.5. The two must be equally long for that.
		     float3* c = n->ramp_color.resize(2);
		     float* a = n->ramp_alpha.resize(2);
		     c[0] = make_float3(0, 0, 0);
		     c[1] = make_float3(1, 0.5f, 0.25f);
		     a[0] = 1.0f;
		     a[1] = 0.5f;
		     n->ramp_interpolate = false;
		     // The alpha output has no reader, so its byte in P(0, 1, N) is N, while the colour
		     // goes to slot 1.
		     sink(g, n->output("Color"));
		     return n;
	     },
	     {{15, 0, 0, 0}, {60, P(0, 1, N), 0, 0}, {2, 0, 0, 0}, {0, 0, 0, B(1)}, {B(1), B(0.5f), B(0.25f), B(0.5f)}},
	     SHADER_SURFACE, false},
	    {"rgb ramp, tables of unequal length",
	     [](ShaderGraph& g) {
		     RGBRampNode* n = add<RGBRampNode>(g);
		     // Four colours and three alphas cannot be paired, so no table is written. Both linked
		     // outputs get zeros instead, the colour in slots 0 to 2 and alpha in slot 3.
		     n->ramp_color.resize(4);
		     n->ramp_alpha.resize(3);
		     sink(g, n->output("Color"));
		     sink(g, n->output("Alpha"));
		     return n;
	     },
	     {ZERO_COLOR, ZERO_COLOR, {15, 0, 3, 0}}, SHADER_SURFACE, false},
	    {"wavelength", [](ShaderGraph& g) { return add<WavelengthNode>(g); }, {{15, B(500), 0, 0}, {22, 0, 1, 0}},
	     SHADER_SURFACE, false},
	    {"blackbody", [](ShaderGraph& g) { return add<BlackbodyNode>(g); }, {{15, B(1200), 0, 0}, {23, 0, 1, 0}},
	     SHADER_SURFACE, false},
	    /* math */
	    {"math Add", [](ShaderGraph& g) { return add<MathNode>(g); },
	     {{15, 0, 0, 0}, {15, 0, 1, 0}, {36, 0, 0, 1}, {36, 2, 0, 0}}, SHADER_SURFACE, false},
	    {"math Power clamped",
	     [](ShaderGraph& g) {
		     MathNode* n = add<MathNode>(g);
		     n->type = ustring("Power");
		     // The clamp is one more math operation, 28, whose input and output are both slot 2.
		     // It comes after Power, operation 10, has written that slot.
		     n->use_clamp = true;
		     return n;
	     },
	     {{15, 0, 0, 0}, {15, 0, 1, 0}, {36, 10, 0, 1}, {36, 2, 0, 0}, {36, 28, 2, 0}, {36, 2, 0, 0}},
	     SHADER_SURFACE, false},
	    {"vector math Cross Product",
	     [](ShaderGraph& g) {
		     VectorMathNode* n = add<VectorMathNode>(g);
		     // The operation goes into the first word as 4. The second word holds both result
		     // slots, 6 for the float and 7 for the vector, after the inputs at 0 to 2 and 3 to 5.
		     n->type = ustring("Cross Product");
		     return n;
	     },
	     {ZERO_COLOR, ZERO_COLOR, {16, 3, 0, 0}, ZERO_COLOR, {37, 4, 0, 3}, {37, 6, 7, 0}}, SHADER_SURFACE, false},
	    {"vector transform", [](ShaderGraph& g) { return add<VectorTransformNode>(g); },
	     {ZERO_COLOR, ZERO_COLOR, {38, P(0, 0, 1), P(0, 3), 0}}, SHADER_SURFACE, false},
	    {"vector transform, normal camera to world",
	     [](ShaderGraph& g) {
		     VectorTransformNode* n = add<VectorTransformNode>(g);
		     // All three options differ from the defaults: the packed bytes change from 0, 0, 1 to
		     // 2, 2, 0, in the order type, from, to.
		     n->type = ustring("Normal");
		     n->convert_from = ustring("camera");
		     n->convert_to = ustring("world");
		     return n;
	     },
	     {ZERO_COLOR, ZERO_COLOR, {38, P(2, 2, 0), P(0, 3), 0}}, SHADER_SURFACE, false},
	    /* surface detail */
	    {"bump", [](ShaderGraph& g) { return add<BumpNode>(g); },
	     {{15, B(0.1f), 0, 0}, {15, 0, 1, 0}, {15, 0, 2, 0}, {15, 0, 3, 0}, {15, B(1), 4, 0},
	      {35, P(N, 0, 0), P(1, 2, 3, 4), 5}},
	     SHADER_SURFACE, false},
	    {"bump, inverted",
	     [](ShaderGraph& g) {
		     BumpNode* n = add<BumpNode>(g);
		     // Inverting changes just the third packed byte from 0 to 1; no constant is touched.
		     n->invert = true;
		     return n;
	     },
	     {{15, B(0.1f), 0, 0}, {15, 0, 1, 0}, {15, 0, 2, 0}, {15, 0, 3, 0}, {15, B(1), 4, 0},
	      {35, P(N, 0, 1), P(1, 2, 3, 4), 5}},
	     SHADER_SURFACE, false},
	    {"set normal", [](ShaderGraph& g) { return add<SetNormalNode>(g); }, {ZERO_COLOR, ZERO_COLOR, {68, 0, 3, 0}},
	     SHADER_SURFACE, false},
	    {"normal map, Tangent", [](ShaderGraph& g) { return add<NormalMapNode>(g); },
	     {ZERO_COLOR, ZERO_COLOR, {15, B(1), 3, 0}, {71, P(0, 3, 4, 0), 4, 5}}, SHADER_SURFACE, false},
	    {"normal map, Object",
	     [](ShaderGraph& g) {
		     NormalMapNode* n = add<NormalMapNode>(g);
		     // The space is the fourth packed byte, 1 here. Object space needs no tangent, so both
		     // attribute places are 0 instead of the 4 and 5 of the Tangent row.
		     n->space = ustring("Object");
		     return n;
	     },
	     {ZERO_COLOR, ZERO_COLOR, {15, B(1), 3, 0}, {71, P(0, 3, 4, 1), 0, 0}}, SHADER_SURFACE, false},
	    {"normal map, World",
	     [](ShaderGraph& g) {
		     NormalMapNode* n = add<NormalMapNode>(g);
		     // World space is handled like Object but with space byte 2.
		     n->space = ustring("World");
		     return n;
	     },
	     {ZERO_COLOR, ZERO_COLOR, {15, B(1), 3, 0}, {71, P(0, 3, 4, 2), 0, 0}}, SHADER_SURFACE, false},
	    {"normal map, Gradient Bump on a named map",
	     [](ShaderGraph& g) {
		     NormalMapNode* n = add<NormalMapNode>(g);
		     // This space needs the tangent and its sign, and a named map gives each an id of its
		     // own: 22 for the tangent and 23 for the sign.
		     n->space = ustring("Gradient Bump");
		     n->attribute = ustring("UVMap");
		     return n;
	     },
	     {ZERO_COLOR, ZERO_COLOR, {15, B(1), 3, 0}, {71, P(0, 3, 4, 5), 22, 23}}, SHADER_SURFACE, false},
	    {"tangent, Radial", [](ShaderGraph& g) { return add<TangentNode>(g); }, {{70, P(0, 0, 0), 6, 0}},
	     SHADER_SURFACE, false},
	    {"tangent, UV Map on Z",
	     [](ShaderGraph& g) {
		     TangentNode* n = add<TangentNode>(g);
		     // With a UV map the tangent is read as attribute 4, where the Radial row reads 6, the
		     // id of the generated coordinates.
		     n->direction_type = ustring("UV Map");
		     n->axis = ustring("Z");
		     return n;
	     },
	     {{70, P(0, 1, 2), 4, 0}}, SHADER_SURFACE, false},
	    {"attribute, standard name",
	     [](ShaderGraph& g) {
		     AttributeNode* n = add<AttributeNode>(g);
		     // "uv" is recognised as a standard attribute and gives id 3, not 22. The last place
		     // tells the type: 1 for the vector read behind Color, 0 for the float read behind
		     // Fac.
		     n->attribute = ustring("uv");
		     sink(g, n->output("Color"));
		     sink(g, n->output("Fac"));
		     return n;
	     },
	     {{18, 3, 0, 1}, {18, 3, 3, 0}}, SHADER_SURFACE, false},
	    {"attribute, named, dy",
	     [](ShaderGraph& g) {
		     AttributeNode* n = add<AttributeNode>(g);
		     n->attribute = ustring("dirt");
		     // The dy role uses word 44 where the plain read uses 18; the id is still the first
		     // named one.
		     n->bump_role = BUMP_DY;
		     sink(g, n->output("Vector"));
		     return n;
	     },
	     {{44, 22, 0, 1}}, SHADER_SURFACE, false},
	    {"attribute, dx",
	     [](ShaderGraph& g) {
		     AttributeNode* n = add<AttributeNode>(g);
		     n->bump_role = BUMP_DX;
		     // "N" is also a standard name and gives id 1. Reading just Fac leaves one float word.
		     n->attribute = ustring("N");
		     sink(g, n->output("Fac"));
		     return n;
	     },
	     {{43, 1, 0, 0}}, SHADER_SURFACE, false},
	    {"attribute, unlinked", [](ShaderGraph& g) { return add<AttributeNode>(g); }, {}, SHADER_SURFACE, false},
	    {"camera", [](ShaderGraph& g) { return add<CameraNode>(g); }, {{54, 0, 3, 4}}, SHADER_SURFACE, false},
	    {"fresnel", [](ShaderGraph& g) { return add<FresnelNode>(g); },
	     {{15, B(1.45f), 0, 0}, {20, 0, B(1.45f), P(N, 1)}}, SHADER_SURFACE, false},
	    {"layer weight, facing only",
	     [](ShaderGraph& g) {
		     LayerWeightNode* n = add<LayerWeightNode>(g);
		     // The blend is unlinked, so its slot is N and the constant 0.5 is carried inside the
		     // word. One word is emitted per linked output.
		     sink(g, n->output("Facing"));
		     return n;
	     },
	     {{47, N, B(0.5f), P(1, N, 0)}}, SHADER_SURFACE, false},
	    {"layer weight, both, blend linked",
	     [](ShaderGraph& g) {
		     LayerWeightNode* n = add<LayerWeightNode>(g);
		     // The linked blend takes slot 0, which replaces N in both words. Its default 0.5
		     // stays in the word, and the results follow in slots 1 and 2.
		     g.connect(add<ValueNode>(g)->output("Value"), n->input("Blend"));
		     sink(g, n->output("Fresnel"));
		     sink(g, n->output("Facing"));
		     return n;
	     },
	     {{47, 0, B(0.5f), P(0, N, 1)}, {47, 0, B(0.5f), P(1, N, 2)}}, SHADER_SURFACE, false},
	    {"wireframe, centre", [](ShaderGraph& g) {
		     WireframeNode* n = add<WireframeNode>(g);
		     // The centre role packs as 0, the same byte as for no pixel size, so the row ends in
		     // P(0, 0).
		     n->bump_role = BUMP_CENTER;
		     return n;
	     },
	     {{15, B(0.01f), 0, 0}, {21, 0, 1, P(0, 0)}}, SHADER_SURFACE, false},
	    {"wireframe, pixel size, dy",
	     [](ShaderGraph& g) {
		     WireframeNode* n = add<WireframeNode>(g);
		     // The pixel-size option is the first packed byte, 1, and the dy role the second, 2.
		     n->use_pixel_size = true;
		     n->bump_role = BUMP_DY;
		     return n;
	     },
	     {{15, B(0.01f), 0, 0}, {21, 0, 1, P(1, 2)}}, SHADER_SURFACE, false},
	    {"osl script",
	     [](ShaderGraph& g) {
		     OSLScriptNode* n = add<OSLScriptNode>(g);
		     // This compiler emits no words for a script node, so a path that does not exist does
		     // no harm to the row.
		     n->script_file = "/nonexistent/never-opened.osl";
		     return n;
	     },
	     {}, SHADER_SURFACE, false},
	};
	for (const WordCase& c : cases) {
		// Each row gets a new graph, and it has to live until the words are compiled because the
		// node belongs to it.
		ShaderGraph graph;
		ShaderNode* node = c.build(graph);
		Words words = compile(node, c.type, c.background);
		EXPECT_EQ(words, c.words) << c.what << "\n  got:      " << show(words) << "\n  expected: " << show(c.words);

		/* the kernel's program check accepts the words as one shader's
		 * section: two entry words, the words, the end word. Closure kind 0
		 * (an option name no table holds) passes: the kernel makes no
		 * closure of it. It refuses an anisotropic closure without a
		 * tangent (finalisation always links the tangent's default). */
		const std::string what = c.what;
		const bool refused = what == "anisotropic GGX";
		// The two entry words both point to index 2, which is the first word after them, so the
		// node's words start exactly there.
		std::vector<uint4> program = {{31, 2, 2, 2}, {31, 2, 2, 2}};
		// The words are cast from int to uint, which keeps the bits of negative numbers such as
		// packed bytes with N on top.
		for (const Word& w : words) program.push_back({(uint)w[0], (uint)w[1], (uint)w[2], (uint)w[3]});
		program.push_back({0, 0, 0, 0});
		const char* error = nullptr;
		// The error pointer stays null when the check sets nothing, so the message tests it before
		// printing.
		EXPECT_EQ(svm_validate_program(program.data(), program.size(), 1, &error), !refused)
		    << c.what << ": " << (error ? error : "");
	}
}

TEST_F(ShaderNodeWordsTest, ClosureWordCarriesTheMixWeightOffset)
{
	ShaderGraph graph;
	EmissionNode* emission = add<EmissionNode>(graph);
	SVMCompiler compiler(&manager, nullptr);
	// A set offset must replace N in the place of the closure word that holds the mix weight slot;
	// other rows leave it at its default.
	compiler.mix_weight_offset = 7;
	emission->compile(compiler);
	ASSERT_EQ(compiler.pass_nodes.size(), 2u);
	EXPECT_EQ(compiler.pass_nodes[1].y, 7);

	DiffuseBsdfNode* diffuse = add<DiffuseBsdfNode>(graph);
	diffuse->compile(compiler);
	// The compiler keeps adding to the same list, so the diffuse words are found from the end: the
	// last one holds the normal and the one before it is the closure word.
	const int4& closure_word = compiler.pass_nodes[compiler.pass_nodes.size() - 2];
	// In a packed closure word the offset is the top byte, while the emission word above carries
	// it as a plain number in its second place.
	EXPECT_EQ((uint)closure_word.y >> 24, 7u);
}

/* Closure options */

class ShaderClosureTest : public ::testing::Test {
protected:
	// A new scene per test, so the integrator setting that one test changes does not affect
	// another.
	void SetUp() override { scene.reset(new Scene(SceneParams(), DeviceInfo())); }
	std::unique_ptr<Scene> scene;
};

TEST_F(ShaderClosureTest, SharpDistributionSwitch)
{
	ShaderGraph graph;
	GlossyBsdfNode* glossy = add<GlossyBsdfNode>(graph);
	// The roughness is so close to 0 that a rough closure would act as a sharp one. As the choice
	// also depends on filter_glossy, the node reports an integrator dependency.
	glossy->input("Roughness")->value.x = 1e-4f;
	EXPECT_TRUE(glossy->has_integrator_dependency());

	scene->integrator->filter_glossy = 0.0f;
	// With no glossy filter the node is switched to Sharp, both by name and by closure number. The
	// old name is kept in distribution_orig.
	glossy->simplify_settings(scene.get());
	EXPECT_EQ(glossy->distribution, ustring("Sharp"));
	EXPECT_EQ(glossy->closure, 9);
	EXPECT_EQ(glossy->distribution_orig, ustring("GGX"));

	scene->integrator->filter_glossy = 1.0f;
	// The second run must bring GGX back once the filter is on, which works because the original
	// name was kept. Without that the switch could not be undone.
	glossy->simplify_settings(scene.get());
	EXPECT_EQ(glossy->distribution, ustring("GGX"));
	EXPECT_EQ(glossy->closure, 10);

	/* rough enough, or linked: no switch */
	scene->integrator->filter_glossy = 0.0f;
	RefractionBsdfNode* refraction = add<RefractionBsdfNode>(graph);
	// A roughness of 0.2 is far from 0, so the filter setting plays no part and the closure stays
	// 28.
	refraction->distribution = ustring("GGX");
	refraction->input("Roughness")->value.x = 0.2f;
	EXPECT_FALSE(refraction->has_integrator_dependency());
	refraction->simplify_settings(scene.get());
	EXPECT_EQ(refraction->closure, 28);

	GlassBsdfNode* glass = add<GlassBsdfNode>(graph);
	glass->distribution = ustring("Beckmann");
	// The value behind a link is not known when the settings are simplified, so the distribution
	// is left alone whatever the constant says.
	graph.connect(add<ValueNode>(graph)->output("Value"), glass->input("Roughness"));
	EXPECT_FALSE(glass->has_integrator_dependency());
	glass->simplify_settings(scene.get());
	EXPECT_EQ(glass->closure, 29);
}

TEST_F(ShaderClosureTest, ClosureQueriesOfTheNodes)
{
	ShaderGraph graph;
	SubsurfaceScatteringNode* sss = add<SubsurfaceScatteringNode>(graph);
	EXPECT_NE(sss->output("BSSRDF"), nullptr);
	EXPECT_TRUE(sss->has_surface_bssrdf());
	EXPECT_FALSE(sss->has_bssrdf_bump());
	// A link from the geometry node just passes on the ordinary normal, so it does not count as
	// bump. The normal node below does change it.
	graph.connect(add<GeometryNode>(graph)->output("Normal"), sss->input("Normal"));
	EXPECT_FALSE(sss->has_bssrdf_bump());
	// The input is freed before it gets its second source.
	graph.disconnect(sss->input("Normal"));
	graph.connect(add<NormalNode>(graph)->output("Normal"), sss->input("Normal"));
	EXPECT_TRUE(sss->has_bssrdf_bump());

	DiffuseBsdfNode d1, d2;
	// Two default diffuse nodes are still reported as different, so deduplication does not merge
	// them.
	EXPECT_FALSE(d1.equals(&d2));
	ScatterVolumeNode v;
	EXPECT_EQ(v.get_feature(), FEATURE_VOLUME);
	// A bump role adds FEATURE_BUMP to whatever the node asks for by itself.
	v.bump_role = BUMP_DX;
	EXPECT_EQ(v.get_feature(), FEATURE_VOLUME | FEATURE_BUMP);
	HairInfoNode hair;
	EXPECT_EQ(hair.get_feature(), FEATURE_HAIR);
	BumpNode bump;
	EXPECT_EQ(bump.get_feature(), FEATURE_BUMP);
	EXPECT_EQ(TransparentBsdfNode().has_surface_transparent(), true);
	EXPECT_EQ(EmissionNode().get_closure_type(), 39);
	EXPECT_EQ(AbsorptionVolumeNode().get_closure_type(), 44);

	/* deduplication rules */
	TextureCoordinateNode t1, t2;
	EXPECT_TRUE(t1.equals(&t2));
	// The transform takes part in the comparison even though use_transform is off in both nodes.
	t2.ob_tfm = transform_scale(make_float3(2.0f, 1.0f, 1.0f));
	EXPECT_FALSE(t1.equals(&t2));
	WireframeNode w1, w2;
	w2.use_pixel_size = true;
	EXPECT_FALSE(w1.equals(&w2));
	CameraNode c1, c2;
	EXPECT_TRUE(c1.equals(&c2));
	ValueNode a, b;
	a.value = b.value = 0.5f;
	EXPECT_TRUE(a.equals(&b));
	RGBCurvesNode r1, r2;
	// Both tables are empty here, yet the nodes do not compare equal, so curve nodes are kept
	// apart in deduplication.
	EXPECT_FALSE(r1.equals(&r2));
	OutputNode o1, o2;
	EXPECT_FALSE(o1.equals(&o2));
	AddClosureNode x1, x2;
	// Unlike the diffuse closures above, two add nodes with the same inputs are interchangeable
	// and may be merged.
	EXPECT_TRUE(x1.equals(&x2));
	OSLScriptNode s1, s2;
	EXPECT_FALSE(s1.equals(&s2));
}

TEST_F(ShaderClosureTest, CurvesCloneCopiesItsTable)
{
	RGBRampNode ramp;
	// resize returns the first element, so [1] writes the second one directly.
	ramp.ramp_color.resize(2)[1] = make_float3(1, 2, 3);
	ramp.ramp_alpha.resize(2)[1] = 0.5f;
	// The caller owns the clone, so it goes into a unique_ptr at once.
	std::unique_ptr<ShaderNode> copy(ramp.clone());
	RGBRampNode* c = static_cast<RGBRampNode*>(copy.get());
	// The copy comes without sockets; its links are not copied along with the settings.
	EXPECT_TRUE(c->inputs.empty());
	ASSERT_EQ(c->ramp_color.size(), 2u);
	// Different storage shows a deep copy: writing to one table cannot change the other, and both
	// can be freed.
	EXPECT_NE(c->ramp_color.data(), ramp.ramp_color.data());
	EXPECT_EQ(c->ramp_color[1].y, 2.0f);
	EXPECT_EQ(c->ramp_alpha[1], 0.5f);
}

/* Attribute requests */

struct AttributeCase {
	const char* what;
	std::function<void(ShaderGraph&)> build;
	// Copied to the shader before its nodes are asked, because nodes request different attributes
	// for surfaces and volumes.
	bool has_surface, has_volume;
	// Expected requests in the order they were made, with standard and named ones kept in separate
	// lists.
	std::vector<AttributeStandard> standards;
	std::vector<std::string> names;
};

TEST_F(ShaderClosureTest, AttributeRequestTable)
{
	const AttributeCase cases[] = {
	    {"geometry tangent and pointiness",
	     [](ShaderGraph& g) {
		     GeometryNode* n = add<GeometryNode>(g);
		     // The tangent is derived from the generated coordinates, so it asks for STD_GENERATED
		     // and not for a tangent attribute.
		     sink(g, n->output("Tangent"));
		     sink(g, n->output("Pointiness"));
	     },
	     true, false, {STD_GENERATED, STD_POINTINESS}, {}},
	    {"texture coordinate in a volume",
	     [](ShaderGraph& g) {
		     TextureCoordinateNode* n = add<TextureCoordinateNode>(g);
		     // The volume adds STD_GENERATED_TRANSFORM after the two ordinary requests, and the
		     // expected list depends on that order.
		     sink(g, n->output("Generated"));
		     sink(g, n->output("UV"));
	     },
	     true, true, {STD_GENERATED, STD_UV, STD_GENERATED_TRANSFORM}, {}},
	    {"texture coordinate from dupli",
	     [](ShaderGraph& g) {
		     TextureCoordinateNode* n = add<TextureCoordinateNode>(g);
		     // Coordinates from the instancer need nothing from the mesh, and here even the volume
		     // leads to no request.
		     n->from_dupli = true;
		     sink(g, n->output("Generated"));
	     },
	     true, true, {}, {}},
	    {"uv map named",
	     [](ShaderGraph& g) {
		     UVMapNode* n = add<UVMapNode>(g);
		     // A name that is not standard is requested as a name, so the list of standards stays
		     // empty.
		     n->attribute = ustring("second");
		     sink(g, n->output("UV"));
	     },
	     true, false, {}, {"second"}},
	    {"uv map dupli",
	     [](ShaderGraph& g) {
		     UVMapNode* n = add<UVMapNode>(g);
		     n->from_dupli = true;
		     sink(g, n->output("UV"));
	     },
	     true, false, {}, {}},
	    {"particle info, once",
	     [](ShaderGraph& g) {
		     ParticleInfoNode* n = add<ParticleInfoNode>(g);
		     // Two linked outputs share one attribute, and the set must hold it once. The request
		     // does not depend on the shader having a surface.
		     sink(g, n->output("Age"));
		     sink(g, n->output("Size"));
	     },
	     false, false, {STD_PARTICLE}, {}},
	    {"hair intercept",
	     [](ShaderGraph& g) { sink(g, add<HairInfoNode>(g)->output("Intercept")); }, true, false,
	     {STD_CURVE_INTERCEPT}, {}},
	    {"anisotropic tangent", [](ShaderGraph& g) { add<AnisotropicBsdfNode>(g); }, true, false, {STD_GENERATED}, {}},
	    {"attribute standard", [](ShaderGraph& g) {
		     AttributeNode* n = add<AttributeNode>(g);
		     n->attribute = ustring("uv");
		     sink(g, n->output("Color"));
	     },
	     true, false, {STD_UV}, {}},
	    {"attribute named", [](ShaderGraph& g) {
		     AttributeNode* n = add<AttributeNode>(g);
		     // Requested because Fac has a reader; the row below, where nothing is linked, leaves
		     // the name out.
		     n->attribute = ustring("dirt");
		     sink(g, n->output("Fac"));
	     },
	     true, false, {}, {"dirt"}},
	    {"attribute unlinked in a volume", [](ShaderGraph& g) { add<AttributeNode>(g)->attribute = ustring("dirt"); },
	     true, true, {STD_GENERATED_TRANSFORM}, {}},
	    {"normal map object", [](ShaderGraph& g) { add<NormalMapNode>(g)->space = ustring("Object"); }, true, false,
	     {}, {}},
	    {"normal map named tangent", [](ShaderGraph& g) { add<NormalMapNode>(g)->attribute = ustring("UVMap"); }, true,
	     false, {STD_N}, {"UVMap.tangent", "UVMap.tangent_sign"}},
	    {"normal map default gradient",
	     [](ShaderGraph& g) { add<NormalMapNode>(g)->space = ustring("Gradient Bump"); }, true, false,
	     {STD_TANGENT, STD_TANGENT_SIGN, STD_N}, {}},
	    {"normal map without surface", [](ShaderGraph& g) { add<NormalMapNode>(g); }, false, false, {}, {}},
	    {"tangent radial", [](ShaderGraph& g) { add<TangentNode>(g); }, true, false, {STD_GENERATED}, {}},
	    {"tangent uv named", [](ShaderGraph& g) {
		     TangentNode* n = add<TangentNode>(g);
		     n->direction_type = ustring("UV Map");
		     // The requested name is the map's name with ".tangent" added, not the map itself.
		     n->attribute = ustring("m");
	     },
	     true, false, {}, {"m.tangent"}},
	    {"base: unlinked uv default input", [](ShaderGraph& g) {
		     // The math node serves as a plain carrier for an extra input. An unlinked input with
		     // a UV default asks for the UV map by itself, without help from a node class of its
		     // own.
		     add<MathNode>(g)->add_input("Vector", SOCKET_VECTOR, ShaderInput::DEFAULT_UV);
	     },
	     true, false, {STD_UV}, {}},
	    {"base: generated default in a volume", [](ShaderGraph& g) {
		     // The same path for generated coordinates; the volume adds the transform as its
		     // second request.
		     add<MathNode>(g)->add_input("Vector", SOCKET_VECTOR, ShaderInput::DEFAULT_GENERATED);
	     },
	     true, true, {STD_GENERATED, STD_GENERATED_TRANSFORM}, {}},
	};
	for (const AttributeCase& c : cases) {
		Shader shader;
		shader.has_surface = c.has_surface;
		shader.has_volume = c.has_volume;
		ShaderGraph graph;
		c.build(graph);
		AttributeRequestSet set;
		// All nodes in the graph are asked, including the readers made by sink and the output
		// node, so these must not add requests of their own.
		for (ShaderNode* node : graph.nodes) node->attributes(&shader, &set);
		std::vector<AttributeStandard> standards;
		std::vector<std::string> names;
		for (const AttributeRequest& req : set.requests) {
			// A standard attribute is known by its id, and STD_NONE marks a request that is
			// identified by its name.
			if (req.std != STD_NONE)
				standards.push_back(req.std);
			else
				names.push_back(req.name.string());
		}
		EXPECT_EQ(standards, c.standards) << c.what;
		EXPECT_EQ(names, c.names) << c.what;
	}
}

}  // namespace
}  // namespace zav
