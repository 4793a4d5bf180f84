#pragma once

// Render objects, attribute records, primitive operations, pixel maps and
// buckets as the render API uses them.

#include <cstdio>

#include "TR_Records.h"

struct TR_point3f;

class TR_World;

// ---- Objects and attributes ----
// Adds an initialised object; 0, or 2 when the store cannot grow.
// madeIndex, when given, receives the new object's index in the store (taken
// under the store's lock: other threads may add objects at the same time).
int TR_objects_add(TR_World* world, TR_Object** object, int* madeIndex = nullptr);
void TR_InitObject(TR_World* world, TR_Object* object);
// Appends a copy of record parent (a zero record for a negative parent) and
// points object at it when given; the new index, or -1 on failure.
int TR_objects_newAttribute(TR_World* world, int parent, TR_Object* object);
// The attribute record at index, or null.
TR_Attribute* TR_objects_attribute(TR_World* world, int index);
int TR_objects_bound(TR_World* world, TR_Object* object);
int TR_objects_setScreenMove(TR_World* world, TR_Object* object);
// The object's owner word, a spin lock used while two or more render
// threads run: true when this call took it (false when the thread already
// owned it or no lock is needed).
bool TR_objects_takeOwner(TR_World* world, TR_Object* object);
void TR_objects_giveOwner(TR_World* world, TR_Object* object);
// Releases one reference; at 0 or below frees the object's data; 0.
int TR_objects_cull(TR_World* world, TR_Object* object);
int TR_objects_remove(TR_World* world, TR_Object* object);
// Frees the data of every object of the world and empties the store.
void TR_objects_freeAll(TR_World* world);
// The object at index, or null.
TR_Object* TR_objects_get(TR_World* world, int index);

// ---- Primitive operations ----
void TR_polygon_bound(TR_World*, TR_Object*);
float TR_polygon_area(TR_World*, TR_Object*);
int TR_polygon_split(TR_World*, TR_Object*, TR_Object**, TR_Object**);
int TR_polygon_dice(TR_World*, TR_Object*);
void TR_smoothPolygon_bound(TR_World*, TR_Object*);
float TR_smoothPolygon_area(TR_World*, TR_Object*);
int TR_smoothPolygon_split(TR_World*, TR_Object*, TR_Object**, TR_Object**);
int TR_smoothPolygon_dice(TR_World*, TR_Object*);
// Converts a smooth polygon once into a 4 x 4 Bezier patch bent by its
// vertex normals and gives it the patch-mesh operations; 0, or 2 when out
// of memory (3 when the object holds no polygon data).
int TR_smoothPolygon_convertBilinearToBezier(TR_World* world, TR_Object* object);
// The same with a weight per corner scaling how far each corner's
// neighbours move towards its tangent plane.
int TR_smoothPolygon_convertBilinearToBezier_w(TR_World* world, TR_Object* object, float const weights[4]);
// b moved along n onto the plane n.x + d = 0, then a + (that point - a) x
// max(w, 1e-5).
TR_point3f TR_smoothPolygon_computeTangents(TR_point3f a, TR_point3f b, TR_point3f n, float d, float w);
void TR_pointsPolygons_bound(TR_World*, TR_Object*);
float TR_pointsPolygons_area(TR_World*, TR_Object*);
int TR_pointsPolygons_split(TR_World*, TR_Object*, TR_Object**, TR_Object**);
int TR_pointsPolygons_dice(TR_World*, TR_Object*);
void TR_pointsPolygons_free(TR_World*, TR_Object*);
void TR_patchMesh_bound(TR_World*, TR_Object*);
float TR_patchMesh_area(TR_World*, TR_Object*);
int TR_patchMesh_split(TR_World*, TR_Object*, TR_Object**, TR_Object**);
int TR_patchMesh_dice(TR_World*, TR_Object*);
// Dices a patch into an nu x nv grid (binary: sizes 2^k + 1, no grid-size
// limit); counts of 4 or less in both directions keep the control grid.
int TR_patchMesh_diceTo(TR_World* world, TR_Object* object, int nu, int nv, bool binary);
float TR_patchMesh_spanlengthU(TR_World* world, TR_Object* object, int sample, int row);
float TR_patchMesh_spanlengthV(TR_World* world, TR_Object* object, int sample, int column);
float TR_patchMesh_maxSpanlengthU(TR_World* world, TR_Object* object);
float TR_patchMesh_maxSpanlengthV(TR_World* world, TR_Object* object);
// 1 to split across v, 0 across u.
int TR_patchMesh_findSplit(TR_World* world, TR_Object* object);
// A point of a 4 x 4 Bezier patch.
TR_CV TR_CV_bicubic(float u, float v, TR_CV const* cvs);
void TR_patchMesh_free(TR_World*, TR_Object*);

// Gives every time sample after the first a copy of the first; 0 or 2.
int TR_patchMesh_copySample(TR_World* world, TR_Object* object);
int TR_boundingBox_copySample(TR_World* world, TR_Object* object);
int TR_patchMesh_convertBicubicToBezier(TR_World* world, TR_Object* object);
int TR_patchMesh_convertBilinearToBezier(TR_World* world, TR_Object* object);
int TR_curves_convertBicubicToBezier(TR_World* world, TR_Object* object);
// Cuts a Bezier mesh into single-patch objects (flag 0x04) and removes the
// mesh; the first form gives each patch smoothed geometric normals, the
// second keeps the normals the control vertices carry. 0 or 2.
int TR_patchMesh_splitBezier(TR_World* world, TR_Object* object);
int TR_patchMesh_splitBezier_keepNormals(TR_World* world, TR_Object* object);
// Sets N of every vertex of a grid of the object's size to the normalised
// bilinear blend of the corner normals at (0, 0), (1, 0), (0, 1), (1, 1).
int TR_patchMesh_calculateSmoothedNormals(TR_World* world, TR_CV* cvs, TR_Object* object, float const* n00,
                                          float const* n10, float const* n01, float const* n11);
// The Bezier basis with column c scaled by s^(3 - c).
void TR_patchMesh_fillBezierMatrix(float s, float* out);

// ---- Curves ----
// One Bezier segment of a curve, per motion sample (object space).
struct TR_CurveSegment {
  float cp[4][3];
  float st[4][2];
  float PRef[3];
  float Nseg[3];
  float unused[2];
  float width0, width1;
};
// Cuts a Bezier curve into one segment object per Bezier segment and
// releases the curve; 0 or 2.
int TR_curves_splitBezier(TR_World* world, TR_Object* object);
void TR_curves_bound(TR_World* world, TR_Object* object);
float TR_curves_area(TR_World* world, TR_Object* object);
int TR_curves_split(TR_World* world, TR_Object* object, TR_Object** first, TR_Object** second);
// Turns the segment into a camera-facing ribbon grid of 2 x 4 vertices.
int TR_curves_dice(TR_World* world, TR_Object* object);
void TR_curves_free(TR_World* world, TR_Object* object);

// ---- Pixel maps ----
TR_pixMap* TR_pixMap_getTexturePixMap(TR_World* world, int index);
void TR_pixMap_destroyPixMap(TR_pixMap* map);
void TR_pixMap_flushTextures(TR_World* world);
// Loads name (as "name.ttx", "name", or "base.0000n" for "base.n") into the
// texture table; a name not found keeps an empty slot. 0, 1 when not found
// and unnumbered or the table is full, -1 when the file is not readable.
int TR_pixMap_readTexture(TR_World* world, char const* path, int* indexOut, int reuseSlot);
// Reads a raster texture file; 0, 1 for a bad title or header, 2 without memory.
int TR_pixMap_read(TR_World* world, TR_pixMap* map, FILE* file);
// Writes one 8-bit pixel (floor(v × 256) clamped to 0..255); 0, or 3.
int TR_pixMap_setPixel(TR_pixMap* map, TR_argbColor colour, int x, int y);
// Replaces an 8-bit or float colour map by its summed-area table; 0, 2, 3.
int TR_pixMap_convertToSummedAreaTable(TR_World* world, TR_pixMap* map);
// Mean colour of a box of pixels from a summed-area table, in 0..255/256.
TR_argbColor TR_pixMap_getSummedAreaTableSample(TR_pixMap const* map, TR_Rect box);
// Fraction (0..1) of the filter area of shadow map index nearer to the light
// than point.z at map position (point.x, point.y); 0 = unshadowed.
float float_shadow(TR_World* world, int index, TR_point3f point, float bias, float softness);
float float_shadow_getCornerCoverage(TR_World* world, int x, int y, float bias, float radius, float depth,
                                     TR_pixMap* map);
// Filtered lookup at (u, v): the bilinear texel lookup, or for a summed-area
// table the blend of four box means of width x height pixels.
void TR_pixMap_sampleRegion(float colour[3], float* alpha, float u, float v, float width, float height,
                            TR_pixMap* map);
// Bilinear lookup around texel (x, y) at parameters (s, t); 8-bit colour is
// raised to the map's gamma. Other layouts write nothing.
void TR_pixMap_samplePixel(TR_rgbColor* colour, float* alpha, float, float, float s, float t, int x, int y,
                           TR_pixMap const* map);
// Fills a square float-colour target with the sphere map of an 8-bit source;
// 0, or 3 for layouts it does not handle.
int TR_pixMap_convertToSphereMap(TR_World* world, TR_pixMap* source, TR_pixMap* target);

// ---- Lights ----
void TR_createSpotLight(TR_World* world, int lightIndex);
