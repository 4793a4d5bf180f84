// Pixels per second of the textured and environment-mapped span families:
// one member of each family (z test and z write, constant alpha 256) fills a
// 256 x 256 quad of texture and environment coordinates, colours and depths
// over a random texture, offset map and 256 x 256 environment map, 32- and
// 16-bit; beside
// each, the per-pixel model the tests compare the instances with, on the
// same quad (the `/reference` rows).

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "../tests/platformbasics/PixelTestBucket.h"
#include "../tests/platformbasics/PB_3d/SpanReference.h"
#include "CPB_TextureSpanFamilies.h"

namespace {

// Gives the middle part of a row's name; a traits value without a case of its own falls through to
// "Plain".
const char* TraitsName(uint8_t t) {
  switch (t) {
    case CPB_EnvSlot::kBilerp: return "Bilerp";
    case CPB_EnvSlot::kBilerpA: return "BilerpA";
    case CPB_EnvSlot::kClampBilerp: return "ClampBilerp";
    case CPB_EnvSlot::kTexel8: return "Texel8";
    default: return "Plain";
  }
}

// The scanner s keeps pointers to sibling members, such as the storage of z, so a copied Quad
// would still draw into the original's depths.
struct Quad {
  explicit Quad(bool is16, bool texel8)
      : px(256, 256, is16 ? 16 : 32),
        tex(64, 64, texel8 ? 8 : 32),
        offsets(64, 64, 8),
        env(256, 256, 32),
        z(256 * 256, INT32_MIN) {
    // The fixed seed gives the instance row and the reference row of one slot identical texels,
    // offsets and environment.
    std::mt19937 rng(25);
    tex.Paint([&](int, int) { return static_cast<uint32_t>(rng()); });
    offsets.Paint([&](int, int) { return static_cast<uint32_t>(rng()); });
    env.Paint([&](int, int) { return static_cast<uint32_t>(rng()); });
    s.SetBucket(&px.b);
    s.SetClipRect(nullptr);
    s.mZBuffer = z.data();
    s.SetTexture(&tex.b, 0);
    s.mBumpTexture = &offsets.b;
    s.mEnvBucket = env.b;
    s.SetBumpStrength(1.0f);
    CPB_Point3d tint{0.9f, 0.7f, 0.5f};
    s.SetColor(&tint);
    s.mMode = 14;
    s.mAlpha = 256;
    s.mFlatColor = 0xff8040c0u;
    InitMultiplyTables(1);
  }
  // Both triangles of the quad.
  void Draw(PB_ScanProc proc, bool persp) {
    CPB_Point3d pts[4] = {{0, 0, 0.9f}, {256, 0, 0.6f}, {256, 256, 0.3f}, {0, 256, 0.5f}};
    CPB_Point3d cols[4] = {{0.2f, 0.4f, 0.6f}, {0.9f, 0.1f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.1f, 0.8f, 0.3f}};
    CPB_Point2d uv[4] = {{0, 0}, {3, 0}, {3, 3}, {0, 3}};
    const unsigned tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
    s.mPerspective = persp ? 1 : 0;
    // proc receives only the scanner and the span's bounds, so each triangle's gradients must be
    // on s before its edges are walked. Positions, colours and coordinates are all picked through
    // the same indices t, which keeps each corner's values together.
    for (const auto& t : tris) {
      const unsigned n = s.SetUpScanner(pts, t, 3);
      s.CPB_ScannerTextureRGB::ComputePlaneGradients(&pts[t[0]], &pts[t[1]], &pts[t[2]], &cols[t[0]], &cols[t[1]],
                                                     &cols[t[2]], &uv[t[0]], &uv[t[1]], &uv[t[2]]);
      PB_WalkEdges(s, n, [&](unsigned a, unsigned b, int y0, int y1) { return proc(&s, a, b, y0, y1); });
    }
  }
  // Pixels the quad covers (its z entries are written).
  long Covered() const {
    // Counts a pixel once however often it was drawn, and relies on z starting as INT32_MIN
    // throughout.
    long n = 0;
    for (int32_t v : z) n += v != INT32_MIN;
    return n;
  }
  TestBucket px, tex, offsets, env;
  std::vector<int32_t> z;
  // Declared last, so it is destroyed before the buffers it points into.
  CPB_ScannerEnv s;
};

// Draws once untimed so that Covered can count the pixels; z is not reset afterwards, so the timed
// draws start from depths already written. The reference's flags go through a global because a
// span procedure has no slot argument.
void Run(benchmark::State& state, CPB_EnvSlot slot, bool reference) {
  const bool is16 = (slot.mask & 0x80) != 0, texel8 = slot.traits == CPB_EnvSlot::kTexel8;
  const bool persp = (slot.mask & 0x8000) != 0;
  Quad q(is16, texel8);
  spanref::gFlags = spanref::FlagsOf(slot.mask, slot.traits);
  const PB_ScanProc proc = reference ? &spanref::Span : PB_TextureSpanProc(slot);
  q.Draw(proc, persp);
  const long pixels = q.Covered();
  for (auto _ : state) {
    q.Draw(proc, persp);
    benchmark::ClobberMemory();
  }
  // kIsRate divides the total by the elapsed time: 65,536 pixels over 1,000 iterations in 2 s
  // would give 32,768,000 per second.
  state.counters["pixels_per_s"] =
      benchmark::Counter(static_cast<double>(pixels) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

template <std::size_t N>
void RegisterFamilies(const char* group, const PB_SpanFamily (&list)[N]) {
  for (const PB_SpanFamily& f : list)
    for (uint32_t d16 : {0u, 0x80000080u}) {
      // A base of 0x8000 with the second d16 value gives 0x8000808c, which Run reads as 16-bit and
      // perspective.
      const CPB_EnvSlot slot{f.base | d16 | 0xc, f.traits};
      char mask[16];
      std::snprintf(mask, sizeof mask, "0x%x", slot.mask);
      const std::string name = std::string(group) + "/" + TraitsName(f.traits) + "/" + mask;
      // The lambda captures slot by value because it runs long after this loop's local is gone.
      benchmark::RegisterBenchmark((name + "/instance").c_str(),
                                   [slot](benchmark::State& st) { Run(st, slot, false); })
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((name + "/reference").c_str(),
                                   [slot](benchmark::State& st) { Run(st, slot, true); })
          ->Unit(benchmark::kMicrosecond);
    }
}

// Initialising this constant registers the rows before main runs; its value is not used.
const int kRegistered = [] {
  RegisterFamilies("RGB", kPB_RGBSpanFamilies);
  RegisterFamilies("Texture", kPB_TextureSpanFamilies);
  RegisterFamilies("Texel8", kPB_Texel8SpanFamilies);
  RegisterFamilies("Env", kPB_EnvSpanFamilies);
  RegisterFamilies("EnvAlpha", kPB_EnvAlphaSpanFamilies);
  return 0;
}();

}  // namespace
