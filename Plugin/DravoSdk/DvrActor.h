#pragma once

#include "DvrSceneObject.h"

class DEActor3D;
class DvrGeom;
class DvrParm;
struct GEOM;

// The SDK's wrapper of a 3D actor: copies of its names, transforms, origin
// and gimbal order taken when it is built (or refreshed), and a view of its
// mesh. It does not own the engine actor and must not outlive it.
class DvrActor : public DvrSceneObject {
 public:
  // An actor wrapper; kUnknown takes the kind from the actor.
  static DvrActor* Create(DEActor3D* actor, E_SO_TYPE type);
  static void Dispose(DvrActor* actor);

  // An empty wrapper whose kind is not known yet.
  DvrActor();
  DvrActor(DEActor3D* actor, E_SO_TYPE type);
  ~DvrActor() override;
  DvrActor(const DvrActor&) = delete;
  DvrActor& operator=(const DvrActor&) = delete;

  // (Re)takes every copy from an engine actor.
  void SetInternalsFromDEActor(DEActor3D* actor);
  // Points parm at the actor's channel of that internal name: -1 for a null
  // name or wrapper, -2 without an engine actor, -3 when the actor has no
  // such channel; 0.
  virtual long GetParmByInternalName(const char* name, DvrParm* parm);
  // The view of the actor's mesh (no copy, scale 100); null without one.
  virtual DvrGeom* Geom() const { return mGeomView; }

  DEActor3D* Actor() const { return mActor; }
  DEActor3D* EngineParent() const { return mEngineParent; }
  long NumChildren() const { return mNumChildren; }
  const float* CurrentOrigin() const { return mCurrentOrigin; }
  const float* Origin() const { return mOrigin; }
  // 0 local, 1 orientation, 2 scale, 3 world, 4 world transform of points.
  const float (*Matrix(int which) const)[4] { return mMatrices[which]; }
  const long* Gimbal() const { return mGimbal; }

 protected:
  long mNumChildren;
  float mCurrentOrigin[3];
  float mMatrices[5][4][4];
  float mOrigin[3];
  long mGimbal[3];
  DEActor3D* mActor;
  DEActor3D* mEngineParent;
  GEOM* mGeom;
  DvrGeom* mGeomView;
};
