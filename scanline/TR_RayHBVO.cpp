// Bounding-volume hierarchy over the ray-tracing primitives: a binary tree
// split with a surface-area cost, flattened two levels at a time into nodes
// with up to four child boxes.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "TR_Ray.h"

namespace {

constexpr unsigned kMaxDepth = 50;
constexpr unsigned kMaxLeafSize = 4;
constexpr unsigned kMergeDepth = 2;

struct Bounds {
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool empty = true;

  void unite(Bounds const& b) {
    if (empty) {
      *this = b;
      return;
    }
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], b.lo[i]);
      hi[i] = std::max(hi[i], b.hi[i]);
    }
    empty = flatAxes() >= 2;
  }
  int flatAxes() const {
    int n = 0;
    for (int i = 0; i < 3; ++i) n += hi[i] - lo[i] <= 1e-20f;
    return n;
  }
  double area() const {
    const double x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
    return 2.0 * (x * y + y * z + z * x);
  }
};

// A member of a group: an object or another group.
struct Group;
struct Member {
  Group* group = nullptr;
  TRAX_Intersectable const* object = nullptr;
  Bounds const* objectBounds = nullptr;
};

struct Group {
  std::vector<Member> members;
  Bounds box;
};

struct Builder {
  std::vector<Bounds> bounds;
  std::vector<TRAX_Intersectable const*> prims;
  std::vector<Group*> allGroups;
  // One index list per axis, sorted once by box centre (ties in input
  // order); every split partitions each list stably within its range, so a
  // range stays sorted along all three axes without sorting again.
  std::vector<unsigned> sorted[3];
  std::vector<unsigned> scratch;
  std::vector<unsigned char> rightSide;
  std::vector<double> leftCost, rightCost;

  ~Builder() {
    for (Group* g : allGroups) delete g;
  }
  Group* newGroup() {
    allGroups.push_back(nullptr);
    Group* g = new Group;
    allGroups.back() = g;
    return g;
  }
  Member objectMember(unsigned i) const { return Member{nullptr, prims[i], &bounds[i]}; }

  void presort() {
    const unsigned n = unsigned(bounds.size());
    std::vector<float> key(n);
    for (int axis = 0; axis < 3; ++axis) {
      for (unsigned i = 0; i < n; ++i) {
        const float c = (bounds[i].lo[axis] + bounds[i].hi[axis]) * 0.5f;
        // A box without a number for a centre sorts last: the comparison
        // must stay a strict order for the sort to stay in its array.
        key[i] = std::isnan(c) ? HUGE_VALF : c;
      }
      std::vector<unsigned>& s = sorted[axis];
      s.resize(n);
      for (unsigned i = 0; i < n; ++i) s[i] = i;
      std::sort(s.begin(), s.end(), [&](unsigned a, unsigned b) { return key[a] < key[b] || (key[a] == key[b] && a < b); });
    }
    scratch.resize(n);
    rightSide.assign(n, 0);
    leftCost.resize(n);
    rightCost.resize(n);
  }

  // Surface-area sweep over one axis's range; returns the best cost and the
  // number of objects it puts left (first best on ties).
  double splitCost(std::vector<unsigned> const& order, size_t first, size_t m, size_t& pos) {
    Bounds l, r;
    for (size_t i = 0; i < m; ++i) {
      l.unite(bounds[order[first + i]]);
      r.unite(bounds[order[first + m - 1 - i]]);
      leftCost[i] = float(l.area()) * double(i + 1);
      rightCost[i] = float(r.area()) * double(i + 1);
    }
    double best = 1e20;
    for (size_t k = 0; k + 1 < m; ++k) {
      const double cost = leftCost[k] + rightCost[m - 2 - k];
      if (cost < best) {
        best = cost;
        pos = k + 1;
      }
    }
    return best;
  }

  // Left objects first, right ones after, each side in its old order.
  void partition(std::vector<unsigned>& order, size_t first, size_t m) {
    size_t out = first, spill = 0;
    for (size_t i = first; i < first + m; ++i) {
      const unsigned o = order[i];
      if (rightSide[o])
        scratch[spill++] = o;
      else
        order[out++] = o;
    }
    std::copy(scratch.begin(), scratch.begin() + long(spill), order.begin() + long(out));
  }

  // The binary tree over the range [first, first + m) of the sorted lists.
  Member build(size_t first, size_t m, unsigned depth) {
    if (m == 1) {
      const unsigned only = sorted[0][first];
      if (depth == 0) {  // a single primitive overall still makes a group
        Group* g = newGroup();
        g->members.push_back(objectMember(only));
        return Member{g, nullptr, nullptr};
      }
      return objectMember(only);
    }
    if (depth >= kMaxDepth || m <= kMaxLeafSize) {
      Group* g = newGroup();
      for (size_t i = first; i < first + m; ++i) g->members.push_back(objectMember(sorted[0][i]));
      return Member{g, nullptr, nullptr};
    }
    double best = 1e20;
    int bestAxis = 0;
    size_t bestPos = 1;
    for (int axis = 0; axis < 3; ++axis) {
      size_t pos = 1;
      const double cost = splitCost(sorted[axis], first, m, pos);
      if (cost < best) {
        best = cost;
        bestAxis = axis;
        bestPos = pos;
      }
    }
    std::vector<unsigned> const& chosen = sorted[bestAxis];
    for (size_t i = first; i < first + m; ++i) rightSide[chosen[i]] = i >= first + bestPos;
    for (int axis = 0; axis < 3; ++axis)
      if (axis != bestAxis) partition(sorted[axis], first, m);
    Group* g = newGroup();
    g->members.push_back(build(first, bestPos, depth + 1));
    g->members.push_back(build(first + bestPos, m - bestPos, depth + 1));
    return Member{g, nullptr, nullptr};
  }

  // Replaces each group's members by those kMergeDepth levels below it.
  void collect(Group* g, std::vector<Member>& out, unsigned level) {
    if (level == kMergeDepth) {
      out.push_back(Member{g, nullptr, nullptr});
      return;
    }
    for (Member const& mem : g->members) {
      if (mem.group)
        collect(mem.group, out, level + 1);
      else
        out.push_back(mem);
    }
  }
  void merge(Group* g, unsigned level) {
    if (level >= kMaxDepth) return;
    std::vector<Member> list;
    collect(g, list, 0);
    g->members.swap(list);
    for (Member const& mem : g->members)
      if (mem.group) merge(mem.group, level + 1);
  }

  Bounds const& volume(Group* g) {
    Bounds b;
    for (Member const& mem : g->members) b.unite(mem.group ? volume(mem.group) : *mem.objectBounds);
    g->box = b;
    return g->box;
  }
};

// Node boxes get a small margin on every axis. A box is entered only where
// a ray crosses a face strictly inside it, so without one no ray would
// enter the box of a flat group (every primitive in one axis plane: a zero
// extent counts as empty), and a ray that runs in the plane of a box's
// face (a light straight along an axis plane over a mesh whose corners lie
// in that plane) would enter neither of the two boxes that meet there and
// miss the primitives on their common face. The primitives themselves stay
// exact.
TRAX_AABox nodeBox(Bounds const& b) {
  if (b.empty && b.flatAxes() == 3 && b.lo[0] == 0 && b.hi[0] == 0) return TRAX_AABox();
  float lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    const float margin = 1e-5f * std::max(1.0f, std::max(std::fabs(b.lo[i]), std::fabs(b.hi[i])));
    // A box reaching infinity (a primitive with an infinite corner) is
    // kept to the float range: an infinite one has no centre, and no ray
    // would enter it or reach the primitives beside that one.
    lo[i] = std::max(b.lo[i] - margin, -std::numeric_limits<float>::max());
    hi[i] = std::min(b.hi[i] + margin, std::numeric_limits<float>::max());
  }
  return TRAX_AABox(lo, hi);
}

TRAX_HBVO::trax_hbvo_node* makeNode(Group* g) {
  TRAX_HBVO::trax_hbvo_node* node = new TRAX_HBVO::trax_hbvo_node;
  node->box = nodeBox(g->box);
  unsigned groups = 0, objects = 0;
  for (Member const& m : g->members) (m.group ? groups : objects)++;
  try {
    if (objects) node->objects = new TRAX_Intersectable const*[objects];
    if (groups) node->children = new TRAX_HBVO::trax_hbvo_node*[groups]();
    for (Member const& m : g->members) {
      if (m.group)
        node->children[node->childCount++] = makeNode(m.group);
      else
        node->objects[node->objectCount++] = m.object;
    }
  } catch (...) {
    TRAX_HBVO::trax_hbvo_node* n = node;
    for (unsigned i = 0; i < n->childCount; ++i) delete n->children[i];
    delete[] n->children;
    delete[] n->objects;
    delete n;
    throw;
  }
  return node;
}

}  // namespace

TRAX_HBVO::~TRAX_HBVO() { cleanup(root); }

void TRAX_HBVO::cleanup(trax_hbvo_node*& node) {
  if (!node) return;
  for (unsigned i = 0; i < node->childCount; ++i) cleanup(node->children[i]);
  delete[] node->children;
  delete[] node->objects;
  delete node;
  node = nullptr;
}

void TRAX_HBVO::init(TRAX_Intersectable const** prims, unsigned count) {
  cleanup(root);
  primitiveCount = int32_t(count);
  if (count == 0 || !prims) return;
  Builder b;
  b.prims.assign(prims, prims + count);
  b.bounds.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    const TRAX_AABox box = prims[i]->boundingBox();
    Bounds& o = b.bounds[i];
    for (int k = 0; k < 3; ++k) {
      o.lo[k] = box.minimum(k);
      o.hi[k] = box.maximum(k);
    }
    o.empty = o.flatAxes() >= 2;
    // A box without numbers counts as empty: a group that meets it first
    // takes the next member's box instead, and a later one leaves the
    // group's bounds as they are (no comparison with it holds).
    for (int k = 0; k < 3; ++k)
      if (std::isnan(o.lo[k]) || std::isnan(o.hi[k])) o.empty = true;
  }
  b.presort();
  Member top = b.build(0, count, 0);
  Group* rootGroup = top.group;
  b.merge(rootGroup, 0);
  b.volume(rootGroup);
  root = makeNode(rootGroup);
}

TRAX_AABox TRAX_HBVO::boundingBox() const { return root ? root->box : TRAX_AABox(); }

bool TRAX_HBVO::rayIntersect(TRAX_RayIntersection& hit) const {
  if (!root || !hit.ray) return false;
  return intersect_traverse(root, hit);
}

bool TRAX_HBVO::intersect_traverse(trax_hbvo_node const* node, TRAX_RayIntersection& hit) {
  const TRAX_Vector3 origin{hit.ray->origin[0], hit.ray->origin[1], hit.ray->origin[2]};
  if (!node->box.testRayIntersect(hit) && !node->box.inside(origin)) return false;
  bool any = false;
  for (unsigned i = 0; i < node->objectCount; ++i) any = node->objects[i]->rayIntersect(hit) || any;
  for (unsigned i = 0; i < node->childCount; ++i) any = intersect_traverse(node->children[i], hit) || any;
  return any;
}
