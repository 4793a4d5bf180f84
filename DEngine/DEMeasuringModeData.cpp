/*
 * Keeps a scene's measurements in an ordered list and finds them by index, internal name, pointer
 * or screen position. CreateNewMeasurement builds an object, appends it through AddMeasurement and
 * then enters it in the scene, if there is one. Appending also makes a dependency link, so a
 * measurement deleted elsewhere arrives in DeletingProvider and leaves through RemoveMeasurement,
 * which keeps the current index in step. The DEScene methods at the end create the list on first
 * request and recompute its entries.
 */
#include "DEMeasuringModeData.h"

#include <cstring>

#include "DEMeasurement.h"
#include "DEScene.h"

void DEMeasuringModeData::AddMeasurement(DEMeasurement* m) {
  if (!m) return;
  m->AddDependent(this);
  fMeasurements.Append(m);
}

bool DEMeasuringModeData::RemoveMeasurement(int i) {
  // Unlinks while the index still names this measurement; after Remove the slot belongs to another
  // entry or to none.
  if (i >= 0 && i < fMeasurements.GetCount() && fMeasurements[i]) fMeasurements[i]->RemoveDependent(this);
  if (!fMeasurements.Remove(i)) return false;
  // Keeps the current index on the same measurement: with 4 current, removing 2 makes it 3,
  // removing 4 makes it -1 and removing 6 leaves it at 4.
  if (fCurrentMeasurement > i)
    --fCurrentMeasurement;
  else if (fCurrentMeasurement == i)
    fCurrentMeasurement = -1;
  return true;
}

void DEMeasuringModeData::DeletingProvider(BDependentProvider* p) {
  for (long i = 0; i < fMeasurements.GetCount(); ++i)
    if (static_cast<BDependentProvider*>(fMeasurements[i]) == p) {
      // Removal shifts the later entries down, so the loop ends here instead of going on with a
      // stale index.
      RemoveMeasurement(static_cast<int>(i));
      break;
    }
  BDependentProvider::DeletingProvider(p);
}

DEMeasurement* DEMeasuringModeData::Measurement(int i) const {
  return i >= 0 && i < fMeasurements.GetCount() ? fMeasurements[i] : nullptr;
}

DEMeasurement* DEMeasuringModeData::MeasurementByInternalName(const char* name) const {
  if (!name) return nullptr;
  for (long i = 0; i < fMeasurements.GetCount(); ++i)
    if (fMeasurements[i] && strcmp(fMeasurements[i]->GetInternalName(), name) == 0) return fMeasurements[i];
  return nullptr;
}

long DEMeasuringModeData::FindMeasurementIndex(DEMeasurement* m) const {
  for (long i = 0; i < fMeasurements.GetCount(); ++i)
    if (fMeasurements[i] == m) return i;
  return -1;
}

void DEMeasuringModeData::UpdateScreenVerts() {
  for (long i = 0; i < fMeasurements.GetCount(); ++i)
    if (fMeasurements[i]) fMeasurements[i]->UpdateScreenVerts();
}

bool DEMeasuringModeData::MeasurementPointForScreenPos(int x, int y, long& mIndex, long& pIndex) {
  // Both results are -1 on a miss, whatever the caller passed in; on a hit the earliest entry in
  // list order wins.
  mIndex = pIndex = -1;
  for (long i = 0; i < fMeasurements.GetCount(); ++i) {
    DEMeasurement* m = fMeasurements[i];
    long p = -1;
    if (m && m->GetOnOff() && m->PointForScreenPos(x, y, p)) {
      mIndex = i;
      pIndex = p;
      return true;
    }
  }
  return false;
}

bool DEMeasuringModeData::MeasurementAdjustmentPointForScreenPos(int x, int y, long& mIndex, long& aIndex) {
  mIndex = aIndex = -1;
  for (long i = 0; i < fMeasurements.GetCount(); ++i) {
    DEMeasurement* m = fMeasurements[i];
    const long a = m ? m->AdjustmentPointForScreenPos(x, y) : -1;
    if (a != -1) {
      mIndex = i;
      aIndex = a;
      return true;
    }
  }
  return false;
}

DEMeasurement* DEMeasuringModeData::CreateNewMeasurement(E_MeasurementType type, const char* internalName,
                                                         const char* name) {
  if (!internalName || type < kMeasureLine || type > kMeasurePolyline) return nullptr;
  DEScene* scene = fScene ? fScene : DEScene::msCurrentScene;
  // Kinds 0 to 3 become object ids 34 to 37, so a polyline (3) is made as 37. The enum's order
  // must therefore follow the ids.
  DESceneObject* made =
      DEScene::CreateObject(static_cast<DESceneObject::ID>(34 + type), scene, scene ? scene->Handler() : nullptr);
  DEMeasurement* m = dynamic_cast<DEMeasurement*>(made);
  if (!m) {
    delete made;
    return nullptr;
  }
  DEInitMeasurement(m);
  AddMeasurement(m);
  m->SetInternalName(internalName, false, true);
  // Scene files find actors by internal name: a clone, made under its
  // source's name, would be read back into its source and lost.
  DEScene::ForceUniqueActorName(m, false);
  // Without a display name this falls back to the internal name as passed in, not as made unique
  // above.
  m->SetName(name ? name : internalName, false, true);
  m->AddExtLineScaleParm();
  if (scene) {
    scene->AddActorToEnd(m, true, false);
    scene->ActorAdded();
    scene->SelectActor(m, false, false);
    scene->NotifyHandler(1094, nullptr);
  }
  return m;
}

void DEScene::ComputeMeasurements() {
  // Tests the field itself, since calling MeasuringModeData() would create an empty list just to
  // walk it.
  if (!fMeasuringModeData) return;
  for (long i = 0; i < fMeasuringModeData->NumMeasurements(); ++i)
    if (DEMeasurement* m = fMeasuringModeData->Measurement(static_cast<int>(i))) m->UpdateGeomFromPoints(false);
}

DEMeasuringModeData* DEScene::MeasuringModeData() {
  if (!fMeasuringModeData) fMeasuringModeData = new DEMeasuringModeData(this);
  return fMeasuringModeData;
}
