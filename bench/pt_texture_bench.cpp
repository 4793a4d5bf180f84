// Single-thread throughput of the path tracer's texture and light code:
// image lookups with each filter, the lattice and improved noises, and
// light sampling with direct emission.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/pathtracer/kernel/ShadingFixture.h"
#include "kernel/kernel_emission.h"
#include "kernel/kernel_light.h"
#include "kernel/svm/svm_dravo.h"
#include "kernel/svm/svm_image.h"
#include "kernel/svm/svm.h"
#include "kernel/svm/svm_noise.h"

namespace {

using namespace zav;
using namespace zav::testing_kernel;

void BM_ImageLookup(benchmark::State& state)
{
	auto kg = make_globals();
	std::vector<float4> texels(256 * 256);
	// The two patterns repeat every 7 and 11 texels, neither of which divides 256, so neighbouring
	// rows differ as well as neighbouring columns.
	for (size_t i = 0; i < texels.size(); i++) texels[i] = make_float4((float)(i % 7), (float)(i % 11), 0.5f, 1.0f);
	KernelImageSlot<float4>& s = kg->texture_float4_images[0];
	// The slot takes a bare pointer into the vector, so texels must neither be resized nor go out
	// of scope while lookups run.
	s.data = texels.data();
	s.interpolation = (InterpolationType)state.range(0);
	s.extension = EXTENSION_REPEAT;
	s.width = s.height = 256;
	s.depth = 1;
	float u = 0.1f;
	for (auto _ : state) {
		// A step of 0.00731 is about 1.9 texels of 256, so successive lookups land on different
		// texels. u stays between 0.1 and about 0.904, which keeps both coordinates more than 20
		// texels from the borders.
		u = u > 0.9f ? 0.1f : u + 0.00731f;
		benchmark::DoNotOptimize(svm_image_texture_p(kg.get(), 0, u, 1.0f - u, 1, 1, false));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImageLookup)->Arg(INTERPOLATION_CLOSEST)->Arg(INTERPOLATION_LINEAR)->Arg(INTERPOLATION_CUBIC);

void BM_ImprovedNoise(benchmark::State& state)
{
	auto kg = make_globals();
	std::vector<int> perm;
	// The 256 entries are laid down twice, so an index that is the sum of two bytes needs no
	// wrapping: entry 300 equals entry 300 - 256 = 44.
	for (int r = 0; r < 2; r++) perm.insert(perm.end(), tr_noise_permutation, tr_noise_permutation + 256);
	kernel_tex_copy(kg.get(), "__tr_noise", (uint64_t)(uintptr_t)perm.data(), perm.size(), 0, 0);
	float x = 0.0f;
	for (auto _ : state) {
		// The point crosses a unit cell about every 58 lookups in x and every 23 in y, so the
		// timing covers many cells rather than one.
		x += 0.0173f;
		benchmark::DoNotOptimize(TR_noise_noise3_improved(kg.get(), make_float3(x, 2.5f * x, 0.3f), false));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImprovedNoise);

// Walks the same points as BM_ImprovedNoise, but the call takes no kernel globals, so no table is
// bound first.
void BM_LatticeTurbulence(benchmark::State& state)
{
	float x = 0.0f;
	for (auto _ : state) {
		x += 0.0173f;
		benchmark::DoNotOptimize(noise_turbulence(make_float3(x, 2.5f * x, 0.3f), 4.0f, 0));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LatticeTurbulence);

void BM_LightSample(benchmark::State& state)
{
	/* One area lamp and one point lamp, half the picks each, lighting a
	 * diffuse point through direct emission. */
	ShadingScene scene;
	scene.add_object(transform_identity());
	KernelGlobals* kg = scene.pack();
	// Each lamp takes five consecutive float4, the area lamp first. Integers such as the type are
	// stored by their bits, since the table holds floats; writing them as plain numbers would
	// change what is read back.
	std::vector<float4> lights = {
	    make_float4(__int_as_float(LIGHT_TYPE_AREA), 0, 0, 2), make_float4(0, 1, 0, 0), make_float4(1, 0, 1, 0),
	    make_float4(0, 0, 0, -1), make_float4(__int_as_float(1024), 0, 0, 0),
	    make_float4(__int_as_float(LIGHT_TYPE_POINT), 1, 1, 2), make_float4(0, 0.1f, 31.8f, 0), make_float4(0, 0, 0, 0),
	    make_float4(0, 0, 0, 0), make_float4(__int_as_float(1024), 0, 0, 0)};
	// Cumulative table: the entries start at 0 and 0.5, and the last one closes the range at 1.
	// Lamps are stored as the complement of their index, so lamp 0 is -1 and lamp 1 is -2, both
	// negative.
	std::vector<float4> dist = {make_float4(0, __int_as_float(~0), 1, 0), make_float4(0.5f, __int_as_float(~1), 1, 0),
	                            make_float4(1, 0, 0, 0)};
	std::vector<uint4> nodes = {make_uint4(SVM_SHADER_JUMP, 2, 2, 2), make_uint4(SVM_SHADER_JUMP, 2, 2, 2),
	                            make_uint4(SVM_CLOSURE_SET_WEIGHT, (uint)__float_as_int(2.0f),
	                                       (uint)__float_as_int(2.0f), (uint)__float_as_int(2.0f)),
	                            make_uint4(SVM_CLOSURE_EMISSION, 255, 0, 0), make_uint4(SVM_END, 0, 0, 0)};
	kernel_tex_copy(kg, "__light_data", (uint64_t)(uintptr_t)lights.data(), lights.size(), 0, 0);
	kernel_tex_copy(kg, "__light_distribution", (uint64_t)(uintptr_t)dist.data(), dist.size(), 0, 0);
	kernel_tex_copy(kg, "__svm_nodes", (uint64_t)(uintptr_t)nodes.data(), nodes.size(), 0, 0);
	// Counts the intervals, not the entries: the table has three entries but two lamps.
	kg->data.integrator.num_distribution = 2;
	kg->data.integrator.pdf_lights = 1.0f;
	// Must stay the reciprocal of pdf_lights; the two are set separately.
	kg->data.integrator.inv_pdf_lights = 1.0f;
	auto sd = make_record();
	sd->position = make_float3(0, 0, 0);
	// The shading point is filled in directly instead of by a ray hit, with both normals and the
	// view direction along +z.
	sd->geometric_normal = sd->shading_normal = sd->view_dir = make_float3(0, 0, 1);
	sd->prim_index = 0;
	sd->time = 0.5f;
	sd->closures[0] = lobe(KIND_DIFFUSE);
	sd->closures[0].pick_weight = 1.0f;
	// Must match the number of closures filled in above.
	sd->closure_count = 1;
	auto ep = make_record();
	PathState ps;
	memset(&ps, 0, sizeof(ps));
	float r = 0.05f;
	for (auto _ : state) {
		// r runs from 0.05 to about 0.913 in steps of 0.0137. A full cycle has 64 values, 33 below
		// 0.5 and 31 above, so both halves of the distribution get nearly equal use.
		r = r > 0.9f ? 0.05f : r + 0.0137f;
		LightSample ls;
		light_sample(kg, r, r, 1.0f - r, 0.5f, sd->position, 0, &ls);
		Ray ray;
		BsdfEval eval;
		bool hit;
		benchmark::DoNotOptimize(direct_emission(kg, sd.get(), ep.get(), &ls, &ps, &ray, &eval, &hit));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LightSample);

}  // namespace
