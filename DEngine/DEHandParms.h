#pragma once

#include "DEParm.h"

class DEActor3D;

// Driver dials of a hand: while tracked, each evaluation adds the change of
// the dial since the last one to the rotation channels of the fingers below
// the hand and keys them; the dial itself rests at 0.
class DEHandDialParm : public DEParm {
 public:
  explicit DEHandDialParm(ID id) : DEParm(id) {}
  // The base set-up with the driver-dial flag added.
  void IParm(const char* name, int tag, int typeCode, DEActor3D* actor, int flags) override;
  void InitValue() override;
  void DoFunction(float weight) override;

 protected:
  // Moves the fingers of one child subtree of the hand by the change d.
  virtual void MoveFingers(DEActor3D* child, float d) = 0;
};

// Curls the four fingers (object kind 92, "handGrasp").
class DEHandGraspParm : public DEHandDialParm {
 public:
  DEHandGraspParm() : DEHandDialParm(static_cast<ID>(92)) {}

 protected:
  void MoveFingers(DEActor3D* child, float d) override;
};

// Curls the thumb (object kind 93, "thumbGrasp").
class DEThumbGraspParm : public DEHandDialParm {
 public:
  DEThumbGraspParm() : DEHandDialParm(static_cast<ID>(93)) {}

 protected:
  void MoveFingers(DEActor3D* child, float d) override;
};

// Fans the fingers (object kind 94, "handSpread").
class DEHandSpreadParm : public DEHandDialParm {
 public:
  DEHandSpreadParm() : DEHandDialParm(static_cast<ID>(94)) {}

 protected:
  void MoveFingers(DEActor3D* child, float d) override;
};

// Bends a finger subtree (children first) by d: thumbs in thumb mode, the
// other fingers otherwise.
void bendFinger(DEActor3D* actor, bool thumbMode, float d);
// Spreads the first joints of the fingers of a subtree by d.
void spreadFinger(DEActor3D* actor, float d);
// The hand channel class of an object id (92 to 94), or null.
DEParm* DENewHandParm(int id);
