// Random rays over small scenes with every primitive kind, instances and
// moving objects: every walk variant the scene's flags allow, in both node
// layouts, against a brute-force test of every primitive.

#include <gtest/gtest.h>

#include <cfloat>
#include <random>

#include "TraversalScene.h"
#include "device/device_kernel.h"
#include "kernel/kernel_build.h"

namespace zav {
namespace {

using testing_kernel::TestCurve;
using testing_kernel::TestMesh;
using testing_kernel::TestObject;
using testing_kernel::TestScene;

struct Features {
	// Becomes the suffix of the generated test's name, so it must be unique in the list below and
	// use only letters, digits and underscores.
	const char* name;
	bool instancing, curves, motion;
	int curveflags;
	// The corrected straight test compares the uncorrected distance with
	// the current hit, so which of two close curves wins depends on the
	// order of the tests: only the hit and its rough distance can agree.
	bool order_dependent;
};

// One generator feeds the geometry and then the rays, so adding, dropping or reordering a single
// draw changes each mesh and ray that comes after it.
class SceneMaker {
public:
	explicit SceneMaker(unsigned seed) : rng_(seed) {}

	float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng_); }
	float3 point(float extent) { return make_float3(uniform(-extent, extent), uniform(-extent, extent), uniform(-extent, extent)); }

	TestMesh triangles(int count, float extent, bool moving)
	{
		TestMesh m;
		for (int i = 0; i < count; i++) {
			const float3 c = point(extent);
			// Corners lie up to 1.5 from the centre on each axis, so an extent of 3 gives
			// coordinates up to 4.5. Vertices are not shared: triangle 2 owns 6, 7 and 8.
			for (int k = 0; k < 3; k++) m.verts.push_back(c + point(1.5f));
			m.tris.push_back({{3 * i, 3 * i + 1, 3 * i + 2}});
		}
		if (moving) {
			m.motion_triangles = true;
			m.steps_per_side = 1;
			for (int s = 0; s < 2; s++) {
				std::vector<float3> step;
				// Each vertex gets its own offset, so a triangle changes shape over time instead
				// of just sliding.
				for (const float3& v : m.verts) step.push_back(v + point(0.4f));
				m.motion_verts.push_back(step);
			}
		}
		m.shader = 1;
		return m;
	}

	TestMesh curves(int count, float extent, bool moving)
	{
		TestMesh m;
		for (int i = 0; i < count; i++) {
			// Key counts cycle through 2, 3 and 4, which covers curves of one, two and three
			// segments. The first four curves start at keys 0, 2, 5 and 9.
			const int keys = 2 + i % 3;
			const int first = (int)m.keys.size();
			float3 p = point(extent);
			for (int k = 0; k < keys; k++) {
				m.keys.push_back(make_float4(p.x, p.y, p.z, uniform(0.05f, 0.2f)));
				p = p + point(0.8f);
			}
			m.curves.push_back(TestCurve{first, keys});
		}
		if (moving) {
			m.motion_curves = true;
			m.steps_per_side = 1;
			for (int s = 0; s < 2; s++) {
				std::vector<float4> step;
				for (const float4& k : m.keys) {
					const float3 d = point(0.3f);
					// Only the position moves; the fourth component stays as drawn for the base
					// key.
					step.push_back(make_float4(k.x + d.x, k.y + d.y, k.z + d.z, k.w));
				}
				m.motion_keys.push_back(step);
			}
		}
		m.shader = 1;
		return m;
	}

	Ray ray()
	{
		Ray r;
		memset(&r, 0, sizeof(r));
		// The origin lies 9 from the centre. The target's box reaches at most 2.5 * sqrt(3), about
		// 4.33, so the two points never coincide and the direction can be normalized. With a unit
		// direction, t is a world distance.
		r.P = normalize(point(1.0f)) * 9.0f;
		r.D = normalize(point(2.5f) - r.P);
		// Half the rays are unbounded. The rest end between 4 and 14, so some stop before or
		// inside the scene and test the distance limit.
		r.t = uniform(0, 1) < 0.5f ? FLT_MAX : uniform(4.0f, 14.0f);
		r.time = uniform(0, 1);
		return r;
	}

private:
	std::mt19937 rng_;
};

void build_scene(TestScene& scene, SceneMaker& mk, const Features& f)
{
	// Both mesh makers use shader 1, the entry with the transparent flag. The test expects the
	// shadow query to return false, which relies on no surface being opaque.
	scene.shader_flags = {0, SD_HAS_TRANSPARENT_SHADOW};
	scene.curveflags = f.curveflags;
	auto place = [&](const TestMesh& m, bool instanced, Transform tfm) {
		scene.meshes.push_back(m);
		TestObject o;
		o.mesh = (int)scene.meshes.size() - 1;
		o.instanced = instanced;
		o.tfm = tfm;
		scene.objects.push_back(o);
	};
	place(mk.triangles(12, 3.0f, false), false, transform_identity());
	if (f.instancing) {
		// The unequal scale makes lengths in object space differ from world lengths, so a distance
		// that is not converted correctly shows up against the brute force.
		place(mk.triangles(8, 1.0f, false), true,
		      transform_translate(1, 0, 0) * transform_rotate(0.6f, make_float3(1, 1, 0)) * transform_scale(2, 1, 0.5f));
		/* The same mesh again. */
		TestObject again = scene.objects.back();
		// Only the transform differs from the copied object. Two objects now share one mesh, so a
		// correct primitive alone does not identify the hit.
		again.tfm = transform_translate(-2, 1, 1) * transform_scale(0.5f, 0.5f, 0.5f);
		scene.objects.push_back(again);
	}
	if (f.curves) {
		place(mk.curves(6, 2.5f, false), false, transform_identity());
		place(mk.curves(4, 1.0f, false), true, transform_translate(0, -1, 1) * transform_scale(1.5f, 1.5f, 1.5f));
	}
	if (f.motion) {
		place(mk.triangles(6, 3.0f, true), false, transform_identity());
		place(mk.triangles(6, 1.0f, false), true, transform_identity());
		// This reference is valid only until scene.objects grows. The place() call for moving
		// curves below may reallocate the vector, so finish with mover before it.
		TestObject& mover = scene.objects.back();
		MotionTransform motion;
		const float3 axis = make_float3(0, 1, 0);
		motion.pre = transform_translate(-1, 0, 0) * transform_rotate(-0.3f, axis);
		motion.mid = transform_rotate(0.1f, axis);
		motion.post = transform_translate(0, 1, 1) * transform_rotate(0.4f, axis);
		mover.moving = true;
		transform_motion_decompose(&mover.motion, &motion, &motion.mid);
		if (f.curves) place(mk.curves(4, 2.0f, true), false, transform_identity());
	}
}

class RandomRayTest : public ::testing::TestWithParam<Features> {};

TEST_P(RandomRayTest, WalkMatchesBruteForce)
{
	const Features f = GetParam();
	/* leaves of two, and of up to seven (still triangles are tested four
	 * at a time, so full and part batches) */
	/* both builds of the kernel: the renderer runs the native one wherever
	 * the processor has its instruction sets */
	for (bool native : {false, true})
	for (int leaf_size : {2, 7})
	for (bool wide : {false, true}) {
		// Running instructions the processor lacks would crash the test, so the native pass is
		// skipped there and the portable one still counts.
		if (native && !kernel_instruction_sets_usable(zav_kernel_native_instruction_sets)) continue;
		SCOPED_TRACE(native ? "native build" : "portable build");
		SCOPED_TRACE(wide ? "four-wide" : "two-wide");
		SCOPED_TRACE(leaf_size);
		// Seeding afresh gives each combination of build, leaf size and layout the same scene and
		// the same 400 rays.
		SceneMaker mk(1234);
		TestScene scene;
		build_scene(scene, mk, f);
		scene.leaf_size = leaf_size;
		/* Every object has a volume, so the volume query sees all triangles. */
		for (TestObject& o : scene.objects) o.flags |= SD_OBJECT_VOLUME_MESH;
		KernelGlobals* kg = scene.pack(wide, f.motion, f.curves, f.instancing);
		auto closest = [&](const Ray* ray, uint visibility, Intersection* isect) {
			return native ? native_trace_closest_hit(kg, ray, visibility, isect)
			              : trace_closest_hit(kg, ray, visibility, isect);
		};
		auto shadow = [&](const Ray* ray, Intersection* hits, uint max_hits, uint* num_hits) {
			return native ? native_scene_record_shadow_hits(kg, ray, hits, max_hits, num_hits)
			              : scene_record_shadow_hits(kg, ray, hits, max_hits, num_hits);
		};
		int hits = 0;
		for (int i = 0; i < 400; i++) {
			const Ray ray = mk.ray();
			SCOPED_TRACE(i);
			Intersection walk, brute;
			const bool hw = closest(&ray, 0x1, &walk);
			const bool hb = scene.brute_closest(ray, 0x1, f.motion, f.curves, f.motion, &brute);
			// Stops the test at once, because the distances and records compared below mean
			// nothing if the two disagree on whether there is a hit.
			ASSERT_EQ(hb, hw);
			if (hw && f.order_dependent) {
				hits++;
				EXPECT_NEAR(brute.t, walk.t, 0.5f);
			}
			else if (hw) {
				hits++;
				// The tolerance is relative above 1 and absolute below: at a distance of 9 it is
				// 0.0009. A different primitive is accepted only as a near tie, within 0.00009
				// there, and object and type must match even then.
				EXPECT_NEAR(brute.t, walk.t, 1e-4f * std::max(1.0f, brute.t));
				if (brute.prim != walk.prim) {
					EXPECT_NEAR(brute.t, walk.t, 1e-5f * std::max(1.0f, brute.t));
				}
				EXPECT_EQ(brute.object, walk.object);
				EXPECT_EQ(brute.type, walk.type);
			}
			Intersection opaque;
			// Only the yes or no is compared; the hit left in opaque is not checked.
			EXPECT_EQ(hb, closest(&ray, PATH_RAY_SHADOW_OPAQUE, &opaque));

			Intersection records[65];
			uint n = 0;
			EXPECT_FALSE(shadow(&ray, records, 64, &n));
			// The brute count takes no limit while the query is given 64, so larger scenes must
			// still keep each ray within 64 hits.
			EXPECT_EQ(scene.brute_count(ray, PATH_RAY_SHADOW, f.motion, f.curves, f.motion), (int)n);
			for (uint k = 0; k < n; k++) {
				EXPECT_GE(records[k].t, 0.0f);
				// The slack allows for rounding. For an unbounded ray the product overflows to
				// infinity, and the check still holds.
				EXPECT_LE(records[k].t, ray.t * 1.0001f);
			}

			EXPECT_EQ(scene.brute_count(ray, PATH_RAY_ALL_VISIBILITY, f.motion, false, f.motion),
			          (int)scene_record_volume_hits(kg, &ray, records, 64));
		}
		/* The rays must actually meet the scene. */
		EXPECT_GT(hits, 60);
	}
}

// A row with curves or motion must also set instancing, because build_scene places instanced
// objects for both without checking that flag.
INSTANTIATE_TEST_SUITE_P(
    Variants, RandomRayTest,
    ::testing::Values(Features{"plain", false, false, false, 0, false}, Features{"instancing", true, false, false, 0, false},
                      Features{"curves_straight", true, true, false, CURVE_ACCURATE | CURVE_BACKFACING, false},
                      Features{"curves_corrected", true, true, false, CURVE_INTERSECT_CORRECTION, true},
                      Features{"curves_tube", true, true, false, CURVE_INTERPOLATE, false},
                      Features{"curves_ribbon", true, true, false, CURVE_INTERPOLATE | CURVE_RIBBONS, false},
                      Features{"motion", true, false, true, 0, false},
                      Features{"curves_and_motion", true, true, true, CURVE_INTERPOLATE | CURVE_BACKFACING, false}),
    [](const ::testing::TestParamInfo<Features>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zav
