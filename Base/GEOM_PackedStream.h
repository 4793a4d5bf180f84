#pragma once

#include "GEOM.h"

// The packed binary meshes of geometry bundles, stored one after another.
// Their layout depends on the bundle's format version (1 to 6):
//
//   group capacity G              8 bytes        version 4 and later
//   header                        32 bytes
//   vertex count n, vertices      8 + 12 n
//   corner count s, corners       8 + 8 s
//   element count e, elements     8 + e * element size
//   texture presence word         8              non-zero: texture block follows
//     texture vertex count t      8 + 8 t
//     texture index count u       8 + 8 u
//     texture range count r       8 + 16 r
//   material count m, materials   8 + 48 m       version 3 and later
//   material index per element    8 e            version 6 only
//
// Counts are 8-byte fields of which the low 4 bytes (a signed 32-bit
// number) are used; the element count is a full 64-bit field. Element size:
// 56 bytes before version 3, 40 in version 3, 32 + 8 * (G / 32) in versions
// 4 and 6, 40 + 8 * (G / 32) in version 5.
//
// Both walkers read only between the given position and end.

// The position just after the packed mesh that starts at p. Null for an
// unknown version, a negative count, or a mesh that does not fit before end.
char* GEOM_SkipNextGeom(char* p, int version, const char* end);

// Reads a block of per-element material indices at p (a 64-bit count c, then
// c 64-bit entries; the low 16 bits of each are the index, and an index not
// below the mesh's material count becomes 0) into the mesh, then lets the
// mesh drop unused materials. Returns the position after the block (p + 8
// when c <= 0), or p itself, with only the unused materials dropped, when c
// differs from the mesh's element count. A null mesh only skips the block.
// Null, with nothing changed, when the block does not fit before end.
const char* GEOM_ReadNextMaterialIndexes(GEOM* geom, const char* p, const char* end);
