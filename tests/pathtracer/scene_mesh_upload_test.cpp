// The mesh manager's upload: packed geometry, the attribute arrays and their
// per-object map, dropped bad primitives and the scene BVH record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RecordingDevice.h"
#include "bvh/bvh.h"
#include "device/device.h"
#include "scene/mesh.h"
#include "scene/nodes.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/image.h"
#include "scene/shader.h"
#include "device/device_task.h"
#include "util/util_progress.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

class PtMeshUploadTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		scene.reset(new Scene(params, info));
		device.reset(new RecordingDevice(info, stats));
	}

	// A grid of n triangles over n + 2 vertices in the xy plane.
	Mesh* add_triangle_mesh(int num_tris, const char* name = "")
	{
		Mesh* mesh = new Mesh();
		mesh->name = ustring(name);
		for (int i = 0; i < num_tris + 2; i++) mesh->verts.push_back(make_float3((float)(i / 2), (float)(i % 2), 0.0f));
		for (int i = 0; i < num_tris; i++) mesh->add_triangle(i, i + 1, i + 2, 0, false, false);
		mesh->used_shaders.push_back(scene->default_surface);
		scene->meshes.push_back(mesh);
		return mesh;
	}

	// Curves of the given key counts, keys laid out one after another.
	Mesh* add_curve_mesh(const std::vector<int>& keys_per_curve)
	{
		Mesh* mesh = new Mesh();
		int first = 0;
		for (int n : keys_per_curve) {
			for (int k = 0; k < n; k++) mesh->add_curve_key(make_float3((float)k, (float)first, 0.0f), 0.1f);
			mesh->add_curve(first, n, 0);
			first += n;
		}
		mesh->used_shaders.push_back(scene->default_surface);
		scene->meshes.push_back(mesh);
		return mesh;
	}

	Object* add_object(Mesh* mesh)
	{
		Object* ob = new Object();
		ob->mesh = mesh;
		ob->transform = transform_identity();
		scene->objects.push_back(ob);
		return ob;
	}

	void update()
	{
		scene->mesh_manager->need_update = true;
		scene->mesh_manager->device_update(device.get(), &scene->dscene, scene.get(), progress);
	}

	std::vector<std::string> uploads() const
	{
		std::vector<std::string> names;
		for (const std::string& c : device->calls)
			if (c.rfind("tex_alloc ", 0) == 0) names.push_back(c.substr(10));
		return names;
	}

	static int word(const float4& v, int lane) { return __float_as_int((&v.x)[lane]); }

	SceneParams params;
	DeviceInfo info;
	Stats stats;
	Progress progress;
	std::unique_ptr<Scene> scene;
	std::unique_ptr<RecordingDevice> device;
};

TEST_F(PtMeshUploadTest, GeometryArraysPresentOnlyForWhatTheSceneHas)
{
	struct Case {
		int tris;
		std::vector<int> curves;
		std::vector<std::string> expected;
	};
	const Case cases[] = {
	    {2, {}, {"__tri_shader", "__tri_vnormal", "__tri_verts", "__tri_vindex"}},
	    {0, {2, 3}, {"__curve_keys", "__curves"}},
	    {1, {2}, {"__tri_shader", "__tri_vnormal", "__tri_verts", "__tri_vindex", "__curve_keys", "__curves"}},
	};
	for (const Case& c : cases) {
		SetUp();
		if (c.tris) add_object(add_triangle_mesh(c.tris));
		if (!c.curves.empty()) add_object(add_curve_mesh(c.curves));
		update();
		std::vector<std::string> names = uploads();
		std::vector<std::string> geometry;
		for (const std::string& n : names)
			if (n.rfind("__tri_", 0) == 0 && n != "__tri_storage") geometry.push_back(n);
			else if (n == "__curve_keys" || n == "__curves") geometry.push_back(n);
		EXPECT_EQ(c.expected, geometry) << "triangles " << c.tris;
		EXPECT_FALSE(scene->mesh_manager->need_update);
	}
}

TEST_F(PtMeshUploadTest, OffsetsAndSceneWideIndices)
{
	Mesh* a = add_triangle_mesh(2);
	Mesh* c = add_curve_mesh({2, 3});
	Mesh* b = add_triangle_mesh(1);
	add_object(a);
	add_object(c);
	add_object(b);
	update();

	EXPECT_EQ(0u, a->vert_offset);
	EXPECT_EQ(0u, a->tri_offset);
	EXPECT_EQ(4u, b->vert_offset);
	EXPECT_EQ(2u, b->tri_offset);
	EXPECT_EQ(0u, c->curvekey_offset);
	EXPECT_EQ(0u, c->curve_offset);

	DeviceScene& d = scene->dscene;
	ASSERT_EQ(3u, d.tri_vindex.size());
	ASSERT_EQ(7u, d.tri_verts.size());
	EXPECT_EQ(4, word(d.tri_vindex[2], 0));
	EXPECT_EQ(5, word(d.tri_vindex[2], 1));
	EXPECT_EQ(6, word(d.tri_vindex[2], 2));
	ASSERT_EQ(2u, d.curves.size());
	EXPECT_EQ(2, word(d.curves[1], 0)); /* first key */
	EXPECT_EQ(3, word(d.curves[1], 1)); /* key count */
	EXPECT_FLOAT_EQ(0.1f, d.curve_keys[4].w);
}

// Mesh A has a per-vertex "weight" and corner uvs, mesh B a per-face
// "weight" and no uvs, mesh C only curves with a per-key "weight"; every
// mesh's shader asks for both.
TEST_F(PtMeshUploadTest, AttributeMapAndHostArrays)
{
	scene->default_surface->attributes.add(ustring("weight"));
	scene->default_surface->attributes.add(STD_UV);

	Mesh* a = add_triangle_mesh(2);
	Attribute* wa = a->attributes.add(ustring("weight"), OIIO::TypeFloat, ELEMENT_VERTEX);
	for (int i = 0; i < 4; i++) wa->data_float()[i] = 10.0f + (float)i;
	Attribute* uv = a->attributes.add(STD_UV);
	ASSERT_NE(nullptr, uv);
	for (int i = 0; i < 6; i++) uv->data_float3()[i] = make_float3((float)i, 0.5f, 0.0f);

	Mesh* b = add_triangle_mesh(1);
	Attribute* wb = b->attributes.add(ustring("weight"), OIIO::TypeFloat, ELEMENT_FACE);
	wb->data_float()[0] = 20.0f;

	Mesh* c = add_curve_mesh({2, 3});
	Attribute* wc = c->curve_attributes.add(ustring("weight"), OIIO::TypeFloat, ELEMENT_CURVE_KEY);
	for (int i = 0; i < 5; i++) wc->data_float()[i] = 30.0f + (float)i;

	add_object(a);
	add_object(b);
	add_object(c);
	add_object(a);
	update();

	DeviceScene& d = scene->dscene;
	ASSERT_EQ(6, d.data.bvh.attributes_map_stride);
	ASSERT_EQ(24u, d.attributes_map.size());

	const uint weight_id = scene->shader_manager->get_attribute_id(ustring("weight"));
	EXPECT_GE(weight_id, 22u);
	const uint cls = (uint)uv->element;

	struct Entry {
		int index;
		uint x, y, z, w;
	};
	const Entry entries[] = {
	    /* object 0, mesh A: weight triangle, weight curve (none), uv triangle, uv curve, terminators */
	    {0, weight_id, ELEMENT_VERTEX, 0, 0},
	    {1, 0, 0, 0, 0},
	    {2, STD_UV, cls, 0, 1},
	    {3, 0, 0, 0, 0},
	    {4, 0, 0, 0, 0},
	    {5, 0, 0, 0, 0},
	    /* object 1, mesh B: face weight at float 4, minus tri_offset 2 */
	    {6, weight_id, ELEMENT_FACE, 2, 0},
	    {8, STD_UV, ELEMENT_NONE, 0, 0},
	    /* object 2, mesh C: no triangles, curve entries filled; keys at float 5 */
	    {12, 0, 0, 0, 0},
	    {13, weight_id, ELEMENT_CURVE_KEY, 5, 0},
	    {14, 0, 0, 0, 0},
	    {15, STD_UV, ELEMENT_NONE, 0, 0},
	    /* object 3 repeats mesh A */
	    {18, weight_id, ELEMENT_VERTEX, 0, 0},
	};
	for (const Entry& e : entries) {
		const uint4& m = d.attributes_map[(size_t)e.index];
		EXPECT_EQ(e.x, m.x) << "entry " << e.index;
		EXPECT_EQ(e.y, m.y) << "entry " << e.index;
		EXPECT_EQ(e.z, m.z) << "entry " << e.index;
		EXPECT_EQ(e.w, m.w) << "entry " << e.index;
	}

	ASSERT_EQ(10u, d.attributes_float.size());
	const float expected_float[] = {10, 11, 12, 13, 20, 30, 31, 32, 33, 34};
	for (int i = 0; i < 10; i++) EXPECT_EQ(expected_float[i], d.attributes_float[(size_t)i]) << i;
	ASSERT_EQ(6u, d.attributes_float3.size());
	EXPECT_EQ(5.0f, d.attributes_float3[5].x);
	EXPECT_TRUE(d.attributes_uchar4.size() == 0);

	std::vector<std::string> names = uploads();
	auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
	EXPECT_LT(pos("__attributes_map"), pos("__attributes_float"));
	EXPECT_LT(pos("__attributes_float"), pos("__attributes_float3"));
	EXPECT_EQ((long)names.size(), pos("__attributes_uchar4"));
}

// Relative offsets may come out negative; -1 is the one the kernel takes for
// "no usable attribute" (normal maps, tangents), so no found attribute may be
// placed at it. Mesh "plain" has three triangles (five vertices) and no UVs;
// "mapped" has one triangle, so its UVs would start at float3 element 8 =
// 3 x its first triangle (9) - 1, and its per-vertex grime at float element
// 4 = its first vertex (5) - 1.
TEST_F(PtMeshUploadTest, NoFoundAttributeGetsTheMissingOffset)
{
	scene->default_surface->attributes.add(STD_GENERATED);
	scene->default_surface->attributes.add(STD_UV);
	scene->default_surface->attributes.add(ustring("tint"));
	scene->default_surface->attributes.add(ustring("grime"));

	Mesh* plain = add_triangle_mesh(3, "plain");
	Attribute* tint = plain->attributes.add(ustring("tint"), OIIO::TypeFloat, ELEMENT_FACE);
	for (int i = 0; i < 3; i++) tint->data_float()[i] = 1.0f + (float)i;

	Mesh* mapped = add_triangle_mesh(1, "mapped");
	Attribute* uv = mapped->attributes.add(STD_UV);
	ASSERT_NE(nullptr, uv);
	for (int i = 0; i < 3; i++) uv->data_float3()[i] = make_float3(0.25f * (float)(i + 1), 0.5f, 0.0f);
	Attribute* tint2 = mapped->attributes.add(ustring("tint"), OIIO::TypeFloat, ELEMENT_MESH);
	tint2->data_float()[0] = 5.0f;
	Attribute* grime = mapped->attributes.add(ustring("grime"), OIIO::TypeFloat, ELEMENT_VERTEX);
	for (int i = 0; i < 3; i++) grime->data_float()[i] = 7.0f + (float)i;

	add_object(plain);
	add_object(mapped);
	update();

	DeviceScene& d = scene->dscene;
	const size_t stride = (size_t)d.data.bvh.attributes_map_stride;
	const uint tint_id = scene->shader_manager->get_attribute_id(ustring("tint"));
	const uint grime_id = scene->shader_manager->get_attribute_id(ustring("grime"));
	struct Want {
		const char* what;
		size_t object;
		uint id;
		AttributeElement element;
		size_t first; /* scene-wide index of the mesh's first element of that kind */
		std::vector<float> values;
		bool float3;
	};
	const Want wants[] = {
	    {"generated of mapped", 1, (uint)STD_GENERATED, ELEMENT_VERTEX, mapped->vert_offset, {0.0f, 0.0f, 1.0f}, true},
	    {"uv of mapped", 1, (uint)STD_UV, ELEMENT_CORNER, 3 * mapped->tri_offset, {0.25f, 0.5f, 0.75f}, true},
	    {"tint of plain", 0, tint_id, ELEMENT_FACE, plain->tri_offset, {1.0f, 2.0f, 3.0f}, false},
	    {"tint of mapped", 1, tint_id, ELEMENT_MESH, 0, {5.0f}, false},
	    {"grime of mapped", 1, grime_id, ELEMENT_VERTEX, mapped->vert_offset, {7.0f, 8.0f, 9.0f}, false},
	};
	for (const Want& w : wants) {
		const uint4* found = nullptr;
		for (size_t e = w.object * stride; e < (w.object + 1) * stride; e += 2)
			if (d.attributes_map[e].x == w.id) found = &d.attributes_map[e];
		ASSERT_NE(nullptr, found) << w.what;
		EXPECT_EQ((uint)w.element, found->y) << w.what;
		const int offset = (int)found->z;
		EXPECT_NE(-1, offset) << w.what;
		for (size_t i = 0; i < w.values.size(); i++) {
			const long long at = (long long)offset + (long long)(w.first + i);
			ASSERT_GE(at, 0) << w.what;
			if (w.float3) {
				ASSERT_LT((size_t)at, d.attributes_float3.size()) << w.what;
				EXPECT_EQ(w.values[i], d.attributes_float3[(size_t)at].x) << w.what << " value " << i;
			}
			else {
				ASSERT_LT((size_t)at, d.attributes_float.size()) << w.what;
				EXPECT_EQ(w.values[i], d.attributes_float[(size_t)at]) << w.what << " value " << i;
			}
		}
	}
}

// A mesh changed after an update goes up again with nothing of its old
// self: "pebble" (two triangles, corner uvs, shown by two objects, so it has
// a hierarchy of its own) and "slate" (three triangles, a per-vertex tint)
// are uploaded, then pebble's vertices move and a uv changes (its hierarchy
// is refitted), then pebble loses its uvs and slate gains a triangle (its
// hierarchy is rebuilt). After each update every triangle slot of the scene
// hierarchy holds the corners that the triangle arrays give its triangle,
// every triangle has a slot, and the attribute arrays hold the new values.
TEST_F(PtMeshUploadTest, AChangedMeshGoesUpAgainWithoutStaleData)
{
	scene->default_surface->attributes.add(STD_UV);
	scene->default_surface->attributes.add(ustring("tint"));
	Mesh* pebble = add_triangle_mesh(2, "pebble");
	Attribute* uv = pebble->attributes.add(STD_UV);
	for (int i = 0; i < 6; i++) uv->data_float3()[i] = make_float3(1.0f + (float)i, 0.0f, 0.0f);
	Mesh* slate = add_triangle_mesh(3, "slate");
	Attribute* tint = slate->attributes.add(ustring("tint"), OIIO::TypeColor, ELEMENT_VERTEX);
	for (int i = 0; i < 5; i++) tint->data_float3()[i] = make_float3(50.0f + (float)i, 0.0f, 0.0f);
	add_object(pebble);
	add_object(pebble)->transform = transform_translate(make_float3(5.0f, 0.0f, 0.0f));
	add_object(slate);

	DeviceScene& d = scene->dscene;
	const uint tint_id = scene->shader_manager->get_attribute_id(ustring("tint"));
	auto check_slots = [&](const char* when) {
		SCOPED_TRACE(when);
		std::vector<int> seen(d.tri_vindex.size(), 0);
		for (size_t s = 0; s < d.prim_index.size(); s++) {
			if (!(d.prim_type[s] & PRIM_TRIANGLE) || (int)d.prim_index[s] == -1) continue;
			const size_t tri = d.prim_index[s];
			ASSERT_LT(tri, d.tri_vindex.size()) << "slot " << s;
			seen[tri]++;
			for (int k = 0; k < 3; k++) {
				const float4 want = d.tri_verts[(size_t)word(d.tri_vindex[tri], k)];
				const float4 got = d.tri_storage[3 * s + (size_t)k];
				EXPECT_EQ(want.x, got.x) << "slot " << s << " corner " << k;
				EXPECT_EQ(want.y, got.y) << "slot " << s << " corner " << k;
				EXPECT_EQ(want.z, got.z) << "slot " << s << " corner " << k;
			}
		}
		for (size_t t = 0; t < seen.size(); t++) EXPECT_GE(seen[t], 1) << "triangle " << t;
	};
	// The value of the object's attribute id at one element (scene-wide index).
	auto value = [&](size_t object, uint id, size_t element) {
		const size_t stride = (size_t)d.data.bvh.attributes_map_stride;
		for (size_t e = object * stride; e < (object + 1) * stride; e += 2) {
			const uint4& m = d.attributes_map[e];
			if (m.x != id) continue;
			if (m.y == ELEMENT_NONE) return -1.0f;
			const long long at = (long long)(int)m.z + (long long)element;
			if (at < 0 || (size_t)at >= d.attributes_float3.size()) return -2.0f;
			return d.attributes_float3[(size_t)at].x;
		}
		return -3.0f;
	};

	update();
	check_slots("first update");
	EXPECT_EQ(1.0f, value(1, STD_UV, 0));
	EXPECT_EQ(54.0f, value(2, tint_id, slate->vert_offset + 4));

	for (float3& v : pebble->verts) v.z = 3.0f;
	uv->data_float3()[0] = make_float3(100.0f, 0.0f, 0.0f);
	pebble->tag_update(scene.get(), false);
	update();
	check_slots("pebble moved");
	EXPECT_EQ(3.0f, d.tri_verts[0].z);
	EXPECT_EQ(100.0f, value(0, STD_UV, 0));
	EXPECT_EQ(100.0f, value(1, STD_UV, 0));

	pebble->attributes.remove(STD_UV);
	pebble->tag_update(scene.get(), false);
	slate->verts.push_back(make_float3(9.0f, 9.0f, 0.0f));
	slate->add_triangle(4, 5, 3, 0, false, false);
	slate->attributes.reserve();
	tint->data_float3()[5] = make_float3(60.0f, 0.0f, 0.0f);
	slate->tag_update(scene.get(), true);
	update();
	check_slots("pebble without uvs, slate grown");
	ASSERT_EQ(6u, d.tri_vindex.size());
	EXPECT_EQ(-1.0f, value(0, STD_UV, 0));
	EXPECT_EQ(-1.0f, value(1, STD_UV, 0));
	EXPECT_EQ(60.0f, value(2, tint_id, slate->vert_offset + 5));
	EXPECT_EQ(6u, d.attributes_float3.size());
}

// Normals filled at one upload do not fit a mesh that got fewer or more
// vertices and triangles before the next: they are worked out again, not
// read past their end or taken from the triangles that were there before.
TEST_F(PtMeshUploadTest, NormalsFollowAMeshWhoseCountsChangedSinceTheLastUpload)
{
	auto make_mesh = [&](const char* name, std::vector<float3> verts, std::vector<int> tris) {
		Mesh* mesh = new Mesh();
		mesh->name = ustring(name);
		mesh->verts.assign(verts.begin(), verts.end());
		for (size_t i = 0; i + 2 < tris.size(); i += 3) mesh->add_triangle(tris[i], tris[i + 1], tris[i + 2], 0, true, false);
		mesh->used_shaders.push_back(scene->default_surface);
		scene->meshes.push_back(mesh);
		add_object(mesh);
		return mesh;
	};
	/* pebble faces +z, slate (below it in the lists) faces -z */
	Mesh* pebble = make_mesh("pebble",
	                         {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(1, 1, 0), make_float3(0, 1, 0)},
	                         {0, 1, 2, 0, 2, 3});
	Mesh* slate = make_mesh("slate",
	                        {make_float3(0, 0, 5), make_float3(0, 1, 5), make_float3(1, 0, 5), make_float3(1, 1, 5)},
	                        {0, 1, 2, 2, 1, 3});
	DeviceScene& d = scene->dscene;
	auto expect_normals = [&](Mesh* mesh, float3 want, const char* when) {
		SCOPED_TRACE(std::string(when) + " " + mesh->name.string());
		for (size_t i = 0; i < mesh->verts.size(); i++) {
			ASSERT_LT(mesh->vert_offset + i, d.tri_vnormal.size());
			const float4 n = d.tri_vnormal[mesh->vert_offset + i];
			EXPECT_NEAR(want.x, n.x, 1e-6f) << "vertex " << i;
			EXPECT_NEAR(want.y, n.y, 1e-6f) << "vertex " << i;
			EXPECT_NEAR(want.z, n.z, 1e-6f) << "vertex " << i;
		}
	};

	update();
	expect_normals(pebble, make_float3(0, 0, 1), "first update");
	expect_normals(slate, make_float3(0, 0, -1), "first update");

	/* pebble: one triangle standing up, facing +y */
	pebble->verts = {make_float3(0, 0, 0), make_float3(0, 0, 1), make_float3(1, 0, 0)};
	pebble->triangles.resize(1);
	pebble->shader.resize(1);
	pebble->smooth.resize(1);
	pebble->quad_with_next.resize(1);
	pebble->tag_update(scene.get(), true);
	/* slate: two more vertices and triangles, still facing -z */
	slate->verts.push_back(make_float3(2, 0, 5));
	slate->verts.push_back(make_float3(2, 1, 5));
	slate->add_triangle(2, 3, 4, 0, true, false);
	slate->add_triangle(4, 3, 5, 0, true, false);
	slate->tag_update(scene.get(), true);
	update();

	ASSERT_EQ(9u, d.tri_vnormal.size());
	expect_normals(pebble, make_float3(0, 1, 0), "counts changed");
	expect_normals(slate, make_float3(0, 0, -1), "counts changed");
}

TEST_F(PtMeshUploadTest, MatrixAttributeTakesFourRows)
{
	scene->default_surface->attributes.add(ustring("frame"));
	Mesh* a = add_triangle_mesh(1);
	Attribute* m = a->attributes.add(ustring("frame"), OIIO::TypeMatrix, ELEMENT_MESH);
	Transform t = transform_identity();
	t.x.w = 7.0f;
	*m->data_transform() = t;
	add_object(a);
	update();

	DeviceScene& d = scene->dscene;
	ASSERT_EQ(4u, d.attributes_float3.size());
	EXPECT_EQ(7.0f, d.attributes_float3[0].w);
	EXPECT_EQ(1.0f, d.attributes_float3[3].w);
	EXPECT_EQ(2u, d.attributes_map[0].w);
	EXPECT_EQ((uint)ELEMENT_MESH, d.attributes_map[0].y);
}

TEST_F(PtMeshUploadTest, GeneratedCoordinatesDefaultToPositions)
{
	scene->default_surface->attributes.add(STD_GENERATED);
	Mesh* a = add_triangle_mesh(1);
	add_object(a);
	update();

	ASSERT_NE(nullptr, a->attributes.find(STD_GENERATED));
	DeviceScene& d = scene->dscene;
	ASSERT_EQ(3u, d.attributes_float3.size());
	EXPECT_EQ(a->verts[2].x, d.attributes_float3[2].x);
	EXPECT_EQ(a->verts[2].y, d.attributes_float3[2].y);
}

// The same mesh shades the same whether its object's transform was baked into
// it (one user) or not (two users): the default generated coordinates are the
// object-space positions either way, not the baked world positions.
TEST_F(PtMeshUploadTest, DefaultGeneratedCoordinatesStayInObjectSpaceWhenTheTransformIsBaked)
{
	scene->default_surface->attributes.add(STD_GENERATED);
	Mesh* crate = add_triangle_mesh(2, "crate");
	Mesh* barrel = add_triangle_mesh(2, "barrel");
	const std::vector<float3> local(crate->verts.begin(), crate->verts.end());
	const Transform placed = transform_translate(10.0f, -4.0f, 2.5f) * transform_scale(2.0f, 3.0f, 0.5f);
	add_object(crate)->transform = placed;
	add_object(barrel)->transform = placed;
	add_object(barrel)->transform = transform_translate(-6.0f, 0.0f, 0.0f);

	std::vector<uint> flags(scene->objects.size(), 0u);
	scene->object_manager->apply_static_transforms(&scene->dscene, scene.get(), flags.data(), progress);
	ASSERT_TRUE(crate->transform_applied);
	ASSERT_FALSE(barrel->transform_applied);
	ASSERT_NE(local[3].x, crate->verts[3].x); /* the crate's vertices are in world space now */
	update();

	DeviceScene& d = scene->dscene;
	const size_t stride = (size_t)d.data.bvh.attributes_map_stride;
	for (Mesh* mesh : {crate, barrel}) {
		SCOPED_TRACE(mesh->name.c_str());
		const size_t object = (mesh == crate) ? 0 : 1;
		const uint4* found = nullptr;
		for (size_t e = object * stride; e < (object + 1) * stride; e += 2)
			if (d.attributes_map[e].x == (uint)STD_GENERATED) found = &d.attributes_map[e];
		ASSERT_NE(nullptr, found);
		for (size_t i = 0; i < local.size(); i++) {
			const size_t at = (size_t)((long long)(int)found->z + (long long)(mesh->vert_offset + i));
			ASSERT_LT(at, d.attributes_float3.size());
			EXPECT_NEAR(local[i].x, d.attributes_float3[at].x, 1e-5f) << i;
			EXPECT_NEAR(local[i].y, d.attributes_float3[at].y, 1e-5f) << i;
			EXPECT_NEAR(local[i].z, d.attributes_float3[at].z, 1e-5f) << i;
		}
	}
}

TEST_F(PtMeshUploadTest, BadPrimitivesAreDroppedBeforeUpload)
{
	Mesh* a = add_triangle_mesh(3);
	a->triangles[1].v[2] = 99; /* outside the 5 vertices */
	a->shader[2] = 0;
	Attribute* w = a->attributes.add(ustring("weight"), OIIO::TypeFloat, ELEMENT_FACE);
	for (int i = 0; i < 3; i++) w->data_float()[i] = (float)i;
	Mesh* c = add_curve_mesh({2, 3});
	c->curves[1].num_keys = 4; /* runs past the 5 keys */
	c->curves.push_back(Mesh::Curve{-1, 2, 0});
	add_object(a);
	add_object(c);
	update();

	ASSERT_EQ(2u, a->triangles.size());
	EXPECT_EQ(2u, a->shader.size());
	EXPECT_EQ(2, a->triangles[1].v[0]);
	ASSERT_EQ(2u * sizeof(float), w->buffer.size());
	EXPECT_EQ(2.0f, w->data_float()[1]);
	EXPECT_EQ(1u, c->curves.size());
	EXPECT_EQ(2u, scene->dscene.tri_vindex.size());
	EXPECT_EQ(1u, scene->dscene.curves.size());
}

TEST_F(PtMeshUploadTest, SceneBvhRecordAndArrays)
{
	for (bool qbvh : {false, true}) {
		params.use_qbvh = qbvh;
		SetUp();
		add_object(add_triangle_mesh(2));
		add_object(add_triangle_mesh(1));
		update();

		const KernelConstants& data = scene->dscene.data;
		ASSERT_NE(nullptr, scene->mesh_manager->bvh);
		EXPECT_EQ(scene->mesh_manager->bvh->pack.root_index, data.bvh.root);
		EXPECT_EQ(qbvh ? 1 : 0, data.bvh.use_qbvh);
		const RecordingDevice::Texture* nodes = device->texture("__bvh_nodes");
		ASSERT_NE(nullptr, nodes) << qbvh;
		EXPECT_EQ(scene->mesh_manager->bvh->pack.nodes.size(), nodes->width);
		EXPECT_NE(nullptr, device->texture("__prim_object"));
		EXPECT_EQ(scene->mesh_manager->bvh->pack.prim_object.size(), scene->dscene.prim_object.size());
	}
}

TEST_F(PtMeshUploadTest, CancelKeepsTheUpdatePending)
{
	add_object(add_triangle_mesh(1));
	progress.set_cancel("stop");
	update();
	EXPECT_TRUE(scene->mesh_manager->need_update);
	EXPECT_EQ(nullptr, device->texture("__bvh_nodes"));
}

TEST_F(PtMeshUploadTest, FreeReleasesEveryArray)
{
	add_object(add_triangle_mesh(2));
	add_object(add_curve_mesh({2}));
	update();
	ASSERT_FALSE(device->textures.empty());
	scene->mesh_manager->device_free(device.get(), &scene->dscene);
	EXPECT_TRUE(device->textures.empty());
	EXPECT_EQ(0u, scene->dscene.tri_verts.size());
	EXPECT_EQ(0u, scene->dscene.bvh_nodes.size());
	EXPECT_FALSE(scene->mesh_manager->need_update);
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

// True displacement: the device answers each vertex with an offset of
// (0, 0, 1 + entry number), so a vertex moved twice would show.
class PtDisplacementTest : public PtMeshUploadTest {
protected:
	Mesh* add_displaced_quad(Mesh::DisplacementMethod method, bool shader_displaces, const char* name = "")
	{
		Mesh* mesh = add_triangle_mesh(2, name); /* four vertices, two shared */
		mesh->displacement_method = method;
		scene->default_surface->has_displacement = shader_displaces;
		add_object(mesh);
		device->on_task = [this](DeviceTask& task) {
			ASSERT_EQ(0, task.shader_eval_type);
			const uint4* in = (const uint4*)device->storage(task.shader_input).data();
			float4* out = (float4*)device->storage(task.shader_output).data();
			for (int i = 0; i < task.shader_w; i++) {
				out[i] = make_float4(0.0f, 0.0f, 1.0f + (float)i, 0.0f);
				inputs.push_back(in[i]);
			}
		};
		return mesh;
	}

	// Objects first, as the scene update does: the displacement step reads
	// the object flags.
	void update()
	{
		scene->object_manager->device_update(device.get(), &scene->dscene, scene.get(), progress);
		PtMeshUploadTest::update();
	}

	size_t count_calls(const std::string& call) const
	{
		return (size_t)std::count(device->calls.begin(), device->calls.end(), call);
	}

	std::vector<uint4> inputs;
};

TEST_F(PtDisplacementTest, EachVertexMovesOnceAndArraysGoUpAgain)
{
	Mesh* mesh = add_displaced_quad(Mesh::DISPLACE_TRUE, true);
	update();

	ASSERT_EQ(4u, inputs.size());
	/* triangle 0 corners 0, 1, 2 then triangle 1's new vertex (corner 2) */
	EXPECT_EQ((uint)~0, inputs[0].x);
	EXPECT_EQ(1.0f, __uint_as_float(inputs[0].z));
	EXPECT_EQ(1.0f, __uint_as_float(inputs[1].w));
	EXPECT_EQ(1u, inputs[3].y);
	EXPECT_EQ(0.0f, __uint_as_float(inputs[3].z));
	for (int v = 0; v < 4; v++) EXPECT_EQ(1.0f + (float)v, mesh->verts[(size_t)v].z) << v;
	EXPECT_EQ(2u, count_calls("tex_alloc __tri_verts"));
	EXPECT_EQ(4.0f, scene->dscene.tri_verts[3].z);
}

TEST_F(PtDisplacementTest, NormalsPerMethod)
{
	for (Mesh::DisplacementMethod method : {Mesh::DISPLACE_TRUE, Mesh::DISPLACE_BOTH}) {
		SetUp();
		inputs.clear();
		Mesh* mesh = add_displaced_quad(method, true);
		/* a vertex normal set before the update: kept only by "both" */
		mesh->add_face_normals();
		mesh->add_vertex_normals();
		update();
		const float3 n = mesh->attributes.find(STD_N)->data_float3()[0];
		const float3 ng = mesh->attributes.find(STD_NG)->data_float3()[0];
		/* the displaced quad is tilted: its face normal is no longer z */
		EXPECT_LT(fabsf(ng.z), 0.999f) << method;
		if (method == Mesh::DISPLACE_BOTH) EXPECT_FLOAT_EQ(1.0f, fabsf(n.z));
		else EXPECT_LT(fabsf(n.z), 0.999f);
	}
}

TEST_F(PtDisplacementTest, DisplacementImagesLoadFirst)
{
	add_displaced_quad(Mesh::DISPLACE_TRUE, true);
	bool is_float = false, is_linear = false;
	const int slot = scene->image_manager->add_image("missing.png", nullptr, false, 0.0f, is_float, is_linear,
	                                                 INTERPOLATION_LINEAR, EXTENSION_REPEAT, true);
	Shader* shader = scene->default_surface;
	if (shader->graph_bump == nullptr) shader->graph_bump = new ShaderGraph();
	/* a node that holds an image slot, as image textures do */
	struct SlotNode : ImageSlotTextureNode {
		SlotNode() : ImageSlotTextureNode("image_texture") {}
		ShaderNode* clone() const override { return clone_node(this); }
		void compile(SVMCompiler&) override {}
		void compile(OSLCompiler&) override {}
	};
	SlotNode* node = new SlotNode();
	node->slot = slot;
	shader->graph_bump->add(node);
	update();
	/* loaded by the mesh update, before the image manager's own */
	EXPECT_NE(nullptr, device->texture("__tex_image_byte4_1024"));
	EXPECT_FALSE(scene->image_manager->image_at(slot)->needs_load);
}

TEST_F(PtDisplacementTest, ShadersWithoutDisplacementMoveNothing)
{
	Mesh* mesh = add_displaced_quad(Mesh::DISPLACE_TRUE, false);
	update();
	EXPECT_TRUE(inputs.empty());
	EXPECT_EQ(0.0f, mesh->verts[0].z);
	EXPECT_EQ(1u, count_calls("tex_alloc __tri_verts"));
}

// A hit's shading takes its corners from the hierarchy's triangle rows
// instead of the mesh's vertex rows: the two must agree corner for corner,
// whether the vertices were displaced, moved into world space by a
// transform applied to the mesh, or left in object space for instances.
TEST_F(PtDisplacementTest, HierarchyCornersAreTheMeshVerticesInOrder)
{
	for (bool qbvh : {false, true}) {
		params.use_qbvh = qbvh;
		/* a still hierarchy: a mesh with one user gets its transform */
		params.bvh_type = SceneParams::BVH_STATIC;
		SetUp();
		inputs.clear();
		add_displaced_quad(Mesh::DISPLACE_TRUE, true);
		Mesh* moved = add_triangle_mesh(3, "moved");
		add_object(moved)->transform = transform_translate(5.0f, -2.0f, 1.5f) * transform_scale(2.0f, 0.5f, 3.0f);
		Mesh* shared = add_triangle_mesh(2, "shared");
		add_object(shared)->transform = transform_translate(-4.0f, 0.0f, 0.0f);
		add_object(shared)->transform = transform_translate(0.0f, 7.0f, 0.0f) * transform_scale(1.0f, 1.0f, 2.0f);
		update();
		ASSERT_FALSE(inputs.empty()) << "the quad was not displaced";
		ASSERT_TRUE(moved->transform_applied);
		ASSERT_FALSE(shared->transform_applied);

		DeviceScene& d = scene->dscene;
		int checked = 0;
		for (size_t slot = 0; slot < d.prim_index.size(); slot++) {
			if ((int)d.prim_index[slot] == -1 || !(d.prim_type[slot] & PRIM_TRIANGLE)) continue;
			const float4& vi = d.tri_vindex[(size_t)d.prim_index[slot]];
			for (int k = 0; k < 3; k++) {
				const float4& corner = d.tri_storage[slot * 3 + (size_t)k];
				const float4& vert = d.tri_verts[(size_t)word(vi, k)];
				EXPECT_EQ(vert.x, corner.x) << qbvh << " slot " << slot << " corner " << k;
				EXPECT_EQ(vert.y, corner.y) << qbvh << " slot " << slot << " corner " << k;
				EXPECT_EQ(vert.z, corner.z) << qbvh << " slot " << slot << " corner " << k;
			}
			checked++;
		}
		/* two of the quad, three moved, two for the shared mesh's instances
		 * (its own hierarchy) at least */
		EXPECT_GE(checked, 7) << qbvh;
	}
}

TEST_F(PtDisplacementTest, CancelledEvaluationLeavesTheMesh)
{
	Mesh* mesh = add_displaced_quad(Mesh::DISPLACE_TRUE, true);
	auto answer = device->on_task;
	device->on_task = [this, answer](DeviceTask& task) {
		answer(task);
		progress.set_cancel("stop");
	};
	update();
	EXPECT_EQ(0.0f, mesh->verts[0].z);
	EXPECT_TRUE(scene->mesh_manager->need_update);
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

// An update cancelled after the displacement moved the vertices (of the
// first of two quads, or of both, in the hierarchy build that follows)
// leaves the meshes due for an update; the next one moves each vertex that
// has not moved yet, and none a second time.
TEST_F(PtDisplacementTest, AnUpdateCancelledAfterTheDisplacementDoesNotDisplaceTwice)
{
	struct Case {
		const char* substatus;  // the step the cancel comes in
		float second_z;  // the second quad's first vertex after the cancelled update
	};
	const Case cases[] = {{"Computing Displacement second", 0.0f}, {"Building BVH", 1.0f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.substatus);
		SetUp();
		inputs.clear();
		Mesh* first = add_displaced_quad(Mesh::DISPLACE_TRUE, true, "first");
		Mesh* second = add_displaced_quad(Mesh::DISPLACE_TRUE, true, "second");
		Progress cancelled;
		const std::string when = c.substatus;
		// Cancels at the first look from the step whose status says so.
		cancelled.set_cancel_callback([&cancelled, when] {
			std::string status, sub;
			cancelled.get_status(status, sub);
			if (sub == when) cancelled.set_cancel("stop");
		});
		scene->object_manager->device_update(device.get(), &scene->dscene, scene.get(), cancelled);
		scene->mesh_manager->need_update = true;
		scene->mesh_manager->device_update(device.get(), &scene->dscene, scene.get(), cancelled);
		ASSERT_TRUE(cancelled.get_cancel());
		ASSERT_EQ(1.0f, first->verts[0].z);
		ASSERT_EQ(c.second_z, second->verts[0].z);
		ASSERT_TRUE(scene->mesh_manager->need_update);

		update();
		EXPECT_FALSE(scene->mesh_manager->need_update);
		for (const Mesh* mesh : {first, second}) {
			for (int v = 0; v < 4; v++) EXPECT_EQ(1.0f + (float)v, mesh->verts[(size_t)v].z) << mesh->name << v;
			EXPECT_EQ(4.0f, scene->dscene.tri_verts[mesh->vert_offset + 3].z) << mesh->name;
			EXPECT_NE(nullptr, mesh->bvh) << mesh->name;
		}
	}
}

}  // namespace
}  // namespace zav
