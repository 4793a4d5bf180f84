/*
 * Checks span procedures by drawing the same random triangle twice, once with the procedure
 * PB_TextureSpanProc returns for a slot and once with spanref::Span, and comparing the results.
 * The family tables are expanded into a member list, to which the test adds the depth-only slots.
 * A Scene holds the random state of one polygon, and DrawWith applies it to a fresh Rig, so the
 * two rigs differ only in the procedure called. The reference reads its stages from the global
 * spanref::gFlags, which must be set before it draws. The 16-bit channel shifts are shared state
 * too, and the multiply tables are rebuilt after they change.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_TextureSpanFamilies.h"
#include "SpanReference.h"

namespace {

// One member of a family: its slot and a name for messages.
struct Member {
  CPB_EnvSlot slot;
  std::string name;
};

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// Every member of the listed families at both depths: the base with each
// combination of its switchable bits (blend and screen door never
// together), and the two depth-only procedures of every traits.
template <std::size_t N>
void AddMembers(const PB_SpanFamily (&list)[N], std::vector<Member>& out) {
  for (const PB_SpanFamily& f : list)
    for (uint32_t d16 : {0u, 0x80000080u}) {
      // Counts through the low seven bits and keeps the values that are subsets of switchable. A
      // family with four switchable bits, 0x20 and 0x40 among them, yields 16 - 4 = 12 members,
      // because the next check drops the four subsets holding both.
      for (uint32_t sub = 0; sub < 0x80; ++sub) {
        if ((sub & ~f.switchable) != 0) continue;
        if ((sub & 0x60) == 0x60 && (f.switchable & 0x20)) continue;
        const uint32_t mask = f.base | d16 | sub;
        out.push_back(Member{CPB_EnvSlot{mask, f.traits}, Hex(mask) + "/" + std::to_string(f.traits)});
      }
    }
}

std::vector<Member> TexturedMembers() {
  std::vector<Member> m;
  AddMembers(kPB_RGBSpanFamilies, m);
  AddMembers(kPB_TextureSpanFamilies, m);
  AddMembers(kPB_Texel8SpanFamilies, m);
  // The environment over the tint or a texture, displaced, or weighted by
  // the alpha of the texel or of the map texel.
  AddMembers(kPB_EnvSpanFamilies, m);
  AddMembers(kPB_EnvAlphaSpanFamilies, m);
  return m;
}

// The first pixel at which two buckets differ, with both values; empty
// when they agree.
std::string FirstDifference(const TestBucket& want, const TestBucket& got) {
  // The bounds come from want alone, so got must be at least as large. Rows are scanned from the
  // top, so the reported pixel is the topmost difference.
  for (int y = 0; y < want.b.mHeight; ++y)
    for (int x = 0; x < want.b.mWidth; ++x) {
      const uint32_t w = want.b.mPixelBits == 16 ? want.Get16(x, y) : want.Get32(x, y);
      const uint32_t g = got.b.mPixelBits == 16 ? got.Get16(x, y) : got.Get32(x, y);
      if (w != g) return "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + Hex(w) + " vs " + Hex(g);
    }
  return "";
}

// The scanner is given the addresses of px.b and of the z data, so a rig must stay where it was
// built and z must not be resized.
struct Rig {
  explicit Rig(unsigned depth) : px(48, 40, depth), z(48 * 40, 0) {
    s.SetBucket(&px.b);
    s.SetClipRect(nullptr);
    s.mZBuffer = z.data();
  }
  TestBucket px;
  std::vector<int32_t> z;
  CPB_ScannerEnv s;
};

// A random polygon state, drawn the same way into two rigs.
struct Scene {
  CPB_Point3d pts[3], cols[3];
  CPB_Point2d uv[3];
  int mip = 0;
  int32_t alpha = 256;
  bool invert = true;
  uint32_t colourWord = 0;
  uint32_t seed = 0;
  CPB_Point3d tint{1, 1, 1};
  bool useTint = false;
  float bumpStrength = 1.0f;
};

// Returns the edge count, or 0 when set-up leaves fewer than two edges and nothing is drawn. The
// caller uses the count to know how many mEdgeX entries to compare.
int DrawWith(Rig& r, const Scene& sc, CPB_PixelBucket* tex, const CPB_PixelBucket* blendSource,
             const CPB_PixelBucket& env, CPB_PixelBucket* offsets, bool persp, PB_ScanProc proc) {
  CPB_ScannerEnv& s = r.s;
  s.SetBumpStrength(sc.bumpStrength);
  s.mEnvBucket = env;
  // Local copies of the tint, points, colours and coordinates go to the scanner, so nothing
  // written to them can reach the second draw.
  CPB_Point3d tint = sc.tint;
  s.SetColor(&tint);
  s.mUseEnvColor = sc.useTint ? 1 : 0;
  // One generator seeded from the scene fills the pixels and then the z buffer, which gives both
  // rigs identical contents.
  std::mt19937 paint(sc.seed);
  r.px.Paint([&](int, int) { return static_cast<uint32_t>(paint()); });
  // Values run from -2^26 to 2^28 - 2^26 - 1. The cast comes before the subtraction so that it is
  // done in signed arithmetic.
  for (int32_t& e : r.z) e = static_cast<int32_t>(paint() % (1u << 28)) - (1 << 26);
  s.mZOffset = 777;
  s.mAlpha = sc.alpha;
  s.SetAlphaTableInvert(sc.invert ? 1 : 0);
  s.mFlatColor = sc.colourWord;
  if (blendSource)
    s.mBlendSource = *blendSource;
  else
    std::memset(static_cast<void*>(&s.mBlendSource), 0, sizeof(s.mBlendSource));
  s.mPerspective = persp ? 1 : 0;
  s.SetTexture(tex, 0);
  s.mBumpTexture = offsets;
  const unsigned idx[3] = {0, 1, 2};
  CPB_Point3d pts[3] = {sc.pts[0], sc.pts[1], sc.pts[2]};
  const unsigned n = s.SetUpScanner(pts, idx, 3);
  if (n < 2) return 0;
  CPB_Point3d cols[3] = {sc.cols[0], sc.cols[1], sc.cols[2]};
  CPB_Point2d uv[3] = {sc.uv[0], sc.uv[1], sc.uv[2]};
  // The qualified name calls this base version directly, bypassing an override in a derived
  // scanner.
  s.CPB_ScannerTextureRGB::ComputePlaneGradients(&pts[0], &pts[1], &pts[2], &cols[0], &cols[1], &cols[2], &uv[0],
                                                 &uv[1], &uv[2]);
  // Assigned after the gradient set-up, so the spans read the scene's value whatever that call
  // left here.
  s.mMipShift = sc.mip;
  PB_WalkEdges(s, n, [&](unsigned a, unsigned b, int y0, int y1) { return proc(&s, a, b, y0, y1); });
  return static_cast<int>(n);
}

TEST(CPB_TextureSpanFamilies, EveryInstanceMatchesTheReference) {
  std::vector<Member> members = TexturedMembers();
  for (uint8_t t : {CPB_EnvSlot::kPlain, CPB_EnvSlot::kBilerp, CPB_EnvSlot::kBilerpA, CPB_EnvSlot::kClampBilerp,
                    CPB_EnvSlot::kTexel8})
    for (uint32_t m : {0x4u, 0xcu}) members.push_back(Member{CPB_EnvSlot{m, t}, "depth-only " + Hex(m)});
  // Each product is families times members per family, doubled for the two depths: 2 x 424 = 848.
  // Five traits with two depth-only masks add 10, making 858. A change to a family table must be
  // matched here.
  ASSERT_EQ(2u * (6 * 12 + 2 * 8 + 6 * 12 + 4 * 8 + 2 * 8 + 10 * 12 + 12 * 8) + 10u, members.size());

  std::mt19937 rng(78);
  // Positions reach 6 pixels beyond the 48 x 40 image to exercise clipping, colours pass both ends
  // of 0 to 1, and texture coordinates include negative ones and several repeats.
  std::uniform_real_distribution<float> px(-6.0f, 54.0f), py(-6.0f, 46.0f), depth(0.05f, 1.0f), col(-0.1f, 1.1f),
      tc(-2.5f, 3.5f);
  const int32_t alphas[] = {256, 255, 200, 128, 9, 0};
  // Environment maps: 256 texels a side read exactly as the texts give
  // (half the draws), the others wrap at their own size.
  std::vector<std::unique_ptr<TestBucket>> maps;
  for (auto wh : {std::pair<int, int>{256, 256}, {256, 256}, {256, 256}, {4, 8}, {16, 16}, {64, 32}, {512, 512}}) {
    maps.push_back(std::make_unique<TestBucket>(wh.first, wh.second, 32));
    maps.back()->Paint([&](int, int) { return static_cast<uint32_t>(rng()); });
  }
  int compared = 0;
  for (int layout = 0; layout < 2; ++layout) {
    if (layout == 1) PB_Set16BitShifts(5, 6, 5);
    InitMultiplyTables(1);
    for (const Member& m : members) {
      const bool is16 = (m.slot.mask & 0x80) != 0;
      // The channel layout matters to 16-bit pixels only, so 32-bit members run in the first pass
      // alone.
      if (layout == 1 && !is16) continue;
      const PB_ScanProc proc = PB_TextureSpanProc(m.slot);
      ASSERT_NE(&CPB_Scanner::ScanTwoEdgesNULL, proc) << m.name;
      const bool texel8 = m.slot.traits == CPB_EnvSlot::kTexel8;
      const bool persp = (m.slot.mask & 0x8000) != 0;
      for (int trial = 0; trial < 4; ++trial) {
        Scene sc;
        const bool flat = trial == 3;  // no depth slope: one run per span
        const float zf = depth(rng);
        for (int k = 0; k < 3; ++k) {
          // Braces evaluate their elements from left to right, which keeps the order of the random
          // draws, and so the scenes, the same across compilers.
          sc.pts[k] = CPB_Point3d{px(rng), py(rng), flat ? zf : depth(rng)};
          sc.cols[k] = CPB_Point3d{col(rng), col(rng), col(rng)};
          sc.uv[k] = CPB_Point2d{tc(rng), tc(rng)};
        }
        sc.mip = static_cast<int>(rng() % 3);
        sc.alpha = alphas[rng() % 6];
        sc.invert = (rng() & 1) != 0;
        sc.colourWord = static_cast<uint32_t>(rng());
        sc.seed = static_cast<uint32_t>(rng());
        sc.tint = CPB_Point3d{col(rng), col(rng), col(rng)};
        sc.useTint = (rng() & 1) != 0;
        const TestBucket& env = *maps[rng() % maps.size()];
        // Gives -2 to 4 in steps of 0.5: a remainder of 0 gives -2, 4 gives 0 and 12 gives 4. The
        // inner cast keeps the subtraction signed.
        sc.bumpStrength = static_cast<float>(static_cast<int>(rng() % 13) - 4) * 0.5f;
        const int tw = 1 << (rng() % 5), th = 1 << (rng() % 5);
        TestBucket tex(tw, th, texel8 ? 8 : 32, (rng() & 1) != 0);
        tex.Paint([&](int, int) {
          const uint32_t v = static_cast<uint32_t>(rng());
          // Makes the extreme alphas frequent: a top byte of 0x84 becomes 0, 0x85 becomes 255 and
          // 0x86 stays. An 8-bit texture stores this value alone.
          const uint32_t a = (v >> 24) % 4 == 0 ? 0u : ((v >> 24) % 4 == 1 ? 255u : v >> 24);
          return texel8 ? a : (v & 0xffffffu) | a << 24;
        });
        // Offset maps as large as the texture, and now and then a smaller
        // one, which turns the displacement off.
        int ow = tw, oh = th;
        // An 8 x 4 texture gets a 4 x 4 map and a 1 x 4 one a 1 x 2 map; a 1 x 1 texture keeps a
        // map of its own size.
        if (rng() % 4 == 0) {
          if (tw > 1)
            ow = tw / 2;
          else if (th > 1)
            oh = th / 2;
        }
        TestBucket offsets(ow, oh, 8, (rng() & 1) != 0);
        offsets.Paint([&](int, int) { return static_cast<uint32_t>(rng()); });
        TestBucket source(48, 40, is16 ? 16 : 32);
        source.Paint([&](int x, int y) { return static_cast<uint32_t>(x * 2654435761u ^ y * 40503u); });
        const CPB_PixelBucket* bs = (rng() & 1) ? &source.b : nullptr;

        Rig a(is16 ? 16 : 32), b(is16 ? 16 : 32);
        spanref::gFlags = spanref::FlagsOf(m.slot.mask, m.slot.traits);
        const int n = DrawWith(a, sc, &tex.b, bs, env.b, &offsets.b, persp, proc);
        DrawWith(b, sc, &tex.b, bs, env.b, &offsets.b, persp, &spanref::Span);
        if (n < 2) continue;
        const std::string what = m.name + " trial " + std::to_string(trial) + " layout " + std::to_string(layout);
        ASSERT_EQ(FirstDifference(b.px, a.px), "") << "pixels " << what;
        ASSERT_EQ(b.z, a.z) << "z " << what;
        // The edge positions left after the walk must agree as well, since a stepping error need
        // not show in the pixels.
        for (int e = 0; e < n; ++e) ASSERT_EQ(b.s.mEdgeX[e], a.s.mEdgeX[e]) << "edge " << e << " " << what;
        ++compared;
      }
    }
  }
  // Puts the shared shifts back to 5, 5, 5 for tests that run later, then rebuilds the tables to
  // match.
  PB_Set16BitShifts(5, 5, 5);
  InitMultiplyTables(1);
  // Triangles that miss the image are not counted, so this guards against a run that passes by
  // comparing little: at least 2575 draws must have been checked.
  EXPECT_GT(compared, static_cast<int>(members.size()) * 3);
}

}  // namespace
