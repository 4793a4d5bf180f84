#pragma once

#include <map>
#include <utility>

#include "BMap.h"
#include "BVertex.h"
#include "DESceneObject.h"

class GEOM;
class BBitArray;
struct EDGELIST;
class DEActor3D;
class DEFigure;
class MEObject;

// One combined deformable mesh of a figure ("SubdivBendable" or
// "LinearBendable"), built from several body parts.
class DEBendable : public DESceneObject {
 public:
  // The vertex bookkeeping kept per body part.
  struct ActorVertRecord {
    int32_t count = 0;
    BMapIntToInt map{10, 17};
  };

  DEBendable(DEScene* scene, DESceneObjectHandler* handler);
  // Removes the draw object from the scene, frees the edge list, the
  // geometry and the per-part records.
  ~DEBendable() override;

  // Takes the combined geometry (owned from now on) of the figure, builds
  // its edge list and its draw object.
  void SetFigureGeom(GEOM* geom, DEFigure* figure);
  void AddActorVerts(DEActor3D* part);
  bool HasActorVerts(DEActor3D* part) const { return fActorVertRecords.count(part) != 0; }
  void AddActorUnimeshOffset(DEActor3D* part, long vertOffset, long polyOffset);
  // -1 when the part has none.
  long ActorOffset(DEActor3D* part) const;
  long ActorPolyOffset(DEActor3D* part) const;
  // Puts into the group of that name every polygon of the body parts whose
  // bit (the part's polygon offset in this mesh plus its own index) is set
  // in unseen, and takes the others out of it.
  void CreateUnseenGroupFromUnimeshBitArray(const char* groupName, BBitArray& unseen);
  bool FindBodyPartAndVertIndex(long index, DEActor3D** part, long* vert) const;
  // The vertex and polygon counts of the part's mesh when the combined mesh
  // was laid out; false from PartsFitLayout once a part of the combined mesh
  // holds another mesh (an alternate geometry, say), whose vertices would
  // not fit its slice.
  void SetActorMeshCounts(DEActor3D* part, long verts, long elems);
  bool PartsFitLayout() const;
  void DeletingProvider(BDependentProvider* provider) override;
  // Keeps the current bent positions (at the render subdivision level of a
  // subdivided unimesh) as the previous frame's.
  void SavePreviousWorldSpacePts();
  void ClearPreviousWorldSpacePts();

  DEFigure* OwnerFigure() const { return fOwnerFigure; }
  GEOM* BendGeom() const { return fBendGeom; }
  EDGELIST* BendEdges() const { return fBendEdges; }
  MEObject* BendObject() const { return fBendObject; }
  // Passes the subdivided level to the owner figure's root actor.
  void ProcessParmsSubdivVertMunge(int level);
  VERTEX*& MotionPts() { return fMotionPts; }
  VERTEX*& PrevMotionPts() { return fPrevMotionPts; }
  long& MotionPtCount() { return fMotionPtCount; }

 private:
  void DropGeom();

  VERTEX* fMotionPts = nullptr;
  VERTEX* fPrevMotionPts = nullptr;
  long fMotionPtCount = 0;
  MEObject* fBendObject = nullptr;
  GEOM* fBendGeom = nullptr;
  EDGELIST* fBendEdges = nullptr;
  std::map<DEActor3D*, ActorVertRecord*> fActorVertRecords;
  std::map<DEActor3D*, long> fActorVertOffsets;
  std::map<DEActor3D*, long> fActorPolyOffsets;
  std::map<DEActor3D*, std::pair<long, long>> fActorMeshCounts;
  DEFigure* fOwnerFigure = nullptr;
};
