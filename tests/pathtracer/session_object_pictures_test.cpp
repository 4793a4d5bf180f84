// Objects placed by the scene's caller, rendered through the real kernel in
// a batch session: every object's record must reach the kernel however the
// session shares its work.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/mesh.h"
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

Shader* ShaderNamed(Scene* scene, const char* name)
{
	for (Shader* shader : scene->shaders)
		if (shader->name == name) return shader;
	ADD_FAILURE() << "no shader " << name;
	return scene->default_surface;
}

// A square card of the given side in the z = 0 plane, owned by the scene.
Mesh* AddCard(Scene* scene, Shader* shader, float side)
{
	Mesh* mesh = new Mesh();
	const float h = side * 0.5f;
	mesh->verts.push_back(make_float3(-h, -h, 0.0f));
	mesh->verts.push_back(make_float3(h, -h, 0.0f));
	mesh->verts.push_back(make_float3(h, h, 0.0f));
	mesh->verts.push_back(make_float3(-h, h, 0.0f));
	mesh->used_shaders.push_back(shader);
	mesh->add_triangle(0, 1, 2, 0, false, false);
	mesh->add_triangle(0, 2, 3, 0, false, false);
	scene->meshes.push_back(mesh);
	return mesh;
}

Object* AddObject(Scene* scene, Mesh* mesh, const std::string& name, const Transform& tfm)
{
	Object* object = new Object();
	object->mesh = mesh;
	object->name = ustring(name);
	object->transform = tfm;
	scene->objects.push_back(object);
	return object;
}

// Mean of one channel over the block [x0, x1) x [y0, y1).
double Mean(const std::vector<float>& rgba, int x0, int y0, int x1, int y1, int channel)
{
	double sum = 0;
	for (int y = y0; y < y1; y++)
		for (int x = x0; x < x1; x++) sum += rgba[((size_t)y * kSize + x) * 4 + channel];
	return sum / ((x1 - x0) * (y1 - y0));
}

TEST(PtSessionObjectPictures, SixtyFourCardsShowWithAndWithoutWorkerThreads)
{
	// An 8 x 8 checkerboard of cards 0.5 apart, ruby and cobalt in turn, the
	// four cards of a colour in a row sharing one mesh; from 64 objects on
	// the object records are
	// written by tasks, which the waiting thread runs when there are no
	// workers.
	const float spacing = 0.5f, side = 0.3f;
	auto place = [&](Scene* scene, SessionParams& params, int threads) {
		params.threads = threads;
		Shader* ruby = ShaderNamed(scene, "rubyGlow");
		Shader* cobalt = ShaderNamed(scene, "cobaltGlow");
		for (int j = 0; j < 8; j++) {
			Mesh* ruby_card = AddCard(scene, ruby, side);
			Mesh* cobalt_card = AddCard(scene, cobalt, side);
			for (int i = 0; i < 8; i++) {
				const bool red = (i + j) % 2 == 0;
				const float x = (i - 3.5f) * spacing, y = (j - 3.5f) * spacing;
				AddObject(scene, red ? ruby_card : cobalt_card, "card" + std::to_string(i) + "_" + std::to_string(j),
				          transform_translate(make_float3(x, y, 0.0f)));
			}
		}
		ASSERT_EQ(scene->objects.size(), 64u);
	};

	for (int threads : {4, -1}) {
		SCOPED_TRACE(threads < 0 ? "no worker threads" : "four worker threads");
		bool complete = false;
		const std::vector<float> rgba = RenderDescription(
		    kGlowFile, kSize, kSize, [&](Scene* scene, SessionParams& params) { place(scene, params, threads); },
		    &complete);
		ASSERT_TRUE(complete);

		// Worked values: each card's middle 2 x 2 pixels glow in its own
		// colour; the middle of each gap between four cards shows the sky.
		for (int j = 0; j < 8; j++) {
			for (int i = 0; i < 8; i++) {
				const bool red = (i + j) % 2 == 0;
				const int px = PixelOf((i - 3.5f) * spacing), py = PixelOf((j - 3.5f) * spacing);
				SCOPED_TRACE("card " + std::to_string(i) + "_" + std::to_string(j));
				EXPECT_NEAR(Mean(rgba, px - 1, py - 1, px + 1, py + 1, 0), red ? 1.0 : 0.0, 1e-4);
				EXPECT_NEAR(Mean(rgba, px - 1, py - 1, px + 1, py + 1, 1), 0.0, 1e-4);
				EXPECT_NEAR(Mean(rgba, px - 1, py - 1, px + 1, py + 1, 2), red ? 0.0 : 1.0, 1e-4);
				if (i < 7 && j < 7) {
					const int gx = PixelOf((i - 3.0f) * spacing), gy = PixelOf((j - 3.0f) * spacing);
					for (int c = 0; c < 3; c++) EXPECT_NEAR(Mean(rgba, gx, gy, gx + 1, gy + 1, c), 0.1, 1e-4);
				}
			}
		}
	}
}

}  // namespace
}  // namespace zav
