#include "DvrParm.h"

#include <climits>
#include <cstring>

#include "DEActor3D.h"
#include "DEInterp.h"
#include "DEParm.h"
#include "DEScene.h"

DvrParm* DvrParm::Create(DEParm* parm) { return new DvrParm(parm); }

void DvrParm::Dispose(DvrParm* parm) { delete parm; }

DvrParm::DvrParm(DEParm* parm) : DvrSceneObject(kParm), mParm(nullptr) { SetParm(parm); }

void DvrParm::SetParm(DEParm* parm) {
  mParm = parm;
  if (parm)
    SetNames(parm->GetInternalName(), parm->GetName());
  else
    SetNames("", "");
}

int DvrParm::GetCode() const { return mParm ? mParm->TypeCode() : 0; }

float DvrParm::GetValue() const {
  if (!mParm) return 0.0f;
  float value = 0.0f;
  mParm->GetValue(&value);
  return value;
}

float DvrParm::MinValue() const { return mParm ? mParm->MinValue() : -1000000.0f; }

float DvrParm::MaxValue() const { return mParm ? mParm->MaxValue() : 1000000.0f; }

float DvrParm::InitValue() const { return mParm ? mParm->InitialValue() : 0.0f; }

float DvrParm::Sensitivity() const { return mParm ? mParm->GetTrackingScale(nullptr) : -1000000.0f; }

bool DvrParm::IsAnimated() { return mParm && mParm->IsAnimated(); }

bool DvrParm::IsHidden() { return mParm && mParm->IsHidden(); }

void DvrParm::RegisterOverrideCallback(DvrParmOverrider* overrider) {
  if (mParm) mParm->SetOverrider(overrider);
}

namespace {

// The channel's keyframe curve when it animates (not static).
DEInterp* LiveCurve(DEParm* parm) {
  DEInterp* curve = parm ? parm->Interp() : nullptr;
  return curve && !curve->GetStaticStatus() ? curve : nullptr;
}

}  // namespace

int DvrParm::GetNumberKeys() {
  DEInterp* curve = LiveCurve(mParm);
  return curve ? curve->GetNumbKeys() : 0;
}

bool DvrParm::IsKeyFrame(int frame) {
  DEInterp* curve = LiveCurve(mParm);
  return curve && curve->FindKeyIndex(frame) != -1;
}

void DvrParm::GetFrameValue(float frame, float& value) {
  if (mParm) value = mParm->GetValueFrame(frame);
}

void DvrParm::SetFrameValue(float frame, float value) {
  // The frame truncates toward zero. One before the first (or no number at
  // all) is no frame of the timeline: the timeline would move it to frame 0
  // and that frame's value would be overwritten. The channel itself refuses
  // frames past the last.
  if (!mParm || !(frame > -1.0f)) return;
  const int whole = frame < static_cast<float>(INT_MAX) ? static_cast<int>(frame) : INT_MAX;
  mParm->SetValueFrame(value, whole);
}

void DvrParm::GetKeys(std::vector<_Dvrkey>& keys) {
  keys.clear();
  DEInterp* curve = mParm ? mParm->Interp() : nullptr;
  if (!curve) return;
  for (int i = 0; i < curve->GetNumbKeys(); ++i) {
    const DEInterpKey& key = curve->GetKey(i);
    keys.push_back(_Dvrkey{static_cast<int32_t>(key.frame), static_cast<int32_t>(curve->GetKeyFlags(i)),
                           key.value});
  }
}

void DvrParm::SetKeys(std::vector<_Dvrkey>& keys) {
  DEInterp* curve = mParm ? mParm->Interp() : nullptr;
  if (!curve) return;
  curve->ClearKeys();
  for (const _Dvrkey& key : keys) {
    curve->SetKeyFrame(key.frame, key.value, nullptr);
    curve->SetFrameFlag(key.frame, key.flags);
  }
  mParm->UpdateLinkedParm();
  mParm->DropQuatCache();
  if (DEActor3D* actor = mParm->Actor()) {
    actor->KeysChanged();
    actor->ValuesChanged();
    actor->ApplyParmsAsNeccessary();
  }
}

void DvrParm::SetDirty() {
  DEScene* scene = DEScene::msCurrentScene;
  DEActor3D* actor = mParm ? mParm->Actor() : nullptr;
  if (!scene || !actor) return;
  DEActor3D* parent = actor->Parent();
  DEActor3D* marked = parent && std::strcmp(parent->GetInternalName(), "UNIVERSE") != 0 ? parent : actor;
  if (actor->RequiresUniverseRecalc()) marked = scene->fUniverseActor;
  // With its children: a pass applies only the actors marked, and the
  // channel's own actor is a child of the one marked.
  if (marked) MarkNeedsApply(marked, reinterpret_cast<void*>(1));
}
