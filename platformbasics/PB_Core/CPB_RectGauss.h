#pragma once

#include "CPB_AffineBlit.h"
#include "CPB_Offscreen.h"
#include "CPB_PixelBucket.h"
#include "CPB_Rect.h"

// Soft rectangle decorations: an inner bevel, an emboss, a drop shadow and a
// soft-edged blend of a second image. For one radius four small blurred
// 8-bit images are prepared once; any rectangle is then drawn by stretching
// them over it in eight pieces (four corners, four edges) through the affine
// blit, the images acting as coverage.
class CPB_RectGauss {
 public:
  CPB_RectGauss();
  virtual ~CPB_RectGauss();

  CPB_RectGauss(const CPB_RectGauss&) = delete;
  CPB_RectGauss& operator=(const CPB_RectGauss&) = delete;

  // Builds the images for `radius`; true when the bevel and shadow images
  // exist afterwards. The same radius again is free.
  bool Update(int radius);
  // A new 8q x 8q image: kind 0 a white square inset by 2q on black, kinds
  // 1 and 2 a black square (inset q, resp. 1.2 q) on white; blurred with
  // radius q and passed through a tone curve. Null when it cannot be made.
  CPB_Offscreen* GenerateCircle(int q, unsigned char kind);

  bool DrawBevel(CPB_PixelBucket* dest, CPB_Rect* rect, CPB_Rect* clip);
  bool DrawEmboss(CPB_PixelBucket* dest, CPB_Rect* rect, CPB_Rect* clip);
  bool DrawShadow(CPB_PixelBucket* dest, CPB_Rect* rect, CPB_Rect* clip);
  bool BlendBucket(CPB_PixelBucket* dest, CPB_PixelBucket* other, CPB_Rect* rect, CPB_Rect* clip);
  // The area the shadow of `rect` covers; all zero for null.
  CPB_Rect ShadowRect(CPB_Rect* rect);

  bool DrawCircle(int q, CPB_PixelBucket* dest, CPB_PixelBucket* image, CPB_AffineBlit& blit, CPB_Rect* rect,
                  CPB_Rect* exclude);
  bool BlitCorner(CPB_PixelBucket* dest, CPB_Rect* destRect, CPB_PixelBucket* image, CPB_Rect* srcRect,
                  CPB_AffineBlit& blit, CPB_Rect* exclude);

  int mRadius;
  CPB_Point mShadowOffset;
  CPB_Offscreen* mBevelImage;
  CPB_Offscreen* mShadowImage;
  CPB_Offscreen* mEmbossImage;
  CPB_Offscreen* mBlendImage;
  CPB_Rect mPieces[4];
  CPB_Rect* mClip;
  CPB_Rect mClipWork;

 private:
  void DeleteImages();
  // The clip a drawing call uses (null: none).
  CPB_Rect* EffectiveClip(CPB_Rect* clip);
  // Limits `blit` to `target` and the clip; false when the clip misses it.
  static bool ApplyClip(CPB_AffineBlit& blit, CPB_Rect* clip, const CPB_Rect& target);
};

// A bucket describing the `r` part of `src` (r already inside it), in the
// same memory, depth, stride and row order.
CPB_PixelBucket PB_ViewBucket(const CPB_PixelBucket& src, const CPB_Rect& r);
