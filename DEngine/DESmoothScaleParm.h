#pragma once

#include "BCriticalSection.h"
#include "DEDeformerParm.h"
#include "DEParmUndoData.h"

class DESmoothScaleParm;

// The undo record of a smooth scale channel: the channel's value record plus
// its axis and zone bounds.
class DESmoothScaleParmUndoData : public DEParmUndoData {
 public:
  DESmoothScaleParmUndoData(DESmoothScaleParm* p, bool redo);
  ~DESmoothScaleParmUndoData() override;
  void SetFromDerivedParm(DESmoothScaleParm* p, bool redo);
  void SwapValues() override;
  void DeleteData() {}
  void Init();
  int Axis() const { return fAxis; }
  const float* Zones() const { return fBounds; }

 private:
  int fAxis = 0;
  float fBounds[4] = {0, 0, 0, 0};
};

// Smooth scaling along one axis between two actors (code 36). Every vertex
// of the actor's mesh has a weight: 1 follows the actor's own scale, 0 takes
// the neighbouring (other) actor's scale instead. The weight is a trapezoid
// over one coordinate (zone bounds z0 <= z1 <= z2 <= z3), shaped further by
// the deformer's zones; posing blends each vertex between the two scalings.
class DESmoothScaleParm : public DEDeformerParm {
 public:
  DESmoothScaleParm() : DEDeformerParm(static_cast<ID>(78)) {}

  virtual void ISmoothScale(DEActor3D* other, const char* name, int tag, int code, DEActor3D* owner, int flags,
                            class GEOM* geom, const VERTEX* centre, int axis, float z0, float z1, float z2,
                            float z3);
  virtual void SetZones(float z0, float z1, float z2, float z3);
  // The weight of one vertex (which may be transformed in place).
  virtual float CalcSmoothScaleWeight(float unused, VERTEX* v, int index);
  virtual void DoVertMungeOld(VERTEX* verts, int count, VERTEX* offset);

  void DoFunction(float) override {}
  void DoVertMunge(VERTEX* verts, int count, VERTEX* offset) override;
  void DoSave(BFile* file) override;
  void SetWeights(class GEOM* geom) override;
  void RecalcZones() override;
  void ChangeGeom(class GEOM* geom, BArray<long>* map);
  bool WantsInvertedZoneWeights() const override { return (flags & kParmFlipped) != 0; }
  // Whether weights show inverted: the actor is not below the other actor.
  bool InvertVertDisplay();
  DEDeformerParm* GetOtherDeformerParm(DEActor3D* a) override;
  void CopyDataFrom(DEParm* p) override;
  void CopyDataFromOtherSide(DEDeformerParm* p, int keepBounds) override;
  void CopyDataFromOtherFigure(DEDeformerParm* p) override;
  void CopyFlippedDataFrom(DEParm* p) override;
  DEParm* Clone(DEActor3D* owner) override;
  void SynchronizeOtherActorsFromOtherSide(DEDeformerParm* other, bool addOnly);
  void SynchronizeOtherActorsFromOtherFigure(DEDeformerParm* other, bool addOnly);

  // ---- undo ----
  void RememberForUndo() override;
  void Undo(unsigned char swap) override;
  bool TempUndoSameAsMainData() const;
  DESmoothScaleParmUndoData* CreateUndoData(bool redo);
  void DestroyUndoData(DESmoothScaleParmUndoData* u);

  int Axis() const { return fAxis; }
  void SetAxis(int axis) { fAxis = axis; }
  const float* Zones() const { return fBounds; }
  // The actor's main smooth-scale channel, the one shared with the parent.
  bool IsMain() const { return fMain; }
  void SetMain(bool on) { fMain = on; }
  const float* UndoZones() const { return fUndoBounds; }
  int UndoAxis() const { return fUndoAxis; }
  void SetUndoState(int axis, const float bounds[4]) {
    fUndoAxis = axis;
    for (int i = 0; i < 4; ++i) fUndoBounds[i] = bounds[i];
  }

  static BCriticalSection sDoVertMungeCritSec;

 private:
  // The actor whose vertices move: the own actor, or a prop's parent.
  DEActor3D* MovingActor() const;
  float ZoneWeight(float w, const VERTEX* v, int index);
  // The actors a blending pass works between: A (returned; the own actor or
  // a prop's parent) and O, the other actor. Null when the pass has nothing
  // to do.
  DEActor3D* BlendingActors(int count, DEActor3D*& O);

  int fAxis = 0;
  float fBounds[4] = {0, 0, 0, 0};
  bool fMain = false;
  int fUndoAxis = 0;
  float fUndoBounds[4] = {0, 0, 0, 0};
};

bool DESmoothScaleAllowMismatches();
void DESmoothScaleSetAllowMismatches(bool on);
// Whether p's counterpart on its other actor has another axis.
bool DECheckMismatchedScaleParm(DESmoothScaleParm* p);
bool DEFixMismatchedScaleParm(DESmoothScaleParm* p);
bool DECheckMismatchedScaleParms(DEActor3D* actor);
bool DEFixMismatchedScaleParms(DEActor3D* actor);
// Puts the flipped flag and inverted zone bounds right for p's place in the
// hierarchy.
void DEFixInvertedScaleParm(DESmoothScaleParm* p);
// to takes from's axis and the axis letter at the end of its internal name.
void FixMatchingScaleParm(DESmoothScaleParm* from, DESmoothScaleParm* to);
