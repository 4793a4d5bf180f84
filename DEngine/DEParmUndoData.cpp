// Undo records of channels.
#include "DEParmUndoData.h"

#include <cstring>
#include <new>
#include <utility>

#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "PB_Assert.h"

namespace {

// Captures a channel's values and the keys of one curve, then trades them with the channel's
// present state on request. SetFromParm picks the curve through the channel's UndoInterp and
// copies its keys. SwapValues finds the channel again, picks the curve the same way and exchanges
// both sides, so a second call reverses the first. The layer is kept by name and looked up at each
// swap, while the scene is kept as a plain pointer.
const char kSource[] = "DEParmUndoData";

// The scene's timeline; channels read the process-wide one.
DEMovie* TimelineOf(DEScene* scene) {
  if (!scene) return nullptr;
  return scene->fMovie ? scene->fMovie : gMovie;
}

bool SameName(const BString& a, const BString& b) { return strcmp(a.c_str(), b.c_str()) == 0; }

// A copy of a curve's keys; empty when it cannot be allocated.
std::vector<DEInterpKey> CopyKeys(const std::vector<DEInterpKey>& from) {
  try {
    return from;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

// The caller owns the record and hands it back to DestroyUndoData. The null layer and -1 select
// the scene's current layer and the current frame.
DEParmUndoData* DEParm::CreateUndoData(bool remembered) { return new DEParmUndoData(this, remembered, nullptr, -1); }

void DEParm::DestroyUndoData(DEParmUndoData* record) { delete record; }

DEParmUndoData::DEParmUndoData() : fLive(nullptr) { Init(); }

// fLive must be null before SetFromParm runs: Init leaves it alone, and Track compares it and
// unregisters from whatever it holds.
DEParmUndoData::DEParmUndoData(DEParm* parm, bool remembered, DEAnimationLayer* layer, int frame) : fLive(nullptr) {
  Init();
  SetFromParm(parm, remembered, layer, frame);
}

DEParmUndoData::~DEParmUndoData() {
  // Ends the registration with the channel, which would otherwise keep a pointer to a destroyed
  // record.
  Track(nullptr);
  FreeKeys();
  Init();
}

void DEParmUndoData::DeletingProvider(BDependentProvider* p) {
  if (p && p == static_cast<BDependentProvider*>(fLive)) fLive = nullptr;
  BDependentProvider::DeletingProvider(p);
}

void DEParmUndoData::Track(DEParm* parm) {
  if (fLive == parm) return;
  if (fLive) fLive->RemoveDependent(this);
  fLive = parm;
  if (parm) parm->AddDependent(this);
}

void DEParmUndoData::Init() {
  fScene = nullptr;
  fHasKeys = false;
  fFrameCount = 0;
  fValue = 0.0f;
  fInitValue = 0.0f;
  fKeyCount = 0;
  fFrame = -1;
}

void DEParmUndoData::FreeKeys() {
  fKeys.clear();
  fKeys.shrink_to_fit();
  fHasKeys = false;
}

void DEParmUndoData::DeleteData() { FreeKeys(); }

void DEParmUndoData::SetFromParm(DEParm* parm, bool remembered, DEAnimationLayer* layer, int frame) {
  if (fScene) FreeKeys();
  if (!parm) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  Track(parm);
  fScene = parm->Scene();
  if (fScene) fScene->FillOutSceneObjectNameTag(&fTag, parm);
  if (!layer && fScene) layer = fScene->CurrentLayer();
  if (layer) fLayerName = layer->Name();
  DEMovie* movie = TimelineOf(fScene);
  if (frame >= 0)
    fFrame = frame;
  else
    fFrame = movie ? static_cast<int>(movie->GetCurrentFrame()) : -1;
  // This gives the channel's own curve unless a key frame layer covers fFrame. If such a layer
  // does not hold the channel the result is null, and the record keeps no keys.
  DEInterp* curve = parm->UndoInterp(layer, static_cast<float>(fFrame));
  const std::vector<DEInterpKey>* keys = nullptr;
  // The remembered keys belong to this one curve, so layer and frame must select the curve that
  // RememberForUndo was called on.
  if (remembered) {
    fFrameCount = parm->RememberedFrameCount();
    fValue = parm->RememberedValue();
    fInitValue = parm->RememberedInitialValue();
    if (curve) keys = &curve->RememberedKeys();
  } else {
    fFrameCount = movie ? movie->GetNumbFrames() : 0;
    fValue = parm->StaticValue();
    fInitValue = parm->InitialValue();
    if (curve) keys = &curve->Keys();
  }
  if (keys) {
    fKeyCount = static_cast<int>(keys->size());
    FreeKeys();
    if (!keys->empty()) {
      fKeys = CopyKeys(*keys);
      fHasKeys = !fKeys.empty();
    }
  }
}

DEParm* DEParmUndoData::FindParm() const {
  if (fScene)
    if (DEParm* p = fScene->FindSceneObjectFromNameTag(const_cast<DEParmNameTag*>(&fTag))) return p;
  // Reached without a scene or when the tag finds nothing; null once the channel has been deleted.
  return fLive;
}

bool DEParmUndoData::ParmMatchesNameTag(DEParm* parm) const {
  if (!parm || !SameName(parm->InternalName(), fTag.fName)) return false;
  if (fTag.fActor.fName.c_str()[0] == '\0') return false;
  DEActor3D* actor = parm->Actor();
  if (!actor || !actor->IsA(DESceneObject::kActor) || !SameName(actor->InternalName(), fTag.fActor.fName))
    return false;
  if (fTag.fActor.fFigure.fName.c_str()[0] == '\0') return true;
  DEFigure* figure = actor->Figure();
  return figure && SameName(figure->InternalName(), fTag.fActor.fFigure.fName);
}

void DEParmUndoData::SwapValues() {
  DEParm* parm = FindParm();
  if (!parm) return;
  // The layer the keys belong to. When it has been deleted since, the keys
  // cannot be put anywhere sensible: only the values are exchanged.
  DEKeyFrameLayer* layer = nullptr;
  bool layerGone = false;
  if (fScene && fLayerName.c_str()[0] != '\0' && fScene->AnimationLayerManager()) {
    DEAnimationLayer* l = fScene->AnimationLayerManager()->FindLayer(fLayerName.c_str());
    if (!l)
      layerGone = true;
    else if (l->IsKeyFrameLayer())
      layer = static_cast<DEKeyFrameLayer*>(l);
  }
  if (!layerGone) {
    DEInterp* curve = parm->UndoInterp(layer, static_cast<float>(fFrame));
    std::vector<DEInterpKey> current;
    bool go = true;
    if (curve) {
      current = CopyKeys(curve->Keys());
    } else if (layer && HoldsKeys()) {
      curve = layer->AddObject(parm);
      go = curve != nullptr;
    } else {
      go = false;
    }
    if (!go) {
      FreeKeys();
      fKeyCount = 0;
    } else {
      const bool received = HoldsKeys();
      if (received) {
        std::vector<DEInterpKey> give(fKeys.begin(), fKeys.begin() + fKeyCount);
        curve->SetKeysFromUndo(std::move(give));
      } else {
        // No recorded keys means the curve is emptied and the channel leaves the layer. For
        // example, a record taken before a layer curve existed meets one with 3 keys: the swap
        // removes the curve and keeps the 3 keys, and the next swap adds the channel back with
        // them.
        curve->SetKeysFromUndo({});
        if (layer) layer->RemoveObject(parm);
      }
      FreeKeys();
      fKeyCount = static_cast<int>(current.size());
      if (!current.empty()) {
        fKeys = std::move(current);
        fHasKeys = true;
      }
    }
  }
  DEMovie* movie = fScene ? TimelineOf(fScene) : gMovie;
  // The frame count is only noted here; the swap does not change the timeline's length.
  fFrameCount = movie ? movie->GetNumbFrames() : 0;
  const float value = parm->StaticValue();
  parm->SetStaticValue(fValue);
  fValue = value;
  const float init = parm->InitialValue();
  parm->SetInitialValueOnly(fInitValue);
  fInitValue = init;

  // Notifications come last, when keys and both values are already exchanged.
  parm->UpdateLinkedParm();
  if (DEActor3D* actor = parm->Actor()) {
    actor->KeysChanged();
    actor->ValuesChanged();
    if (actor->IsA(DESceneObject::kLight)) static_cast<DELight*>(actor)->fCoefficientsOutOfDate = 1;
  }
  if (DEScene* scene = parm->Scene()) scene->NotifyHandler(1094, nullptr);
}
