#pragma once

// The instances of the textured and environment-mapped span families: each
// family (traits x base mask) is expanded by the compiler over its
// switchable bits (blend, dither, z test, z write), and a scanner's chosen
// slot is looked up among them. The families are spread over several
// source files so that they compile side by side.

#include <cstddef>
#include <utility>

#include "CPB_ScannerTexture.h"
#include "CPB_TextureSpans.h"

// One family: texel traits (as the scanners' slots name them), the 32-bit
// base mask and the bits its members may add to it. The 16-bit twin of each
// family is base | 0x80000080 with the same switchable bits.
struct PB_SpanFamily {
  uint8_t traits;
  uint32_t base;
  uint32_t switchable;
};

namespace pb_spans {

constexpr uint8_t P = CPB_EnvSlot::kPlain, B = CPB_EnvSlot::kBilerp, A = CPB_EnvSlot::kBilerpA,
                  C = CPB_EnvSlot::kClampBilerp, T8 = CPB_EnvSlot::kTexel8;
constexpr uint32_t kZ = kPB_StageZTest | kPB_StageZWrite;
// Members that blend by the constant alpha or draw through the screen door.
constexpr uint32_t kAll = kZ | kPB_StageBlend | kPB_StageDither;
// Members whose base already blends (by a texel or environment weight).
constexpr uint32_t kDoor = kZ | kPB_StageDither;

template <uint8_t T>
struct TraitsOf;
template <>
struct TraitsOf<CPB_EnvSlot::kPlain> {
  typedef C_Pixel32Texel32Env32 T32;
  typedef C_Pixel16Texel32Env16 T16;
  typedef CPB_ScannerGouraud S;
};
template <>
struct TraitsOf<CPB_EnvSlot::kBilerp> {
  typedef C_Pixel32Texel32Env32Bilerp T32;
  typedef C_Pixel16Texel32Env16Bilerp T16;
  typedef CPB_ScannerGouraud S;
};
template <>
struct TraitsOf<CPB_EnvSlot::kBilerpA> {
  typedef C_Pixel32Texel32Env32BilerpA T32;
  typedef C_Pixel16Texel32Env16BilerpA T16;
  typedef CPB_ScannerGouraud S;
};
template <>
struct TraitsOf<CPB_EnvSlot::kClampBilerp> {
  typedef C_Pixel32Texel32Env32ClampBilerp T32;
  typedef C_Pixel16Texel32Env16ClampBilerp T16;
  typedef CPB_ScannerGouraud S;
};
// The 8-bit spans read the texture scanner's colour word and blend source.
template <>
struct TraitsOf<CPB_EnvSlot::kTexel8> {
  typedef C_Pixel32Texel8Env32 T32;
  typedef C_Pixel16Texel8Env16 T16;
  typedef CPB_ScannerTexture S;
};

template <uint8_t T, uint32_t Base>
struct Family {
  typedef typename TraitsOf<T>::S S;
  // Index: bit 0 blend, bit 1 dither, bits 2-3 the z stages / 4.
  static constexpr uint32_t MaskOf(uint32_t base, std::size_t i) {
    return base | ((i & 1) ? kPB_StageBlend : 0u) | ((i & 2) ? kPB_StageDither : 0u) | static_cast<uint32_t>((i >> 2) * 4);
  }
  template <class Tr, uint32_t M, std::size_t... I>
  static const PB_ScanProc* Table(std::index_sequence<I...>) {
    static const PB_ScanProc table[] = {&TPB_EdgeScanner<Tr, S, MaskOf(M, I)>::ProcBase...};
    return table;
  }
  static bool Find(const CPB_EnvSlot& slot, PB_ScanProc& out) {
    if (slot.traits != T) return false;
    const uint32_t rest = slot.mask & ~kAll;
    const std::size_t i = ((slot.mask & kPB_StageBlend) ? 1u : 0u) | ((slot.mask & kPB_StageDither) ? 2u : 0u) |
                          (((slot.mask & kZ) / 4) << 2);
    if (rest == (Base & ~kAll)) {
      out = Table<typename TraitsOf<T>::T32, Base>(std::make_index_sequence<16>())[i];
      return true;
    }
    if (rest == ((Base | kPB_Stage16) & ~kAll)) {
      out = Table<typename TraitsOf<T>::T16, Base | kPB_Stage16>(std::make_index_sequence<16>())[i];
      return true;
    }
    return false;
  }
};

// Expands a constexpr family list into its lookups.
template <const auto& List, std::size_t... I>
bool FindInList(const CPB_EnvSlot& slot, PB_ScanProc& out, std::index_sequence<I...>) {
  return (Family<List[I].traits, List[I].base>::Find(slot, out) || ...);
}
template <const auto& List>
bool FindInList(const CPB_EnvSlot& slot, PB_ScanProc& out) {
  return FindInList<List>(slot, out, std::make_index_sequence<sizeof(List) / sizeof(List[0])>());
}

}  // namespace pb_spans

// The family lists, one per group of source files.
inline constexpr PB_SpanFamily kPB_RGBSpanFamilies[] = {
    {pb_spans::P, 0x16d01, pb_spans::kAll},    {pb_spans::P, 0x1ed01, pb_spans::kAll},
    {pb_spans::B, 0x16d01, pb_spans::kAll},    {pb_spans::B, 0x1ed01, pb_spans::kAll},
    {pb_spans::C, 0x16d01, pb_spans::kAll},    {pb_spans::C, 0x1ed01, pb_spans::kAll},
    {pb_spans::A, 0x216d21, pb_spans::kDoor},  {pb_spans::A, 0x21ed21, pb_spans::kDoor}};
inline constexpr PB_SpanFamily kPB_TextureSpanFamilies[] = {
    {pb_spans::P, 0x11d00, pb_spans::kAll},    {pb_spans::P, 0x19d00, pb_spans::kAll},
    {pb_spans::B, 0x11d00, pb_spans::kAll},    {pb_spans::B, 0x19d00, pb_spans::kAll},
    {pb_spans::C, 0x11d00, pb_spans::kAll},    {pb_spans::C, 0x19d00, pb_spans::kAll},
    {pb_spans::P, 0x211d20, pb_spans::kDoor},  {pb_spans::P, 0x219d20, pb_spans::kDoor},
    {pb_spans::A, 0x211d20, pb_spans::kDoor},  {pb_spans::A, 0x219d20, pb_spans::kDoor}};
inline constexpr PB_SpanFamily kPB_Texel8SpanFamilies[] = {{pb_spans::T8, 0x191f20, pb_spans::kDoor},
                                                           {pb_spans::T8, 0x199f20, pb_spans::kDoor}};
inline constexpr PB_SpanFamily kPB_EnvSpanFamilies[] = {
    {pb_spans::P, 0x414001, pb_spans::kAll}, {pb_spans::B, 0x414001, pb_spans::kAll},
    {pb_spans::P, 0x414d01, pb_spans::kAll}, {pb_spans::P, 0x41cd01, pb_spans::kAll},
    {pb_spans::B, 0x414d01, pb_spans::kAll}, {pb_spans::B, 0x41cd01, pb_spans::kAll},
    {pb_spans::P, 0x434d01, pb_spans::kAll}, {pb_spans::P, 0x43cd01, pb_spans::kAll},
    {pb_spans::B, 0x474d01, pb_spans::kAll}, {pb_spans::B, 0x47cd01, pb_spans::kAll}};
inline constexpr PB_SpanFamily kPB_EnvAlphaSpanFamilies[] = {
    {pb_spans::P, 0x614021, pb_spans::kDoor},  {pb_spans::P, 0x614d21, pb_spans::kDoor},
    {pb_spans::P, 0x61cd21, pb_spans::kDoor},  {pb_spans::A, 0x614021, pb_spans::kDoor},
    {pb_spans::A, 0x614d21, pb_spans::kDoor},  {pb_spans::A, 0x61cd21, pb_spans::kDoor},
    {pb_spans::P, 0x1414021, pb_spans::kDoor}, {pb_spans::P, 0x1414d21, pb_spans::kDoor},
    {pb_spans::P, 0x141cd21, pb_spans::kDoor}, {pb_spans::A, 0x1414021, pb_spans::kDoor},
    {pb_spans::A, 0x1414d21, pb_spans::kDoor}, {pb_spans::A, 0x141cd21, pb_spans::kDoor}};

// The lookups of the groups of families.
bool PB_FindRGBSpan(const CPB_EnvSlot& slot, PB_ScanProc& out);
bool PB_FindTextureSpan(const CPB_EnvSlot& slot, PB_ScanProc& out);
bool PB_FindTexel8Span(const CPB_EnvSlot& slot, PB_ScanProc& out);
bool PB_FindEnvSpan(const CPB_EnvSlot& slot, PB_ScanProc& out);
bool PB_FindEnvAlphaSpan(const CPB_EnvSlot& slot, PB_ScanProc& out);
