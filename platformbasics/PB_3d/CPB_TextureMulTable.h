#pragma once

// Look-up tables with which span procedures modulate a texel channel by a
// colour level without multiplying per pixel: one row per 5-bit colour level,
// one entry per texel value. Texel 128 (column 32 of the 16-bit tables) is
// unit gain; darker texels scale the colour down, brighter ones add to it up
// to saturation. Below each table lie guard entries of 0 and above it guard
// entries of the saturated value, so indices that run past either end read
// black or full scale.

#include <cstdint>

class CPB_TextureMulTable {
 public:
  enum { kRows = 32, kCols32 = 256, kCols16 = 128, kGuard32 = 512, kGuard16 = 256 };
  enum { kSize32 = kGuard32 + kRows * kCols32 + kGuard32, kSize16 = kGuard16 + kRows * kCols16 + kGuard16 };

  CPB_TextureMulTable();
  ~CPB_TextureMulTable() {}
  CPB_TextureMulTable(const CPB_TextureMulTable&) = delete;
  CPB_TextureMulTable& operator=(const CPB_TextureMulTable&) = delete;

  // force 0: nothing once valid. Otherwise rebuilds what is stale: all
  // tables for a new colour (0xAARRGGBB), the 16-bit ones alone after the
  // process-wide 16-bit layout changed.
  void InitMultiplyTables(unsigned char force, unsigned int color);

  // The curves: level r (0..31) times texel t (0..255; 16-bit: 0..127).
  static uint32_t Curve32(uint32_t r, uint32_t t);
  static uint32_t Curve16(uint32_t r, uint32_t t);

  uint32_t* mRed32;
  uint32_t* mGreen32;
  uint32_t* mBlue32;
  uint32_t* mRed16;
  uint32_t* mGreen16;
  uint32_t* mBlue16;
  int32_t mRedShift16;
  int32_t mGreenShift16;
  int32_t mBlueShift16;
  uint8_t mValid;
  uint32_t mColor;
  uint32_t mStorage32[3][kSize32];
  uint32_t mStorage16[3][kSize16];

 private:
  void Build32();
  void Build16();
};

// The process's one table set, built on first use and refreshed with
// force 1 by the scanners before they choose their span procedures; the
// build is serialised, so scanners of several contexts may call it at once.
// Publishes the six table pointers below.
void InitMultiplyTables(unsigned char force);

extern uint32_t* rm_32;
extern uint32_t* gm_32;
extern uint32_t* bm_32;
extern uint32_t* rm_16;
extern uint32_t* gm_16;
extern uint32_t* bm_16;
