/*
 * Maps normals to cells on the faces of a cube and works out which cells may face a viewer. The
 * constructor stores a unit normal for each cell corner, FrontFaceMask tests those corners against
 * a direction and fills the bit mask, and Encode finds the byte and bit of a single normal. Mask
 * and encoding must share the grid size and the order of face, row and column, or a normal reads
 * another cell's bit.
 */
#include "CPB_NormalMask.h"

#include <cmath>
#include <cstring>

namespace {

// The point (axis value, u, v) of a face in x, y, z.
CPB_Point3d FacePoint(int face, float u, float v) {
  // Faces come in pairs per axis, even at -1 and odd at +1. Encode undoes the same choice of u and
  // v, so the two must change together.
  const float a = (face & 1) ? 1.0f : -1.0f;
  switch (face >> 1) {
    case 0:
      return CPB_Point3d{a, u, v};
    case 1:
      return CPB_Point3d{v, a, u};
    default:
      return CPB_Point3d{u, v, a};
  }
}

}  // namespace

const uint32_t CPB_NormalMask::mMasksTable[8] = {1, 2, 4, 8, 16, 32, 64, 128};

CPB_NormalMask::CPB_NormalMask(unsigned int n) : mValid(0), mGridSize(0), mMaskBytes(0) {
  std::memset(mNormals, 0, sizeof mNormals);
  std::memset(mCornerFlags, 0, sizeof mCornerFlags);
  // Compared unsigned: a huge request is a large grid, not a negative one.
  mGridSize = static_cast<int32_t>(n <= kMaxGrid ? n : static_cast<unsigned>(kMaxGrid));
  const int g = mGridSize;
  // One bit per cell, rounded up to whole bytes: 20 cells a side give 2400 bits in 300 bytes.
  mMaskBytes = static_cast<uint32_t>(6 * g * g + 7) >> 3;
  if (mMaskBytes) {
    if (!mMask.SetCount(static_cast<int>(mMaskBytes))) return;
    std::memset(mMask.mData, 0, mMaskBytes);
  }
  const float step = g ? 2.0f / static_cast<float>(g) : 0.0f;
  for (int f = 0; f < 6; ++f)
    for (int j = 0; j <= g; ++j)
      for (int k = 0; k <= g; ++k) {
        const CPB_Point3d p = FacePoint(f, static_cast<float>(k) * step - 1.0f, static_cast<float>(j) * step - 1.0f);
        const float s = PB_InvLength(p.x, p.y, p.z);
        mNormals[f][k + j * (g + 1)] = CPB_Point3d{p.x * s, p.y * s, p.z * s};
      }
  mValid = 1;
}

CPB_NormalMask::~CPB_NormalMask() {
  mValid = 0;
  mMask.Release();
}

void CPB_NormalMask::FrontFaceMask(const CPB_Point3d& direction, float angle) {
  if (!mValid) return;
  // Equals the sine of half the cone: 60 degrees gives 0.5, and a corner is flagged when its dot
  // product exceeds that.
  const float threshold = std::cos((90.0f - angle * 0.5f) * 0.017453292f);
  if (mMaskBytes) std::memset(mMask.mData, 0, mMaskBytes);
  // A zero direction has no cone: only the comparison with 0 decides.
  const float s = PB_InvLength(direction.x, direction.y, direction.z);
  const CPB_Point3d d{direction.x * s, direction.y * s, direction.z * s};
  const int g = mGridSize;
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < (g + 1) * (g + 1); ++i) {
      const CPB_Point3d& n = mNormals[f][i];
      const float dot = n.x * d.x + n.y * d.y + n.z * d.z;
      mCornerFlags[f][i] = (threshold < dot || std::isnan(dot) || std::isnan(threshold)) ? 1 : 0;
    }
  for (int f = 0; f < 6; ++f)
    for (int j = 0; j < g; ++j)
      for (int k = 0; k < g; ++k) {
        const int32_t* c = mCornerFlags[f];
        const int w = g + 1;
        if (c[k + j * w] && c[k + 1 + j * w] && c[k + (j + 1) * w] && c[k + 1 + (j + 1) * w]) continue;
        const uint32_t bit = static_cast<uint32_t>(f * g * g + j * g + k);
        mMask.mData[bit >> 3] = static_cast<uint8_t>(mMask.mData[bit >> 3] | mMasksTable[bit & 7]);
      }
}

void CPB_EncodedNormal::Encode(const CPB_Point3d& normal, unsigned int n) {
  mByteOffset = 0;
  mBitMask = 1;
  mBitIndex = 0;
  if (n == 0) return;
  const int g = static_cast<int>(n <= static_cast<unsigned>(CPB_NormalMask::kMaxGrid) ? n : static_cast<unsigned>(CPB_NormalMask::kMaxGrid));
  float x = normal.x, y = normal.y, z = normal.z;
  float m = std::fabs(x);
  if (std::fabs(y) > m) m = std::fabs(y);
  if (std::fabs(z) > m) m = std::fabs(z);
  if (!(m > 0.0f) || !std::isfinite(m)) x = 0.0f, y = 0.0f, z = 1.0f, m = 1.0f;
  const float s = 1.0f / m;
  const float X = x * s, Y = y * s, Z = z * s;
  int face;
  float u, v;
  // Multiplying by 1 / m can round to just under 1, so the largest axis is found with a small
  // tolerance.
  if (X >= 0.9999999f || X <= -0.9999999f) {
    face = X >= 0.0f ? 1 : 0;
    u = Y;
    v = Z;
  } else if (Y >= 0.9999999f || Y <= -0.9999999f) {
    face = Y < 0.0f ? 2 : 3;
    u = Z;
    v = X;
  } else {
    face = Z < 0.0f ? 4 : 5;
    u = X;
    v = Y;
  }
  const auto cell = [&](float c) {
    // Maps -1..1 to 0..g; 1 itself lands on g and is pulled back to the last cell. With n = 20,
    // (0, 0, 1) gives face 5, k = j = 10 and bit 2210: byte 276, bit 2.
    int k = static_cast<int>((c + 1.0f) * 0.5f * static_cast<float>(g));
    if (k >= g) k = g - 1;
    if (k < 0) k = 0;
    return k;
  };
  const int k = cell(u), j = cell(v);
  const uint32_t bit = static_cast<uint32_t>(k + g * (j + g * face));
  mByteOffset = static_cast<uint16_t>(bit >> 3);
  mBitIndex = static_cast<uint8_t>(bit & 7);
  mBitMask = static_cast<uint8_t>(CPB_NormalMask::mMasksTable[mBitIndex]);
}
