// Attributes: standards and their names, element sizes, sets and requests.

#include <gtest/gtest.h>

#include "scene/attribute.h"
#include "scene/mesh.h"

namespace zav {
namespace {

// Checks that an attribute's element and type decide how many bytes it stores, and that sets and
// requests find it again by standard or by name. Bare attributes get their counts by hand or grow
// value by value, while those in a mesh's sets are sized from the counts given to reserve, so each
// mesh is reserved before anything is added. Pointers returned by add are kept and compared later,
// which relies on the set not moving its attributes.
TEST(PtAttributeTest, StandardNamesBothWays)
{
	EXPECT_EQ(Attribute::name_standard("motion_P"), STD_MOTION_P);
	// The number itself is pinned, so a standard inserted ahead of this one fails here even while
	// the names still match.
	EXPECT_EQ((int)STD_MOTION_P, 10);
	EXPECT_EQ(Attribute::name_standard(""), STD_NONE);
	EXPECT_EQ(Attribute::name_standard("foo"), STD_NONE);
	EXPECT_EQ(Attribute::name_standard("pointiness"), STD_POINTINESS);

	EXPECT_STREQ(Attribute::standard_name(STD_NONE), "");
	// STD_COUNT and -1 lie just outside the standards at either end, and both are answered like
	// STD_NONE.
	EXPECT_STREQ(Attribute::standard_name(STD_COUNT), "");
	EXPECT_STREQ(Attribute::standard_name((AttributeStandard)-1), "");
	EXPECT_STREQ(Attribute::standard_name(STD_NG), "Ng");
	EXPECT_STREQ(Attribute::standard_name(STD_POINTINESS), "pointiness");

	// Every standard's name leads back to it.
	for (int std = 1; std < STD_COUNT; std++)
		EXPECT_EQ(Attribute::name_standard(Attribute::standard_name((AttributeStandard)std)), std);
}

TEST(PtAttributeTest, ValueCountsPerElement)
{
	// V 10, T 4, S 3, C 2, K 7
	struct {
		AttributeElement element;
		TypeDesc type;
		size_t values;
		// Values times the stored size of one: 4 bytes for a float, 16 for a point, normal or
		// color, 64 for a matrix. Ten points thus take 160. A voxel takes 16 even when its type is
		// float.
		size_t bytes;
	} cases[] = {
	    {ELEMENT_NONE, OIIO::TypeFloat, 0, 0},
	    {ELEMENT_SINGLE, OIIO::TypeFloat, 1, 4},
	    {ELEMENT_MESH, OIIO::TypeMatrix, 1, 64},
	    {ELEMENT_FACE, OIIO::TypeNormal, 4, 64},
	    {ELEMENT_VERTEX, OIIO::TypePoint, 10, 160},
	    {ELEMENT_VERTEX_MOTION, OIIO::TypePoint, 20, 320},
	    {ELEMENT_CORNER, OIIO::TypeFloat, 12, 48},
	    {ELEMENT_CORNER_BYTE, OIIO::TypeColor, 12, 192},
	    {ELEMENT_CURVE, OIIO::TypePoint, 2, 32},
	    {ELEMENT_CURVE_KEY, OIIO::TypeFloat, 7, 28},
	    {ELEMENT_CURVE_KEY_MOTION, OIIO::TypePoint, 14, 224},
	    {ELEMENT_VOXEL, OIIO::TypeFloat, 1, 16},
	};
	for (const auto& c : cases) {
		Attribute attr;
		attr.set(ustring("a"), c.type, c.element);
		// Corners come to three per triangle, 3 * 4 = 12. The motion elements hold twice the plain
		// ones: 2 * 10 = 20 vertices and 2 * 7 = 14 keys.
		EXPECT_EQ(attr.element_size(10, 4, 3, 2, 7), c.values) << c.element;
		EXPECT_EQ(attr.buffer_size(10, 4, 3, 2, 7), c.bytes) << c.element;
	}
}

TEST(PtAttributeTest, MotionPositionsOfATriangleSet)
{
	Mesh mesh;
	mesh.reserve(10, 0, 0, 0);
	Attribute* attr = mesh.attributes.add(STD_MOTION_P);
	EXPECT_EQ(attr->element, ELEMENT_VERTEX_MOTION);
	EXPECT_EQ(attr->std, STD_MOTION_P);
	EXPECT_EQ(attr->name, "motion_P");
	EXPECT_EQ(attr->buffer.size(), 320u);  // 20 values of 16 bytes

	Mesh still;
	// A single step leaves no motion positions to store: add still returns an attribute, but its
	// buffer is empty.
	still.motion_steps = 1;
	still.reserve(10, 0, 0, 0);
	EXPECT_EQ(still.attributes.add(STD_MOTION_P)->buffer.size(), 0u);
}

TEST(PtAttributeTest, StandardLayoutDependsOnTheSet)
{
	Mesh mesh;
	mesh.reserve(3, 1, 2, 5);

	// One triangle has three corners, 3 * 16 = 48 bytes. The three vertices would give the same
	// size, so only the element check tells the two layouts apart.
	Attribute* uv = mesh.attributes.add(STD_UV);
	EXPECT_EQ(uv->element, ELEMENT_CORNER);
	EXPECT_EQ(uv->buffer.size(), 3u * 16u);
	Attribute* curve_uv = mesh.curve_attributes.add(STD_UV);
	EXPECT_EQ(curve_uv->element, ELEMENT_CURVE);
	EXPECT_EQ(curve_uv->buffer.size(), 2u * 16u);

	// One 64-byte matrix in either kind of set.
	EXPECT_EQ(mesh.attributes.add(STD_GENERATED_TRANSFORM)->buffer.size(), 64u);
	EXPECT_EQ(mesh.curve_attributes.add(STD_GENERATED_TRANSFORM)->buffer.size(), 64u);

	Attribute* intercept = mesh.curve_attributes.add(STD_CURVE_INTERCEPT);
	EXPECT_EQ(intercept->element, ELEMENT_CURVE_KEY);
	EXPECT_EQ(intercept->buffer.size(), 5u * 4u);

	Attribute* density = mesh.attributes.add(STD_DENSITY);
	EXPECT_EQ(density->element, ELEMENT_VOXEL);
	EXPECT_EQ(density->data_sizeof(), 16u);
}

TEST(PtAttributeTest, AddingAgainKeepsOrReplaces)
{
	Mesh mesh;
	mesh.reserve(3, 1, 0, 0);
	Attribute* uv = mesh.attributes.add(ustring("uv"), OIIO::TypePoint, ELEMENT_CORNER);
	uv->data_float3()[0] = make_float3(1.0f, 2.0f, 3.0f);

	// Same type and element: the first attribute with its data.
	Attribute* again = mesh.attributes.add(ustring("uv"), OIIO::TypePoint, ELEMENT_CORNER);
	EXPECT_EQ(again, uv);
	EXPECT_EQ(again->data_float3()[0].y, 2.0f);

	// Another type: replaced by a zero-filled one.
	Attribute* other = mesh.attributes.add(ustring("uv"), OIIO::TypeFloat, ELEMENT_CORNER);
	// The new attribute took the old one's place, so uv and again must not be read from here on.
	EXPECT_EQ(mesh.attributes.attributes.size(), 1u);
	EXPECT_EQ(other->buffer.size(), 12u);
	// The old buffer began with 1.0, so a zero here shows that nothing was carried over.
	EXPECT_EQ(other->data_float()[0], 0.0f);
}

TEST(PtAttributeTest, FindRemoveAndReserve)
{
	Mesh mesh;
	mesh.reserve(2, 1, 0, 0);
	Attribute* n = mesh.attributes.add(STD_N);
	Attribute* named = mesh.attributes.add(ustring("weights"), OIIO::TypeFloat, ELEMENT_VERTEX);
	EXPECT_EQ(mesh.attributes.find(STD_N), n);
	// An attribute added by standard also answers to that standard's name.
	EXPECT_EQ(mesh.attributes.find(ustring("N")), n);
	EXPECT_EQ(mesh.attributes.find(ustring("weights")), named);
	EXPECT_EQ(mesh.attributes.find(STD_UV), nullptr);

	AttributeRequest by_std(STD_N), by_name(ustring("weights"));
	EXPECT_EQ(mesh.attributes.find(by_std), n);
	EXPECT_EQ(mesh.attributes.find(by_name), named);

	// The mesh grows: attribute buffers follow.
	mesh.reserve(5, 1, 0, 0);
	// Both pointers were taken before the growth, so reserve has to resize the buffers without
	// moving the attributes.
	EXPECT_EQ(n->buffer.size(), 5u * 16u);
	EXPECT_EQ(named->buffer.size(), 5u * 4u);

	// The attribute added first is the one removed, so a set that shifted its later elements would
	// break the pointer to the second.
	mesh.attributes.remove(STD_N);
	EXPECT_EQ(mesh.attributes.find(STD_N), nullptr);
	EXPECT_EQ(mesh.attributes.find(ustring("weights")), named);  // still valid
	mesh.attributes.remove(STD_UV);                               // absent: nothing
	EXPECT_EQ(mesh.attributes.attributes.size(), 1u);
}

TEST(PtAttributeTest, AddAppendsValueBytes)
{
	Attribute attr;
	attr.set(ustring("m"), OIIO::TypeMatrix, ELEMENT_MESH);
	attr.add(transform_identity());
	EXPECT_EQ(attr.buffer.size(), 64u);
	EXPECT_EQ(attr.data_transform()[0].y.y, 1.0f);

	Attribute f;
	EXPECT_EQ(f.data(), nullptr);
	f.set(ustring("f"), OIIO::TypeFloat, ELEMENT_VERTEX);
	f.add(1.5f);
	float more = 2.5f;
	// The cast picks the overload that takes raw bytes. No length is passed: the float type makes
	// it 4 bytes, 8 in all.
	f.add((const char*)&more);
	EXPECT_EQ(f.buffer.size(), 8u);
	EXPECT_EQ(f.data_float()[1], 2.5f);
}

TEST(PtAttributeTest, SameStorage)
{
	// Storage is compared, not meaning: the three-component types are interchangeable, but a float
	// or a matrix matches none of them.
	EXPECT_TRUE(Attribute::same_storage(OIIO::TypePoint, OIIO::TypeNormal));
	EXPECT_TRUE(Attribute::same_storage(OIIO::TypeColor, OIIO::TypeVector));
	EXPECT_TRUE(Attribute::same_storage(OIIO::TypeFloat, OIIO::TypeFloat));
	EXPECT_FALSE(Attribute::same_storage(OIIO::TypeFloat, OIIO::TypePoint));
	EXPECT_FALSE(Attribute::same_storage(OIIO::TypeMatrix, OIIO::TypeColor));
}

TEST(PtAttributeTest, RequestSets)
{
	AttributeRequestSet a;
	a.add(ustring("weights"));
	a.add(STD_UV);
	a.add(ustring("weights"));
	a.add(STD_UV);
	EXPECT_EQ(a.size(), 2u);
	EXPECT_TRUE(a.find(ustring("weights")));
	EXPECT_TRUE(a.find(STD_UV));
	EXPECT_FALSE(a.find(STD_N));

	// Requests keep the order of their first add, so index 0 is the one made by name. It has no
	// standard, and its other fields still hold their defaults.
	const AttributeRequest& req = a.requests[0];
	EXPECT_EQ(req.std, STD_NONE);
	EXPECT_EQ(req.triangle_element, ELEMENT_NONE);
	EXPECT_EQ(req.triangle_type, OIIO::TypeFloat);
	EXPECT_EQ(req.curve_offset, 0);

	AttributeRequestSet b;
	b.add(STD_UV);
	b.add(ustring("weights"));
	EXPECT_FALSE(a.modified(b));  // order does not matter
	b.add(STD_N);
	EXPECT_TRUE(a.modified(b));

	AttributeRequestSet c;
	c.add(b);
	EXPECT_EQ(c.size(), 3u);
	EXPECT_FALSE(c.modified(b));
	c.clear();
	EXPECT_EQ(c.size(), 0u);
}

}  // namespace
}  // namespace zav
