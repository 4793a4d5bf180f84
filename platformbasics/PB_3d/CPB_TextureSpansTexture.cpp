// Texture alone.

#include "CPB_TextureSpanFamilies.h"

// Searches kPB_TextureSpanFamilies for slot and passes FindInList's result straight back.
bool PB_FindTextureSpan(const CPB_EnvSlot& slot, PB_ScanProc& out) { return pb_spans::FindInList<kPB_TextureSpanFamilies>(slot, out); }
