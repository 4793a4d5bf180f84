// Image textures rendered through the real kernel in a batch session: cards
// whose glow is an image's colour, scaled by the image's alpha, each checked
// block by block against the values its own node's settings give.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "scene/graph.h"
#include "scene/image.h"
#include "scene/mesh.h"
#include "scene/nodes.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "session_tiles.h"

namespace zav {
namespace {

const int kSize = 64;
const char* const kGlowFile = DRAVO_TEST_DATA_DIR "/pathtracer/red_blue_glow_grey_sky.xml";

// The camera sees +-kHalfView units around the axis at z = 0, across the
// 64 pixels of either side.
const float kHalfView = 5.0f * 0.41421356f;

int PixelOf(float world)
{
	return (int)std::floor(kSize * 0.5f + world * (kSize * 0.5f / kHalfView));
}

// A shader that glows with the image's colour at the strength of its alpha;
// the colour is taken as it is stored (no colour-space conversion).
Shader* AddImageGlow(Scene* scene, const std::string& name, const std::string& file, bool use_alpha)
{
	ShaderGraph* graph = new ShaderGraph();
	ImageTextureNode* image = new ImageTextureNode();
	image->filename = ustring(file);
	image->use_alpha = use_alpha;
	image->color_space = ustring("None");
	image->interpolation = INTERPOLATION_CLOSEST;
	graph->add(image);
	ShaderNode* emission = graph->add(new EmissionNode());
	graph->connect(image->output("Color"), emission->input("Color"));
	graph->connect(image->output("Alpha"), emission->input("Strength"));
	graph->connect(emission->output("Emission"), graph->output()->input("Surface"));
	Shader* shader = new Shader();
	shader->name = ustring(name);
	shader->set_graph(graph);
	scene->shaders.push_back(shader);
	return shader;
}

// A square card of the given side in the z = 0 plane at (x, y).
void AddCard(Scene* scene, Shader* shader, float x, float y, float side)
{
	Mesh* mesh = new Mesh();
	const float h = side * 0.5f;
	mesh->verts = {make_float3(-h, -h, 0), make_float3(h, -h, 0), make_float3(h, h, 0), make_float3(-h, h, 0)};
	mesh->used_shaders.push_back(shader);
	mesh->add_triangle(0, 1, 2, 0, false, false);
	mesh->add_triangle(0, 2, 3, 0, false, false);
	scene->meshes.push_back(mesh);
	Object* object = new Object();
	object->mesh = mesh;
	object->transform = transform_translate(make_float3(x, y, 0.0f));
	scene->objects.push_back(object);
}

// A shader that glows with an image looked up at the shading point's
// object-space position, on a unit card whose object space runs from (0, 0)
// at its lower left corner to (1, 1) at its upper right: the card shows the
// whole image once.
Shader* AddObjectMappedGlow(Scene* scene, const std::string& name, const std::string& file)
{
	Shader* shader = AddImageGlow(scene, name, file, true);
	ShaderGraph* graph = shader->graph;
	ShaderNode* image = nullptr;
	for (ShaderNode* node : graph->nodes)
		if (dynamic_cast<ImageTextureNode*>(node)) image = node;
	ShaderNode* texco = graph->add(new TextureCoordinateNode());
	graph->connect(texco->output("Object"), image->input("Vector"));
	return shader;
}

void AddUnitCard(Scene* scene, Shader* shader, float x, float y)
{
	AddCard(scene, shader, x, y, 1.0f);
	Mesh* mesh = scene->meshes.back();
	for (float3& v : mesh->verts) v = v + make_float3(0.5f, 0.5f, 0.0f);
}

TEST(PtSessionImagePictures, TwoNodesOfOneFileKeepTheirOwnAlphaUse)
{
	// One pixel (200, 100, 50) at alpha 128. The card whose node uses the
	// alpha glows with the colour at strength 128/255; the card whose node
	// leaves it out reads the same file opaque and glows at strength 1.
	testsupport::TempFolder folder("pt_image_pictures");
	const unsigned char pixel[4] = {200, 100, 50, 128};
	WriteImage(folder.File("half.png"), 1, 1, 4, pixel);
	const float colour[3] = {200 / 255.0f, 100 / 255.0f, 50 / 255.0f};
	const float alpha = 128 / 255.0f;

	struct Order {
		const char* name;
		bool alpha_first;
	};
	for (const Order order : {Order{"alpha use registered first", true}, Order{"alpha use registered last", false}}) {
		SCOPED_TRACE(order.name);
		bool complete = false;
		const std::vector<float> rgba = RenderDescription(
		    kGlowFile, kSize, kSize,
		    [&](Scene* scene, SessionParams&) {
			    scene->image_manager->set_allowed_folders({folder.Path()});
			    Shader* with = nullptr;
			    Shader* without = nullptr;
			    if (order.alpha_first) {
				    with = AddImageGlow(scene, "with", folder.File("half.png"), true);
				    without = AddImageGlow(scene, "without", folder.File("half.png"), false);
			    }
			    else {
				    without = AddImageGlow(scene, "without", folder.File("half.png"), false);
				    with = AddImageGlow(scene, "with", folder.File("half.png"), true);
			    }
			    AddCard(scene, with, -1.0f, 0.0f, 1.0f);
			    AddCard(scene, without, 1.0f, 0.0f, 1.0f);
		    },
		    &complete);
		ASSERT_TRUE(complete);

		const int y = PixelOf(0.0f);
		for (int c = 0; c < 3; c++) {
			const int left = PixelOf(-1.0f), right = PixelOf(1.0f);
			EXPECT_NEAR(BlockMean(rgba, kSize, left - 3, y - 3, left + 3, y + 3, c), colour[c] * alpha, 5e-3) << "with alpha " << c;
			EXPECT_NEAR(BlockMean(rgba, kSize, right - 3, y - 3, right + 3, y + 3, c), colour[c], 5e-3) << "without alpha " << c;
			// the sky between and around the cards
			EXPECT_NEAR(BlockMean(rgba, kSize, PixelOf(-0.1f), y - 3, PixelOf(0.1f), y + 3, c), 0.1, 1e-4);
		}
	}
}

// Two images of their own sizes on two cards, and a third card whose file
// is missing: each card shows its own image's texels quarter by quarter
// (the file's top row at the top of the card), and the missing file glows
// with the opaque white that stands in for it while the render goes on.
TEST(PtSessionImagePictures, TwoImagesOfTheirOwnSizesAndAMissingOneEachOnItsCard)
{
	testsupport::TempFolder folder("pt_image_pictures2");
	// 2 x 2, top row red, green; bottom row blue, grey
	const unsigned char quad[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 128, 128, 128, 255};
	WriteImage(folder.File("quad.png"), 2, 2, 4, quad);
	// 1 x 2 grey column, top 51, bottom 204
	const unsigned char column[2] = {51, 204};
	WriteImage(folder.File("column.png"), 1, 2, 1, column);

	bool complete = false;
	const std::vector<float> rgba = RenderDescription(
	    kGlowFile, kSize, kSize,
	    [&](Scene* scene, SessionParams&) {
		    scene->image_manager->set_allowed_folders({folder.Path()});
		    AddUnitCard(scene, AddObjectMappedGlow(scene, "quad", folder.File("quad.png")), -1.7f, 0.0f);
		    AddUnitCard(scene, AddObjectMappedGlow(scene, "column", folder.File("column.png")), 0.7f, 0.0f);
		    AddUnitCard(scene, AddObjectMappedGlow(scene, "gone", folder.File("gone.png")), -0.5f, -1.5f);
	    },
	    &complete);
	ASSERT_TRUE(complete);

	auto block = [&](float x, float y, int c) {
		const int px = PixelOf(x), py = PixelOf(y);
		return BlockMean(rgba, kSize, px - 2, py - 2, px + 2, py + 2, c);
	};
	struct Region {
		const char* name;
		float x, y;
		float r, g, b;
	};
	const float grey = 128 / 255.0f;
	const Region regions[] = {
	    {"quad top left", -1.45f, 0.75f, 1, 0, 0},    {"quad top right", -0.95f, 0.75f, 0, 1, 0},
	    {"quad bottom left", -1.45f, 0.25f, 0, 0, 1}, {"quad bottom right", -0.95f, 0.25f, grey, grey, grey},
	    {"column top", 1.2f, 0.75f, 0.2f, 0.2f, 0.2f}, {"column bottom", 1.2f, 0.25f, 0.8f, 0.8f, 0.8f},
	    {"missing file", 0.0f, -1.0f, 1, 1, 1},
	};
	for (const Region& r : regions) {
		SCOPED_TRACE(r.name);
		EXPECT_NEAR(r.r, block(r.x, r.y, 0), 5e-3);
		EXPECT_NEAR(r.g, block(r.x, r.y, 1), 5e-3);
		EXPECT_NEAR(r.b, block(r.x, r.y, 2), 5e-3);
	}
}

}  // namespace
}  // namespace zav
