// Morph targets: per-level vertex offsets scaled by the channel's value.
#include "DETargetParm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "GEOM.h"

bool DETargetParm::msForceAllMorphsText = true;

DETargetParm::DETargetParm()
    : DEParm(kTargetParm), fTargetActor(nullptr), fBinaryMorph(0), fBlendType(0), fAfterBend(0) {}

DETargetParm::~DETargetParm() {}

void DETargetParm::ITargetParm(const char* name, int tagIn, int code, DEActor3D* owner, int flagsIn, GEOM*) {
  IParm(name, tagIn, code, owner, flagsIn);
  fTargetActor = owner;
}

DETargetParm::SubdivLevelMorphInfo* DETargetParm::Level(int level, bool create) {
  if (level < 0) return nullptr;
  fDenseValid = false;  // the caller may change the offsets
  if (static_cast<size_t>(level) >= fLevels.size()) {
    if (!create || level != 0) return nullptr;
    fLevels.resize(1);
  }
  return &fLevels[static_cast<size_t>(level)];
}

void DETargetParm::ClearDeltas() {
  for (SubdivLevelMorphInfo& info : fLevels) {
    info.deltas.clear();
    info.indexes.clear();
  }
  fDenseValid = false;
}

int DETargetParm::SetTargetGeom(GEOM* target, int level, bool) {
  DEActor3D* owner = Actor();
  GEOM* base = owner ? owner->Geom() : nullptr;
  if (level != 0 || !target || !base || target->numbVerts != base->numbVerts || !target->verts || !base->verts)
    return -1;
  SubdivLevelMorphInfo* l0 = Level(0, true);
  l0->deltas.clear();
  l0->indexes.clear();
  for (long i = 0; i < base->numbVerts; ++i) {
    const float d[3] = {target->verts[i].x - base->verts[i].x, target->verts[i].y - base->verts[i].y,
                        target->verts[i].z - base->verts[i].z};
    if (std::fabs(d[0]) < 1e-6f && std::fabs(d[1]) < 1e-6f && std::fabs(d[2]) < 1e-6f) continue;
    l0->deltas.insert(l0->deltas.end(), d, d + 3);
    l0->indexes.push_back(i);
  }
  l0->numVerts = static_cast<int32_t>(base->numbVerts);
  l0->numDeltas = static_cast<int64_t>(l0->indexes.size());
  fDenseValid = false;
  return 0;
}

long DETargetParm::TargetVertCount() const {
  return fLevels.empty() ? 0 : static_cast<long>(std::max(0, fLevels[0].numVerts));
}

const VERTEX* DETargetParm::GetDelta(long w, int, int) const {
  const long n = TargetVertCount();
  if (w < 0 || w >= n) return nullptr;
  if (!fDenseValid || static_cast<long>(fDense.size()) != n) {
    fDense.assign(static_cast<size_t>(n), VERTEX{0.0f, 0.0f, 0.0f});
    const SubdivLevelMorphInfo& info = fLevels[0];
    const int64_t count = std::min<int64_t>(info.numDeltas, static_cast<int64_t>(info.indexes.size()));
    for (int64_t k = 0; k < count && static_cast<size_t>(3 * k + 2) < info.deltas.size(); ++k) {
      const int64_t v = info.indexes[static_cast<size_t>(k)];
      if (v < 0 || v >= n) continue;
      fDense[static_cast<size_t>(v)] = VERTEX{info.deltas[static_cast<size_t>(3 * k)],
                                              info.deltas[static_cast<size_t>(3 * k + 1)],
                                              info.deltas[static_cast<size_t>(3 * k + 2)]};
    }
    fDenseValid = true;
  }
  return &fDense[static_cast<size_t>(w)];
}

void DETargetParm::DoVertMunge(VERTEX* verts, int count, VERTEX*) {
  // Offsets belong to a mesh of the vertex count they were made for.
  if (!verts || count <= 0 || fLevels.empty()) return;
  if (TargetVertCount() > 0 && count != TargetVertCount()) return;
  float value = 0.0f;
  GetValue(&value);
  if (value == 0.0f) return;
  const SubdivLevelMorphInfo& info = fLevels[0];
  const int64_t n = std::min<int64_t>(info.numDeltas, static_cast<int64_t>(info.indexes.size()));
  for (int64_t k = 0; k < n && static_cast<size_t>(3 * k + 2) < info.deltas.size(); ++k) {
    const int64_t v = info.indexes[static_cast<size_t>(k)];
    if (v < 0 || v >= count) continue;
    verts[v].x += value * info.deltas[static_cast<size_t>(3 * k)];
    verts[v].y += value * info.deltas[static_cast<size_t>(3 * k + 1)];
    verts[v].z += value * info.deltas[static_cast<size_t>(3 * k + 2)];
  }
}

namespace {

float Zeroed(float v) { return std::fabs(static_cast<double>(v)) < 1e-6 ? 0.0f : v; }

}  // namespace

void DETargetParm::DoSave(BFile* file) {
  if (!file) return;
  if (!DEChannelEntryWanted(this)) return;
  int64_t vertexCount = fLevels.empty() ? 0 : fLevels[0].numVerts;
  if (vertexCount == 0 && actor && actor->Geom()) vertexCount = actor->Geom()->numbVerts;
  file->printf("\t\ttargetGeom %s\n\t\t\t{\n", GetInternalName());
  DEWriteParmBlock(file, this);
  if (!DEPoseStyleWrite()) {
    SubdivLevelMorphInfo* l0 = Level(0);
    const int64_t count = l0 ? l0->numDeltas : 0;
    if (!fUuid.IsEmpty()) file->printf("\t\t\tuuid %s\n", fUuid.c_str());
    file->printf("\t\t\tindexes %ld\n", static_cast<long>(count));
    file->printf("\t\t\tnumbDeltas %ld\n", static_cast<long>(vertexCount));
    if (l0 && !l0->indexes.empty() && !l0->deltas.empty()) {
      file->printf("\t\t\tdeltas \n\t\t\t\t{ \n");
      for (int64_t k = 0; k < count && static_cast<size_t>(k) < l0->indexes.size() &&
                          static_cast<size_t>(3 * k + 2) < l0->deltas.size();
           ++k) {
        float* d = &l0->deltas[static_cast<size_t>(3 * k)];
        d[0] = Zeroed(d[0]), d[1] = Zeroed(d[1]), d[2] = Zeroed(d[2]);
        file->printf("\t\t\t\td %ld %.7g %.7g %.7g \n", static_cast<long>(l0->indexes[static_cast<size_t>(k)]),
                     static_cast<double>(d[0]), static_cast<double>(d[1]), static_cast<double>(d[2]));
      }
      file->printf("\t\t\t\t} \n");
    }
  }
  if (!DEPoseStyleWrite() && fLevels.size() > 1) {
    file->printf("\t\t\ttargetExtendedInfo\n\t\t\t\t{\n\t\t\t\tsubdivDeltas %ld\n\t\t\t\t\t{\n",
                 static_cast<long>(fLevels.size() - 1));
    for (size_t level = 1; level < fLevels.size(); ++level) {
      const SubdivLevelMorphInfo& info = fLevels[level];
      const int64_t count = std::min<int64_t>(info.numDeltas, static_cast<int64_t>(info.indexes.size()));
      long kept = 0;
      for (int64_t k = 0; k < count; ++k) {
        const float* d = &info.deltas[static_cast<size_t>(3 * k)];
        if (!(Zeroed(d[0]) == 0 && Zeroed(d[1]) == 0 && Zeroed(d[2]) == 0)) ++kept;
      }
      file->printf("\t\t\t\t\tlevel %ld\n\t\t\t\t\t{\n", static_cast<long>(level));
      if (info.numVerts != 0 && info.numDeltas != 0) {
        file->printf("\t\t\t\t\t\tindexes %ld\n\t\t\t\t\t\tnumbDeltas %ld\n", kept, static_cast<long>(info.numVerts));
        for (int64_t k = 0; k < count; ++k) {
          const float* d = &info.deltas[static_cast<size_t>(3 * k)];
          if (Zeroed(d[0]) == 0 && Zeroed(d[1]) == 0 && Zeroed(d[2]) == 0) continue;
          file->printf("\t\t\t\t\t\td %ld %.7g %.7g %.7g \n", static_cast<long>(info.indexes[static_cast<size_t>(k)]),
                       static_cast<double>(d[0]), static_cast<double>(d[1]), static_cast<double>(d[2]));
        }
      } else {
        file->printf("\t\t\t\t\t\tindexes 0\n\t\t\t\t\t\tnumbDeltas %ld\n", static_cast<long>(info.numVerts));
      }
      file->printf("\t\t\t\t\t}\n");
    }
    file->printf("\t\t\t\t\t}\n\t\t\t\t}\n");
  }
  file->printf("\t\t\tblendType %d\n", fBlendType ? 1 : 0);
  if (fAfterBend) file->printf("\t\t\tafterBend 1\n");
  file->printf("\t\t\t}\n");
}
