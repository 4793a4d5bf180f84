#pragma once

// The one span template of the shaded (and later textured) polygon
// scanners: TPB_EdgeScanner<Traits, Scanner, Mask>::Proc fills the band
// between two edge records with the stages the mask enables; the factories
// map a scanner's mode word, z buffer and alpha to one instance, chosen from
// a table the compiler expands (base x switchable bits).

#include <cstdint>
#include <type_traits>
#include <utility>

#include "CPB_PixelBucket.h"
#include "CPB_Scanner3d.h"

// Stage bits of the template's mask.
enum : uint32_t {
  kPB_StageColorPlanes = 0x1,
  kPB_StageGouraud = 0x2,
  kPB_StageZWrite = 0x4,
  kPB_StageZTest = 0x8,
  kPB_StageBlend = 0x20,
  kPB_StageDither = 0x40,
  kPB_Stage16 = 0x80000080,
};

// Texture stage bits of the mask.
enum : uint32_t {
  kPB_StageTexture = 0x100,          // texture planes and texel fetch (with 0x400, 0x800)
  kPB_StageTexelOnly = 0x1000,       // texel stored without modulation
  kPB_StageModulateRGB = 0x2000,     // three colour planes modulate the texel
  kPB_StageModulate = 0x4000,        // modulation through the multiply tables
  kPB_StagePerspective = 0x8000,     // perspective-correct texture coordinates
  kPB_StageBump = 0x20000,           // environment displaced by the bump map
  kPB_StageBumpFilter = 0x40000,     // ... with bilinearly filtered slope codes
  kPB_StageTexelAlpha = 0x200000,    // texel alpha weights the blend
  kPB_StageEnvironment = 0x400000,   // environment map
  kPB_StageEnvAlpha = 0x1000000,     // environment texel alpha weights the blend
};

// Texel filters of the traits (numbered as the scanners' slot traits).
enum : int { kPB_FilterNearest = 0, kPB_FilterBilerp = 1, kPB_FilterBilerpA = 2, kPB_FilterClampBilerp = 3 };

// Destination formats (the texel and environment parts follow the depth)
// and the texel filter.
template <class W, int Filter>
struct TPB_PixelTraits {
  typedef W Word;
  static constexpr int kFilter = Filter;
};
struct C_Pixel32Texel32Env32 : TPB_PixelTraits<uint32_t, kPB_FilterNearest> {};
struct C_Pixel16Texel32Env16 : TPB_PixelTraits<uint16_t, kPB_FilterNearest> {};
struct C_Pixel32Texel32Env32Bilerp : TPB_PixelTraits<uint32_t, kPB_FilterBilerp> {};
struct C_Pixel16Texel32Env16Bilerp : TPB_PixelTraits<uint16_t, kPB_FilterBilerp> {};
struct C_Pixel32Texel32Env32ClampBilerp : TPB_PixelTraits<uint32_t, kPB_FilterClampBilerp> {};
struct C_Pixel16Texel32Env16ClampBilerp : TPB_PixelTraits<uint16_t, kPB_FilterClampBilerp> {};
struct C_Pixel32Texel32Env32BilerpA : TPB_PixelTraits<uint32_t, kPB_FilterBilerpA> {};
struct C_Pixel16Texel32Env16BilerpA : TPB_PixelTraits<uint16_t, kPB_FilterBilerpA> {};

// Draws nothing and moves no edge.
template <class Scanner>
int LocalScanTwoEdgesNULL(Scanner*, unsigned, unsigned, int, int yEnd) {
  return yEnd;
}

// Colour accumulators hold channel x 2^17; stores saturate at the top of
// each field instead of carrying into the next one.
inline uint32_t PB_ChannelByte(uint32_t acc) {
  const int32_t v = static_cast<int32_t>(acc) >> 17;
  return v < 0 ? 0u : (v > 255 ? 255u : static_cast<uint32_t>(v));
}

inline uint32_t PB_GouraudPixel32(uint32_t r, uint32_t g, uint32_t b) {
  return PB_ChannelByte(r) << 16 | PB_ChannelByte(g) << 8 | PB_ChannelByte(b);
}

// Ordered dither to 5 bits per channel (5-5-5, red in bits 10-14) with the
// threshold t (a multiple of 4096).
inline uint16_t PB_GouraudPixel16(uint32_t r, uint32_t g, uint32_t b, uint32_t t) {
  auto field = [t](uint32_t acc) -> uint32_t {
    const int64_t v = static_cast<int64_t>(static_cast<int32_t>(acc)) + t;
    const int64_t f = v < 0 ? 0 : v >> 20;
    return f > 31 ? 31u : static_cast<uint32_t>(f);
  };
  return static_cast<uint16_t>(field(r) << 10 | field(g) << 5 | field(b));
}

// Two-lane blend of s into d with alpha 1..254: per byte
// floor((s a + d (256 - a)) / 256). The shaded spans mask the source's
// upper lane with 0x7f00ff (their top byte is 0); textured spans, whose
// texels carry alpha, pass 0xff00ff.
inline uint32_t PB_Blend32(uint32_t d, uint32_t s, uint32_t a, uint32_t upperMask = 0x7f00ffu) {
  const uint32_t dAG = (d >> 8) & 0xff00ffu, dRB = d & 0xff00ffu;
  const uint32_t sAG = (s >> 8) & upperMask, sRB = s & 0xff00ffu;
  const uint32_t AG = ((dAG << 8) + (sAG - dAG) * a) & 0xff00ff00u;
  const uint32_t RB = (dRB + (((sRB - dRB) * a) >> 8)) & 0xff00ffu;
  return AG | RB;
}

// 16-bit blend with a 5-bit weight dithered per pixel by q.
inline uint16_t PB_Blend16(uint32_t d, uint32_t s, uint32_t a, uint32_t q) {
  const uint32_t a5 = (a + (q >> 5)) >> 3;
  const uint32_t m = static_cast<uint32_t>(_grbmask16), g = ~m;
  const uint32_t RB = ((d & m) + ((((s & m) - (d & m)) * a5) >> 5)) & m;
  const uint32_t G = ((d & g & ~0x1fu) + (((s & g) >> 5) - ((d & g) >> 5)) * a5) & g & 0xffe0u;
  return static_cast<uint16_t>(RB | G);
}

// Bilinear blend of four packed pixels (upper row p00, p10; lower p01, p11)
// by fx, fy (0..256), lane set by laneMask.
uint32_t PB_AlphaBlend32(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t fx, uint32_t fy,
                         uint32_t laneMask);

// The band between two edge records: which one is left, their x per
// scanline (20.12 fixed point, stepping in wrapping arithmetic) and the
// clipped pixels of each span.
struct PB_EdgePair {
  template <class Scanner>
  PB_EdgePair(const Scanner* s, unsigned edgeA, unsigned edgeB) {
    const bool aRight = s->mEdgeX[edgeA] > s->mEdgeX[edgeB] ||
                        (s->mEdgeX[edgeA] == s->mEdgeX[edgeB] && s->mEdgeDX[edgeA] > s->mEdgeDX[edgeB]);
    left = aRight ? edgeB : edgeA;
    right = aRight ? edgeA : edgeB;
    xl0 = xl = static_cast<uint32_t>(s->mEdgeX[left]);
    xr0 = xr = static_cast<uint32_t>(s->mEdgeX[right]);
    dl = static_cast<uint32_t>(s->mEdgeDX[left]);
    dr = static_cast<uint32_t>(s->mEdgeDX[right]);
  }
  // Pixels [xs, xe) of the current scanline inside the clip; false when
  // there are none.
  template <class Scanner>
  bool Span(const Scanner* s, int& xs, int& xe) const {
    xs = static_cast<int32_t>(xl + 2047u) >> 12;
    xe = static_cast<int32_t>(xr + 2048u) >> 12;
    if (xs < s->mClipRect.left) xs = s->mClipRect.left;
    if (xe > s->mClipRect.right) xe = s->mClipRect.right;
    return xs < xe;
  }
  void Next() {
    xl += dl;
    xr += dr;
  }
  // Both edges moved past the band.
  template <class Scanner>
  int Finish(Scanner* s, int yStart, int yEnd) const {
    const uint32_t n = static_cast<uint32_t>(yEnd - yStart);
    s->mEdgeX[left] = static_cast<int32_t>(xl0 + n * dl);
    s->mEdgeX[right] = static_cast<int32_t>(xr0 + n * dr);
    return yEnd;
  }
  unsigned left, right;
  uint32_t xl0, xl, xr0, xr, dl, dr;
};

// A plane's value at a span start (ox, oy from the plane origin), in
// wrapping 32-bit arithmetic.
inline uint32_t PB_PlaneAt(int32_t origin, int32_t ddx, int32_t ddy, uint32_t ox, uint32_t oy) {
  return static_cast<uint32_t>(origin) + ox * static_cast<uint32_t>(ddx) + oy * static_cast<uint32_t>(ddy);
}

template <class Traits, class Scanner, uint32_t Mask>
struct TPB_EdgeScanner {
  // The same instance in the form the scanner base stores.
  static int ProcBase(CPB_Scanner* s, unsigned edgeA, unsigned edgeB, int yStart, int yEnd) {
    return Proc(static_cast<Scanner*>(s), edgeA, edgeB, yStart, yEnd);
  }
  static int Proc(Scanner* s, unsigned edgeA, unsigned edgeB, int yStart, int yEnd) {
    if constexpr ((Mask & (kPB_StageTexture | kPB_StageEnvironment)) != 0)
      return Textured(s, edgeA, edgeB, yStart, yEnd);
    typedef typename Traits::Word Word;
    constexpr bool kZTest = (Mask & kPB_StageZTest) != 0;
    constexpr bool kZWrite = (Mask & kPB_StageZWrite) != 0;
    constexpr bool kZ = kZTest || kZWrite;
    constexpr bool kColor = (Mask & kPB_StageGouraud) != 0;
    constexpr bool kBlend = (Mask & kPB_StageBlend) != 0;
    constexpr bool k16 = sizeof(Word) == 2;

    if (yEnd <= yStart) return yEnd;
    PB_EdgePair edges(s, edgeA, edgeB);
    const uint32_t alpha = static_cast<uint32_t>(s->mAlpha);
    const uint32_t dz = static_cast<uint32_t>(s->mDZDX);
    const uint32_t dR = static_cast<uint32_t>(s->mChannelDX[0]), dG = static_cast<uint32_t>(s->mChannelDX[1]),
                   dB = static_cast<uint32_t>(s->mChannelDX[2]);

    for (int y = yStart; y < yEnd; ++y, edges.Next()) {
      int xs, xe;
      if (!edges.Span(s, xs, xe)) continue;
      const uint32_t ox = static_cast<uint32_t>(xs - s->mOriginX), oy = static_cast<uint32_t>(y - s->mOriginY);
      auto plane = [ox, oy](int32_t origin, int32_t ddx, int32_t ddy) { return PB_PlaneAt(origin, ddx, ddy, ox, oy); };
      uint32_t z, r = 0, g = 0, b = 0;
      int32_t* zrow;
      SpanDepth(s, y, ox, oy, z, zrow);
      if constexpr (kColor) {
        r = plane(s->mChannelOrigin[0], s->mChannelDX[0], s->mChannelDY[0]);
        g = plane(s->mChannelOrigin[1], s->mChannelDX[1], s->mChannelDY[1]);
        b = plane(s->mChannelOrigin[2], s->mChannelDX[2], s->mChannelDY[2]);
      }
      Word* row = reinterpret_cast<Word*>(s->mBucket.mRow0 + static_cast<intptr_t>(y) * s->mBucket.mRowStep);
      for (int x = xs; x < xe; ++x) {
        const unsigned di = static_cast<unsigned>((y & 3) * 4 + (x & 3));
        if (PixelPasses(zrow, x, z, alpha, di)) {
          if constexpr (kColor) {
            if (!kBlend || alpha != 0) {
              if constexpr (k16) {
                const uint16_t c = PB_GouraudPixel16(r, g, b, gDitherMatrix[di]);
                if (kBlend && alpha < 255)
                  row[x] = PB_Blend16(row[x], c, alpha, static_cast<uint32_t>(gPB_QDitherMatrix[di]));
                else
                  row[x] = c;
              } else {
                const uint32_t c = PB_GouraudPixel32(r, g, b);
                row[x] = kBlend && alpha < 255 ? PB_Blend32(row[x], c, alpha) : c;
              }
            }
          }
        }
        if constexpr (kZ) z += dz;
        if constexpr (kColor) {
          r += dR;
          g += dG;
          b += dB;
        }
      }
    }
    return edges.Finish(s, yStart, yEnd);
  }

  // The texture and environment stages (defined in CPB_TextureSpans.h).
  static int Textured(Scanner* s, unsigned edgeA, unsigned edgeB, int yStart, int yEnd);

  // The depth plane at the span start of row y and the row's z-buffer line;
  // both stay zero without a z stage.
  static void SpanDepth(Scanner* s, int y, uint32_t ox, uint32_t oy, uint32_t& z, int32_t*& zrow) {
    constexpr bool kZ = (Mask & (kPB_StageZTest | kPB_StageZWrite)) != 0;
    z = 0;
    zrow = nullptr;
    if constexpr (kZ) {
      z = PB_PlaneAt(s->mZOrigin, s->mDZDX, s->mDZDY, ox, oy) + static_cast<uint32_t>(s->mZOffset);
      zrow = s->mZBuffer + static_cast<intptr_t>(y) * s->mBucket.mWidth;
    }
  }

  // Whether pixel x passes the depth test and the alpha dither (di its place
  // in the dither matrix); a pixel that passes has its depth written.
  static bool PixelPasses(int32_t* zrow, int x, uint32_t z, uint32_t alpha, unsigned di) {
    constexpr bool kZTest = (Mask & kPB_StageZTest) != 0;
    constexpr bool kZWrite = (Mask & kPB_StageZWrite) != 0;
    constexpr bool kDither = (Mask & kPB_StageDither) != 0;
    bool draw = true;
    if constexpr (kZTest) draw = !(zrow[x] > static_cast<int32_t>(z));
    if constexpr (kDither) draw = draw && gDitherMatrix[di] < alpha * 4096u;
    if constexpr (kZWrite) {
      if (draw) zrow[x] = static_cast<int32_t>(z);
    }
    return draw;
  }
};

// Maps the scanner's mode word, z buffer and alpha to an instance of base
// mask Base: colour modes {2, 6, 10, 14} x {opaque, blend, dither}, and the
// z-only instances for modes 8 and 12.
template <class Traits, class Scanner, uint32_t Base>
struct TPB_ScanFactory {
  typedef int (*Proc)(Scanner*, unsigned, unsigned, int, int);

  // Row: 0 opaque, 1 blend, 2 dither; column: z stages 0, 4, 8, 12 as
  // written into the mask.
  static constexpr uint32_t MaskOf(unsigned row, unsigned zstages) {
    return Base | (row == 1 ? 0x20u : row == 2 ? 0x40u : 0u) | zstages;
  }
  template <std::size_t... I>
  static const Proc* Table(std::index_sequence<I...>) {
    static const Proc table[] = {&TPB_EdgeScanner<Traits, Scanner, MaskOf(I / 4, (I % 4) * 4)>::Proc...};
    return table;
  }

  static Proc Select(Scanner* s) { return Choose<Proc>(s, Table(std::make_index_sequence<12>())); }

  // The same choice in the form the scanner base stores.
  static PB_ScanProc SelectScanProc(Scanner* s) {
    return Choose<PB_ScanProc>(s, BaseTable(std::make_index_sequence<12>()));
  }

 private:
  template <std::size_t... I>
  static const PB_ScanProc* BaseTable(std::index_sequence<I...>) {
    static const PB_ScanProc table[] = {&TPB_EdgeScanner<Traits, Scanner, MaskOf(I / 4, (I % 4) * 4)>::ProcBase...};
    return table;
  }

  template <class P>
  static P Choose(Scanner* s, const P* table) {
    uint32_t m = s->mMode;
    if (!s->mZBuffer) m &= ~(kPB_DrawZRead | kPB_DrawZWrite);
    const bool translucent = (m & kPB_DrawColor) != 0 && static_cast<uint32_t>(s->mAlpha) <= 255u;
    const uint32_t n = m & ~kPB_DrawAlphaDither;
    const uint32_t zstages =
        ((n & kPB_DrawZRead) ? kPB_StageZTest : 0u) | ((n & kPB_DrawZWrite) ? kPB_StageZWrite : 0u);
    if (n == 2 || n == 6 || n == 10 || n == 14) {
      const unsigned row = translucent ? ((m & kPB_DrawAlphaDither) ? 2u : 1u) : 0u;
      return table[row * 4 + zstages / 4];
    }
    if constexpr (std::is_same<P, Proc>::value) {
      if (n == 8) return &TPB_EdgeScanner<Traits, Scanner, kPB_StageZWrite>::Proc;
      if (n == 12) return &TPB_EdgeScanner<Traits, Scanner, kPB_StageZWrite | kPB_StageZTest>::Proc;
      return &LocalScanTwoEdgesNULL<Scanner>;
    } else {
      if (n == 8) return &TPB_EdgeScanner<Traits, Scanner, kPB_StageZWrite>::ProcBase;
      if (n == 12) return &TPB_EdgeScanner<Traits, Scanner, kPB_StageZWrite | kPB_StageZTest>::ProcBase;
      return &LocalScanTwoEdgesNULL<CPB_Scanner>;
    }
  }
};
