/*
 * Checks how the environment-map scanner turns its render state into three span procedure slots
 * (main, affine and perspective), and how it then walks polygons with them. The selection tests
 * fill a state, ask for the slots and compare masks and traits, or look up the procedure behind
 * each mask, without drawing. The polygon test instead hooks recording procedures into the
 * scanner, so it can count bands and read the fixed-point gradients without pixel memory. The
 * recorders share global lists, which have to be cleared between steps.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CPB_ScannerTexture.h"
#include "CPB_TextureMulTable.h"

namespace {

// One combination of the settings that slot selection depends on. An alpha of 256 is opaque, while
// 255 still counts as translucent.
struct State {
  int bits;
  bool z;
  int alpha;
  uint32_t mode;
  bool filter, bump, texAlpha, light;
};

void Apply(CPB_ScannerEnv& s, const State& st, int32_t* zmem, CPB_PixelBucket* bump) {
  s.mBucket = CPB_PixelBucket{};
  s.mBucket.mValid = 1;
  s.mBucket.mPixelBits = st.bits;
  // The depth buffer is switched on by a non-null pointer alone, and the bump texture below works
  // the same way; there is no separate flag for either.
  s.mZBuffer = st.z ? zmem : nullptr;
  s.mAlpha = st.alpha;
  s.mMode = st.mode;
  s.mFiltering = st.filter;
  s.mBumpTexture = st.bump ? bump : nullptr;
  s.mTextureAlpha = st.texAlpha;
  s.mLightMapMode = st.light;
}

TEST(CPB_ScannerEnv, SelectionMasks) {
  const uint8_t P = CPB_EnvSlot::kPlain, B = CPB_EnvSlot::kBilerp, A = CPB_EnvSlot::kBilerpA;
  // In the colour rows the perspective mask is the affine mask plus 0x8000, as in 0x1414d6d and
  // 0x141cd6d. Depth-only rows repeat one mask in all three slots, and a state that draws nothing
  // has mask 0. The first two rows differ only in alpha, 255 against 256, and in the mask bit
  // 0x40.
  const struct {
    State st;
    CPB_EnvSlot main, affine, persp;
  } cases[] = {
      // Light map, dithered translucency.
      {{32, true, 255, 0x1e, false, false, false, true}, {0x141406d, P}, {0x1414d6d, P}, {0x141cd6d, P}},
      // ... opaque: no plain translucent variant in this family.
      {{32, true, 256, 0x1e, false, false, false, true}, {0x141402d, P}, {0x1414d2d, P}, {0x141cd2d, P}},
      {{32, true, 128, 0x12, false, false, false, true}, {0x1414061, P}, {0x1414d61, P}, {0x141cd61, P}},
      {{32, true, 128, 0x12, true, false, false, true}, {0x1414061, A}, {0x1414d61, A}, {0x141cd61, A}},
      // Texel alpha wins over the light map.
      {{32, false, 256, 0x2, false, false, true, true}, {0x614021, P}, {0x614d21, P}, {0x61cd21, P}},
      // Plain path: scan-factory blend rule.
      {{32, true, 255, 0x0e, false, false, false, false}, {0x41402d, P}, {0x414d2d, P}, {0x41cd2d, P}},
      {{32, true, 255, 0x1e, false, false, false, false}, {0x41404d, P}, {0x414d4d, P}, {0x41cd4d, P}},
      {{32, false, 256, 0x0e, true, false, false, false}, {0x414001, B}, {0x414d01, B}, {0x41cd01, B}},
      // Bump map first: plain main, filtered passes.
      {{32, false, 256, 0x2, true, true, true, true}, {0x414001, P}, {0x474d01, B}, {0x47cd01, B}},
      {{32, false, 256, 0x2, false, true, false, false}, {0x414001, P}, {0x434d01, P}, {0x43cd01, P}},
      // Depth-only and null cases.
      {{32, true, 256, 0x8, false, false, false, true}, {0x4, P}, {0x4, P}, {0x4, P}},
      {{32, true, 256, 0xc, false, false, false, false}, {0xc, P}, {0xc, P}, {0xc, P}},
      {{32, false, 256, 0x8, false, false, false, false}, {0, P}, {0, P}, {0, P}},
      {{24, true, 256, 0xe, false, false, false, false}, {0, P}, {0, P}, {0, P}},
      {{8, true, 256, 0xe, false, false, false, true}, {0, P}, {0, P}, {0, P}},
      // 16-bit destinations.
      {{16, false, 256, 0x2, false, false, false, true}, {0x814140a1, P}, {0x81414da1, P}, {0x8141cda1, P}},
      {{16, false, 256, 0xe, false, false, false, false}, {0x80414081, P}, {0x80414d81, P}, {0x8041cd81, P}},
  };
  // Four depth entries and a zeroed bucket are enough, since this test never scans: what counts is
  // whether the pointers are null.
  int32_t zmem[4] = {};
  CPB_PixelBucket bump{};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    CPB_ScannerEnv s;
    Apply(s, c.st, zmem, &bump);
    const CPB_EnvSlots got = PB_SelectEnvSlots(&s);
    EXPECT_EQ(c.main.mask, got.main.mask) << "case " << i;
    EXPECT_EQ(c.affine.mask, got.affine.mask) << "case " << i;
    EXPECT_EQ(c.persp.mask, got.persp.mask) << "case " << i;
    EXPECT_EQ(c.main.traits, got.main.traits) << "case " << i;
    EXPECT_EQ(c.affine.traits, got.affine.traits) << "case " << i;
    EXPECT_EQ(c.persp.traits, got.persp.traits) << "case " << i;
    s.UpdateScanner();
    EXPECT_TRUE(s.mSlots.main == got.main && s.mSlots.persp == got.persp) << "case " << i;
  }
  EXPECT_NE(nullptr, bm_32) << "selection brings the multiply tables up";
}

TEST(CPB_ScannerEnv, EveryChoiceHasItsSpanProcedure) {
  // Every mask the selection can put in a slot, for every state, names an
  // instance: a slot that falls back to the null procedure draws nothing.
  int32_t zmem[4] = {};
  CPB_PixelBucket bump{};
  int checked = 0;
  // Only 16 and 32 bits are tried; the table above expects empty slots for the 8-bit and 24-bit
  // states it lists.
  for (int bits : {16, 32})
    for (bool z : {false, true})
      for (int alpha : {0, 128, 255, 256})
        for (uint32_t mode = 0; mode < 32; ++mode)
          for (int k = 0; k < 16; ++k) {
            // The four bits of k are the four options, so k = 5 means filtering and texel alpha
            // without bump or light map.
            const State st{bits, z, alpha, mode, (k & 1) != 0, (k & 2) != 0, (k & 4) != 0, (k & 8) != 0};
            CPB_ScannerEnv s;
            Apply(s, st, zmem, &bump);
            const CPB_EnvSlots e = PB_SelectEnvSlots(&s);
            for (const CPB_EnvSlot* slot : {&e.main, &e.affine, &e.persp}) {
              // Mask 0 means there is nothing to draw, so the null procedure is the right answer
              // there and the slot is not counted.
              if (!slot->mask) continue;
              ++checked;
              EXPECT_NE(&CPB_Scanner::ScanTwoEdgesNULL, PB_TextureSpanProc(*slot))
                  << std::hex << "mask " << slot->mask << " traits " << int(slot->traits) << std::dec << " bits " << bits
                  << " mode " << mode << " alpha " << alpha << " options " << k;
            }
          }
  // Without this bound the test would also pass if the selection returned nothing but empty masks.
  // The loops cover 2 x 2 x 4 x 32 x 16 = 8192 states with three slots each.
  EXPECT_GT(checked, 7000) << "colour and depth-only slots";
}

TEST(CPB_ScannerEnv, SetColor) {
  const struct {
    float r, g, b;
    uint32_t v[3];
  } cases[] = {{1.0f, 0.5f, 0.8f, {255, 128, 204}}, {-0.5f, 2.0f, 0.0f, {0, 255, 0}}, {1e9f, 0.25f, 1.0f / 256, {255, 64, 1}}};
  // Channels are multiplied by 256, truncated and held to 0..255: 0.8 gives 204.8 and so 204, 1.0
  // gives 256 and so 255, and -0.5 gives 0.
  for (const auto& c : cases) {
    CPB_ScannerEnv s;
    CPB_Point3d col{c.r, c.g, c.b};
    s.SetColor(&col);
    for (int k = 0; k < 3; ++k) {
      // Each channel is kept in three forms: all 8 bits at 5 + k, and its top 5 bits shifted left
      // by 8 at 2 + k and by 7 at 8 + k. For 128 these are 128, 16 x 256 = 4096 and 16 x 128 =
      // 2048.
      EXPECT_EQ(c.v[k], s.mEnvColor[5 + k]) << c.r << " channel " << k;
      EXPECT_EQ((c.v[k] >> 3) << 8, s.mEnvColor[2 + k]);
      EXPECT_EQ((c.v[k] >> 3) << 7, s.mEnvColor[8 + k]);
    }
  }
  CPB_ScannerEnv s;  // the constructor's colour
  EXPECT_EQ(7936u, s.mEnvColor[2]);
  EXPECT_EQ(4096u, s.mEnvColor[3]);
  EXPECT_EQ(6400u, s.mEnvColor[4]);
  EXPECT_EQ(3968u, s.mEnvColor[8]);
  s.SetColor(nullptr);
  EXPECT_EQ(255u, s.mEnvColor[5]);
}

struct Call {
  unsigned a, b;
  int y0, y1;
};
// Span procedures are plain function pointers with no room for test data, so the recorder has to
// write to a global.
std::vector<Call> gCalls;

int Record(CPB_Scanner*, unsigned a, unsigned b, int y0, int y1) {
  gCalls.push_back(Call{a, b, y0, y1});
  return y1;
}

// A second list tells bands drawn through the pass procedure from those drawn through the main
// slot.
std::vector<Call> gPassCalls;
int RecordPass(CPB_Scanner*, unsigned a, unsigned b, int y0, int y1) {
  gPassCalls.push_back(Call{a, b, y0, y1});
  return y1;
}

// Runs as the update hook inside UpdateScanner and puts the recorder in place of the selected
// procedure. The bucket in the polygon test has no pixel memory, so a real span procedure must not
// run there.
int InstallRecorder(CPB_Scanner* s) {
  s->mScanProc = &Record;
  return 1;
}

TEST(CPB_ScannerEnv, PolygonWalk) {
  CPB_ScannerEnv s;
  CPB_PixelBucket b{};
  b.mValid = 1;
  b.mWidth = b.mHeight = 64;
  b.mPixelBits = 32;
  s.mClipRect = CPB_Rect{0, 0, 64, 64};
  s.mBucket = b;
  s.mUpdateHook = &InstallRecorder;
  s.UpdateScanner();
  CPB_Point3d pts[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  CPB_Point2d env[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const unsigned tri[3] = {0, 1, 2}, quad[4] = {0, 1, 2, 3};

  gCalls.clear();
  s.ScanPlaneEnv(pts, env, tri, nullptr, 3);
  ASSERT_EQ(1u, gCalls.size()) << "a flat top leaves two edges: one band";
  EXPECT_EQ(0, gCalls[0].y0);
  EXPECT_EQ(10, gCalls[0].y1);
  // The environment x rises by 1.0 (2^25) over 10 pixels in x.
  EXPECT_NEAR(3355443.0, s.mChannelDX[0], 2.0);
  // The environment x is 1 at both (10, 0) and (10, 10), so it does not change with y.
  EXPECT_EQ(0, s.mChannelDY[0]);

  gCalls.clear();
  s.ScanPlaneEnv_NP(pts, env, quad, nullptr, 4);
  // Each of the two triangles has one horizontal side, which leaves two edges over rows 0 to 10
  // and therefore a single band.
  EXPECT_EQ(2u, gCalls.size()) << "triangles (0, 1, 2) and (0, 2, 3)";

  gCalls.clear();
  s.ScanPlaneEnv(pts, env, tri, nullptr, 2);
  s.ScanPlaneEnv_NP(pts, env, quad, nullptr, 2);
  CPB_Point3d outside[3] = {{-20, 0, 0}, {-10, 0, 0}, {-15, 10, 0}};
  s.ScanPlaneEnv(outside, env, tri, nullptr, 3);
  EXPECT_TRUE(gCalls.empty()) << "fewer than 3 indices, or wholly left of the clip: nothing";
  EXPECT_EQ(7, s.ScanTwoEdges(0, 1, 2, 7));

  // With texture coordinates the pass procedure of the perspective flag
  // fills the polygon; the main slot is back afterwards.
  CPB_Point2d uv[4] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
  // This is set after UpdateScanner, directly on the scanner, and mPerspective = 0 makes the
  // textured walk take it rather than the perspective procedure.
  s.mAffineProc = &RecordPass;
  s.mPerspective = 0;
  gCalls.clear();
  gPassCalls.clear();
  s.ScanPlaneEnvUV(pts, env, uv, tri, nullptr, nullptr, 3);
  EXPECT_EQ(1u, gPassCalls.size());
  EXPECT_TRUE(gCalls.empty());
  // The textured walk borrows mScanProc for its pass. If it were not put back, later polygons
  // without texture coordinates would go to the pass procedure.
  EXPECT_EQ(&Record, s.mScanProc);
  EXPECT_NEAR(3355443.0, s.mChannelDX[0], 2.0);  // environment x
  // u rises by 20 texels over 10 pixels, so the step is 2 with 25 fraction bits.
  EXPECT_EQ(2 << 25, s.mChannelDX[3]);            // texels of u per pixel (texel scale 1)
  gPassCalls.clear();
  s.ScanPlaneEnvUV_NP(pts, env, uv, quad, nullptr, quad, 4);
  EXPECT_EQ(2u, gPassCalls.size());
  s.ScanPlaneEnvUV(outside, env, uv, tri, nullptr, nullptr, 3);
  s.ScanPlaneEnvUV_NP(pts, env, uv, quad, nullptr, nullptr, 2);
  // Still the two calls from the quad: neither the clipped triangle nor the two-index polygon adds
  // a band, and the main procedure is in place after both.
  EXPECT_EQ(2u, gPassCalls.size());
  EXPECT_EQ(&Record, s.mScanProc);
}

}  // namespace
