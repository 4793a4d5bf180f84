#pragma once

#include <cstdio>

class DEActor3D;
class DEFigure;

// State of one BVH export handed to the node writers.
struct DEBVHExportContext {
  int depth = 0;
  FILE* file = nullptr;
  float scale = 1.0f;
  float lowestEndPoint = 10000.0f;
  float highestEndPoint = -10000.0f;
  // 1 the current figure, 2 every figure under a world root.
  int mode = 1;
  // Mode 1: the figure written. Another figure's parts hung on it (a rider
  // on a horse) are left out with what hangs on them: written without their
  // figure numbers they would take the names of this figure's own parts.
  DEFigure* figure = nullptr;
};

// Hierarchy lines of an actor and its descendants (body parts, props and
// hair props; others and "GROUND" are left out with their children).
void bvhWriteBVHNodes(DEActor3D* actor, DEBVHExportContext* context);
// The channel values of the same nodes at the current frame.
void bvhWriteBVHData(DEActor3D* actor, DEBVHExportContext* context);
// Widens the context's end point heights by the actor and everything below
// (in mode 1 without another figure's parts).
void bvhCalcBVHBounds(DEActor3D* actor, DEBVHExportContext* context);
