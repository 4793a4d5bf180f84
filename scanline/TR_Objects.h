#pragma once

// Render objects, attribute records, primitive operations, pixel maps and
// buckets as the render API uses them.

#include <cstdio>

#include "TR_Records.h"

class TR_World;

// ---- Objects and attributes ----
// Adds an initialised object; 0, or 2 when the store cannot grow.
int TR_objects_add(TR_World* world, TR_Object** object);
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
void TR_pointsPolygons_bound(TR_World*, TR_Object*);
float TR_pointsPolygons_area(TR_World*, TR_Object*);
int TR_pointsPolygons_split(TR_World*, TR_Object*, TR_Object**, TR_Object**);
int TR_pointsPolygons_dice(TR_World*, TR_Object*);
void TR_pointsPolygons_free(TR_World*, TR_Object*);
void TR_patchMesh_bound(TR_World*, TR_Object*);
float TR_patchMesh_area(TR_World*, TR_Object*);
int TR_patchMesh_split(TR_World*, TR_Object*, TR_Object**, TR_Object**);
int TR_patchMesh_dice(TR_World*, TR_Object*);
void TR_patchMesh_free(TR_World*, TR_Object*);

// Gives every time sample after the first a copy of the first; 0 or 2.
int TR_patchMesh_copySample(TR_World* world, TR_Object* object);
int TR_boundingBox_copySample(TR_World* world, TR_Object* object);
int TR_patchMesh_convertBicubicToBezier(TR_World* world, TR_Object* object);
int TR_patchMesh_convertBilinearToBezier(TR_World* world, TR_Object* object);
int TR_curves_convertBicubicToBezier(TR_World* world, TR_Object* object);

// ---- Pixel maps ----
TR_pixMap* TR_pixMap_getTexturePixMap(TR_World* world, int index);
void TR_pixMap_destroyPixMap(TR_pixMap* map);
void TR_pixMap_flushTextures(TR_World* world);
int TR_pixMap_readTexture(TR_World* world, char const* path, int* indexOut, int flag);
void TR_pixMap_sampleRegion(float colour[3], float* alpha, float u, float v, float width, float height,
                            TR_pixMap* map);

// ---- Lights ----
void TR_createSpotLight(TR_World* world, int lightIndex);
