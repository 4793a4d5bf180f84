#pragma once

// Display scale of high-resolution screens. The host installs a procedure
// that answers the scale for a drawing context; without one the scale is 1.
typedef float (*PB_DPIScaleProcPtr)(void* context);

// Stores the procedure (null allowed).
void PB_SetDPIBackingScaleProc(PB_DPIScaleProcPtr proc);
PB_DPIScaleProcPtr PB_DPIBackingScaleProc();
// Backing pixels per drawing unit for `context`; 1.0 without a procedure.
float PB_GetDPIBackingScale(void* context);
