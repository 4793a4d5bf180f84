#pragma once

// A texture of the software 3D context with its chain of reduced levels,
// each half the size of the one above it (never below 2 x 2), built by 2 x 2
// box averaging, and the choice of the level that fits a primitive.

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_PixelBucket.h"

class CPB_Offscreen;
class CPB_ScannerGouraud;
class CPB_LineScanner;

class CPB_MipMap {
 public:
  // Null: an empty mip-map that is not valid.
  explicit CPB_MipMap(CPB_PixelBucket* bucket);
  // Built from the offscreen's pixels; the mip-map then owns the offscreen.
  explicit CPB_MipMap(CPB_Offscreen* offscreen);
  ~CPB_MipMap();
  CPB_MipMap(const CPB_MipMap&) = delete;
  CPB_MipMap& operator=(const CPB_MipMap&) = delete;

  // Describes the bucket as level 0 (its pixels stay the caller's) and makes
  // and fills the reduced levels. Only 8- and 32-bit textures get levels.
  void Init(CPB_PixelBucket* bucket);
  // Refills the reduced levels from level 0; a bucket, when given, first
  // replaces the description of level 0 (it must have the same size).
  void ComputeMips(CPB_PixelBucket* bucket);
  // Makes level `level` (held to 0 .. the last usable level) current.
  void PickMip(int level);
  // Reduced levels that can be picked (0 while not valid).
  int Levels() const { return mValid ? mLevels.mCount : 0; }
  // Width and height of level k (0: the base).
  int LevelWidth(int k) const;
  int LevelHeight(int k) const;

  uint8_t mValid;
  uint32_t mLevel;
  CPB_Offscreen* mSource;
  CPB_PixelBucket* mCurrent;
  float mBaseWidth, mBaseHeight;
  CPB_PixelBucket mBase;
  CPB_Array<CPB_Offscreen*> mLevels;  // levels 1..n in slots 0..n-1
  float mGradScaleU, mGradScaleV;
  float mGradFactor;
  float mLineScale;

  // Sets the level factor (polygon selections scale their gradients by
  // it) and the line factor, the same times the line scale of the base.
  void SetLevelFactor(float factor);

  // Number of reduced levels of a base of the given size: floor(log2(max
  // side - 1)) for a largest side of 3 or more, else 0.
  static int LevelCountFor(int width, int height);
};

// Chooses and installs the level of a textured polygon from the scanner's
// texture-coordinate gradients (and the bump map's level alike).
void SelectMIP(CPB_ScannerGouraud* scanner);
// Chooses and installs the level of a textured line from its texture steps;
// RestoreTexture on the line scanner undoes it.
void SelectMIP(CPB_MipMap* map, CPB_LineScanner* scanner);
