#pragma once

class DEParm;

// Bytes a figure of the given type code needs loaded; 4,000,000 for codes
// outside the table.
long FigureMemNeeded(long type);
// Whether that much memory can be had; a shortage is shown to the user.
bool DravoCheckMem(long bytes);
// How fast a channel follows the mouse: the multiplier of a translation
// channel, the tracking scale of any other; 1 for null.
float GetDravoParmSensitivity(DEParm* parm);
void SetDravoParmSensitivity(DEParm* parm, const float& value);

// Figure and actor procedures for list walks.
// Clears *all (an int) when the figure's display is off.
void figuresAllOn(void* figure, void* all);
// Adds 1 to *count (an int) when the figure's display is on.
void figuresCountOn(void* figure, void* count);
// Resolves the figure's IK chains.
void figureResolveInky(void* figure);
// Appends the actor to the list (a BDynamicArray<DEActor3D*>).
void actorAddToList(void* actor, void* list);
// Parents the actor to parent, keeping its place in the world.
void actorSetParent(void* actor, void* parent);
