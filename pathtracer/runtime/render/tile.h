#pragma once

// Plans the passes of a render and cuts each pass into tiles, one ordered
// list of tiles per logical device. Progressive renders take one sample per
// pass and may start at reduced resolution.
//
// Pixel coordinates are those of the render buffer: x grows to the right,
// y grows upward.

#include <atomic>
#include <climits>
#include <list>

#include "render/buffers.h"
#include "util/util_types.h"
#include "util/util_vector.h"

namespace zav {

class Tile {
public:
	int index;
	int x, y, w, h;
	int device;

	Tile() : index(0), x(0), y(0), w(0), h(0), device(0) {}
	Tile(int index_, int x_, int y_, int w_, int h_, int device_)
	    : index(index_), x(x_), y(y_), w(w_), h(h_), device(device_)
	{
	}
};

enum TileOrder {
	TILE_CENTER = 0,
	TILE_RIGHT_TO_LEFT = 1,
	TILE_LEFT_TO_RIGHT = 2,
	TILE_TOP_TO_BOTTOM = 3,
	TILE_BOTTOM_TO_TOP = 4,
	TILE_HILBERT_SPIRAL = 5,
};

class TileManager {
public:
	/* buffer parameters of the full-resolution frame */
	BufferParams params;

	struct State {
		/* size and frame rectangle of the current pass */
		BufferParams buffer;
		int sample;
		int num_samples;
		int resolution_divider;
		int num_tiles;
		int num_rendered_tiles;
		/* one list per logical device */
		vector<std::list<Tile>> tiles;
	} state;

	/* INT_MAX means unbounded; set_samples may change it from another
	 * thread while the passes run */
	std::atomic<int> num_samples;

	TileManager(bool progressive, int num_samples, int2 tile_size, int start_resolution,
	            bool preserve_tile_device, bool background, TileOrder tile_order, int num_devices = 1);
	~TileManager();

	void reset(BufferParams& params, int num_samples);
	void set_samples(int num_samples);
	bool next();
	bool next_tile(Tile& tile, int device = 0);
	bool done();

	int get_num_effective_samples() { return num_samples; }

protected:
	void set_tiles();

	bool progressive;
	int2 tile_size;
	TileOrder tile_order;
	int start_resolution;
	int num_devices;

	/* each device takes tiles only from its own list */
	bool preserve_tile_device;

	/* batch render: tiles are spread over the device lists; otherwise the
	 * image is cut into one horizontal slice per device */
	bool background;

	// Makes the tile lists of the current pass; returns how many tiles.
	int gen_tiles(bool sliced);
};

}  // namespace zav
