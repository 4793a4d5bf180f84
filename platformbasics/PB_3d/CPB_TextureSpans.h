#pragma once

// The texture and environment stages of the span template: texture
// coordinates (affine, or perspective-correct in sub-spans with one
// reciprocal each), texel fetch by the traits' filter, modulation through
// the shared multiply tables, environment look-ups with an ordered dither
// of their coordinates and an optional bump displacement, and blend weights
// from the texel or environment alpha.

#include <cstring>

#include "CPB_EdgeScanner.h"
#include "CPB_LineScannerEnv.h"
#include "CPB_PixelFXInternal.h"
#include "CPB_ScannerGouraud.h"
#include "CPB_TextureMulTable.h"

// 8-bit coverage texels: the texture scanner's colour word blended over its
// blend source by the texel's weight, sampled at a jittered position.
enum : uint32_t { kPB_StageTexel8 = 0x200 };
enum : int { kPB_FilterTexel8 = 4 };
struct C_Pixel32Texel8Env32 : TPB_PixelTraits<uint32_t, kPB_FilterTexel8> {};
struct C_Pixel16Texel8Env16 : TPB_PixelTraits<uint16_t, kPB_FilterTexel8> {};

namespace pb_spans {

using pbfx::Load32;

// A single-precision plane value as a 17-fraction-bit texel coordinate:
// widened, times 2^25 and truncated toward zero. Values outside the 32-bit
// range, infinities and undefined values (a reciprocal of a zero 1/w) all
// give -2^31, which the masked texel address still keeps inside the level.
inline int32_t PB_FloatToFixed25(float v) {
  const double d = static_cast<double>(v) * 33554432.0;
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// The top five bits of each colour channel of a 32-bit texel, placed in
// the fields of the current 16-bit layout (5-5-5: red 10, green 5, blue 0).
inline uint32_t PB_TexelPixel16(uint32_t t) {
  return ((t >> 19) & 31u) << _grshift16 | ((t >> 11) & 31u) << _ggshift16 | ((t >> 3) & 31u) << _gbshift16;
}

// A full-size coordinate, less the filters' half texel, at the level in use
// (in wrapping arithmetic, then an arithmetic shift).
inline uint32_t PB_LevelCoord(int32_t fixed, uint32_t half, int level) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<uint32_t>(fixed) - half) >> level);
}

// log2 of the run length of the perspective spans: 64 pixels where 1/w
// hardly changes along x, down to 8 where it changes fast (|zDX| taken
// unsigned, so -2^31 counts as 2^31).
inline int PB_PerspectiveRunShift(int32_t zDX) {
  const uint32_t d = zDX < 0 ? 0u - static_cast<uint32_t>(zDX) : static_cast<uint32_t>(zDX);
  return d < 32 ? 6 : d < 2048 ? 5 : d < 0x80000 ? 4 : 3;
}

// Column of a colour plane in a table row, held inside the row.
inline uint32_t Column(uint32_t c, int shift, uint32_t last) {
  if (static_cast<int32_t>(c) < 0) return 0;
  const uint32_t i = c >> shift;
  return i > last ? last : i;
}

// The filtered texel at (u, v) (15.17 texels of the current level).
template <int Filter>
inline uint32_t Fetch(const CPB_PixelBucket* tex, uint32_t uM, uint32_t vM, uint32_t u, uint32_t v) {
  const auto at = [tex](uint32_t x, uint32_t y) {
    return Load32(tex->mRow0 + static_cast<intptr_t>(y) * tex->mRowStep + 4 * static_cast<intptr_t>(x));
  };
  uint32_t x = u >> 17, y = v >> 17;
  if constexpr (Filter == kPB_FilterNearest) {
    return at(x & uM, y & vM);
  } else {
    uint32_t x1, y1;
    if constexpr (Filter == kPB_FilterClampBilerp) {
      // Clamped at both ends: a coordinate left of (above) the texture reads
      // column (row) 0 alone, one past the last column (row) reads that one
      // alone.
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
    const uint32_t T00 = at(x, y), T10 = at(x1, y), T01 = at(x, y1), T11 = at(x1, y1);
    if constexpr (Filter == kPB_FilterBilerpA) {
      const uint32_t fu = (u >> 9) & 0xff, fv = (v >> 9) & 0xff;
      const uint32_t top = ((T00 & 0xff00ff00u) + (((T10 >> 8) & 0xff00ffu) - ((T00 >> 8) & 0xff00ffu)) * fu) & 0xff00ff00u;
      const uint32_t bottom =
          (((T01 & 0xff00ff00u) + (((T11 >> 8) & 0xff00ffu) - ((T01 >> 8) & 0xff00ffu)) * fu) >> 8) & 0xff00ffu;
      const uint32_t S = top + (bottom - (top >> 8)) * fv;
      const uint32_t rbTop = (((((T10 & 0xff00ffu) - (T00 & 0xff00ffu)) * fu) >> 8) + (T00 & 0xff00ffu)) & 0xff00ffu;
      const uint32_t rbBottom = (((((T11 & 0xff00ffu) - (T01 & 0xff00ffu)) * fu) >> 8) + (T01 & 0xff00ffu)) & 0xff00ffu;
      const uint32_t W = (((rbBottom - rbTop) * fv) >> 8) + rbTop;
      return (S & 0xff000000u) | (S & 0xff00u) | (W & 0xff00ffu);
    } else {
      const uint32_t fu = (u >> 15) & 3, fv = (v >> 15) & 3;
      const uint32_t m = 0x3f3f3f3fu;
      const uint32_t a = (T00 >> 2) & m, b = (T10 >> 2) & m, c = (T01 >> 2) & m, d = (T11 >> 2) & m;
      const uint32_t top = ((a * (4 - fu) + b * fu) >> 2) & m;
      const uint32_t bottom = ((c * (4 - fu) + d * fu) >> 2) & m;
      return top * (4 - fv) + bottom * fv;
    }
  }
}

}  // namespace pb_spans

template <class Traits, class Scanner, uint32_t Mask>
int TPB_EdgeScanner<Traits, Scanner, Mask>::Textured(Scanner* s, unsigned edgeA, unsigned edgeB, int yStart,
                                                     int yEnd) {
  using namespace pb_spans;
  typedef typename Traits::Word Word;
  constexpr bool k16 = sizeof(Word) == 2;
  constexpr bool kZTest = (Mask & kPB_StageZTest) != 0;
  constexpr bool kZWrite = (Mask & kPB_StageZWrite) != 0;
  constexpr bool kZ = kZTest || kZWrite;
  constexpr bool kBlend = (Mask & kPB_StageBlend) != 0;
  constexpr bool kTex = (Mask & kPB_StageTexture) != 0;
  constexpr bool kPersp = (Mask & kPB_StagePerspective) != 0;
  constexpr bool kRGB = (Mask & kPB_StageModulateRGB) != 0;
  constexpr bool kEnv = (Mask & kPB_StageEnvironment) != 0;
  constexpr bool kBump = (Mask & kPB_StageBump) != 0;
  constexpr bool kBumpFilter = (Mask & kPB_StageBumpFilter) != 0;
  constexpr bool kTexAlpha = (Mask & kPB_StageTexelAlpha) != 0;
  constexpr bool kEnvAlpha = (Mask & kPB_StageEnvAlpha) != 0;
  constexpr bool kWeighted = kTexAlpha || kEnvAlpha;
  constexpr int F = Traits::kFilter;
  constexpr bool kTexel8 = (Mask & kPB_StageTexel8) != 0;
  // The filters sample half a full-size texel up and left.
  constexpr uint32_t kHalf =
      (F == kPB_FilterBilerp || F == kPB_FilterBilerpA || F == kPB_FilterClampBilerp) ? 0x10000u : 0u;

  if (yEnd <= yStart) return yEnd;
  PB_EdgePair edges(s, edgeA, edgeB);
  const auto finish = [&]() { return edges.Finish(s, yStart, yEnd); };

  const CPB_PixelBucket* tex = s->mTexture;
  if constexpr (kTex) {
    if (!tex || !tex->mRow0 || tex->mPixelBits != (kTexel8 ? 8 : 32)) return finish();
  }
  // The 8-bit spans read the pixel under each one from the blend source,
  // or from the destination itself when the source does not cover it.
  const CPB_PixelBucket* bgBucket = &s->mBucket;
  uint32_t colourWord = 0;
  if constexpr (kTexel8) {
    const CPB_PixelBucket& b = s->mBlendSource;
    if (b.mRow0 && b.mPixelBits == s->mBucket.mPixelBits && b.mWidth >= s->mBucket.mWidth &&
        b.mHeight >= s->mBucket.mHeight)
      bgBucket = &b;
    colourWord = s->mFlatColor;
  }
  const CPB_PixelBucket* env = &s->mEnvBucket;
  int envShiftX = 17, envShiftY = 17;
  uint32_t envMaskX = 255, envMaskY = 255;
  if constexpr (kEnv) {
    if (!env->mRow0 || env->mPixelBits != 32 || env->mWidth <= 0 || env->mHeight <= 0) return finish();
    // The map is addressed modulo the power-of-two part of its size.
    const int bx = PB_EnvMapBits(env->mWidth), by = PB_EnvMapBits(env->mHeight);
    envShiftX = 25 - bx;
    envShiftY = 25 - by;
    envMaskX = (1u << bx) - 1u;
    envMaskY = (1u << by) - 1u;
  }
  if constexpr (kRGB || kEnv) {
    if (!bm_32 || !rm_16) return finish();
  }
  const uint32_t uM = static_cast<uint32_t>(s->mUMask), vM = static_cast<uint32_t>(s->mVMask);
  const int L = s->mMipShift & 31;
  const CPB_PixelBucket* bump = s->mBumpTexture;
  bool useBump = false;
  if constexpr (kBump) {
    // The bump map is addressed with the texture's masks: a smaller one
    // turns the displacement off.
    useBump = bump && bump->mRow0 && bump->mPixelBits == 8 && static_cast<uint32_t>(bump->mWidth) > uM &&
              static_cast<uint32_t>(bump->mHeight) > vM;
  }
  const uint32_t alpha = static_cast<uint32_t>(s->mAlpha);
  const uint8_t* alphaTable = s->mAlphaTable ? s->mAlphaTable : gAlphaTableInv;
  const uint32_t dz = static_cast<uint32_t>(s->mDZDX);
  const uint32_t dC[3] = {static_cast<uint32_t>(s->mChannelDX[0]), static_cast<uint32_t>(s->mChannelDX[1]),
                          static_cast<uint32_t>(s->mChannelDX[2])};
  const uint32_t duL = static_cast<uint32_t>(s->mChannelDX[3] >> L), dvL = static_cast<uint32_t>(s->mChannelDX[4] >> L);
  const int sb = PB_PerspectiveRunShift(s->mDZDX);

  for (int y = yStart; y < yEnd; ++y, edges.Next()) {
    int xs, xe;
    if (!edges.Span(s, xs, xe)) continue;
    const uint32_t ox = static_cast<uint32_t>(xs - s->mOriginX), oy = static_cast<uint32_t>(y - s->mOriginY);
    auto plane = [ox, oy](int32_t origin, int32_t ddx, int32_t ddy) { return PB_PlaneAt(origin, ddx, ddy, ox, oy); };
    uint32_t z;
    int32_t* zrow;
    SpanDepth(s, y, ox, oy, z, zrow);
    uint32_t c[3] = {0, 0, 0};
    if constexpr (kRGB || kEnv) {
      for (int k = 0; k < 3; ++k) c[k] = plane(s->mChannelOrigin[k], s->mChannelDX[k], s->mChannelDY[k]);
    }
    if constexpr (kEnv) {
      // A coordinate constant along the span keeps its texel whatever the
      // dither adds.
      if (s->mChannelDX[0] == 0) c[0] &= ~((1u << envShiftX) - 1u);
      if (s->mChannelDX[1] == 0) c[1] &= ~((1u << envShiftY) - 1u);
    }
    uint32_t u = 0, v = 0, du = duL, dv = dvL;
    // Perspective state: q, U, V at the next sub-span boundary.
    float q = 0, U = 0, V = 0, stepQ = 0, stepU = 0, stepV = 0;
    int subEnd = xe;
    int subLen = 1 << sb;
    if constexpr (kTex && !kPersp) {
      u = PB_LevelCoord(static_cast<int32_t>(plane(s->mChannelOrigin[3], s->mChannelDX[3], s->mChannelDY[3])), kHalf, L);
      v = PB_LevelCoord(static_cast<int32_t>(plane(s->mChannelOrigin[4], s->mChannelDX[4], s->mChannelDY[4])), kHalf, L);
    }
    if constexpr (kTex && kPersp) {
      const float xf = static_cast<float>(xs - s->mOriginX), yf = static_cast<float>(y - s->mOriginY);
      q = s->mPerspOrigin[0] + s->mDZDXf * xf + s->mDZDYf * yf;
      U = s->mPerspOrigin[1] + s->mChannelDXf[3] * xf + s->mChannelDYf[3] * yf;
      V = s->mPerspOrigin[2] + s->mChannelDXf[4] * xf + s->mChannelDYf[4] * yf;
      const auto at = [&](float Q, float A) {
        return PB_LevelCoord(PB_FloatToFixed25((1.0f / Q) * A), kHalf, L);
      };
      u = at(q, U);
      v = at(q, V);
      const float B = static_cast<float>(1 << sb);
      stepQ = s->mDZDXf * B;
      stepU = s->mChannelDXf[3] * B;
      stepV = s->mChannelDXf[4] * B;
      q += stepQ;
      U += stepU;
      V += stepV;
      if (s->mDZDX == 0) subLen = xe - xs;
      subEnd = xs;  // a new sub-span starts at the first pixel
    }
    Word* row = reinterpret_cast<Word*>(s->mBucket.mRow0 + static_cast<intptr_t>(y) * s->mBucket.mRowStep);
    const Word* bgRow = reinterpret_cast<const Word*>(bgBucket->mRow0 + static_cast<intptr_t>(y) * bgBucket->mRowStep);
    (void)bgRow;
    for (int x = xs; x < xe; ++x) {
      if constexpr (kTex && kPersp) {
        if (x == subEnd) {
          const uint32_t ue = PB_LevelCoord(PB_FloatToFixed25((1.0f / q) * U), kHalf, L);
          const uint32_t ve = PB_LevelCoord(PB_FloatToFixed25((1.0f / q) * V), kHalf, L);
          du = static_cast<uint32_t>(static_cast<int32_t>(ue - u) >> sb);
          dv = static_cast<uint32_t>(static_cast<int32_t>(ve - v) >> sb);
          subEnd = x + subLen < xe ? x + subLen : xe;
          if (subEnd < xe) {
            q += stepQ;
            U += stepU;
            V += stepV;
          }
        }
      }
      const unsigned di = static_cast<unsigned>((y & 3) * 4 + (x & 3));
      if (PixelPasses(zrow, x, z, alpha, di)) {
        if constexpr (kTexel8) {
          // One texel per pixel, its position jittered by under half a texel;
          // rows addressed with a signed offset, so bottom-up levels read too.
          const uint32_t d = (gDitherMatrix[di] >> 3) - 0x10000u;
          const uint32_t tu = ((u + d) >> 17) & uM, tv = ((v + d) >> 17) & vM;
          const uint8_t t = tex->mRow0[static_cast<intptr_t>(tv) * tex->mRowStep + static_cast<intptr_t>(tu)];
          const uint32_t w = static_cast<uint32_t>(alphaTable[t]) * alpha;
          const Word bg = bgRow[x];
          if (w < 256u) {
            row[x] = bg;
          } else if (w > 0xfeffu) {
            row[x] = static_cast<Word>(colourWord);
          } else if constexpr (k16) {
            row[x] = PB_Blend16(bg, colourWord & 0xffffu, w >> 8, static_cast<uint32_t>(gPB_QDitherMatrix[di]));
          } else {
            row[x] = PB_Blend32(bg, colourWord, w >> 8, 0xff00ffu);
          }
        }
        const bool skipZeroAlpha = kBlend && !kWeighted && alpha == 0;
        if (!kTexel8 && !skipZeroAlpha) {
          uint32_t texel = 0;
          if constexpr (kTex && !kTexel8) texel = Fetch<F>(tex, uM, vM, u, v);
          uint32_t pixel = 0;
          uint32_t weightAlpha = 0;
          if constexpr (kEnv) {
            // The dither offset stays under one texel of the map: e / 8 for a
            // 256-texel map, scaled with the texel for other sizes.
            const uint32_t e8 = static_cast<uint32_t>(gEnvDitherMatrix[di] / 8);
            const uint32_t offX = envShiftX >= 17 ? e8 << (envShiftX - 17) : e8 >> (17 - envShiftX);
            const uint32_t offY = envShiftY >= 17 ? e8 << (envShiftY - 17) : e8 >> (17 - envShiftY);
            uint32_t ex = ((c[0] + offX) >> envShiftX) & envMaskX;
            uint32_t ey = ((c[1] + offY) >> envShiftY) & envMaskY;
            if constexpr (kBump) {
              if (useBump) {
                const uint32_t bc = (u >> 17) & uM, br = (v >> 17) & vM;
                const auto code = [&](uint32_t cx, uint32_t cy) {
                  return static_cast<uint32_t>(bump->mRow0[static_cast<intptr_t>(cy) * bump->mRowStep + cx]);
                };
                uint32_t hi, lo;
                if constexpr (kBumpFilter) {
                  const uint32_t c1 = bc == uM ? bc : bc + 1, r1 = br == vM ? br : br + 1;
                  const int wu = static_cast<int>((u >> 9) & 0xff), wv = static_cast<int>((v >> 9) & 0xff);
                  const uint32_t b00 = code(bc, br), b10 = code(c1, br), b01 = code(bc, r1), b11 = code(c1, r1);
                  const auto filt = [&](int sh) {
                    const int n00 = (b00 >> sh) & 15, n10 = (b10 >> sh) & 15, n01 = (b01 >> sh) & 15, n11 = (b11 >> sh) & 15;
                    const int top = n00 + (((n10 - n00) * wu) >> 8), bottom = n01 + (((n11 - n01) * wu) >> 8);
                    return static_cast<uint32_t>((top + (((bottom - top) * wv) >> 8)) & 15);
                  };
                  hi = filt(4);
                  lo = filt(0);
                } else {
                  const uint32_t b = code(bc, br);
                  hi = b >> 4;
                  lo = b & 15;
                }
                ex = (ex + static_cast<uint32_t>(static_cast<int32_t>(s->mBumpOffsets[hi]))) & envMaskX;
                ey = (ey + static_cast<uint32_t>(static_cast<int32_t>(s->mBumpOffsets[lo]))) & envMaskY;
              }
            }
            const uint32_t T = Load32(env->mRow0 + static_cast<intptr_t>(ey) * env->mRowStep + 4 * static_cast<intptr_t>(ex));
            if constexpr (kEnvAlpha) weightAlpha = T >> 24;
            if constexpr (kTexAlpha) weightAlpha = kTex ? texel >> 24 : 0u;
            uint32_t rows[3];
            const uint32_t perRow = k16 ? 128u : 256u;
            if constexpr (kTex) {
              for (int k = 0; k < 3; ++k) {
                const uint32_t C = (texel >> (16 - 8 * k)) & 255u;
                const uint32_t f = s->mUseEnvColor ? s->mEnvColor[5 + k] : 256u;
                uint32_t level = (f * C) >> 11;
                if (level > 31) level = 31;
                rows[k] = level * perRow;
              }
            } else {
              for (int k = 0; k < 3; ++k) rows[k] = k16 ? s->mEnvColor[8 + k] : s->mEnvColor[2 + k];
            }
            const uint32_t Tc[3] = {(T >> 16) & 255u, (T >> 8) & 255u, T & 255u};
            if constexpr (k16) {
              const uint32_t t = gDitherMatrix[di] >> envShiftX;
              pixel = rm_16[rows[0] + ((t + Tc[0]) >> 2)] | gm_16[rows[1] + ((t + Tc[1]) >> 2)] |
                      bm_16[rows[2] + ((t + Tc[2]) >> 2)];
            } else {
              pixel = (bm_32[rows[0] + Tc[0]] & 255u) << 16 | (bm_32[rows[1] + Tc[1]] & 255u) << 8 |
                      (bm_32[rows[2] + Tc[2]] & 255u);
            }
          } else if constexpr (kRGB) {
            const uint32_t R = (texel >> 16) & 255u, G = (texel >> 8) & 255u, B = texel & 255u;
            if constexpr (k16) {
              const uint32_t o = gDitherMatrix[di];
              pixel = rm_16[(R >> 3) * 128 + Column(c[0] + o, 19, 127)] | gm_16[(G >> 3) * 128 + Column(c[1] + o, 19, 127)] |
                      bm_16[(B >> 3) * 128 + Column(c[2] + o, 19, 127)];
            } else {
              pixel = (bm_32[(R >> 3) * 256 + Column(c[0], 17, 255)] & 255u) << 16 |
                      (bm_32[(G >> 3) * 256 + Column(c[1], 17, 255)] & 255u) << 8 |
                      (bm_32[(B >> 3) * 256 + Column(c[2], 17, 255)] & 255u);
            }
            if constexpr (kTexAlpha) weightAlpha = texel >> 24;
          } else {
            pixel = k16 ? PB_TexelPixel16(texel) : texel;
            if constexpr (kTexAlpha) weightAlpha = texel >> 24;
          }
          if constexpr (kWeighted) {
            const uint32_t w = static_cast<uint32_t>(alphaTable[weightAlpha & 255u]) * alpha;
            if (w > 0xfeffu) {
              row[x] = static_cast<Word>(pixel);
            } else if (w >= 256u) {
              if constexpr (k16)
                row[x] = PB_Blend16(row[x], pixel, w >> 8, static_cast<uint32_t>(gPB_QDitherMatrix[di]));
              else
                row[x] = PB_Blend32(row[x], pixel, w >> 8, 0xff00ffu);
            }
          } else if constexpr (kBlend) {
            if (alpha >= 255u) {
              row[x] = static_cast<Word>(pixel);
            } else {
              if constexpr (k16)
                row[x] = PB_Blend16(row[x], pixel, alpha, static_cast<uint32_t>(gPB_QDitherMatrix[di]));
              else
                row[x] = PB_Blend32(row[x], pixel, alpha, 0xff00ffu);
            }
          } else {
            row[x] = static_cast<Word>(pixel);
          }
        }
      }
      if constexpr (kZ) z += dz;
      if constexpr (kRGB || kEnv) {
        for (int k = 0; k < 3; ++k) c[k] += dC[k];
      }
      if constexpr (kTex) {
        u += du;
        v += dv;
      }
    }
  }
  return finish();
}
