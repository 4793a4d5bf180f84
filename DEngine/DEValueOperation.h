#pragma once

#include <utility>
#include <vector>

#include "BAcmSpline.h"
#include "BString.h"
#include "DESceneObject.h"

class BFile;

// A link that folds the value of a source channel (possibly on another actor
// or figure) into the value of the channel that owns it. The source is kept
// by figure, actor and channel names, which are written to the scene file and
// used to bind again after loading or after the source went away. An
// operation never outlives its source or its owning channel.
class DEValueOperation : public DESceneObject {
 public:
  DEValueOperation(ID id, DEScene* scene, DESceneObjectHandler* handler);
  ~DEValueOperation() override;

  void DeletingProvider(BDependentProvider* gone) override;

  // Combines the running value with the source value into *out.
  virtual void PerformOp(float running, float source, float* out);
  // Replaces *value by the operation's result (nothing when disabled or
  // unbound).
  virtual void ProcessParmOp(float* value);
  virtual void WriteValueOp(BFile* file);
  virtual DEValueOperation* Clone() = 0;

  void SetOtherParm(DEParm* source);
  void SetOtherParmByName(const char* figure, const char* actor, const char* parm);
  // An unbound operation that names its source binds by those names; true
  // when it has a source afterwards.
  bool BindByStoredNames();
  void SetParm(DEParm* owner);
  void SetProbableActor(DEActor3D* actor);
  void ReBindToActor(DEActor3D* actor);
  void CloneInfoTo(DEValueOperation* other);
  // Refreshes the stored actor and figure names from the bound source.
  void RefreshNames();

  DEParm* Parm() const { return fOwner; }
  DEParm* OtherParm() const { return fSource; }
  DEActor3D* ProbableActor() const { return fProbableActor; }
  const BString& FigureName() const { return fFigureName; }
  const BString& ActorName() const { return fActorName; }
  const BString& ParmName() const { return fParmName; }
  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool on) { fEnabled = on; }
  float Strength() const { return fStrength; }
  void SetStrength(float s) { fStrength = s; }
  bool NoFigure() const { return fNoFigure; }
  void SetNoFigure(bool on) { fNoFigure = on; }

 protected:
  // The scene-file keyword of the kind.
  virtual const char* Keyword() const = 0;
  // Kind-specific lines after "strength".
  virtual void WriteExtraLines(BFile*) {}
  void DropSource();
  DEParm* LookUpOn(DEActor3D* actor, const char* parm);
  void BindOn(DEActor3D* actor, const char* parm);

  BString fFigureName;
  BString fActorName;
  BString fParmName;
  DEParm* fSource;
  DEActor3D* fProbableActor;
  DEParm* fOwner;
  bool fNoFigure;
  bool fEnabled;
  float fStrength;
};

// Template for the arithmetic kinds.
#define DE_VALUE_OP_CLASS(Name, Id, Word)                                           \
  class Name : public DEValueOperation {                                            \
   public:                                                                          \
    Name(DEScene* scene = nullptr, DESceneObjectHandler* handler = nullptr)         \
        : DEValueOperation(static_cast<ID>(Id), scene, handler) {}                   \
    void PerformOp(float running, float source, float* out) override;               \
    DEValueOperation* Clone() override;                                             \
                                                                                    \
   protected:                                                                       \
    const char* Keyword() const override { return Word; }                           \
  };

DE_VALUE_OP_CLASS(DEValueOpPlus, 169, "valueOpPlus")
DE_VALUE_OP_CLASS(DEValueOpMinus, 170, "valueOpMinus")
DE_VALUE_OP_CLASS(DEValueOpTimes, 171, "valueOpTimes")
DE_VALUE_OP_CLASS(DEValueOpDivideBy, 172, "valueOpDivideBy")
DE_VALUE_OP_CLASS(DEValueOpDivideInto, 173, "valueOpDivideInto")
#undef DE_VALUE_OP_CLASS

// Adds source × delta, like Plus; it is written with its delta.
class DEValueOpDeltaAdd : public DEValueOperation {
 public:
  DEValueOpDeltaAdd(DEScene* scene = nullptr, DESceneObjectHandler* handler = nullptr)
      : DEValueOperation(static_cast<ID>(174), scene, handler) {}
  void PerformOp(float running, float source, float* out) override;
  DEValueOperation* Clone() override;

 protected:
  const char* Keyword() const override { return "valueOpDeltaAdd"; }
  void WriteExtraLines(BFile* file) override;
};

// Adds f(source), f a key curve through (source value, contribution) keys,
// held at its end values outside the keys; the strength is not used.
class DEValueOpKey : public DEValueOperation {
 public:
  DEValueOpKey(DEScene* scene = nullptr, DESceneObjectHandler* handler = nullptr);
  ~DEValueOpKey() override;
  void PerformOp(float running, float source, float* out) override;
  DEValueOperation* Clone() override;
  virtual void ClearKeys();
  // A key at an x that has one already replaces it; the curve is rebuilt by
  // UpdateKeys (or at its next use).
  virtual void AddKey(float x, float y);
  virtual void UpdateKeys();
  int NumKeys() const { return static_cast<int>(fKeyPoints.size()); }
  // Whether a key lies at x; its x and y are written back when one does.
  bool FindKey(float& x, float& y) const;
  // Removes the key at x, if any (the curve is rebuilt by UpdateKeys).
  void DeleteKey(float x);
  // The curve's value at x.
  float CurveValue(float x);
  float KeyX(int i) const { return fKeyPoints[static_cast<size_t>(i)].first; }
  float KeyY(int i) const { return fKeyPoints[static_cast<size_t>(i)].second; }

 protected:
  const char* Keyword() const override { return "valueOpKey"; }
  void WriteExtraLines(BFile* file) override;

  std::vector<std::pair<float, float>> fKeyPoints;  // ascending x
  BAcmSpline* fCurve;                               // through every key
  bool fCurveDirty;
  bool fUnordered;  // a NaN x was added: the keys are walked, not searched
};

// Creates the value operation of an object id (169..175); null otherwise.
DEValueOperation* DENewValueOperation(int id, DEScene* scene, DESceneObjectHandler* handler);
