#include "CPB_PixelBucket.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

void CPB_PixelBucket::UpdateDerived() {
  mRow0 = mTopDown ? mBaseAddr : mBaseAddr + static_cast<intptr_t>(mRowBytes) * (mHeight - 1);
  mRowUsed = static_cast<int32_t>(mWidth * mBytesPerPixel);
  mRowPad = mRowBytes - mRowUsed;
  mRowStep = mTopDown ? mRowBytes : -mRowBytes;
  mRowSkip = mRowStep - mRowUsed;
}

void CPB_PixelBucket::SetSubBucket(const CPB_PixelBucket* src, int w, int h) {
  if (src && src->mValid) {
    if (w > src->mWidth) w = src->mWidth;
    if (h > src->mHeight) h = src->mHeight;
  }
  if (!src || !src->mValid || w <= 0 || h <= 0) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    return;
  }
  const CPB_PixelBucket s = *src;  // `src` may be this bucket
  mDepth = s.mDepth;
  mPixelBits = s.mPixelBits;
  mBytesPerPixel = s.mBytesPerPixel;
  mRowBytes = s.mRowBytes;
  mTopDown = s.mTopDown;
  mFormat = s.mFormat;
  mWidth = w;
  mHeight = h;
  mBaseAddr = s.mRow0 + static_cast<intptr_t>(s.mRowStep) * (s.mTopDown ? 0 : h - 1);
  mValid = 1;
  UpdateDerived();
}

// Not the regular ladder 8 + 16k: 82 and 240 stand where it has 72 and 248.
const int gPB_QDitherMatrix[16] = {8, 184, 104, 216, 152, 40, 240, 82, 200, 120, 168, 24, 88, 232, 56, 136};

// ---- 16-bit layout (5-5-5 at load) ----

int32_t _grshift16 = 10;
int32_t _ggshift16 = 5;
int32_t _gbshift16 = 0;
int32_t _grmask16 = 0x7c00;
int32_t _ggmask16 = 0x03e0;
int32_t _gbmask16 = 0x001f;
int32_t _grbmask16 = 0x7c1f;
int32_t _ghmask16 = static_cast<int32_t>(0xfffffbdeu);

void PB_Set16BitShifts(int r, int g, int b) {
  if (r + g + b == 0) r = g = b = 5;
  _gbshift16 = b - 5;
  _ggshift16 = b + g - 5;
  _grshift16 = b + g + r - 5;
  // Widths from 0 to 16 are meaningful; out-of-range shifts give 0 rather
  // than undefined results.
  const auto shl = [](uint32_t v, int shift) -> uint32_t { return shift >= 0 && shift < 32 ? v << shift : 0u; };
  const auto ones = [&](int bits) -> uint32_t { return bits <= 0 ? 0u : bits >= 32 ? 0xffffffffu : shl(1u, bits) - 1u; };
  _grmask16 = static_cast<int32_t>(shl(ones(r), b + g));
  _ggmask16 = static_cast<int32_t>(shl(ones(g), b));
  _gbmask16 = static_cast<int32_t>(ones(b));
  _grbmask16 = _grmask16 | _gbmask16;
  // Halving two pixels as ((p & h) >> 1) + ((q & h) >> 1) must not carry a
  // field's lowest bit into the field below it, so each field's lowest bit is
  // cleared (for five-bit fields that is the lowest bit of the top-five group).
  _ghmask16 = static_cast<int32_t>(~(shl(1u, b + g) | shl(1u, b) | 1u));
}

// ---- square-root tables ----

uint32_t NV_SqrtTab[1024];
uint32_t NV_InvSqrtTab[1024];

namespace {

float TableArgument(uint32_t i) {
  const uint32_t bits = 0x3f000000u | (i << 14);
  float x;
  std::memcpy(&x, &bits, sizeof(x));
  return x;
}

uint32_t BitsOf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

bool gSqrtBuilt = false;
bool gInvSqrtBuilt = false;

}  // namespace

void NV_BuildSqrtTable() {
  if (gSqrtBuilt) return;
  for (uint32_t i = 0; i < 1024; ++i) NV_SqrtTab[i] = BitsOf(std::sqrt(TableArgument(i))) & 0x7fe000u;
  gSqrtBuilt = true;
}

void NV_BuildInvSqrtTable() {
  if (gInvSqrtBuilt) return;
  for (uint32_t i = 0; i < 1024; ++i) {
    const float r = 1.0f / std::sqrt(TableArgument(i));
    NV_InvSqrtTab[i] = r == 1.0f ? 0x7fe000u : BitsOf(r) & 0x7fe000u;
  }
  gInvSqrtBuilt = true;
}

// ---- random numbers ----

int PB_Rand() { return std::rand(); }

float PB_Rand_1() { return static_cast<float>(std::rand()) * (1.0f / 2147483648.0f); }

void PB_SeedRand(unsigned int seed) { std::srand(seed); }

void PB_Set16BitShiftsForFormat(int32_t format) {
  switch (format) {
    case kPB_Format16_655:
      PB_Set16BitShifts(6, 5, 5);
      break;
    case kPB_Format16_556:
      PB_Set16BitShifts(5, 5, 6);
      break;
    case kPB_Format16_565:
      PB_Set16BitShifts(5, 6, 5);
      break;
    default:
      PB_Set16BitShifts(5, 5, 5);
      break;
  }
}
