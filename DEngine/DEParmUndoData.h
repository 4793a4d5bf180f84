#pragma once

#include <vector>

#include "BDependentProvider.h"
#include "BString.h"
#include "DEInterp.h"
#include "DENameTags.h"

class DEParm;
class DEScene;
class DEAnimationLayer;

// An undo record of one channel: its value and initial value, the number of
// frames of the timeline, and the keys of its curve on one animation layer at
// one frame. The record names its channel by a name tag, so it stays valid
// when the channel, its actor or its figure were deleted and read again.
// Swapping exchanges the record's state with the channel's, so the same call
// serves undo and redo. A channel outside any scene cannot be named; the
// record then follows the channel itself while it lives.
class DEParmUndoData : public BDependentProvider {
 public:
  DEParmUndoData();
  // remembered: take the state RememberForUndo kept instead of the current
  // one. layer null: the scene's current layer; frame < 0: the current frame.
  DEParmUndoData(DEParm* parm, bool remembered, DEAnimationLayer* layer = nullptr, int frame = -1);
  ~DEParmUndoData() override;
  void DeletingProvider(BDependentProvider* p) override;

  void Init();
  void SetFromParm(DEParm* parm, bool remembered, DEAnimationLayer* layer, int frame);
  // Frees the keys; the key count keeps its number.
  void DeleteData();
  DEParm* FindParm() const;
  // Whether the channel is the one the tag names (names compared exactly;
  // an empty figure name fits an actor of any figure).
  bool ParmMatchesNameTag(DEParm* parm) const;
  virtual void SwapValues();

  DEScene* Scene() const { return fScene; }
  const DEParmNameTag& Tag() const { return fTag; }
  int FrameCount() const { return fFrameCount; }
  float Value() const { return fValue; }
  float InitialValue() const { return fInitValue; }
  int KeyCount() const { return fKeyCount; }
  // Null when the record holds no keys.
  const DEInterpKey* Keys() const { return fHasKeys ? fKeys.data() : nullptr; }
  const char* LayerName() const { return fLayerName.c_str(); }
  int Frame() const { return fFrame; }

 private:
  void Track(DEParm* parm);
  void FreeKeys();
  bool HoldsKeys() const { return fHasKeys && fKeyCount > 0; }

  DEScene* fScene;
  DEParmNameTag fTag;
  int fFrameCount;
  float fValue;
  float fInitValue;
  int fKeyCount;
  bool fHasKeys;
  std::vector<DEInterpKey> fKeys;
  BString fLayerName;
  int fFrame;
  // The channel itself while it lives; only used when the tag finds nothing.
  DEParm* fLive;
};
