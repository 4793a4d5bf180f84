#pragma once

class DEActor3D;
class DEFigure;

// The mirror partner of a body part in its figure, found by swapping a
// leading "l"/"r", "L"/"R", "left"/"right" or "Left"/"Right"; null when the
// name starts with another letter or no partner exists.
DEActor3D* FigureActorSymmetricActor(DEFigure* figure, DEActor3D* actor);
// A left or right body part with a partner in its figure.
bool DEIsSymmetricalActor(DEActor3D* actor);
// Makes every deformer channel's weight maps left/right symmetric
// (direction 1 left onto right, -1 right onto left) and redeforms.
void DESymmetrifyNonSymmetricalPrimaryDeformers(DEActor3D* actor, int direction);
