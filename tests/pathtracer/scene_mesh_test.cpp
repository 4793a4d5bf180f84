// Meshes: geometry operations, bounds, normals and packing for the kernel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "device/device.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_progress.h"

namespace zav {
namespace {

std::unique_ptr<Scene> make_scene()
{
	return std::unique_ptr<Scene>(new Scene(SceneParams(), DeviceInfo()));
}

void expect_float3(const float3& a, float x, float y, float z)
{
	EXPECT_FLOAT_EQ(a.x, x);
	EXPECT_FLOAT_EQ(a.y, y);
	EXPECT_FLOAT_EQ(a.z, z);
}

TEST(PtMeshTest, Defaults)
{
	Mesh mesh;
	EXPECT_EQ(mesh.motion_steps, 3u);
	EXPECT_EQ(mesh.displacement_method, Mesh::DISPLACE_BUMP);
	EXPECT_TRUE(mesh.need_update);
	EXPECT_FALSE(mesh.need_rebuild);
	EXPECT_EQ(mesh.bvh, nullptr);
	EXPECT_EQ(mesh.attributes.triangle_mesh, &mesh);
	EXPECT_EQ(mesh.attributes.curve_mesh, nullptr);
	EXPECT_EQ(mesh.curve_attributes.curve_mesh, &mesh);
	EXPECT_FALSE(mesh.bounds.valid());
	EXPECT_TRUE(mesh.need_build_bvh());
	EXPECT_TRUE(mesh.is_instanced());
}

TEST(PtMeshTest, TrianglesKeepTheirPerTriangleValues)
{
	Mesh mesh;
	mesh.reserve(4, 1, 0, 0);
	EXPECT_EQ(mesh.shader.size(), 1u);
	EXPECT_EQ(mesh.smooth.size(), 1u);
	EXPECT_EQ(mesh.quad_with_next.size(), 1u);
	EXPECT_FALSE(mesh.quad_with_next[0]);

	mesh.set_triangle(0, 0, 1, 2, 1, true, true);
	mesh.add_triangle(0, 2, 3, 2, false, false);
	ASSERT_EQ(mesh.triangles.size(), 2u);
	EXPECT_EQ(mesh.triangles[1].v[2], 3);
	EXPECT_EQ(mesh.shader[0], 1u);
	EXPECT_EQ(mesh.smooth[0], 1);
	EXPECT_TRUE(mesh.quad_with_next[0]);
	EXPECT_EQ(mesh.shader[1], 2u);
	EXPECT_FALSE(mesh.quad_with_next[1]);

	mesh.add_curve_key(make_float3(1.0f, 2.0f, 3.0f), 0.5f);
	mesh.add_curve(0, 1, 4);
	EXPECT_EQ(mesh.curve_keys[0].w, 0.5f);
	EXPECT_EQ(mesh.curves[0].shader, 4u);
}

TEST(PtMeshTest, SplitVertexCopiesVertexAttributesOnly)
{
	Mesh mesh;
	mesh.reserve(3, 1, 0, 0);
	mesh.verts[1] = make_float3(5.0f, 6.0f, 7.0f);
	Attribute* weights = mesh.attributes.add(ustring("weights"), OIIO::TypeFloat, ELEMENT_VERTEX);
	weights->data_float()[1] = 0.25f;
	Attribute* face = mesh.attributes.add(ustring("face"), OIIO::TypeFloat, ELEMENT_FACE);

	EXPECT_EQ(mesh.split_vertex(1), 3);
	ASSERT_EQ(mesh.verts.size(), 4u);
	expect_float3(mesh.verts[3], 5.0f, 6.0f, 7.0f);
	ASSERT_EQ(weights->buffer.size(), 16u);
	EXPECT_EQ(weights->data_float()[3], 0.25f);
	EXPECT_EQ(face->buffer.size(), 4u);
}

TEST(PtMeshTest, ClearKeepsNameMotionAndFlags)
{
	auto scene = make_scene();
	Mesh mesh;
	mesh.name = ustring("box");
	mesh.motion_steps = 5;
	mesh.reserve(3, 1, 0, 0);
	mesh.attributes.add(STD_N);
	mesh.used_shaders.push_back(scene->default_surface);
	mesh.transform_applied = true;
	mesh.negative_scale_applied = true;
	mesh.normal_transform = transform_scale(2.0f, 2.0f, 2.0f);
	mesh.need_update = false;

	mesh.clear();
	EXPECT_TRUE(mesh.verts.empty());
	EXPECT_TRUE(mesh.triangles.empty());
	EXPECT_TRUE(mesh.attributes.attributes.empty());
	EXPECT_TRUE(mesh.used_shaders.empty());
	EXPECT_FALSE(mesh.transform_applied);
	EXPECT_FALSE(mesh.negative_scale_applied);
	EXPECT_EQ(mesh.normal_transform, transform_identity());
	EXPECT_EQ(mesh.name, "box");
	EXPECT_EQ(mesh.motion_steps, 5u);
	EXPECT_FALSE(mesh.need_update);
}

TEST(PtMeshTest, BoundsOfEmptyAndInvalidMeshes)
{
	Mesh empty;
	empty.compute_bounds();
	expect_float3(empty.bounds.min, 0.0f, 0.0f, 0.0f);
	expect_float3(empty.bounds.max, 0.0f, 0.0f, 0.0f);

	// A NaN vertex is left out; the box stays finite.
	Mesh mesh;
	mesh.verts.push_back(make_float3(-1.0f, 0.0f, 2.0f));
	mesh.verts.push_back(make_float3(std::numeric_limits<float>::quiet_NaN(), 100.0f, 0.0f));
	mesh.verts.push_back(make_float3(3.0f, 1.0f, -2.0f));
	mesh.compute_bounds();
	ASSERT_TRUE(mesh.bounds.valid());
	expect_float3(mesh.bounds.min, -1.0f, 0.0f, -2.0f);
	expect_float3(mesh.bounds.max, 3.0f, 1.0f, 2.0f);

	// Only invalid points: the origin.
	Mesh all_nan;
	all_nan.verts.push_back(make_float3(INFINITY, 0.0f, 0.0f));
	all_nan.compute_bounds();
	expect_float3(all_nan.bounds.min, 0.0f, 0.0f, 0.0f);
	expect_float3(all_nan.bounds.max, 0.0f, 0.0f, 0.0f);
}

TEST(PtMeshTest, BoundsIncludeKeyRadiiAndMotion)
{
	Mesh mesh;
	mesh.add_curve_key(make_float3(1.0f, 1.0f, 1.0f), 0.5f);
	mesh.verts.push_back(make_float3(0.0f, 0.0f, 0.0f));
	Attribute* mP = mesh.attributes.add(STD_MOTION_P);  // 1 vertex x 2 steps
	mP->data_float3()[0] = make_float3(-4.0f, 0.0f, 0.0f);
	mP->data_float3()[1] = make_float3(0.0f, 9.0f, 0.0f);

	mesh.compute_bounds();
	expect_float3(mesh.bounds.min, 0.0f, 0.0f, 0.0f);
	expect_float3(mesh.bounds.max, 1.5f, 1.5f, 1.5f);

	mesh.use_motion_blur = true;
	EXPECT_TRUE(mesh.has_motion_blur());
	mesh.compute_bounds();
	expect_float3(mesh.bounds.min, -4.0f, 0.0f, 0.0f);
	expect_float3(mesh.bounds.max, 1.5f, 9.0f, 1.5f);
}

// Motion positions filled for fewer steps than the mesh now has (the step
// count raised after they were given) are read only as far as they go: the
// bounds hold what was given and no motion normals are made from them. The
// memory behind the given positions holds far-off points, as a buffer cut
// short after use would, so reading past them shows in the bounds.
TEST(PtMeshTest, MotionPositionsShorterThanTheStepsAreReadOnlyAsFarAsGiven)
{
	auto make_moving = [](const char* name, float lift) {
		std::unique_ptr<Mesh> mesh(new Mesh());
		mesh->name = ustring(name);
		mesh->verts = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0)};
		mesh->add_triangle(0, 1, 2, 0, true, false);
		mesh->use_motion_blur = true;
		mesh->motion_steps = 3;
		Attribute* mP = mesh->attributes.add(STD_MOTION_P);  // 3 vertices x 2 steps
		const size_t given = mP->buffer.size();
		mP->buffer.resize(given * 8, 0);
		float3* far = mP->data_float3();
		for (size_t i = 0; i < mP->buffer.size() / sizeof(float3); i++) far[i] = make_float3(1e6f, -1e6f, 1e6f);
		mP->buffer.resize(given);
		for (size_t i = 0; i < 6; i++) mP->data_float3()[i] = mesh->verts[i % 3] + make_float3(0, 0, lift * (float)(1 + i / 3));
		return mesh;
	};
	std::unique_ptr<Mesh> runner = make_moving("runner", 1.0f);
	std::unique_ptr<Mesh> walker = make_moving("walker", -2.0f);
	walker->motion_steps = 5; /* raised after its positions were filled */

	runner->compute_bounds();
	walker->compute_bounds();
	expect_float3(runner->bounds.min, 0.0f, 0.0f, 0.0f);
	expect_float3(runner->bounds.max, 1.0f, 1.0f, 2.0f);
	expect_float3(walker->bounds.min, 0.0f, 0.0f, -4.0f);
	expect_float3(walker->bounds.max, 1.0f, 1.0f, 0.0f);

	for (Mesh* mesh : {runner.get(), walker.get()}) {
		mesh->add_face_normals();
		mesh->add_vertex_normals();
	}
	Attribute* mN = runner->attributes.find(STD_MOTION_N);
	ASSERT_NE(nullptr, mN);
	for (size_t i = 0; i < 6; i++) expect_float3(mN->data_float3()[i], 0.0f, 0.0f, 1.0f);
	EXPECT_EQ(nullptr, walker->attributes.find(STD_MOTION_N));
	ASSERT_NE(nullptr, walker->attributes.find(STD_N));
	expect_float3(walker->attributes.find(STD_N)->data_float3()[2], 0.0f, 0.0f, 1.0f);
}

TEST(PtMeshTest, CurveSegmentBounds)
{
	// A curve of two keys: control points key 0, key 0, key 1, key 1; a
	// straight segment stays between its keys, widened by the larger radius.
	Mesh mesh;
	mesh.add_curve_key(make_float3(0.0f, 0.0f, 0.0f), 0.1f);
	mesh.add_curve_key(make_float3(2.0f, 0.0f, 0.0f), 0.2f);
	mesh.add_curve(0, 2, 0);
	ASSERT_EQ(mesh.curves[0].num_segments(), 1);

	BoundBox box = BoundBox::empty;
	mesh.curves[0].bounds_grow(0, mesh.curve_keys.data(), box);
	EXPECT_NEAR(box.min.x, -0.2f, 1e-6f);
	EXPECT_NEAR(box.max.x, 2.2f, 1e-6f);
	EXPECT_NEAR(box.min.y, -0.2f, 1e-6f);
	EXPECT_NEAR(box.max.y, 0.2f, 1e-6f);

	// An overshooting neighbour bends the segment beyond its end keys.
	float3 p[4] = {make_float3(0.0f, 0.0f, 0.0f), make_float3(0.0f, 0.0f, 0.0f), make_float3(0.0f, 1.0f, 0.0f),
	               make_float3(0.0f, -5.0f, 0.0f)};
	float lower, upper;
	curvebounds(&lower, &upper, p, 1);
	EXPECT_LE(lower, 0.0f);
	EXPECT_GT(upper, 1.0f);
}

// A segment whose neighbours mirror each other (an arch: a = d, b = c on
// one axis) is a parabola there, with its crest halfway between its keys at
// b + 0.1775 (b - a); nearly mirrored neighbours give nearly that crest. The
// hierarchy's box must hold the crest, or rays never reach the top of the
// arch.
TEST(PtMeshTest, CurveSegmentBoundsHoldTheCrestOfAnArch)
{
	struct Case {
		const char* source;
		float a, b, c, d;
		float lower, upper;
	} cases[] = {
	    {"arch from the origin", 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.1775f},
	    {"arch off the origin", 0.3f, 1.7f, 1.7f, 0.3f, 1.7f, 1.9485f},
	    {"small arch below the origin", -0.0262128f, 0.0f, 0.0f, -0.0262128f, 0.0f, 0.00465277f},
	    {"nearly mirrored neighbours", 0.3f, 1.7f, 1.7f, 0.3000001f, 1.7f, 1.9485f},
	    {"valley", 1.0f, 0.0f, 0.0f, 1.0f, -0.1775f, 0.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.source);
		float3 p[4] = {make_float3(0.0f, c.a, 0.0f), make_float3(1.0f, c.b, 0.0f), make_float3(2.0f, c.c, 0.0f),
		               make_float3(3.0f, c.d, 0.0f)};
		float lower, upper;
		curvebounds(&lower, &upper, p, 1);
		const float tolerance = 1e-4f * std::max(1.0f, std::fabs(c.upper));
		EXPECT_NEAR(c.lower, lower, tolerance);
		EXPECT_NEAR(c.upper, upper, tolerance);

		Mesh mesh;
		for (const float3& q : p) mesh.add_curve_key(q, 0.01f);
		mesh.add_curve(0, 4, 0);
		BoundBox box = BoundBox::empty;
		mesh.curves[0].bounds_grow(1, mesh.curve_keys.data(), box);
		EXPECT_NEAR(c.upper + 0.01f, box.max.y, tolerance);
		EXPECT_NEAR(c.lower - 0.01f, box.min.y, tolerance);
	}
}

TEST(PtMeshTest, FaceNormals)
{
	Mesh mesh;
	mesh.verts.push_back(make_float3(0.0f, 0.0f, 0.0f));
	mesh.verts.push_back(make_float3(1.0f, 0.0f, 0.0f));
	mesh.verts.push_back(make_float3(0.0f, 1.0f, 0.0f));
	mesh.verts.push_back(make_float3(2.0f, 0.0f, 0.0f));
	mesh.add_triangle(0, 1, 2, 0, false, false);
	mesh.add_triangle(0, 1, 3, 0, false, false);  // zero area

	mesh.add_face_normals();
	Attribute* ng = mesh.attributes.find(STD_NG);
	ASSERT_NE(ng, nullptr);
	expect_float3(ng->data_float3()[0], 0.0f, 0.0f, 1.0f);
	expect_float3(ng->data_float3()[1], 1.0f, 0.0f, 0.0f);

	// Already there: left alone.
	ng->data_float3()[0] = make_float3(0.0f, 1.0f, 0.0f);
	mesh.add_face_normals();
	expect_float3(ng->data_float3()[0], 0.0f, 1.0f, 0.0f);

	Mesh mirrored;
	mirrored.verts = mesh.verts;
	mirrored.add_triangle(0, 1, 2, 0, false, false);
	mirrored.negative_scale_applied = true;
	mirrored.add_face_normals();
	expect_float3(mirrored.attributes.find(STD_NG)->data_float3()[0], 0.0f, 0.0f, -1.0f);

	// A triangle of edges 1e10 long, whose cross product's squared length is
	// beyond the float range, still has its normal, flat and smooth.
	Mesh huge;
	huge.verts = {make_float3(-5e9f, -5e9f, 0.0f), make_float3(5e9f, -5e9f, 0.0f), make_float3(0.0f, 5e9f, 0.0f)};
	huge.add_triangle(0, 1, 2, 0, true, false);
	huge.add_face_normals();
	huge.add_vertex_normals();
	expect_float3(huge.attributes.find(STD_NG)->data_float3()[0], 0.0f, 0.0f, 1.0f);
	for (int v = 0; v < 3; v++) expect_float3(huge.attributes.find(STD_N)->data_float3()[v], 0.0f, 0.0f, 1.0f);

	// A baked transform: normals go back to object space.
	Mesh baked;
	baked.verts = mesh.verts;
	baked.add_triangle(0, 1, 2, 0, false, false);
	baked.transform_applied = true;
	baked.normal_transform = transform_rotate(1.5707964f, make_float3(1.0f, 0.0f, 0.0f));
	baked.add_face_normals();
	float3 n = baked.attributes.find(STD_NG)->data_float3()[0];
	EXPECT_NEAR(n.y, 1.0f, 1e-5f);
	EXPECT_NEAR(n.z, 0.0f, 1e-5f);
}

TEST(PtMeshTest, VertexNormalsAndMotionNormals)
{
	Mesh mesh;
	mesh.verts.push_back(make_float3(0.0f, 0.0f, 0.0f));
	mesh.verts.push_back(make_float3(1.0f, 0.0f, 0.0f));
	mesh.verts.push_back(make_float3(0.0f, 1.0f, 0.0f));
	mesh.verts.push_back(make_float3(0.0f, 0.0f, 1.0f));
	mesh.add_triangle(0, 1, 2, 0, true, false);  // normal +z
	mesh.add_triangle(0, 3, 1, 0, true, false);  // normal +y
	mesh.add_face_normals();
	mesh.add_vertex_normals();

	float3* vN = mesh.attributes.find(STD_N)->data_float3();
	const float h = 1.0f / sqrtf(2.0f);
	expect_float3(vN[0], 0.0f, h, h);
	expect_float3(vN[1], 0.0f, h, h);
	expect_float3(vN[2], 0.0f, 0.0f, 1.0f);
	expect_float3(vN[3], 0.0f, 1.0f, 0.0f);

	// Motion normals from the motion positions, per step.
	Mesh moving;
	moving.verts = mesh.verts;
	moving.add_triangle(0, 1, 2, 0, true, false);
	moving.motion_steps = 3;
	moving.use_motion_blur = true;
	Attribute* mP = moving.attributes.add(STD_MOTION_P);
	float3* p = mP->data_float3();
	for (int i = 0; i < 4; i++) {
		p[i] = moving.verts[i];                                                      // step 0: as is
		p[4 + i] = make_float3(moving.verts[i].x, moving.verts[i].z, moving.verts[i].y);  // step 1: y, z swapped
	}
	moving.add_face_normals();
	moving.add_vertex_normals();
	Attribute* mN = moving.attributes.find(STD_MOTION_N);
	ASSERT_NE(mN, nullptr);
	expect_float3(mN->data_float3()[0], 0.0f, 0.0f, 1.0f);
	expect_float3(mN->data_float3()[4], 0.0f, -1.0f, 0.0f);

	// One motion step: a motion normal attribute without values.
	Mesh one_step;
	one_step.verts = mesh.verts;
	one_step.add_triangle(0, 1, 2, 0, true, false);
	one_step.motion_steps = 1;
	one_step.use_motion_blur = true;
	one_step.attributes.add(STD_MOTION_P);
	one_step.add_face_normals();
	one_step.add_vertex_normals();
	ASSERT_NE(one_step.attributes.find(STD_MOTION_N), nullptr);
	EXPECT_EQ(one_step.attributes.find(STD_MOTION_N)->buffer.size(), 0u);
}

// A degenerate triangle's stand-in face normal (1, 0, 0) is no direction of
// the surface: the vertices it shares with proper triangles keep their
// normals, static and moving. A flat fan around a pole with collapsed quads
// (pole, a, b, pole), as a sphere's cap is often written.
TEST(PtMeshTest, DegenerateTrianglesLeaveVertexNormalsAlone)
{
	Mesh mesh;
	mesh.verts.push_back(make_float3(0.0f, 0.0f, 0.0f));  // the pole
	const float ring[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
	for (const auto& r : ring) mesh.verts.push_back(make_float3(r[0], r[1], 0.0f));
	for (int i = 0; i < 4; i++) {
		const int a = 1 + i, b = 1 + (i + 1) % 4;
		mesh.add_triangle(0, a, b, 0, true, false);
		mesh.add_triangle(0, b, 0, 0, true, false);  // the quad's collapsed half
	}
	/* a sliver on a line, reached by no proper triangle: its stand-in stays */
	mesh.verts.push_back(make_float3(5.0f, 0.0f, 0.0f));
	mesh.verts.push_back(make_float3(6.0f, 0.0f, 0.0f));
	mesh.verts.push_back(make_float3(7.0f, 0.0f, 0.0f));
	mesh.add_triangle(5, 6, 7, 0, true, false);

	mesh.motion_steps = 3;
	mesh.use_motion_blur = true;
	float3* mP = mesh.attributes.add(STD_MOTION_P)->data_float3();
	for (size_t i = 0; i < mesh.verts.size(); i++) {
		mP[i] = mesh.verts[i];
		mP[mesh.verts.size() + i] = mesh.verts[i] + make_float3(0.0f, 0.0f, 2.0f);
	}

	mesh.add_face_normals();
	mesh.add_vertex_normals();
	const float3* vN = mesh.attributes.find(STD_N)->data_float3();
	const float3* mN = mesh.attributes.find(STD_MOTION_N)->data_float3();
	for (size_t step = 0; step < 3; step++) {
		const float3* n = (step == 0) ? vN : mN + (step - 1) * mesh.verts.size();
		for (size_t i = 0; i < 5; i++) expect_float3(n[i], 0.0f, 0.0f, 1.0f);
		for (size_t i = 5; i < 8; i++) expect_float3(n[i], 1.0f, 0.0f, 0.0f);
	}
}

// A mesh whose transform is baked in keeps the normals of its surface,
// mirrored or not: the packed static normals (world space) and the motion
// normals of a shutter step that holds the same positions both point the way
// the transform carries the object-space normal. A smooth tent (two faces
// meeting at a ridge along y, facing +z in object space) moves only in its
// first motion step, so the second step's normals can be checked against
// the static ones.
TEST(PtMeshTest, BakedMirroredMeshKeepsItsStaticAndMotionNormalsOutward)
{
	struct Case {
		const char* name;
		Transform tfm;
	};
	const Case cases[] = {
	    {"moved and turned", transform_translate(make_float3(3.0f, -1.0f, 2.0f)) *
	                             transform_rotate(0.7f, make_float3(0.0f, 1.0f, 0.0f))},
	    {"mirrored in x", transform_scale(-1.0f, 1.0f, 1.0f)},
	    {"mirrored in z, stretched and turned", transform_rotate(0.4f, make_float3(1.0f, 0.0f, 0.0f)) *
	                                                transform_scale(2.0f, 0.5f, -3.0f)},
	};
	auto scene = make_scene();
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Mesh tent;
		tent.verts = {make_float3(-1.0f, -1.0f, 0.0f), make_float3(0.0f, -1.0f, 0.5f), make_float3(1.0f, -1.0f, 0.0f),
		              make_float3(-1.0f, 1.0f, 0.0f),  make_float3(0.0f, 1.0f, 0.5f),  make_float3(1.0f, 1.0f, 0.0f)};
		tent.add_triangle(0, 1, 4, 0, true, false);
		tent.add_triangle(0, 4, 3, 0, true, false);
		tent.add_triangle(1, 2, 5, 0, true, false);
		tent.add_triangle(1, 5, 4, 0, true, false);
		tent.use_motion_blur = true;
		tent.motion_steps = 3;
		float3* steps = tent.attributes.add(STD_MOTION_P)->data_float3();
		for (size_t v = 0; v < 6; v++) {
			steps[v] = tent.verts[v] + make_float3(0.0f, 0.0f, 0.25f);  // the open step lifts the tent
			steps[6 + v] = tent.verts[v];                               // the close step is where it rests
		}
		// The outward object-space normals, before anything is baked.
		Mesh plain;
		plain.verts = tent.verts;
		plain.triangles = tent.triangles;
		plain.shader = tent.shader;
		plain.smooth = tent.smooth;
		plain.add_face_normals();
		plain.add_vertex_normals();
		const float3* object_N = plain.attributes.find(STD_N)->data_float3();

		Object object;
		object.mesh = &tent;
		object.transform = c.tfm;
		object.apply_transform(true);
		tent.transform_applied = true;
		tent.add_face_normals();
		tent.add_vertex_normals();

		uint tri_shader[4];
		float4 packed[6];
		tent.pack_normals(scene.get(), tri_shader, packed);
		const float3* close_N = tent.attributes.find(STD_MOTION_N)->data_float3() + 6;
		const Transform ntfm = transform_transpose(transform_inverse(c.tfm));
		for (int v = 0; v < 6; v++) {
			SCOPED_TRACE("vertex " + std::to_string(v));
			const float3 want = normalize(transform_direction(&ntfm, object_N[v]));
			const float3 got = float4_to_float3(packed[v]);
			EXPECT_GT(dot(got, want), 0.9999f) << got.x << " " << got.y << " " << got.z;
			EXPECT_GT(dot(close_N[v], want), 0.9999f);
		}
	}
}

TEST(PtMeshTest, PackingForTheKernel)
{
	auto scene = make_scene();
	Shader* a = scene->default_light;
	a->id = 1;
	scene->default_surface->id = 0;

	Mesh mesh;
	mesh.used_shaders.push_back(a);
	mesh.verts.push_back(make_float3(0.0f, 0.0f, 0.0f));
	mesh.verts.push_back(make_float3(1.0f, 0.0f, 0.0f));
	mesh.verts.push_back(make_float3(0.0f, 1.0f, 0.0f));
	mesh.add_triangle(0, 1, 2, 0, true, false);
	mesh.add_triangle(1, 2, 0, 5, false, false);  // beyond the used shaders
	mesh.add_face_normals();
	mesh.add_vertex_normals();

	uint tri_shader[2];
	float4 vnormal[3];
	mesh.pack_normals(scene.get(), tri_shader, vnormal);
	EXPECT_EQ(tri_shader[0], 0xE0000003u);  // id 1 x 2 + bump, smooth
	EXPECT_EQ(tri_shader[1], 0x60000001u);  // the default surface
	EXPECT_EQ(vnormal[2].z, 1.0f);
	EXPECT_EQ(vnormal[2].w, 0.0f);

	float4 verts[3], vindex[2];
	mesh.pack_verts(verts, vindex, 10);
	EXPECT_EQ(verts[1].x, 1.0f);
	EXPECT_EQ(__float_as_int(vindex[1].x), 11);
	EXPECT_EQ(__float_as_int(vindex[1].z), 10);
	EXPECT_EQ(__float_as_int(vindex[1].y), 12);
	EXPECT_EQ(__float_as_int(vindex[1].w), 0);

	mesh.add_curve_key(make_float3(1.0f, 2.0f, 3.0f), 0.5f);
	mesh.add_curve_key(make_float3(1.0f, 2.0f, 4.0f), 0.5f);
	mesh.add_curve(0, 2, 0);
	float4 keys[2], curve[1];
	mesh.pack_curves(scene.get(), keys, curve, 7);
	EXPECT_EQ(keys[1].z, 4.0f);
	EXPECT_EQ(keys[1].w, 0.5f);
	EXPECT_EQ(__float_as_int(curve[0].x), 7);
	EXPECT_EQ(__float_as_int(curve[0].y), 2);
	EXPECT_EQ(__float_as_uint(curve[0].z), 0x60000003u);

	// A baked mesh packs normals in world space.
	mesh.transform_applied = true;
	mesh.normal_transform = transform_scale(1.0f, 1.0f, -1.0f);
	mesh.pack_normals(scene.get(), tri_shader, vnormal);
	EXPECT_EQ(vnormal[2].z, -1.0f);
}

TEST(PtMeshTest, TagsAndAttributeNeeds)
{
	auto scene = make_scene();
	Shader* shader = scene->default_surface;
	shader->attributes.add(ustring("weights"));
	shader->attributes.add(STD_GENERATED);

	Mesh* mesh = new Mesh();
	scene->meshes.push_back(mesh);
	mesh->used_shaders.push_back(shader);

	EXPECT_FALSE(mesh->need_attribute(scene.get(), STD_NONE));
	EXPECT_TRUE(mesh->need_attribute(scene.get(), STD_GENERATED));
	EXPECT_FALSE(mesh->need_attribute(scene.get(), STD_UV));
	EXPECT_TRUE(mesh->need_attribute(scene.get(), ustring("weights")));
	EXPECT_FALSE(mesh->need_attribute(scene.get(), ustring()));
	EXPECT_FALSE(mesh->need_attribute(scene.get(), ustring("other")));

	scene->light_manager->need_update = false;
	scene->mesh_manager->need_update = false;
	scene->object_manager->need_update = false;
	mesh->need_update = false;
	mesh->tag_update(scene.get(), false);
	EXPECT_TRUE(mesh->need_update);
	EXPECT_FALSE(mesh->need_rebuild);
	EXPECT_FALSE(scene->light_manager->need_update);
	EXPECT_TRUE(scene->mesh_manager->need_update);
	EXPECT_TRUE(scene->object_manager->need_update);

	shader->has_surface_emission = true;
	mesh->tag_update(scene.get(), false);
	EXPECT_TRUE(scene->light_manager->need_update);

	scene->light_manager->need_update = false;
	shader->has_surface_emission = false;
	mesh->tag_update(scene.get(), true);
	EXPECT_TRUE(mesh->need_rebuild);
	EXPECT_TRUE(scene->light_manager->need_update);
}

TEST(PtMeshTest, ManagerFlagsVolumeMeshes)
{
	auto scene = make_scene();
	Mesh* mesh = new Mesh();
	scene->meshes.push_back(mesh);
	mesh->used_shaders.push_back(scene->default_surface);
	mesh->has_volume = true;
	scene->default_surface->has_surface_bssrdf = true;

	Progress progress;
	scene->mesh_manager->device_update_flags(nullptr, &scene->dscene, scene.get(), progress);
	EXPECT_FALSE(mesh->has_volume);
	EXPECT_TRUE(mesh->has_surface_bssrdf);
	EXPECT_FALSE(scene->mesh_manager->need_flags_update);

	scene->default_surface->has_volume = true;
	scene->default_surface->has_surface_bssrdf = false;
	scene->mesh_manager->device_update_flags(nullptr, &scene->dscene, scene.get(), progress);
	EXPECT_TRUE(mesh->has_volume);
	EXPECT_TRUE(mesh->has_surface_bssrdf);  // only ever raised
}

}  // namespace
}  // namespace zav
