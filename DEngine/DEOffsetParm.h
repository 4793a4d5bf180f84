#pragma once

#include "DEParm.h"

// An origin channel. The "A" channels (codes 17, 19, 21) set their axis of
// the actor's origin from their value, carry the end point along and move
// the pivot to the coordinate origin; the "B" channels (18, 20, 22) move it
// back by the current origin whatever their own value is. Together they make
// the channels between them act about the actor's pivot.
class DEOffsetParm : public DEParm {
 public:
  DEOffsetParm(ID id, int axis);
  void DoFunction(float weight) override;
  int Axis() const { return fAxis; }

 protected:
  int fAxis;  // 0 x, 1 y, 2 z
};

class DEXOffsetParm : public DEOffsetParm {
 public:
  DEXOffsetParm() : DEOffsetParm(static_cast<ID>(61), 0) {}
};
class DEYOffsetParm : public DEOffsetParm {
 public:
  DEYOffsetParm() : DEOffsetParm(static_cast<ID>(62), 1) {}
};
class DEZOffsetParm : public DEOffsetParm {
 public:
  DEZOffsetParm() : DEOffsetParm(static_cast<ID>(63), 2) {}
};

// The origin channel of an object id (61, 62, 63); null otherwise.
DEParm* DENewOffsetParm(int id);
