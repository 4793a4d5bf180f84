#pragma once

class DEActor3D;

// The last selected actor that is not a camera, while the current scene
// still resolves its internal name to it; null otherwise.
DEActor3D* DELastNonCamera();
// Null remembers "GROUND".
void DESetLastNonCamera(DEActor3D* actor);

// List procedures of a figure deletion (item, the figure being deleted).
void removeLightFromFigure(void* item, void* data);
void removeActorFromFigure(void* item, void* data);
void removeOtherFigureActors(void* item, void* data);
void removeFromFig(void* item, void* data);
unsigned char detatchOtherFigure(void* item, void* data);
void removeAttachedFigures(void* item, void* data);
