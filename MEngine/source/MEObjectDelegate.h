#pragma once

#include "BDependentProvider.h"
#include "BVertex.h"

class MEObject;

// The host's side of one drawable object: it poses the geometry before the
// object is drawn, picked or subdivided. The defaults answer 0 and do
// nothing.
class MEObjectDelegate : public BDependentProvider {
 public:
  MEObjectDelegate() {}
  ~MEObjectDelegate() override {}

  // Non-zero: the object is not drawn now (the matching end still follows,
  // and its result is not used by the engine).
  virtual int PrepareForDrawing(MEObject*) { return 0; }
  virtual int EndPrepareForDrawing(MEObject*) { return 0; }
  virtual int PrepareForPicking(MEObject*) { return 0; }
  virtual int EndPrepareForPicking(MEObject*) { return 0; }
  // Moves the vertices of a level geometry in place.
  virtual void MungeSubdividedVerts(MEObject*, int /*level*/, VERTEX* /*vertices*/, int /*count*/) {}
};
