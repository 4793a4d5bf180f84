#pragma once

#include "BString.h"
#include "BVertex.h"
#include "GEOM.h"

// Merging several meshes into one ("unibody" meshes of whole figures, merged
// props, glyph meshes of 3D text).

// One merged material name while duplicates are renamed. Arrays of them sort
// by index when smIdxCompare is set, otherwise by name (byte-wise) and then
// index. The switch is process-wide, so merges run one at a time.
struct NameMap {
  BString name;
  long index = 0;

  static bool smIdxCompare;

  bool operator<(const NameMap& other) const;
};

// Merges n meshes into a new mesh stored through *merged (null until it is
// complete). Group slots are taken over by name: with plainGroupNames equal
// names of different sources share one group, otherwise a source's group g
// becomes "g:l<source number>". Materials merge by the identity of their
// host material object (all entries without one become one material);
// unless keepMaterialNames is set, equal names among the merged materials get
// ":<counter>" suffixes so that each name is used once.
//
// vertexArrays / elementArrays (either may be null; an entry may be null)
// give one VERTEX per vertex / per element of each source; their
// concatenation comes back as a new counted block through mergedVertexArray /
// mergedElementArray, kept in step with the vertices and elements of the
// merged mesh.
//
// Returns 0; -1 merged is null; -2 n < 1 or meshes null; -3, -5, -6
// allocation failures (nothing stored); 1 or 2 the per-vertex or per-element
// block could not be made (the merged mesh is stored all the same). The
// deleted elements of the sources are purged.
long GEOM_CreateUniMesh(long n, GEOM** meshes, GEOM** merged, VERTEX** vertexArrays,
                        VERTEX** mergedVertexArray, VERTEX** elementArrays,
                        VERTEX** mergedElementArray, int plainGroupNames, int keepMaterialNames);
