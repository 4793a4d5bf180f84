/*
 * Finds, for points of one mesh, the nearest point of another by means of a k-d tree, and uses
 * such a pairing to carry materials across. Both map builders store the second mesh's points in a
 * tree, balance it, then look up each point of the first mesh and keep close hits. The points are
 * vertices in one case and corner centroids in the other.
 */
#include "GEOM_Proximity.h"

#include <cstdlib>
#include <vector>

#include "BArray.h"
#include "BKdTree.h"

namespace {

// Allocates the caller-owned item array of a tree for n points; the tree
// stays empty when it cannot be made.
template <class T>
void AllocItems(BKdTree<T>& tree, long n) {
  if (n <= 0) return;
  // The array has one slot more than the n points, while maxCount stays n.
  tree.items = static_cast<Item<T>*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(Item<T>)));
  tree.maxCount = tree.items ? static_cast<unsigned long>(n) : 0;
}

// Releases the item array on every way out.
template <class T>
struct ItemsGuard {
  // Guards are declared after their tree, so they are destroyed first and still find it alive when
  // they free its array.
  BKdTree<T>& tree;
  ~ItemsGuard() { std::free(tree.items); }
};

// The mean of an element's corner positions; false for an element without
// corners or with a corner outside the corner list or the vertex array.
bool ElemCentroid(const GEOM* g, long e, VERTEX* out) {
  const ELEMENT* el = g->ElemAt(e);
  if (el->numbSets <= 0 || el->start < 0 || el->start > g->numbSets - el->numbSets) return false;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  for (long k = 0; k < el->numbSets; ++k) {
    const long v = g->sets[el->start + k];
    if (v < 0 || v >= g->numbVerts) return false;
    x += g->verts[v].x;
    y += g->verts[v].y;
    z += g->verts[v].z;
  }
  const float n = static_cast<float>(el->numbSets);
  *out = VERTEX{x / n, y / n, z / n};
  return true;
}

bool HasVerts(const GEOM* g) { return g->verts != nullptr && g->numbVerts > 0; }
bool HasElems(const GEOM* g) { return g->elems != nullptr && g->numbElems > 0; }

}  // namespace

long GEOM_BuildVertProximityMap(GEOM* first, GEOM* second, BMapIntToInt& map) {
  map.RemoveAll();
  if (!first || !second || !HasVerts(second)) return 0;

  const long nv = second->numbVerts;
  // Vertices that no corner uses are kept out of the tree, so they cannot be chosen in place of a
  // used one at the same position.
  std::vector<char> used(static_cast<size_t>(nv), 0);
  if (second->sets) {
    for (long i = 0; i < second->numbSets; ++i) {
      const long v = second->sets[i];
      if (v >= 0 && v < nv) used[static_cast<size_t>(v)] = 1;
    }
  }

  BKdTree<int> tree;
  ItemsGuard<int> guard{tree};
  AllocItems(tree, nv);
  for (long v = 0; v < nv; ++v) {
    if (used[static_cast<size_t>(v)]) tree.Store(second->verts[v], static_cast<int>(v));
  }
  // Balancing comes after the last Store and before the first Lookup.
  tree.Balance();

  if (!HasVerts(first)) return 0;
  BArray<int> found(1, 4);
  BArray<float> dist(1, 4);
  for (long i = 0; i < first->numbVerts; ++i) {
    // Both arrays are reused between lookups and emptied so that entry 0 belongs to this vertex.
    found.fCount = 0;
    dist.fCount = 0;
    if (tree.Lookup(first->verts[i], 1, 2e-6f, found, &dist, nullptr) && dist[0] <= 2e-6f) {
      map[static_cast<int>(i)] = found[0];
    }
  }
  return 0;
}

long GEOM_BuildElemProximityMap(GEOM* first, GEOM* second, BMapIntToInt& map) {
  map.RemoveAll();
  if (!first || !second || !HasElems(second)) return 0;

  BKdTree<int> tree;
  ItemsGuard<int> guard{tree};
  AllocItems(tree, second->numbElems);
  VERTEX c;
  for (long e = 0; e < second->numbElems; ++e) {
    if (ElemCentroid(second, e, &c)) tree.Store(c, static_cast<int>(e));
  }
  tree.Balance();

  if (!HasElems(first)) return 0;
  BArray<int> found(1, 4);
  BArray<float> dist(1, 4);
  for (long j = 0; j < first->numbElems; ++j) {
    if (!ElemCentroid(first, j, &c)) continue;
    found.fCount = 0;
    dist.fCount = 0;
    // The radius of 0.01 only bounds the search; the second test decides. Its limit applies to a
    // squared distance: 0.00045 squared is about 2e-7. Several elements of first may pair with the
    // same element of second.
    if (tree.Lookup(c, 1, 0.01f, found, &dist, nullptr) && dist[0] < 2e-7f) {
      map[static_cast<int>(j)] = found[0];
    }
  }
  return 0;
}

void GEOM_CopyMaterialsByProximity(GEOM* source, GEOM* target) {
  if (!source || !target) return;
  BMapIntToInt map(10, 17);
  // The target goes first, so that the map is keyed by the elements that are to change.
  GEOM_BuildElemProximityMap(target, source, map);
  for (long i = 0; i < target->numbElems; ++i) {
    int v;
    if (!map.Lookup(static_cast<int>(i), v)) continue;
    if (v < 0 || v >= source->numbElems) continue;
    const long mtl = source->ElemAt(v)->material;
    BGeomMaterial* m = source->Material(mtl);
    if (!m || !*m->Name()) continue;
    // Material numbers differ between meshes, so the name is what carries over. A negative result
    // leaves the element's material as it was.
    const long index = target->AddMaterialName(m->Name());
    if (index >= 0) target->ElemAt(i)->material = static_cast<unsigned short>(index);
  }
}
