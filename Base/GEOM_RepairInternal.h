#pragma once

// Steps of the mesh repair that other mesh operations run on their own. Not
// part of the library's interface.

#include "GEOM.h"

namespace geom_internal {

// The first three steps of Geom_RemoveDegeneratedData: material indices
// repaired, degenerate elements flagged deleted, broken texture data dropped.
// Nothing is purged yet, so callers can bring arrays of their own in step
// with the deleted flags before GEOM_PurgeDeletedElems.
void MarkDegeneratedData(GEOM* geom);

}  // namespace geom_internal
