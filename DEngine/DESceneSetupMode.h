#pragma once

class DEActor3D;
class DEFigure;
class DEScene;

// Copies onto each of the figure's materials the material of the same
// internal name on the actor's figure (when the actor shares its figure's
// materials) or on the actor; unmatched materials stay.
void CopyActorToFigMaterials(DEActor3D* actor, DEFigure* figure);
// The number of saved actor records while setup mode lasts; -1 outside it.
long DESetupModeSaveDataCount();
// Takes setup mode up again as it stood before it was left for a while (to
// save the scene as it stands outside the mode): on the same figure, or on
// the same prop with the figure made for it, and with the same bone parent
// when that is still in the scene. The current figure and the selection are
// left as they were. Returns what entering the mode returns.
int DEResumeSetupMode(DEScene* scene, DEFigure* figure, DEActor3D* prop, DEActor3D* boneParent);
