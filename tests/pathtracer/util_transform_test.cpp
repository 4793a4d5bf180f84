// Value types, boxes, transforms, motion decomposition and inverted CDFs.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "util/util_boundbox.h"
#include "util/util_math_cdf.h"
#include "util/util_transform.h"

namespace zav {
namespace {

// The tolerance is absolute and applies to each component on its own. Quaternions are compared
// through here too, so one with all signs flipped fails although it describes the same rotation.
void ExpectRow(const float4& row, float x, float y, float z, float w, float eps = 1e-5f)
{
	EXPECT_NEAR(row.x, x, eps);
	EXPECT_NEAR(row.y, y, eps);
	EXPECT_NEAR(row.z, z, eps);
	EXPECT_NEAR(row.w, w, eps);
}

// The absolute tolerance suits matrices with entries near 1. At a scale of 1e-30 it would accept
// almost anything, which is why the extreme scales below go through ExpectAxesNear instead.
void ExpectTransformNear(const Transform& a, const Transform& b, float eps = 1e-4f)
{
	for (int i = 0; i < 4; i++) ExpectRow(a[i], b[i].x, b[i].y, b[i].z, b[i].w, eps);
}

TEST(PtBoundBoxTest, EmptyGrowValidAndAreas)
{
	// The empty box is inverted, min at FLT_MAX and max at -FLT_MAX, so the first grow replaces
	// both corners without a special case. Its area must read 0, not a product of huge negative
	// extents.
	BoundBox b(BoundBox::empty);
	EXPECT_EQ(b.min.x, FLT_MAX);
	EXPECT_EQ(b.max.z, -FLT_MAX);
	EXPECT_FALSE(b.valid());
	EXPECT_EQ(b.area(), 0.0f);

	b.grow(make_float3(1, 2, 3));
	EXPECT_TRUE(b.valid());
	b.grow(BoundBox(make_float3(-1, 0, 0), make_float3(2, 3, 4)));
	EXPECT_EQ(b.min, make_float3(-1, 0, 0));
	EXPECT_EQ(b.max, make_float3(2, 3, 4));
	// dx 3, dy 3, dz 4: 9 + 12 + 12
	EXPECT_FLOAT_EQ(b.half_area(), 33.0f);
	EXPECT_FLOAT_EQ(b.area(), 66.0f);
	// center2 is min + max without the halving: (-1+2, 0+3, 0+4).
	EXPECT_EQ(b.center2(), make_float3(1, 3, 4));

	// Ordered corners are not enough for a valid box; an infinite extent also makes it invalid.
	BoundBox inf(make_float3(0, 0, 0), make_float3(INFINITY, 1, 1));
	EXPECT_FALSE(inf.valid());
}

TEST(PtTransformTest, InverseOfScaleAndTranslation)
{
	// The sixteen values go row by row, with the translation last in each row. Here x' = 2x + 1,
	// so the inverse is x = 0.5x' - 0.5; y' = 3y + 2 gives 1/3 and -2/3 in the same way.
	Transform t = make_transform(2, 0, 0, 1, 0, 3, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1);
	Transform inv = transform_inverse(t);
	ExpectRow(inv.x, 0.5f, 0, 0, -0.5f);
	ExpectRow(inv.y, 0, 1.0f / 3.0f, 0, -2.0f / 3.0f);
	ExpectRow(inv.z, 0, 0, 0.25f, -0.75f);
	ExpectRow(inv.w, 0, 0, 0, 1);
	ExpectTransformNear(t * inv, transform_identity());
}

TEST(PtTransformTest, InverseNeedsPivotingAndSurvivesSingularMatrices)
{
	// A zero on the diagonal needs a row swap.
	Transform swap = make_transform(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
	ExpectTransformNear(transform_inverse(swap), swap);

	// A matrix that can't be inverted gives exactly the identity, so callers get finite values and
	// no error signal. A NaN entry, below, ends the same way.
	Transform zero = make_transform(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(transform_inverse(zero), transform_identity());

	Transform nan = transform_identity();
	nan.x.x = NAN;
	EXPECT_EQ(transform_inverse(nan), transform_identity());
}

TEST(PtTransformTest, PointsDirectionsAndProjection)
{
	// The right-hand factor is applied first: (1,1,1) scales to (2,2,2) and then moves to (3,4,5).
	// A direction skips the translation.
	Transform t = transform_translate(1, 2, 3) * transform_scale(2, 2, 2);
	EXPECT_EQ(transform_point(&t, make_float3(1, 1, 1)), make_float3(3, 4, 5));
	EXPECT_EQ(transform_direction(&t, make_float3(1, 1, 1)), make_float3(2, 2, 2));

	Transform p = transform_identity();
	p.w = make_float4(0, 0, 1, 0);  // w = z
	EXPECT_EQ(transform_perspective(&p, make_float3(2, 4, 2)), make_float3(1, 2, 1));
	// With z = 0 the divisor w is 0, and the result is the zero vector instead of infinities or
	// NaN.
	EXPECT_EQ(transform_perspective(&p, make_float3(2, 4, 0)), make_float3(0, 0, 0));
}

TEST(PtTransformTest, ViewplaneMapsToUnitSquare)
{
	BoundBox2D vp;
	vp.left = -2;
	vp.right = 2;
	vp.bottom = -1;
	vp.top = 1;
	// The mapping is x' = (x + 2) / 4 and y' = (y + 1) / 2, so the lower left corner lands on 0
	// and the upper right on 1.
	Transform t = transform_from_viewplane(vp);
	EXPECT_EQ(transform_point(&t, make_float3(-2, -1, 0)), make_float3(0, 0, 0));
	EXPECT_EQ(transform_point(&t, make_float3(2, 1, 0)), make_float3(1, 1, 0));
}

TEST(PtTransformTest, RotationToQuaternion)
{
	// The quaternion is (axis * sin(angle/2), cos(angle/2)), up to sign. For -2.8 that formula
	// gives z = -0.98545 and w = 0.16997; the table expects the negated form, which is the same
	// rotation. The half turn has w = 0, so a conversion that divides by w would break there.
	struct {
		float angle;
		float3 axis;
		float4 quat;
	} cases[] = {
	    {0.5f, make_float3(0, 0, 1), make_float4(0, 0, 0.2474f, 0.96891f)},
	    {-2.8f, make_float3(0, 0, 1), make_float4(0, 0, 0.98545f, -0.16997f)},
	    {0.0f, make_float3(1, 0, 0), make_float4(0, 0, 0, 1)},
	    {3.14159265f, make_float3(1, 0, 0), make_float4(1, 0, 0, 0)},
	};
	for (const auto& c : cases) {
		float4 q = transform_to_quat(transform_rotate(c.angle, c.axis));
		ExpectRow(q, c.quat.x, c.quat.y, c.quat.z, c.quat.w, 1e-4f);
		// The quaternion turns back into the same rotation.
		ExpectTransformNear(transform_quat(q), transform_rotate(c.angle, c.axis));
	}
}

TEST(PtTransformTest, MotionDecomposeWorkedValue)
{
	Transform tfm = transform_translate(1, 2, 3) * transform_rotate(0.5f, make_float3(0, 0, 1)) *
	                transform_scale(2, 3, 4);
	MotionTransform motion = {tfm, tfm, tfm};
	DecompMotionTransform d;
	transform_motion_decompose(&d, &motion, &tfm);
	// The decomposed form packs the rotation quaternion in x, the translation in y.xyz, and the
	// nine entries of the remaining 3x3 from y.w through z to w. The scales 2, 3 and 4 are its
	// diagonal, entries one, five and nine, so they land in y.w, z.w and w.w.
	ExpectRow(d.mid.x, 0, 0, 0.2474f, 0.96891f, 1e-4f);
	ExpectRow(d.mid.y, 1, 2, 3, 2, 1e-4f);
	ExpectRow(d.mid.z, 0, 0, 0, 3, 1e-4f);
	ExpectRow(d.mid.w, 0, 0, 0, 4, 1e-4f);
	ExpectRow(d.pre_y, 1, 2, 3, 2, 1e-4f);

	// Interpolating a still motion gives the transform back at any time.
	for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
		Transform back;
		transform_motion_interpolate(&back, &d, t);
		ExpectTransformNear(back, tfm);
	}
}

TEST(PtTransformTest, MotionInterpolationBlendsHalves)
{
	MotionTransform motion;
	motion.pre = transform_translate(0, 0, 0);
	Transform mid = transform_translate(2, 0, 0) * transform_rotate(0.4f, make_float3(0, 0, 1));
	motion.mid = mid;
	motion.post = transform_translate(4, 0, 0) * transform_rotate(0.8f, make_float3(0, 0, 1));
	DecompMotionTransform d;
	transform_motion_decompose(&d, &motion, &mid);

	Transform t;
	// The keys sit at times 0, 0.5 and 1, so 0.25 blends pre and mid equally: translation (0 + 2)
	// / 2 = 1 and angle (0 + 0.4) / 2 = 0.2.
	transform_motion_interpolate(&t, &d, 0.25f);  // halfway between pre and mid
	ExpectTransformNear(t, transform_translate(1, 0, 0) * transform_rotate(0.2f, make_float3(0, 0, 1)), 1e-3f);
	transform_motion_interpolate(&t, &d, 1.0f);
	ExpectTransformNear(t, motion.post, 1e-4f);

	// The quaternions are made to turn the short way.
	MotionTransform flip;
	// From 3.0 to -2.9 the short way is about 0.38 radians across the half turn, not 5.9 back
	// through zero. Quaternions taken straight from the half angles have a dot product near -0.98
	// there, so one must change sign before blending.
	flip.pre = transform_rotate(0.1f, make_float3(0, 0, 1));
	flip.mid = transform_rotate(3.0f, make_float3(0, 0, 1));
	flip.post = transform_rotate(-2.9f, make_float3(0, 0, 1));
	transform_motion_decompose(&d, &flip, &flip.mid);
	EXPECT_GE(dot(d.mid.x, d.post_x), 0.0f);
	EXPECT_GE(dot(d.pre_x, d.mid.x), 0.0f);
}

TEST(PtTransformTest, DecomposeHandlesMirroring)
{
	// The determinant is negative, and a quaternion can't hold a reflection. The mirroring has to
	// survive in the 3x3 part for the round trip to give the transform back.
	Transform tfm = transform_scale(-1, 2, 3);
	MotionTransform motion = {tfm, tfm, tfm};
	DecompMotionTransform d;
	transform_motion_decompose(&d, &motion, &tfm);
	Transform back;
	transform_motion_interpolate(&back, &d, 0.5f);
	ExpectTransformNear(back, tfm);
}

// Each axis's image (a column of the 3x3) and the translation of a against
// b, relative to the size of b's column: an axis scaled by 1e30 and one
// scaled by 1e-30 are both compared in their own units.
void ExpectAxesNear(const Transform& a, const Transform& b, float rel)
{
	for (int col = 0; col < 3; col++) {
		const float3 ca = make_float3(a.x[col], a.y[col], a.z[col]);
		const float3 cb = make_float3(b.x[col], b.y[col], b.z[col]);
		const float size = len(cb);
		// For a column of size 0 the bound is 0 as well, so the difference must vanish; the
		// comparison is <= so that this case can pass.
		EXPECT_LE(len(ca - cb), rel * size) << "axis " << col << " of size " << size;
	}
	// The translation gets no tolerance: it must come back exactly at the key times.
	ExpectRow(make_float4(a.x.w, a.y.w, a.z.w, 0.0f), b.x.w, b.y.w, b.z.w, 0.0f);
}

TEST(PtTransformTest, MotionOfTransformsOfAnyScaleInterpolatesBackToThem)
{
	// Cards flattened (or stretched) across their thickness, turned, sheared
	// and mirrored: the motion through them must pass through each of them
	// at its own time, and the card's own two axes must stay exact.
	Transform shear = transform_identity();
	shear.x.y = 0.8f;
	// Turning about (1,1,0) tilts the z axis, so the tiny or huge column spreads over several rows
	// and mixes with entries near 1.
	const Transform turn = transform_rotate(0.5f, make_float3(1, 1, 0));
	struct Case {
		const char* name;
		Transform scale;
	} cases[] = {
	    {"plain", transform_identity()},
	    {"flattened to 1e-30", transform_scale(1, 1, 1e-30f)},
	    {"flattened to 1e-35", transform_scale(1, 1, 1e-35f)},
	    {"flattened to nothing", transform_scale(1, 1, 0)},
	    {"stretched to 1e30", transform_scale(1, 1, 1e30f)},
	    {"shrunk to 1e-30", transform_scale(1e-30f, 1e-30f, 1e-30f)},
	    {"grown to 1e30", transform_scale(1e30f, 1e30f, 1e30f)},
	    {"mirrored and flattened", transform_scale(-1, 2, 1e-30f)},
	    {"sheared and flattened", shear * transform_scale(1, 1, 1e-32f)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		MotionTransform motion;
		// The scale acts first, in the card's own space, so the extreme factor stays in one column
		// of the product whatever rotation follows.
		motion.pre = transform_translate(1, 0, 0) * transform_rotate(0.2f, make_float3(0, 0, 1)) * turn * c.scale;
		motion.mid = transform_rotate(0.4f, make_float3(0, 0, 1)) * turn * c.scale;
		motion.post = transform_translate(-1, 2, 0) * transform_rotate(0.6f, make_float3(0, 0, 1)) * turn * c.scale;
		DecompMotionTransform d;
		transform_motion_decompose(&d, &motion, &motion.mid);
		// A card flattened to nothing has no third axis left to read a rotation from, yet the
		// quaternion must still have unit length.
		for (const float4& q : {d.mid.x, d.pre_x, d.post_x}) EXPECT_NEAR(sqrtf(dot(q, q)), 1.0f, 1e-5f);

		// The keys refer to the transforms in motion without copying them, so motion must outlive
		// this array.
		const struct {
			float time;
			const Transform& tfm;
		} keys[] = {{0.0f, motion.pre}, {0.5f, motion.mid}, {1.0f, motion.post}};
		for (const auto& key : keys) {
			SCOPED_TRACE(key.time);
			Transform back;
			transform_motion_interpolate(&back, &d, key.time);
			ExpectAxesNear(back, key.tfm, 1e-4f);
		}
	}
}

TEST(PtCdfTest, ConstantFunctionWorkedValue)
{
	vector<float> table;
	util_cdf_inverted(256, 0.0f, 1.0f, [](float) { return 1.0f; }, false, table);
	ASSERT_EQ(table.size(), 256u);
	// Entries follow 255 * i / 65536, a little under i / 256: entry 254 is about 0.9883. The last
	// entry leaves this line, where it would be about 0.9922, and is exactly 1.
	for (int i = 0; i < 255; i++) EXPECT_NEAR(table[i], 255.0f * i / 65536.0f, 1e-5f) << i;
	EXPECT_EQ(table[255], 1.0f);
}

TEST(PtCdfTest, ZeroFunctionGivesTheUniformTable)
{
	vector<float> zero, uniform;
	// A zero function has a total of 0, which can't be normalised by division. It must act like a
	// constant, and the height 3 shows that a constant's value cancels out.
	util_cdf_inverted(256, 0.0f, 1.0f, [](float) { return 0.0f; }, false, zero);
	util_cdf_inverted(256, 0.0f, 1.0f, [](float) { return 3.0f; }, false, uniform);
	ASSERT_EQ(zero.size(), uniform.size());
	for (size_t i = 0; i < zero.size(); i++) {
		EXPECT_TRUE(std::isfinite(zero[i]));
		EXPECT_NEAR(zero[i], uniform[i], 1e-6f) << i;
	}
}

TEST(PtCdfTest, FlatStretchesStayFinite)
{
	vector<float> table;
	// Where the function is zero the cumulative sum stops rising, so interpolating between two
	// equal sums would divide by zero. The table must stay finite and, up to rounding, never
	// decrease.
	util_cdf_inverted(64, 0.0f, 1.0f, [](float x) { return (x > 0.3f && x < 0.6f) ? 0.0f : 1.0f; }, false, table);
	for (float v : table) EXPECT_TRUE(std::isfinite(v));
	for (size_t i = 1; i < table.size(); i++) EXPECT_GE(table[i], table[i - 1] - 1e-6f);
}

TEST(PtCdfTest, SymmetricTablesMirrorAndFillEvenLengths)
{
	for (int resolution : {1023, 1024}) {
		// The table is prefilled at its final size with a value no valid entry takes, so an entry
		// the fill skips shows up below.
		vector<float> table(resolution, -7.0f);
		util_cdf_inverted(resolution, -1.5f, 1.5f, [](float x) { return expf(-x * x); }, true, table);
		ASSERT_EQ((int)table.size(), resolution);
		// Both lengths give h = 511, and entries h - i and h + i must add up to 1. With 1023 the
		// pairs reach the last entry, 1022. With 1024 entry 1023 has no partner and must repeat
		// entry 1022.
		const int h = (resolution - 1) / 2;
		for (int i = 1; i <= h; i++) EXPECT_NEAR(table[h + i] - 0.5f, 0.5f - table[h - i], 1e-6f) << i;
		for (float v : table) EXPECT_NE(v, -7.0f);
		EXPECT_EQ(table[resolution - 1], table[2 * h]);
	}
}

}  // namespace
}  // namespace zav
