// Compiling a shader whose graph is one long chain of math nodes into its
// SVM program, the chain's nodes created from the output back (the order a
// tree read from its root gets) and towards it, for chains of a thousand to
// sixteen thousand nodes: the time should grow with the chain. Likewise a
// chain of closure mixes whose factors are linked to one light-path output,
// each mixing a diffuse closure of its own with the chain so far.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "device/device.h"
#include "scene/graph.h"
#include "scene/nodes.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/svm.h"

namespace {

using namespace zav;

// Compiles a fresh shader of the graph make() gives in each iteration; only
// the compile is timed.
template <class MakeGraph>
void time_compiles(benchmark::State& state, const char* name, MakeGraph make)
{
	Scene scene{SceneParams(), DeviceInfo()};
	for (auto _ : state) {
		state.PauseTiming();
		Shader shader;
		shader.name = ustring(name);
		shader.set_graph(make());
		shader.used = true;
		shader.id = 0;
		vector<int4> program(2, int4{31, 0, 0, 0});
		state.ResumeTiming();
		SVMCompiler compiler(scene.shader_manager, nullptr);
		compiler.compile(&scene, &shader, program, 0, nullptr);
		benchmark::DoNotOptimize(program.data());
	}
}

ShaderGraph* chain_graph(int length, bool from_output)
{
	ShaderGraph* graph = new ShaderGraph();
	std::vector<MathNode*> chain((size_t)length, nullptr);
	for (int k = 0; k < length; k++) {
		const int position = from_output ? length - 1 - k : k;
		MathNode* node = static_cast<MathNode*>(graph->add(new MathNode()));
		node->type = ustring(position % 2 ? "Multiply" : "Add");
		node->input("Value2")->value.x = 0.5f;
		chain[(size_t)position] = node;
	}
	ShaderNode* geometry = graph->add(new GeometryNode());
	graph->connect(geometry->output("Position"), chain[0]->input("Value1"));
	for (int i = 1; i < length; i++) graph->connect(chain[(size_t)i - 1]->output("Value"), chain[(size_t)i]->input("Value1"));
	graph->connect(chain.back()->output("Value"), graph->output()->input("Displacement"));
	return graph;
}

void BM_CompileChain(benchmark::State& state)
{
	const int length = (int)state.range(0);
	const bool from_output = state.range(1) != 0;
	time_compiles(state, "chain", [&] { return chain_graph(length, from_output); });
	state.SetComplexityN(length);
}

ShaderGraph* mix_chain_graph(int length)
{
	ShaderGraph* graph = new ShaderGraph();
	ShaderOutput* top = graph->add(new EmissionNode())->output("Emission");
	ShaderNode* path = graph->add(new LightPathNode());
	for (int i = 0; i < length; i++) {
		ShaderNode* diffuse = graph->add(new DiffuseBsdfNode());
		diffuse->input("Color")->value = make_float3(0.001f * (float)i, 0.5f, 0.5f);
		ShaderNode* mix = graph->add(new MixClosureNode());
		graph->connect(path->output("Is Camera Ray"), mix->input("Fac"));
		graph->connect(diffuse->output("BSDF"), mix->input("Closure1"));
		graph->connect(top, mix->input("Closure2"));
		top = mix->output("Closure");
	}
	graph->connect(top, graph->output()->input("Surface"));
	return graph;
}

void BM_CompileMixChain(benchmark::State& state)
{
	const int length = (int)state.range(0);
	time_compiles(state, "mixes", [&] { return mix_chain_graph(length); });
	state.SetComplexityN(length);
}

}  // namespace

BENCHMARK(BM_CompileMixChain)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK(BM_CompileChain)
    ->ArgsProduct({{1000, 4000, 16000}, {0, 1}})
    ->ArgNames({"nodes", "from_output"})
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
