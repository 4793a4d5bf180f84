// Instance transforms of the ray queries: the affine inverse, the
// world-to-object transform of still and moving objects.

#include <gtest/gtest.h>

#include <cfloat>

#include "TraversalScene.h"

namespace zav {
namespace {

using testing_kernel::TestMesh;
using testing_kernel::TestObject;
using testing_kernel::TestScene;

void expect_transform_near(const Transform& a, const Transform& b, float tol)
{
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++) EXPECT_NEAR(a[r][c], b[r][c], tol) << "row " << r << " column " << c;
}

TEST(TransformFastInverseTest, InvertsAffineTransforms)
{
	struct {
		const char* source;
		Transform tfm;
	} cases[] = {
	    {"translation", transform_translate(1, -2, 3)},
	    {"scale by 2", transform_scale(2, 2, 2)},
	    {"rotation and translation", transform_translate(4, 5, 6) * transform_rotate(0.7f, make_float3(1, 2, 3))},
	    {"shear and uneven scale", make_transform(1, 0.5f, 0, 1, 0, 3, 0.25f, 2, 0, 0, 0.5f, 3, 0, 0, 0, 1)},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.source);
		const Transform inv = transform_fast_inverse(c.tfm);
		expect_transform_near(transform_identity(), inv * c.tfm, 1e-5f);
		expect_transform_near(transform_inverse(c.tfm), inv, 1e-5f);
	}
}

TEST(TransformFastInverseTest, SingularMatrices)
{
	/* Nudging the diagonal rescues a zero matrix... */
	const Transform zero = make_transform(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
	EXPECT_NEAR(1e8f, transform_fast_inverse(zero).x.x, 1e3f);
	/* ...but not one whose nudge is lost in rounding: the 3x3 part is 0. */
	const Transform flat = make_transform(1, 1, 0, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
	const Transform inv = transform_fast_inverse(flat);
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 4; c++) EXPECT_EQ(0.0f, inv[r][c]);
}

// The determinant of a uniform scale is its cube, which leaves the float range
// long before the inverse does: still and moving objects that large or that
// small are inverted all the same, and the moving one is found by its rays.
TEST(TransformFastInverseTest, HugeAndTinyScales)
{
	const float scales[] = {1e13f, 1e15f, 3e18f, 1e-14f, 1e-16f};
	for (float s : scales) {
		SCOPED_TRACE(s);
		const Transform tfm =
		    transform_translate(5.0f * s, -2.0f * s, 3.0f * s) * transform_rotate(0.6f, make_float3(1, 1, 0)) *
		    transform_scale(s, s, s);
		const Transform inv = transform_fast_inverse(tfm);
		expect_transform_near(transform_identity(), inv * tfm, 1e-4f);
		const float3 p = transform_point(&inv, transform_point(&tfm, make_float3(0.25f, -1.0f, 2.0f)));
		EXPECT_NEAR(p.x, 0.25f, 1e-4f);
		EXPECT_NEAR(p.y, -1.0f, 1e-4f);
		EXPECT_NEAR(p.z, 2.0f, 1e-4f);
	}

	/* Two instances of one triangle, a still one of plain size and a moving
	 * one scaled by 1e14: the moving one's inverse at the start, middle and
	 * end of the shutter. */
	TestScene scene;
	TestMesh m;
	m.verts = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0)};
	m.tris = {{{0, 1, 2}}};
	scene.meshes.push_back(m);
	TestObject still;
	still.instanced = true;
	still.tfm = transform_translate(0, 0, -3);
	scene.objects.push_back(still);
	const float huge = 1e14f;
	MotionTransform motion;
	motion.pre = transform_translate(-huge, 0, 0) * transform_scale(huge, huge, huge);
	motion.mid = transform_scale(huge, huge, huge);
	motion.post = transform_translate(0, huge, 0) * transform_rotate(0.4f, make_float3(0, 0, 1)) *
	              transform_scale(huge, huge, huge);
	TestObject moving;
	moving.instanced = true;
	moving.moving = true;
	transform_motion_decompose(&moving.motion, &motion, &motion.mid);
	scene.objects.push_back(moving);
	KernelGlobals* kg = scene.pack(false, true, false, true);
	struct {
		float time;
		Transform expected;
	} times[] = {{0.0f, motion.pre}, {0.5f, motion.mid}, {1.0f, motion.post}};
	for (const auto& c : times) {
		SCOPED_TRACE(c.time);
		const Transform inv = object_inverse_transform(kg, 1, c.time);
		expect_transform_near(transform_identity(), inv * c.expected, 1e-3f);
	}
	expect_transform_near(transform_inverse(still.tfm), object_inverse_transform(kg, 0, 0.0f), 1e-6f);
}

TEST(ObjectInverseTransformTest, StillAndMovingObjects)
{
	TestScene scene;
	TestMesh m;
	m.verts = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0)};
	m.tris = {{{0, 1, 2}}};
	scene.meshes.push_back(m);

	TestObject still;
	still.instanced = true;
	still.tfm = transform_translate(1, 2, 3) * transform_scale(2, 2, 2);
	scene.objects.push_back(still);

	MotionTransform motion;
	/* Only rotation and translation move; the scale is the middle's. */
	const float3 axis = make_float3(0, 0, 1);
	motion.pre = transform_translate(-1, 0, 0) * transform_rotate(0.2f, axis) * transform_scale(2, 2, 2);
	motion.mid = transform_rotate(0.5f, axis) * transform_scale(2, 2, 2);
	motion.post = transform_translate(0, 4, 0) * transform_rotate(0.8f, axis) * transform_scale(2, 2, 2);
	TestObject moving;
	moving.instanced = true;
	moving.moving = true;
	transform_motion_decompose(&moving.motion, &motion, &motion.mid);
	scene.objects.push_back(moving);
	KernelGlobals* kg = scene.pack(false, true, false, true);

	expect_transform_near(transform_inverse(still.tfm), object_inverse_transform(kg, 0, 0.3f), 1e-5f);
	expect_transform_near(transform_inverse(still.tfm), object_fetch_inverse_transform(kg, 0), 1e-6f);

	struct {
		float time;
		Transform expected;
	} times[] = {{0.0f, motion.pre}, {0.5f, motion.mid}, {1.0f, motion.post}, {FLT_MAX, motion.mid}};
	for (const auto& c : times) {
		SCOPED_TRACE(c.time);
		expect_transform_near(transform_inverse(c.expected), object_inverse_transform(kg, 1, c.time), 1e-4f);
	}
}

}  // namespace
}  // namespace zav
