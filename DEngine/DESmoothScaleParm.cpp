// Smooth scaling: per-vertex weights between an actor's own scale and its
// neighbour's, the two blending passes, counterparts, copies and undo.
#include "DESmoothScaleParm.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "DEFigure.h"
#include "DEUniverse.h"
#include "GEOM.h"
#include "MAT.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

// When this is false BlendingActors returns null, so neither blending pass moves a vertex.
extern bool gBendParts;

// Held by both blending passes while they write vertices. sScaleTmpVerts is one buffer shared by
// all channels, so two threads posing at once would otherwise overwrite each other's scratch
// positions.
BCriticalSection DESmoothScaleParm::sDoVertMungeCritSec;

namespace {

const char kSource[] = "DESmoothScaleParm.cpp";

// While true, GetOtherDeformerParm also accepts a channel that refers back to this actor on a
// different axis. Counterpart turns it on for one lookup and then restores it.
bool sAllowMismatches = false;
// The scratch vertices of the current blending pass; grown, never shrunk.
std::vector<VERTEX> sScaleTmpVerts;

bool IsProp(const DEActor3D* a) { return a && a->IsA(DESceneObject::kPropKind); }

DEActor3D* Up(const DEActor3D* a) { return a ? a->Parent() : nullptr; }

// o lies on a's child side: a is o's parent or grandparent, or o descends
// from a.
bool ChildSide(DEActor3D* o, DEActor3D* a) {
  if (!o || !a) return false;
  return Up(o) == a || (Up(o) && Up(Up(o)) == a) || o->IsDescendentOf(a);
}

// The per-axis scale of an actor: the diagonal of its scale matrix, taken in
// its orientation frame, kept away from 0.
void ActorScale(DEActor3D* a, double s[3]) {
  float m[4][4];
  if (a->OrientationInUse()) {
    float tmp[4][4];
    MAT_Concat4x4(a->fOrientationMat, a->fScaleMat, tmp);
    MAT_Concat4x4(tmp, a->fInverseOrientationMat, m);
  } else {
    MAT_Copy(a->fScaleMat, m);
  }
  for (int k = 0; k < 3; ++k) {
    double v = m[k][k];
    // DoVertMungeOld divides by these factors, so a value too near zero is replaced by 0.002. The
    // sign is lost there: -0.001 becomes 0.002, while -0.5 is kept.
    if (std::fabs(v) < 0.002) v = 0.002;
    s[k] = v;
  }
}

// Looks at the stored scale matrix, without the orientation that ActorScale applies, and allows
// 1e-4 of rounding per axis. Both blending passes return early when it holds for both actors.
bool UnitDiagonal(DEActor3D* a) {
  for (int k = 0; k < 3; ++k)
    if (std::fabs(a->fScaleMat[k][k] - 1.0f) > 1e-4f) return false;
  return true;
}

void Transform(const float m[4][4], VERTEX& v) { MAT_VertTransform(&v, &v, 1, m); }

// Where p goes when scaled by s about c, in the frame of actor f (carried
// in and out through its orientation when it has one).
VERTEX ScaledAbout(DEActor3D* f, VERTEX p, const float* c, const double s[3]) {
  const bool oriented = f->OrientationInUse();
  if (oriented) Transform(f->fInverseOrientationMat, p);
  float* q = &p.x;
  // Distance from the centre is what gets scaled: centre 1, point 3 and factor 2 give 1 + (3 - 1)
  // * 2 = 5.
  for (int k = 0; k < 3; ++k) q[k] = static_cast<float>(c[k] + (q[k] - c[k]) * s[k]);
  if (oriented) Transform(f->fOrientationMat, p);
  return p;
}

BString MismatchText(const char* a, const char* b) {
  BString format;
  // The resource text is used as a printf format, so a translation must keep two %s in the same
  // order: first the searched actor, then the channel's own. A missing or empty resource falls
  // back to the built-in text.
  if (!gXMLStringRes || !gXMLStringRes->GetStringResNoAssert(151, 28, format, false, false) || format.IsEmpty())
    format = "Mismatched Scale Zone axes between %s and %s";
  char text[1024];
  snprintf(text, sizeof text, format.c_str(), a ? a : "", b ? b : "");
  return BString(text);
}

}  // namespace

bool DESmoothScaleAllowMismatches() { return sAllowMismatches; }
void DESmoothScaleSetAllowMismatches(bool on) { sAllowMismatches = on; }

// ---------------------------------------------------------------------------
// set-up and weights

void DESmoothScaleParm::ISmoothScale(DEActor3D* other, const char* name, int tagIn, int code, DEActor3D* owner,
                                     int flagsIn, GEOM* geom, const VERTEX* centre, int axis, float z0, float z1,
                                     float z2, float z3) {
  IParm(name, tagIn, code, owner, flagsIn);
  // The other actor, the axis and the zones must be set before SetWeights runs below, because the
  // weights are computed from all three.
  SetOtherActor(other);
  fAxis = axis;
  SetZones(z0, z1, z2, z3);
  // Without a mesh the weights are emptied, which makes BlendingActors refuse to blend. With a
  // mesh but no centre the list is sized but not computed here.
  if (!geom) {
    fWeights.clear();
  } else {
    SetWeightCount(geom->numbVerts);
    if (centre) {
      SetCenter(centre->x, centre->y, centre->z);
      SetWeights(geom);
    }
  }
  SetFirstApplication(false);
}

// Along the channel's axis the weight rises from z0 to z1, is full up to z2 and falls to zero at
// z3. This stores the bounds only; the weights stay as they were until SetWeights or RecalcZones
// runs.
void DESmoothScaleParm::SetZones(float z0, float z1, float z2, float z3) {
  fBounds[0] = z0;
  fBounds[1] = z1;
  fBounds[2] = z2;
  fBounds[3] = z3;
}

// A prop blends as the actor it is attached to, so its parent stands in for it; this is null for a
// prop without a parent.
DEActor3D* DESmoothScaleParm::MovingActor() const {
  DEActor3D* owner = Actor();
  return IsProp(owner) ? owner->Parent() : owner;
}

// Folds the active zones into w in list order. The order matters, since a zone with math 2 throws
// away whatever was gathered before it.
float DESmoothScaleParm::ZoneWeight(float w, const VERTEX* v, int index) {
  const bool inv = WantsInvertedZoneWeights();
  for (int i = 0; i < NumZoneRecords(); ++i) {
    DEDeformerZone* z = ZoneAt(i);
    if (!z || !z->active) continue;
    // The zone's own weight, before any combining.
    DEDeformerZone raw(*z);
    raw.math = 0;
    const float zv = raw.ApplyZone(1.0f, v, index, true);
    if (z->math == 2) {
      w = inv ? 1.0f - zv : zv;
    } else if (z->math == 1) {
      // Adding is clamped to 1 and its inverted form to 0: with w 0.5 and zv 0.75, the sum 1.25
      // becomes 1, while inverted gives 0.5 - 0.25 = 0.25.
      if (inv) {
        w = w - (1.0f - zv);
        if (w < 0.0f) w = 0.0f;
      } else {
        w = w + zv;
        if (w > 1.0f) w = 1.0f;
      }
    } else {
      // Neither form can leave 0 to 1 when both inputs are inside it. With w and zv both 0.5, the
      // plain form gives 0.5 + 0.5 * 0.5 = 0.75 and the inverted one 0.5 * 0.5 = 0.25.
      w = inv ? w * (1.0f - zv) : w + zv * (1.0f - w);
    }
  }
  return w;
}

// Expects v already in the orientation frame that SetWeights picks, and overwrites it, so callers
// must pass a copy. The axis ramp is measured first, in that frame; the zones are applied after v
// is turned back.
float DESmoothScaleParm::CalcSmoothScaleWeight(float, VERTEX* v, int index) {
  const double d = (&v->x)[fAxis];
  const double z0 = fBounds[0], z1 = fBounds[1], z2 = fBounds[2], z3 = fBounds[3];
  float w;
  // With bounds 0, 1, 2, 4, a distance of 0.25 gives 0.25 and a distance of 3 gives (3 - 4) / (2 -
  // 4) = 0.5. The tests also keep the divisors from being zero: the first ramp is reached only
  // when z0 <= d < z1, the second only when z2 < d <= z3.
  if (d < z0)
    w = 0.0f;
  else if (d < z1)
    w = static_cast<float>((d - z0) / (z1 - z0));
  else if (d <= z2)
    w = 1.0f;
  else if (d <= z3)
    w = static_cast<float>((d - z3) / (z2 - z3));
  else
    w = 0.0f;
  DEActor3D* A = MovingActor();
  DEActor3D* O = FirstOtherActor();
  if (!O) {
    PB_CallAssert_(kSource, __LINE__);
    return 0.0f;
  }
  // This choice of frame must match the one in SetWeights, or the vertex would be turned back by a
  // different orientation than the one it was brought in with.
  if (A && ChildSide(O, A)) {
    if (A->OrientationInUse()) Transform(A->fOrientationMat, *v);
  } else if (O->OrientationInUse()) {
    Transform(O->fOrientationMat, *v);
  }
  return ZoneWeight(w, v, index);
}

// Recomputes every weight from the mesh, the axis bounds and the zones. It does nothing while the
// weight list is empty, so SetWeightCount has to come first.
void DESmoothScaleParm::SetWeights(GEOM* geom) {
  if (!geom || !geom->verts || fWeights.empty()) return;
  DEActor3D* owner = Actor();
  DEActor3D* A = owner;
  float P[4][4];
  bool hasP = false;
  if (IsProp(owner) && owner->Parent()) {
    // P carries the prop's vertices into its parent's vertex space, where the blend is measured.
    MAT_Concat4x4(owner->fVertexWorldMat, owner->Parent()->fInverseVertexWorldMat, P);
    A = owner->Parent();
    hasP = true;
  }
  DEActor3D* O = FirstOtherActor();
  if (!O || !A) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  PrepareZones();
  DEActor3D* frame = ChildSide(O, A) ? A : O;
  // A working copy, since CalcSmoothScaleWeight moves the vertices it is given and the mesh itself
  // must not change.
  std::vector<VERTEX> pos(geom->verts, geom->verts + geom->numbVerts);
  if (frame->OrientationInUse()) {
    float m[4][4];
    if (hasP)
      MAT_Concat4x4(P, frame->fInverseOrientationMat, m);
    else
      MAT_Copy(frame->fInverseOrientationMat, m);
    MAT_VertTransform(pos.data(), pos.data(), static_cast<long>(pos.size()), m);
  } else if (hasP) {
    MAT_VertTransform(pos.data(), pos.data(), static_cast<long>(pos.size()), P);
  }
  // Weights beyond the last vertex of the mesh are set to 0 rather than read past the end of pos.
  for (int i = 0; i < NumWeights(); ++i)
    fWeights[static_cast<size_t>(i)] =
        i < geom->numbVerts ? CalcSmoothScaleWeight(1.0f, &pos[static_cast<size_t>(i)], i) : 0.0f;
}

void DESmoothScaleParm::RecalcZones() {
  if (actor) SetWeights(actor->Geom());
}

// Resizes and recomputes the weights for a new mesh. The index array is not used, because nothing
// is carried over from the old weights.
void DESmoothScaleParm::ChangeGeom(GEOM* geom, BArray<long>*) {
  if (!geom) {
    fWeights.clear();
    return;
  }
  SetWeightCount(geom->numbVerts);
  SetWeights(geom);
}

// False when the other actor is the parent, grandparent or another ancestor of the moving actor.
// With both of this channel's actors present but unrelated, or with no other actor at all, it is
// true.
bool DESmoothScaleParm::InvertVertDisplay() {
  DEActor3D* A = MovingActor();
  DEActor3D* O = FirstOtherActor();
  if (!actor || !A) return false;
  if (O && (O == Up(A) || (Up(A) && O == Up(Up(A))))) return false;
  return !(O && A->IsDescendentOf(O));
}

// ---------------------------------------------------------------------------
// posing

DEActor3D* DESmoothScaleParm::BlendingActors(int count, DEActor3D*& O) {
  if (!actor || !gBendParts) return nullptr;
  // The weights must fit the vertex count handed in, because the passes index them by vertex. On
  // any mismatch the mesh is left as it is.
  if (NumWeights() != count || fWeights.empty() || !actor->DoBends()) return nullptr;
  O = FirstOtherActor();
  if (!O) return nullptr;
  if (O == actor) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  DEActor3D* A = actor;
  if (IsProp(A)) {
    // A prop's weights follow its mesh; it blends as its parent.
    ChangeGeom(A->Geom(), nullptr);
    // May be null for a prop without a parent; both passes then stop before touching a vertex.
    A = A->Parent();
  }
  return A;
}

// Blends each vertex between two complete positions: the one scaled by the moving actor and the
// pre-bend one scaled by the other actor. Figures with scale logic 0, channels without a figure
// and actors without saved pre-bend vertices go to DoVertMungeOld instead.
void DESmoothScaleParm::DoVertMunge(VERTEX* verts, int count, VERTEX* offset) {
  DEFigure* figure = actor ? actor->Figure() : nullptr;
  VERTEX* saved = actor ? actor->PreBendVerts() : nullptr;
  if (!figure || figure->ScaleLogic() == 0 || !saved) {
    DoVertMungeOld(verts, count, offset);
    return;
  }
  DEActor3D* O = nullptr;
  DEActor3D* A = verts ? BlendingActors(count, O) : nullptr;
  if (!A) return;
  const bool ancestorO = O == Up(A) || (Up(A) && O == Up(Up(A))) || A->IsDescendentOf(O);
  const bool ancestorA = A == Up(O) || A == O->NonInkyParent() || (Up(O) && A == Up(Up(O))) || O->IsDescendentOf(A);
  if (UnitDiagonal(A) && UnitDiagonal(O)) return;
  double sA[3], sO[3];
  ActorScale(A, sA);
  ActorScale(O, sO);
  const float* cA = A->Origin();
  const float* cO = O->Origin();
  VERTEX t{0, 0, 0};
  // The offset is how far one actor's scaling moves the other's origin. With A's origin at 0, O's
  // at 10 and A scaled by 2, O's origin lands at 20, so t is 10.
  if (ancestorA) {
    const VERTEX o{cO[0], cO[1], cO[2]};
    const VERTEX q = ScaledAbout(A, o, cA, sA);
    t = VERTEX{q.x - o.x, q.y - o.y, q.z - o.z};
  } else if (ancestorO) {
    const VERTEX a{cA[0], cA[1], cA[2]};
    const VERTEX q = ScaledAbout(O, a, cO, sO);
    t = VERTEX{q.x - a.x, q.y - a.y, q.z - a.z};
  }
  BCriticalSectionLocker lock(sDoVertMungeCritSec);
  // The buffer may be longer than this mesh, so count, not its size, bounds the work below.
  if (sScaleTmpVerts.size() < static_cast<size_t>(count)) sScaleTmpVerts.resize(static_cast<size_t>(count));
  std::copy(saved, saved + count, sScaleTmpVerts.begin());
  // One matrix: O's scale about its origin in its frame, then the offset.
  float M[4][4], step[4][4], tmp[4][4];
  if (O->OrientationInUse())
    MAT_Copy(O->fInverseOrientationMat, M);
  else
    MAT_Identity(M);
  // Factors apply from left to right: move the centre to the origin, scale, move it back. Swapping
  // the order would scale about the wrong point.
  MAT_Translate(step, -cO[0], -cO[1], -cO[2]);
  MAT_Concat4x4(M, step, tmp);
  MAT_Identity(step);
  for (int k = 0; k < 3; ++k) step[k][k] = static_cast<float>(sO[k]);
  MAT_Concat4x4(tmp, step, M);
  MAT_Translate(step, cO[0], cO[1], cO[2]);
  MAT_Concat4x4(M, step, tmp);
  if (O->OrientationInUse())
    MAT_Concat4x4(tmp, O->fOrientationMat, M);
  else
    MAT_Copy(tmp, M);
  if (ancestorO || ancestorA) {
    // Below A, O's result is pushed along with the origin A moved. Above A the offset is taken
    // away: with O at 0 scaled by 2 and A's origin at 10, that point goes to 20 and back to 10, so
    // A's origin stays put.
    const float sign = ancestorO ? -1.0f : 1.0f;
    MAT_Translate(step, sign * t.x, sign * t.y, sign * t.z);
    MAT_Concat4x4(M, step, tmp);
    MAT_Copy(tmp, M);
  }
  MAT_VertTransform(sScaleTmpVerts.data(), sScaleTmpVerts.data(), count, M);
  const bool first = FirstApplication();
  for (int i = 0; i < count; ++i) {
    // The first channel applied starts from the pre-bend vertex scaled by A. Later ones must blend
    // on top of what is already in verts, or they would wipe out the earlier blends.
    if (first) MAT_VertTransform(&saved[i], &verts[i], 1, A->fScaleMat);
    // Weight 1 keeps the current position and weight 0 takes O's. At 0.25, k is 0.75 and the
    // vertex goes three quarters of the way.
    const float k = 1.0f - fWeights[static_cast<size_t>(i)];
    if (k > 0.0f) {
      const VERTEX& s = sScaleTmpVerts[static_cast<size_t>(i)];
      verts[i].x += (s.x - verts[i].x) * k;
      verts[i].y += (s.y - verts[i].y) * k;
      verts[i].z += (s.z - verts[i].z) * k;
    }
  }
}

// Works on the vertices in place instead of from the pre-bend ones: it takes out part of A's
// scale, puts in part of O's, then shifts by the weighted offset.
void DESmoothScaleParm::DoVertMungeOld(VERTEX* verts, int count, VERTEX*) {
  DEActor3D* O = nullptr;
  DEActor3D* A = verts ? BlendingActors(count, O) : nullptr;
  if (!A) return;
  if (UnitDiagonal(A) && UnitDiagonal(O)) return;
  double sA[3], sO[3];
  ActorScale(A, sA);
  ActorScale(O, sO);
  const float* cA = A->Origin();
  const float* cO = O->Origin();
  const bool oChild = A == Up(O) || A == O->NonInkyParent() || (Up(O) && A == Up(Up(O))) || O->IsDescendentOf(A);
  const bool aChild = !oChild && (O == Up(A) || (Up(A) && O == Up(Up(A))) || A->IsDescendentOf(O));
  const bool orA = A->OrientationInUse(), orO = O->OrientationInUse();
  double t[3] = {0, 0, 0};
  if (oChild) {
    VERTEX q{cO[0], cO[1], cO[2]};
    if (orA) Transform(A->fInverseOrientationMat, q);
    // How far A's scaling carries O's origin: 10 units from A's centre at factor 2 gives 10 * (2 -
    // 1) = 10.
    for (int k = 0; k < 3; ++k) t[k] = ((&q.x)[k] - cA[k]) * (sA[k] - 1.0);
  } else if (aChild) {
    VERTEX q{cA[0], cA[1], cA[2]};
    if (orO) Transform(O->fInverseOrientationMat, q);
    for (int k = 0; k < 3; ++k) t[k] = ((&q.x)[k] - cO[k]) * (sO[k] - 1.0);
    if (orO) {
      VERTEX back{static_cast<float>(cO[0] + t[0]), static_cast<float>(cO[1] + t[1]), static_cast<float>(cO[2] + t[2])};
      Transform(O->fOrientationMat, back);
      t[0] = back.x - cO[0];
      t[1] = back.y - cO[1];
      t[2] = back.z - cO[2];
    }
  }
  BCriticalSectionLocker lock(sDoVertMungeCritSec);
  // The loop below removes A's scale by division, so on the first application that scale has to be
  // put in beforehand.
  if (FirstApplication()) MAT_VertTransform(verts, verts, count, A->fScaleMat);
  for (int i = 0; i < count; ++i) {
    const double w = fWeights[static_cast<size_t>(i)];
    VERTEX& p = verts[i];
    if (w != 1.0) {
      if (orA) Transform(A->fInverseOrientationMat, p);
      for (int k = 0; k < 3; ++k) {
        float& c = (&p.x)[k];
        // The factor runs from 1/sA at weight 0, which cancels A's scale, to 1 at weight 1. With
        // sA 2 and weight 0.5 it is 0.5 * 0.5 + 0.5 = 0.75.
        c = static_cast<float>(cA[k] + (c - cA[k]) * (w * (1.0 - 1.0 / sA[k]) + 1.0 / sA[k]));
      }
      if (orA) Transform(A->fOrientationMat, p);
      if (orO) Transform(O->fInverseOrientationMat, p);
      for (int k = 0; k < 3; ++k) {
        float& c = (&p.x)[k];
        // The opposite ramp for O: its full scale at weight 0, none at weight 1. With sO 3 and
        // weight 0.5 the factor is -2 * 0.5 + 3 = 2.
        c = static_cast<float>(cO[k] + (c - cO[k]) * ((1.0 - sO[k]) * w + sO[k]));
      }
      if (orO) Transform(O->fOrientationMat, p);
      if (aChild || oChild) {
        if (orA) Transform(A->fInverseOrientationMat, p);
        const double sign = aChild ? -1.0 : 1.0;
        // The shift fades with the weight as well, so vertices near weight 1 are not torn from
        // those at 1, which skip this block.
        for (int k = 0; k < 3; ++k) (&p.x)[k] = static_cast<float>((&p.x)[k] + sign * t[k] * (1.0 - w));
        if (orA) Transform(A->fOrientationMat, p);
      }
    }
  }
}

void DESmoothScaleParm::DoSave(BFile* file) { DEWriteChannelEntry(file, this); }

// ---------------------------------------------------------------------------
// counterparts

DEDeformerParm* DESmoothScaleParm::GetOtherDeformerParm(DEActor3D* a) {
  if (!a) return nullptr;
  BDynamicArray<DEParm*>& parms = a->Parms();
  for (long k = 0; k < parms.GetCount(); ++k) {
    DESmoothScaleParm* c = dynamic_cast<DESmoothScaleParm*>(parms.GetAt(static_cast<int>(k)));
    if (!c || c == this || !c->IsA(static_cast<ID>(77))) continue;
    // A channel that refers back to this actor is the first choice. If its axis differs and
    // mismatches are not allowed, it is passed over without trying its name.
    if (c->NeedsOtherActor(actor)) {
      if (c->fAxis == fAxis || sAllowMismatches) return c;
      continue;
    }
    const char* mine = GetInternalName();
    const char* theirs = c->GetInternalName();
    // Otherwise the internal names must be equal and contain "_". Here a different axis is only
    // logged and the channel is still returned.
    if (!std::strchr(theirs, '_') || std::strcmp(mine, theirs) != 0) continue;
    if (c->fAxis != fAxis)
      DravoLogMessage("Warnings", MismatchText(a->GetInternalName(), actor ? actor->GetInternalName() : "").c_str());
    return c;
  }
  return nullptr;
}

// Gives "to" the axis of "from" and replaces the last letter of its internal name to match: with
// axis 2, a name ending in X ends in Z. Equal axes leave both untouched.
void FixMatchingScaleParm(DESmoothScaleParm* from, DESmoothScaleParm* to) {
  if (!from || !to || from->Axis() == to->Axis()) return;
  to->SetAxis(from->Axis());
  BString name(to->GetInternalName());
  std::string text(name.c_str());
  if (!text.empty()) text.pop_back();
  text += "XYZ"[from->Axis() % 3];
  to->SetInternalName(text.c_str());
}

namespace {

DESmoothScaleParm* Counterpart(DESmoothScaleParm* p) {
  if (!p) return nullptr;
  const bool was = sAllowMismatches;
  // A normal lookup can pass over a partner on another axis, which is the very case the mismatch
  // checks look for.
  sAllowMismatches = true;
  DESmoothScaleParm* c = dynamic_cast<DESmoothScaleParm*>(p->GetOtherDeformerParm(p->FirstOtherActor()));
  sAllowMismatches = was;
  return c;
}

}  // namespace

// False when there is no counterpart, as well as when the axes agree.
bool DECheckMismatchedScaleParm(DESmoothScaleParm* p) {
  DESmoothScaleParm* c = Counterpart(p);
  return c && c->Axis() != p->Axis();
}

bool DEFixMismatchedScaleParm(DESmoothScaleParm* p) {
  DESmoothScaleParm* c = Counterpart(p);
  if (!c || c->Axis() == p->Axis()) return false;
  // The counterpart is the one trusted for the axis: p is changed and c is not.
  FixMatchingScaleParm(c, p);
  return true;
}

bool DECheckMismatchedScaleParms(DEActor3D* actor) {
  if (!actor) return false;
  for (long k = 0; k < actor->Parms().GetCount(); ++k)
    if (DESmoothScaleParm* p = dynamic_cast<DESmoothScaleParm*>(actor->Parms().GetAt(static_cast<int>(k))))
      if (DECheckMismatchedScaleParm(p)) return true;
  return false;
}

bool DEFixMismatchedScaleParms(DEActor3D* actor) {
  if (!actor) return false;
  bool fixed = false;
  // The repair call stands before "|| fixed" so that it still runs for the remaining channels
  // after one has been repaired; the other way round it would be skipped.
  for (long k = 0; k < actor->Parms().GetCount(); ++k)
    if (DESmoothScaleParm* p = dynamic_cast<DESmoothScaleParm*>(actor->Parms().GetAt(static_cast<int>(k))))
      fixed = DEFixMismatchedScaleParm(p) || fixed;
  return fixed;
}

void DEFixInvertedScaleParm(DESmoothScaleParm* p) {
  if (!p) return;
  DEActor3D* O = p->FirstOtherActor();
  DEActor3D* A = p->Actor();
  bool changed = false;
  const bool flipped = (p->Flags() & kParmFlipped) != 0;
  // The flipped flag should be set when the other actor is on the child side and clear when the
  // owner is. If neither holds, the flag is left alone.
  if (O && A && ChildSide(A, O) && flipped) {
    p->SetFlags(p->Flags() & ~kParmFlipped);
    changed = true;
  } else if (O && A && ChildSide(O, A) && !flipped) {
    p->SetFlags(p->Flags() | kParmFlipped);
    changed = true;
  }
  const float* z = p->Zones();
  // A lower end left open at -100 and -99 is recognised by those exact values, and a descending
  // second pair is swapped: -100, -99, 5, 3 becomes -100, -99, 3, 5. The next test does the same
  // for an open upper end.
  if (z[0] == -100.0f && z[1] == -99.0f && z[2] > z[3]) {
    p->SetZones(-100, -99, z[3], z[2]);
    return;
  }
  if (z[2] == 99.0f && z[3] == 100.0f && z[0] > z[1]) {
    p->SetZones(z[1], z[0], 99, 100);
    return;
  }
  if (changed) p->RecalcZones();
}

void DESmoothScaleParm::SynchronizeOtherActorsFromOtherSide(DEDeformerParm* other, bool addOnly) {
  SynchronizeOtherActorsBy(other, addOnly, kSyncMirror);
}

void DESmoothScaleParm::SynchronizeOtherActorsFromOtherFigure(DEDeformerParm* other, bool addOnly) {
  SynchronizeOtherActorsBy(other, addOnly, kSyncExactName);
}

// ---------------------------------------------------------------------------
// copies

void DESmoothScaleParm::CopyDataFrom(DEParm* p) {
  DEDeformerParm::CopyDataFrom(p);
  if (DESmoothScaleParm* s = dynamic_cast<DESmoothScaleParm*>(p)) {
    SetZones(s->fBounds[0], s->fBounds[1], s->fBounds[2], s->fBounds[3]);
    SetFirstApplication(s->FirstApplication());
  }
}

void DESmoothScaleParm::CopyDataFromOtherFigure(DEDeformerParm* p) {
  DESmoothScaleParm* s = dynamic_cast<DESmoothScaleParm*>(p);
  if (!s || s == this) return;
  // The other actors are matched first, because SetWeights at the end needs one to choose its
  // frame and gives up without it.
  SynchronizeOtherActorsFromOtherFigure(s, true);
  DEDeformerParm::CopyDataFromOtherFigure(s);
  SetZones(s->fBounds[0], s->fBounds[1], s->fBounds[2], s->fBounds[3]);
  // Only the flipped bit is taken from the source; the remaining flags stay this channel's own.
  SetFlags((flags & ~kParmFlipped) | (s->Flags() & kParmFlipped));
  if (actor) SetWeights(actor->Geom());
}

void DESmoothScaleParm::CopyDataFromOtherSide(DEDeformerParm* p, int keepBounds) {
  DESmoothScaleParm* s = dynamic_cast<DESmoothScaleParm*>(p);
  if (!s || s == this) return;
  SynchronizeOtherActorsFromOtherSide(s, true);
  DEDeformerParm::CopyDataFromOtherSide(s, keepBounds);
  const float* z = s->fBounds;
  // Mirroring negates the bounds and reverses their order, which keeps them ascending: 1, 2, 3, 5
  // becomes -5, -3, -2, -1.
  if (keepBounds)
    SetZones(z[0], z[1], z[2], z[3]);
  else
    SetZones(-z[3], -z[2], -z[1], -z[0]);
  SetFlags((flags & ~kParmFlipped) | (s->Flags() & kParmFlipped));
  if (actor) SetWeights(actor->Geom());
}

void DESmoothScaleParm::CopyFlippedDataFrom(DEParm* p) {
  DESmoothScaleParm* s = dynamic_cast<DESmoothScaleParm*>(p);
  if (!s || !s->IsA(static_cast<ID>(77))) return;
  const float* z = s->fBounds;
  // Turns one ramp into its complement, so that the two channels share the scale between them.
  // Source 1, 2, 99, 100 gives -100, -99, 1, 2: at distance 1.25 the source weighs 0.25 and this
  // one (1.25 - 2) / (1 - 2) = 0.75. A source open at both ends gives a copy open at both ends.
  if (z[0] != -100.0f)
    SetZones(-100, -99, z[0], z[1]);
  else if (z[3] != 100.0f)
    SetZones(z[2], z[3], 99, 100);
  else
    SetZones(-100, -99, 99, 100);
  if (s->fAxis != fAxis) PB_CallAssert_(kSource, __LINE__);
  DEDeformerParm::CopyFlippedDataFrom(s);
  // Comes last so that the weights follow the new bounds and whatever the base class copied.
  RecalcZones();
}

DEParm* DESmoothScaleParm::Clone(DEActor3D* owner) {
  DEParm* made = DEDeformerParm::Clone(owner);
  DESmoothScaleParm* copy = dynamic_cast<DESmoothScaleParm*>(made);
  // If the base class made some other kind of channel, it is returned without the smooth scale
  // set-up.
  if (!copy) return made;
  const VERTEX centre{Center()[0], Center()[1], Center()[2]};
  // The weights are computed for the new owner's mesh, not copied, since its vertices may differ;
  // with no owner they stay empty.
  copy->ISmoothScale(FirstOtherActor(), GetName(), tag, typeCode, owner, static_cast<int>(flags),
                     owner ? owner->Geom() : nullptr, &centre, fAxis, fBounds[0], fBounds[1], fBounds[2], fBounds[3]);
  copy->CopyDataFrom(this);
  return copy;
}

// ---------------------------------------------------------------------------
// undo

void DESmoothScaleParm::RememberForUndo() {
  DEDeformerParm::RememberForUndo();
  SetUndoState(fAxis, fBounds);
}

void DESmoothScaleParm::Undo(unsigned char swap) {
  fAxis = fUndoAxis;
  SetZones(fUndoBounds[0], fUndoBounds[1], fUndoBounds[2], fUndoBounds[3]);
  DEDeformerParm::Undo(swap);
  // The weights are those of the zones put back, as after any zone edit.
  RecalcZones();
}

bool DESmoothScaleParm::TempUndoSameAsMainData() const {
  // Values are compared exactly, so even the smallest change of a bound counts as an edit. The
  // base class data is compared only when axis and bounds agree.
  if (fUndoAxis != fAxis) return false;
  for (int i = 0; i < 4; ++i)
    if (fUndoBounds[i] != fBounds[i]) return false;
  return DeformerSameAsRemembered();
}

// The caller owns the record and gives it back through DestroyUndoData.
DESmoothScaleParmUndoData* DESmoothScaleParm::CreateUndoData(bool redo) {
  return new DESmoothScaleParmUndoData(this, redo);
}

void DESmoothScaleParm::DestroyUndoData(DESmoothScaleParmUndoData* u) { delete u; }

DESmoothScaleParmUndoData::DESmoothScaleParmUndoData(DESmoothScaleParm* p, bool redo) : DEParmUndoData(p, redo) {
  if (!p) PB_CallAssert_(kSource, __LINE__);
  SetFromDerivedParm(p, redo);
}

DESmoothScaleParmUndoData::~DESmoothScaleParmUndoData() { Init(); }

void DESmoothScaleParmUndoData::Init() {
  fAxis = 0;
  for (float& z : fBounds) z = 0.0f;
}

void DESmoothScaleParmUndoData::SetFromDerivedParm(DESmoothScaleParm* p, bool redo) {
  if (!p) return;
  // The common part is filled only if the record does not refer to p yet.
  if (FindParm() != p) SetFromParm(p, redo, nullptr, -1);
  // A redo record takes the remembered axis and zones, any other record the live ones.
  const float* z = redo ? p->UndoZones() : p->Zones();
  fAxis = redo ? p->UndoAxis() : p->Axis();
  for (int i = 0; i < 4; ++i) fBounds[i] = z[i];
}

void DESmoothScaleParmUndoData::SwapValues() {
  DESmoothScaleParm* swapped = nullptr;
  if (DESmoothScaleParm* p = dynamic_cast<DESmoothScaleParm*>(FindParm())) {
    if (p->IsA(static_cast<DESceneObject::ID>(77))) {
      // The live values are set aside before being overwritten and then stored in the record, so a
      // second call puts them back and one record serves both undo and redo.
      const int axis = p->Axis();
      const float z[4] = {p->Zones()[0], p->Zones()[1], p->Zones()[2], p->Zones()[3]};
      p->SetAxis(fAxis);
      p->SetZones(fBounds[0], fBounds[1], fBounds[2], fBounds[3]);
      fAxis = axis;
      for (int i = 0; i < 4; ++i) fBounds[i] = z[i];
      swapped = p;
    }
  }
  DEParmUndoData::SwapValues();
  // The blend follows the axis and zones exchanged back: without this the
  // mesh kept the weights of the other zones until they next changed.
  if (swapped) swapped->RecalcZones();
}
