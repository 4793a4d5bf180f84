#pragma once

#include "CPB_Offscreen.h"
#include "CPB_PixelBucket.h"
#include "CPB_PixelFX.h"
#include "CPB_Rect.h"

// Conversions between pixel buckets of different depths, 8-bit
// normalisation, tiling and channel display procedures. Every conversion
// refuses mismatched depths or sizes with false and leaves the destination
// untouched.
class CBucketUtils {
 public:
  // A new 24-bit offscreen (caller owns) holding each pixel's red, green and
  // blue bytes in that memory order; alpha dropped. Null on failure.
  static CPB_Offscreen* Convert32To24(CPB_PixelBucket const& src);

  // Decoding of a 16-bit sub-format: p becomes ((p & rMask) << rShift) |
  // ((p & gMask) << gShift) | ((p & bMask) << bShift).
  static void Depth16To32Conversion(int format, unsigned& rMask, unsigned& gMask, unsigned& bMask,
                                    unsigned& rShift, unsigned& gShift, unsigned& bShift);

  // Equal sizes only. opacity >= 1 copies (alpha 0), c = trunc(opacity x 255)
  // blends new = old + floor((incoming - old) x c / 256), c = 0 changes
  // nothing.
  static bool BucketBlit16to32(CPB_PixelBucket& dst, CPB_PixelBucket const& src, float opacity);
  // Sets the process-wide 16-bit layout from dst's format (it stays set).
  // opacity exactly 1: ordered dither; above 1: truncating; else blend.
  static bool BucketBlit32to16(CPB_PixelBucket& dst, CPB_PixelBucket const& src, float opacity);
  // Each 8-bit source value into the alpha byte of the 32-bit destination.
  static bool BucketBlit8to32Alpha(CPB_PixelBucket& dst, CPB_PixelBucket const& src);

  // Stretches src's values so its minimum maps to 0 and its maximum to 254
  // or 255; scale = range / 255, offset = minimum. False for a constant
  // image, mismatched depths or a destination smaller than the source.
  static bool NormalizeBucket8(CPB_PixelBucket& dst, CPB_PixelBucket const& src, float& scale, float& offset);

  // Resizes src into the whole of dst. Enlarging copies (nearest, or
  // filtered when `sampled`); shrinking filters, with `halve` first halving
  // repeatedly while the image stays at least dst's size. Other depths go
  // through 32-bit scratch images. False when a scratch image cannot be
  // made or the depths cannot be converted.
  static bool BilinearResize(CPB_PixelBucket& dst, CPB_PixelBucket& src, unsigned char halve, unsigned char sampled);

  // Replaces `offscreen` by one sized up to powers of two of the same depth,
  // the old image resampled into it (`resample`) or copied to its top-left
  // corner. True and unchanged when already so sized; false (old one kept)
  // when the new one cannot be made.
  static bool OffScreenForcePow2Size(CPB_Offscreen*& offscreen, unsigned char resample);

  // Covers dst with copies of tile from (0, 0); a tile with no pixels draws
  // nothing.
  static bool TileABucket(CPB_PixelBucket& dst, CPB_PixelBucket& tile, unsigned char alphaFlag);

  // Channel display procedures for CPB_PixelFX::SetChopProc; dst is ignored
  // and the results have alpha 0.
  static unsigned ChopShowR(unsigned src, unsigned dst);
  static unsigned ChopShowG(unsigned src, unsigned dst);
  static unsigned ChopShowB(unsigned src, unsigned dst);
  static unsigned ChopShowA(unsigned src, unsigned dst);
  static unsigned ChopShowY(unsigned src, unsigned dst);
  static unsigned ChopShowCb(unsigned src, unsigned dst);
  static unsigned ChopShowCr(unsigned src, unsigned dst);
  static unsigned ChopShowYCbCr(unsigned src, unsigned dst);
};

// Fills `rect` (within fx's clip) with copies of `tile`, every row starting
// `phase` pixels (modulo the tile width) left of rect.left. An 8-bit tile is
// drawn as a mask in `color`, a 32-bit tile is copied; other depths, tiles
// with no pixels and a null effect draw nothing.
void PB_DrawTiled(CPB_PixelBucket* dst, CPB_PixelBucket* tile, CPB_Rect& rect, unsigned int color, int phase,
                  CPB_PixelFX* fx);
