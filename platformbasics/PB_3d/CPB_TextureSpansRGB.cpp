// Texture modulated by the lit colour.

#include "CPB_TextureSpanFamilies.h"

bool PB_FindRGBSpan(const CPB_EnvSlot& slot, PB_ScanProc& out) { return pb_spans::FindInList<kPB_RGBSpanFamilies>(slot, out); }
