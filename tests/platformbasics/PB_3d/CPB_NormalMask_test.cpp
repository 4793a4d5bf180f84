#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "CPB_NormalMask.h"

namespace {

TEST(CPB_NormalMask, EncodeCells) {
  const struct {
    CPB_Point3d n;
    unsigned grid;
    unsigned bit;
  } cases[] = {
      {{1, 0, 0}, 1, 1},        {{0, 0, 1}, 4, 90},  {{1, 1, 0}, 4, 16 + 3 + 4 * 2},  // an edge goes to an x face
      {{-1, 0, 0}, 2, 3},       {{0, -1, 0.5f}, 2, 8 + 1 + 2 * 1},  // face 2: u = z, v = x
      {{0.2f, 1, 1}, 2, 12 + 1 + 2 * 1},  // face 3, u = 1 maps to the last cell
      {{0, 0, 0}, 4, 90},       // no direction: counts as +z
      {{0, 0, -1}, 20, 4 * 400 + 10 + 20 * 10},  // beyond 256 bytes
  };
  for (const auto& c : cases) {
    CPB_EncodedNormal e;
    e.Encode(c.n, c.grid);
    EXPECT_EQ(c.bit >> 3, e.mByteOffset) << c.n.x << " " << c.n.y << " " << c.n.z << " / " << c.grid;
    EXPECT_EQ(c.bit & 7, e.mBitIndex);
    EXPECT_EQ(1u << (c.bit & 7), e.mBitMask);
  }
  CPB_EncodedNormal e;
  e.Encode(CPB_Point3d{0, 0, 1}, 4);
  EXPECT_EQ(11, e.mByteOffset);
  EXPECT_EQ(4, e.mBitMask);
}

TEST(CPB_NormalMask, GridsAndMasks) {
  const struct {
    unsigned requested;
    int grid;
    unsigned bytes;
  } sizes[] = {{1, 1, 1}, {4, 4, 12}, {20, 20, 300}, {25, 20, 300}, {0x80000000u, 20, 300}, {0, 0, 0}};
  for (const auto& s : sizes) {
    auto m = std::make_unique<CPB_NormalMask>(s.requested);
    EXPECT_EQ(1, m->mValid);
    EXPECT_EQ(s.grid, m->mGridSize) << s.requested;
    EXPECT_EQ(s.bytes, m->mMaskBytes) << s.requested;
  }

  // Looking along +z with no cone: normals towards -z face the eye, those
  // towards +z do not.
  auto m = std::make_unique<CPB_NormalMask>(2);
  EXPECT_NEAR(1.0f / std::sqrt(3.0f), m->mNormals[5][0].z, 1e-6f);
  m->FrontFaceMask(CPB_Point3d{0, 0, 5}, 0.0f);
  const auto faces = [&](CPB_Point3d n) {
    CPB_EncodedNormal e;
    e.Encode(n, 2);
    return e.Faces(*m);
  };
  EXPECT_TRUE(faces({0, 0, -1}));
  EXPECT_FALSE(faces({0, 0, 1}));
  EXPECT_TRUE(faces({1, 0, -0.5f})) << "a side cell reaching below z = 0";
  EXPECT_FALSE(faces({1, 0, 0.5f}));
  // A cone of 60 degrees lets the side cells through; the +z face stays
  // turned away (its normals lie within 55 degrees of the direction).
  m->FrontFaceMask(CPB_Point3d{0, 0, 1}, 60.0f);
  EXPECT_TRUE(faces({1, 0, 0.5f}));
  EXPECT_FALSE(faces({0, 0, 1}));
}

}  // namespace
