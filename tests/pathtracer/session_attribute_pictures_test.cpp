// Meshes that carry attributes of their own, rendered through the real
// kernel in a batch session: each object must shade with its own mesh's
// texture coordinates, colours and generated coordinates, and a mesh
// without one of them must not read another mesh's.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/attribute.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "session_tiles.h"

namespace zav {
namespace {

const int kSize = 64;
const char* const kGlowsFile = DRAVO_TEST_DATA_DIR "/pathtracer/uv_tint_glows.xml";

// The camera sees +-kHalfView units around the axis at z = 0, across the
// 64 pixels of either side.
const float kHalfView = 5.0f * 0.41421356f;

int PixelOf(float world)
{
	return (int)std::floor(kSize * 0.5f + world * (kSize * 0.5f / kHalfView));
}

// The world position of the corner shared by pixels p - 1 and p.
float WorldOf(int p)
{
	return (p - kSize * 0.5f) * (kHalfView / (kSize * 0.5f));
}

const float kSide = 1.2f;

// A square card of side kSide in the z = 0 plane around (cx, cy), its
// positions already where it is shown, owned by the scene.
Mesh* AddCard(Scene* scene, Shader* shader, const char* name, float cx, float cy)
{
	Mesh* mesh = new Mesh();
	mesh->name = ustring(name);
	const float h = kSide * 0.5f;
	mesh->verts.push_back(make_float3(cx - h, cy - h, 0.0f));
	mesh->verts.push_back(make_float3(cx + h, cy - h, 0.0f));
	mesh->verts.push_back(make_float3(cx + h, cy + h, 0.0f));
	mesh->verts.push_back(make_float3(cx - h, cy + h, 0.0f));
	mesh->used_shaders.push_back(shader);
	mesh->add_triangle(0, 1, 2, 0, false, false);
	mesh->add_triangle(0, 2, 3, 0, false, false);
	scene->meshes.push_back(mesh);
	return mesh;
}

// Four cards, each its own mesh and object: "atlas" has texture coordinates
// running 0..1 across it (u along x, v along y, as corner values), "blank"
// has the same glow and no texture coordinates; "ember" has a per-vertex
// colour "tint", "frost" a per-face one of another colour. Each 2 x 2 block
// is checked against the value at its centre.
TEST(PtSessionAttributePictures, EachCardShadesWithItsOwnMeshsAttributes)
{
	bool complete = false;
	const std::vector<float> rgba = RenderDescription(
	    kGlowsFile, kSize, kSize,
	    [&](Scene* scene, SessionParams&) {
		    Shader* uv_glow = ShaderNamed(scene, "uvGlow");
		    Shader* tint_glow = ShaderNamed(scene, "tintGlow");
		    Mesh* atlas = AddCard(scene, uv_glow, "atlas", -1.0f, -1.0f);
		    Attribute* uv = atlas->attributes.add(STD_UV);
		    ASSERT_EQ(6u * sizeof(float3), uv->buffer.size());
		    for (size_t t = 0; t < atlas->triangles.size(); t++) {
			    for (int j = 0; j < 3; j++) {
				    const float3 p = atlas->verts[(size_t)atlas->triangles[t].v[j]];
				    uv->data_float3()[3 * t + (size_t)j] =
				        make_float3((p.x + 1.0f) / kSide + 0.5f, (p.y + 1.0f) / kSide + 0.5f, 0.0f);
			    }
		    }
		    AddCard(scene, uv_glow, "blank", 1.0f, -1.0f);

		    Mesh* ember = AddCard(scene, tint_glow, "ember", -1.0f, 1.0f);
		    Attribute* ember_tint = ember->attributes.add(ustring("tint"), OIIO::TypeColor, ELEMENT_VERTEX);
		    for (int i = 0; i < 4; i++) ember_tint->data_float3()[i] = make_float3(0.9f, 0.3f, 0.1f);
		    Mesh* frost = AddCard(scene, tint_glow, "frost", 1.0f, 1.0f);
		    Attribute* frost_tint = frost->attributes.add(ustring("tint"), OIIO::TypeColor, ELEMENT_FACE);
		    for (int i = 0; i < 2; i++) frost_tint->data_float3()[i] = make_float3(0.2f, 0.6f, 0.8f);

		    AddObject(scene, atlas, "atlasCard");
		    AddObject(scene, scene->meshes[1], "blankCard");
		    AddObject(scene, ember, "emberCard");
		    AddObject(scene, frost, "frostCard");
	    },
	    &complete);
	ASSERT_TRUE(complete);

	// Texture coordinates at three places on "atlas"; none on "blank".
	for (float ox : {-0.35f, 0.0f, 0.35f}) {
		for (float oy : {-0.35f, 0.35f}) {
			const int px = PixelOf(-1.0f + ox), py = PixelOf(-1.0f + oy);
			SCOPED_TRACE("atlas at " + std::to_string(ox) + ", " + std::to_string(oy));
			EXPECT_NEAR(BlockMean(rgba, kSize, px - 1, py - 1, px + 1, py + 1, 0), (WorldOf(px) + 1.0f) / kSide + 0.5f, 0.02);
			EXPECT_NEAR(BlockMean(rgba, kSize, px - 1, py - 1, px + 1, py + 1, 1), (WorldOf(py) + 1.0f) / kSide + 0.5f, 0.02);
			EXPECT_NEAR(BlockMean(rgba, kSize, px - 1, py - 1, px + 1, py + 1, 2), 0.0, 1e-4);

			const int bx = PixelOf(1.0f + ox);
			SCOPED_TRACE("blank");
			for (int c = 0; c < 3; c++) EXPECT_NEAR(BlockMean(rgba, kSize, bx - 1, py - 1, bx + 1, py + 1, c), 0.0, 1e-4);
			EXPECT_NEAR(BlockMean(rgba, kSize, bx - 1, py - 1, bx + 1, py + 1, 3), 1.0, 1e-4);
		}
	}

	struct Tinted {
		const char* name;
		float x, y;
		float colour[3];
	};
	const Tinted tinted[] = {
	    {"ember", -1.0f, 1.0f, {0.9f, 0.3f, 0.1f}},
	    {"frost", 1.0f, 1.0f, {0.2f, 0.6f, 0.8f}},
	};
	for (const Tinted& t : tinted) {
		SCOPED_TRACE(t.name);
		for (float o : {-0.35f, 0.35f}) {
			const int px = PixelOf(t.x + o), py = PixelOf(t.y - o);
			for (int c = 0; c < 3; c++) EXPECT_NEAR(BlockMean(rgba, kSize, px - 1, py - 1, px + 1, py + 1, c), t.colour[c], 1e-4) << c;
		}
	}
	// The sky between the cards.
	for (int c = 0; c < 3; c++) EXPECT_NEAR(BlockMean(rgba, kSize, PixelOf(0.0f) - 1, 0, PixelOf(0.0f) + 1, kSize, c), 0.1, 1e-4);
}


// Generated coordinates default to the mesh's own positions in its object's
// space: one mesh shown by three objects of their own places (one turned a
// quarter round) and a mesh of one object show, at each point, the object
// space position of that point, whether or not the single object's
// transform is baked into its mesh, and over either width of hierarchy.
TEST(PtSessionAttributePictures, GeneratedCoordinatesFollowEachObjectsOwnSpace)
{
	struct Shown {
		const char* name;
		float x, y;  // world centre of the card
		bool turned;  // a quarter turn about z
		bool shared;
	};
	const Shown shown[] = {
	    {"pebbleLow", -1.0f, -1.0f, false, true},
	    {"pebbleHigh", 1.0f, -1.0f, false, true},
	    {"pebbleTurned", 1.0f, 1.0f, true, true},
	    {"cobble", -1.0f, 1.0f, false, false},
	};
	// Both cards lie around (0.7, 0.7) in their own space, so every
	// generated value on them is positive.
	const float own = 0.7f;
	for (int layout = 0; layout < 4; layout++) {
		const bool static_bvh = (layout & 1) != 0, four_wide = (layout & 2) != 0;
		SCOPED_TRACE(std::string(static_bvh ? "static" : "dynamic") + (four_wide ? " four-wide" : " two-wide") +
		             " hierarchy");
		bool complete = false;
		const std::vector<float> rgba = RenderDescription(
		    kGlowsFile, kSize, kSize,
		    [&](Scene* scene, SessionParams&) {
			    scene->params.bvh_type = static_bvh ? SceneParams::BVH_STATIC : SceneParams::BVH_DYNAMIC;
			    scene->params.use_qbvh = four_wide;
			    Shader* glow = ShaderNamed(scene, "generatedGlow");
			    Mesh* pebble = AddCard(scene, glow, "pebble", own, own);
			    Mesh* cobble = AddCard(scene, glow, "cobble", own, own);
			    for (const Shown& s : shown) {
				    Transform tfm = transform_translate(make_float3(s.x - own, s.y - own, 0.0f));
				    if (s.turned)
					    tfm = transform_translate(make_float3(s.x, s.y, 0.0f)) *
					          transform_rotate(1.57079633f, make_float3(0.0f, 0.0f, 1.0f)) *
					          transform_translate(make_float3(-own, -own, 0.0f));
				    AddObject(scene, s.shared ? pebble : cobble, s.name, tfm);
			    }
		    },
		    &complete);
		ASSERT_TRUE(complete);

		for (const Shown& s : shown) {
			SCOPED_TRACE(s.name);
			for (float ox : {-0.35f, 0.35f}) {
				for (float oy : {-0.35f, 0.35f}) {
					const int px = PixelOf(s.x + ox), py = PixelOf(s.y + oy);
					const float dx = WorldOf(px) - s.x, dy = WorldOf(py) - s.y;
					const float gx = s.turned ? own + dy : own + dx;
					const float gy = s.turned ? own - dx : own + dy;
					EXPECT_NEAR(BlockMean(rgba, kSize, px - 1, py - 1, px + 1, py + 1, 0), gx, 0.03);
					EXPECT_NEAR(BlockMean(rgba, kSize, px - 1, py - 1, px + 1, py + 1, 1), gy, 0.03);
					EXPECT_NEAR(BlockMean(rgba, kSize, px - 1, py - 1, px + 1, py + 1, 2), 0.0, 1e-4);
				}
			}
		}
	}
}

}  // namespace
}  // namespace zav
