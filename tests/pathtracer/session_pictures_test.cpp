// The render session through the real kernel: one scene of two cards under
// two lamps, rendered with every tile order, tile sizes from one pixel wide
// to larger than the picture, several thread counts (none at all too) and
// with progressive refinement, gives the same picture, block by block.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "device/device_kernel.h"
#include "didovi_xml.h"
#include "kernel/kernel_build.h"
#include "render/session.h"
#include "scene/scene.h"
#include "session_tiles.h"

namespace zav {
namespace {

const int kWidth = 61, kHeight = 47;

struct Way {
	const char* name;
	TileOrder order;
	int tile_w, tile_h;
	int threads;
	bool progressive_refine;
	bool refined_in_one_pass = false;  // every sample in a single pass
};

struct Picture {
	std::vector<float> rgba = std::vector<float>(kWidth * kHeight * 4, -1.0f);
	int tiles = 0;

	// Mean of one channel over a block of pixels.
	double Mean(int x0, int y0, int x1, int y1, int channel) const
	{
		double sum = 0;
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++) sum += rgba[(y * kWidth + x) * 4 + channel];
		return sum / ((x1 - x0) * (y1 - y0));
	}
};

// Renders the scene file in a batch render the given way and gathers the
// finished tiles (or, refined, the tile buffers of the last pass) into one
// picture of the combined pass.
Picture Render(const Way& way)
{
	Picture picture;
	SessionParams params;
	BufferParams buffer;
	Scene* scene = new Scene(SceneParams(), params.device);
	if (!xml_read_file(scene, &params, &buffer, DRAVO_TEST_DATA_DIR "/pathtracer/two_cards_two_lamps.xml")) {
		ADD_FAILURE() << "the scene file is not read";
		delete scene;
		return picture;
	}
	params.background = true;
	params.progressive = way.progressive_refine && !way.refined_in_one_pass;
	params.progressive_refine = way.progressive_refine;
	params.tile_order = way.order;
	params.tile_size = make_int2(way.tile_w, way.tile_h);
	params.threads = way.threads;

	Session session(params);
	session.scene = scene;
	GatherCombinedTiles(session, picture.rgba, kWidth, &picture.tiles);
	session.reset(buffer, params.samples);
	session.start();
	session.wait();
	EXPECT_FALSE(session.progress.get_error()) << session.progress.get_error_message();
	return picture;
}

TEST(PtSessionPictures, EveryWayOfCuttingAndSharingTheWorkGivesTheSamePicture)
{
	KernelFunctions f = {};
	ASSERT_TRUE(zav_kernel_portable_functions(&f));
	kernel_functions_register(KERNEL_BUILD_PORTABLE, f);
	kernel_functions_register(KERNEL_BUILD_NATIVE, f);

	const Way reference = {"one tile larger than the picture, one thread", TILE_BOTTOM_TO_TOP, 64, 64, 1, false};
	const Picture expected = Render(reference);
	ASSERT_EQ(expected.tiles, 1);

	// Worked values: the background shows its own colour where no card is
	// (the corners and the gap between the cards); the red card is lit red
	// and the blue card blue, by either lamp.
	for (int c = 0; c < 3; c++) {
		EXPECT_NEAR(expected.Mean(0, 0, 4, 4, c), 0.05, 1e-5) << "lower left, channel " << c;
		EXPECT_NEAR(expected.Mean(kWidth - 4, kHeight - 4, kWidth, kHeight, c), 0.05, 1e-5) << "upper right";
		EXPECT_NEAR(expected.Mean(30, 20, 31, 27, c), 0.05, 1e-5) << "gap between the cards";
	}
	const double red_r = expected.Mean(12, 18, 20, 28, 0), red_b = expected.Mean(12, 18, 20, 28, 2);
	const double blue_r = expected.Mean(41, 18, 49, 28, 0), blue_b = expected.Mean(41, 18, 49, 28, 2);
	EXPECT_GT(red_r, 0.1);
	EXPECT_GT(red_r, 3 * red_b);
	EXPECT_GT(blue_b, 0.1);
	EXPECT_GT(blue_b, 3 * blue_r);

	const Way ways[] = {
	    {"one tile larger than the picture, four threads sharing its rows", TILE_CENTER, 64, 64, 4, false},
	    {"spiral of 7 x 5 tiles, three threads", TILE_HILBERT_SPIRAL, 7, 5, 3, false},
	    {"centre first, 16 x 16 tiles, four threads", TILE_CENTER, 16, 16, 4, false},
	    {"right to left, one pixel wide tiles, two threads", TILE_RIGHT_TO_LEFT, 1, 47, 2, false},
	    {"top to bottom, 13 x 11 tiles, no workers", TILE_TOP_TO_BOTTOM, 13, 11, -1, false},
	    {"left to right, 20 x 20 tiles, refined one sample a pass", TILE_LEFT_TO_RIGHT, 20, 20, 3, true},
	    {"bottom to top, 16 x 16 tiles, refined with every sample in one pass", TILE_BOTTOM_TO_TOP, 16, 16, 2, true,
	     true},
	};
	for (const Way& way : ways) {
		SCOPED_TRACE(way.name);
		const Picture got = Render(way);
		if (way.tile_w >= kWidth && way.tile_h >= kHeight)
			EXPECT_EQ(got.tiles, 1);
		else
			EXPECT_GT(got.tiles, 1);
		int differing = 0;
		for (int y = 0; y < kHeight; y += 6)
			for (int x = 0; x < kWidth; x += 6)
				for (int c = 0; c < 4; c++) {
					const int x1 = std::min(x + 6, kWidth), y1 = std::min(y + 6, kHeight);
					const double a = expected.Mean(x, y, x1, y1, c), b = got.Mean(x, y, x1, y1, c);
					if (std::fabs(a - b) > 1e-5) {
						if (++differing <= 5)
							ADD_FAILURE() << "block at " << x << ", " << y << " channel " << c << ": " << b << " against "
							              << a;
						break;
					}
				}
		EXPECT_EQ(differing, 0);
	}
}

}  // namespace
}  // namespace zav
