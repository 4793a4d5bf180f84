#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "CPB_LineScannerEnv.h"
#include "EnvLineRig.h"
#include "OffscreenTestImage.h"

// Where environment lines begin and end: partial first and last columns,
// and environment values below 0 at the start.

namespace {

// The map's red holds half the column when asked for, which row 31 turns
// into (31 x red) >> 4.
struct EndsLine : EnvLine {
  explicit EndsLine(bool columnMap) {
    if (columnMap)
      for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) {
          const uint32_t t = 0xff000000u | static_cast<uint32_t>(c / 2) << 16;
          std::memcpy(map->mBucket.PixelPtr(c, r), &t, 4);
        }
  }
};

TEST(CPB_LineScannerEnvEnds, PartialEndColumnsAndClampedStart) {
  // Covered, at y = 10.5 (one full row): a start half-way into column 4
  // halves its coverage; an end on the boundary of column 40 leaves it.
  {
    EndsLine l(false);
    l.ls.SetAntiAlias(1);
    CPB_Point3d p0{4.5f, 10.5f, 0.5f}, p1{40.0f, 10.5f, 0.5f}, e{0.5f, 0.5f, 0};
    l.ls.RealLineTo(p0, e, p1, e);
    const int full = static_cast<int>(l.At(20, 10) & 0xffu), first = static_cast<int>(l.At(4, 10) & 0xffu);
    EXPECT_GE(full, 0xf0);
    EXPECT_NEAR(full / 2, first, 8) << "half the first column";
    EXPECT_EQ(0u, l.At(40, 10) & 0xffffffu) << "zero coverage in the last column";
    EXPECT_NE(0u, l.At(39, 10) & 0xffffffu);
  }
  // An environment value of -0.5 starts at 0 but steps by the whole
  // difference to 0.5: half-way along, 0.5 (column 128, red 64: 124), not
  // the 0.25 of a clamped difference (62).
  for (int aa : {0, 1}) {
    EndsLine l(true);
    l.ls.SetAntiAlias(aa);
    CPB_Point3d p0{4.0f, 10.5f, 0.5f}, p1{40.0f, 10.5f, 0.5f}, e0{-0.5f, 0.5f, 0}, e1{0.5f, 0.5f, 0};
    l.ls.RealLineTo(p0, e0, p1, e1);
    EXPECT_NEAR(124, static_cast<int>((l.At(22, 10) >> 16) & 0xffu), 4) << aa;
    EXPECT_NEAR(0, static_cast<int>((l.At(4, 10) >> 16) & 0xffu), 4) << aa;
  }
}

}  // namespace
