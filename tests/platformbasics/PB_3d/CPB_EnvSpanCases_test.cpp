#include <gtest/gtest.h>

#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_TextureSpanFamilies.h"
#include "FlatSpanSquare.h"

// Worked cases of the environment span stages and instances, keyed by
// traits and mask.

namespace {

constexpr uint8_t P = CPB_EnvSlot::kPlain, B = CPB_EnvSlot::kBilerp;

// One row of pixels over a 256 x 256 environment map whose texel at column
// c, row r is 0x00rrcc00 | (c ^ r): green names the column, red the row.
struct EnvRig {
  explicit EnvRig(unsigned depth, int mapSide = 256)
      : px(8, 4, depth), map(mapSide, mapSide, 32), tex(4, 4, 32), offsets(4, 4, 8), z(8 * 4, INT32_MIN) {
    map.Paint([](int c, int r) { return static_cast<uint32_t>(r << 16 | c << 8 | ((c ^ r) & 255)); });
    tex.Paint([](int, int) { return 0x00ffffffu; });
    offsets.Paint([](int, int) { return 0x77u; });
    s.SetBucket(&px.b);
    s.SetClipRect(nullptr);
    s.mZBuffer = z.data();
    s.mEnvBucket = map.b;
    s.SetTexture(&tex.b, 0);
    s.mBumpTexture = &offsets.b;
    s.SetBumpStrength(1.0f);
    CPB_Point3d grey{0.5f, 0.5f, 0.5f};
    s.SetColor(&grey);  // row 16: channels up to 128 unchanged
    s.mOriginX = s.mOriginY = 0;
    s.mZOrigin = 1000;
    s.mDZDX = s.mDZDY = 0;
    for (int k = 0; k < 5; ++k) s.mChannelOrigin[k] = s.mChannelDX[k] = s.mChannelDY[k] = 0;
    InitMultiplyTables(1);
  }
  // Environment coordinates constant at (col, row) texels of a 256 map
  // (the snap and the dither keep them on that texel).
  void At(int32_t u, int32_t v) {
    s.mChannelOrigin[0] = u;
    s.mChannelOrigin[1] = v;
  }
  void Run(const CPB_EnvSlot& slot, int x0 = 0, int x1 = 4, int y0 = 0, int y1 = 1) {
    s.mEdgeX[0] = x0 * 4096 + 2048;
    s.mEdgeX[1] = (x1 - 1) * 4096 + 2048;
    s.mEdgeDX[0] = s.mEdgeDX[1] = 0;
    PB_TextureSpanProc(slot)(&s, 0, 1, y0, y1);
  }
  uint32_t Px(int x, int y = 0) const { return px.b.mPixelBits == 16 ? px.Get16(x, y) : px.Get32(x, y); }
  TestBucket px, map, tex, offsets;
  std::vector<int32_t> z;
  CPB_ScannerEnv s;
};

constexpr int32_t kTexel = 0x20000;  // one texel of a 256-texel map

TEST(CPB_EnvSpanCases, EnvironmentOnlySelection) {
  const struct {
    bool z;
    int alpha;
    uint32_t mode;
    uint32_t want;
  } cases[] = {{true, 256, 14, 0x41400d}, {true, 255, 2, 0x414021}, {true, 128, 0x1e, 0x41404d},
               {false, 256, 14, 0x414001}, {true, 256, 8, 0x4},        {false, 256, 8, 0},
               {true, 256, 4, 0},          {true, 256, 0x22, 0}};
  int32_t zmem[4] = {};
  for (const auto& c : cases) {
    CPB_ScannerEnv s;
    s.mBucket.mValid = 1;
    s.mBucket.mPixelBits = 32;
    s.mZBuffer = c.z ? zmem : nullptr;
    s.mAlpha = c.alpha;
    s.mMode = c.mode;
    EXPECT_EQ(c.want, PB_SelectEnvSlots(&s).main.mask) << std::hex << c.mode << std::dec << " " << c.alpha;
  }
}

TEST(CPB_EnvSpanCases, MultiplyLevels) {
  InitMultiplyTables(1);
  const struct {
    int row, col;
    uint32_t want;
  } cases[] = {{0, 127, 0}, {0, 128, 0}, {0, 160, 64}, {0, 200, 144}, {0, 255, 254}, {16, 128, 128},
               {16, 191, 254}, {16, 192, 255}, {31, 64, 124}, {31, 128, 248}, {31, 132, 255}};
  for (const auto& c : cases) EXPECT_EQ(c.want, bm_32[c.row * 256 + c.col]) << c.row << " " << c.col;
}

TEST(CPB_EnvSpanCases, EnvironmentAddressing) {
  // Green of the pixel is the map column read (row 16 keeps channels up to
  // 128; above that the column shows doubled, so only small columns here
  // and a wrap check through red, the row).
  const struct {
    int32_t u, v;
    uint32_t col, row;
  } cases[] = {
      {1 << 25, 0, 0, 0},                     // one map width: column 0 again
      {-kTexel, 0, 255, 0},                   // one texel below 0: the last column
      {5 * kTexel + 0x1ffff, 3 * kTexel, 5, 3},  // the snap keeps a constant coordinate on its texel
      {0, -kTexel, 0, 255},
  };
  for (const auto& c : cases) {
    EnvRig r(32);
    r.At(c.u, c.v);
    r.Run(CPB_EnvSlot{0x414001, P});
    for (int x = 0; x < 4; ++x) {
      const uint32_t px = r.Px(x);
      // Row 16: e(16, j) = j up to 128, 2j - 128 above (255 from 192).
      const auto level = [](uint32_t j) { return j <= 128 ? j : (2 * j - 128 > 255 ? 255 : 2 * j - 128); };
      EXPECT_EQ(level(c.col), (px >> 8) & 255) << c.u << " x " << x;
      EXPECT_EQ(level(c.row), (px >> 16) & 255) << c.v << " x " << x;
    }
  }
  // A map narrower than 256 wraps at its own width; one whose sides are no
  // powers of two is addressed by the largest power of two within each
  // side (64 of 100 columns, 32 of 48 rows), so it is read across, not at
  // one texel, and never past its last column or row.
  const struct {
    int side;
    int32_t u, v;
    uint32_t col, row;
  } small[] = {
      {16, 17 * (1 << 25) / 16, 0, 1, 0},                   // one and 1/16 of the map: column 1
      {100, 1 << 24, 3 << 23, 32, 48},                      // (0.5, 0.75) of the 64-texel part
      {100, (1 << 25) + (5 << 19), 0, 5, 0},                // wraps at 64
      {100, -(1 << 19), -(1 << 19), 63, 63},                // below 0: column and row 63, inside the map
      {48, 3 << 23, 1 << 24, 24, 16},                       // (0.75, 0.5) of the 32-texel part
      {3, 1 << 24, 1 << 24, 1, 1},                          // two of three texels
  };
  for (const auto& c : small) {
    EnvRig r(32, c.side);
    r.At(c.u, c.v);
    r.Run(CPB_EnvSlot{0x414001, P});
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(c.col, (r.Px(x) >> 8) & 255) << c.side << " x " << x;
      EXPECT_EQ(c.row, (r.Px(x) >> 16) & 255) << c.side << " x " << x;
    }
  }
}

TEST(CPB_EnvSpanCases, OffsetDisplacement) {
  // Default offsets 4 x (code - 7): column 250 with code 14 gives 22, row 3
  // with code 0 gives 231; code 7 leaves the lookup alone.
  const struct {
    uint8_t byte;
    int col, row;
    uint32_t wantCol, wantRow;
  } cases[] = {{0xe0, 250, 3, 22, 231}, {0x77, 250, 3, 250, 3}, {0x7e, 10, 10, 10, 38}, {0xf7, 10, 10, 42, 10}};
  for (const auto& c : cases) {
    EnvRig r(32);
    r.offsets.Paint([&](int, int) { return static_cast<uint32_t>(c.byte); });
    r.map.Paint([](int col, int row) { return static_cast<uint32_t>(row << 16 | col << 8); });
    r.s.mUseEnvColor = 0;  // white texel: row 31
    r.At(c.col * kTexel, c.row * kTexel);
    r.Run(CPB_EnvSlot{0x434d01, P});
    // Row 31 keeps the map column and row readable: e(31, j) = 31 j / 16
    // below 128, min(248 + 2 (j - 128), 255) above.
    const auto level = [](uint32_t j) {
      return j < 128 ? (31 * j) >> 4 : (248 + 2 * (j - 128) > 255 ? 255u : 248 + 2 * (j - 128));
    };
    EXPECT_EQ(level(c.wantCol), (r.Px(1) >> 8) & 255) << std::hex << int(c.byte);
    EXPECT_EQ(level(c.wantRow), (r.Px(1) >> 16) & 255) << std::hex << int(c.byte);
  }
  // Filtered codes 0 and 15 halfway give 7 (no displacement) in either
  // order; an offset map smaller than the texture turns the offsets off.
  for (bool swap : {false, true}) {
    EnvRig r(32);
    r.offsets.Paint([&](int x, int) { return static_cast<uint32_t>(((x & 1) ^ swap) ? 0xf7 : 0x07); });
    r.At(40 * kTexel, 40 * kTexel);
    r.s.mChannelOrigin[3] = 0x10000 + 0x10000;  // u: halfway between columns 0 and 1 after the bias
    r.s.mChannelOrigin[4] = 0x10000;
    EnvRig plain(32);
    plain.At(40 * kTexel, 40 * kTexel);
    r.Run(CPB_EnvSlot{0x474d01, B}, 0, 1);
    plain.Run(CPB_EnvSlot{0x414d01, B}, 0, 1);
    EXPECT_EQ(plain.Px(0), r.Px(0)) << swap;
  }
  EnvRig r(32);
  TestBucket small(2, 2, 8);
  small.Paint([](int, int) { return 0xe0u; });
  r.s.mBumpTexture = &small.b;
  r.At(40 * kTexel, 40 * kTexel);
  EnvRig plain(32);
  plain.At(40 * kTexel, 40 * kTexel);
  r.Run(CPB_EnvSlot{0x434d01, P});
  plain.Run(CPB_EnvSlot{0x414d01, P});
  for (int x = 0; x < 4; ++x) EXPECT_EQ(plain.Px(x), r.Px(x)) << x;
}

TEST(CPB_EnvSpanCases, BilinearTexelHalfway) {
  // Red 255 (column 0) and black texels halfway, fu 2, fv 0: 124.
  TestBucket tex(2, 2, 32);
  tex.Paint([](int x, int) { return x == 0 ? 0x00ff0000u : 0u; });
  EXPECT_EQ(124u, (pb_spans::Fetch<kPB_FilterBilerp>(&tex.b, 1, 1, 0x10000, 0) >> 16) & 255);
}

TEST(CPB_EnvSpanCases, WeightsAndScreenDoor) {
  // 16-bit blend at alpha 254: weight 31 where the ordered-dither entry is
  // 8, 40, 24 or 56, 32 (the pixel itself) elsewhere.
  {
    TestBucket px(4, 4, 16);
    TestBucket tex(1, 1, 32);
    tex.Set32(0, 0, 0x00f8f8f8u);
    CPB_ScannerTexture s;
    SetFlatSquare(s, &px.b, &tex.b, 254);
    PB_TextureSpanProc(CPB_EnvSlot{0x80011da0, P})(&s, 0, 1, 0, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int q = gPB_QDitherMatrix[y * 4 + x];
        const bool w31 = q == 8 || q == 40 || q == 24 || q == 56;
        EXPECT_EQ(w31 ? 0x7bdeu : 0x7fffu, px.Get16(x, y)) << x << " " << y;
      }
  }
  // Default table, alpha 100, dithered texel-alpha environment member: 6 of
  // 16 cells, each blended with weight 99 (the table's 255 x 100 >> 8).
  EnvRig opaque(32), r(32);
  opaque.At(200 * kTexel, 100 * kTexel);
  r.At(200 * kTexel, 100 * kTexel);
  opaque.Run(CPB_EnvSlot{0x414001, P}, 0, 4, 0, 4);
  r.s.mAlpha = 100;
  r.Run(CPB_EnvSlot{0x614061, P}, 0, 4, 0, 4);
  int drawn = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint32_t c = opaque.Px(x, y), got = r.Px(x, y);
      if (got == 0) continue;
      ++drawn;
      uint32_t want = 0;
      for (int k = 0; k < 4; ++k) want |= (((c >> (8 * k)) & 255u) * 99u >> 8) << (8 * k);
      EXPECT_EQ(want, got) << x << " " << y;
    }
  EXPECT_EQ(6, drawn);
}

}  // namespace
