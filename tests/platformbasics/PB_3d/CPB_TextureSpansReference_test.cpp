#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_EdgeScanner.h"
#include "CPB_ScannerTexture.h"
#include "CPB_TextureMulTable.h"
#include "CPB_TextureSpanFamilies.h"

// Every textured and environment-mapped span instance against a per-pixel
// reference whose stages are chosen at run time from the mask and the
// traits: texel fetch and filters, multiply-table modulation, environment
// look-ups with their dither and bump displacement, alpha weights,
// perspective sub-spans, z and screen door, on random triangles in 32 and
// 16 bits.

namespace {

uint32_t gRefMask = 0;
uint8_t gRefTraits = 0;
PB_ScanProc gInstalled = nullptr;

int Install(CPB_Scanner* s) {
  auto* e = static_cast<CPB_ScannerEnv*>(s);
  e->mScanProc = e->mAffineProc = e->mPerspProc = gInstalled;
  return 1;
}

uint32_t Texel(const CPB_PixelBucket* t, uint32_t x, uint32_t y) {
  uint32_t v;
  std::memcpy(&v, t->mRow0 + static_cast<intptr_t>(y) * t->mRowStep + 4 * static_cast<intptr_t>(x), 4);
  return v;
}

// The filtered texel at (u, v), 15.17 texels.
uint32_t Fetch(const CPB_PixelBucket* t, uint32_t uM, uint32_t vM, uint32_t u, uint32_t v) {
  uint32_t x = u >> 17, y = v >> 17;
  if (gRefTraits == CPB_EnvSlot::kPlain) return Texel(t, x & uM, y & vM);
  uint32_t x1, y1;
  if (gRefTraits == CPB_EnvSlot::kClampBilerp) {
    // Clamped at both ends: left of (above) the texture column (row) 0
    // alone, past its end the last column (row) alone.
    if (static_cast<int32_t>(u) < 0) {
      x = x1 = 0;
    } else {
      if (x & ~uM) x = uM;
      x1 = x < uM ? x + 1 : x;
    }
    if (static_cast<int32_t>(v) < 0) {
      y = y1 = 0;
    } else {
      if (y & ~vM) y = vM;
      y1 = y < vM ? y + 1 : y;
    }
  } else {
    x &= uM;
    y &= vM;
    x1 = x == uM ? 0 : x + 1;
    y1 = y == vM ? 0 : y + 1;
  }
  const uint32_t T00 = Texel(t, x, y), T10 = Texel(t, x1, y), T01 = Texel(t, x, y1), T11 = Texel(t, x1, y1);
  if (gRefTraits == CPB_EnvSlot::kBilerpA) {
    const uint32_t fu = (u >> 9) & 0xff, fv = (v >> 9) & 0xff;
    const uint32_t top = ((T00 & 0xff00ff00u) + (((T10 >> 8) & 0xff00ffu) - ((T00 >> 8) & 0xff00ffu)) * fu) & 0xff00ff00u;
    const uint32_t bottom =
        (((T01 & 0xff00ff00u) + (((T11 >> 8) & 0xff00ffu) - ((T01 >> 8) & 0xff00ffu)) * fu) >> 8) & 0xff00ffu;
    const uint32_t S = top + (bottom - (top >> 8)) * fv;
    const uint32_t rbTop = (((((T10 & 0xff00ffu) - (T00 & 0xff00ffu)) * fu) >> 8) + (T00 & 0xff00ffu)) & 0xff00ffu;
    const uint32_t rbBottom = (((((T11 & 0xff00ffu) - (T01 & 0xff00ffu)) * fu) >> 8) + (T01 & 0xff00ffu)) & 0xff00ffu;
    const uint32_t W = (((rbBottom - rbTop) * fv) >> 8) + rbTop;
    return ((S >> 24) << 24) | (((S >> 8) & 0xffu) << 8) | (((W >> 16) & 0xffu) << 16) | (W & 0xffu);
  }
  // 2-bit weights on 6-bit channels, one channel at a time.
  const uint32_t fu = (u >> 15) & 3, fv = (v >> 15) & 3;
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    const uint32_t a = ((T00 >> sh) & 255u) >> 2, b = ((T10 >> sh) & 255u) >> 2;
    const uint32_t c = ((T01 >> sh) & 255u) >> 2, d = ((T11 >> sh) & 255u) >> 2;
    const uint32_t top = (a * (4 - fu) + b * fu) >> 2, bottom = (c * (4 - fu) + d * fu) >> 2;
    out |= (top * (4 - fv) + bottom * fv) << sh;
  }
  return out;
}

uint32_t Blend32AllBytes(uint32_t d, uint32_t s, uint32_t a) {
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    const int dv = static_cast<int>((d >> sh) & 255u), sv = static_cast<int>((s >> sh) & 255u);
    const int r = dv + static_cast<int>(std::floor((sv - dv) * static_cast<double>(a) / 256.0));
    out |= static_cast<uint32_t>(r) << sh;
  }
  return out;
}

// Truncated 2^25 fixed point; values beyond the range, infinities and
// undefined values give -2^31.
int32_t Fixed25(float v) {
  const double d = static_cast<double>(v) * 33554432.0;
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}

int ReferenceSpan(CPB_Scanner* base, unsigned edgeA, unsigned edgeB, int yStart, int yEnd) {
  auto* s = static_cast<CPB_ScannerEnv*>(base);
  if (yEnd <= yStart) return yEnd;
  const uint32_t M = gRefMask;
  const bool zTest = M & 0x8, zWrite = M & 0x4, blend = M & 0x20, dither = M & 0x40;
  const bool tex = M & 0x100, persp = M & 0x8000, rgb = M & 0x2000, env = M & 0x400000;
  const bool bump = M & 0x20000, bumpFilter = M & 0x40000, texAlpha = M & 0x200000, envAlpha = M & 0x1000000;
  const bool is16 = s->mBucket.mPixelBits == 16;
  const uint32_t h = gRefTraits == CPB_EnvSlot::kPlain ? 0u : 0x10000u;
  const uint32_t alpha = static_cast<uint32_t>(s->mAlpha);
  const uint32_t uM = static_cast<uint32_t>(s->mUMask), vM = static_cast<uint32_t>(s->mVMask);
  const uint32_t d = s->mDZDX < 0 ? 0u - static_cast<uint32_t>(s->mDZDX) : static_cast<uint32_t>(s->mDZDX);
  const int sb = d < 32 ? 6 : d < 2048 ? 5 : d < 0x80000 ? 4 : 3;
  const bool aRight = s->mEdgeX[edgeA] > s->mEdgeX[edgeB] ||
                      (s->mEdgeX[edgeA] == s->mEdgeX[edgeB] && s->mEdgeDX[edgeA] > s->mEdgeDX[edgeB]);
  const unsigned l = aRight ? edgeB : edgeA, r = aRight ? edgeA : edgeB;
  for (int y = yStart; y < yEnd; ++y) {
    const int64_t xl = static_cast<int64_t>(s->mEdgeX[l]) + static_cast<int64_t>(y - yStart) * s->mEdgeDX[l];
    const int64_t xr = static_cast<int64_t>(s->mEdgeX[r]) + static_cast<int64_t>(y - yStart) * s->mEdgeDX[r];
    const int xs = std::max(static_cast<int>((xl + 2047) >> 12), s->mClipRect.left);
    const int xe = std::min(static_cast<int>((xr + 2048) >> 12), s->mClipRect.right);
    if (xe <= xs) continue;
    auto at = [&](int x, int32_t o, int32_t dx, int32_t dy) {
      return static_cast<uint32_t>(o) + static_cast<uint32_t>(x - s->mOriginX) * static_cast<uint32_t>(dx) +
             static_cast<uint32_t>(y - s->mOriginY) * static_cast<uint32_t>(dy);
    };
    // Texture coordinates of every pixel of the span.
    std::vector<uint32_t> us(static_cast<size_t>(xe - xs)), vs(us.size());
    if (tex && !persp) {
      for (int x = xs; x < xe; ++x) {
        us[static_cast<size_t>(x - xs)] = at(x, s->mChannelOrigin[3], s->mChannelDX[3], s->mChannelDY[3]) - h;
        vs[static_cast<size_t>(x - xs)] = at(x, s->mChannelOrigin[4], s->mChannelDX[4], s->mChannelDY[4]) - h;
      }
    } else if (tex) {
      const float xf = static_cast<float>(xs - s->mOriginX), yf = static_cast<float>(y - s->mOriginY);
      float q = s->mPerspOrigin[0] + s->mDZDXf * xf + s->mDZDYf * yf;
      float U = s->mPerspOrigin[1] + s->mChannelDXf[3] * xf + s->mChannelDYf[3] * yf;
      float V = s->mPerspOrigin[2] + s->mChannelDXf[4] * xf + s->mChannelDYf[4] * yf;
      auto value = [&](float A) { return static_cast<uint32_t>(Fixed25((1.0f / q) * A)) - h; };
      uint32_t u = value(U), v = value(V);
      const float B = static_cast<float>(1 << sb);
      q += s->mDZDXf * B;
      U += s->mChannelDXf[3] * B;
      V += s->mChannelDXf[4] * B;
      const int run = s->mDZDX == 0 ? xe - xs : 1 << sb;
      for (int start = xs; start < xe; start += run) {
        const uint32_t ue = value(U), ve = value(V);
        const uint32_t du = static_cast<uint32_t>(static_cast<int32_t>(ue - u) >> sb);
        const uint32_t dv = static_cast<uint32_t>(static_cast<int32_t>(ve - v) >> sb);
        const int end = std::min(start + run, xe);
        if (end < xe) {
          q += s->mDZDXf * B;
          U += s->mChannelDXf[3] * B;
          V += s->mChannelDXf[4] * B;
        }
        for (int x = start; x < end; ++x, u += du, v += dv) {
          us[static_cast<size_t>(x - xs)] = u;
          vs[static_cast<size_t>(x - xs)] = v;
        }
      }
    }
    // Environment coordinates: a plane constant along the span starts on a
    // texel boundary.
    uint32_t E0 = at(xs, s->mChannelOrigin[0], s->mChannelDX[0], s->mChannelDY[0]);
    uint32_t E1 = at(xs, s->mChannelOrigin[1], s->mChannelDX[1], s->mChannelDY[1]);
    if (s->mChannelDX[0] == 0) E0 &= ~0x1ffffu;
    if (s->mChannelDX[1] == 0) E1 &= ~0x1ffffu;
    for (int x = xs; x < xe; ++x) {
      const size_t i = static_cast<size_t>(x - xs);
      const uint32_t z = at(x, s->mZOrigin, s->mDZDX, s->mDZDY) + static_cast<uint32_t>(s->mZOffset);
      const unsigned k = static_cast<unsigned>((y & 3) * 4 + (x & 3));
      int32_t* zp = s->mZBuffer ? s->mZBuffer + y * s->mBucket.mWidth + x : nullptr;
      if (zTest && *zp > static_cast<int32_t>(z)) continue;
      if (dither && !(gDitherMatrix[k] < alpha * 4096u)) continue;
      if (zWrite) *zp = static_cast<int32_t>(z);
      const bool weighted = texAlpha || envAlpha;
      if (blend && !weighted && alpha == 0) continue;
      const uint32_t texel = tex ? Fetch(s->mTexture, uM, vM, us[i], vs[i]) : 0u;
      uint32_t pixel, A = 0;
      if (env) {
        const uint32_t e = static_cast<uint32_t>(gEnvDitherMatrix[k]) / 8;
        uint32_t ex = ((E0 + static_cast<uint32_t>(i) * static_cast<uint32_t>(s->mChannelDX[0]) + e) >> 17) & 0xff;
        uint32_t ey = ((E1 + static_cast<uint32_t>(i) * static_cast<uint32_t>(s->mChannelDX[1]) + e) >> 17) & 0xff;
        if (bump) {
          const CPB_PixelBucket* b = s->mBumpTexture;
          const uint32_t c = (us[i] >> 17) & uM, rr = (vs[i] >> 17) & vM;
          auto code = [&](uint32_t cx, uint32_t cy) { return static_cast<int>(b->mRow0[cy * b->mRowStep + cx]); };
          int hi, lo;
          if (bumpFilter) {
            const uint32_t c1 = c == uM ? c : c + 1, r1 = rr == vM ? rr : rr + 1;
            const int wu = static_cast<int>((us[i] >> 9) & 0xff), wv = static_cast<int>((vs[i] >> 9) & 0xff);
            auto nib = [&](int sh) {
              const int n00 = (code(c, rr) >> sh) & 15, n10 = (code(c1, rr) >> sh) & 15;
              const int n01 = (code(c, r1) >> sh) & 15, n11 = (code(c1, r1) >> sh) & 15;
              const int top = n00 + static_cast<int>(std::floor((n10 - n00) * wu / 256.0));
              const int bottom = n01 + static_cast<int>(std::floor((n11 - n01) * wu / 256.0));
              return top + static_cast<int>(std::floor((bottom - top) * wv / 256.0));
            };
            hi = nib(4);
            lo = nib(0);
          } else {
            hi = code(c, rr) >> 4;
            lo = code(c, rr) & 15;
          }
          ex = (ex + static_cast<uint32_t>(s->mBumpOffsets[hi])) & 0xff;
          ey = (ey + static_cast<uint32_t>(s->mBumpOffsets[lo])) & 0xff;
        }
        const uint32_t T = Texel(&s->mEnvBucket, ex, ey);
        if (envAlpha) A = T >> 24;
        if (texAlpha) A = tex ? texel >> 24 : 0u;
        uint32_t row[3];
        for (int ch = 0; ch < 3; ++ch) {
          const uint32_t colour = s->mEnvColor[5 + ch];
          uint32_t level;
          if (tex) {
            const uint32_t f = s->mUseEnvColor ? colour : 256u;
            level = (f * ((texel >> (16 - 8 * ch)) & 255u)) >> 11;
          } else {
            level = colour >> 3;
          }
          row[ch] = level * (is16 ? 128u : 256u);
        }
        const uint32_t Tr = (T >> 16) & 255u, Tg = (T >> 8) & 255u, Tb = T & 255u;
        if (is16) {
          const uint32_t t = gDitherMatrix[k] >> 17;
          pixel = rm_16[row[0] + ((t + Tr) >> 2)] | gm_16[row[1] + ((t + Tg) >> 2)] | bm_16[row[2] + ((t + Tb) >> 2)];
        } else {
          pixel = bm_32[row[0] + Tr] << 16 | bm_32[row[1] + Tg] << 8 | bm_32[row[2] + Tb];
        }
      } else if (rgb) {
        const uint32_t c[3] = {at(x, s->mChannelOrigin[0], s->mChannelDX[0], s->mChannelDY[0]),
                               at(x, s->mChannelOrigin[1], s->mChannelDX[1], s->mChannelDY[1]),
                               at(x, s->mChannelOrigin[2], s->mChannelDX[2], s->mChannelDY[2])};
        const uint32_t R = (texel >> 16) & 255u, G = (texel >> 8) & 255u, Bc = texel & 255u;
        if (is16) {
          const uint32_t o = gDitherMatrix[k];
          pixel = rm_16[(R >> 3) * 128 + ((c[0] + o) >> 19)] | gm_16[(G >> 3) * 128 + ((c[1] + o) >> 19)] |
                  bm_16[(Bc >> 3) * 128 + ((c[2] + o) >> 19)];
        } else {
          pixel = bm_32[(R >> 3) * 256 + (c[0] >> 17)] << 16 | bm_32[(G >> 3) * 256 + (c[1] >> 17)] << 8 |
                  bm_32[(Bc >> 3) * 256 + (c[2] >> 17)];
        }
        A = texel >> 24;
      } else {
        pixel = is16 ? ((texel >> 9) & 0x7c00u) | ((texel >> 6) & 0x3e0u) | ((texel >> 3) & 0x1fu) : texel;
        A = texel >> 24;
      }
      unsigned char* rowp = s->mBucket.mRow0 + static_cast<intptr_t>(y) * s->mBucket.mRowStep;
      uint16_t* p16 = reinterpret_cast<uint16_t*>(rowp) + x;
      uint32_t* p32 = reinterpret_cast<uint32_t*>(rowp) + x;
      auto put = [&](uint32_t a) {
        if (a == 256u) {
          if (is16)
            *p16 = static_cast<uint16_t>(pixel);
          else
            *p32 = pixel;
        } else if (is16) {
          *p16 = PB_Blend16(*p16, pixel, a, static_cast<uint32_t>(gPB_QDitherMatrix[k]));
        } else {
          *p32 = Blend32AllBytes(*p32, pixel, a);
        }
      };
      if (weighted) {
        const uint32_t w = static_cast<uint32_t>(s->mAlphaTable[A]) * alpha;
        if (w < 256u) continue;
        put(w > 0xfeffu ? 256u : w >> 8);
      } else if (blend && alpha < 255u) {
        put(alpha);
      } else {
        put(256u);
      }
    }
  }
  s->mEdgeX[l] = static_cast<int32_t>(static_cast<uint32_t>(s->mEdgeX[l]) +
                                      static_cast<uint32_t>(yEnd - yStart) * static_cast<uint32_t>(s->mEdgeDX[l]));
  s->mEdgeX[r] = static_cast<int32_t>(static_cast<uint32_t>(s->mEdgeX[r]) +
                                      static_cast<uint32_t>(yEnd - yStart) * static_cast<uint32_t>(s->mEdgeDX[r]));
  return yEnd;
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
          gInstalled = &ReferenceSpan;
          b.s.UpdateScanner();
          gRefMask = mask;
          gRefTraits = f.traits;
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
