// Subsurface scattering: the three profiles' draws and values, the
// surface/subsurface pick, the probe walk with its reservoir and weights,
// the exit set-up, the saved exits of the regular path with the fold of
// their light, and flat subsurface quads rendered by both loops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "DiffusePlane.h"
#include "ShadingFixture.h"
#include "kernel/closures/bssrdf.h"
#include "kernel/kernel_path.h"
#include "kernel/kernel_path_subsurface.h"
#include "kernel/kernel_shader.h"
#include "kernel/kernel_subsurface.h"
#include "kernel/shading/shader_setup.h"
#include "kernel/svm/svm.h"

namespace zav {
namespace {

using testing_kernel::DiffusePlane;
using testing_kernel::lobe;
using testing_kernel::make_record;
using testing_kernel::NONE;
using testing_kernel::on_quad;
using testing_kernel::Program;
using testing_kernel::SIZE;
using testing_kernel::TestMesh;
using testing_kernel::TestObject;
using testing_kernel::TestScene;

const float PI_F = 3.1415927f;

// A path after one glossy reflection, heading from origin along direction.
struct Continuation {
	PathState state;
	PathRadiance L;
	Ray ray;
	ShaderData sd, ep;
	// Fixed seed, so draws repeat from run to run; a test that needs independent paths overwrites
	// it before tracing.
	uint rng = 11;

	Continuation(float3 origin, float3 direction)
	{
		// Clears the counters and flags that are not named below, so a path state carries no stack
		// garbage into the kernel.
		memset(&state, 0, sizeof(state));
		state.flag = 0x2; /* reflected, no diffuse bounce yet */
		state.bounce = 1;
		state.glossy_bounce = 1;
		state.rng_offset = 20;
		state.num_samples = 1;
		state.min_ray_pdf = state.ray_pdf = 0.3f;
		// The memset leaves 0 here, which is a real shader index (the quad's surface program is
		// shader 0), so the first slot has to be marked with -1 to stand for no volume.
		state.volume_stack[0].shader = -1;
		path_radiance_init(&L, 0);
		memset(&ray, 0, sizeof(ray));
		ray.P = origin;
		ray.D = direction;
		// After the memset the ray has length 0 and would reach nothing; FLT_MAX makes it
		// unbounded.
		ray.t = FLT_MAX;
	}
};

// Builds one closure that any of the three profiles can read: the radius goes in through lobe()
// and again into param3, so the same number serves as the Burley scale. The sharpness travels in
// tangent.x, not in a field of its own. With pick weight 1 the closure can be chosen without
// further set-up.
ShaderClosure profile(int kind, float radius, float sharpness = 0.0f)
{
	ShaderClosure sc = lobe(kind, radius);
	sc.tangent.x = sharpness;
	sc.param3 = radius; /* the Burley scale d */
	sc.pick_weight = 1.0f;
	return sc;
}

/* Profiles */

TEST(PtSubsurfaceProfileTest, WorkedValuesAndTruncation)
{
	struct Case {
		const char* what;
		ShaderClosure sc;
		float r;        /* value at r ... */
		float expected; /* ... is this (relative 1e-5) */
	};
	const float R = 2.0f;
	// With R = 2 the cubic's centre value is 10 / (4 pi) = 0.796 and Burley's is 0.25 x 1.0036341
	// = 0.2509. The factors just above 1 make up for the tails cut off at Rm and 16d. A sharpened
	// cubic has a negative power of r, so r = 0 is a special case that must give 0 and not
	// infinity. Zero radii must give 0 too, without dividing by the radius.
	const Case cases[] = {
	    {"plain cubic at 0", profile(KIND_SUBSURFACE_CUBIC, R), 0.0f, 10.0f / (PI_F * R * R)},
	    {"plain cubic at R", profile(KIND_SUBSURFACE_CUBIC, R), R, 0.0f},
	    {"sharpened cubic at 0", profile(KIND_SUBSURFACE_CUBIC, R, 0.5f), 0.0f, 0.0f},
	    {"sharpened cubic at 1.5R", profile(KIND_SUBSURFACE_CUBIC, R, 0.5f), 1.5f * R, 0.0f},
	    {"Gaussian at 0", profile(KIND_SUBSURFACE_GAUSSIAN, R), 0.0f, 1.0019734f / (0.3926991f * R * R)},
	    {"Gaussian at Rm", profile(KIND_SUBSURFACE_GAUSSIAN, R), 0.8824681f * R, 0.0f},
	    {"Gaussian of -R at Rm", profile(KIND_SUBSURFACE_GAUSSIAN, -R), 0.8824681f * R, 0.0f},
	    {"Burley at 0", profile(KIND_SUBSURFACE_BURLEY, R), 0.0f, 2.0f / (4.0f * R) * 1.0036341f},
	    {"Burley at 16d", profile(KIND_SUBSURFACE_BURLEY, R), 16.0f * R, 0.0f},
	    {"zero radius", profile(KIND_SUBSURFACE_CUBIC, 0.0f), 0.0f, 0.0f},
	    {"zero Gaussian", profile(KIND_SUBSURFACE_GAUSSIAN, 0.0f), 0.0f, 0.0f},
	    {"zero Burley", profile(KIND_SUBSURFACE_BURLEY, 0.0f), 0.0f, 0.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// The tolerance scales with the expected value, so the rows that expect 0 accept nothing
		// but an exact 0: past its end a profile has to be cut off, not merely small.
		EXPECT_NEAR(bssrdf_pdf(&c.sc, c.r), c.expected, 1e-5f * c.expected);
	}

	/* Sharpness 0.5 reaches up to 1.5 R; sharpness 1 takes square roots,
	 * which agree with the powers of y = 1/2. */
	const ShaderClosure half = profile(KIND_SUBSURFACE_CUBIC, R, 0.5f);
	// 1.45 R = 2.9 lies beyond the plain radius 2 but inside the sharpened reach 3, so a cut at R
	// instead of 1.5 R would show here.
	EXPECT_GT(bssrdf_pdf(&half, 1.45f * R), 0.0f);
	float r, h;
	// A number just below 1 has to land in the far part of the range, between 2.6 and 3.0, and
	// never past the end where the value is 0.
	bssrdf_sample(&half, 0.999999f, &r, &h);
	EXPECT_GT(r, 1.3f * R);
	EXPECT_LE(r, 1.5f * R);
	const ShaderClosure one = profile(KIND_SUBSURFACE_CUBIC, R, 1.0f);
	for (float x : {0.1f, 0.7f, 2.5f}) {
		const float Rm = 2.0f * R, y = 0.5f;
		// The general form of the sharpened cubic, written with powers. For x = 2.5: d = 2 -
		// 1.5811 = 0.4189, so the value is 5 x 0.4 x 0.0735 / (32 pi) = 0.00146. The kernel's
		// square-root path has to give the same.
		const float d = powf(Rm, y) - powf(x, y);
		const float general = 10.0f * y * powf(x, 2.0f * y - 2.0f) * d * d * d / (PI_F * powf(powf(Rm, y), 5.0f));
		EXPECT_NEAR(bssrdf_pdf(&one, x), general, 1e-5f * general) << x;
	}
}

// A draw gives the disk radius r and the half height h of the sphere of radius Rm above it, so r =
// 0 returns h = Rm: 16 x 0.25 = 4 for Burley, 0.8824681 x 2 = 1.765 for the Gaussian. A negative
// Gaussian radius counts by its size, and a zero radius gives 0 for both.
TEST(PtSubsurfaceProfileTest, DrawsAtZero)
{
	struct Case {
		const char* what;
		ShaderClosure sc;
		float r, h;
	};
	const Case cases[] = {
	    {"Gaussian", profile(KIND_SUBSURFACE_GAUSSIAN, 2.0f), 0.0f, 0.8824681f * 2.0f},
	    {"Gaussian of negative radius", profile(KIND_SUBSURFACE_GAUSSIAN, -2.0f), 0.0f, 0.8824681f * 2.0f},
	    {"Burley", profile(KIND_SUBSURFACE_BURLEY, 0.25f), 0.0f, 4.0f},
	    {"zero radius", profile(KIND_SUBSURFACE_CUBIC, 0.0f), 0.0f, 0.0f},
	    {"zero Burley scale", profile(KIND_SUBSURFACE_BURLEY, 0.0f), 0.0f, 0.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Neither output can be -1, so a branch that returns without writing them fails the checks
		// below.
		float r = -1, h = -1;
		bssrdf_sample(&c.sc, 0.0f, &r, &h);
		EXPECT_NEAR(r, c.r, 1e-6f);
		EXPECT_NEAR(h, c.h, 1e-5f);
	}
	/* The cubic's Newton steps start at 0.25 and head for 0. */
	float r, h;
	// The iteration stops close to 0 rather than at it, so r gets a bound instead of a value,
	// while r and h together must still lie on the sphere: r² + h² = R² = 4.
	const ShaderClosure cubic = profile(KIND_SUBSURFACE_CUBIC, 2.0f);
	bssrdf_sample(&cubic, 0.0f, &r, &h);
	EXPECT_LT(r, 0.05f);
	EXPECT_NEAR(r * r + h * h, 4.0f, 1e-4f);
}

// Each profile's draws follow its value: the share of stratified draws
// below q equals the value's integral up to q (per disk area for the cubic
// and the Gaussian, per radius for Burley), and the whole integral is 1.
TEST(PtSubsurfaceProfileTest, DrawsFollowTheValue)
{
	struct Case {
		const char* what;
		ShaderClosure sc;
		bool per_area;
		// The radius where the profile is cut off. It bounds the integral and is the sphere radius
		// that r and h must satisfy; for Burley it is 16 x 0.1 = 1.6.
		float Rm;
	};
	const Case cases[] = {
	    {"cubic", profile(KIND_SUBSURFACE_CUBIC, 1.0f), true, 1.0f},
	    {"sharpened cubic", profile(KIND_SUBSURFACE_CUBIC, 1.0f, 0.5f), true, 1.5f},
	    {"Gaussian", profile(KIND_SUBSURFACE_GAUSSIAN, 1.0f), true, 0.8824681f},
	    {"Burley", profile(KIND_SUBSURFACE_BURLEY, 0.1f), false, 1.6f},
	};
	const int N = 20000;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<float> draws(N);
		for (int i = 0; i < N; i++) {
			float h;
			// Midpoints of N equal strata, from 0.000025 to 0.999975. They cover the unit interval
			// evenly, so the share of draws below q carries almost no noise and needs no random
			// seed.
			bssrdf_sample(&c.sc, ((float)i + 0.5f) / N, &draws[i], &h);
			EXPECT_NEAR(draws[i] * draws[i] + h * h, c.Rm * c.Rm, 1e-3f);
		}
		const int STEPS = 40000;
		double integral = 0.0;
		const double dr = c.Rm / STEPS;
		// Midpoint rule from 0 to Rm. Sampling the middle of each step also keeps x off 0, where
		// the sharpened cubic is a special case.
		for (int s = 0; s < STEPS; s++) {
			const double x = (s + 0.5) * dr;
			// A value per disk area is multiplied by the ring length 2 pi x to become a density
			// over the radius; Burley's value already is one, hence the factor 1.
			integral += bssrdf_pdf(&c.sc, (float)x) * (c.per_area ? 2.0 * M_PI * x : 1.0) * dr;
			// Compares at a quarter, a half and three quarters of the range, for Burley at q =
			// 0.4, 0.8 and 1.2. The end is left out because the whole integral is checked after
			// the loop.
			if ((s + 1) % (STEPS / 4) == 0 && s + 1 < STEPS) {
				const float q = (float)((s + 1) * dr);
				int below = 0;
				for (float d : draws) below += d < q;
				EXPECT_NEAR((double)below / N, integral, 3e-3) << "q " << q;
			}
		}
		EXPECT_NEAR(integral, 1.0, 2e-3);
	}
}

/* Surface or subsurface */

TEST(PtSubsurfacePickTest, SidesFactorsAndRescaledNumber)
{
	struct Case {
		const char* what;
		std::vector<std::pair<int, float>> closures; /* kind, pick weight */
		float pick;
		int picked;
		float new_pick, factor;
	};
	// The pick is scaled by the summed weights, with the surface closures taking the low end
	// whatever their place in the list. Weights 1 and 3 with pick 0.5 give 2; that is past the
	// surface's 1, so the subsurface closure is picked, the number becomes (2 - 1) / 3 and the
	// factor is 4 / 3, the inverse of that side's share. Pick 0.2 gives 0.8 < 1: the surface side,
	// number 0.8 / 1, factor 4 / 1. The emission closure's weight 5 takes no part.
	const Case cases[] = {
	    {"subsurface side", {{KIND_DIFFUSE, 1.0f}, {KIND_SUBSURFACE_BURLEY, 3.0f}}, 0.5f, 1, 1.0f / 3.0f, 4.0f / 3.0f},
	    {"surface side", {{KIND_DIFFUSE, 1.0f}, {KIND_SUBSURFACE_BURLEY, 3.0f}}, 0.2f, -1, 0.8f, 4.0f},
	    {"tie goes below", {{KIND_DIFFUSE, 1.0f}, {KIND_SUBSURFACE_CUBIC, 1.0f}}, 0.5f, 1, 0.0f, 2.0f},
	    {"second subsurface closure",
	     {{KIND_SUBSURFACE_CUBIC, 1.0f}, {KIND_EMISSION, 5.0f}, {KIND_SUBSURFACE_GAUSSIAN, 1.0f}},
	     0.75f, 2, 0.5f, 1.0f},
	    {"only subsurface", {{KIND_SUBSURFACE_GAUSSIAN, 2.0f}}, 0.9f, 0, 0.9f, 1.0f},
	    {"only surface", {{KIND_DIFFUSE, 2.0f}}, 0.3f, -1, 0.3f, 1.0f},
	    {"no closures", {}, 0.3f, -1, 0.0f, 1.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto sd = make_record();
		sd->closure_count = (int)c.closures.size();
		for (size_t i = 0; i < c.closures.size(); i++) {
			sd->closures[i] = lobe(c.closures[i].first);
			sd->closures[i].pick_weight = c.closures[i].second;
		}
		sd->closure_pick_rand = c.pick;
		// -1 is no valid factor, so it shows whether the function writes the output on every path,
		// the empty point included.
		float factor = -1;
		EXPECT_EQ(bssrdf_closure_pick(sd.get(), &factor), c.picked);
		EXPECT_NEAR(sd->closure_pick_rand, c.new_pick, 1e-6f);
		EXPECT_FLOAT_EQ(factor, c.factor);
	}
}

/* The probe */

// 40 x 40 quads at the given heights (facing +z), shader word = index of the
// group list entry, and an entry shading point at the origin facing +z.
struct ProbeStack {
	TestScene scene;
	KernelGlobals* kg = nullptr;
	std::unique_ptr<ShaderData> sd = make_record();

	// Packs the scene at once, so a test that edits scene afterwards has to call pack() again and
	// replace kg, and has to bring the entry point in sd into line with the new objects.
	ProbeStack(const std::vector<float>& heights, const std::vector<uint>& group_of_quad = {}, bool four_wide = false)
	{
		scene.shader_flags = {0, 0};
		// Gives shader 1 a group word unlike shader 0's, so a quad can be kept out of the probe by
		// its shader alone.
		scene.shader_groups = {0, 7};
		for (size_t i = 0; i < heights.size(); i++) {
			const float z = heights[i];
			TestMesh m;
			m.verts = {make_float3(-20, -20, z), make_float3(20, -20, z), make_float3(20, 20, z),
			           make_float3(-20, 20, z)};
			m.tris = {{{0, 1, 2}}, {{0, 2, 3}}};
			// Quads beyond the end of group_of_quad fall back to shader 0, the entry point's own
			// group.
			m.shader = i < group_of_quad.size() ? group_of_quad[i] : 0u;
			scene.meshes.push_back(m);
			TestObject o;
			// One object per mesh in the same order, so a hit's object number is also the index of
			// its quad and its mesh.
			o.mesh = (int)i;
			scene.objects.push_back(o);
		}
		kg = scene.pack(four_wide, false, false, false);

		ShaderData& s = *sd;
		s.position = make_float3(0, 0, 0);
		s.geometric_normal = s.shading_normal = make_float3(0, 0, 1);
		s.shader_word = 0;
		s.flags = 0;
		s.prim_kind = PRIM_TRIANGLE;
		s.object_index = 0;
		s.time = 0.5f;
		s.position_dif.dx = s.position_dif.dy = make_float3(0, 0, 0);
		s.object_to_world = s.world_to_object = transform_identity();
		s.closure_pick_rand = 0.1f; /* probe along the normal */
		s.closure_count = 1;
		// A radius of 10 is far larger than the depths of up to 3 used in these tests, so quads
		// near the entry lie within the probe and a quad at height 20 does not.
		s.closures[0] = profile(KIND_SUBSURFACE_CUBIC, 10.0f);
		// Three different channels, so weights that are swapped or averaged between channels do
		// not match.
		s.closures[0].colour_weight = make_float3(0.5f, 0.25f, 1.0f);
	}
};

// Up to four hits are kept as they come; every later one takes one step of the generator to decide
// whether it replaces a kept hit. With seven hits four stay, the generator moves 3 steps, and each
// kept exit is weighted by 7 / 4 to stand for those dropped.
TEST(PtSubsurfaceProbeTest, ReservoirCountsAndWeights)
{
	struct Case {
		const char* what;
		std::vector<float> heights;
		int kept, steps;
		float correction;
	};
	const Case cases[] = {
	    {"nothing below", {20.0f}, 0, 0, 1.0f},
	    {"one", {-2.0f}, 1, 0, 1.0f},
	    {"exactly four", {-3.0f, -1.0f, 1.0f, 3.0f}, 4, 0, 1.0f},
	    {"seven", {-3.0f, -2.0f, -1.0f, 0.5f, 1.0f, 2.0f, 3.0f}, 4, 3, 7.0f * 0.25f},
	};
	for (bool wide : {false, true}) {
		for (const Case& c : cases) {
			SCOPED_TRACE(::testing::Message() << c.what << (wide ? " four-wide" : " two-wide"));
			ProbeStack p(c.heights, {}, wide);
			const float disk_u = 0.3f, disk_v = 0.4f;
			uint lcg = 12345u;
			SubsurfaceIntersection ss;
			const int kept = subsurface_scatter_multi_intersect(p.kg, &ss, p.sd.get(), &p.sd->closures[0], &lcg,
			                                                    disk_u, disk_v, false);
			ASSERT_EQ(kept, c.kept);
			// The count covers the hits found, not those kept: 7 for the last row. In the first
			// row the one quad lies out of reach and has to be taken off.
			EXPECT_EQ(ss.hit_count, (int)c.heights.size() - (c.kept == 0 ? 1 : 0));
			uint expected_lcg = 12345u;
			// Replays the generator from the same seed. Its final state shows exactly how many
			// numbers the probe used, and later draws of the path depend on that.
			for (int i = 0; i < c.steps; i++) lcg_step_uint(&expected_lcg);
			EXPECT_EQ(lcg, expected_lcg);

			float r, h;
			// Repeats the kernel's own draw with the same disk number, which gives the radius and
			// half height behind the probe ray: it runs from h above the disk to h below, so 2h
			// long.
			bssrdf_sample(&p.sd->closures[0], disk_v, &r, &h);
			EXPECT_FLOAT_EQ(ss.probe_ray.t, 2.0f * h);
			EXPECT_EQ(ss.probe_ray.D, make_float3(0, 0, -1));
			// Each weight is worked out from the hit's own distance, so the test does not depend
			// on the order in which the traversal reports hits or on which ones the reservoir
			// keeps.
			for (int k = 0; k < kept; k++) {
				/* Straight on along the normal: axis weight 0.5 / 0.25. */
				const float z = ss.probe_ray.P.z - ss.hit_list[k].t;
				const float3 exit = make_float3(ss.probe_ray.P.x, ss.probe_ray.P.y, z);
				const float d = len(exit - p.sd->position);
				// The disk point was drawn with the profile's density at r, while the light really
				// travels the distance d from entry to exit. Dividing by the first value and
				// multiplying by the second corrects for depth; an exit level with the entry has d
				// = r and ratio 1.
				const float ratio = bssrdf_pdf(&p.sd->closures[0], d) / bssrdf_pdf(&p.sd->closures[0], r);
				const float3 expected = p.sd->closures[0].colour_weight * (ratio * 2.0f * c.correction);
				// The small absolute part keeps the test from failing on rounding where the
				// expected weight itself is close to 0.
				EXPECT_NEAR(ss.hit_weight[k].x, expected.x, 1e-4f * expected.x + 1e-7f);
				EXPECT_NEAR(ss.hit_weight[k].y, expected.y, 1e-4f * expected.y + 1e-7f);
				EXPECT_NEAR(ss.hit_weight[k].z, expected.z, 1e-4f * expected.z + 1e-7f);
				EXPECT_NE(ss.hit_list[k].object, -1);
				// The sign is left open here, since the facing is settled later, when the exit is
				// set up.
				EXPECT_NEAR(fabsf(ss.hit_normal[k].z), 1.0f, 1e-6f);
			}
		}
	}
}

// Inside an instance the kept distances stay in the object's space and the
// exits come back to world space through the entry object's transforms.
TEST(PtSubsurfaceProbeTest, InstancedExitsComeBackToWorldSpace)
{
	for (bool wide : {false, true}) {
		SCOPED_TRACE(wide ? "four-wide" : "two-wide");
		ProbeStack p({0.0f, -1.0f});
		// The scale applies first, then the shift, so z becomes 2z + 5: the quads at 0 and -1 in
		// object space stand at 5 and 3 in the world.
		const Transform tfm = transform_translate(0.0f, 0.0f, 5.0f) * transform_scale(1.0f, 1.0f, 2.0f);
		/* One object holding both quads, instanced. */
		TestMesh both = p.scene.meshes[0];
		both.verts.insert(both.verts.end(), p.scene.meshes[1].verts.begin(), p.scene.meshes[1].verts.end());
		// The second quad's vertices were appended after the first four, so its indices are moved
		// up by 4.
		both.tris.push_back({{4, 5, 6}});
		both.tris.push_back({{4, 6, 7}});
		p.scene.meshes = {both};
		TestObject o;
		o.instanced = true;
		o.tfm = tfm;
		p.scene.objects = {o};
		p.kg = p.scene.pack(wide, false, false, true);
		// The entry point has to carry the instance's transforms and a world position on it; z = 5
		// is where the object's quad at 0 ends up.
		p.sd->object_to_world = tfm;
		p.sd->world_to_object = transform_inverse(tfm);
		p.sd->position = make_float3(0, 0, 5);

		uint lcg = 1;
		SubsurfaceIntersection ss;
		ASSERT_EQ(subsurface_scatter_multi_intersect(p.kg, &ss, p.sd.get(), &p.sd->closures[0], &lcg, 0.2f, 0.3f,
		                                             false),
		          2);
		float zs[2];
		for (int k = 0; k < 2; k++) {
			EXPECT_EQ(ss.hit_list[k].object, 0);
			// Set-up overwrites the point it is given, so every hit starts from a fresh copy of
			// the entry.
			ShaderData exit_point = *p.sd;
			subsurface_scatter_multi_setup(p.kg, &ss, k, &exit_point, nullptr, 0);
			zs[k] = exit_point.position.z;
			/* The distance is in object units, where z is halved. */
			EXPECT_NEAR(exit_point.position.z, ss.probe_ray.P.z - 2.0f * ss.hit_list[k].t, 1e-4f);
			EXPECT_NEAR(fabsf(exit_point.geometric_normal.z), 1.0f, 1e-6f);
		}
		// The two hits may come in either order, so the heights are sorted before they are
		// compared.
		const float lo = fminf(zs[0], zs[1]), hi = fmaxf(zs[0], zs[1]);
		EXPECT_NEAR(lo, 3.0f, 1e-4f);
		EXPECT_NEAR(hi, 5.0f, 1e-4f);
	}
}

// A mesh modelled a ten-thousandth of a billionth of a unit wide and
// instanced at a scale of 1e13, and a plain one beside it: the probe's hit
// normals of both are unit (the tiny triangles' cross product once came out
// as the zero vector, its squared length below the float range), and their
// exits weigh as on the plain quad, straight down the normal.
TEST(PtSubsurfaceProbeTest, ExitsOnATinyMeshScaledUpWeighAsOnAPlainOne)
{
	const float tiny = 1e-13f;
	ProbeStack p({0.0f, -1.0f});
	// The quad's edges shrink to 4e-12, their cross product to 1.6e-23 and its squared length to
	// about 2.6e-46, less than the smallest positive float. A plain normalise would lose the
	// normal altogether.
	for (float3& v : p.scene.meshes[0].verts) v = v * tiny;
	TestObject grown;
	grown.mesh = 0;
	grown.instanced = true;
	// Undoes the shrinking, so in the world this quad is 40 units wide again and differs from the
	// plain one just in how it is stored.
	grown.tfm = transform_scale(1.0f / tiny, 1.0f / tiny, 1.0f / tiny);
	TestObject plain;
	plain.mesh = 1;
	plain.instanced = true;
	p.scene.objects = {grown, plain};
	p.kg = p.scene.pack(false, false, false, true);
	p.sd->object_to_world = grown.tfm;
	p.sd->world_to_object = transform_inverse(grown.tfm);

	uint lcg = 1;
	SubsurfaceIntersection ss;
	ASSERT_EQ(subsurface_scatter_multi_intersect(p.kg, &ss, p.sd.get(), &p.sd->closures[0], &lcg, 0.2f, 0.3f, false),
	          2);
	const ShaderClosure& sc = p.sd->closures[0];
	float r, h;
	// Uses the same disk number 0.3 as the probe call; with another one the expected weights would
	// be divided by the wrong density.
	bssrdf_sample(&sc, 0.3f, &r, &h);
	for (int k = 0; k < 2; k++) {
		SCOPED_TRACE(ss.hit_list[k].object == 0 ? "the tiny mesh" : "the plain mesh");
		EXPECT_NEAR(fabsf(ss.hit_normal[k].z), 1.0f, 1e-5f);
		ShaderData exit_point = *p.sd;
		subsurface_scatter_multi_setup(p.kg, &ss, k, &exit_point, nullptr, 0);
		EXPECT_NEAR(fabsf(exit_point.geometric_normal.z), 1.0f, 1e-5f);
		const float d = len(exit_point.position - p.sd->position);
		// No reservoir factor is needed: two hits fit in the four entries, so both are kept with
		// the axis weight 2 alone.
		const float expected = sc.colour_weight.x * 2.0f * bssrdf_pdf(&sc, d) / bssrdf_pdf(&sc, r);
		// Guards the relative check below. With an expected value of 0 a lost weight of 0 would
		// pass unnoticed.
		ASSERT_GT(expected, 0.0f);
		EXPECT_NEAR(ss.hit_weight[k].x, expected, 1e-3f * expected);
	}
}

// Exits on another object than the entry's, and on a mesh whose transform
// was baked into its world-space data (which keeps that transform in its
// record), lie where the probe found them: each hit's triangle is carried to
// world space by the transforms of the object it belongs to, not by the
// entry object's. Entry at the origin facing +z, probed straight down.
TEST(PtSubsurfaceProbeTest, ExitsLieOnTheObjectTheProbeFound)
{
	struct Case {
		const char* what;
		std::vector<TestObject> objects;
		int entry;
		std::vector<float> exit_heights; /* world z of the exits, in order of height */
	};
	auto instance = [](const Transform& tfm) {
		TestObject o;
		o.instanced = true;
		o.tfm = tfm;
		return o;
	};
	// Such an object keeps a transform in its record although its vertices are already in world
	// space, so applying the transform again would move the exit.
	auto baked = [](int mesh, const Transform& tfm) {
		TestObject o;
		o.mesh = mesh;
		o.tfm = tfm; /* already applied to the mesh's vertices */
		o.flags = POINT_TRANSFORM_APPLIED;
		return o;
	};
	// Maps z to 3z - 2, so mesh 0 at z = 0 lands at -2. On the baked mesh at -1.5 it must not act:
	// applied once more it would give -6.5, a height no case expects.
	const Transform lower = transform_translate(0.0f, 0.0f, -2.0f) * transform_scale(1.0f, 1.0f, 3.0f);
	// The cases vary which object the entry is on and which one is hit, so using the entry's
	// transform for a foreign hit gives a wrong height in at least one of them. The second case
	// swaps the entry of the first and must find the same two exits.
	const Case cases[] = {
	    {"two instances of one mesh", {instance(transform_identity()), instance(lower)}, 0, {-2.0f, 0.0f}},
	    {"entry on the lower instance", {instance(transform_identity()), instance(lower)}, 1, {-2.0f, 0.0f}},
	    {"baked entry object", {baked(1, transform_translate(0.0f, 0.0f, -1.5f))}, 0, {-1.5f}},
	    {"instance over a baked object", {instance(transform_translate(0.0f, 0.0f, 0.5f)), baked(1, lower)}, 0,
	     {-1.5f, 0.5f}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		/* Mesh 0: a quad at z = 0 in object space; mesh 1: one at z = -1.5
		 * in world space (a baked mesh's data). */
		ProbeStack p({0.0f, -1.5f});
		p.scene.objects = c.objects;
		p.kg = p.scene.pack(false, false, false, true);
		const TestObject& entry = c.objects[(size_t)c.entry];
		p.sd->object_index = c.entry;
		p.sd->flags = entry.flags;
		p.sd->object_to_world = entry.tfm;
		p.sd->world_to_object = transform_inverse(entry.tfm);
		// An instance's quad passes through its object's origin, so the entry is that origin moved
		// to the world. The baked quad already stands at -1.5 and takes its position directly.
		p.sd->position = entry.instanced ? transform_point(&entry.tfm, make_float3(0, 0, 0)) : make_float3(0, 0, -1.5f);

		uint lcg = 1;
		SubsurfaceIntersection ss;
		const int kept = subsurface_scatter_multi_intersect(p.kg, &ss, p.sd.get(), &p.sd->closures[0], &lcg, 0.2f,
		                                                    0.3f, false);
		// Stops here on a wrong count, because the heights are later compared index by index with
		// the expected list.
		ASSERT_EQ(kept, (int)c.exit_heights.size());
		std::vector<float> heights;
		for (int k = 0; k < kept; k++) {
			ShaderData exit_point = *p.sd;
			subsurface_scatter_multi_setup(p.kg, &ss, k, &exit_point, nullptr, 0);
			heights.push_back(exit_point.position.z);
			EXPECT_NEAR(exit_point.position.x, ss.probe_ray.P.x, 1e-4f);
			EXPECT_NEAR(exit_point.position.y, ss.probe_ray.P.y, 1e-4f);
			EXPECT_NEAR(fabsf(exit_point.geometric_normal.z), 1.0f, 1e-5f);
			EXPECT_EQ(exit_point.object_index, ss.hit_list[k].object);
			// The exit has to carry the transforms of the object it lies on, as later shading
			// reads them from the point. For the lower instance the shift is -2 and the inverse
			// scale 1 / 3.
			const Transform& own = c.objects[(size_t)exit_point.object_index].tfm;
			EXPECT_NEAR(exit_point.object_to_world.z.w, own.z.w, 1e-6f);
			EXPECT_NEAR(exit_point.world_to_object.z.z, 1.0f / own.z.z, 1e-6f);
			/* Straight down the normal: the axis weight is 0.5 / 0.25, the
			 * profile's at the true distance to the exit. */
			const ShaderClosure& sc = p.sd->closures[0];
			float r, h;
			bssrdf_sample(&sc, 0.3f, &r, &h);
			// Distance in world space. Taken in the scaled instance's own space it would be off by
			// the factor 3 along z and give another profile value.
			const float d = len(exit_point.position - p.sd->position);
			const float expected = sc.colour_weight.x * 2.0f * bssrdf_pdf(&sc, d) / bssrdf_pdf(&sc, r);
			EXPECT_NEAR(ss.hit_weight[k].x, expected, 1e-4f * expected + 1e-7f);
		}
		std::sort(heights.begin(), heights.end());
		for (size_t i = 0; i < heights.size(); i++) EXPECT_NEAR(heights[i], c.exit_heights[i], 1e-4f) << i;
	}
}

// Moving triangles are found where they are at the probe's time, and the
// exit lies there too.
TEST(PtSubsurfaceProbeTest, MovingTrianglesAtTheProbeTime)
{
	for (bool wide : {false, true}) {
		SCOPED_TRACE(wide ? "four-wide" : "two-wide");
		ProbeStack p({-2.0f});
		TestMesh& m = p.scene.meshes[0];
		m.motion_triangles = true;
		m.steps_per_side = 1;
		// Three poses: z = -3 at time 0, the mesh's own -2 at 0.5 and -1 at time 1.
		std::vector<float3> early = m.verts, late = m.verts;
		for (float3& v : early) v.z = -3.0f;
		for (float3& v : late) v.z = -1.0f;
		m.motion_verts = {early, late};
		p.kg = p.scene.pack(wide, true, false, false);
		// Halfway between the first two poses, so the quad stands at (-3 - 2) / 2 = -2.5. That
		// matches no stored pose, so a probe that ignored the time would miss the expected height.
		p.sd->time = 0.25f;
		p.sd->prim_kind = PRIM_MOTION_TRIANGLE;

		uint lcg = 1;
		SubsurfaceIntersection ss;
		ASSERT_EQ(subsurface_scatter_multi_intersect(p.kg, &ss, p.sd.get(), &p.sd->closures[0], &lcg, 0.2f, 0.3f,
		                                             false),
		          1);
		EXPECT_EQ(ss.hit_list[0].type, PRIM_MOTION_TRIANGLE);
		EXPECT_NEAR(ss.probe_ray.P.z - ss.hit_list[0].t, -2.5f, 1e-4f);
		ShaderData exit_point = *p.sd;
		subsurface_scatter_multi_setup(p.kg, &ss, 0, &exit_point, nullptr, 0);
		EXPECT_NEAR(exit_point.position.z, -2.5f, 1e-4f);
		EXPECT_EQ(exit_point.prim_kind, PRIM_MOTION_TRIANGLE);
		EXPECT_GT(exit_point.closures[0].colour_weight.x, 0.0f);
	}
}

TEST(PtSubsurfaceProbeTest, OtherGroupWordsAndCurvePointsFindNothing)
{
	/* Quad 1 uses shader 1, whose group word differs from shader 0's. */
	ProbeStack p({-1.0f, -2.0f, 1.0f}, {0, 1, 0});
	uint lcg = 1;
	SubsurfaceIntersection ss;
	ASSERT_EQ(subsurface_scatter_multi_intersect(p.kg, &ss, p.sd.get(), &p.sd->closures[0], &lcg, 0.2f, 0.3f, false),
	          2);
	// Object and mesh numbers agree in this scene, so the hit's object leads straight to the
	// shader of its quad.
	for (int k = 0; k < 2; k++) EXPECT_NE(p.scene.meshes[(size_t)ss.hit_list[k].object].shader, 1u);

	// The same scene has just given two hits, so the empty result comes from the entry's kind and
	// nothing else.
	p.sd->prim_kind = PRIM_CURVE;
	EXPECT_EQ(subsurface_scatter_multi_intersect(p.kg, &ss, p.sd.get(), &p.sd->closures[0], &lcg, 0.2f, 0.3f, false),
	          0);
}

TEST(PtSubsurfaceProbeTest, AxisChoiceByPickNumberOrDiskNumber)
{
	struct Case {
		float pick, disk_u;
		bool all;
		float3 dir;
	};
	/* Frame of (0, 0, 1): T = normalize(1, -1, 0), B = N x T. */
	const float s = 0.70710677f;
	// Below 0.5 the probe runs against the normal, from 0.5 against T, from 0.75 against B. The
	// first three rows choose by the pick number and the last two by the disk number; the unused
	// number points to another axis in each row, so reading the wrong one gives a wrong direction.
	const Case cases[] = {
	    {0.49f, 0.9f, false, make_float3(0, 0, -1)},  {0.5f, 0.1f, false, make_float3(-s, s, 0)},
	    {0.75f, 0.1f, false, make_float3(-s, -s, 0)}, {0.1f, 0.6f, true, make_float3(-s, s, 0)},
	    {0.9f, 0.8f, true, make_float3(-s, -s, 0)},
	};
	for (const Case& c : cases) {
		ProbeStack p({-1.0f});
		p.sd->closure_pick_rand = c.pick;
		uint lcg = 1;
		SubsurfaceIntersection ss;
		// The return value is not looked at: the sideways probes run parallel to the quad and find
		// nothing, yet the probe ray is filled in and can be checked.
		subsurface_scatter_multi_intersect(p.kg, &ss, p.sd.get(), &p.sd->closures[0], &lcg, c.disk_u, 0.3f, c.all);
		EXPECT_NEAR(ss.probe_ray.D.x, c.dir.x, 1e-6f) << c.pick;
		EXPECT_NEAR(ss.probe_ray.D.y, c.dir.y, 1e-6f) << c.pick;
		EXPECT_NEAR(ss.probe_ray.D.z, c.dir.z, 1e-6f) << c.pick;
	}
}

/* Exit set-up */

TEST(PtSubsurfaceExitTest, SetupGivesOneExitClosure)
{
	for (bool backfacing : {false, true}) {
		SCOPED_TRACE(backfacing ? "back-facing entry" : "front-facing entry");
		ProbeStack p({-1.0f});
		p.sd->flags = backfacing ? (uint)POINT_BACKFACING : 0u;
		// Flags left from the entry's shader. They must be gone at the exit, which has a plain
		// diffuse lobe and neither emits nor scatters below again.
		p.sd->flags |= POINT_EMISSION | POINT_BSSRDF;
		uint lcg = 1;
		SubsurfaceIntersection ss;
		ASSERT_EQ(subsurface_scatter_multi_intersect(p.kg, &ss, p.sd.get(), &p.sd->closures[0], &lcg, 0.2f, 0.3f,
		                                             false),
		          1);
		ShaderData exit_point = *p.sd;
		subsurface_scatter_multi_setup(p.kg, &ss, 0, &exit_point, nullptr, 0);
		// The quad faces +z. If the entry was seen from its back, the exit's normals are turned as
		// well, so light leaves on the side it came in from.
		const float sign = backfacing ? -1.0f : 1.0f;
		EXPECT_EQ(exit_point.closure_count, 1);
		EXPECT_EQ(exit_point.closures[0].closure_type, KIND_SUBSURFACE_DIFFUSE);
		EXPECT_EQ(exit_point.closures[0].pick_weight, 1.0f);
		EXPECT_EQ(exit_point.closures[0].colour_weight, ss.hit_weight[0]);
		EXPECT_EQ(exit_point.closure_pick_rand, 0.0f);
		// Compares the whole low group of flag bits, so one left behind is caught as well as one
		// missing; the lowest bit is the back-facing mark, which has to survive.
		EXPECT_EQ(exit_point.flags & 0x1ffu, (uint)(POINT_BSDF | POINT_BSDF_EVAL) | (backfacing ? 1u : 0u));
		EXPECT_NEAR(exit_point.position.z, -1.0f, 1e-6f);
		EXPECT_NEAR(exit_point.position.x, ss.probe_ray.P.x, 1e-6f);
		EXPECT_EQ(exit_point.geometric_normal, make_float3(0, 0, sign));
		EXPECT_EQ(exit_point.shading_normal, make_float3(0, 0, sign));
		EXPECT_EQ(exit_point.view_dir, exit_point.shading_normal);
		EXPECT_EQ(exit_point.closures[0].normal, exit_point.shading_normal);
		EXPECT_EQ(exit_point.object_index, 0);
		EXPECT_EQ(exit_point.prim_kind, PRIM_TRIANGLE);
	}
}

TEST(PtSubsurfaceExitTest, BlurScalesByExitColourOverEntryColour)
{
	struct Case {
		float blur;
		float3 entry, exit, expected;
	};
	// Per channel the factor is (exit / entry) to the power of the blur. Blur 0.5 with entry 0.25
	// and exit 1 gives 4^0.5 = 2; blur 0.25 with 1 and 16 gives 2. An entry or exit channel of 0
	// gives 0, not a division by zero, and blur 0 leaves the weight alone.
	const Case cases[] = {
	    {0.0f, make_float3(0.5f, 0.5f, 0.5f), make_float3(1, 1, 1), make_float3(1, 1, 1)},
	    {1.0f, make_float3(0.5f, 0.25f, 1.0f), make_float3(0.25f, 0.5f, 1.0f), make_float3(0.5f, 2.0f, 1.0f)},
	    {0.5f, make_float3(0.25f, 0.0f, 1.0f), make_float3(1.0f, 1.0f, 0.25f), make_float3(2.0f, 0.0f, 0.5f)},
	    {0.25f, make_float3(1.0f, 1.0f, 1.0f), make_float3(16.0f, 1.0f, 0.0f), make_float3(2.0f, 1.0f, 0.0f)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.blur);
		/* The exit's shader makes a closure of colour c.exit. */
		Program program;
		const int start = program.here();
		// The three-part value fills stack slots 0 to 2, so the single value goes into slot 3; the
		// closure node finds both through the last two numbers of its uint4.
		program.value3(0, make_float3(1, 1, 1)).value(3, 0.0f);
		program.weight(c.exit.x, c.exit.y, c.exit.z)
		    .bsdf(KIND_SUBSURFACE_CUBIC, 1.0f, c.blur, NONE, make_uint4(NONE, NONE, 0, 3))
		    .end();
		program.entry(0, start, start, start);
		KernelGlobals* kg = program.globals();
		auto sd = make_record();
		sd->flags = 0;
		sd->shading_normal = make_float3(0, 0, 1);
		sd->closure_count = 1;
		sd->closures[0] = profile(KIND_SUBSURFACE_CUBIC, 1.0f);
		sd->closures[0].colour_weight = c.entry;
		// The blur is read from the entry's closure before the exit's shader runs, so it has to be
		// set here and not just in the program.
		sd->closures[0].param1 = c.blur;
		sd->shader_word = 0;
		// Starting from 1 makes the result equal to the factor itself. The null normal pointer
		// says that this caller wants no bumped normal.
		float3 eval = make_float3(1, 1, 1);
		subsurface_color_bump_blur(kg, sd.get(), nullptr, 0, &eval, nullptr);
		EXPECT_NEAR(eval.x, c.expected.x, 1e-5f);
		EXPECT_NEAR(eval.y, c.expected.y, 1e-5f);
		EXPECT_NEAR(eval.z, c.expected.z, 1e-5f);
		/* Without blur or bump the shader is not run again: the entry's
		 * closure stays. */
		if (c.blur == 0.0f) {
			EXPECT_EQ(sd->closures[0].colour_weight, c.entry);
		}
	}
}

TEST(PtSubsurfaceExitTest, BumpTakesTheExitClosuresNormal)
{
	Program program;
	const int start = program.here();
	// Slot 6 holds a normal of length 5, so the result also shows that it is normalised: (0, 3, 4)
	// becomes (0, 0.6, 0.8).
	program.value3(0, make_float3(1, 1, 1)).value(3, 0.0f).value3(6, make_float3(0, 3, 4));
	program.weight(0.5f, 0.5f, 0.5f)
	    .bsdf(KIND_SUBSURFACE_BURLEY, 1.0f, 0.0f, NONE, make_uint4(6, NONE, 0, 3))
	    .end();
	program.entry(0, start, start, start);
	KernelGlobals* kg = program.globals();
	for (bool bump : {false, true}) {
		SCOPED_TRACE(bump ? "bump" : "no bump");
		auto sd = make_record();
		sd->flags = bump ? (uint)POINT_BSSRDF_BUMP : 0u;
		sd->shading_normal = make_float3(0, 0, 1);
		sd->closure_count = 1;
		sd->closures[0] = profile(KIND_SUBSURFACE_BURLEY, 1.0f);
		sd->shader_word = 0;
		float3 eval = make_float3(0.5f, 1, 2);
		// Neither the shader's normal nor the point's, so a normal that was left alone can be told
		// from one that was written.
		float3 N = make_float3(1, 0, 0);
		subsurface_color_bump_blur(kg, sd.get(), nullptr, 0, &eval, &N);
		EXPECT_EQ(eval, make_float3(0.5f, 1, 2)); /* no blur: the weight stays */
		if (bump) {
			EXPECT_NEAR(N.y, 0.6f, 1e-6f);
			EXPECT_NEAR(N.z, 0.8f, 1e-6f);
		}
		else {
			EXPECT_EQ(N, make_float3(1, 0, 0));
		}
	}
}

TEST(PtSubsurfaceExitTest, ExitOffsetKeepsTheWorkedBits)
{
	/* Exits go on through the integrators' one offset rule. */
	const float3 P = offset_ray_origin(make_float3(2.0f, 0.5f, -3.0f), make_float3(1, 0, 0));
	// 2.0 has the bits 0x40000000; the offset adds 32 to them along the +x normal, which moves the
	// point up by 32 x 2^-22, about 7.6e-6. Comparing bits catches a difference of a single float
	// step.
	EXPECT_EQ((uint)__float_as_int(P.x), 0x40000020u);
}

// The single-exit form turns the entry point itself into the exit. It keeps one hit, so the second
// and third of three hits take a generator step each and the survivor's weight is multiplied by 3.
TEST(PtSubsurfaceExitTest, StepKeepsOneOfSeveralOrEmptiesThePoint)
{
	struct Case {
		std::vector<float> heights;
		int steps;
		int count;
	};
	const Case cases[] = {{{20.0f}, 0, 0}, {{-1.0f}, 0, 1}, {{-2.0f, -1.0f, 1.0f}, 2, 1}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.heights.size());
		ProbeStack p(c.heights);
		p.sd->flags = POINT_BSSRDF | POINT_EMISSION | POINT_BSDF;
		uint lcg = 99u;
		const float disk_v = 0.4f;
		float r, h;
		bssrdf_sample(&p.sd->closures[0], disk_v, &r, &h);
		// A copy, because the step replaces closures[0] of the very point it reads the entry
		// closure from; the expected weight needs the old colour and radius.
		const ShaderClosure entry = p.sd->closures[0];
		subsurface_scatter_step(p.kg, p.sd.get(), nullptr, 0, &p.sd->closures[0], &lcg, 0.3f, disk_v, false);
		uint expected_lcg = 99u;
		for (int i = 0; i < c.steps; i++) lcg_step_uint(&expected_lcg);
		EXPECT_EQ(lcg, expected_lcg);
		EXPECT_EQ(p.sd->closure_count, c.count);
		EXPECT_EQ(p.sd->closure_pick_rand, 0.0f);
		// The mask leaves out the back-facing bit. With no exit the other low bits are all
		// cleared, so the point neither scatters nor emits.
		EXPECT_EQ(p.sd->flags & 0x1feu, c.count ? (uint)(POINT_BSDF | POINT_BSDF_EVAL) : 0u);
		if (!c.count) {
			// Without an exit the point stays where it was and has no closures, so the path finds
			// nothing to go on with.
			EXPECT_EQ(p.sd->position, make_float3(0, 0, 0));
			continue;
		}
		/* Straight on: w = n x 0.5 / 0.25. */
		const float d = len(p.sd->position);
		const float n = (float)c.heights.size();
		// For the three quads the axis weight 2 and the count 3 multiply to 6.
		const float3 expected = entry.colour_weight * (bssrdf_pdf(&entry, d) / bssrdf_pdf(&entry, r) * 2.0f * n);
		EXPECT_NEAR(p.sd->closures[0].colour_weight.x, expected.x, 1e-4f * expected.x);
		EXPECT_NEAR(p.sd->closures[0].colour_weight.z, expected.z, 1e-4f * expected.z);
		EXPECT_EQ(p.sd->closures[0].closure_type, KIND_SUBSURFACE_DIFFUSE);
	}
}

/* Saved exits and their light */

TEST(PtSubsurfaceIndirectTest, FoldDividesByFirstBounceThroughput)
{
	SubsurfaceIndirectRays record;
	record.resuming = false;
	record.saved_count = 1;
	PathRadiance L;
	path_radiance_init(&L, 1);
	// The zero channel checks that a division by no throughput gives 0 instead of infinity or NaN.
	L.direct_throughput = make_float3(0, 2, 4);
	L.indirect = make_float3(1, 1, 1);
	L.path_diffuse = make_float3(1, 1, 1);
	L.emission = make_float3(3, 3, 3);

	/* Not resuming: nothing happens. */
	PathRadiance before = L;
	kernel_path_subsurface_accum_indirect(&record, &L);
	EXPECT_EQ(memcmp(&before, &L, sizeof(L)), 0);

	// Marks the paths now folded as saved ones. From here on the call adds L to combined_radiance,
	// so emission becomes (1, 0, 0) + (3, 3, 3) = (4, 3, 3).
	record.resuming = true;
	path_radiance_init(&record.combined_radiance, 1);
	record.combined_radiance.emission = make_float3(1, 0, 0);
	kernel_path_subsurface_accum_indirect(&record, &L);
	/* The pending (1, 1, 1) over (0, 2, 4) is (0, 0.5, 0.25), split into the
	 * diffuse sum by its first-bounce weight 1. */
	EXPECT_EQ(L.indirect_diffuse, make_float3(0, 0.5f, 0.25f));
	EXPECT_EQ(record.combined_radiance.indirect_diffuse, make_float3(0, 0.5f, 0.25f));
	EXPECT_EQ(record.combined_radiance.emission, make_float3(4, 3, 3));

	/* After the last saved path L becomes the combined record. */
	record.saved_count = 0;
	path_radiance_init(&L, 1);
	L.direct_throughput = make_float3(1, 1, 1);
	L.emission = make_float3(1, 1, 1);
	kernel_path_subsurface_accum_indirect(&record, &L);
	EXPECT_EQ(L.emission, make_float3(5, 4, 4));
	// This L had no indirect light of its own; the value comes from the earlier fold by way of the
	// combined record.
	EXPECT_EQ(L.indirect_diffuse, make_float3(0, 0.5f, 0.25f));
}

TEST(PtSubsurfaceIndirectTest, ResumeTakesTheLastSavedPathWithItsOwnDimensions)
{
	SubsurfaceIndirectRays record;
	record.resuming = false;
	record.saved_count = 2;
	for (int k = 0; k < 2; k++) {
		memset(&record.saved_states[k], 0, sizeof(PathState));
		record.saved_states[k].rng_offset = 100;
		// The index goes into the throughput, so the test can tell which saved path was taken.
		record.saved_throughputs[k] = make_float3((float)k, 0, 0);
		path_radiance_init(&record.saved_radiance[k], 0);
		memset(&record.saved_rays[k], 0, sizeof(Ray));
	}
	PathState state;
	Ray ray;
	PathRadiance L;
	path_radiance_init(&L, 0);
	L.emission = make_float3(7, 7, 7);
	float3 throughput;
	// The first call also moves the light gathered so far into combined_radiance and sets
	// resuming, so the later folds have something to add to.
	ASSERT_TRUE(kernel_path_subsurface_resume(&record, &state, &ray, &L, &throughput));
	EXPECT_TRUE(record.resuming);
	EXPECT_EQ(record.combined_radiance.emission, make_float3(7, 7, 7));
	EXPECT_EQ(throughput.x, 1.0f);
	// Saved path k starts its random dimensions 12 x k further on. Both were saved with offset
	// 100, so without the shift they would use the same numbers and be correlated.
	EXPECT_EQ(state.rng_offset, 100 + 12);
	ASSERT_TRUE(kernel_path_subsurface_resume(&record, &state, &ray, &L, &throughput));
	EXPECT_EQ(throughput.x, 0.0f);
	EXPECT_EQ(state.rng_offset, 100);
	// With none left the function returns false, which is the end of the integrator's loop over
	// saved paths.
	EXPECT_FALSE(kernel_path_subsurface_resume(&record, &state, &ray, &L, &throughput));
}

// The integrators' quad with a subsurface closure of albedo rho and the
// given profile and radius in place of the diffuse one, under a white
// background.
struct SubsurfacePlane {
	DiffusePlane plane;
	Program program{2};

	// Writes new programs for both shaders and binds them over those of the plane. The closure
	// weight rho is the albedo, and with a background of 1 the light seen from the quad equals
	// rho.
	SubsurfacePlane(int kind, float rho, float radius, int sampling_pattern)
	    : plane(rho, 1.0f, sampling_pattern)
	{
		const int surface = program.here();
		program.value3(0, make_float3(radius, radius, radius)).value(3, 0.0f);
		program.weight(rho, rho, rho).bsdf((uint)kind, 1.0f, 0.0f, NONE, make_uint4(NONE, NONE, 0, 3)).end();
		const int background = program.here();
		program.weight(1.0f, 1.0f, 1.0f).node(SVM_CLOSURE_BACKGROUND, NONE).end();
		program.entry(0, surface, surface, surface);
		program.entry(1, background, background, background);
		program.bind(plane.kg);
	}
};

// The subsurface quad's shading point straight below (0, 0, 3).
struct SubsurfaceHit {
	SubsurfacePlane quad{KIND_SUBSURFACE_CUBIC, 0.5f, 0.3f, SAMPLING_PATTERN_LCG};
	// Refers into quad, which therefore has to be declared first; a copied SubsurfaceHit would
	// still point at the original's plane.
	DiffusePlane& plane = quad.plane;
	ShaderData sd, scratch;
	PathState state;
	PathRadiance L;
	Ray ray;
	uint rng = 5;

	SubsurfaceHit()
	{
		Continuation c(make_float3(0, 0, 3), make_float3(0, 0, -1));
		state = c.state;
		L = c.L;
		ray = c.ray;
		Intersection isect;
		// EXPECT and not ASSERT, since googletest's fatal checks return from the function and
		// cannot be used in a constructor.
		EXPECT_TRUE(trace_closest_hit(plane.kg, &ray, PATH_RAY_ALL_VISIBILITY, &isect));
		shader_setup_from_ray(plane.kg, &sd, &isect, &ray);
		// The point starts with an empty closure list, so what the shader leaves there is all that
		// the tests see.
		sd.closure_count = 0;
		sd.closure_pick_rand = 0.1f; /* the subsurface side, probing along the normal */
		svm_eval_nodes(plane.kg, &sd, &state, SHADER_SURFACE, state.flag);
		EXPECT_TRUE(sd.flags & POINT_BSSRDF);
	}
};

TEST(PtSubsurfaceIndirectTest, ExitsWaitInFreeEntriesOnly)
{
	for (int full : {0, 1}) {
		SCOPED_TRACE(full ? "record full" : "record empty");
		SubsurfaceHit hit;
		SubsurfaceIndirectRays record;
		record.resuming = false;
		// A full record leaves no entry for the new exit, which is then dropped: the call still
		// returns true, since the path did go below the surface, and the count must not grow past
		// the array.
		record.saved_count = full ? SUBSURFACE_MAX_PROBE_HITS : 0;
		// Set to true beforehand, so the check below shows that the call really clears it.
		record.update_volumes = true;
		float3 throughput = make_float3(1, 1, 1);
		EXPECT_TRUE(kernel_path_subsurface_scatter(hit.plane.kg, &hit.sd, &hit.scratch, &hit.L, &hit.state, &hit.rng,
		                                           &hit.ray, &throughput, &record));
		EXPECT_FALSE(record.update_volumes); /* the scene has no volume */
		EXPECT_EQ(throughput, make_float3(1, 1, 1));
		/* One exit on the flat quad; its bounce goes on. */
		EXPECT_EQ(record.saved_count, full ? SUBSURFACE_MAX_PROBE_HITS : 1);
		if (full) continue;
		const PathState& saved = record.saved_states[0];
		EXPECT_EQ(saved.bounce, hit.state.bounce + 1);
		// The state starts at 20, so the saved path goes on at 44, clear of the dimensions used at
		// the entry.
		EXPECT_EQ(saved.rng_offset, hit.state.rng_offset + 2 * 12);
		EXPECT_EQ(saved.ray_t, 0.0f);
		// The exit is on a quad facing up, so its new ray has to leave on the upper side.
		EXPECT_GT(record.saved_rays[0].D.z, 0.0f);
		EXPECT_GT(record.saved_throughputs[0].x, 0.0f);
	}
}

TEST(PtSubsurfaceIndirectTest, SurfaceSideGoesOnAtTheSamePoint)
{
	SubsurfaceHit hit;
	hit.sd.closures[0].pick_weight = 1.0f;
	// The surface closure stands second in the list, yet its weight 3 still takes the low end of
	// the range: 0.5 x 4 = 2 falls inside it. The factor is 4 / 3 and the rescaled number 2 / 3.
	hit.sd.closures[1] = lobe(KIND_DIFFUSE);
	hit.sd.closures[1].pick_weight = 3.0f;
	hit.sd.closure_count = 2;
	hit.sd.closure_pick_rand = 0.5f; /* r = 2 < 3: the surface side */
	SubsurfaceIndirectRays record;
	record.resuming = false;
	record.saved_count = 0;
	float3 throughput = make_float3(1, 1, 1);
	EXPECT_FALSE(kernel_path_subsurface_scatter(hit.plane.kg, &hit.sd, &hit.scratch, &hit.L, &hit.state, &hit.rng,
	                                            &hit.ray, &throughput, &record));
	EXPECT_FLOAT_EQ(throughput.x, 4.0f / 3.0f);
	EXPECT_FLOAT_EQ(hit.sd.closure_pick_rand, 2.0f / 3.0f);
	EXPECT_EQ(record.saved_count, 0);
}

/* Rendered: a flat surface gives back all the light entering it */


TEST(PtSubsurfaceRenderTest, FlatSubsurfaceQuadGivesItsAlbedo)
{
	// On a flat quad an exiting ray cannot hit the surface again, so every exit sees the white
	// background and the mean must be rho for any profile, pattern or integrator. Lost exits or
	// wrong weights would darken or brighten it.
	struct Case {
		int kind;
		float rho;
		int pattern;
		int light_pass; /* the saved paths' light folded by kind */
		int branched_samples; /* 0: the regular integrator */
	};
	const Case cases[] = {{KIND_SUBSURFACE_CUBIC, 0.5f, SAMPLING_PATTERN_CMJ, 0, 0},
	                      {KIND_SUBSURFACE_GAUSSIAN, 0.8f, SAMPLING_PATTERN_LCG, 0, 0},
	                      {KIND_SUBSURFACE_BURLEY, 0.5f, SAMPLING_PATTERN_CMJ, 0, 0},
	                      {KIND_SUBSURFACE_CUBIC, 0.5f, SAMPLING_PATTERN_LCG, 1, 0},
	                      {KIND_SUBSURFACE_CUBIC, 0.5f, SAMPLING_PATTERN_CMJ, 0, 1},
	                      {KIND_SUBSURFACE_GAUSSIAN, 0.8f, SAMPLING_PATTERN_LCG, 0, 2},
	                      {KIND_SUBSURFACE_BURLEY, 0.5f, SAMPLING_PATTERN_LCG, 1, 2}};
	const int N = 4;
	for (const Case& c : cases) {
		SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " light pass " << c.light_pass << " branched "
		                                  << c.branched_samples);
		SubsurfacePlane quad(c.kind, c.rho, 0.3f, c.pattern);
		DiffusePlane& plane = quad.plane;
		plane.kg->data.film.use_light_pass = c.light_pass;
		if (c.branched_samples > 0) {
			IntegratorConstants& in = plane.kg->data.integrator;
			in.branched = 1;
			in.subsurface_samples = c.branched_samples;
			// The branched integrator takes its own sample count per kind of closure; one each
			// keeps the other kinds from being left at an unset number.
			in.diffuse_samples = in.glossy_samples = in.transmission_samples = 1;
		}
		const std::vector<float> buffer = plane.render(N);
		double sum = 0, sum2 = 0;
		int count = 0;
		for (int y = 0; y < SIZE; y++) {
			for (int x = 0; x < SIZE; x++) {
				if (!on_quad(x, y)) continue;
				// The buffer holds the sum over the samples with four floats per pixel, so the red
				// channel is divided by N.
				const double v = buffer[(size_t)(y * SIZE + x) * 4] / N;
				ASSERT_TRUE(std::isfinite(v)) << x << "," << y;
				sum += v;
				sum2 += v * v;
				count++;
			}
		}
		const double mean = sum / count;
		// Three standard errors of the mean over the pixels. The inner fmax stops rounding from
		// putting a negative number under the root, and the floor of 1e-4 keeps the tolerance
		// usable when the pixels hardly differ.
		const double tolerance = fmax(3.0 * sqrt(fmax(sum2 / count - mean * mean, 0.0) / count), 1e-4);
		EXPECT_NEAR(mean, c.rho, tolerance);
	}
}

TEST(PtSubsurfaceRenderTest, ContinuationStepsBelowTheSurface)
{
	const float rho = 0.5f;
	SubsurfacePlane quad(KIND_SUBSURFACE_CUBIC, rho, 0.3f, SAMPLING_PATTERN_LCG);
	KernelGlobals* kg = quad.plane.kg;
	/* A path that has not bounced diffusely yet keeps its subsurface
	 * closure; down onto the quad's middle, many times. */
	double sum = 0, sum2 = 0;
	const int N = 4000;
	for (int i = 0; i < N; i++) {
		// Built anew for every path, because tracing changes the state, the ray, the generator and
		// the gathered light.
		Continuation down(make_float3(0, 0, 3), make_float3(0, 0, -1));
		down.rng = 1000u + (uint)i * 7919u;
		kernel_path_indirect(kg, &down.sd, &down.ep, &down.rng, &down.ray, make_float3(1, 1, 1), 1, &down.state,
		                     &down.L);
		// This path was set up without light passes, so the light it gathers, the background's
		// included, is read as one total from emission.
		const double v = down.L.emission.x;
		ASSERT_TRUE(std::isfinite(v));
		sum += v;
		sum2 += v * v;
	}
	const double mean = sum / N;
	const double tolerance = 3.0 * sqrt(fmax(sum2 / N - mean * mean, 0.0) / N);
	EXPECT_NEAR(mean, rho, tolerance);
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

// Baking the subsurface light of the flat subsurface quad: all light that
// enters comes out at the exits, so the subsurface pass with its colour is
// the albedo, through either integrator.
TEST(PtSubsurfaceBakeTest, SubsurfaceLightOfTheFlatQuad)
{
	const float rho = 0.5f;
	for (int branched = 0; branched < 2; branched++) {
		SCOPED_TRACE(branched ? "branched" : "regular");
		SubsurfacePlane quad(KIND_SUBSURFACE_CUBIC, rho, 0.3f, SAMPLING_PATTERN_CMJ);
		KernelGlobals* kg = quad.plane.kg;
		// The bake selects light by kind, so the kernel has to keep the kinds apart.
		kg->data.film.use_light_pass = 1;
		kg->data.integrator.branched = branched;
		kg->data.integrator.subsurface_samples = 2;
		kg->data.integrator.diffuse_samples = 1;
		const int N = 64;
		// Has to equal the number of passes through the sample loop below, as the output is scaled
		// to an average by it.
		kg->data.integrator.aa_samples = N;
		std::vector<uint4> input;
		for (int i = 0; i < 16; i++) {
			const float u = 0.2f + 0.03f * (float)i, v = 0.25f;
			// Each point takes two entries: the first names the triangle, alternating between the
			// quad's two, and holds u and v as raw float bits. With u from 0.2 to 0.65 and v =
			// 0.25 their sum stays below 1, inside the triangle.
			input.push_back(make_uint4(0, (uint)(i % 2), (uint)__float_as_int(u), (uint)__float_as_int(v)));
			input.push_back(make_uint4(0, 0, 0, 0));
		}
		std::vector<float4> output(16);
		int stack[KERNEL_TRAVERSAL_STACK_SIZE];
		ShaderData scratch;
		// The kernel works on this stack and scratch record until the release below, so both have
		// to outlive the loops.
		kernel_frame_bind(kg, stack, &scratch);
		for (int s = 0; s < N; s++)
			for (int i = 0; i < 16; i++)
				kernel_shader_evaluate(kg, input.data(), output.data(), nullptr, 16,
				                       BAKE_FILTER_DIRECT | BAKE_FILTER_INDIRECT | BAKE_FILTER_COLOR |
				                           BAKE_FILTER_SUBSURFACE,
				                       i, 0, s);
		kernel_frame_release(kg);
		/* Each point's output is already the average of its samples. */
		double sum = 0;
		for (const float4& o : output) sum += o.x;
		// A fixed, wide tolerance, as 16 points with 64 samples each are few and no variance is
		// measured here.
		EXPECT_NEAR(sum / 16.0, rho, 0.08);
	}
}

}  // namespace
}  // namespace zav
