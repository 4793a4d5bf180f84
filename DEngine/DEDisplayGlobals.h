#pragma once

#include <cstdint>

// Display, printing and document switches of the scene engine that no other
// unit owns. They are process-wide; the scene SDK saves and restores them
// when it switches between universes.

// The render display settings: which map kinds textures are used for,
// whether the chosen renderer is the scanline engine and whether lights
// take their shadows from the host's own depth maps. All zero when new.
struct DEHidLineResolver {
  unsigned char fUseTextures = 0;
  unsigned char fUseBumps = 0;
  unsigned char fScanlineRenderer = 0;
  unsigned char fEngineTextures = 0;
  unsigned char fHostShadows = 0;
  // Set when the hidden-line renderer takes world-space points: the actors
  // then hand over their world positions (not camera space) for normals,
  // and always supply bump spaces unless the scanline engine renders.
  unsigned char fWorldSpace = 0;
  // A hidden-line render is being made (the front end then sets up a
  // minimal render world), and whether it goes to a window of its own at
  // the output resolution rather than to the view.
  unsigned char fActive = 0;
  unsigned char fToNewWindow = 0;
  // What a render is made over: 0 black, 1 the background colour, 2 the
  // background picture (or movie), 3 the background shader.
  int32_t fRenderOnMode = 1;
  void SetRenderOnBlack() { fRenderOnMode = 0; }
  void SetRenderOnBGColor() { fRenderOnMode = 1; }
  void SetRenderOnBGPict() { fRenderOnMode = 2; }
  void SetRenderOnBGShader() { fRenderOnMode = 3; }

  // Shading of the hidden-line (illustration) preview.
  float fKd = 0.0f;
  float fKs = 0.0f;
  float fNs = 0.0f;
  float fTextureStrength = 0.0f;
  float fBumpStrength = 0.0f;
  unsigned char fAntialiasing = 0;
  void SetKd(float f) { fKd = f; }
  void SetKs(float f) { fKs = f; }
  void SetNs(float f) { fNs = f; }
  void SetTextureStrength(float f) { fTextureStrength = f; }
  void SetBumpStrength(float f) { fBumpStrength = f; }
  float GetKd() const { return fKd; }
  float GetKs() const { return fKs; }
  float GetNs() const { return fNs; }
  float GetTextureStrength() const { return fTextureStrength; }
  float GetBumpStrength() const { return fBumpStrength; }
  void SetAntialiasing(unsigned char on) { fAntialiasing = on ? 1 : 0; }
  unsigned char GetAntialiasing() const { return fAntialiasing; }
  // Kept as given (callers pass flag bytes).
  void UseTexture(unsigned char use) { fUseTextures = use; }
  void UseBump(unsigned char use) { fUseBumps = use; }
  int32_t RenderOver() const { return fRenderOnMode; }
};

// gHidLineResolver (a DEHidLineResolver) is declared with the cameras;
// gDepthCue and gGroundShadows with the lights.
extern void* gSreeShell;
extern void* gLockOffscreen;
// A pixel map that every scene's front end takes as its target instead of
// the scene's own drawing target while it is set (null: none).
extern class BPixMap* gSpecialPixMap;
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
