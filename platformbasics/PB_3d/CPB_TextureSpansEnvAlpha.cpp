// Environment map weighted by texel or environment alpha.

#include "CPB_TextureSpanFamilies.h"

using namespace pb_spans;

bool PB_FindEnvAlphaSpan(const CPB_EnvSlot& slot, PB_ScanProc& out) {
  return FindIn<F<P, 0x614021>, F<P, 0x614d21>, F<P, 0x61cd21>, F<A, 0x614021>, F<A, 0x614d21>, F<A, 0x61cd21>, F<P, 0x1414021>, F<P, 0x1414d21>, F<P, 0x141cd21>, F<A, 0x1414021>, F<A, 0x1414d21>, F<A, 0x141cd21>>(slot, out);
}
