#pragma once

// The instances of the textured and environment-mapped span families: each
// family (traits x base mask) is expanded by the compiler over its
// switchable bits (blend, dither, z test, z write), and a scanner's chosen
// slot is looked up among them. The families are spread over several
// source files so that they compile side by side.

#include <utility>

#include "CPB_ScannerTexture.h"
#include "CPB_TextureSpans.h"

namespace pb_spans {

typedef CPB_ScannerGouraud S;

template <class Tr32, class Tr16, uint8_t SlotTraits, uint32_t Base>
struct Family {
  // Index: bit 0 blend, bit 1 dither, bits 2-3 the z stages / 4.
  static constexpr uint32_t MaskOf(uint32_t base, std::size_t i) {
    return base | ((i & 1) ? kPB_StageBlend : 0u) | ((i & 2) ? kPB_StageDither : 0u) | static_cast<uint32_t>((i >> 2) * 4);
  }
  template <class Tr, uint32_t B, std::size_t... I>
  static const PB_ScanProc* Table(std::index_sequence<I...>) {
    static const PB_ScanProc table[] = {&TPB_EdgeScanner<Tr, S, MaskOf(B, I)>::ProcBase...};
    return table;
  }
  static bool Find(const CPB_EnvSlot& slot, PB_ScanProc& out) {
    if (slot.traits != SlotTraits) return false;
    const uint32_t sw = kPB_StageBlend | kPB_StageDither | kPB_StageZTest | kPB_StageZWrite;
    const uint32_t rest = slot.mask & ~sw;
    const std::size_t i = ((slot.mask & kPB_StageBlend) ? 1u : 0u) | ((slot.mask & kPB_StageDither) ? 2u : 0u) |
                          (((slot.mask & (kPB_StageZTest | kPB_StageZWrite)) / 4) << 2);
    if (rest == (Base & ~sw)) {
      out = Table<Tr32, Base>(std::make_index_sequence<16>())[i];
      return true;
    }
    if (rest == ((Base | kPB_Stage16) & ~sw)) {
      out = Table<Tr16, Base | kPB_Stage16>(std::make_index_sequence<16>())[i];
      return true;
    }
    return false;
  }
};

constexpr uint8_t P = CPB_EnvSlot::kPlain, B = CPB_EnvSlot::kBilerp, A = CPB_EnvSlot::kBilerpA,
                  C = CPB_EnvSlot::kClampBilerp;

template <uint8_t T>
struct TraitsOf;
template <>
struct TraitsOf<CPB_EnvSlot::kPlain> {
  typedef C_Pixel32Texel32Env32 T32;
  typedef C_Pixel16Texel32Env16 T16;
};
template <>
struct TraitsOf<CPB_EnvSlot::kBilerp> {
  typedef C_Pixel32Texel32Env32Bilerp T32;
  typedef C_Pixel16Texel32Env16Bilerp T16;
};
template <>
struct TraitsOf<CPB_EnvSlot::kBilerpA> {
  typedef C_Pixel32Texel32Env32BilerpA T32;
  typedef C_Pixel16Texel32Env16BilerpA T16;
};
template <>
struct TraitsOf<CPB_EnvSlot::kClampBilerp> {
  typedef C_Pixel32Texel32Env32ClampBilerp T32;
  typedef C_Pixel16Texel32Env16ClampBilerp T16;
};

template <uint8_t T, uint32_t Base>
using F = Family<typename TraitsOf<T>::T32, typename TraitsOf<T>::T16, T, Base>;

template <class... Fams>
bool FindIn(const CPB_EnvSlot& slot, PB_ScanProc& out) {
  return (Fams::Find(slot, out) || ...);
}

}  // namespace pb_spans

// The lookups of the four groups of families.
bool PB_FindRGBSpan(const CPB_EnvSlot& slot, PB_ScanProc& out);
bool PB_FindTextureSpan(const CPB_EnvSlot& slot, PB_ScanProc& out);
bool PB_FindEnvSpan(const CPB_EnvSlot& slot, PB_ScanProc& out);
bool PB_FindEnvAlphaSpan(const CPB_EnvSlot& slot, PB_ScanProc& out);
