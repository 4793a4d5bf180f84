// The fitting run: start, reset, the phased step and the goal vectors it
// moves the garment by. Positions are computed in world space from caches
// filled at set moments and written back into the source prop's own space.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DEActor3D.h"
#include "DEFittingSimulation.h"
#include "BStringUtils.h"
#include "DEScene.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Primitives.h"
#include "MAT.h"
#include "MATH.h"
#include "PB_Assert.h"

// One value shared by all simulations: InitSimulation overwrites it with 1 / iterations at each
// start, and phase 3 of StepSimulation multiplies its fixed goals by it.
float DEFittingSimulation::sDetailConvergeScale = 1.0f;

namespace {

// Fraction of a goal vector applied per step in phases 1 and 2, before the user weights. Small
// steps matter in phase 2, where the goals are measured again after each move.
constexpr float kStepSize = 0.05f;
constexpr float kChoreoPush = 0.02f;
// Number of target vertices asked for per source vertex, both to blend a normal and to fit the
// local plane in CalcTightenGoalVectors.
constexpr unsigned long kNeighbours = 20;
// Large enough that for ordinary scenes the neighbour count limits a lookup, not the distance.
constexpr float kSearchRadius = 1e11f;
// Margins within this distance of zero count as no margin.
constexpr float kPokeThroughThreshold = 1e-6f;

// A weight that is not a number counts as set.
bool NotZero(float w) { return !(w == 0.0f); }

// Uses assign, not resize, so entries left from the previous step are cleared as well. The goal
// builders depend on this: a vertex they skip keeps a zero vector and does not move.
void ResizeZeroed(std::vector<VERTEX>& v, size_t n) { v.assign(n, VERTEX{0.0f, 0.0f, 0.0f}); }

// Used for the target prop as well as the source. A missing prop, geometry or vertex array and a
// negative count all give 0, so callers can loop on the result without further checks.
long SourceVertCount(DEActor3D* prop) {
  GEOM* g = prop ? prop->Geom() : nullptr;
  return g && g->verts ? std::max(0L, g->numbVerts) : 0;
}

// Recomputes the prop's world-space vertices and copies them; false when the
// prop has no geometry or world-space record.
bool CopyWorldVerts(DEActor3D* prop, std::vector<VERTEX>& out) {
  // Cleared before the checks, so a failed copy leaves an empty vector and not the positions of an
  // earlier shape.
  out.clear();
  if (!prop || SourceVertCount(prop) <= 0) return false;
  prop->SetFlag(DEActor3D::kFlagWorldVertsStale, true);
  VERTEX* w = prop->WorldSpaceVerts();
  if (!w) return false;
  out.assign(w, w + prop->Geom()->numbVerts);
  return true;
}

// The item array comes from calloc and the tree object from new, which is why DeleteKdTree pairs
// free with delete. If the array cannot be allocated, maxCount stays 0 so the tree does not claim
// room it lacks.
template <class T>
BKdTree<T>* NewKdTree(long capacity) {
  auto* tree = new BKdTree<T>();
  tree->items = static_cast<Item<T>*>(std::calloc(static_cast<size_t>(capacity) + 1, sizeof(Item<T>)));
  tree->maxCount = tree->items ? static_cast<unsigned long>(capacity) : 0;
  return tree;
}

// Takes the pointer by reference and nulls it, so the build functions can call it first each time,
// whether or not a tree exists.
template <class T>
void DeleteKdTree(BKdTree<T>*& tree) {
  if (!tree) return;
  std::free(tree->items);
  delete tree;
  tree = nullptr;
}

template <class T>
void StoreChecked(BKdTree<T>* tree, const VERTEX& p, const T& payload) {
  if (!tree->Store(p, payload)) PB_ASSERT(false);
}

// The normalised inverse-square-distance average of found normals; (0,0,0)
// when nothing usable was found. A found point at distance 0 gives its own
// normal alone (the average would divide by zero).
VERTEX WeightedNormal(const BArray<VERTEX>& normals, const BArray<float>& d2) {
  // The two arrays are filled side by side by one lookup; the shorter length guards the paired
  // indexing.
  const long n = std::min(normals.GetCount(), d2.GetCount());
  for (long j = 0; j < n; ++j)
    if (d2[j] == 0.0f) return normals[j];
  // Each normal is divided by its squared distance, so near vertices dominate: at squared
  // distances 1 and 4 the first counts four times as much. Dividing by sd afterwards changes only
  // the length, which the final normalisation removes again.
  float sx = 0, sy = 0, sz = 0, sd = 0;
  for (long j = 0; j < n; ++j) {
    sx += static_cast<float>(static_cast<double>(normals[j].x) / d2[j]);
    sy += static_cast<float>(static_cast<double>(normals[j].y) / d2[j]);
    sz += static_cast<float>(static_cast<double>(normals[j].z) / d2[j]);
    sd += d2[j];
  }
  if (n == 0 || sd == 0.0f) return VERTEX{0, 0, 0};
  VERTEX v{sx / sd, sy / sd, sz / sd};
  const float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
  // Opposing normals can cancel to length 0. The negated comparison also catches a length that is
  // not a number, so neither case reaches the inverse square root.
  if (!(len2 > 0.0f) || !std::isfinite(len2)) return VERTEX{0, 0, 0};
  const float inv = MATH_FastSqrtInv(len2);
  return VERTEX{v.x * inv, v.y * inv, v.z * inv};
}

// Vertices joined to each vertex by a polygon edge, sorted and unique.
std::vector<std::vector<long>> NeighbourVerts(const GEOM* g) {
  std::vector<std::vector<long>> out(static_cast<size_t>(std::max(0L, g->numbVerts)));
  // Records the edge in both directions. Indices outside the vertex range and edges from a vertex
  // to itself are dropped, so users of the lists can index by them unchecked.
  auto join = [&](long a, long b) {
    if (a < 0 || b < 0 || a >= g->numbVerts || b >= g->numbVerts || a == b) return;
    out[static_cast<size_t>(a)].push_back(b);
    out[static_cast<size_t>(b)].push_back(a);
  };
  for (long e = 0; g->elems && g->sets && e < g->numbElems; ++e) {
    const ELEMENT* el = g->ElemAt(e);
    const long n = el->numbSets;
    // An element with fewer than two corners has no edge, and one whose corner range leaves the
    // sets array must not be read.
    if (n < 2 || el->start < 0 || el->start + n > g->numbSets) continue;
    const long* c = g->sets + el->start;
    // A two-corner element is a single edge; the loop below would walk it there and back.
    if (n == 2) {
      join(c[0], c[1]);
      continue;
    }
    // The modulo closes the outline: corners 4, 7, 9 give the edges 4-7, 7-9 and 9-4.
    for (long k = 0; k < n; ++k) join(c[k], c[(k + 1) % n]);
  }
  for (auto& l : out) {
    // An edge shared by two polygons has been pushed twice by now. Without removing duplicates,
    // that neighbour would count double in the smoothing average and in the feature weights.
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
  }
  return out;
}

// Weight i of a map; fallback without a map or an entry for i.
float MapValue(DEWeightMap* map, long i, float fallback) {
  // The fallback decides what a missing map means: the tighten, smoothing and feature steps pass 1
  // (full effect), while choreography and detail pass 0 (no effect).
  if (!map || i < 0 || i >= map->NumValues()) return fallback;
  return map->Values()[i];
}

// Weights that are not 0 (a weight that is not a number counts).
long CountNotZero(DEWeightMap* map) {
  long c = 0;
  for (long i = 0; map && i < map->NumValues(); ++i) c += NotZero(map->Values()[i]) ? 1 : 0;
  return c;
}

// Finds or creates the named map on the prop and sizes it to the prop's
// vertex count; an empty name is first made from pattern.
DEWeightMap* AllocateNamedMap(DEActor3D* prop, BString& name, const char* pattern, const BString& owner,
                              float fill) {
  if (!prop) return nullptr;
  // The generated name is written back into the caller's member, so later calls find the same map.
  // The short unique id keeps maps of equally named owners apart; a name too long for the buffer
  // is cut.
  if (name.IsEmpty()) {
    char buf[512];
    std::snprintf(buf, sizeof(buf), pattern, owner.c_str(), BMakeShortUUID().c_str());
    name = buf;
  }
  DEWeightMap* map = prop->GetWeightMapByName(name.c_str());
  if (!map) map = prop->AddWeightMap(name.c_str());
  if (!map) return nullptr;
  const long n = SourceVertCount(prop);
  // A map that already fits the vertex count is returned with its weights as they are. It is
  // allocated again, with the fill value, only when the counts differ, for example for a new map
  // or after the mesh was replaced.
  if (map->NumValues() != n) map->Allocate(n, fill);
  return map;
}

}  // namespace

// Gives null for an empty name or without a source prop; CountNotZero and MapValue both accept
// that null.
DEWeightMap* DEFittingSimulation::MapByName(const BString& name) const {
  return fSourceProp && !name.IsEmpty() ? fSourceProp->GetWeightMapByName(name.c_str()) : nullptr;
}

DEWeightMap* DEFittingSimulation::AllocateTightenWeightMap() {
  DEWeightMap* map = AllocateNamedMap(fSourceProp, fTightenMapName, "_%s_tighten_%s_", fName, 1.0f);
  HoldMap(fTightenMapName);
  return map;
}

DEWeightMap* DEFittingSimulation::AllocateSmoothingWeightMap() {
  DEWeightMap* map = AllocateNamedMap(fSourceProp, fSmoothMapName, "_%s_smoothing_%s_", fName, 1.0f);
  HoldMap(fSmoothMapName);
  return map;
}

DEWeightMap* DEFittingSimulation::AllocateFeatureWeightMap() {
  // Must be read before the allocation, which would make the answer true in either case. Weights
  // are generated only for a map created here, so weights already in an existing map are not
  // overwritten by this call.
  const bool existed = MapByName(fFeatureMapName) != nullptr;
  DEWeightMap* map = AllocateNamedMap(fSourceProp, fFeatureMapName, "_%s_feature_%s_", fName, 0.0f);
  HoldMap(fFeatureMapName);
  if (map && !existed) AutoGenFeatureWeightMap();
  return map;
}

DEWeightMap* DEFittingSimulation::AllocateDetailWeightMap() {
  DEWeightMap* map = AllocateNamedMap(fSourceProp, fDetailMapName, "_%s_detail_%s_", fName, 0.0f);
  HoldMap(fDetailMapName);
  return map;
}

void DEFittingSimulation::SetupWeightMaps() {
  AllocateTightenWeightMap();
  AllocateSmoothingWeightMap();
  AllocateFeatureWeightMap();
  AllocateDetailWeightMap();
}

// Called from CalcChoreoGoalVectors in each phase 1 step, so the map may be created or resized in
// the middle of a run. fMapReferenced makes sure repeated calls add only one reference.
DEWeightMap* DEFittingChoreoSet::AllocateWeightMap() {
  if (!fSimulation) return nullptr;
  DEWeightMap* map = AllocateNamedMap(fSimulation->fSourceProp, fWeightMapName, "_%s_%s_", fName, 0.0f);
  if (map && !fMapReferenced) {
    fSimulation->fSourceProp->WeightMapAddRef(fWeightMapName.c_str());
    fMapReferenced = true;
    fReferencedMap = map;
  }
  return map;
}

// Solves m * x = b by Cramer's rule, in double to limit cancellation. Example: a diagonal of 2, 4,
// 5 with b = (2, 8, 10) has determinant 40 and column determinants 40, 80, 80, so x = (1, 2, 2).
// On false the outputs are left untouched.
bool Linear3x3Solver(float (&m)[3][3], float b1, float b2, float b3, float& x1, float& x2, float& x3) {
  auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  };
  const double det = det3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
  // Only an exact 0 or a non-finite determinant is refused here; a nearly singular matrix passes
  // unless its quotients overflow, which the check after the divisions catches.
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double d1 = det3(b1, m[0][1], m[0][2], b2, m[1][1], m[1][2], b3, m[2][1], m[2][2]);
  const double d2 = det3(m[0][0], b1, m[0][2], m[1][0], b2, m[1][2], m[2][0], b3, m[2][2]);
  const double d3 = det3(m[0][0], m[0][1], b1, m[1][0], m[1][1], b2, m[2][0], m[2][1], b3);
  const double r1 = d1 / det, r2 = d2 / det, r3 = d3 / det;
  if (!std::isfinite(r1) || !std::isfinite(r2) || !std::isfinite(r3)) return false;
  x1 = static_cast<float>(r1);
  x2 = static_cast<float>(r2);
  x3 = static_cast<float>(r3);
  return true;
}

void DEFittingSimulation::FreeKdTrees() {
  DeleteKdTree(fSourceKdTree);
  DeleteKdTree(fTargetKdTree);
}

// With redrawFromThread the redraw goes through the scene's call for other threads; otherwise the
// scene's handler is notified. Without a current scene nothing is sent.
void DEFittingSimulation::SendSceneNotice(bool redrawFromThread) {
  DEScene* scene = DEScene::msCurrentScene;
  if (!scene) return;
  if (redrawFromThread)
    scene->ForceRedrawAllFromThread();
  else
    scene->NotifyHandler(1072, nullptr);
}

// Lazy access: copies the vertices only when no matching cache exists. A change of positions with
// the same vertex count is not noticed here, so code that needs the present shape calls
// CalcSourceWSVerts first.
VERTEX* DEFittingSimulation::SourceWSVerts() {
  // A cache taken from a geometry of another vertex count (the prop's mesh
  // was replaced since) is not this geometry's: the goals index it by the
  // current count.
  if (fHaveSourceWSVerts && static_cast<long>(fSourceWSVerts.size()) != SourceVertCount(fSourceProp))
    fHaveSourceWSVerts = false;
  if (!fHaveSourceWSVerts) fHaveSourceWSVerts = CopyWorldVerts(fSourceProp, fSourceWSVerts);
  return fHaveSourceWSVerts && !fSourceWSVerts.empty() ? fSourceWSVerts.data() : nullptr;
}

// Recomputes unconditionally, unlike SourceWSVerts. On failure the flag turns false and the cache
// is empty.
void DEFittingSimulation::CalcSourceWSVerts() { fHaveSourceWSVerts = CopyWorldVerts(fSourceProp, fSourceWSVerts); }

void DEFittingSimulation::CalcTargetWSVerts() { fHaveTargetWSVerts = CopyWorldVerts(fTargetProp, fTargetWSVerts); }

// Leaves the vector empty when the prop has no usable normals. Readers therefore compare its size
// with the vertex count and go without normals, instead of reading a partial array.
void DEFittingSimulation::CalcSourceWSNormals() {
  fSourceWSNormals.clear();
  const long n = SourceVertCount(fSourceProp);
  EDGELIST* list = fSourceProp ? fSourceProp->DList() : nullptr;
  if (n <= 0 || !list || !list->vnormals || static_cast<long>(list->numbVerts) < n) return;
  fSourceWSNormals.assign(list->vnormals, list->vnormals + n);
}

// The payload is the vertex index, which BuildDetailBasisVectorsAndFindCoords needs to tell
// vertices inside a region from those outside. It reads the cache as it stands, so
// CalcSourceWSVerts has to run before it.
void DEFittingSimulation::BuildSourceKdTree() {
  DeleteKdTree(fSourceKdTree);
  const long n = SourceVertCount(fSourceProp);
  if (n <= 0) return;
  fSourceKdTree = NewKdTree<int>(n);
  if (fHaveSourceWSVerts)
    for (long i = 0; i < n && i < static_cast<long>(fSourceWSVerts.size()); ++i)
      StoreChecked(fSourceKdTree, fSourceWSVerts[static_cast<size_t>(i)], static_cast<int>(i));
  fSourceKdTree->Balance();
}

void DEFittingSimulation::BuildTargetKdTree(bool excludeGroup) {
  DeleteKdTree(fTargetKdTree);
  // Vertex groups carry no member lists in this build, so a named goal group
  // excludes nothing (as when the name matches no group).
  (void)excludeGroup;
  const long n = SourceVertCount(fTargetProp);
  if (n <= 0) return;
  fTargetKdTree = NewKdTree<VERTEX>(n);
  // The payload here is the vertex normal, so a lookup returns normals ready for WeightedNormal.
  // Without usable normals zeros are stored; positions can still be found, and the blended normal
  // becomes (0,0,0).
  if (fHaveTargetWSVerts) {
    EDGELIST* list = fTargetProp->DList();
    const bool haveNormals = list && list->vnormals && static_cast<long>(list->numbVerts) >= n;
    for (long i = 0; i < n && i < static_cast<long>(fTargetWSVerts.size()); ++i)
      StoreChecked(fTargetKdTree, fTargetWSVerts[static_cast<size_t>(i)],
                   haveNormals ? list->vnormals[i] : VERTEX{0, 0, 0});
  }
  fTargetKdTree->Balance();
}

// Prepares the directions for choreography sets of type kTargetNormals, so it must run before
// CalcChoreoGoalVectors. A source vertex whose lookup finds nothing keeps a zero normal and gets
// no push from such a set.
void DEFittingSimulation::CalcTargetWSNormalsPerSourceVert() {
  BuildTargetKdTree(false);
  const long n = SourceVertCount(fSourceProp);
  ResizeZeroed(fTargetNormalPerSource, static_cast<size_t>(n));
  VERTEX* p = SourceWSVerts();
  if (!p || !fTargetKdTree) return;
  BArray<VERTEX> normals;
  BArray<float> d2;
  for (long i = 0; i < n; ++i) {
    // The result arrays are emptied for each vertex so that nothing from the previous lookup
    // enters the blend.
    normals.Resize(0, false);
    d2.Resize(0, false);
    if (fTargetKdTree->Lookup(p[i], kNeighbours, kSearchRadius, normals, &d2, nullptr))
      fTargetNormalPerSource[static_cast<size_t>(i)] = WeightedNormal(normals, d2);
  }
}

// Sums the push of all choreography sets per vertex, so sets acting on the same vertex add up or
// cancel. The result is a goal vector only; StepSimulation scales it by the step size and the
// prefit weight.
void DEFittingSimulation::CalcChoreoGoalVectors() {
  const size_t n = static_cast<size_t>(SourceVertCount(fSourceProp));
  ResizeZeroed(fChoreoGoals, n);
  for (long s = 0; s < fChoreoSets.GetCount(); ++s) {
    const DEFittingChoreoSet* set = fChoreoSets[s];
    if (!set) continue;
    DEWeightMap* map = const_cast<DEFittingChoreoSet*>(set)->AllocateWeightMap();
    const float k = set->fReverse ? -kChoreoPush : kChoreoPush;
    // Example: magnitude 2 with fReverse set gives 2 * -0.02 = -0.04; at a vertex of weight 0.5
    // the push is -0.02 times the direction. Normals and fDirVector are used at the length they
    // have.
    const float scale = set->fDirMagnitude * k;
    for (size_t i = 0; i < n; ++i) {
      VERTEX d{0, 0, 0};
      if (set->fType == DEFittingChoreoSet::kSourceNormals) {
        if (i < fSourceWSNormals.size()) d = fSourceWSNormals[i];
      } else if (set->fType == DEFittingChoreoSet::kTargetNormals) {
        if (i < fTargetNormalPerSource.size()) d = fTargetNormalPerSource[i];
      } else if (set->fType == DEFittingChoreoSet::kDirection) {
        d = VERTEX{set->fDirVector[0], set->fDirVector[1], set->fDirVector[2]};
      }
      const float w = MapValue(map, static_cast<long>(i), 0.0f) * scale;
      fChoreoGoals[i].x += w * d.x;
      fChoreoGoals[i].y += w * d.y;
      fChoreoGoals[i].z += w * d.z;
    }
  }
}

// The goal leads from each vertex to the mean of its edge neighbours. Example: a vertex at x = 0
// with neighbours at x = 1 and x = 3 gets sum 4, f = 0.5 and so a goal of +2 in x. A vertex
// without neighbours keeps a zero goal.
void DEFittingSimulation::CalcSmoothingGoalVectors() {
  const long n = SourceVertCount(fSourceProp);
  ResizeZeroed(fSmoothGoals, static_cast<size_t>(n));
  VERTEX* p = SourceWSVerts();
  if (n <= 0 || !p) return;
  const auto neighbours = NeighbourVerts(fSourceProp->Geom());
  for (long i = 0; i < n; ++i) {
    const auto& list = neighbours[static_cast<size_t>(i)];
    if (list.empty()) continue;
    VERTEX sum{0, 0, 0};
    for (long q : list) sum.x += p[q].x, sum.y += p[q].y, sum.z += p[q].z;
    const float f = static_cast<float>(1.0 / static_cast<double>(list.size()));
    fSmoothGoals[static_cast<size_t>(i)] = VERTEX{sum.x * f - p[i].x, sum.y * f - p[i].y, sum.z * f - p[i].z};
  }
}

// Pulls each source vertex towards a plane fitted to the nearest target vertices. The target tree
// must be built beforehand. A vertex for which any stage fails keeps a zero goal, so only the
// other goals move it.
void DEFittingSimulation::CalcTightenGoalVectors() {
  const long n = SourceVertCount(fSourceProp);
  ResizeZeroed(fTightenGoals, static_cast<size_t>(n));
  ResizeZeroed(fTargetNormalPerSource, static_cast<size_t>(n));
  VERTEX* p = SourceWSVerts();
  if (!p || !fTargetKdTree) return;
  const bool useMargin = fPokethroughMargin > kPokeThroughThreshold || fPokethroughMargin < -kPokeThroughThreshold;
  BArray<VERTEX> normals, positions;
  BArray<float> d2;
  for (long i = 0; i < n; ++i) {
    normals.Resize(0, false);
    d2.Resize(0, false);
    positions.Resize(0, false);
    if (!fTargetKdTree->Lookup(p[i], kNeighbours, kSearchRadius, normals, &d2, &positions)) continue;
    VECT4D plane;
    if (!GEOM_BestFitPlane(&positions[0], static_cast<int>(positions.GetCount()), &plane)) continue;
    const VERTEX P{plane.a, plane.b, plane.c};
    // Picks the smallest distance by search, without relying on the order in which the lookup
    // returns its results.
    long f = 0;
    for (long j = 1; j < d2.GetCount(); ++j)
      if (d2[j] < d2[f]) f = j;
    const float g = d2[f];
    const VERTEX N = WeightedNormal(normals, d2);
    fTargetNormalPerSource[static_cast<size_t>(i)] = N;
    const VERTEX& t = positions[f];
    // The fitted plane gives only the direction; the plane used is shifted to pass through the
    // nearest target vertex t. The line from p[i] along its normal P then meets it at h, the foot
    // of the perpendicular.
    const VECT4D local{P.x, P.y, P.z, -(P.x * t.x + P.y * t.y + P.z * t.z)};
    const VERTEX p1{p[i].x + P.x, p[i].y + P.y, p[i].z + P.z};
    VERTEX h;
    if (!MATH_IntersectPlaneLine(&local, &p[i], &p1, &h)) continue;
    const float dx = p[i].x - h.x, dy = p[i].y - h.y, dz = p[i].z - h.z;
    // The foot is accepted only if it is strictly nearer than the nearest target vertex. Example:
    // t at the origin, P = (0,0,1) and the vertex at (3,0,4) give g = 25 and a foot (3,0,0) at
    // squared distance 16, so the goal is (0,0,-4). A distance that is not a number is refused
    // too.
    if (!(dx * dx + dy * dy + dz * dz < g)) continue;
    // Applied after the distance test, so the margin cannot change which feet are accepted. In the
    // example above a margin of 0.5 with N = (0,0,1) lifts the foot to z = 0.5 and the goal
    // becomes (0,0,-3.5). A negative margin moves it the other way.
    if (useMargin) h.x += fPokethroughMargin * N.x, h.y += fPokethroughMargin * N.y, h.z += fPokethroughMargin * N.z;
    fTightenGoals[static_cast<size_t>(i)] = VERTEX{h.x - p[i].x, h.y - p[i].y, h.z - p[i].z};
  }
}


// The one way back from world space to the prop's own vertices during a step. The input needs at
// least one entry per vertex, otherwise nothing is written. The cache fSourceWSVerts is not
// refreshed here; callers that need the moved shape call CalcSourceWSVerts afterwards.
void DEFittingSimulation::WriteBackSourceVerts(const std::vector<VERTEX>& world) {
  GEOM* g = fSourceProp ? fSourceProp->Geom() : nullptr;
  if (!g || !g->verts || g->numbVerts <= 0 || world.size() < static_cast<size_t>(g->numbVerts)) return;
  float m[4][4], inv[4][4];
  const bool bent = (fSourceProp->HasSmoothScaleChannels()) && fSourceProp->DoBends();
  std::memcpy(m, bent ? fSourceProp->fWorldMat : fSourceProp->fVertexWorldMat, sizeof(m));
  if (MAT_Inverse(4, m, inv) != 0) return;  // a singular placement cannot be undone
  // The lock covers only the write into the shared vertex array; the matrix work is done before it
  // is taken.
  g->mutex.Lock();
  MAT_VertTransform(world.data(), g->verts, g->numbVerts, inv);
  g->mutex.Unlock();
  // The prop's own world-space record no longer matches the vertices just written.
  fSourceProp->SetFlag(DEActor3D::kFlagWorldVertsStale, true);
}

// The starting shape is restored before InitSimulation fills the caches, so the run and its detail
// frames begin from that shape and not from the result of an earlier run. No vertex is moved by
// the fit here; that is left to StepSimulation.
void DEFittingSimulation::StartSimulation(bool redrawFromThread) {
  if (!DEScene::msCurrentScene || !fSourceProp) return;
  ClearSimulation(redrawFromThread);
  InitSimulation();
  fRunning = true;
}

// Puts the vertices saved in fStartSourceVerts back. The counts must match, since the copy would
// otherwise run past an array or restore only part of the mesh. fRunning is not changed.
void DEFittingSimulation::ClearSimulation(bool redrawFromThread) {
  GEOM* g = fSourceProp ? fSourceProp->Geom() : nullptr;
  // Without starting vertices (the prop had none when it was set) the
  // geometry is left as it is.
  if (g && g->verts && !fStartSourceVerts.empty() && static_cast<long>(fStartSourceVerts.size()) == g->numbVerts) {
    g->mutex.Lock();
    std::memcpy(g->verts, fStartSourceVerts.data(), sizeof(VERTEX) * fStartSourceVerts.size());
    g->mutex.Unlock();
    // Both marks the prop's world-space vertices as stale and refreshes the cache, so later
    // readers see the restored shape.
    CalcSourceWSVerts();
  }
  SendSceneNotice(redrawFromThread);
}

// The order matters: world positions and normals come first, then the detail sets are cut out of
// the detail map, then the source tree is built, and only then the detail frames, which use all of
// these.
void DEFittingSimulation::InitSimulation() {
  // Files refuse iterations below 1; a value set otherwise still never
  // divides by zero.
  const int32_t iterations = std::max<int32_t>(1, fIterations);
  // Equal to fIterations means "phase finished", so the first StepSimulation call chooses a phase
  // instead of moving vertices.
  fIterationCounter = fIterations;
  fPhase = 0;
  sDetailConvergeScale = static_cast<float>(1.0 / static_cast<double>(iterations));
  CalcSourceWSVerts();
  CalcSourceWSNormals();
  CalcTargetWSVerts();
  SubdivideDetailWeightMap();
  BuildSourceKdTree();
  BuildDetailBasisVectorsAndFindCoords();
  // Counted once per start. StepSimulation uses these totals to decide whether phase 2 has work,
  // so weights painted later in the run do not open that phase. A missing map counts as 0.
  fTightenCount = CountNotZero(MapByName(fTightenMapName));
  fSmoothCount = CountNotZero(MapByName(fSmoothMapName));
  fFeatureCount = CountNotZero(MapByName(fFeatureMapName));
}

// Runs one slice of the fit per call: either a change of phase or one iteration. Example: with 10
// iterations and work in all three phases it takes 34 calls: 3 calls to enter the phases, 30
// iterations and a last call that clears fRunning.
void DEFittingSimulation::StepSimulation(bool redrawFromThread) {
  if (!fRunning) return;
  const int32_t N = fIterations;
  if (fIterationCounter == N) {
    bool work = false;
    switch (fPhase) {
      case 0:
        fPhase = 1;
        work = fPrefitOn && NotZero(fPrefitWeight) && fChoreoSets.GetCount() > 0;
        break;
      case 1:
        fPhase = 2;
        work = (fTightenOn || fSmoothOn || fSoftFeatureOn) &&
               ((NotZero(fTightenWeight) && fTightenCount != 0) || (NotZero(fSmoothWeight) && fSmoothCount != 0) ||
                (NotZero(fSoftFeatureWeight) && fFeatureCount != 0));
        if (work) {
          CalcSourceWSVerts();
          CalcSourceWSNormals();
          // Records the garment's local shape as it is on entering phase 2, before tightening and
          // smoothing distort it. CalcFeatureGoalVectors measures against these records in each
          // iteration of the phase.
          BuildFeatureBasisVectorsAndFindCoords();
        }
        break;
      case 2:
        fPhase = 3;
        work = fRigidFeatureOn && NotZero(fRigidFeatureWeight) && !fDetailSets.empty();
        if (work) {
          CalcSourceWSVerts();
          CalcSourceWSNormals();
          // Computed once on entry and kept fixed through phase 3, which is what lets each
          // iteration apply an equal share of it.
          CalcDetailGoalVectors();
        }
        break;
      default:
        fRunning = false;
        return;
    }
    // A phase without work leaves the counter at N, so the next call goes straight on to the
    // following phase.
    fIterationCounter = work ? 0 : N;
    return;
  }

  const size_t n = static_cast<size_t>(SourceVertCount(fSourceProp));
  // The goal vectors may be shorter than the present vertex count; an entry beyond the end reads
  // as a zero vector.
  auto at = [](const std::vector<VERTEX>& v, size_t i) { return i < v.size() ? v[i] : VERTEX{0, 0, 0}; };
  std::vector<VERTEX> out(n);
  if (fPhase == 1) {
    CalcTargetWSNormalsPerSourceVert();
    CalcChoreoGoalVectors();
    if (n && fHaveSourceWSVerts) {
      const float s = kStepSize * fPrefitWeight;
      for (size_t i = 0; i < n; ++i) {
        const VERTEX p = at(fSourceWSVerts, i), c = at(fChoreoGoals, i);
        out[i] = VERTEX{p.x + s * c.x, p.y + s * c.y, p.z + s * c.z};
      }
      WriteBackSourceVerts(out);
    }
  } else if (fPhase == 2) {
    // Phase 2 measures everything anew in each iteration, because the previous one moved the
    // garment. Both trees and caches must be current before the tighten and smoothing goals are
    // computed, and both goals start from the same positions.
    CalcSourceWSVerts();
    CalcSourceWSNormals();
    BuildSourceKdTree();
    BuildTargetKdTree(true);
    CalcTightenGoalVectors();
    CalcSmoothingGoalVectors();
    if (n && fHaveSourceWSVerts) {
      DEWeightMap* tMap = MapByName(fTightenMapName);
      DEWeightMap* sMap = MapByName(fSmoothMapName);
      for (size_t i = 0; i < n; ++i) {
        const long li = static_cast<long>(i);
        // The global weight multiplies the painted weight per vertex. Switching a goal off gives
        // factor 0, which leaves the other goal unaffected.
        const float T = fTightenOn ? static_cast<float>(double(fTightenWeight) * MapValue(tMap, li, 1.0f)) : 0.0f;
        const float S = fSmoothOn ? static_cast<float>(double(fSmoothWeight) * MapValue(sMap, li, 1.0f)) : 0.0f;
        const VERTEX p = at(fSourceWSVerts, i), t = at(fTightenGoals, i), m = at(fSmoothGoals, i);
        out[i] = VERTEX{p.x + kStepSize * (T * t.x + S * m.x), p.y + kStepSize * (T * t.y + S * m.y),
                        p.z + kStepSize * (T * t.z + S * m.z)};
      }
      WriteBackSourceVerts(out);
    }
    SendSceneNotice(redrawFromThread);
    // The feature goals correct the shape that tightening and smoothing have just produced, so
    // positions and normals are read again before they are computed.
    CalcSourceWSVerts();
    CalcSourceWSNormals();
    CalcFeatureGoalVectors();
    if (n && fHaveSourceWSVerts) {
      DEWeightMap* fMap = MapByName(fFeatureMapName);
      // The shape correction grows through the phase: with 20 iterations k is 0 in the first and
      // 19 * 0.5 / 20 = 0.475 in the last. The garment can thus close on the target early and
      // regains its local shape later.
      const float k = static_cast<float>(fIterationCounter) * 0.5f / static_cast<float>(std::max(1, N));
      for (size_t i = 0; i < n; ++i) {
        const long li = static_cast<long>(i);
        const float F = fSoftFeatureOn ? static_cast<float>(double(fSoftFeatureWeight) * MapValue(fMap, li, 1.0f)) : 0.0f;
        const VERTEX p = at(fSourceWSVerts, i), f = at(fFeatureGoals, i);
        out[i] = VERTEX{p.x + k * F * f.x, p.y + k * F * f.y, p.z + k * F * f.z};
      }
      WriteBackSourceVerts(out);
    }
  } else if (fPhase == 3) {
    CalcSourceWSVerts();
    CalcSourceWSNormals();
    if (n && fHaveSourceWSVerts) {
      // Example: 20 iterations give a scale of 0.05, so with weight 1 the 20 steps together add
      // the whole fixed goal once.
      const float w = fRigidFeatureWeight * sDetailConvergeScale;
      for (size_t i = 0; i < n; ++i) {
        const VERTEX p = at(fSourceWSVerts, i), d = at(fDetailGoals, i);
        out[i] = VERTEX{p.x + w * d.x, p.y + w * d.y, p.z + w * d.z};
      }
      WriteBackSourceVerts(out);
    }
  }
  SendSceneNotice(redrawFromThread);
  // Advanced last, because the phase 2 ramp reads the counter of the current iteration.
  ++fIterationCounter;
}

// ---- Feature bases: local frames that keep the garment's shape ----

void DEFittingDetailSet::InitBasisData() {
  fCoordVerts.clear();
  fCoords.clear();
  fNeighbors.clear();
  fCentroid = VERTEX{0, 0, 0};
  fFurthest = -1;
}

// Keeps fCoordVerts and fCoords in step: entry i of one belongs to entry i of the other. A vertex
// already present has its coordinates replaced, so it appears once.
void DEFittingDetailSet::SetCoords(int v, const VERTEX& c) {
  for (size_t i = 0; i < fCoordVerts.size(); ++i)
    if (fCoordVerts[i] == v) {
      fCoords[i] = c;
      return;
    }
  fCoordVerts.push_back(v);
  fCoords.push_back(c);
}

bool DEFittingDetailSet::HasCoords(int v) const {
  return std::find(fCoordVerts.begin(), fCoordVerts.end(), v) != fCoordVerts.end();
}

// An unknown vertex gives (0,0,0), which is also a valid coordinate; HasCoords tells the two
// apart.
VERTEX DEFittingDetailSet::Coords(int v) const {
  for (size_t i = 0; i < fCoordVerts.size(); ++i)
    if (fCoordVerts[i] == v) return fCoords[i];
  return VERTEX{0, 0, 0};
}

// Returns the centre of the bounding box, not the mean: x values 0, 1 and 10 give 5. Unevenly
// spaced vertices therefore do not drag it to the crowded side. Indices out of range are ignored,
// and with none left the result is (0,0,0).
VERTEX VertCentroid(const VERTEX* verts, int count, const std::vector<int>& list) {
  float lo[3] = {1e15f, 1e15f, 1e15f}, hi[3] = {-1e15f, -1e15f, -1e15f};
  bool any = false;
  for (int i : list) {
    if (i < 0 || i >= count) continue;
    const float p[3] = {verts[i].x, verts[i].y, verts[i].z};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    any = true;
  }
  if (!any) return VERTEX{0, 0, 0};
  return VERTEX{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
}

// Ties keep the first vertex in the list. The result is -1 when the list is empty or all its
// points lie on the centre; callers take that as a frame without a first axis.
int VertIndexFurthestFromCentroid(const VERTEX* verts, int count, const std::vector<int>& list, VERTEX& centroid) {
  centroid = VertCentroid(verts, count, list);
  int best = -1;
  float bestD = 0.0f;
  for (int i : list) {
    if (i < 0 || i >= count) {
      PB_ASSERT(false);
      continue;
    }
    const float dx = verts[i].x - centroid.x, dy = verts[i].y - centroid.y, dz = verts[i].z - centroid.z;
    const float d = dx * dx + dy * dy + dz * dz;
    if (d > bestD) bestD = d, best = i;
  }
  return best;
}

namespace {

// Moves q onto the plane along the plane's normal. When no intersection is found, q comes back
// unchanged.
VERTEX ProjectAlong(const VECT4D& plane, const VERTEX& q) {
  const VERTEX q1{q.x + plane.a, q.y + plane.b, q.z + plane.c};
  VERTEX out;
  return MATH_IntersectPlaneLine(&plane, &q, &q1, &out) ? out : q;
}

VERTEX Normalised(const VERTEX& v) {
  const float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(len2 > 0.0f) || !std::isfinite(len2)) return VERTEX{0, 0, 0};
  const float inv = MATH_FastSqrtInv(len2);
  return VERTEX{v.x * inv, v.y * inv, v.z * inv};
}

// Coordinates of q in a frame; false when the axes span no space.
bool FrameCoords(const VERTEX& q, const VERTEX& o, const VERTEX& a1, const VERTEX& a2, const VERTEX& nz, VERTEX& c) {
  // The axes form the columns, so the solution satisfies o + c.x*a1 + c.y*a2 + c.z*nz = q, the
  // exact reverse of FromFrame. Solving instead of taking dot products keeps that true when the
  // axes are not precisely of unit length. A zero axis makes the determinant 0 and the result
  // false.
  float m[3][3] = {{a1.x, a2.x, nz.x}, {a1.y, a2.y, nz.y}, {a1.z, a2.z, nz.z}};
  return Linear3x3Solver(m, q.x - o.x, q.y - o.y, q.z - o.z, c.x, c.y, c.z);
}

VERTEX FromFrame(const VERTEX& c, const VERTEX& o, const VERTEX& a1, const VERTEX& a2, const VERTEX& nz) {
  return VERTEX{o.x + c.x * a1.x + c.y * a2.x + c.z * nz.x, o.y + c.x * a1.y + c.y * a2.y + c.z * nz.y,
                o.z + c.x * a1.z + c.y * a2.z + c.z * nz.z};
}

}  // namespace

// Builds a frame that follows a group of vertices: origin at the projected box centre, normal from
// the fitted plane, first axis towards the furthest vertex. To compare coordinates between two
// moments, the same list and the same furthest index must be passed both times, or the frame turns
// by itself.
bool BuildBasisFromVerts(const VERTEX* verts, const VERTEX* normals, int count, const std::vector<int>& list,
                         int furthest, VERTEX& origin, VERTEX& axis1, VERTEX& axis2, VERTEX& normal) {
  std::vector<VERTEX> pts;
  VERTEX meanN{0, 0, 0};
  for (int i : list) {
    if (i < 0 || i >= count) continue;
    pts.push_back(verts[i]);
    if (normals) meanN.x += normals[i].x, meanN.y += normals[i].y, meanN.z += normals[i].z;
  }
  VECT4D plane;
  if (pts.empty() || !GEOM_BestFitPlane(pts.data(), static_cast<int>(pts.size()), &plane)) return false;
  const VERTEX m = VertCentroid(verts, count, list);
  origin = ProjectAlong(plane, m);
  VERTEX n{plane.a, plane.b, plane.c};
  const float k = 1.0f / static_cast<float>(list.size());
  // A fitted plane has no preferred side, so the normal is turned to agree with the vertex
  // normals; otherwise stored heights could change sign between two builds. Only the sign of the
  // sum counts. Without normals it is 0 and the plane's own direction stays.
  if (n.x * meanN.x * k + n.y * meanN.y * k + n.z * meanN.z * k < 0.0f) n = VERTEX{-n.x, -n.y, -n.z};
  normal = Normalised(n);
  // Projected first, so that the first axis lies in the plane and is perpendicular to the normal.
  // If the point falls on the origin, the axis becomes (0,0,0) and FrameCoords later refuses the
  // frame.
  const VERTEX p = (furthest >= 0 && furthest < count) ? ProjectAlong(plane, verts[furthest]) : origin;
  axis1 = Normalised(VERTEX{p.x - origin.x, p.y - origin.y, p.z - origin.z});
  // Cross product of axis1 and normal: (1,0,0) and (0,0,1) give (0,-1,0).
  axis2 = VERTEX{axis1.y * normal.z - axis1.z * normal.y, axis1.z * normal.x - axis1.x * normal.z,
                 axis1.x * normal.y - axis1.y * normal.x};
  return true;
}

// Stores for each vertex its position relative to a frame built from its neighbours alone. As the
// vertex itself is not part of the frame, its own later displacement shows up as a difference in
// CalcFeatureGoalVectors.
void DEFittingSimulation::BuildFeatureBasisVectorsAndFindCoords() {
  fFeatureRecords.clear();
  const long n = SourceVertCount(fSourceProp);
  VERTEX* p = SourceWSVerts();
  if (n < 1) return;
  const auto rings = NeighbourVerts(fSourceProp->Geom());
  const VERTEX* normals = fSourceWSNormals.size() >= static_cast<size_t>(n) ? fSourceWSNormals.data() : nullptr;
  fFeatureRecords.reserve(static_cast<size_t>(n));
  for (long v = 0; v < n; ++v) {
    // A record is added for each vertex, even if no frame can be built, because the records are
    // looked up by vertex index. The name is empty and no weight map belongs to it.
    fFeatureRecords.emplace_back(this, "");
    DEFittingDetailSet& rec = fFeatureRecords.back();
    rec.InitBasisData();
    for (long q : rings[static_cast<size_t>(v)]) rec.fNeighbors.push_back(static_cast<int>(q));
    if (!p) continue;
    rec.fFurthest = VertIndexFurthestFromCentroid(p, static_cast<int>(n), rec.fNeighbors, rec.fCentroid);
    // A frame without a direction for its first axis keeps no coordinates.
    VERTEX o{0, 0, 0}, a1{0, 0, 0}, a2{0, 0, 0}, nz{0, 0, 0}, c;
    if (rec.fFurthest < 0 ||
        !BuildBasisFromVerts(p, normals, static_cast<int>(n), rec.fNeighbors, rec.fFurthest, o, a1, a2, nz))
      continue;
    if (FrameCoords(p[v], o, a1, a2, nz, c)) rec.SetCoords(static_cast<int>(v), c);
  }
}

// Rebuilds each frame from the neighbours' present positions and asks where the vertex would sit
// with its stored coordinates. Example: stored height 1 above the frame, now pressed to 0.4 with
// the neighbours unmoved, gives a goal of 0.6 along the normal. A neighbourhood that only shifted
// as a whole gives about zero.
void DEFittingSimulation::CalcFeatureGoalVectors() {
  const long n = SourceVertCount(fSourceProp);
  ResizeZeroed(fFeatureGoals, static_cast<size_t>(n));
  VERTEX* p = SourceWSVerts();
  if (n < 1 || !p) return;
  const VERTEX* normals = fSourceWSNormals.size() >= static_cast<size_t>(n) ? fSourceWSNormals.data() : nullptr;
  for (long v = 0; v < n; ++v) {
    if (static_cast<size_t>(v) >= fFeatureRecords.size()) break;  // records made for fewer vertices
    const DEFittingDetailSet& rec = fFeatureRecords[static_cast<size_t>(v)];
    if (!rec.HasCoords(static_cast<int>(v))) continue;
    VERTEX o{0, 0, 0}, a1{0, 0, 0}, a2{0, 0, 0}, nz{0, 0, 0};
    // A frame that cannot be built again gives no goal.
    if (!BuildBasisFromVerts(p, normals, static_cast<int>(n), rec.fNeighbors, rec.fFurthest, o, a1, a2, nz)) continue;
    const VERTEX q = FromFrame(rec.Coords(static_cast<int>(v)), o, a1, a2, nz);
    fFeatureGoals[static_cast<size_t>(v)] = VERTEX{q.x - p[v].x, q.y - p[v].y, q.z - p[v].z};
  }
}

// Weights a vertex by how much its normal differs from those around it, so creases get high
// weights and flat areas get about 0. The map is left unchanged if normals or enough entries are
// missing.
void DEFittingSimulation::AutoGenFeatureWeightMap() {
  // AllocateFeatureWeightMap calls back into this method for a new map; the map exists by then, so
  // the nested call does not allocate again.
  if (!MapByName(fFeatureMapName)) AllocateFeatureWeightMap();
  CalcSourceWSVerts();
  CalcSourceWSNormals();
  DEWeightMap* map = MapByName(fFeatureMapName);
  const long n = SourceVertCount(fSourceProp);
  if (!map || n < 1 || map->NumValues() < n || fSourceWSNormals.size() < static_cast<size_t>(n)) return;
  const auto rings = NeighbourVerts(fSourceProp->Geom());
  for (long o = 0; o < n; ++o) {
    const auto& ring = rings[static_cast<size_t>(o)];
    // A vertex no edge touches keeps no feature weight.
    if (ring.empty()) {
      map->Values()[o] = 0.0f;
      continue;
    }
    const VERTEX& No = fSourceWSNormals[static_cast<size_t>(o)];
    // L is the ring plus o itself; o adds 1 - |N(o)|^2 (0 for unit normals).
    float s = 1.0f - (No.x * No.x + No.y * No.y + No.z * No.z);
    for (long q : ring) {
      const VERTEX& Nq = fSourceWSNormals[static_cast<size_t>(q)];
      s += 1.0f - (No.x * Nq.x + No.y * Nq.y + No.z * Nq.z);
    }
    // Example: sensitivity 2 and four neighbours whose unit normals have a dot product of 0.5 with
    // No give s = 2 and t = 2 / 5 * 2 = 0.8, so the weight is 0.64. Squaring pushes slight bends
    // further down, and the cap keeps the weight at 1 or below.
    const float t = fFeatureSensitivity / static_cast<float>(ring.size() + 1) * s;
    map->Values()[o] = std::min(1.0f, t * t);
  }
}

// ---- Detail sets: connected regions of the detail map kept rigid ----

DEFittingDetailSet::~DEFittingDetailSet() {
  // Gives back the set's hold on its map, but only while the prop still has a map of that name.
  // This reads the simulation and its source prop, so both must outlive the set.
  if (!fWeightMapName.IsEmpty() && fSimulation && fSimulation->fSourceProp &&
      fSimulation->fSourceProp->GetWeightMapByName(fWeightMapName.c_str()))
    fSimulation->fSourceProp->WeightMapRelease(fWeightMapName.c_str());
}

DEWeightMap* DEFittingDetailSet::AllocateWeightMap() {
  if (!fSimulation) {
    PB_ASSERT(false);
    return nullptr;
  }
  DEActor3D* prop = fSimulation->fSourceProp;
  if (!prop) return nullptr;
  DEWeightMap* map = fWeightMapName.IsEmpty() ? nullptr : prop->GetWeightMapByName(fWeightMapName.c_str());
  // A set whose named map is gone gets a fresh name rather than the old one. A map that already
  // exists under the new name is given a reference, to match the release in the destructor.
  if (!map) {
    char buf[512];
    std::snprintf(buf, sizeof(buf), "_%s_%s_%s_", fSimulation->fName.c_str(), fName.c_str(), BMakeShortUUID().c_str());
    fWeightMapName = buf;
    map = prop->GetWeightMapByName(buf);
    if (!map) map = prop->AddWeightMap(buf);
    else prop->WeightMapAddRef(buf);
    if (!map) return nullptr;
  }
  const long n = SourceVertCount(prop);
  if (map->NumValues() != n) map->Allocate(n, 0.0f);
  return map;
}

// Takes one connected region out of the marked vertices by flood fill along polygon edges.
// Repeated calls yield one region each: with 1, 2 and 5 marked and an edge 1-2, the results are
// {1,2}, then {5}, then false. The starting vertex is tested against remaining only, so remaining
// must hold no unmarked vertex.
bool SubDivideDecorated(DEActor3D* actor, const std::vector<bool>& marked, std::vector<bool>& remaining,
                        std::vector<long>& region) {
  region.clear();
  GEOM* g = actor ? actor->Geom() : nullptr;
  if (!g) return false;
  const long n = std::min<long>(g->numbVerts, static_cast<long>(std::min(marked.size(), remaining.size())));
  long first = -1;
  for (long i = 0; i < n && first < 0; ++i)
    if (remaining[static_cast<size_t>(i)]) first = i;
  if (first < 0) return false;
  const auto rings = NeighbourVerts(g);
  std::vector<long> todo{first};
  remaining[static_cast<size_t>(first)] = false;
  while (!todo.empty()) {
    const long v = todo.back();
    todo.pop_back();
    region.push_back(v);
    for (long u : rings[static_cast<size_t>(v)])
      if (u < n && marked[static_cast<size_t>(u)] && remaining[static_cast<size_t>(u)]) {
        // Cleared when the vertex is queued, not when it is visited, so a vertex reached from two
        // sides enters the region once.
        remaining[static_cast<size_t>(u)] = false;
        todo.push_back(u);
      }
  }
  std::sort(region.begin(), region.end());
  return !region.empty();
}

void DEFittingSimulation::SubdivideDetailWeightMap() {
  // Destroying the old sets releases their weight maps before new ones are made for this run.
  fDetailSets.clear();
  DEWeightMap* detail = MapByName(fDetailMapName);
  if (!detail) return;
  std::vector<bool> marked(static_cast<size_t>(detail->NumValues()));
  // The marks are taken from the whole detail map; remaining starts as a copy and shrinks with
  // each region found, which ends the loop below.
  for (long i = 0; i < detail->NumValues(); ++i) marked[static_cast<size_t>(i)] = NotZero(detail->Values()[i]);
  std::vector<bool> remaining = marked;
  std::vector<long> region;
  for (int k = 0; SubDivideDecorated(fSourceProp, marked, remaining, region); ++k) {
    char name[512];
    std::snprintf(name, sizeof(name), "%s_%d", fName.c_str(), k);
    fDetailSets.push_back(std::make_unique<DEFittingDetailSet>(this, name));
    DEWeightMap* map = fDetailSets.back()->AllocateWeightMap();
    // Each set gets its own map holding the detail weights of its region. Outside the region the
    // weight stays 0, and BuildDetailBasisVectorsAndFindCoords relies on that to recognise the
    // members.
    for (long r : region)
      if (map && r < map->NumValues()) map->Values()[r] = detail->Values()[r];
  }
}

void DEFittingSimulation::BuildDetailBasisVectorsAndFindCoords() {
  const long n = SourceVertCount(fSourceProp);
  // Uses the cache only as it stands and does nothing if its size does not fit, so
  // CalcSourceWSVerts must have run for the current geometry.
  VERTEX* p = fHaveSourceWSVerts && static_cast<long>(fSourceWSVerts.size()) == n ? fSourceWSVerts.data() : nullptr;
  if (!p || n < 1 || fDetailSets.empty()) return;
  const VERTEX* normals = fSourceWSNormals.size() >= static_cast<size_t>(n) ? fSourceWSNormals.data() : nullptr;
  const auto rings = NeighbourVerts(fSourceProp->Geom());
  for (auto& set : fDetailSets) {
    set->InitBasisData();
    DEWeightMap* map = set->AllocateWeightMap();
    if (!map) continue;
    std::vector<bool> member(static_cast<size_t>(n));
    std::vector<int> members;
    for (long i = 0; i < n && i < map->NumValues(); ++i)
      if (NotZero(map->Values()[i])) member[static_cast<size_t>(i)] = true, members.push_back(static_cast<int>(i));
    // The ring just outside the region.
    for (int m : members)
      for (long u : rings[static_cast<size_t>(m)])
        if (!member[static_cast<size_t>(u)] &&
            std::find(set->fNeighbors.begin(), set->fNeighbors.end(), static_cast<int>(u)) == set->fNeighbors.end())
          set->fNeighbors.push_back(static_cast<int>(u));
    if (set->fNeighbors.size() < 3 && fSourceKdTree) {
      // Too small a ring for a plane: use the one-ring of the nearest vertex
      // outside the region instead.
      const VERTEX b = VertCentroid(p, static_cast<int>(n), members);
      BArray<int> found;
      // Among members.size() + 1 points at most members.size() can belong to the region, so at
      // least one outside vertex turns up if the tree returns that many.
      fSourceKdTree->Lookup(b, members.size() + 1, kSearchRadius, found, nullptr, nullptr);
      long u = -1;
      for (long j = 0; j < found.GetCount(); ++j)
        if (found[j] >= 0 && found[j] < n && !member[static_cast<size_t>(found[j])]) u = found[j];
      // Also cleared when no outside vertex was found: the empty list then gives a furthest index
      // of -1 and the set ends without coordinates.
      set->fNeighbors.clear();
      if (u >= 0) {
        for (long q : rings[static_cast<size_t>(u)]) set->fNeighbors.push_back(static_cast<int>(q));
        set->fNeighbors.push_back(static_cast<int>(u));
      }
    }
    set->fFurthest = VertIndexFurthestFromCentroid(p, static_cast<int>(n), set->fNeighbors, set->fCentroid);
    VERTEX o{0, 0, 0}, a1{0, 0, 0}, a2{0, 0, 0}, nz{0, 0, 0}, c;
    // An unbuildable frame keeps no coordinates, so the set gets no goal.
    if (set->fFurthest < 0 ||
        !BuildBasisFromVerts(p, normals, static_cast<int>(n), set->fNeighbors, set->fFurthest, o, a1, a2, nz))
      continue;
    // All members share the one frame, which preserves their positions relative to each other.
    // Coordinates are stored only where the solver succeeds.
    for (int j : members)
      if (FrameCoords(p[j], o, a1, a2, nz, c)) set->SetCoords(j, c);
  }
}

// Turns each set's stored coordinates back into world positions using the frame of the moved
// surroundings. It looks the map up without creating one, so a set whose map has been removed is
// skipped.
void DEFittingSimulation::CalcDetailGoalVectors() {
  const long n = SourceVertCount(fSourceProp);
  ResizeZeroed(fDetailGoals, static_cast<size_t>(n));
  VERTEX* p = SourceWSVerts();
  if (fDetailSets.empty() || !p) return;
  const VERTEX* normals = fSourceWSNormals.size() >= static_cast<size_t>(n) ? fSourceWSNormals.data() : nullptr;
  for (auto& set : fDetailSets) {
    DEWeightMap* map = set->fWeightMapName.IsEmpty() ? nullptr : MapByName(set->fWeightMapName);
    if (!map || set->fCoordVerts.empty()) continue;
    VERTEX o{0, 0, 0}, a1{0, 0, 0}, a2{0, 0, 0}, nz{0, 0, 0};
    if (set->fFurthest < 0 ||
        !BuildBasisFromVerts(p, normals, static_cast<int>(n), set->fNeighbors, set->fFurthest, o, a1, a2, nz))
      continue;
    for (size_t k = 0; k < set->fCoordVerts.size(); ++k) {
      const int b = set->fCoordVerts[k];
      if (b < 0 || b >= n) {
        PB_ASSERT(false);
        continue;
      }
      const VERTEX q = FromFrame(set->fCoords[k], o, a1, a2, nz);
      // Example: a vertex 2 units from its place, with map weight 0.5 and scale 1, gets a goal of
      // length 1. The goals are added, so sets that share a vertex sum their pulls.
      const float w = static_cast<float>(double(MapValue(map, b, 0.0f)) * set->fWeightScale);
      fDetailGoals[static_cast<size_t>(b)].x += (q.x - p[b].x) * w;
      fDetailGoals[static_cast<size_t>(b)].y += (q.y - p[b].y) * w;
      fDetailGoals[static_cast<size_t>(b)].z += (q.z - p[b].z) * w;
    }
  }
}
