#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "DvrSceneObject.h"

class DEActor3D;
class DvrGeom;
class DvrMaterial;
class DvrParm;
class GEOM;

// While set, every actor wrapper built from an engine actor also wraps the
// actor's channels and own materials. The scene's hierarchy query sets it.
extern uint8_t sdkQueryMode;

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
  // An actor that shows another mesh now (an alternate geometry switched by
  // its channel) is viewed anew: the mesh viewed before may be gone.
  virtual DvrGeom* Geom() const;

  // Channel wrappers (built in query mode): the first / every one whose
  // channel has the type code; the first simple number channel of a sub-type.
  DvrParm* QueryFirstParmByCode(int code);
  DvrParm* QuerySpecialSimpleParmByType(int subType);
  void QueryAllParmsByCode(int code, std::vector<DvrParm*>& parms);
  const std::vector<DvrParm*>& Parms() const { return mParms; }
  const std::vector<DvrMaterial*>& Materials() const { return mMaterials; }
  // The engine actor's channels that are not hidden.
  long NumParms() const;
  // The actor's first vertex in its figure's combined mesh.
  long GetUnimeshVertsOffset();
  // The scene selects the actor.
  void SetCurrent();

  // Joint editor queries. Joint codes are channel type codes 30-35.
  bool QueryJEJointVertexWeights(int code, std::vector<float>& weights);
  void QueryJECenterPoint(float& x, float& y, float& z);
  void QueryJEEndPoint(float& x, float& y, float& z);
  void QueryJEOrientation(float& x, float& y, float& z);
  // A twist channel's (33-35) range.
  bool QueryJETwist(DvrParm* twist, float& start, float& end);
  // A smooth-scale channel's zones, third, fourth, second, first.
  bool QueryJESmoothScale(DvrParm* parm, float& a, float& b, float& c, float& d);
  bool QueryJEJointAngles(int code, float& a1, float& a2, float& a3, float& a4);

  // Weld goals (at most 8): their count and names, and per goal a map from
  // this actor's vertices to the goal's (-1 where none), built on first use.
  virtual long NumWeldGoalActors() const;
  virtual const char* WeldGoalActorInternalName(long i) const;
  virtual const long* WeldGoals(long i) const;
  virtual const std::map<long, long>& WeldGoalsMap(long i) const;

  // Links of the scene's hierarchy cache (not owned).
  DvrActor* ParentObject() const { return mParent; }
  void SetParentObject(DvrActor* parent) { mParent = parent; }
  std::vector<DvrActor*>& ChildObjects() { return mChildren; }
  // Deletes the channel and material wrappers.
  void ReleaseWrappers();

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
  std::vector<DvrMaterial*> mMaterials;
  std::vector<DvrParm*> mParms;
  std::vector<DvrActor*> mChildren;
  DvrActor* mParent;
  mutable GEOM* mGeom;
  mutable DvrGeom* mGeomView;
  mutable long* mWeldMaps[8];

 private:
  void ViewOwnMaterials(DEActor3D* actor) const;
  // Views the mesh the engine actor shows now.
  void ViewMesh() const;
};
