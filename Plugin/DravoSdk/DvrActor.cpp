// The actor wrapper's channel, joint-editor and weld-goal queries.
#include "DvrActor.h"

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESimpleFloatParm.h"
#include "DESmoothScaleParm.h"
#include "DvrParm.h"
#include "GEOM.h"

namespace {

constexpr int kSimpleFloatCode = 103;

// Gives null both without an actor and when the channel found for the code is of another class, so
// callers need only one test.
DEJointParm* JointOf(DEActor3D* actor, int code) {
  return actor ? dynamic_cast<DEJointParm*>(actor->FindItsJointTwistByCode(code)) : nullptr;
}

void Copy3(const float* from, float& x, float& y, float& z) {
  x = from[0];
  y = from[1];
  z = from[2];
}

}  // namespace

// Searches the wrappers in list order, so the earlier of two channels with the same code wins.
DvrParm* DvrActor::QueryFirstParmByCode(int code) {
  for (DvrParm* p : mParms)
    if (p->GetCode() == code) return p;
  return nullptr;
}

// The type code and the class must both match before the sub-type is compared; a wrapper without a
// channel fails the cast and is passed over.
DvrParm* DvrActor::QuerySpecialSimpleParmByType(int subType) {
  for (DvrParm* p : mParms) {
    auto* simple = dynamic_cast<DESimpleFloatParm*>(p->Parm());
    if (p->GetCode() == kSimpleFloatCode && simple && simple->SubType() == subType) return p;
  }
  return nullptr;
}

void DvrActor::QueryAllParmsByCode(int code, std::vector<DvrParm*>& parms) {
  parms.clear();
  for (DvrParm* p : mParms)
    if (p->GetCode() == code) parms.push_back(p);
}

// Counts the engine actor's own channel list, not mParms, so the result can differ from the size
// of Parms().
long DvrActor::NumParms() const {
  if (!mActor) return 0;
  long n = 0;
  for (long i = 0; i < mActor->NumParms(); ++i)
    if (!mActor->GetParmList().GetAt(static_cast<int>(i))->IsHidden()) ++n;
  return n;
}

long DvrActor::GetUnimeshVertsOffset() { return mActor ? mActor->UnimeshVertOffset() : 0; }

// An actor with no channels at all is not selected, nor is one outside a scene.
void DvrActor::SetCurrent() {
  if (!mActor || mActor->NumParms() == 0) return;
  if (DEScene* scene = mActor->Scene()) scene->SelectActor(mActor, false, false);
}

// On success weights has exactly one entry per vertex of the current mesh, and on failure it is
// empty. Vertices the joint has no weight for get 0: with 5 vertices and 3 stored weights the last
// two entries are 0.
bool DvrActor::QueryJEJointVertexWeights(int code, std::vector<float>& weights) {
  weights.clear();
  DEJointParm* joint = JointOf(mActor, code);
  // The mesh the actor shows now, not the one it showed when wrapped.
  GEOM* mesh = mActor ? mActor->Geom() : nullptr;
  if (!joint || !mesh) return false;
  const float* w = joint->Weights();
  for (long v = 0; v < mesh->numbVerts; ++v) weights.push_back(w && v < joint->NumWeights() ? w[v] : 0.0f);
  return true;
}

// Reads the engine actor directly, not the copies held by the wrapper. Without an actor the
// arguments keep their values, as in the two queries below.
void DvrActor::QueryJECenterPoint(float& x, float& y, float& z) {
  if (mActor) Copy3(mActor->OriginalOrigin(), x, y, z);
}

void DvrActor::QueryJEEndPoint(float& x, float& y, float& z) {
  if (mActor) Copy3(mActor->EndPoint(), x, y, z);
}

void DvrActor::QueryJEOrientation(float& x, float& y, float& z) {
  if (mActor) Copy3(mActor->OrientationAngles(), x, y, z);
}

bool DvrActor::QueryJETwist(DvrParm* twist, float& start, float& end) {
  DEParm* parm = twist ? twist->Parm() : nullptr;
  auto* joint = dynamic_cast<DEJointParm*>(parm);
  // A successful cast implies that parm is not null, so testing joint first makes the TypeCode
  // calls valid. Joint channels with codes outside 33 to 35 are refused and leave start and end
  // untouched.
  if (!joint || parm->TypeCode() < 33 || parm->TypeCode() > 35) return false;
  start = joint->TwistRange()[0];
  end = joint->TwistRange()[1];
  return true;
}

bool DvrActor::QueryJESmoothScale(DvrParm* parm, float& a, float& b, float& c, float& d) {
  auto* smooth = dynamic_cast<DESmoothScaleParm*>(parm ? parm->Parm() : nullptr);
  if (!smooth) return false;
  const float* z = smooth->Zones();
  // The outputs are not in storage order: zones stored as 10, 20, 30, 40 come out as a=30, b=40,
  // c=20, d=10.
  a = z[2];
  b = z[3];
  c = z[1];
  d = z[0];
  return true;
}

bool DvrActor::QueryJEJointAngles(int code, float& a1, float& a2, float& a3, float& a4) {
  DEJointParm* joint = JointOf(mActor, code);
  if (!joint) return false;
  joint->GetJointAngles(&a1, &a2, &a3, &a4);
  return true;
}

long DvrActor::NumWeldGoalActors() const { return mActor ? mActor->NumWeldGoalActors() : 0; }

const char* DvrActor::WeldGoalActorInternalName(long i) const {
  // The limit of 8 is the size of mWeldMaps; WeldGoals uses the same test before it indexes that
  // array.
  if (!mActor || i < 0 || i >= 8 || i >= mActor->NumWeldGoalActors()) return nullptr;
  DEActor3D* goal = mActor->WeldGoalActor(i);
  return goal ? goal->GetInternalName() : nullptr;
}

const long* DvrActor::WeldGoals(long i) const {
  if (!mActor || i < 0 || i >= 8 || i >= mActor->NumWeldGoalActors()) return nullptr;
  DEActor3D* goal = mActor->WeldGoalActor(i);
  GEOM* own = mActor->Geom();
  GEOM* theirs = goal ? goal->Geom() : nullptr;
  if (!own || !theirs || own->numbVerts <= 0 || theirs->numbVerts <= 0) return nullptr;
  // The array is built once per goal and kept, with one entry per vertex of this actor's mesh.
  // With 4 own vertices, a goal of 8 and the pairs 0 to 7 and 2 to 9, it becomes 7, -1, -1, -1,
  // because 9 lies outside the goal.
  if (!mWeldMaps[i]) {
    long* map = new long[static_cast<size_t>(own->numbVerts)];
    for (long v = 0; v < own->numbVerts; ++v) map[v] = -1;
    // Pairs pointing outside either mesh leave their entries at -1.
    for (const auto& pair : mActor->WeldGoalsForActor(static_cast<int>(i)))
      if (pair.first >= 0 && pair.first < own->numbVerts && pair.second >= 0 && pair.second < theirs->numbVerts)
        map[pair.first] = pair.second;
    mWeldMaps[i] = map;
  }
  return mWeldMaps[i];
}

const std::map<long, long>& DvrActor::WeldGoalsMap(long i) const {
  // The method returns a reference, so the failure case needs an empty map that outlives the call.
  static const std::map<long, long> kNone;
  if (!mActor || i < 0 || i > 7) return kNone;
  return mActor->WeldGoalsForActor(static_cast<int>(i));
}
