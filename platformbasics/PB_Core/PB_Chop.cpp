#include "PB_Chop.h"

#include <cstring>

#include "CPB_PixelBucket.h"
#include "CPB_PixelFX.h"

const char PB_Chop::ksChopNames[PB_Chop::kCount][PB_Chop::kNameLength] = {
    "None", "Multiply", "Screen", "ProcBlend", "And",       "NotAnd",   "Or",        "NotOr",     "Xor",  "NotXor",
    "Desat", "Invert",  "InvertColor", "InvertAlpha", "Add", "Subtract", "AlphaOnly", "ColorOnly", "Grey", "GreyToAlpha"};

unsigned int PB_Chop::PB_ChopNameToChopId(const char* name) {
  if (!name) return 0;
  for (unsigned int i = 0; i < kCount; ++i)
    if (std::strncmp(name, ksChopNames[i], kNameLength) == 0 && std::strlen(name) < kNameLength) return i;
  return 0;
}

PB_ChopProc PB_Chop::PB_ChopIDToProc(unsigned int id, unsigned int depth) {
  const int column = depth == 32 ? 0 : (depth == 16 ? 1 : 2);
  switch (id) {
    case 1: {
      const PB_ChopProc p[3] = {PB2d_ChopMultiply, PB2d_ChopMultiply16, PBX_ChopScreen};
      return p[column];
    }
    case 2:
      return PBX_ChopScreen;
    case 3: {
      const PB_ChopProc p[3] = {PB2d_ChopProcBlend, PB2d_ChopProcBlend16, PBX_ChopScreen};
      return p[column];
    }
    case 10: {
      const PB_ChopProc p[3] = {PB2d_ChopDesat, PB2d_ChopDesat16, PBX_ChopScreen};
      return p[column];
    }
    case 11:
      return PBX_ChopInvert;
    case 12:
      return PBX_ChopInvertColor;
    case 13:
      return PBX_ChopInvertAlpha;
    case 14:
      return PBX_ChopAdd;
    case 15:
      return PBX_ChopSubtract;
    case 16:
      return PBX_ChopAlphaOnly;
    case 17:
      return PBX_ChopColorOnly;
    case 18:
      return PBX_ChopGrey;
    case 19:
      return PB2d_ChopGreyToAlpha;
    default:
      return nullptr;
  }
}

PB_ChopProc PB_ChopIDToProc(unsigned int id, unsigned int depth) { return PB_Chop::PB_ChopIDToProc(id, depth); }

namespace {

struct Fields16 {
  unsigned int r, g, b;
};

// The three fields of a 16-bit pixel as 5-bit values, read through the
// current layout (the top five bits of each field).
Fields16 Read16(unsigned int p) {
  const auto field = [p](int32_t mask, int32_t shift) {
    const unsigned int v = p & static_cast<unsigned int>(mask);
    return shift >= 0 ? (v >> shift) & 31u : (v << -shift) & 31u;
  };
  return Fields16{field(_grmask16, _grshift16), field(_ggmask16, _ggshift16), field(_gbmask16, _gbshift16)};
}

inline unsigned int Channel(unsigned int p, int shift) { return (p >> shift) & 0xffu; }

}  // namespace

unsigned int PB2d_ChopMultiply(unsigned int s, unsigned int d) {
  unsigned int out = 0;
  for (int sh = 0; sh < 32; sh += 8) out |= ((Channel(s, sh) * Channel(d, sh)) >> 8) << sh;
  return out;
}

unsigned int PB2d_ChopMultiply16(unsigned int s, unsigned int d) {
  const Fields16 a = Read16(s), b = Read16(d);
  return (((a.r * b.r) >> 5) << 10) | (((a.g * b.g) >> 5) << 5) | ((a.b * b.b) >> 5);
}

unsigned int PB2d_ChopGreyToAlpha(unsigned int s, unsigned int d) {
  const unsigned int grey = (78 * Channel(s, 16) + 153 * Channel(s, 8) + 25 * Channel(s, 0)) >> 8;
  return (grey << 24) | (d & 0xffffffu);
}

unsigned int PB2d_ChopProcBlend(unsigned int s, unsigned int d) {
  unsigned int out = s & 0xff000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    const unsigned int x = Channel(d, sh), sv = Channel(s, sh);
    const unsigned int t = sv + (sv >> 7);
    const unsigned int c = x >= 128 ? 255 - x : x;
    out |= (((x - c) + ((c * t) >> 7)) & 0xffu) << sh;
  }
  return out;
}

unsigned int PB2d_ChopProcBlend16(unsigned int s, unsigned int d) {
  unsigned int out = 0;
  for (int sh = 0; sh <= 10; sh += 5) {
    const unsigned int x = (d >> sh) & 31u, sv = (s >> sh) & 31u;
    const unsigned int t = sv + (sv >> 4);
    const unsigned int c = x >= 16 ? 31 - x : x;
    out |= (((x - c) + ((c * t) >> 4)) & 31u) << sh;
  }
  return out;
}

unsigned int PB2d_ChopDesat(unsigned int s, unsigned int d) {
  const unsigned int w = Channel(d, 24) + Channel(d, 0) + 2 * Channel(d, 16);
  const unsigned int k = (w >> 3) + (w >> 4) + 32;
  const unsigned int X = (d & 0xfc000000u) + (k << 16) + (k << 8) + k;
  return ((s >> 2) & 0x3f3f3f3fu) + ((s >> 1) & 0x7f7f7f7fu) + ((X >> 2) & 0x3f3f3f3fu);
}

unsigned int PB2d_ChopDesat16(unsigned int s, unsigned int d) {
  const Fields16 f = Read16(s);
  const unsigned int w = 8 * f.b + 16 * f.r;
  const unsigned int k = (w >> 3) + (w >> 4) + 32;
  const unsigned int grey = ((k >> 3) << 10) | ((k >> 3) << 5) | ((k >> 3) & 0x1eu);
  const unsigned int h = static_cast<unsigned int>(_ghmask16) & 0xffffu;
  return ((grey & h) >> 1) + ((d & h) >> 1);
}
