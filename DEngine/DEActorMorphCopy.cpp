// Copying morph targets between actors: vertex for vertex, or by position
// through the nearest source vertices.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BKdTree.h"
#include "DEActor3D.h"
#include "DEActorMorphCopy.h"
#include "DEFigure.h"
#include "DEFigureMorphCopy.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "DEValueOperation.h"
#include "GEOM.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEngine/DEActor3D";
constexpr float kSearchRadius = 1e11f;  // squared: 1e22, no practical limit
constexpr unsigned long kNearest = 4;

typedef DETargetParm::SubdivLevelMorphInfo Level;

// The deltas being built for one destination target.
struct Build {
  std::vector<float> deltas;
  std::vector<int64_t> indexes;
  void Add(int64_t vertex, const VERTEX& d) {
    deltas.push_back(d.x);
    deltas.push_back(d.y);
    deltas.push_back(d.z);
    indexes.push_back(vertex);
  }
};

// The destination of a source target of that name: this actor's target of
// the name (reused), else a new one. The kept deltas below a positive
// vertex offset go into build first.
DETargetParm* Destination(DEActor3D* self, DEParm* source, bool sameMesh, int vertexOffset, bool& created,
                          Build& build) {
  const long count = self->Geom()->numbVerts;
  const char* name = source->GetInternalName();
  DETargetParm* t = dynamic_cast<DETargetParm*>(self->FindParmByInternalName(name));
  created = t == nullptr;
  if (t) {
    DELoadMorphDataIfMissing(t);
    t->Unshare();
    if (vertexOffset > 0)
      if (Level* old = t->Level(0, false)) {
        const int64_t n = old->UsableDeltas();
        for (int64_t k = 0; k < n && old->indexes[static_cast<size_t>(k)] < vertexOffset; ++k)
          build.Add(old->indexes[static_cast<size_t>(k)], *old->Delta(k));
      }
  } else {
    DEScene* scene = self->Scene();
    t = dynamic_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, scene, nullptr));
    if (!t) return nullptr;
    t->ITargetParm(name, 1, 42, self, 0, nullptr);
    t->SetName(source->GetName());
    t->SetTrackingScale(source->GetTrackingScale(nullptr));
    t->SetInitTrackingScale(source->GetInitTrackingScale(nullptr));
    self->AddParm(t, false);
    if (sameMesh)
      for (long i = 0; i < source->NumValueOperations(); ++i) {
        DEValueOperation* op = source->ValueOperations()->GetAt(static_cast<int>(i));
        if (!op) continue;
        const char* actorName = op->ActorName().c_str();
        // A body part reads the part of that name in its own figure. An
        // actor of no figure reads what the source reads: the actor of
        // exactly that name first, for the looser match would take the
        // part of that name of whichever figure is current.
        DEActor3D* reads = nullptr;
        if (self->Figure())
          reads = self->Figure()->FindBodyPartByInternalName(actorName);
        else if (scene)
          reads = scene->GetActorByInternalNameExactFirst(actorName);
        if (!reads || !reads->FindParmByInternalName(op->ParmName().c_str())) continue;
        DEValueOperation* copy = op->Clone();
        if (!copy) continue;
        t->AddValueOperation(copy, true);
        copy->ReBindToActor(reads);
      }
  }
  Level* level = t->Level(0, true);
  if (level) level->numVerts = static_cast<int32_t>(count);
  return t;
}

// Installs the built deltas as that level of the destination.
void Finish(DETargetParm* t, Build& build, int levelIndex) {
  Level* level = t->Level(levelIndex, true);
  if (!level) return;
  level->deltas.swap(build.deltas);
  level->indexes.swap(build.indexes);
  level->numDeltas = static_cast<int64_t>(level->indexes.size());
  level->deltas.shrink_to_fit();
  level->indexes.shrink_to_fit();
  t->SetBinaryMorphKind(0);
  if (!level->map.empty()) level->BuildMapFromTargetIndexToVertexIndex();
  t->DeltasChanged();
}

// The weighted delta of the candidates found for a point: an exact hit gives
// its delta, otherwise weights 1.00001 - d2/max(d2). False without any.
template <class DeltaOf>
bool BlendNearest(const BArray<float>& d2, long found, DeltaOf deltaOf, VERTEX& out) {
  if (found <= 0) return false;
  float farthest = 0.0f;
  for (long k = 0; k < found; ++k) {
    if (d2[k] < 1e-8f) {
      out = deltaOf(k);
      return true;
    }
    if (d2[k] > farthest) farthest = d2[k];
  }
  VERTEX sum = {0, 0, 0};
  float weights = 0.0f;
  for (long k = 0; k < found; ++k) {
    const float w = 1.00001f - d2[k] / farthest;
    const VERTEX d = deltaOf(k);
    sum.x += w * d.x;
    sum.y += w * d.y;
    sum.z += w * d.z;
    weights += w;
  }
  out = VERTEX{0, 0, 0};
  if (weights > 0.0f) out = VERTEX{sum.x / weights, sum.y / weights, sum.z / weights};
  return true;
}

bool Significant(const VERTEX& d) {
  return std::fabs(d.x) >= 1e-6f || std::fabs(d.y) >= 1e-6f || std::fabs(d.z) >= 1e-6f;
}

// By position: each destination vertex from the offset on takes the blend of
// its nearest points of the tree, when it is large enough to keep.
template <class T, class DeltaOf>
void CopyByPosition(const BKdTree<T>& tree, const GEOM* dest, long count, int vertexOffset, DeltaOf deltaOf,
                    Build& build) {
  for (long v = vertexOffset > 0 ? vertexOffset : 0; v < count && v < dest->numbVerts; ++v) {
    BArray<T> found(kNearest, 4);
    BArray<float> d2(kNearest, 4);
    if (!tree.Lookup(dest->verts[v], kNearest, kSearchRadius, found, &d2, nullptr)) continue;
    VERTEX d;
    if (BlendNearest(d2, found.GetCount(), [&](long k) { return deltaOf(found, k); }, d) && Significant(d))
      build.Add(v, d);
  }
}

}  // namespace

void DELoadMorphDataIfMissing(DETargetParm* t) {
  Level* level = t ? t->Level(0, false) : nullptr;
  if (!t || (level && level->HasIndexes())) return;
  if (t->BinaryMorphKind() != 0 && t->MorphReader()) t->MorphReader()->ReadMorphParmData(t);
}

VERTEX DeltaForIndexInActorParmNameToParmMap(const DEActorParmNameMap& map, const char* name,
                                             const BArray<DEActorVertIndexPair>& pairs, long index, int level) {
  const VERTEX zero = {0, 0, 0};
  if (!name || index < 0 || index >= pairs.GetCount()) return zero;
  const DEActorVertIndexPair& pair = pairs[index];
  auto actor = map.find(pair.actor);
  if (actor == map.end()) return zero;
  auto channel = actor->second.find(name);
  if (channel == actor->second.end()) return zero;
  DETargetParm* t = dynamic_cast<DETargetParm*>(channel->second);
  if (!t) return zero;
  const VERTEX* d = t->GetDelta(static_cast<int>(pair.vertex), level, true);
  return d ? *d : zero;
}

int DEActor3D::CopyMorphsFrom(DEActor3D* source, BArray<DETargetParm*>* targets, BArray<bool>* created,
                              int vertexOffset, bool sameMesh) {
  if (targets) targets->Resize(0, false);
  if (created) created->Resize(0, false);
  if (!fGeom || source == this) {
    PB_CallAssert_(kSource, __LINE__);
    return 0;
  }
  if (!source || !source->Geom()) return 0;
  const GEOM* from = source->Geom();
  for (long i = 0; i < source->NumParms(); ++i) {
    DETargetParm* src = dynamic_cast<DETargetParm*>(source->Parms().GetAt(static_cast<int>(i)));
    if (!src) continue;
    DELoadMorphDataIfMissing(src);
    bool made = false;
    Build build;
    DETargetParm* dst = Destination(this, src, sameMesh, vertexOffset, made, build);
    if (!dst) continue;
    const Level* srcLevel = src->Level(0, false);
    const int64_t n = srcLevel ? srcLevel->UsableDeltas() : 0;
    if (sameMesh) {
      for (int64_t k = 0; k < n; ++k)
        build.Add(srcLevel->indexes[static_cast<size_t>(k)] + vertexOffset, *srcLevel->Delta(k));
    } else if (from->numbVerts > 0) {
      std::vector<VERTEX> perVertex(static_cast<size_t>(from->numbVerts), VERTEX{0, 0, 0});
      for (int64_t k = 0; k < n; ++k) {
        const int64_t v = srcLevel->indexes[static_cast<size_t>(k)];
        if (v >= 0 && v < from->numbVerts) perVertex[static_cast<size_t>(v)] = *srcLevel->Delta(k);
      }
      DEKdTree<VERTEX> tree(static_cast<unsigned long>(from->numbVerts));
      for (long v = 0; v < from->numbVerts; ++v) tree.Add(from->verts[v], perVertex[static_cast<size_t>(v)]);
      tree.Balance();
      CopyByPosition(tree, fGeom, dst->Level(0, true)->numVerts, vertexOffset,
                     [](const BArray<VERTEX>& found, long k) { return found[k]; }, build);
    }
    Finish(dst, build, 0);
    if (targets) targets->Append(dst);
    if (created) created->Append(made);
  }
  return 1;
}

int DEActor3D::CopyMorphsFrom(DEFigure* sourceFigure, const BArray<DEParm*>& channels, bool sameMesh,
                              BArray<DETargetParm*>* targets, BArray<bool>* created, int vertexOffset) {
  if (targets) targets->Resize(0, false);
  if (created) created->Resize(0, false);
  if (!fGeom || !sourceFigure) return 0;
  // One tree per subdivision level of the source figure's points, each
  // tagged with its actor and vertex, and the listed channels by actor and
  // name that the deltas are looked up through.
  DEActorParmNameMap names;
  DEMorphCopyTrees trees = sourceFigure->BuildKdTreeForMorphCopy(channels, false, names, nullptr);
  bool anyPoint = false;
  for (const auto& tree : trees) anyPoint = anyPoint || (tree && tree->storedCount > 0);
  if (!anyPoint) return 0;
  // Only the root of a subdivided-unimesh figure has vertices above level 0.
  DELevelGeoms levels;
  DEFigure* own = Figure();
  if (trees.size() > 1 && own && own->RootActor() == this)
    levels = DEReceivingLevelGeoms(own, static_cast<int>(trees.size()) - 1);
  for (long i = 0; i < channels.GetCount(); ++i) {
    DETargetParm* src = dynamic_cast<DETargetParm*>(channels[i]);
    if (!src) continue;
    DELoadMorphDataIfMissing(src);
    bool made = false;
    Build build;
    DETargetParm* dst = Destination(this, src, sameMesh, vertexOffset, made, build);
    if (!dst) continue;
    const char* name = src->GetInternalName();
    const int top = std::max(1, std::min(src->NumLevels(), static_cast<int>(trees.size())));
    for (int level = 0; level < top; ++level) {
      const GEOM* at = fGeom;
      int offset = vertexOffset;
      if (level > 0) {
        // The vertex offset counts base-mesh vertices: a subdivided level
        // takes every vertex and keeps none of its old deltas.
        MEGeom* g = static_cast<size_t>(level) < levels.size() ? levels[static_cast<size_t>(level)].get() : nullptr;
        if (!g || !g->mGeom) break;
        dst->GrowSubdivLevelsAsNeeded(level + 1);
        Level* out = dst->Level(level, true);
        const Level* in = src->Level(level, false);
        if (!out) break;
        if (in) out->kind = in->kind;
        out->numVerts = static_cast<int32_t>(g->NumVerts(false));
        at = g->mGeom;
        offset = 0;
        build = Build();
      }
      CopyByPosition(*trees[static_cast<size_t>(level)], at, dst->Level(level, true)->numVerts, offset,
                     [&](const BArray<DEActorVertIndexPair>& found, long k) {
                       return DeltaForIndexInActorParmNameToParmMap(names, name, found, k, level);
                     },
                     build);
      Finish(dst, build, level);
    }
    if (targets) targets->Append(dst);
    if (created) created->Append(made);
  }
  return 1;
}
