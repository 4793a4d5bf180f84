// Undo records of actors and figures and the storage record of an actor.
#include "DEActorUndoData.h"

#include <cstring>
#include <utility>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEHairProp.h"
#include "GEOM.h"
#include "DEParm.h"
#include "DEParmUndoData.h"
#include "DEScene.h"
#include "PB_Assert.h"

namespace {

const char kActorSource[] = "DEActorUndoData";
const char kFigureSource[] = "DEFigureUndoData";

bool SameName(const BString& a, const BString& b) { return strcmp(a.c_str(), b.c_str()) == 0; }
bool Named(const BString& s) { return s.c_str()[0] != '\0'; }

VERTEX ToVertex(const float* p) { return VERTEX{p[0], p[1], p[2]}; }
// Exact comparison; a NaN counts as a difference.
bool SamePoint(const VERTEX& a, const float* b) { return a.x == b[0] && a.y == b[1] && a.z == b[2]; }

// A channel record goes back to its channel when the channel still exists,
// which knows the record's kind; otherwise it is deleted directly.
void ReleaseParmRecord(DEParmUndoData*& record) {
  // Empty slots are normal: a fill from undo copies leaves null for each unchanged channel.
  if (!record) return;
  if (DEParm* p = record->FindParm())
    p->DestroyUndoData(record);
  else
    delete record;
  // The parameter is a reference, so this clears the caller's own slot and a second release does
  // nothing.
  record = nullptr;
}

}  // namespace

// The caller owns the new record and hands it back through DestroyUndoData. DEHairProp has its own
// pair of these methods, which creates a record that also holds the mesh vertices.
DEActorUndoData* DEActor3D::CreateUndoData(bool fromUndoCopies, bool applyChannels) {
  return new DEActorUndoData(this, fromUndoCopies, applyChannels);
}

void DEActor3D::DestroyUndoData(DEActorUndoData* record) { delete record; }

// ---------------------------------------------------------------------------
// Actor record

DEActorUndoData::DEActorUndoData(bool applyChannels)
    : fScene(nullptr),
      fParmRecords(8, 4),
      fOriginalOrigin{0, 0, 0},
      fOriginalEndPoint{0, 0, 0},
      fConformEndPoint{0, 0, 0},
      fChanged(false),
      fApplyChannels(applyChannels) {}

// The delegated constructor sets up the members first, because SetFromActor begins by releasing
// whatever the record list holds.
DEActorUndoData::DEActorUndoData(DEActor3D* actor, bool fromUndoCopies, bool applyChannels)
    : DEActorUndoData(applyChannels) {
  SetFromActor(actor, fromUndoCopies);
}

DEActorUndoData::~DEActorUndoData() {
  ReleaseParmRecords();
  fScene = nullptr;
  fOriginalOrigin = fOriginalEndPoint = fConformEndPoint = VERTEX{0, 0, 0};
  fChanged = false;
}

// Setting the count to zero leaves the array's capacity in place, so a later fill can reuse it
// without a resize.
void DEActorUndoData::ReleaseParmRecords() {
  for (long i = fParmRecords.GetCount() - 1; i >= 0; --i) ReleaseParmRecord(fParmRecords[i]);
  fParmRecords.fCount = 0;
}

void DEActorUndoData::Init() {
  fScene = nullptr;
  fOriginalOrigin = fOriginalEndPoint = fConformEndPoint = VERTEX{0, 0, 0};
  ReleaseParmRecords();
  fChanged = false;
}

void DEActorUndoData::ClearParmUndoDataList() { ReleaseParmRecords(); }

// Fills the record in one of two ways. Without undo copies it captures the actor's present
// channels and points and always counts as changed. With undo copies it takes the values saved
// earlier, and keeps channel records only where those differ from the main data.
void DEActorUndoData::SetFromActor(DEActor3D* actor, bool fromUndoCopies) {
  if (!actor) {
    PB_CallAssert_(kActorSource, __LINE__);
    return;
  }
  // The actor is remembered by scene and name tag, not by pointer. FindActor looks it up again at
  // each use, so the record does not hold on to an actor that may since have been deleted.
  fScene = actor->Scene();
  if (fScene)
    fScene->FillOutSceneObjectNameTag(&fTag, actor);
  else
    PB_CallAssert_(kActorSource, __LINE__);

  BDynamicArray<DEParm*>& parms = actor->Parms();
  // The old records must go before the count changes, otherwise their pointers would be
  // overwritten and leaked.
  ReleaseParmRecords();
  const long n = parms.GetCount();
  if (fParmRecords.GetCapacity() < n && !fParmRecords.Resize(n, true)) {
    // Without room for the channel records the record keeps nothing.
    PB_CallAssert_(kActorSource, __LINE__);
    return;
  }
  fParmRecords.fCount = n;
  for (long i = 0; i < n; ++i) {
    // Cleared first, because the slot may lie beyond the old count and hold no valid pointer, and
    // the paths below do not always assign one.
    fParmRecords[i] = nullptr;
    DEParm* p = parms.GetAt(static_cast<int>(i));
    if (!p) continue;
    if (!fromUndoCopies) {
      fParmRecords[i] = p->CreateUndoData(false);
      fChanged = true;
    } else if (!p->TempUndoSameAsMainData()) {
      fParmRecords[i] = p->CreateUndoData(true);
      fChanged = true;
    }
  }

  if (!fromUndoCopies) {
    fOriginalOrigin = ToVertex(actor->OriginalOrigin());
    fOriginalEndPoint = ToVertex(actor->OriginalEndPoint());
    fConformEndPoint = ToVertex(actor->UndoConformEndPoint());
    fChanged = true;
    return;
  }
  fOriginalOrigin = ToVertex(actor->UndoOriginalOrigin());
  fOriginalEndPoint = ToVertex(actor->UndoOriginalEndPoint());
  fConformEndPoint = ToVertex(actor->UndoConformEndPoint());
  // The points alone can mark the record as changed, even if no channel differs. The comparison is
  // exact, so the smallest difference counts.
  if (!SamePoint(fOriginalOrigin, actor->OriginalOrigin()) || !SamePoint(fOriginalEndPoint, actor->OriginalEndPoint()))
    fChanged = true;
}

// Gives null without a scene, and callers must also expect null when the tag no longer finds an
// actor.
DEActor3D* DEActorUndoData::FindActor() const {
  return fScene ? fScene->FindSceneObjectFromNameTag(const_cast<DEActorNameTag*>(&fTag)) : nullptr;
}

// An unnamed tag matches nothing. The figure's name is compared only when the tag has one, so a
// tag without a figure name accepts an actor of that name in any figure.
bool DEActorUndoData::ActorMatchesNameTag(DEActor3D* actor) const {
  if (!actor || !Named(fTag.fName) || !SameName(actor->InternalName(), fTag.fName)) return false;
  if (!Named(fTag.fFigure.fName)) return true;
  return actor->Figure() && SameName(actor->Figure()->InternalName(), fTag.fFigure.fName);
}

// Exchanges the record's state with the actor's, so the same record serves undo and then redo.
// Nothing happens if the record holds no change or its actor can't be found. The points go first,
// then the channels, and the notifications follow once all values are in place.
void DEActorUndoData::SwapValues() {
  if (!fChanged || !fScene) return;
  DEActor3D* actor = FindActor();
  if (!actor) return;

  // Origin: the actor takes the remembered original origin, the record the
  // actor's.
  const VERTEX rememberedOrigin = fOriginalOrigin;
  actor->SetOrigin(rememberedOrigin.x, rememberedOrigin.y, rememberedOrigin.z);
  // The record now takes the actor's original origin, before the line below overwrites it. If the
  // record held 1 and the actor 3, the record ends with 3 and the actor with 1.
  fOriginalOrigin = ToVertex(actor->OriginalOrigin());
  const VERTEX origin = ToVertex(actor->Origin());
  actor->SetOriginalOrigin(&origin);

  // End point: exchanged with the original end point.
  const float rememberedEnd[3] = {fOriginalEndPoint.x, fOriginalEndPoint.y, fOriginalEndPoint.z};
  // The remembered point is a local copy because the member is overwritten on the next line, while
  // the actor still needs the old value for its original end point.
  actor->PutEndPointOnly(rememberedEnd);
  fOriginalEndPoint = ToVertex(actor->OriginalEndPoint());
  actor->PutOriginalEndPointOnly(rememberedEnd);

  // The conform end point is assigned, not exchanged.
  actor->SetConformEndPoint(fConformEndPoint.x, fConformEndPoint.y, fConformEndPoint.z);

  // After the exchange the member holds the actor's former original origin, so this detects
  // whether the origin really moved. SetOffset is skipped when it did not.
  if (!SamePoint(fOriginalOrigin, actor->Origin())) {
    const VERTEX o = ToVertex(actor->Origin());
    actor->SetOffset(&o, true, true, false);
  }
  if (!SamePoint(fOriginalEndPoint, actor->EndPoint())) {
    const VERTEX e = ToVertex(actor->EndPoint());
    actor->SetEndPoint(&e);
  }

  for (long i = 0; i < fParmRecords.GetCount(); ++i)
    if (fParmRecords[i]) fParmRecords[i]->SwapValues();

  DEScene* scene = actor->Scene();
  if (scene && (scene->ChangeFlags() & DEScene::kSetupMode) && (actor->Flags() & DEActor3D::kFlagShowAsBone))
    actor->CreateSkeletonGeom();
  // These notifications come after the channel records have been swapped, so whatever reacts to
  // them sees the restored values.
  actor->ValuesChanged();
  actor->KeysChanged();
  if (DEFigure* figure = actor->Figure()) figure->KeysChanged();
  // Last, because it works from the swapped channels. Records made with applyChannels off leave
  // this step to their user.
  if (fApplyChannels) actor->ApplyParmsAsNeccessary();
}

// ---------------------------------------------------------------------------
// Shared and hair records

void DERefCountedActorUndoData::Release(DERefCountedActorUndoData*& record) {
  // The last holder deletes the record and the others just lower the count: with a count of 3 it
  // drops to 2, with 1 the record is deleted. The caller's pointer becomes null in both cases, as
  // it has given up its share.
  if (!record) return;
  if (record->fRefCount <= 1)
    delete record;
  else
    --record->fRefCount;
  record = nullptr;
}

DEActorUndoData* DEHairProp::CreateUndoData(bool fromUndoCopies, bool applyChannels) {
  return new DEHairPropUndoData(this, fromUndoCopies, applyChannels);
}

void DEHairProp::DestroyUndoData(DEActorUndoData* record) { delete record; }

DEHairPropUndoData::DEHairPropUndoData(DEActor3D* actor, bool fromUndoCopies, bool applyChannels)
    : DEActorUndoData(actor, fromUndoCopies, applyChannels) {
  const GEOM* geom = actor ? actor->Geom() : nullptr;
  // Copies the vertices themselves, so later edits of the mesh don't reach the record. Without a
  // mesh the list stays empty.
  if (geom && geom->verts && geom->numbVerts > 0) fVertices.assign(geom->verts, geom->verts + geom->numbVerts);
}

void DEHairPropUndoData::SwapValues() {
  // The channels and points are swapped first, then the vertices. The vertices are exchanged even
  // when the base record counts as unchanged and returns early.
  DEActorUndoData::SwapValues();
  DEActor3D* actor = FindActor();
  GEOM* geom = actor ? actor->Geom() : nullptr;
  // The exchange runs vertex by vertex, so it needs equal counts. If the mesh has been replaced by
  // one of another size, its vertices are left alone.
  if (!geom || !geom->verts || geom->numbVerts != static_cast<long>(fVertices.size())) return;
  for (long i = 0; i < geom->numbVerts; ++i) std::swap(geom->verts[i], fVertices[static_cast<size_t>(i)]);
  // World positions computed from the former vertices are out of date now.
  actor->SetFlag(DEActor3D::kFlagWorldVertsStale, true);
}

// ---------------------------------------------------------------------------
// Storage record

DEActorStorageInfoUndoData::DEActorStorageInfoUndoData() : fFirstStorageKind(1), fFirstStorageNumber(0) { Init(); }

DEActorStorageInfoUndoData::DEActorStorageInfoUndoData(DEActor3D* actor) : DEActorStorageInfoUndoData() {
  if (actor) SetFromActor(actor);
}

void DEActorStorageInfoUndoData::Init() {
  fStorageKind = 1;
  fStorageNumber = 0;
  fStorageFlag = false;
  fGeometryFile = "";
  fMorphDataFile = "";
}

void DEActorStorageInfoUndoData::SetFromActor(DEActor3D* actor) {
  if (!actor) return;
  fStorageKind = actor->StorageKind();
  fStorageNumber = actor->StorageOffset();
  // This is the flag that RIBMaterial tests to choose between the actor's materials and the
  // figure's, so restoring it also restores where materials are looked up.
  fStorageFlag = (actor->Flags() & DEActor3D::kFlagOwnMaterials) != 0;
  fGeometryFile = actor->StorageName();
  fMorphDataFile = actor->StorageExtraName();
  fFirstStorageKind = actor->FirstStorageKind();
  fFirstStorageNumber = actor->FirstStorageOffset();
  fFirstGeometryFile = actor->FirstStorageName();
  fFirstMorphDataFile = actor->FirstStorageExtraName();
}

// Writes the stored values one way and takes nothing back from the actor. To be able to return to
// the present state, fill another record with SetFromActor first.
void DEActorStorageInfoUndoData::ApplyToActor(DEActor3D* actor) const {
  if (!actor) return;
  actor->PutStorage(fStorageKind, fStorageNumber, fGeometryFile.c_str(), fMorphDataFile.c_str());
  actor->PutFirstStorage(fFirstStorageKind, fFirstStorageNumber, fFirstGeometryFile.c_str(),
                         fFirstMorphDataFile.c_str());
  actor->SetFlag(DEActor3D::kFlagOwnMaterials, fStorageFlag);
}

DEActorStorageInfoUndoData& DEActorStorageInfoUndoData::operator=(const DEActorStorageInfoUndoData& other) {
  if (this == &other) return *this;
  fStorageKind = other.fStorageKind;
  fStorageNumber = other.fStorageNumber;
  fStorageFlag = other.fStorageFlag;
  fGeometryFile = other.fGeometryFile;
  fMorphDataFile = other.fMorphDataFile;
  return *this;
}

// ---------------------------------------------------------------------------
// Figure record

DEFigureUndoData::DEFigureUndoData() : fScene(nullptr), fActorRecords(8, 4) {}

DEFigureUndoData::DEFigureUndoData(DEFigure* figure) : DEFigureUndoData() { SetFromFigure(figure); }

DEFigureUndoData::~DEFigureUndoData() {
  fScene = nullptr;
  DeleteActorRecords();
}

// The figure record owns its actor records. Clearing the slots and the count lets this run again
// without a double delete.
void DEFigureUndoData::DeleteActorRecords() {
  for (long i = 0; i < fActorRecords.GetCount(); ++i) {
    delete fActorRecords[i];
    fActorRecords[i] = nullptr;
  }
  fActorRecords.fCount = 0;
}

void DEFigureUndoData::Init() {
  fScene = nullptr;
  DeleteActorRecords();
}

void DEFigureUndoData::SetFromFigure(DEFigure* figure) {
  if (!figure) {
    PB_CallAssert_(kFigureSource, __LINE__);
    return;
  }
  fScene = figure->Scene();
  if (fScene)
    fScene->FillOutSceneObjectNameTag(&fTag, figure);
  else
    PB_CallAssert_(kFigureSource, __LINE__);
  // Filling again replaces the earlier actor records.
  DeleteActorRecords();
  BVoidPtrArray* parts = figure->Actors();
  const long n = parts ? parts->GetCount() : 0;
  // If the array cannot grow, the record keeps its scene and tag but has no actor records, and
  // SwapValues then does nothing.
  if (fActorRecords.GetCapacity() < n && !fActorRecords.Resize(n, true)) return;
  fActorRecords.fCount = n;
  for (long i = 0; i < n; ++i) {
    auto* actor = static_cast<DEActor3D*>(parts->GetAt(static_cast<int>(i)));
    // Captures each actor's present state with applyChannels off, so a swap of the whole figure
    // does not apply the channels actor by actor. A null actor keeps an empty slot.
    fActorRecords[i] = actor ? actor->CreateUndoData(false, false) : nullptr;
  }
}

DEFigure* DEFigureUndoData::FindFigure() const {
  return fScene ? fScene->FindSceneObjectFromNameTag(const_cast<DEFigureNameTag*>(&fTag)) : nullptr;
}

// Each actor record finds its own actor by name tag, so one that has disappeared is passed over
// and the rest are still swapped. A second call swaps everything back.
void DEFigureUndoData::SwapValues() {
  for (long i = 0; i < fActorRecords.GetCount(); ++i)
    if (fActorRecords[i]) fActorRecords[i]->SwapValues();
}
