// Copying morph targets from one figure to another, and mirroring them
// within one figure: every receiving vertex takes the delta of the matching
// source vertex, or a distance-weighted blend of the nearest ones, found
// through kd-trees of the source figure's vertices tagged with their actor.
#include "DEFigureMorphCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BBitArray.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "DEValueOperation.h"
#include "GEOM.h"
#include "GEOM_Measure.h"
#include "MEGeom.h"
#include "MEObject.h"

namespace {

// Copies deltas by position: one kd-tree per subdivision level is built over the source, and a
// weight table then says which source vertices feed each receiving vertex. That table is used
// again for each morph name, walking the receiving actors and their levels to produce new deltas.
// Level 0 belongs to the single body parts, while higher levels exist only on the root of a
// subdivided-unimesh figure and store deltas in tangent space, so they are blended in object space
// and converted back. When a figure is its own source, the results wait in records until all names
// are done; otherwise they go straight into the receiving channels.
const char* const kSource = "DEngine/DEFigure";
const char* const kSetupReference = "__setup_Reference__";
constexpr float kSearchRadius = 1e11f;  // squared: 1e22, no practical limit
constexpr unsigned long kNearest = 4;
// Being squared, this lets points less than 0.0001 apart count as the same.
constexpr float kExact = 1e-8f;         // squared distance of the same point
constexpr float kOnPlane = 1e-6f;       // distance from a mirror plane that counts as on it
constexpr float kSignificant = 1e-6f;   // smaller delta components are not kept

typedef DETargetParm::SubdivLevelMorphInfo Level;

bool IsBodyPart(DEActor3D* a) { return a && a->IsA(DESceneObject::kBodyPart); }
bool IsTarget(DEParm* p) { return p && p->IsA(DESceneObject::kTargetParm); }
bool IsRootOfFigure(DEActor3D* a) { return a && a->Figure() && a->Figure()->RootActor() == a; }

GEOM* SetupReference(DEActor3D* a) {
  ALTERNATE_ACTOR_GEOM* alt = a ? a->FindAltGeomByInternalName(kSetupReference) : nullptr;
  return alt ? alt->geom : nullptr;
}

// Holds a mesh's mutex for one walk over its vertices.
class MeshLock {
 public:
  // A null mesh is accepted and makes the lock do nothing.
  explicit MeshLock(GEOM* g) : fGeom(g) {
    if (fGeom) fGeom->mutex.Lock();
  }
  ~MeshLock() {
    if (fGeom) fGeom->mutex.Unlock();
  }
  // A copy would unlock the same mutex a second time.
  MeshLock(const MeshLock&) = delete;
  MeshLock& operator=(const MeshLock&) = delete;

 private:
  GEOM* fGeom;
};

// The geometry a world-space tree takes a body part's vertices or polygons
// from: its setup reference when asked for (parts without one are left
// out), else its own.
GEOM* WorldTreeGeom(DEActor3D* a, bool useSetupReference) {
  if (!IsBodyPart(a) || !a->Geom()) return nullptr;
  return useSetupReference ? SetupReference(a) : a->Geom();
}

// Vertices of g that have a world-space position: never more than the
// actor's own mesh holds.
long WorldTreeVertCount(DEActor3D* a, GEOM* g) { return std::min(g->numbVerts, a->Geom()->numbVerts); }

// A tree over the body parts that have a world-tree geometry: `count(actor, g)`
// sizes it, `fill(tree, actor, g, world)` adds the part's entries from its
// freshly computed world-space vertices. Nothing to add is a caller's fault
// and gives no tree.
template <class Pair, class Count, class Fill>
DEKdTree<Pair>* BuildWorldSpaceTree(const DEFigure& figure, bool useSetupReference, Count count, Fill fill) {
  // The tree is sized before anything is added, so count must return at least as many entries as
  // fill will add for the same part.
  unsigned long total = 0;
  for (long a = 0; a < figure.NumActors(); ++a)
    if (GEOM* g = WorldTreeGeom(figure.ActorAt(a), useSetupReference)) total += count(figure.ActorAt(a), g);
  if (total == 0) {
    PB_CallAssert_(kSource, __LINE__);
    return nullptr;
  }
  auto* tree = new DEKdTree<Pair>(total);
  for (long a = 0; a < figure.NumActors(); ++a) {
    DEActor3D* actor = figure.ActorAt(a);
    GEOM* g = WorldTreeGeom(actor, useSetupReference);
    if (!g) continue;
    // The world positions belong to the actor's own mesh even when g is its setup reference. That
    // is why the callers limit their indexes to the own mesh's vertex count.
    actor->ComputeWorldSpaceVerts(false);
    fill(*tree, actor, g, actor->WorldSpaceVerts());
  }
  // Balancing follows the last Add, and the finished tree passes to the caller, who owns it.
  tree->Balance();
  return tree;
}

// The channel named name of the actor in the map, when a morph target.
DETargetParm* MappedTarget(const DEActorParmNameMap& map, DEActor3D* actor, const std::string& name) {
  auto a = map.find(actor);
  if (a == map.end()) return nullptr;
  auto c = a->second.find(name);
  if (c == a->second.end() || !IsTarget(c->second)) return nullptr;
  return static_cast<DETargetParm*>(c->second);
}

// The level's delta of vertex, looked up through the vertex map (built
// first when missing).
const VERTEX* LevelDelta(DETargetParm* t, int vertex, int level) {
  Level* info = t->Level(level, false);
  if (!info) return nullptr;
  // The delta count is tested as well because a level without deltas also has an empty map, which
  // would otherwise be built again on each lookup.
  if (info->map.empty() && info->numDeltas > 0) t->BuildMapFromTargetIndexToVertexIndex(level);
  return t->GetDelta(vertex, level, true);
}

// One component at the threshold is enough to keep a delta: (0, 0.000002, 0) is kept, while
// 0.0000009 on all three axes is dropped.
bool Significant(const VERTEX& d) {
  return std::fabs(d.x) >= kSignificant || std::fabs(d.y) >= kSignificant || std::fabs(d.z) >= kSignificant;
}

// Returns a reference so that callers can flip or clear a component in place. A negative axis
// would select z, so callers must first make sure that there is a mirror axis.
float& Component(VERTEX& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// One receiving body part's new data for a name when mirroring: written into
// its channels only once every name is done, so that all reads see the
// unchanged deltas.
struct MirrorRecord {
  DEActor3D* actor = nullptr;
  DEParm* data = nullptr;  // the channel whose data is mirrored
  // Entry l holds level l. A level is left out only when the levels above it are left out too, so
  // the positions stay true.
  std::vector<Level> levels;
  bool HasDeltas() const {
    for (const Level& l : levels)
      if (l.numDeltas > 0) return true;
    return false;
  }
};

// Per level, per receiving actor, per vertex: the source vertices and their
// shares (no entry: an empty list).
typedef std::map<int, std::map<DEActor3D*, std::vector<std::vector<DEAVIPairWeight>>>> WeightTable;

// The shares of the items found for a receiving vertex i of actor.
void WeightsFor(const BArray<DEActorVertIndexPair>& found, const BArray<float>& d2, bool mirrorMode,
                DEActor3D* partner, long i, std::vector<DEAVIPairWeight>& out) {
  // A vertex found at the same point takes the whole share. Without one, the shares fall with the
  // squared distance and add up to 1. An empty search result leaves the list empty.
  out.clear();
  const long n = found.GetCount();
  if (n <= 0) return;
  long exact = -1;
  for (long k = 0; k < n; ++k) {
    if (!(d2[k] < kExact)) continue;
    if (mirrorMode) {
      // Neighbouring parts can have vertices at the same place along their seam. The mirrored
      // partner's vertex is preferred there, and the first exact match serves only if the partner
      // has none.
      if (found[k].actor == partner) {
        exact = k;
        break;
      }
      if (exact < 0) exact = k;
    } else {
      if (found[k].vertex == i) {
        exact = k;
        break;
      }
      exact = k;  // the last exact match unless one has the same index
    }
  }
  if (exact >= 0) {
    out.push_back(DEAVIPairWeight{found[exact].actor, found[exact].vertex, 1.0f});
    return;
  }
  float farthest = 0.0f;
  for (long k = 0; k < n; ++k) farthest = std::max(farthest, d2[k]);
  float sum = 0.0f;
  for (long k = 0; k < n; ++k) {
    // Squared distances 1, 2 and 4 give about 0.75, 0.5 and 0.00001, which become 0.6, 0.4 and
    // almost nothing once divided by their sum. The small excess over 1 keeps the farthest weight
    // above zero, so a single inexact neighbour still has a sum to divide by and ends up with
    // weight 1.
    const float w = 1.00001f - (farthest > 0.0f ? d2[k] / farthest : 0.0f);
    out.push_back(DEAVIPairWeight{found[k].actor, found[k].vertex, w});
    sum += w;
  }
  if (sum > 0.0f)
    for (DEAVIPairWeight& w : out) w.weight /= sum;
}

// True when the channel is linked to a full-body dial of that name.
bool DrivenByMasterNamed(DEParm* p, const char* name) {
  for (long k = 0; k < p->NumValueOperations(); ++k) {
    DEValueOperation* op = p->ValueOperations()->GetAt(static_cast<int>(k));
    // Only an operation that reads a channel on a root actor counts, and its internal name must
    // equal the given one exactly.
    DEParm* from = op ? op->OtherParm() : nullptr;
    if (from && IsRootOfFigure(from->Actor()) && strcmp(from->GetInternalName(), name) == 0) return true;
  }
  return false;
}

bool DrivenBy(DEParm* p, DEParm* master) {
  for (long k = 0; k < p->NumValueOperations(); ++k) {
    DEValueOperation* op = p->ValueOperations()->GetAt(static_cast<int>(k));
    if (op && op->OtherParm() == master) return true;
  }
  return false;
}

// Cuts arrays that were sized for every vertex down to the deltas kept. With 1000 vertices and 40
// deltas, 3000 floats become 120 and 1000 indexes become 40, while numVerts still records the full
// 1000.
void ShrinkLevel(Level& level, int64_t count, long numVerts) {
  level.deltas.resize(static_cast<size_t>(3 * count));
  level.indexes.resize(static_cast<size_t>(count));
  level.deltas.shrink_to_fit();
  level.indexes.shrink_to_fit();
  level.numDeltas = count;
  level.numVerts = static_cast<int32_t>(numVerts);
}

}  // namespace

// ---------------------------------------------------------------------------
// level geometries

DELevelGeoms CloneAndSubdivideUpToLevel(MEGeom* base, int level) {
  DELevelGeoms out;
  if (!base) return out;
  // The chain starts from a working copy, so the caller's base mesh is not the one handed on and
  // changed later.
  MEGeom* first = DETargetParm::WorkingCopy(base);
  if (!first) return out;
  out.emplace_back(first);
  for (int i = 1; i <= level; ++i) {
    MEGeom* previous = out.back().get();
    MEGeom* next = previous->Clone(true);
    // A failed clone ends the chain early. The result can therefore hold fewer than level + 1
    // meshes, and users must check its size before indexing.
    if (!next) break;
    // Each level is one step from the level before it, so entry i is the base subdivided i times.
    previous->SubdivideOpenSubDiv(next, 1, MEGeom::kSubdivCatmullClark, true, true);
    out.emplace_back(next);
  }
  return out;
}

DELevelGeoms DEReceivingLevelGeoms(DEFigure* figure, int level) {
  if (!figure || figure->SkinType() != kSkinSubdivUnimesh) return DELevelGeoms();
  DEBendable* bendable = figure->GetSubdivBendable();
  // The receiving figure gets a bendable when it has none, whereas BuildKdTreeForMorphCopy takes
  // only one that already exists.
  if (!bendable) bendable = figure->CreateSubdivBendable();
  MEObject* object = bendable ? bendable->BendObject() : nullptr;
  if (!object || !object->Geom()) return DELevelGeoms();
  return CloneAndSubdivideUpToLevel(object->Geom(), std::max(level, 0));
}

// ---------------------------------------------------------------------------
// world-space trees

DEKdTree<DEActorVertIndexPair>* DEFigure::BuildWorldSpaceVertKdTree(bool useSetupReference) {
  return BuildWorldSpaceTree<DEActorVertIndexPair>(
      *this, useSetupReference, [](DEActor3D* actor, GEOM* g) -> unsigned long { return WorldTreeVertCount(actor, g); },
      [](DEKdTree<DEActorVertIndexPair>& tree, DEActor3D* actor, GEOM* g, const VERTEX* world) {
        if (!world) return;
        MeshLock lock(actor->Geom());
        const long n = WorldTreeVertCount(actor, g);
        // The pair keeps the actor and the vertex's index in that actor's mesh, so a hit in the
        // figure-wide tree leads straight back to its delta.
        for (long j = 0; j < n; ++j) tree.Add(world[j], DEActorVertIndexPair{actor, j});
      });
}

DEKdTree<DEActorElemIndexPair>* DEFigure::BuildWorldSpaceElemCenterKdTree(bool useSetupReference) {
  return BuildWorldSpaceTree<DEActorElemIndexPair>(
      *this, useSetupReference,
      [](DEActor3D*, GEOM* g) -> unsigned long { return static_cast<unsigned long>(g->numbElems); },
      [](DEKdTree<DEActorElemIndexPair>& tree, DEActor3D* actor, GEOM* g, const VERTEX* world) {
        // With a setup reference, g may have more vertices than the actor's own mesh, and world
        // positions exist only for the latter.
        const long worldCount = actor->Geom()->numbVerts;
        MeshLock lock(g);
        for (long j = 0; j < g->numbElems; ++j) {
          const ELEMENT* e = g->ElemAt(j);
          VERTEX sum = {0, 0, 0};
          long used = 0;
          for (long c = 0; world && c < e->numbSets; ++c) {
            // A polygon's corners are a run in the sets array that begins at e->start, each entry
            // being a vertex index.
            const long v = g->sets[e->start + c];
            if (v < 0 || v >= worldCount) continue;
            sum.x += world[v].x;
            sum.y += world[v].y;
            sum.z += world[v].z;
            // The centre is the average of the usable corners only: a quad with one corner out of
            // range is averaged over three.
            ++used;
          }
          // A polygon without (usable) corners has no centre; placing it
          // anywhere would make it the nearest polygon to points it never
          // touches, so it is left out. The payload keeps the polygon's own
          // index, so the others stay true.
          if (used == 0) continue;
          sum = VERTEX{sum.x / used, sum.y / used, sum.z / used};
          tree.Add(sum, DEActorElemIndexPair{actor, j});
        }
      });
}

// ---------------------------------------------------------------------------
// source trees and the mirror map

DEMorphCopyTrees DEFigure::BuildKdTreeForMorphCopy(const BArray<DEParm*>& parms, bool useSetupReference,
                                                   DEActorParmNameMap& channelsOut, DELevelGeoms* levelGeoms) {
  // The highest level is the largest level count less one, so a channel with three levels gives 2
  // and leads to three trees. Without any morph target it stays 0 and the level 0 tree is still
  // built.
  int highest = 0;
  for (long i = 0; i < parms.GetCount(); ++i)
    if (IsTarget(parms[i])) highest = std::max(highest, static_cast<DETargetParm*>(parms[i])->NumLevels() - 1);

  DELevelGeoms privateGeoms;
  // A caller that passes levelGeoms keeps the subdivided meshes for later use; otherwise they go
  // when this method returns.
  DELevelGeoms& geoms = levelGeoms ? *levelGeoms : privateGeoms;
  if (SkinType() == kSkinSubdivUnimesh) {
    DEBendable* bendable = GetSubdivBendable();
    MEObject* object = bendable ? bendable->BendObject() : nullptr;
    if (object && object->Geom()) geoms = CloneAndSubdivideUpToLevel(object->Geom(), highest);
  }

  // Enters the actor's listed morph channels, their data loaded.
  auto enterChannels = [&](DEActor3D* actor) {
    for (long k = 0; k < actor->NumParms(); ++k) {
      DEParm* p = actor->Parms().GetAt(static_cast<int>(k));
      if (!IsTarget(p)) continue;
      // Data is loaded for each morph channel of the actor, but only the listed ones enter the
      // map.
      DELoadMorphDataIfMissing(static_cast<DETargetParm*>(p));
      bool listed = false;
      for (long i = 0; i < parms.GetCount() && !listed; ++i) listed = parms[i] == p;
      // The first channel of a name stays in the map, so entering the root again for each higher
      // level changes nothing.
      if (listed) channelsOut[actor].emplace(p->GetInternalName(), p);
    }
  };

  DEMorphCopyTrees trees;
  for (int level = 0; level <= highest; ++level) {
    if (level == 0) {
      unsigned long total = 0;
      for (long a = 0; a < NumActors(); ++a) {
        DEActor3D* actor = ActorAt(a);
        if (!IsBodyPart(actor) || !actor->Geom()) continue;
        // A part without a setup reference falls back to its own mesh here, while the world-space
        // trees leave it out. The filling loop below must make the same choice, or the total would
        // not fit the entries.
        GEOM* g = useSetupReference && SetupReference(actor) ? SetupReference(actor) : actor->Geom();
        total += static_cast<unsigned long>(g->numbVerts);
      }
      auto tree = std::make_unique<DEKdTree<DEActorVertIndexPair>>(total);
      for (long a = 0; a < NumActors(); ++a) {
        DEActor3D* actor = ActorAt(a);
        if (!IsBodyPart(actor) || !actor->Geom()) continue;
        GEOM* g = useSetupReference && SetupReference(actor) ? SetupReference(actor) : actor->Geom();
        enterChannels(actor);
        MeshLock lock(g);
        // These are the mesh's own coordinates rather than world positions, and the receiving
        // vertices are looked up in the same form.
        for (long j = 0; j < g->numbVerts; ++j) tree->Add(g->verts[j], DEActorVertIndexPair{actor, j});
      }
      tree->Balance();
      trees.push_back(std::move(tree));
      continue;
    }
    // A level without geometry still gets an empty tree, so that the position in the result equals
    // the level.
    MEGeom* g = static_cast<size_t>(level) < geoms.size() ? geoms[static_cast<size_t>(level)].get() : nullptr;
    const long count = g ? g->NumVerts(false) : 0;
    auto tree = std::make_unique<DEKdTree<DEActorVertIndexPair>>(static_cast<unsigned long>(count));
    DEActor3D* root = RootActor();
    if (root) enterChannels(root);
    if (g && count > 0) {
      MeshLock lock(g->mGeom);
      // Above level 0 there are no separate parts: each vertex is tagged with the root and its
      // index in the combined mesh.
      for (long j = 0; j < count; ++j) tree->Add(g->Verts()[j], DEActorVertIndexPair{root, j});
    }
    tree->Balance();
    trees.push_back(std::move(tree));
  }
  return trees;
}

void DEFigure::BuildCopyMorphsBodyPartMap(const DEMorphCreationModeData::E_MirrorType& mirror, BMapPtrToPtr& mapOut) {
  mapOut.RemoveAll();
  const int axis = DEMorphCreationModeData::MirrorAxis(mirror);
  // Parts are compared by the middle of their bounding boxes, so mesh order and vertex count play
  // no part in the pairing.
  auto centre = [](DEActor3D* a) {
    float lo[3], hi[3], c[3];
    GEOM_Stats(a->Geom(), &lo[0], &lo[1], &lo[2], &hi[0], &hi[1], &hi[2], &c[0], &c[1], &c[2]);
    return VERTEX{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  };
  DEKdTree<DEActor3D*> tree(static_cast<unsigned long>(NumActors()));
  for (long a = 0; a < NumActors(); ++a)
    if (IsBodyPart(ActorAt(a)) && ActorAt(a)->Geom()) tree.Add(centre(ActorAt(a)), ActorAt(a));
  tree.Balance();
  for (long a = 0; a < NumActors(); ++a) {
    DEActor3D* actor = ActorAt(a);
    if (!IsBodyPart(actor) || !actor->Geom()) continue;
    VERTEX c = centre(actor);
    // With x as the axis, a part centred at (3, 1, 0) looks for one near (-3, 1, 0), and a part
    // centred on the plane finds itself. Without an axis the centre is looked up unchanged.
    if (axis >= 0) Component(c, axis) = -Component(c, axis);
    BArray<DEActor3D*> found(1, 4);
    BArray<float> d2(1, 4);
    // The limit is a squared distance, about 0.003 in length. A part with no counterpart that
    // close gets no entry in the map.
    if (tree.Lookup(c, 1, kSearchRadius, found, &d2, nullptr) && d2[0] < 1e-5f) mapOut[actor] = found[0];
  }
  // The combined mesh covers both sides of the figure, so its root is its own partner whatever the
  // box centres say.
  if (SkinType() == kSkinSubdivUnimesh && RootActor()) mapOut[RootActor()] = RootActor();
}

// ---------------------------------------------------------------------------
// receiving channels

DETargetParm* FindOrCreateTargetParm(DEActor3D* actor, const char* internalName, const char* name, bool postDeformers,
                                     DETargetParm** created, bool findOnly) {
  if (created) *created = nullptr;
  if (!actor || !internalName || !name) return nullptr;
  if (DEParm* p = actor->FindParmByInternalName(internalName)) {
    if (IsTarget(p)) return static_cast<DETargetParm*>(p);
    PB_CallAssert_(kSource, __LINE__);
  }
  // With findOnly set, a missing channel gives null and the actor is left as it was.
  if (findOnly) return nullptr;
  auto* t = dynamic_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, actor->Scene(), nullptr));
  if (!t) return nullptr;
  t->ITargetParm(name, 1, 42, actor, 0, nullptr);
  t->SetInternalName(internalName);
  t->SetTrackingScale(0.02f);
  t->SetInitTrackingScale(0.02f);
  actor->AddParm(t, postDeformers);
  const long n = actor->Geom() ? actor->Geom()->numbVerts : 0;
  Level* level = t->Level(0, true);
  if (level) {
    // Delta data may be shared between channels, so it is separated before being overwritten.
    if (level->HasDeltas()) t->Unshare();
    level->deltas.assign(static_cast<size_t>(3 * n), 0.0f);
    level->indexes.assign(static_cast<size_t>(n), 0);
    // The arrays have room for each vertex, but the count of zero is what marks the new channel as
    // empty.
    level->numDeltas = 0;
    level->numVerts = static_cast<int32_t>(n);
  }
  // This is set only for a new channel, which lets callers tell it from one that was found and
  // undo or report just their own additions.
  if (created) *created = t;
  return t;
}

void AttachNewParmToMaster_CreateValueOp(DEFigure* figure, const BMapPtrToPtr&, DEValueOperation* pattern,
                                         DEParm* newParm, DEParm* master, BArray<DEValueOperation*>* opsOut) {
  if (!figure || !newParm || !master) return;
  DEValueOperation* op = nullptr;
  if (pattern && pattern->IsA(static_cast<DESceneObject::ID>(175))) {
    op = pattern->Clone();  // keeps the key curve
  } else if (pattern) {
    // Other kinds are made anew with the pattern's id and take over only its strength. Without a
    // pattern, the operation below gets full strength.
    op = DENewValueOperation(pattern->ObjectID(), figure->Scene(), nullptr);
    if (op) op->SetStrength(pattern->Strength());
  } else {
    op = DENewValueOperation(174, figure->Scene(), nullptr);
    if (op) op->SetStrength(1.0f);
  }
  if (!op) return;
  DEActor3D* root = figure->RootActor();
  op->SetOtherParmByName(figure->GetInternalName(), root ? root->GetInternalName() : "", master->GetInternalName());
  // The pattern may read a dial of the source figure, so the new operation is directed to the
  // counterpart given as master.
  op->SetOtherParm(master);
  // A channel already reading that dial refuses the repeat, which is then
  // nobody's: it goes, and is not handed back as made.
  if (!newParm->AddValueOperation(op, false)) {
    delete op;
    return;
  }
  if (opsOut) opsOut->Append(op);
}

void AttachNewParmToMaster(DEFigure* figure, const BMapPtrToPtr& masters, DEParm* sourceParm, DEParm* newParm,
                           BArray<DEValueOperation*>* opsOut) {
  if (!figure || !sourceParm || !newParm) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  void* master = nullptr;
  for (long k = 0; k < sourceParm->NumValueOperations(); ++k) {
    DEValueOperation* op = sourceParm->ValueOperations()->GetAt(static_cast<int>(k));
    // Only operations whose dial has a counterpart in masters are carried over; links to other
    // dials are not. A channel that reads several mapped dials gets one operation for each.
    if (op && op->OtherParm() && masters.Lookup(op->OtherParm(), master) && master)
      AttachNewParmToMaster_CreateValueOp(figure, masters, op, newParm, static_cast<DEParm*>(master), opsOut);
  }
  // A link held outside the operations is carried over as an operation too. There is no pattern
  // for it, so it gets the default kind.
  if (sourceParm->LinkedParm() && masters.Lookup(sourceParm->LinkedParm(), master) && master)
    AttachNewParmToMaster_CreateValueOp(figure, masters, nullptr, newParm, static_cast<DEParm*>(master), opsOut);
}

// ---------------------------------------------------------------------------
// copying and mirroring

int64_t DEFigure::CopyMorphsFrom(DEFigure* source, const BArray<DEParm*>& parms, bool useSetupReference,
                                 const DEMorphCreationModeData::E_MirrorType& mirror, BArray<DEParm*>* newParmsOut,
                                 BArray<DEValueOperation*>* newValueOpsOut, bool skipExisting, bool noCreate) {
  // Both result arrays are emptied before any early return, so a caller never reads entries left
  // from an earlier call.
  if (newParmsOut) newParmsOut->Resize(0, false);
  if (newValueOpsOut) newValueOpsOut->Resize(0, false);
  if (!source) return 0;
  if (useSetupReference && source != this) {
    // Setup references belong to mirroring within one figure.
    PB_CallAssert_(kSource, __LINE__);
    source = this;
  }
  // This also holds after the source was redirected above. It decides whether results are
  // collected in records or written directly into the channels.
  const bool mirrorMode = source == this;
  const int32_t m = mirror;
  const bool validMirror = m >= -1 && m <= 7;
  const int axis = DEMorphCreationModeData::MirrorAxis(m);
  const bool fromPositive = DEMorphCreationModeData::MirrorFromPositive(m);
  DEActor3D* root = RootActor();
  const bool unimesh = SkinType() == kSkinSubdivUnimesh;

  // Step 1: source trees, the receiving level geometries, the mirror map.
  DEActorParmNameMap channels;
  DELevelGeoms sourceLevels;
  DEMorphCopyTrees trees = source->BuildKdTreeForMorphCopy(parms, useSetupReference, channels, &sourceLevels);
  const int highest = static_cast<int>(trees.size()) - 1;
  DELevelGeoms ownLevels;
  // Mirroring reads and writes the same figure, so the level meshes built along with the trees
  // serve both ends. Copying needs the receiving figure's own.
  DELevelGeoms& receiving = mirrorMode ? sourceLevels : ownLevels;
  if (!mirrorMode) ownLevels = DEReceivingLevelGeoms(this, highest);
  auto receivingLevel = [&](int level) -> MEGeom* {
    return level >= 0 && static_cast<size_t>(level) < receiving.size() ? receiving[static_cast<size_t>(level)].get()
                                                                      : nullptr;
  };
  BMapPtrToPtr partners;
  BuildCopyMorphsBodyPartMap(mirror, partners);
  auto partnerOf = [&](DEActor3D* a) -> DEActor3D* {
    void* p = nullptr;
    return partners.Lookup(a, p) ? static_cast<DEActor3D*>(p) : nullptr;
  };

  // Step 2: the weight table.
  WeightTable weights;
  for (long a = 0; a < NumActors() && !trees.empty(); ++a) {
    DEActor3D* actor = ActorAt(a);
    if (!IsBodyPart(actor) || (!actor->Geom() && !unimesh)) continue;
    for (int level = 0; level < static_cast<int>(trees.size()); ++level) {
      // Only the root has vertices above level 0, so other actors stop after their base mesh.
      if (level > 0 && actor != root) break;
      GEOM* g = nullptr;
      if (level == 0) {
        g = actor->Geom();
      } else if (MEGeom* lg = receivingLevel(level)) {
        g = lg->mGeom;
      } else {
        PB_CallAssert_(kSource, __LINE__);
      }
      if (!g || !g->verts) continue;
      std::vector<std::vector<DEAVIPairWeight>>& table = weights[level][actor];
      // Each vertex starts with an empty list, which later means that nothing feeds it and its
      // delta stays zero.
      table.assign(static_cast<size_t>(g->numbVerts), {});
      DEActor3D* partner = partnerOf(actor);
      MeshLock lock(g);
      for (long i = 0; i < g->numbVerts; ++i) {
        VERTEX p = g->verts[i];
        // The point is mirrored before the search: with x as the axis, a vertex at x = -2 looks
        // for its sources around x = 2.
        if (axis >= 0) Component(p, axis) = -Component(p, axis);
        BArray<DEActorVertIndexPair> found(kNearest, 4);
        BArray<float> d2(kNearest, 4);
        if (!trees[static_cast<size_t>(level)]->Lookup(p, kNearest, kSearchRadius, found, &d2, nullptr)) continue;
        WeightsFor(found, d2, mirrorMode, partner, i, table[static_cast<size_t>(i)]);
      }
    }
  }

  // Step 3: the full-body dials and their counterparts here.
  std::vector<DEParm*> created;
  BMapPtrToPtr masters;
  if (root && parms.GetCount() > 0)
    for (long i = 0; i < parms.GetCount(); ++i) {
      DEParm* p = parms[i];
      if (!p || !IsRootOfFigure(p->Actor())) continue;
      if (mirrorMode) {
        // Mirroring stays within one figure, so a dial is its own counterpart, and channels made
        // later are attached to the same dial.
        masters[p] = p;
        continue;
      }
      DETargetParm* made = nullptr;
      DETargetParm* counterpart = FindOrCreateTargetParm(root, p->GetInternalName(), p->GetName(), false, &made, noCreate);
      if (made) created.push_back(made);
      // With noCreate, a dial missing here gets no entry, and the channels that follow it in the
      // source are then not linked to it.
      if (counterpart) masters[p] = counterpart;
    }

  // Step 4: each name in turn.
  std::vector<MirrorRecord> records;
  std::set<std::string> processed;
  std::vector<DEActor3D*> order;
  for (long a = 0; a < NumActors(); ++a)
    if (ActorAt(a) && !IsRootOfFigure(ActorAt(a))) order.push_back(ActorAt(a));
  // The root goes last because, when mirroring, its level 1 is subdivided from a mesh that already
  // carries the other parts' level 0 results for the same name.
  if (root) order.push_back(root);

  for (long li = 0; li < parms.GetCount(); ++li) {
    DEParm* listedParm = parms[li];
    if (!IsTarget(listedParm)) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    auto* listed = static_cast<DETargetParm*>(listedParm);
    const std::string name = listed->GetInternalName();
    // Several body parts can list channels of the same name. The first one covers all the actors,
    // so the rest are passed over.
    if (processed.count(name)) continue;
    const bool fullBody = IsRootOfFigure(listed->Actor()) || DrivenByMasterNamed(listed, name.c_str());
    const size_t firstRecordOfName = records.size();

    for (DEActor3D* actor : order) {
      if (!IsBodyPart(actor) || (!actor->Geom() && !unimesh)) continue;
      const bool isRoot = IsRootOfFigure(actor);
      DETargetParm* drive = nullptr;
      DETargetParm* made = nullptr;
      MirrorRecord* record = nullptr;
      long opsBefore = 0;
      if (mirrorMode) {
        records.push_back(MirrorRecord());
        // This pointer into the vector stays good only until the next push_back, which comes with
        // the next actor. Nothing in between may add a record.
        record = &records.back();
        record->actor = actor;
        DETargetParm* partnerData = MappedTarget(channels, partnerOf(actor), name);
        // This channel supplies the names and settings if a new channel has to be made when the
        // records are written. Without a partner's channel, the listed one serves.
        record->data = partnerData ? static_cast<DEParm*>(partnerData) : listed;
        drive = listed;
      } else {
        drive = FindOrCreateTargetParm(actor, name.c_str(), listed->GetName(), listed->IsPostDeformers(), &made, noCreate);
        // With skipExisting, a channel that was already there keeps its data, and only those made
        // in this call are filled.
        if (drive && !made && skipExisting) continue;
        if (made) {
          created.push_back(made);
          DEParm* pattern = listed;
          // A full-body dial does not show how a part's channel follows it. A listed channel of
          // the same name that reads the dial does, so its operation becomes the pattern.
          if (IsRootOfFigure(listed->Actor()))
            for (long k = 0; k < parms.GetCount(); ++k) {
              DEParm* other = parms[k];
              if (other && other != listed && name == other->GetInternalName() && DrivenBy(other, listed)) {
                pattern = other;
                break;
              }
            }
          // Remembers how many operations were reported before this channel, so that the list can
          // be cut back if the channel is removed again.
          opsBefore = newValueOpsOut ? newValueOpsOut->GetCount() : 0;
          AttachNewParmToMaster(this, masters, pattern, made, newValueOpsOut);
        }
        if (!drive) continue;
        drive->GrowSubdivLevelsAsNeeded(listed->NumLevels());
        for (int l = 0; l < listed->NumLevels() && l < drive->NumLevels(); ++l)
          drive->Levels()[static_cast<size_t>(l)].kind = listed->Levels()[static_cast<size_t>(l)].kind;
        // Separating shared data must come before the clearing, or other channels that share it
        // would lose their deltas as well.
        drive->Unshare();
        drive->ClearDeltas();
        drive->ClearIndexes();
      }
      if (isRoot) {
        drive->SetForceOne(true);
        actor->SetChanged(true);
      }

      // The level loop.
      const bool rootUnimesh = unimesh && actor == root;
      std::unique_ptr<MEGeom> working;  // G_L of a subdivided-unimesh root
      std::unique_ptr<MEGeom> sourceLevel;
      int64_t stored = 0;
      const int levels = drive->NumLevels();
      for (int level = 0; level < levels; ++level) {
        MEGeom* g = nullptr;
        MEGeom* s = nullptr;
        if (rootUnimesh) {
          if (level == 0) {
            // The mesh is changed while the levels are built up, so it must be a copy. The
            // receiving level itself stays undeformed for the side test and for the names that
            // follow.
            working.reset(receivingLevel(0) ? DETargetParm::WorkingCopy(receivingLevel(0)) : nullptr);
          } else if (working) {
            if (m == -1 && receivingLevel(level) && static_cast<size_t>(level) < sourceLevels.size()) {
              // The source's level, prepared once for its tangent frames.
              sourceLevel.reset(sourceLevels[static_cast<size_t>(level)]->Clone(true));
              if (sourceLevel) sourceLevel->ComputeAndSavePreMunge();
              // For a plain copy, source indexes refer to the source's mesh, so their tangent
              // frames come from there. In the other cases s stays null and the receiving mesh
              // supplies them.
              s = sourceLevel.get();
            }
            std::unique_ptr<MEGeom> next(working->Clone(true));
            if (next) {
              // The next level grows out of the working mesh with whatever deltas were added to it
              // below, so its tangent frames follow that shape and not the bare base.
              working->SubdivideOpenSubDiv(next.get(), 1, MEGeom::kSubdivCatmullClark, true, true);
              next->ComputeAndSavePreMunge();
            }
            working = std::move(next);
          }
          g = working.get();
        } else if (level == 0) {
          MEObject* object = actor->MeObject();
          g = object ? object->Geom() : nullptr;
          if (!g) break;  // nothing to receive deltas on
        } else {
          break;
        }
        if (!g || !g->mGeom || !g->Verts()) {
          PB_CallAssert_(kSource, __LINE__);
          if (rootUnimesh) working.reset();  // the levels above have no base
          continue;
        }
        const long n = g->NumVerts(false);
        Level fresh;
        Level* out = nullptr;
        if (mirrorMode) {
          record->levels.push_back(Level());
          out = &record->levels.back();
          out->kind = 1;
        } else {
          out = drive->Level(level, false);
        }
        if (!out) continue;
        // The arrays are sized as if each vertex moved and are filled from the front. ShrinkLevel
        // cuts them to the real count afterwards.
        out->deltas.assign(static_cast<size_t>(3 * n), 0.0f);
        out->indexes.assign(static_cast<size_t>(n), 0);
        int64_t count = 0;
        std::vector<VERTEX> objectDeltas;  // for the next level's base
        if (!validMirror) PB_CallAssert_(kSource, __LINE__);
        // The side of the plane is judged on the undeformed mesh, since the working mesh of a root
        // may already have moved vertices across it.
        MEGeom* positions = rootUnimesh ? receivingLevel(level) : g;
        const long positionCount = positions ? positions->NumVerts(false) : 0;
        const std::vector<std::vector<DEAVIPairWeight>>* table = nullptr;
        {
          auto byLevel = weights.find(level);
          if (byLevel != weights.end()) {
            auto byActor = byLevel->second.find(actor);
            if (byActor != byLevel->second.end()) table = &byActor->second;
          }
        }
        DETargetParm* own = MappedTarget(channels, actor, name);
        MeshLock lock(g->mGeom);
        for (long i = 0; i < n; ++i) {
          const VERTEX p = i < positionCount ? positions->Verts()[i] : VERTEX{0, 0, 0};
          VERTEX delta = {0, 0, 0};
          bool onPlane = false;
          bool ownSide = !validMirror;
          if (validMirror && axis >= 0) {
            const float c = (axis == 0) ? p.x : (axis == 1) ? p.y : p.z;
            onPlane = std::fabs(c) <= kOnPlane;
            // With x as the axis and the positive side as source, a vertex at x = 3 keeps its own
            // delta and one at x = -3 receives. One at x = 0.0000005 counts as on the plane and
            // keeps its own too. Without an axis, each vertex receives.
            ownSide = onPlane || (fromPositive ? c > kOnPlane : c < -kOnPlane);
          }
          if (ownSide) {
            if (own)
              if (const VERTEX* d = LevelDelta(own, static_cast<int>(i), level)) {
                delta = *d;
                if (level > 0) g->BasisTransformDeltaFromTangentSpace(static_cast<int>(i), 1, 1, 1, delta);
              }
            // A vertex on the plane may slide along it but not leave it, or the two halves would
            // part or overlap at the seam.
            if (onPlane) Component(delta, axis) = 0.0f;
            if (!validMirror) delta.x = 0.0f;
          } else if (table && static_cast<size_t>(i) < table->size()) {
            for (const DEAVIPairWeight& w : (*table)[static_cast<size_t>(i)]) {
              MEGeom* frames = s ? s : g;
              // The weights were found in the source's mesh. An index beyond the mesh that
              // supplies the frames cannot be converted, so that share is dropped.
              if (level > 0 && w.vertex >= frames->NumVerts(false)) {
                PB_CallAssert_(kSource, __LINE__);
                continue;
              }
              DETargetParm* from = MappedTarget(channels, w.actor, name);
              const VERTEX* d = from ? LevelDelta(from, static_cast<int>(w.vertex), level) : nullptr;
              if (!d) continue;
              // The conversion works in place, so it is done on a copy and the stored source delta
              // stays intact for other vertices.
              VERTEX part = *d;
              if (level > 0) frames->BasisTransformDeltaFromTangentSpace(static_cast<int>(w.vertex), 1, 1, 1, part);
              // The sum is taken in object space because tangent frames differ from vertex to
              // vertex. Weights 0.6 and 0.4 on y moves of 1 and 2 give 1.4. A source without a
              // delta adds nothing, which lowers the result.
              delta.x += w.weight * part.x;
              delta.y += w.weight * part.y;
              delta.z += w.weight * part.z;
            }
            // The blend is in the source side's direction and has to be flipped: with x as the
            // axis, (0.5, 1, 0) becomes (-0.5, 1, 0).
            if (axis >= 0) Component(delta, axis) = -Component(delta, axis);
          }
          if (!Significant(delta)) continue;
          if (rootUnimesh) {
            if (objectDeltas.empty()) objectDeltas.assign(static_cast<size_t>(n), VERTEX{0, 0, 0});
            // This is kept before the conversion to tangent space, since the vertices of the
            // working mesh are moved in object space.
            objectDeltas[static_cast<size_t>(i)] = delta;
          }
          if (level > 0) g->BasisTransformDeltaToTangentSpace(static_cast<int>(i), 1, 1, 1, delta);
          // The slot is the running count and the value is the vertex, so the arrays stay packed:
          // if vertices 7 and 12 are the first to move, they take slots 0 and 1.
          out->indexes[static_cast<size_t>(count)] = i;
          *out->Delta(count) = delta;
          ++count;
        }
        stored += count;
        if (!mirrorMode) drive->Unshare();
        ShrinkLevel(*out, count, n);
        if (mirrorMode) out->BuildMapFromTargetIndexToVertexIndex();
        else drive->BuildMapFromTargetIndexToVertexIndex(level);

        // A subdivided-unimesh root carries the shape on to the next level.
        if (rootUnimesh && level == 0 && mirrorMode) {
          DEBendable* bendable = GetSubdivBendable();
          BBitArray done(static_cast<int>(n));
          // Starts at this name's first record and stops before the last, which is the root's own.
          // Records of earlier names must not shape this mesh.
          for (size_t r = firstRecordOfName; r + 1 < records.size() && bendable; ++r) {
            MirrorRecord& other = records[r];
            if (other.actor == actor || other.levels.empty()) continue;
            const long offset = bendable->ActorOffset(other.actor);
            if (offset < 0) continue;  // not part of the combined mesh
            const Level& l0 = other.levels[0];
            for (int64_t k = 0; k < l0.numDeltas; ++k) {
              // A part's index becomes one in the combined mesh by adding the part's offset:
              // vertex 12 of a part at offset 500 is vertex 512.
              const long v = static_cast<long>(l0.indexes[static_cast<size_t>(k)]) + offset;
              if (v < 0 || v >= n || done.GetBit(static_cast<int>(v))) continue;
              // Marks the vertex so that a second record leading to the same combined vertex does
              // not move it twice.
              done.SetBit(static_cast<int>(v));
              VERTEX& vert = g->Verts()[v];
              vert.x += l0.Delta(k)->x;
              vert.y += l0.Delta(k)->y;
              vert.z += l0.Delta(k)->z;
            }
          }
        } else if (rootUnimesh && level > 0 && level + 1 < levels && !objectDeltas.empty()) {
          // This is needed only when another level follows, which is why the last level is left
          // unmoved.
          for (long i = 0; i < n; ++i) {
            VERTEX& vert = g->Verts()[i];
            vert.x += objectDeltas[static_cast<size_t>(i)].x;
            vert.y += objectDeltas[static_cast<size_t>(i)].y;
            vert.z += objectDeltas[static_cast<size_t>(i)].z;
          }
          g->UpdateCreaseVerts();
          // The normals are brought up to date after the move, before the next pass subdivides
          // from this mesh.
          g->ComputeAllNormals();
        }
      }
      working.reset();

      // A channel that existed before is kept even when it ends up empty, and so is a full-body
      // dial on the root, since other channels may read it.
      if (!mirrorMode && stored == 0 && (!fullBody || !IsRootOfFigure(drive->Actor())) && made) {
        // Nothing moved here: the channel made for this part goes again.
        created.erase(std::remove(created.begin(), created.end(), static_cast<DEParm*>(made)), created.end());
        // Its operations go with it: none is reported that no longer exists.
        if (newValueOpsOut) newValueOpsOut->Resize(opsBefore, true);
        actor->DeleteParm(made, true);
        continue;
      }
      if (isRoot) {
        // The setting made before the level loop lasts only while the root's deltas are worked
        // out.
        drive->SetForceOne(false);
        actor->SetChanged(true);
        if (made) DEActor3D::MergeParmHierarchyFromSrc(made, listed);
      }
    }
    processed.insert(name);
  }

  // Step 5: the receiving level geometries go.
  ownLevels.clear();

  // Step 6: mirrored data replaces the channels' data.
  for (MirrorRecord& record : records) {
    // An empty record neither creates a channel nor overwrites one.
    if (!record.HasDeltas()) continue;
    DETargetParm* made = nullptr;
    DETargetParm* t = FindOrCreateTargetParm(record.actor, record.data->GetInternalName(), record.data->GetName(),
                                             record.data->IsPostDeformers(), &made, noCreate);
    if (made) {
      made->GrowSubdivLevelsAsNeeded(static_cast<int>(record.levels.size()));
      created.push_back(made);
    }
    if (!t) continue;
    // The channel may share its data with others, which must not receive the mirrored deltas.
    t->Unshare();
    // Either side can have fewer levels, so only those present in both are written.
    const int levels = std::min(static_cast<int>(record.levels.size()), t->NumLevels());
    for (int l = 0; l < levels; ++l) {
      Level& to = t->Levels()[static_cast<size_t>(l)];
      const Level& from = record.levels[static_cast<size_t>(l)];
      to.deltas = from.deltas;
      to.indexes = from.indexes;
      to.numDeltas = from.numDeltas;
      to.numVerts = from.numVerts;
    }
    if (t->BinaryMorphKind() != 0) t->SetBinaryMorphKind(2);
    if (made) AttachNewParmToMaster(this, masters, record.data, made, newValueOpsOut);
    // The maps were not copied with the deltas. They are rebuilt from the new indexes, as lookups
    // by vertex go through them.
    for (int l = 0; l < levels; ++l) t->BuildMapFromTargetIndexToVertexIndex(l);
    // The change is announced last, once the deltas and the maps of all written levels agree.
    t->DeltasChanged();
  }

  // Step 7.
  if (newParmsOut)
    for (DEParm* p : created) newParmsOut->Append(p);
  return 0;
}
