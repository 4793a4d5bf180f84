#pragma once

// The tile sink of a material preview render: finished tiles of the
// preview session land in the caller's offscreen as bytes blue, green, red,
// alpha, the colour gamma-encoded.

#include <mutex>

class CPB_Offscreen;

namespace zav {
class RenderTile;
class Session;
}  // namespace zav

class DUIHaloriftPreview {
 public:
  // A buffer of one tile (tileWidth x tileHeight RGBA floats) receives each
  // tile before it is copied.
  DUIHaloriftPreview(zav::Session* session, CPB_Offscreen* offscreen, float exposure, int tileWidth, int tileHeight);
  virtual ~DUIHaloriftPreview();
  DUIHaloriftPreview(const DUIHaloriftPreview&) = delete;
  DUIHaloriftPreview& operator=(const DUIHaloriftPreview&) = delete;

  // The session's progress hook: reads the status, nothing more.
  void PreviewProgressCB();
  // Copies a finished tile into the offscreen, clipped to it; a tile that
  // cannot be read is skipped.
  void WritePreviewRenderTile(zav::RenderTile& tile);

  // Whether the preview can write into the offscreen: pixels of four bytes
  // in rows that hold the offscreen's width. Other layouts (24-bit, grey,
  // or an offscreen whose allocation failed) are refused.
  static bool Takes(const CPB_Offscreen* offscreen);

  // A linear value in 0-1 as a gamma-encoded byte.
  static unsigned char Encode(float v);

 private:
  zav::Session* mSession;      // not owned
  CPB_Offscreen* mOffscreen;   // not owned
  float mExposure;
  int mTileWidth;
  int mTileHeight;
  float* mBuffer;              // owned
  std::mutex mLock;
};
