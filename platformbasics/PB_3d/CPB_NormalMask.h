#pragma once

// Surface normals quantised onto a cube: each cube face is divided into
// n x n cells. An encoded normal names its cell as a byte and bit of a
// mask; a normal mask has a bit set for each cell some of whose normals
// can face an eye looking along a direction within a viewing cone, so a
// polygon whose encoded normal hits a clear bit can be skipped.

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_Point3d.h"

class CPB_NormalMask {
 public:
  enum { kMaxGrid = 20, kMaxVertices = (kMaxGrid + 1) * (kMaxGrid + 1) };
  // Grids above 20 cells a side are reduced to 20.
  explicit CPB_NormalMask(unsigned int n);
  ~CPB_NormalMask();
  CPB_NormalMask(const CPB_NormalMask&) = delete;
  CPB_NormalMask& operator=(const CPB_NormalMask&) = delete;

  // Sets the bit of every cell not turned away from `direction` by more
  // than half the cone `angle` (degrees) at all four corners.
  void FrontFaceMask(const CPB_Point3d& direction, float angle);

  uint8_t mValid;
  int32_t mGridSize;
  uint32_t mMaskBytes;
  CPB_Array<uint8_t> mMask;
  CPB_Point3d mNormals[6][kMaxVertices];
  int32_t mCornerFlags[6][kMaxVertices];

  static const uint32_t mMasksTable[8];
};

struct CPB_EncodedNormal {
  // The cell of `normal` on a grid of n cells a side (the n of the mask it
  // is tested against). A zero normal counts as (0, 0, 1).
  void Encode(const CPB_Point3d& normal, unsigned int n);
  // Whether the normal's cell is set in a mask of mMaskBytes bytes.
  bool Faces(const CPB_NormalMask& mask) const {
    return mByteOffset < mask.mMaskBytes && (mask.mMask.mData[mByteOffset] & mBitMask) != 0;
  }

  // Wide enough for every cell of a 20-cell grid (300 bytes).
  uint16_t mByteOffset;
  uint8_t mBitMask;
  uint8_t mBitIndex;
};
