#pragma once

#include "DEParm.h"
#include "DEParmUndoData.h"

// An origin channel. The "A" channels (codes 17, 19, 21) set their axis of
// the actor's origin from their value, carry the end point along and move
// the pivot to the coordinate origin; the "B" channels (18, 20, 22) move it
// back by the current origin whatever their own value is. Together they make
// the channels between them act about the actor's pivot. Unless the actor's
// origin is animatable the value is a static one.
class DEOffsetParm : public DEParm {
 public:
  DEOffsetParm(ID id, int axis);
  void DoFunction(float weight) override;
  void SetValue(float v) override;
  // The value (plus the conforming figure's origin change, when the figure
  // follows it); a changed value is reported to the scene once.
  void GetValue(float* out) override;
  void InitValue() override;
  void SaveInit() override;
  // Reads and discards an old per-frame block. 0, or -1 when a number is
  // missing.
  int DoRead(BFile* file) override;
  void DoSave(BFile* file) override;
  virtual DEParmUndoData* CreateUndoData(bool redo);
  int Axis() const { return fAxis; }
  bool IsAKind() const { return typeCode == 17 || typeCode == 19 || typeCode == 21; }
  // The value last read; the largest float until the first read.
  float LastReportedValue() const { return fLastReported; }
  void SetLastReportedValue(float v) { fLastReported = v; }

 protected:
  int fAxis;  // 0 x, 1 y, 2 z
  float fLastReported;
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

// An orientation angle of its actor, in degrees. The Z channel rebuilds the
// actor's orientation matrices from the three angles.
class DEOrientationParm : public DEParm {
 public:
  DEOrientationParm(ID id, int axis) : DEParm(id), fAxis(axis), fLastReported(3.4028235e38f) {}
  void DoFunction(float weight) override;
  void DoSave(BFile* file) override;
  virtual DEParmUndoData* CreateUndoData(bool redo);
  int Axis() const { return fAxis; }

 protected:
  int fAxis;
  float fLastReported;  // set like the origin channels'; not read
};

class DEOrientationXParm : public DEOrientationParm {
 public:
  DEOrientationXParm() : DEOrientationParm(static_cast<ID>(162), 0) {}
};
class DEOrientationYParm : public DEOrientationParm {
 public:
  DEOrientationYParm() : DEOrientationParm(static_cast<ID>(163), 1) {}
};
class DEOrientationZParm : public DEOrientationParm {
 public:
  DEOrientationZParm() : DEOrientationParm(static_cast<ID>(164), 2) {}
};

// Undo records that also push the restored value into the actor.
class DEOriginParmUndoData : public DEParmUndoData {
 public:
  DEOriginParmUndoData(DEOffsetParm* parm, bool redo) : DEParmUndoData(parm, redo) {}
  void UpdateOrigin();
  void SwapValues() override;
};
class DEOrientationParmUndoData : public DEParmUndoData {
 public:
  DEOrientationParmUndoData(DEOrientationParm* parm, bool redo) : DEParmUndoData(parm, redo) {}
  void UpdateOrientation();
  void SwapValues() override;
};

// Copy a channel's value into its actor's origin, respectively orientation
// angles (nothing for B-kind origin channels or animatable ones).
void DEParmUpdateOriginFromValue(DEParm* parm);
void DEParmUpdateOrientationFromValue(DEParm* parm);

// The origin or orientation channel of an object id (61-63, 162-164); null
// otherwise.
DEParm* DENewOffsetParm(int id);
