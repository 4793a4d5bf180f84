// Gathers what a batch render session hands over into one picture: each
// written tile's combined pass is copied to its place in an RGBA picture of
// the whole frame. Tiles come from the render threads, so the copy is locked.

#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "render/session.h"

namespace zav {

// rgba holds width * height * 4 floats; tiles and pixels, when given, count
// the tiles and pixels written. All three must outlive the session's render.
inline void GatherCombinedTiles(Session& session, std::vector<float>& rgba, int width, int* tiles = nullptr,
                                int* pixels = nullptr)
{
	auto lock = std::make_shared<std::mutex>();
	session.write_render_tile_cb = [lock, &rgba, width, tiles, pixels](RenderTile& tile) {
		std::lock_guard<std::mutex> guard(*lock);
		RenderBuffers* buffers = tile.buffers;
		if (!buffers) return;
		const BufferParams& p = buffers->params;
		std::vector<float> combined((size_t)p.width * p.height * 4);
		if (!buffers->get_pass_rect(PASS_COMBINED, 1.0f, tile.sample, 4, combined.data())) return;
		for (int y = 0; y < p.height; y++)
			for (int x = 0; x < p.width; x++)
				for (int c = 0; c < 4; c++)
					rgba[((size_t)(p.full_y + y) * width + p.full_x + x) * 4 + c] =
					    combined[((size_t)y * p.width + x) * 4 + c];
		if (tiles) ++*tiles;
		if (pixels) *pixels += p.width * p.height;
	};
}

}  // namespace zav
