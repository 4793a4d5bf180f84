#include "CPB_MipMap.h"

#include <cmath>
#include <cstring>

#include "CPB_LineScannerEnv.h"
#include "CPB_Offscreen.h"
#include "CPB_PixelFX.h"
#include "CPB_ScannerGouraud.h"

namespace {

uint32_t FloatBits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

int BiasedExponent(float v) { return static_cast<int>((FloatBits(v) >> 23) & 0xff); }

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int HalfSide(int s) {
  const int h = s >> 1;
  return h <= 1 ? 2 : h;
}

// One reduced level from its parent. The shared 2 x 2 box downsampler makes
// every pixel it can; where the level is wider or higher than half the
// parent (a 2-pixel level under a 2- or 3-pixel parent) the last column or
// row comes from the parent's last two columns or rows, so every pixel of
// the level is computed. A parent only one pixel wide or high (the levels
// of a 1 x N texture) has its single column or row read twice.
bool HalveInto(const CPB_PixelBucket& src, const CPB_PixelBucket& dst) {
  if (src.mWidth < 1 || src.mHeight < 1 || (src.mWidth == 1 && src.mHeight == 1) || !src.mRow0 || !dst.mRow0)
    return false;
  const int bpp = src.mPixelBits;
  if ((bpp != 8 && bpp != 32) || dst.mPixelBits != bpp) return false;
  const bool thin = src.mWidth == 1 || src.mHeight == 1;
  if (!thin && !PB_2XDownSample(const_cast<CPB_PixelBucket*>(&src), const_cast<CPB_PixelBucket*>(&dst))) return false;
  const int bytes = bpp / 8;
  const int cols = thin ? 0 : src.mWidth >> 1, rows = thin ? 0 : src.mHeight >> 1;
  const auto block = [&](int x, int y) {
    int sy = 2 * y + 1 < src.mHeight ? 2 * y : src.mHeight - 2;
    int sx = 2 * x + 1 < src.mWidth ? 2 * x : src.mWidth - 2;
    if (sy < 0) sy = 0;
    if (sx < 0) sx = 0;
    const intptr_t down = sy + 1 < src.mHeight ? src.mRowStep : 0;
    const int right = sx + 1 < src.mWidth ? bytes : 0;
    const uint8_t* a = src.mRow0 + static_cast<intptr_t>(sy) * src.mRowStep + sx * bytes;
    const uint8_t* c = a + down;
    uint8_t* out = dst.mRow0 + static_cast<intptr_t>(y) * dst.mRowStep + x * bytes;
    for (int k = 0; k < bytes; ++k)
      out[k] = static_cast<uint8_t>((a[k] + a[k + right] + c[k] + c[k + right]) >> 2);
  };
  for (int y = 0; y < dst.mHeight; ++y)
    for (int x = y < rows ? cols : 0; x < dst.mWidth; ++x) block(x, y);
  return true;
}

// max(2048 / diagonal, 1) / 4: the line scale of a base of this size.
float BaseLineScale(int w0, int h0) {
  const int32_t sq = static_cast<int32_t>(static_cast<int64_t>(w0) * w0 + static_cast<int64_t>(h0) * h0);
  const float s = sq > 0 ? 2048.0f / std::sqrt(static_cast<float>(sq)) : 1.0f;
  return (s > 1.0f ? s : 1.0f) * 0.25f;
}

}  // namespace

int CPB_MipMap::LevelCountFor(int width, int height) {
  const int side = (width > height ? width : height) - 1;
  const int e = BiasedExponent(static_cast<float>(side)) - 127;
  return e > 0 ? e : 0;
}

CPB_MipMap::CPB_MipMap(CPB_PixelBucket* bucket)
    : mValid(0),
      mLevel(0),
      mSource(nullptr),
      mCurrent(nullptr),
      mBaseWidth(0.0f),
      mBaseHeight(0.0f),
      mBase{},
      mGradScaleU(0.0f),
      mGradScaleV(0.0f),
      mGradFactor(1.0f),
      mLineScale(0.25f) {
  mCurrent = &mBase;
  if (bucket) Init(bucket);
}

CPB_MipMap::CPB_MipMap(CPB_Offscreen* offscreen) : CPB_MipMap(static_cast<CPB_PixelBucket*>(nullptr)) {
  if (!offscreen) return;
  Init(&offscreen->mBucket);
  mSource = offscreen;
}

CPB_MipMap::~CPB_MipMap() {
  for (int k = 0; k < mLevels.mCount; ++k) {
    delete mLevels.mData[k];
    mLevels.mData[k] = nullptr;
  }
  mLevels.Release();
  delete mSource;
  mSource = nullptr;
  mValid = 0;
}

int CPB_MipMap::LevelWidth(int k) const {
  int w = mBase.mWidth;
  for (int i = 0; i < k; ++i) w = HalfSide(w);
  return w;
}

int CPB_MipMap::LevelHeight(int k) const {
  int h = mBase.mHeight;
  for (int i = 0; i < k; ++i) h = HalfSide(h);
  return h;
}

void CPB_MipMap::Init(CPB_PixelBucket* bucket) {
  mSource = nullptr;
  mLineScale = 1.0f;
  mValid = 0;
  mBase = *bucket;
  mCurrent = &mBase;
  mLevel = 0;
  if (!mBase.mValid || !mBase.mRow0 || mBase.mWidth <= 0 || mBase.mHeight <= 0) return;
  // Other depths are drawn from level 0 alone: their levels would not be
  // made in the texture's own format.
  const bool reducible = mBase.mPixelBits == 8 || mBase.mPixelBits == 32;
  const int n = reducible ? LevelCountFor(mBase.mWidth, mBase.mHeight) : 0;
  if (mLevels.mFlags & decltype(mLevels)::kFixed) return;
  // Levels of an earlier Init are replaced.
  for (int k = 0; k < mLevels.mCount; ++k) {
    delete mLevels.mData[k];
    mLevels.mData[k] = nullptr;
  }
  mLevels.mCount = 0;
  if (!mLevels.SetCount(n)) return;
  const int w0 = mBase.mWidth, h0 = mBase.mHeight;
  mBaseWidth = static_cast<float>(w0);
  mBaseHeight = static_cast<float>(h0);
  int w = w0, h = h0;
  for (int k = 1; k <= n; ++k) {
    w = HalfSide(w);
    h = HalfSide(h);
    // The offscreen's own allocator answers null when memory runs out.
    CPB_Offscreen* level = new CPB_Offscreen(static_cast<unsigned>(w), static_cast<unsigned>(h), static_cast<unsigned>(mBase.mPixelBits), 0, 0);
    if (!level) return;
    mLevels.mData[k - 1] = level;
    if (!level->mBucket.mValid || level->mBucket.mPixelBits != mBase.mPixelBits) return;
  }
  mValid = 1;
  ComputeMips(nullptr);
  mGradScaleU = (static_cast<float>(w0) * 0.00390625f) * 0.75f;
  mGradScaleV = (static_cast<float>(h0) * 0.00390625f) * 0.75f;
  mGradFactor = 1.0f;
  mLineScale = BaseLineScale(w0, h0);
}

void CPB_MipMap::SetLevelFactor(float factor) {
  mGradFactor = factor;
  mLineScale = factor * BaseLineScale(mBase.mWidth, mBase.mHeight);
}

void CPB_MipMap::ComputeMips(CPB_PixelBucket* bucket) {
  if (!mValid) return;
  if (bucket) mBase = *bucket;
  const CPB_PixelBucket* src = &mBase;
  for (int k = 0; k < mLevels.mCount; ++k) {
    CPB_Offscreen* level = mLevels.mData[k];
    if (!level) return;
    if (!HalveInto(*src, level->mBucket)) return;
    src = &level->mBucket;
  }
}

void CPB_MipMap::PickMip(int level) {
  const int k = Clamp(level, 0, Levels());
  mLevel = static_cast<uint32_t>(k);
  mCurrent = k == 0 ? &mBase : &mLevels.mData[k - 1]->mBucket;
}

void SelectMIP(CPB_ScannerGouraud* s) {
  CPB_MipMap* map = s->mTextureMipMap;
  if (!map) return;
  const float au = std::fabs(s->mDUDX) > std::fabs(s->mDUDY) ? std::fabs(s->mDUDX) : std::fabs(s->mDUDY);
  const float av = std::fabs(s->mDVDX) > std::fabs(s->mDVDY) ? std::fabs(s->mDVDX) : std::fabs(s->mDVDY);
  const float gu = map->mGradScaleU * au, gv = map->mGradScaleV * av;
  const float v = (gu > gv ? gu : gv) * map->mGradFactor;
  const int e = BiasedExponent(v) - 127;
  const int n = map->Levels();
  const int level = Clamp(n + e, 0, n);
  map->PickMip(level);
  s->mTexture = map->mCurrent;
  // The masks of a side that is not a power of two would reach past the
  // level's last column or row; they stop at it.
  const uint32_t um = static_cast<uint32_t>(s->mUMask0) >> level;
  const uint32_t vm = static_cast<uint32_t>(s->mVMask0) >> level;
  const uint32_t uLast = static_cast<uint32_t>(map->mCurrent->mWidth - 1);
  const uint32_t vLast = static_cast<uint32_t>(map->mCurrent->mHeight - 1);
  s->mUMask = static_cast<int32_t>(um < uLast ? um : uLast);
  s->mVMask = static_cast<int32_t>(vm < vLast ? vm : vLast);
  s->mMipShift = level;
  if (CPB_MipMap* bump = s->mBumpMipMap) {
    const int nb = bump->Levels();
    bump->PickMip(Clamp(nb + e, 0, nb));
    s->mBumpTexture = bump->mCurrent;
  }
}

namespace {

// The level of a line from its texture steps (texels with 17 fraction
// bits). The steps are taken as fractions of the base texture, the units
// the polygon form's gradients have: raw fixed-point steps would put
// nearly every line on the last level.
int LineLevel(const CPB_MipMap& map, int32_t du, int32_t dv) {
  const float fu = static_cast<float>(du) / (131072.0f * (map.mBaseWidth > 0.0f ? map.mBaseWidth : 1.0f));
  const float fv = static_cast<float>(dv) / (131072.0f * (map.mBaseHeight > 0.0f ? map.mBaseHeight : 1.0f));
  const float v = fv * fu * map.mLineScale;
  const int e = BiasedExponent(v) - 127;
  const int n = map.Levels();
  return Clamp(n + (e >> 1), 0, n);
}

// Installs level `level` into a line scanner; the coordinates are shifted
// by the caller.
void InstallLineLevel(CPB_MipMap* map, CPB_LineScanner* s, int level) {
  map->PickMip(level);
  s->texture = map->mCurrent;
  const uint32_t uLast = static_cast<uint32_t>(map->mCurrent->mWidth - 1);
  const uint32_t vLast = static_cast<uint32_t>(map->mCurrent->mHeight - 1);
  const uint32_t um = s->texMask[0] >> level, vm = s->texMask[1] >> level;
  s->texMask[0] = um < uLast ? um : uLast;
  s->texMask[1] = vm < vLast ? vm : vLast;
}

}  // namespace

void SelectMIP(CPB_MipMap* map, CPB_LineScanner* s) {
  if (!map || !s) return;
  const int level = LineLevel(*map, s->attrStep[0], s->attrStep[1]);
  InstallLineLevel(map, s, level);
  for (int i = 0; i < 2; ++i) {
    s->attrStart[i] >>= level;
    s->attrStep[i] >>= level;
  }
}

void SelectMIPLight(CPB_MipMap* map, CPB_LineScannerEnv* s) {
  if (!map || !s) return;
  const int level = LineLevel(*map, s->mTexDU, s->mTexDV);
  InstallLineLevel(map, s, level);
  s->mTexU >>= level;
  s->mTexV >>= level;
  s->mTexDU >>= level;
  s->mTexDV >>= level;
}
