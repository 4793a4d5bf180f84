#pragma once

#include <functional>
#include <mutex>

class CPB_PixelBucket;
class EFIMemoryBitmap128;
class EFITiledWriter;

namespace zav {
class RenderTile;
}

// Receives the tiles of one path-tracer render and hands each to up to
// three places: an 8-bit pixel bucket (bytes blue, green, red, alpha; the
// colour gamma-encoded), a tiled EXR file (linear floats) and a refresh
// function naming the changed rectangle. The path tracer calls update while
// a tile is being sampled and write when it is done, one call at a time.
// Whether the bucket lies in shared memory changes nothing here: the tile
// file takes each tile once, when it is written.
class DEHaloriftRenderCB {
 public:
  DEHaloriftRenderCB(float exposure, CPB_PixelBucket* bucket, EFITiledWriter* writer, unsigned tileWidth,
                     unsigned tileHeight, unsigned imageWidth, unsigned imageHeight, bool drawCornerMarks,
                     bool sharedMemory, std::function<void(int, int, int, int)> refresh);
  virtual ~DEHaloriftRenderCB();

  DEHaloriftRenderCB(const DEHaloriftRenderCB&) = delete;
  DEHaloriftRenderCB& operator=(const DEHaloriftRenderCB&) = delete;

  void UpdateRenderTile(zav::RenderTile& tile);
  void WriteRenderTile(zav::RenderTile& tile);
  // Whether the tile bitmap every tile passes through could be made; a sink
  // without it delivers nothing.
  bool HoldsTiles() const { return mTileBitmap != nullptr; }

  // The bucket bytes of a rendered pixel: blue, green, red, alpha.
  static void EncodePixel(const float rgba[4], unsigned char out[4]);
  // Length of the progress marks drawn in the corners of a tile at sample
  // of samples, width pixels across; 0 for a finished tile.
  static int CornerLength(int sample, int samples, int width);

 private:
  void DoUpdateOrWriteRenderTile(zav::RenderTile& tile, bool write);

  float mExposure;
  std::mutex mLock;
  CPB_PixelBucket* mBucket;
  EFIMemoryBitmap128* mTileBitmap;
  EFITiledWriter* mWriter;
  unsigned mTileWidth;
  unsigned mTileHeight;
  bool mDrawCornerMarks;
  std::function<void(int, int, int, int)> mRefresh;
};
