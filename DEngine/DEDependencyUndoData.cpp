// Undo of dependency edits and the dependency recorder.
#include "DEDependencyUndoData.h"

#include <cmath>

#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEMiscParms.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEValueOperation.h"
#include "PB_Assert.h"

namespace {

const char kRecorderSource[] = "DEDependencyRecorder";
// These object ids go to IsA and CreateObject. The static_casts below rely on 175 belonging to
// DEValueOpKey and 174 to DEValueOpDeltaAdd.
const int kDeltaAddKind = 174;
const int kKeyKind = 175;

// Builds the tag by which Undo and Do find op again. With no current scene the tag stays
// default-built and names nothing, which is why AddCreatedValueOp and DeleteOp test for a scene
// before they record.
DEValueOpNameTag TagOf(DEValueOperation* op) {
  DEValueOpNameTag tag;
  if (DEScene::msCurrentScene) DEScene::msCurrentScene->FillOutSceneObjectNameTag(&tag, op);
  return tag;
}

// Gives null for a null op as well as for another kind, so the result of a failed FindOp can be
// passed straight in and tested once.
DEValueOpKey* AsKeyOp(DEValueOperation* op) { return op && op->IsA(kKeyKind) ? static_cast<DEValueOpKey*>(op) : nullptr; }

// The joint's figure gets the joint's bulge settings on its mirrored joints.
void CopyToFigure(DEJointParm* joint) {
  DEActor3D* actor = joint->Actor();
  DEFigure* figure = actor ? actor->Figure() : nullptr;
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i)
    if (auto* part = static_cast<DEActor3D*>(figure->Actors()->GetAt(static_cast<int>(i))))
      actorCopyFlippedJointInfo(part, joint);
}

// Grows the target only when its capacity is below the source's count. If that Resize fails, the
// copy is given up before the count changes.
template <class T>
void CopyList(BArray<T>& to, const BArray<T>& from) {
  if (to.GetCapacity() < from.GetCount() && !to.Resize(from.GetCount(), true)) return;
  to.fCount = from.GetCount();
  for (long i = 0; i < from.GetCount(); ++i) to[i] = from[i];
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

DEDependencyUndoAddKeyData::DEDependencyUndoAddKeyData(DEValueOperation* op, float x, float y)
    : fTag(TagOf(op)), fX(x), fY(y), fOp(op) {
  // Has to run before the key is written, because it reads the old curve. With a key of value 5 at
  // x = 2 about to become 8, fNewPoint is false and fPreviousY is 5, so Undo writes 5 back. Where
  // x has no key, fNewPoint is true and Undo deletes the point instead.
  DEValueOpKey* key = AsKeyOp(op);
  float at = x, value = 0.0f;
  fNewPoint = !(key && key->FindKey(at, value));
  fPreviousY = key ? key->CurveValue(at) : 0.0f;
}

DEDependencyUndoDelKeyData::DEDependencyUndoDelKeyData(DEValueOperation* op, float x, float y)
    : fTag(TagOf(op)), fOp(op), fX(x), fY(y) {}

DEDependencyUndoDeltaData::DEDependencyUndoDeltaData(DEValueOperation* op, float newDelta)
    : fTag(TagOf(op)), fNewDelta(newDelta), fOldDelta(op ? op->Strength() : 0.0f), fOp(op) {}

// ---------------------------------------------------------------------------
// Recording

DEDependencyUndoData::DEDependencyUndoData(DEScene* scene)
    : fCreatedOps(8, 4), fDeletedOps(8, 4), fAddedKeys(8, 4), fDeletedKeys(8, 4), fDeltas(8, 4),
      fCreatedBulges(8, 4), fScene(scene) {}

void DEDependencyUndoData::AddCreatedValueOp(DEValueOperation* op) {
  if (DEScene::msCurrentScene) fCreatedOps.Append(TagOf(op));
}

// Call this while op still exists and is attached, since its tag, keys and strength are read here.
// Recreate builds a bare operation, so these extra records are what fill it again on Undo.
void DEDependencyUndoData::DeleteOp(DEValueOperation* op) {
  if (!DEScene::msCurrentScene || !op) return;
  fDeletedOps.Append(TagOf(op));
  if (DEValueOpKey* key = AsKeyOp(op)) {
    // Keys are recorded last to first and Undo walks fDeletedKeys backwards too, so keys 0, 1, 2
    // return in that order.
    for (int i = key->NumKeys() - 1; i >= 0; --i) DelKey(key, key->KeyX(i), key->KeyY(i));
  } else if (op->IsA(kDeltaAddKind)) {
    // Old and new delta are both the present strength. If the strength went from 0.1 to 0.25
    // before the deletion, the list holds 0.1 to 0.25 and then 0.25 to 0.25; Undo, going
    // backwards, sets 0.25 and ends on 0.1.
    DEDependencyUndoDeltaData d(op, op->Strength());
    fDeltas.Append(d);
  }
}

// A repeated edit at exactly the same x changes only fY, so the entry still describes the curve
// before the first edit: 5 to 8 to 9 leaves one entry with previous value 5 and new value 9. The
// fOp pointer serves this match alone; Undo and Do go by the tag.
void DEDependencyUndoData::AddKey(DEValueOpKey* op, float x, float y) {
  for (long i = fAddedKeys.GetCount() - 1; i >= 0; --i)
    if (fAddedKeys[i].fOp == op && fAddedKeys[i].fX == x) {
      fAddedKeys[i].fY = y;
      return;
    }
  fAddedKeys.Append(DEDependencyUndoAddKeyData(op, x, y));
}

void DEDependencyUndoData::DelKey(DEValueOpKey* op, float x, float y) {
  for (long i = fDeletedKeys.GetCount() - 1; i >= 0; --i)
    if (fDeletedKeys[i].fOp == op && fDeletedKeys[i].fX == x) {
      fDeletedKeys[i].fY = y;
      return;
    }
  fDeletedKeys.Append(DEDependencyUndoDelKeyData(op, x, y));
}

// Merging keeps the first fOldDelta: a strength of 0.5 set to 0.7 and then 0.9 leaves one entry
// from 0.5 to 0.9.
void DEDependencyUndoData::SetDelta(DEValueOpDeltaAdd* op, float newDelta) {
  for (long i = fDeltas.GetCount() - 1; i >= 0; --i)
    if (fDeltas[i].fOp == op) {
      fDeltas[i].fNewDelta = newDelta;
      return;
    }
  fDeltas.Append(DEDependencyUndoDeltaData(op, newDelta));
}

// The value is what Undo hands back to the joint, so it must be the one to return to, not the new
// one. Do needs only the code.
void DEDependencyUndoData::AddCreatedBulgeParm(DEBulgeParm* bulge, DEJointParm* joint, int code, float value) {
  DEScene* scene = DEScene::msCurrentScene;
  if (!scene) return;
  DEBulgeParmCreationData d;
  scene->FillOutSceneObjectNameTag(&d.fBulge, bulge);
  scene->FillOutSceneObjectNameTag(&d.fJoint, joint);
  d.fCode = code;
  d.fValue = value;
  fCreatedBulges.Append(d);
}

// Replaces the six lists but not fScene, so Undo and Do keep searching this record's own scene.
void DEDependencyUndoData::CopyFrom(DEDependencyUndoData* other) {
  if (!other || other == this) return;
  CopyList(fCreatedOps, other->fCreatedOps);
  CopyList(fDeletedOps, other->fDeletedOps);
  CopyList(fAddedKeys, other->fAddedKeys);
  CopyList(fDeletedKeys, other->fDeletedKeys);
  CopyList(fDeltas, other->fDeltas);
  CopyList(fCreatedBulges, other->fCreatedBulges);
}

// ---------------------------------------------------------------------------
// Undo and redo

DEValueOperation* DEDependencyUndoData::FindOp(DEValueOpNameTag& tag) const {
  return fScene ? fScene->FindSceneObjectFromNameTag(&tag) : nullptr;
}

// Makes an empty operation between the two parms the tag names. It does nothing when either parm
// can't be found, so whatever creates those parms has to run first.
void DEDependencyUndoData::Recreate(DEValueOpNameTag& tag) {
  DEParm* owner = fScene->FindSceneObjectFromNameTag(&tag.fOwner);
  DEParm* source = fScene->FindSceneObjectFromNameTag(&tag.fSource);
  if (!owner || !source || (tag.fObjectID != kDeltaAddKind && tag.fObjectID != kKeyKind)) return;
  auto* op = static_cast<DEValueOperation*>(DEScene::CreateObject(tag.fObjectID, nullptr, nullptr));
  if (!op) return;
  op->SetParm(owner);
  op->SetOtherParm(source);
  op->SetInternalName(tag.fName.c_str());
  // A refused operation has no owner, so it is freed here.
  if (!owner->AddValueOperation(op, false)) delete op;
}

void DEDependencyUndoData::Remove(DEValueOpNameTag& tag) {
  DEValueOperation* op = FindOp(tag);
  if (!op || !op->Parm() || !op->OtherParm()) return;
  DEParm* owner = op->Parm();
  if (BDynamicArray<DEValueOperation*>* ops = owner->ValueOperations()) {
    const long at = ops->FindIndex(op);
    if (at > 0) ops->DeleteItem(at);
  }
  // The source parm must drop its link before the delete, or it would keep a pointer to freed
  // memory.
  op->OtherParm()->RemoveDependent(op);
  delete op;
}

// Deleted operations are made again first, because the key and delta steps look them up by tag and
// skip those they can't find. Created operations are removed only after their keys and deltas are
// undone, and bulge channels go last, after the operations that may use them.
void DEDependencyUndoData::Undo() {
  if (!fScene) return;
  for (long i = 0; i < fDeletedOps.GetCount(); ++i) Recreate(fDeletedOps[i]);
  for (long i = fAddedKeys.GetCount() - 1; i >= 0; --i) {
    DEDependencyUndoAddKeyData& e = fAddedKeys[i];
    DEValueOpKey* op = AsKeyOp(FindOp(e.fTag));
    if (!op) continue;
    if (e.fNewPoint) {
      if (op->FindKey(e.fX, e.fY)) op->DeleteKey(e.fX);
    } else {
      op->AddKey(e.fX, e.fPreviousY);
    }
    op->UpdateKeys();
  }
  for (long i = fDeletedKeys.GetCount() - 1; i >= 0; --i) {
    DEDependencyUndoDelKeyData& e = fDeletedKeys[i];
    if (DEValueOpKey* op = AsKeyOp(FindOp(e.fTag))) {
      op->AddKey(e.fX, e.fY);
      op->UpdateKeys();
    }
  }
  for (long i = fDeltas.GetCount() - 1; i >= 0; --i)
    if (DEValueOperation* op = FindOp(fDeltas[i].fTag)) op->SetStrength(fDeltas[i].fOldDelta);
  for (long i = fCreatedOps.GetCount() - 1; i >= 0; --i) Remove(fCreatedOps[i]);
  for (long i = fCreatedBulges.GetCount() - 1; i >= 0; --i) {
    DEBulgeParmCreationData& e = fCreatedBulges[i];
    // The channel's parm is deleted before the joint gets its old value back, and CopyToFigure
    // then carries the restored settings to the rest of the figure.
    if (DEParm* bulge = fScene->FindSceneObjectFromNameTag(&e.fBulge))
      if (DEActor3D* actor = bulge->Actor()) actor->DeleteParm(bulge, true);
    auto* joint = dynamic_cast<DEJointParm*>(fScene->FindSceneObjectFromNameTag(&e.fJoint));
    if (joint && joint->Actor()) {
      joint->SetBulgeValueByCode(e.fValue, e.fCode);
      CopyToFigure(joint);
    }
  }
}

// Runs roughly opposite to Undo: bulge channels come first because Recreate needs both parms to
// exist, then created operations, then their keys and deltas. Deleted operations are removed at
// the end.
void DEDependencyUndoData::Do() {
  if (!fScene) return;
  for (long i = 0; i < fCreatedBulges.GetCount(); ++i) {
    DEBulgeParmCreationData& e = fCreatedBulges[i];
    if (auto* joint = dynamic_cast<DEJointParm*>(fScene->FindSceneObjectFromNameTag(&e.fJoint))) {
      joint->SetupBulgeChannel(e.fCode);
      CopyToFigure(joint);
    }
  }
  for (long i = 0; i < fCreatedOps.GetCount(); ++i) Recreate(fCreatedOps[i]);
  for (long i = fDeletedKeys.GetCount() - 1; i >= 0; --i) {
    DEDependencyUndoDelKeyData& e = fDeletedKeys[i];
    DEValueOpKey* op = AsKeyOp(FindOp(e.fTag));
    if (op && op->FindKey(e.fX, e.fY)) {
      op->DeleteKey(e.fX);
      op->UpdateKeys();
    }
  }
  for (long i = fDeltas.GetCount() - 1; i >= 0; --i)
    if (DEValueOperation* op = FindOp(fDeltas[i].fTag)) op->SetStrength(fDeltas[i].fNewDelta);
  for (long i = fAddedKeys.GetCount() - 1; i >= 0; --i) {
    DEDependencyUndoAddKeyData& e = fAddedKeys[i];
    if (DEValueOpKey* op = AsKeyOp(FindOp(e.fTag))) {
      op->AddKey(e.fX, e.fY);
      op->UpdateKeys();
    }
  }
  for (long i = 0; i < fDeletedOps.GetCount(); ++i) Remove(fDeletedOps[i]);
}

// ---------------------------------------------------------------------------
// Recorder

DEDependencyUndoData* DEDependencyRecorder::sUndoData = nullptr;

DEDependencyRecorder::DEDependencyRecorder(DEParm* parm) : fParm(parm), fType(kDependencyKey), fNeedsUndoCommand(false) {
  CreateUndoData(parm ? parm->Scene() : nullptr);
}

DEDependencyRecorder::~DEDependencyRecorder() {
  ClearUndoData();
  fNeedsUndoCommand = false;
}

// One record is shared by the whole process. An existing one is kept and reported by an assert, so
// callers clear it before asking for a new one.
void DEDependencyRecorder::CreateUndoData(DEScene* scene) {
  if (sUndoData) {
    PB_CallAssert_(kRecorderSource, __LINE__);
    return;
  }
  sUndoData = new DEDependencyUndoData(scene);
}

void DEDependencyRecorder::ClearUndoData() {
  delete sUndoData;
  sUndoData = nullptr;
}

// The clear has to precede the create, which would otherwise assert and keep the old record. The
// flag of a running recorder is lowered too, since the edits it stood for are dropped.
void DEDependencyRecorder::ResetUndoData() {
  if (DEDependencyRecorder* running = DEParm::DependencyRecorder()) running->SetNeedsUndoCommand(false);
  ClearUndoData();
  CreateUndoData(DEScene::msCurrentScene);
}

// Links dependent to fParm by a key or a delta. An existing operation between the two is reused,
// whatever fType says, and a key operation wins over a delta-add; only when neither exists does
// fType choose the kind to create.
bool DEDependencyRecorder::AddKey(DEParm* dependent, float x, float dy) {
  if (!dependent || !fParm) return false;
  fKeys.push_back({dependent, x, dy});
  DEValueOpKey* keyOp = nullptr;
  DEValueOpDeltaAdd* deltaOp = nullptr;
  if (BDynamicArray<DEValueOperation*>* ops = dependent->ValueOperations()) {
    for (long i = 0; i < ops->GetCount() && !keyOp; ++i) {
      DEValueOperation* op = ops->GetAt(static_cast<int>(i));
      if (op && op->IsA(kKeyKind) && op->OtherParm() == fParm) keyOp = static_cast<DEValueOpKey*>(op);
    }
    for (long i = 0; i < ops->GetCount() && !deltaOp; ++i) {
      DEValueOperation* op = ops->GetAt(static_cast<int>(i));
      if (op && op->IsA(kDeltaAddKind) && op->OtherParm() == fParm) deltaOp = static_cast<DEValueOpDeltaAdd*>(op);
    }
  }
  bool created = false;
  if (!keyOp && !deltaOp) {
    if (fType != kDependencyKey && fType != kDependencyDeltaAdd) return false;
    auto* op = static_cast<DEValueOperation*>(
        DEScene::CreateObject(fType == kDependencyKey ? kKeyKind : kDeltaAddKind, nullptr, nullptr));
    if (!op) return false;
    op->SetParm(dependent);
    op->SetOtherParm(fParm);
    if (!dependent->AddValueOperation(op, false)) {
      delete op;
      return false;
    }
    created = true;
    if (fType == kDependencyKey)
      keyOp = static_cast<DEValueOpKey*>(op);
    else
      deltaOp = static_cast<DEValueOpDeltaAdd*>(op);
  }
  // Reached only once an operation exists, so a failed creation asks for no undo command.
  fNeedsUndoCommand = true;
  if (keyOp) {
    if (sUndoData && created) sUndoData->AddCreatedValueOp(keyOp);
    // Recorded before the key is written, because the entry reads the curve's old value at x.
    if (sUndoData) sUndoData->AddKey(keyOp, x, dy);
    keyOp->AddKey(x, dy);
    keyOp->UpdateKeys();
  } else {
    if (sUndoData && created) sUndoData->AddCreatedValueOp(deltaOp);
    // The delta is the slope dy / x, so 6 over 3 gives 2. An x of 0 has no slope: the strength
    // stays as it is, yet a newly created operation is still recorded and the call succeeds.
    if (x != 0.0f) {
      const float delta = dy / x;
      if (sUndoData) sUndoData->SetDelta(deltaOp, delta);
      deltaOp->SetStrength(delta);
    }
  }
  if (DEScene::msCurrentScene) DEScene::msCurrentScene->NotifyHandler(created ? 1597 : 1598, nullptr);
  return true;
}
