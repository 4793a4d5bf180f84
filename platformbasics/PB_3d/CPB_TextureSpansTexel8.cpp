// 8-bit coverage texels: the colour word over the blend source.

#include "CPB_TextureSpanFamilies.h"

bool PB_FindTexel8Span(const CPB_EnvSlot& slot, PB_ScanProc& out) { return pb_spans::FindInList<kPB_Texel8SpanFamilies>(slot, out); }
