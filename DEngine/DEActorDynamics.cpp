// Limb dragging: the chain of bones above a dragged end follows it like a
// chain of springs, one four-stage step at a time.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "DEActor3D.h"
#include "DEDisplayGlobals.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MAT.h"
#include "MATGimbal.h"

int gRungeKuttaLevel = 0;

namespace {

VERTEX Apply(const float m[4][4], const float p[3]) {
  const VERTEX in = {p[0], p[1], p[2]};
  VERTEX out;
  MAT_VertTransform(&in, &out, 1, m);
  return out;
}

void Store(const VERTEX& v, float out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

float Length(const VERTEX& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// T(-origin) · m · T(origin): m about the origin (row vectors).
void AboutOrigin(const float origin[3], const float m[4][4], float out[4][4]) {
  float to[4][4], back[4][4], tmp[4][4];
  MAT_Translate(to, -origin[0], -origin[1], -origin[2]);
  MAT_Translate(back, origin[0], origin[1], origin[2]);
  MAT_Concat4x4(to, m, tmp);
  MAT_Concat4x4(tmp, back, out);
}

bool RecordingThisActor(const DEActor3D* actor) {
  DEDependencyRecorder* recorder = DEParm::DependencyRecorder();
  return recorder && recorder->Parm() && recorder->Parm()->Actor() == actor;
}

}  // namespace

// An actor sits out a stage when it is not in the chain, is locked (lock
// values as the caller counts them) and not selected, or has a channel being
// recorded.
#define DYNAMICS_SKIPPED(locked) \
  (!fDynamicsOn || ((locked) && !IsSelected()) || RecordingThisActor(this))

void DEActor3D::StartDynamics(float dx, float dy, float dz) {
  // A displacement of no number would carry into the chain's world
  // positions, which the next steps of the same drag start from: such a
  // step is no step.
  if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dz)) return;
  gDynamicsActor = this;
  float kept[3];
  memcpy(kept, fEndPoint, sizeof kept);
  CalcEndPoint();
  const VERTEX end = Apply(fVertexWorldMat, fEndPoint);
  fTargetPoint = VERTEX{end.x + dx, end.y + dy, end.z + dz};
  fDynamicsGoal[0] = fTargetPoint.x;
  fDynamicsGoal[1] = fTargetPoint.y;
  fDynamicsGoal[2] = fTargetPoint.z;
  gDynamicsOn = 1;
  if (fScene) fScene->DoDynamics();
  memcpy(fEndPoint, kept, sizeof kept);
}

void DEActor3D::MakeDynamicsChain() {
  fDynamicsOn = 1;
  fDynamicsChainNext = nullptr;
  DEActor3D* cur = this;
  DEActor3D* a = Parent();
  while (a) {
    const float dx = cur->fOriginalOrigin[0] - a->fOriginalOrigin[0];
    const float dy = cur->fOriginalOrigin[1] - a->fOriginalOrigin[1];
    const float dz = cur->fOriginalOrigin[2] - a->fOriginalOrigin[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A parent at its child's place takes no part but keeps the links.
    a->fDynamicsOn = d > 0.001f ? 1 : 0;
    a->fDynamicsChainNext = cur;
    cur->fDynamicsChainGoal = a;
    if (a->fDynamicsLock) break;
    if (d > 0.001f) cur = a;
    if (RecordingThisActor(a)) break;
    DEActor3D* p = a->Parent();
    if (!p) break;
    // A goal hung from the root by its chain keeps climbing through it.
    if (!a->fFigure || p == a->fIKParent || p != a->fFigure->RootActor()) {
      a = p;
      continue;
    }
    // The chain ends below the figure's root.
    a->fDynamicsLock = 1;
    break;
  }
}

void DEActor3D::SetupForDynamics() {
  if (!fDynamicsOn) return;
  memcpy(fBaseEndPoint, fEndPoint, sizeof fBaseEndPoint);
  if (this != gDynamicsActor) CalcEndPoint();
  Store(Apply(fVertexWorldMat, fEndPoint), fWorldEndPoint);
  memcpy(fSavedWorldOrigin, fWorldOrigin, sizeof fSavedWorldOrigin);
  memcpy(fSavedWorldEndPoint, fWorldEndPoint, sizeof fSavedWorldEndPoint);
  if (DYNAMICS_SKIPPED(fDynamicsLock == 1)) return;
  MAT_Identity(fDynamicsRotation);
  fCompositeVelocity = VERTEX{0, 0, 0};
  fCompositeAngle = 0.0f;
}

void DEActor3D::FindGoal() {
  if (DYNAMICS_SKIPPED(fDynamicsLock == 1)) return;
  const DEActor3D* goal = fDynamicsChainGoal ? fDynamicsChainGoal : Parent();
  const float* p = goal ? goal->fWorldEndPoint : fWorldOrigin;
  fGoalPoint = VERTEX{p[0], p[1], p[2]};
  if (this != gDynamicsActor && fDynamicsChainNext) {
    const float* o = fDynamicsChainNext->fWorldOrigin;
    fTargetPoint = VERTEX{o[0], o[1], o[2]};
  }
}

void DEActor3D::CalcForces() {
  if (DYNAMICS_SKIPPED(fDynamicsLock == 1)) return;
  const float target[3] = {fTargetPoint.x, fTargetPoint.y, fTargetPoint.z};
  const VERTEX endLocal = Apply(fInverseVertexWorldMat, fWorldEndPoint);
  const VERTEX targetLocal = Apply(fInverseVertexWorldMat, target);
  VERTEX a = {endLocal.x - fOrigin[0], endLocal.y - fOrigin[1], endLocal.z - fOrigin[2]};
  VERTEX b = {targetLocal.x - fOrigin[0], targetLocal.y - fOrigin[1], targetLocal.z - fOrigin[2]};
  const float la = Length(a), lb = Length(b);
  float angle = 0.0f;
  fRotationAxis = VERTEX{0, 0, 1};
  // A bone or a target without length has no direction: no turn.
  if (la > 0.0f && lb > 0.0f) {
    a = VERTEX{a.x / la, a.y / la, a.z / la};
    b = VERTEX{b.x / lb, b.y / lb, b.z / lb};
    fRotationAxis = VERTEX{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    float k = a.x * b.x + a.y * b.y + a.z * b.z;
    if (k < 0.8f) k = 0.8f;
    if (std::fabs(1.0f - k) > 1e-6f) angle = static_cast<float>(std::acos(static_cast<double>(k))) * 0.8f;
    // A target straight behind gives no axis to turn about.
    if (!(Length(fRotationAxis) > 0.0f)) angle = 0.0f;
  }
  fDynamicsAngle = angle;
  float rotation[4][4];
  if (std::fabs(angle) < 1e-5f) {
    fDynamicsAngle = 0.0f;
    fRotationAxis = VERTEX{0, 0, 1};
    MAT_Identity(rotation);
  } else {
    const float degrees = gRungeKuttaLevel <= 2 ? angle * 28.64788818359375f : angle * 57.2957763671875f;
    MAT_AxisRot(&fRotationAxis, rotation, degrees);
  }
  const double fx = (static_cast<double>(fGoalPoint.x) - fWorldOrigin[0]) + (target[0] - fWorldEndPoint[0]);
  const double fy = (static_cast<double>(fGoalPoint.y) - fWorldOrigin[1]) + (target[1] - fWorldEndPoint[1]);
  const double fz = (static_cast<double>(fGoalPoint.z) - fWorldOrigin[2]) + (target[2] - fWorldEndPoint[2]);
  fDynamicsForce = VERTEX{static_cast<float>(fx * 0.15), static_cast<float>(fy * 0.15), static_cast<float>(fz * 0.15)};
  AboutOrigin(fOrigin, rotation, fDynamicsRotation);
}

void DEActor3D::ApplyForces() {
  if (DYNAMICS_SKIPPED(fDynamicsLock != 0)) return;
  float t[4][4];
  MAT_Concat4x3(fInverseVertexWorldMat, fDynamicsRotation, t);
  MAT_Concat4x3(t, fVertexWorldMat, t);
  const float half = gRungeKuttaLevel <= 2 ? 0.5f : 1.0f;
  MAT_ConcatTranPost(t, t, fDynamicsForce.x * half, fDynamicsForce.y * half, fDynamicsForce.z * half);
  Store(Apply(t, fSavedWorldOrigin), fWorldOrigin);
  Store(Apply(t, fSavedWorldEndPoint), fWorldEndPoint);
}

void DEActor3D::UpdateCompositeVelocity() {
  if (DYNAMICS_SKIPPED(fDynamicsLock != 0)) return;
  float w;
  if (gRungeKuttaLevel == 1 || gRungeKuttaLevel == 4)
    w = 0.16666667f;
  else if (gRungeKuttaLevel == 2 || gRungeKuttaLevel == 3)
    w = 0.33333334f;
  else
    return;
  fCompositeVelocity.x += fDynamicsForce.x * w;
  fCompositeVelocity.y += fDynamicsForce.y * w;
  fCompositeVelocity.z += fDynamicsForce.z * w;
  fCompositeAngle += fDynamicsAngle * w;
}

void DEActor3D::UpdateCompositeVelocity_Euler() {
  if (DYNAMICS_SKIPPED(fDynamicsLock != 0)) return;
  fCompositeVelocity = fDynamicsForce;
  fCompositeAngle = fDynamicsAngle;
}

void DEActor3D::ApplyCompositeVelocity() {
  if (fDynamicsLock || !fDynamicsOn || RecordingThisActor(this)) return;
  if (std::fabs(fCompositeAngle) < 1e-5f)
    MAT_Identity(fDynamicsRotation);
  else
    MAT_AxisRot(&fRotationAxis, fDynamicsRotation, fCompositeAngle * 57.295776f);
  float b[4][4];
  AboutOrigin(fOrigin, fDynamicsRotation, b);
  MAT_Concat4x3(fInverseVertexWorldMat, b, b);
  MAT_Concat4x3(b, fVertexWorldMat, b);
  MAT_ConcatTranPost(b, b, fCompositeVelocity.x, fCompositeVelocity.y, fCompositeVelocity.z);
  Store(Apply(b, fSavedWorldOrigin), fSavedWorldOrigin);
  Store(Apply(b, fSavedWorldEndPoint), fSavedWorldEndPoint);
  memcpy(fWorldEndPoint, fSavedWorldEndPoint, sizeof fWorldEndPoint);
  memcpy(fWorldOrigin, fSavedWorldOrigin, sizeof fWorldOrigin);
}

void DEActor3D::AbsorbDynamicsMatrix() {
  if (DYNAMICS_SKIPPED(fDynamicsLock != 0)) return;
  long gimbal[3] = {0, 1, 2};
  DEParm* rotations[3] = {nullptr, nullptr, nullptr};
  GetGimbal(gimbal, &rotations[0], &rotations[1], &rotations[2]);
  float l[4][4], s[4][4];
  memcpy(l, fLocalMat, sizeof l);
  memcpy(s, fDynamicsRotation, sizeof s);
  if (fFlags & kFlagOrientation) {
    float inv[4][4];
    memcpy(inv, fInverseOrientationMat, sizeof inv);
    MAT_ConcatTranPost(inv, inv, -fOrigin[0], -fOrigin[1], -fOrigin[2]);
    MAT_Concat4x4(inv, l, l);
    MAT_Concat4x4(l, fOrientationMat, l);
    MAT_Concat4x4(fInverseOrientationMat, s, s);
    MAT_Concat4x4(s, fOrientationMat, s);
  }
  MAT_Concat4x4(s, l, s);
  float angles[3] = {0, 0, 0};
  MAT_FindGimbalRotsSmart(s, angles, gimbal, fLastRotAngles[0], fLastRotAngles[1], fLastRotAngles[2]);
  for (float& a : angles)
    if (std::fabs(a) < 1e-5f) a = 0.0f;
  // The decomposition gives the angles slot by slot of the rotation order;
  // each goes to the channel of the axis its slot turns about.
  for (int i = 0; i < 3; ++i) {
    const long axis = gimbal[i];
    DEParm* p = axis >= 0 && axis < 3 ? rotations[axis] : nullptr;
    if (!p) continue;
    float with = 0.0f, without = 0.0f;
    p->GetValue(&with);
    const bool recorder = DEParm::DependencyRecorder() != nullptr;
    const bool was = SkipParmValueOps();
    if (!recorder) SetSkipParmValueOps(true);
    p->GetValue(&without);
    if (!recorder) SetSkipParmValueOps(was);
    p->SetValue(angles[i] - (with - without));
  }
  MarkNeedsApply(this, reinterpret_cast<void*>(1));
  memcpy(fEndPoint, fBaseEndPoint, sizeof fEndPoint);
}

void DEActor3D::ContinueDynamics() { NotifyHandler(1032, nullptr); }

#undef DYNAMICS_SKIPPED

namespace {

// The actors a scene step walks: the scene's own actors, then the current
// figure's body parts, each operation over the whole walk before the next
// one starts (a stage reads its neighbours' results of the stage before).
std::vector<DEActor3D*> DynamicsWalk(DEScene* scene) {
  std::vector<DEActor3D*> actors;
  for (long i = 0; i < scene->NumActors(); ++i)
    if (DEActor3D* a = scene->ActorAt(i)) actors.push_back(a);
  if (DEFigure* figure = scene->CurrentFigure())
    for (long i = 0; i < figure->NumActors(); ++i)
      if (DEActor3D* a = figure->ActorAt(i)) actors.push_back(a);
  return actors;
}

template <typename Step>
void OverWalk(const std::vector<DEActor3D*>& actors, Step step) {
  for (DEActor3D* a : actors) step(a);
}

}  // namespace

void DEScene::ResetDynamicsChain() {
  OverWalk(DynamicsWalk(this), [](DEActor3D* a) { a->ClearDynamicsChain(); });
  if (gDynamicsActor) gDynamicsActor->MakeDynamicsChain();
}

void DEScene::DoneDynamics() {
  // The drag moved the world origins through trial positions; every actor
  // takes its real one again.
  std::unique_ptr<BDynamicArray<DEActor3D*>> all(CreateAllActorList());
  for (long i = 0; all && i < all->GetCount(); ++i)
    if (DEActor3D* a = all->GetAt(static_cast<int>(i))) a->UpdateCurOrigin();
  gDynamicsOn = 0;
}

void DEScene::DoDynamics() {
  const std::vector<DEActor3D*> actors = DynamicsWalk(this);
  ResetDynamicsChain();
  OverWalk(actors, [](DEActor3D* a) { a->SetupForDynamics(); });
  for (gRungeKuttaLevel = 1; gRungeKuttaLevel < 5; ++gRungeKuttaLevel) {
    OverWalk(actors, [](DEActor3D* a) { a->FindGoal(); });
    OverWalk(actors, [](DEActor3D* a) { a->CalcForces(); });
    OverWalk(actors, [](DEActor3D* a) { a->ApplyForces(); });
    OverWalk(actors, [](DEActor3D* a) { a->UpdateCompositeVelocity(); });
  }
  OverWalk(actors, [](DEActor3D* a) { a->ApplyCompositeVelocity(); });
  OverWalk(actors, [](DEActor3D* a) { a->AbsorbDynamicsMatrix(); });
  DEFigure* figure = CurrentFigure();
  DEActor3D* target = fUniverseActor;
  if (figure && figure->RootActor() && gSelectedActor && gSelectedActor->Figure() == figure) target = gSelectedActor;
  if (target) target->ApplyParmsAsNeccessary();
}
