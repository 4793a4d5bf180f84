/*
 * Maps a slot's stage mask and texel traits to the span procedure instantiated for them.
 * Depth-only masks are resolved here by template, other non-zero masks go through the family
 * lookups in turn, and a slot that nothing matches gets the null scanner, so the caller receives a
 * procedure in every case.
 */
#include "CPB_TextureSpanFamilies.h"

namespace {

// The two depth-only procedures of every texel traits (the 16-bit twins
// behave the same and are not told apart by a slot).
template <uint8_t T>
PB_ScanProc DepthOnly(uint32_t mask) {
  typedef typename pb_spans::TraitsOf<T>::T32 Tr;
  typedef typename pb_spans::TraitsOf<T>::S S;
  return mask == kPB_StageZWrite ? &TPB_EdgeScanner<Tr, S, kPB_StageZWrite>::ProcBase
                                 : &TPB_EdgeScanner<Tr, S, kPB_StageZWrite | kPB_StageZTest>::ProcBase;
}

}  // namespace

PB_ScanProc PB_TextureSpanProc(const CPB_EnvSlot& slot) {
  using namespace pb_spans;
  if (slot.mask == 0) return &CPB_Scanner::ScanTwoEdgesNULL;
  if (slot.mask == kPB_StageZWrite || slot.mask == (kPB_StageZWrite | kPB_StageZTest)) {
    switch (slot.traits) {
      case B: return DepthOnly<B>(slot.mask);
      case A: return DepthOnly<A>(slot.mask);
      case C: return DepthOnly<C>(slot.mask);
      case T8: return DepthOnly<T8>(slot.mask);
      // Traits without a case of their own share the plain instance.
      default: return DepthOnly<P>(slot.mask);
    }
  }
  PB_ScanProc out = &CPB_Scanner::ScanTwoEdgesNULL;
  // The chain stops at the first lookup that reports a match.
  if (PB_FindRGBSpan(slot, out) || PB_FindTextureSpan(slot, out) || PB_FindTexel8Span(slot, out) ||
      PB_FindEnvSpan(slot, out) || PB_FindEnvAlphaSpan(slot, out))
    return out;
  return &CPB_Scanner::ScanTwoEdgesNULL;
}
