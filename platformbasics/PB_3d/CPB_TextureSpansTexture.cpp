// Texture alone.

#include "CPB_TextureSpanFamilies.h"

using namespace pb_spans;

bool PB_FindTextureSpan(const CPB_EnvSlot& slot, PB_ScanProc& out) {
  return FindIn<F<P, 0x11d00>, F<P, 0x19d00>, F<B, 0x11d00>, F<B, 0x19d00>, F<C, 0x11d00>, F<C, 0x19d00>, F<P, 0x211d20>, F<P, 0x219d20>, F<A, 0x211d20>, F<A, 0x219d20>>(slot, out);
}
