// The scene's painting modes: weight painting and morph creation, each with
// its mode switch, its mode actor and the brush position by actor name. The
// mode records are process-wide; a scene's flags follow the switches.
#include "DEActor3D.h"
#include "DEMorphCreationModeData.h"
#include "DEScene.h"
#include "DEWeightPaintModeData.h"
#include "MEScene.h"

namespace {

// A changed mode actor takes the record's brush, at point, and becomes the
// current object of the current scene's mesh-engine scene.
void SetModeActor(DEVertexPaintModeData& record, DEActor3D* actor, const VERTEX& point) {
  if (actor == record.Actor()) return;
  record.SetMagicAndClosestVert(actor, point, -1);
  DEScene* scene = DEScene::msCurrentScene;
  if (!scene || !scene->fMEScene) return;
  if (actor)
    scene->fMEScene->SetCurrentObjectByInternalName(actor->GetInternalName());
  else
    scene->fMEScene->SetCurrentObject(nullptr);
}

}  // namespace

void DEScene::SetWeightPaintModeOn(bool on) {
  DEActor3D* brush = nullptr;
  if (on && gSelectedActor && gSelectedActor->Geom() && !gSelectedActor->IsA(kCamera) && !gSelectedActor->IsA(kLight))
    brush = gSelectedActor;
  SetWeightPaintModeActor(brush);
  fWeightPaintMode = on;
  smWeightPaintModeData.SetModeOn(on);
}

bool DEScene::WeightPaintModeOn() const { return smWeightPaintModeData.ModeOn(); }

void DEScene::SetWeightPaintModeActor(DEActor3D* actor) {
  const VERTEX origin = {0.0f, 0.0f, 0.0f};
  SetModeActor(smWeightPaintModeData, actor, origin);
}

DEActor3D* DEScene::WeightPaintModeActor() { return smWeightPaintModeData.Actor(); }

void DEScene::SetWeightPaintMagicAndClosestVert(const char* name, const VERTEX& point, long vertex) {
  smWeightPaintModeData.SetMagicAndClosestVert(name, point, vertex);
}

bool DEScene::MorphCreationModeOn() { return smMorphCreationModeData.ModeOn(); }

void DEScene::SetMorphCreationModeOn(bool on) {
  fMorphCreationMode = on;
  smMorphCreationModeData.SetModeOn(on);
}

void DEScene::SetMorphCreationModeActor(DEActor3D* actor) {
  // The brush keeps the point it already has.
  const VERTEX point = smMorphCreationModeData.MagicPoint();
  SetModeActor(smMorphCreationModeData, actor, point);
}

DEActor3D* DEScene::MorphCreationModeActor() { return smMorphCreationModeData.Actor(); }

void DEScene::SetMorphCreationMagicAndClosestVert(const char* name, const VERTEX& point, long vertex) {
  smMorphCreationModeData.SetMagicAndClosestVert(name, point, vertex);
}
