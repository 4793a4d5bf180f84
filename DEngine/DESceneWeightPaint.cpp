// The scene's weight-paint entry points: the mode switch, the brush actor
// and the brush position by actor name.
#include "DEActor3D.h"
#include "DEScene.h"
#include "DEWeightPaintModeData.h"
#include "MEScene.h"

void DEScene::SetWeightPaintModeOn(bool on) {
  DEActor3D* brush = nullptr;
  if (on && gSelectedActor && !gSelectedActor->IsA(kCamera) && !gSelectedActor->IsA(kLight)) brush = gSelectedActor;
  SetWeightPaintModeActor(brush);
  fWeightPaintMode = on;
  smWeightPaintModeData.SetModeOn(on);
}

void DEScene::SetWeightPaintModeActor(DEActor3D* actor) {
  if (actor != smWeightPaintModeData.Actor()) {
    const VERTEX origin = {0.0f, 0.0f, 0.0f};
    smWeightPaintModeData.SetMagicAndClosestVert(actor, origin, -1);
  }
  if (!fMEScene) return;
  if (actor)
    fMEScene->SetCurrentObjectByInternalName(actor->GetInternalName());
  else
    fMEScene->SetCurrentObject(nullptr);
}

DEActor3D* DEScene::WeightPaintModeActor() { return smWeightPaintModeData.Actor(); }

void DEScene::SetWeightPaintMagicAndClosestVert(const char* name, const VERTEX& point, long vertex) {
  smWeightPaintModeData.SetMagicAndClosestVert(name, point, vertex);
}
