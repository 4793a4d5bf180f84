// Environment map over the surface colour or a texture, optionally bumped.

#include "CPB_TextureSpanFamilies.h"

using namespace pb_spans;

bool PB_FindEnvSpan(const CPB_EnvSlot& slot, PB_ScanProc& out) {
  return FindIn<F<P, 0x414001>, F<B, 0x414001>, F<P, 0x414d01>, F<P, 0x41cd01>, F<B, 0x414d01>, F<B, 0x41cd01>, F<P, 0x434d01>, F<P, 0x43cd01>, F<B, 0x474d01>, F<B, 0x47cd01>>(slot, out);
}
