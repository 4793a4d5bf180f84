#pragma once

#include "BVertex.h"
#include "CPB_Point3d.h"
#include "DEScene.h"
#include "DESceneBackground.h"

class DEActor3D;
class MEMaterial;
struct ELEMENT;
class GEOM;

// Preview drawing of actors through the software 3D context (gSreeDContext):
// the material state a display style asks for, and small drawing utilities.

// Sketch kind of the sketch-shaded edges (chosen with Shift and keys 18 to
// 21 while drawing; kept for later drawings).
extern int gSketchStyle;
// Texture coordinates are taken from the vertex normals (a map preview).
extern bool gMapMode;

// Sets the context's light cache, specular, ambient, emissive colours,
// render mode and opacity for polygons of `material` in `style`, and writes
// the colour the caller passes with each polygon to diffuseOut. colour is
// the actor colour (16 bits per channel); element and elementIndex name the
// polygon about to be drawn (for group and collision display). A null
// material only resets the light cache; without a context nothing happens.
void SetContextMaterial(MEMaterial* material, RGBColor colour, CPB_Point3d* diffuseOut,
                        DEScene::DE_DISPLAY_STYLE style, DEScene* scene, ELEMENT* element, DEActor3D* actor,
                        long elementIndex);

// How group display shows an element of the scene's group actor: marked
// (red) or not, and whether the element counts as selected. False in
// `applies` when group display is off or the actor is another one.
struct DEGroupMark {
  bool applies = false;
  bool marked = false;
  bool selected = false;
  bool byFlags = false;  // the two element-flag cases (not the group mask)
};
DEGroupMark DEGroupDisplayMark(DEScene* scene, DEActor3D* actor, ELEMENT* element);
// The geometry of the actor (own, tracking or origin) whose element array
// holds element, or null.
GEOM* DEElementOwner(DEActor3D* actor, const ELEMENT* element);

// The pixels of the loaded texture of that index, or null.
class CPB_PixelBucket* DETextureBucket(long index);
// Set / clear the disabled byte of every light of the context.
void DisableLights();
void EnableLights();
// The colour of ground shadows: 1/256 in each channel, whatever is asked.
CPB_Point3d GetShadowColor(unsigned char);
// out = (x, y, z, 1) m, first three components.
void TransformVertex(VERTEX* in, VERTEX* out, long count, float m[4][4]);
// With M = a b and w the fourth column of (x, y, z, 1) M: (X/w, Y/w, -1/w),
// or (0, 0, 0) for w = 0.
void TransformVertexToScreen(VERTEX* in, VERTEX* out, long count, float a[4][4], float b[4][4]);
// A line between two screen points with the context's line scanner.
void peRealLineTo(float x0, float y0, float z0, float x1, float y1, float z1);
// Selection decorations that this display does not show.
void DrawCircle(VERTEX*, float, CPB_Point3d);
void DrawChiclets(VERTEX*, float);
void DrawSelectLine(VERTEX*);
