// The tile manager: pass planning (progressive passes, resolution dividers,
// sample counts), tile lists per device and the six tile orders.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <utility>
#include <vector>

#include "render/tile.h"

namespace zav {
namespace {

BufferParams frame(int w, int h)
{
	BufferParams params;
	params.width = w;
	params.height = h;
	params.full_width = w;
	params.full_height = h;
	return params;
}

std::vector<Tile> take_all(TileManager& manager, int device = 0)
{
	std::vector<Tile> tiles;
	Tile tile;
	while (manager.next_tile(tile, device)) tiles.push_back(tile);
	return tiles;
}

struct Pass_ {
	int width, height, divider, sample, num_samples;
};

TEST(PtTileManagerTest, ProgressiveStartsAtReducedResolution)
{
	TileManager manager(true, 3, make_int2(64, 64), 64, false, true, TILE_BOTTOM_TO_TOP);
	BufferParams params = frame(512, 256);
	manager.reset(params, 3);
	EXPECT_EQ(manager.state.resolution_divider, 8);  // 64 x 32 = 2048 <= 4096
	EXPECT_EQ(manager.state.sample, -1);

	const Pass_ expect[] = {
	    {128, 64, 4, 0, 1}, {256, 128, 2, 0, 1}, {512, 256, 1, 0, 1}, {512, 256, 1, 1, 1}, {512, 256, 1, 2, 1},
	};
	for (const Pass_& e : expect) {
		ASSERT_TRUE(manager.next());
		EXPECT_EQ(manager.state.buffer.width, e.width);
		EXPECT_EQ(manager.state.buffer.height, e.height);
		EXPECT_EQ(manager.state.buffer.full_width, e.width);
		EXPECT_EQ(manager.state.resolution_divider, e.divider);
		EXPECT_EQ(manager.state.sample, e.sample);
		EXPECT_EQ(manager.state.num_samples, e.num_samples);
	}
	EXPECT_TRUE(manager.done());
	EXPECT_FALSE(manager.next());
}

TEST(PtTileManagerTest, PassPlans)
{
	struct {
		const char* what;
		bool progressive;
		int start_resolution;
		int samples;
		int width, height;
		int passes;          // passes before next() says done
		int first_divider;   // divider of the first pass
		int first_samples;   // samples of the first pass
	} cases[] = {
	    {"batch: one pass of all samples", false, INT_MAX, 10, 100, 50, 1, 1, 10},
	    {"batch ignores a reduced start", false, 16, 10, 100, 50, 1, 1, 10},
	    {"progressive: one sample a pass", true, INT_MAX, 4, 100, 50, 4, 1, 1},
	    // reset finds divider 4 (16 x 16 = 256); the passes run at 2, then 1 twice
	    {"progressive with a reduced start", true, 16, 2, 64, 64, 3, 2, 1},
	    {"no samples: one empty pass", false, INT_MAX, 0, 100, 50, 1, 1, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		TileManager manager(c.progressive, c.samples, make_int2(32, 32), c.start_resolution, false, true,
		                    TILE_CENTER);
		BufferParams params = frame(c.width, c.height);
		manager.reset(params, c.samples);
		int passes = 0;
		while (manager.next()) {
			if (passes == 0) {
				EXPECT_EQ(manager.state.resolution_divider, c.first_divider);
				EXPECT_EQ(manager.state.num_samples, c.first_samples);
			}
			passes++;
			ASSERT_LT(passes, 100);
		}
		EXPECT_EQ(passes, c.passes);
	}
}

TEST(PtTileManagerTest, FewerSamplesEndSooner)
{
	TileManager manager(true, 10, make_int2(8, 8), INT_MAX, false, true, TILE_CENTER);
	BufferParams params = frame(16, 16);
	manager.reset(params, 10);
	ASSERT_TRUE(manager.next());
	ASSERT_TRUE(manager.next());
	ASSERT_TRUE(manager.next());  // sample 2
	EXPECT_FALSE(manager.done());
	manager.set_samples(3);
	EXPECT_EQ(manager.state.sample, 2);  // the current pass stays
	EXPECT_TRUE(manager.done());
	EXPECT_FALSE(manager.next());
	EXPECT_EQ(manager.get_num_effective_samples(), 3);
}

// A render of whole passes (not progressive) given more samples once its
// pass is planned goes on with a pass of the samples still to render, from
// the first one not yet rendered, so no sample is rendered twice.
TEST(PtTileManagerTest, MoreSamplesForWholePassesRenderOnlyTheRest)
{
	TileManager manager(false, 2, make_int2(8, 8), INT_MAX, true, false, TILE_CENTER);
	BufferParams params = frame(16, 16);
	manager.reset(params, 2);
	ASSERT_TRUE(manager.next());
	EXPECT_EQ(manager.state.sample, 0);
	EXPECT_EQ(manager.state.num_samples, 2);
	EXPECT_FALSE(manager.next());

	const struct {
		int samples, sample, num_samples;
	} raised[] = {{5, 2, 3}, {6, 5, 1}, {9, 6, 3}};
	for (const auto& r : raised) {
		manager.set_samples(r.samples);
		ASSERT_TRUE(manager.next()) << r.samples;
		EXPECT_EQ(manager.state.sample, r.sample);
		EXPECT_EQ(manager.state.num_samples, r.num_samples);
		EXPECT_EQ(manager.state.resolution_divider, 1);
		EXPECT_TRUE(manager.done());
		EXPECT_FALSE(manager.next());
	}
}

TEST(PtTileManagerTest, UnboundedSamplesNeverEnd)
{
	TileManager manager(true, INT_MAX, make_int2(8, 8), INT_MAX, false, false, TILE_CENTER);
	BufferParams params = frame(8, 8);
	manager.reset(params, INT_MAX);
	for (int i = 0; i < 50; i++) ASSERT_TRUE(manager.next());
	EXPECT_EQ(manager.state.sample, 49);
	EXPECT_FALSE(manager.done());
}

TEST(PtTileManagerTest, TilesCoverTheImageOnce)
{
	struct {
		const char* what;
		int width, height, tile_w, tile_h, expect_tiles;
	} cases[] = {
	    {"even", 96, 64, 16, 16, 24},
	    {"ragged edges", 100, 50, 32, 16, 16},
	    {"narrower than a tile", 20, 40, 64, 16, 3},
	    {"one pixel", 1, 1, 64, 64, 1},
	    {"the 720p frame", 1280, 720, 32, 32, 920},
	    {"tiles far larger than the picture", 61, 47, 1 << 30, 1 << 29, 1},
	    {"the largest tiles", 61, 47, INT_MAX, INT_MAX, 1},
	    {"one pixel wide tiles", 61, 47, 1, 47, 61},
	    // A settings file's tile sides of no width or below: one pixel each.
	    {"tiles of no size", 20, 13, 0, 0, 260},
	    {"a negative tile width", 20, 13, -4, 13, 20},
	    {"a tile height of no rows", 20, 13, 20, 0, 13},
	};
	for (const auto& c : cases) {
		for (int order = TILE_CENTER; order <= TILE_HILBERT_SPIRAL; order++) {
			SCOPED_TRACE(std::string(c.what) + ", order " + std::to_string(order));
			TileManager manager(false, 1, make_int2(c.tile_w, c.tile_h), INT_MAX, false, true, (TileOrder)order);
			BufferParams params = frame(c.width, c.height);
			manager.reset(params, 1);
			ASSERT_TRUE(manager.next());
			EXPECT_EQ(manager.state.num_tiles, c.expect_tiles);

			std::vector<Tile> tiles = take_all(manager);
			ASSERT_EQ((int)tiles.size(), c.expect_tiles);
			EXPECT_EQ(manager.state.num_rendered_tiles, c.expect_tiles);

			std::vector<int> covered(c.width * c.height, 0);
			std::set<int> indices;
			for (const Tile& t : tiles) {
				indices.insert(t.index);
				ASSERT_GE(t.x, 0);
				ASSERT_GE(t.y, 0);
				ASSERT_LE(t.x + t.w, c.width);
				ASSERT_LE(t.y + t.h, c.height);
				for (int y = t.y; y < t.y + t.h; y++)
					for (int x = t.x; x < t.x + t.w; x++) covered[y * c.width + x]++;
			}
			EXPECT_EQ((int)indices.size(), c.expect_tiles);
			EXPECT_EQ(*indices.rbegin(), c.expect_tiles - 1);
			EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int n) { return n == 1; }));
		}
	}
}

// With several devices, each taking from its own list, the lists together
// still cover every pixel once: spread over the devices (batch) or cut into
// a slice per device (interactive), in every order, for frames of a row or
// a column, of odd sizes and smaller than a tile, with more devices than
// rows.
TEST(PtTileManagerTest, TilesOfSeveralDevicesCoverTheImageOnce)
{
	const std::pair<int, int> sizes[] = {{1, 1}, {1, 37}, {37, 1}, {23, 17}, {100, 3}, {65, 65}};
	const std::pair<int, int> tile_sizes[] = {{8, 8}, {7, 13}, {1, 1}, {200, 200}};
	for (int devices : {2, 3, 5}) {
		for (bool background : {true, false}) {
			for (int order = TILE_CENTER; order <= TILE_HILBERT_SPIRAL; order++) {
				for (const auto& size : sizes) {
					for (const auto& tile_size : tile_sizes) {
						SCOPED_TRACE(testing::Message()
						             << devices << " devices, " << (background ? "batch" : "interactive")
						             << ", order " << order << ", " << size.first << " x " << size.second
						             << ", tiles " << tile_size.first << " x " << tile_size.second);
						TileManager manager(false, 1, make_int2(tile_size.first, tile_size.second), INT_MAX, true,
						                    background, (TileOrder)order, devices);
						BufferParams params = frame(size.first, size.second);
						manager.reset(params, 1);
						ASSERT_TRUE(manager.next());
						std::vector<int> covered(size.first * size.second, 0);
						std::set<int> indices;
						for (int device = 0; device < devices; device++) {
							for (const Tile& t : take_all(manager, device)) {
								indices.insert(t.index);
								ASSERT_TRUE(t.x >= 0 && t.y >= 0 && t.w > 0 && t.h > 0);
								ASSERT_TRUE(t.x + t.w <= size.first && t.y + t.h <= size.second);
								for (int y = t.y; y < t.y + t.h; y++)
									for (int x = t.x; x < t.x + t.w; x++) covered[y * size.first + x]++;
							}
						}
						EXPECT_EQ((int)indices.size(), manager.state.num_tiles);
						EXPECT_EQ(manager.state.num_rendered_tiles, manager.state.num_tiles);
						EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int n) { return n == 1; }));
					}
				}
			}
		}
	}
}

TEST(PtTileManagerTest, NarrowImageGetsOneColumnOfItsWidth)
{
	TileManager manager(false, 1, make_int2(64, 16), INT_MAX, false, true, TILE_BOTTOM_TO_TOP);
	BufferParams params = frame(20, 40);
	manager.reset(params, 1);
	ASSERT_TRUE(manager.next());
	std::vector<Tile> tiles = take_all(manager);
	ASSERT_EQ(tiles.size(), 3u);
	for (const Tile& t : tiles) EXPECT_EQ(t.w, 20);
	EXPECT_EQ(tiles[2].h, 8);  // 40 - 2 * 16
}

// Tile corners in the order a list hands them out.
std::vector<std::pair<int, int>> corners(const std::vector<Tile>& tiles)
{
	std::vector<std::pair<int, int>> out;
	for (const Tile& t : tiles) out.push_back({t.x, t.y});
	return out;
}

TEST(PtTileManagerTest, OrdersOfAThreeByTwoGrid)
{
	typedef std::vector<std::pair<int, int>> Corners;
	struct {
		TileOrder order;
		Corners expect;
	} cases[] = {
	    {TILE_RIGHT_TO_LEFT, {{20, 0}, {20, 10}, {10, 0}, {10, 10}, {0, 0}, {0, 10}}},
	    {TILE_LEFT_TO_RIGHT, {{0, 0}, {0, 10}, {10, 0}, {10, 10}, {20, 0}, {20, 10}}},
	    {TILE_TOP_TO_BOTTOM, {{0, 10}, {10, 10}, {20, 10}, {0, 0}, {10, 0}, {20, 0}}},
	    {TILE_BOTTOM_TO_TOP, {{0, 0}, {10, 0}, {20, 0}, {0, 10}, {10, 10}, {20, 10}}},
	    // Centre (15, 10): the middle column first (distance 5), then the
	    // corners (distance about 11); ties keep the order of generation.
	    {TILE_CENTER, {{10, 0}, {10, 10}, {0, 0}, {20, 0}, {0, 10}, {20, 10}}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.order);
		TileManager manager(false, 1, make_int2(10, 10), INT_MAX, false, true, c.order);
		BufferParams params = frame(30, 20);
		manager.reset(params, 1);
		ASSERT_TRUE(manager.next());
		EXPECT_EQ(corners(take_all(manager)), c.expect);
	}
}

TEST(PtTileManagerTest, SpiralWalksTheBlocksClockwiseToTheCentre)
{
	// Tiles of 1 x 1 pixels make blocks of 8 x 8 tiles; a 24 x 24 image is a
	// 3 x 3 square of blocks. The list is handed out from the last block made.
	TileManager manager(false, 1, make_int2(1, 1), INT_MAX, false, true, TILE_HILBERT_SPIRAL);
	BufferParams params = frame(24, 24);
	manager.reset(params, 1);
	ASSERT_TRUE(manager.next());
	std::vector<Tile> tiles = take_all(manager);
	ASSERT_EQ(tiles.size(), 576u);

	// Generation order is the reverse of the hand-out order; the block of
	// every 64 generated tiles is the walk.
	std::reverse(tiles.begin(), tiles.end());
	std::vector<std::pair<int, int>> blocks;
	for (size_t i = 0; i < tiles.size(); i += 64) {
		std::pair<int, int> block(tiles[i].x / 8, tiles[i].y / 8);
		for (size_t j = i; j < i + 64; j++) {
			ASSERT_EQ(tiles[j].x / 8, block.first);
			ASSERT_EQ(tiles[j].y / 8, block.second);
			EXPECT_EQ(tiles[j].index, (int)j);
		}
		blocks.push_back(block);
	}
	EXPECT_EQ(blocks, (std::vector<std::pair<int, int>>{
	                      {0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}, {1, 1}}));

	// Within a block the tiles follow a Hilbert curve: each is a neighbour of
	// the one before.
	for (size_t i = 1; i < tiles.size(); i++) {
		if (i % 64 == 0) continue;
		EXPECT_EQ(std::abs(tiles[i].x - tiles[i - 1].x) + std::abs(tiles[i].y - tiles[i - 1].y), 1) << i;
	}
	// The first block, walked upward, starts at its lower-left corner.
	EXPECT_EQ(tiles[0].x, 0);
	EXPECT_EQ(tiles[0].y, 0);
}

TEST(PtTileManagerTest, BatchTilesAreSpreadOverDevices)
{
	TileManager manager(false, 1, make_int2(10, 10), INT_MAX, true, true, TILE_BOTTOM_TO_TOP, 2);
	BufferParams params = frame(50, 10);
	manager.reset(params, 1);
	ASSERT_TRUE(manager.next());
	ASSERT_EQ(manager.state.tiles.size(), 2u);
	std::vector<Tile> first = take_all(manager, 0);
	std::vector<Tile> second = take_all(manager, 1);
	ASSERT_EQ(first.size(), 3u);
	ASSERT_EQ(second.size(), 2u);
	EXPECT_EQ(first[0].index, 0);
	EXPECT_EQ(first[2].index, 2);
	EXPECT_EQ(second[0].index, 3);
	EXPECT_EQ(second[1].device, 1);

	Tile tile;
	EXPECT_FALSE(manager.next_tile(tile, 2));  // no such list
	EXPECT_FALSE(manager.next_tile(tile, -1));
}

TEST(PtTileManagerTest, InteractiveImageIsSlicedPerDevice)
{
	// Three devices on an image two rows high: two slices, one row each.
	TileManager manager(false, 1, make_int2(4, 4), INT_MAX, true, false, TILE_CENTER, 3);
	BufferParams params = frame(8, 2);
	manager.reset(params, 1);
	ASSERT_TRUE(manager.next());
	ASSERT_EQ(manager.state.tiles.size(), 2u);
	for (int device = 0; device < 2; device++) {
		std::vector<Tile> tiles = take_all(manager, device);
		ASSERT_EQ(tiles.size(), 2u);
		EXPECT_EQ(tiles[0].x, 0);  // generation order, not centre order
		EXPECT_EQ(tiles[1].x, 4);
		for (const Tile& t : tiles) {
			EXPECT_EQ(t.y, device);
			EXPECT_EQ(t.h, 1);
			EXPECT_EQ(t.device, device);
		}
	}
}

TEST(PtTileManagerTest, SharedListWhenDevicesDoNotKeepTheirTiles)
{
	TileManager manager(false, 1, make_int2(10, 10), INT_MAX, false, true, TILE_CENTER, 4);
	BufferParams params = frame(40, 10);
	manager.reset(params, 1);
	ASSERT_TRUE(manager.next());
	ASSERT_EQ(manager.state.tiles.size(), 1u);
	Tile tile;
	// Any device number takes from the one list.
	EXPECT_TRUE(manager.next_tile(tile, 3));
	EXPECT_EQ(take_all(manager, 1).size(), 3u);
}

// A start resolution below one pixel counts as one: the plan reduces to a
// single pixel instead of halving for ever.
TEST(PtTileManagerTest, StartResolutionBelowOneCountsAsOne)
{
	for (int start_resolution : {1, -5, 0}) {
		SCOPED_TRACE(start_resolution);
		TileManager manager(true, 1, make_int2(8, 8), start_resolution, false, true, TILE_CENTER);
		BufferParams params = frame(64, 32);
		manager.reset(params, 1);
		EXPECT_EQ(manager.state.resolution_divider, 64);
		ASSERT_TRUE(manager.next());
		EXPECT_EQ(manager.state.buffer.width, 2);
		EXPECT_EQ(manager.state.buffer.height, 1);
	}
}

TEST(PtTileManagerTest, ReducedPassKeepsFramePositionDivided)
{
	TileManager manager(true, 1, make_int2(8, 8), 4, false, true, TILE_CENTER);
	BufferParams params = frame(16, 16);
	params.full_x = 6;
	params.full_y = 9;
	params.full_width = 33;
	params.full_height = 1;
	manager.reset(params, 1);
	EXPECT_EQ(manager.state.resolution_divider, 4);
	ASSERT_TRUE(manager.next());
	EXPECT_EQ(manager.state.resolution_divider, 2);
	EXPECT_EQ(manager.state.buffer.width, 8);
	EXPECT_EQ(manager.state.buffer.full_x, 3);
	EXPECT_EQ(manager.state.buffer.full_y, 4);
	EXPECT_EQ(manager.state.buffer.full_width, 16);
	EXPECT_EQ(manager.state.buffer.full_height, 1);  // clamped to at least 1
}

}  // namespace
}  // namespace zav
