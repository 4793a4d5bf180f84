// Rays aimed exactly at the shared edges and the shared corner of a closed
// fan of triangles: the watertight test must hit at least one triangle for
// every one of them, in both builds of the kernel. Each edge function is
// evaluated by two triangles with its corners swapped; only when both get
// the same rounded value (negated) can no ray slip between them.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "TraversalScene.h"
#include "kernel/kernel_build.h"

namespace zav {
namespace {

using testing_kernel::TestMesh;
using testing_kernel::TestObject;
using testing_kernel::TestScene;

/* A tilted, uneven fan of n triangles around one centre corner, wound the
 * same way, so neighbours share an edge with its corners in swapped order. */
TestMesh fan(int n, std::mt19937& rng)
{
	std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
	TestMesh m;
	m.verts.push_back(make_float3(0.137f, -0.071f, 0.213f));
	for (int i = 0; i < n; i++) {
		const float a = 6.2831853f * (i + 0.3f * jitter(rng)) / n;
		const float r = 2.0f + jitter(rng);
		m.verts.push_back(make_float3(r * std::cos(a), r * std::sin(a), 0.6f * std::cos(a) + jitter(rng)));
	}
	for (int i = 0; i < n; i++) m.tris.push_back({{0, 1 + i, 1 + (i + 1) % n}});
	m.shader = 1;
	return m;
}

TEST(WatertightTest, RaysThroughSharedEdgesAndCornerHitTheFan)
{
	std::mt19937 rng(77);
	TestScene scene;
	scene.meshes.push_back(fan(9, rng));
	scene.objects.push_back(TestObject{});
	const TestMesh& mesh = scene.meshes[0];

	std::uniform_real_distribution<float> unit(0.0f, 1.0f), spread(-4.0f, 4.0f);
	for (bool native : {false, true})
	for (bool wide : {false, true}) {
		if (native && !kernel_instruction_sets_usable(zav_kernel_native_instruction_sets)) continue;
		SCOPED_TRACE(native ? "native build" : "portable build");
		SCOPED_TRACE(wide ? "four-wide" : "two-wide");
		KernelGlobals* kg = scene.pack(wide, false, false, false);
		int misses = 0, rays = 0;
		for (size_t e = 1; e < mesh.verts.size(); e++) {
			const float3 a = mesh.verts[0], b = mesh.verts[e];
			for (int k = 0; k < 4000; k++) {
				/* the corner itself, then points along the shared edge */
				const float s = k == 0 ? 0.0f : unit(rng) * 0.98f + 0.01f;
				const float3 target = a + (b - a) * s;
				Ray ray;
				memset(&ray, 0, sizeof(ray));
				ray.P = make_float3(spread(rng), spread(rng), (k & 1) ? 6.0f : -6.0f);
				ray.D = normalize(target - ray.P);
				ray.t = FLT_MAX;
				Intersection isect;
				const bool hit = native ? native_trace_closest_hit(kg, &ray, PATH_RAY_ALL_VISIBILITY, &isect)
				                        : trace_closest_hit(kg, &ray, PATH_RAY_ALL_VISIBILITY, &isect);
				rays++;
				if (!hit) misses++;
			}
		}
		EXPECT_EQ(0, misses) << "of " << rays << " rays";
	}
}

}  // namespace
}  // namespace zav
