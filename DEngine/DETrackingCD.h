#pragma once

class DEActor3D;

// The collision detector a scene consults while something is dragged. No
// collision engine is built in: tracking remembers the actor and counts the
// steps, and a step never reports a collision.
class DETrackingCD {
 public:
  enum TrackingType { kTrackingNone = 0, kTrackingDrag = 1 };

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
};

// Whether the element of the actor collides in the running detection: never,
// as no collision engine is built in.
bool IsElemCollide(DEActor3D* actor, long element);
