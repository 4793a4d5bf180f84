// Tiles of a path-tracer render into the caller's pixel bucket, the tiled
// EXR file and the caller's refresh function.
#include "DEHaloriftRenderCB.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CPB_PixelBucket.h"
#include "ColorConversion.h"
#include "EFIMemoryBitmap.h"
#include "EFITiledWriter.h"
#include "render/buffers.h"

namespace {

// Gamma of the 8-bit targets: the display curve of the bucket's readers.
const float kEncodeGamma = 0.4545f;

// Clamps before the curve and rounds after it: 0.18 becomes 117.
unsigned char Encoded(float v) {
  v = std::min(std::max(v, 0.0f), 1.0f);
  return static_cast<unsigned char>(static_cast<int>(std::pow(v, kEncodeGamma) * 255.0f + 0.5f));
}

// Cuts the fraction off instead of rounding, so 0.18 gives 116 here. The negated test also sends a
// NaN to 0 before it reaches pow.
unsigned char MarkByte(float v) {
  if (!(v > 0.0f)) return 0;
  return static_cast<unsigned char>(std::min(255, static_cast<int>(std::pow(v, kEncodeGamma) * 255.0f)));
}

}  // namespace

// The bitmap is sized for one full tile and reused for every tile. Creation may yield null, which
// the tile code checks before use.
DEHaloriftRenderCB::DEHaloriftRenderCB(float exposure, CPB_PixelBucket* bucket, EFITiledWriter* writer,
                                       unsigned tileWidth, unsigned tileHeight, unsigned /*imageWidth*/,
                                       unsigned /*imageHeight*/, bool drawCornerMarks, bool /*sharedMemory*/,
                                       std::function<void(int, int, int, int)> refresh)
    : mExposure(exposure),
      mBucket(bucket),
      mTileBitmap(EFIMemoryBitmap128::Create(tileWidth, tileHeight)),
      mWriter(writer),
      mTileWidth(tileWidth),
      mTileHeight(tileHeight),
      mDrawCornerMarks(drawCornerMarks),
      mRefresh(std::move(refresh)) {}

// Only the bitmap is owned; bucket and writer belong to the caller and must outlive this object.
DEHaloriftRenderCB::~DEHaloriftRenderCB() { delete mTileBitmap; }

void DEHaloriftRenderCB::UpdateRenderTile(zav::RenderTile& tile) { DoUpdateOrWriteRenderTile(tile, false); }

void DEHaloriftRenderCB::WriteRenderTile(zav::RenderTile& tile) { DoUpdateOrWriteRenderTile(tile, true); }

void DEHaloriftRenderCB::EncodePixel(const float rgba[4], unsigned char out[4]) {
  out[0] = Encoded(rgba[2]);
  out[1] = Encoded(rgba[1]);
  out[2] = Encoded(rgba[0]);
  const float a = std::min(std::max(rgba[3], 0.0f), 1.0f);
  out[3] = static_cast<unsigned char>(static_cast<int>(a * 255.0f + 0.5f));
}

// The marks grow with progress up to half the tile's width and vanish when it is done. For a width
// of 64, sample 2 of 4 gives 16, sample 0 gives the minimum of 2, and sample 4 gives 0.
int DEHaloriftRenderCB::CornerLength(int sample, int samples, int width) {
  if (sample == samples) return 0;
  const float f = samples != 0 ? static_cast<float>(sample) / static_cast<float>(samples) : 0.0f;
  return std::max(2, static_cast<int>(static_cast<float>(width) * f * 0.5f));
}

void DEHaloriftRenderCB::DoUpdateOrWriteRenderTile(zav::RenderTile& tile, bool write) {
  if (!mTileBitmap || !tile.buffers) return;
  zav::RenderBuffers& buffers = *tile.buffers;
  const int fullX = buffers.params.full_x;
  const int fullY = buffers.params.full_y;
  const int width = buffers.params.width;
  const int height = buffers.params.height;
  // Progressive refinement hands over whole tile buffers without a
  // rectangle of their own. Each of them reaches the pixel bucket as it comes, but the tile file
  // takes a tile once only: it gets the pass that is handed over as
  // written, the last one, and not the passes before it.
  const bool wholeBuffer = tile.w == 0 && tile.h == 0;
  // All tiles share the bitmap: a region it cannot hold is not read into it.
  if (width <= 0 || height <= 0 || static_cast<unsigned>(width) > mTileBitmap->Width() ||
      static_cast<unsigned>(height) > mTileBitmap->Height())
    return;
  if (!buffers.copy_from_device()) return;

  const float f = tile.num_samples != 0 ? static_cast<float>(tile.sample) / static_cast<float>(tile.num_samples) : 0.0f;
  const int corner = CornerLength(tile.sample, tile.num_samples, width);
  auto* pixels = static_cast<float*>(mTileBitmap->RawData());
  // Nothing has been sampled yet: the bitmap is blanked, and bucket, file and refresh function are
  // left alone.
  if (tile.sample < 1) {
    memset(pixels, 0, static_cast<size_t>(mTileBitmap->BPP() / 8) * mTileBitmap->Width() * mTileBitmap->Height());
    return;
  }
  const bool read = buffers.get_pass_rect(zav::PASS_COMBINED, mExposure, tile.sample, 4, pixels);
  std::lock_guard<std::mutex> hold(mLock);
  if (!read) return;

  if (mBucket && mBucket->mValid && mBucket->mBaseAddr) {
    // The last row and column are inclusive and clipped to the bucket: a tile at y 64 with height
    // 64 in a bucket 100 high ends at row 99.
    const int lastY = std::min(fullY + height, static_cast<int>(mBucket->mHeight)) - 1;
    const int lastX = std::min(fullX + width, static_cast<int>(mBucket->mWidth)) - 1;
    float markRGB[3] = {0, 0, 0};
    // Marks appear only on progress updates; the written tile replaces them with its pixels.
    const bool marks = corner > 0 && !write && mDrawCornerMarks;
    if (marks) hsvToRgb(36.0f * f, 1.0f, 1.0f, &markRGB[0], &markRGB[1], &markRGB[2]);
    for (int y = std::max(fullY, 0); y <= lastY; ++y) {
      unsigned char* row = mBucket->mBaseAddr + static_cast<intptr_t>(mBucket->mRowBytes) * y;
      for (int x = std::max(fullX, 0); x <= lastX; ++x) {
        unsigned char* out = row + 4 * static_cast<intptr_t>(x);
        // Distances are measured to the nearer edge, the far one being the clipped edge, so marks
        // stay visible on a tile the bucket cuts off.
        const int rowDistance = std::min(y - fullY, lastY - y);
        const int columnDistance = std::min(x - fullX, lastX - x);
        // Draws an L in each corner: the pixel must lie on the outline and within the mark's
        // length both ways. With a length of 16, column 15 of the first row is marked and column
        // 16 is not.
        if (marks && rowDistance < corner && columnDistance < corner && (rowDistance == 0 || columnDistance == 0)) {
          out[0] = MarkByte(markRGB[0]);
          out[1] = MarkByte(markRGB[1]);
          out[2] = MarkByte(markRGB[2]);
          out[3] = 255;
        } else {
          EncodePixel(pixels + 4 * (static_cast<size_t>(y - fullY) * width + (x - fullX)), out);
        }
      }
    }
  }

  if (write && mWriter) {
    // A whole-buffer tile has no width of its own, so the buffer's width stands in.
    const int n = tile.w != 0 ? tile.w : width;
    const size_t rowBytes = mTileBitmap->RowBytes();
    // The pass was read with rows packed at the tile's width, while the writer gets the bitmap
    // with its full stride. This must follow the bucket copy, which relies on the packed layout.
    if (n > 0 && static_cast<unsigned>(n) < mTileWidth) {
      auto* bytes = reinterpret_cast<unsigned char*>(pixels);
      // Rows move to higher addresses, so the last goes first; the other way round would overwrite
      // rows not yet moved. With n = 40 and 1024-byte rows, row 1 moves from byte 640 to 1024,
      // overlapping itself, hence memmove.
      for (int r = static_cast<int>(mTileHeight) - 1; r >= 0; --r) {
        const size_t from = static_cast<size_t>(r) * n * 16;
        const size_t to = static_cast<size_t>(r) * rowBytes;
        if (from != to) memmove(bytes + to, bytes + from, static_cast<size_t>(n) * 16);
      }
    }
    // The writer counts in tiles, not pixels: x 128 with tiles 64 wide is column 2.
    mWriter->WriteTile(static_cast<unsigned>(fullX) / mTileWidth, static_cast<unsigned>(fullY) / mTileHeight,
                       *mTileBitmap, nullptr);
  }

  // Runs with the lock still held, so the function must not call back into this object's tile
  // methods.
  if (mRefresh) {
    if (wholeBuffer)
      mRefresh(fullX, fullY, width, height);
    else
      mRefresh(tile.x, tile.y, tile.w, tile.h);
  }
}
