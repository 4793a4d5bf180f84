// Bounding-volume hierarchy over the ray-tracing primitives: a binary tree
// split with a surface-area cost, flattened two levels at a time into nodes
// with up to four child boxes.

#include <algorithm>
#include <cmath>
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

  ~Builder() {
    for (Group* g : allGroups) delete g;
  }
  Group* newGroup() {
    allGroups.push_back(nullptr);
    Group* g = new Group;
    allGroups.back() = g;
    return g;
  }
  float centre(unsigned i, int axis) const { return (bounds[i].lo[axis] + bounds[i].hi[axis]) * 0.5f; }
  Member objectMember(unsigned i) const { return Member{nullptr, prims[i], &bounds[i]}; }

  // The binary tree over indices (sorted along x for leaves).
  Member build(std::vector<unsigned>& idx, unsigned depth) {
    const size_t m = idx.size();
    if (m == 1) {
      Group* g = nullptr;
      if (depth == 0) {  // a single primitive overall still makes a group
        g = newGroup();
        g->members.push_back(objectMember(idx[0]));
        return Member{g, nullptr, nullptr};
      }
      return objectMember(idx[0]);
    }
    if (depth >= kMaxDepth || m <= kMaxLeafSize) {
      std::vector<unsigned> sorted = idx;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [&](unsigned a, unsigned b) { return centre(a, 0) < centre(b, 0); });
      Group* g = newGroup();
      for (unsigned i : sorted) g->members.push_back(objectMember(i));
      return Member{g, nullptr, nullptr};
    }
    double best = 1e20;
    int bestAxis = 0;
    size_t bestPos = 1;
    std::vector<unsigned> bestOrder;
    std::vector<double> left(m), right(m);
    for (int axis = 0; axis < 3; ++axis) {
      std::vector<unsigned> order = idx;
      std::stable_sort(order.begin(), order.end(),
                       [&](unsigned a, unsigned b) { return centre(a, axis) < centre(b, axis); });
      Bounds l, r;
      for (size_t i = 0; i < m; ++i) {
        l.unite(bounds[order[i]]);
        r.unite(bounds[order[m - 1 - i]]);
        left[i] = float(l.area()) * double(i + 1);
        right[i] = float(r.area()) * double(i + 1);
      }
      for (size_t k = 0; k + 1 < m; ++k) {
        const double cost = left[k] + right[m - 2 - k];
        if (cost < best) {
          best = cost;
          bestAxis = axis;
          bestPos = k + 1;
          bestOrder = order;
        }
      }
    }
    (void)bestAxis;
    if (bestOrder.empty()) bestOrder = idx;
    std::vector<unsigned> l(bestOrder.begin(), bestOrder.begin() + long(bestPos));
    std::vector<unsigned> r(bestOrder.begin() + long(bestPos), bestOrder.end());
    Group* g = newGroup();
    g->members.push_back(build(l, depth + 1));
    g->members.push_back(build(r, depth + 1));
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

// Node boxes of flat groups (every primitive in one axis plane) get a small
// margin: a box with a zero extent counts as empty and no ray would enter.
TRAX_AABox nodeBox(Bounds const& b) {
  if (b.empty && b.flatAxes() == 3 && b.lo[0] == 0 && b.hi[0] == 0) return TRAX_AABox();
  float lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    lo[i] = b.lo[i];
    hi[i] = b.hi[i];
    if (double(hi[i]) - double(lo[i]) <= 1e-6) {
      const float margin = 1e-5f * std::max(1.0f, std::max(std::fabs(lo[i]), std::fabs(hi[i])));
      lo[i] -= margin;
      hi[i] += margin;
    }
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
  }
  std::vector<unsigned> idx(count);
  for (unsigned i = 0; i < count; ++i) idx[i] = i;
  Member top = b.build(idx, 0);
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
