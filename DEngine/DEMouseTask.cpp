// Mouse tasks: the dynamics drag, its screen helper and the least tracking
// collision detector.
#include "DEMouseTask.h"

#include <algorithm>
#include <memory>

#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DETrackingCD.h"
#include "MAT.h"

// ---------------------------------------------------------------------------
// Tracking collision detector

bool IsElemCollide(DEActor3D*, long) { return false; }

void DETrackingCD::BegingTracking(DEActor3D* actor, TrackingType type) {
  fActor = actor;
  fType = type;
  fSteps = 0;
  fTracking = actor != nullptr;
}

bool DETrackingCD::NotKeepTracking() {
  if (fTracking) ++fSteps;
  return false;
}

void DETrackingCD::EndTracking() {
  fActor = nullptr;
  fType = kTrackingNone;
  fTracking = false;
}

// ---------------------------------------------------------------------------
// Helpers

VERTEX DEDravoMouseTaskHelper::ViewPerpOf(const float m[4][4]) {
  const VERTEX p[2] = {{0.0f, -0.375f, 1.0f}, {0.0f, -0.375f, 0.0f}};
  VERTEX w[2];
  MAT_VertTransform(p, w, 2, m);
  return VERTEX{w[0].x - w[1].x, w[0].y - w[1].y, w[0].z - w[1].z};
}

void DEDravoMouseTaskHelper::ScreenToWorld(DECamera* camera, VERTEX& screen, VERTEX& world) {
  if (camera) camera->ScreenToWorld(&screen, &world);
}

void DEDravoMouseTaskHelper::GetViewPerp(DECamera* camera, VERTEX& out) {
  if (!camera) return;
  float m[4][4];
  camera->GetCameraLocalMatrix(m);
  out = ViewPerpOf(m);
}

// ---------------------------------------------------------------------------
// Task base

void DEMouseTask::SetTrackedActor(DEActor3D* actor) {
  if (fActor == actor) return;
  if (fActor && fActor != static_cast<DEActor3D*>(fCamera)) fActor->RemoveDependent(this);
  fActor = actor;
  if (fActor) fActor->AddDependent(this);
}

void DEMouseTask::SetTrackedCamera(DECamera* camera) {
  if (fCamera == camera) return;
  // The camera may be the dragged actor too: the link stays while either
  // role holds it.
  if (fCamera && static_cast<DEActor3D*>(fCamera) != fActor) fCamera->RemoveDependent(this);
  fCamera = camera;
  if (fCamera) fCamera->AddDependent(this);
}

void DEMouseTask::DeletingProvider(BDependentProvider* provider) {
  // Only the pointers are compared: the actor is part way through its
  // destruction.
  if (fActor && provider == static_cast<BDependentProvider*>(fActor)) fActor = nullptr;
  if (fCamera && provider == static_cast<BDependentProvider*>(fCamera)) fCamera = nullptr;
  BDependentProvider::DeletingProvider(provider);
}

// ---------------------------------------------------------------------------
// Dynamics drag

bool DEDynamicsMouseTask::sRememberTracking = false;
bool DEDynamicsMouseTask::sHasRedrawn = false;
float DEDynamicsMouseTask::sTheZ = 0.0f;
float DEDynamicsMouseTask::sLMat[4][4] = {};
VERTEX DEDynamicsMouseTask::sViewPerp = {0.0f, 0.0f, 0.0f};

namespace {

bool CollisionTrackingWanted(DEActor3D* actor, DECamera* camera) {
  DEScene* scene = actor->Scene();
  return scene && actor != static_cast<DEActor3D*>(camera) && scene->CollisionDetection() &&
         !scene->fSuspendCollisionTracking && scene->fTrackingCD;
}

}  // namespace

DEDynamicsMouseTask::DEDynamicsMouseTask()
    : fDragFrom{0, 0, 0}, fDragTo{0, 0, 0}, fFirstMove(false), fTranslateFactor(0.0f) {}

VERTEX DEDynamicsMouseTask::ToWorld(float x, float y) {
  VERTEX screen = {x, y, sTheZ}, world = {0.0f, 0.0f, 0.0f};
  Helper().ScreenToWorld(fCamera, screen, world);
  return world;
}

void DEDynamicsMouseTask::BeginTracking(CPB_Point* start) {
  fFirstMove = true;
  SetTrackedCamera(nullptr);
  SetTrackedActor(gSelectedActor);
  if (!fActor) return;
  // A begin that comes again before the drag ended keeps the switch from
  // before the drag: taking the one the drag itself turned on would leave
  // tracking on for good once the drag ends.
  if (!fDragging) sRememberTracking = gTrackingOn;
  fDragging = true;
  gTrackingOn = true;
  sHasRedrawn = false;
  DEScene* scene = fActor->Scene();
  if (!scene) return;
  SetTrackedCamera(scene->fCurrentCamera);
  if (CollisionTrackingWanted(fActor, fCamera)) scene->fTrackingCD->BegingTracking(fActor, DETrackingCD::kTrackingDrag);
  if (fCamera) {
    VERTEX point = {fActor->WorldEndPoint()[0], fActor->WorldEndPoint()[1], fActor->WorldEndPoint()[2]};
    sTheZ = fCamera->DistanceToCameraPlane(&point);
    if (start) fDragFrom = ToWorld(static_cast<float>(start->x), static_cast<float>(start->y));
    fCamera->GetCameraLocalMatrix(sLMat);
    sViewPerp = DEDravoMouseTaskHelper::ViewPerpOf(sLMat);
  }
  fTranslateFactor = 4.0f;
  gDynamicsActor = fActor;
  scene->ResetDynamicsChain();
}

void DEDynamicsMouseTask::KeepTracking(CPB_Point* current, CPB_Point* previous, CPB_Point* start) {
  if (!fActor) return;
  if (fFirstMove) {
    fFirstMove = false;
    if (previous && start) *previous = *start;
  }
  if (!fCamera || !current || !previous) return;
  DEScene* scene = fActor->Scene();
  if (!InSetupMode() && scene && fActor != static_cast<DEActor3D*>(fCamera) && scene->CollisionDetection() &&
      !scene->fSkipTrackingCollision && scene->fTrackingCD && scene->fTrackingCD->NotKeepTracking())
    return;
  DEFigure* figure = fActor->Figure();
  if (current->x == previous->x && current->y == previous->y) {
    if (gDoBalance && figure) {
      figure->ReBalance();
      SetNeedsRedraw(true);
    }
    return;
  }
  VERTEX move = {0.0f, 0.0f, 0.0f};
  if (WantsToolINOUT()) {
    const float s = std::max(0.002f, fCamera->TrackingScale() / 5.0f);
    SetCursorInOut();
    const float d = static_cast<float>(current->y - previous->y);
    const float k = InSetupMode() ? s * d : fTranslateFactor * s * d;
    move = VERTEX{sViewPerp.x * k, sViewPerp.y * k, sViewPerp.z * k};
  } else {
    SetCursorTranslate();
    fDragFrom = ToWorld(static_cast<float>(previous->x), static_cast<float>(previous->y));
    fDragTo = ToWorld(static_cast<float>(current->x), static_cast<float>(current->y));
    const float k = InSetupMode() ? 1.0f : fTranslateFactor;
    move = VERTEX{(fDragTo.x - fDragFrom.x) * k, (fDragTo.y - fDragFrom.y) * k, (fDragTo.z - fDragFrom.z) * k};
  }
  if (move.x == 0.0f && move.y == 0.0f && move.z == 0.0f && !sHasRedrawn) return;
  sHasRedrawn = true;
  if (InSetupMode()) {
    float m[4][4];
    MAT_Identity(m);
    MAT_Translate(m, move.x, move.y, move.z);
    fActor->TransformBone(m, true, true);
  } else {
    fActor->StartDynamics(move.x, move.y, move.z);
    if (figure) figure->ReBalance();
  }
  SetNeedsRedraw(true);
}

void DEDynamicsMouseTask::EndTracking(CPB_Point*, CPB_Point*, CPB_Point*) {
  if (!fActor) {
    // The dragged actor was deleted during the drag: nothing is left to
    // balance or key, but the switches the drag set are put back.
    if (fDragging) {
      fDragging = false;
      gTrackingOn = sRememberTracking;
      DoDoneTracking();
    }
    return;
  }
  // A drag ends once: a second end (or an end after a drag that already
  // ended) would rebalance and key the figure again and put back a tracking
  // switch from before a drag that is over, undoing whatever the host set
  // since.
  if (!fDragging) return;
  fDragging = false;
  DEFigure* figure = fActor->Figure();
  if (gDoBalance && figure) {
    if (figure->ReBalance()) SetNeedsRedraw(true);
    if (gDoBalance && figure->GoalCenterOfMassProp()) figure->GoalCenterOfMassProp()->AddKey(false);
  }
  if (CollisionTrackingWanted(fActor, fCamera)) fActor->Scene()->fTrackingCD->EndTracking();
  gTrackingOn = sRememberTracking;
  DoDoneTracking();
}

void DEDynamicsMouseTask::DoDoneTracking() {
  if (fActor && fActor->Scene()) fActor->Scene()->DoneDynamics();
  gDynamicsOn = 0;
}
