/*
 * Replaces an owned scene or offscreen bitmap by deleting the old object before making the new
 * one, and keeps the tangent switch in one flag private to this source.
 */
#include "MEEngine.h"

#include "CPB_Offscreen.h"
#include "MEScene.h"

namespace {
bool sTangentsEnabled = true;
}

bool MEEngine::TangentCalculationsEnabled() { return sTangentsEnabled; }

void MEEngine::EnableTangentCalculations(bool on) { sTangentsEnabled = on; }

MEEngine::~MEEngine() { delete fScene; }

int MEEngine::InitScene() {
  delete fScene;
  fScene = new MEScene;
  // Code that asks MEScene for the current scene must get this one.
  MEScene::SetCurrentScene(fScene);
  return 0;
}

CPB_Offscreen* MEFrameBits::AllocateBitMap(unsigned width, unsigned height, unsigned depth, unsigned char a,
                                           unsigned char b) {
  // A bitmap left in place would be lost.
  FreeBitMap();
  fBitmap = new CPB_Offscreen(width, height, depth, a, b);
  return fBitmap;
}

void MEFrameBits::FreeBitMap() {
  delete fBitmap;
  fBitmap = nullptr;
}
