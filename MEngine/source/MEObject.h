#pragma once

#include <cstdint>

#include "BArray.h"
#include "BString.h"
#include "MEBBox.h"
#include "MEMaterial.h"

class MEGeom;
class MEObjectDelegate;
struct EDGELIST;

// A drawable object of the mesh engine: a base geometry and the geometries
// of its subdivision levels (entry 0 a copy of the base, entry n after n
// subdivision steps), all level geometries owned. The host poses the
// geometry through the object's delegate.
class MEObject {
 public:
  // Object flag bits.
  enum : uint64_t {
    kChanged = 0x1,
    kVisible = 0x2,
    kSilhouetteDirty = 0x4,
    kCastsShadow = 0x8,
    kOutlineOffset = 0x20,
    kNoSceneBounds = 0x100,
    kNoSceneBoundsNoShadow = 0x200,
    kSubdivPending = 0x400,
    kLevelTangentBases = 0x800
  };

  // Which geometry the draw engine asks for.
  enum E_DrawGeom { kDrawSubdivided = 0, kDrawBase = 1 };

  // One cached display handle of the platform's draw code.
  struct DrawCache {
    int32_t handle;
    bool valid;
  };

  // Visible, unchanged, with a subdivision pending.
  MEObject();
  // Deletes the level geometries, then the base geometry unless borrowed.
  virtual ~MEObject();
  MEObject(const MEObject&) = delete;
  MEObject& operator=(const MEObject&) = delete;

  void SetVisible(bool on) { SetFlag(kVisible, on); }
  void SetCastsShadow(bool on) { SetFlag(kCastsShadow, on); }
  void SetSilhouetteDirty(bool on) { SetFlag(kSilhouetteDirty, on); }
  // true also marks the current scene changed and drops the draw caches;
  // false clears only the changed bit.
  void SetChanged(bool on);
  // false when the current scene has another solo object.
  bool Visible() const;

  int CurSubDivLevel() const { return fSubdivLevel; }
  // Stores a new level and marks the object changed; the level geometries
  // are not rebuilt here.
  void SetCurSubDivLevel(int level);

  // Attaches geom as the base geometry: owned as a clone when clone is set,
  // borrowed otherwise. The present one is deleted unless borrowed. 0; -1
  // when the clone could not be made.
  int SetGeom(MEGeom* geom, bool clone, bool unused = false);
  // Hands a geometry made for the object to it, which then deletes it.
  void AdoptGeom(MEGeom* geom);
  MEGeom* Geom() const { return fGeom; }

  // Replaces the level geometry at level (which must lie in the list).
  int SetSubdivGeom(int level, MEGeom* geom);
  // Deletes every level geometry and empties the list.
  void ClearSubdivStructures();
  // The base geometry at level 0 when baseAtZero, else the level's entry.
  MEGeom* CurSubdivGeom(bool baseAtZero) const;
  int NumbDrawGeoms() const { return 2; }
  MEGeom* DrawGeom(E_DrawGeom kind) const;
  // Whether the base geometry is drawn as a line cage around the level.
  bool WantsLinesOnly(E_DrawGeom kind) const;

  // Builds the level geometries one step at a time up to the current level.
  // 0; -2 without a base geometry; otherwise the subdivision's failure.
  int RebuildSubDiv();
  // Rebuilds when a subdivision is pending and reports a failure to the
  // scene's delegate.
  void Subdivide();

  // The base geometry's bounds and centre; 0 without a base geometry.
  int GetBounds(float* minX, float* minY, float* minZ, float* maxX, float* maxY, float* maxZ,
                float* cX, float* cY, float* cZ) const;
  void Weld(float tolerance);
  // Collects the silhouette edges of the drawn geometry seen through view.
  void ComputeSilhouette(float (*view)[4]);
  // Regenerates the base geometry's crease data; true when it was not
  // generated.
  bool PrepareCreaseEdgesFromDisplayList(EDGELIST* edges);

  // Nested prepare and end calls, shared by drawing and picking: only the
  // outermost pair reaches the delegate.
  int PrepareForDrawing();
  void EndDrawing();
  int PrepareForPicking();
  void EndPicking();

  bool fBaseGeomBorrowed;
  bool fCollisionHighlight;
  MEGeom* fGeom;
  BArray<MEGeom*> fLevelGeoms;
  MEBBox fLocalBounds;
  float fWorldMatrix[4][4];
  float fTransform[4][4];
  int32_t fReserved1;
  int64_t fReserved2;
  BString fInternalName;
  BString fExternalName;
  DrawCache fDrawCaches[4];
  uint64_t fFlags;
  int fSubdivLevel;
  MEObjectDelegate* fDelegate;  // not owned, may be null
  // Display style; with material flag kFollowsScene the scene's default
  // material is used instead.
  MEMaterial fDisplayMaterial;
  int64_t fReserved3;
  // Indices into the edge list of the drawn geometry.
  BArray<int> fSilhouetteEdges;
  int fPrepareCount;

 protected:
  void SetFlag(uint64_t bit, bool on) {
    if (on) {
      fFlags |= bit;
    } else {
      fFlags &= ~bit;
    }
  }
};
