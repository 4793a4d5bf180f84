// Single-thread shading throughput of the path tracer's kernel: the set-up
// of a triangle hit, a diffuse-plus-glossy program, evaluation toward a
// light and sampling of the next direction.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/pathtracer/kernel/ShadingFixture.h"
#include "kernel/closures/bsdf.h"
#include "kernel/shading/shader_setup.h"
#include "kernel/svm/svm.h"

namespace {

using namespace zav;
using namespace zav::testing_kernel;

// Reinterprets the bits instead of converting the value, so a float can travel in an integer node
// word: 0.3f becomes 0x3e99999a, not 0.
uint fbits(float f)
{
	return (uint)__float_as_int(f);
}

struct ShadingBench {
	ShadingScene scene;
	// A member, not a local, so the storage whose address is handed to kernel_tex_copy lasts as
	// long as the bench.
	std::vector<uint4> nodes;
	KernelGlobals* kg;
	Ray ray;
	Intersection isect;
	// One record serves all iterations, so allocating it stays outside the timed loop.
	std::unique_ptr<ShaderData> sd = make_record();

	ShadingBench()
	{
		const int o = scene.add_object(transform_translate(0, 0, 1));
		const float3 n = make_float3(0, 0, 1);
		const int prim = scene.add_triangle(o, make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0),
		                                    0x80000000u, n, n, n);
		kg = scene.pack();
		/* Mix of a diffuse and a GGX lobe at factor 0.3. */
		nodes = {make_uint4(SVM_SHADER_JUMP, 2, 2, 2), make_uint4(SVM_SHADER_JUMP, 2, 2, 2),
		         make_uint4(SVM_VALUE_F, fbits(0.3f), 0, 0),
		         make_uint4(SVM_MIX_CLOSURE, 0 | (255u << 8) | (1u << 16) | (2u << 24), 0, 0),
		         make_uint4(SVM_CLOSURE_SET_WEIGHT, fbits(0.8f), fbits(0.5f), fbits(0.3f)),
		         make_uint4(SVM_CLOSURE_BSDF, KIND_DIFFUSE | (255u << 8) | (255u << 16) | (1u << 24), 0, 0),
		         make_uint4(255, 255, 255, 255),
		         make_uint4(SVM_CLOSURE_SET_WEIGHT, fbits(1.0f), fbits(1.0f), fbits(1.0f)),
		         make_uint4(SVM_CLOSURE_BSDF, KIND_GGX_REFLECT | (255u << 8) | (255u << 16) | (2u << 24),
		                    fbits(0.3f), 0),
		         make_uint4(255, 255, 255, 255), make_uint4(SVM_END, 0, 0, 0)};
		// Both jump nodes hold 2, the index of the first node after them. The mix node carries 1
		// and 2 in its top two bytes, and each closure node repeats one of them in its own top
		// byte: 1 for the diffuse lobe, 2 for the GGX lobe. These numbers must change together.
		kernel_tex_copy(kg, "__svm_nodes", (uint64_t)(uintptr_t)nodes.data(), nodes.size(), 0, 0);
		// The hit is written by hand and no traversal runs. The ray starts at z = 3 and goes down
		// to the triangle, which its object moves to z = 1, hence the distance 3 - 1 = 2 below;
		// moving either end means changing it too.
		ray = make_ray(make_float3(0.25f, 0.25f, 3.0f), make_float3(0, 0, -1));
		isect = make_hit(2.0f, 0.3f, 0.3f, prim, o);
	}
};

void BM_ShadeHit(benchmark::State& state)
{
	ShadingBench b;
	const float3 light = normalize(make_float3(0.3f, 0.2f, 1.0f));
	float u = 0.1f;
	for (auto _ : state) {
		shader_setup_from_ray(b.kg, b.sd.get(), &b.isect, &b.ray);
		// The record still holds the previous iteration's closures, so the count goes back to zero
		// before the program runs.
		b.sd->closure_count = 0;
		b.sd->closure_pick_rand = 0.5f;
		svm_eval_nodes(b.kg, b.sd.get(), nullptr, SHADER_SURFACE, 0);
		BsdfEval eval;
		bsdf_eval_init(&eval, 0, make_float3(0, 0, 0));
		for (int i = 0; i < b.sd->closure_count; i++) {
			float pdf = 0.0f;
			const ShaderClosure* sc = &b.sd->closures[i];
			const float3 v = bsdf_eval(b.kg, b.sd.get(), sc, light, &pdf);
			bsdf_eval_accum(&eval, sc->closure_type,
			                make_float3(v.x * sc->colour_weight.x, v.y * sc->colour_weight.y, v.z * sc->colour_weight.z));
		}
		float3 sample_eval, wi;
		differential3 dwi;
		float pdf = 0.0f;
		// Varies the sample without leaving the unit interval: u climbs from 0.1 to about 0.908,
		// then restarts, so 1 - u stays inside as well.
		u = (u > 0.9f) ? 0.1f : u + 0.0137f;
		// Samples the closure stored last; the index needs closure_count to be at least 1.
		const int label = bsdf_sample(b.kg, b.sd.get(), &b.sd->closures[b.sd->closure_count - 1], u, 1.0f - u,
		                              &sample_eval, &wi, &dwi, &pdf);
		benchmark::DoNotOptimize(eval.diffuse_part);
		benchmark::DoNotOptimize(label);
		benchmark::DoNotOptimize(pdf);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShadeHit);

}  // namespace
