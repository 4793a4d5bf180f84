#pragma once

#include "MEGeom.h"

// One element being sorted for drawing.
struct MEElemRec {
  int polygon;
  int materialKey;
  int translucencyKey;
};

// Walks the sorted set states of a geometry's quads, triangles and other
// polygons in one merged key order, so that sets of the three kinds that
// share a material state come one after the other. Lines and points are not
// part of the walk.
class MESetIterator {
 public:
  enum { kNone = 0, kQuads = 1, kTriangles = 2, kPolygons = 3 };

  explicit MESetIterator(MEGeom* geometry);

  // The iterator on the next set, or null when there is none.
  MESetIterator* Next();

  // The set-state array of the current kind, or null before the first set.
  BArray<MEGeom::SetState>* CurrentSets();

  int mKind;
  int mCurrentSet;
  int mMaterialKey;
  int mTranslucencyKey;
  MEGeom* mGeom;
  int mLastQuadSet;
  int mLastTriSet;
  int mLastPolySet;

 private:
  BArray<MEGeom::SetState>* SetsOfKind(int kind);
  int& LastOfKind(int kind);
  void MakeCurrent(int kind, int index);
};
