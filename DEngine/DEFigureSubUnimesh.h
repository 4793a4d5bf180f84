#pragma once

#include <cstdint>
#include <vector>

#include "BArrayString.h"

class DEActor3D;
class DEFigure;
class GEOM;

// A figure's skin as one mesh without some of its body parts, owned apart
// from the figure's own unimesh data; cloth simulation collides with it.
class DEFigureSubUnimesh {
 public:
  explicit DEFigureSubUnimesh(DEFigure* figure) : fNames(true), fFigure(figure) {}
  ~DEFigureSubUnimesh();
  DEFigureSubUnimesh(const DEFigureSubUnimesh&) = delete;
  DEFigureSubUnimesh& operator=(const DEFigureSubUnimesh&) = delete;

  // Releases the mesh, weld map, offsets and actor list; the names stay.
  void FreeUniMeshData();
  // Builds the mesh leaving the named body parts out. 0, or -1 without a
  // figure. A failed figure build leaves the object empty and gives 0.
  int CreateUniMeshData(const BArrayString& names, bool flag);
  GEOM* GetSubUnibodyGeom();
  // Copies the parts' current deformed positions into the mesh. 0; -1 when
  // not built; -2 without the actor list.
  int UpdateUniMeshData();
  // The same figure and the same (sorted) names.
  bool Match(DEFigure* figure, const BArrayString& names) const;
  // A deleted actor leaves the actor list (its entry is cleared).
  void ForgetActor(const DEActor3D* actor);

  const BArrayString& Names() const { return fNames; }
  DEFigure* Figure() const { return fFigure; }
  int32_t ActorCount() const { return fActorCount; }
  bool keep = true;

 private:
  BArrayString fNames;
  int32_t fActorCount = 0;
  DEActor3D** fActors = nullptr;
  long* fWeldMap = nullptr;
  int64_t* fOffsets = nullptr;
  // Each part's vertex count when the mesh was built: the length of its
  // slice, which a part that has grown since must not run past.
  std::vector<long> fSliceCounts;
  GEOM* fMesh = nullptr;
  DEFigure* fFigure;
};
