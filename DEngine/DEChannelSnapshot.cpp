// The channels of a scene as they were before a read that failed.
#include "DEChannelSnapshot.h"

#include <algorithm>
#include <memory>
#include <set>

#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"

// A null scene leaves the snapshot empty and without a movie, so putting it back does nothing. The
// actor list is made for this call and freed with it.
DEChannelSnapshot::DEChannelSnapshot(DEScene* scene) : fScene(scene), fMovie(nullptr), fFrames(0) {
  if (!scene) return;
  fMovie = scene->fMovie;
  fFrames = fMovie ? fMovie->GetNumbFrames() : 0;
  std::unique_ptr<BDynamicArray<DEActor3D*>> actors(scene->CreateAllActorList());
  for (long i = 0; actors && i < actors->GetCount(); ++i)
    if (DEActor3D* actor = actors->GetAt(static_cast<int>(i)))
      for (long k = 0; k < actor->NumParms(); ++k) Take(actor->Parms().GetAt(static_cast<int>(k)));
}

// The links to the channels are undone by the base.
DEChannelSnapshot::~DEChannelSnapshot() {}

void DEChannelSnapshot::Take(DEParm* parm) {
  // A channel reached a second time keeps the state taken first and is linked only once.
  if (!parm || fKept.count(parm)) return;
  Kept kept;
  kept.parm = parm;
  kept.value = parm->StaticValue();
  kept.initialValue = parm->InitialValue();
  if (DEInterp* curve = parm->Interp()) {
    kept.hasCurve = true;
    kept.keys = curve->Keys();
  }
  // Keys are copied, but the curve pointer is kept just to recognise the curve later. It is
  // compared and never followed.
  for (long i = 0; i < parm->NumLayerInterps(); ++i)
    if (DELayerInterp* curve = parm->LayerInterpAt(i)) kept.layerKeys.emplace_back(curve, curve->Keys());
  fKept.emplace(parm, std::move(kept));
  // The entry holds a bare pointer to the channel, so this link is what gets the entry dropped
  // when the channel is destroyed.
  parm->AddDependent(this);
}

void DEChannelSnapshot::DeletingProvider(BDependentProvider* p) {
  fKept.erase(p);
  BDependentProvider::DeletingProvider(p);
}

void DEChannelSnapshot::PutBack() {
  // The timeline first: changing its length trims every curve to it.
  if (fMovie && fFrames > 0 && fMovie->GetNumbFrames() != fFrames) fMovie->SetNumbFrames(fFrames, true, false);
  // A set, so that an actor with many restored channels is refreshed once, after all of them have
  // their values back.
  std::set<DEActor3D*> changed;
  for (auto& entry : fKept) {
    Kept& kept = entry.second;
    DEParm* parm = kept.parm;
    parm->SetStaticValue(kept.value);
    parm->SetInitialValueOnly(kept.initialValue);
    if (kept.hasCurve && parm->Interp()) parm->Interp()->SetKeysFromUndo(kept.keys);
    // Layer curves made by the read go; those that were there get their
    // keys back.
    std::vector<DELayerInterp*> gained;
    // With curves A and B kept and A, B and C found now, A and B get their keys back and C is
    // collected. Removal waits for the end of the loop because it can change the list being
    // indexed.
    for (long i = 0; i < parm->NumLayerInterps(); ++i) {
      DELayerInterp* curve = parm->LayerInterpAt(i);
      if (!curve) continue;
      const auto was = std::find_if(kept.layerKeys.begin(), kept.layerKeys.end(),
                                    [curve](const auto& layer) { return layer.first == curve; });
      if (was == kept.layerKeys.end())
        gained.push_back(curve);
      else
        curve->SetKeysFromUndo(was->second);
    }
    for (DELayerInterp* curve : gained)
      if (DEKeyFrameLayer* layer = curve->Layer()) layer->RemoveObject(parm);
    parm->UpdateLinkedParm();
    if (DEActor3D* actor = parm->Actor()) changed.insert(actor);
  }
  // Actors are refreshed last because one channel can drive another, and interpolating earlier
  // could use values not yet restored.
  for (DEActor3D* actor : changed) {
    actor->KeysChanged();
    actor->ValuesChanged();
    actor->InterpolateAllFrames();
  }
}
