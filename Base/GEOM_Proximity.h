#pragma once

#include "BMap.h"
#include "GEOM.h"

// Pairing the vertices or elements of two meshes that lie at the same place,
// and carrying materials from one mesh to another through that pairing.

// map: vertex of first -> vertex of second, for the vertices of first that
// coincide (within 2e-6) with a vertex of second that some corner uses. The
// map is emptied first. Returns 0.
long GEOM_BuildVertProximityMap(GEOM* first, GEOM* second, BMapIntToInt& map);

// map: element of first -> element of second, for elements whose corner
// centroids lie closer than about 4.5e-4. Elements without corners, or with a
// corner outside the mesh's arrays, are not paired. Returns 0.
long GEOM_BuildElemProximityMap(GEOM* first, GEOM* second, BMapIntToInt& map);

// Every element of target that has a counterpart in source takes the
// counterpart's material by name (added to target's materials when missing).
// Elements without a counterpart, or whose counterpart's material has no
// name, keep their material.
void GEOM_CopyMaterialsByProximity(GEOM* source, GEOM* target);
