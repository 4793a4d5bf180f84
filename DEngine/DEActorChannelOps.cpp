// Operations over all of an actor's channels at once: locking, whether it
// animates, the style it is shown in, deformer zones after a change, and
// its motion at a frame.
#include <cmath>

#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MAT.h"
#include "MATGimbal.h"
#include "PB_Assert.h"

namespace {

// Only the kInterpLocked bit changes; the curve's other flags are read first and written back. A
// null curve is ignored, so callers pass curves unchecked.
void LockCurve(DEInterp* curve, bool on) {
  if (!curve) return;
  const uint32_t flags = curve->GetInterpFlags();
  curve->SetInterpFlags(on ? (flags | kInterpLocked) : (flags & ~static_cast<uint32_t>(kInterpLocked)));
}

DEDeformerParm* AsDeformer(DEParm* p) {
  return p && p->IsA(DESceneObject::kDeformerParmKind) ? static_cast<DEDeformerParm*>(p) : nullptr;
}

bool WorksOn(DEDeformerParm* d, DEActor3D* actor) {
  if (d->Actor() == actor) return true;
  for (DEActor3D* a : d->OtherActors())
    if (a == actor) return true;
  return false;
}

}  // namespace

void DEActor3D::SetLocked(bool on) {
  // While the figure is locked, unlocking one of its actors is refused before anything is touched,
  // so the actor's flag and its curves stay in step. Locking is not held back.
  if (!on && fFigure && (fFigure->FigureFlags() & DEFigure::kLocked)) return;
  SetFlag(kFlagLocked, on);
  LockCurve(fActorCurve, on);
  // The curves of the animation layers take keys as the own curve does:
  // left open, keying or deleting keys under a current layer would still
  // change a locked actor.
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = fParms.GetAt(static_cast<int>(i))) {
      LockCurve(p->Interp(), on);
      for (long k = 0; k < p->NumLayerInterps(); ++k) {
        DELayerInterp* layerCurve = p->LayerInterpAt(k);
        if (!layerCurve) PB_CallAssert_("DEngine/DEActorChannelOps", __LINE__);
        LockCurve(layerCurve, on);
      }
    }
  if (fScene) fScene->SetChangeFlag(DEScene::kFiguresChanged);
}

// A single channel whose curve has static status makes the answer false, whatever the others hold.
// That pass has to finish before the second one may return true.
bool DEActor3D::Animates() {
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = fParms.GetAt(static_cast<int>(i));
    if (p && p->Interp() && p->Interp()->GetStaticStatus()) return false;
  }
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* p = fParms.GetAt(static_cast<int>(i));
    DEInterp* curve = p ? p->Interp() : nullptr;
    if (!curve || curve->GetNumbKeys() < 2) continue;
    // Each key is compared exactly with the first: values 0, 0, 5 return true at the third key,
    // while 3, 3, 3 counts as no animation.
    const float first = curve->GetKey(0).value;
    for (int k = 1; k < curve->GetNumbKeys(); ++k)
      if (curve->GetKey(k).value != first) return true;
  }
  return false;
}

bool DEActor3D::HasJoints() {
  for (int code : {33, 30, 34, 31, 35, 32})
    if (FindItsJointTwistByCode(code)) return true;
  return false;
}

// The rules run in order of priority and the first match wins, so reordering them changes the
// result.
int DEActor3D::DisplayStyle(bool forDrawing) {
  if (fScene && (fScene->ChangeFlags() & DEScene::kSetupMode) && (fFlags & kFlagShowAsBone)) return 1;
  if (!forDrawing && fScene && fScene->fInteractionMode != 1 && !fScene->fMorphCreationMode &&
      !fScene->fWeightPaintMode)
    return 3;
  // A scene style from 11 to 13 overrides actor and figure: scene 12 with actor 5 gives 12.
  if (fScene && fScene->fDisplayStyle >= 11 && fScene->fDisplayStyle <= 13) return fScene->fDisplayStyle;
  // A 9 here defers to the figure, then to the scene, and to 1 without either.
  if (fDisplayStyle != 9) return fDisplayStyle;
  if (fFigure) return fFigure->DisplayStyle();
  return fScene ? fScene->fDisplayStyle : 1;
}

// A deformer channel may sit on another actor of the figure, so every actor's channels are
// searched. Without a figure only the own channels are rebuilt.
void DEActor3D::RecalcDependentDeforms() {
  if (!fFigure) {
    for (long i = 0; i < fParms.GetCount(); ++i)
      if (DEDeformerParm* d = AsDeformer(fParms.GetAt(static_cast<int>(i)))) d->RecalcZones();
    return;
  }
  for (long a = 0; a < fFigure->NumActors(); ++a) {
    DEActor3D* other = fFigure->ActorAt(a);
    for (long i = 0; i < other->NumParms(); ++i)
      if (DEDeformerParm* d = AsDeformer(other->Parms().GetAt(static_cast<int>(i))))
        if (WorksOn(d, this)) d->RecalcZones();
  }
}

void DEActor3D::RecalcDeforms(bool synchronizePairs) {
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEDeformerParm* d = AsDeformer(fParms.GetAt(static_cast<int>(i)));
    if (!d) continue;
    d->RecalcZones();
    // Only a deformer without a primary of its own, belonging to this actor, passes settings on; a
    // partner half must not act as the source.
    if (!synchronizePairs || !fFigure || d->Actor() != this || d->PrimaryDeformer()) continue;
    // The partner halves of the pair take the settings over.
    for (long a = 0; a < fFigure->NumActors(); ++a) {
      DEActor3D* other = fFigure->ActorAt(a);
      for (long k = 0; k < other->NumParms(); ++k) {
        DEDeformerParm* partner = AsDeformer(other->Parms().GetAt(static_cast<int>(k)));
        if (partner && partner != d && partner->PrimaryDeformer() == d) partner->CopyFlippedDataFrom(d);
      }
    }
  }
}

void DEActor3D::GetVelocityAtFrame(int frame, VERTEX* velocity, VERTEX* angular) {
  if (!fScene || !fScene->fMovie) return;
  DEMovie* movie = fScene->fMovie;
  const float remembered = movie->GetCurrentFrame();
  // The two frames are always one apart and never negative: frame 10 compares 9 with 10, while 0
  // or less compares 0 with 1.
  const int f0 = frame > 0 ? frame - 1 : 0;
  const int f1 = frame > 0 ? frame : 1;
  const VERTEX origin{fOrigin[0], fOrigin[1], fOrigin[2]};
  float m0[4][4], m1[4][4];
  VERTEX p0, p1;
  movie->SetCurrentFrame(static_cast<float>(f0), false, false, true);
  ApplyParmsAsNeccessary();
  ApplyParms();
  // The matrix is copied because applying the channels at the next frame overwrites it.
  MAT_Copy(fWorldMat, m0);
  MAT_VertTransform(&origin, &p0, 1, m0);
  movie->SetCurrentFrame(static_cast<float>(f1), false, false, true);
  ApplyParmsAsNeccessary();
  ApplyParms();
  MAT_Copy(fWorldMat, m1);
  MAT_VertTransform(&origin, &p1, 1, m1);
  // The movie goes back to the remembered frame and the channels are applied again; otherwise the
  // actor would keep the pose of f1.
  movie->SetCurrentFrame(remembered, false, false, true);
  ApplyParmsAsNeccessary();
  ApplyParms();
  if (velocity) *velocity = VERTEX{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  if (angular) {
    float inv[4][4], d[4][4];
    // If m0 cannot be inverted, the identity takes its place and d becomes m1 itself.
    if (MAT_Inverse(4, m0, inv) != 0) MAT_Identity(inv);
    MAT_Concat4x4(m1, inv, d);
    float sx, sy, sz, tx, ty, tz;
    MAT_Decompose(d, &sx, &sy, &sz, &angular->x, &angular->y, &angular->z, &tx, &ty, &tz);
  }
}
