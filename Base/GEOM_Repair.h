#pragma once

#include "BVertex.h"
#include "GEOM.h"

class BBitArray;
class BEdgeDict;

// Tidying and repairing a mesh in place: exact duplicate vertices, degenerate
// and deleted elements, unused corner and texture entries, group membership
// checks and polygon winding; plus small queries used by mesh editors.
// Coordinates are compared exactly here (welding with a tolerance is
// GEOM_Weld).

// One vertex being sorted: its index in the array sorted and its address.
struct SORT_ELEMENT {
  long index;
  VERTEX* vert;
};

// Sorts n vertices by x, then y, then z into sorted (room for n) and hands
// the n sort records to *order (free them with free()); vertices with a
// coordinate that is not a number come after all the others. 0, or -1 when
// the records cannot be allocated.
int GEOM_SortVerts(long n, VERTEX* verts, VERTEX* sorted, SORT_ELEMENT** order);
// From GEOM_SortVerts' output: the distinct vertices into unique, the new
// index of every input vertex into map (indexed by input index) and their
// number into *uniqueCount. 0, or -1 when n is 0.
int GEOM_RemoveDuplicateVerts(long n, VERTEX* sorted, SORT_ELEMENT* order, VERTEX* unique,
                              long* map, long* uniqueCount);
// Merges exactly coincident vertices; the survivors end up sorted. 0; -1 null
// mesh; -2, -3, -4 a temporary array could not be made; -5 no vertices.
int GEOM_CleanupGeometry(GEOM* geom);

// Out-of-range material indices become 0, elements with broken or repeated
// consecutive corners are deleted, broken texture data is dropped, then
// deleted elements are purged.
void Geom_RemoveDegeneratedData(GEOM* geom);
// Removes the elements flagged deleted (their polygon normals and texture
// ranges with them), then the corner and texture entries no element uses.
void GEOM_PurgeDeletedElems(GEOM* geom);
// Compact the corner lists (vertex and normal indices together) and the
// texture index list to the entries covered by elements.
void GEOM_PurgeUnusedSets(GEOM* geom);
void GEOM_PurgeUnusedTSets(GEOM* geom);

// Sets GEOM_ELEM_NO_GROUP / GEOM_ELEM_MULTI_GROUP of every element.
void GEOM_CheckElemGroups(GEOM* geom);

// Largest corner count of all elements into *maxCorners. 0, or -1 for a null
// pointer or mesh.
int GEOM_ComputeMaxNumEdges(GEOM* geom, long* maxCorners);
// Reverses every element (vertex, normal and texture indices) and marks the
// polygon normals dirty; 0.
int GEOM_FlipPolygonWinding(GEOM* geom, long maxCorners);
// Reverses the elements whose geometric normal disagrees with the sum of
// their first three corner normals. 1 (nothing done) when normals or
// cornerNormals is null, else 0.
int GEOM_MakePolyWindingConsistent(GEOM* geom, long maxCorners, int clockwise, VERTEX* normals,
                                   long* cornerNormals);
// Reverses the corner vertex indices of a polygon that faces away from the
// plane's normal.
void TryFixOrientation(GEOM* geom, long element, VECT4D& plane);
// Turns the polygons connected to element through shared edges to agree with
// the polygon each is reached from, depth first.
void GEOM_TryRepairPolyWindingRecursively(GEOM* geom, long element, BBitArray& visited,
                                          BEdgeDict* edges);

// True when an element whose group word `word` shares a bit with mask uses
// the vertex.
bool GEOM_VertInGroup(GEOM* geom, long vertex, unsigned long mask, long word);
// One bit per vertex, set for every vertex some corner uses.
void GEOM_FindUsedVerts(GEOM* geom, BBitArray& used);
// Mean of n vertices; (0, 0, 0) for none.
void GEOM_VertsCenter(VERTEX* verts, long n, VERTEX* centre);

bool GEOM_IsShared(GEOM* geom);
void GEOM_SetShared(GEOM* geom, bool shared);
void GEOM_SetPolyNormalsClean(GEOM* geom);
bool GEOM_PolyNormalsDirty(GEOM* geom);
