// Texture mapping, the texture node classes and the added procedural,
// utility, image and closure nodes: their words (one row per node kind),
// duplicate merging, image registration and the sky models.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BuiltinImageDoubles.h"
#include "device/device.h"
#include "scene/graph.h"
#include "scene/image.h"
#include "scene/nodes.h"
#include "scene/shader.h"
#include "scene/shader_node_class.h"
#include "scene/svm.h"

namespace zav {
namespace {

// One instruction word as four raw ints. std::array is used because it has ==, so whole programs
// can be compared and printed without a helper for int4.
typedef std::array<int, 4> Word;
typedef std::vector<Word> Words;

// Returns the bit pattern of a float, since words carry floats as raw ints; B(1) is 0x3f800000.
// The comparison is therefore exact, and 0.0f and -0.0f count as different values. memcpy avoids
// reading a float through an int pointer.
int B(float f)
{
	int i;
	std::memcpy(&i, &f, sizeof(i));
	return i;
}

// Packs four bytes into one int, the first argument lowest: P(0, 3, N, 6) is 0x06FF0300. The
// arguments are not masked, so each must lie in 0 to 255 or it spills into the next byte. The
// shifts are done unsigned because a top byte of 128 or more reaches the sign bit.
int P(int a, int b = 0, int c = 0, int d = 0)
{
	return (int)((uint)a | ((uint)b << 8) | ((uint)c << 16) | ((uint)d << 24));
}

// Marks a stack slot that was not given out. In the expected words it stands where an input is
// unlinked or an output is unread.
const int N = 255;

// The graph takes the node over, so tests keep the returned pointer but never delete it. The cast
// back to T holds because the node was created as a T on the same line.
template<typename T>
T* add(ShaderGraph& graph)
{
	return static_cast<T*>(graph.add(new T()));
}

// Gives an output a reader, so the node compiles that output.
void sink(ShaderGraph& graph, ShaderOutput* output)
{
	// The reader converts a type to itself and is never compiled here. Its link alone is what
	// makes the output count as used.
	ConvertNode* reader = static_cast<ConvertNode*>(graph.add(new ConvertNode(output->type, output->type)));
	graph.connect(output, reader->inputs[0]);
}

// Links a node's "Vector" to a geometry position, as finalisation would.
template<typename T>
T* with_vector(ShaderGraph& graph, T* node)
{
	// Each call adds a new geometry node, so two nodes built this way never share their vector
	// source.
	graph.connect(add<GeometryNode>(graph)->output("Position"), node->input("Vector"));
	return node;
}

// A node with its vector linked and its first output read.
template<typename T>
T* textured(ShaderGraph& graph)
{
	// With a single linked input, compile_node puts the vector in slots 0 to 2. This is why so
	// many expected words name 0 as the vector and 3 as the first free slot.
	T* node = with_vector(graph, add<T>(graph));
	sink(graph, node->outputs[0]);
	return node;
}

// Links the named input to a one-float source. The input's own constant is left in place, which
// several rows rely on to show that a linked input still writes its constant.
void link_value(ShaderGraph& graph, ShaderNode* node, const char* input)
{
	graph.connect(add<ValueNode>(graph)->output("Value"), node->input(input));
}

// Prints the elements as signed ints, so a float shows up as its bit pattern: 1.0f reads
// 1065353216. A packed word whose top byte is 255 prints as a negative number.
std::string show(const Words& words)
{
	std::string s;
	for (const Word& w : words)
		s += "(" + std::to_string(w[0]) + ", " + std::to_string(w[1]) + ", " + std::to_string(w[2]) + ", " +
		     std::to_string(w[3]) + ") ";
	return s;
}

// Copies the compiler's int4 words into comparable ones, so the result stays valid after the
// compiler is gone.
Words words_of(const SVMCompiler& compiler)
{
	Words words;
	for (const int4& w : compiler.pass_nodes) words.push_back({w.x, w.y, w.z, w.w});
	return words;
}

// Compiles the node after giving the outputs that feed it their stack
// slots, as the compiler does for nodes generated before it.
// Every compile starts from a clear stack.
Words compile_node(ShaderNode* node, ImageManager* images = nullptr)
{
	// Manager and compiler are local, so the words depend on the node and its links and not on an
	// earlier compile. With images left null, image nodes take the path that writes constants.
	SVMShaderManager manager;
	SVMCompiler compiler(&manager, images);
	compiler.current_type = SHADER_SURFACE;
	// Slots are stored on the inputs and outputs themselves and would outlive the previous
	// compiler. Tests compile one node several times, and without this reset the second run would
	// use slots the new compiler never handed out.
	for (ShaderOutput* out : node->outputs) out->stack_slot = N;
	for (ShaderInput* in : node->inputs) {
		in->stack_slot = N;
		// The source output belongs to another node, so the loop over this node's outputs does not
		// reach it.
		if (in->link) in->link->stack_slot = N;
	}
	// This has to be a second loop: resetting and assigning together would wipe the slot of an
	// output that feeds two inputs. Slots follow input order. For a node with "Frequency" ahead of
	// "Vector", the linked value gets 0, the vector 1 to 3 and the output 4.
	for (ShaderInput* in : node->inputs)
		if (in->link) compiler.stack_assign(in->link);
	// Feeding nodes are not compiled, only given slots, so the result holds this node's words
	// alone.
	node->compile(compiler);
	return words_of(compiler);
}

// The kernel's program check over one shader section made of the words.
bool kernel_accepts(const Words& words, const char** error)
{
	// Two leading words make the node's words start at index 2, and an all-zero word closes the
	// program. Callers set error to null beforehand and test it before printing.
	std::vector<uint4> program = {{31, 2, 2, 2}, {31, 2, 2, 2}};
	for (const Word& w : words) program.push_back({(uint)w[0], (uint)w[1], (uint)w[2], (uint)w[3]});
	program.push_back({0, 0, 0, 0});
	return svm_validate_program(program.data(), program.size(), 1, error);
}

// The four matrix rows as words. A plain 0 can stand for 0.0f because both have all bits clear;
// the ones need B().
const Word IDENTITY[4] = {{B(1), 0, 0, 0}, {0, B(1), 0, 0}, {0, 0, B(1), 0}, {0, 0, 0, B(1)}};

/* Texture mapping */

void expect_rows(const Transform& t, const float rows[4][4], const char* what)
{
	// Transform keeps its rows in four named members, so the pointers give them an index.
	const float4* r[4] = {&t.x, &t.y, &t.z, &t.w};
	for (int i = 0; i < 4; i++) {
		const float got[4] = {r[i]->x, r[i]->y, r[i]->z, r[i]->w};
		// The tolerance grows with the expected value: 1e-4 up to a magnitude of 1, but 10 for an
		// entry of 1e5. A fixed 1e-4 would be finer than a float can resolve at that size.
		for (int j = 0; j < 4; j++)
			EXPECT_NEAR(rows[i][j], got[j], 1e-4f * std::max(1.0f, std::fabs(rows[i][j]))) << what << " row " << i;
	}
}

// Checks the matrix itself, row by row, apart from how it is later written as words.
TEST(TextureMapping, TransformsOfTheFourTypes)
{
	struct Case {
		const char* what;
		std::function<void(TextureMapping&)> set;
		// Row-major, with the translation in the fourth column.
		float rows[4][4];
	};
	// A case that sets no type runs as the texture type, which applies the inverse: translation
	// (1, 2, 3) gives -1, -2, -3 and scale 2 gives 0.5. A zero scale has no inverse, so a zero of
	// either sign is treated as 1e-5 and yields 1e5.
	const Case cases[] = {
	    {"default", [](TextureMapping&) {}, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
	    {"point, translated",
	     [](TextureMapping& m) {
		     // The point type applies the values as they are, so the translation keeps its sign,
		     // unlike in the texture case that follows.
		     m.type = TextureMapping::POINT;
		     m.translation = make_float3(1, 2, 3);
	     },
	     {{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}}},
	    {"texture, translated", [](TextureMapping& m) { m.translation = make_float3(1, 2, 3); },
	     {{1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3}, {0, 0, 0, 1}}},
	    {"vector ignores the translation",
	     [](TextureMapping& m) {
		     // A vector is a direction, so moving it has no meaning and the matrix stays the
		     // identity.
		     m.type = TextureMapping::VECTOR;
		     m.translation = make_float3(1, 2, 3);
	     },
	     {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
	    {"swizzle z, none, x",
	     [](TextureMapping& m) {
		     // A mapping value of 1, 2 or 3 picks x, y or z as the source of that output axis, and
		     // 0 picks nothing. With 3, 0, 1 the point (a, b, c) becomes (c, 0, a), which leaves
		     // row 1 all zero.
		     m.x_mapping = 3;
		     m.y_mapping = 0;
		     m.z_mapping = 1;
	     },
	     {{0, 0, 1, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}},
	    {"texture, zero scales held off zero", [](TextureMapping& m) { m.scale = make_float3(0.0f, -0.0f, 2.0f); },
	     {{1e5f, 0, 0, 0}, {0, 1e5f, 0, 0}, {0, 0, 0.5f, 0}, {0, 0, 0, 1}}},
	    {"point, zero scale stays zero",
	     [](TextureMapping& m) {
		     // Nothing is inverted for a point, so a zero scale needs no guard and flattens the x
		     // axis.
		     m.type = TextureMapping::POINT;
		     m.scale = make_float3(0.0f, 1.0f, 2.0f);
	     },
	     {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}},
	    {"point, rotated a quarter about z then scaled",
	     [](TextureMapping& m) {
		     // The matrix applies the scale to the point first: (1, 0, 0) becomes (2, 0, 0) and is
		     // then turned to (0, 2, 0), hence the 2 in row 1. In the other order row 0 would hold
		     // -2 and row 1 would hold 1.
		     m.type = TextureMapping::POINT;
		     m.rotation = make_float3(0, 0, (float)M_PI_2);
		     m.scale = make_float3(2, 1, 1);
	     },
	     {{0, -1, 0, 0}, {2, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
	    {"normal: transposed inverse without translation",
	     [](TextureMapping& m) {
		     // Normals need the transposed inverse to stay perpendicular to a stretched surface.
		     // Scales 2 and 4 become 0.5 and 0.25, and the translation of 5 leaves no trace.
		     m.type = TextureMapping::NORMAL;
		     m.translation = make_float3(5, 5, 5);
		     m.scale = make_float3(2, 4, 1);
	     },
	     {{0.5f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
	};
	for (const Case& c : cases) {
		// Each case starts from a fresh mapping, so a setting cannot leak from one case into the
		// next.
		TextureMapping m;
		c.set(m);
		expect_rows(m.compute_transform(), c.rows, c.what);
	}
}

TEST(TextureMapping, SkipAndEquality)
{
	TextureMapping m;
	// A default mapping is the identity, so it can be left out of the program.
	EXPECT_TRUE(m.skip());
	m.type = TextureMapping::POINT;
	m.projection = TextureMapping::SPHERE;
	EXPECT_TRUE(m.skip()) << "type and projection do not matter";
	// Each of these alone must both force the mapping into the program and make two records
	// unequal. If skip() missed one, the setting would silently have no effect.
	const std::function<void(TextureMapping&)> changes[] = {
	    [](TextureMapping& t) { t.translation.y = 1; }, [](TextureMapping& t) { t.rotation.z = 1; },
	    [](TextureMapping& t) { t.scale.x = 2; },       [](TextureMapping& t) { t.x_mapping = 2; },
	    [](TextureMapping& t) { t.z_mapping = 0; },     [](TextureMapping& t) { t.use_minmax = true; }};
	for (const auto& change : changes) {
		TextureMapping t;
		change(t);
		EXPECT_FALSE(t.skip());
		EXPECT_FALSE(t.equals(TextureMapping()));
	}
	TextureMapping a, b;
	EXPECT_TRUE(a.equals(b));
	// skip() ignores the projection but equals() must not, or two textures that project
	// differently could be merged into one.
	b.projection = TextureMapping::TUBE;
	EXPECT_FALSE(a.equals(b)) << "records that differ only in projection";
	// The assignment also restores the projection, so max.z is the one remaining difference. It
	// counts although use_minmax is off.
	b = a;
	b.max.z = 1.0f;
	EXPECT_FALSE(a.equals(b));
}

// Follows the stack counts around compile_begin and compile_end. The first may reserve three slots
// for the mapped vector, and the second must release exactly those and leave the input's own slots
// alone.
TEST(TextureMapping, WordsAndTheTemporarySlot)
{
	SVMShaderManager manager;
	ShaderGraph graph;
	// The gradient node only supplies a mapping and a linked "Vector" input; it is not compiled
	// itself.
	GradientTextureNode* node = with_vector(graph, add<GradientTextureNode>(graph));
	ShaderInput* v = node->input("Vector");

	/* skipped: the input's own offset, no words, nothing reserved */
	{
		SVMCompiler compiler(&manager, nullptr);
		compiler.stack_assign(v->link);
		EXPECT_EQ(0, node->texture_mapping.compile_begin(compiler, v));
		EXPECT_TRUE(compiler.pass_nodes.empty());
		// Offset 0 is the input's own, so compile_end has nothing to free. The use count of 1 from
		// stack_assign has to survive.
		node->texture_mapping.compile_end(compiler, v, 0);
		EXPECT_EQ(1, compiler.stack_users[0]);
	}
	/* min/max only: eight words, the temporary freed by compile_end */
	{
		SVMCompiler compiler(&manager, nullptr);
		// A new compiler starts with an empty stack, so the slots left by the previous block are
		// cleared by hand, as compile_node does.
		v->link->stack_slot = N;
		v->stack_slot = N;
		compiler.stack_assign(v->link);
		node->texture_mapping.use_minmax = true;
		// The input holds slots 0 to 2, so the three-float temporary starts at 3.
		const int t = node->texture_mapping.compile_begin(compiler, v);
		EXPECT_EQ(3, t);
		// The matrix is written even though it is the identity, because use_minmax alone turns
		// skip() off. The clamp then works in place on slot 3, with limits still at their widest
		// defaults.
		const Words expected = {{39, 0, 3, 0},
		                        IDENTITY[0],
		                        IDENTITY[1],
		                        IDENTITY[2],
		                        IDENTITY[3],
		                        {63, 3, 3, 0},
		                        {B(-FLT_MAX), B(-FLT_MAX), B(-FLT_MAX), B(1)},
		                        {B(FLT_MAX), B(FLT_MAX), B(FLT_MAX), B(1)}};
		EXPECT_EQ(expected, words_of(compiler)) << show(words_of(compiler));
		EXPECT_EQ(1, compiler.stack_users[3]);
		node->texture_mapping.compile_end(compiler, v, t);
		EXPECT_EQ(0, compiler.stack_users[3]);
		// Slot 5 is the last float of the temporary; testing it as well as slot 3 shows that all
		// three were released.
		EXPECT_EQ(0, compiler.stack_users[5]);
		// Restored because the next block counts the words of a mapping without limits.
		node->texture_mapping.use_minmax = false;
	}
	/* normal type: the two normalisation words follow the rows */
	{
		SVMCompiler compiler(&manager, nullptr);
		// Calls compile directly with chosen slots, 0 to read and 3 to write, so nothing is taken
		// from the stack.
		node->texture_mapping.compile(compiler, 0, 3);
		EXPECT_EQ(5u, compiler.pass_nodes.size());
		node->texture_mapping.type = TextureMapping::NORMAL;
		// The words are appended to the five already there. The second matrix takes indices 5 to 9
		// and the normalisation 10 and 11, which makes 12 in all.
		node->texture_mapping.compile(compiler, 0, 3);
		const Words w = words_of(compiler);
		ASSERT_EQ(12u, w.size());
		EXPECT_EQ((Word{37, 5, 3, 3}), w[10]);
		EXPECT_EQ((Word{37, N, 3, 0}), w[11]);
	}
}

// With an active mapping the vector sits in 0 to 2, its mapped copy in 3 to 5 and the output
// starts at 6. The texture word must name 3 as its vector; naming 0 would bypass the mapping.
TEST(TextureMapping, MappedTextureReadsTheTemporary)
{
	ShaderGraph graph;
	GradientTextureNode* node = textured<GradientTextureNode>(graph);
	node->texture_mapping.type = TextureMapping::POINT;
	node->texture_mapping.translation = make_float3(1, 2, 3);
	const Words words = compile_node(node);
	const Words expected = {{39, 0, 3, 0},      {B(1), 0, 0, B(1)},       {0, B(1), 0, B(2)}, {0, 0, B(1), B(3)},
	                        IDENTITY[3],        {25, P(0, 3, N, 6), 0, 0}};
	EXPECT_EQ(expected, words) << show(words);

	/* the same through a Dravo procedural */
	ShaderGraph g2;
	DravoWave2DNode* wave = textured<DravoWave2DNode>(g2);
	// A scale of 2 makes the mapping active, which adds five words ahead of the wave's own two.
	// This node packs its output slot first, so 6 comes before 3.
	wave->texture_mapping.scale = make_float3(2, 2, 2);
	const Words w2 = compile_node(wave);
	ASSERT_EQ(7u, w2.size()) << show(w2);
	EXPECT_EQ((Word{39, 0, 3, 0}), w2[0]);
	EXPECT_EQ((Word{74, P(6, 3, N, N), P(N, N), 0}), w2[5]);
}

/* One row per node kind */

struct WordCase {
	const char* what;
	// Adds what the case needs to the graph and returns the node to compile. Links and sinks made
	// here decide which slots are given out.
	std::function<ShaderNode*(ShaderGraph&)> build;
	// The complete expected program of the node, in order, including the constants loaded for
	// unlinked inputs.
	Words words;
};

// The word that opens a closure's program when its colour is unlinked, holding the default 0.8 in
// all three channels.
const Word W8 = {4, B(0.8f), B(0.8f), B(0.8f)};
// The closing word of a closure with no normal linked. A linked normal puts its slot in the first
// element instead.
const Word NONE4 = {N, N, N, N};

// First half of a three-float constant load: this word names the target slot, and the word right
// after it, red() or one with the same leading 16, carries the value.
Word load3(int slot)
{
	return {16, slot, 0, 0};
}

// Second half of such a load, for a colour with red alone set. It must directly follow load3().
Word red(float r)
{
	return {16, B(r), 0, 0};
}

// A one-float load fits in a single word. The word holds the value before the slot, the reverse of
// the argument order here.
Word load1(int slot, float v)
{
	return {15, B(v), slot, 0};
}

// Pins the exact program of each node kind, so a changed word layout, setting number or slot order
// shows up here. The same words then go through the kernel's check, which catches a row that
// agrees with the table but is not a valid program.
TEST(TextureNodeWords, GoldenWordTable)
{
	// Slots in a row can be followed by counting: three per vector or colour, one per float. The
	// default brick has its vector in 0 to 2, loads three colours to 3, 6 and 9, and its output
	// lands on 12.
	const WordCase cases[] = {
	    /* mapping node */
	    {"mapping, default", [](ShaderGraph& g) { return add<MappingNode>(g); },
	     {load3(0), {16, 0, 0, 0}, {39, 0, 3, 0}, IDENTITY[0], IDENTITY[1], IDENTITY[2], IDENTITY[3]}},
	    /* stock procedurals */
	    {"gradient, both outputs",
	     [](ShaderGraph& g) {
		     GradientTextureNode* n = textured<GradientTextureNode>(g);
		     // The type name packs as 6 in the lowest byte. Both outputs are read here, with "Fac"
		     // in slot 3 and the first output in 4.
		     n->type = ustring("Spherical");
		     sink(g, n->output("Fac"));
		     return n;
	     },
	     {{25, P(6, 0, 3, 4), 0, 0}}},
	    {"noise, outputs unused", [](ShaderGraph& g) { return with_vector(g, add<NoiseTextureNode>(g)); },
	     {{30, P(0, N, N, N), P(N, N), 0}, {B(1), B(2), B(0), 0}}},
	    {"noise, scale linked",
	     [](ShaderGraph& g) {
		     NoiseTextureNode* n = with_vector(g, add<NoiseTextureNode>(g));
		     // The vector holds 0 to 2, so the linked scale gets slot 3. The second word is the
		     // same as in the unlinked row, because the constant is written either way.
		     link_value(g, n, "Scale");
		     return n;
	     },
	     {{30, P(0, 3, N, N), P(N, N), 0}, {B(1), B(2), B(0), 0}}},
	    {"voronoi, cells, both outputs always",
	     [](ShaderGraph& g) {
		     // No output is read, yet both get slots 3 and 4. Other nodes in this table leave N
		     // there.
		     VoronoiTextureNode* n = with_vector(g, add<VoronoiTextureNode>(g));
		     n->coloring = ustring("Cells");
		     return n;
	     },
	     {{26, 1, P(N, 0, 3, 4), B(1)}}},
	    {"musgrave, fac read",
	     [](ShaderGraph& g) {
		     MusgraveTextureNode* n = textured<MusgraveTextureNode>(g);
		     n->type = ustring("Hetero Terrain");
		     return n;
	     },
	     {{27, P(4, 0, N, 3), P(N, N, N, N), P(N, N)}, {B(2), B(1), B(2), B(0)}, {B(1), B(1), 0, 0}}},
	    {"wave, rings and saw",
	     [](ShaderGraph& g) {
		     // Both names pack as 1, one in a packed byte and the other as the whole last element.
		     WaveTextureNode* n = textured<WaveTextureNode>(g);
		     n->type = ustring("Rings");
		     n->profile = ustring("Saw");
		     return n;
	     },
	     {{28, P(1, 3, N, N), P(0, N, N, N), 1}, {B(1), B(2), B(0), B(1)}}},
	    {"magic, depth above a byte is held at 255",
	     [](ShaderGraph& g) {
		     MagicTextureNode* n = with_vector(g, add<MagicTextureNode>(g));
		     // Written straight to the field, so the setter's clamp does not run and compile has
		     // to hold the value itself. Unclamped, 300 would spill 1 into the byte beside it.
		     n->depth = 300;
		     return n;
	     },
	     {{29, P(255, N, N), P(0, N, N), 0}, {B(5), B(1), 0, 0}}},
	    {"checker assigns both colours",
	     [](ShaderGraph& g) { return with_vector(g, add<CheckerTextureNode>(g)); },
	     {load3(3), red(0), load3(6), red(0), {58, P(0, 3, 6, N), P(N, N), B(1)}}},
	    {"brick, default",
	     [](ShaderGraph& g) { return textured<BrickTextureNode>(g); },
	     {load3(3), red(0), load3(6), red(0), load3(9), red(0), {67, P(0, 3, 6, 9), P(N, N, N, N), P(N, 12, N)},
	      {P(2, 2), B(5), B(0.02f), B(0)}, {B(0.5f), B(0.25f), B(0.5f), B(1)}}},
	    {"brick, frequencies clamped to a byte",
	     [](ShaderGraph& g) {
		     // Negative and large values reach the fields without the setters here too: -4 packs
		     // as 0 and 999 as 255. The offset is a float with an element of its own and passes
		     // through unchanged.
		     BrickTextureNode* n = with_vector(g, add<BrickTextureNode>(g));
		     n->offset_frequency = -4;
		     n->squash_frequency = 999;
		     n->offset = 0.75f;
		     return n;
	     },
	     {load3(3), red(0), load3(6), red(0), load3(9), red(0), {67, P(0, 3, 6, 9), P(N, N, N, N), P(N, N, N)},
	      {P(0, 255), B(5), B(0.02f), B(0)}, {B(0.5f), B(0.25f), B(0.75f), B(1)}}},
	    {"point density, nothing read", [](ShaderGraph& g) { return with_vector(g, add<PointDensityTextureNode>(g)); },
	     {}},
	    {"point density without an image: density 0",
	     [](ShaderGraph& g) { return textured<PointDensityTextureNode>(g); }, {load1(3, 0.0f)}},
	    {"image without an image manager: white and alpha 1",
	     [](ShaderGraph& g) {
		     // Both read outputs still need defined values without an image: white in slots 3 to 5
		     // and alpha 1 in slot 6. Leaving them unwritten would pass on whatever the stack
		     // held.
		     ImageTextureNode* n = textured<ImageTextureNode>(g);
		     sink(g, n->output("Alpha"));
		     return n;
	     },
	     {load3(3), {16, B(1), B(1), B(1)}, load1(6, 1.0f)}},
	    /* Dravo procedurals */
	    {"dravo wave2d", [](ShaderGraph& g) { return textured<DravoWave2DNode>(g); },
	     {{74, P(3, 0, N, N), P(N, N), 0}, {B(0.5f), B(0.5f), B(1), B(0)}}},
	    {"dravo wave2d, output unused", [](ShaderGraph& g) { return with_vector(g, add<DravoWave2DNode>(g)); },
	     {{74, P(N, 0, N, N), P(N, N), 0}, {B(0.5f), B(0.5f), B(1), B(0)}}},
	    {"dravo wave2d, frequency linked keeps its constant",
	     [](ShaderGraph& g) {
		     // "Frequency" precedes "Vector" in this node's inputs, so it gets slot 0, the vector
		     // 1 and the output 4. The constant 3 still goes into the second word.
		     DravoWave2DNode* n = textured<DravoWave2DNode>(g);
		     link_value(g, n, "Frequency");
		     n->input("Frequency")->value.x = 3.0f;
		     return n;
	     },
	     {{74, P(4, 1, 0, N), P(N, N), 0}, {B(0.5f), B(0.5f), B(3), B(0)}}},
	    {"dravo brick", [](ShaderGraph& g) { return textured<DravoBrickNode>(g); },
	     {load3(3), red(0.5f), load3(6), red(0.5f), {75, P(9, 0, 3, 6), P(N, N, N, N), P(N, N, N, N)},
	      {B(1), B(0), B(1), B(1)}, {B(1), B(1), B(1), B(1)}}},
	    {"dravo tile, circle second shape",
	     [](ShaderGraph& g) {
		     // "Circle" packs as 1 in the third byte, the place of the second tile's shape; the
		     // first tile's shape sits in the byte before it.
		     DravoTileNode* n = textured<DravoTileNode>(g);
		     n->tile_2_shape = ustring("Circle");
		     return n;
	     },
	     {load3(3), red(0.5f), load3(6), red(0.5f), load3(9), red(1), {76, P(12, 0, 3, 6), P(9, N, N, N), P(N, N, N, N)},
	      {P(N, 0, 1, 0), B(0), B(0), B(0)}, {B(0), B(0), B(0), B(0)}, {B(0), 0, 0, 0}}},
	    {"dravo tile, unknown shape packs 0",
	     [](ShaderGraph& g) {
		     // A name outside the known shapes falls back to 0, the same value as the default
		     // shape. The output is unread, so N stands where the row above has 12.
		     DravoTileNode* n = with_vector(g, add<DravoTileNode>(g));
		     n->tile_1_shape = ustring("Hexagon");
		     return n;
	     },
	     {load3(3), red(0.5f), load3(6), red(0.5f), load3(9), red(1), {76, P(N, 0, 3, 6), P(9, N, N, N), P(N, N, N, N)},
	      {P(N, 0, 0, 0), B(0), B(0), B(0)}, {B(0), B(0), B(0), B(0)}, {B(0), 0, 0, 0}}},
	    {"dravo weave", [](ShaderGraph& g) { return textured<DravoWeaveNode>(g); },
	     {load3(3), red(0.5f), load3(6), red(0.5f), load3(9), red(0.5f),
	      {77, P(12, 0, 3, 6), P(9, N, N, N), P(N, N)}, {B(0.5f), B(0.5f), B(1), B(0)}, {B(0), 0, 0, 0}}},
	    {"dravo fractal sum", [](ShaderGraph& g) { return textured<DravoFractalSumNode>(g); },
	     {{78, P(3, 0, N, N), P(N, N, N, N), P(N, N, N, N)}, {B(4), B(4), B(4), B(8)}, {B(0.5f), B(0.5f), B(0.5f), B(0)},
	      {B(0), B(0), 0, 0}}},
	    {"dravo turbulence", [](ShaderGraph& g) { return textured<DravoTurbulenceNode>(g); },
	     {{80, P(3, 0, N, N), P(N, N, N, N), P(N, N, N, N)}, {B(4), B(4), B(4), B(8)}, {B(0.5f), B(0.5f), B(0.5f), B(0)},
	      {B(0), B(0), 0, 0}}},
	    {"dravo fBm, signed", [](ShaderGraph& g) { return textured<DravoFBMNode>(g); },
	     {{79, P(3, 0, N, N), P(N, N, N, N), P(N, N, N, 1)}, {P(N, N, N, 0), 0, 0, 0}, {B(4), B(4), B(4), B(8)},
	      {B(0), B(0.5f), B(0.5f), B(0.5f)}, {0x400be76d, B(0), B(0), B(0)}}},
	    {"dravo noise", [](ShaderGraph& g) { return textured<DravoNoiseNode>(g); },
	     {{81, P(3, 0, N, N), P(N, N, N, 0), 0}, {B(4), B(4), B(4), B(0)}, {B(1), 0, 0, 0}}},
	    {"dravo wave3d loads its coordinates",
	     [](ShaderGraph& g) { return textured<DravoWave3DNode>(g); },
	     {load1(3, 1), load1(4, 1), load1(5, 1), {88, P(6, 0, 3, 4), P(5, N, N, 0), 0}, {B(1), B(1), B(1), B(2)},
	      {B(0), 0, 0, 0}}},
	    {"dravo wood", [](ShaderGraph& g) { return textured<DravoWoodNode>(g); },
	     {load3(3), red(0.5f), load3(6), red(0.5f), {87, P(9, 0, 3, 6), P(N, N), 0}, {B(1), B(0), 0, 0}}},
	    {"dravo marble", [](ShaderGraph& g) { return textured<DravoMarbleNode>(g); },
	     {load3(3), red(0.5f), load3(6), red(0.5f), {85, P(9, 0, 3, 6), P(N, N), 0}, {B(1), B(0), 0, 0}}},
	    {"dravo granite", [](ShaderGraph& g) { return textured<DravoGraniteNode>(g); },
	     {load3(3), red(0.5f), load3(6), red(0.5f), {86, P(9, 0, 3, 6), P(N, N, N), 0}, {B(1), B(4), B(0), 0}}},
	    {"dravo spots", [](ShaderGraph& g) { return textured<DravoSpotsNode>(g); },
	     {load3(3), red(0.5f), load3(6), red(0.5f), {84, P(9, 0, 3, 6), P(N, N, N), 0}, {B(1), B(4), B(0), 0}}},
	    {"dravo cellular, random colour, cell mode -1",
	     [](ShaderGraph& g) {
		     DravoCellularNode* n = textured<DravoCellularNode>(g);
		     // The flag goes into the last packed byte, while the cell mode has a whole element to
		     // itself. That is why -1 comes through intact, where a byte would hold 255.
		     n->random_color = true;
		     n->cell_mode = -1;
		     return n;
	     },
	     {load3(3), red(0.5f), load3(6), red(0.5f), {82, P(9, 0, 3, 6), P(N, N, N, N), P(N, N, N, 1)},
	      {B(1), B(4), B(0), B(0)}, {B(0), B(0), B(0), -1}}},
	    {"dravo clouds", [](ShaderGraph& g) { return textured<DravoCloudsNode>(g); },
	     {load3(3), red(0.5f), load3(6), red(0.5f), {83, P(9, 0, 3, 6), P(N, N, N, N), P(N, N, N, N)},
	      {B(1), B(6), B(0.2f), B(0.5f)}, {B(0.6f), B(0), B(0), B(0)}}},
	    /* utility nodes */
	    {"colour ramp, all unlinked",
	     [](ShaderGraph& g) {
		     // There is no vector input, so the four colour constants start at slot 0 and the
		     // output follows at 12. The unlinked factor 0.5 is written into the word and takes no
		     // slot.
		     DravoColorRampNode* n = add<DravoColorRampNode>(g);
		     sink(g, n->output("Color"));
		     return n;
	     },
	     {load3(0), red(0.5f), load3(3), red(0.5f), load3(6), red(1), load3(9), red(6), {89, P(12, N, 0, 3), P(6, 9), B(0.5f)}}},
	    {"combine HSL",
	     [](ShaderGraph& g) { return add<DravoCombineHSLNode>(g); },
	     {load1(3, 0), load1(4, 0), load1(5, 0), {90, 3, 4, 5}, {0, 0, 0, 0}}},
	    {"component reads the point",
	     [](ShaderGraph& g) { return add<DravoComponentNode>(g); },
	     {load1(1, 0), load3(2), {16, 0, 0, 0}, {91, 1, 2, 0}}},
	    {"component reads a linked colour",
	     [](ShaderGraph& g) {
		     // A linked colour replaces the default point: it takes slots 0 to 2, the output 3 and
		     // the selector 4, and no three-float constant is loaded. In the unlinked row above,
		     // the output comes first at 0.
		     DravoComponentNode* n = add<DravoComponentNode>(g);
		     g.connect(add<ColorNode>(g)->output("Color"), n->input("Color"));
		     return n;
	     },
	     {load1(4, 0), {91, 4, 0, 3}}},
	    {"P", [](ShaderGraph& g) { return add<DravoPNode>(g); },
	     {load1(0, 0), load1(1, 0), load1(2, 0), load3(3), {16, 0, 0, 0}, {95, P(6, 0, 1, 2), P(3), 0}}},
	    {"N, normal linked",
	     [](ShaderGraph& g) {
		     // The linked normal is assigned before compile runs, so it has slots 0 to 2 and the
		     // three scalars move up to 3, 4 and 5.
		     DravoNNode* n = add<DravoNNode>(g);
		     g.connect(add<GeometryNode>(g)->output("Position"), n->input("Normal"));
		     return n;
	     },
	     {load1(3, 0), load1(4, 0), load1(5, 0), {96, P(6, 3, 4, 5), P(0), 0}}},
	    {"variable, no name", [](ShaderGraph& g) { return add<DravoVariableNode>(g); }, {{92, P(0, 0), 0, 0}}},
	    {"variable dv",
	     [](ShaderGraph& g) {
		     DravoVariableNode* n = add<DravoVariableNode>(g);
		     n->variable = ustring("dv");
		     return n;
	     },
	     {{92, P(3, 0), 0, 0}}},
	    {"variable Du is not a name",
	     [](ShaderGraph& g) {
		     // The lookup is case sensitive. "Du" packs as 0, the same as having no name at all.
		     DravoVariableNode* n = add<DravoVariableNode>(g);
		     n->variable = ustring("Du");
		     return n;
	     },
	     {{92, P(0, 0), 0, 0}}},
	    {"probe light",
	     [](ShaderGraph& g) {
		     DravoProbeLightNode* n = with_vector(g, add<DravoProbeLightNode>(g));
		     // Gives each of the 27 floats its own value from 1 to 27, so a swapped or dropped one
		     // is visible. They are packed without gaps: coefficient 1 is (4, 5, 6) and begins in
		     // the last element of the first data word. Seven words hold 28 floats, which leaves a
		     // 0 at the end.
		     for (int i = 0; i < 9; i++) n->coefficients[i] = make_float3(3 * i + 1, 3 * i + 2, 3 * i + 3);
		     return n;
	     },
	     {{93, 0, 3, 0},
	      {B(1), B(2), B(3), B(4)},
	      {B(5), B(6), B(7), B(8)},
	      {B(9), B(10), B(11), B(12)},
	      {B(13), B(14), B(15), B(16)},
	      {B(17), B(18), B(19), B(20)},
	      {B(21), B(22), B(23), B(24)},
	      {B(25), B(26), B(27), 0}}},
	    {"dravo uv map, unread", [](ShaderGraph& g) { return add<DravoUVMapNode>(g); }, {}},
	    {"dravo uv map, default",
	     [](ShaderGraph& g) {
		     DravoUVMapNode* n = add<DravoUVMapNode>(g);
		     // Without this reader the node writes no words at all, as the row above shows.
		     sink(g, n->output("UV"));
		     return n;
	     },
	     {{18, 3, 0, 1}}},
	    {"dravo uv map, dupli, x bump copy",
	     [](ShaderGraph& g) {
		     DravoUVMapNode* n = add<DravoUVMapNode>(g);
		     // Together with the bump role this changes the word from {18, 3, 0, 1} to {41, 6, 0,
		     // 0}; the output stays in slot 0.
		     n->from_dupli = true;
		     n->bump_role = BUMP_DX;
		     sink(g, n->output("UV"));
		     return n;
	     },
	     {{41, 6, 0, 0}}},
	    {"dravo image without an image manager",
	     [](ShaderGraph& g) {
		     // The strength and background constants are loaded before the node finds it has no
		     // image, so they appear ahead of the white written to output slot 0.
		     DravoImageTextureNode* n = add<DravoImageTextureNode>(g);
		     sink(g, n->output("Color"));
		     return n;
	     },
	     {load1(3, 0), load3(4), red(0), load3(0), {16, B(1), B(1), B(1)}}},
	    {"dravo hsv", [](ShaderGraph& g) { return add<DravoHSVNode>(g); },
	     {load1(0, 0), load1(1, 0), load1(2, 0), load1(3, 0), load3(4), red(0), {97, 4, 3, 7}, {97, 0, 1, 2}}},
	    {"edge blend, normal linked",
	     [](ShaderGraph& g) {
		     DravoEdgeBlendNode* n = add<DravoEdgeBlendNode>(g);
		     g.connect(add<GeometryNode>(g)->output("Normal"), n->input("Normal"));
		     // The attenuation is unlinked, so its slot is N and the constant goes into the word
		     // itself.
		     n->input("Attenuation")->value.x = 0.25f;
		     return n;
	     },
	     {{98, P(3, N, 0), B(0.25f), 0}}},
	    /* closures */
	    {"dravo diffuse, normal linked",
	     [](ShaderGraph& g) {
		     DravoDiffuseBsdfNode* n = add<DravoDiffuseBsdfNode>(g);
		     // The normal's slot 0 goes into the first element of the closing word, which
		     // otherwise equals NONE4.
		     g.connect(add<GeometryNode>(g)->output("Normal"), n->input("Normal"));
		     return n;
	     },
	     {W8, {1, P(5, N, N, N), 0, 0}, {0, N, N, N}}},
	    {"burley diffuse", [](ShaderGraph& g) { return add<Burley2012DiffuseBsdfNode>(g); },
	     {W8, load1(0, 0.2f), load3(1), {16, 0, 0, 0}, {1, P(6, 0, 1, N), B(0.2f), B(0)}, NONE4}},
	    {"dravo specular", [](ShaderGraph& g) { return add<DravoSpecularBsdfNode>(g); },
	     {W8, load1(0, 0.2f), load3(1), {16, 0, 0, 0}, {1, P(20, 0, 1, N), B(0.2f), B(0)}, NONE4}},
	    {"blinn", [](ShaderGraph& g) { return add<BlinnBsdfNode>(g); },
	     {W8, load1(0, 0.2f), load1(1, 0.2f), {1, P(21, 0, 1, N), B(0.2f), B(0.2f)}, NONE4}},
	    {"burley specular", [](ShaderGraph& g) { return add<Burley2012SpecularBsdfNode>(g); },
	     {W8, load1(0, 0.2f), load3(1), {16, 0, 0, 0}, {1, P(22, 0, 1, N), B(0.2f), B(0)}, NONE4}},
	    {"burley transparent", [](ShaderGraph& g) { return add<Burley2012TransparentBsdfNode>(g); },
	     {W8, load1(0, 0.2f), {1, P(32, 0, N, N), B(0.2f), 0}, NONE4}},
	};
	for (const WordCase& c : cases) {
		// A graph per case keeps links, readers and slots from carrying over.
		ShaderGraph graph;
		ShaderNode* node = c.build(graph);
		const Words words = compile_node(node);
		EXPECT_EQ(words, c.words) << c.what << "\n  got:      " << show(words) << "\n  expected: " << show(c.words);
		const char* error = nullptr;
		EXPECT_TRUE(kernel_accepts(words, &error)) << c.what << ": " << (error ? error : "");
	}
}

/* Constructors and merging */

TEST(TextureNodeClasses, TypeNamesGroupsAndDefinedSettings)
{
	// Nodes here are made outside any graph, so the loop has to delete them.
	struct Case {
		ShaderNode* node;
		const char* name;
		int group;
	};
	const Case cases[] = {
	    {new ImageTextureNode(), "image_texture", NODE_GROUP_0},
	    {new EnvironmentTextureNode(), "environment_texture", NODE_GROUP_2},
	    {new SkyTextureNode(), "sky_texture", NODE_GROUP_2},
	    {new NoiseTextureNode(), "noise_texture", NODE_GROUP_0},
	    {new PointDensityTextureNode(), "point_density", NODE_GROUP_0},
	    {new MappingNode(), "mapping", NODE_GROUP_2},
	    {new DravoFBMNode(), "dravo_fBm", NODE_GROUP_0},
	    {new DravoProbeLightNode(), "dravo_probelight", NODE_GROUP_0},
	    {new DravoUVMapNode(), "dravouvmap", NODE_GROUP_1},
	    {new DravoImageTextureNode(), "dravo_image_texture", NODE_GROUP_0},
	    {new Burley2012TransparentBsdfNode(), "burley_transparent_bsdf", NODE_GROUP_0},
	};
	for (const Case& c : cases) {
		EXPECT_STREQ(c.name, c.node->name.c_str());
		EXPECT_EQ(c.group, c.node->get_group()) << c.name;
		delete c.node;
	}
	DravoCellularNode cellular;
	EXPECT_FALSE(cellular.random_color);
	EXPECT_EQ(0, cellular.cell_mode);
	// These defaults decide what a node does when a scene leaves a setting out, so changing one
	// changes how existing scenes render.
	DravoImageTextureNode image;
	EXPECT_FALSE(image.mirrorU);
	EXPECT_FALSE(image.mirrorV);
	EXPECT_EQ(SPECIAL_IMAGE_SLOT, image.special_kind);
	DravoProbeLightNode probe;
	for (const float3& c : probe.coefficients) EXPECT_EQ(0.0f, c.x + c.y + c.z);
	EXPECT_TRUE(Burley2012TransparentBsdfNode().has_surface_transparent());
	EXPECT_FALSE(Burley2012SpecularBsdfNode().has_surface_transparent());
	/* the tile's mortar is red 1, the other colours red 0.5 */
	DravoTileNode tile;
	EXPECT_EQ(1.0f, tile.input("Mortar_Color")->value.x);
	EXPECT_EQ(0.0f, tile.input("Mortar_Color")->value.y);
	// An unlinked "Vector" is to be filled with the position on the clouds node. The image node
	// asks for no such default and loads a constant itself.
	EXPECT_EQ(ShaderInput::DEFAULT_POSITION, DravoCloudsNode().input("Vector")->default_kind);
	EXPECT_EQ(ShaderInput::DEFAULT_NONE, image.input("Vector")->default_kind);
}

// These settings are later packed into single bytes or a few bits, so the setters limit them to
// the range that fits.
TEST(TextureNodeClasses, SettersHoldByteSettingsInRange)
{
	MagicTextureNode magic;
	magic.set_depth(-3);
	EXPECT_EQ(0, magic.depth);
	magic.set_depth(1000);
	EXPECT_EQ(255, magic.depth);
	BrickTextureNode brick;
	// The smallest value that does not fit a byte: without the clamp its low byte would be 0.
	brick.set_offset_frequency(256);
	brick.set_squash_frequency(7);
	EXPECT_EQ(255, brick.offset_frequency);
	EXPECT_EQ(7, brick.squash_frequency);
	DravoFBMNode fbm;
	// A negative input is held at 0 and does not count as true.
	fbm.set_is_signed(-1);
	EXPECT_EQ(0, fbm.is_signed);
	DravoImageTextureNode image;
	// Pairs of the value passed and the value kept. The field has two bits in the image word, so
	// anything above 3 becomes 3 and anything negative becomes 0.
	const int tex[][2] = {{-1, 0}, {1, 1}, {3, 3}, {4, 3}, {8, 3}};
	for (const auto& t : tex) {
		image.set_tex_coords(t[0]);
		EXPECT_EQ(t[1], image.texCoords) << t[0];
	}
}

// equals() decides whether two nodes may share one result. Missing a setting would merge nodes
// that look different, so most cases alter a single field and expect inequality.
TEST(TextureNodeClasses, DuplicateMerging)
{
	struct Case {
		const char* what;
		std::function<ShaderNode*()> make;
		std::function<void(ShaderNode*)> change;
		bool equal;
	};
	// The first case shows that equals() looks at settings and not at the constants on the inputs.
	// The image slot is left out as well, since it results from registration and does not describe
	// the picture.
	const Case cases[] = {
	    {"noise, scale constants differ", [] { return new NoiseTextureNode(); },
	     [](ShaderNode* n) { n->input("Scale")->value.x = 9; }, true},
	    {"noise, mapping differs", [] { return new NoiseTextureNode(); },
	     [](ShaderNode* n) { static_cast<TextureNode*>(n)->texture_mapping.rotation.x = 1; }, false},
	    {"wave2d, equal", [] { return new DravoWave2DNode(); }, [](ShaderNode*) {}, true},
	    {"tile, one shape", [] { return new DravoTileNode(); },
	     [](ShaderNode* n) { static_cast<DravoTileNode*>(n)->tile_1_shape = ustring("Circle"); }, false},
	    {"cellular, random colour", [] { return new DravoCellularNode(); },
	     [](ShaderNode* n) { static_cast<DravoCellularNode*>(n)->random_color = true; }, false},
	    {"cellular, cell mode", [] { return new DravoCellularNode(); },
	     [](ShaderNode* n) { static_cast<DravoCellularNode*>(n)->cell_mode = 2; }, false},
	    {"fBm, signedness", [] { return new DravoFBMNode(); },
	     [](ShaderNode* n) { static_cast<DravoFBMNode*>(n)->is_signed = 0; }, false},
	    {"brick, squash", [] { return new BrickTextureNode(); },
	     [](ShaderNode* n) { static_cast<BrickTextureNode*>(n)->squash = 2; }, false},
	    {"sky, sun", [] { return new SkyTextureNode(); },
	     [](ShaderNode* n) { static_cast<SkyTextureNode*>(n)->sun_direction.x = 1; }, false},
	    {"image, file name", [] { return new ImageTextureNode(); },
	     [](ShaderNode* n) { static_cast<ImageTextureNode*>(n)->filename = "b.png"; }, false},
	    {"image, slot not compared", [] { return new ImageTextureNode(); },
	     [](ShaderNode* n) { static_cast<ImageTextureNode*>(n)->slot = 4; }, true},
	    {"dravo image, mirror", [] { return new DravoImageTextureNode(); },
	     [](ShaderNode* n) { static_cast<DravoImageTextureNode*>(n)->mirrorV = true; }, false},
	    {"dravo image, auto fit", [] { return new DravoImageTextureNode(); },
	     [](ShaderNode* n) { static_cast<DravoImageTextureNode*>(n)->autoFit = true; }, false},
	    {"probe, one coefficient", [] { return new DravoProbeLightNode(); },
	     [](ShaderNode* n) { static_cast<DravoProbeLightNode*>(n)->coefficients[8].z = 1; }, false},
	    {"variable", [] { return new DravoVariableNode(); },
	     [](ShaderNode* n) { static_cast<DravoVariableNode*>(n)->variable = ustring("du"); }, false},
	    {"dravo uv map, attribute", [] { return new DravoUVMapNode(); },
	     [](ShaderNode* n) { static_cast<DravoUVMapNode*>(n)->attribute = ustring("UV2"); }, false},
	    {"point density, transform", [] { return new PointDensityTextureNode(); },
	     [](ShaderNode* n) { static_cast<PointDensityTextureNode*>(n)->transform.y.w = 1; }, false},
	    {"P nodes", [] { return new DravoPNode(); }, [](ShaderNode*) {}, true},
	    {"burley specular never merges", [] { return new Burley2012SpecularBsdfNode(); }, [](ShaderNode*) {}, false},
	};
	for (const Case& c : cases) {
		// make runs twice to give two independent nodes, and the change is applied to the second
		// one alone.
		std::unique_ptr<ShaderNode> a(c.make()), b(c.make());
		c.change(b.get());
		EXPECT_EQ(c.equal, a->equals(b.get())) << c.what;
	}

	/* through the merging pass: two equal wave2d nodes become one, two
	 * Burley specular nodes stay two */
	ShaderGraph graph;
	// The math node has two inputs, so after merging it can be seen whether both read the same
	// output.
	MathNode* math = add<MathNode>(graph);
	DravoWave2DNode* w1 = add<DravoWave2DNode>(graph);
	DravoWave2DNode* w2 = add<DravoWave2DNode>(graph);
	graph.connect(w1->output("Fac"), math->input("Value1"));
	graph.connect(w2->output("Fac"), math->input("Value2"));
	AddClosureNode* both = add<AddClosureNode>(graph);
	graph.connect(add<Burley2012SpecularBsdfNode>(graph)->output("BSDF"), both->input("Closure1"));
	graph.connect(add<Burley2012SpecularBsdfNode>(graph)->output("BSDF"), both->input("Closure2"));
	graph.deduplicate_nodes();
	// Equal links mean that one wave node now feeds both inputs. The closure pair below must still
	// come from two nodes.
	EXPECT_EQ(math->input("Value1")->link, math->input("Value2")->link);
	EXPECT_NE(both->input("Closure1")->link, both->input("Closure2")->link);
}

/* Image registration */

class TextureImageTest : public ::testing::Test {
protected:
	// Each test gets an empty manager, so slots and use counts start from nothing.
	void SetUp() override { images.reset(new ImageManager(info)); }

	// An empty slot counts as 0 users, so tests can ask about a slot after its image has been
	// removed.
	int users(int slot) const
	{
		const ImageManager::Image* img = images->image_at(slot);
		return img ? img->user_count : 0;
	}

	// Declared ahead of images, which is built from it; members are destroyed in reverse order, so
	// the manager goes first.
	DeviceInfo info;
	std::unique_ptr<ImageManager> images;
};

// Follows one registration through its life: the first compile takes a use, later compiles keep
// it, a clone takes its own, and the destructor gives each back. The manager must outlive the
// nodes for this, and it does, because the graphs are local to the test body.
TEST_F(TextureImageTest, ImageNodeRegistersOnceAndReleasesOnDestruction)
{
	ShaderGraph graph;
	ImageTextureNode* node = textured<ImageTextureNode>(graph);
	// Asking for a slot does not depend on the file being readable, so a name without a file is
	// enough.
	node->filename = "missing_wood.png";
	Words words = compile_node(node, images.get());
	ASSERT_NE(-1, node->slot);
	EXPECT_EQ(images.get(), node->image_manager);
	// The expected bit is derived from the node, because registering may change is_linear.
	const int srgb = node->is_linear ? 0 : 1;
	EXPECT_EQ((Words{{9, node->slot, P(0, 3, N, srgb), 0}}), words) << show(words);
	EXPECT_EQ(1, users(node->slot));

	/* a second compile asks nothing more */
	compile_node(node, images.get());
	EXPECT_EQ(1, users(node->slot));

	/* box projection and sphere */
	node->projection = ustring("Box");
	node->projection_blend = 0.25f;
	// Box projection uses another word, 10 in place of 9, whose last element is the blend factor
	// as a float. For the other projections that element is the projection number, 2 for "Sphere".
	EXPECT_EQ((Words{{10, node->slot, P(0, 3, N, srgb), B(0.25f)}}), compile_node(node, images.get()));
	node->projection = ustring("Sphere");
	EXPECT_EQ((Words{{9, node->slot, P(0, 3, N, srgb), 2}}), compile_node(node, images.get()));

	/* a clone (here through a graph copy) is unregistered and registers again */
	std::unique_ptr<ShaderGraph> g2(graph.copy());
	ImageTextureNode* clone = nullptr;
	for (ShaderNode* n : g2->nodes)
		if (n->name == ustring("image_texture")) clone = static_cast<ImageTextureNode*>(n);
	ASSERT_NE(nullptr, clone);
	// A clone that kept the slot would release a use it never took, and the original's image could
	// go away under it.
	EXPECT_EQ(-1, clone->slot);
	EXPECT_EQ(-1, clone->is_float);
	EXPECT_EQ(nullptr, clone->image_manager);
	compile_node(clone, images.get());
	// The same file with the same settings resolves to the existing slot, so the use count rises
	// to 2 and no second image is made.
	EXPECT_EQ(node->slot, clone->slot);
	EXPECT_EQ(2, users(node->slot));

	/* destroying releases one user each; an uncompiled node none */
	const int slot = node->slot;
	g2.reset();
	EXPECT_EQ(1, users(slot));
	{
		ImageTextureNode fresh;
		fresh.filename = "missing_wood.png";
	}
	EXPECT_EQ(1, users(slot));
	graph.clear_nodes();
	EXPECT_EQ(0, users(slot));

	/* is_float read from a scene file does not stand for a registration */
	ShaderGraph g3;
	DravoImageTextureNode* read = with_vector(g3, add<DravoImageTextureNode>(g3));
	read->filename = "missing_wood.png";
	// is_float also serves as the sign that an image was asked for, with -1 meaning not yet. Here
	// it is set while the slot is still -1, and compile must register all the same.
	read->is_float = 1;
	compile_node(read, images.get());
	ASSERT_NE(-1, read->slot);
	EXPECT_EQ(1, users(read->slot));
}

// Images are shared by file name and settings together, so a lookup by name alone would hand both
// nodes one slot and release the wrong image later.
TEST_F(TextureImageTest, NodesReadingOneFileWithAndWithoutAlphaHoldTheirOwnSlots)
{
	/* the node made first keeps the alpha; the second reads the same file
	 * opaque. Each holds a slot of its own, and releasing one (whichever it
	 * is) leaves the other's image and its use alone. */
	for (bool release_opaque_first : {true, false}) {
		// The loop runs both release orders, and the trace tells which one failed.
		SCOPED_TRACE(release_opaque_first ? "opaque node released first" : "alpha node released first");
		ShaderGraph g1, g2;
		ImageTextureNode* with = textured<ImageTextureNode>(g1);
		with->filename = "missing_leaf.png";
		ImageTextureNode* without = textured<ImageTextureNode>(g2);
		without->filename = "missing_leaf.png";
		without->use_alpha = false;
		compile_node(with, images.get());
		compile_node(without, images.get());
		ASSERT_NE(-1, with->slot);
		ASSERT_NE(-1, without->slot);
		EXPECT_NE(with->slot, without->slot);
		ASSERT_NE(nullptr, images->image_at(with->slot));
		ASSERT_NE(nullptr, images->image_at(without->slot));
		EXPECT_TRUE(images->image_at(with->slot)->use_alpha);
		EXPECT_FALSE(images->image_at(without->slot)->use_alpha);

		// Both slots are read before either graph is cleared, since clearing destroys the nodes
		// that hold them.
		const int kept = release_opaque_first ? with->slot : without->slot;
		const int gone = release_opaque_first ? without->slot : with->slot;
		(release_opaque_first ? g2 : g1).clear_nodes();
		EXPECT_EQ(1, users(kept));
		EXPECT_EQ(0, users(gone));
		(release_opaque_first ? g1 : g2).clear_nodes();
		EXPECT_EQ(0, users(kept));
		// Both graphs are empty by now, so no node still points at the old manager when the next
		// round gets a new one.
		images.reset(new ImageManager(info));
	}
}

TEST_F(TextureImageTest, RefusedImagesGiveConstantsAndReleaseNothing)
{
	// With no room for any image type, each request is refused.
	for (int t = 0; t < ImageManager::IMAGE_DATA_NUM_TYPES; t++) images->slot_limit[t] = 0;
	/* another node's registration under the same name must survive */
	ShaderGraph graph;
	ImageTextureNode* image = textured<ImageTextureNode>(graph);
	image->filename = "full.png";
	EnvironmentTextureNode* env = textured<EnvironmentTextureNode>(graph);
	env->filename = "full.png";

	// The refusals are counted from the printed messages. Both nodes are compiled twice inside the
	// captured stretch.
	testing::internal::CaptureStdout();
	const Words iw = compile_node(image, images.get());
	compile_node(image, images.get());
	const Words ew = compile_node(env, images.get());
	compile_node(env, images.get());
	const std::string err = testing::internal::GetCapturedStdout();

	EXPECT_EQ((Words{load3(3), {16, B(1), B(1), B(1)}}), iw) << show(iw);
	EXPECT_EQ((Words{load3(3), {16, B(1), B(1), B(1)}}), ew) << show(ew);
	EXPECT_EQ(-1, image->slot);
	EXPECT_NE(-1, image->is_float) << "the image node asked once and remembers the refusal";
	/* the image node asked once, the environment node at each compile */
	size_t asked = 0;
	// Restarting the search one character further on finds each occurrence once.
	for (size_t at = err.find("image limit"); at != std::string::npos; at = err.find("image limit", at + 1)) asked++;
	// One request from the image node's two compiles plus two from the environment node's makes 3.
	EXPECT_EQ(3u, asked) << err;
	/* destroying refused nodes releases nothing */
	graph.clear_nodes();
}

TEST_F(TextureImageTest, DravoImageFlagsWordsAndRegistration)
{
	testing_images::BuiltinImages builtin;
	// A float image, so registration has to set is_linear and is_float on the node; both are
	// checked after the compile.
	builtin.images["linear"].is_float = true;
	builtin.images["linear"].floats.assign(4, 1.0f);
	builtin.install(*images);
	// Only its address is used, as a non-null builtin handle that stays valid for the whole run.
	static int handle = 0;

	ShaderGraph graph;
	DravoImageTextureNode* node = with_vector(graph, add<DravoImageTextureNode>(graph));
	sink(graph, node->output("Color"));
	node->filename = "linear";
	node->builtin_data = &handle;
	node->texCoords = 1;
	node->mirrorU = true;
	node->image_mapped = 2;
	node->autoFit = true;
	// The linked scale follows the vector and takes slot 3, while U_Offset stays a constant in the
	// second word.
	link_value(graph, node, "U_Scale");
	node->input("U_Offset")->value.x = 0.5f;
	const Words words = compile_node(node, images.get());
	ASSERT_NE(-1, node->slot);
	EXPECT_TRUE(node->is_linear);
	// The flag byte 74 is 2 for image_mapped, 8 for mirrorU and 64 for texture coordinate mode 1
	// shifted up by six bits. The 4 for sRGB is absent because the image is linear. The 1 in the
	// last word is autoFit.
	EXPECT_EQ(1, node->is_float);
	/* vector 0-2 and the value 3 come first; colour 4, strength 7, background 8 */
	const Words expected = {load1(7, 0),
	                        load3(8),
	                        red(0),
	                        {94, node->slot, P(0, 4, N, 74), P(N, N, 3, N)},
	                        {B(0.5f), B(0), B(0), B(0)},
	                        {P(7, 8, 1), 0, 0, 0}};
	EXPECT_EQ(expected, words) << show(words);
	const char* error = nullptr;
	EXPECT_TRUE(kernel_accepts(words, &error)) << (error ? error : "");
	EXPECT_EQ(1, builtin.info_calls.load());
	compile_node(node, images.get());
	EXPECT_EQ(1, builtin.info_calls.load()) << "registered once";

	/* sRGB bit: a byte image in the "Color" space sets 4, "None" does not */
	struct Case {
		const char* space;
		bool linear;
		int tex, mapped;
		bool mu, mv;
		int flags;
	};
	// The flag byte adds image_mapped in the low two bits, 4 for sRGB, 8 for mirrorU, 16 for
	// mirrorV and the coordinate mode times 64. The last case has mode 2, mapping 1 and mirrorV:
	// 128 + 1 + 16 = 145. An empty colour space does not set the sRGB bit.
	const Case cases[] = {
	    {"Color", false, 0, 0, false, false, 4},  {"None", false, 0, 0, false, false, 0},
	    {"Color", true, 0, 0, false, false, 0},   {"Color", false, 3, 3, true, true, 4 + 3 + 8 + 16 + 192},
	    {"", false, 2, 1, false, true, 1 + 16 + 128},
	};
	for (const Case& c : cases) {
		DravoImageTextureNode n;
		n.image_manager = images.get();
		n.is_float = 0; /* registered: no further ask */
		n.slot = node->slot;
		n.color_space = ustring(c.space);
		n.is_linear = c.linear;
		n.set_tex_coords(c.tex);
		n.image_mapped = c.mapped;
		n.mirrorU = c.mu;
		n.mirrorV = c.mv;
		/* strength, background and the unlinked vector are loaded first */
		const Words w = compile_node(&n, images.get());
		// Five words load the constants, one for the strength and two each for the background and
		// the vector, so the image word is at index 5 and two more follow.
		ASSERT_EQ(8u, w.size()) << show(w);
		EXPECT_EQ(94, w[5][0]);
		// The shift is unsigned because mode 2 or 3 sets the top bit, and a signed shift would
		// drag it down.
		EXPECT_EQ(c.flags, (int)(((uint)w[5][2] >> 24) & 0xff)) << c.space << " " << c.tex;
		n.slot = -1; /* the registration belongs to node */
	}
}

// An unread node must not hold an image slot or cause a load, so registration waits until an
// output has a reader.
TEST_F(TextureImageTest, PointDensityRegistersOnlyWhenRead)
{
	ShaderGraph graph;
	PointDensityTextureNode* node = with_vector(graph, add<PointDensityTextureNode>(graph));
	node->filename = "density.vdb";
	EXPECT_TRUE(compile_node(node, images.get()).empty());
	EXPECT_EQ(-1, node->slot);

	sink(graph, node->output("Color"));
	Words w = compile_node(node, images.get());
	ASSERT_NE(-1, node->slot);
	EXPECT_EQ((Words{{99, node->slot, P(0, N, 3, 0), 0}}), w) << show(w);
	// World space sets the last packed byte to 1 and adds the transform as four further words, one
	// per row. The translation stands in the last element of each row, and the slot from the
	// earlier compile is kept.
	node->space = ustring("World");
	node->transform = transform_translate(1, 2, 3);
	w = compile_node(node, images.get());
	ASSERT_EQ(5u, w.size());
	EXPECT_EQ((Word{99, node->slot, P(0, N, 3, 1), 0}), w[0]);
	EXPECT_EQ((Word{B(1), 0, 0, B(1)}), w[1]);
	EXPECT_EQ((Word{0, 0, 0, B(1)}), w[4]);
	EXPECT_EQ(1, users(node->slot));
	const int slot = node->slot;
	graph.clear_nodes();
	EXPECT_EQ(0, users(slot));
}

/* Sky */

TEST(SkyTexture, WordsAndModels)
{
	ShaderGraph graph;
	SkyTextureNode* sky = textured<SkyTextureNode>(graph);
	sky->type = ustring("Preetham");
	Words w = compile_node(sky);
	ASSERT_EQ(9u, w.size());
	// The last element selects the model, 0 for Preetham.
	EXPECT_EQ((Word{11, 0, 3, 0}), w[0]);
	/* sun straight up: phi = atan2(0, 0) = 0, theta = 0 */
	EXPECT_EQ(0, w[1][0]);
	EXPECT_EQ(0, w[1][1]);
	const char* error = nullptr;
	EXPECT_TRUE(kernel_accepts(w, &error)) << (error ? error : "");

	/* Preetham at the zenith: radiance divided by the Perez value there */
	SunSky s;
	// With the sun at the zenith the angles are 0, which reduces the model to a formula short
	// enough to repeat here.
	sky_texture_precompute_old(&s, make_float3(0, 0, 1), 2.2f);
	const float T = 2.2f;
	// The full factor is pi minus twice the sun angle, which is plain pi for a sun at the zenith.
	const float chi = (0.44444445f - 0.008333334f * T) * (float)M_PI;
	const float yz = ((4.0453f * T - 4.9710f) * tanf(chi) - 0.2155f * T) * 0.06f + 0.14515199f;
	// The five Perez coefficients, each linear in turbidity. In the expected value e drops out,
	// since it multiplies the angle to the sun, which is 0; it is kept so that the set is
	// complete.
	const float a = 0.1787f * T - 1.463f, b = -0.3554f * T + 0.4275f, c = -0.0227f * T + 5.3251f,
	            e = 0.1206f * T - 2.5771f, f = -0.067f * T + 0.3703f;
	EXPECT_NEAR(yz / ((1 + a * expf(b)) * (1 + c + f)), s.radiance_x, 1e-5f);
	(void)e;
	// The Perez form has five coefficients, so the sixth entry must read 0 and not hold leftover
	// memory.
	EXPECT_EQ(0.0f, s.config_x[5]);

	/* a sun below the horizon: Hosek-Wilkie clamps to the horizon, Preetham
	 * does not; a direction that is not unit length gives the same angles */
	SunSky old_below, new_below, scaled;
	sky_texture_precompute_old(&old_below, make_float3(0, 0.6f, -0.8f), 2.2f);
	sky_texture_precompute_new(&new_below, make_float3(0, 0.6f, -0.8f), 2.2f, 0.3f);
	sky_texture_precompute_old(&scaled, make_float3(0, 6.0f, -8.0f), 2.2f);
	// A z of -0.8 gives an angle of about 2.5, past the 1.5707964 of the horizon.
	EXPECT_GT(old_below.theta, 1.5707964f);
	EXPECT_EQ(1.5707964f, new_below.theta);
	EXPECT_FLOAT_EQ(old_below.theta, scaled.theta);
	EXPECT_FALSE(std::isnan(scaled.radiance_x));
	// A zero vector has no direction and cannot be normalised by its length; the angle must still
	// be a number.
	SunSky zero;
	sky_texture_precompute_old(&zero, make_float3(0, 0, 0), 2.2f);
	EXPECT_FALSE(std::isnan(zero.theta));

	/* Hosek-Wilkie takes turbidity 12 as 10; Preetham keeps 12 */
	SunSky h12, h10, p12, p10;
	sky_texture_precompute_new(&h12, make_float3(0, 0.5f, 0.8f), 12.0f, 0.3f);
	sky_texture_precompute_new(&h10, make_float3(0, 0.5f, 0.8f), 10.0f, 0.3f);
	sky_texture_precompute_old(&p12, make_float3(0, 0.5f, 0.8f), 12.0f);
	sky_texture_precompute_old(&p10, make_float3(0, 0.5f, 0.8f), 10.0f);
	// Compares the whole record byte by byte, so both runs have to agree in each entry and not
	// just within a tolerance.
	EXPECT_EQ(0, std::memcmp(&h12, &h10, sizeof(SunSky)));
	/* a turbidity that is not a number is taken as 0, as a negative one */
	SunSky hnan, hneg;
	sky_texture_precompute_new(&hnan, make_float3(0, 0.5f, 0.8f), NAN, 0.3f);
	sky_texture_precompute_new(&hneg, make_float3(0, 0.5f, 0.8f), -3.0f, 0.3f);
	EXPECT_EQ(0, std::memcmp(&hnan, &hneg, sizeof(SunSky)));
	// By the formula for a above, turbidity 12 gives 0.6814 and 10 gives 0.324, so a clamp applied
	// to Preetham by mistake would make these equal.
	EXPECT_NE(p12.config_x[0], p10.config_x[0]);

	/* an unknown model name selects Preetham, model value 0 */
	sky->type = ustring("Nishita");
	const Words unknown = compile_node(sky);
	EXPECT_EQ(0, unknown[0][3]);
	sky->type = ustring("Hosek / Wilkie");
	EXPECT_EQ(1, compile_node(sky)[0][3]);
}

/* Reflection */

TEST(ShaderNodeReflection, EveryAddedClassIsKnownByItsTypeName)
{
	const auto& types = ShaderNodeClass::types();
	// Adding or removing a node class changes this count, so it has to be updated along with the
	// class.
	EXPECT_EQ(45u, types.size());
	for (const ShaderNodeClass* type : types) {
		// Walks the registered classes and checks each against a freshly made node: its name, its
		// lookup by name and the recorded default of each setting.
		std::unique_ptr<ShaderNode> node(type->create());
		EXPECT_EQ(type->name, node->name);
		EXPECT_EQ(type, ShaderNodeClass::find(type->name));
		for (const ShaderNodeSetting& s : type->settings) {
			/* each setting lies inside the node and its default is the constructor's */
			EXPECT_GT(s.socket.struct_offset, 0) << type->name << " " << s.socket.name;
			// Array settings such as the probe's nine coefficients are compared over their full
			// length.
			const size_t size = SocketType::size(s.socket.type) * (size_t)s.count;
			// Compares raw bytes, which works for strings because a ustring is a handle to an
			// interned string: equal texts have equal handles.
			EXPECT_EQ(0, std::memcmp(&shader_node_setting<char>(node.get(), s), s.socket.default_value,
			                         s.socket.type == SocketType::STRING ? sizeof(ustring) : size))
			    << type->name << " " << s.socket.name;
		}
	}
	/* names shared with settings node types stay apart */
	EXPECT_EQ(nullptr, ShaderNodeClass::find(ustring("background")));
	// Lookup is case sensitive; the type is registered as "dravo_fBm".
	EXPECT_EQ(nullptr, ShaderNodeClass::find(ustring("Dravo_fBm")));
}

TEST(ShaderNodeReflection, SettingsReachTheFields)
{
	const ShaderNodeClass* image = ShaderNodeClass::find(ustring("dravo_image_texture"));
	ASSERT_NE(nullptr, image);
	std::unique_ptr<ShaderNode> node(image->create());
	DravoImageTextureNode* d = static_cast<DravoImageTextureNode*>(node.get());
	// The setting is called "src" while the field is filename. The accessor returns a reference
	// into the node, so assigning through it changes the field directly.
	shader_node_setting<ustring>(node.get(), *image->find_setting(ustring("src"))) = ustring("wood.png");
	shader_node_setting<bool>(node.get(), *image->find_setting(ustring("mirrorV"))) = true;
	EXPECT_EQ(ustring("wood.png"), d->filename);
	EXPECT_TRUE(d->mirrorV);
	const ShaderNodeSetting* tex = image->find_setting(ustring("texCoords"));
	ASSERT_NE(nullptr, tex);
	EXPECT_EQ(0, tex->min);
	// The declared range matches the one set_tex_coords enforces; the two have to be kept in step.
	EXPECT_EQ(3, tex->max);
	const ShaderNodeSetting* space = image->find_setting(ustring("color_space"));
	ASSERT_NE(nullptr, space->socket.enum_values);
	EXPECT_TRUE(space->socket.enum_values->exists(ustring("None")));

	const ShaderNodeClass* probe = ShaderNodeClass::find(ustring("dravo_probelight"));
	std::unique_ptr<ShaderNode> p(probe->create());
	// The third argument is the index within an array setting; 8 is the last of the nine
	// coefficients.
	shader_node_setting<float3>(p.get(), probe->settings[0], 8) = make_float3(1, 2, 3);
	EXPECT_EQ(3.0f, static_cast<DravoProbeLightNode*>(p.get())->coefficients[8].z);

	const ShaderNodeClass* mapping = ShaderNodeClass::find(ustring("mapping"));
	std::unique_ptr<ShaderNode> m(mapping->create());
	const ShaderNodeSetting* type = mapping->find_setting(ustring("type"));
	EXPECT_EQ(SocketType::ENUM, type->socket.type);
	EXPECT_EQ(1, (*type->socket.enum_values)["Texture"]);
	// An enum setting is written through an int reference, so the mapping type behind it must have
	// the size of an int.
	shader_node_setting<int>(m.get(), *type) = 3;
	EXPECT_EQ(3, static_cast<MappingNode*>(m.get())->texture_mapping.type);

	const ShaderNodeSetting* depth = ShaderNodeClass::find(ustring("magic_texture"))->find_setting(ustring("depth"));
	// The same limit that set_depth and the magic node's compile hold the depth to.
	EXPECT_EQ(255, depth->max);
}

}  // namespace
}  // namespace zav
