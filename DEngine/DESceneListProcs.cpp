/*
 * Adapts methods of actors, figures and channels to plain functions that list walks can call with
 * untyped items. Nearly all the figure procedures hand an actor procedure to ForEachActor or
 * ForEachActor1, which run it over the figure's actors and accept a null figure. The light, camera
 * and body part procedures test the kind first, so they can be run over a mixed actor list.
 * Results come back through the untyped second argument, which the caller sets up before the walk.
 * Two globals steer the work: gSelectedActor for joint zone actors and gLightDisplayOn for lights.
 */
#include "DESceneListProcs.h"

#include <cstring>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEParm.h"
#include "DEScene.h"

bool gLightDisplayOn = false;

namespace {

// The cast is unchecked, so the list item must have been stored as a DEActor3D pointer. The kind
// tests run only after this cast and cannot detect an item of another type.
DEActor3D* A(void* item) { return static_cast<DEActor3D*>(item); }
DEFigure* F(void* item) { return static_cast<DEFigure*>(item); }

// The count is read again at each step, so a procedure that adds or removes actors of this figure
// changes the walk while it runs.
void ForEachActor(void* figure, void (*proc)(void*)) {
  if (!figure) return;
  for (long i = 0; i < F(figure)->NumActors(); ++i) proc(F(figure)->ActorAt(i));
}

void ForEachActor1(void* figure, void (*proc)(void*, void*), void* arg) {
  if (!figure) return;
  for (long i = 0; i < F(figure)->NumActors(); ++i) proc(F(figure)->ActorAt(i), arg);
}

bool IsLight(void* actor) { return A(actor)->IsA(DESceneObject::kLight); }

}  // namespace

void doFigureSaveInit(void* figure) { F(figure)->SaveInitPosition(); }
void doLightsSaveInit(void* actor) {
  if (IsLight(actor)) A(actor)->SaveInitPosition();
}
// Joint zone actors are left alone unless selected; actors of other kinds are always initialized.
void initActorMinimalZones(void* actor) {
  if (A(actor)->IsA(DESceneObject::kJointZoneActorKind) && A(actor) != gSelectedActor) return;
  initActor(actor);
}
void initActor(void* actor) {
  A(actor)->InitParms();
  A(actor)->ApplyParmsAsNeccessary();
}
void figureInitActor(void* figure) {
  ForEachActor(figure, initActorMinimalZones);
  // Moving the root to the abdomen's origin waits for the actor's offset
  // operations.
}
// Unlike initActor, this applies the parameters unconditionally rather than as needed.
void initLight(void* actor) {
  if (!IsLight(actor)) return;
  A(actor)->InitParms();
  A(actor)->ApplyParms();
}
void initBodyPart(void* actor) {
  if (!A(actor)->IsA(DESceneObject::kBodyPart)) return;
  initActor(actor);
}
void figureInitBodyPart(void* figure) { ForEachActor(figure, initBodyPart); }
void ActorPropagateForwardFrame(void* actor) { A(actor)->PropagateParmsForwardFrame(); }
void ActorPropagateAllFrames(void* actor) { A(actor)->PropagateParmsAllFrames(); }
void ActorPropagatePrevFrame(void* actor) { A(actor)->PropagateParmsPrevFrame(); }
void ActorPropagateBack(void* actor) { A(actor)->PropagateParmsBack(); }
void ActorDeleteParmFrame(void* actor) { A(actor)->DeleteParmFrame(); }
void ActorExpandParms(void* actor) { A(actor)->ExpandParms(); }
void figureActorPropagateForwardFrame(void* figure) { ForEachActor(figure, ActorPropagateForwardFrame); }
void figureActorPropagateAllFrames(void* figure) { ForEachActor(figure, ActorPropagateAllFrames); }
void figureActorPropagatePrevFrame(void* figure) { ForEachActor(figure, ActorPropagatePrevFrame); }
void figureActorPropagateBack(void* figure) { ForEachActor(figure, ActorPropagateBack); }
void figureActorDeleteParmFrame(void* figure) { ForEachActor(figure, ActorDeleteParmFrame); }
void figureActorExpandParms(void* figure) { ForEachActor(figure, ActorExpandParms); }
void actorUndo(void* actor) { A(actor)->Undo(false); }
void actorUndoAllLayers(void* actor) { A(actor)->Undo(true); }
// Skipped while the figure is being reposed. figureActorRememberForUndo makes the same test, so
// during reposing these two neither record nor restore a state.
void figureActorUndo(void* figure) {
  if (!F(figure)->IsReposingFigure()) ForEachActor(figure, actorUndo);
}
void actorRememberForUndo(void* actor) { A(actor)->PrepareForUndo(false); }
void actorRememberForUndoAllLayers(void* actor) { A(actor)->PrepareForUndo(true); }
void figureActorRememberForUndo(void* figure) {
  if (!F(figure)->IsReposingFigure()) ForEachActor(figure, actorRememberForUndo);
}
void setLightsOnOff(void* actor) {
  if (!IsLight(actor)) return;
  // The light is marked as changed only when lights go on. Its on/off state is set in both cases.
  if (gLightDisplayOn) A(actor)->SetChanged(true);
  A(actor)->SetOnOff(gLightDisplayOn, true, true);
}
void cameraOff(void* actor) {
  if (A(actor)->IsA(DESceneObject::kCamera)) A(actor)->SetOnOff(false, true, true);
}
void calcWorldEnds(void* actor) { A(actor)->CalcWorldSpaceEndPoints(); }
void parmApplyLimits(void* parm) { static_cast<DEParm*>(parm)->ApplyLimits(); }
void actorApplyParmLimits(void* actor) {
  for (long i = 0; i < A(actor)->NumParms(); ++i) parmApplyLimits(A(actor)->Parms().GetAt(static_cast<int>(i)));
}
void figureActorApplyParmLimits(void* figure) { ForEachActor(figure, actorApplyParmLimits); }
void figureShow(void* figure) { F(figure)->SetDisplay(true); }
void interpActor(void* actor) { A(actor)->Interpolate(); }
void interpLight(void* actor) {
  if (IsLight(actor)) A(actor)->Interpolate();
}
void interpFigure(void* figure) { ForEachActor(figure, interpActor); }
void actorAddKey(void* actor) { A(actor)->AddKey(0); }
void actorMarkClean(void* actor) {
  if (actor) A(actor)->SetClean();
}
void figureActorMarkClean(void* figure) { ForEachActor(figure, actorMarkClean); }
void actorCheckKeys(void* actor) {
  if (actor) A(actor)->CheckKeysChanged();
}
// The actors check their keys first, then the figure checks its own. Actor keys are merged only
// when the figure's check reports a change.
void figureActorCheckKeys(void* figure) {
  if (!figure) return;
  ForEachActor(figure, actorCheckKeys);
  if (F(figure)->CheckKeysChanged()) F(figure)->MergeActorKeys();
}
// Adds to the counter rather than setting it, so the caller starts with a long of zero. Figures of
// 30 and 12 actors leave 42.
void addActorsForFigure(void* figure, void* counter) { *static_cast<long*>(counter) += F(figure)->NumActors(); }
void countActorParms(void* actor, void* counter) { *static_cast<long*>(counter) += A(actor)->NumParms(); }
void countFigureActorParms(void* figure, void* counter) { ForEachActor1(figure, countActorParms, counter); }
// Compares the display name, not the internal one, exactly and with regard to case. The name must
// not be null, since strcmp reads it.
unsigned char actorNameFind(void* actor, void* name) {
  return strcmp(A(actor)->GetName(), static_cast<const char*>(name)) == 0;
}
// Used with a find operation, this picks a figure other than the given one.
unsigned char tstDifferentFigure1(void* figure, void* other) { return figure != other; }
// The flag is only ever set, never cleared. The caller clears it before the walk, and a 1
// afterwards means at least one actor matched.
void checkForCustomGeoms(void* actor, void* flag) {
  if (A(actor)->GeomKind() == 5) *static_cast<unsigned char*>(flag) = 1;
}
// The second argument is only a switch: its contents are not read, and null turns the work off.
void reweldCustomGeoms(void* actor, void* data) {
  if (actor && data) UpdateActorWeldGoals(A(actor));
}
void checkForAttachedProps(void* actor, void* flag) {
  if (A(actor)->IsA(DESceneObject::kPropKind)) *static_cast<unsigned char*>(flag) = 1;
}
