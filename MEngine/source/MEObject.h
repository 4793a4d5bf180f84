#pragma once

#include <cstdint>

#include "BArray.h"

class MEGeom;
struct EDGELIST;

// A drawable object of the mesh engine: a base geometry and the geometries
// of its subdivision levels (entry 0 a copy of the base, entry n after n
// subdivision steps), all level geometries owned.
class MEObject {
 public:
  // Object flag bits.
  enum : uint64_t {
    kChanged = 0x1,
    kVisible = 0x2,
    kSilhouetteDirty = 0x4,
    kSubdivPending = 0x400
  };

  MEObject();
  virtual ~MEObject();
  MEObject(const MEObject&) = delete;
  MEObject& operator=(const MEObject&) = delete;

  // Attaches geom as the base geometry: owned as a clone when clone is set,
  // borrowed otherwise. The present one is deleted unless borrowed. 0; -1
  // when the clone could not be made.
  int SetGeom(MEGeom* geom, bool clone);
  // Hands an existing geometry to the object, which then deletes it.
  void AdoptGeom(MEGeom* geom);
  MEGeom* Geom() const { return fGeom; }

  // Builds the level geometries one step at a time up to the current level.
  int RebuildSubDiv();
  // Regenerates the base geometry's crease data; true when it was generated.
  bool PrepareCreaseEdgesFromDisplayList(EDGELIST* edges);

  bool fBaseGeomBorrowed;
  MEGeom* fGeom;
  BArray<MEGeom*> fLevelGeoms;
  uint64_t fFlags;
  int fSubdivLevel;
  int fPrepareCount;
};
