#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_EdgeScanner.h"
#include "CPB_ScannerTexture.h"
#include "CPB_TextureMulTable.h"
#include "CPB_TextureSpanFamilies.h"
#include "SpanReference.h"

// Every textured and environment-mapped span instance, drawn through the
// environment scanner's own plane set-up, against the per-pixel reference
// whose stages are chosen at run time from the mask and the traits: texel
// fetch and filters, multiply-table modulation, environment look-ups with
// their dither and bump displacement, texel- and map-alpha weights,
// perspective sub-spans, z and screen door, on random triangles in 32 and
// 16 bits, every switch setting (blend and screen door together too).

namespace {

PB_ScanProc gInstalled = nullptr;

int Install(CPB_Scanner* s) {
  auto* e = static_cast<CPB_ScannerEnv*>(s);
  e->mScanProc = e->mAffineProc = e->mPerspProc = gInstalled;
  return 1;
}

struct Family {
  uint32_t base;
  uint8_t traits;
};

const uint8_t P = CPB_EnvSlot::kPlain, Bi = CPB_EnvSlot::kBilerp, A = CPB_EnvSlot::kBilerpA,
              C = CPB_EnvSlot::kClampBilerp;

// The families the scanners choose from.
const Family kFamilies[] = {
    // texture modulated by the lit colour
    {0x16d01, P}, {0x1ed01, P}, {0x16d01, Bi}, {0x1ed01, Bi}, {0x16d01, C}, {0x1ed01, C}, {0x216d21, A},
    {0x21ed21, A},
    // texture alone
    {0x11d00, P}, {0x19d00, P}, {0x11d00, Bi}, {0x19d00, Bi}, {0x11d00, C}, {0x19d00, C}, {0x211d20, P},
    {0x219d20, P}, {0x211d20, A}, {0x219d20, A},
    // environment over the colour or a texture, bumped
    {0x414001, P}, {0x414001, Bi}, {0x414d01, P}, {0x41cd01, P}, {0x414d01, Bi}, {0x41cd01, Bi}, {0x434d01, P},
    {0x43cd01, P}, {0x474d01, Bi}, {0x47cd01, Bi},
    // environment weighted by texel or environment alpha
    {0x614021, P}, {0x614d21, P}, {0x61cd21, P}, {0x614021, A}, {0x614d21, A}, {0x61cd21, A}, {0x1414021, P},
    {0x1414d21, P}, {0x141cd21, P}, {0x1414021, A}, {0x1414d21, A}, {0x141cd21, A},
};

struct Rig {
  explicit Rig(unsigned depth) : px(96, 32, depth), z(96 * 32, 0) {}
  TestBucket px;
  std::vector<int32_t> z;
  CPB_ScannerEnv s;
};

TEST(CPB_TextureSpansReference, EveryInstanceMatchesTheReference) {
  PB_Set16BitShifts(5, 5, 5);
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> px(-4.0f, 100.0f), py(-4.0f, 36.0f), depth(0.1f, 1.0f), unit(0.0f, 1.0f), uvr(-2.0f, 3.0f),
      colr(0.02f, 0.98f);
  std::uniform_int_distribution<uint32_t> word;
  const int alphas[] = {256, 255, 128, 9, 0};
  // Textures and maps: random texels, a bump map of the texture's size.
  TestBucket texture(8, 4, 32), bumps(8, 4, 8), map(256, 256, 32);
  texture.Paint([&](int, int) { return word(rng); });
  bumps.Paint([&](int, int) { return word(rng) & 0xffu; });
  map.Paint([&](int, int) { return word(rng); });
  int compared = 0;
  size_t drawn = 0;  // pixels the instances changed
  for (unsigned depthBits : {32u, 16u})
    for (const Family& f : kFamilies)
      for (uint32_t sw = 0; sw < 16; ++sw) {
        const uint32_t mask = f.base | ((sw & 1) ? 0x20u : 0u) | ((sw & 2) ? 0x40u : 0u) | ((sw >> 2) * 4u) |
                              (depthBits == 16 ? static_cast<uint32_t>(kPB_Stage16) : 0u);
        const CPB_EnvSlot slot{mask, f.traits};
        const PB_ScanProc proc = PB_TextureSpanProc(slot);
        ASSERT_NE(&CPB_Scanner::ScanTwoEdgesNULL, proc) << std::hex << mask << " traits " << int(f.traits);
        for (int trial = 0; trial < 2; ++trial) {
          CPB_Point3d pts[3];
          CPB_Point2d env[3], uv[3];
          // Spans reach past one perspective run of 64 pixels. The second trial holds the depth and the environment constant:
          // one perspective run per span, one map texel per span.
          const bool steady = trial == 1;
          const float z0 = depth(rng);
          for (int k = 0; k < 3; ++k) {
            pts[k] = CPB_Point3d{px(rng), py(rng), steady ? z0 : depth(rng)};
            env[k] = steady ? CPB_Point2d{0.3f, 0.7f} : CPB_Point2d{colr(rng), colr(rng)};
            uv[k] = CPB_Point2d{uvr(rng), uvr(rng)};
          }
          const int alpha = alphas[(sw + static_cast<unsigned>(trial)) % 5];
          const bool useColour = (word(rng) & 1) != 0, inverted = (word(rng) & 1) != 0;
          CPB_Point3d colour{unit(rng), unit(rng), unit(rng)};
          const uint32_t zFill = word(rng);
          Rig a(depthBits), b(depthBits);
          for (Rig* r : {&a, &b}) {
            r->px.Paint([](int x, int y) { return static_cast<uint32_t>(x * 2654435761u ^ y * 40503u); });
            for (size_t i = 0; i < r->z.size(); ++i) r->z[i] = static_cast<int32_t>((i * 7919u + zFill) % (1u << 27));
            r->s.SetBucket(&r->px.b);
            r->s.SetClipRect(nullptr);
            r->s.mZBuffer = r->z.data();
            r->s.mAlpha = alpha;
            r->s.mZOffset = 12345;
            r->s.mPerspective = (mask & 0x8000) != 0;
            r->s.SetTexture(&texture.b, 0);
            r->s.mBumpTexture = &bumps.b;
            r->s.mEnvBucket = map.b;
            r->s.mEnvSizeBits = 8;
            r->s.mUseEnvColor = useColour;
            r->s.SetColor(&colour);
            r->s.SetAlphaTableInvert(inverted);
            r->s.mUpdateHook = &Install;
          }
          gInstalled = proc;
          a.s.UpdateScanner();
          gInstalled = &spanref::Span;
          b.s.UpdateScanner();
          spanref::gFlags = spanref::FlagsOf(mask, f.traits);
          const unsigned idx[3] = {0, 1, 2};
          const std::vector<uint32_t> before = a.px.Snapshot();
          a.s.ScanPlaneEnvUV(pts, env, uv, idx, nullptr, nullptr, 3);
          b.s.ScanPlaneEnvUV(pts, env, uv, idx, nullptr, nullptr, 3);
          const std::vector<uint32_t> after = a.px.Snapshot();
          for (size_t i = 0; i < after.size(); ++i) drawn += after[i] != before[i];
          ASSERT_EQ(b.px.Snapshot(), a.px.Snapshot())
              << std::hex << "mask " << mask << " traits " << int(f.traits) << std::dec << " alpha " << alpha
              << " trial " << trial;
          ASSERT_EQ(b.z, a.z) << std::hex << "mask " << mask;
          ++compared;
        }
      }
  EXPECT_EQ(2 * 40 * 16 * 2, compared);
  EXPECT_GT(drawn, 100000u) << "the triangles cover pixels";
}

}  // namespace
