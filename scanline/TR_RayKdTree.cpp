// Kd-tree accelerator: split planes chosen by a surface-area cost, walked
// front to back along the ray.

#include <algorithm>
#include <cmath>
#include <new>

#include "TR_Ray.h"

int TRAX_KdTree::depthLimit(unsigned count) {
  if (count == 0) return 0;
  int e = 0;
  std::frexp(float(count), &e);
  const int d = int(8 + 1.3 * (e - 1));
  return std::min(d, sMaxDepth);
}

namespace {

// A box with a bound that is not a number lies on neither side of any
// plane, and one kept on both sides of every split would be copied into
// every leaf: a few thousand such primitives (corners without numbers)
// would fill memory. Such boxes go below every plane, so each ends in one
// leaf only, and they stay out of the sorted split candidates, which have
// no order with them.
bool withoutNumbers(TRAX_KdTree::Box const& b) {
  for (int a = 0; a < 3; ++a)
    if (std::isnan(b.lo[a]) || std::isnan(b.hi[a])) return true;
  return false;
}

}  // namespace

void TRAX_KdTree::makeLeaf(uint32_t node, std::vector<uint32_t> const& nums) {
  Node& n = nodes[node];
  n.axis = 3;
  n.first = uint32_t(lists.size());
  n.count = uint32_t(nums.size());
  for (uint32_t i : nums) lists.push_back(prims[i]);
}

bool TRAX_KdTree::Build(TRAX_Intersectable const** primitives, unsigned count) {
  nodes.clear();
  lists.clear();
  if (count == 0 || !primitives) return false;
  prims = primitives;
  intersectionCost = 60.0f;
  maxDepth = depthLimit(count);
  try {
    std::vector<Box> boxes(count);
    Box all{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    for (unsigned i = 0; i < count; ++i) {
      const TRAX_AABox b = prims[i]->boundingBox();
      for (int a = 0; a < 3; ++a) {
        boxes[i].lo[a] = b.minimum(a);
        boxes[i].hi[a] = b.maximum(a);
        all.lo[a] = std::min(all.lo[a], boxes[i].lo[a]);
        all.hi[a] = std::max(all.hi[a], boxes[i].hi[a]);
      }
    }
    treeBounds = all;
    std::vector<uint32_t> nums(count);
    for (unsigned i = 0; i < count; ++i) nums[i] = i;
    nodes.emplace_back();
    Subdivide(0, all, boxes, nums, maxDepth, 0);
  } catch (std::bad_alloc const&) {
    nodes.clear();
    lists.clear();
    return false;
  }
  return true;
}

void TRAX_KdTree::Subdivide(uint32_t node, Box const& nodeBox, std::vector<Box> const& boxes,
                            std::vector<uint32_t>& nums, int depthLeft, int badRefines) {
  const size_t n = nums.size();
  if (depthLeft <= 0 || n <= 2) {
    makeLeaf(node, nums);
    return;
  }
  const float d[3] = {nodeBox.hi[0] - nodeBox.lo[0], nodeBox.hi[1] - nodeBox.lo[1], nodeBox.hi[2] - nodeBox.lo[2]};
  int axis = d[0] > d[1] && d[0] > d[2] ? 0 : (d[1] > d[2] ? 1 : 2);
  // Costs are taken in double. In float the area of a node wider than
  // about 1e19 (a huge primitive beside small ones) overflows, every cost
  // comes out without a number and the node stays one leaf that every ray
  // tests through; and beside the cost of a leaf of some 280,000
  // primitives or more the traversal step of 1 is lost to rounding, so a
  // plane that every primitive straddles (a great many lying on one
  // another) costs no more than the leaf, never counts as a bad refine,
  // and the node is split again and again with every primitive on both
  // sides until memory runs out.
  const double e[3] = {double(nodeBox.hi[0]) - nodeBox.lo[0], double(nodeBox.hi[1]) - nodeBox.lo[1],
                       double(nodeBox.hi[2]) - nodeBox.lo[2]};
  const double total = 2.0 * (e[0] * e[1] + e[1] * e[2] + e[2] * e[0]);
  // A node of no area lies on one line (every primitive of the scene does:
  // a prop scaled to nothing across two axes), where no ray can hit a
  // primitive and every split would cost the same; split all the same,
  // with the primitives straddling each plane kept on both sides, it would
  // be split to the depth limit and fill memory.
  if (!(total > 0.0)) {
    makeLeaf(node, nums);
    return;
  }
  const double invTotal = 1.0 / total;
  const double leafCost = double(n) * intersectionCost;
  auto cost = [&](int a, float t, size_t below, size_t above) {
    const double d0 = e[(a + 1) % 3], d1 = e[(a + 2) % 3];
    const double f = (below == 0 || above == 0) ? 0.8 : 1.0;
    const double areaBelow = 2.0 * (d0 * d1 + (double(t) - nodeBox.lo[a]) * (d0 + d1));
    const double areaAbove = 2.0 * (d0 * d1 + (double(nodeBox.hi[a]) - t) * (d0 + d1));
    return 1.0 + double(intersectionCost) * f *
                     (areaBelow * invTotal * double(below) + areaAbove * invTotal * double(above));
  };
  double best = 1e30;
  float bestT = 0;
  int bestAxis = -1;
  const bool exact = n < 512;
  for (int pass = 0; pass < 3; ++pass, axis = (axis + 1) % 3) {
    const float lo = nodeBox.lo[axis], hi = nodeBox.hi[axis];
    if (exact) {
      struct Edge {
        float t;
        uint8_t start;
      };
      std::vector<Edge> edges;
      edges.reserve(2 * n);
      size_t unordered = 0;
      for (uint32_t i : nums) {
        if (withoutNumbers(boxes[i])) {
          ++unordered;
          continue;
        }
        edges.push_back(Edge{boxes[i].lo[axis], 1});
        edges.push_back(Edge{boxes[i].hi[axis], 0});
      }
      std::sort(edges.begin(), edges.end(),
                [](Edge const& a, Edge const& b) { return a.t < b.t || (a.t == b.t && a.start < b.start); });
      size_t below = unordered, above = n - unordered;
      for (Edge const& e : edges) {
        if (!e.start) --above;
        if (e.t > lo && e.t < hi) {
          const double c = cost(axis, e.t, below, above);
          if (c < best) best = c, bestT = e.t, bestAxis = axis;
        }
        if (e.start) ++below;
      }
      if (bestAxis >= 0 && (pass == 2 || best <= leafCost)) break;
    } else {
      size_t mins[32] = {}, maxs[32] = {};
      const float width = (hi - lo) * 0.03125f;
      if (!(width > 0.0f)) continue;
      // A bucket number from a position in bucket widths, clamped while
      // still a float: a box reaching far beyond the node (an infinite or
      // huge corner) or without numbers has no int of its own.
      auto bucket = [](float x) { return x > 0.0f ? (x < 31.0f ? int(x) : 31) : 0; };
      for (uint32_t i : nums) {
        const int bl = bucket((boxes[i].lo[axis] - lo) / width);
        const int bh = bucket(std::ceil((boxes[i].hi[axis] - lo) / width) - 1.0f);
        ++mins[bl];
        ++maxs[bh];
      }
      size_t below = 0, above = n;
      for (int k = 0; k < 31; ++k) {
        below += mins[k];
        above -= maxs[k];
        const float t = lo + width * float(k + 1);
        const double c = cost(axis, t, below, above);
        if (c < best) best = c, bestT = t, bestAxis = axis;
      }
      if (bestAxis >= 0 && best <= 4.0 * leafCost) break;
    }
  }
  if (!exact && best > leafCost) ++badRefines;
  if (bestAxis < 0 || (exact && best > leafCost) || (!exact && n < size_t(sMaxWidth) && best > 2.0 * leafCost) ||
      badRefines >= 3) {
    makeLeaf(node, nums);
    return;
  }
  Box belowBox = nodeBox, aboveBox = nodeBox;
  belowBox.hi[bestAxis] = bestT;
  aboveBox.lo[bestAxis] = bestT;
  const TRAX_AABox belowAA(belowBox.lo, belowBox.hi), aboveAA(aboveBox.lo, aboveBox.hi);
  std::vector<uint32_t> below, above;
  for (uint32_t i : nums) {
    const Box& b = boxes[i];
    const bool pipe = prims[i]->isPipe();
    if (withoutNumbers(b) || b.hi[bestAxis] < bestT || (pipe && !prims[i]->boxIntersect(aboveAA))) {
      below.push_back(i);
    } else if (b.lo[bestAxis] >= bestT || (pipe && !prims[i]->boxIntersect(belowAA))) {
      above.push_back(i);
    } else {
      below.push_back(i);
      above.push_back(i);
    }
  }
  nodes[node].axis = bestAxis;
  nodes[node].split = double(bestT);
  std::vector<uint32_t>().swap(nums);
  const uint32_t nearNode = uint32_t(nodes.size());
  nodes.emplace_back();
  Subdivide(nearNode, belowBox, boxes, below, depthLeft - 1, badRefines);
  const uint32_t farNode = uint32_t(nodes.size());
  nodes[node].above = farNode;
  nodes.emplace_back();
  Subdivide(farNode, aboveBox, boxes, above, depthLeft - 1, badRefines);
}

TRAX_AABox TRAX_KdTree::boundingBox() const {
  if (nodes.empty()) return TRAX_AABox();
  return TRAX_AABox(treeBounds.lo, treeBounds.hi);
}

bool TRAX_KdTree::rayIntersect(TRAX_RayIntersection& hit) const {
  if (nodes.empty() || !hit.ray) return false;
  if (!(hit.t > hit.tMin)) return false;
  TRAX_Ray const& ray = *hit.ray;
  // Clip the ray to the tree box.
  double t0 = std::max(0.0, double(hit.tMin)), t1 = hit.t;
  for (int a = 0; a < 3; ++a) {
    const double d = ray.direction[a];
    if (std::fabs(d) < 1e-12) {
      if (ray.origin[a] < treeBounds.lo[a] || ray.origin[a] > treeBounds.hi[a]) return false;
      continue;
    }
    double n = (treeBounds.lo[a] - ray.origin[a]) / d, f = (treeBounds.hi[a] - ray.origin[a]) / d;
    if (n > f) std::swap(n, f);
    t0 = std::max(t0, n - 1e-6 * std::fabs(n));
    t1 = std::min(t1, f + 1e-6 * std::fabs(f));
    if (t0 > t1) return false;
  }
  struct Entry {
    uint32_t node;
    double tMin, tMax;
  };
  // Room for every inner node on a path (the depth limit) and the root.
  Entry stack[sMaxDepth + 2];
  int top = 0;
  bool any = false;
  uint32_t node = 0;
  double tMin = t0, tMax = t1;
  auto pop = [&]() {
    if (top == 0) return false;
    --top;
    node = stack[top].node;
    tMin = stack[top].tMin;
    tMax = stack[top].tMax;
    return true;
  };
  for (;;) {
    // A region that begins beyond the hit found is passed over, and the
    // walk goes on with the region below it on the stack: the far side of
    // a crossing just beyond a range's end (visited for the rounding)
    // begins beyond the regions pushed after it, so the one below may
    // still begin nearer than the hit.
    if (double(hit.t) < tMin) {
      if (!pop()) break;
      continue;
    }
    Node const& nd = nodes[node];
    if (nd.axis < 3) {
      const int a = nd.axis;
      const double o = ray.origin[a], d = ray.direction[a];
      const double tSplit = std::fabs(d) > 0.0 ? (nd.split - o) / d : 1e300;
      // A ray in the split plane that does not leave it goes above: the
      // primitives that start at the plane are kept above only (those that
      // end at it are on both sides), and below it could hit none of them.
      const bool belowFirst = o < nd.split || (o == nd.split && d < 0.0);
      const uint32_t first = belowFirst ? node + 1 : nd.above, second = belowFirst ? nd.above : node + 1;
      // A crossing within rounding of either end of the range visits both
      // sides: a ray through an edge where two split planes meet crosses
      // them at one distance, which rounds to either order, and the
      // primitives on that edge are kept on one side of each plane only.
      const double slack = 1e-6 * std::max(std::fabs(tSplit), 1e-3);
      if (tSplit > tMax + slack || tSplit <= 0.0) {
        node = first;
      } else if (tSplit < tMin - slack) {
        node = second;
      } else {
        stack[top++] = Entry{second, tSplit, tMax};
        node = first;
        // A crossing just beyond the range (visited for the rounding) does
        // not widen it: a hit found on the near side beyond the range's end
        // is not yet known to be the nearest, as the far side of a plane
        // met before (on the stack) may hold a nearer one.
        tMax = std::min(tMax, tSplit);
      }
      continue;
    }
    for (uint32_t i = 0; i < nd.count; ++i) any = lists[nd.first + i]->rayIntersect(hit) || any;
    if (any && double(hit.t) <= tMax) break;
    if (!pop()) break;
  }
  return any;
}
