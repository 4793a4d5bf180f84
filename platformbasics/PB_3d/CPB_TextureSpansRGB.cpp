// Texture modulated by the lit colour.

#include "CPB_TextureSpanFamilies.h"

using namespace pb_spans;

bool PB_FindRGBSpan(const CPB_EnvSlot& slot, PB_ScanProc& out) {
  return FindIn<F<P, 0x16d01>, F<P, 0x1ed01>, F<B, 0x16d01>, F<B, 0x1ed01>, F<C, 0x16d01>, F<C, 0x1ed01>, F<A, 0x216d21>, F<A, 0x21ed21>>(slot, out);
}
