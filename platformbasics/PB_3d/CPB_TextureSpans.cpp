#include "CPB_TextureSpanFamilies.h"

PB_ScanProc PB_TextureSpanProc(const CPB_EnvSlot& slot) {
  typedef CPB_ScannerGouraud S;
  if (slot.mask == 0) return &CPB_Scanner::ScanTwoEdgesNULL;
  if (slot.mask == kPB_StageZWrite) return &TPB_EdgeScanner<C_Pixel32Texel32Env32, S, kPB_StageZWrite>::ProcBase;
  if (slot.mask == (kPB_StageZWrite | kPB_StageZTest))
    return &TPB_EdgeScanner<C_Pixel32Texel32Env32, S, kPB_StageZWrite | kPB_StageZTest>::ProcBase;
  PB_ScanProc out = &CPB_Scanner::ScanTwoEdgesNULL;
  if (PB_FindRGBSpan(slot, out) || PB_FindTextureSpan(slot, out) || PB_FindEnvSpan(slot, out) ||
      PB_FindEnvAlphaSpan(slot, out))
    return out;
  return &CPB_Scanner::ScanTwoEdgesNULL;
}
