#pragma once

#include <map>

#include "BDependentProvider.h"

class DEParm;
class DEAnimationLayer;

// An undo record of one channel: the value and keys it had when the record
// was made. Swapping exchanges them with the channel's current ones, so the
// same record serves undo and redo. The record follows its channel as a
// dependent: once the channel is deleted, FindParm answers null.
class DEParmUndoData : public BDependentProvider {
 public:
  // layer and frame: null and -1 record the current layer and frame.
  DEParmUndoData(DEParm* parm, bool redo, DEAnimationLayer* layer = nullptr, int frame = -1);
  ~DEParmUndoData() override;
  void DeletingProvider(BDependentProvider* p) override;

  // Records the channel's present state.
  void SetFromParm(DEParm* parm, bool redo, DEAnimationLayer* layer, int frame);
  DEParm* FindParm() const { return fParm; }
  bool Redo() const { return fRedo; }
  // Exchanges the recorded and the current value and keys.
  virtual void SwapValues();

 private:
  DEParm* fParm;
  bool fRedo;
  float fStaticValue;
  std::map<int, float> fKeys;
};
