/*
 * Declares the callbacks for list walks over actors, figures and channels. Items are untyped, so
 * the parameter name tells which type the list must hold: actor, figure or parm. Procedures with
 * one argument act on the item, while those with a second one read a value from it or report
 * through it. The find tests return nonzero for a match.
 */
#pragma once

// Per-item procedures the scene walks its lists with (BVoidPtrArray
// DoForEach, DoForEach1 and the find operations). Figure procedures apply
// the matching actor procedure to every actor of the figure.

void doFigureSaveInit(void* figure);
void doLightsSaveInit(void* actor);
void initActorMinimalZones(void* actor);
void initActor(void* actor);
void figureInitActor(void* figure);
void initLight(void* actor);
void initBodyPart(void* actor);
void figureInitBodyPart(void* figure);
void ActorPropagateForwardFrame(void* actor);
void ActorPropagateAllFrames(void* actor);
void ActorPropagatePrevFrame(void* actor);
void ActorPropagateBack(void* actor);
void ActorDeleteParmFrame(void* actor);
void ActorExpandParms(void* actor);
void figureActorPropagateForwardFrame(void* figure);
void figureActorPropagateAllFrames(void* figure);
void figureActorPropagatePrevFrame(void* figure);
void figureActorPropagateBack(void* figure);
void figureActorDeleteParmFrame(void* figure);
void figureActorExpandParms(void* figure);
void actorUndo(void* actor);
void actorUndoAllLayers(void* actor);
void figureActorUndo(void* figure);
void actorRememberForUndo(void* actor);
void actorRememberForUndoAllLayers(void* actor);
void figureActorRememberForUndo(void* figure);
// Set gLightDisplayOn before walking the list, as the procedure takes the wanted state from there.
void setLightsOnOff(void* actor);
void cameraOff(void* actor);
void calcWorldEnds(void* actor);
void parmApplyLimits(void* parm);
void actorApplyParmLimits(void* actor);
void figureActorApplyParmLimits(void* figure);
void figureShow(void* figure);
void interpActor(void* actor);
void interpLight(void* actor);
void interpFigure(void* figure);
void actorAddKey(void* actor);
void actorMarkClean(void* actor);
void figureActorMarkClean(void* figure);
void actorCheckKeys(void* actor);
void figureActorCheckKeys(void* figure);
// The counter points to a long, and the total is added to what it already holds.
void addActorsForFigure(void* figure, void* counter);
void countActorParms(void* actor, void* counter);
void countFigureActorParms(void* figure, void* counter);
// The second argument is a C string.
unsigned char actorNameFind(void* actor, void* name);
unsigned char tstDifferentFigure1(void* figure, void* other);
// The flag points to an unsigned char that the caller clears first; it becomes 1 on a match.
void checkForCustomGeoms(void* actor, void* flag);
// Pass any non-null pointer to have the work done.
void reweldCustomGeoms(void* actor, void* any);
void checkForAttachedProps(void* actor, void* flag);

// Whether the global light display is on; setLightsOnOff follows it.
extern bool gLightDisplayOn;
