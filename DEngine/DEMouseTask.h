#pragma once

// Mouse tasks turn a drag in a view into changes of the scene. The scene SDK
// keeps one task per scene and forwards the host's begin, keep and end
// tracking calls with screen points.

#include "BDependentProvider.h"
#include "BVertex.h"
#include "CPB_Rect.h"

class DEActor3D;
class DECamera;

// Screen-to-world services of a view; these do nothing.
class DEMouseTaskHelper {
 public:
  virtual ~DEMouseTaskHelper() {}
  virtual void ScreenToWorld(DECamera*, VERTEX&, VERTEX&) {}
  virtual void GetViewPerp(DECamera*, VERTEX&) {}
};

// The helper of the scene's own cameras.
class DEDravoMouseTaskHelper : public DEMouseTaskHelper {
 public:
  // The camera's conversion; nothing without a camera.
  void ScreenToWorld(DECamera* camera, VERTEX& screen, VERTEX& world) override;
  // The direction perpendicular to the view plane: the image of the unit z
  // axis under the camera's local matrix, translation left out.
  void GetViewPerp(DECamera* camera, VERTEX& out) override;
  static VERTEX ViewPerpOf(const float m[4][4]);
};

class DEMouseTask : public BDependentProvider {
 public:
  DEMouseTask() : fTaskCode(6), fHostHelper(nullptr), fActor(nullptr) {}
  ~DEMouseTask() override {}

  virtual void IMouseTask(short) {}
  virtual void KeepTracking(CPB_Point*, CPB_Point*, CPB_Point*) {}
  virtual void BeginTracking(CPB_Point*) {}
  virtual void EndTracking(CPB_Point*, CPB_Point*, CPB_Point*) {}
  void PhysicsBeginTracking() {}
  void PhysicsKeepTracking() {}
  void PhysicsEndTracking() {}

  int TaskCode() const { return fTaskCode; }
  // The host's helper, set by the scene SDK; not owned.
  void SetHostHelper(DEMouseTaskHelper* helper) { fHostHelper = helper; }
  DEMouseTaskHelper* HostHelper() const { return fHostHelper; }
  DEActor3D* TrackedActor() const { return fActor; }
  // An actor or camera of the drag that is deleted while the drag runs is
  // let go: the drag moves nothing more and still ends as any other.
  void DeletingProvider(BDependentProvider* provider) override;

 protected:
  // The task is a dependent of the actor it drags and of the camera it
  // looks through, so that it hears of their deletion.
  void SetTrackedActor(DEActor3D* actor);
  void SetTrackedCamera(DECamera* camera);

  // The helper the task converts screen points with: its own.
  virtual DEMouseTaskHelper& Helper() { return fOwnHelper; }

  int fTaskCode;
  DEMouseTaskHelper* fHostHelper;
  DEDravoMouseTaskHelper fOwnHelper;
  DEActor3D* fActor;
  DECamera* fCamera = nullptr;
  // A drag began with an actor and has not ended yet.
  bool fDragging = false;
};

// Drags the selected actor with dynamics: each step moves the actor's
// dynamics goal by the mouse movement at the actor's depth, and the figure
// rebalances when balancing is on.
class DEDynamicsMouseTask : public DEMouseTask {
 public:
  DEDynamicsMouseTask();

  void IMouseTask(short) override {}
  void BeginTracking(CPB_Point* start) override;
  void KeepTracking(CPB_Point* current, CPB_Point* previous, CPB_Point* start) override;
  void EndTracking(CPB_Point* current, CPB_Point* previous, CPB_Point* start) override;

  virtual bool WantsToolINOUT() { return false; }
  virtual void SetCursorInOut() {}
  virtual void SetNeedsRedraw(bool) {}
  virtual bool InSetupMode() { return false; }
  virtual void SetCursorTranslate() {}
  virtual void DoDoneTracking();

  DECamera* Camera() const { return fCamera; }
  bool FirstMove() const { return fFirstMove; }
  float TranslateFactor() const { return fTranslateFactor; }

  // Tracking state shared by all tasks: one drag at a time.
  static bool sRememberTracking;
  static bool sHasRedrawn;
  static float sTheZ;
  static float sLMat[4][4];
  static VERTEX sViewPerp;

 private:
  VERTEX ToWorld(float x, float y);

  VERTEX fDragFrom;
  VERTEX fDragTo;
  bool fFirstMove;
  float fTranslateFactor;
};
