#pragma once

#include <cstdint>
#include <vector>

#include "DEParm.h"
#include "DEParmUndoData.h"

// A morph delta of the face-shaping tool.
struct EGI_MorphCoord {
  float x, y, z;
};

// The face-shaping module's tables: one value and one flag word per channel
// index. Flag value 4 locks an entry against SetValue, value 8 marks it active.
struct DEFaceRoomModule {
  float* values = nullptr;
  int32_t* flags = nullptr;
};

// The record told whenever a bound channel's value changes.
struct DEFaceRoomOwner {
  uint8_t changed = 0;
};

// A channel whose value lives in an entry of the face-shaping module's value
// table rather than in the channel (object id 152). Unbound (no module,
// index -1) it reads as 0.
class DEFaceRoomParm : public DEParm {
 public:
  static constexpr int kObjectId = 152;
  static constexpr int32_t kLocked = 4;
  static constexpr int32_t kActive = 8;

  DEFaceRoomParm() : DEParm(static_cast<ID>(kObjectId)) {}
  ~DEFaceRoomParm() override = default;

  void DoFunction(float) override {}
  void SetValue(float v) override;
  void GetValue(float* out) override;
  // The face-room state is saved with the scene's "faceRoom" block.
  void DoSave(BFile*) override {}
  void SetActive(bool on);
  bool GetActive(int) const;
  // Marks which deltas move a vertex and sums their squared lengths; base
  // is not read.
  void CalcBound(const EGI_MorphCoord* base, const EGI_MorphCoord* deltas, long n);
  DEParmUndoData* CreateUndoData(bool redo);
  static void DestroyUndoData(DEParmUndoData* d) { delete d; }

  void Bind(DEFaceRoomModule* module, int32_t index, float* mirror, DEFaceRoomOwner* owner) {
    fModule = module, fIndex = index, fMirror = mirror, fOwner = owner;
  }
  bool Bound() const { return fModule && fIndex >= 0; }
  const std::vector<uint8_t>& Used() const { return fUsed; }
  double DeltaEnergy() const { return fDeltaEnergy; }
  // The value the bound entry holds, written again into the module and
  // the mirror (after an undo swapped the channel's own value).
  void PushValue(float v);

 private:
  std::vector<uint8_t> fUsed;
  double fDeltaEnergy = 0.0;
  int32_t fIndex = -1;
  float* fMirror = nullptr;
  DEFaceRoomModule* fModule = nullptr;
  DEFaceRoomOwner* fOwner = nullptr;
};

// The undo record of a face-room channel: swapping also puts the value back
// into the module entry and the mirror.
class DEFaceRoomParmUndoData : public DEParmUndoData {
 public:
  DEFaceRoomParmUndoData(DEFaceRoomParm* parm, bool redo) : DEParmUndoData(parm, redo, nullptr, -1) {}
  void SwapValues() override;
};
