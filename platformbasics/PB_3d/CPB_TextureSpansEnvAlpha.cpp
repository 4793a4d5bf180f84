// Environment map weighted by texel or environment alpha.

#include "CPB_TextureSpanFamilies.h"

bool PB_FindEnvAlphaSpan(const CPB_EnvSlot& slot, PB_ScanProc& out) { return pb_spans::FindInList<kPB_EnvAlphaSpanFamilies>(slot, out); }
