#pragma once

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_Matrix3d.h"
#include "CPB_Offscreen.h"
#include "CPB_PixelBucket.h"
#include "CPB_Rect.h"

struct HostBitmapContext;

// Anti-aliased text and line art by supersampling: the caller draws in black
// with ordinary aliased calls into a surface four times the wanted size;
// every 4 x 4 block then becomes one pixel, as 8-bit coverage (through a
// gamma table) or as a colour blended into a 32-bit image. The coverage can
// be drawn as a colour into 32-bit images, straight or rotated.
//
// The drawing surface is the platform's; EndCachedDrawing packs it into the
// 1-bit layout the down-samplers read: 8 pixels a byte, the most significant
// bit leftmost, a set bit background (white), a clear bit ink.
class CPB_SmoothDraw {
 public:
  // Anchor of a rotated blit, the positions of an image placed by a
  // rectangle: horizontal fraction (value mod 3) / 2 and vertical fraction
  // (value div 3) / 2 of the source; other values: the centre.
  typedef CPB_Rect::EPosition EBlitLocation;

  CPB_SmoothDraw();
  virtual ~CPB_SmoothDraw();

  CPB_SmoothDraw(const CPB_SmoothDraw&) = delete;
  CPB_SmoothDraw& operator=(const CPB_SmoothDraw&) = delete;

  void PurgeData();
  // A cleared 4w x 4h surface (sizes rounded up to even) to draw into;
  // null on failure.
  HostBitmapContext* BeginCachedDrawing(int w, int h);
  bool EndCachedDrawing();
  // 0 done, -1 no surface, -3 destination or surface too small, -108 the
  // cache could not be made. A null dst means the object's own cache.
  int CacheTextInto8Bit(CPB_PixelBucket* dst, unsigned* unused);
  int CacheTextInto32Bit(CPB_PixelBucket* dst, unsigned* unused);
  // Draws 8-bit coverage as mColor at (x, y); a null src8 is the cache.
  bool BlitFrom8To32Bit(CPB_PixelBucket* src8, CPB_PixelBucket* dst32, int x, int y);
  // The same turned by `angle` radians about the anchor, which lands on
  // (x, y).
  bool BlitFrom8To32Bit(CPB_PixelBucket* src8, CPB_PixelBucket* dst32, int x, int y, float angle,
                        EBlitLocation location);
  // Every pixel of dst32 samples src8 through m (destination to source).
  bool Image32FromImage8Matrix(CPB_PixelBucket* dst32, CPB_PixelBucket* src8, CPB_Matrix3d m);
  // One destination row from source points (x0, y0) to (x1, y1), 12
  // fraction bits, sampled bilinearly.
  void ScanLine32FromImage8(unsigned* row, int count, CPB_PixelBucket* src8, int x0, int y0, int x1, int y1);
  // A fixed demonstration composition into the 32-bit cache. The view is
  // not used and nothing reaches a screen.
  void Blit(void* view);

  unsigned char mValid;
  uint32_t mColor;
  float mTransparency;
  int mCacheWidth;
  int mCacheHeight;
  CPB_Offscreen* mBitmap4x;
  CPB_Offscreen* mCache8;
  CPB_Offscreen* mCache32;
  // The packed 1-bit form of mBitmap4x.
  CPB_Array<unsigned char> mBits1;
  CPB_PixelBucket mBucket1;

 private:
  bool PackBitmap();
};

// Set bits of each 4-bit value.
extern const unsigned char countArray[16];
// Block coverage 255 - entry for n background pixels (0 when the entry is
// 256); the first CPB_SmoothDraw constructed installs a softer curve.
extern int gammaArray[17];
extern unsigned char gammaInit;

// Makes *slot an offscreen of at least width x height of exactly `depth`.
bool MinimizeSize(CPB_Offscreen** slot, int width, int height, int depth);
bool Down4xSample1BitTo8(CPB_PixelBucket* src1, CPB_PixelBucket* dst8, unsigned width, unsigned height, unsigned*);
void Write1BitTo8Bit(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3, unsigned char* out);
bool Down4xSample1BitTo32(CPB_PixelBucket* src1, CPB_PixelBucket* dst32, unsigned color, unsigned*);
void Write1BitTo32Bit(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3, unsigned* out,
                      unsigned color);
