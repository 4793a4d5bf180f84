#pragma once

#include <vector>

#include "DEParm.h"

struct GEOM;

// A morph target channel: per vertex of its actor's geometry, the offset of
// the target shape; the channel's value scales the offsets it adds.
class DETargetParm : public DEParm {
 public:
  DETargetParm() : DEParm(kTargetParm) {}
  void ITargetParm(const char* name, int tag, int typeCode, DEActor3D* actor, int flags, void*) {
    IParm(name, tag, typeCode, actor, flags);
  }
  // Offsets of target from the actor's geometry. 0, or -1 when the target
  // does not have the actor's vertex count (or either is missing).
  int SetTargetGeom(GEOM* target, int level, bool flag);
  void DoVertMunge(VERTEX* verts, int count, VERTEX* offset) override;
  // Vertex count the morph was made for; 0 without offsets.
  long TargetVertCount() const { return static_cast<long>(fDeltas.size()); }
  // The offset of vertex w, or null.
  const VERTEX* GetDelta(long w, int, int) const {
    return w >= 0 && w < TargetVertCount() ? &fDeltas[static_cast<size_t>(w)] : nullptr;
  }

 private:
  std::vector<VERTEX> fDeltas;
};
