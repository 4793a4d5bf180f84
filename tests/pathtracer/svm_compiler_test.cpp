// The SVM compiler's passes (dependency order, closure trees and their
// jumps, sections and entry words, stack exhaustion, flags, the summary)
// and the SVM shader manager's upload ("__svm_nodes", "__tr_noise",
// "__tr_noise1d"), with compiled shaders run through the kernel.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RecordingDevice.h"
#include "device/device.h"
#include "kernel/ShadingFixture.h"
#include "kernel/svm/svm.h"
#include "scene/graph.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/nodes.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/svm.h"
#include "util/util_progress.h"
#include "util/util_stats.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

typedef std::array<int, 4> Word;
typedef std::vector<Word> Words;

int B(float f)
{
	int i;
	std::memcpy(&i, &f, sizeof(i));
	return i;
}

int P(int a, int b, int c = 0, int d = 0)
{
	return (int)((uint)a | ((uint)b << 8) | ((uint)c << 16) | ((uint)d << 24));
}

template<typename T>
T* add(ShaderGraph& graph)
{
	return static_cast<T*>(graph.add(new T()));
}

void link(ShaderGraph& graph, ShaderNode* from, const char* out, ShaderNode* to, const char* in)
{
	graph.connect(from->output(out), to->input(in));
}

Words words_of(const vector<int4>& nodes, size_t from = 0, size_t to = (size_t)-1)
{
	Words out;
	for (size_t i = from; i < nodes.size() && i < to; i++) out.push_back({nodes[i].x, nodes[i].y, nodes[i].z, nodes[i].w});
	return out;
}

// A closure-like node for stack tests: every input is read from the stack,
// and an optional word (for instance a faulty one) is emitted after.
class StackNode : public ShaderNode {
public:
	StackNode(int inputs, ShaderSocketType type) : ShaderNode("stack_probe")
	{
		for (int i = 0; i < inputs; i++) add_input("In", type, 0.5f);
		add_output("Closure", SOCKET_CLOSURE);
	}
	ShaderNode* clone() const override { return clone_node(this); }
	void compile(SVMCompiler& compiler) override
	{
		for (ShaderInput* in : inputs) compiler.stack_assign(in);
		if (extra) compiler.add_node(extra_word[0], extra_word[1], extra_word[2], extra_word[3]);
	}
	void compile(OSLCompiler&) override {}
	bool extra = false;
	Word extra_word = {0, 0, 0, 0};
};

class SVMCompileTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		scene.reset(new Scene(SceneParams(), DeviceInfo()));
		device.reset(new RecordingDevice(info, stats));
	}

	Shader* add_shader(ShaderGraph* graph, const char* name = "test")
	{
		Shader* shader = new Shader();
		shader->name = ustring(name);
		shader->set_graph(graph);
		shader->used = true;
		shader->id = 0;
		owned.emplace_back(shader);
		return shader;
	}

	// Compiles shader as the only shader of a program.
	vector<int4> compile(Shader* shader, SVMCompiler::Summary* summary = nullptr)
	{
		vector<int4> program(2, int4{31, 0, 0, 0});
		SVMCompiler compiler(scene->shader_manager, nullptr);
		compiler.compile(scene.get(), shader, program, 0, summary);
		last_out_of_stack = compiler.passes_out_of_stack;
		return program;
	}

	// The surface section of program (entry 0).
	Words surface(const vector<int4>& program) { return words_of(program, (size_t)program[0].y, (size_t)program[0].z); }

	void update()
	{
		scene->shader_manager->need_update = true;
		scene->shader_manager->device_update(device.get(), &scene->dscene, scene.get(), progress);
	}

	DeviceInfo info;
	Stats stats;
	Progress progress;
	std::unique_ptr<Scene> scene;
	std::unique_ptr<RecordingDevice> device;
	std::vector<std::unique_ptr<Shader>> owned;
	int last_out_of_stack = 0;
};

/* Words and stack */

TEST_F(SVMCompileTest, ConstantLoadsAndPacking)
{
	SVMCompiler compiler(scene->shader_manager, nullptr);
	EXPECT_EQ(compiler.encode_uchar4(1, 2, 3, 4), 0x04030201u);

	ShaderGraph graph;
	StackNode* node = static_cast<StackNode*>(graph.add(new StackNode(0, SOCKET_FLOAT)));
	ShaderInput* f = node->add_input("F", SOCKET_FLOAT, 2.5f);
	ShaderInput* i = node->add_input("I", SOCKET_INT, 3.7f);
	ShaderInput* c = node->add_input("C", SOCKET_COLOR, make_float3(0.8f, 0.8f, 0.8f));
	node->compile(compiler);
	const Words expected = {{15, B(2.5f), 0, 0}, {15, 3, 1, 0}, {16, 2, 0, 0}, {16, B(0.8f), B(0.8f), B(0.8f)}};
	EXPECT_EQ(words_of(compiler.pass_nodes), expected);
	(void)f;
	(void)i;
	(void)c;
}

TEST_F(SVMCompileTest, StackExhaustionEmptiesTheSectionAndReportsOnce)
{
	struct Case {
		int inputs;
		ShaderSocketType type;
		bool overflow;
		int peak;
	};
	const Case cases[] = {{86, SOCKET_COLOR, true, 255}, {85, SOCKET_COLOR, false, 255}, {255, SOCKET_FLOAT, false, 255},
	                      {256, SOCKET_FLOAT, true, 255}};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.inputs);
		ShaderGraph* graph = new ShaderGraph();
		StackNode* node = static_cast<StackNode*>(graph->add(new StackNode(k.inputs, k.type)));
		link(*graph, node, "Closure", graph->output(), "Surface");
		Shader* shader = add_shader(graph, "big");
		SVMCompiler::Summary summary;
		testing::internal::CaptureStderr();
		vector<int4> program = compile(shader, &summary);
		const std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(err, k.overflow ? "Didovi: out of SVM stack space, shader \"big\" too big.\n" : "");
		EXPECT_EQ(last_out_of_stack, k.overflow ? 1 : 0);
		EXPECT_EQ(surface(program).size() == 1, k.overflow);
		EXPECT_EQ(summary.peak_stack_usage, k.peak);
		/* the flags the failed pass set stay set */
		EXPECT_TRUE(shader->has_surface);
	}
}

TEST_F(SVMCompileTest, OutputsAreReleasedAfterTheirLastReader)
{
	/* one light-path output read by two math nodes: its word stays taken
	 * until the second reader is generated */
	ShaderGraph* graph = new ShaderGraph();
	LightPathNode* path = add<LightPathNode>(*graph);
	MathNode* m1 = add<MathNode>(*graph);
	MathNode* m2 = add<MathNode>(*graph);
	m2->type = ustring("Multiply");
	DiffuseBsdfNode* d = add<DiffuseBsdfNode>(*graph);
	link(*graph, path, "Ray Length", m1, "Value1");
	link(*graph, path, "Ray Length", m2, "Value1");
	link(*graph, m1, "Value", d, "Roughness");
	link(*graph, m2, "Value", m1, "Value2");
	link(*graph, d, "BSDF", graph->output(), "Surface");
	Shader* shader = add_shader(graph);
	vector<int4> program = compile(shader);
	/* the shared normal takes 0-2 and the path output 3; m2 (read by m1)
	 * comes first, its constant at 4, its result at 5; m1 then reads 3 and
	 * 5, and its result reuses 4 */
	const Words expected = {
	    {12, 1, 0, 0},  {14, 9, 3, 0},  {15, 0, 4, 0}, {36, 2, 3, 4}, {36, 5, 0, 0},
	    {36, 0, 3, 5},  {36, 4, 0, 0},  {4, B(0.8f), B(0.8f), B(0.8f)}, {1, P(2, 4, 255, 255), 0, 0},
	    {0, 255, 255, 255}, {0, 0, 0, 0},
	};
	EXPECT_EQ(surface(program), expected);

	/* the path output's word is released by its second reader only */
	ShaderGraph manual;
	LightPathNode* source = add<LightPathNode>(manual);
	MathNode* r1 = add<MathNode>(manual);
	MathNode* r2 = add<MathNode>(manual);
	link(manual, source, "Ray Length", r1, "Value1");
	link(manual, source, "Ray Length", r2, "Value1");
	SVMCompiler compiler(scene->shader_manager, nullptr);
	ShaderNodeSet done;
	compiler.generate_node(source, done);
	done.insert(source);
	const int slot = source->output("Ray Length")->stack_slot;
	ASSERT_NE(slot, 255);
	compiler.generate_node(r1, done);
	done.insert(r1);
	EXPECT_EQ(compiler.stack_users[slot], 1);
	EXPECT_EQ(source->output("Ray Length")->stack_slot, slot);
	compiler.generate_node(r2, done);
	EXPECT_EQ(compiler.stack_users[slot], 0);
	EXPECT_EQ(source->output("Ray Length")->stack_slot, 255);
	EXPECT_EQ(r1->input("Value1")->stack_slot, 255);
	const char* error = nullptr;
	std::vector<uint4> check(program.size());
	std::memcpy(check.data(), program.data(), program.size() * sizeof(uint4));
	EXPECT_TRUE(svm_validate_program(check.data(), check.size(), 1, &error)) << (error ? error : "");
}

/* Shaders */

TEST_F(SVMCompileTest, DiffuseShaderGoldenWords)
{
	ShaderGraph* graph = new ShaderGraph();
	DiffuseBsdfNode* d = add<DiffuseBsdfNode>(*graph);
	d->input("Color")->value = make_float3(0.8f, 0.8f, 0.8f);
	link(*graph, d, "BSDF", graph->output(), "Surface");
	Shader* shader = add_shader(graph);
	SVMCompiler::Summary summary;
	vector<int4> program = compile(shader, &summary);
	const Words expected = {
	    {31, 2, 8, 9},
	    {31, 2, 8, 9},
	    /* surface: the shared geometry node's normal, the weight, the
	     * roughness constant, the closure and its data word */
	    {12, 1, 0, 0},
	    {4, B(0.8f), B(0.8f), B(0.8f)},
	    {15, B(0.0f), 3, 0},
	    {1, P(2, 3, 255, 255), 0, 0},
	    {0, 255, 255, 255},
	    {0, 0, 0, 0},
	    /* volume, displacement */
	    {0, 0, 0, 0},
	    {0, 0, 0, 0},
	};
	EXPECT_EQ(words_of(program), expected);
	EXPECT_EQ(summary.num_svm_nodes, 8);
	EXPECT_TRUE(shader->has_surface);
	EXPECT_TRUE(shader->has_surface_spatial_varying);
	EXPECT_FALSE(shader->has_volume);
	EXPECT_FALSE(shader->has_displacement);
	EXPECT_EQ(shader->graph_bump, nullptr);

	const std::string report = summary.full_report();
	EXPECT_EQ(report.rfind("Number of SVM nodes: 8\nPeak stack usage:    4\nTime (in seconds):\n  Finalize:          ", 0),
	          0u);
	EXPECT_NE(report.find("\nGenerate:            "), std::string::npos);
	EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 12);

	/* unused, or with nothing linked: every section is the end word */
	ShaderGraph* empty = new ShaderGraph();
	Shader* nothing = add_shader(empty);
	program = compile(nothing);
	EXPECT_EQ(words_of(program), (Words{{31, 2, 3, 4}, {31, 2, 3, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
	EXPECT_FALSE(nothing->has_surface || nothing->has_volume || nothing->has_displacement);

	ShaderGraph* unused_graph = new ShaderGraph();
	EmissionNode* e = add<EmissionNode>(*unused_graph);
	link(*unused_graph, e, "Emission", unused_graph->output(), "Surface");
	Shader* unused = add_shader(unused_graph);
	unused->used = false;
	program = compile(unused);
	EXPECT_EQ(program.size(), 5u);
	EXPECT_FALSE(unused->has_surface || unused->has_surface_emission);
}

TEST_F(SVMCompileTest, MixWithLinkedFactorJumpsOverEachBranch)
{
	ShaderGraph* graph = new ShaderGraph();
	MixClosureNode* mix = add<MixClosureNode>(*graph);
	LightPathNode* path = add<LightPathNode>(*graph);
	EmissionNode* emission = add<EmissionNode>(*graph);
	DiffuseBsdfNode* diffuse = add<DiffuseBsdfNode>(*graph);
	link(*graph, path, "Is Camera Ray", mix, "Fac");
	link(*graph, emission, "Emission", mix, "Closure1");
	link(*graph, diffuse, "BSDF", mix, "Closure2");
	link(*graph, mix, "Closure", graph->output(), "Surface");
	Shader* shader = add_shader(graph);
	vector<int4> program = compile(shader);
	const Words s = surface(program);

	/* factor first, then the weight node both branches need */
	ASSERT_GE(s.size(), 8u);
	EXPECT_EQ(s[0], (Word{14, 0, 0, 0}));
	const int f = s[0][2];
	size_t j1 = 0;
	while (j1 < s.size() && s[j1][0] != 8) j1++;
	ASSERT_LT(j1, s.size());
	EXPECT_EQ(s[j1 - 1][0], 6); /* the mix weight node */
	EXPECT_EQ(s[j1][2], f);
	const size_t j2 = j1 + 1 + (size_t)s[j1][1];
	ASSERT_LT(j2, s.size());
	EXPECT_EQ(s[j2][0], 7);
	EXPECT_EQ(s[j2][2], f);
	/* branch 1 is the emission's weight and closure words */
	EXPECT_EQ(s[j2 - 1][0], 2);
	/* branch 2 runs to the end word */
	EXPECT_EQ(j2 + 1 + (size_t)s[j2][1], s.size() - 1);
	EXPECT_EQ(s.back(), (Word{0, 0, 0, 0}));
	EXPECT_TRUE(shader->has_surface_emission);

	/* an add closure: no jumps */
	ShaderGraph* add_graph = new ShaderGraph();
	AddClosureNode* sum = add<AddClosureNode>(*add_graph);
	EmissionNode* e1 = add<EmissionNode>(*add_graph);
	HoldoutNode* h = add<HoldoutNode>(*add_graph);
	link(*add_graph, e1, "Emission", sum, "Closure1");
	link(*add_graph, h, "Holdout", sum, "Closure2");
	link(*add_graph, sum, "Closure", add_graph->output(), "Surface");
	program = compile(add_shader(add_graph));
	for (const Word& w : surface(program)) EXPECT_TRUE(w[0] != 7 && w[0] != 8);
}

TEST_F(SVMCompileTest, MixWeightLoadsOnlyWhenNotOne)
{
	for (float weight : {1.0f, 0.5f}) {
		SCOPED_TRACE(weight);
		ShaderGraph graph;
		EmissionNode* e = add<EmissionNode>(graph);
		e->input("SurfaceMixWeight")->value.x = weight;
		link(graph, e, "Emission", graph.output(), "Surface");
		Shader shader;
		shader.used = true;
		SVMCompiler compiler(scene->shader_manager, nullptr);
		compiler.current_shader = &shader;
		compiler.compile_type(&shader, &graph, SHADER_SURFACE);
		const Words s = words_of(compiler.pass_nodes);
		if (weight == 1.0f) {
			EXPECT_EQ(s[0][0], 4);
			EXPECT_EQ(s[s.size() - 2], (Word{2, 255, 0, 0}));
		}
		else {
			EXPECT_EQ(s[0], (Word{15, B(0.5f), 0, 0}));
			EXPECT_EQ(s[s.size() - 2], (Word{2, 0, 0, 0}));
		}
	}
}

TEST_F(SVMCompileTest, BumpGraphGetsItsOwnSurfaceEntry)
{
	ShaderGraph* graph = new ShaderGraph();
	DiffuseBsdfNode* d = add<DiffuseBsdfNode>(*graph);
	MathNode* m = add<MathNode>(*graph);
	LightPathNode* path = add<LightPathNode>(*graph);
	link(*graph, d, "BSDF", graph->output(), "Surface");
	link(*graph, path, "Ray Length", m, "Value1");
	link(*graph, m, "Value", graph->output(), "Displacement");
	Shader* shader = add_shader(graph);
	vector<int4> program = compile(shader);
	ASSERT_NE(shader->graph_bump, nullptr);
	EXPECT_TRUE(shader->graph_bump->is_finalized);
	EXPECT_NE(program[0].y, program[1].y);
	EXPECT_EQ(program[0].z, program[1].z);
	EXPECT_EQ(program[0].w, program[1].w);
	EXPECT_TRUE(shader->has_displacement);

	/* the bump section holds the bump word; the displacement section ends
	 * with the displacement word */
	bool bump_word = false;
	for (int i = program[1].y; i < program[1].z; i++) bump_word |= program[(size_t)i].x == 35;
	EXPECT_TRUE(bump_word);
	EXPECT_EQ(program[program.size() - 2].x, 32);

	std::vector<uint4> check(program.size());
	std::memcpy(check.data(), program.data(), program.size() * sizeof(uint4));
	const char* error = nullptr;
	EXPECT_TRUE(svm_validate_program(check.data(), check.size(), 1, &error)) << (error ? error : "");
}

TEST_F(SVMCompileTest, DisplacementPassDoesNotWaitForBumpNodes)
{
	/* a set-normal node fed by a bump node: in the displacement pass the
	 * link is skipped, so the reader is generated without the bump */
	ShaderGraph graph;
	BumpNode* bump = add<BumpNode>(graph);
	SetNormalNode* set_normal = add<SetNormalNode>(graph);
	graph.connect(bump->output("Normal"), set_normal->input("Direction"));
	ShaderNode* convert = set_normal->input("Direction")->link->parent;
	SVMCompiler compiler(scene->shader_manager, nullptr);
	compiler.current_type = SHADER_DISPLACEMENT;
	EXPECT_TRUE(compiler.node_skip_input(convert, convert->inputs[0]));
	ShaderNodeSet deps;
	compiler.find_dependencies(deps, ShaderNodeSet(), set_normal->input("Direction"));
	EXPECT_EQ(deps.size(), 1u);
	EXPECT_EQ(deps.count(bump), 0u);
	compiler.current_type = SHADER_SURFACE;
	EXPECT_FALSE(compiler.node_skip_input(convert, convert->inputs[0]));
}

TEST_F(SVMCompileTest, LongChainsCompileInDependencyOrderWhateverTheirIds)
{
	/* A chain of math nodes of four operations feeding the displacement,
	 * its nodes created in three orders: the ids rising towards the output,
	 * falling towards it (a tree read from its root), and alternating. The
	 * words are the chain's in every case. */
	const int length = 3000;
	const char* const types[] = {"Add", "Multiply", "Sine", "Maximum"};
	enum Layout { RISING, FALLING, ALTERNATING };
	auto chain_program = [&](Layout layout) {
		ShaderGraph* graph = new ShaderGraph();
		std::vector<MathNode*> chain((size_t)length, nullptr);
		std::vector<int> creation;
		for (int i = 0; i < length; i++) creation.push_back(i);
		if (layout == FALLING) std::reverse(creation.begin(), creation.end());
		if (layout == ALTERNATING)
			for (int i = 0; i < length; i++) creation[(size_t)i] = i % 2 ? length - i : i;
		/* position 0 reads the geometry; the last position feeds the output */
		for (int position : creation) {
			MathNode* node = add<MathNode>(*graph);
			node->type = ustring(types[position % 4]);
			node->input("Value2")->value.x = 0.5f + (float)(position % 7);
			chain[(size_t)position] = node;
		}
		GeometryNode* geometry = add<GeometryNode>(*graph);
		link(*graph, geometry, "Position", chain[0], "Value1");
		for (int i = 1; i < length; i++) link(*graph, chain[(size_t)i - 1], "Value", chain[(size_t)i], "Value1");
		link(*graph, chain.back(), "Value", graph->output(), "Displacement");
		return compile(add_shader(graph, "chain"));
	};

	const vector<int4> rising = chain_program(RISING);
	const Words expected = words_of(rising, (size_t)rising[0].w);
	/* the geometry's words, a convert, two words a node, the output's and the end */
	ASSERT_GT(expected.size(), (size_t)2 * length);
	EXPECT_EQ(expected[expected.size() - 2][0], 32);
	for (Layout layout : {FALLING, ALTERNATING}) {
		SCOPED_TRACE(layout);
		const vector<int4> program = chain_program(layout);
		EXPECT_EQ(words_of(program, (size_t)program[0].w), expected);
	}
}

// Runs work on a thread of its own with a stack of the given size; false
// when no such thread could be made.
bool run_on_stack(size_t stack_bytes, const std::function<void()>& work)
{
	pthread_attr_t attr;
	if (pthread_attr_init(&attr) != 0) return false;
	const bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
	pthread_t thread;
	const bool started =
	    sized && pthread_create(
	                 &thread, &attr,
	                 [](void* arg) -> void* {
		                 (*static_cast<const std::function<void()>*>(arg))();
		                 return nullptr;
	                 },
	                 const_cast<void*>(static_cast<const void*>(&work))) == 0;
	pthread_attr_destroy(&attr);
	return started && pthread_join(thread, nullptr) == 0;
}

TEST_F(SVMCompileTest, DeepClosureTreesCompileOnASmallStack)
{
	/* A closure tree as deep as a graph may hold, nested through the first
	 * or the second closure input of add closures or of mix closures of a
	 * constant factor: one emission per level, its strength its level
	 * (the deepest 1). Compiled on a thread with a small stack, the
	 * surface section holds every emission, in the order the tree is
	 * walked: the first input's branch before the second's. */
	struct Case {
		const char* what;
		bool mix;
		bool nest_first;
	};
	const Case cases[] = {{"add, first input", false, true},
	                      {"add, second input", false, false},
	                      {"mix, second input", true, false}};
	const int depth = 8000;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		ShaderGraph* graph = new ShaderGraph();
		auto emission = [&](int strength) {
			EmissionNode* e = add<EmissionNode>(*graph);
			e->input("Color")->value = make_float3(1.0f, 1.0f, 1.0f);
			e->input("Strength")->value.x = (float)strength;
			return e->output("Emission");
		};
		ShaderOutput* top = emission(1);
		for (int level = 2; level <= depth + 1; level++) {
			ShaderNode* combine = c.mix ? static_cast<ShaderNode*>(add<MixClosureNode>(*graph))
			                            : static_cast<ShaderNode*>(add<AddClosureNode>(*graph));
			if (c.mix) combine->input("Fac")->value.x = 0.5f;
			graph->connect(top, combine->input(c.nest_first ? "Closure1" : "Closure2"));
			graph->connect(emission(level), combine->input(c.nest_first ? "Closure2" : "Closure1"));
			top = combine->outputs[0];
		}
		graph->connect(top, graph->output()->input("Surface"));
		Shader* shader = add_shader(graph, "deep");

		vector<int4> program;
		ASSERT_TRUE(run_on_stack((size_t)512 << 10, [&] { program = compile(shader); }));
		ASSERT_EQ(last_out_of_stack, 0);
		ASSERT_FALSE(graph->too_large);

		/* the weights the emissions set, in program order */
		std::vector<int> strengths;
		const Words words = surface(program);
		for (size_t i = 0; i < words.size(); i++) {
			if (words[i][0] != SVM_CLOSURE_EMISSION) continue;
			/* a constant colour and strength: the weight word just before */
			ASSERT_GT(i, 0u);
			ASSERT_EQ(words[i - 1][0], SVM_CLOSURE_SET_WEIGHT);
			float weight;
			std::memcpy(&weight, &words[i - 1][1], sizeof(weight));
			strengths.push_back((int)weight);
		}
		ASSERT_EQ(strengths.size(), (size_t)depth + 1);
		for (int i = 0; i <= depth; i++) {
			const int expected = c.nest_first ? i + 1 : depth + 1 - i;
			if (strengths[(size_t)i] != expected) {
				ADD_FAILURE() << "emission " << i << " has strength " << strengths[(size_t)i] << ", not " << expected;
				break;
			}
		}
		const char* error = nullptr;
		std::vector<uint4> check(program.size());
		std::memcpy(check.data(), program.data(), program.size() * sizeof(uint4));
		EXPECT_TRUE(svm_validate_program(check.data(), check.size(), 1, &error)) << (error ? error : "");
	}
}

// Random closure trees of mixes (most of a linked factor), sums and
// leaves over a web of value nodes that subtrees share: the words must be
// those of the search through each mix's branches.
ShaderGraph* random_closure_graph(unsigned seed, int closures)
{
	std::mt19937 random(seed);
	auto chance = [&](int percent) { return (int)(random() % 100) < percent; };
	ShaderGraph* graph = new ShaderGraph();
	std::vector<ShaderOutput*> values;
	LightPathNode* path = add<LightPathNode>(*graph);
	values.push_back(path->output("Is Camera Ray"));
	values.push_back(path->output("Ray Length"));
	values.push_back(add<GeometryNode>(*graph)->output("Backfacing"));
	float unique = 0.0f;
	auto value = [&]() {
		/* mostly a new node over older ones, so that some are read often */
		if (chance(35)) return values[random() % values.size()];
		MathNode* math = add<MathNode>(*graph);
		static const char* const types[] = {"Add", "Multiply", "Sine", "Maximum"};
		math->type = ustring(types[random() % 4]);
		graph->connect(values[random() % values.size()], math->input("Value1"));
		if (chance(50))
			graph->connect(values[random() % values.size()], math->input("Value2"));
		else
			math->input("Value2")->value.x = (unique += 1.0f);
		values.push_back(math->output("Value"));
		return values.back();
	};
	int left = closures;
	std::function<ShaderOutput*(int)> closure = [&](int level) -> ShaderOutput* {
		left--;
		if (left <= 0 || level > 40 || chance(30)) {
			if (chance(50)) {
				DiffuseBsdfNode* diffuse = add<DiffuseBsdfNode>(*graph);
				diffuse->input("Color")->value = make_float3(unique += 1.0f, 0.5f, 0.5f);
				if (chance(70)) graph->connect(value(), diffuse->input("Roughness"));
				return diffuse->output("BSDF");
			}
			EmissionNode* emission = add<EmissionNode>(*graph);
			emission->input("Strength")->value.x = (unique += 1.0f);
			if (chance(70)) graph->connect(value(), emission->input("Strength"));
			return emission->output("Emission");
		}
		ShaderNode* combine;
		if (chance(80)) {
			combine = add<MixClosureNode>(*graph);
			if (chance(80))
				graph->connect(value(), combine->input("Fac"));
			else
				combine->input("Fac")->value.x = 0.25f + 0.001f * (unique += 1.0f);
		}
		else {
			combine = add<AddClosureNode>(*graph);
		}
		if (chance(95)) graph->connect(closure(level + 1), combine->input("Closure1"));
		if (chance(95)) graph->connect(closure(level + 1), combine->input("Closure2"));
		return combine->outputs[0];
	};
	graph->connect(closure(0), graph->output()->input("Surface"));
	return graph;
}

TEST_F(SVMCompileTest, MixesOfLinkedFactorsEmitWhatTheirBranchesShareBeforeTheirJumps)
{
	for (unsigned seed = 1; seed <= 300; seed++) {
		SCOPED_TRACE(seed);
		const int closures = 5 + (int)(seed % 60);
		SVMCompiler::plan_shared_nodes = false;
		const vector<int4> searched = compile(add_shader(random_closure_graph(seed, closures)));
		SVMCompiler::plan_shared_nodes = true;
		const vector<int4> planned = compile(add_shader(random_closure_graph(seed, closures)));
		ASSERT_EQ(words_of(planned), words_of(searched));
	}
}

TEST_F(SVMCompileTest, LinksWithoutWordsReadTheInputsConstant)
{
	/* a script node writes nothing: the displacement reads the output
	 * node's own constant rather than slot 255 */
	ShaderGraph* graph = new ShaderGraph();
	OSLScriptNode* script = add<OSLScriptNode>(*graph);
	script->add_output("Out", SOCKET_FLOAT);
	graph->connect(script->outputs[0], graph->output()->input("Displacement"));
	graph->output()->input("Displacement")->value.x = 0.25f;
	Shader* shader = add_shader(graph);
	vector<int4> program = compile(shader);
	EXPECT_EQ(words_of(program, (size_t)program[0].w),
	          (Words{{15, B(0.25f), 0, 0}, {32, 0, 0, 0}, {0, 0, 0, 0}}));
	std::vector<uint4> check(program.size());
	std::memcpy(check.data(), program.data(), program.size() * sizeof(uint4));
	EXPECT_TRUE(svm_validate_program(check.data(), check.size(), 1, nullptr));
}

/* The shader manager */

TEST_F(SVMCompileTest, ManagerUploadsProgramAndNoiseTables)
{
	update();
	ASSERT_FALSE(progress.get_error()) << progress.get_error_message();
	const size_t n = scene->shaders.size();
	ASSERT_EQ(n, 4u);
	const RecordingDevice::Texture* nodes = device->texture("__svm_nodes");
	ASSERT_NE(nodes, nullptr);
	std::vector<uint4> words(scene->dscene.svm_nodes.size());
	std::memcpy(words.data(), scene->dscene.svm_nodes.get_data(), words.size() * sizeof(uint4));
	for (size_t i = 0; i < 2 * n; i++) EXPECT_EQ(words[i].x, 31u);
	EXPECT_EQ(words[0].y, 2 * n);
	/* no bump graphs: both entries of every shader agree */
	for (size_t i = 0; i < n; i++) {
		EXPECT_EQ(words[2 * i].y, words[2 * i + 1].y);
		EXPECT_EQ(words[2 * i].w, words[2 * i + 1].w);
	}
	EXPECT_TRUE(svm_validate_program(words.data(), words.size(), (int)n, nullptr));
	for (Shader* shader : scene->shaders) EXPECT_FALSE(shader->need_update);
	EXPECT_FALSE(scene->shader_manager->need_update);
	EXPECT_NE(device->texture("__shader_flag"), nullptr);

	const int* noise = scene->dscene.tr_noise.get_data();
	ASSERT_EQ(scene->dscene.tr_noise.size(), 512u);
	EXPECT_EQ(noise[0], 151);
	EXPECT_EQ(noise[1], 160);
	EXPECT_EQ(noise[255], 180);
	EXPECT_EQ(noise[256], 151);
	for (int i = 0; i < 256; i++) ASSERT_EQ(noise[i], noise[i + 256]);
	EXPECT_NE(device->texture("__tr_noise"), nullptr);

	/* the scanline engine's sequence after seeding with 1 (its test checks
	 * the same values), repeating every 624 values */
	ASSERT_EQ(scene->dscene.tr_noise1d.size(), 65536u);
	std::vector<float> noise1d(scene->dscene.tr_noise1d.get_data(), scene->dscene.tr_noise1d.get_data() + 65536);
	EXPECT_EQ(noise1d[0], (float)(1453390500.0 / 4294967295.0));
	EXPECT_EQ(noise1d[623], (float)(2630913419.0 / 4294967295.0));
	EXPECT_EQ(noise1d[624], noise1d[0]);
	EXPECT_EQ(noise1d[65535], (float)(2674746170.0 / 4294967295.0));
	for (float v : noise1d) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
	EXPECT_NE(device->texture("__tr_noise1d"), nullptr);

	/* an update that is not needed changes nothing; a second one is identical */
	const size_t calls = device->calls.size();
	scene->shader_manager->device_update(device.get(), &scene->dscene, scene.get(), progress);
	EXPECT_EQ(device->calls.size(), calls);
	update();
	EXPECT_EQ(std::memcmp(noise1d.data(), scene->dscene.tr_noise1d.get_data(), noise1d.size() * sizeof(float)), 0);

	scene->shader_manager->device_free(device.get(), &scene->dscene, scene.get());
	EXPECT_EQ(scene->dscene.svm_nodes.size(), 0u);
	EXPECT_EQ(scene->dscene.tr_noise.size(), 0u);
	EXPECT_EQ(scene->dscene.tr_noise1d.size(), 0u);
	EXPECT_EQ(device->texture("__svm_nodes"), nullptr);
	EXPECT_EQ(device->texture("__tr_noise1d"), nullptr);
}

TEST_F(SVMCompileTest, FailedOrCancelledUpdatesUploadNothingAndStayPending)
{
	struct Case {
		const char* what;
		bool cancel;
		bool overflow;
		bool bad_word;
		const char* error;
	};
	const Case cases[] = {
	    {"cancelled", true, false, false, nullptr},
	    {"out of stack", false, true, false, "Shader \"huge\" is too big for the shading stack"},
	    {"refused program", false, false, true, "The compiled shader program was refused"},
	    {"too large", false, false, false, "Shader \"huge\" is too large to compile"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		Progress local;
		ShaderManager* manager = scene->shader_manager;
		manager->device_update(device.get(), &scene->dscene, scene.get(), local);
		ASSERT_NE(device->texture("__svm_nodes"), nullptr);

		Shader* shader = new Shader();
		shader->name = ustring("huge");
		ShaderGraph* graph = new ShaderGraph();
		StackNode* node = static_cast<StackNode*>(graph->add(new StackNode(c.overflow ? 90 : 1, SOCKET_COLOR)));
		node->extra = c.bad_word;
		node->extra_word = {SVM_JUMP_IF_ZERO, 1000, 0, 0};
		ShaderNode* top = node;
		if (c.error && std::string(c.what) == "too large") {
			for (int i = 0; i < 40; i++) {
				AddClosureNode* sum = add<AddClosureNode>(*graph);
				graph->connect(top->outputs[0], sum->input("Closure1"));
				graph->connect(top->outputs[0], sum->input("Closure2"));
				top = sum;
			}
		}
		graph->connect(top->outputs[0], graph->output()->input("Surface"));
		shader->set_graph(graph);
		scene->shaders.push_back(shader);
		/* keep it used: it is the background's */
		scene->default_background = shader;
		if (c.cancel) local.set_cancel("stop");

		manager->need_update = true;
		testing::internal::CaptureStderr();
		manager->device_update(device.get(), &scene->dscene, scene.get(), local);
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(device->texture("__svm_nodes"), nullptr);
		EXPECT_EQ(device->texture("__tr_noise"), nullptr);
		EXPECT_EQ(device->texture("__tr_noise1d"), nullptr);
		EXPECT_EQ(scene->dscene.svm_nodes.size(), 0u);
		EXPECT_TRUE(manager->need_update);
		if (c.error) {
			EXPECT_TRUE(local.get_error());
			EXPECT_NE(local.get_error_message().find(c.error), std::string::npos) << local.get_error_message();
		}
	}
}

/* Through the kernel */

class SVMKernelTest : public SVMCompileTest {
protected:
	// Uploads the scene's shaders and runs shader's surface program.
	std::unique_ptr<ShaderData> shade(Shader* shader, int path_flag = PATH_CAMERA)
	{
		scene->shaders.push_back(shader);
		owned.back().release();
		/* a shader the scene uses */
		scene->default_empty = shader;
		update();
		EXPECT_FALSE(progress.get_error()) << progress.get_error_message();
		kg = testing_kernel::make_globals();
		kernel_tex_copy(kg.get(), "__svm_nodes", (uint64_t)(uintptr_t)scene->dscene.svm_nodes.get_data(),
		                scene->dscene.svm_nodes.size(), 0, 0);
		auto sd = testing_kernel::make_record();
		sd->shader_word = (int)scene->shader_manager->get_shader_id(shader) & SHADER_ID_MASK;
		sd->closure_count = 0;
		sd->flags = 0;
		sd->shading_normal = make_float3(0, 0, 1);
		sd->geometric_normal = make_float3(0, 0, 1);
		sd->view_dir = make_float3(0, 0, 1);
		sd->prim_kind = PRIM_TRIANGLE;
		svm_eval_nodes(kg.get(), sd.get(), nullptr, SHADER_SURFACE, path_flag);
		return sd;
	}

	/* The logarithm of 1 to base 1, 0 / 0, not a number. Folded, its
	 * argument is the constant 1 and the graph folds to constants; computed,
	 * the argument is read from the camera-ray flag, also 1 for a camera
	 * ray, and the kernel computes the nodes. */
	MathNode* add_nan_logarithm(ShaderGraph& graph, bool folded)
	{
		MathNode* log = add<MathNode>(graph);
		log->type = ustring("Logarithm");
		log->input("Value1")->value.x = 1.0f;
		log->input("Value2")->value.x = 1.0f;
		if (!folded) link(graph, add<LightPathNode>(graph), "Is Camera Ray", log, "Value1");
		return log;
	}

	/* The colour of the diffuse closure that the output given colours, or
	 * -1 when the shader makes no closure. */
	float shade_diffuse_from(ShaderGraph* graph, ShaderNode* from, const char* output, bool folded)
	{
		DiffuseBsdfNode* diffuse = add<DiffuseBsdfNode>(*graph);
		link(*graph, from, output, diffuse, "Color");
		link(*graph, diffuse, "BSDF", graph->output(), "Surface");
		auto sd = shade(add_shader(graph, folded ? "folded" : "computed"));
		return sd->closure_count == 1 ? sd->closures[0].colour_weight.x : -1.0f;
	}

	Shader* mix_shader(float fac, bool linked_fac)
	{
		ShaderGraph* graph = new ShaderGraph();
		MixClosureNode* mix = add<MixClosureNode>(*graph);
		EmissionNode* emission = add<EmissionNode>(*graph);
		emission->input("Color")->value = make_float3(1.0f, 1.0f, 1.0f);
		emission->input("Strength")->value.x = 1.0f;
		DiffuseBsdfNode* diffuse = add<DiffuseBsdfNode>(*graph);
		diffuse->input("Color")->value = make_float3(1.0f, 1.0f, 1.0f);
		mix->input("Fac")->value.x = fac;
		if (linked_fac) link(*graph, add<LightPathNode>(*graph), "Is Camera Ray", mix, "Fac");
		link(*graph, emission, "Emission", mix, "Closure1");
		link(*graph, diffuse, "BSDF", mix, "Closure2");
		link(*graph, mix, "Closure", graph->output(), "Surface");
		return add_shader(graph, "mix");
	}

	std::unique_ptr<KernelGlobals> kg;
};

TEST_F(SVMKernelTest, DiffuseShaderGivesOneClosureOfItsColour)
{
	ShaderGraph* graph = new ShaderGraph();
	DiffuseBsdfNode* d = add<DiffuseBsdfNode>(*graph);
	d->input("Color")->value = make_float3(0.2f, 0.4f, 0.6f);
	link(*graph, d, "BSDF", graph->output(), "Surface");
	auto sd = shade(add_shader(graph, "diffuse"));
	ASSERT_EQ(sd->closure_count, 1);
	EXPECT_EQ(sd->closures[0].closure_type, KIND_DIFFUSE);
	EXPECT_FLOAT_EQ(sd->closures[0].colour_weight.x, 0.2f);
	EXPECT_FLOAT_EQ(sd->closures[0].colour_weight.y, 0.4f);
	EXPECT_FLOAT_EQ(sd->closures[0].colour_weight.z, 0.6f);
}

TEST_F(SVMKernelTest, MixWeightsAndSkippedBranches)
{
	/* constant factor 0.25: both closures, weighted 0.75 and 0.25 */
	auto sd = shade(mix_shader(0.25f, false));
	ASSERT_EQ(sd->closure_count, 2);
	float emission = -1.0f, diffuse = -1.0f;
	for (int i = 0; i < sd->closure_count; i++) {
		if (sd->closures[i].closure_type == KIND_EMISSION) emission = sd->closures[i].colour_weight.x;
		if (sd->closures[i].closure_type == KIND_DIFFUSE) diffuse = sd->closures[i].colour_weight.x;
	}
	EXPECT_FLOAT_EQ(emission, 0.75f);
	EXPECT_FLOAT_EQ(diffuse, 0.25f);

	/* a factor that is 1 at run time (a camera ray): the first branch is
	 * jumped over, only the diffuse closure is made */
	sd = shade(mix_shader(0.0f, true), PATH_CAMERA);
	ASSERT_EQ(sd->closure_count, 1);
	EXPECT_EQ(sd->closures[0].closure_type, KIND_DIFFUSE);
	EXPECT_FLOAT_EQ(sd->closures[0].colour_weight.x, 1.0f);
	/* 0 at run time: only the emission */
	sd = shade(mix_shader(0.0f, true), PATH_DIFFUSE);
	ASSERT_EQ(sd->closure_count, 1);
	EXPECT_EQ(sd->closures[0].closure_type, KIND_EMISSION);
}

TEST_F(SVMKernelTest, FoldedMinimumAndMaximumOfANaNShadeAsTheKernelComputesThem)
{
	/* The logarithm of 1 to base 1 is 0 / 0, not a number. A minimum or
	 * maximum of it and 0.25 colours a diffuse closure, once with the
	 * logarithm's argument the constant 1 (the graph folds to constants)
	 * and once read from the camera-ray flag, also 1 for a camera ray (the
	 * kernel computes both nodes). Both shade alike. */
	struct Case {
		const char* type;
		bool nan_first;
	};
	const Case cases[] = {{"Minimum", true}, {"Minimum", false}, {"Maximum", true}, {"Maximum", false}};
	for (const Case& k : cases) {
		SCOPED_TRACE(std::string(k.type) + (k.nan_first ? " of NaN, 0.25" : " of 0.25, NaN"));
		/* the colour of the closure made, or -1 for none */
		float shaded[2] = {0.0f, 0.0f};
		for (int folded = 0; folded < 2; folded++) {
			ShaderGraph* graph = new ShaderGraph();
			MathNode* log = add_nan_logarithm(*graph, folded);
			MathNode* pick = add<MathNode>(*graph);
			pick->type = ustring(k.type);
			link(*graph, log, "Value", pick, k.nan_first ? "Value1" : "Value2");
			pick->input(k.nan_first ? "Value2" : "Value1")->value.x = 0.25f;
			shaded[folded] = shade_diffuse_from(graph, pick, "Value", folded != 0);
		}
		/* the kernel's minimum and maximum give the second operand when
		 * the comparison fails */
		EXPECT_EQ(shaded[0], k.nan_first ? 0.25f : shaded[0]);
		EXPECT_TRUE(shaded[1] == shaded[0] || (std::isnan(shaded[1]) && std::isnan(shaded[0])))
		    << "folded " << shaded[1] << ", computed " << shaded[0];
	}
}

TEST_F(SVMKernelTest, FoldedPowersLogarithmsBiasAndGainShadeAsTheKernelComputesThem)
{
	/* Each operand is the value given, made by a node: a multiply of it by
	 * 1 (or, for NaN, the logarithm of 1 to base 1), the 1 a constant when
	 * folded and the camera-ray flag when computed. The result, plus 0.25,
	 * colours a diffuse closure; folded and computed must shade alike, and the
	 * computed one as worked out. */
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	struct Case {
		const char* type;
		float a, b;
		float expected; /* NaN: not a number */
	};
	const Case cases[] = {
	    {"Power", -1.0f, 4e9f, 0.0f},       /* an exponent beyond the 32-bit integers */
	    {"Power", -8.0f, 3.0f, -512.0f},    /* kind: an odd integral exponent */
	    {"Power", nan, 0.5f, nan},          /* not a number stays not a number */
	    {"Logarithm", nan, 2.0f, 0.0f},     /* neither operand at least 0: 0 */
	    {"Logarithm", 8.0f, nan, 0.0f},
	    {"Logarithm", 8.0f, 2.0f, 3.0f},
	    {"Bias", -1.0f, inf, 0.0f},         /* exponent -log2(inf) = -inf, not integral */
	    {"Bias", nan, 0.5f, nan},
	    {"Gain", nan, 0.5f, nan},
	    {"Gain", 0.25f, 0.5f, 0.25f},
	};
	auto operand = [&](ShaderGraph& graph, float v, bool folded) -> ShaderNode* {
		if (std::isnan(v)) return add_nan_logarithm(graph, folded);
		MathNode* m = add<MathNode>(graph);
		m->type = ustring("Multiply");
		m->input("Value1")->value.x = 1.0f;
		m->input("Value2")->value.x = v;
		if (!folded) link(graph, add<LightPathNode>(graph), "Is Camera Ray", m, "Value1");
		return m;
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(std::string(k.type) + " of " + std::to_string(k.a) + ", " + std::to_string(k.b));
		float shaded[2] = {0.0f, 0.0f};
		for (int folded = 0; folded < 2; folded++) {
			ShaderGraph* graph = new ShaderGraph();
			MathNode* op = add<MathNode>(*graph);
			op->type = ustring(k.type);
			link(*graph, operand(*graph, k.a, folded != 0), "Value", op, "Value1");
			link(*graph, operand(*graph, k.b, folded != 0), "Value", op, "Value2");
			MathNode* lift = add<MathNode>(*graph);
			lift->input("Value2")->value.x = 0.25f;
			link(*graph, op, "Value", lift, "Value1");
			shaded[folded] = shade_diffuse_from(graph, lift, "Value", folded != 0);
		}
		if (!std::isnan(k.expected)) {
			EXPECT_FLOAT_EQ(shaded[0], k.expected + 0.25f);
		}
		EXPECT_TRUE(shaded[1] == shaded[0] || (std::isnan(shaded[1]) && std::isnan(shaded[0])))
		    << "folded " << shaded[1] << ", computed " << shaded[0];
	}
}

TEST_F(SVMKernelTest, BlackbodyOfANaNShadesAsTheFoldedOne)
{
	/* A black body whose temperature is the logarithm of 1 to base 1 (not
	 * a number) colours an emission: folded it takes the colour of the
	 * hottest temperatures, and computed by the kernel it must too. A
	 * second black body of 1000 K, computed, beside it keeps its red. */
	for (int folded = 0; folded < 2; folded++) {
		SCOPED_TRACE(folded ? "folded" : "computed");
		ShaderGraph* graph = new ShaderGraph();
		MathNode* log = add_nan_logarithm(*graph, folded != 0);
		BlackbodyNode* hot = add<BlackbodyNode>(*graph);
		link(*graph, log, "Value", hot, "Temperature");
		BlackbodyNode* warm = add<BlackbodyNode>(*graph);
		MathNode* thousand = add<MathNode>(*graph);
		thousand->type = ustring("Multiply");
		thousand->input("Value2")->value.x = 1000.0f;
		link(*graph, add<LightPathNode>(*graph), "Is Camera Ray", thousand, "Value1");
		link(*graph, thousand, "Value", warm, "Temperature");
		MixNode* sum = add<MixNode>(*graph);
		sum->type = ustring("Add");
		sum->input("Fac")->value.x = 1.0f;
		link(*graph, hot, "Color", sum, "Color1");
		link(*graph, warm, "Color", sum, "Color2");
		EmissionNode* emission = add<EmissionNode>(*graph);
		emission->input("Strength")->value.x = 1.0f;
		link(*graph, sum, "Color", emission, "Color");
		link(*graph, emission, "Emission", graph->output(), "Surface");
		auto sd = shade(add_shader(graph, folded ? "folded" : "computed"));
		ASSERT_EQ(sd->closure_count, 1);
		const float3 c = sd->closures[0].colour_weight;
		/* the hottest colour plus the red of 1000 K (2524.32251 / 1000 -
		 * 0.00106185849 * 1000 + 3.11067533, 0.473464519 - 750.343018 /
		 * 1000 + 0.000315679616 * 1000, 0) */
		EXPECT_NEAR(c.x, 0.826270103f + 4.57313935f, 1e-5f);
		EXPECT_NEAR(c.y, 0.994478524f + 0.03880112f, 1e-5f);
		EXPECT_NEAR(c.z, 1.56626022f, 1e-5f);
	}
}

TEST_F(SVMKernelTest, TwoShadersWithTheirOwnTexturesAndMathShadeTheirOwnColours)
{
	/* Two shaders compiled into one program, each a procedural texture at
	 * a coordinate of its own whose factor is worked by a math node of its
	 * own into a diffuse colour: a checker whose mapping moves the point
	 * (0.5, 0.5, 0.5) one cell along x (factor 1; 0 unmoved) plus 0.25,
	 * and a saw wave at t = -pi/2 (0.75) squared. Each shades its own. */
	auto shader_of = [&](bool checker, const char* name) {
		ShaderGraph* graph = new ShaderGraph();
		CombineXYZNode* at = add<CombineXYZNode>(*graph);
		MathNode* math = add<MathNode>(*graph);
		if (checker) {
			at->input("X")->value.x = 0.5f;
			at->input("Y")->value.x = 0.5f;
			at->input("Z")->value.x = 0.5f;
			CheckerTextureNode* tex = add<CheckerTextureNode>(*graph);
			tex->texture_mapping.translation = make_float3(-1.0f, 0.0f, 0.0f);
			link(*graph, at, "Vector", tex, "Vector");
			math->type = ustring("Add");
			math->input("Value2")->value.x = 0.25f;
			link(*graph, tex, "Fac", math, "Value1");
		}
		else {
			at->input("X")->value.x = -(float)M_PI / 20.0f;
			WaveTextureNode* tex = add<WaveTextureNode>(*graph);
			tex->profile = ustring("Saw");
			link(*graph, at, "Vector", tex, "Vector");
			math->type = ustring("Power");
			math->input("Value2")->value.x = 2.0f;
			link(*graph, tex, "Fac", math, "Value1");
		}
		DiffuseBsdfNode* diffuse = add<DiffuseBsdfNode>(*graph);
		link(*graph, math, "Value", diffuse, "Color");
		link(*graph, diffuse, "BSDF", graph->output(), "Surface");
		Shader* shader = add_shader(graph, name);
		scene->shaders.push_back(shader);
		owned.back().release();
		return shader;
	};
	Shader* wave = shader_of(false, "wave");
	Shader* checker = shader_of(true, "checker");
	/* both used, by a mesh of the scene */
	Mesh* mesh = new Mesh();
	mesh->used_shaders = {checker, wave};
	scene->meshes.push_back(mesh);
	update();
	ASSERT_FALSE(progress.get_error()) << progress.get_error_message();
	kg = testing_kernel::make_globals();
	kernel_tex_copy(kg.get(), "__svm_nodes", (uint64_t)(uintptr_t)scene->dscene.svm_nodes.get_data(),
	                scene->dscene.svm_nodes.size(), 0, 0);
	struct {
		Shader* shader;
		float expected;
	} cases[] = {{checker, 1.25f}, {wave, 0.5625f}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.shader->name.c_str());
		auto sd = testing_kernel::make_record();
		sd->shader_word = (int)scene->shader_manager->get_shader_id(c.shader) & SHADER_ID_MASK;
		sd->closure_count = 0;
		sd->flags = 0;
		sd->shading_normal = sd->geometric_normal = sd->view_dir = make_float3(0, 0, 1);
		sd->prim_kind = PRIM_TRIANGLE;
		svm_eval_nodes(kg.get(), sd.get(), nullptr, SHADER_SURFACE, PATH_CAMERA);
		ASSERT_EQ(sd->closure_count, 1);
		EXPECT_EQ(sd->closures[0].closure_type, KIND_DIFFUSE);
		EXPECT_NEAR(sd->closures[0].colour_weight.x, c.expected, 1e-5f);
		EXPECT_NEAR(sd->closures[0].colour_weight.z, c.expected, 1e-5f);
	}
}

TEST_F(SVMKernelTest, FoldedClampedMixOfANaNShadesAsTheKernelComputesIt)
{
	/* A clamped "Mix" of factor 0 or 1 whose chosen colour is the logarithm
	 * of 1 to base 1 (not a number) clamps it to 0; 0.25 is added to the
	 * mix's grey for a diffuse colour. Folded (the logarithm's argument the
	 * constant 1) and computed (read from the camera-ray flag) alike. */
	for (float fac : {0.0f, 1.0f}) {
		SCOPED_TRACE(fac);
		float shaded[2] = {0.0f, 0.0f};
		for (int folded = 0; folded < 2; folded++) {
			ShaderGraph* graph = new ShaderGraph();
			MathNode* log = add_nan_logarithm(*graph, folded);
			MixNode* mix = add<MixNode>(*graph);
			mix->use_clamp = true;
			mix->input("Fac")->value.x = fac;
			link(*graph, log, "Value", mix, fac == 0.0f ? "Color1" : "Color2");
			mix->input(fac == 0.0f ? "Color2" : "Color1")->value = make_float3(0.5f, 0.5f, 0.5f);
			MathNode* lift = add<MathNode>(*graph);
			lift->input("Value2")->value.x = 0.25f;
			link(*graph, mix, "Color", lift, "Value1");
			shaded[folded] = shade_diffuse_from(graph, lift, "Value", folded != 0);
		}
		EXPECT_FLOAT_EQ(shaded[0], 0.25f);
		EXPECT_FLOAT_EQ(shaded[1], shaded[0]) << "folded " << shaded[1] << ", computed " << shaded[0];
	}
}

TEST_F(SVMKernelTest, FoldedUnitVectorsOfANaNShadeAsTheKernelComputesThem)
{
	/* A vector of the logarithm of 1 to base 1 (not a number) made a unit
	 * vector by a vector math node: the kernel gives (0, 0, 0) for a
	 * length that is not above 0. 0.25 is added to the vector's average
	 * for a diffuse colour; folded and computed alike. */
	for (const char* type : {"Normalize", "Average", "Cross Product"}) {
		SCOPED_TRACE(type);
		float shaded[2] = {0.0f, 0.0f};
		for (int folded = 0; folded < 2; folded++) {
			ShaderGraph* graph = new ShaderGraph();
			MathNode* log = add_nan_logarithm(*graph, folded);
			VectorMathNode* unit = add<VectorMathNode>(*graph);
			unit->type = ustring(type);
			link(*graph, log, "Value", unit, "Vector1");
			unit->input("Vector2")->value = make_float3(0.0f, 1.0f, 0.0f);
			MathNode* lift = add<MathNode>(*graph);
			lift->input("Value2")->value.x = 0.25f;
			link(*graph, unit, "Vector", lift, "Value1");
			shaded[folded] = shade_diffuse_from(graph, lift, "Value", folded != 0);
		}
		EXPECT_FLOAT_EQ(shaded[0], 0.25f);
		EXPECT_FLOAT_EQ(shaded[1], shaded[0]) << "folded " << shaded[1] << ", computed " << shaded[0];
	}
}

TEST_F(SVMKernelTest, AnOptionNameNoTableHoldsMakesNoClosureAndKeepsTheUpdate)
{
	/* Each closure node under an option name its table lacks, beside a
	 * diffuse closure of its own colour: the program is uploaded and only
	 * the diffuse closure is made. */
	struct Case {
		const char* what;
		std::function<ShaderNode*(ShaderGraph&)> make;
	};
	const ustring unknown("Lambertian Sheen");
	const Case cases[] = {
	    {"glossy", [&](ShaderGraph& g) { auto* n = add<GlossyBsdfNode>(g); n->distribution = unknown; n->input("Roughness")->value.x = 0.5f; return n; }},
	    {"anisotropic", [&](ShaderGraph& g) { auto* n = add<AnisotropicBsdfNode>(g); n->distribution = unknown; return n; }},
	    {"glass", [&](ShaderGraph& g) { auto* n = add<GlassBsdfNode>(g); n->distribution = unknown; n->input("Roughness")->value.x = 0.3f; return n; }},
	    {"refraction", [&](ShaderGraph& g) { auto* n = add<RefractionBsdfNode>(g); n->distribution = unknown; n->input("Roughness")->value.x = 0.3f; return n; }},
	    {"toon", [&](ShaderGraph& g) { auto* n = add<ToonBsdfNode>(g); n->component = unknown; return n; }},
	    {"hair", [&](ShaderGraph& g) { auto* n = add<HairBsdfNode>(g); n->component = unknown; return n; }},
	};
	float colour = 0.1f;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		colour += 0.1f;
		ShaderGraph* graph = new ShaderGraph();
		ShaderNode* odd = c.make(*graph);
		DiffuseBsdfNode* diffuse = add<DiffuseBsdfNode>(*graph);
		diffuse->input("Color")->value = make_float3(colour, 0.5f, 0.25f);
		AddClosureNode* both = add<AddClosureNode>(*graph);
		link(*graph, odd, odd->outputs[0]->name, both, "Closure1");
		link(*graph, diffuse, "BSDF", both, "Closure2");
		link(*graph, both, "Closure", graph->output(), "Surface");
		auto sd = shade(add_shader(graph, c.what));
		ASSERT_EQ(sd->closure_count, 1);
		EXPECT_EQ(sd->closures[0].closure_type, KIND_DIFFUSE);
		EXPECT_FLOAT_EQ(sd->closures[0].colour_weight.x, colour);
		EXPECT_FLOAT_EQ(sd->closures[0].colour_weight.y, 0.5f);
	}
}

TEST_F(SVMKernelTest, TwoShadersDisplacedAlongTheirOwnSlopesBumpTheirOwnNormals)
{
	/* Two shaders, each with a diffuse colour and a displacement that rises
	 * along x by a slope of its own (height = slope x). Their bump
	 * variants tilt the normal by slope times the bump distance 0.1, each
	 * its own, towards -x; their plain variants keep the normal, and both
	 * keep their colours. */
	auto shader_of = [&](float colour, float slope, const char* name) {
		ShaderGraph* graph = new ShaderGraph();
		DiffuseBsdfNode* diffuse = add<DiffuseBsdfNode>(*graph);
		diffuse->input("Color")->value = make_float3(colour, colour, colour);
		link(*graph, diffuse, "BSDF", graph->output(), "Surface");
		SeparateXYZNode* x = add<SeparateXYZNode>(*graph);
		link(*graph, add<GeometryNode>(*graph), "Position", x, "Vector");
		MathNode* height = add<MathNode>(*graph);
		height->type = ustring("Multiply");
		height->input("Value2")->value.x = slope;
		link(*graph, x, "X", height, "Value1");
		link(*graph, height, "Value", graph->output(), "Displacement");
		Shader* shader = add_shader(graph, name);
		scene->shaders.push_back(shader);
		owned.back().release();
		return shader;
	};
	Shader* gentle = shader_of(0.3f, 2.0f, "gentle");
	Shader* steep = shader_of(0.6f, 5.0f, "steep");
	Mesh* mesh = new Mesh();
	mesh->used_shaders = {steep, gentle};
	mesh->displacement_method = Mesh::DISPLACE_BUMP;
	scene->meshes.push_back(mesh);
	update();
	ASSERT_FALSE(progress.get_error()) << progress.get_error_message();
	kg = testing_kernel::make_globals();
	kernel_tex_copy(kg.get(), "__svm_nodes", (uint64_t)(uintptr_t)scene->dscene.svm_nodes.get_data(),
	                scene->dscene.svm_nodes.size(), 0, 0);
	struct {
		Shader* shader;
		float colour, tilt;
	} cases[] = {{gentle, 0.3f, 0.2f}, {steep, 0.6f, 0.5f}};
	for (const auto& c : cases) {
		for (bool bump : {false, true}) {
			SCOPED_TRACE(std::string(c.shader->name.c_str()) + (bump ? " bump" : " plain"));
			auto sd = testing_kernel::make_record();
			sd->shader_word = (int)scene->shader_manager->get_shader_id(c.shader, bump ? mesh : nullptr) & SHADER_ID_MASK;
			sd->closure_count = 0;
			sd->flags = 0;
			sd->shading_normal = sd->geometric_normal = sd->view_dir = make_float3(0, 0, 1);
			sd->position = make_float3(0.25f, 0.5f, 0.0f);
			sd->position_dif.dx = make_float3(0.01f, 0, 0);
			sd->position_dif.dy = make_float3(0, 0.01f, 0);
			sd->prim_kind = PRIM_TRIANGLE;
			svm_eval_nodes(kg.get(), sd.get(), nullptr, SHADER_SURFACE, PATH_CAMERA);
			ASSERT_EQ(sd->closure_count, 1);
			EXPECT_FLOAT_EQ(sd->closures[0].colour_weight.x, c.colour);
			const float tilt = bump ? c.tilt : 0.0f;
			const float norm = std::sqrt(1.0f + tilt * tilt);
			EXPECT_NEAR(sd->closures[0].normal.x, -tilt / norm, 1e-4f);
			EXPECT_NEAR(sd->closures[0].normal.y, 0.0f, 1e-4f);
			EXPECT_NEAR(sd->closures[0].normal.z, 1.0f / norm, 1e-4f);
		}
	}
}

}  // namespace
}  // namespace zav

