#include "DETargetParm.h"

#include "DEActor3D.h"
#include "GEOM.h"

int DETargetParm::SetTargetGeom(GEOM* target, int, bool) {
  DEActor3D* owner = Actor();
  GEOM* base = owner ? owner->Geom() : nullptr;
  if (!target || !base || target->numbVerts != base->numbVerts || !target->verts || !base->verts) return -1;
  fDeltas.resize(static_cast<size_t>(base->numbVerts));
  for (long i = 0; i < base->numbVerts; ++i)
    fDeltas[static_cast<size_t>(i)] = VERTEX{target->verts[i].x - base->verts[i].x,
                                             target->verts[i].y - base->verts[i].y,
                                             target->verts[i].z - base->verts[i].z};
  return 0;
}

void DETargetParm::DoVertMunge(VERTEX* verts, int count, VERTEX*) {
  if (!verts || count != TargetVertCount()) return;
  const float v = Value();
  if (v == 0.0f) return;
  for (int i = 0; i < count; ++i) {
    verts[i].x += v * fDeltas[static_cast<size_t>(i)].x;
    verts[i].y += v * fDeltas[static_cast<size_t>(i)].y;
    verts[i].z += v * fDeltas[static_cast<size_t>(i)].z;
  }
}
