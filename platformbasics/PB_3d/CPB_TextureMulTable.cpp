/*
 * Builds tables that turn a 5-bit level and a texel into a channel value already shifted into
 * place. Two curves supply the values, two builders spread them over storage inside the object,
 * and a refresh routine decides which builder runs. The free function keeps one static instance
 * behind a lock and copies its row 0 pointers to the globals, which stay null until its first
 * call.
 */
#include "CPB_TextureMulTable.h"

#include <mutex>

#include "CPB_PixelBucket.h"

uint32_t* rm_32 = nullptr;
uint32_t* gm_32 = nullptr;
uint32_t* bm_32 = nullptr;
uint32_t* rm_16 = nullptr;
uint32_t* gm_16 = nullptr;
uint32_t* bm_16 = nullptr;

CPB_TextureMulTable::CPB_TextureMulTable()
    : mRed32(nullptr),
      mGreen32(nullptr),
      mBlue32(nullptr),
      mRed16(nullptr),
      mGreen16(nullptr),
      mBlue16(nullptr),
      mRedShift16(-1),
      mGreenShift16(-1),
      mBlueShift16(-1),
      mValid(0),
      mColor(0) {}

uint32_t CPB_TextureMulTable::Curve32(uint32_t r, uint32_t t) {
  if (t < 128) return (t * r) >> 4;
  // The two pieces nearly meet: level 31 gives 246 at texel 127 and 248 at 128, then clips to 255
  // from texel 132 on.
  const uint32_t v = 2 * (t - 128) + 8 * r;
  return v > 255 ? 255 : v;
}

uint32_t CPB_TextureMulTable::Curve16(uint32_t r, uint32_t t) {
  if (t < 32) return (t * r) >> 5;
  const uint32_t v = t - 32 + r;
  return v > 31 ? 31 : v;
}

void CPB_TextureMulTable::Build32() {
  const uint32_t R = (mColor >> 16) & 0xff, G = (mColor >> 8) & 0xff, B = mColor & 0xff;
  const uint32_t top[3] = {255u << 16, 255u << 8, 255u};
  for (int c = 0; c < 3; ++c) {
    uint32_t* s = mStorage32[c];
    for (int i = 0; i < kGuard32; ++i) {
      s[i] = 0;
      s[kGuard32 + kRows * kCols32 + i] = top[c];
    }
  }
  // Row 0 starts past the lower guard, so index -1 reads 0 there; from a higher row it reads the
  // end of the row before.
  mRed32 = mStorage32[0] + kGuard32;
  mGreen32 = mStorage32[1] + kGuard32;
  mBlue32 = mStorage32[2] + kGuard32;
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t t = 0; t < kCols32; ++t) {
      const uint32_t v = Curve32(r, t);
      const uint32_t at = r * kCols32 + t;
      // A colour channel of 255 makes the factor 256, so the shift by 8 returns v unchanged.
      mBlue32[at] = ((B + 1) * v) >> 8;
      mGreen32[at] = (G + 1) * v;
      mRed32[at] = ((R + 1) * v) << 8;
    }
}

void CPB_TextureMulTable::Build16() {
  mRedShift16 = _grshift16;
  mGreenShift16 = _ggshift16;
  mBlueShift16 = _gbshift16;
  const int32_t shift[3] = {mRedShift16, mGreenShift16, mBlueShift16};
  for (int c = 0; c < 3; ++c) {
    uint32_t* s = mStorage16[c];
    for (int i = 0; i < kGuard16; ++i) {
      s[i] = 0;
      s[kGuard16 + kRows * kCols16 + i] = 31u << shift[c];
    }
    uint32_t* table = s + kGuard16;
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint32_t t = 0; t < kCols16; ++t) table[r * kCols16 + t] = Curve16(r, t) << shift[c];
  }
  mRed16 = mStorage16[0] + kGuard16;
  mGreen16 = mStorage16[1] + kGuard16;
  mBlue16 = mStorage16[2] + kGuard16;
}

void CPB_TextureMulTable::InitMultiplyTables(unsigned char force, unsigned int color) {
  if (!force && mValid) return;
  if (color != mColor) {
    mValid = 0;
    mColor = color;
    Build32();
    Build16();
  } else if (!mValid) {
    // Reached on a first call with colour 0, which equals the initial mColor and so looks
    // unchanged above.
    Build32();
    Build16();
  } else if (mRedShift16 != _grshift16 || mGreenShift16 != _ggshift16 || mBlueShift16 != _gbshift16) {
    Build16();
  }
  mValid = 1;
}

void InitMultiplyTables(unsigned char force) {
  static CPB_TextureMulTable tables;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  tables.InitMultiplyTables(force, 0xffffffffu);
  rm_32 = tables.mRed32;
  gm_32 = tables.mGreen32;
  bm_32 = tables.mBlue32;
  rm_16 = tables.mRed16;
  gm_16 = tables.mGreen16;
  bm_16 = tables.mBlue16;
}
