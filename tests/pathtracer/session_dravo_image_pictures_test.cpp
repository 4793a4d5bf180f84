// Two cards glow with pictures of their own through image maps of the
// scene engine's own kind, each with its own choices: one tiles its picture
// twice across with every other tile mirrored, the other is moved half a
// card along U and shows its background colour there. Each card shows its
// own picture (a mix-up of the two shows in the colours), region by region.

#include <gtest/gtest.h>

#include <string>

#include "BuiltinImageDoubles.h"
#include "scene/image.h"
#include "scene/scene.h"
#include "session_tiles.h"

namespace zav {
namespace {

const int kWidth = 64, kHeight = 48;
const char* const kTwoCards = DRAVO_TEST_DATA_DIR "/pathtracer/dravo_image_two_cards.xml";

// A picture of one row: its texels' colours in bytes, alpha opaque.
testing_images::BuiltinImage Row(const std::vector<float3>& texels)
{
	testing_images::BuiltinImage img;
	img.width = (int)texels.size();
	img.height = 1;
	img.channels = 4;
	for (const float3& t : texels) {
		img.bytes.push_back((uchar)t.x);
		img.bytes.push_back((uchar)t.y);
		img.bytes.push_back((uchar)t.z);
		img.bytes.push_back(255);
	}
	return img;
}

TEST(DravoImagePictures, EachCardShowsItsOwnPictureThroughItsOwnMapping)
{
	const float3 copper = make_float3(200, 90, 30), teal = make_float3(30, 160, 140), slate = make_float3(40, 50, 190);
	testing_images::BuiltinImages pictures;
	pictures.images["tinPlate.png"] = Row({copper, teal});
	pictures.images["slateWash.png"] = Row({slate, slate});
	bool complete = false;
	const std::vector<float> rgba = RenderDescription(
	    kTwoCards, kWidth, kHeight, [&](Scene* scene, SessionParams&) { pictures.install(*scene->image_manager); },
	    &complete);
	ASSERT_TRUE(complete);

	/* The cards span rows 14 to 34. The tin card's quarters along U lie at
	 * columns 2, 9, 16.5, 24 and 31: the tiles put the picture's texels
	 * there as copper, teal, then mirrored teal, copper. The slate card runs
	 * from column 34 to 55 with its middle at 44.5. */
	const float3 green = make_float3(0, 127.5f, 0);
	const struct {
		const char* what;
		int x0, x1;
		float3 bytes;
	} regions[] = {
	    {"tin, first quarter", 4, 8, copper},         {"tin, second quarter", 11, 15, teal},
	    {"tin, third quarter, mirrored", 18, 22, teal}, {"tin, last quarter, mirrored", 26, 29, copper},
	    {"slate, moved off its picture", 36, 42, green}, {"slate, on its picture", 47, 53, slate},
	};
	for (const auto& r : regions) {
		SCOPED_TRACE(r.what);
		const float want[3] = {r.bytes.x / 255.0f, r.bytes.y / 255.0f, r.bytes.z / 255.0f};
		for (int c = 0; c < 3; c++)
			EXPECT_NEAR(want[c], BlockMean(rgba, kWidth, r.x0, 17, r.x1, 31, c), 0.01) << "channel " << c;
	}
	/* the black sky around the cards */
	EXPECT_NEAR(0.0, BlockMean(rgba, kWidth, 0, 0, kWidth, 10, 0), 1e-6);
	EXPECT_NEAR(0.0, BlockMean(rgba, kWidth, 0, 40, kWidth, kHeight, 2), 1e-6);
}

}  // namespace
}  // namespace zav
