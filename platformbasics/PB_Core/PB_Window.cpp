#include "PB_Window.h"

namespace {

// Process-wide, set by the host at start-up on the main thread.
PB_DPIScaleProcPtr sDPIBackingScaleProc = nullptr;

}  // namespace

void PB_SetDPIBackingScaleProc(PB_DPIScaleProcPtr proc) { sDPIBackingScaleProc = proc; }

PB_DPIScaleProcPtr PB_DPIBackingScaleProc() { return sDPIBackingScaleProc; }

float PB_GetDPIBackingScale(void* context) {
  return sDPIBackingScaleProc ? sDPIBackingScaleProc(context) : 1.0f;
}
