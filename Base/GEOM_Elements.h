#pragma once

#include "BArray.h"
#include "BString.h"
#include "GEOM.h"

// Filling a mesh element by element, group slots by name, extracting the
// elements of one group or material, removing unused vertices and managing
// material names.

// Appends one element: n vertex indices, t texture indices, its type, the
// group words (GroupWords() of them, null for none), material, per-corner
// normal indices (null for all 0) and smoothing bits. 1, or 0 on failure or
// for a null mesh.
int GEOM_AddElemAsSets(GEOM* geom, long* vertIndexes, long n, long* texIndexes, long t, char type,
                       unsigned long* groups, short material, long* normalIndexes,
                       unsigned long smooth);
// Bridges each pair of consecutive elements a … b of equal corner count with quads.
void GEOM_LinkElements(GEOM* geom, long a, long b);
void GEOM_ElemDelete(GEOM* geom, long i);
void GEOM_SetElemGroupBits(ELEMENT* elem, GEOM* geom, unsigned long* groups);
void GEOM_SetElemGroupBitsWord(ELEMENT* elem, GEOM* geom, long value, int word);

// The name without white space (bytes of 128 and above are kept).
BString MakeValidGroupName(const char* name);
long GEOM_FindGroupByName(GEOM* geom, const char* name);
long GEOM_AddGroupName(GEOM* geom, const char* name, long* word, BString* cleaned);
// Mask (not sign-extended) and word index of the named group; 0 when absent.
unsigned long GEOM_GetGroupBit(GEOM* geom, const char* name, long* word);

// Extraction criteria.
struct CompGroups {
  unsigned long mask;
  long word;
  bool operator()(const GEOM* geom, const ELEMENT* e) const;
};

struct CompMtls {
  const BArray<BGeomMaterial>* materials;
  BString name;
  bool operator()(const GEOM* geom, const ELEMENT* e) const;
};

// A new compact mesh of the elements that match; null on failure. With
// keepGroups the group capacity, names and bits are kept.
template <class Comp>
GEOM* GEOM_GetMatchingElements(GEOM* source, Comp criterion, int keepGroups);
extern template GEOM* GEOM_GetMatchingElements<CompGroups>(GEOM*, CompGroups, int);
extern template GEOM* GEOM_GetMatchingElements<CompMtls>(GEOM*, CompMtls, int);

GEOM* GEOM_GetGroup(GEOM* geom, const char* name, int keepGroups);
GEOM* GEOM_GetMaterial(GEOM* geom, const char* name, int keepGroups);

// Removes vertices (removeVerts), normals and texture vertices
// (compactTextures) that no corner uses; map receives the new index of every
// old vertex (-1 for a removed one). true when anything was removed.
bool GEOM_DeleteUnusedVerts(GEOM* geom, bool removeVerts, bool compactTextures,
                            BArray<long>* map);

long GEOM_AddMaterialName(GEOM* geom, const char* name);
// Appends an entry named name without looking for one of that name already
// there (for callers that keep their own index of names); its index, or -1
// for a null mesh or name or when memory runs out.
long GEOM_AppendMaterialName(GEOM* geom, const char* name);
void GEOM_MakeDefaultMaterial(GEOM* geom);
void GEOM_PurgeUnusedMaterials(GEOM* geom);
