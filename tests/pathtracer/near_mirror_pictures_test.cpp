// A near-mirror finish reflects a small bulb as brightly as a slightly
// rougher one does: both lobes send on almost all the light they receive,
// however narrow the peak. Two rows of two polished cards (a GGX finish
// above, an Ashikhmin-Shirley one below), each card under a bulb of its
// own, rendered through the real kernel; the light of each card's highlight
// (the sum over its quarter of the picture) is compared within its row.

#include <gtest/gtest.h>

#include <vector>

#include "session_tiles.h"

namespace zav {
namespace {

const int kWidth = 48, kHeight = 48;

std::vector<float> Render(const char* file)
{
	bool complete = false;
	std::vector<float> rgba = RenderDescription(file, kWidth, kHeight, {}, &complete);
	EXPECT_TRUE(complete);
	return rgba;
}

TEST(PtNearMirrorPictures, APolishedCardReflectsASmallBulbAsARougherOneDoes)
{
	const std::vector<float> rgba = Render(DRAVO_TEST_DATA_DIR "/pathtracer/near_mirror_four_cards.xml");
	struct Row {
		const char* name;
		int y0, y1;
	};
	/* The picture's first row is its bottom. */
	const Row rows[] = {{"GGX, upper cards", kHeight / 2, kHeight}, {"Ashikhmin-Shirley, lower cards", 0, kHeight / 2}};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		for (int c = 0; c < 3; c++) {
			double left = 0, right = 0, rim = 0;
			for (int y = row.y0; y < row.y1; y++)
				for (int x = 0; x < kWidth; x++) {
					const double v = rgba[((size_t)y * kWidth + x) * 4 + c];
					(x < kWidth / 2 ? left : right) += v;
					if (x == 0 || y == row.y0 || x == kWidth - 1 || y == row.y1 - 1) rim += v;
				}
			// The highlights lie well inside their quarters.
			EXPECT_LT(rim, 0.01 * right) << "channel " << c;
			EXPECT_GT(right, 1000.0) << "channel " << c;
			EXPECT_NEAR(left / right, 1.0, 0.08) << "channel " << c << ": " << left << " against " << right;
		}
	}
}

}  // namespace
}  // namespace zav
