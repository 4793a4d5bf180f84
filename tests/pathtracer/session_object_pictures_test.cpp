// Objects placed by the scene's caller, rendered through the real kernel in
// a batch session: every object's record must reach the kernel however the
// session shares its work.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/kernel_layout.h"
#include "scene/attribute.h"
#include "scene/integrator.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "session_tiles.h"

namespace zav {
namespace {

const int kSize = 64;
const char* const kGlowFile = DRAVO_TEST_DATA_DIR "/pathtracer/red_blue_glow_grey_sky.xml";
const char* const kInfoGlowFile = DRAVO_TEST_DATA_DIR "/pathtracer/object_info_glow.xml";
const char* const kTwoPanelsFile = DRAVO_TEST_DATA_DIR "/pathtracer/floor_ruby_jade_panels.xml";
const char* const kTwoCardsFile = DRAVO_TEST_DATA_DIR "/pathtracer/two_cards_two_lamps.xml";

// The camera sees +-kHalfView units around the axis at z = 0, across the
// 64 pixels of either side.
const float kHalfView = 5.0f * 0.41421356f;

int PixelOf(float world)
{
	return (int)std::floor(kSize * 0.5f + world * (kSize * 0.5f / kHalfView));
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
				EXPECT_NEAR(BlockMean(rgba, kSize, px - 1, py - 1, px + 1, py + 1, 0), red ? 1.0 : 0.0, 1e-4);
				EXPECT_NEAR(BlockMean(rgba, kSize, px - 1, py - 1, px + 1, py + 1, 1), 0.0, 1e-4);
				EXPECT_NEAR(BlockMean(rgba, kSize, px - 1, py - 1, px + 1, py + 1, 2), red ? 0.0 : 1.0, 1e-4);
				if (i < 7 && j < 7) {
					const int gx = PixelOf((i - 3.0f) * spacing), gy = PixelOf((j - 3.0f) * spacing);
					for (int c = 0; c < 3; c++) EXPECT_NEAR(BlockMean(rgba, kSize, gx, gy, gx + 1, gy + 1, c), 0.1, 1e-4);
				}
			}
		}
	}
}

TEST(PtSessionObjectPictures, CardsSharingOneMeshKeepTheirOwnPlacesNumbersAndFlags)
{
	// Four cards share one mesh, a fifth has its own; the glow is each
	// object's place times its random number. With the static hierarchy the
	// single card's mesh is baked into world space, the shared one is not.
	struct Card {
		const char* name;
		float x, y;
		uint random_id;
		float random;
		bool shared, mirrored, hidden_from_camera, holdout;
	};
	const Card cards[] = {
	    {"amber", 0.5f, 0.5f, 2147483648u, 0.5f, true, false, false, false},
	    {"teal", 1.5f, 0.5f, 1073741824u, 0.25f, true, true, false, false},
	    {"ghost", 0.5f, 1.5f, 2147483648u, 0.5f, true, false, true, false},
	    {"hole", 1.5f, 1.5f, 1073741824u, 0.25f, true, false, false, true},
	    {"violet", 1.0f, 1.0f, 3221225472u, 0.75f, false, false, false, false},
	};
	for (int bvh_type : {(int)SceneParams::BVH_DYNAMIC, (int)SceneParams::BVH_STATIC}) {
		SCOPED_TRACE(bvh_type == SceneParams::BVH_STATIC ? "static hierarchy" : "dynamic hierarchy");
		bool complete = false;
		const std::vector<float> rgba = RenderDescription(
		    kInfoGlowFile, kSize, kSize,
		    [&](Scene* scene, SessionParams&) {
			    scene->params.bvh_type = bvh_type;
			    Shader* glow = ShaderNamed(scene, "infoGlow");
			    Mesh* shared = AddCard(scene, glow, 0.4f);
			    for (const Card& card : cards) {
				    Transform tfm = transform_translate(make_float3(card.x, card.y, 0.0f));
				    if (card.mirrored) tfm = tfm * transform_rotate(1.0f, make_float3(0, 0, 1)) * transform_scale(-1, 1, 1);
				    Object* object = AddObject(scene, card.shared ? shared : AddCard(scene, glow, 0.4f), card.name, tfm);
				    object->random_id = card.random_id;
				    if (card.hidden_from_camera) object->visibility = ~(uint)PATH_RAY_CAMERA;
				    object->use_holdout = card.holdout;
			    }
		    },
		    &complete);
		ASSERT_TRUE(complete);

		for (const Card& card : cards) {
			SCOPED_TRACE(card.name);
			const int px = PixelOf(card.x), py = PixelOf(card.y);
			float expected[4] = {card.x * card.random, card.y * card.random, 0.0f, 1.0f};
			if (card.hidden_from_camera) expected[0] = expected[1] = expected[2] = 0.1f;
			if (card.holdout) expected[0] = expected[1] = expected[2] = expected[3] = 0.0f;
			for (int c = 0; c < 4; c++) EXPECT_NEAR(BlockMean(rgba, kSize, px - 1, py - 1, px + 1, py + 1, c), expected[c], 1e-4) << c;
		}
		// The sky between the cards and on the far side of the axis.
		for (int c = 0; c < 3; c++) {
			EXPECT_NEAR(BlockMean(rgba, kSize, PixelOf(1.0f), PixelOf(0.5f), PixelOf(1.0f) + 1, PixelOf(0.5f) + 1, c), 0.1, 1e-4);
			EXPECT_NEAR(BlockMean(rgba, kSize, 0, 0, PixelOf(-0.5f), PixelOf(-0.5f), c), 0.1, 1e-4);
		}
	}
}

// A glowing mesh whose vertices move is left out of the lights that are
// sampled, so all of its light comes through the rays that meet it. The
// floor by the moving jade panel is as bright as by the still one, whether
// or not the picture is motion blurred, and the still ruby panel on the
// other side lights the floor as before.
TEST(PtSessionObjectPictures, MovingGlowingMeshLightsAsMuchAsAStillOne)
{
	auto render = [](bool moving, bool motion_blur) {
		bool complete = false;
		const std::vector<float> rgba = RenderDescription(
		    kTwoPanelsFile, kSize, kSize,
		    [&](Scene* scene, SessionParams& params) {
			    params.samples = 1024;
			    for (Object* object : scene->objects) {
				    if (object->name != ustring("jadePanel") || !moving) continue;
				    /* A slide along its own plane, there and back. */
				    Mesh* mesh = object->mesh;
				    mesh->use_motion_blur = true;
				    mesh->motion_steps = 3;
				    float3* steps = mesh->attributes.add(STD_MOTION_P)->data_float3();
				    const size_t n = mesh->verts.size();
				    for (size_t v = 0; v < n; v++) {
					    steps[v] = mesh->verts[v] - make_float3(0.0f, 0.1f, 0.0f);
					    steps[n + v] = mesh->verts[v] + make_float3(0.0f, 0.1f, 0.0f);
				    }
			    }
			    scene->integrator->motion_blur = motion_blur;
			    scene->integrator->tag_update(scene);
		    },
		    &complete);
		EXPECT_TRUE(complete);
		return rgba;
	};
	const std::vector<float> still = render(false, false);
	// The floor strips along the two edges nearest the panels.
	const double jade = BlockMean(still, kSize, kSize - 12, 24, kSize, 40, 1);
	const double ruby = BlockMean(still, kSize, 0, 24, 12, 40, 0);
	ASSERT_GT(jade, 0.05);
	ASSERT_GT(ruby, 0.05);
	for (bool motion_blur : {true, false}) {
		SCOPED_TRACE(motion_blur ? "motion blurred" : "not motion blurred");
		const std::vector<float> moving = render(true, motion_blur);
		EXPECT_NEAR(BlockMean(moving, kSize, kSize - 12, 24, kSize, 40, 1), jade, 0.05 * jade);
		EXPECT_NEAR(BlockMean(moving, kSize, 0, 24, 12, 40, 0), ruby, 0.05 * ruby);
	}
}


// A mirrored card whose transform is baked into its mesh is shaded like the
// same card placed without a mirror, also when its vertices move and its
// normals are smooth: its static normals point out of the surface as its
// motion normals do, so the blend between them over the shutter stays a
// normal of the surface. The red card tips up over the first half of the
// shutter; the blue one, never mirrored, does the same beside it.
TEST(PtSessionObjectPictures, MirroredBakedMovingSmoothCardShadesLikeAPlainOne)
{
	const int width = 61, height = 47;
	auto render = [&](bool mirror_red) {
		return RenderDescription(kTwoCardsFile, width, height, [&](Scene* scene, SessionParams& params) {
			params.samples = 64;
			for (Object* object : scene->objects) {
				Mesh* mesh = object->mesh;
				const bool red = object->name == ustring("redCard");
				for (size_t i = 0; i < mesh->smooth.size(); i++) mesh->smooth[i] = true;
				/* Each card's inner edge stays, its outer edge rises. */
				const float inner = red ? -0.2f : 0.2f;
				mesh->use_motion_blur = true;
				mesh->motion_steps = 3;
				float3* steps = mesh->attributes.add(STD_MOTION_P)->data_float3();
				const size_t n = mesh->verts.size();
				for (size_t v = 0; v < n; v++) {
					const float3 p = mesh->verts[v];
					steps[v] = p + make_float3(0.0f, 0.0f, 2.0f * fabsf(p.x - inner));
					steps[n + v] = p;
				}
				if (red && mirror_red) {
					/* The same world positions, through a mirroring transform. */
					for (float3& p : mesh->verts) p.x = -p.x;
					for (size_t v = 0; v < 2 * n; v++) steps[v].x = -steps[v].x;
					object->transform = transform_scale(-1.0f, 1.0f, 1.0f);
				}
			}
			scene->integrator->motion_blur = true;
			scene->integrator->tag_update(scene);
		});
	};
	auto mean = [&](const std::vector<float>& rgba, int x0, int x1, int channel) {
		double sum = 0;
		for (int y = 18; y < 28; y++)
			for (int x = x0; x < x1; x++) sum += rgba[((size_t)y * width + x) * 4 + channel];
		return sum / (10.0 * (x1 - x0));
	};
	const std::vector<float> plain = render(false);
	const std::vector<float> mirrored = render(true);
	const double red = mean(plain, 10, 20, 0), blue = mean(plain, 41, 51, 2);
	ASSERT_GT(red, 0.1);
	ASSERT_GT(blue, 0.1);
	EXPECT_NEAR(mean(mirrored, 10, 20, 0), red, 0.01 * red);
	EXPECT_NEAR(mean(mirrored, 41, 51, 2), blue, 0.01 * blue);
	EXPECT_LT(mean(mirrored, 10, 20, 2), 0.5 * mean(mirrored, 10, 20, 0));
	EXPECT_LT(mean(mirrored, 41, 51, 0), 0.5 * mean(mirrored, 41, 51, 2));
}


// Cards reaching 1e10 units out, their transforms baked into their meshes,
// are shaded as cards of a thousand units are: the cross product of such
// edges has a squared length beyond the float range, which once left the
// point without a normal and black. The red card is a unit card stretched by
// its transform, flat; the blue one is written with its far corners and is
// smooth.
TEST(PtSessionObjectPictures, CardsTenBillionUnitsWideShadeAsSmallerOnes)
{
	const int width = 61, height = 47;
	auto render = [&](float reach) {
		return RenderDescription(kTwoCardsFile, width, height, [&](Scene* scene, SessionParams& params) {
			params.samples = 16;
			for (Object* object : scene->objects) {
				Mesh* mesh = object->mesh;
				if (object->name == ustring("redCard")) {
					/* x from -reach to -0.2, y from -reach to reach */
					mesh->verts = {make_float3(-1.0f, -1.0f, 0.0f), make_float3(0.0f, -1.0f, 0.0f),
					               make_float3(0.0f, 1.0f, 0.0f), make_float3(-1.0f, 1.0f, 0.0f)};
					object->transform = transform_translate(make_float3(-0.2f, 0.0f, 0.0f)) *
					                    transform_scale(reach, reach, 1.0f);
				}
				else {
					mesh->verts = {make_float3(0.2f, -reach, 0.0f), make_float3(reach, -reach, 0.0f),
					               make_float3(reach, reach, 0.0f), make_float3(0.2f, reach, 0.0f)};
					for (size_t i = 0; i < mesh->smooth.size(); i++) mesh->smooth[i] = true;
				}
			}
		});
	};
	auto mean = [&](const std::vector<float>& rgba, int x0, int y0, int channel) {
		double sum = 0;
		for (int y = y0; y < y0 + 8; y++)
			for (int x = x0; x < x0 + 8; x++) sum += rgba[((size_t)y * width + x) * 4 + channel];
		return sum / 64.0;
	};
	const std::vector<float> near = render(1000.0f);
	const std::vector<float> far = render(1e10f);
	struct Region {
		const char* name;
		int x, y, channel;
	};
	const Region regions[] = {{"red card, upper left", 4, 4, 0},   {"red card, lower middle", 18, 32, 0},
	                          {"blue card, upper right", 48, 4, 2}, {"blue card, lower middle", 36, 32, 2}};
	for (const Region& r : regions) {
		SCOPED_TRACE(r.name);
		const double want = mean(near, r.x, r.y, r.channel);
		ASSERT_GT(want, 0.02);
		EXPECT_NEAR(mean(far, r.x, r.y, r.channel), want, 0.02 * want);
		/* and in its own colour only */
		EXPECT_LT(mean(far, r.x, r.y, 2 - r.channel), 0.5 * want);
	}
}

// The two lit cards placed through transforms that turn them over, mirror
// or shear them: drawn from meshes baked into world space, from instances
// of their object-space meshes, and as objects that move through the same
// transform over the whole shutter, they shade alike region by region. A
// card mirrored about its own middle covers the same ground as the plain
// one, its normal turned back to face the lamps, and shades as it does.
TEST(PtSessionObjectPictures, TurnedMirroredAndShearedCardsShadeAlikeBakedInstancedAndMoving)
{
	const int width = 61, height = 47;
	// Each card's middle: red about x = -1, blue about x = 1.
	auto about = [](float x, const Transform& t) { return transform_translate(x, 0, 0) * t * transform_translate(-x, 0, 0); };
	Transform shear = transform_identity();
	shear.x.z = 0.7f;
	shear.z.x = 0.3f;
	struct Case {
		const char* name;
		Transform red, blue;
		bool same_ground;  // the cards cover the ground of the plain ones
	} cases[] = {
	    {"mirrored across and along", about(-1, transform_scale(-1, 1, 1)), about(1, transform_scale(1, -1, 1)), true},
	    {"turned over and mirrored", about(-1, transform_rotate(3.14159265f, make_float3(0, 0, 1)) * transform_scale(1, 1, -1)),
	     about(1, transform_rotate(3.14159265f, make_float3(0, 1, 0))), true},
	    {"sheared and tilted", about(-1, shear), about(1, transform_rotate(0.3f, make_float3(1, 0, 0)) * transform_scale(-1, 1, 1)), false},
	};
	enum Way { BAKED, INSTANCED, MOVING };
	auto render = [&](const Case* c, Way way) {
		return RenderDescription(kTwoCardsFile, width, height, [&](Scene* scene, SessionParams& params) {
			params.samples = 64;
			if (way != BAKED) scene->params.bvh_type = SceneParams::BVH_DYNAMIC;
			for (Object* object : scene->objects) {
				if (!c) continue;
				const Transform tfm = object->name == ustring("redCard") ? c->red : c->blue;
				object->transform = tfm;
				if (way == MOVING) {
					object->use_motion = true;
					object->motion.pre = object->motion.mid = object->motion.post = tfm;
				}
			}
			if (way == MOVING) {
				scene->integrator->motion_blur = true;
				scene->integrator->tag_update(scene);
			}
		});
	};
	auto mean = [&](const std::vector<float>& rgba, int x0, int y0, int x1, int y1, int channel) {
		return BlockMean(rgba, width, x0, y0, x1, y1, channel);
	};
	const std::vector<float> plain = render(nullptr, BAKED);
	ASSERT_GT(mean(plain, 8, 16, 20, 32, 0), 0.1);
	ASSERT_GT(mean(plain, 41, 16, 53, 32, 2), 0.1);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::vector<float> baked = render(&c, BAKED);
		const std::vector<float> instanced = render(&c, INSTANCED);
		const std::vector<float> moving = render(&c, MOVING);
		for (int y = 0; y + 4 <= height; y += 4) {
			for (int x = 0; x + 4 <= width; x += 4) {
				for (int ch = 0; ch < 3; ch++) {
					const double want = mean(baked, x, y, x + 4, y + 4, ch);
					EXPECT_NEAR(mean(instanced, x, y, x + 4, y + 4, ch), want, 1e-3 + 1e-3 * want)
					    << "block " << x << ", " << y << " channel " << ch;
					if (c.same_ground) {
						EXPECT_NEAR(mean(plain, x, y, x + 4, y + 4, ch), want, 1e-3 + 1e-3 * want)
						    << "block " << x << ", " << y << " channel " << ch;
					}
				}
			}
		}
		// Moving, the samples fall elsewhere: each card's middle as a whole.
		for (const auto& r : {std::make_pair(8, 0), std::make_pair(41, 2)}) {
			const double want = mean(baked, r.first, 16, r.first + 12, 32, r.second);
			ASSERT_GT(want, 0.05);
			EXPECT_NEAR(mean(moving, r.first, 16, r.first + 12, 32, r.second), want, 0.03 * want) << r.first;
			EXPECT_LT(mean(moving, r.first, 16, r.first + 12, 32, 2 - r.second), 0.5 * want);
		}
	}
}

// The two lit cards as moving objects whose transforms scale them hugely,
// each still over the shutter: the red one built a ten-thousandth of a
// billionth of a unit wide and scaled up by 1e13, the blue one built 1e12
// units wide and scaled down by 1e-12. They shade as the plain cards do.
// The cube of the red card's scale is beyond the float range, which once gave
// it an inverse of all zeros, and the card was not there; and its triangles'
// edges are so short that the squared length of their cross product is
// below the float range, which left it without a normal, and black.
TEST(PtSessionObjectPictures, MovingCardsOfHugeAndTinyScaleShadeAsPlainOnes)
{
	const int width = 61, height = 47;
	auto render = [&](bool scaled) {
		return RenderDescription(kTwoCardsFile, width, height, [&](Scene* scene, SessionParams& params) {
			params.samples = 64;
			for (Object* object : scene->objects) {
				if (!scaled) continue;
				const float s = object->name == ustring("redCard") ? 1e13f : 1e-12f;
				for (float3& p : object->mesh->verts) p = p / s;
				object->transform = transform_scale(s, s, s);
				object->use_motion = true;
				object->motion.pre = object->motion.mid = object->motion.post = object->transform;
			}
			scene->integrator->motion_blur = true;
			scene->integrator->tag_update(scene);
		});
	};
	const std::vector<float> plain = render(false);
	const std::vector<float> scaled = render(true);
	for (const auto& r : {std::make_pair(8, 0), std::make_pair(41, 2)}) {
		SCOPED_TRACE(r.second == 0 ? "red card" : "blue card");
		const double want = BlockMean(plain, width, r.first, 16, r.first + 12, 32, r.second);
		ASSERT_GT(want, 0.05);
		EXPECT_NEAR(BlockMean(scaled, width, r.first, 16, r.first + 12, 32, r.second), want, 0.03 * want);
		EXPECT_LT(BlockMean(scaled, width, r.first, 16, r.first + 12, 32, 2 - r.second), 0.5 * want);
	}
}

}  // namespace
}  // namespace zav
