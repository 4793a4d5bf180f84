// A body part as a bone: its origin, end point and up point, moving the
// origin, placing the points in the world and turning world points back
// into rotation and translation channels; absorbing matrices into the
// channels and re-evaluating what a change touches.
#include <cmath>
#include <cstring>

#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DECamera.h"
#include "DEDeformerParm.h"
#include "DEDeformerZone.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEJointZoneActor.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "MAT.h"
#include "MATGimbal.h"
#include "PB_Assert.h"

// While this is true, TransformBone sets the parent's end point to the moved bone's new origin,
// provided the parent has exactly one body part child. With two or more such children the parent's
// end point stays put, since no single child defines it.
bool DEActor3D::sAutoLockEndPoints = true;
// Shared by all actors and kept between calls: RotateByDisplacedEndPoint rewrites it through a
// VERTEX cast and may reuse the axis left by an earlier drag, so the three floats must stay
// contiguous. Before the first drag the axis is z.
float DEActor3D::sLimbRotationAxis[3] = {0.0f, 0.0f, 1.0f};
DEActor3D* gDynamicsActor = nullptr;

namespace {

const char kSource[] = "DEActorBones.cpp";
// One threshold serves several units: vector components, radians in TurnOnto and degrees in
// AbsorbRotationAngles.
const float kSnap = 1e-5f;
const float kRadToDeg = 57.2957763671875f;

VERTEX V(const float p[3]) { return VERTEX{p[0], p[1], p[2]}; }

// Points are row vectors and translation sits in row 3, so in a product the left matrix acts
// first. The order of the MAT_Concat calls below depends on this.
VERTEX XForm(const VERTEX& p, const float m[4][4]) {
  VERTEX out;
  MAT_VertTransform(&p, &out, 1, m);
  return out;
}

VERTEX Sub(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x - b.x, a.y - b.y, a.z - b.z}; }
VERTEX Add(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x + b.x, a.y + b.y, a.z + b.z}; }
VERTEX Scale(const VERTEX& a, float s) { return VERTEX{a.x * s, a.y * s, a.z * s}; }
float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return VERTEX{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Len(const VERTEX& a) { return std::sqrt(Dot(a, a)); }
// A zero vector comes back as zero instead of dividing by zero, so a bone of no length yields a
// zero direction that callers must expect.
VERTEX Unit(const VERTEX& a) {
  const float l = Len(a);
  return l > 0.0f ? Scale(a, 1.0f / l) : VERTEX{0, 0, 0};
}
void SnapSmall(VERTEX& v) {
  if (std::fabs(v.x) < kSnap) v.x = 0.0f;
  if (std::fabs(v.y) < kSnap) v.y = 0.0f;
  if (std::fabs(v.z) < kSnap) v.z = 0.0f;
}
bool AllSmall(const VERTEX& v) { return std::fabs(v.x) < kSnap && std::fabs(v.y) < kSnap && std::fabs(v.z) < kSnap; }

void Translation(float m[4][4], float x, float y, float z) {
  MAT_Identity(m);
  m[3][0] = x;
  m[3][1] = y;
  m[3][2] = z;
}

// out = T(-p) · m · T(p): m applied about the point p.
void About(const float m[4][4], const VERTEX& p, float out[4][4]) {
  // For a quarter turn about z and p = (1,0,0), the point p goes to (0,0,0), stays there under the
  // turn and comes back to (1,0,0). The pivot is thus the point that does not move.
  float to[4][4], back[4][4], tmp[4][4];
  Translation(to, -p.x, -p.y, -p.z);
  Translation(back, p.x, p.y, p.z);
  MAT_Concat4x4(to, m, tmp);
  MAT_Concat4x4(tmp, back, out);
}

// Rotation about a unit axis by an angle in degrees.
void AxisRot(const VERTEX& axis, float degrees, float out[4][4]) {
  MAT_Identity(out);
  MAT_AxisRot(&axis, out, degrees);
}

// The rotation turning unit b onto unit t; identity when they already agree.
void TurnOnto(const VERTEX& b, const VERTEX& t, const VERTEX& fallbackAxis, float out[4][4]) {
  MAT_Identity(out);
  VERTEX axis = Cross(b, t);
  float c = Dot(b, t);
  // Rounding can push the dot product of two unit vectors just past 1, for which acos returns NaN;
  // the clamp keeps the angle defined.
  c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
  const float angle = std::acos(c);
  if (std::fabs(angle) < kSnap) return;
  if (AllSmall(axis)) {
    // Opposite directions: any axis across them serves; the caller's
    // choice keeps the bone where it should stay.
    if (AllSmall(fallbackAxis)) return;
    axis = fallbackAxis;
  }
  AxisRot(Unit(axis), angle * kRadToDeg, out);
}

// The end points of these bones are not taken from a child's origin, so the methods that derive an
// end point from the first child test this first.
bool IsSpecialBone(DEActor3D* a) {
  for (const char* n : {"BODY", "hip", "head", "lHand", "rHand"})
    if (actorInternalNameMatch(a, n)) return true;
  return false;
}

// The unit vector of the actor's first rotation axis.
VERTEX FirstGimbalAxis(DEActor3D* a) {
  // The order is preset to x, y, z, and an index outside 0 to 2 falls back to x, so the result is
  // one of the three unit axes. An order beginning with 2 gives (0,0,1).
  long order[3] = {0, 1, 2};
  DEParm *x = nullptr, *y = nullptr, *z = nullptr;
  a->GetGimbal(order, &x, &y, &z);
  VERTEX v{0, 0, 0};
  (&v.x)[order[0] >= 0 && order[0] <= 2 ? order[0] : 0] = 1.0f;
  return v;
}

bool SetupMode(DEScene* scene) { return scene && (scene->ChangeFlags() & DEScene::kSetupMode); }

// The actor's gimbal order and rotation channels, less the channel the
// dependency recorder is watching: that one is never written back.
void GimbalToWrite(DEActor3D* actor, long order[3], DEParm* rots[3]) {
  // rots is indexed by axis (x, y, z), while order lists axes by gimbal position, so the channel
  // for position i is rots[order[i]]. Entries may be null after this call and users have to test
  // them.
  actor->GetGimbal(order, &rots[0], &rots[1], &rots[2]);
  if (DEDependencyRecorder* recorder = DEParm::DependencyRecorder())
    for (int i = 0; i < 3; ++i)
      if (rots[i] == recorder->Parm()) rots[i] = nullptr;
}

// The zone-display actors follow the zones of the channels they show after
// a bone moved them: the inner and outer spheres take the two matrices of
// their channel's current sphere zone, the null sphere its current null
// zone's matrix.
void ShowMovedZones(DEScene* scene) {
  if (!scene) return;
  static const struct {
    const char* name;
    const char* kind;
    bool outer;
  } kShown[] = {{"innerMatSphere", "spherezone", false},
                {"outerMatSphere", "spherezone", true},
                {"nullMatSphere", "nullzone", false}};
  for (const auto& row : kShown) {
    auto* shown = dynamic_cast<DEJointZoneActor*>(scene->GetActorByInternalName(row.name));
    // Each step tolerates a missing link: no such actor, no channel or no current zone ends in a
    // null zone. The kind test matters too, because a channel's current zone may be of another
    // kind than the display actor shows.
    DEDeformerParm* channel = shown ? shown->ItsParm() : nullptr;
    DEDeformerZone* zone = channel ? channel->CurrentZone() : nullptr;
    if (!zone || !zone->IsKind(row.kind)) continue;
    shown->SetMatrix(row.outer ? &zone->outer : &zone->inner);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// the points

void DEActor3D::GetOrigin(VERTEX* out) const { GetOffset(out); }

void DEActor3D::SetOrigin(const VERTEX* p) {
  if (p) SetOrigin(p->x, p->y, p->z);
}

void DEActor3D::GetEndPoint(VERTEX* out) const {
  if (out) *out = V(fEndPoint);
}

// Unlike the three-float overload it calls, this one also records the point in fFileEndPoint, and
// it rebuilds the bone's drawn geometry when that is showing in setup mode.
void DEActor3D::SetEndPoint(const VERTEX* p) {
  if (!p) return;
  SetEndPoint(p->x, p->y, p->z);
  fFileEndPoint[0] = p->x, fFileEndPoint[1] = p->y, fFileEndPoint[2] = p->z;
  if (SetupMode(fScene) && (fFlags & kFlagShowAsBone)) CreateSkeletonGeom();
}

// The end point is derived in just two cases: gDynamicsActor takes its first child's origin if
// both are body parts, and another actor with dynamics on takes the next link's origin. Otherwise
// the stored end point is left as it is.
void DEActor3D::CalcEndPoint() {
  DEActor3D* next = nullptr;
  if (this == gDynamicsActor) {
    if (fChildren.GetCount() < 1 || IsSpecialBone(this)) return;
    DEActor3D* child = fChildren.GetAt(0);
    if (!IsA(kBodyPart) || !child || !child->IsA(kBodyPart)) return;
    next = child;
  } else if (DynamicsOn()) {
    // Any other member of a dynamics chain points at the next link.
    next = DynamicsChainNext();
  }
  if (!next) return;
  VERTEX o;
  next->GetOrigin(&o);
  fEndPoint[0] = o.x, fEndPoint[1] = o.y, fEndPoint[2] = o.z;
}

// Despite the name, the first child's fOrigin is copied without any matrix, so fEndPoint stays in
// the same space as the origins. Props, cameras and lights as first child do not define where a
// bone ends.
void DEActor3D::CalcWorldSpaceEndPoints() {
  if (fChildren.GetCount() < 1 || IsSpecialBone(this)) return;
  DEActor3D* child = fChildren.GetAt(0);
  if (!child || child->IsA(kPropKind) || child->IsA(kCamera) || child->IsA(kLight) || IsA(kPropKind)) return;
  fEndPoint[0] = child->fOrigin[0], fEndPoint[1] = child->fOrigin[1], fEndPoint[2] = child->fOrigin[2];
}

void DEActor3D::RecenterDeforms(const float* p) {
  if (!p) return;
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* parm = fParms.GetAt(static_cast<int>(i));
    // Deformers flagged as flipped keep their centre.
    if (!parm || !parm->IsA(kDeformerParmKind) || (parm->Flags() & kParmFlipped)) continue;
    static_cast<DEDeformerParm*>(parm)->SetCenter(p[0], p[1], p[2]);
  }
}

// Codes 17, 19 and 21 are the x, y and z origin channels. With an animatable origin and both
// keepEffective and alsoInitValues false, the channels stay untouched and only the actor's own
// origin moves. alsoResetAndOriginal makes the new origin the rest state as well and recentres the
// deformers on it.
void DEActor3D::SetOffset(const VERTEX* newOrigin, bool alsoResetAndOriginal, bool keepEffective, bool alsoInitValues) {
  if (!newOrigin) return;
  if (alsoResetAndOriginal) {
    SetResetOrigin(newOrigin);
    SetOriginalOrigin(newOrigin);
    RecenterDeforms(&newOrigin->x);
  }
  static const int kCodes[3] = {17, 19, 21};
  for (int axis = 0; axis < 3; ++axis) {
    DEParm* p = FindParmByCode(kCodes[axis]);
    if (!p) continue;
    const float v = (&newOrigin->x)[axis];
    if (alsoInitValues) p->SetInitValue(v, true);
    // An origin that cannot be animated must hold one value through time, so the same number goes
    // into the initial value and all keys.
    if (!AnimatableOrigin()) {
      p->SetInitValue(v, false);
      p->SetValueAllKeys(v);
    } else if (keepEffective) {
      // The difference between the two reads is what value operations add, and it is taken off so
      // that the channel reads back as v. If it reads 5 with them and 3 without, a new origin of
      // 10 is stored as 8, and 8 + 2 gives 10. During dependency recording the operations are not
      // switched off.
      float with = 0.0f, without = 0.0f;
      p->GetValue(&with);
      const bool was = fSkipParmValueOps;
      if (!DEParm::DependencyRecorder()) SetSkipParmValueOps(true);
      p->GetValue(&without);
      SetSkipParmValueOps(was);
      p->SetValue(v - (with - without));
    }
  }
  // The origin has to be in place before the orientation is set again with its unchanged angles,
  // because SetOrientation then works with the new origin.
  SetOrigin(newOrigin->x, newOrigin->y, newOrigin->z);
  if (fOrientationAngles[0] != 0.0f || fOrientationAngles[1] != 0.0f || fOrientationAngles[2] != 0.0f)
    SetOrientation(fOrientationAngles[0], fOrientationAngles[1], fOrientationAngles[2], false, true, true);
  if (SetupMode(fScene) && (fFlags & kFlagShowAsBone)) CreateSkeletonGeom();
}

void DEActor3D::SaveInitPosition() {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = fParms.GetAt(static_cast<int>(i))) p->SaveInit();
  // The reset origin returns to the original one, and the file end point to the base end point
  // that TransformBone last stored.
  std::memcpy(fResetOrigin, fOriginalOrigin, sizeof fResetOrigin);
  std::memcpy(fFileEndPoint, fBaseEndPoint, sizeof fFileEndPoint);
}

// The up point lies beside the middle of the bone and gives the twist step something to measure.
// Dropping the smallest component of the direction keeps the sideways vector from vanishing. For a
// bone from (0,0,0) to (0,2,0) the side is (1,0,0) and the up point (0.15,1,0). A bone of no
// length gets its own origin.
void DEActor3D::MakeSpacePoint() {
  const VERTEX d{fEndPoint[0] - fOrigin[0], fEndPoint[1] - fOrigin[1], fEndPoint[2] - fOrigin[2]};
  const VERTEX n = Unit(d);
  const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  VERTEX side;
  if (ax >= az && ay >= az)
    side = VERTEX{n.y, -n.x, 0.0f};  // least along z
  else if (ax >= ay && az >= ay)
    side = VERTEX{-n.z, 0.0f, n.x};  // least along y
  else
    side = VERTEX{0.0f, n.z, -n.y};  // least along x
  for (int k = 0; k < 3; ++k) fUpPoint[k] = (fOrigin[k] + fEndPoint[k]) * 0.5f + (&side.x)[k] * 0.15f;
}

// Refreshes fEndPoint and fUpPoint before placing them, so it changes the actor, unlike
// PlaceSpacePointsAsTheyStand. An output pointer may be null if that point is not wanted.
void DEActor3D::PlaceSpacePoints(VERTEX* o, VERTEX* e, VERTEX* u) {
  if (IsA(kBodyPart) && fChildren.GetCount() == 1 && !IsSpecialBone(this)) {
    DEActor3D* child = fChildren.GetAt(0);
    if (child && child->IsA(kBodyPart)) {
      // When the IK chain's goal has this bone as its fNonInkyParent, the goal's origin is used as
      // the end point in place of the child's.
      DEActor3D* goal = fIKChain ? static_cast<DEActor3D*>(fIKChain->GetGoalData()) : nullptr;
      DEActor3D* from = goal && goal->fNonInkyParent == this ? goal : child;
      std::memcpy(fEndPoint, from->fOrigin, sizeof fEndPoint);
    }
  }
  if (actorInternalNameMatch(this, "hip")) {
    const VERTEX a = FirstGimbalAxis(this);
    for (int k = 0; k < 3; ++k) fEndPoint[k] = fOrigin[k] - 0.1f * (&a.x)[k];
  }
  MakeSpacePoint();
  PlaceSpacePointsAsTheyStand(o, e, u);
}

void DEActor3D::PlaceSpacePointsAsTheyStand(VERTEX* o, VERTEX* e, VERTEX* u) const {
  if (o) *o = XForm(V(fOrigin), fVertexWorldMat);
  if (e) *e = XForm(V(fEndPoint), fVertexWorldMat);
  if (u) *u = XForm(V(fUpPoint), fVertexWorldMat);
}

// ---------------------------------------------------------------------------
// writing rotations

void DEActor3D::AbsorbRotationAngles(const float m[4][4], bool snap, int firstSlot, const float current[3],
                                     bool addKeys) {
  long order[3];
  DEParm* rots[3];
  GimbalToWrite(this, order, rots);
  // angles runs by gimbal position and rots by axis: with order {2,0,1}, angles[0] goes to the z
  // channel. A firstSlot of 1 leaves the channel of the first gimbal axis as it was.
  float angles[3] = {0.0f, 0.0f, 0.0f};
  MAT_FindGimbalRotsSmart(m, angles, order, fLastRotAngles[0], fLastRotAngles[1], fLastRotAngles[2]);
  const int frame = gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0;
  for (int i = firstSlot; i < 3; ++i) {
    if (order[i] < 0 || order[i] > 2) continue;
    DEParm* r = rots[order[i]];
    float angle = angles[i];
    if (snap && std::fabs(angle) < kSnap) angle = 0.0f;
    if (!r) continue;
    // current holds what the channels read before the change, value operations included. If a
    // channel owns 10, reads 15 and should now read 40, it is set to 10 - 15 + 40 = 35, and the
    // operations bring it to 40 again. Without current the angle is written directly.
    if (current) {
      // Value operations keep adding what they add: the channel's own value
      // moves by the change.
      float own = 0.0f;
      const bool was = fSkipParmValueOps;
      if (!DEParm::DependencyRecorder()) SetSkipParmValueOps(true);
      r->GetValue(&own);
      SetSkipParmValueOps(was);
      r->SetValue(own - current[order[i]] + angle);
    } else {
      r->SetValue(angle);
    }
    if (addKeys) r->AddKey(frame);
  }
}

void DEActor3D::SetTranslationChannels(float x, float y, float z) {
  static const int kCodes[3] = {4, 5, 6};
  const float v[3] = {x, y, z};
  for (int k = 0; k < 3; ++k)
    if (DEParm* p = FindParmByCode(kCodes[k])) p->SetValue(v[k]);
}

// ---------------------------------------------------------------------------
// end-point alignment

void DEActor3D::DoWorldEndPointAlignment(bool force, bool applyToMatrices, VERTEX* targetOrigin, VERTEX* targetEnd) {
  // Turns the bone so that its points meet the world points stored in fWorldOrigin, fWorldEndPoint
  // and fWorldUpPoint, or the given targets. A swing lays the bone along the wanted direction,
  // then a twist lines up the up points. The result goes either into the two world matrices or
  // into the channels. Translation is written when forced, or for an IK goal whose parent differs
  // from its fNonInkyParent.
  const VERTEX O = V(fOrigin), E = V(fEndPoint), U = V(fUpPoint);
  const bool freeTranslation = force || (fParent != fNonInkyParent && fIKGoal);
  VERTEX delta{0, 0, 0};
  if (force || !actorInternalNameMatch(this, "BODY")) {
    float inv[4][4];
    if (fParent)
      MAT_Copy(fParent->fInverseMat, inv);
    else
      MAT_Identity(inv);
    // The stored world points are overwritten with their parent-space values, and so are the
    // caller's targets below. A second call needs them filled in afresh, as
    // AlignToWorldSpaceEndPointsRecursively does, or they would be transformed twice.
    for (float* w : {fWorldOrigin, fWorldEndPoint, fWorldUpPoint}) {
      const VERTEX p = XForm(V(w), inv);
      w[0] = p.x, w[1] = p.y, w[2] = p.z;
    }
    if (targetOrigin) *targetOrigin = XForm(*targetOrigin, inv);
    if (targetEnd) *targetEnd = XForm(*targetEnd, inv);

    delta = Sub(targetOrigin ? *targetOrigin : V(fWorldOrigin), O);
    VERTEX b = Unit(Sub(E, O));
    const VERTEX T = targetOrigin && targetEnd && freeTranslation ? *targetOrigin : V(fWorldOrigin);
    VERTEX t = targetEnd ? Unit(Sub(*targetEnd, T)) : Unit(Sub(V(fWorldEndPoint), V(fWorldOrigin)));
    SnapSmall(b);
    SnapSmall(t);
    float r1[4][4];
    TurnOnto(b, t, VERTEX{0, 0, 0}, r1);

    // Twist: the up points, seen across the bone, are turned onto each
    // other about the bone's new direction.
    const VERTEX O1 = XForm(O, r1), U1 = XForm(U, r1);
    const VERTEX T1 = targetOrigin && freeTranslation ? *targetOrigin : V(fWorldOrigin);
    VERTEX tu = Sub(V(fWorldUpPoint), T1), cu = Sub(U1, O1);
    // Removing the part along the bone leaves just the sideways direction, so the second turn
    // cannot tip the bone again. With t = (0,1,0), an up vector of (0.15,1,0) becomes (1,0,0).
    tu = Unit(Sub(tu, Scale(t, Dot(tu, t))));
    cu = Unit(Sub(cu, Scale(t, Dot(cu, t))));
    SnapSmall(tu);
    SnapSmall(cu);
    float r2[4][4], r[4][4];
    TurnOnto(cu, tu, t, r2);
    MAT_Concat4x3(r1, r2, r);

    if (applyToMatrices) {
      // Each matrix is taken from world into parent space, turned about the origin, shifted by
      // delta if translation is free, and put back under the parent. The channels are not written
      // on this path, hence the early return.
      for (float (*m)[4] : {fWorldMat, fVertexWorldMat}) {
        float tmp[4][4], about[4][4];
        if (fParent) {
          MAT_Concat4x4(m, fParent->fInverseMat, tmp);
          MAT_Copy(tmp, m);
        }
        About(r, O, about);
        if (freeTranslation) about[3][0] += delta.x, about[3][1] += delta.y, about[3][2] += delta.z;
        MAT_Concat4x4(m, about, tmp);
        if (fParent)
          MAT_Concat4x4(tmp, fParent->fWorldMat, m);
        else
          MAT_Copy(tmp, m);
      }
      return;
    }
    if (fFlags & kFlagOrientation) {
      float pre[4][4], tmp[4][4];
      MAT_Copy(fInverseOrientationMat, pre);
      pre[3][0] -= O.x, pre[3][1] -= O.y, pre[3][2] -= O.z;
      MAT_Concat4x4(pre, r, tmp);
      MAT_Concat4x4(tmp, fOrientationMat, r);
    }
    AbsorbRotationAngles(r, true, 0, nullptr, false);
  }
  if (force || (fParent != fNonInkyParent && fIKGoal)) {
    const char* names[3] = {"xtran", "ytran", "ztran"};
    const float v[3] = {delta.x, delta.y, delta.z};
    for (int k = 0; k < 3; ++k) {
      // The channels are looked up by internal name first, with codes 4, 5 and 6 as the fallback.
      DEParm* p = FindParmByInternalName(names[k]);
      if (!p) p = FindParmByCode(4 + k);
      if (p) p->SetValue(v[k]);
    }
  }
  CalcLocalMat();
  CalcWorldMat();
}

void DEActor3D::AlignToWorldSpaceEndPointsRecursively(bool onlyFlaggedChains, bool force) {
  SetChanged(true);
  const bool flagged = (fIKChain && (fIKChain->Flags() & 0x8)) || (fGoalChain && (fGoalChain->Flags() & 0x8));
  if (!onlyFlaggedChains || flagged) {
    // The world points are taken before the alignment changes any channel. Children come after
    // their parent, so their points are brought into the parent space as already realigned. An
    // unflagged actor is skipped but its children are still visited.
    VERTEX o, e, u;
    PlaceSpacePoints(&o, &e, &u);
    fWorldOrigin[0] = o.x, fWorldOrigin[1] = o.y, fWorldOrigin[2] = o.z;
    fWorldEndPoint[0] = e.x, fWorldEndPoint[1] = e.y, fWorldEndPoint[2] = e.z;
    fWorldUpPoint[0] = u.x, fWorldUpPoint[1] = u.y, fWorldUpPoint[2] = u.z;
    DoWorldEndPointAlignment(force, false, nullptr, nullptr);
  }
  for (long i = 0; i < fChildren.GetCount(); ++i)
    if (DEActor3D* c = fChildren.GetAt(static_cast<int>(i))) c->AlignToWorldSpaceEndPointsRecursively(onlyFlaggedChains, force);
}

// ---------------------------------------------------------------------------
// moving bones

void DEActor3D::TransformBone(float (*m)[4], bool, bool updateParentEndPoint) {
  // Moves a bone's rest geometry rather than its pose: origin, joints, deformer zones and end
  // points all go through m, then the children follow recursively. Without a figure, a body part
  // or a matrix, or while DESkipTransformBone() holds, nothing changes.
  if (!fFigure || DESkipTransformBone() || !IsA(kBodyPart) || !m) return;
  const VERTEX v = XForm(V(fOrigin), m);
  SetOffset(&v, true, true, false);
  RecenterDeforms(&v.x);
  RecenterJoints(&v);
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = fParms.GetAt(static_cast<int>(i));
    // A deformer listed here but belonging to another actor is left alone; its owner moves the
    // zones when its own turn comes, so they are not transformed twice.
    if (!p || !p->IsA(kDeformerParmKind) || p->Actor() != this) continue;
    static_cast<DEDeformerParm*>(p)->TransformZones(m);
    ShowMovedZones(fScene);
  }
  if (updateParentEndPoint && fParent) {
    long bodyChildren = 0;
    for (long i = 0; i < fParent->fChildren.GetCount(); ++i)
      if (DEActor3D* c = fParent->fChildren.GetAt(static_cast<int>(i)))
        if (c->IsA(kBodyPart)) ++bodyChildren;
    if (sAutoLockEndPoints && bodyChildren == 1)
      fParent->SetEndPoint(&v);
    else if (fParent->IsA(kBodyPart) && (fParent->fFlags & kFlagShowAsBone))
      fParent->CreateSkeletonGeom();
  }
  const VERTEX ce = XForm(V(fConformEndPoint), m), ee = XForm(V(fEndPoint), m);
  fConformEndPoint[0] = ce.x, fConformEndPoint[1] = ce.y, fConformEndPoint[2] = ce.z;
  fEndPoint[0] = ee.x, fEndPoint[1] = ee.y, fEndPoint[2] = ee.z;
  // SaveInitPosition later copies this base end point to fFileEndPoint, so it has to follow the
  // moved end point.
  std::memcpy(fBaseEndPoint, fEndPoint, sizeof fBaseEndPoint);
  ApplyParmsAsNeccessary();
  for (long i = 0; i < fChildren.GetCount(); ++i)
    if (DEActor3D* c = fChildren.GetAt(static_cast<int>(i))) c->TransformBone(m, false, false);
  // The other side of the figure takes the moved deformers' data, mirrored.
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = fParms.GetAt(static_cast<int>(i));
    if (!p || !p->IsA(kDeformerParmKind) || p->Actor() != this) continue;
    DEDeformerParm* d = static_cast<DEDeformerParm*>(p);
    // This runs after the recursion, when the children have moved as well. Each deformer is
    // offered to every body part of the figure, with the copy routine chosen by its kind; for kind
    // 80 the copy is made only if PrimaryDeformer() gives nothing.
    for (long a = 0; a < fFigure->NumActors(); ++a) {
      DEActor3D* part = fFigure->ActorAt(a);
      if (!part || !part->IsA(kBodyPart)) continue;
      if (d->IsA(77))
        actorCopyFlippedScaleInfo(part, d);
      else if (d->IsA(88))
        actorCopyFlippedTranInfo(part, d);
      else if (d->IsA(80) && !d->PrimaryDeformer())
        actorCopyFlippedJointInfo(part, d);
    }
  }
  CreateSkeletonGeom();
}

// Turns a drag of the bone's end by (dx, dy, dz) in world space into a rotation about its origin.
// Drags across the bone on screen use the angle between old and new direction; drags nearly along
// it use amount instead, turning towards or away from the view. In setup mode the result moves the
// bone itself, otherwise it goes into the rotation channels.
void DEActor3D::RotateByDisplacedEndPoint(float dx, float dy, float dz, float amount) {
  const VERTEX keptEnd = V(fEndPoint);
  VERTEX p = V(fEndPoint);
  if (!(fFlags & kFlagOrientation)) {
    const bool forward = actorInternalNameMatch(this, "chest") || actorInternalNameMatch(this, "head") ||
                         actorInternalNameMatch(this, "lHand");
    const bool backward = actorInternalNameMatch(this, "hip") || actorInternalNameMatch(this, "rHand");
    // For these bones the handle being dragged is a point along the first rotation axis, as far
    // from the origin as the bounding box is long on that axis, and at least 0.1. The sign puts it
    // on the side where the part extends.
    if (forward || backward) {
      CalcBounds();
      const VERTEX a = FirstGimbalAxis(this);
      int k = a.x != 0.0f ? 0 : (a.y != 0.0f ? 1 : 2);
      const float extent = fBounds[k + 3] - fBounds[k];
      const float s = (extent > 0.1f ? extent : 0.1f) * (forward ? 1.0f : -1.0f);
      p = Add(V(fOrigin), Scale(a, s));
    }
  }
  float mw[4][4];
  MAT_Concat4x4(fScaleMat, fWorldMat, mw);
  VERTEX pW = XForm(p, mw), oW = XForm(V(fOrigin), mw);
  VERTEX target = Add(pW, VERTEX{dx, dy, dz});
  VERTEX camPoint = oW;
  float n = 0.0f;
  if (fScene && fScene->fCurrentCamera) {
    DEActor3D* cam = fScene->fCurrentCamera;
    const VERTEX c0 = XForm(VERTEX{0, 0, 0}, cam->fWorldMat), c1 = XForm(VERTEX{0, 0, 1}, cam->fWorldMat);
    camPoint = Add(Sub(c1, c0), oW);
    const VERTEX so = XForm(oW, fScene->fProjectionMatrix), sp = XForm(pW, fScene->fProjectionMatrix),
                 st = XForm(target, fScene->fProjectionMatrix);
    // n is the cosine between the bone and the drag as seen on screen: near 1 the drag pulls
    // outwards along the bone, near -1 it pushes back towards the origin, and 0 is straight
    // across. Without a camera it stays 0, which selects the plain drag.
    const VERTEX a = Unit(VERTEX{sp.x - so.x, sp.y - so.y, 0}), b = Unit(VERTEX{st.x - sp.x, st.y - sp.y, 0});
    n = Dot(a, b);
  }
  // The channels act in parent space, so the points are moved there before directions and axes are
  // formed.
  if (fParent)
    for (VERTEX* q : {&pW, &target, &oW, &camPoint}) *q = XForm(*q, fParent->fInverseMat);
  const VERTEX u = Unit(Sub(pW, oW)), w = Unit(Sub(target, oW)), c = Unit(Sub(camPoint, oW));
  const VERTEX axisA = Unit(Cross(u, w));
  float uw = Dot(u, w);
  // Half the angle is used, and a negative cosine counts as 0, so one call turns by at most 45
  // degrees on this path.
  uw = uw < 0.0f ? 0.0f : (uw > 1.0f ? 1.0f : uw);
  const float h = std::acos(uw) * 0.5f;
  // l compares the bone with the camera's z axis; values near 1 or -1 mean that the bone is seen
  // end on, where screen directions say little about it.
  const float l = Dot(u, c);
  VERTEX axis = axisA;
  float angle = h;
  VERTEX& limb = *reinterpret_cast<VERTEX*>(sLimbRotationAxis);
  // Fades between the two ways of turning so that the motion does not jump at a threshold. At n =
  // 0.9 the caller passes f = 0.5, giving an axis halfway between the two and the mean of h and a;
  // f = 1 would give the limb axis and a alone.
  auto blend = [&](float f, float a) {
    limb = Unit(Add(axisA, Scale(Sub(limb, axisA), f)));
    axis = limb;
    angle = h + (a - h) * f;
  };
  if (l <= -0.95f || (l <= 0.95f && n > 0.85f)) {
    const float a = amount * -0.025f;
    if (l <= -0.95f) {
      // Seen end on from this side, the bone gives no dependable new axis, so the one stored by an
      // earlier drag carries on. The angle is in radians: an amount of 20 gives -0.5.
      axis = limb, angle = a;
    } else {
      limb = Unit(Cross(w, c));
      if (n < 0.95f)
        blend((n - 0.85f) / 0.1f, a);
      else
        axis = limb, angle = a;
    }
  } else if (n >= -0.85f || l > 0.95f) {
    axis = axisA, angle = h;
  } else {
    const float a = amount * 0.025f;
    limb = Unit(Cross(w, c));
    if (n > -0.95f)
      blend((n + 0.85f) / -0.1f, a);
    else
      axis = limb, angle = a;
  }
  float r[4][4];
  AxisRot(axis, angle * 57.295776f, r);
  // In setup mode a body part other than the setup actor has its geometry moved instead of its
  // pose. The end point is not put back here, because TransformBone has just given it its new
  // place.
  if (SetupMode(fScene) && IsA(kBodyPart) && fScene->fSetupActor != this) {
    float about[4][4];
    About(r, V(fOrigin), about);
    TransformBone(about, false, true);
    ApplyParmsAsNeccessary();
    return;
  }
  AbsorbAdditionalRotMat(r, false, false);
  fEndPoint[0] = keptEnd.x, fEndPoint[1] = keptEnd.y, fEndPoint[2] = keptEnd.z;
  ApplyParmsAsNeccessary();
}

// The order of the tests matters: the ground is refused first, then anything that is not a body
// part is accepted. A body part passes as the figure's root or in setup mode; otherwise it must be
// an IK goal, and its chain, if it has one, must be on.
bool DEActor3D::ChangeableParent() {
  if (IsGround() || strcmp(GetInternalName(), "GROUND") == 0) return false;
  if (!IsA(kBodyPart)) return true;
  if ((fFigure && fFigure->RootActor() == this) || SetupMode(fScene)) return true;
  if (!fIKGoal) return false;
  if (fGoalChain && !fGoalChain->GetOnOff()) return false;
  return true;
}

// ---------------------------------------------------------------------------
// absorbing matrices

bool DEActor3D::IsOrbiting() {
  // The order of the channels decides: a code from 4 to 6 met before one from 1 to 3 means that
  // the actor orbits. With neither present the answer is false.
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = fParms.GetAt(static_cast<int>(i));
    if (!p) continue;
    if (p->Code() >= 4 && p->Code() <= 6) return true;
    if (p->Code() >= 1 && p->Code() <= 3) return false;
  }
  return false;
}

void DEActor3D::AbsorbNewWorldSpaceMat(float m[4][4]) {
  if (IsA(kCamera)) {
    AbsorbTransAndRotOrbiting(m, nullptr);
    return;
  }
  float l[4][4];
  if (fParent)
    MAT_Concat4x4(m, fParent->fInverseMat, l);
  else
    MAT_Copy(m, l);
  const VERTEX t1 = XForm(VERTEX{0, 0, 0}, l);
  // The rotation about the origin alone: what it moves the zero point by is
  // not part of the translation the channels must add.
  float rot[4][4], k[4][4];
  MAT_Copy(l, rot);
  rot[3][0] = rot[3][1] = rot[3][2] = 0.0f;
  // Example: with the origin at (1,0,0), a half turn about z and no translation in l, the turn
  // about the origin sends zero to (2,0,0). The x channel therefore gets 0 - 2 = -2, which cancels
  // that shift.
  About(rot, V(fOrigin), k);
  const VERTEX t2 = XForm(VERTEX{0, 0, 0}, k);
  AbsorbRotationAngles(l, true, 0, nullptr, false);
  SetTranslationChannels(t1.x - t2.x, t1.y - t2.y, t1.z - t2.z);
  ApplyParmsAsNeccessary();
}

void DEActor3D::AbsorbTransAndRotOrbiting(float m[4][4], VERTEX* focusPoint) {
  const bool camera = IsA(kCamera);
  DECamera* cam = camera ? static_cast<DECamera*>(this) : nullptr;
  float r[4][4], l[4][4];
  MAT_Identity(r);
  if (DEActor3D* focus = cam ? cam->CentreActor() : nullptr) {
    // A camera that follows a body part orbits that part's world origin.
    const VERTEX c = XForm(V(focus->fOrigin), focus->fWorldMat);
    r[3][0] = -c.x, r[3][1] = -c.y, r[3][2] = -c.z;
  } else if (fParent) {
    MAT_Copy(fParent->fInverseMat, r);
  }
  MAT_Concat4x4(m, r, l);
  // The distance to the focus point must be measured before the channels change, as it is compared
  // with the distance afterwards.
  const float d0 = cam && focusPoint ? cam->DistanceToCameraPlane(focusPoint) : 1.1f;
  const VERTEX t{l[3][0], l[3][1], l[3][2]};
  l[3][0] = l[3][1] = l[3][2] = 0.0f;
  AbsorbRotationAngles(l, !camera, 0, nullptr, false);
  float li[4][4];
  if (MAT_Inverse(4, l, li) != 0) return;
  VERTEX p = t;
  if (cam) {
    // A camera's translation is applied before its rotation, so the offset is taken back through
    // the inverse rotation. Other actors keep it as it is.
    p = XForm(t, li);
    if (cam->IsDravoCameraModel()) p.z -= 1.1f;
  }
  SetTranslationChannels(p.x, p.y, p.z);
  ApplyParmsAsNeccessary();
  if (cam && focusPoint) {
    if (DEParm* z = FindParmByCode(6)) {
      const float d1 = cam->DistanceToCameraPlane(focusPoint);
      if (d1 != d0) {
        // Corrects the dolly so that the focus point keeps its distance: if it was 5 and is now 4,
        // the z channel gets 1 more.
        z->SetValue(d0 - d1 + p.z);
        ApplyParmsAsNeccessary();
      }
    }
  }
}

void DEActor3D::AdjustToNewParentMatrixOrbiting() { AbsorbTransAndRotOrbiting(fWorldMat, nullptr); }

void DEActor3D::AdjustToNewParentMatrix(float parentWorld[4][4], float parentScale[4][4], bool withScale) {
  if (IsOrbiting()) {
    AdjustToNewParentMatrixOrbiting();
    return;
  }
  const VERTEX o = V(fOrigin);
  float p[4][4], d[4][4], e[4][4];
  if (MAT_Inverse(4, parentWorld, p) != 0) MAT_Identity(p);
  MAT_Concat4x4(fWorldMat, p, d);
  MAT_Concat4x4(fScaleMat, d, e);
  auto underOrientation = [this, &o](float m[4][4]) {
    float pre[4][4], tmp[4][4];
    MAT_Copy(fInverseOrientationMat, pre);
    pre[3][0] -= o.x, pre[3][1] -= o.y, pre[3][2] -= o.z;
    MAT_Concat4x4(pre, m, tmp);
    MAT_Concat4x4(tmp, fOrientationMat, m);
  };
  if (withScale) {
    if (fFlags & kFlagOrientation) underOrientation(e);
    DEParm* ch[4] = {FindParmByCode(10), FindParmByCode(7), FindParmByCode(8), FindParmByCode(9)};
    float opsPart[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      if (!ch[k]) continue;
      float with = 0.0f, without = 0.0f;
      const bool was = fSkipParmValueOps;
      if (!DEParm::DependencyRecorder()) SetSkipParmValueOps(true);
      ch[k]->GetValue(&without);
      SetSkipParmValueOps(was);
      ch[k]->GetValue(&with);
      opsPart[k] = with - without;
    }
    float s[3];
    MAT_ExtractScales(e, &s[0], &s[1], &s[2]);
    for (int k = 0; k < 3; ++k) s[k] += opsPart[k + 1];
    if (ch[0]) {
      float u = 0.0f;
      const bool was = fSkipParmValueOps;
      if (!DEParm::DependencyRecorder()) SetSkipParmValueOps(true);
      ch[0]->GetValue(&u);
      SetSkipParmValueOps(was);
      // The uniform scale is divided out of the axis scales so that it does not count twice. With
      // no value operations, an axis scale of 3 under a uniform 2 is stored as 1.5. A uniform
      // scale of 0 skips the division and leaves the axis channels alone.
      if (u != 0.0f) {
        for (int k = 0; k < 3; ++k)
          if (ch[k + 1]) ch[k + 1]->SetValue(s[k] / (u + opsPart[0]));
        ch[0]->SetValue(u);
      }
    }
  }
  if (fFlags & kFlagOrientation) underOrientation(d);
  AbsorbRotationAngles(d, true, 0, nullptr, false);
  SetTranslationChannels(d[3][0], d[3][1], d[3][2]);
  // This must be read before ApplyParms, while fLocalMat still describes the old placement.
  // Afterwards l is where the new channels put the origin, and the difference is taken off the
  // translation: with l.x at 3 and h.x at 1, the x channel drops by 2.
  VERTEX h = XForm(o, fLocalMat);
  if (fParent) {
    h = XForm(h, fParent->fScaleMat);
    h = XForm(h, fParent->fWorldMat);
  }
  ApplyParms();
  const VERTEX l = XForm(o, fLocalMat);
  float ps[4][4], psi[4][4], back[4][4];
  MAT_Copy(parentScale, ps);
  if (MAT_Inverse(4, ps, psi) != 0) MAT_Identity(psi);
  MAT_Concat4x4(psi, p, back);
  h = XForm(h, back);
  const VERTEX diff = Sub(l, h);
  static const int kCodes[3] = {4, 5, 6};
  for (int k = 0; k < 3; ++k)
    if (DEParm* c = FindParmByCode(kCodes[k])) {
      float v = 0.0f;
      c->GetValue(&v);
      c->SetValue(v - (&diff.x)[k]);
    }
}

// Searches depth first below the actor; its own chain is not tested, and a null actor gives false.
bool hasOverextendedIKChild(DEActor3D* actor) {
  if (!actor) return false;
  for (long i = 0; i < actor->Children().GetCount(); ++i) {
    DEActor3D* c = actor->Children().GetAt(static_cast<int>(i));
    if (!c) continue;
    DEInkyChain* chain = c->IKChain();
    if (chain && chain->GetOnOff() && (chain->Flags() & 0x2)) return true;
    if (hasOverextendedIKChild(c)) return true;
  }
  return false;
}

// Picks the highest actor to re-evaluate. In a figure whose root has a chain a, b, c below it, a
// change to a starts at a, to b at a, and to c also at a: up to two levels higher, but never at
// the root by this route. Cameras start at themselves, and RequiresUniverseRecalc() overrides it
// all with the universe actor.
void DEActor3D::ApplyParmsAsNeccessary() {
  DEActor3D* target = this;
  if (fParent && strcmp(fParent->GetInternalName(), "UNIVERSE") != 0) {
    if (!fFigure || fParent != fFigure->RootActor()) target = IsA(kCamera) ? this : fParent;
    if (fFigure && fFigure->RootActor() != target->fParent && !IsA(kCamera) && target->fParent) target = target->fParent;
  }
  if (RequiresUniverseRecalc() && DEScene::msCurrentScene && DEScene::msCurrentScene->fUniverseActor)
    target = DEScene::msCurrentScene->fUniverseActor;
  MarkNeedsApply(target, reinterpret_cast<void*>(1));
  // A change to one member of an active IK chain can move the rest, so the links and their body
  // part parents are marked too. The actor's own chain goes before the one it is the goal of.
  DEInkyChain* chain = fIKChain && fIKChain->GetOnOff() ? fIKChain : (fGoalChain && fGoalChain->GetOnOff() ? fGoalChain : nullptr);
  if (chain) {
    if (fParent) MarkNeedsApply(fParent, nullptr);
    for (long i = 0; i < chain->GetNumberLinks(); ++i) {
      DEActor3D* link = static_cast<DEActor3D*>(chain->GetLinkData(i));
      if (!link || link == this) continue;
      MarkNeedsApply(link, nullptr);
      if (link->fParent && link->fParent->IsA(kBodyPart)) MarkNeedsApply(link->fParent, nullptr);
    }
  }
  if (fScene) fScene->ComputeSceneTransforms();
}

// ---------------------------------------------------------------------------
// a rotation added to the present one

void DEActor3D::AbsorbAdditionalRotMat(float m[4][4], bool addKeys, bool skipFirstAxis) {
  long order[3];
  DEParm* rots[3];
  GimbalToWrite(this, order, rots);
  float mm[4][4], tmp[4][4];
  // Works on a copy, so the caller's matrix is not altered by the orientation steps.
  MAT_Copy(m, mm);
  if (IsA(kJointZoneActorKind) && fParent && (fParent->fFlags & kFlagOrientation)) {
    MAT_Concat4x4(fParent->fOrientationMat, mm, tmp);
    MAT_Concat4x4(tmp, fParent->fInverseOrientationMat, mm);
  }
  // The channel writes go through the animation layers, except while the
  // current layer is of kind 1.
  const uint64_t kept = fScene ? fScene->ChangeFlags() : 0;
  DEAnimationLayer* layer = fScene ? fScene->CurrentLayer() : nullptr;
  if (fScene && layer && layer->Kind() == 1)
    fScene->ClearChangeFlag(DEScene::kWritingThroughLayers);
  else if (fScene)
    fScene->SetChangeFlag(DEScene::kWritingThroughLayers);
  // Rebuilds the present rotation from the channel readings in gimbal order and keeps the readings
  // for AbsorbRotationAngles. With z at 30 degrees and m a turn of 15 about z, the product gives
  // 45, and a channel without value operations is set to 30 - 30 + 45.
  float c[4][4], current[3] = {0, 0, 0};
  MAT_Identity(c);
  static const char kAxes[3] = {'x', 'y', 'z'};
  for (int i = 0; i < 3; ++i) {
    const long axis = order[i];
    if (axis < 0 || axis > 2 || !rots[axis]) continue;
    rots[axis]->GetValue(&current[axis]);
    float r[4][4];
    MAT_Identity(r);
    MAT_Rotate(kAxes[axis], r, current[axis] * 0.017453292f);
    MAT_Concat4x4(c, r, tmp);
    MAT_Copy(tmp, c);
  }
  if (fFlags & kFlagOrientation) {
    MAT_Concat4x4(fOrientationMat, mm, tmp);
    MAT_Concat4x4(tmp, fInverseOrientationMat, mm);
  }
  float n[4][4];
  MAT_Concat4x4(c, mm, n);
  AbsorbRotationAngles(n, true, skipFirstAxis ? 1 : 0, current, addKeys);
  // Puts the layer flag back to what it was on entry, whichever way it was switched for the writes
  // above.
  if (fScene && (kept & DEScene::kWritingThroughLayers))
    fScene->SetChangeFlag(DEScene::kWritingThroughLayers);
  else if (fScene)
    fScene->ClearChangeFlag(DEScene::kWritingThroughLayers);
}
