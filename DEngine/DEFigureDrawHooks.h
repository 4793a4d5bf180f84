#pragma once

class DEBendable;
class DEFigure;
class MEObject;

// Called by the draw engine around each draw of a figure's single skin or
// of a bendable. -1 for a null object (and for an object the prepare leaves
// hidden or untouched), -2 without the figure or bendable, -3 a bendable
// without figure, -4 a figure without scene, else 0.
int meEngineFigurePrepareProc(MEObject* object, DEFigure* figure);
int meEngineFigureEndProc(MEObject* object);
int meEngineBendablePrepareProc(MEObject* object, DEBendable* bendable);
int meEngineBendableEndProc(MEObject* object, DEBendable* bendable);
// The hand-over binds a bendable's world-space positions to its draw
// geometry and takes them back. 0 on success; -2 null bendable, -1 no draw
// object, -3 no figure, -4 figure without scene.
int BeginBendableWorldspace(DEBendable* bendable);
int EndBendableWorldspace(DEBendable* bendable);
