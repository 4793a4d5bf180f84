// Weld goals: the neighbouring actors whose vertices at the same place as
// this actor's are welded to them, each with its map from this actor's
// vertices to the goal's, built with a kd-tree of the goal's vertices.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "BKdTree.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "GEOM.h"
#include "MEGeom.h"
#include "MEObject.h"
#include "PB_Assert.h"

namespace {

const char kSource[] = "DEActorWeldGoals.cpp";
const std::map<long, long> sWeldGoalsEmptyMap;

// The edges of a draw-engine mesh by the vertices they meet, gathered once
// for a whole map build (and only when some vertex pair needs them): a walk
// over all the edges for every coincident pair made a seam of many
// vertices cost their count times the mesh's edges.
class VertexEdges {
 public:
  explicit VertexEdges(MEObject* object) : fObject(object) {}

  // Marks the edges of the mesh that meet the vertex (edge flag 0x8) and
  // answers whether one of them is open.
  bool Mark(long vertex) {
    MEEdgeList* list = List();
    if (!list) return false;
    bool open = false;
    if (fScan) {
      for (long e = 0; e < list->NumEdges(); ++e) {
        MEEdge* edge = list->Edge(e);
        if (static_cast<long>(edge->mV1) != vertex && static_cast<long>(edge->mV2) != vertex) continue;
        edge->mFlags |= 0x8;
        if (edge->IsOpenEdge()) open = true;
      }
      return open;
    }
    if (vertex < 0 || vertex + 1 >= static_cast<long>(fStart.size())) return false;
    for (size_t k = fStart[static_cast<size_t>(vertex)]; k < fStart[static_cast<size_t>(vertex) + 1]; ++k) {
      MEEdge* edge = list->Edge(fEdges[k]);
      edge->mFlags |= 0x8;
      if (edge->IsOpenEdge()) open = true;
    }
    return open;
  }

 private:
  MEEdgeList* List() {
    if (fBuilt) return fList;
    fBuilt = true;
    MEGeom* g = fObject ? fObject->Geom() : nullptr;
    if (!g) return nullptr;
    fList = &g->mEdgeList;
    const long n = fList->NumEdges();
    long top = -1;
    for (long e = 0; e < n; ++e) {
      const MEEdge* edge = fList->Edge(e);
      top = std::max(top, static_cast<long>(std::max(edge->mV1, edge->mV2)));
    }
    // Vertex numbers far beyond what the edges and the list's vertices
    // account for are walked edge by edge rather than given a table.
    if (top > 2 * n + static_cast<long>(fList->mVertFirstLink.fCount)) {
      fScan = true;
      return fList;
    }
    fStart.assign(static_cast<size_t>(top + 2), 0);
    // Counted, then filled: each edge once under each of its vertices (once
    // when both ends are one vertex), in edge order.
    for (long e = 0; e < n; ++e) {
      const MEEdge* edge = fList->Edge(e);
      ++fStart[edge->mV1 + 1];
      if (edge->mV2 != edge->mV1) ++fStart[edge->mV2 + 1];
    }
    for (size_t v = 1; v < fStart.size(); ++v) fStart[v] += fStart[v - 1];
    fEdges.resize(fStart.back());
    std::vector<size_t> next(fStart.begin(), fStart.end() - 1);
    for (long e = 0; e < n; ++e) {
      const MEEdge* edge = fList->Edge(e);
      fEdges[next[edge->mV1]++] = e;
      if (edge->mV2 != edge->mV1) fEdges[next[edge->mV2]++] = e;
    }
    return fList;
  }

  MEObject* fObject;
  bool fBuilt = false;
  bool fScan = false;
  MEEdgeList* fList = nullptr;
  std::vector<size_t> fStart;  // per vertex, where its edges begin in fEdges
  std::vector<long> fEdges;
};

}  // namespace

int DEActor3D::AddWeldGoalActor(DEActor3D* goal) {
  if (!goal || strcmp(goal->GetInternalName(), "UNIVERSE") == 0) return -1;
  const int at = WeldGoalActorIndex(goal);
  if (at >= 0) return at;
  if (NumWeldGoalActors() >= kMaxWeldGoals) return -1;
  fWeldGoals.emplace_back(goal, std::map<long, long>());
  goal->AddAttachment(this);
  return static_cast<int>(NumWeldGoalActors()) - 1;
}

int DEActor3D::RemoveWeldGoalActor(DEActor3D* goal) {
  const int at = WeldGoalActorIndex(goal);
  if (at < 0) return -1;
  fWeldGoals.erase(fWeldGoals.begin() + at);
  DeleteAttachment(goal);
  return at;
}

int DEActor3D::WeldGoalActorIndex(DEActor3D* goal) const {
  for (size_t i = 0; i < fWeldGoals.size(); ++i)
    if (fWeldGoals[i].first == goal) return static_cast<int>(i);
  return -1;
}

long DEActor3D::NumWeldGoalsForActor(DEActor3D* goal) const { return NumWeldGoalsForActor(static_cast<long>(WeldGoalActorIndex(goal))); }

int DEActor3D::WeldGoal(DEActor3D* goal, const int& vertex) const {
  const int at = WeldGoalActorIndex(goal);
  return at < 0 ? -1 : static_cast<int>(WeldGoal(static_cast<long>(at), static_cast<long>(vertex)));
}

const std::map<long, long>& DEActor3D::WeldGoalsForActor(DEActor3D* goal) const {
  const int at = WeldGoalActorIndex(goal);
  return at < 0 ? sWeldGoalsEmptyMap : fWeldGoals[static_cast<size_t>(at)].second;
}

void DEActor3D::BuildWeldGoalsForActor(const int& index, const float& threshold) {
  if (index < 0 || index >= NumWeldGoalActors()) return;
  DEActor3D* goal = fWeldGoals[static_cast<size_t>(index)].first;
  std::map<long, long>& map = fWeldGoals[static_cast<size_t>(index)].second;
  map.clear();
  if (!goal || !fGeom || fGeom->numbVerts < 1 || !goal->fGeom || goal->fGeom->numbVerts < 1) return;
  GEOM* g = goal->fGeom;
  BKdTree<int> tree;
  tree.maxCount = static_cast<unsigned long>(g->numbVerts);
  tree.items = static_cast<Item<int>*>(calloc(tree.maxCount + 1, sizeof(Item<int>)));
  if (!tree.items) return;
  for (long j = 0; j < g->numbVerts; ++j) tree.Store(g->verts[j], static_cast<int>(j));
  tree.Balance();
  const bool legacy = fFigure && (fFigure->FigureFlags() & DEFigure::kLegacyWelding);
  VertexEdges mine(fMeObject), theirs(goal->fMeObject);
  for (long v = 0; v < fGeom->numbVerts; ++v) {
    const VERTEX& p = fGeom->verts[v];
    BArray<int> found;
    // The search squares its radius itself: handing it the squared
    // tolerance would weld only vertices within the tolerance's square, so a
    // seam off by rounding (well inside the tolerance) stayed open.
    if (!tree.Lookup(p, 5, threshold, found, nullptr, nullptr)) continue;
    for (long c = 0; c < found.GetCount(); ++c) {
      const long j = found[c];
      const VERTEX& q = g->verts[j];
      if (!(std::abs(q.x - p.x) < threshold && std::abs(q.y - p.y) < threshold && std::abs(q.z - p.z) < threshold))
        continue;
      const bool mineOpen = mine.Mark(v);
      const bool theirsOpen = theirs.Mark(j);
      if ((mineOpen && theirsOpen) || legacy) {
        map[v] = j;
        break;
      }
    }
  }
  free(tree.items);
}

// ---------------------------------------------------------------------------
// weld-goal upkeep

const float weldGoalEps = 0.00001f;

int AddWeldGoalActor(DEActor3D* actor, DEActor3D* goal) {
  if (!actor || !goal) return -1;
  return actor->AddWeldGoalActor(goal);
}

void SetActorWeldGoalsEps(DEActor3D* actor, DEActor3D* goal, const float& tolerance) {
  const int at = AddWeldGoalActor(actor, goal);
  if (at >= 0) actor->BuildWeldGoalsForActor(at, tolerance);
}

void SetActorWeldGoals(DEActor3D* actor, DEActor3D* goal) { SetActorWeldGoalsEps(actor, goal, weldGoalEps); }

void UpdateActorWeldGoals(DEActor3D* actor) { UpdateActorWeldGoalsEps(actor, weldGoalEps); }

void SetDocWeldGoals(DEScene*) {}

void SetDocWeldGoalsEps(DEScene*, float) {}

void UpdateActorWeldGoalsEps(DEActor3D* actor, float tolerance) {
  if (!actor) return;
  for (long i = 0; i < actor->NumWeldGoalActors(); ++i) {
    DEActor3D* goal = actor->WeldGoalActor(i);
    if (!goal) continue;
    if (goal->Figure() != actor->Figure()) {
      // A goal in another figure keeps its map; the figure's rebuild is
      // what resolves such goals to its own parts.
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    const int at = actor->AddWeldGoalActor(goal);
    if (at >= 0) actor->BuildWeldGoalsForActor(at, tolerance);
  }
}

void UpdateActorWeldGoalsAll(DEActor3D* actor) {
  if (!actor) return;
  UpdateActorWeldGoals(actor);
  // A copy, so the walk does not rely on the list staying as it is.
  const std::vector<DEActor3D*> attached = actor->Attachments();
  for (DEActor3D* a : attached)
    if (a) UpdateActorWeldGoals(a);
}
