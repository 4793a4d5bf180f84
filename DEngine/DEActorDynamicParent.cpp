// Following a dynamic parent, and moving an actor to a world position or
// folding its world translation back into its translation channels.
#include <cmath>

#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDynamicParentParm.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MAT.h"

void DEDynamicParentParm::DoFunction(float weight) {
  DEParm::DoFunction(weight);
  for (float& a : fApplied) a = 0.0f;
  if (!fOn || !Actor()) return;
  for (int k = 0; k < 3; ++k) {
    fApplied[k] = fTranslation[k] * weight;
    Actor()->fLocalMat[3][k] += fApplied[k];
  }
}

DEParm* DENewDynamicParentParm(int id) { return id == 145 ? new DEDynamicParentParm() : nullptr; }

namespace {

// A position of no number would go into channels that every later
// position is worked out from, leaving the actor unplaceable for good.
bool Finite(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

VERTEX XForm(const VERTEX& p, const float m[4][4]) {
  VERTEX out;
  MAT_VertTransform(&p, &out, 1, m);
  return out;
}

}  // namespace

void DEActor3D::TranslationChannels(DEParm* out[3]) {
  const bool dolly = fScene && fScene->fCurrentCamera && static_cast<DEActor3D*>(fScene->fCurrentCamera) == this &&
                     fParent && fParent->Figure();
  static const char* kDolly[3] = {"dollyX", "dollyY", "dollyZ"};
  for (int k = 0; k < 3; ++k) out[k] = dolly ? FindParmByInternalName(kDolly[k]) : FindParmByCode(4 + k);
}

DEDynamicParentParm* DEActor3D::DynamicParentParm() {
  return dynamic_cast<DEDynamicParentParm*>(FindParmByCode(92));
}

void DEActor3D::BeginDynamicParentRecalculation() {
  if (DEDynamicParentParm* p = DynamicParentParm()) {
    SetDynamicParentOn(true);
    p->SetOn(false);
  }
}

void DEActor3D::EndDynamicParentRecalculation() {
  if (DEDynamicParentParm* p = DynamicParentParm()) p->SetOn(true);
}

void DEActor3D::BeginDynamicParentCapture() {
  fFlags |= kFlagDynamicParentCapture;
  SetDynamicParentOn(true);
  DEParm* t[3];
  TranslationChannels(t);
  const int frames = gMovie ? gMovie->GetNumbFrames() : 1;
  for (DEParm* p : t)
    if (p) p->AddKeyRange(0, frames - 1);
}

void DEActor3D::EndDynamicParentCapture() {
  fFlags &= ~kFlagDynamicParentCapture;
  SetDynamicParentOn(false);
}

VERTEX DEActor3D::TranslationForWorldShift(const VERTEX& shift) const {
  // The translation channels act after the actor's own turns and scales,
  // in its parent's frame; under an orientation they act in the oriented
  // frame, which the local matrix turns back by the inverse orientation.
  VERTEX d = shift;
  if (fParent) {
    const VERTEX a = XForm(d, fParent->fInverseMat), zero = XForm(VERTEX{0, 0, 0}, fParent->fInverseMat);
    d = VERTEX{a.x - zero.x, a.y - zero.y, a.z - zero.z};
  }
  if (fFlags & kFlagOrientation) {
    const VERTEX a = XForm(d, fOrientationMat), zero = XForm(VERTEX{0, 0, 0}, fOrientationMat);
    d = VERTEX{a.x - zero.x, a.y - zero.y, a.z - zero.z};
  }
  return d;
}

void DEActor3D::StuffDynamicsParentParm(float x, float y, float z) {
  DEDynamicParentParm* dp = DynamicParentParm();
  if (!fParent || !dp || !Finite(x, y, z)) return;
  // The placement's translation moves to (x, y, z). The current placement
  // already holds what the channel added when it was last applied, so the
  // channel's new translation is that plus the rest of the way.
  const VERTEX shift{x - fVertexWorldMat[3][0], y - fVertexWorldMat[3][1], z - fVertexWorldMat[3][2]};
  const VERTEX d = TranslationForWorldShift(shift);
  const VERTEX t{dp->Applied()[0] + d.x, dp->Applied()[1] + d.y, dp->Applied()[2] + d.z};
  if (!(fFlags & kFlagDynamicParentCapture)) {
    dp->SetTranslation(t.x, t.y, t.z);
  } else {
    DEParm* ch[3];
    TranslationChannels(ch);
    for (int k = 0; k < 3; ++k)
      if (ch[k]) ch[k]->SetValue(ch[k]->Value() + (&t.x)[k]);
    dp->SetOn(false);
    dp->SetTranslation(0, 0, 0);
    dp->SetOn(true);
  }
}

void DEActor3D::MoveToWorldPos(const VERTEX* p) {
  if (!p || !Finite(p->x, p->y, p->z)) return;
  const VERTEX now = XForm(VERTEX{fOrigin[0], fOrigin[1], fOrigin[2]}, fVertexWorldMat);
  const VERTEX d = TranslationForWorldShift(VERTEX{p->x - now.x, p->y - now.y, p->z - now.z});
  const bool was = fSkipParmValueOps;
  SetSkipParmValueOps(true);
  DEParm* ch[3];
  TranslationChannels(ch);
  for (int k = 0; k < 3; ++k)
    if (ch[k]) ch[k]->SetValue(ch[k]->Value() + (&d.x)[k]);
  SetSkipParmValueOps(was);
}

void DEActor3D::AbsorbWorldspaceTrans() {
  const VERTEX w = XForm(VERTEX{fOrigin[0], fOrigin[1], fOrigin[2]}, fVertexWorldMat);
  VERTEX local = w;
  if (fParent) {
    float inv[4][4];
    if (MAT_Inverse(4, fParent->fVertexWorldMat, inv) == 0) local = XForm(w, inv);
  }
  DEParm* ch[3];
  TranslationChannels(ch);
  const VERTEX d{local.x - fOrigin[0], local.y - fOrigin[1], local.z - fOrigin[2]};
  for (int k = 0; k < 3; ++k)
    if (ch[k]) ch[k]->SetValue((&d.x)[k]);
}

void DEActor3D::SetHeightAboveGround(float h) {
  // The lowest point belongs to this measurement alone.
  float minimum = 100000.0f;
  if (IsA(kBodyPart) || IsA(kProp) || IsA(kHairProp)) {
    float b[6], c[3];
    GetPositionedBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &c[0], &c[1], &c[2]);
    if (b[1] < minimum) minimum = b[1];
  }
  if (DEParm* y = FindParmByCode(5)) y->SetValue(h + y->Value() - minimum);
  ApplyParms();
}
