#pragma once

#include <cstdint>

// Display, printing and document switches of the scene engine that no other
// unit owns. They are process-wide; the scene SDK saves and restores them
// when it switches between universes.

// The render display settings: which map kinds textures are used for and
// whether the chosen renderer is the scanline engine. All zero when new.
struct DEHidLineResolver {
  unsigned char fUseTextures = 0;
  unsigned char fUseBumps = 0;
  unsigned char fScanlineRenderer = 0;
  unsigned char fEngineTextures = 0;
  // The render settings' "castShadows": whether depth maps are made before
  // a render the scanline engine's own options do not decide.
  unsigned char fCastShadows = 0;
};

// gHidLineResolver (a DEHidLineResolver) is declared with the cameras;
// gDepthCue and gGroundShadows with the lights.
extern void* gSreeShell;
extern void* gLockOffscreen;
extern int32_t gDrawingOffscreen;
extern int32_t gAlwaysChiclet;
// Defined with the actors' bending.
extern bool gBendParts;
extern int32_t gDynamicsOn;
extern int64_t gCurMode;
extern int64_t gCurMovement;
extern unsigned char gPrinting;
extern int32_t gPrinterXres;
extern int32_t gPrinterYres;
extern unsigned char gHiRezPrinting;
// gQuaternionOn, gForegroundColor and gShadowColor are declared with the
// doc block. The background colour: red, green, blue of 16 bits each.
extern uint16_t gBackgroundColor[3];
// The folder and the full path of the scene file being read.
extern char gDrvFilePath[1024];
extern char gDrvFileFullPathName[1024];
// Size of the background picture.
extern double gBgHRes;
extern double gBgVRes;
extern int32_t gPuttingToClip;
extern unsigned char gUseInky;
extern unsigned char gHiliteActor;
// Set for scenes opened on behalf of a program that wants image gamma
// adjusted on reading.
extern bool gAdjustGammaForVue;
// Start frames of the last acquire and export.
extern int16_t acquire_start;
extern int16_t export_start;
