#pragma once

#include <vector>

#include "DECollide.h"

class DEActor3D;
class DEFigure;
class DEScene;

// The collision detector a scene consults while something is dragged. No
// collision engine is built in: tracking remembers the actor and counts the
// steps, and a step never reports a collision. As a scene's collision
// database it holds the props and figures that take part, in the order they
// were added.
class DETrackingCD : public DECollide {
 public:
  enum TrackingType { kTrackingNone = 0, kTrackingDrag = 1 };

  DETrackingCD() {}
  explicit DETrackingCD(DEScene* scene) : fScene(scene) {}

  DEScene* Scene() const { return fScene; }
  // The fast database checks tracking meshes instead of the full meshes.
  bool Fast() const { return fFast != 0; }
  void SetFast(bool on) { fFast = on ? 1 : 0; }
  void AddActor(DEActor3D* actor);
  void AddFigure(DEFigure* figure, bool withProps, bool bodyParts);
  // The figure's parts are not checked against the parts they hang from.
  void SetFigureNoParentCollision(DEFigure* figure);
  const std::vector<DEActor3D*>& Actors() const { return fActors; }
  const std::vector<DEFigure*>& Figures() const { return fFigures; }
  bool NoParentCollision(const DEFigure* figure) const;
  // One check of everything held; without a collision engine nothing is
  // found to collide. Counts the checks.
  void Collide() { ++fChecks; }
  long Checks() const { return fChecks; }

  void BegingTracking(DEActor3D* actor, TrackingType type);
  // Counts one step; true would mean that the step must not be applied.
  bool NotKeepTracking();
  void EndTracking();

  DEActor3D* TrackedActor() const { return fActor; }
  bool Tracking() const { return fTracking; }
  long Steps() const { return fSteps; }

 private:
  DEActor3D* fActor = nullptr;
  TrackingType fType = kTrackingNone;
  long fSteps = 0;
  bool fTracking = false;
  DEScene* fScene = nullptr;
  unsigned char fFast = 0;
  std::vector<DEActor3D*> fActors;
  std::vector<DEFigure*> fFigures;
  std::vector<const DEFigure*> fNoParentCollision;
  long fChecks = 0;
};

// Whether the element of the actor collides in the running detection: never,
// as no collision engine is built in.
bool IsElemCollide(DEActor3D* actor, long element);
