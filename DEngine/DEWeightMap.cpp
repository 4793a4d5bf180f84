// Weight maps: value operations, nearest-point transfers and the
// document-level block.
#include "DEWeightMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BFile.h"
#include "BKdTree.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEWeightPaintModeData.h"
#include "GEOM.h"
#include "PB_Assert.h"

namespace {

const char kSource[] = "DEngine/DEWeightMap";

// A source value and the source vertex it belongs to.
struct WeightAndIndex {
  float weight;
  int32_t index;
};

// Source points with their values; a destination takes the weighted mean of
// its four nearest, or the value of a point it coincides with (preferring
// the point of its own index).
class NearestFour {
 public:
  explicit NearestFour(long capacity) {
    if (capacity <= 0) return;
    fTree.items =
        static_cast<Item<WeightAndIndex>*>(std::malloc((static_cast<size_t>(capacity) + 1) * sizeof(Item<WeightAndIndex>)));
    fTree.maxCount = fTree.items ? static_cast<unsigned long>(capacity) : 0;
  }
  ~NearestFour() { std::free(fTree.items); }
  NearestFour(const NearestFour&) = delete;
  NearestFour& operator=(const NearestFour&) = delete;

  void Add(VERTEX p, float value, bool mirror, long index = -1) {
    if (mirror) p.x = -p.x;
    fTree.Store(p, WeightAndIndex{value, static_cast<int32_t>(index)});
  }
  void Balance() { fTree.Balance(); }
  float At(const VERTEX& p, long own = -1) const {
    BArray<WeightAndIndex> found;
    BArray<float> d2;
    if (!fTree.Lookup(p, 4, 1e11f, found, &d2, nullptr) || found.GetCount() == 0) return 0.0f;
    float far = 0.0f;
    long coincident = -1;
    for (long k = 0; k < found.GetCount(); ++k) {
      if (static_cast<double>(d2[k]) < 1e-8) {
        if (own >= 0 && found[k].index == own) return found[k].weight;
        if (coincident < 0) coincident = k;
      }
      if (d2[k] > far) far = d2[k];
    }
    if (coincident >= 0) return found[coincident].weight;
    double sum = 0.0, total = 0.0;
    for (long k = 0; k < found.GetCount(); ++k) {
      const double w = 1.00001 - static_cast<double>(d2[k]) / far;
      sum += w * found[k].weight;
      total += w;
    }
    return total > 0.0 ? static_cast<float>(sum / total) : 0.0f;
  }

 private:
  BKdTree<WeightAndIndex> fTree;
};

}  // namespace

DEWeightMap::~DEWeightMap() { DEWeightPaintModeData::ForgetMap(this); }

float DEWeightMap::Value(long i) const {
  if (i < 0 || i >= NumValues()) {
    PB_CallAssert_(kSource, __LINE__);
    return 0.0f;
  }
  return fValues[static_cast<size_t>(i)];
}

void DEWeightMap::SetValues(const float* src, long n) {
  Allocate(n, 0.0f);
  if (src && n > 0) std::memcpy(fValues.data(), src, static_cast<size_t>(n) * sizeof(float));
}

void DEWeightMap::AppendValues(const float* src, long n) {
  if (!src || n <= 0) return;
  fValues.insert(fValues.end(), src, src + n);
}

void DEWeightMap::ReIndex(const BArray<long>& oldToNew) {
  if (fValues.empty()) return;
  if (oldToNew.GetCount() != NumValues()) PB_CallAssert_(kSource, __LINE__);
  long n = 0;
  for (long j = 0; j < oldToNew.GetCount(); ++j)
    if (oldToNew[j] >= 0) ++n;
  Storage kept(static_cast<size_t>(n), 0.0f);
  const long walk = std::min(oldToNew.GetCount(), NumValues());
  for (long j = 0; j < walk; ++j) {
    const long to = oldToNew[j];
    if (to < 0) continue;
    if (to >= n) {
      PB_CallAssert_(kSource, __LINE__);
      break;
    }
    kept[static_cast<size_t>(to)] = fValues[static_cast<size_t>(j)];
  }
  fValues.swap(kept);
}

void DEWeightMap::SetFromWeightMap(const DEWeightMap* src, bool mirror, const GEOM* geom) {
  if (!src || src == this) return;
  const long n = src->NumValues();
  if (geom && mirror && geom->numbVerts > 0 && geom->verts && geom->numbVerts == n) {
    NearestFour tree(n);
    for (long j = 0; j < n; ++j) tree.Add(geom->verts[j], src->fValues[static_cast<size_t>(j)], true);
    tree.Balance();
    Storage mirrored(static_cast<size_t>(n));
    for (long j = 0; j < n; ++j) mirrored[static_cast<size_t>(j)] = tree.At(geom->verts[j]);
    fValues.swap(mirrored);
    return;
  }
  if (geom && !mirror) PB_CallAssert_(kSource, __LINE__);
  fValues = src->fValues;
}

void DEWeightMap::CreateWeightsForNewVerts(const GEOM* oldGeom, const GEOM* newGeom, long firstNew) {
  if (!oldGeom || !newGeom) return;
  if (firstNew >= newGeom->numbVerts || oldGeom->numbVerts >= newGeom->numbVerts || firstNew != oldGeom->numbVerts)
    PB_CallAssert_(kSource, __LINE__);
  Allocate(newGeom->numbVerts, 0.0f);
  if (!oldGeom->verts || !newGeom->verts) return;
  NearestFour tree(oldGeom->numbVerts);
  for (long j = 0; j < oldGeom->numbVerts; ++j)
    tree.Add(oldGeom->verts[j], j < NumValues() ? fValues[static_cast<size_t>(j)] : 0.0f, false);
  tree.Balance();
  for (long i = std::max(0L, firstNew); i < NumValues(); ++i) fValues[static_cast<size_t>(i)] = tree.At(newGeom->verts[i]);
}

void DEWeightMap::SetFromActorList(const std::vector<DEActor3D*>* actors, const char* name, const GEOM* target,
                                   bool mirror) {
  if (!actors || !target || actors->empty()) return;
  long total = 0;
  std::vector<std::pair<const GEOM*, const DEWeightMap*>> sources;
  for (DEActor3D* a : *actors) {
    if (!a) continue;
    const DEWeightMap* map = a->GetWeightMapByName(name ? name : "");
    const GEOM* g = a->Geom();
    if (!map || !g || g->numbVerts < 1 || !g->verts) continue;
    sources.emplace_back(g, map);
    total += g->numbVerts;
  }
  if (total < 1) return;
  Allocate(target->numbVerts, 0.0f);
  if (!target->verts) return;
  NearestFour tree(total);
  for (const auto& s : sources)
    for (long j = 0; j < s.first->numbVerts; ++j)
      tree.Add(s.first->verts[j], j < s.second->NumValues() ? s.second->fValues[static_cast<size_t>(j)] : 0.0f,
               mirror);
  tree.Balance();
  for (long i = 0; i < NumValues(); ++i) fValues[static_cast<size_t>(i)] = tree.At(target->verts[i]);
}

void DEWeightMap::MakeSymmetrical(int side, const GEOM* geom) {
  if (!geom || geom->numbVerts <= 0 || !geom->verts) return;
  if (geom->numbVerts != NumValues()) {
    PB_CallAssert_(kSource, __LINE__);
    Allocate(geom->numbVerts, 0.0f);
  }
  NearestFour tree(geom->numbVerts);
  for (long j = 0; j < geom->numbVerts; ++j) tree.Add(geom->verts[j], fValues[static_cast<size_t>(j)], true);
  tree.Balance();
  for (long i = 0; i < geom->numbVerts; ++i) {
    const float x = geom->verts[i].x;
    if ((side < 0 && x > 0.0f) || (side >= 0 && x < 0.0f)) fValues[static_cast<size_t>(i)] = tree.At(geom->verts[i]);
  }
}

namespace {

// The figure's body part of that internal name, figure suffixes aside.
DEActor3D* BodyPartNamed(DEFigure* figure, const std::string& name) {
  if (name.empty()) return nullptr;
  for (long k = 0; k < figure->NumActors(); ++k)
    if (DEActor3D* x = figure->ActorAt(k))
      if (strInternalNameMatch(x->GetInternalName(), name.c_str())) return x;
  return nullptr;
}

// The joint channel a bulge map belongs to: its name is "bulgeLeft_" or
// "bulgeRight_", the owner's internal name when the joint is a counterpart,
// and the joint's internal name. Null when it cannot be found.
DEJointParm* BulgeMapJoint(const char* name, DEFigure* figure, DEActor3D* actor) {
  std::vector<std::string> parts;
  for (const char* p = name;;) {
    const char* u = strchr(p, '_');
    parts.emplace_back(p, u ? static_cast<size_t>(u - p) : strlen(p));
    if (!u) break;
    p = u + 1;
  }
  std::string channel = parts.back();
  DEActor3D* owner = actor;
  if (parts.size() == 3) {
    owner = BodyPartNamed(figure, parts[1]);
  } else if (parts.size() == 2) {
    if (DEActor3D* x = BodyPartNamed(figure, actor->GetInternalName())) owner = x;
  } else {
    // The owner's name may hold underscores itself: the shortest run of
    // parts that names a body part, the rest is the channel.
    std::string joined;
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
      if (parts[i].empty()) break;
      joined += (i > 1 ? "_" : "") + parts[i];
      if (DEActor3D* x = BodyPartNamed(figure, joined)) {
        owner = x;
        channel.clear();
        for (size_t k = i + 1; k < parts.size(); ++k) channel += (k > i + 1 ? "_" : "") + parts[k];
        break;
      }
    }
  }
  if (!owner) return nullptr;
  DEJointParm* j = dynamic_cast<DEJointParm*>(owner->FindParmByInternalName(channel.c_str()));
  if (!j) PB_CallAssert_(kSource, __LINE__);
  return j;
}

// Positions for a further map of x: its geometry, or its set-up reference
// geometry, whichever has the map's count.
const GEOM* PositionsFor(DEActor3D* x, const DEWeightMap* m) {
  const GEOM* g = x->Geom();
  if (g && g->verts && g->numbVerts > 0 && g->numbVerts == m->NumValues()) return g;
  ALTERNATE_ACTOR_GEOM* alt = x->FindAltGeomByInternalName("__setup_Reference__");
  g = alt ? alt->geom : nullptr;
  if (g && g->verts && g->numbVerts > 0 && g->numbVerts == m->NumValues()) return g;
  return nullptr;
}

}  // namespace

float* DEInterpolateWeightMapToWeights(const VERTEX* src, unsigned long srcCount, const DEWeightMap* map,
                                       const VERTEX* dst, unsigned long dstCount, bool mirror, DEFigure* figure,
                                       DEActor3D* actor) {
  float* out = static_cast<float*>(std::calloc(dstCount > 0 ? dstCount : 1, sizeof(float)));
  if (!out || !map) return out;
  const long own = src ? static_cast<long>(std::min<unsigned long>(srcCount, static_cast<unsigned long>(map->NumValues()))) : 0;
  // Further points: a bulge map draws on the same-side bulge maps of its
  // joint's counterparts, any other map on the same-named maps of the
  // figure's other body parts.
  std::vector<std::pair<const GEOM*, const DEWeightMap*>> further;
  const char* name = map->Name().c_str();
  const bool left = strncmp(name, "bulgeLeft_", 10) == 0;
  const bool bulge = left || strncmp(name, "bulgeRight_", 11) == 0;
  long total = own;
  auto addFurther = [&](DEActor3D* x, const DEWeightMap* m) {
    if (!x || !m || m == map) return;
    if (const GEOM* g = PositionsFor(x, m)) {
      further.emplace_back(g, m);
      total += m->NumValues();
    }
  };
  if (figure && DEGetWeightMapInterpolateAllActors()) {
    if (!bulge) {
      for (long k = 0; k < figure->NumActors(); ++k)
        if (DEActor3D* x = figure->ActorAt(k))
          if (x->Geom()) addFurther(x, x->GetWeightMapByName(name));
    } else if (actor) {
      if (DEJointParm* joint = BulgeMapJoint(name, figure, actor))
        for (DEActor3D* x : std::vector<DEActor3D*>(joint->OtherActors())) {
          DEJointParm* p = x ? dynamic_cast<DEJointParm*>(joint->GetOtherDeformerParm(x)) : nullptr;
          if (p) addFurther(p->Actor(), p->BulgeWeightMap(left ? 0 : 1));
        }
    }
  }
  NearestFour tree(total);
  for (long i = 0; i < own; ++i) tree.Add(src[i], map->Value(i), mirror, i);
  for (const auto& f : further)
    for (long j = 0; j < f.second->NumValues(); ++j) tree.Add(f.first->verts[j], f.second->Value(j), mirror, j);
  tree.Balance();
  if (dst)
    for (unsigned long i = 0; i < dstCount; ++i) out[i] = tree.At(dst[i], static_cast<long>(i));
  return out;
}

namespace {
bool sInterpolateAllActors = true;
}  // namespace

void DESetWeightMapInterpolateAllActors(bool on) { sInterpolateAllActors = on; }
bool DEGetWeightMapInterpolateAllActors() { return sInterpolateAllActors; }

void DEWeightMap::WriteBlock(BFile* file, DEActor3D* actor) const {
  if (!file || !actor) return;
  // The map and the actor are named as the actor's own blocks name them (a
  // line break as a blank, a map's leading quote inside a pair of them), so
  // that the reader finds the actor and the map goes to it under the name
  // the zones use.
  file->printf("\nweightMap %s\n\t{\n", DEWriteSafeLineName(fName.c_str()).c_str());
  file->printf("\ttarget %s\n\t\t{\n", DEWriteSafeText(actor->GetInternalName()).c_str());
  WriteValueLines(file, "\t\t\t");
  file->printf("\t\t}\n\t}\n");
}

void DEWeightMap::WriteValueLines(BFile* file, const char* indent) const {
  if (!file) return;
  if (!indent) indent = "";
  file->printf("%snumbVerts %d\n", indent, static_cast<int>(NumValues()));
  // Six decimals as a rule, but a value they do not give back is written in
  // full: a weight below half a millionth was saved as 0 (its line says it
  // is not 0, yet it read back as 0), and one of a third came back moved.
  for (long i = 0; i < NumValues(); ++i) {
    const float v = fValues[static_cast<size_t>(i)];
    if (v != 0.0f || std::isnan(v))
      file->printf("%sv %d %s\n", indent, static_cast<int>(i), DEWriteFloatText(v, "%f").c_str());
  }
}
