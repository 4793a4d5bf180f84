// Environment map over the surface colour or a texture, optionally bumped.

#include "CPB_TextureSpanFamilies.h"

bool PB_FindEnvSpan(const CPB_EnvSlot& slot, PB_ScanProc& out) { return pb_spans::FindInList<kPB_EnvSpanFamilies>(slot, out); }
