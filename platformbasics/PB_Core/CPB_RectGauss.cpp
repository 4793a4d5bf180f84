#include "CPB_RectGauss.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "CPB_PixelFX.h"
#include "PB_Chop.h"

namespace {

bool Usable8(const CPB_Offscreen* o) {
  return o && o->mValid && o->mBucket.mValid && o->mBucket.mDepth == 8 && o->mBucket.mRow0;
}

// Edges moved outside the int range stop at its ends: rectangles may lie
// anywhere in it.
int Clamped(int64_t v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

CPB_PixelBucket PB_ViewBucket(const CPB_PixelBucket& src, const CPB_Rect& r) {
  CPB_PixelBucket v = src;
  v.mWidth = r.right - r.left;
  v.mHeight = r.bottom - r.top;
  v.mRow0 = src.mRow0 + static_cast<intptr_t>(r.top) * src.mRowStep +
            static_cast<intptr_t>(r.left) * static_cast<intptr_t>(src.mBytesPerPixel);
  // The base address is the lowest row in memory: row 0 when top-down, the
  // last row otherwise.
  v.mBaseAddr = src.mTopDown ? v.mRow0 : v.mRow0 + static_cast<intptr_t>(v.mHeight - 1) * src.mRowStep;
  v.mRowUsed = static_cast<int32_t>(v.mWidth * static_cast<int32_t>(v.mBytesPerPixel));
  v.mRowPad = v.mRowBytes - v.mRowUsed;
  v.mRowSkip = v.mRowStep - v.mRowUsed;
  return v;
}

CPB_RectGauss::CPB_RectGauss()
    : mRadius(0), mShadowOffset{8, 8}, mBevelImage(nullptr), mShadowImage(nullptr), mEmbossImage(nullptr),
      mBlendImage(nullptr), mPieces(), mClip(nullptr), mClipWork() {}

CPB_RectGauss::~CPB_RectGauss() {
  DeleteImages();
  mRadius = 0;
}

void CPB_RectGauss::DeleteImages() {
  delete mBevelImage;
  delete mShadowImage;
  delete mEmbossImage;
  delete mBlendImage;
  mBevelImage = mShadowImage = mEmbossImage = mBlendImage = nullptr;
}

CPB_Offscreen* CPB_RectGauss::GenerateCircle(int q, unsigned char kind) {
  // 8q must stay an int; far larger images fail to allocate anyway.
  if (q < 0 || q > (1 << 20)) return nullptr;
  const int size = 8 * q;
  CPB_Offscreen* img = new CPB_Offscreen(static_cast<unsigned>(size), static_cast<unsigned>(size), 8, 1, 0);
  if (!img) return nullptr;
  if (!Usable8(img)) {
    delete img;
    return nullptr;
  }
  CPB_PixelBucket& b = img->mBucket;
  const int inset = kind == 0 ? 2 * q : kind == 1 ? q : static_cast<int>(1.2f * static_cast<float>(q));
  for (int y = 0; y < b.mHeight; ++y) {
    unsigned char* row = b.mRow0 + static_cast<intptr_t>(y) * b.mRowStep;
    for (int x = 0; x < b.mWidth; ++x) {
      const bool inside = inset <= x && x < size - inset && inset <= y && y < size - inset;
      row[x] = inside != (kind != 0) ? 255 : 0;
    }
  }
  if (q > 0) {
    CPB_PixelFX fx;
    fx.BucketGauss8(&b, nullptr, static_cast<float>(q), nullptr);
  }
  for (int y = 0; y < b.mHeight; ++y) {
    unsigned char* row = b.mRow0 + static_cast<intptr_t>(y) * b.mRowStep;
    for (int x = 0; x < b.mWidth; ++x) {
      const int v = row[x];
      row[x] = static_cast<unsigned char>(kind == 1 ? (v * v) >> 8 : 255 - (((255 - v) * (255 - v)) >> 8));
    }
  }
  return img;
}

bool CPB_RectGauss::Update(int radius) {
  if (mBevelImage && mShadowImage && radius == mRadius) return true;
  mRadius = radius;
  DeleteImages();
  mBevelImage = GenerateCircle(radius, 1);
  mShadowImage = radius <= (1 << 19) ? GenerateCircle(2 * radius, 0) : nullptr;
  mBlendImage = GenerateCircle(radius, 2);
  if (!mBevelImage) return false;
  const CPB_PixelBucket& bevel = mBevelImage->mBucket;
  mEmbossImage = new CPB_Offscreen(static_cast<unsigned>(bevel.mWidth), static_cast<unsigned>(bevel.mHeight), 8, 1, 0);
  if (mEmbossImage && !Usable8(mEmbossImage)) {
    delete mEmbossImage;
    mEmbossImage = nullptr;
  }
  if (!mEmbossImage) return false;
  CPB_PixelBucket& e = mEmbossImage->mBucket;
  for (int y = 0; y < bevel.mHeight; ++y) {
    const unsigned char* prev = bevel.mRow0 + static_cast<intptr_t>(y > 0 ? y - 1 : 0) * bevel.mRowStep;
    const unsigned char* cur = bevel.mRow0 + static_cast<intptr_t>(y) * bevel.mRowStep;
    unsigned char* out = e.mRow0 + static_cast<intptr_t>(y) * e.mRowStep;
    for (int x = 1; x < bevel.mWidth; ++x) {
      int v = 128 + 4 * (prev[x - 1] - cur[x]);
      out[x] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return mBevelImage && mShadowImage;
}

CPB_Rect CPB_RectGauss::ShadowRect(CPB_Rect* rect) {
  if (!rect) return CPB_Rect{0, 0, 0, 0};
  const int64_t m = 3 * static_cast<int64_t>(mRadius), x = mShadowOffset.x, y = mShadowOffset.y;
  return CPB_Rect{Clamped(rect->left - m + x), Clamped(rect->top - m + y), Clamped(rect->right + m + x),
                  Clamped(rect->bottom + m + y)};
}

bool CPB_RectGauss::BlitCorner(CPB_PixelBucket* dest, CPB_Rect* destRect, CPB_PixelBucket* image, CPB_Rect* srcRect,
                               CPB_AffineBlit& blit, CPB_Rect* exclude) {
  if (!dest || !destRect || !image || !srcRect || !image->mValid || !image->mRow0) return false;
  CPB_Rect s = *srcRect;
  if (s.left < 0) s.left = 0;
  if (s.top < 0) s.top = 0;
  if (s.right > image->mWidth) s.right = image->mWidth;
  if (s.bottom > image->mHeight) s.bottom = image->mHeight;
  if (s.left >= s.right || s.top >= s.bottom) return false;
  CPB_PixelBucket view = PB_ViewBucket(*image, s);
  // A rectangle that holds no pixel (right or bottom before left or top)
  // excludes nothing.
  if (!exclude || exclude->right <= exclude->left || exclude->bottom <= exclude->top)
    return blit.Image32FromRect(dest, &view, destRect);
  const int n = PB_SubtractRect(destRect, exclude, mPieces);
  const CPB_Rect saved = blit.mClipRect;
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    CPB_Rect c = mPieces[i];
    if (c.left < saved.left) c.left = saved.left;
    if (c.top < saved.top) c.top = saved.top;
    if (c.right > saved.right) c.right = saved.right;
    if (c.bottom > saved.bottom) c.bottom = saved.bottom;
    if (c.left >= c.right || c.top >= c.bottom) continue;
    blit.mClipRect = c;
    ok = blit.Image32FromRect(dest, &view, destRect) && ok;
  }
  blit.mClipRect = saved;
  return ok;
}

bool CPB_RectGauss::DrawCircle(int q, CPB_PixelBucket* dest, CPB_PixelBucket* image, CPB_AffineBlit& blit,
                               CPB_Rect* rect, CPB_Rect* exclude) {
  if (!dest || !image) return false;
  const int64_t a64 = 3 * static_cast<int64_t>(q);
  const CPB_Rect r = rect ? *rect : CPB_Rect{0, 0, dest->mWidth, dest->mHeight};
  const int L = r.left, T = r.top, R = r.right, B = r.bottom;
  const int W = image->mWidth, H = image->mHeight;
  const int a = Clamped(a64);
  const int La = Clamped(L + a64), Ta = Clamped(T + a64), Ra = Clamped(R - a64), Ba = Clamped(B - a64);
  const int Wa = Clamped(W - a64), Ha = Clamped(H - a64);
  CPB_Rect pieces[8][2] = {
      {{0, 0, a, a}, {L, T, La, Ta}},
      {{Wa, 0, W, a}, {Ra, T, R, Ta}},
      {{0, Ha, a, H}, {L, Ba, La, B}},
      {{Wa, Ha, W, H}, {Ra, Ba, R, B}},
      {{a, 0, Wa, a}, {La, T, Ra, Ta}},
      {{a, Ha, Wa, H}, {La, Ba, Ra, B}},
      {{0, a, a, Ha}, {L, Ta, La, Ba}},
      {{Wa, a, W, Ha}, {Ra, Ta, R, Ba}},
  };
  for (auto& p : pieces) BlitCorner(dest, &p[1], image, &p[0], blit, exclude);
  return true;
}

CPB_Rect* CPB_RectGauss::EffectiveClip(CPB_Rect* clip) {
  if (mClip && clip) {
    mClipWork.left = mClip->left > clip->left ? mClip->left : clip->left;
    mClipWork.top = mClip->top > clip->top ? mClip->top : clip->top;
    mClipWork.right = mClip->right < clip->right ? mClip->right : clip->right;
    mClipWork.bottom = mClip->bottom < clip->bottom ? mClip->bottom : clip->bottom;
    return &mClipWork;
  }
  return mClip ? mClip : clip;
}

bool CPB_RectGauss::ApplyClip(CPB_AffineBlit& blit, CPB_Rect* clip, const CPB_Rect& t) {
  if (clip) {
    if (clip->left >= t.right || t.left >= clip->right || clip->top >= t.bottom || t.top >= clip->bottom) return false;
    blit.mClipRect = *clip;
  }
  // The pieces of a rectangle narrower or lower than two corners overlap and
  // reach past it; the effect stays within its target all the same.
  CPB_Rect& c = blit.mClipRect;
  if (c.left < t.left) c.left = t.left;
  if (c.top < t.top) c.top = t.top;
  if (c.right > t.right) c.right = t.right;
  if (c.bottom > t.bottom) c.bottom = t.bottom;
  return true;
}

bool CPB_RectGauss::DrawBevel(CPB_PixelBucket* dest, CPB_Rect* rect, CPB_Rect* clip) {
  if (!dest || !mBevelImage || !mShadowImage) return false;
  CPB_Rect* c = EffectiveClip(clip);
  CPB_AffineBlit blit(0);
  const CPB_Rect target = rect ? *rect : CPB_Rect{0, 0, dest->mWidth, dest->mHeight};
  if (!ApplyClip(blit, c, target)) return true;
  CPB_Rect t = target;
  return DrawCircle(mRadius, dest, &mBevelImage->mBucket, blit, &t, nullptr);
}

bool CPB_RectGauss::DrawEmboss(CPB_PixelBucket* dest, CPB_Rect* rect, CPB_Rect* clip) {
  if (!dest || !mBevelImage || !mShadowImage || !mEmbossImage) return false;
  CPB_Rect* c = EffectiveClip(clip);
  CPB_AffineBlit blit(0);
  const CPB_Rect target = rect ? *rect : CPB_Rect{0, 0, dest->mWidth, dest->mHeight};
  if (!ApplyClip(blit, c, target)) return true;
  blit.mGreySource = 1;
  if (dest->mDepth == 32) blit.mChopProc32 = PB_ChopIDToProc(3, 32);
  if (dest->mDepth == 16) blit.mChopProc16 = PB_ChopIDToProc(3, 16);
  CPB_Rect t = target;
  return DrawCircle(mRadius, dest, &mEmbossImage->mBucket, blit, &t, nullptr);
}

bool CPB_RectGauss::DrawShadow(CPB_PixelBucket* dest, CPB_Rect* rect, CPB_Rect* clip) {
  if (!rect) return true;
  if (!dest || !mBevelImage || !mShadowImage) return false;
  CPB_Rect* c = EffectiveClip(clip);
  CPB_AffineBlit blit(0);
  CPB_Rect target = ShadowRect(rect);
  if (!ApplyClip(blit, c, target)) return true;
  return DrawCircle(2 * mRadius, dest, &mShadowImage->mBucket, blit, &target, rect);
}

bool CPB_RectGauss::BlendBucket(CPB_PixelBucket* dest, CPB_PixelBucket* other, CPB_Rect* rect, CPB_Rect* clip) {
  if (!dest || !other || !mBevelImage || !mShadowImage || !mBlendImage) return false;
  // The blit reads the other picture's pixels as the destination's own, so
  // one of another depth cannot show.
  if (other->mWidth != dest->mWidth || other->mHeight != dest->mHeight || other->mDepth != dest->mDepth) return false;
  CPB_Rect* c = EffectiveClip(clip);
  CPB_AffineBlit blit(0);
  const CPB_Rect target = rect ? *rect : CPB_Rect{0, 0, dest->mWidth, dest->mHeight};
  if (!ApplyClip(blit, c, target)) return true;
  blit.mColorBucket = other;
  CPB_Rect t = target;
  const bool ok = DrawCircle(mRadius, dest, &mBlendImage->mBucket, blit, &t, nullptr);
  blit.mColorBucket = nullptr;
  return ok;
}
