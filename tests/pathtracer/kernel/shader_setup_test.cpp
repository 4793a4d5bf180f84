#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ShadingFixture.h"
#include "kernel/shading/shader_setup.h"

namespace zav {
namespace {

using namespace testing_kernel;

const float kEps = 1e-5f;

void expect_near3(const float3& a, const float3& b, float eps = kEps)
{
	EXPECT_NEAR(a.x, b.x, eps);
	EXPECT_NEAR(a.y, b.y, eps);
	EXPECT_NEAR(a.z, b.z, eps);
}

bool finite_record(const ShaderData& sd)
{
	return isfinite3_safe(sd.position) && isfinite3_safe(sd.shading_normal) && isfinite3_safe(sd.geometric_normal) &&
	       isfinite3_safe(sd.dpos_du) && isfinite3_safe(sd.dpos_dv) && isfinite3_safe(sd.position_dif.dx) &&
	       isfinite3_safe(sd.position_dif.dy) && std::isfinite(sd.u_dif.dx) && std::isfinite(sd.u_dif.dy) &&
	       std::isfinite(sd.v_dif.dx) && std::isfinite(sd.v_dif.dy);
}

/* Closure kinds */

TEST(ClosureKinds, ClassificationTable)
{
	struct Case {
		int kind;
		bool diffuse, glossy, transmission, bsdf, transparent, bssrdf, volume, scatter;
	};
	const Case cases[] = {
	    {KIND_DIFFUSE, true, false, false, true, false, false, false, false},
	    {KIND_VELVET, false, true, false, true, false, false, false, false},
	    {KIND_HAIR_REFLECT, false, true, false, true, false, false, false, false},
	    {KIND_GGX_REFRACT, false, false, true, true, false, false, false, false},
	    {KIND_SUBSURFACE_DIFFUSE, false, false, false, true, false, false, false, false},
	    {KIND_TRANSPARENT, false, false, false, true, true, false, false, false},
	    {KIND_SUBSURFACE_BURLEY, false, false, false, false, false, true, false, false},
	    {KIND_EMISSION, false, false, false, false, false, false, false, false},
	    {43, false, false, false, false, false, false, true, true},
	    {KIND_VOLUME_ABSORPTION, false, false, false, false, false, false, true, false},
	    {KIND_VOLUME_SCATTER, false, false, false, false, false, false, true, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.kind);
		EXPECT_EQ(closure_is_diffuse(c.kind), c.diffuse);
		EXPECT_EQ(closure_is_glossy(c.kind), c.glossy);
		EXPECT_EQ(closure_is_transmission(c.kind), c.transmission);
		EXPECT_EQ(closure_is_bsdf(c.kind), c.bsdf);
		EXPECT_EQ(closure_is_transparent(c.kind), c.transparent);
		EXPECT_EQ(closure_is_bssrdf(c.kind), c.bssrdf);
		EXPECT_EQ(closure_is_volume(c.kind), c.volume);
		EXPECT_EQ(closure_is_volume_scatter(c.kind), c.scatter);
	}
	EXPECT_TRUE(closure_has_tangent(KIND_ASHIKHMIN_SHIRLEY_ANISO));
	EXPECT_FALSE(closure_has_tangent(KIND_VELVET));
	EXPECT_TRUE(closure_has_normal(KIND_SUBSURFACE_BURLEY));
	EXPECT_FALSE(closure_has_normal(KIND_EMISSION));
}

TEST(ShaderDataLayout, FloatVectorsOnSixteenByteBoundaries)
{
	EXPECT_EQ(offsetof(ShaderData, position) % 16, 0u);
	EXPECT_EQ(offsetof(ShaderData, position_dif) % 16, 0u);
	EXPECT_EQ(offsetof(ShaderData, dpos_du) % 16, 0u);
	EXPECT_EQ(offsetof(ShaderData, ray_origin) % 16, 0u);
	EXPECT_EQ(sizeof(ShaderClosure), 80u);
	EXPECT_LT(offsetof(ShaderData, closure_count), offsetof(ShaderData, ray_origin));
}

/* Triangle hits */

// A unit right triangle in the z = 0 plane facing +z.
struct TriangleSetup : ::testing::Test {
	ShadingScene scene;
	const float3 A = make_float3(0, 0, 0), B = make_float3(1, 0, 0), C = make_float3(0, 1, 0);
};

TEST_F(TriangleSetup, WorldSpaceHitTakesObjectFromPrimitive)
{
	const int o = scene.add_object(transform_identity(), POINT_TRANSFORM_APPLIED);
	scene.set_shader_flags(3, POINT_USE_MIS);
	const int prim = scene.add_triangle(o, A, B, C, 3);
	KernelGlobals* kg = scene.pack();

	Ray ray = make_ray(make_float3(0.25f, 0.25f, 2.0f), make_float3(0, 0, -1));
	ray.dP.dx = make_float3(0.01f, 0, 0);
	ray.dD.dy = make_float3(0, 0.005f, 0);
	const Intersection isect = make_hit(2.0f, 0.5f, 0.25f, prim, -1);
	auto sd = make_record();
	shader_setup_from_ray(kg, sd.get(), &isect, &ray);

	EXPECT_EQ(sd->object_index, o);
	EXPECT_EQ(sd->prim_index, 0);
	EXPECT_EQ(sd->flags, (uint)(POINT_TRANSFORM_APPLIED | POINT_USE_MIS));
	EXPECT_EQ(sd->shader_word, 3);
	expect_near3(sd->position, make_float3(0.25f, 0.25f, 0.0f));
	expect_near3(sd->geometric_normal, make_float3(0, 0, 1));
	expect_near3(sd->shading_normal, make_float3(0, 0, 1));
	expect_near3(sd->view_dir, make_float3(0, 0, 1));
	expect_near3(sd->dpos_du, A - C);
	expect_near3(sd->dpos_dv, B - C);
	EXPECT_FLOAT_EQ(sd->hit_distance, 2.0f);
	EXPECT_FLOAT_EQ(sd->param_u, 0.5f);
	EXPECT_FLOAT_EQ(sd->param_v, 0.25f);
	// The footprint in the plane, solved for the parameters: a step in x
	// is u -0.01, v +0.01 (dpos_du = (0,-1,0), dpos_dv = (1,-1,0)).
	expect_near3(sd->position_dif.dx, make_float3(0.01f, 0, 0));
	expect_near3(sd->position_dif.dy, make_float3(0, 0.01f, 0));
	expect_near3(sd->view_dir_dif.dy, make_float3(0, -0.005f, 0));
	EXPECT_NEAR(sd->v_dif.dx, 0.01f, kEps);
	EXPECT_NEAR(sd->u_dif.dx, -0.01f, kEps);
	EXPECT_NEAR(sd->u_dif.dy, -0.01f, kEps);
	EXPECT_NEAR(sd->v_dif.dy, 0.0f, kEps);
}

TEST_F(TriangleSetup, InstancedHitTransformsAndRenormalises)
{
	// Stretched by 4 along x and moved up by 5: the face normal must stay
	// unit length, the derivatives stretch.
	const Transform tfm = transform_translate(0, 0, 5) * transform_scale(4, 1, 1);
	const int o = scene.add_object(tfm);
	const int prim = scene.add_triangle(o, A, make_float3(1, 0, 1), C, 0x80000000u, make_float3(-1, 0, 1),
	                                    make_float3(-1, 0, 1), make_float3(-1, 0, 1));
	KernelGlobals* kg = scene.pack();

	// Hit object point (0.25, 0.25, 0.25) = world (1, 0.25, 5.25) from above.
	const float3 target = make_float3(1.0f, 0.25f, 5.25f);
	const float3 origin = target + make_float3(0, 0, 3);
	Ray ray = make_ray(origin, make_float3(0, 0, -1));
	const Intersection isect = make_hit(3.0f, 0.25f, 0.25f, prim, o);
	auto sd = make_record();
	shader_setup_from_ray(kg, sd.get(), &isect, &ray);

	EXPECT_EQ(sd->object_index, o);
	expect_near3(sd->position, target, 1e-4f);
	// Object-space face normal (-1, 0, 1)/sqrt2 -> world (-1/4, 0, 1) normalised.
	const float3 expect_n = normalize(make_float3(-0.25f, 0, 1));
	expect_near3(sd->geometric_normal, expect_n);
	expect_near3(sd->shading_normal, expect_n);
	EXPECT_NEAR(len(sd->shading_normal), 1.0f, kEps);
	expect_near3(sd->dpos_dv, make_float3(4, -1, 1));
	EXPECT_EQ(sd->flags & POINT_BACKFACING, 0u);
}

TEST_F(TriangleSetup, InstancedHitAtZeroDistanceIsTheRayOrigin)
{
	const int o = scene.add_object(transform_scale(2, 2, 2));
	const int prim = scene.add_triangle(o, A, B, C, 0);
	KernelGlobals* kg = scene.pack();
	Ray ray = make_ray(make_float3(0.5f, 0.5f, 0), make_float3(0, 0, -1));
	const Intersection isect = make_hit(0.0f, 0.25f, 0.25f, prim, o);
	auto sd = make_record();
	shader_setup_from_ray(kg, sd.get(), &isect, &ray);
	EXPECT_EQ(sd->position, ray.P);
	EXPECT_TRUE(finite_record(*sd));
}

TEST_F(TriangleSetup, BackfacingTableFlipsEverything)
{
	struct Case {
		const char* name;
		uint object_flags;
		float dir_z;
		bool backfacing;
		float normal_z;
	};
	const Case cases[] = {
	    {"front", POINT_TRANSFORM_APPLIED, -1.0f, false, 1.0f},
	    {"back", POINT_TRANSFORM_APPLIED, 1.0f, true, -1.0f},
	    // A mirrored mesh winds the other way: its face normal is -z, so a
	    // ray from above meets its back.
	    {"mirrored front", POINT_TRANSFORM_APPLIED | POINT_NEGATIVE_SCALE, 1.0f, false, -1.0f},
	    {"mirrored back", POINT_TRANSFORM_APPLIED | POINT_NEGATIVE_SCALE, -1.0f, true, 1.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ShadingScene s;
		const int o = s.add_object(transform_identity(), c.object_flags);
		const int prim = s.add_triangle(o, A, B, C, 0);
		KernelGlobals* kg = s.pack();
		Ray ray = make_ray(make_float3(0.25f, 0.25f, -c.dir_z), make_float3(0, 0, c.dir_z));
		ray.dP.dx = make_float3(0.1f, 0, 0.0f);
		ray.dD.dx = make_float3(0.0f, 0.0f, 0.05f);
		const Intersection isect = make_hit(1.0f, 0.25f, 0.25f, prim, -1);
		auto sd = make_record();
		shader_setup_from_ray(kg, sd.get(), &isect, &ray);
		EXPECT_EQ((sd->flags & POINT_BACKFACING) != 0, c.backfacing);
		expect_near3(sd->geometric_normal, make_float3(0, 0, c.normal_z));
		expect_near3(sd->shading_normal, make_float3(0, 0, c.normal_z));
		const float sign = c.backfacing ? -1.0f : 1.0f;
		expect_near3(sd->dpos_du, sign * (A - C));
		expect_near3(sd->dpos_dv, sign * (B - C));
		// The footprint lies in the plane: the direction change along z is
		// projected out whichever side the normal faces.
		EXPECT_NEAR(sd->position_dif.dx.z, 0.0f, kEps);
		EXPECT_GE(dot(sd->geometric_normal, sd->view_dir), 0.0f);
	}
}

TEST_F(TriangleSetup, SmoothNormalAtFirstVertexIsItsNormal)
{
	const int o = scene.add_object(transform_identity(), POINT_TRANSFORM_APPLIED);
	const int prim = scene.add_triangle(o, A, B, C, 0x80000000u, make_float3(0, 3, 4), make_float3(1, 0, 0),
	                                    make_float3(0, 1, 0));
	KernelGlobals* kg = scene.pack();
	Ray ray = make_ray(make_float3(0, 0, 1), make_float3(0, 0, -1));
	const Intersection isect = make_hit(1.0f, 1.0f, 0.0f, prim, -1);
	auto sd = make_record();
	shader_setup_from_ray(kg, sd.get(), &isect, &ray);
	expect_near3(sd->shading_normal, make_float3(0, 0.6f, 0.8f));
	expect_near3(sd->geometric_normal, make_float3(0, 0, 1));
}

// A triangle wound against its smooth normals (as one folded over where a
// bend squeezes a mesh): whichever side it is seen from, its shading normal
// faces the viewer as its geometric normal does, so the point is lit like
// its unfolded neighbours instead of being shaded from behind. A triangle
// whose normals agree with its winding flips both normals only from behind.
TEST_F(TriangleSetup, ShadingNormalFacesTheViewerOnAFoldedTriangle)
{
	struct Case {
		const char* name;
		float3 b, c;      // A, b, c: wound to face +z (B, C) or -z (C, B)
		float3 smooth;    // the three vertex normals
		float dir_z;      // the ray's direction
		bool backfacing;
	};
	const float3 up = make_float3(0, 0, 1), down = make_float3(0, 0, -1);
	const Case cases[] = {
	    {"folded, seen from its normals' side", C, B, up, -1.0f, true},
	    {"folded, seen from its winding's side", C, B, up, 1.0f, false},
	    {"agreeing, seen from the front", B, C, up, -1.0f, false},
	    {"agreeing, seen from behind", B, C, up, 1.0f, true},
	    {"agreeing downwards, seen from below", C, B, down, 1.0f, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ShadingScene s;
		const int o = s.add_object(transform_identity(), POINT_TRANSFORM_APPLIED);
		const int prim = s.add_triangle(o, A, c.b, c.c, 0x80000000u, c.smooth, c.smooth, c.smooth);
		KernelGlobals* kg = s.pack();
		const float3 towards_viewer = make_float3(0, 0, -c.dir_z);
		Ray ray = make_ray(make_float3(0.25f, 0.25f, -c.dir_z), make_float3(0, 0, c.dir_z));
		const Intersection isect = make_hit(1.0f, 0.25f, 0.25f, prim, -1);
		auto sd = make_record();
		shader_setup_from_ray(kg, sd.get(), &isect, &ray);
		EXPECT_EQ((sd->flags & POINT_BACKFACING) != 0, c.backfacing);
		expect_near3(sd->geometric_normal, towards_viewer);
		expect_near3(sd->shading_normal, towards_viewer);

		// A point sampled on it (a mesh light, a bake) is set up alike.
		const float3 face = normalize(cross(c.b - A, c.c - A));
		auto sampled = make_record();
		shader_setup_from_sample(kg, sampled.get(), make_float3(0.25f, 0.25f, 0), face, towards_viewer,
		                         (int)0x80000000u, ~o, s.prim_index[prim], 0.25f, 0.25f, 1.0f, 0.0f);
		EXPECT_EQ((sampled->flags & POINT_BACKFACING) != 0, c.backfacing);
		expect_near3(sampled->geometric_normal, towards_viewer);
		expect_near3(sampled->shading_normal, towards_viewer);
	}
}

// Triangles a millionth of a millionth of a unit wide or less: the squared
// length of their edges' cross product is below the float range, which once
// left them without a face normal (the zero vector) and their points black.
// Baked ones in world space and instances scaled up to a unit, still and
// moving, all get the unit normal of the plane; one of no area keeps none.
TEST_F(TriangleSetup, TinyTrianglesKeepTheirFaceNormals)
{
	struct Case {
		const char* name;
		float size;
		bool instanced, moving;
	};
	const Case cases[] = {
	    {"baked, 1e-12", 1e-12f, false, false},   {"baked, 1e-16", 1e-16f, false, false},
	    {"instanced, 1e-12", 1e-12f, true, false}, {"instanced, 1e-13", 1e-13f, true, false},
	    {"moving, 1e-13", 1e-13f, true, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ShadingScene s;
		const float k = 1.0f / c.size;
		const Transform grow = transform_scale(k, k, k);
		int o;
		if (c.moving) {
			MotionTransform motion;
			motion.pre = transform_translate(0, -1, 0) * grow;
			motion.mid = grow;
			motion.post = transform_translate(0, 1, 0) * grow;
			DecompMotionTransform decomp;
			transform_motion_decompose(&decomp, &motion, &motion.mid);
			o = s.add_moving_object(decomp);
		}
		else {
			o = s.add_object(c.instanced ? grow : transform_identity(), c.instanced ? 0u : POINT_TRANSFORM_APPLIED);
		}
		/* Leaning toward -x, so that a lost normal cannot pass as the
		 * plain +z one. */
		const float3 a = A * c.size, b = make_float3(1, 0, 1) * c.size, cc = C * c.size;
		const int prim = s.add_triangle(o, a, b, cc, 0);
		const int flat = s.add_triangle(o, a, b, b * 2.0f, 0);
		KernelGlobals* kg = s.pack();
		const float scale = c.instanced ? 1.0f : c.size;
		const float3 target = make_float3(0.25f, 0.25f, 0.25f) * scale;
		Ray ray = make_ray(target + make_float3(0, 0, 3) * scale, make_float3(0, 0, -1));
		ray.time = 0.5f;
		const Intersection isect = make_hit(3.0f * scale, 0.25f, 0.25f, prim, c.instanced ? o : -1);
		auto sd = make_record();
		shader_setup_from_ray(kg, sd.get(), &isect, &ray);
		const float3 want = normalize(make_float3(-1, 0, 1));
		expect_near3(sd->geometric_normal, want);
		expect_near3(sd->shading_normal, want);
		EXPECT_TRUE(finite_record(*sd));

		const Intersection none = make_hit(3.0f * scale, 0.25f, 0.25f, flat, c.instanced ? o : -1);
		shader_setup_from_ray(kg, sd.get(), &none, &ray);
		EXPECT_EQ(sd->geometric_normal, make_float3(0, 0, 0));
	}
}

TEST_F(TriangleSetup, DegenerateInputsStayFinite)
{
	struct Case {
		const char* name;
		float3 b, c;
		float3 dir;
		float3 normal;
	};
	const Case cases[] = {
	    {"zero area", make_float3(1, 0, 0), make_float3(2, 0, 0), make_float3(0, 0, -1), make_float3(0, 0, 1)},
	    {"zero smooth normal", B, C, make_float3(0, 0, -1), make_float3(0, 0, 0)},
	    {"parallel ray", B, C, make_float3(1, 0, 0), make_float3(0, 0, 1)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ShadingScene s;
		const int o = s.add_object(transform_identity(), POINT_TRANSFORM_APPLIED);
		const int prim = s.add_triangle(o, A, c.b, c.c, 0x80000000u, c.normal, c.normal, c.normal);
		KernelGlobals* kg = s.pack();
		Ray ray = make_ray(make_float3(-1, 0.25f, 0), c.dir);
		ray.dP.dx = make_float3(0.1f, 0.1f, 0.1f);
		const Intersection isect = make_hit(1.0f, 0.3f, 0.3f, prim, -1);
		auto sd = make_record();
		shader_setup_from_ray(kg, sd.get(), &isect, &ray);
		EXPECT_TRUE(finite_record(*sd));
	}
}

/* Object transforms and motion */

TEST(ObjectMotion, TransformsAtShutterTimes)
{
	// Start: rotated 90 degrees about z and at x = -2; centre: identity
	// rotation at the origin; end: at x = +2. Uniform scale 2 throughout.
	DecompMotionTransform m;
	memset(&m, 0, sizeof(m));
	const float s = sqrtf(0.5f);
	m.mid.x = make_float4(0, 0, 0, 1);
	m.mid.y = make_float4(0, 0, 0, 2);
	m.mid.z = make_float4(0, 0, 0, 2);
	m.mid.w = make_float4(0, 0, 0, 2);
	m.pre_x = make_float4(0, 0, s, s);
	m.pre_y = make_float4(-2, 0, 0, 2);
	m.post_x = make_float4(0, 0, 0, 1);
	m.post_y = make_float4(2, 0, 0, 2);

	ShadingScene scene;
	const int o = scene.add_moving_object(m);
	KernelGlobals* kg = scene.pack();

	struct Case {
		float time;
		float3 origin_maps_to;
		float3 x_axis_maps_to;
	};
	const Case cases[] = {
	    {0.0f, make_float3(-2, 0, 0), make_float3(0, 2, 0)},
	    {0.5f, make_float3(0, 0, 0), make_float3(2, 0, 0)},
	    {1.0f, make_float3(2, 0, 0), make_float3(2, 0, 0)},
	    {0.75f, make_float3(1, 0, 0), make_float3(2, 0, 0)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.time);
		auto sd = make_record();
		sd->object_index = o;
		sd->flags = scene.object_flag[o];
		shader_setup_object_transforms(kg, sd.get(), c.time);
		expect_near3(transform_point(&sd->object_to_world, make_float3(0, 0, 0)), c.origin_maps_to);
		expect_near3(transform_direction(&sd->object_to_world, make_float3(1, 0, 0)), c.x_axis_maps_to);
		const float3 p = make_float3(0.3f, -0.7f, 1.1f);
		expect_near3(transform_point(&sd->world_to_object, transform_point(&sd->object_to_world, p)), p);
		EXPECT_EQ(sd->world_to_object.w, make_float4(0, 0, 0, 1));
	}
}

TEST(ObjectMotion, FlattenedObjectGetsFiniteInverse)
{
	DecompMotionTransform m;
	memset(&m, 0, sizeof(m));
	m.mid.x = m.pre_x = m.post_x = make_float4(0, 0, 0, 1);
	// S00 = 0: flattened along x.
	m.mid.z = make_float4(0, 0, 0, 1);
	m.mid.w = make_float4(0, 0, 0, 1);
	ShadingScene scene;
	const int o = scene.add_moving_object(m);
	KernelGlobals* kg = scene.pack();
	auto sd = make_record();
	sd->object_index = o;
	sd->flags = POINT_OBJECT_MOTION;
	shader_setup_object_transforms(kg, sd.get(), 0.5f);
	EXPECT_NEAR(sd->world_to_object.x.x, 1e8f, 1e3f);
	EXPECT_NEAR(sd->world_to_object.y.y, 1.0f, 1e-5f);
}

// A moving triangle with one motion step on each side (k = 1): the stored
// blocks hold step 0 (moved by -1 in z) and step 2 (by +1 in z), the
// normals turn from -x-ish through z to +x-ish.
TEST(MotionTriangleSetup, BlendsStepsAtShutterTimes)
{
	ShadingScene scene;
	const int o = scene.add_object(transform_identity(), POINT_TRANSFORM_APPLIED);
	const float3 A = make_float3(0, 0, 0), B = make_float3(1, 0, 0), C = make_float3(0, 1, 0);
	const float3 n = make_float3(0, 0, 2);
	const int prim = scene.add_triangle(o, A, B, C, 0x80000000u, n, n, n, PRIM_MOTION_TRIANGLE);
	const float3 dz = make_float3(0, 0, 1);
	const float3 nl = make_float3(-3, 0, 3), nr = make_float3(3, 0, 3);
	scene.set_vertex_motion(o, 1, {A - dz, B - dz, C - dz, A + dz, B + dz, C + dz}, {nl, nl, nl, nr, nr, nr});
	KernelGlobals* kg = scene.pack();

	struct Case {
		float time;
		float z;
		float3 normal;
	};
	const float h = sqrtf(0.5f);
	const Case cases[] = {
	    {0.0f, -1.0f, make_float3(-h, 0, h)},
	    {0.25f, -0.5f, normalize(make_float3(-1.5f, 0, 2.5f))},
	    {0.5f, 0.0f, make_float3(0, 0, 1)},
	    {1.0f, 1.0f, make_float3(h, 0, h)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.time);
		Ray ray = make_ray(make_float3(0.25f, 0.25f, 5.0f), make_float3(0, 0, -1), c.time);
		const Intersection isect = make_hit(5.0f - c.z, 0.25f, 0.25f, prim, -1, PRIM_MOTION_TRIANGLE);
		auto sd = make_record();
		shader_setup_from_ray(kg, sd.get(), &isect, &ray);
		expect_near3(sd->position, make_float3(0.25f, 0.25f, c.z));
		expect_near3(sd->geometric_normal, make_float3(0, 0, 1));
		// Normalised although the blended normals are not unit length.
		expect_near3(sd->shading_normal, c.normal);
		EXPECT_FLOAT_EQ(sd->time, c.time);
	}
}

/* Curves */

// Meshes of five and seven motion steps: the blocks of "motion_P" hold the
// steps other than the middle one, in step order, and a time falls between
// the two steps around it (the last pair at the shutter's end). The steps'
// heights do not lie on a line, so a step taken from the wrong block shows.
TEST(MotionTriangleSetup, FiveAndSevenStepsAtTheShutterStartMiddleAndEnd)
{
	for (int k : {2, 3}) {
		SCOPED_TRACE(::testing::Message() << 2 * k + 1 << " steps");
		ShadingScene scene;
		const int o = scene.add_object(transform_identity(), POINT_TRANSFORM_APPLIED);
		const float3 A = make_float3(0, 0, 0), B = make_float3(1, 0, 0), C = make_float3(0, 1, 0);
		const int prim = scene.add_triangle(o, A, B, C, 0, {}, {}, {}, PRIM_MOTION_TRIANGLE);
		auto height = [&](int j) { return j == k ? 0.0f : (float)(j - k) + 0.1f * (float)(j * j); };
		std::vector<float3> blocks;
		for (int j = 0; j <= 2 * k; j++) {
			if (j == k) continue;
			const float3 dz = make_float3(0, 0, height(j));
			blocks.insert(blocks.end(), {A + dz, B + dz, C + dz});
		}
		scene.set_vertex_motion(o, k, blocks, {});
		KernelGlobals* kg = scene.pack();
		const float m = 2.0f * (float)k;
		for (float t : {0.0f, 0.3f, 0.5f, 0.9f, 1.0f}) {
			SCOPED_TRACE(t);
			const int step = std::min((int)(t * m), 2 * k - 1);
			const float f = t * m - (float)step;
			const float z = (1.0f - f) * height(step) + f * height(step + 1);
			Ray ray = make_ray(make_float3(0.25f, 0.25f, 5.0f), make_float3(0, 0, -1), t);
			const Intersection isect = make_hit(5.0f - z, 0.25f, 0.25f, prim, -1, PRIM_MOTION_TRIANGLE);
			auto sd = make_record();
			shader_setup_from_ray(kg, sd.get(), &isect, &ray);
			expect_near3(sd->position, make_float3(0.25f, 0.25f, z), 1e-4f);
			expect_near3(sd->geometric_normal, make_float3(0, 0, 1));
		}
	}
}

TEST(CurveSetup, StraightThickSegment)
{
	ShadingScene scene;
	const int o = scene.add_object(transform_identity(), POINT_TRANSFORM_APPLIED);
	const int prim = scene.add_curve(o, {make_float4(0, 0, 0, 0.5f), make_float4(0, 0, 4, 0.5f),
	                                     make_float4(0, 0, 8, 0.5f)},
	                                 7);
	scene.set_shader_flags(7, 0);
	KernelGlobals* kg = scene.pack();

	struct Case {
		int segment;
		float z;
		float u;
	};
	const Case cases[] = {{0, 0.0f, 0.0f}, {0, 1.0f, 0.25f}, {1, 6.0f, 0.5f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.z);
		// A ray along -x meets the tube of radius 0.5 at x = 0.5.
		Ray ray = make_ray(make_float3(3.0f, 0, c.z), make_float3(-1, 0, 0));
		const Intersection isect =
		    make_hit(2.5f, 0.0f, 0.0f, prim, -1, (int)prim_curve_type(PRIM_CURVE, c.segment));
		auto sd = make_record();
		shader_setup_from_ray(kg, sd.get(), &isect, &ray);
		EXPECT_EQ(sd->shader_word, 7);
		EXPECT_EQ(sd->prim_kind >> 16, c.segment);
		EXPECT_NEAR(sd->param_u, c.u, kEps);
		EXPECT_EQ(sd->param_v, 0.0f);
		expect_near3(sd->position, make_float3(0.5f, 0, c.z));
		expect_near3(sd->geometric_normal, make_float3(1, 0, 0));
		expect_near3(sd->dpos_du, make_float3(0, 0, 1));
		expect_near3(sd->dpos_dv, cross(make_float3(0, 0, 1), make_float3(1, 0, 0)));
	}
}

TEST(CurveSetup, ThickNormalIsUnitOffTheSurface)
{
	// The traversal widens thin curves, so hits lie off the stored radius:
	// the normal must still be unit length.
	ShadingScene scene;
	const int o = scene.add_object(transform_identity(), POINT_TRANSFORM_APPLIED);
	const int prim = scene.add_curve(o, {make_float4(0, 0, 0, 0.01f), make_float4(0, 0, 4, 0.01f)}, 0);
	KernelGlobals* kg = scene.pack();
	Ray ray = make_ray(make_float3(3.0f, 0, 1.0f), make_float3(-1, 0, 0));
	const Intersection isect = make_hit(2.5f, 0.0f, 0.0f, prim, -1, PRIM_CURVE);
	auto sd = make_record();
	shader_setup_from_ray(kg, sd.get(), &isect, &ray);
	expect_near3(sd->geometric_normal, make_float3(1, 0, 0));
}

TEST(CurveSetup, SplineAndRibbons)
{
	ShadingScene scene;
	const int o = scene.add_object(transform_identity(), POINT_TRANSFORM_APPLIED);
	const float4 keys[] = {make_float4(0, 0, 0, 0.1f), make_float4(1, 0, 1, 0.1f), make_float4(2, 0, 1, 0.1f),
	                       make_float4(3, 0, 3, 0.1f)};
	const int prim = scene.add_curve(o, {keys[0], keys[1], keys[2], keys[3]}, 0);
	KernelGlobals* kg = scene.pack();
	const float3 P0 = make_float3(0, 0, 0), P1 = make_float3(1, 0, 1), P2 = make_float3(2, 0, 1);

	// Spline at s = 0 of the middle segment: the tangent runs along the
	// chord from the previous to the next key.
	kg->data.curve.curveflags = CURVEFLAG_SPLINE | CURVEFLAG_SPLINE_RIBBON;
	Ray ray = make_ray(make_float3(1, -3, 1), make_float3(0, 1, 0));
	Intersection isect = make_hit(3.0f, 0.0f, 0.0f, prim, -1, (int)prim_curve_type(PRIM_CURVE, 1));
	auto sd = make_record();
	shader_setup_from_ray(kg, sd.get(), &isect, &ray);
	expect_near3(sd->dpos_du, normalize(P2 - P0));
	// A ribbon faces the ray and is perpendicular to the tangent.
	EXPECT_NEAR(dot(sd->geometric_normal, sd->dpos_du), 0.0f, kEps);
	expect_near3(sd->geometric_normal, make_float3(0, -1, 0));

	// The first segment repeats its first key as the preceding one.
	isect = make_hit(3.0f, 0.0f, 0.0f, prim, -1, (int)prim_curve_type(PRIM_CURVE, 0));
	ray = make_ray(make_float3(0, -3, 0), make_float3(0, 1, 0));
	shader_setup_from_ray(kg, sd.get(), &isect, &ray);
	expect_near3(sd->dpos_du, normalize(P1 - P0));

	// A straight ribbon: normal in the plane of tangent and ray, facing it.
	kg->data.curve.curveflags = CURVEFLAG_LINE_RIBBON;
	ray = make_ray(make_float3(0.5f, -3, -2.5f), normalize(make_float3(0, 1, 1)));
	isect = make_hit(3.0f * sqrtf(2.0f), 0.0f, 0.0f, prim, -1, PRIM_CURVE);
	shader_setup_from_ray(kg, sd.get(), &isect, &ray);
	EXPECT_NEAR(dot(sd->geometric_normal, sd->dpos_du), 0.0f, kEps);
	EXPECT_LT(dot(sd->geometric_normal, ray.D), 0.0f);
	EXPECT_NEAR(dot(sd->geometric_normal, cross(sd->dpos_du, ray.D)), 0.0f, kEps);
}

TEST(CurveSetup, SplineTubesOfTwoInstancedObjects)
{
	// Two hairs of their own shaders on two objects placed apart: each hit
	// must read its own curve's keys and go through its own object's
	// transform. Keys evenly spaced on a line make the spline the line
	// itself, so point, normal and tangent have worked values.
	ShadingScene scene;
	const int oa = scene.add_object(transform_translate(10, 0, 0));
	const int ob = scene.add_object(transform_translate(0, 20, 0) * transform_scale(1, 1, 2));
	const int pa = scene.add_curve(oa,
	                               {make_float4(0, 0, 0, 0.5f), make_float4(0, 0, 1, 0.5f), make_float4(0, 0, 2, 0.5f),
	                                make_float4(0, 0, 3, 0.5f)},
	                               3);
	// The second hair bends: its last segment runs along +x.
	const int pb = scene.add_curve(ob,
	                               {make_float4(0, 0, 0, 0.25f), make_float4(0, 0, 1, 0.25f), make_float4(1, 0, 1, 0.25f)},
	                               5);
	scene.set_shader_flags(5, 0);
	KernelGlobals* kg = scene.pack();
	kg->data.curve.curveflags = CURVEFLAG_SPLINE;

	struct Case {
		const char* name;
		int prim, object, segment;
		float s;
		float3 origin;  // world space, ray along -y
		float t;
		int shader;
		float3 position, normal, tangent;  // world space
	};
	const Case cases[] = {
	    // Middle segment of the straight hair, at its keys: the tube's
	    // surface faces the ray, the tangent runs along z.
	    {"a s=0", pa, oa, 1, 0.0f, make_float3(10, 3, 1), 2.5f, 3, make_float3(10, 0.5f, 1), make_float3(0, 1, 0),
	     make_float3(0, 0, 1)},
	    {"a s=1", pa, oa, 1, 1.0f, make_float3(10, 3, 2), 2.5f, 3, make_float3(10, 0.5f, 2), make_float3(0, 1, 0),
	     make_float3(0, 0, 1)},
	    // Last segment of the bent hair at s = 1: the last key stands in for
	    // the following one, so the tangent runs along P1 - P0 (+x); the
	    // object's z scale leaves a tangent along x unchanged.
	    {"b last s=1", pb, ob, 1, 1.0f, make_float3(1, 23, 2), 2.75f, 5, make_float3(1, 20.25f, 2),
	     make_float3(0, 1, 0), make_float3(1, 0, 0)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Ray ray = make_ray(c.origin, make_float3(0, -1, 0));
		const Intersection isect =
		    make_hit(c.t, c.s, 0.0f, c.prim, c.object, (int)prim_curve_type(PRIM_CURVE, c.segment));
		auto sd = make_record();
		shader_setup_from_ray(kg, sd.get(), &isect, &ray);
		EXPECT_EQ(sd->object_index, c.object);
		EXPECT_EQ(sd->shader_word, c.shader);
		EXPECT_FLOAT_EQ(sd->param_u, c.s);
		EXPECT_EQ(sd->param_v, 0.0f);
		expect_near3(sd->position, c.position);
		expect_near3(sd->geometric_normal, c.normal);
		expect_near3(sd->shading_normal, c.normal);
		expect_near3(normalize(sd->dpos_du), c.tangent);
		EXPECT_TRUE(finite_record(*sd));
	}
}

TEST(CurveSetup, SegmentNumbersPastHalfTheFieldReadTheirOwnKeys)
{
	// The segment number fills the top sixteen bits of the hit's kind, so
	// from segment 32768 on the word is negative as a signed value. A long
	// strand hit there must still be shaded from its own keys, not from the
	// hair stored before it.
	ShadingScene scene;
	const int o = scene.add_object(transform_identity(), POINT_TRANSFORM_APPLIED);
	const int n = 32770;
	std::vector<float4> before, strand;
	for (int i = 0; i < 32768; i++) before.push_back(make_float4(100, 0, (float)i, 0.25f));
	for (int i = 0; i < n; i++) strand.push_back(make_float4(0, 0, (float)i, 0.5f));
	scene.add_curve(o, before, 2);
	const int prim = scene.add_curve(o, strand, 7);
	scene.set_shader_flags(7, 0);
	KernelGlobals* kg = scene.pack();

	struct Case {
		const char* name;
		int flags;
		float z, u;
	};
	const Case cases[] = {
	    {"straight", 0, 32768.25f, 0.25f},
	    {"spline", CURVEFLAG_SPLINE, 32768.0f, 0.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		kg->data.curve.curveflags = c.flags;
		Ray ray = make_ray(make_float3(3.0f, 0, c.z), make_float3(-1, 0, 0));
		const Intersection isect = make_hit(2.5f, c.u, 0.0f, prim, -1, (int)prim_curve_type(PRIM_CURVE, 32768));
		auto sd = make_record();
		shader_setup_from_ray(kg, sd.get(), &isect, &ray);
		EXPECT_EQ(sd->shader_word, 7);
		EXPECT_NEAR(sd->param_u, c.u, kEps);
		expect_near3(sd->position, make_float3(0.5f, 0, c.z));
		expect_near3(sd->geometric_normal, make_float3(1, 0, 0));
		expect_near3(sd->dpos_du, make_float3(0, 0, 1));
	}
}

TEST(CurveSetup, ZeroLengthSegmentStaysFinite)
{
	ShadingScene scene;
	const int o = scene.add_object(transform_identity(), POINT_TRANSFORM_APPLIED);
	const int prim = scene.add_curve(o, {make_float4(0, 0, 0, 0.5f), make_float4(0, 0, 0, 0.5f)}, 0);
	KernelGlobals* kg = scene.pack();
	Ray ray = make_ray(make_float3(3.0f, 0, 0), make_float3(-1, 0, 0));
	const Intersection isect = make_hit(2.5f, 0.0f, 0.0f, prim, -1, PRIM_CURVE);
	auto sd = make_record();
	shader_setup_from_ray(kg, sd.get(), &isect, &ray);
	EXPECT_TRUE(finite_record(*sd));
}

/* Sample, background and volume points */

TEST(SampleSetup, ComplementedObjectMeansWorldSpaceMesh)
{
	ShadingScene scene;
	const int o = scene.add_object(transform_scale(1, 1, 4), POINT_TRANSFORM_APPLIED);
	const int prim = scene.add_triangle(o, make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0),
	                                    0x80000001u, make_float3(1, 0, 1), make_float3(1, 0, 1),
	                                    make_float3(1, 0, 1));
	scene.set_shader_flags(1, POINT_HAS_BUMP);
	KernelGlobals* kg = scene.pack();

	struct Case {
		const char* name;
		int object;
		float3 normal;
	};
	const float h = sqrtf(0.5f);
	const Case cases[] = {
	    {"applied transform", ~o, make_float3(h, 0, h)},
	    // Instanced: the object-space normal goes through the transform.
	    {"instanced", o, normalize(make_float3(1, 0, 0.25f))},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto sd = make_record();
		shader_setup_from_sample(kg, sd.get(), make_float3(0.2f, 0.2f, 0), make_float3(0, 0, 1),
		                         make_float3(0, 0, 1), (int)0x80000001u, c.object, scene.prim_index[prim], 0.3f,
		                         0.3f, 2.0f, 0.5f);
		EXPECT_EQ(sd->object_index, o);
		EXPECT_EQ(sd->prim_kind, PRIM_TRIANGLE);
		EXPECT_EQ(sd->flags, (uint)(POINT_HAS_BUMP | POINT_TRANSFORM_APPLIED));
		expect_near3(sd->shading_normal, c.normal);
		expect_near3(sd->geometric_normal, make_float3(0, 0, 1));
		EXPECT_EQ(sd->position_dif.dx, make_float3(0, 0, 0));
		EXPECT_EQ(sd->u_dif.dy, 0.0f);
	}

	// Seen from below: flipped. Without a triangle: never flipped.
	auto sd = make_record();
	shader_setup_from_sample(kg, sd.get(), make_float3(0, 0, 0), make_float3(0, 0, 1), make_float3(0, 0, -1), 1, ~o,
	                         0, 0.3f, 0.3f, 1.0f, 0.5f);
	EXPECT_TRUE(sd->flags & POINT_BACKFACING);
	expect_near3(sd->geometric_normal, make_float3(0, 0, -1));
	shader_setup_from_sample(kg, sd.get(), make_float3(0, 0, 0), make_float3(0, 0, 1), make_float3(0, 0, -1), 1, -1,
	                         -1, 0.0f, 0.0f, 1.0f, 0.5f);
	EXPECT_FALSE(sd->flags & POINT_BACKFACING);
	EXPECT_EQ(sd->prim_kind, PRIM_EMPTY);
	EXPECT_EQ(sd->dpos_du, make_float3(0, 0, 0));
}

TEST(BackgroundSetup, FromRayAndFromLight)
{
	ShadingScene scene;
	scene.set_shader_flags(2, POINT_USE_MIS);
	KernelGlobals* kg = scene.pack();
	kg->data.background.surface_shader = 2;

	Ray camera = make_ray(make_float3(1, 2, 3), make_float3(0, 1, 0), 0.25f);
	camera.dP.dx = make_float3(0.5f, 0, 0);
	camera.dD.dx = make_float3(0.01f, 0, 0);
	auto sd = make_record();
	setup_background_point(kg, sd.get(), camera.D, camera.dD, camera.time, &camera);
	EXPECT_EQ(sd->position, camera.D);
	EXPECT_EQ(sd->view_dir, -camera.D);
	EXPECT_EQ(sd->geometric_normal, -camera.D);
	EXPECT_EQ(sd->shader_word, 2);
	EXPECT_EQ(sd->flags, (uint)POINT_USE_MIS);
	EXPECT_EQ(sd->object_index, -1);
	EXPECT_EQ(sd->prim_index, -1);
	EXPECT_EQ(sd->hit_distance, 0.0f);
	EXPECT_EQ(sd->param_u, 0.0f);
	EXPECT_EQ(sd->dpos_du, make_float3(0, 0, 0));
	EXPECT_EQ(sd->position_dif.dx, camera.dD.dx);
	EXPECT_EQ(sd->view_dir_dif.dx, -camera.dD.dx);
	EXPECT_EQ(sd->u_dif.dx, 0.0f);
	EXPECT_EQ(sd->ray_origin, camera.P);
	EXPECT_EQ(sd->ray_origin_dif.dx, camera.dP.dx);
	EXPECT_FLOAT_EQ(sd->time, 0.25f);

	// Without a source ray the origin is left alone.
	auto light = make_record();
	const float3 pattern = light->ray_origin;
	setup_background_point(kg, light.get(), make_float3(0, 0, 1), camera.dD, 0.5f, nullptr);
	EXPECT_EQ(memcmp(&light->ray_origin, &pattern, sizeof(float3)), 0);
}

TEST(VolumeSetup, FootprintAtTheFarEnd)
{
	ShadingScene scene;
	KernelGlobals* kg = scene.pack();
	Ray ray = make_ray(make_float3(1, 1, 1), make_float3(0, 0, 1), 0.75f);
	ray.t = 10.0f;
	ray.dP.dx = make_float3(0.1f, 0, 0);
	ray.dP.dy = make_float3(0, 0.2f, 0);
	ray.dD.dx = make_float3(0.01f, 0, 0);
	ray.dD.dy = make_float3(0, 0.03f, 0);
	auto sd = make_record();
	setup_volume_point(kg, sd.get(), &ray);
	EXPECT_EQ(sd->position, ray.P);
	EXPECT_EQ(sd->shading_normal, -ray.D);
	EXPECT_EQ(sd->shader_word, -1);
	EXPECT_EQ(sd->flags, 0u);
	EXPECT_EQ(sd->prim_kind, PRIM_EMPTY);
	EXPECT_EQ(sd->object_index, -1);
	expect_near3(sd->dpos_du, make_float3(0.2f, 0, 0));
	expect_near3(sd->dpos_dv, make_float3(0, 0.5f, 0));
	EXPECT_EQ(sd->position_dif.dy, ray.dD.dy);
	EXPECT_EQ(sd->view_dir_dif.dy, -ray.dD.dy);
	EXPECT_EQ(sd->ray_origin, ray.P);
	EXPECT_EQ(sd->ray_origin_dif.dy, ray.dP.dy);
}

}  // namespace
}  // namespace zav
