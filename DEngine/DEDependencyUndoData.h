#pragma once

// Undo of dependency edits: value operations created or deleted, keys of
// key operations added or deleted, deltas of delta-add operations changed
// and bulge channels created, each named by tags so that the record stays
// valid when the objects are deleted and made again.

#include "BArray.h"
#include "DENameTags.h"

class DEBulgeParm;
class DEJointParm;
class DEScene;
class DEValueOpDeltaAdd;
class DEValueOpKey;
class DEValueOperation;

struct DEDependencyUndoAddKeyData {
  DEDependencyUndoAddKeyData() = default;
  // Notes whether the curve had a point at x and its value there.
  DEDependencyUndoAddKeyData(DEValueOperation* op, float x, float y);
  DEValueOpNameTag fTag;
  float fX = 0.0f;
  float fY = 0.0f;
  float fPreviousY = 0.0f;
  bool fNewPoint = false;
  DEValueOperation* fOp = nullptr;
};

struct DEDependencyUndoDelKeyData {
  DEDependencyUndoDelKeyData() = default;
  DEDependencyUndoDelKeyData(DEValueOperation* op, float x, float y);
  DEValueOpNameTag fTag;
  DEValueOperation* fOp = nullptr;
  float fX = 0.0f;
  float fY = 0.0f;
};

struct DEDependencyUndoDeltaData {
  DEDependencyUndoDeltaData() = default;
  // The old delta is the operation's delta now.
  DEDependencyUndoDeltaData(DEValueOperation* op, float newDelta);
  DEValueOpNameTag fTag;
  float fNewDelta = 0.0f;
  float fOldDelta = 0.0f;
  DEValueOperation* fOp = nullptr;
};

struct DEBulgeParmCreationData {
  DEParmNameTag fBulge;
  DEParmNameTag fJoint;
  int32_t fCode = 0;
  float fValue = 0.0f;
};

class DEDependencyUndoData {
 public:
  explicit DEDependencyUndoData(DEScene* scene);

  void AddCreatedValueOp(DEValueOperation* op);
  // Records that op is about to be deleted (with its keys or delta).
  void DeleteOp(DEValueOperation* op);
  // Record before the change is made; repeated changes merge.
  void AddKey(DEValueOpKey* op, float x, float y);
  void DelKey(DEValueOpKey* op, float x, float y);
  void SetDelta(DEValueOpDeltaAdd* op, float newDelta);
  void AddCreatedBulgeParm(DEBulgeParm* bulge, DEJointParm* joint, int code, float value);
  void CopyFrom(DEDependencyUndoData* other);
  void Undo();
  void Do();

  DEScene* Scene() const { return fScene; }

  BArray<DEValueOpNameTag> fCreatedOps;
  BArray<DEValueOpNameTag> fDeletedOps;
  BArray<DEDependencyUndoAddKeyData> fAddedKeys;
  BArray<DEDependencyUndoDelKeyData> fDeletedKeys;
  BArray<DEDependencyUndoDeltaData> fDeltas;
  BArray<DEBulgeParmCreationData> fCreatedBulges;

 private:
  DEValueOperation* FindOp(DEValueOpNameTag& tag) const;
  void Recreate(DEValueOpNameTag& tag);
  void Remove(DEValueOpNameTag& tag);

  DEScene* fScene;
};
