#pragma once

#include "BString.h"
#include "GEOM.h"

// Editing the elements of a mesh by group name: membership taken from a
// material or another group, a material or smoothing group given to a whole
// group, winding reversal, deletion; plus texture coordinate mirroring and
// stripping.
//
// A group is found by name as the first slot whose name is not empty and
// equals the given one exactly (case matters). Functions that take a group
// name do nothing when it is not found, unless said otherwise. Elements
// whose material index lies outside the material list never match a
// material name.

// Every element whose material has the given name joins (Include) or leaves
// (Exclude) the group. Deleted elements count too.
void GEOM_GroupIncludeFromMaterial(GEOM* geom, const char* material, const char* group);
void GEOM_GroupExcludeFromMaterial(GEOM* geom, const char* material, const char* group);
// Every member of source joins (Include) or leaves (Exclude) target. A null
// or empty source changes nothing.
void GEOM_GroupIncludeFromGroup(GEOM* geom, const char* source, const char* target);
void GEOM_GroupExcludeFromGroup(GEOM* geom, const char* source, const char* target);

// Every member of the group takes the first material of the given name;
// nothing when the mesh has no such material.
void GEOM_GroupAssignMaterial(GEOM* geom, const char* material, const char* group);
void GEOM_GroupAssignSmoothingBits(GEOM* geom, unsigned long bits, const char* group);
// Reverses the corner order (vertex indices and the element's texture range)
// of every member, or of every element when group is null. Corner normal
// indices stay as they are and the polygon normals are not marked dirty.
void GEOM_GroupReverseNormals(GEOM* geom, const char* group);
// Flags every member deleted, then purges every deleted element (also those
// flagged before, and also when the group is not found).
void GEOM_DeleteElemsByGroup(GEOM* geom, const char* group);
// Every element (AddAll) or the one element (AddElem) joins the group, which
// is created when missing; usedName, when given, receives the name the group
// was filed under (white space removed).
void GEOM_GroupAddAll(GEOM* geom, const char* group, BString* usedName);
void GEOM_GroupRemoveAll(GEOM* geom, const char* group);
void GEOM_GroupAddElem(GEOM* geom, const char* group, int element, BString* usedName);
// False also for an element index outside the mesh.
bool GEOM_GroupIncludesElem(GEOM* geom, const char* group, int element);

// Range of the texture vertices, widened to contain the unit square. 0; -1
// for a null argument or a mesh without texture record.
int GEOM_ComputeMinMaxUV(GEOM* geom, T_VERTEX* min, T_VERTEX* max);
// Mirrors the texture vertices within that range: u → min.u + max.u − u
// with flipU, likewise v with flipV. Returns 0.
int GEOM_FlipTextureCoords(GEOM* geom, int flipU, int flipV);
// Drops the texture record and, when there are several normals, leaves the
// single normal (0, 0, 1) with every corner pointing at it. Returns geom.
GEOM* GEOM_RemoveTexturesAndNormals(GEOM* geom);
