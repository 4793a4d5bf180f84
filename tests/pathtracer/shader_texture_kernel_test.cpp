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

template<typename T>
T* add(ShaderGraph& graph)
{
	return static_cast<T*>(graph.add(new T()));
}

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
		EmissionNode* emission = add<EmissionNode>(*graph);
		emission->input("Strength")->value.x = 1.0f;
		graph->connect(out, emission->input("Color"));
		graph->connect(emission->output("Emission"), graph->output()->input("Surface"));
		return graph;
	}

	// The node's "Vector" read from the shading point's position.
	void from_position(ShaderGraph* graph, ShaderNode* node, const char* input = "Vector")
	{
		graph->connect(add<GeometryNode>(*graph)->output("Position"), node->input(input));
	}

	// Uploads the graph as the scene's only used shader and runs its surface
	// program at position p.
	std::unique_ptr<ShaderData> shade(ShaderGraph* graph, float3 p)
	{
		Shader* shader = new Shader();
		shader->name = ustring("texture");
		shader->set_graph(graph);
		shader->used = true;
		scene->shaders.push_back(shader);
		scene->default_empty = shader;
		scene->shader_manager->need_update = true;
		scene->shader_manager->device_update(device.get(), &scene->dscene, scene.get(), progress);
		EXPECT_FALSE(progress.get_error()) << progress.get_error_message();

		kg = testing_kernel::make_globals();
		kernel_tex_copy(kg.get(), "__svm_nodes", (uint64_t)(uintptr_t)scene->dscene.svm_nodes.get_data(),
		                scene->dscene.svm_nodes.size(), 0, 0);
		kernel_tex_copy(kg.get(), "__tr_noise", (uint64_t)(uintptr_t)scene->dscene.tr_noise.get_data(),
		                scene->dscene.tr_noise.size(), 0, 0);
		kernel_tex_copy(kg.get(), "__tr_noise1d", (uint64_t)(uintptr_t)scene->dscene.tr_noise1d.get_data(),
		                scene->dscene.tr_noise1d.size(), 0, 0);
		auto sd = testing_kernel::make_record();
		sd->shader_word = (int)scene->shader_manager->get_shader_id(shader) & SHADER_ID_MASK;
		sd->closure_count = 0;
		sd->flags = 0;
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
		auto sd = shade(graph, p);
		EXPECT_EQ(1, sd->closure_count);
		if (sd->closure_count != 1) return make_float3(NAN, NAN, NAN);
		EXPECT_EQ(KIND_EMISSION, sd->closures[0].closure_type);
		return sd->closures[0].colour_weight;
	}

	DeviceInfo info;
	Stats stats;
	Progress progress;
	std::unique_ptr<Scene> scene;
	std::unique_ptr<RecordingDevice> device;
	std::unique_ptr<KernelGlobals> kg;
};

void expect3(float3 want, float3 got, float tol = 1e-5f)
{
	EXPECT_NEAR(want.x, got.x, tol);
	EXPECT_NEAR(want.y, got.y, tol);
	EXPECT_NEAR(want.z, got.z, tol);
}

TEST_F(TextureKernelTest, StockTexturesGiveTheKernelsValues)
{
	struct Case {
		const char* type;
		float x;
		float fac;
	};
	const Case gradients[] = {{"Linear", 0.25f, 0.25f}, {"Quadratic", 0.5f, 0.25f}, {"Spherical", 0.25f, 0.75f}};
	for (const Case& c : gradients) {
		ShaderGraph* graph = new ShaderGraph();
		GradientTextureNode* n = add<GradientTextureNode>(*graph);
		n->type = ustring(c.type);
		from_position(graph, n);
		emitting(n->output("Fac"), graph);
		EXPECT_NEAR(c.fac, emitted(graph, make_float3(c.x, 0, 0)).x, 1e-6f) << c.type;
	}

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
		TextureNode* t = static_cast<TextureNode*>(n);
		t->texture_mapping.rotation = make_float3(0.1f, 0.2f, 0.3f);
		from_position(graph, n);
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
		for (int i = 0; i < 4; i++) n->inputs[i]->value = c[i];
		n->input("Input")->value.x = 2.0f / 3.0f;
		emitting(n->output("Color"), graph);
		expect3(c[2], emitted(graph, make_float3(0, 0, 0)));
	}
	{
		ShaderGraph* graph = new ShaderGraph();
		DravoCombineHSLNode* n = add<DravoCombineHSLNode>(*graph);
		n->input("S")->value.x = 1.0f;
		n->input("L")->value.x = 0.5f;
		emitting(n->output("Color"), graph);
		expect3(make_float3(1, 0, 0), emitted(graph, make_float3(0, 0, 0)));
	}
	{
		ShaderGraph* graph = new ShaderGraph();
		DravoComponentNode* n = add<DravoComponentNode>(*graph);
		n->input("Component")->value.x = 1.0f;
		from_position(graph, n, "Color");
		emitting(n->output("Value"), graph);
		EXPECT_EQ(8.0f, emitted(graph, make_float3(7, 8, 9)).x);
	}
	{
		ShaderGraph* graph = new ShaderGraph();
		DravoProbeLightNode* n = add<DravoProbeLightNode>(*graph);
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
		ShaderOutput* out = make(*graph);
		emitting(out, graph);
		const float3 c = emitted(graph, make_float3(0.5f, 0.25f, 0.125f));
		EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) << out->parent->name.c_str();
	}
}

TEST_F(TextureKernelTest, AddedClosuresCarryTheirKindsAndParameters)
{
	/* param0 as the kernel derives it from the first parameter (0.2), NaN
	 * where the kind keeps nothing of it there */
	struct Case {
		std::function<ShaderNode*(ShaderGraph&)> make;
		int kind;
		float param0;
	};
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
		n->input("Color")->value = make_float3(0.5f, 0.25f, 0.125f);
		/* the specular kinds weigh by the level's sum over 75 */
		if (n->input("Specular")) n->input("Specular")->value = make_float3(25, 25, 25);
		graph->connect(n->output("BSDF"), graph->output()->input("Surface"));
		auto sd = shade(graph, make_float3(0, 0, 0));
		ASSERT_EQ(1, sd->closure_count) << c.kind;
		EXPECT_EQ(c.kind, sd->closures[0].closure_type);
		EXPECT_FLOAT_EQ(0.5f, sd->closures[0].colour_weight.x) << c.kind;
		EXPECT_FLOAT_EQ(0.125f, sd->closures[0].colour_weight.z) << c.kind;
		if (!std::isnan(c.param0)) {
			EXPECT_FLOAT_EQ(c.param0, sd->closures[0].param0) << c.kind;
		}
	}
	/* only the transparent Burley closure makes a shader transparent */
	EXPECT_TRUE(scene->shaders.back()->has_surface_transparent);
	EXPECT_FALSE(scene->shaders[scene->shaders.size() - 2]->has_surface_transparent);
}

}  // namespace
}  // namespace zav
