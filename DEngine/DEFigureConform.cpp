// Conforming figures (clothing following a body), the actor-side alignment
// onto the conforming target, mass and placed bounds, and the figure-wide
// identity pose and rotation resets.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "DEActor3D.h"
#include "DEAnimationLayerManager.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Measure.h"
#include "MAT.h"
#include "MATAlign.h"
#include "MATGimbal.h"
#include "PB_Assert.h"

namespace {

// Makes one figure follow another, part by part, and resets or measures poses.
// SetFigureToConformTo links the figures and pairs their actors by name; ProcessConformingTargets
// then walks the actor tree from the root, and AlignToConformingTarget turns each paired actor's
// matrices onto its partner. The link lives in three places that have to agree: the kConforming
// flag, the figure's fConformingTarget and each actor's target actor. The remaining functions
// answer how figures are attached, compute mass and bounds, and reset rotations and identity
// poses.
const char* const kSource = "DEFigure";

VERTEX V(const float* p) { return VERTEX{p[0], p[1], p[2]}; }
VERTEX XForm(const VERTEX& p, const float m[4][4]) {
  VERTEX out;
  MAT_VertTransform(&p, &out, 1, m);
  return out;
}
VERTEX Sub(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x - b.x, a.y - b.y, a.z - b.z}; }
VERTEX Add(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x + b.x, a.y + b.y, a.z + b.z}; }

// Null counts as not posed, so callers can use this as their null check too.
bool NotPosed(DEActor3D* a) { return !a || a->IsA(DESceneObject::kPropKind) || a->IsA(DESceneObject::kLight) || a->IsA(DESceneObject::kCamera); }

// Writes the channels with codes 1 to 3, either at the current place or on all their keys, with 0
// or each channel's initial value. ApplyParms runs once at the end, when the three values are in
// place.
void SetRots(DEActor3D* actor, bool allKeys, bool initial) {
  if (NotPosed(actor)) return;
  for (int code = 1; code <= 3; ++code) {
    DEParm* p = actor->FindParmByCode(code);
    if (!p) continue;
    const float v = initial ? p->InitialValue() : 0.0f;
    if (allKeys)
      p->SetValueAllKeys(v);
    else
      p->SetValue(v);
  }
  actor->ApplyParms();
}

// The channels that the identity pose functions leave out unless includeMorphs is set.
bool IsMorphOrValue(DEParm* p) { return p->IsA(DESceneObject::kTargetParm) || p->IsA(111); }

// Parents come before children because the alignment reads the parent's finished matrices. A part
// without a target still has its matrices recalculated, as its parent may just have moved.
void AlignTree(DEActor3D* actor) {
  if (!actor) return;
  if (actor->ConformingTargetActor()) {
    actor->AlignToConformingTarget();
  } else {
    actor->CalcWorldMat();
    actor->CalcInverse();
  }
  for (long i = 0; i < actor->Children().GetCount(); ++i) AlignTree(actor->Children().GetAt(static_cast<int>(i)));
}

}  // namespace

// ---------------------------------------------------------------------------
// actor side

void DEActor3D::AlignToConformingTarget() {
  // Builds a correction matrix that carries this actor's origin, end and up points onto the
  // target's, and multiplies it into the matrices the actor already has. Those must therefore be
  // current, and so must the parent's.
  DEActor3D* g = fConformingTargetActor;
  if (!g || !fFigure) return;
  const uint64_t flags = fFigure->FigureFlags();
  // Unless kConformMagnets is set, deformers, zones and base props are not aligned by points; they
  // simply take over the target's five matrices.
  if (!(flags & DEFigure::kConformMagnets) && (IsA(kDeformerPropKind) || IsA(kZonePropKind) || IsA(kBaseProp))) {
    MAT_Copy(g->fLocalMat, fLocalMat);
    MAT_Copy(g->fWorldMat, fWorldMat);
    MAT_Copy(g->fVertexWorldMat, fVertexWorldMat);
    MAT_Copy(g->fInverseVertexWorldMat, fInverseVertexWorldMat);
    MAT_Copy(g->fInverseMat, fInverseMat);
    return;
  }
  // Only the working end point stands in for the alignment and comes back
  // afterwards: the rest, original and reset end points are the actor's own
  // and must not take the conform end point or the target's.
  const VERTEX e0 = V(fEndPoint);
  auto standIn = [this](const VERTEX& e) { fEndPoint[0] = e.x, fEndPoint[1] = e.y, fEndPoint[2] = e.z; };
  // The order matters: when both flags are set, the forced end point replaces the conform end
  // point.
  if (flags & DEFigure::kUseConformPoints) standIn(V(fConformEndPoint));
  if (flags & DEFigure::kConformForceEndPoint) {
    VERTEX e = V(g->fEndPoint);
    // With an animatable origin the end point is rebuilt as the current origin plus the original
    // bone vector. A current origin at y 5 and an original bone from y 4 to 6 give 5 + (6 - 4) =
    // 7.
    if (g->AnimatableOrigin()) e = Add(V(g->fOrigin), Sub(V(g->fOriginalEndPoint), V(g->fOriginalOrigin)));
    standIn(e);
  }
  VERTEX q1, q2, q3;
  if (flags & DEFigure::kUseConformPoints) {
    // The target lends its end point: it is swapped only while its space points are placed and put
    // back at once, since the target must not be changed by a figure that follows it.
    const VERTEX kept = V(g->fEndPoint);
    VERTEX e = V(g->fConformEndPoint);
    if ((flags & DEFigure::kConformForceEndPoint) && g->AnimatableOrigin())
      e = Add(V(g->fOrigin), Sub(V(g->fOriginalEndPoint), V(g->fOriginalOrigin)));
    g->fEndPoint[0] = e.x, g->fEndPoint[1] = e.y, g->fEndPoint[2] = e.z;
    g->PlaceSpacePointsAsTheyStand(&q1, &q2, &q3);
    g->fEndPoint[0] = kept.x, g->fEndPoint[1] = kept.y, g->fEndPoint[2] = kept.z;
    SetThirdPoint(g->fUpPoint[0], g->fUpPoint[1], g->fUpPoint[2]);
  } else {
    g->PlaceSpacePointsAsTheyStand(&q1, &q2, &q3);
    // An equal number of children is taken as the sign that the target's up point can be used
    // directly. Otherwise the target's end and up points are carried over as offsets from its
    // origin: own origin x 1, target origin x 3 and target end x 5 give an end point at 1 + (5 -
    // 3) = 3.
    if (fChildren.GetCount() == g->fChildren.GetCount()) {
      SetThirdPoint(g->fUpPoint[0], g->fUpPoint[1], g->fUpPoint[2]);
    } else {
      const VERTEX e = Add(V(fOrigin), Sub(V(g->fEndPoint), V(g->fOrigin)));
      const VERTEX t = Add(V(fOrigin), Sub(V(g->fUpPoint), V(g->fOrigin)));
      fEndPoint[0] = e.x, fEndPoint[1] = e.y, fEndPoint[2] = e.z;
      SetThirdPoint(t.x, t.y, t.z);
    }
  }
  // These parts take the target's position as well as its direction: the root, its direct
  // children, and a goal whose IK chain is switched on. Props are treated the same way below.
  const bool rootLike = (fFigure->RootActor() == this || (fParent && fFigure->RootActor() == fParent)) ||
                        (fIKChain && fIKChain->GetOnOff() && fIKGoal);
  const bool kind12 = IsA(kProp);
  VERTEX s1 = V(fOrigin), s2 = V(fEndPoint), s3 = V(fUpPoint), pivot = V(fOrigin);
  if (flags & DEFigure::kConformTranslations) {
    // The translation is added to all three points and the pivot, which shifts the triangle
    // without changing its shape.
    const VERTEX t = V(fTranslation);
    pivot = Add(pivot, t), s1 = Add(s1, t), s2 = Add(s2, t), s3 = Add(s3, t);
  }
  // A part without a parent works with identity matrices, so the steps below need no special case.
  float parentWorld[4][4], parentPlacement[4][4], parentInverse[4][4];
  if (fParent) {
    MAT_Copy(fParent->fWorldMat, parentWorld);
    MAT_Copy(fParent->fVertexWorldMat, parentPlacement);
    MAT_Copy(fParent->fInverseMat, parentInverse);
  } else {
    MAT_Identity(parentWorld);
    MAT_Identity(parentPlacement);
    MAT_Identity(parentInverse);
  }
  s1 = XForm(s1, parentWorld), s2 = XForm(s2, parentWorld), s3 = XForm(s3, parentWorld);
  pivot = XForm(pivot, parentPlacement);
  // The points went through the parent's fWorldMat and the pivot through its fVertexWorldMat. The
  // shift closes any gap between the two, so that s1 lies on the pivot.
  const VERTEX shift = Sub(pivot, s1);
  s1 = Add(s1, shift), s2 = Add(s2, shift), s3 = Add(s3, shift);
  float r[4][4];
  // Other parts pass s1 as its own goal, so they only turn about their joint and stay connected to
  // the parent.
  if (rootLike || kind12)
    MAT_AlignSystems(&s1, &s2, &s3, &q1, &q2, &q3, r);
  else
    MAT_AlignSystems(&s1, &s2, &s3, &s1, &q2, &q3, r);
  float a[4][4], t[4][4], back[4][4];
  MAT_Translate(t, -s1.x, -s1.y, -s1.z);
  MAT_Translate(back, s1.x, s1.y, s1.z);
  // Turns about s1 rather than about zero: the point is moved to zero, the rotation applied, and
  // the point moved back.
  MAT_Concat4x4(t, r, a);
  MAT_Concat4x4(a, back, a);
  if (rootLike || kind12) {
    float move[4][4];
    // Adds the way to the target's origin: s1 at x 2 and q1 at x 5 move the part by 3.
    MAT_Translate(move, q1.x - s1.x, q1.y - s1.y, q1.z - s1.z);
    MAT_Concat4x4(a, move, a);
  }
  MAT_Concat4x4(fWorldMat, a, fWorldMat);
  MAT_Concat4x4(fVertexWorldMat, a, fVertexWorldMat);
  float local[4][4];
  MAT_Concat4x4(a, parentInverse, local);
  MAT_Concat4x4(fLocalMat, local, fLocalMat);
  fEndPoint[0] = e0.x, fEndPoint[1] = e0.y, fEndPoint[2] = e0.z;
  // The inverses are taken from the matrices just changed. A matrix that cannot be inverted gets
  // the identity, so no inverse of the earlier placement stays behind.
  if (MAT_Inverse(4, fVertexWorldMat, fInverseVertexWorldMat) != 0) MAT_Identity(fInverseVertexWorldMat);
  if (MAT_Inverse(4, fWorldMat, fInverseMat) != 0) MAT_Identity(fInverseMat);
  // Comes last, when this actor's matrices and end point are final.
  for (long i = 0; i < fChildren.GetCount(); ++i) fChildren.GetAt(static_cast<int>(i))->ApplyStep();
}

// The mass value grows with the product of the three placed scales, then with a factor chosen by
// part name. Scales 2, 1, 1 and a mass value of 3 make 6, and for the head 6 * 5 = 30; a part not
// named here keeps factor 1.
float DEActor3D::GetMass() {
  float sx, sy, sz;
  MAT_ExtractScales(fVertexWorldMat, &sx, &sy, &sz);
  double mass = static_cast<double>(sx) * sy * sz * fMassValue;
  if (actorInternalNameMatch(this, "abdomen"))
    mass *= 1.33;
  else if (actorInternalNameMatch(this, "chest"))
    mass *= 2.0;
  else if (actorInternalNameMatch(this, "lHand") || actorInternalNameMatch(this, "rHand") ||
           actorInternalNameMatch(this, "neck"))
    mass *= 2.5;
  else if (actorInternalNameMatch(this, "head"))
    mass *= 5.0;
  return static_cast<float>(mass);
}

void DEActor3D::GetPositionedBounds(float* minX, float* minY, float* minZ, float* maxX, float* maxY, float* maxZ,
                                    float* c1, float* c2, float* c3) {
  // Without a mesh the box comes back inverted, with minimum above maximum, so that merging it by
  // minimum and maximum changes nothing within that range. c1 to c3 are not written.
  if (!fGeom) {
    *minX = *minY = *minZ = 100000.0f;
    *maxX = *maxY = *maxZ = -100000.0f;
    return;
  }
  const long n = fGeom->numbVerts;
  // An empty mesh still asks for one vertex, because malloc of zero bytes may return null and
  // would look like a failure.
  VERTEX* placed = static_cast<VERTEX*>(malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(VERTEX)));
  if (!placed) return;
  // GEOM_Stats works on the mesh's own vertex pointer, so the placed copy is swapped in for the
  // call. The lock has to cover the whole swap, and the pointer must be back before the unlock and
  // the free.
  fGeom->mutex.Lock();
  MAT_VertTransform(fGeom->verts, placed, n, fVertexWorldMat);
  VERTEX* own = fGeom->verts;
  fGeom->verts = placed;
  GEOM_Stats(fGeom, minX, minY, minZ, maxX, maxY, maxZ, c1, c2, c3);
  fGeom->verts = own;
  fGeom->mutex.Unlock();
  free(placed);
}

void DEActor3D::ScaleToUnitBox() {
  if (fGeom) GEOM_ScaleToOne(fGeom);
}

// Adds the bounds stored in fBounds, not freshly measured ones. The actor must be switched on,
// have a mesh and have the display list for its present drawing mode; ground, cameras and lights
// never enlarge the box.
void DEActor3D::AddToBBox(BOUNDING_BOX* box) {
  if (!box || !GetOnOff()) return;
  const bool boxMode = WantsTrackingDList();
  EDGELIST* list = boxMode ? fTrackingDList : fDList;
  if (!list || !fGeom || !fInDepthCalc || IsGround() || IsA(kCamera) || IsA(kLight)) return;
  BOUNDING_BOX own{fBounds[0], fBounds[1], fBounds[2], fBounds[3], fBounds[4], fBounds[5]};
  fGeom->mutex.Lock();
  GEOM_IncludeBBoxInBBox(&own, box);
  fGeom->mutex.Unlock();
}

void DEActor3D::SetColor(uint16_t red, uint16_t green, uint16_t blue) {
  fColor[0] = red;
  fColor[1] = green;
  fColor[2] = blue;
  fHasColor = true;
}

// Shares its marker mesh and edge list with DisplayOrigin. The edge list is built on the first
// showing and kept when the marker is hidden.
void DEActor3D::DisplayEndPoint(bool show) {
  fDisplayEndPoint = show;
  if (!show) return;
  MakeOriginGeom();
  if (fOriginGeom && !fOriginDList) fOriginDList = EDGE_BuildEdgeList(fOriginGeom);
}

// Permanent and temporary display are separate switches, and the marker shows while either is on.
// Turning the temporary one off with the permanent one on therefore neither hides the marker nor
// its channels.
void DEActor3D::DisplayOrigin(bool show, bool hideChannels, bool always) {
  if (always)
    fAlwaysDisplayOrigin = show;
  else
    fDrawOriginTemporarily = show;
  const bool shown = fAlwaysDisplayOrigin || fDrawOriginTemporarily;
  if (shown) {
    MakeOriginGeom();
    if (fOriginGeom && !fOriginDList) fOriginDList = EDGE_BuildEdgeList(fOriginGeom);
    for (int code : {17, 19, 21})
      if (DEParm* p = FindParmByCode(code)) p->SetHidden(false);
  } else if (hideChannels && !AnimatableOrigin()) {
    for (int code : {17, 19, 21})
      if (DEParm* p = FindParmByCode(code)) p->SetHidden(true);
  }
  SetChanged(true);
}

// ---------------------------------------------------------------------------
// conforming figures

void DEFigure::SetConformingTargetFigure(DEFigure* target) {
  // Keeps the dependents of both figures in step with the pointer: the old target loses this
  // figure, the new one gains it. An unchanged target returns early, so it is not added twice. The
  // kConforming flag and the actors are left to the caller.
  if (target == this || target == fConformingTarget) return;
  if (fConformingTarget) fConformingTarget->RemoveDependent(this);
  fConformingTarget = target;
  if (target) target->AddDependent(this);
}

void DEFigure::SetFigureToConformTo(DEFigure* target, bool copyPlacement) {
  // A null target releases the figure completely: flag, link and the target of each actor.
  if (!target) {
    SetFigureFlag(kConforming, false);
    if (fConformingTarget) {
      fConformingTarget->RemoveDependent(this);
      fConformingTarget = nullptr;
    }
    for (long i = 0; i < NumActors(); ++i) ActorAt(i)->SetConformingTarget(nullptr, false, true);
    return;
  }
  // A file can make figures conform to each other in a ring that leaves
  // this figure out; the walk ends when it comes back to a figure it saw.
  std::set<DEFigure*> seen;
  // Refuses a link that would close a ring, before anything is changed. If B conforms to C and C
  // to A, asking A to conform to B reaches C, finds A as its next figure and stops. A figure named
  // as its own target is refused at the first step.
  for (DEFigure* f = target; f && seen.insert(f).second;
       f = (f->FigureFlags() & kConforming) ? f->ConformingTarget() : nullptr) {
    DEFigure* next = (f->FigureFlags() & kConforming) ? f->ConformingTarget() : nullptr;
    if (f == this || next == this || next == f) {
      PB_CallAssert_(kSource, __LINE__);
      return;
    }
    if (!next) break;
  }
  // All rotation keys go back to their initial values first, so the figure's own pose is not added
  // to the one it follows.
  InitFigureRots(true);
  SetFigureFlag(kConforming, true);
  if (target != this && target != fConformingTarget) SetConformingTargetFigure(target);
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    DEActor3D* t = nullptr;
    // The visible name has priority over the whole target figure; the internal name is tried only
    // when no part matched. In each pass the first match wins.
    for (long k = 0; !t && k < target->NumActors(); ++k)
      if (strcmp(target->ActorAt(k)->Name().c_str(), a->Name().c_str()) == 0) t = target->ActorAt(k);
    for (long k = 0; !t && k < target->NumActors(); ++k)
      if (strInternalNameMatch(target->ActorAt(k)->InternalName().c_str(), a->InternalName().c_str()))
        t = target->ActorAt(k);
    // The root, its direct children and goals hanging under an IK parent are reset fully, whether
    // or not the target has a matching part.
    if (a == fRootActor) a->InitParms();
    if (a->Parent() && a->Parent() == fRootActor) a->InitParms();
    if (a->IKGoal() && a->Parent() != a->NonInkyParent()) a->InitParms();
    if (!t) {
      // A part the new target lacks follows nothing, not the part of a
      // figure it conformed to before.
      if (a->ConformingTargetActor()) a->SetConformingTarget(nullptr, false, true);
      continue;
    }
    // Origin and end point are taken before the link is made, so the pair starts from the same
    // joint placement.
    if (copyPlacement) {
      a->SetOrigin(t->Origin()[0], t->Origin()[1], t->Origin()[2]);
      const VERTEX original = V(t->OriginalOrigin()), reset = V(t->ResetOrigin());
      a->SetOriginalOrigin(&original);
      a->SetResetOrigin(&reset);
      a->SetEndPoint(t->EndPoint()[0], t->EndPoint()[1], t->EndPoint()[2]);
    }
    a->SetConformingTarget(t, false, true);
  }
  if (fScene && fScene->FigureList()) {
    BDynamicArray<DEFigure*>* list = fScene->FigureList();
    const long mine = list->FindIndex(this), theirs = list->FindIndex(target);
    // A figure listed ahead of its target is sent to the target's index: with positions 2 and 5 it
    // goes to 5. One already behind its target stays put.
    if (mine > 0 && theirs > 0 && mine < theirs) list->MoveToNth(this, static_cast<int>(theirs));
  }
}

// Needs the kConforming flag; a link without it does not count. A single actor following a part of
// the figure is enough, even when the figure-wide target is another one.
bool DEFigure::ConformsTo(DEFigure* figure) {
  if (!figure || figure == this || !(fFigureFlags & kConforming)) return false;
  if (figure == fConformingTarget) return true;
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* t = ActorAt(i)->ConformingTargetActor();
    if (t && t->Figure() == figure) return true;
  }
  return false;
}

// Wider than ConformsTo: it also covers a root that hangs somewhere below the other figure, and
// links that pass through figures in between.
bool DEFigure::IsAttachedTo(DEFigure* figure) {
  if (!figure || figure == this) return false;
  DEActor3D* otherRoot = figure->RootActor();
  if (otherRoot && fRootActor && (otherRoot == fRootActor || otherRoot->IsAncestorOf(fRootActor))) return true;
  // Being conformed to a figure that itself hangs on the other one counts as well.
  if ((fFigureFlags & kConforming) && fConformingTarget) {
    if (fConformingTarget == figure) return true;
    DEActor3D* targetRoot = fConformingTarget->RootActor();
    if (otherRoot && targetRoot && (otherRoot == targetRoot || otherRoot->IsAncestorOf(targetRoot))) return true;
  }
  // Climbs the chain of figures this one hangs on and asks of each whether it is, or conforms to,
  // the figure in question.
  DEActor3D* a = fRootActor && fRootActor->Parent() ? fRootActor->Parent()->Parent() : nullptr;
  // A figure whose root hangs below another of its own parts sends the
  // walk back down; an actor met again ends it.
  std::set<DEActor3D*> seen;
  while (a && seen.insert(a).second) {
    DEFigure* f = a->Figure();
    if (f == figure) return true;
    if (f && (f->FigureFlags() & kConforming) && f->ConformingTarget() == figure) return true;
    if (f)
      for (long i = 0; i < f->NumActors(); ++i) {
        DEActor3D* t = f->ActorAt(i)->ConformingTargetActor();
        if (t && t->Figure() == figure) return true;
      }
    // Jumps straight to the parent of that figure's root, since its other parts would give the
    // same answers. An actor without a figure is climbed one parent at a time.
    a = f && f->RootActor() ? f->RootActor()->Parent() : a->Parent();
  }
  return false;
}

// Does nothing for a figure that is not conforming. Otherwise the whole tree is walked, including
// parts without a partner.
void DEFigure::ProcessConformingTargets() {
  if (!fRootActor || !(fFigureFlags & kConforming) || !fConformingTarget) return;
  AlignTree(fRootActor);
}

// ---------------------------------------------------------------------------
// identity pose

void DEFigure::SetIdentityPose(bool includeMorphs, const char* exceptName) {
  // Here the root is reset too, while IsIdentityPose leaves it out of its test. The excepted name
  // protects only morph and value channels, so a rotation with that name would still be reset.
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (NotPosed(a)) continue;
    for (long k = 0; k < a->NumParms(); ++k) {
      DEParm* p = a->Parms().GetAt(static_cast<int>(k));
      if (!p) continue;
      if (IsMorphOrValue(p)) {
        if (!includeMorphs) continue;
        if (exceptName && strInternalNameMatch(p->InternalName().c_str(), exceptName)) continue;
      }
      p->SetToIdentity();
    }
  }
}

bool DEFigure::IsIdentityPose(bool includeMorphs) {
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (a == fRootActor || NotPosed(a)) continue;
    for (long k = 0; k < a->NumParms(); ++k) {
      DEParm* p = a->Parms().GetAt(static_cast<int>(k));
      if (!p || (!includeMorphs && IsMorphOrValue(p))) continue;
      // A channel that cannot be set to identity is ignored, as it could never pass. A figure with
      // nothing to test counts as being in identity pose.
      if (p->CanBeSetToIdentity() && !p->IsIdentityValue()) return false;
    }
  }
  return true;
}

void DEFigure::ZeroFigureRots(bool allKeys) {
  for (long i = 0; i < NumActors(); ++i) SetRots(ActorAt(i), allKeys, false);
}

void DEFigure::InitFigureRots(bool allKeys) {
  for (long i = 0; i < NumActors(); ++i) SetRots(ActorAt(i), allKeys, true);
}

// Rotations are written to whichever layer is current, so each layer is made current in turn,
// beginning with none selected. The user's layer is selected again at the end; without a layer
// manager a single pass is enough.
void ZeroFigureRotsAllLayers(DEFigure* figure) {
  if (!figure) return;
  DEScene* scene = figure->Scene();
  DEAnimationLayerManager* layers = scene ? scene->AnimationLayerManager() : nullptr;
  if (!layers) {
    figure->ZeroFigureRots(false);
    return;
  }
  DEAnimationLayer* current = scene->CurrentLayer();
  layers->SetCurrentLayer(nullptr);
  figure->ZeroFigureRots(false);
  for (long i = 0; i < layers->NumLayers(); ++i) {
    DEAnimationLayer* layer = layers->LayerAt(i);
    if (!layer) continue;
    layers->SetCurrentLayer(layer);
    figure->ZeroFigureRots(false);
  }
  layers->SetCurrentLayer(current);
}

namespace {

// Remembering and undoing share this walk, so both reach the same channels in the same order as
// long as the figure's actors and channels have not changed in between.
template <class Fn>
void ForEachFigureChannel(DEFigure* figure, Fn fn) {
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i)
    if (DEActor3D* a = figure->ActorAt(i))
      for (long k = 0; k < a->NumParms(); ++k)
        if (DEParm* p = a->Parms().GetAt(static_cast<int>(k))) fn(p);
}

}  // namespace

// To be called before an edit that touches several layers; figureAllLayersUndo is the counterpart.
void figureRememberAllLayersForUndo(DEFigure* figure) {
  ForEachFigureChannel(figure, [](DEParm* p) { p->RememberAllLayersForUndo(); });
}

void figureAllLayersUndo(DEFigure* figure) {
  ForEachFigureChannel(figure, [](DEParm* p) { p->AllLayersUndo(); });
}

// Looks at the channels, not at child actors: one channel of class 91 on any part is enough.
bool DEFigure::HasAttachedDeformers() const {
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* a = ActorAt(i))
      for (long k = 0; k < a->NumParms(); ++k)
        if (DEParm* p = a->Parms().GetAt(static_cast<int>(k)))
          if (p->IsA(static_cast<DESceneObject::ID>(91))) return true;
  return false;
}
