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

/* The fan deforming over the shutter: one step on each side of the centre,
 * every corner moved on its own, too little to fold it over. */
void add_motion(TestMesh& m, std::mt19937& rng)
{
	std::uniform_real_distribution<float> shift(-0.1f, 0.1f);
	m.motion_triangles = true;
	m.steps_per_side = 1;
	for (int s = 0; s < 2; s++) {
		std::vector<float3> step;
		for (const float3& v : m.verts) step.push_back(v + make_float3(shift(rng), shift(rng), shift(rng)));
		m.motion_verts.push_back(step);
	}
}

// Corner v of the mesh at time, blended the way the kernel blends it, then
// placed in the world.
float3 corner_at(const TestMesh& m, const TestObject& o, int v, float time)
{
	float3 p = m.verts[v];
	if (m.motion_triangles) {
		int step;
		float f;
		motion_step_blend(time, m.steps_per_side, &step, &f);
		auto at = [&](int s) {
			return s == m.steps_per_side ? m.verts[v] : m.motion_verts[s > m.steps_per_side ? s - 1 : s][v];
		};
		p = (1.0f - f) * at(step) + f * at(step + 1);
	}
	return o.instanced ? transform_point(&o.tfm, p) : p;
}

// How many of the rays at the fan's shared edges and centre corner miss it.
int misses_at_the_seams(TestScene& scene, KernelGlobals* kg, bool native, float time, std::mt19937& rng, int* rays)
{
	const TestMesh& mesh = scene.meshes[0];
	const TestObject& object = scene.objects[0];
	std::uniform_real_distribution<float> unit(0.0f, 1.0f), spread(-4.0f, 4.0f);
	int misses = 0;
	for (size_t e = 1; e < mesh.verts.size(); e++) {
		const float3 a = corner_at(mesh, object, 0, time), b = corner_at(mesh, object, (int)e, time);
		for (int k = 0; k < 4000; k++) {
			/* the corner itself, then points along the shared edge */
			const float s = k == 0 ? 0.0f : unit(rng) * 0.98f + 0.01f;
			const float3 target = a + (b - a) * s;
			Ray ray;
			memset(&ray, 0, sizeof(ray));
			ray.P = make_float3(spread(rng), spread(rng), (k & 1) ? 6.0f : -6.0f);
			ray.D = normalize(target - ray.P);
			ray.t = FLT_MAX;
			ray.time = time;
			Intersection isect;
			const bool hit = native ? native_trace_closest_hit(kg, &ray, PATH_RAY_ALL_VISIBILITY, &isect)
			                        : trace_closest_hit(kg, &ray, PATH_RAY_ALL_VISIBILITY, &isect);
			(*rays)++;
			if (!hit) misses++;
		}
	}
	return misses;
}

TEST(WatertightTest, RaysThroughSharedEdgesAndCornerHitTheFan)
{
	std::mt19937 rng(77);
	TestScene scene;
	scene.meshes.push_back(fan(9, rng));
	scene.objects.push_back(TestObject{});

	for (bool native : {false, true})
	for (bool wide : {false, true}) {
		if (native && !kernel_instruction_sets_usable(zav_kernel_native_instruction_sets)) continue;
		SCOPED_TRACE(native ? "native build" : "portable build");
		SCOPED_TRACE(wide ? "four-wide" : "two-wide");
		KernelGlobals* kg = scene.pack(wide, false, false, false);
		int rays = 0;
		EXPECT_EQ(0, misses_at_the_seams(scene, kg, native, 0.5f, rng, &rays)) << "of " << rays << " rays";
	}
}

// A deforming fan is as closed as a still one, at the shutter's ends, at its
// centre (the stored positions) and between steps, placed in the top level
// or instanced under a transform of its own.
TEST(WatertightTest, RaysThroughSharedEdgesAndCornerHitTheMovingFan)
{
	std::mt19937 rng(78);
	TestMesh moving = fan(9, rng);
	add_motion(moving, rng);
	for (bool instanced : {false, true}) {
		SCOPED_TRACE(instanced ? "instanced" : "top level");
		TestScene scene;
		scene.meshes.push_back(moving);
		TestObject o;
		o.instanced = instanced;
		o.tfm = transform_translate(0.3f, -0.2f, 0.1f) * transform_rotate(0.4f, make_float3(1, 0, 1)) *
		        transform_scale(1.3f, 0.7f, 1.1f);
		scene.objects.push_back(o);
		for (bool native : {false, true})
		for (bool wide : {false, true}) {
			if (native && !kernel_instruction_sets_usable(zav_kernel_native_instruction_sets)) continue;
			SCOPED_TRACE(native ? "native build" : "portable build");
			SCOPED_TRACE(wide ? "four-wide" : "two-wide");
			KernelGlobals* kg = scene.pack(wide, true, false, instanced);
			for (float time : {0.0f, 0.3f, 0.5f, 1.0f}) {
				SCOPED_TRACE(time);
				int rays = 0;
				EXPECT_EQ(0, misses_at_the_seams(scene, kg, native, time, rng, &rays)) << "of " << rays << " rays";
			}
		}
	}
}

}  // namespace
}  // namespace zav
