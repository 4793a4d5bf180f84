#include "render/tile.h"

#include <algorithm>

namespace zav {

namespace {

class TileComparator {
public:
	TileComparator(TileOrder order_, int2 center_) : order(order_), center(center_) {}

	bool operator()(const Tile& a, const Tile& b) const
	{
		switch (order) {
			case TILE_CENTER: {
				float2 dist_a = make_float2((float)(center.x - (a.x + a.w / 2)),
				                            (float)(center.y - (a.y + a.h / 2)));
				float2 dist_b = make_float2((float)(center.x - (b.x + b.w / 2)),
				                            (float)(center.y - (b.y + b.h / 2)));
				return dist_a.x * dist_a.x + dist_a.y * dist_a.y < dist_b.x * dist_b.x + dist_b.y * dist_b.y;
			}
			case TILE_LEFT_TO_RIGHT: return (a.x == b.x) ? (a.y < b.y) : (a.x < b.x);
			case TILE_RIGHT_TO_LEFT: return (a.x == b.x) ? (a.y < b.y) : (a.x > b.x);
			case TILE_TOP_TO_BOTTOM: return (a.y == b.y) ? (a.x < b.x) : (a.y > b.y);
			case TILE_BOTTOM_TO_TOP:
			default: return (a.y == b.y) ? (a.x < b.x) : (a.y < b.y);
		}
	}

protected:
	TileOrder order;
	int2 center;
};

// Position of Hilbert index d on a curve of side n (a power of two).
int2 hilbert_index_to_pos(int n, int d)
{
	int2 r, xy = make_int2(0, 0);
	for (int s = 1; s < n; s *= 2) {
		r.x = (d >> 1) & 1;
		r.y = (d ^ r.x) & 1;
		if (!r.y) {
			if (r.x) {
				xy = make_int2(s - 1 - xy.x, s - 1 - xy.y);
			}
			std::swap(xy.x, xy.y);
		}
		xy = make_int2(xy.x + r.x * s, xy.y + r.y * s);
		d >>= 2;
	}
	return xy;
}

/* up is y + 1, right is x + 1 */
enum SpiralDirection {
	DIRECTION_UP,
	DIRECTION_RIGHT,
	DIRECTION_DOWN,
	DIRECTION_LEFT,
};

int divide_up(int a, int b)
{
	return (a + b - 1) / b;
}

}  // namespace

TileManager::TileManager(bool progressive_, int num_samples_, int2 tile_size_, int start_resolution_,
                         bool preserve_tile_device_, bool background_, TileOrder tile_order_, int num_devices_)
{
	progressive = progressive_;
	/* A settings file may ask for tiles of no width or a negative one: the
	 * image is cut by dividing by the sides, so each side is at least one
	 * pixel. */
	tile_size = make_int2(std::max(1, tile_size_.x), std::max(1, tile_size_.y));
	tile_order = tile_order_;
	start_resolution = start_resolution_;
	num_samples = num_samples_;
	num_devices = std::max(1, num_devices_);
	preserve_tile_device = preserve_tile_device_;
	background = background_;

	BufferParams buffer_params;
	reset(buffer_params, 0);
}

TileManager::~TileManager() {}

void TileManager::reset(BufferParams& params_, int num_samples_)
{
	params = params_;

	int divider = 1;
	if (start_resolution != INT_MAX) {
		int w = params.width, h = params.height;
		/* 64-bit products: the bound squared overflows int for large bounds.
		 * A bound below one pixel counts as one, else no division reaches it. */
		const long long side = std::max(1, start_resolution);
		const long long bound = side * side;

		while ((long long)w * h > bound) {
			w = std::max(1, w / 2);
			h = std::max(1, h / 2);

			divider *= 2;
		}
	}

	num_samples = num_samples_;

	state.buffer = BufferParams();
	state.sample = -1;
	state.num_tiles = 0;
	state.num_rendered_tiles = 0;
	state.num_samples = 0;
	state.resolution_divider = divider;
	state.tiles.clear();
}

void TileManager::set_samples(int num_samples_)
{
	num_samples = num_samples_;
}

int TileManager::gen_tiles(bool sliced)
{
	int resolution = state.resolution_divider;
	int image_w = std::max(1, params.width / resolution);
	int image_h = std::max(1, params.height / resolution);
	int2 center = make_int2(image_w / 2, image_h / 2);

	int num_logical_devices = preserve_tile_device ? num_devices : 1;
	int num = std::min(image_h, num_logical_devices);
	int slice_num = sliced ? num : 1;
	int tile_index = 0;

	state.tiles.clear();
	state.tiles.resize(num);
	vector<std::list<Tile>>::iterator tile_list = state.tiles.begin();

	if (tile_order == TILE_HILBERT_SPIRAL) {
		/* block side in tiles: a power of two, as the curve needs */
		const int hilbert_size = (std::max(tile_size.x, tile_size.y) <= 12) ? 8 : 4;

		int tile_w = (tile_size.x >= image_w) ? 1 : divide_up(image_w, tile_size.x);
		int tile_h = (tile_size.y >= image_h) ? 1 : divide_up(image_h, tile_size.y);
		int tiles_per_device = divide_up(tile_w * tile_h, num);
		int cur_device = 0, cur_tiles = 0;

		/* Pixel positions of the square of blocks in 64 bits: with tiles
		 * far larger than the image the blocks and their overhang do not
		 * fit an int. */
		const long long block_w = (long long)tile_size.x * hilbert_size;
		const long long block_h = (long long)tile_size.y * hilbert_size;
		int blocks_x = (block_w >= image_w) ? 1 : divide_up(image_w, (int)block_w);
		int blocks_y = (block_h >= image_h) ? 1 : divide_up(image_h, (int)block_h);
		int n = std::max(blocks_x, blocks_y) | 0x1; /* odd, so the spiral has a middle block */
		long long offset_x = (image_w - n * block_w) / 2, offset_y = (image_h - n * block_h) / 2;
		offset_x = (offset_x / tile_size.x) * tile_size.x;
		offset_y = (offset_y / tile_size.y) * tile_size.y;

		int2 block = make_int2(0, 0);
		SpiralDirection prev_dir = DIRECTION_UP, dir = DIRECTION_UP;
		for (int i = 0;;) {
			/* the block's tiles along the curve */
			for (int hilbert_index = 0; hilbert_index < hilbert_size * hilbert_size; hilbert_index++) {
				int2 tile, hilbert_pos = hilbert_index_to_pos(hilbert_size, hilbert_index);
				/* turned so that the curve ends next to the following block */
				if (dir == DIRECTION_UP && prev_dir == DIRECTION_UP) {
					tile = make_int2(hilbert_pos.y, hilbert_pos.x);
				}
				else if (dir == DIRECTION_RIGHT || prev_dir == DIRECTION_RIGHT) {
					tile = hilbert_pos;
				}
				else if (dir == DIRECTION_DOWN) {
					tile = make_int2(hilbert_size - 1 - hilbert_pos.y, hilbert_size - 1 - hilbert_pos.x);
				}
				else {
					tile = make_int2(hilbert_size - 1 - hilbert_pos.x, hilbert_size - 1 - hilbert_pos.y);
				}

				const long long pos_x = block.x * block_w + (long long)tile.x * tile_size.x + offset_x;
				const long long pos_y = block.y * block_h + (long long)tile.y * tile_size.y + offset_y;
				/* the square of blocks overhangs the image */
				if (pos_x >= 0 && pos_y >= 0 && pos_x < image_w && pos_y < image_h) {
					const int x = (int)pos_x, y = (int)pos_y;
					int w = std::min(tile_size.x, image_w - x);
					int h = std::min(tile_size.y, image_h - y);
					tile_list->push_front(Tile(tile_index, x, y, w, h, cur_device));
					cur_tiles++;
					tile_index++;

					if (cur_tiles == tiles_per_device && cur_device + 1 < num) {
						tile_list++;
						cur_tiles = 0;
						cur_device++;
					}
				}
			}

			/* the centre block is the last */
			if (block.x == (n - 1) / 2 && block.y == (n - 1) / 2) break;

			/* clockwise, one ring after the other inwards */
			prev_dir = dir;
			switch (dir) {
				case DIRECTION_UP:
					block.y++;
					if (block.y == (n - i - 1)) {
						dir = DIRECTION_RIGHT;
					}
					break;
				case DIRECTION_RIGHT:
					block.x++;
					if (block.x == (n - i - 1)) {
						dir = DIRECTION_DOWN;
					}
					break;
				case DIRECTION_DOWN:
					block.y--;
					if (block.y == i) {
						dir = DIRECTION_LEFT;
					}
					break;
				case DIRECTION_LEFT:
					block.x--;
					if (block.x == i + 1) {
						dir = DIRECTION_UP;
						i++;
					}
					break;
			}
		}
		return tile_index;
	}

	int cur_device = 0, cur_tiles = 0;

	for (int slice = 0; slice < slice_num; slice++) {
		int slice_y = (image_h / slice_num) * slice;
		int slice_h = (slice == slice_num - 1) ? image_h - slice * (image_h / slice_num) : image_h / slice_num;

		int tile_w = (tile_size.x >= image_w) ? 1 : divide_up(image_w, tile_size.x);
		int tile_h = (tile_size.y >= slice_h) ? 1 : divide_up(slice_h, tile_size.y);

		int tiles_per_device = divide_up(tile_w * tile_h, num);

		for (int tile_y = 0; tile_y < tile_h; tile_y++) {
			for (int tile_x = 0; tile_x < tile_w; tile_x++, tile_index++) {
				int x = tile_x * tile_size.x;
				int y = tile_y * tile_size.y;
				int w = (tile_x == tile_w - 1) ? image_w - x : tile_size.x;
				int h = (tile_y == tile_h - 1) ? slice_h - y : tile_size.y;

				tile_list->push_back(Tile(tile_index, x, y + slice_y, w, h, sliced ? slice : cur_device));

				if (!sliced) {
					cur_tiles++;

					if (cur_tiles == tiles_per_device) {
						/* bottom to top is the order they were made in */
						if (tile_order != TILE_BOTTOM_TO_TOP) {
							tile_list->sort(TileComparator(tile_order, center));
						}
						tile_list++;
						cur_tiles = 0;
						cur_device++;
					}
				}
			}
		}
		if (sliced) {
			tile_list++;
		}
	}

	/* a last list with fewer tiles is sorted too */
	if (!sliced && cur_tiles > 0 && tile_order != TILE_BOTTOM_TO_TOP) {
		tile_list->sort(TileComparator(tile_order, center));
	}

	return tile_index;
}

void TileManager::set_tiles()
{
	int resolution = state.resolution_divider;
	int image_w = std::max(1, params.width / resolution);
	int image_h = std::max(1, params.height / resolution);

	state.num_tiles = gen_tiles(!background);

	state.buffer.width = image_w;
	state.buffer.height = image_h;

	state.buffer.full_x = params.full_x / resolution;
	state.buffer.full_y = params.full_y / resolution;
	state.buffer.full_width = std::max(1, params.full_width / resolution);
	state.buffer.full_height = std::max(1, params.full_height / resolution);
}

bool TileManager::next_tile(Tile& tile, int device)
{
	int logical_device = preserve_tile_device ? device : 0;

	if (logical_device < 0 || (size_t)logical_device >= state.tiles.size()) return false;

	if (state.tiles[logical_device].empty()) return false;

	tile = state.tiles[logical_device].front();
	state.tiles[logical_device].pop_front();

	state.num_rendered_tiles++;
	return true;
}

bool TileManager::done()
{
	return (state.resolution_divider == 1) && (state.sample + state.num_samples >= num_samples);
}

bool TileManager::next()
{
	if (done()) return false;

	if (progressive && state.resolution_divider > 1) {
		state.sample = 0;
		state.resolution_divider /= 2;
		state.num_samples = 1;
		set_tiles();
	}
	else if (progressive) {
		state.sample++;
		state.num_samples = 1;

		state.resolution_divider = 1;
		set_tiles();
	}
	else {
		/* A pass of all samples; one planned after it (more samples were
		 * asked for) renders only those not yet rendered, or the frame
		 * would hold some twice and be divided by fewer. */
		state.sample = std::max(0, state.sample + state.num_samples);
		/* the caller may lower the count meanwhile */
		state.num_samples = std::max(0, num_samples - state.sample);

		state.resolution_divider = 1;
		set_tiles();
	}

	return true;
}

}  // namespace zav
