// The texture and added node classes through the whole road: a shader
// holding the node is finalised, compiled and uploaded by the scene's shader
// manager, and the render kernel runs it. The results are the kernel's own
// worked values, so compiler and kernel agree on every word layout.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "RecordingDevice.h"
#include "device/device.h"
#include "kernel/ShadingFixture.h"
#include "kernel/svm/svm.h"
#include "scene/graph.h"
#include "scene/nodes.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/svm.h"
#include "util/util_progress.h"
#include "util/util_stats.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

// Makes a node of the type the caller names and hands it to the graph. The downcast has no runtime
// check, so it relies on graph.add() returning the very node it was given.
template<typename T>
T* add(ShaderGraph& graph)
{
	return static_cast<T*>(graph.add(new T()));
}

// GoogleTest builds a fresh fixture for each TEST_F, but one test calls shade() many times on the
// same scene. Shaders therefore pile up in scene->shaders during a test, with the newest last.
class TextureKernelTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		scene.reset(new Scene(SceneParams(), DeviceInfo()));
		device.reset(new RecordingDevice(info, stats));
	}

	// A graph whose surface emits the given output (a float becomes grey).
	ShaderGraph* emitting(ShaderOutput* out, ShaderGraph* graph)
	{
		// Strength is set to 1 so that the closure's weight is the value of the output itself,
		// with no scaling. The graph is returned so that calls can nest, as in
		// emitted(emitting(out, graph), p).
		EmissionNode* emission = add<EmissionNode>(*graph);
		emission->input("Strength")->value.x = 1.0f;
		graph->connect(out, emission->input("Color"));
		graph->connect(emission->output("Emission"), graph->output()->input("Surface"));
		return graph;
	}

	// The node's "Vector" read from the shading point's position.
	void from_position(ShaderGraph* graph, ShaderNode* node, const char* input = "Vector")
	{
		// A new GeometryNode is added per call. The input name is a parameter because not every
		// node takes its coordinate as "Vector"; the component node is fed through "Color".
		graph->connect(add<GeometryNode>(*graph)->output("Position"), node->input(input));
	}

	// Uploads the graph as the scene's only used shader and runs its surface
	// program at position p.
	std::unique_ptr<ShaderData> shade(ShaderGraph* graph, float3 p)
	{
		// The shader goes into scene->shaders and stays there after the call, which the closure
		// test relies on when it looks back at the last two entries.
		Shader* shader = new Shader();
		shader->name = ustring("texture");
		shader->set_graph(graph);
		shader->used = true;
		scene->shaders.push_back(shader);
		scene->default_empty = shader;
		// Raised before each update, since the same manager serves every shade() call of a test
		// and has to take in the shader just pushed.
		scene->shader_manager->need_update = true;
		scene->shader_manager->device_update(device.get(), &scene->dscene, scene.get(), progress);
		// EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in
		// a function that returns a pointer. After an upload error the run therefore goes on, and
		// later checks may fail as well.
		EXPECT_FALSE(progress.get_error()) << progress.get_error_message();

		// The globals are made anew for each run, and the array addresses are taken after
		// device_update(), which may have moved or resized the arrays. A kg kept from an earlier
		// call could point at old node words.
		kg = testing_kernel::make_globals();
		kernel_tex_copy(kg.get(), "__svm_nodes", (uint64_t)(uintptr_t)scene->dscene.svm_nodes.get_data(),
		                scene->dscene.svm_nodes.size(), 0, 0);
		// Both noise arrays are bound for every shader, whether or not its nodes read noise, so
		// callers need not say which they use.
		kernel_tex_copy(kg.get(), "__tr_noise", (uint64_t)(uintptr_t)scene->dscene.tr_noise.get_data(),
		                scene->dscene.tr_noise.size(), 0, 0);
		kernel_tex_copy(kg.get(), "__tr_noise1d", (uint64_t)(uintptr_t)scene->dscene.tr_noise1d.get_data(),
		                scene->dscene.tr_noise1d.size(), 0, 0);
		auto sd = testing_kernel::make_record();
		// The id from the manager may carry bits outside SHADER_ID_MASK; the mask leaves the part
		// that identifies the shader.
		sd->shader_word = (int)scene->shader_manager->get_shader_id(shader) & SHADER_ID_MASK;
		// Starts at zero so that the count after the run is what the surface program itself added.
		// The tests compare it with 1.
		sd->closure_count = 0;
		sd->flags = 0;
		// Position is the one input that varies between runs. The normals and the view direction
		// are fixed at +z, so nodes that read them see a surface facing the viewer.
		sd->position = p;
		sd->shading_normal = make_float3(0, 0, 1);
		sd->geometric_normal = make_float3(0, 0, 1);
		sd->view_dir = make_float3(0, 0, 1);
		sd->prim_kind = PRIM_TRIANGLE;
		svm_eval_nodes(kg.get(), sd.get(), nullptr, SHADER_SURFACE, PATH_CAMERA);
		return sd;
	}

	// The emitted colour of a graph made by emitting().
	float3 emitted(ShaderGraph* graph, float3 p)
	{
		// The record is held in a local until the weight has been copied out, since the closure
		// lives inside it.
		auto sd = shade(graph, p);
		EXPECT_EQ(1, sd->closure_count);
		// A wrong count leaves no single closure to read. NaN is returned in its place:
		// EXPECT_NEAR and isfinite both fail on it, so a caller's check cannot pass by accident.
		if (sd->closure_count != 1) return make_float3(NAN, NAN, NAN);
		EXPECT_EQ(KIND_EMISSION, sd->closures[0].closure_type);
		return sd->closures[0].colour_weight;
	}

	// Members are destroyed in reverse order, so kg goes before the scene whose arrays it was
	// given, and the device goes before the info and stats it was built from. Keep that order when
	// adding members.
	DeviceInfo info;
	Stats stats;
	Progress progress;
	std::unique_ptr<Scene> scene;
	std::unique_ptr<RecordingDevice> device;
	std::unique_ptr<KernelGlobals> kg;
};

// Compares by component with an absolute tolerance. A failure is reported at the lines in here and
// not at the caller, so loops that use it need a trace or message to tell which case failed.
void expect3(float3 want, float3 got, float tol = 1e-5f)
{
	EXPECT_NEAR(want.x, got.x, tol);
	EXPECT_NEAR(want.y, got.y, tol);
	EXPECT_NEAR(want.z, got.z, tol);
}

TEST_F(TextureKernelTest, StockTexturesGiveTheKernelsValues)
{
	// x is the shading point's x, with y and z at 0; fac is the value expected there.
	struct Case {
		const char* type;
		float x;
		float fac;
	};
	// Linear returns x itself, 0.25. Quadratic squares it: 0.5 * 0.5 = 0.25. Spherical is one
	// minus the distance from the origin: 1 - 0.25 = 0.75.
	const Case gradients[] = {{"Linear", 0.25f, 0.25f}, {"Quadratic", 0.5f, 0.25f}, {"Spherical", 0.25f, 0.75f}};
	for (const Case& c : gradients) {
		ShaderGraph* graph = new ShaderGraph();
		GradientTextureNode* n = add<GradientTextureNode>(*graph);
		n->type = ustring(c.type);
		from_position(graph, n);
		emitting(n->output("Fac"), graph);
		// A float output turns grey on its way into the emission colour, so reading x alone is
		// enough.
		EXPECT_NEAR(c.fac, emitted(graph, make_float3(c.x, 0, 0)).x, 1e-6f) << c.type;
	}

	// The two points fall in cells of opposite colour: Color2 at x = 0 and Color1 at x = 1. Only
	// the colours are set, so the result also depends on the node's other defaults.
	for (float x : {0.0f, 1.0f}) {
		ShaderGraph* graph = new ShaderGraph();
		CheckerTextureNode* n = add<CheckerTextureNode>(*graph);
		n->input("Color1")->value = make_float3(1, 0, 0);
		n->input("Color2")->value = make_float3(0, 0, 1);
		from_position(graph, n);
		emitting(n->output("Color"), graph);
		expect3(x == 1.0f ? make_float3(1, 0, 0) : make_float3(0, 0, 1), emitted(graph, make_float3(x, 0, 0)));
	}

	/* a mapped coordinate: the point moved by -0.25 reads 0.25 further on */
	ShaderGraph* graph = new ShaderGraph();
	GradientTextureNode* n = add<GradientTextureNode>(*graph);
	// With POINT the translation is added to the coordinate: 0.75 + (-0.25) = 0.5, which the
	// gradient gives back unchanged. The gradient type is left at its default.
	n->texture_mapping.type = TextureMapping::POINT;
	n->texture_mapping.translation = make_float3(-0.25f, 0, 0);
	from_position(graph, n);
	emitting(n->output("Fac"), graph);
	EXPECT_NEAR(0.5f, emitted(graph, make_float3(0.75f, 0, 0)).x, 1e-6f);
}

TEST_F(TextureKernelTest, DravoProceduralsGiveTheKernelsValues)
{
	{
		ShaderGraph* graph = new ShaderGraph();
		DravoWave2DNode* n = add<DravoWave2DNode>(*graph);
		// The offsets are zeroed so that the wave is centred on the origin. Point (3, 4, 0) is
		// then at distance 5; adding phase 0.5 gives 5.5, and frequency 2 makes it sin(11).
		n->input("U_Offset")->value.x = 0.0f;
		n->input("V_Offset")->value.x = 0.0f;
		n->input("Frequency")->value.x = 2.0f;
		n->input("Phase")->value.x = 0.5f;
		from_position(graph, n);
		emitting(n->output("Fac"), graph);
		EXPECT_NEAR(sinf(5.5f * 2.0f), emitted(graph, make_float3(3, 4, 0)).x, 1e-6f);
	}
	{
		ShaderGraph* graph = new ShaderGraph();
		DravoWave3DNode* n = add<DravoWave3DNode>(*graph);
		// The phase is added before the frequency multiplies. An x of 0.01 enters the formula as
		// about 3.937, so the argument is (3.937 + 1) * 0.5, or about 2.47.
		n->input("x")->value.x = 0.0f;
		n->input("y")->value.x = 0.0f;
		n->input("z")->value.x = 0.0f;
		n->input("frequency")->value.x = 0.5f;
		n->input("phase")->value.x = 1.0f;
		from_position(graph, n);
		emitting(n->output("Fac"), graph);
		EXPECT_NEAR(sinf((3.93700745f + 1.0f) * 0.5f), emitted(graph, make_float3(0.01f, 0, 0)).x, 1e-5f);
	}
	/* softness 0: every point is brick colour or mortar colour */
	for (float y : {0.06f, 0.185f}) {
		ShaderGraph* graph = new ShaderGraph();
		DravoBrickNode* n = add<DravoBrickNode>(*graph);
		// Values and names are paired by index, so the two arrays must change together. Turbulence
		// and Noise are zero so that the hand-worked position is not disturbed.
		const float values[8] = {0.25f, 0.125f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
		const char* names[8] = {"Brick_Width", "Brick_Height", "Mortar_Width", "Turbulence",
		                        "Softness",    "Noise",        "U_Offset",     "V_Offset"};
		for (int i = 0; i < 8; i++) n->input(names[i])->value.x = values[i];
		n->input("Brick_Color")->value = make_float3(1, 0, 0);
		n->input("Mortar_Color")->value = make_float3(0, 1, 0);
		from_position(graph, n);
		emitting(n->output("Color"), graph);
		/* row 0 puts x 0.005 in the joint; row 1 is shifted by half a brick */
		const float3 c = emitted(graph, make_float3(0.005f, y, 0));
		// The red channel tells the two colours apart: 1 for brick, 0 for mortar. With height
		// 0.125, y = 0.06 is 0.48 of the way up row 0 and 0.185 the same way up row 1, well away
		// from the horizontal joints. The half-brick shift of 0.125 moves x from 0.005 to 0.13,
		// near the middle of a brick 0.25 wide. Without softness the match can be exact.
		EXPECT_EQ(y < 0.1f ? 0.0f : 1.0f, c.x) << y;
	}
	/* every other procedural runs through the kernel to a finite colour */
	const std::function<ShaderNode*(ShaderGraph&)> makers[] = {
	    [](ShaderGraph& g) { return add<DravoTileNode>(g); },        [](ShaderGraph& g) { return add<DravoWeaveNode>(g); },
	    [](ShaderGraph& g) { return add<DravoFractalSumNode>(g); },  [](ShaderGraph& g) { return add<DravoFBMNode>(g); },
	    [](ShaderGraph& g) { return add<DravoTurbulenceNode>(g); },  [](ShaderGraph& g) { return add<DravoNoiseNode>(g); },
	    [](ShaderGraph& g) { return add<DravoWoodNode>(g); },        [](ShaderGraph& g) { return add<DravoMarbleNode>(g); },
	    [](ShaderGraph& g) { return add<DravoGraniteNode>(g); },     [](ShaderGraph& g) { return add<DravoSpotsNode>(g); },
	    [](ShaderGraph& g) { return add<DravoCellularNode>(g); },    [](ShaderGraph& g) { return add<DravoCloudsNode>(g); },
	    [](ShaderGraph& g) { return add<NoiseTextureNode>(g); },     [](ShaderGraph& g) { return add<VoronoiTextureNode>(g); },
	    [](ShaderGraph& g) { return add<MusgraveTextureNode>(g); },  [](ShaderGraph& g) { return add<WaveTextureNode>(g); },
	    [](ShaderGraph& g) { return add<MagicTextureNode>(g); },     [](ShaderGraph& g) { return add<BrickTextureNode>(g); },
	    [](ShaderGraph& g) { return add<SkyTextureNode>(g); },
	};
	for (const auto& make : makers) {
		ShaderGraph* graph = new ShaderGraph();
		ShaderNode* n = make(*graph);
		// An unchecked cast: everything in the makers list has to derive from TextureNode, or the
		// write to texture_mapping below is undefined behaviour.
		TextureNode* t = static_cast<TextureNode*>(n);
		// A rotation about all three axes keeps the mapping from being the identity, so the mapped
		// path is compiled and run for these nodes too.
		t->texture_mapping.rotation = make_float3(0.1f, 0.2f, 0.3f);
		from_position(graph, n);
		// output() gives null for a name the node lacks, so nodes without a "Color" output fall
		// back to "Fac". A node added to the list must have one of the two.
		emitting(n->output("Color") ? n->output("Color") : n->output("Fac"), graph);
		const float3 c = emitted(graph, make_float3(0.3f, 1.7f, -2.1f));
		EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) << n->name.c_str();
	}
}

TEST_F(TextureKernelTest, DravoUtilitiesGiveTheKernelsValues)
{
	{
		ShaderGraph* graph = new ShaderGraph();
		DravoColorRampNode* n = add<DravoColorRampNode>(*graph);
		const float3 c[4] = {make_float3(0.1f, 0.2f, 0.3f), make_float3(0.9f, 0.1f, 0.4f),
		                     make_float3(0.3f, 0.8f, 0.2f), make_float3(6, 6, 6)};
		// The colours are set by index, so this relies on the four colour inputs being the node's
		// first four, in ramp order.
		for (int i = 0; i < 4; i++) n->inputs[i]->value = c[i];
		// Four evenly spaced colours sit at 0, 1/3, 2/3 and 1, so 2/3 lands on the third, c[2].
		// The fourth is 6 in every channel, so even a small share of it would show in the result.
		n->input("Input")->value.x = 2.0f / 3.0f;
		emitting(n->output("Color"), graph);
		expect3(c[2], emitted(graph, make_float3(0, 0, 0)));
	}
	{
		ShaderGraph* graph = new ShaderGraph();
		DravoCombineHSLNode* n = add<DravoCombineHSLNode>(*graph);
		// Full saturation at half lightness gives a pure hue. H is not set, and the expected red
		// is hue 0, so the default of H is part of what is checked.
		n->input("S")->value.x = 1.0f;
		n->input("L")->value.x = 0.5f;
		emitting(n->output("Color"), graph);
		expect3(make_float3(1, 0, 0), emitted(graph, make_float3(0, 0, 0)));
	}
	{
		ShaderGraph* graph = new ShaderGraph();
		DravoComponentNode* n = add<DravoComponentNode>(*graph);
		// The component index counts from zero, so 1 picks the y of (7, 8, 9). The value is passed
		// through without arithmetic, which allows an exact comparison.
		n->input("Component")->value.x = 1.0f;
		from_position(graph, n, "Color");
		emitting(n->output("Value"), graph);
		EXPECT_EQ(8.0f, emitted(graph, make_float3(7, 8, 9)).x);
	}
	{
		ShaderGraph* graph = new ShaderGraph();
		DravoProbeLightNode* n = add<DravoProbeLightNode>(*graph);
		// Each coefficient is different, so a wrong index or swapped channel changes the sum. At
		// the zero vector the terms with x, y or z vanish, leaving 0.886227 times coefficient 0
		// minus 0.247708 times coefficient 6. For red that is 0 - 1.486248.
		for (int j = 0; j < 9; j++) n->coefficients[j] = make_float3((float)j, (float)j + 0.1f, (float)j + 0.2f);
		from_position(graph, n);
		emitting(n->output("Color"), graph);
		expect3(make_float3(0.886227f * 0 - 0.247708f * 6, 0.886227f * 0.1f - 0.247708f * 6.1f,
		                    0.886227f * 0.2f - 0.247708f * 6.2f),
		        emitted(graph, make_float3(0, 0, 0)), 1e-4f);
	}
	/* the remaining utilities run to finite values */
	const std::function<ShaderOutput*(ShaderGraph&)> makers[] = {
	    [](ShaderGraph& g) { return add<DravoPNode>(g)->output("Vector"); },
	    [](ShaderGraph& g) { return add<DravoNNode>(g)->output("Vector"); },
	    [](ShaderGraph& g) { return add<DravoVariableNode>(g)->output("Vector"); },
	    [](ShaderGraph& g) { return add<DravoHSVNode>(g)->output("Color"); },
	    [](ShaderGraph& g) { return add<DravoEdgeBlendNode>(g)->output("Value"); },
	    [](ShaderGraph& g) { return add<DravoUVMapNode>(g)->output("UV"); },
	    [](ShaderGraph& g) { return add<MappingNode>(g)->output("Vector"); },
	};
	for (const auto& make : makers) {
		ShaderGraph* graph = new ShaderGraph();
		// The makers return an output and not a node, because the output's name differs between
		// these kinds. The failure message gets back to the node through out->parent.
		ShaderOutput* out = make(*graph);
		emitting(out, graph);
		const float3 c = emitted(graph, make_float3(0.5f, 0.25f, 0.125f));
		EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) << out->parent->name.c_str();
	}
}

// Two nodes of one kind in one graph, set apart (their own inputs,
// settings and texture mappings), give each its own value: the difference
// of the two in one program is the difference of each alone.
using Maker = std::function<ShaderOutput*(ShaderGraph&, int)>;

// Each call adds a GeometryNode of its own, so the two nodes of a pair do not share one position
// node.
ShaderOutput* pos(ShaderGraph& g)
{
	return add<GeometryNode>(g)->output("Position");
}

// A texture node read at the shading point's position; the second of a
// pair through a texture mapping of its own.
template<class N>
N* tex(ShaderGraph& g, int which)
{
	N* n = add<N>(g);
	g.connect(pos(g), n->input("Vector"));
	// The mapping depends on the index alone, so the second node has the same mapping when it
	// stands by itself as when it stands beside the first. The comparison in the pair test needs
	// this.
	if (which == 1) {
		n->texture_mapping.rotation = make_float3(0.1f, 0.2f, 0.3f);
		n->texture_mapping.scale = make_float3(2, 3, 4);
	}
	return n;
}

void set(ShaderNode* n, const char* name, float v)
{
	// A float input reads x, so it gets v itself, while a colour input gets three unequal
	// channels: 0.9 becomes (0.9, 0.45, 0.225), which makes swapped channels visible. The name
	// must exist on the node, since a null input is dereferenced here.
	n->input(name)->value = make_float3(v, v * 0.5f, v * 0.25f);
}

// Each kind made twice, as its first (0) or its second (1) of a pair.
const struct {
	// Used as the trace label, so a failure inside expect3() still names the kind.
	const char* what;
	Maker make;
} kinds[] = {
    {"tile",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoTileNode>(g, w);
	     set(n, "Tile_Width", w ? 0.2f : 0.1f);
	     set(n, "Tile_Height", 0.15f);
	     set(n, "Mortar_Thickness", 0.1f);
	     set(n, "Softness", 0.1f);
	     set(n, "Tile_1", w ? 0.9f : 0.2f);
	     set(n, "Tile_2", w ? 0.1f : 0.6f);
	     set(n, "Mortar_Color", 0.4f);
	     // The second tile node also differs in a setting that is not an input, so the pair covers
	     // values held on the node as well as in its sockets.
	     if (w) n->tile_1_shape = ustring("Circle");
	     return n->output("Color");
     }},
    {"brick",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoBrickNode>(g, w);
	     set(n, "Brick_Width", 0.25f);
	     set(n, "Brick_Height", w ? 0.1f : 0.2f);
	     set(n, "Mortar_Width", 0.1f);
	     set(n, "Softness", 0.2f);
	     set(n, "Turbulence", 0);
	     set(n, "Noise", 0);
	     set(n, "U_Offset", 0);
	     set(n, "V_Offset", 0);
	     set(n, "Brick_Color", w ? 0.9f : 0.3f);
	     set(n, "Mortar_Color", 0.05f);
	     return n->output("Color");
     }},
    {"cellular",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoCellularNode>(g, w);
	     for (const char* s : {"ScaleX", "ScaleY", "ScaleZ"}) set(n, s, 0.2f);
	     set(n, "Jitter", 1);
	     set(n, "Color1", w ? 0.8f : 0.3f);
	     // The mode and the random colour flag are plain members of the node. Both differ within
	     // the pair, so neither may leak from one node to the other.
	     n->cell_mode = w ? 2 : 3;
	     n->random_color = w;
	     return n->output("Color");
     }},
    {"fBm",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoFBMNode>(g, w);
	     // The index doubles as the flag: 0 makes the first node unsigned and 1 makes the second
	     // signed.
	     n->is_signed = w;
	     set(n, "Offset_X", w ? 0.3f : 0.0f);
	     return n->output("Fac");
     }},
    {"fractal sum",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoFractalSumNode>(g, w);
	     set(n, "Octaves", w ? 4.0f : 8.0f);
	     return n->output("Fac");
     }},
    {"turbulence",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoTurbulenceNode>(g, w);
	     set(n, "Bottom", 0);
	     set(n, "Offset_Y", w ? 0.7f : 0.0f);
	     return n->output("Fac");
     }},
    {"noise",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoNoiseNode>(g, w);
	     set(n, "max", w ? 2.0f : 1.0f);
	     return n->output("Fac");
     }},
    {"wave3d",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoWave3DNode>(g, w);
	     set(n, "x", w ? 3.0f : 1.0f);
	     return n->output("Fac");
     }},
    {"wave2d",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoWave2DNode>(g, w);
	     set(n, "Frequency", w ? 3.0f : 1.0f);
	     return n->output("Fac");
     }},
    {"weave",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoWeaveNode>(g, w);
	     set(n, "U_Scale", w ? 3.0f : 1.0f);
	     set(n, "Color_1", 0.9f);
	     set(n, "Bias", 0.65f);
	     set(n, "Gain", 0.9f);
	     return n->output("Color");
     }},
    {"clouds",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoCloudsNode>(g, w);
	     set(n, "Sky_Color", w ? 0.9f : 0.1f);
	     return n->output("Color");
     }},
    {"spots",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoSpotsNode>(g, w);
	     set(n, "Spot_Color", w ? 0.9f : 0.1f);
	     set(n, "Threshold", 0.3f);
	     set(n, "Softness", 0.1f);
	     return n->output("Color");
     }},
    {"marble",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoMarbleNode>(g, w);
	     set(n, "Veins", w ? 0.9f : 0.1f);
	     set(n, "Turbulence", 1);
	     return n->output("Color");
     }},
    {"granite",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoGraniteNode>(g, w);
	     set(n, "Spot_Color", w ? 0.9f : 0.1f);
	     set(n, "Balance", 0.5f);
	     return n->output("Color");
     }},
    {"wood",
     [](ShaderGraph& g, int w) {
	     auto* n = tex<DravoWoodNode>(g, w);
	     set(n, "Dark_Wood", w ? 0.9f : 0.1f);
	     set(n, "Turbulence", 0.5f);
	     return n->output("Color");
     }},
    {"colour ramp",
     [](ShaderGraph& g, int w) {
	     // The ramp is not linked to the position, so its pair is told apart by input values alone
	     // and gives the same result at both test points.
	     auto* n = add<DravoColorRampNode>(g);
	     set(n, "Color2", w ? 0.9f : 0.1f);
	     set(n, "Input", w ? 0.3f : 0.6f);
	     return n->output("Color");
     }},
    {"combine HSL",
     [](ShaderGraph& g, int w) {
	     auto* n = add<DravoCombineHSLNode>(g);
	     set(n, "H", w ? 0.3f : 0.6f);
	     set(n, "S", 1);
	     set(n, "L", 0.5f);
	     return n->output("Color");
     }},
    {"probe light",
     [](ShaderGraph& g, int w) {
	     auto* n = add<DravoProbeLightNode>(g);
	     g.connect(pos(g), n->input("Vector"));
	     // The index shifts the red coefficients from 0 to 0.8 for the first node to 1 to 1.8 for
	     // the second, and blue goes from 0 to 0.3. All nine have to be kept per node for the
	     // difference to come out right.
	     for (int j = 0; j < 9; j++) n->coefficients[j] = make_float3(w + 0.1f * j, 0.2f, 0.3f * w);
	     if (w) n->texture_mapping.scale = make_float3(2, 2, 2);
	     return n->output("Color");
     }},
    {"HSV",
     [](ShaderGraph& g, int w) {
	     auto* n = add<DravoHSVNode>(g);
	     set(n, "Color", w ? 0.9f : 0.4f);
	     set(n, "Hue", 0.2f);
	     for (const char* s : {"Saturation", "Value", "Fac"}) set(n, s, 1);
	     return n->output("Color");
     }},
    {"P",
     [](ShaderGraph& g, int w) {
	     auto* n = add<DravoPNode>(g);
	     // Linked by hand because the coordinate input used here is "Point", while tex() links
	     // "Vector".
	     g.connect(pos(g), n->input("Point"));
	     set(n, "X", w ? 2.0f : 1.0f);
	     set(n, "Y", 1);
	     set(n, "Z", 1);
	     return n->output("Vector");
     }},
};

// Each kind is run three times per point: the first node alone, the second alone, then both in one
// program joined by a subtraction. If one node took over the other's values in the joint program,
// the difference would no longer equal a - b.
TEST_F(TextureKernelTest, TwoNodesOfAKindInOneGraphKeepTheirOwnValues)
{
	for (const auto& k : kinds) {
		SCOPED_TRACE(k.what);
		for (float3 p : {make_float3(0.31f, 0.17f, 0.05f), make_float3(0.123f, 0.456f, -0.2f)}) {
			// A new graph is built for every run, since shade() gives the graph to a shader that
			// stays in the scene. Nodes cannot be carried over from one graph to the next, so the
			// maker is called again.
			ShaderGraph* first = new ShaderGraph();
			const float3 a = emitted(emitting(k.make(*first, 0), first), p);
			ShaderGraph* second = new ShaderGraph();
			const float3 b = emitted(emitting(k.make(*second, 1), second), p);
			// Guards the check below: if a and b were equal, a program that mixed the two nodes up
			// would also give the expected zero.
			EXPECT_FALSE(a.x == b.x && a.y == b.y && a.z == b.z) << "the two are set apart";
			ShaderGraph* both = new ShaderGraph();
			ShaderOutput* oa = k.make(*both, 0);
			ShaderOutput* ob = k.make(*both, 1);
			VectorMathNode* difference = add<VectorMathNode>(*both);
			difference->type = ustring("Subtract");
			// Vector1 minus Vector2 has to follow the order of a - b, or the sign flips. The
			// difference may be negative, and the check needs it to reach the closure weight
			// unclamped.
			both->connect(oa, difference->input("Vector1"));
			both->connect(ob, difference->input("Vector2"));
			expect3(a - b, emitted(emitting(difference->output("Vector"), both), p));
		}
	}
}

TEST_F(TextureKernelTest, AddedClosuresCarryTheirKindsAndParameters)
{
	/* param0 as the kernel derives it from the first parameter (0.2), NaN
	 * where the kind keeps nothing of it there */
	struct Case {
		// The makers return the base type so that one table can hold unrelated closure nodes.
		// Their inputs are then looked up by name.
		std::function<ShaderNode*(ShaderGraph&)> make;
		int kind;
		float param0;
	};
	// The 0.2 is not set anywhere in the test, so it comes from the nodes' defaults. Dravo
	// specular keeps 4 / 0.2 = 20, Blinn keeps 0.2 as it is, and Burley specular keeps its square,
	// 0.04.
	const Case cases[] = {
	    {[](ShaderGraph& g) { return add<DravoDiffuseBsdfNode>(g); }, KIND_DRAVO_DIFFUSE, NAN},
	    {[](ShaderGraph& g) { return add<Burley2012DiffuseBsdfNode>(g); }, KIND_BURLEY_DIFFUSE, NAN},
	    {[](ShaderGraph& g) { return add<DravoSpecularBsdfNode>(g); }, KIND_DRAVO_SPECULAR, 4.0f / 0.2f},
	    {[](ShaderGraph& g) { return add<BlinnBsdfNode>(g); }, KIND_BLINN, 0.2f},
	    {[](ShaderGraph& g) { return add<Burley2012SpecularBsdfNode>(g); }, KIND_BURLEY_SPECULAR, 0.2f * 0.2f},
	    /* closure 32 is stored as a plain transparent closure */
	    {[](ShaderGraph& g) { return add<Burley2012TransparentBsdfNode>(g); }, KIND_TRANSPARENT, NAN},
	};
	for (const Case& c : cases) {
		ShaderGraph* graph = new ShaderGraph();
		ShaderNode* n = c.make(*graph);
		// Three unequal channels, so a swap of red and blue would be caught. With 25 in each
		// Specular channel the level is 75 / 75 = 1, so the colour is not scaled and the same
		// expected weights serve all the kinds.
		n->input("Color")->value = make_float3(0.5f, 0.25f, 0.125f);
		/* the specular kinds weigh by the level's sum over 75 */
		if (n->input("Specular")) n->input("Specular")->value = make_float3(25, 25, 25);
		// The closure is linked straight to the surface with no emission node, so shade() is
		// called directly and the closure read from its record.
		graph->connect(n->output("BSDF"), graph->output()->input("Surface"));
		auto sd = shade(graph, make_float3(0, 0, 0));
		// Fatal, because the lines below read closures[0], which means nothing unless a closure
		// was stored.
		ASSERT_EQ(1, sd->closure_count) << c.kind;
		EXPECT_EQ(c.kind, sd->closures[0].closure_type);
		EXPECT_FLOAT_EQ(0.5f, sd->closures[0].colour_weight.x) << c.kind;
		EXPECT_FLOAT_EQ(0.125f, sd->closures[0].colour_weight.z) << c.kind;
		// NaN compares unequal even to itself, so the mark for "nothing to check" has to be tested
		// with isnan.
		if (!std::isnan(c.param0)) {
			EXPECT_FLOAT_EQ(c.param0, sd->closures[0].param0) << c.kind;
		}
	}
	/* only the transparent Burley closure makes a shader transparent */
	EXPECT_TRUE(scene->shaders.back()->has_surface_transparent);
	// Depends on the order of the cases table: shade() appends, so the last shader is the Burley
	// transparent one and the one before it is Burley specular. A case added at the end would
	// break both checks.
	EXPECT_FALSE(scene->shaders[scene->shaders.size() - 2]->has_surface_transparent);
}

}  // namespace
}  // namespace zav
