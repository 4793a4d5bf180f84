#pragma once

class DEActor3D;
class DEFigure;

// Copies onto each of the figure's materials the material of the same
// internal name on the actor's figure (when the actor shares its figure's
// materials) or on the actor; unmatched materials stay.
void CopyActorToFigMaterials(DEActor3D* actor, DEFigure* figure);
// The number of saved actor records while setup mode lasts; -1 outside it.
long DESetupModeSaveDataCount();
