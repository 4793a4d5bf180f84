#pragma once

#include "DEParm.h"

// A dynamic parent (object kind 145, channel code 92): while on, it adds a
// translation of its own on top of the actor's channels, so that the actor
// follows another one over time.
class DEDynamicParentParm : public DEParm {
 public:
  DEDynamicParentParm() : DEParm(static_cast<ID>(145)) {}
  bool IsOn() const { return fOn != 0; }
  void SetOn(bool on) { fOn = on ? 1 : 0; }
  void SetTranslation(float x, float y, float z) {
    fTranslation[0] = x;
    fTranslation[1] = y;
    fTranslation[2] = z;
  }
  const float* Translation() const { return fTranslation; }
  // What the last application added to the actor's local matrix (zero while
  // off): the share of the current placement that is this channel's.
  const float* Applied() const { return fApplied; }
  // Adds the translation to the actor's local matrix while on.
  void DoFunction(float weight) override;

 private:
  unsigned char fOn = 1;
  float fTranslation[3] = {0, 0, 0};
  float fApplied[3] = {0, 0, 0};
};

// The dynamic-parent channel for its object id (145), or null.
DEParm* DENewDynamicParentParm(int id);
