#pragma once

#include "BMap.h"

class MEEdgeList;

// Why two polygons must not share a vertex, and the further polygons that
// share the crease vertex made for the pair.
struct MEGeomGCD_CreaseReasonsMap_Reason {
  // Reason codes.
  enum { kSmoothing = 0, kNormals = 1, kCreaseAngle = 2, kTexture = 3 };
  MEGeomGCD_CreaseReasonsMap_Reason() : mCode(0), mPolys(10, 17) {}
  int mCode;
  BMapIntToInt mPolys;
};

// The reasons of one polygon, keyed by the higher polygon of each pair.
struct MEGeomGCD_CreaseReasonsMap_Item {
  MEGeomGCD_CreaseReasonsMap_Item() : mReasons(10, 17), mFolded(10, 17) {}
  ~MEGeomGCD_CreaseReasonsMap_Item();
  MEGeomGCD_CreaseReasonsMap_Item(const MEGeomGCD_CreaseReasonsMap_Item&) = delete;
  MEGeomGCD_CreaseReasonsMap_Item& operator=(const MEGeomGCD_CreaseReasonsMap_Item&) = delete;
  BMapIntToTypedPtr<MEGeomGCD_CreaseReasonsMap_Reason*> mReasons;  // owned
  BMapIntToInt mFolded;  // polygons consolidation folded into this item
};

// The reasons recorded at one vertex, keyed by the lower polygon of each
// pair. Owns its items.
class MEGeomGCD_CreaseReasonsMap : public BMapIntToTypedPtr<MEGeomGCD_CreaseReasonsMap_Item*> {
 public:
  MEGeomGCD_CreaseReasonsMap() : BMapIntToTypedPtr(10, 17) {}
  ~MEGeomGCD_CreaseReasonsMap();

  // Records code for the unordered pair; a later call overwrites it.
  void SetReason(int polyA, int polyB, int code);
  MEGeomGCD_CreaseReasonsMap_Item* SetReason_AddItem(int poly);
  void Consolidate(MEEdgeList& edges, BMapIntToInt& corners, long vert);
  // Where four or more polygons meet at vert and two smooth pairs are split
  // by two crease edges of the same kind, folds one pair's reason into the
  // other so that the vertex is split once.
  void ConsolidateSharedEdges(MEEdgeList& edges, BMapIntToInt& corners, long vert);
};
