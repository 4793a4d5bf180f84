// Point-at and constraint passes: after the world matrices are computed
// from the channels, an actor turns towards its point-at target and blends
// towards its constraint targets by the channels' strengths, parents first.
#include <cmath>
#include <cstring>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEMiscParms.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MAT.h"
#include "MATAlign.h"
#include "MATGimbal.h"
#include "MEObject.h"
#include "XMLStringRes.h"

namespace {

VERTEX XForm(const VERTEX& p, const float m[4][4]) {
  VERTEX out;
  MAT_VertTransform(&p, &out, 1, m);
  return out;
}

// Initialises a new strength channel: 1 at every key, limits 0 to 1.
void InitStrength(DEParm* p, const char* name, int code, DEActor3D* owner) {
  p->IParm(name, 1, code, owner, 0);
  p->SetValueAllKeys(1.0f);
  p->SetInitValue(1.0f, false);
  p->SetTrackingScale(0.005f);
  p->SetMinValue(0.0f);
  p->SetMaxValue(1.0f);
  // Added to the flags already present, so the limits set above are enforced without losing the
  // others.
  p->SetFlags(p->Flags() | kParmForceLimits);
}

}  // namespace

DEActor3D* DEActor3D::PointAtTarget() const {
  DEPointAtParm* p = dynamic_cast<DEPointAtParm*>(fPointAtParm);
  return p ? p->TargetActor() : nullptr;
}

// The channel is created on the first real target. Passing null later clears the target but leaves
// the channel and its strength in place; passing null without a channel does nothing.
void DEActor3D::SetPointAtTarget(DEActor3D* target) {
  if (target && !fPointAtParm) {
    DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(static_cast<ID>(112), fScene, nullptr));
    if (!p) return;
    InitStrength(p, XMLStringResGetLocStr(3017, 6, "Point At").c_str(), 66, this);
    PrependParm(p);
    p->AddDependent(this);
    fPointAtParm = p;
  }
  if (DEPointAtParm* p = dynamic_cast<DEPointAtParm*>(fPointAtParm)) p->SetTargetActor(target);
  if (target) target->AddDependent(this);
}

DEActor3D* DEActor3D::ConstraintTarget(long index) const {
  if (index < 0 || index >= static_cast<long>(fConstraints.size())) return nullptr;
  return fConstraints[static_cast<size_t>(index)]->TargetActor();
}

// A null target matches a constraint that has no target yet, which is how
// AddConstraintTarget(nullptr) can return an existing channel although it creates none.
DEConstraintParm* DEActor3D::ConstraintParmForTarget(DEActor3D* target) const {
  for (DEConstraintParm* c : fConstraints)
    if (c->TargetActor() == target) return c;
  return nullptr;
}

// Keeps one channel per target: asking again for the same target returns the channel already
// there, with its strength untouched.
DEConstraintParm* DEActor3D::AddConstraintTarget(DEActor3D* target) {
  DEConstraintParm* c = ConstraintParmForTarget(target);
  if (target && !c) {
    c = static_cast<DEConstraintParm*>(DEScene::CreateObject(static_cast<ID>(159), fScene, nullptr));
    if (!c) return nullptr;
    fConstraints.push_back(c);
    InitStrength(c, XMLStringResGetLocStr(3017, 8, "Constraint").c_str(), 111, this);
    AddParm(c, false);
    c->AddDependent(this);
  }
  if (!c) return nullptr;
  c->SetTargetActor(target);
  return c;
}

// Puts the channel in the constraint list and does nothing else; unlike AddConstraintTarget it
// sets no strength, target or dependents.
void DEActor3D::AddConstraintParm(DEConstraintParm* channel) {
  if (channel) fConstraints.push_back(channel);
}

bool DEActor3D::GetBoundCenterWorldSpace(VERTEX* out) {
  if (!out) return false;
  float b[9];
  if (fMeObject && fMeObject->GetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8])) {
    *out = XForm(VERTEX{b[6], b[7], b[8]}, fVertexWorldMat);
    return true;
  }
  // A figure's root without usable bounds is represented by its hip; failing that, the actor's
  // world origin is used. The result is false for a null out pointer alone.
  if (fFigure && fFigure->RootActor() == this && fChildren.GetCount() > 0) {
    for (const char* name : {"hip", "Hip", "hips", "Hips"})
      if (DEActor3D* hip = fFigure->FindBodyPartByInternalName(name)) {
        *out = XForm(VERTEX{hip->fOrigin[0], hip->fOrigin[1], hip->fOrigin[2]}, fVertexWorldMat);
        return true;
      }
  }
  *out = VERTEX{fWorldOrigin[0], fWorldOrigin[1], fWorldOrigin[2]};
  return true;
}

// Has to follow a change to either world matrix, because the constraint step of a child reads its
// parent's inverse.
void DEActor3D::RecomputeInverses() {
  MAT_Inverse(4, fWorldMat, fInverseMat);
  MAT_Inverse(4, fVertexWorldMat, fInverseVertexWorldMat);
}

// Turns the placed actor about its own origin, by the fraction f, from the direction of its end
// point towards the target. Channels are not written; the turn lives in the world matrices until
// they are computed again.
void DEActor3D::CalcPointAtScaleAndWorld(DEActor3D* target, float f, bool useTargetCentre) {
  if (!target) return;
  SetChanged(true);
  const bool looksAlongMinusZ = IsA(kLight) || IsA(kCamera);
  float savedEnd[3], savedRest[3];
  if (looksAlongMinusZ) {
    for (int k = 0; k < 3; ++k) savedEnd[k] = fEndPoint[k], savedRest[k] = fRestEndPoint[k];
    // Lights and cameras aim along their negative z axis, so for this calculation the end point
    // sits 0.1 in front of the origin on that axis. The real end points are put back at the end.
    fRestEndPoint[0] = fOrigin[0], fRestEndPoint[1] = fOrigin[1], fRestEndPoint[2] = fOrigin[2] - 0.1f;
    for (int k = 0; k < 3; ++k) fEndPoint[k] = fRestEndPoint[k];
  }
  VERTEX g, e, u;
  PlaceSpacePoints(&g, &e, &u);
  VERTEX p;
  if (useTargetCentre)
    target->GetBoundCenterWorldSpace(&p);
  else
    target->PlaceSpacePoints(&p, nullptr, nullptr);
  // Both directions start at the actor's origin g, so they can be compared as pure directions.
  VERTEX d{e.x - g.x, e.y - g.y, e.z - g.z}, t{p.x - g.x, p.y - g.y, p.z - g.z};
  float r[4][4];
  MAT_AlignVectorsPartial(&d, &t, r, f);
  for (float (*m)[4] : {fWorldMat, fVertexWorldMat}) {
    // Row 3 is the translation. Moving g to zero, turning and moving back makes g the centre of
    // the turn, and both matrices get the same turn so that they stay in step.
    m[3][0] -= g.x, m[3][1] -= g.y, m[3][2] -= g.z;
    float tmp[4][4];
    MAT_Concat4x4(m, r, tmp);
    MAT_Copy(tmp, m);
    m[3][0] += g.x, m[3][1] += g.y, m[3][2] += g.z;
  }
  RecomputeInverses();
  if (looksAlongMinusZ)
    for (int k = 0; k < 3; ++k) fEndPoint[k] = savedEnd[k], fRestEndPoint[k] = savedRest[k];
}

void DEActor3D::CalcConstraintScaleAndWorld(DEConstraintParm* constraint) {
  if (!constraint) return;
  float w = 0.0f;
  constraint->GetValue(&w);
  DEActor3D* t = constraint->TargetActor();
  // Written as a negated comparison so that a strength that is not a number is turned away along
  // with zero and negative ones.
  if (!(w > 0.0f) || !t) return;
  long order[3];
  GetGimbal(order);
  float parent[4][4], parentInv[4][4];
  if (fParent) {
    MAT_Copy(fParent->fVertexWorldMat, parent);
    MAT_Copy(fParent->fInverseVertexWorldMat, parentInv);
  } else {
    MAT_Identity(parent);
    MAT_Identity(parentInv);
  }
  const VERTEX o{fOrigin[0], fOrigin[1], fOrigin[2]};
  // The pivots are compared in world space. With a.x = 2, b.x = 10 and w = 0.25, shift.x is 2 and
  // the pivot should end at 4.
  const VERTEX a = XForm(o, fVertexWorldMat);
  const VERTEX b = XForm(VERTEX{t->fOrigin[0], t->fOrigin[1], t->fOrigin[2]}, t->fVertexWorldMat);
  const VERTEX shift{(b.x - a.x) * w, (b.y - a.y) * w, (b.z - a.z) * w};
  float mine[4][4], theirs[4][4];
  // Both placements are expressed in this actor's parent frame and split with the same gimbal
  // order, since otherwise their angles could not be blended one by one.
  MAT_Concat4x4(fVertexWorldMat, parentInv, mine);
  MAT_Concat4x4(t->fVertexWorldMat, parentInv, theirs);
  float s0[3], r0[3], s1[3], r1[3], tr[3];
  MAT_DecomposeGimbal(order, mine, &s0[0], &s0[1], &s0[2], &r0[0], &r0[1], &r0[2], &tr[0], &tr[1], &tr[2]);
  MAT_DecomposeGimbal(order, theirs, &s1[0], &s1[1], &s1[2], &r1[0], &r1[1], &r1[2], &tr[0], &tr[1], &tr[2]);
  float s[3], r[3];
  for (int k = 0; k < 3; ++k) {
    // Blended axis by axis: a scale of 1 against 3 with w = 0.25 gives 1.5. The decomposed
    // translations in tr take no part, as the position comes from shift.
    s[k] = s0[k] + (s1[k] - s0[k]) * w;
    r[k] = r0[k] + (r1[k] - r0[k]) * w;
  }
  float m[4][4], scale[4][4], rot[4][4], tmp[4][4];
  // Rebuilds the local placement about the pivot: pivot to zero, scale, turn, pivot back, then the
  // parent's matrix.
  MAT_Identity(m);
  m[3][0] = -o.x, m[3][1] = -o.y, m[3][2] = -o.z;
  MAT_Identity(scale);
  MAT_Scale(scale, s[0], s[1], s[2]);
  MAT_Identity(rot);
  MAT_RotateGimbal(order, rot, r[0] * 0.017453292f, r[1] * 0.017453292f, r[2] * 0.017453292f);
  MAT_Concat4x4(m, scale, tmp);
  MAT_Concat4x4(tmp, rot, m);
  m[3][0] += o.x, m[3][1] += o.y, m[3][2] += o.z;
  MAT_Concat4x4(m, parent, tmp);
  const VERTEX q = XForm(o, tmp);
  // q is where the rebuilt matrix puts the pivot, so this correction lands it on a + shift. With
  // a.x = 2, shift.x = 2 and q.x = 5 it adds -1, giving 4.
  tmp[3][0] += a.x - q.x + shift.x;
  tmp[3][1] += a.y - q.y + shift.y;
  tmp[3][2] += a.z - q.z + shift.z;
  MAT_Copy(tmp, fVertexWorldMat);
  MAT_Copy(tmp, fWorldMat);
  RecomputeInverses();
}

// A true recompute means that an actor above has moved, so this one is placed afresh before its
// own turn. Children come last because their placement builds on the turned parent.
void DEActor3D::ProcessPointAt(bool recompute) {
  if (recompute) {
    CalcWorldMat();
    RecomputeInverses();
  }
  if (DEPointAtParm* p = dynamic_cast<DEPointAtParm*>(fPointAtParm)) {
    float v = 0.0f;
    p->GetValue(&v);
    if (p->TargetActor() && v > 0.0f) {
      // The scene's pass turns actors before and again after the IK step;
      // a strength below 1 would otherwise turn the same placement twice.
      if (!recompute && fHasTurned && std::memcmp(fTurnedVertexWorldMat, fVertexWorldMat, sizeof fVertexWorldMat) == 0) {
        // An unchanged vertex matrix means nothing has placed the actor again since its last turn,
        // so the turn restarts from the saved placement. At strength 0.5 a second turn would
        // otherwise cover part of the angle deliberately left over.
        MAT_Copy(fUnturnedWorldMat, fWorldMat);
        MAT_Copy(fUnturnedVertexWorldMat, fVertexWorldMat);
        RecomputeInverses();
      }
      MAT_Copy(fWorldMat, fUnturnedWorldMat);
      MAT_Copy(fVertexWorldMat, fUnturnedVertexWorldMat);
      CalcPointAtScaleAndWorld(p->TargetActor(), v, false);
      MAT_Copy(fVertexWorldMat, fTurnedVertexWorldMat);
      fHasTurned = true;
      // The children must follow the turn even if nothing above this actor moved.
      recompute = true;
    }
  }
  for (long i = 0; i < fChildren.GetCount(); ++i)
    if (DEActor3D* c = fChildren.GetAt(static_cast<int>(i))) c->ProcessPointAt(recompute);
}

void DEActor3D::ProcessConstraint(bool recompute, bool postIK) {
  bool fresh = false;
  if (recompute) {
    CalcWorldMat();
    RecomputeInverses();
    fresh = true;
  }
  for (size_t i = 0; i < fConstraints.size(); ++i) {
    DEConstraintParm* c = fConstraints[i];
    // The scene chooses the pass through postIK; constraints meant for the other pass are skipped
    // without disturbing the matrices.
    if (!c->TargetActor() || c->WantsPostIK() != postIK) continue;
    // The placement is computed at most once per call, before the first constraint that applies.
    // Later constraints start from the result of earlier ones, so their order in the list matters.
    if (!fresh) {
      CalcWorldMat();
      RecomputeInverses();
      fresh = true;
    }
    CalcConstraintScaleAndWorld(c);
    recompute = true;
  }
  for (long i = 0; i < fChildren.GetCount(); ++i)
    if (DEActor3D* c = fChildren.GetAt(static_cast<int>(i))) c->ProcessConstraint(recompute, postIK);
}
