// The scene's collision databases: a fast one over tracking meshes and a
// normal one over full meshes, each built once on first need, and the
// collision step of a drag.
#include <algorithm>
#include <cstring>

#include "DEActor3D.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DETrackingCD.h"

// Gathers props and figures into a collision database and chooses which of the scene's two
// databases a drag tests. CreateCollisionDatabase fills a DETrackingCD through the methods here
// and keeps it in fCollide, slot 1 for fast and slot 0 for normal; RunCollisionDetection builds an
// empty slot, makes it active and calls Collide. A filled slot is reused as it stands, so a prop
// switched on later does not enter it here.
void DETrackingCD::AddActor(DEActor3D* actor) {
  if (actor) fActors.push_back(actor);
}

void DETrackingCD::AddFigure(DEFigure* figure, bool, bool) {
  if (figure) fFigures.push_back(figure);
}

void DETrackingCD::SetFigureNoParentCollision(DEFigure* figure) {
  if (figure && !NoParentCollision(figure)) fNoParentCollision.push_back(figure);
}

bool DETrackingCD::NoParentCollision(const DEFigure* figure) const {
  return std::find(fNoParentCollision.begin(), fNoParentCollision.end(), figure) != fNoParentCollision.end();
}

void DEScene::CreateCollisionDatabase(bool fast) {
  DECollide*& slot = fCollide[fast ? 1 : 0];
  if (!slot) {
    auto* database = new DETrackingCD(this);
    if (fast) database->SetFast(true);
    for (long i = 0; i < NumActors(); ++i) {
      DEActor3D* actor = ActorAt(i);
      if (!actor || !actor->GetOnOff() || (actor->Flags() & DEActor3D::kFlagHidden)) continue;
      if (strcmp(actor->GetInternalName(), "UNIVERSE") == 0 || !actor->IsA(kProp)) continue;
      // The mesh tested is the one the mode needs: a prop with a full mesh but no tracking mesh
      // enters the normal database only.
      if (!actor->fCollisionDetection || !(fast ? actor->TrackingGeom() : actor->Geom())) continue;
      database->AddActor(actor);
    }
    for (long i = 0; i < NumFigures(); ++i) {
      DEFigure* figure = FigureAt(i);
      database->AddFigure(figure, false, true);
      database->SetFigureNoParentCollision(figure);
    }
    slot = database;
  }
  fActiveCollide = slot;
}

long DEScene::RunCollisionDetection() {
  if (!fCollisionDetectionOn || !fCurrentActor || fCurrentActor == static_cast<DEActor3D*>(fCurrentCamera)) return 0;
  // Without gBoxesAlways, both tracking flags must be set for the fast slot.
  const bool fast = gBoxesAlways || (gTrackingOn && gFastTracking);
  if (!fCollide[fast ? 1 : 0]) CreateCollisionDatabase(fast);
  fActiveCollide = fCollide[fast ? 1 : 0];
  if (fActiveCollide) static_cast<DETrackingCD*>(fActiveCollide)->Collide();
  return 0;
}
