// Primitive attributes: finding an attribute in the object's map and
// interpolating it over triangles and curve segments with derivatives.

#include <gtest/gtest.h>

#include <vector>

#include "ShadingFixture.h"
#include "kernel/kernel_attribute.h"

namespace zav {
namespace {

using namespace testing_kernel;

struct AttributeScene {
	ShadingScene scene;
	KernelGlobals* kg = nullptr;
	std::unique_ptr<ShaderData> sd = make_record();
	int object = 0, tri = 0, curve = 0;

	AttributeScene()
	{
		object = scene.add_object(transform_identity());
		tri = scene.add_triangle(object, make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0), 0);
		curve = scene.add_curve(object, {make_float4(0, 0, 0, 0.1f), make_float4(1, 0, 0, 0.1f)}, 0);
		/* Triangle column: id 20 per vertex (float3), id 21 byte corners,
		 * id 22 per face (float); curve column: id 30 per key (float). */
		uint4* map = &scene.attributes_map[(size_t)object * scene.attribute_map_stride];
		map[0] = make_uint4(20, ATTR_ELEMENT_VERTEX, 0, 1);
		map[1] = make_uint4(30, ATTR_ELEMENT_CURVE_KEY, 1, 0);
		map[2] = make_uint4(21, ATTR_ELEMENT_CORNER_BYTE, 0, 1);
		map[3] = make_uint4(0, 0, 0, 0);
		scene.attributes_float3 = {make_float4(1, 0, 0, 0), make_float4(0, 2, 0, 0), make_float4(0, 0, 4, 0)};
		floats = {9.0f, 3.0f, 5.0f};
		bytes = {make_uchar4(255, 128, 0, 7), make_uchar4(0, 0, 0, 0), make_uchar4(0, 0, 0, 0)};
		kg = scene.pack();
		kernel_tex_copy(kg, "__attributes_float", (uint64_t)(uintptr_t)floats.data(), floats.size(), 0, 0);
		kernel_tex_copy(kg, "__attributes_uchar4", (uint64_t)(uintptr_t)bytes.data(), bytes.size(), 0, 0);
		sd->object_index = object;
		sd->u_dif.dx = 0.5f;
		sd->u_dif.dy = 0.25f;
		sd->v_dif.dx = 0.125f;
		sd->v_dif.dy = 1.0f;
	}
	void on_triangle(float u, float v)
	{
		sd->prim_kind = PRIM_TRIANGLE;
		sd->prim_index = (int)scene.prim_index[(size_t)tri];
		sd->param_u = u;
		sd->param_v = v;
	}
	std::vector<float> floats;
	std::vector<uchar4> bytes;
};

TEST(PrimitiveAttributes, VertexCornerAndFace)
{
	AttributeScene s;
	s.on_triangle(1, 0);
	int offset, type;
	ASSERT_EQ(ATTR_ELEMENT_VERTEX, find_attribute(s.kg, s.sd.get(), 20, &offset, &type));
	EXPECT_EQ(1, type);
	float3 dx, dy;
	const float3 v = primitive_attribute_float3(s.kg, s.sd.get(), ATTR_ELEMENT_VERTEX, offset, &dx, &dy);
	EXPECT_EQ(1.0f, v.x); /* vertex 0's value at u = 1 */
	const float3 f0 = make_float3(1, 0, 0), f1 = make_float3(0, 2, 0), f2 = make_float3(0, 0, 4);
	const float3 want_dx = 0.5f * (f0 - f2) + 0.125f * (f1 - f2);
	EXPECT_FLOAT_EQ(want_dx.x, dx.x);
	EXPECT_FLOAT_EQ(want_dx.y, dx.y);
	EXPECT_FLOAT_EQ(want_dx.z, dx.z);
	/* Byte corners: (255, 128, 0, 7) reads (1, 0.50196, 0); the float read
	 * of the same kind is 0. */
	ASSERT_EQ(ATTR_ELEMENT_CORNER_BYTE, find_attribute(s.kg, s.sd.get(), 21, &offset, nullptr));
	const float3 c = primitive_attribute_float3(s.kg, s.sd.get(), ATTR_ELEMENT_CORNER_BYTE, offset, nullptr, nullptr);
	EXPECT_FLOAT_EQ(1.0f, c.x);
	EXPECT_NEAR(0.50196f, c.y, 1e-5f);
	EXPECT_EQ(0.0f, c.z);
	EXPECT_EQ(0.0f, primitive_attribute_float(s.kg, s.sd.get(), ATTR_ELEMENT_CORNER_BYTE, offset, nullptr, nullptr));
	/* A face value; a curve attribute on a triangle is 0; absent ids and
	 * points of no object find nothing. */
	float fdx = 7, fdy = 7;
	EXPECT_EQ(9.0f, primitive_attribute_float(s.kg, s.sd.get(), ATTR_ELEMENT_FACE, 0, &fdx, &fdy));
	EXPECT_EQ(0.0f, fdx);
	EXPECT_EQ(0.0f, primitive_attribute_float(s.kg, s.sd.get(), ATTR_ELEMENT_CURVE_KEY, 1, nullptr, nullptr));
	EXPECT_EQ(ATTR_ELEMENT_NONE, find_attribute(s.kg, s.sd.get(), 99, &offset, nullptr));
	EXPECT_EQ(ATTR_ELEMENT_NONE, find_attribute(s.kg, s.sd.get(), 30, &offset, nullptr)); /* curve column */
	s.sd->object_index = -1;
	EXPECT_EQ(ATTR_ELEMENT_NONE, find_attribute(s.kg, s.sd.get(), 20, &offset, nullptr));
}

TEST(PrimitiveAttributes, CurveKeysAndBackground)
{
	AttributeScene s;
	s.sd->prim_kind = PRIM_CURVE; /* segment 0 */
	s.sd->prim_index = (int)s.scene.prim_index[(size_t)s.curve];
	s.sd->param_u = 0.0f;
	int offset;
	ASSERT_EQ(ATTR_ELEMENT_CURVE_KEY, find_attribute(s.kg, s.sd.get(), 30, &offset, nullptr));
	float dx, dy = 7;
	EXPECT_EQ(3.0f, primitive_attribute_float(s.kg, s.sd.get(), ATTR_ELEMENT_CURVE_KEY, offset, &dx, &dy));
	EXPECT_EQ(0.5f * (5.0f - 3.0f), dx);
	EXPECT_EQ(0.0f, dy);
	s.sd->param_u = 0.5f;
	EXPECT_EQ(4.0f, primitive_attribute_float(s.kg, s.sd.get(), ATTR_ELEMENT_CURVE_KEY, offset, nullptr, nullptr));
	EXPECT_EQ(0.0f, primitive_attribute_float(s.kg, s.sd.get(), ATTR_ELEMENT_FACE, 0, nullptr, nullptr));
	/* A background point: nothing; a world-volume voxel read: nothing. */
	s.sd->prim_kind = PRIM_EMPTY;
	EXPECT_EQ(0.0f, primitive_attribute_float(s.kg, s.sd.get(), ATTR_ELEMENT_VERTEX, 0, nullptr, nullptr));
	s.sd->object_index = -1;
	EXPECT_EQ(0.0f, primitive_attribute_float(s.kg, s.sd.get(), ATTR_ELEMENT_VOXEL, 0, nullptr, nullptr));
}

}  // namespace
}  // namespace zav
