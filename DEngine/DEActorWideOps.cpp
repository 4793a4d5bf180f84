// Operations that act on all channels of an actor at once, the undo of the
// actor's own points, the static state and the weld-goal maps.
#include <cstring>
#include <map>

#include "DEActor3D.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MEM.h"

namespace {

// Applies one operation to every channel of the actor, skipping null entries, and adds what the
// actor holds beside its channels: its curve and its origin and end points. PrepareForUndo must
// run before Undo, which exchanges the kept points with the current ones and has each channel undo
// itself. Static state is read from the channels' interpolators, and values are stored before the
// channels are switched.
template <class Fn>
void ForEachChannel(BDynamicArray<DEParm*>& parms, Fn fn) {
  for (long i = 0; i < parms.GetCount(); ++i)
    if (DEParm* p = parms.GetAt(static_cast<int>(i))) fn(p);
}

bool Differs(const float a[3], const float b[3]) { return a[0] != b[0] || a[1] != b[1] || a[2] != b[2]; }

}  // namespace

// Has its own loop so that it can stop at the first failed allocation. Channels expanded by then
// stay expanded, and KeysChanged is still called.
bool DEActor3D::ExpandParms() {
  for (long i = 0; i < fParms.GetCount() && !gMemAllocFailed; ++i)
    if (DEParm* p = fParms.GetAt(static_cast<int>(i))) p->ExpandParm();
  if (fActorCurve && gMovie) fActorCurve->TotalFrames(gMovie->GetNumbFrames());
  KeysChanged();
  return !gMemAllocFailed;
}

void DEActor3D::PrepareForUndo(bool allLayers) {
  ForEachChannel(fParms, [allLayers](DEParm* p) {
    if (allLayers)
      p->RememberAllLayersForUndo();
    else
      p->RememberForUndo();
  });
  // The kept copies come from the original origin and the base end point; Undo writes them to the
  // current origin and end point as well.
  memcpy(fUndoOrigin, fOriginalOrigin, sizeof fUndoOrigin);
  memcpy(fUndoEndPoint, fBaseEndPoint, sizeof fUndoEndPoint);
  memcpy(fUndoConformEndPoint, fConformEndPoint, sizeof fUndoConformEndPoint);
}

void DEActor3D::Undo(bool allLayers) {
  // Taken before anything is overwritten. If the original origin's x is 3 and the kept one 1, Undo
  // restores 1 and keeps 3 for the next call.
  float oldOrigin[3], oldEnd[3], oldConform[3];
  memcpy(oldOrigin, fOriginalOrigin, sizeof oldOrigin);
  memcpy(oldEnd, fBaseEndPoint, sizeof oldEnd);
  memcpy(oldConform, fConformEndPoint, sizeof oldConform);
  memcpy(fOrigin, fUndoOrigin, sizeof fOrigin);
  const VERTEX o = {fOrigin[0], fOrigin[1], fOrigin[2]};
  SetOriginalOrigin(&o);
  memcpy(fBaseEndPoint, fUndoEndPoint, sizeof fBaseEndPoint);
  memcpy(fEndPoint, fUndoEndPoint, sizeof fEndPoint);
  memcpy(fConformEndPoint, fUndoConformEndPoint, sizeof fConformEndPoint);
  // The replaced points become the undo copies, so a second Undo redoes.
  memcpy(fUndoOrigin, oldOrigin, sizeof fUndoOrigin);
  memcpy(fUndoEndPoint, oldEnd, sizeof fUndoEndPoint);
  memcpy(fUndoConformEndPoint, oldConform, sizeof fUndoConformEndPoint);
  ForEachChannel(fParms, [allLayers](DEParm* p) {
    if (allLayers)
      p->AllLayersUndo();
    else
      p->Undo(true);
  });
  // fUndoOrigin now holds the replaced origin, so this asks whether the origin really moved; the
  // comparison is exact.
  if (Differs(fUndoOrigin, fOrigin)) {
    // The origin comes back whole: its channels and the centres of the
    // actor's joints, which the move had carried along, go back with it.
    const VERTEX v = {fOrigin[0], fOrigin[1], fOrigin[2]};
    SetOffset(&v, true, true, false);
  }
  if (Differs(fUndoEndPoint, fEndPoint)) SetEndPoint(fEndPoint[0], fEndPoint[1], fEndPoint[2]);
  // Comes after the points are restored, so the bone shape is made with them in place.
  if (fScene && (fScene->ChangeFlags() & DEScene::kSetupMode) && (fFlags & kFlagShowAsBone)) CreateSkeletonGeom();
  ValuesChanged();
  KeysChanged();
}

void DEActor3D::CacheAllFrameValues() {
  ForEachChannel(fParms, [](DEParm* p) {
    if (p->Interp()) p->Interp()->CacheAllValues();
  });
}

void DEActor3D::ClearCachedFrameValues() {
  ForEachChannel(fParms, [](DEParm* p) {
    if (p->Interp()) p->Interp()->ClearCachedValues();
  });
}

// One static channel is enough for true; an actor without channels gives false.
bool DEActor3D::GetStaticStatus() {
  bool any = false;
  ForEachChannel(fParms, [&any](DEParm* p) { any = any || (p->Interp() && p->Interp()->GetStaticStatus()); });
  return any;
}

void DEActor3D::SetStatic(bool isStatic, bool storeValues) {
  // Values are stored only while no channel is static, so a repeated call does not replace those
  // stored earlier.
  if (isStatic && storeValues && !GetStaticStatus()) {
    SetSkipParmValueOps(true);
    ForEachChannel(fParms, [](DEParm* p) {
      float v = 0.0f;
      p->GetValue(&v);
      p->SetStaticValue(v);
    });
    SetSkipParmValueOps(false);
  }
  if (fActorCurve) fActorCurve->SetStatic(isStatic ? 1 : 0);
  ForEachChannel(fParms, [isStatic](DEParm* p) { p->SetStatic(isStatic ? 1 : 0); });
}

// An index out of range gives a shared empty map, so a caller can walk the result without testing
// it.
const std::map<long, long>& DEActor3D::WeldGoalsForActor(const int& index) const {
  static const std::map<long, long> sWeldGoalsEmptyMap;
  const std::map<long, long>* map = index >= 0 && index < NumWeldGoalActors() ? WeldGoalMap(index) : nullptr;
  return map ? *map : sWeldGoalsEmptyMap;
}
