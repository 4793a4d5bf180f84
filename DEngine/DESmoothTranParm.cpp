// Smooth translation: zone weights turned into after-bend deltas.
#include <algorithm>
#include <cstring>
#include <cmath>
#include <mutex>
#include <vector>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "GEOM.h"
#include "MAT.h"
#include "PB_Assert.h"

// Turns deformer zones into a weight per vertex and uses the weights to add translation deltas to
// the owner's smooth-translation buffer; the vertices handed to DoVertMunge are not touched.
// ISmoothTran and ChangeGeom size the weight array, SetWeights fills it, and DoVertMunge applies
// it only while its length equals the vertex count. Weights depend on the mesh, the zones, the
// flipped flag and the other actor, so the copying methods recompute them once those are in place.
// A prop stands in for its parent throughout, so its vertices are weighted in the parent's frame.
extern bool gBendParts;

namespace {

const char kSource[] = "DEngine/DESmoothTranParm";

// Serialises smooth translations writing their owners' deltas; separate
// from the joints' lock.
std::recursive_mutex sDoVertMungeCritSec;

bool IsProp(DEActor3D* a) { return a && a->IsA(11); }

// x below y: y is x's parent or grandparent, or x descends from y.
bool Below(DEActor3D* x, DEActor3D* y) {
  if (!x || !y) return false;
  DEActor3D* p = x->Parent();
  return p == y || (p && p->Parent() == y) || x->IsDescendentOf(y);
}

}  // namespace

void DESmoothTranParm::ISmoothTran(DEActor3D* other, const char* name, int tag, int code, DEActor3D* owner,
                                   int flags, GEOM* geom, const VERTEX* centre) {
  IDeformerParm(other, name, tag, code, owner, flags);
  if (!geom) {
    fWeights.clear();
    return;
  }
  // The array is sized before the centre is looked at: without a centre it has the right length
  // but its weights are not computed here.
  SetWeightCount(geom->numbVerts);
  if (!centre) return;
  SetCenter(centre->x, centre->y, centre->z);
  SetWeights(geom);
}

// Null for a prop that has no parent, so callers test the result.
DEActor3D* DESmoothTranParm::MovingActor() const {
  DEActor3D* owner = Actor();
  return IsProp(owner) ? owner->Parent() : owner;
}

bool DESmoothTranParm::WantsInvertedZoneWeights() const { return (Flags() & kParmFlipped) != 0; }

bool DESmoothTranParm::InvertVertDisplay() const {
  DEActor3D* A = MovingActor();
  DEActor3D* O = FirstOtherActor();
  if (!Actor() || !A) return false;
  // An actor under the other one, as child, grandchild or deeper, shows its weights as they are.
  // With no other actor the result is true.
  if (O && (O == A->Parent() || (A->Parent() && O == A->Parent()->Parent()))) return false;
  return !(O && A->IsDescendentOf(O));
}

void DESmoothTranParm::SetWeights(GEOM* geom) {
  if (!geom || fWeights.empty()) return;
  DEActor3D* owner = Actor();
  DEActor3D* A = owner;
  float P[4][4];
  bool hasP = false;
  if (IsProp(owner) && owner->Parent()) {
    // Takes the prop's vertices through world space into its parent's frame; P comes before the
    // orientation in the product below, which is defined in that parent frame.
    MAT_Concat4x4(owner->fVertexWorldMat, owner->Parent()->fInverseVertexWorldMat, P);
    A = owner->Parent();
    hasP = true;
  }
  DEActor3D* O = FirstOtherActor();
  if (!O || !A) return;
  // CalcSmoothTranWeight undoes this orientation and must pick the same actor: the moving actor
  // when the other one is below it, otherwise the other actor.
  DEActor3D* frame = Below(O, A) ? A : O;
  std::vector<VERTEX> copy;
  const VERTEX* pos = geom->verts;
  if (frame->OrientationInUse() || hasP) {
    float m[4][4];
    if (frame->OrientationInUse() && hasP)
      MAT_Concat4x4(P, frame->fOrientationMat, m);
    else
      MAT_Copy(frame->OrientationInUse() ? frame->fOrientationMat : P, m);
    copy.resize(static_cast<size_t>(geom->numbVerts));
    MAT_VertTransform(geom->verts, copy.data(), geom->numbVerts, m);
    pos = copy.data();
  }
  PrepareZones();
  for (int i = 0; i < NumWeights(); ++i) {
    if (i < geom->numbVerts && pos) {
      // A copy, because CalcSmoothTranWeight transforms the vertex in place and pos may point
      // straight at the mesh.
      VERTEX v = pos[i];
      fWeights[static_cast<size_t>(i)] = CalcSmoothTranWeight(0.0f, &v, i);
    } else {
      fWeights[static_cast<size_t>(i)] = 0.0f;
    }
  }
}

float DESmoothTranParm::CalcSmoothTranWeight(float, VERTEX* v, int i) {
  DEActor3D* R = MovingActor();
  DEActor3D* O = FirstOtherActor();
  if (!O) {
    PB_CallAssert_(kSource, __LINE__);
    return 0.0f;
  }
  // Undo the orientation the weighting applied, so the zones see the
  // actor's own frame.
  if (R && Below(O, R)) {
    if (R->OrientationInUse()) MAT_VertTransform(v, v, 1, R->fInverseOrientationMat);
  } else if (O->OrientationInUse()) {
    MAT_VertTransform(v, v, 1, O->fInverseOrientationMat);
  }
  const bool inv = WantsInvertedZoneWeights();
  // Full weight is the start, so without an active zone the result is 1 and DoVertMunge adds
  // nothing to the vertex.
  float w = 1.0f;
  for (const auto& zone : fZones) {
    if (!zone || !zone->active) continue;
    const float zw = zone->ApplyZone(1.0f, v, i, false);
    // Zones fold in list order; math 2 replaces what came before. Take 0.25 from such a zone, then
    // 0.5 from the next: math 1 gives 0.75, the default 0.25 + 0.75 * 0.5 = 0.625. Inverted, the
    // same zones give 0.25 and 0.375, exactly one minus those results.
    if (zone->math == 2)
      w = inv ? 1.0f - zw : zw;
    else if (inv && zone->math == 1)
      w = std::max(0.0f, w - (1.0f - zw));
    else if (inv)
      w = w * (1.0f - zw);
    else if (zone->math == 1)
      w = std::min(1.0f, w + zw);
    else
      w = w + (1.0f - w) * zw;
  }
  return w;
}

void DESmoothTranParm::ChangeGeom(GEOM* geom) {
  if (!geom) {
    fWeights.clear();
    return;
  }
  SetWeightCount(geom->numbVerts);
  SetWeights(geom);
}

void DESmoothTranParm::RecalcZones() {
  if (Actor()) SetWeights(Actor()->Geom());
}

void DESmoothTranParm::DoVertMunge(VERTEX*, int count, VERTEX*) {
  DEActor3D* owner = Actor();
  DEActor3D* O = FirstOtherActor();
  // A count that differs from the weights means they belong to another mesh, so nothing is
  // applied.
  if (!owner || !gBendParts || count != NumWeights() || fWeights.empty() || !owner->DoBends() || !O) return;
  if (O == owner) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  DEActor3D* A = MovingActor();
  // A prop without a parent has nothing to blend against.
  if (!A) return;
  // A prop's weights depend on its placement relative to its parent, which can change between
  // passes, so they are rebuilt each time.
  if (IsProp(owner)) ChangeGeom(owner->Geom());
  const bool below = Below(A, O);
  const bool above = O->Parent() == A || O->NonInkyParent() == A || (O->Parent() && O->Parent()->Parent() == A) ||
                     O->IsDescendentOf(A);
  // The translation that counts is that of the moving actor when it is the lower one, otherwise
  // that of the other actor.
  DEActor3D* T = below ? A : O;
  const float t[3] = {T->TranslationValue(0), T->TranslationValue(1), T->TranslationValue(2)};
  if (std::fabs(t[0]) < 1e-4f && std::fabs(t[1]) < 1e-4f && std::fabs(t[2]) < 1e-4f) return;
  VERTEX D{-t[0], -t[1], -t[2]};
  // D is a direction, so the matrix may turn it but not shift it: the image of the origin is
  // subtracted. With M a pure shift of (5, 0, 0), D = (-2, 0, 0) goes to 3, less 5 is -2 again.
  if (above && owner->JointsEvaluated()) {
    float M[4][4];
    if (A->Parent())
      MAT_Concat4x4(A->fWorldMat, A->Parent()->fInverseMat, M);
    else
      MAT_Copy(A->fLocalMat, M);
    VERTEX moved, zero{0, 0, 0}, origin;
    MAT_VertTransform(&D, &moved, 1, M);
    MAT_VertTransform(&zero, &origin, 1, M);
    D = VERTEX{moved.x - origin.x, moved.y - origin.y, moved.z - origin.z};
  }
  std::lock_guard<std::recursive_mutex> lock(sDoVertMungeCritSec);
  VERTEX* deltas = owner->SmoothTranDeltas();
  const bool goal = DEActorIsActiveIKGoal(O) || DEActorIsActiveIKGoal(A);
  if (deltas && !goal && owner->NumSmoothTranDeltas() >= count) {
    // With a translation of 2 along x and a weight of 0.25, an actor below the other gets 0.75 *
    // -2 = -1.5, taking back part of its own move; otherwise, leaving any rotation aside, it gets
    // +1.5.
    const float sign = below ? 1.0f : -1.0f;
    for (int i = 0; i < count; ++i) {
      const float f = (1.0f - fWeights[static_cast<size_t>(i)]) * sign;
      deltas[i].x += f * D.x;
      deltas[i].y += f * D.y;
      deltas[i].z += f * D.z;
    }
  }
  // Cleared even when an active IK goal kept the deltas from being written.
  owner->SetSmoothTranApplied(false);
}

// ---------------------------------------------------------------------------
// counterparts, copies, clone and undo

DEDeformerParm* DESmoothTranParm::GetOtherDeformerParm(DEActor3D* a) {
  if (!a) return nullptr;
  BDynamicArray<DEParm*>& parms = a->Parms();
  for (long k = 0; k < parms.GetCount(); ++k) {
    DEDeformerParm* d = dynamic_cast<DEDeformerParm*>(parms.GetAt(static_cast<int>(k)));
    if (!d || !d->IsA(88)) continue;
    // A channel that refers back to this actor matches at once; otherwise the internal names must
    // be equal and contain an underscore. The first match in list order wins.
    if (d->NeedsOtherActor(Actor())) return d;
    const char* name = d->GetInternalName();
    if (strchr(name, '_') && strcmp(name, GetInternalName()) == 0) return d;
  }
  return nullptr;
}

void DESmoothTranParm::SynchronizeOtherActorsFromOtherSide(DEDeformerParm* src, bool addOnly) {
  SynchronizeOtherActorsBy(src, addOnly, kSyncMirror);
}

void DESmoothTranParm::SynchronizeOtherActorsFromOtherFigure(DEDeformerParm* src, bool addOnly) {
  SynchronizeOtherActorsBy(src, addOnly, kSyncSameName);
}

void DESmoothTranParm::TakeZonesOf(DEDeformerParm* src, bool mirror) {
  src->CopyZonesTo(this, false, mirror, false, false);
  // The flag has to be in place before SetWeights, which reads it through
  // WantsInvertedZoneWeights.
  SetFlags((Flags() & ~kParmFlipped) | (src->Flags() & kParmFlipped));
  if (Actor()) SetWeights(Actor()->Geom());
}

void DESmoothTranParm::CopyDataFromOtherFigure(DEDeformerParm* src) {
  if (!src || src == this) return;
  // Other actors come first: SetWeights, called from TakeZonesOf, does nothing while there is no
  // other actor.
  SynchronizeOtherActorsFromOtherFigure(src, true);
  TakeZonesOf(src, false);
}

void DESmoothTranParm::CopyDataFromOtherSide(DEDeformerParm* src, int) {
  if (!src || src == this) return;
  SynchronizeOtherActorsFromOtherSide(src, true);
  TakeZonesOf(src, true);
}

void DESmoothTranParm::CopyFlippedDataFrom(DEParm* src) {
  if (!src || !src->IsA(88)) return;
  DEDeformerParm::CopyFlippedDataFrom(src);
  RecalcZones();
}

DEParm* DESmoothTranParm::Clone(DEActor3D* a) {
  DEParm* made = DEDeformerParm::Clone(a);
  DESmoothTranParm* c = dynamic_cast<DESmoothTranParm*>(made);
  if (!c) return made;
  const VERTEX centre{Center()[0], Center()[1], Center()[2]};
  c->ISmoothTran(FirstOtherActor(), GetName(), tag, typeCode, a, static_cast<int>(flags), a ? a->Geom() : nullptr,
                 &centre);
  // Comes after ISmoothTran, which has given the clone its other actor, centre and weight array.
  c->CopyDataFrom(this);
  return c;
}

DEParmUndoData* DESmoothTranParm::CreateUndoData(bool fromRemembered) {
  return new DEDeformerParmUndoData(this, fromRemembered);
}
