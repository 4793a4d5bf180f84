#pragma once

#include "CPB_Offscreen.h"
#include "CPB_PixelBucket.h"
#include "CPB_Rect.h"

// Drop shadows and fast blurs. Every image returned is a new offscreen the
// caller owns (release it with delete).
//
// A shadow of blur radius r made from w x h pixels is an 8-bit image of
// (w + 4r) x (h + 4r): the silhouette sits in the inner rectangle inset by
// 2r and the margin receives the blur's spread.
class CPB_Shadow {
 public:
  // Soft shadow of `area` (null: all) of a 32-bit source's alpha or an 8-bit
  // source's grey values. Null for bad arguments or a failed image.
  static CPB_Offscreen* CreateShadowFromAlpha(CPB_PixelBucket* source, CPB_Rect* area, int radius);
  // Shadow of a solid width x height rectangle.
  static CPB_Offscreen* CreateShadowFromRect(unsigned width, unsigned height, int radius);
  // A 32-bit image of the source drawn over its own shadow, the shadow
  // offset by (dx, dy) (used as signed) and painted in `color`. `place`
  // (null: at the origin) is where the source sits in a shared space.
  static CPB_Offscreen* CreateShadowIntoOffscreen(CPB_PixelBucket* source, CPB_Rect* place, int radius, unsigned dx,
                                                  unsigned dy, unsigned color);

  // First-order recursive blurs run forward and backward along each line:
  // rows when `horizontal`, then columns when `vertical`. `source` null
  // blurs dest in place; else it must match dest's size and depth and is
  // copied into dest first. A radius of 0 or below does nothing. The end
  // pixels of every line keep their values.
  //
  // 32 bits: blue, green and red are filtered, alpha is kept.
  static void PB_FastBlur32(CPB_PixelBucket* dest, CPB_PixelBucket* source, float radius, unsigned char horizontal,
                            unsigned char vertical, unsigned char reserved);
  // 8 bits; the column pass adds a small rounding bias to every incoming
  // sample and clamps its results. `table` is ignored.
  static void PB_FastBlur8(CPB_PixelBucket* dest, CPB_PixelBucket* source, float radius, unsigned char horizontal,
                           unsigned char vertical, unsigned char reserved, unsigned char* table);
  // 8 bits without the bias; `table` (when given) maps every result of the
  // column pass.
  static void PB_FastBlur8_NOMMX(CPB_PixelBucket* dest, CPB_PixelBucket* source, float radius,
                                 unsigned char horizontal, unsigned char vertical, unsigned char reserved,
                                 unsigned char* table);

  // Weight of the new sample in 1/32768 for a blur radius: an impulse falls
  // to a tenth after 2 x radius pixels.
  static int FastBlurWeight(float radius);
};

// A 32-bit relief of an 8-bit height map lit from the upper left, with the
// alpha of an 8-bit mask and tinted by `color`; alpha's size decides. Null
// when the image cannot be made or a source is too small.
CPB_Offscreen* CreateEmboss(CPB_PixelBucket* alpha, CPB_PixelBucket* height, unsigned color);
