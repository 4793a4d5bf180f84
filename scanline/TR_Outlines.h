#pragma once

// Ink outlines of toon renders: edges found per bucket in the resolved
// A-buffer leave brush dabs in the frame-wide outline buffer (3 × 3 cells
// per pixel), which is laid over the image once the frame is done.

#include "TR_Pipeline.h"

class TR_World;

// The toon id of the front fragment of A-buffer cell (column, row); 0 when
// there is no A-buffer, the cell is empty or its fragment has no grid.
int TR_render_getToonID(TR_World* world, int column, int row);
// Draws a dab at every edge cell of the current bucket's A-buffer; 0.
int TR_render_strokeBucketZ(TR_World* world);
// One soft, noisy dab centred at raster position (x, y); 0.
int TR_render_brushStroke(TR_World* world, float x, float y, float minSize, float maxSize, float jitter);
// Lays the outline buffer over the frame buffer in the brush colour; 0.
int TR_render_strokeZ(TR_World* world);
// Spherical coordinates of a direction.
void TR_render_sphermap(TR_point3f direction, float* s, float* t);
