// A panorama camera at the origin between two glowing cards of their own
// colours and strengths, coral ahead along +x and mint to the side along
// -y, under a black sky. Every projection shows coral at the film's centre
// and mint where its own mapping puts the side direction, and nothing
// where it puts +y, region by region: an equirectangular film of the whole
// sphere, an equidistant fisheye of 360 degrees, and equisolid fisheyes of
// 360 degrees and wider, which show the same whole sphere.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scene/camera.h"
#include "scene/scene.h"
#include "session_tiles.h"

namespace zav {
namespace {

const int kSize = 32;
const char* const kCards = DRAVO_TEST_DATA_DIR "/pathtracer/panorama_between_coral_and_mint_cards.xml";

// The mean colour of the 2 x 2 pixels around the film point (u, v).
float3 block(const std::vector<float>& rgba, float u, float v)
{
	const int x0 = (int)(u * kSize) - 1, y0 = (int)(v * kSize) - 1;
	float3 sum = make_float3(0, 0, 0);
	for (int y = y0; y < y0 + 2; y++)
		for (int x = x0; x < x0 + 2; x++) {
			const float* p = &rgba[((size_t)y * kSize + x) * 4];
			sum = sum + make_float3(p[0], p[1], p[2]);
		}
	return sum * 0.25f;
}

// A projection looking along +x between the cards: coral ahead, mint on the
// -y side, and the +y side black.
void ExpectCardsAheadAndAside(const std::vector<float>& rgba)
{
	const float3 coral = make_float3(2.0f, 0.8f, 0.4f), mint = make_float3(1.0f, 5.0f, 2.5f);
	const struct {
		const char* where;
		float u, v;
		float3 expected;
	} regions[] = {
	    {"ahead, +x", 0.5f, 0.5f, coral},
	    {"side, -y", 0.75f, 0.5f, mint},
	    {"other side, +y", 0.25f, 0.5f, make_float3(0, 0, 0)},
	};
	for (const auto& r : regions) {
		SCOPED_TRACE(r.where);
		const float3 got = block(rgba, r.u, r.v);
		EXPECT_NEAR(r.expected.x, got.x, 1e-3f);
		EXPECT_NEAR(r.expected.y, got.y, 1e-3f);
		EXPECT_NEAR(r.expected.z, got.z, 1e-3f);
	}
}

TEST(PtSessionPanoramaPictures, EveryProjectionShowsEachCardWhereItsMappingPutsIt)
{
	const float pi = (float)M_PI;
	/* An equisolid film of 59.397 across puts 90 degrees off the axis at a
	 * quarter of the film from its centre, as the equidistant film of 360
	 * degrees does: 2 x 10.5 x sin(45 degrees) = 59.397 / 4. */
	struct Case {
		const char* what;
		int kind;
		float fov;
	} cases[] = {
	    {"equirectangular", PANORAMA_EQUIRECTANGULAR, pi},
	    {"equidistant, 360 degrees", PANORAMA_FISHEYE_EQUIDISTANT, 2 * pi},
	    {"equisolid, 360 degrees", PANORAMA_FISHEYE_EQUISOLID, 2 * pi},
	    {"equisolid, 720 degrees", PANORAMA_FISHEYE_EQUISOLID, 4 * pi},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		bool complete = false;
		const std::vector<float> rgba = RenderDescription(
		    kCards, kSize, kSize,
		    [&](Scene* scene, SessionParams&) {
			    Camera* cam = scene->camera;
			    cam->panorama_type = c.kind;
			    cam->fisheye_fov = c.fov;
			    cam->fisheye_lens = 10.5f;
			    cam->sensorwidth = cam->sensorheight = 59.397f;
			    cam->tag_update();
		    },
		    &complete);
		ASSERT_TRUE(complete);
		ExpectCardsAheadAndAside(rgba);
	}
}

// A second camera element whose fisheye field of view, equisolid lens or
// sensor size is below 0 leaves that number out with a message, and each
// fisheye shows the cards where its own numbers put them. Read as written,
// the equidistant fisheye showed its circle turned by a half turn, mint on
// the +y side, the equisolid one had no circle at all (its picture was
// black), and a sensor of negative width showed it mirrored across.
TEST(PtSessionPanoramaPictures, AFisheyeNumberBelowZeroIsLeftOut)
{
	std::ifstream in(kCards, std::ios::binary);
	const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const std::string lens = "panorama_type=\"equirectangular\" />";
	ASSERT_NE(text.find(lens), std::string::npos);
	const char* const fisheyes[] = {
	    "panorama_type=\"fisheye_equidistant\" fisheye_fov=\"6.2831853\" />",
	    "panorama_type=\"fisheye_equisolid\" fisheye_fov=\"6.2831853\" fisheye_lens=\"10.5\" "
	    "sensorwidth=\"59.397\" sensorheight=\"59.397\" />",
	};
	const std::string path = testing::TempDir() + "fisheye_below_zero.xml";
	const struct {
		int fisheye;
		const char* name;
		const char* value;
	} cases[] = {{0, "fisheye_fov", "-6.2831853"}, {0, "fisheye_fov", "-1"},
	             {1, "fisheye_fov", "-6.2831853"}, {1, "fisheye_fov", "-1"},
	             {1, "fisheye_lens", "-10.5"},     {1, "sensorwidth", "-59.397"},
	             {1, "sensorheight", "-59.397"}};
	for (const auto& c : cases) {
		const char* const fisheye = fisheyes[c.fisheye];
		SCOPED_TRACE(std::string(fisheye) + " then " + c.name + "=" + c.value);
		std::string changed = text;
		changed.replace(changed.find(lens), lens.size(),
		                std::string(fisheye) + "<camera " + c.name + "=\"" + c.value + "\" />");
		std::ofstream(path, std::ios::binary) << changed;
		::testing::internal::CaptureStderr();
		bool complete = false;
		const std::vector<float> rgba =
		    RenderDescription(path.c_str(), kSize, kSize, [](Scene*, SessionParams&) {}, &complete);
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(std::string("Invalid ") + c.name + " \"" + c.value + "\""), std::string::npos) << err;
		ASSERT_TRUE(complete);
		ExpectCardsAheadAndAside(rgba);
	}
}

}  // namespace
}  // namespace zav
