#pragma once

// Helpers the patch-mesh, curve and smooth-polygon primitives share.

#include "TR_Records.h"

class TR_World;

// A new object with source's identity (object id, uniform st, attribute,
// motion samples) and an empty grid table of one grid per motion sample;
// null when memory fails.
TR_Object* TR_primitive_newFrom(TR_World* world, TR_Object const* source);
// The number of Bezier control points of count points of a basis stepping
// by step (0 with fewer than four).
int TR_primitive_bezierCount(int count, int step);
// Converts one line of count control vertices (stride apart) of a basis
// kind into outCount Bezier control vertices (outStride apart): P and PRef
// per coordinate, and the width (shadeScalar) like a coordinate. Kind 3
// copies the line.
void TR_primitive_convertLine(TR_CV const* in, int count, int stride, TR_CV* out, int outStride, int outCount,
                              int kind, int step, float const* basis);
// Sets the object's screen motion and its depth-of-field relief from the
// raster positions of motion sample 0's control vertices.
void TR_primitive_setMotionAndFocus(TR_World* world, TR_Object* object);
