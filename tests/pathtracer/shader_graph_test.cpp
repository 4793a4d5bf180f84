// Shader graphs: sockets, linking with automatic conversion, relinking and
// copying; the option tables; the compiler's stack and constant loads; and
// the constant folds of the node classes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scene/graph.h"
#include "scene/nodes.h"
#include "scene/shader.h"
#include "scene/svm.h"

namespace zav {
namespace {

// Copies the bytes of the float into an int, so that expected instruction words can be written as
// numbers: 2.5f gives 0x40200000. A cast would convert the value to 2 instead.
int bits(float f)
{
	int i;
	std::memcpy(&i, &f, sizeof(i));
	return i;
}

/* Graph */

TEST(ShaderGraphTest, NewGraphHoldsOnlyItsOutputNode)
{
	ShaderGraph graph;
	// The output node is made with the graph and takes id 0, so the first node a test adds gets id
	// 1.
	ASSERT_EQ(graph.nodes.size(), 1u);
	ShaderNode* output = graph.output();
	EXPECT_EQ(output, graph.nodes.front());
	EXPECT_EQ(output->id, 0);
	EXPECT_EQ(output->name, ustring("output"));
	EXPECT_EQ(output->special_kind, SPECIAL_OUTPUT);
	EXPECT_FALSE(graph.is_finalized);
}

TEST(ShaderGraphTest, ColourToFloatAddsOneAutoConvertNode)
{
	ShaderGraph graph;
	ColorNode* color = static_cast<ColorNode*>(graph.add(new ColorNode()));
	MathNode* math = static_cast<MathNode*>(graph.add(new MathNode()));
	ASSERT_EQ(color->id, 1);
	ASSERT_EQ(math->id, 2);

	// Colour and float sockets differ, so connect makes a convert node and links through it:
	// colour to convert, convert to Value1. It goes to the end of the list with the next free id,
	// 3, after output 0, colour 1 and math 2.
	graph.connect(color->output("Color"), math->input("Value1"));

	ASSERT_EQ(graph.nodes.size(), 4u);
	ShaderNode* convert = graph.nodes.back();
	EXPECT_EQ(convert->name, ustring("convert"));
	EXPECT_EQ(convert->id, 3);
	EXPECT_EQ(convert->special_kind, SPECIAL_AUTOCONVERT);
	ASSERT_EQ(convert->inputs.size(), 1u);
	ASSERT_EQ(convert->outputs.size(), 1u);
	// Convert nodes name their sockets after the socket types, and a float output is called Val
	// here, not Float.
	EXPECT_STREQ(convert->inputs[0]->name, "Color");
	EXPECT_STREQ(convert->outputs[0]->name, "Val");
	EXPECT_EQ(convert->inputs[0]->link, color->output("Color"));
	EXPECT_EQ(math->input("Value1")->link, convert->outputs[0]);
	ASSERT_EQ(convert->outputs[0]->links.size(), 1u);
	EXPECT_EQ(convert->outputs[0]->links[0], math->input("Value1"));
}

TEST(ShaderGraphTest, ConnectRefusalsLeaveTheGraphUnchanged)
{
	ShaderGraph graph;
	EmissionNode* emission = static_cast<EmissionNode*>(graph.add(new EmissionNode()));
	ColorNode* color = static_cast<ColorNode*>(graph.add(new ColorNode()));
	ValueNode* value = static_cast<ValueNode*>(graph.add(new ValueNode()));
	MathNode* math = static_cast<MathNode*>(graph.add(new MathNode()));

	// Each case is a link that connect has to turn down. The two mixed pairs check that a closure
	// is not converted, neither as source nor as target, and the null sockets stand for a lookup
	// by a wrong name.
	struct {
		const char* what;
		ShaderOutput* from;
		ShaderInput* to;
		const char* message;
	} cases[] = {
	    {"closure to colour", emission->output("Emission"), emission->input("Color"),
	     "can only connect closure to closure (emission.Emission to emission.Color)"},
	    {"colour to closure", color->output("Color"), graph.output()->input("Surface"),
	     "can only connect closure to closure (color.Color to output.Surface)"},
	    {"missing output", nullptr, math->input("Value2"), "invalid input or output"},
	    {"missing input", value->output("Value"), nullptr, "invalid input or output"},
	};
	for (const auto& c : cases) {
		::testing::internal::CaptureStderr();
		graph.connect(c.from, c.to);
		std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
		// Five is the output plus the four nodes added above; one more would mean that a refused
		// link had left a convert node in the list.
		EXPECT_EQ(graph.nodes.size(), 5u) << c.what;
		if (c.to) {
			EXPECT_EQ(c.to->link, nullptr) << c.what;
		}
	}

	/* an already linked input keeps its first link; a missing socket is
	 * reported before that */
	graph.connect(value->output("Value"), math->input("Value1"));
	::testing::internal::CaptureStderr();
	// Repeating the very same link is refused as well, not passed over in silence, and the
	// output's list keeps one entry for the input.
	graph.connect(value->output("Value"), math->input("Value1"));
	graph.connect(nullptr, math->input("Value1"));
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(err,
	          "Didovi shader graph connect: input already connected.\n"
	          "Didovi shader graph connect: invalid input or output.\n");
	EXPECT_EQ(value->output("Value")->links.size(), 1u);
}

TEST(ShaderGraphTest, AddRefusesANodeOfAnotherGraph)
{
	ShaderGraph a, b;
	ValueNode* value = static_cast<ValueNode*>(a.add(new ValueNode()));
	::testing::internal::CaptureStderr();
	// A node belongs to one graph, which deletes it. Accepting it here would put it on two lists,
	// to be deleted twice, and give it a new id while the first graph still knows it by the old
	// one.
	b.add(value);
	b.add(a.output());
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("already in a graph"), std::string::npos);
	EXPECT_EQ(b.nodes.size(), 1u);
	EXPECT_EQ(value->id, 1); /* keeps its id in its own graph */
	/* both graphs are deleted here: each node once */
}

TEST(ShaderGraphTest, LinksKeepConnectionOrderAndDisconnectRemovesOne)
{
	ShaderGraph graph;
	ValueNode* value = static_cast<ValueNode*>(graph.add(new ValueNode()));
	MathNode* m1 = static_cast<MathNode*>(graph.add(new MathNode()));
	MathNode* m2 = static_cast<MathNode*>(graph.add(new MathNode()));
	ShaderOutput* out = value->output("Value");
	graph.connect(out, m2->input("Value2"));
	graph.connect(out, m1->input("Value1"));
	ASSERT_EQ(out->links.size(), 2u);
	EXPECT_EQ(out->links[0], m2->input("Value2"));
	EXPECT_EQ(out->links[1], m1->input("Value1"));

	// An input has at most one link, so the input alone says which link to remove; the output may
	// have many readers and keeps the rest.
	graph.disconnect(m2->input("Value2"));
	EXPECT_EQ(m2->input("Value2")->link, nullptr);
	ASSERT_EQ(out->links.size(), 1u);
	EXPECT_EQ(out->links[0], m1->input("Value1"));
}

TEST(ShaderGraphTest, RelinkMovesReadersOrLeavesThemUnlinked)
{
	ShaderGraph graph;
	ValueNode* a = static_cast<ValueNode*>(graph.add(new ValueNode()));
	ValueNode* b = static_cast<ValueNode*>(graph.add(new ValueNode()));
	MathNode* middle = static_cast<MathNode*>(graph.add(new MathNode()));
	MathNode* r1 = static_cast<MathNode*>(graph.add(new MathNode()));
	MathNode* r2 = static_cast<MathNode*>(graph.add(new MathNode()));
	graph.connect(a->output("Value"), middle->input("Value1"));
	graph.connect(middle->output("Value"), r1->input("Value1"));
	graph.connect(middle->output("Value"), r2->input("Value2"));

	// relink takes the node out of the flow: it unlinks the node's own inputs and moves each
	// reader of the given output to the new one. With a null target, as below, the readers end up
	// without a link.
	graph.relink(middle, middle->output("Value"), b->output("Value"));
	EXPECT_EQ(middle->input("Value1")->link, nullptr);
	EXPECT_TRUE(a->output("Value")->links.empty());
	EXPECT_TRUE(middle->output("Value")->links.empty());
	EXPECT_EQ(r1->input("Value1")->link, b->output("Value"));
	EXPECT_EQ(r2->input("Value2")->link, b->output("Value"));

	graph.relink(b, b->output("Value"), nullptr);
	EXPECT_EQ(r1->input("Value1")->link, nullptr);
	EXPECT_EQ(r2->input("Value2")->link, nullptr);
}

TEST(ShaderGraphTest, CopyRenumbersInListOrderAndRebuildsLinks)
{
	ShaderGraph graph;
	ColorNode* color = static_cast<ColorNode*>(graph.add(new ColorNode()));
	// A member of the class and not a socket value, so the copy has to carry it over along with
	// the sockets.
	color->value = make_float3(0.1f, 0.2f, 0.3f);
	DiffuseBsdfNode* diffuse = static_cast<DiffuseBsdfNode*>(graph.add(new DiffuseBsdfNode()));
	diffuse->input("Roughness")->value.x = 0.4f;
	graph.connect(color->output("Color"), diffuse->input("Color"));
	graph.connect(diffuse->output("BSDF"), graph.output()->input("Surface"));
	graph.is_finalized = true;

	std::unique_ptr<ShaderGraph> copy(graph.copy());
	ASSERT_EQ(copy->nodes.size(), 3u);
	EXPECT_FALSE(copy->is_finalized);
	// Ids in the copy follow the list from 1 on, while the output of a graph made directly has id
	// 0. The ids of a copy therefore need not match those of its source.
	int expected_id = 1;
	auto it = copy->nodes.begin();
	EXPECT_EQ((*it)->name, ustring("output"));
	for (ShaderNode* node : copy->nodes) {
		EXPECT_EQ(node->id, expected_id++);
		// Sockets point back to their node. A copied socket that still pointed to the source node
		// would lead later rewrites of the copy into the source graph.
		for (ShaderInput* in : node->inputs) EXPECT_EQ(in->parent, node);
		for (ShaderOutput* out : node->outputs) EXPECT_EQ(out->parent, node);
	}
	ShaderNode* ccolor = *std::next(it);
	ShaderNode* cdiffuse = *std::next(it, 2);
	EXPECT_NE(ccolor, color);
	EXPECT_EQ(static_cast<ColorNode*>(ccolor)->value.y, 0.2f);
	EXPECT_EQ(cdiffuse->input("Roughness")->value.x, 0.4f);
	EXPECT_EQ(cdiffuse->input("Color")->link, ccolor->output("Color"));
	EXPECT_EQ(copy->output()->input("Surface")->link, cdiffuse->output("BSDF"));
	/* the source is untouched */
	EXPECT_EQ(diffuse->input("Color")->link, color->output("Color"));
	EXPECT_EQ(color->output("Color")->links.size(), 1u);
}

TEST(ShaderGraphTest, SocketLookupAndBaseNodeBehaviour)
{
	MathNode node;
	node.add_input("Value1", SOCKET_FLOAT, 7.0f);
	EXPECT_EQ(node.input("Value1"), node.inputs[0]); /* the earlier one */
	EXPECT_EQ(node.input("Nope"), nullptr);
	EXPECT_EQ(node.output("Nope"), nullptr);

	ShaderInput* in = node.add_input("Extra", SOCKET_COLOR, ShaderInput::DEFAULT_UV, USAGE_SVM);
	EXPECT_EQ(in->default_kind, ShaderInput::DEFAULT_UV);
	EXPECT_EQ(in->usage_flags, USAGE_SVM);
	// 255 stands for no stack word given yet, the same value stack_assign_if_linked returns for a
	// socket without a link.
	EXPECT_EQ(in->stack_slot, 255);
	EXPECT_EQ(node.id, -1);

	ValueNode value;
	EXPECT_EQ(value.get_feature(), 0);
	value.bump_role = BUMP_DX;
	EXPECT_EQ(value.get_feature(), FEATURE_BUMP);
}

TEST(ShaderGraphTest, ConvertNodeKindsAndRefusedTypes)
{
	// Only the third argument differs from the plain node below. With it, a node of equal types is
	// a proxy that remove_proxy_nodes takes out; without it, the same types make an ordinary node.
	ConvertNode proxy(SOCKET_POINT, SOCKET_POINT, true);
	EXPECT_EQ(proxy.special_kind, SPECIAL_PROXY);
	EXPECT_STREQ(proxy.inputs[0]->name, "Point");
	EXPECT_STREQ(proxy.outputs[0]->name, "Point");
	ConvertNode plain(SOCKET_POINT, SOCKET_POINT, false);
	EXPECT_EQ(plain.special_kind, SPECIAL_NONE);

	ConvertNode a(SOCKET_INT, SOCKET_FLOAT), b(SOCKET_INT, SOCKET_FLOAT);
	EXPECT_TRUE(a.equals(&b));
	// The types still agree, but the role keeps the nodes apart. Without this the duplicate
	// merging could join the x and y samples of a bump into one.
	b.bump_role = BUMP_DY;
	EXPECT_FALSE(a.equals(&b));

	::testing::internal::CaptureStderr();
	// A constructor has no return value, so a refused type is shown by valid() and by the missing
	// sockets; code that uses such a node has to ask before touching inputs[0].
	ConvertNode bad(static_cast<ShaderSocketType>(9), SOCKET_FLOAT);
	ConvertNode bad0(SOCKET_FLOAT, static_cast<ShaderSocketType>(0));
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("invalid socket type"), std::string::npos);
	EXPECT_FALSE(bad.valid());
	EXPECT_TRUE(bad.inputs.empty() && bad.outputs.empty());
	EXPECT_FALSE(bad0.valid());

	/* a socket of an unknown type is never linked through a convert node */
	ShaderGraph graph;
	OSLScriptNode* script = static_cast<OSLScriptNode*>(graph.add(new OSLScriptNode()));
	ShaderOutput* odd = script->add_output("Odd", static_cast<ShaderSocketType>(12));
	MathNode* reader = static_cast<MathNode*>(graph.add(new MathNode()));
	::testing::internal::CaptureStderr();
	graph.connect(odd, reader->input("Value1"));
	EXPECT_NE(::testing::internal::GetCapturedStderr().find("invalid socket type"), std::string::npos);
	// Output, script and reader: no convert node is left behind by the refused link.
	EXPECT_EQ(graph.nodes.size(), 3u);
	EXPECT_EQ(reader->input("Value1")->link, nullptr);
	float3 r = make_float3(0.0f, 0.0f, 0.0f);
	// With no sockets there is nothing to fold, and the null graph and socket must not be read on
	// the way to that answer. compile has to give up in the same way, without writing an
	// instruction.
	EXPECT_FALSE(bad.constant_fold(nullptr, nullptr, &r));
	SVMCompiler compiler(nullptr, nullptr);
	bad.compile(compiler);
	EXPECT_TRUE(compiler.pass_nodes.empty());
}

/* Option tables */

TEST(ShaderEnumTest, ClosureTablesAgreeWithTheClosureNumbers)
{
	struct {
		const ShaderEnum& table;
		const char* name;
		int value;
	} cases[] = {
	    {GlossyBsdfNode::distribution_enum, "Sharp", 9},
	    {GlossyBsdfNode::distribution_enum, "GGX", 10},
	    {GlossyBsdfNode::distribution_enum, "Beckmann", 11},
	    {GlossyBsdfNode::distribution_enum, "Ashikhmin-Shirley", 12},
	    {GlossyBsdfNode::distribution_enum, "Phong", 17},
	    {AnisotropicBsdfNode::distribution_enum, "GGX", 13},
	    {AnisotropicBsdfNode::distribution_enum, "Beckmann", 14},
	    {AnisotropicBsdfNode::distribution_enum, "Ashikhmin-Shirley", 15},
	    {AnisotropicBsdfNode::distribution_enum, "Dravo", 19},
	    {GlassBsdfNode::distribution_enum, "Beckmann", 29},
	    {GlassBsdfNode::distribution_enum, "GGX", 30},
	    {GlassBsdfNode::distribution_enum, "Sharp", 31},
	    {RefractionBsdfNode::distribution_enum, "Sharp", 26},
	    {RefractionBsdfNode::distribution_enum, "Beckmann", 27},
	    {RefractionBsdfNode::distribution_enum, "GGX", 28},
	    {ToonBsdfNode::component_enum, "Diffuse", 7},
	    {ToonBsdfNode::component_enum, "Glossy", 18},
	    {HairBsdfNode::component_enum, "Reflection", 23},
	    {HairBsdfNode::component_enum, "Transmission", 33},
	    {SubsurfaceScatteringNode::falloff_enum, "Cubic", 36},
	    {SubsurfaceScatteringNode::falloff_enum, "Gaussian", 37},
	    {SubsurfaceScatteringNode::falloff_enum, "Burley", 38},
	};
	for (const auto& c : cases) {
		// Asked first because a lookup by an unknown name gives 0 without any complaint. The two
		// lines after it check both directions, and the numbers belong to one table each: Sharp is
		// 9 for glossy, 26 for refraction and 31 for glass.
		EXPECT_TRUE(c.table.exists(ustring(c.name))) << c.name;
		EXPECT_EQ(c.table[c.name], c.value) << c.name;
		EXPECT_EQ(c.table[c.value], ustring(c.name)) << c.value;
	}

	/* every value of a closure table is a closure number the nodes set, and
	 * the constructors' defaults are the tables' default options */
	const std::set<int> closure_numbers = {2,  5,  6,  7,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25,
	                                       26, 27, 28, 29, 30, 31, 32, 33, 35, 36, 37, 38, 39, 40, 41, 42, 44, 45};
	const ShaderEnum* tables[] = {&GlossyBsdfNode::distribution_enum,     &AnisotropicBsdfNode::distribution_enum,
	                              &GlassBsdfNode::distribution_enum,      &RefractionBsdfNode::distribution_enum,
	                              &ToonBsdfNode::component_enum,          &HairBsdfNode::component_enum,
	                              &SubsurfaceScatteringNode::falloff_enum};
	for (const ShaderEnum* table : tables)
		for (const auto& pair : table->names()) EXPECT_EQ(closure_numbers.count(pair.second), 1u) << pair.first;

	// Built only for the values their constructors set. Option name and closure number are
	// separate members, so the two could drift apart when a default is changed in one place.
	GlossyBsdfNode glossy;
	AnisotropicBsdfNode aniso;
	GlassBsdfNode glass;
	RefractionBsdfNode refraction;
	ToonBsdfNode toon;
	HairBsdfNode hair;
	SubsurfaceScatteringNode sss;
	EXPECT_EQ(GlossyBsdfNode::distribution_enum[glossy.distribution], glossy.closure);
	EXPECT_EQ(AnisotropicBsdfNode::distribution_enum[aniso.distribution], aniso.closure);
	EXPECT_EQ(GlassBsdfNode::distribution_enum[glass.distribution], glass.closure);
	EXPECT_EQ(RefractionBsdfNode::distribution_enum[refraction.distribution], refraction.closure);
	EXPECT_EQ(ToonBsdfNode::component_enum[toon.component], toon.closure);
	EXPECT_EQ(HairBsdfNode::component_enum[hair.component], hair.closure);
	EXPECT_EQ(SubsurfaceScatteringNode::falloff_enum[sss.closure], ustring("Cubic"));
}

TEST(ShaderEnumTest, TablesHoldTheirPairs)
{
	struct {
		const char* what;
		const ShaderEnum& table;
		// The size catches an option that was added or lost, while a known pair from the table,
		// often the last one, catches a shifted numbering.
		size_t size;
		const char* name;
		int value;
	} cases[] = {
	    {"mapping type", TextureMapping::type_enum, 4, "Texture", 1},
	    {"mapping axes", TextureMapping::mapping_enum, 4, "Z", 3},
	    {"mapping projection", TextureMapping::projection_enum, 4, "Sphere", 3},
	    {"image colour space", ImageTextureNode::color_space_enum, 2, "Color", 1},
	    {"image projection", ImageTextureNode::projection_enum, 4, "Tube", 3},
	    {"environment colour space", EnvironmentTextureNode::color_space_enum, 2, "None", 0},
	    {"environment projection", EnvironmentTextureNode::projection_enum, 2, "Mirror Ball", 1},
	    {"sky", SkyTextureNode::type_enum, 2, "Hosek / Wilkie", 1},
	    {"gradient", GradientTextureNode::type_enum, 7, "Spherical", 6},
	    {"voronoi", VoronoiTextureNode::coloring_enum, 2, "Cells", 1},
	    {"musgrave", MusgraveTextureNode::type_enum, 5, "Hetero Terrain", 4},
	    {"wave type", WaveTextureNode::type_enum, 2, "Rings", 1},
	    {"wave profile", WaveTextureNode::profile_enum, 2, "Saw", 1},
	    {"point density", PointDensityTextureNode::space_enum, 2, "World", 1},
	    {"mix", MixNode::type_enum, 36, "Overlay", 9},
	    {"mix clamp", MixNode::type_enum, 36, "Clamp", 35},
	    {"math", MathNode::type_enum, 29, "Clamp", 28},
	    {"math sqrt", MathNode::type_enum, 29, "Sqrt", 19},
	    {"vector math", VectorMathNode::type_enum, 6, "Normalize", 5},
	    {"vector transform", VectorTransformNode::type_enum, 3, "Normal", 2},
	    {"spaces", VectorTransformNode::convert_space_enum, 3, "camera", 2},
	    {"normal map", NormalMapNode::space_enum, 4, "Gradient Bump", 5},
	    {"tangent direction", TangentNode::direction_type_enum, 2, "UV Map", 1},
	    {"tangent axis", TangentNode::axis_enum, 3, "Z", 2},
	    {"tile 1", DravoTileNode::tile1Shape_enum, 2, "Circle", 1},
	    {"tile 2", DravoTileNode::tile2Shape_enum, 2, "Circle", 1},
	    {"variable", DravoVariableNode::variable_enum, 4, "dv", 3},
	    {"dravo image colour space", DravoImageTextureNode::color_space_enum, 2, "Color", 1},
	    {"dravo image projection", DravoImageTextureNode::projection_enum, 4, "Box", 1},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(c.table.size(), c.size) << c.what;
		EXPECT_EQ(c.table[c.name], c.value) << c.what;
	}
	EXPECT_NE(&ImageTextureNode::projection_enum, &DravoImageTextureNode::projection_enum);
	// The table holds four options, yet Gradient Bump has the value 5: the numbering has a gap, so
	// the size cannot be used as the end of the value range.
	EXPECT_FALSE(NormalMapNode::space_enum.exists(3));
	EXPECT_FALSE(NormalMapNode::space_enum.exists(4));
	/* an unknown or never set name counts as 0 */
	EXPECT_EQ(DravoVariableNode::variable_enum[ustring()], 0);
	// An unknown operation thus falls back to the one numbered 0, which adds: the fold table
	// further down gives 7 for an unknown operation on 3 and 4.
	EXPECT_EQ(MathNode::type_enum["No Such Operation"], 0);
	EXPECT_FALSE(MathNode::type_enum.exists(ustring("No Such Operation")));

	/* the name side walks in byte order */
	std::vector<std::string> names;
	// The walk is sorted by name, not by value: Beckmann with 14 comes before GGX with 13.
	for (const auto& pair : AnisotropicBsdfNode::distribution_enum.names()) names.push_back(pair.first.string());
	EXPECT_EQ(names, (std::vector<std::string>{"Ashikhmin-Shirley", "Beckmann", "Dravo", "GGX"}));
	/* every mix and math value is used once */
	std::set<int> mix_values, math_values;
	for (const auto& pair : MixNode::type_enum.names()) mix_values.insert(pair.second);
	for (const auto& pair : MathNode::type_enum.names()) math_values.insert(pair.second);
	// With 36 different values and 35 as the largest, the values run from 0 to 35 without a gap,
	// as long as none is negative; the same goes for math with 29 and 28.
	EXPECT_EQ(mix_values.size(), 36u);
	EXPECT_EQ(*mix_values.rbegin(), 35);
	EXPECT_EQ(math_values.size(), 29u);
	EXPECT_EQ(*math_values.rbegin(), 28);
}

TEST(ShaderEnumTest, InsertOverwritesBothSides)
{
	ShaderEnum table;
	// Each insert fills a name side and a value side. After these calls the name a leads to 2,
	// while both 1 and 2 lead back to a; a null name is stored as the empty string.
	table.insert("a", 1);
	table.insert("a", 2);
	table.insert(nullptr, 3);
	EXPECT_EQ(table["a"], 2);
	EXPECT_EQ(table[2], ustring("a"));
	EXPECT_EQ(table[1], ustring("a")); /* the value side keeps the old pair */
	EXPECT_TRUE(table.exists(ustring("")));
	EXPECT_EQ(table[3], ustring(""));
}

/* Compiler stack */

TEST(SVMCompilerTest, ConstantsLoadOnceAndTheStackIsFirstFit)
{
	SVMCompiler compiler(nullptr, nullptr);
	MathNode math;
	math.input("Value1")->value.x = 2.5f;
	ShaderInput int_in(&math, "I", SOCKET_INT);
	int_in.value.x = 3.7f;
	ShaderInput color_in(&math, "C", SOCKET_COLOR);
	color_in.value = make_float3(0.8f, 0.8f, 0.8f);

	// The first call for an unlinked input reserves a word and writes the load of its constant;
	// later calls find the slot already set and return it. Float and int take one word each and
	// the colour three, so the offsets are 0, 1 and 2, and the colour fills 2 to 4.
	EXPECT_EQ(compiler.stack_assign(math.input("Value1")), 0);
	EXPECT_EQ(compiler.stack_assign(math.input("Value1")), 0); /* no second load */
	EXPECT_EQ(compiler.stack_assign(&int_in), 1);
	EXPECT_EQ(compiler.stack_assign(&color_in), 2);
	// Unlinked sockets get 255 here and reserve nothing, so the peak further down stays at 1 + 1 +
	// 3 = 5.
	EXPECT_EQ(compiler.stack_assign_if_linked(math.input("Value2")), 255);
	EXPECT_EQ(compiler.stack_assign_if_linked(math.output("Value")), 255);

	std::vector<std::array<int, 4>> words;
	for (const int4& w : compiler.pass_nodes) words.push_back({w.x, w.y, w.z, w.w});
	// A one-word constant is one row, with its value in the second place and its offset in the
	// third. The colour takes two rows, the offset first and then the three components. The int
	// input of 3.7 arrives as 3, cut to a whole number, and not as the bits of a float.
	std::vector<std::array<int, 4>> expected = {
	    {15, bits(2.5f), 0, 0}, {15, 3, 1, 0}, {16, 2, 0, 0}, {16, bits(0.8f), bits(0.8f), bits(0.8f)}};
	EXPECT_EQ(words, expected);
	EXPECT_EQ(compiler.peak_stack_usage, 5);

	/* freed words are found again first */
	compiler.stack_clear_offset(SOCKET_FLOAT, 1);
	EXPECT_EQ(compiler.stack_find_offset(SOCKET_FLOAT), 1);
	// Three words in a row are needed. Word 1 is taken again and 2 to 4 hold the colour, so the
	// first gap wide enough starts at 5, and the next free single word after it is 8.
	EXPECT_EQ(compiler.stack_find_offset(SOCKET_COLOR), 5);
	EXPECT_EQ(compiler.stack_size(SOCKET_CLOSURE), 0);
	EXPECT_EQ(compiler.stack_find_offset(SOCKET_STRING), 0); /* nothing reserved, no report */
	EXPECT_FALSE(compiler.out_of_stack_space);
	EXPECT_EQ(compiler.stack_find_offset(SOCKET_FLOAT), 8);

	/* integer constants outside the 32-bit range saturate, NaN loads 0 */
	struct {
		float value;
		int loaded;
	} ints[] = {{5.89166e13f, 2147483647}, {-1e20f, -2147483647 - 1}, {std::nanf(""), 0}, {-2.9f, -2}};
	// Converting a NaN or a float outside the int range to int is undefined in C++, so the load
	// has to deal with these before the cast. Values within the range are cut toward zero: -2.9
	// gives -2.
	for (const auto& c : ints) {
		SVMCompiler fresh(nullptr, nullptr);
		ShaderInput big(&math, "I", SOCKET_INT);
		big.value.x = c.value;
		fresh.stack_assign(&big);
		ASSERT_EQ(fresh.pass_nodes.size(), 1u);
		EXPECT_EQ(fresh.pass_nodes[0].y, c.loaded) << c.value;
	}
	// The first argument ends up in the lowest byte: 1 + 2 * 256 + 3 * 65536 + 4 * 16777216 is
	// 0x04030201.
	EXPECT_EQ(compiler.encode_uchar4(1, 2, 3, 4), 0x04030201u);
}

TEST(SVMCompilerTest, FullStackReportsOnceAndGivesOffsetZero)
{
	SVMCompiler compiler(nullptr, nullptr);
	// The stack has 255 words, offsets 0 to 254, which leaves 255 free to mean no slot. ASSERT
	// ends the test at the first wrong offset instead of failing many times over.
	for (int i = 0; i < 255; i++) ASSERT_EQ(compiler.stack_find_offset(SOCKET_FLOAT), i);
	EXPECT_EQ(compiler.peak_stack_usage, 255);
	::testing::internal::CaptureStderr();
	// A full stack still gives an offset within the stack, so callers cannot tell the failure from
	// the return value and have to look at out_of_stack_space. The second request adds no line to
	// the report.
	EXPECT_EQ(compiler.stack_find_offset(SOCKET_FLOAT), 0);
	EXPECT_EQ(compiler.stack_find_offset(SOCKET_COLOR), 0);
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "Didovi: out of SVM stack space, shader \"\" too big.\n");
	EXPECT_TRUE(compiler.out_of_stack_space);

	SVMCompiler colours(nullptr, nullptr);
	// 85 colours of three words fill the 255 words exactly, so the next one is the first that
	// cannot fit.
	for (int i = 0; i < 85; i++) ASSERT_EQ(colours.stack_find_offset(SOCKET_COLOR), 3 * i);
	::testing::internal::CaptureStderr();
	colours.stack_find_offset(SOCKET_COLOR);
	::testing::internal::GetCapturedStderr();
	EXPECT_TRUE(colours.out_of_stack_space);
}

TEST(SVMCompilerTest, StackLinkSharesTheSourceWords)
{
	ShaderGraph graph;
	ColorNode* color = static_cast<ColorNode*>(graph.add(new ColorNode()));
	// Colour and normal both take three words, so the conversion needs no instruction: the output
	// can point to the words of its source.
	ConvertNode* convert = static_cast<ConvertNode*>(graph.add(new ConvertNode(SOCKET_COLOR, SOCKET_NORMAL)));
	graph.connect(color->output("Color"), convert->inputs[0]);

	SVMCompiler compiler(nullptr, nullptr);
	EXPECT_EQ(compiler.stack_assign(color->output("Color")), 0);
	convert->compile(compiler);
	EXPECT_TRUE(compiler.pass_nodes.empty());
	EXPECT_EQ(convert->outputs[0]->stack_slot, 0);
	// Each shared word counts two users, the colour output and the convert output, so releasing
	// one of them must not free the words for others.
	EXPECT_EQ(compiler.stack_users[0], 2);
	EXPECT_EQ(compiler.stack_users[2], 2);
}

/* Constant folds */

struct FoldCase {
	const char* what;
	std::function<ShaderOutput*(ShaderGraph&)> build; /* returns the folded socket */
	// The return value expected from constant_fold. The result starts at zero, so cases that do
	// not fold expect zeros, which also shows that nothing else was written.
	bool folds;
	float3 value;
};

float3 f3(float x, float y, float z)
{
	return make_float3(x, y, z);
}

template<typename T>
T* add(ShaderGraph& graph)
{
	return static_cast<T*>(graph.add(new T()));
}

// Builds an unlinked math node, so both operands are constants, and returns its output; the table
// loop finds the node through the socket's parent. For operations with one operand the table
// passes 0 as b.
ShaderOutput* math(ShaderGraph& graph, const char* op, float a, float b, bool clamp = false)
{
	MathNode* node = add<MathNode>(graph);
	node->type = ustring(op);
	node->use_clamp = clamp;
	node->input("Value1")->value.x = a;
	node->input("Value2")->value.x = b;
	return node->output("Value");
}

// The node has two results, a number and a vector, and the last argument picks the one to fold, as
// each is folded by a call of its own.
ShaderOutput* vmath(ShaderGraph& graph, const char* op, float3 u, float3 v, const char* out)
{
	VectorMathNode* node = add<VectorMathNode>(graph);
	node->type = ustring(op);
	node->input("Vector1")->value = u;
	node->input("Vector2")->value = v;
	return node->output(out);
}

ShaderOutput* convert(ShaderGraph& graph, ShaderSocketType from, ShaderSocketType to, float3 v)
{
	ConvertNode* node = static_cast<ConvertNode*>(graph.add(new ConvertNode(from, to, true)));
	node->inputs[0]->value = v;
	return node->outputs[0];
}

ShaderOutput* mix(ShaderGraph& graph, float fac, float3 c1, float3 c2, bool clamp = false, const char* type = "Mix")
{
	MixNode* node = add<MixNode>(graph);
	node->type = ustring(type);
	node->use_clamp = clamp;
	node->input("Fac")->value.x = fac;
	node->input("Color1")->value = c1;
	node->input("Color2")->value = c2;
	return node->output("Color");
}

ShaderOutput* blackbody(ShaderGraph& graph, float t)
{
	BlackbodyNode* node = add<BlackbodyNode>(graph);
	node->input("Temperature")->value.x = t;
	return node->output("Color");
}

TEST(ShaderFoldTest, ConstantFoldTable)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Some results worked out: vector to float takes the mean, (1 + 2 + 3) / 3 = 2, while colour
	// to float weights the channels. Round takes halves upwards, so -0.5 gives 0 and 2.5 gives 3.
	// Smoothstep is a * a * (3 - 2 * a) with no clamp, so 2 gives 4 * -1 = -4. Vector add returns
	// the mean of the absolute components as its value, again 2 for (1, -2, 3). Division by zero
	// and the root of -4 give 0, not an infinity or a NaN.
	const FoldCase cases[] = {
	    {"convert colour (1,0,0) to float", [](ShaderGraph& g) { return convert(g, SOCKET_COLOR, SOCKET_FLOAT, f3(1, 0, 0)); },
	     true, f3(0.2126f, 0, 0)},
	    {"convert vector to float", [](ShaderGraph& g) { return convert(g, SOCKET_VECTOR, SOCKET_FLOAT, f3(1, 2, 3)); },
	     true, f3(2, 0, 0)},
	    {"convert float to colour", [](ShaderGraph& g) { return convert(g, SOCKET_FLOAT, SOCKET_COLOR, f3(0.5f, 0, 0)); },
	     true, f3(0.5f, 0.5f, 0.5f)},
	    {"convert colour to normal", [](ShaderGraph& g) { return convert(g, SOCKET_COLOR, SOCKET_NORMAL, f3(1, 2, 3)); },
	     true, f3(1, 2, 3)},
	    {"convert int source", [](ShaderGraph& g) { return convert(g, SOCKET_INT, SOCKET_FLOAT, f3(1, 0, 0)); }, false,
	     f3(0, 0, 0)},
	    {"convert int target", [](ShaderGraph& g) { return convert(g, SOCKET_FLOAT, SOCKET_INT, f3(1, 0, 0)); }, false,
	     f3(0, 0, 0)},
	    {"log 8 base 2", [](ShaderGraph& g) { return math(g, "Logarithm", 8, 2); }, true, f3(3, 0, 0)},
	    {"log of negative", [](ShaderGraph& g) { return math(g, "Logarithm", -8, 2); }, true, f3(0, 0, 0)},
	    {"divide by zero", [](ShaderGraph& g) { return math(g, "Divide", 5, 0); }, true, f3(0, 0, 0)},
	    {"modulo by zero", [](ShaderGraph& g) { return math(g, "Modulo", 5, 0); }, true, f3(0, 0, 0)},
	    {"modulo keeps the sign of a", [](ShaderGraph& g) { return math(g, "Modulo", -5, 3); }, true, f3(-2, 0, 0)},
	    {"pow -8 3", [](ShaderGraph& g) { return math(g, "Power", -8, 3); }, true, f3(-512, 0, 0)},
	    {"pow -8 0.5", [](ShaderGraph& g) { return math(g, "Power", -8, 0.5f); }, true, f3(0, 0, 0)},
	    {"pow -2 beyond int range", [](ShaderGraph& g) { return math(g, "Power", -2, 3e9f); }, true, f3(0, 0, 0)},
	    {"pow 2 0.5", [](ShaderGraph& g) { return math(g, "Power", 2, 0.5f); }, true, f3(sqrtf(2.0f), 0, 0)},
	    {"round -0.5", [](ShaderGraph& g) { return math(g, "Round", -0.5f, 0); }, true, f3(0, 0, 0)},
	    {"round 2.5", [](ShaderGraph& g) { return math(g, "Round", 2.5f, 0); }, true, f3(3, 0, 0)},
	    {"sqrt -4", [](ShaderGraph& g) { return math(g, "Sqrt", -4, 0); }, true, f3(0, 0, 0)},
	    {"sign 0", [](ShaderGraph& g) { return math(g, "Sign", 0, 0); }, true, f3(1, 0, 0)},
	    {"sign -0.5", [](ShaderGraph& g) { return math(g, "Sign", -0.5f, 0); }, true, f3(-1, 0, 0)},
	    {"step a == b", [](ShaderGraph& g) { return math(g, "Step", 2, 2); }, true, f3(1, 0, 0)},
	    {"smoothstep 2 unclamped", [](ShaderGraph& g) { return math(g, "Smoothstep", 2, 0); }, true, f3(-4, 0, 0)},
	    {"bias 0.5 keeps a", [](ShaderGraph& g) { return math(g, "Bias", 0.3f, 0.5f); }, true, f3(0.3f, 0, 0)},
	    {"gain 0.5 at 0.25", [](ShaderGraph& g) { return math(g, "Gain", 0.25f, 0.5f); }, true, f3(0.25f, 0, 0)},
	    {"gain 0.5 at 0.75", [](ShaderGraph& g) { return math(g, "Gain", 0.75f, 0.5f); }, true, f3(0.75f, 0, 0)},
	    {"arcsine clamps", [](ShaderGraph& g) { return math(g, "Arcsine", 2, 0); }, true, f3(asinf(1.0f), 0, 0)},
	    {"clamp op", [](ShaderGraph& g) { return math(g, "Clamp", 1.5f, 0); }, true, f3(1, 0, 0)},
	    {"clamped add", [](ShaderGraph& g) { return math(g, "Add", 0.75f, 0.5f, true); }, true, f3(1, 0, 0)},
	    {"unclamped add", [](ShaderGraph& g) { return math(g, "Add", 0.75f, 0.5f); }, true, f3(1.25f, 0, 0)},
	    {"unknown op", [](ShaderGraph& g) { return math(g, "Nope", 3, 4); }, true, f3(7, 0, 0)},
	    {"math other socket", [](ShaderGraph& g) { return math(g, "Add", 1, 2)->parent->output("Nope"); }, false,
	     f3(0, 0, 0)},
	    {"vector add value", [](ShaderGraph& g) { return vmath(g, "Add", f3(1, -2, 3), f3(0, 0, 0), "Value"); }, true,
	     f3(2, 0, 0)},
	    {"vector add vector", [](ShaderGraph& g) { return vmath(g, "Add", f3(1, -2, 3), f3(0, 0, 0), "Vector"); }, true,
	     f3(1, -2, 3)},
	    {"dot", [](ShaderGraph& g) { return vmath(g, "Dot Product", f3(1, 2, 3), f3(4, 5, 6), "Value"); }, true,
	     f3(32, 0, 0)},
	    {"dot vector", [](ShaderGraph& g) { return vmath(g, "Dot Product", f3(1, 2, 3), f3(4, 5, 6), "Vector"); }, true,
	     f3(0, 0, 0)},
	    {"cross", [](ShaderGraph& g) { return vmath(g, "Cross Product", f3(1, 0, 0), f3(0, 1, 0), "Vector"); }, true,
	     f3(0, 0, 1)},
	    {"normalize", [](ShaderGraph& g) { return vmath(g, "Normalize", f3(3, 0, 4), f3(0, 0, 0), "Vector"); }, true,
	     f3(0.6f, 0, 0.8f)},
	    {"normalize length", [](ShaderGraph& g) { return vmath(g, "Normalize", f3(3, 0, 4), f3(0, 0, 0), "Value"); },
	     true, f3(5, 0, 0)},
	    {"normalize zero", [](ShaderGraph& g) { return vmath(g, "Normalize", f3(0, 0, 0), f3(0, 0, 0), "Vector"); },
	     true, f3(0, 0, 0)},
	    {"value", [](ShaderGraph& g) {
		     // The single number is written to all three components of the result, so it serves
		     // float and colour readers alike.
		     ValueNode* v = add<ValueNode>(g);
		     v->value = 0.25f;
		     return v->output("Value");
	     },
	     true, f3(0.25f, 0.25f, 0.25f)},
	    {"colour", [](ShaderGraph& g) {
		     ColorNode* c = add<ColorNode>(g);
		     c->value = f3(0.1f, 0.2f, 0.3f);
		     return c->output("Color");
	     },
	     true, f3(0.1f, 0.2f, 0.3f)},
	    {"gamma", [](ShaderGraph& g) {
		     GammaNode* n = add<GammaNode>(g);
		     // Positive components are raised to the power, 0.25 squared being 0.0625, while -1
		     // stays -1 where squaring would give 1.
		     n->input("Color")->value = f3(0.25f, -1, 0);
		     n->input("Gamma")->value.x = 2;
		     return n->output("Color");
	     },
	     true, f3(0.0625f, -1, 0)},
	    {"mix fac 0", [](ShaderGraph& g) { return mix(g, 0, f3(0.2f, 0.3f, 0.4f), f3(1, 1, 1)); }, true,
	     f3(0.2f, 0.3f, 0.4f)},
	    {"mix fac 1", [](ShaderGraph& g) { return mix(g, 1, f3(0.2f, 0.3f, 0.4f), f3(1, 0.5f, 0)); }, true,
	     f3(1, 0.5f, 0)},
	    {"mix fac 0.5", [](ShaderGraph& g) { return mix(g, 0.5f, f3(0, 0, 0), f3(1, 1, 1)); }, false, f3(0, 0, 0)},
	    {"add blend never", [](ShaderGraph& g) { return mix(g, 0, f3(0.2f, 0, 0), f3(1, 1, 1), false, "Add"); }, false,
	     f3(0, 0, 0)},
	    {"clamped mix folds clamped", [](ShaderGraph& g) { return mix(g, 1, f3(0, 0, 0), f3(2, -1, 0.5f), true); },
	     true, f3(1, 0, 0.5f)},
	    {"blackbody 12000", [](ShaderGraph& g) { return blackbody(g, 12000); }, true,
	     f3(0.826270103f, 0.994478524f, 1.56626022f)},
	    {"blackbody nan", [nan](ShaderGraph& g) { return blackbody(g, nan); }, true,
	     f3(0.826270103f, 0.994478524f, 1.56626022f)},
	    {"blackbody below 965", [](ShaderGraph& g) { return blackbody(g, 964.9f); }, true, f3(4.70366907f, 0, 0)},
	    {"blackbody 6365", [](ShaderGraph& g) { return blackbody(g, 6365); }, true,
	     f3(3787.65698f / 6365 + 9.3602639e-06f * 6365 + 0.398995847f,
	        -500.27951f / 6365 + -4.59745388e-06f * 6365 + 1.09090459f,
	        ((6.72595931e-13f * 6365 + -2.73059992e-08f) * 6365 + 0.000424068538f) * 6365 + -0.752204299f)},
	    {"blackbody 965", [](ShaderGraph& g) { return blackbody(g, 965); }, true,
	     f3(2524.32251f / 965 + -0.00106185849f * 965 + 3.11067533f, -750.343018f / 965 + 0.000315679616f * 965 +
	                                                                     0.473464519f,
	        0)},
	};
	for (const FoldCase& c : cases) {
		ShaderGraph graph;
		ShaderOutput* socket = c.build(graph);
		float3 result = make_float3(0.0f, 0.0f, 0.0f);
		// One case asks for an output that does not exist and gets null. The node is then taken
		// from the end of the list, where the builder has just put it.
		ShaderNode* node = socket ? socket->parent : graph.nodes.back();
		// Called on the node itself and not through the graph's pass, which would skip these
		// outputs because nothing reads them.
		bool folded = node->constant_fold(&graph, socket, &result);
		EXPECT_EQ(folded, c.folds) << c.what;
		// The tolerance grows with the size of the value but never falls below 1e-5: -512 may be
		// off by 0.00512, a value near 0 by 0.00001.
		for (int i = 0; i < 3; i++) EXPECT_NEAR(result[i], c.value[i], 1e-5f * std::max(1.0f, fabsf(c.value[i])))
			                            << c.what << " component " << i;
	}
	/* exact values the kernel reproduces */
	ShaderGraph graph;
	float3 r = make_float3(0.0f, 0.0f, 0.0f);
	ShaderOutput* lum = convert(graph, SOCKET_COLOR, SOCKET_FLOAT, f3(1, 0, 0));
	lum->parent->constant_fold(&graph, lum, &r);
	EXPECT_EQ(r.x, 0.2126f);
	// 13000 has to give the same red and blue as 12000 in the table, so the colour no longer
	// changes between the two. A NaN temperature lands on these values as well.
	ShaderOutput* bb = blackbody(graph, 13000);
	bb->parent->constant_fold(&graph, bb, &r);
	EXPECT_EQ(r.x, 0.826270103f);
	EXPECT_EQ(r.z, 1.56626022f);
}

TEST(ShaderFoldTest, FoldsByRelinking)
{
	/* mix closure: same sources fold, one linked does not, 0/1 pick */
	{
		ShaderGraph g;
		EmissionNode* e1 = add<EmissionNode>(g);
		EmissionNode* e2 = add<EmissionNode>(g);
		MixClosureNode* m = add<MixClosureNode>(g);
		g.connect(e1->output("Emission"), m->input("Closure1"));
		g.connect(m->output("Closure"), g.output()->input("Surface"));
		float3 r = make_float3(0.0f, 0.0f, 0.0f);
		// One linked branch with the default factor is not a pass-through: dropping the mix would
		// lose the weight on that branch.
		EXPECT_FALSE(m->constant_fold(&g, m->output("Closure"), &r)); /* one branch only */
		g.connect(e2->output("Emission"), m->input("Closure2"));
		m->input("Fac")->value.x = 0.5f;
		EXPECT_FALSE(m->constant_fold(&g, nullptr, &r));
		m->input("Fac")->value.x = 1.0f;
		// A factor of 1 picks Closure2. The fold moves the reader, Surface, to the second emission
		// and unlinks the mix's own inputs, so the outcome is the new link and not a value.
		EXPECT_TRUE(m->constant_fold(&g, nullptr, &r));
		EXPECT_EQ(g.output()->input("Surface")->link, e2->output("Emission"));
		EXPECT_EQ(m->input("Closure1")->link, nullptr);
	}
	{
		ShaderGraph g;
		EmissionNode* e = add<EmissionNode>(g);
		ValueNode* v = add<ValueNode>(g);
		MixClosureNode* m = add<MixClosureNode>(g);
		g.connect(e->output("Emission"), m->input("Closure1"));
		g.connect(e->output("Emission"), m->input("Closure2"));
		// The factor is linked and so unknown, but it does not matter: both branches read the same
		// emission, and mixing a closure with itself gives that closure.
		g.connect(v->output("Value"), m->input("Fac"));
		g.connect(m->output("Closure"), g.output()->input("Surface"));
		float3 r = make_float3(0.0f, 0.0f, 0.0f);
		EXPECT_TRUE(m->constant_fold(&g, nullptr, &r));
		EXPECT_EQ(g.output()->input("Surface")->link, e->output("Emission"));
	}
	{
		ShaderGraph g;
		MixClosureNode* m = add<MixClosureNode>(g);
		g.connect(m->output("Closure"), g.output()->input("Surface"));
		float3 r = make_float3(0.0f, 0.0f, 0.0f);
		// An empty mix adds nothing to the surface, so folding it leaves the output without a
		// link.
		EXPECT_TRUE(m->constant_fold(&g, nullptr, &r));
		EXPECT_EQ(g.output()->input("Surface")->link, nullptr);
	}
	/* mix colour: same linked source, linked pick, clamped stays */
	for (bool clamp : {false, true}) {
		ShaderGraph g;
		ColorNode* c = add<ColorNode>(g);
		MixNode* m = add<MixNode>(g);
		MathNode* reader = add<MathNode>(g);
		m->use_clamp = clamp;
		m->input("Fac")->value.x = 1.0f;
		g.connect(c->output("Color"), m->input("Color2"));
		// Colour to float brings in a convert node, so the mix's direct reader is that node and
		// not the math node.
		g.connect(m->output("Color"), reader->input("Value1"));
		float3 r = make_float3(0.0f, 0.0f, 0.0f);
		// A linked colour has no constant to hand on, so the fold can only link the reader to the
		// source. With use_clamp set that would lose the clamping, so the node has to stay.
		EXPECT_EQ(m->constant_fold(&g, m->output("Color"), &r), !clamp);
		if (!clamp) {
			/* the convert node now reads the colour node */
			ShaderNode* conv = reader->input("Value1")->link->parent;
			EXPECT_EQ(conv->inputs[0]->link, c->output("Color"));
		}
	}
	/* bump: linked height stays, linked normal bypasses, else geometry */
	{
		ShaderGraph g;
		BumpNode* bump = add<BumpNode>(g);
		NormalNode* reader = add<NormalNode>(g);
		g.connect(bump->output("Normal"), reader->input("Normal"));
		float3 r = make_float3(0.0f, 0.0f, 0.0f);
		// The graph holds no geometry node yet; the fold has to add one, since a bump without
		// height or normal amounts to the plain surface normal.
		EXPECT_TRUE(bump->constant_fold(&g, nullptr, &r));
		ShaderNode* geom = reader->input("Normal")->link->parent;
		EXPECT_EQ(geom->special_kind, SPECIAL_GEOMETRY);
		EXPECT_EQ(reader->input("Normal")->link, geom->output("Normal"));
	}
	{
		ShaderGraph g;
		ValueNode* height = add<ValueNode>(g);
		BumpNode* bump = add<BumpNode>(g);
		g.connect(height->output("Value"), bump->input("Height"));
		float3 r = make_float3(0.0f, 0.0f, 0.0f);
		// The height source here is a plain value, yet the bump is not folded: a linked Height is
		// enough to keep it.
		EXPECT_FALSE(bump->constant_fold(&g, nullptr, &r));
	}
	/* emission and background with zero weight */
	struct {
		// Either factor is enough: a strength of 0 wipes out even a linked, unknown colour, and a
		// black constant colour wipes out a strength of 5.
		const char* what;
		bool link_color;
		float3 color;
		float strength;
		bool folds;
	} emission_cases[] = {
	    {"zero strength, colour linked", true, f3(1, 1, 1), 0.0f, true},
	    {"black colour", false, f3(0, 0, 0), 5.0f, true},
	    {"lit", false, f3(1, 1, 1), 5.0f, false},
	};
	for (const auto& c : emission_cases) {
		ShaderGraph g;
		ColorNode* col = add<ColorNode>(g);
		EmissionNode* e = add<EmissionNode>(g);
		BackgroundNode* b = add<BackgroundNode>(g);
		// Both classes share the input names and the rule, so one loop tests them; the casts give
		// the list one element type.
		for (ShaderNode* n : {(ShaderNode*)e, (ShaderNode*)b}) {
			n->input("Color")->value = c.color;
			n->input("Strength")->value.x = c.strength;
			if (c.link_color) g.connect(col->output("Color"), n->input("Color"));
			float3 r = make_float3(0.0f, 0.0f, 0.0f);
			EXPECT_EQ(n->constant_fold(&g, n->outputs[0], &r), c.folds) << c.what;
		}
	}
}

}  // namespace
}  // namespace zav
