#pragma once

#include "DEParm.h"

// A taper along one axis: the farther a vertex lies from the actor's
// original origin along the taper axis, the more its cross-section is drawn
// in (positive values) or widened (negative values). Codes 26, 27, 28.
class DETaperParm : public DEParm {
 public:
  DETaperParm(ID id, int axis) : DEParm(id), fAxis(axis) {}
  // Keeps the actor's origin where it is under the taper.
  void DoFunction(float weight) override;
  void DoVertMunge(VERTEX* verts, int count, VERTEX* offset) override;
  bool CanBeSetToIdentity() override { return true; }
  void DoSave(BFile* file) override;
  float DisplayScale() override { return 10.0f; }
  BString DefaultGroupName() override;
  int Axis() const { return fAxis; }

 private:
  int fAxis;  // 0 x, 1 y, 2 z: the axis distances are measured along
};

class DETaperXParm : public DETaperParm {
 public:
  DETaperXParm() : DETaperParm(static_cast<ID>(57), 0) {}
};
class DETaperYParm : public DETaperParm {
 public:
  DETaperYParm() : DETaperParm(static_cast<ID>(58), 1) {}
};
class DETaperZParm : public DETaperParm {
 public:
  DETaperZParm() : DETaperParm(static_cast<ID>(59), 2) {}
};
