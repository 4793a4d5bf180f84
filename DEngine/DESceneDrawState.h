#pragma once

#include <cstdint>

class BConnectedEdgesList;
class DEActor3D;

// What the interactive display of a scene is drawing, as the actors' display
// lists and preview drawing read it. The scene's flag word carries the
// screen-space arrays (0x200), second screen array (0x400), screen-space
// display (0x800) and setup mode (0x2000) bits; the rest is kept here.
struct DESceneDrawState {
  // 1 ordinary drawing; 2 and 3 picking (by material, by element); 4 vertex
  // painting.
  int32_t modeValue = 1;
  // Outline chains are gathered into outlineChains (not owned) while set.
  bool outlineChainsOn = false;
  BConnectedEdgesList* outlineChains = nullptr;
  // Passes of a custom (hidden-line) render in progress.
  unsigned char customRenderPass[2] = {0, 0};
  // While a camera is dragged its views reuse the last world points.
  unsigned char trackingShortcut = 0;
  // Every actor's display list is rebuilt at the next update.
  unsigned char allChanged = 0;
  // Group display: the elements of the group actor are shown marked (by
  // element flag 0x10 or 0x8, else by group word groupWordIndex under
  // groupMask unless groupMaskOff is non-zero), every other actor grey.
  unsigned char groupDisplay = 0;
  DEActor3D* groupActor = nullptr;
  unsigned char showFlag10 = 0;
  unsigned char showFlag8 = 0;
  int32_t groupWordIndex = 0;
  uint32_t groupMask = 0;
  int32_t groupMaskOff = 0;
  // Collision display: colliding elements of collision-detecting actors
  // are shown red while the tracking collision detector runs.
  unsigned char collisionDisplay = 0;
  // Style 11 colours vertices by normals in this actor's frame (null: the
  // view's).
  DEActor3D* normalDisplayReference = nullptr;
  // True in the drawing modes other than the ordinary one.
  bool SpecialMode() const { return modeValue != 1; }
};
