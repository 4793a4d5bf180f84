#pragma once

#include <vector>

#include "DvrSceneObject.h"

class DEActor3D;
class DEFigure;
class DvrActor;
class DvrGeom;
class DvrMaterial;
class GEOM;

// The SDK's wrapper of a figure (kind 1). It does not own the engine figure.
// Its body-part list points into the scene's hierarchy cache.
class DvrFigure : public DvrSceneObject {
 public:
  static DvrFigure* Create(DEFigure* figure);
  static void Dispose(DvrFigure* figure);

  explicit DvrFigure(DEFigure* figure);
  ~DvrFigure() override;
  DvrFigure(const DvrFigure&) = delete;
  DvrFigure& operator=(const DvrFigure&) = delete;

  DEFigure* Figure() const { return mFigure; }
  // The number of actors of the figure; 0 without a figure.
  long NumBodyParts() const;
  // Points actor at the figure's root actor and refreshes it: 0, -1 for a
  // null actor, -2 without a figure or actor list.
  virtual long GetRootActor(DvrActor* actor) const;

  // IK chains: count, name, and the cached objects of the links and goal.
  int GetNumIkChains();
  const char* GetIkChainName(int i);
  void GetIKChainActors(int i, std::vector<DvrActor*>& actors);
  // The cached object of the actor's non-IK parent (or parent).
  DvrActor* QueryActorNonIKParent(DvrActor* actor);
  // Poses the figure with zero rotations and refreshes the body-part objects'
  // copies; End puts the figure back as it was (transforms not recomputed).
  void BeginQueryJointMatrices();
  void EndQueryJointMatrices();
  // A combined mesh of the body parts: the figure's own combined mesh, or
  // (ownMesh) one merged here from the switched-on body parts' tracking
  // meshes, with their corner indices. A view of it; null when it cannot be
  // made.
  DvrGeom* CreateUnimesh(bool ownMesh);
  void UpdateUnimesh();
  void FreeUnimesh();
  // The internal name of the actor a polygon of the combined mesh came from.
  const char* QueryActorInternalNameFromPolyId(DvrGeom* mesh, long polygon);

  // The hierarchy cache's share (filled by the scene's query).
  std::vector<DvrActor*>& BodyParts() { return mBodyParts; }
  std::vector<DvrMaterial*>& Materials() { return mMaterials; }
  DvrActor* RootObject() const { return mRootActor; }
  void SetRootObject(DvrActor* root) { mRootActor = root; }
  // Deletes the material wrappers.
  void ReleaseMaterials();

 private:
  DvrActor* ObjectOf(DEActor3D* actor) const;

  DEFigure* mFigure;
  std::vector<DvrActor*> mBodyParts;
  std::vector<DvrMaterial*> mMaterials;
  std::vector<std::pair<DEActor3D*, long>> mPolyTable;
  bool mPolyTableBuilt;
  DvrActor* mRootActor;
  GEOM* mUnimesh;
  DvrGeom* mUnimeshView;
  std::vector<std::pair<DEActor3D*, long>> mContributing;  // actor, first vertex in an own mesh
  bool mOwnMesh;
};
