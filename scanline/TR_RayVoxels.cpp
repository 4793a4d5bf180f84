// Voxel-grid accelerator: a uniform grid over the scene box, filled by
// recursive halving of voxel ranges and walked along the ray voxel by voxel.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "TR_Ray.h"

// ---- The grid ----

void TRAX_VoxelSpace::init(float xmin, float xmax, float ymin, float ymax, float zmin, float zmax, int nx, int ny,
                           int nz) {
  TRAX_AABox::init(xmin, xmax, ymin, ymax, zmin, zmax);
  cellCount[0] = nx, cellCount[1] = ny, cellCount[2] = nz;
  sliceSize = uint32_t(nx) * uint32_t(ny);
  voxelCount = sliceSize * uint32_t(nz);
  for (int a = 0; a < 3; ++a) {
    halfCell[a] = float(std::max(double(halfSize[a]) / cellCount[a], 1e-9));
    cellSize[a] = 2.0f * halfCell[a];
    invCellSize[a] = 1.0f / cellSize[a];
    firstCellCentre[a] = minimum(a) + halfCell[a];
  }
}

TRAX_AABox TRAX_VoxelSpace::getBox(int x0, int x1, int y0, int y1, int z0, int z1) const {
  const int lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
  float mn[3], mx[3];
  for (int a = 0; a < 3; ++a) {
    const double c = ((hi[a] - lo[a]) * 0.5 + lo[a]) * cellSize[a] + firstCellCentre[a];
    const double h = (hi[a] - lo[a] + 1) * double(halfCell[a]) + 1e-9;
    mn[a] = float(c - h);
    mx[a] = float(c + h);
  }
  return TRAX_AABox(mn, mx);
}

// ---- Building ----

TRAX_VoxelScene::~TRAX_VoxelScene() { freeLists(); }

void TRAX_VoxelScene::freeLists() {
  if (voxelLists)
    for (uint32_t i = 0; i < voxelCount; ++i) delete[] voxelLists[i];
  delete[] voxelLists;
  delete[] voxelListSizes;
  voxelLists = nullptr;
  voxelListSizes = nullptr;
}

void TRAX_VoxelScene::computeExtends(double ex, double ey, double ez, int& nx, int& ny, int& nz, long budget,
                                     long lo, long hi) {
  const double dmax = std::max(ex, std::max(ey, ez));
  for (;;) {
    const long m = (lo + hi) / 2;
    const double c = std::max(dmax / double(m), 1e-9);
    nx = ex == dmax ? int(m) : int(std::ceil(ex / c));
    ny = ey == dmax ? int(m) : int(std::ceil(ey / c));
    nz = ez == dmax ? int(m) : int(std::ceil(ez / c));
    if (lo >= hi) return;
    const double total = double(nx) * ny * nz;
    if (total > double(budget)) {
      hi = m - 1;
    } else if (total == double(budget)) {
      return;
    } else {
      if (hi - m == 1) hi = m;
      lo = m;
    }
  }
}

void TRAX_VoxelScene::init(TRAX_Intersectable const** prims, unsigned count, TRAX_AABox const& given, long budget,
                           initMode mode) {
  freeLists();
  long n = budget;
  if (n <= 0) {
    n = std::min<long>(long(count), 100000);
    mode = kBudget;
  }
  if (n <= 0) {
    voxelCount = 0;
    return;
  }
  // No grid can cover a box without finite bounds (a primitive with an
  // infinite corner widens the scene box to infinity): every cell would
  // lose its numbers and the grid hold nothing. Such a grid covers the
  // finite bounds of the primitives instead.
  TRAX_AABox box = given;
  bool finite = true;
  for (int a = 0; a < 3; ++a)
    finite = finite && std::isfinite(box.minimum(a)) && std::isfinite(box.maximum(a));
  if (!finite) {
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (unsigned i = 0; i < count; ++i) {
      const TRAX_AABox b = prims[i]->boundingBox();
      for (int a = 0; a < 3; ++a) {
        if (std::isfinite(b.minimum(a))) lo[a] = std::min(lo[a], b.minimum(a));
        if (std::isfinite(b.maximum(a))) hi[a] = std::max(hi[a], b.maximum(a));
      }
    }
    for (int a = 0; a < 3; ++a)
      if (lo[a] > hi[a]) lo[a] = hi[a] = 0;
    box = TRAX_AABox(lo, hi);
  }
  // A scene flat along an axis (a wall facing the camera) would give a box
  // of zero thickness, which counts as empty and no ray could enter: such
  // an axis gets a small margin relative to its position.
  // The box keeps its centre and half sizes as floats, each rounded: the
  // bounds rebuilt from them can lie a rounding step inside the corners
  // the box was made from, which for a box stretched by a far primitive
  // is more than small geometry at its edge spans; the grid reaches two
  // steps further.
  double e[3];
  for (int a = 0; a < 3; ++a) {
    const double margin =
        1e-5 * std::max(1.0, std::max(std::fabs(double(box.minimum(a))), std::fabs(double(box.maximum(a)))));
    const double rounding = (std::fabs(double(box.centre[a])) + double(box.halfSize[a])) * 0x1p-22;
    e[a] = std::max(double(box.halfSize[a]) + rounding, margin);
  }
  int c[3];
  if (mode == kBudget) {
    computeExtends(e[0], e[1], e[2], c[0], c[1], c[2], n, 1, n);
  } else {
    const double d = mode == kLongest ? std::max(e[0], std::max(e[1], e[2])) : std::min(e[0], std::min(e[1], e[2]));
    const double cell = std::max(d / double(n), 1e-9);
    for (int a = 0; a < 3; ++a) c[a] = e[a] == d ? int(n) : int(std::ceil(e[a] / cell));
  }
  // Bounds kept to the float range: the reach beyond a box that already
  // spans it would overflow to infinity.
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    const double largest = std::numeric_limits<float>::max();
    lo[a] = float(std::max(double(box.centre[a]) - e[a], -largest));
    hi[a] = float(std::min(double(box.centre[a]) + e[a], largest));
  }
  TRAX_VoxelSpace::init(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], c[0], c[1], c[2]);
  voxelLists = new TRAX_Intersectable const**[voxelCount]();
  voxelListSizes = new uint32_t[voxelCount]();
  createVoxels(prims, count, 0, c[0] - 1, 0, c[1] - 1, 0, c[2] - 1);
}

void TRAX_VoxelScene::createVoxels(TRAX_Intersectable const** prims, unsigned count, int x0, int x1, int y0, int y1,
                                   int z0, int z1) {
  if (count == 0) return;
  const TRAX_AABox range = getBox(x0, x1, y0, y1, z0, z1);
  std::vector<TRAX_Intersectable const*> inside;
  for (unsigned i = 0; i < count; ++i)
    if (prims[i]->boxIntersect(range)) inside.push_back(prims[i]);
  if (x0 == x1 && y0 == y1 && z0 == z1)
    store(inside.data(), unsigned(inside.size()), x0, y0, z0);
  else
    subdivide(inside.data(), unsigned(inside.size()), x0, x1, y0, y1, z0, z1);
}

void TRAX_VoxelScene::subdivide(TRAX_Intersectable const** prims, unsigned count, int x0, int x1, int y0, int y1,
                                int z0, int z1) {
  const int dx = x1 - x0, dy = y1 - y0, dz = z1 - z0;
  const int axis = dx > dy ? (dz >= dx ? 2 : 0) : (dy > dz ? 1 : 2);
  int lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
  const int mid = lo[axis] + (hi[axis] - lo[axis]) / 2;
  const float plane = getPlaneVal(axis, mid + 1);
  const TRAX_AABox whole = getBox(x0, x1, y0, y1, z0, z1);
  std::vector<TRAX_Intersectable const*> lower, upper;
  for (unsigned i = 0; i < count; ++i) {
    TRAX_Vector2 in{0, 0};
    prims[i]->boundingInterval(unsigned(axis), in);
    if (in.x > plane) {
      upper.push_back(prims[i]);
    } else if (in.y < plane) {
      lower.push_back(prims[i]);
    } else {
      const bool centreUpper = (in.x + in.y) * 0.5f > plane;
      if (prims[i]->boxIntersect(whole)) {
        lower.push_back(prims[i]);
        upper.push_back(prims[i]);
      } else {
        (centreUpper ? upper : lower).push_back(prims[i]);
      }
    }
  }
  int lowHi[3] = {hi[0], hi[1], hi[2]}, upLo[3] = {lo[0], lo[1], lo[2]};
  lowHi[axis] = mid;
  upLo[axis] = mid + 1;
  auto half = [&](std::vector<TRAX_Intersectable const*>& list, int const* a, int const* b) {
    if (list.empty()) return;
    if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2])
      store(list.data(), unsigned(list.size()), a[0], a[1], a[2]);
    else
      subdivide(list.data(), unsigned(list.size()), a[0], b[0], a[1], b[1], a[2], b[2]);
  };
  half(lower, lo, lowHi);
  half(upper, upLo, hi);
}

void TRAX_VoxelScene::store(TRAX_Intersectable const** prims, unsigned count, int x, int y, int z) {
  if (count == 0) return;
  const uint32_t index = uint32_t(z) * sliceSize + uint32_t(y) * uint32_t(cellCount[0]) + uint32_t(x);
  delete[] voxelLists[index];
  voxelLists[index] = new TRAX_Intersectable const*[count];
  std::copy(prims, prims + count, voxelLists[index]);
  voxelListSizes[index] = count;
}

uint32_t TRAX_VoxelScene::listSize(int x, int y, int z) const {
  if (!voxelListSizes) return 0;
  return voxelListSizes[uint32_t(z) * sliceSize + uint32_t(y) * uint32_t(cellCount[0]) + uint32_t(x)];
}

TRAX_AABox TRAX_VoxelScene::boundingBox() const { return static_cast<TRAX_AABox const&>(*this); }

// ---- Traversal ----

namespace {

struct VoxelIter {
  double tNext[3], tDelta[3];
  int32_t stepsLeft[3], indexStep[3];
  bool done = true;
  uint32_t voxelIndex = 0;
  int axis = 0;

  void chooseAxis() {
    if (tNext[0] < tNext[1])
      axis = tNext[2] <= tNext[0] ? 2 : 0;
    else
      axis = tNext[1] < tNext[2] ? 1 : 2;
  }

  VoxelIter(TRAX_VoxelSpace const& grid, TRAX_Ray& ray) {
    if (grid.voxelCount == 0) return;
    const TRAX_Vector3 O{ray.origin[0], ray.origin[1], ray.origin[2]};
    float S[3] = {O.x, O.y, O.z};
    // The ray enters through a box a little wider than the grid. A face is
    // crossed only strictly inside it, so a ray that runs in the plane of
    // one of the grid's faces (a light turned about one axis over a mesh
    // whose outer corners lie in that plane) would otherwise never enter and
    // miss the primitives on that face; the start voxel is clamped into the
    // grid below.
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      const float margin =
          1e-5f * std::max(1.0f, std::max(std::fabs(grid.minimum(a)), std::fabs(grid.maximum(a))));
      lo[a] = grid.minimum(a) - margin;
      hi[a] = grid.maximum(a) + margin;
    }
    const TRAX_AABox entry(lo, hi);
    if (!entry.inside(O)) {
      TRAX_RayIntersection probe;
      probe.reset(&ray, nullptr, -1);
      if (!entry.rayIntersect(probe)) return;
      for (int a = 0; a < 3; ++a) S[a] = ray.origin[a] + probe.t * ray.direction[a];
    }
    const int32_t strides[3] = {1, grid.cellCount[0], int32_t(grid.sliceSize)};
    int v[3];
    for (int a = 0; a < 3; ++a) {
      int i = int((S[a] - grid.minimum(a)) * grid.invCellSize[a]);
      i = std::max(0, std::min(i, grid.cellCount[a] - 1));
      // The voxels were filled against the planes of getPlaneVal, so the
      // start voxel and the distances to its faces come from those planes.
      // Far from the origin (a grid stretched by a huge primitive) the
      // product above can round into a neighbour, and a face rebuilt from
      // the cell centre can land a whole rounding step of the grid's size
      // (far more than small geometry near the origin spans) off: the ray
      // would leave the voxels it crosses unvisited.
      while (i + 1 < grid.cellCount[a] && S[a] >= grid.getPlaneVal(a, i + 1)) ++i;
      while (i > 0 && S[a] < grid.getPlaneVal(a, i)) --i;
      v[a] = i;
      const double d = ray.direction[a];
      if (d > 1e-9) {
        tNext[a] = (double(grid.getPlaneVal(a, i + 1)) - ray.origin[a]) / d;
        tDelta[a] = grid.cellSize[a] / d;
        indexStep[a] = strides[a];
        stepsLeft[a] = grid.cellCount[a] - 1 - i;
      } else if (d < -1e-9) {
        tNext[a] = (double(grid.getPlaneVal(a, i)) - ray.origin[a]) / d;
        tDelta[a] = -grid.cellSize[a] / d;
        indexStep[a] = -strides[a];
        stepsLeft[a] = i;
      } else {
        tNext[a] = tDelta[a] = TRAX_RI_INF;
        indexStep[a] = 0;
        stepsLeft[a] = 0;
      }
    }
    voxelIndex = uint32_t(v[2]) * grid.sliceSize + uint32_t(v[1]) * uint32_t(grid.cellCount[0]) + uint32_t(v[0]);
    chooseAxis();
    done = false;
  }
};

}  // namespace

bool TRAX_VoxelScene::rayIntersect(TRAX_RayIntersection& hit) const {
  if (!hit.ray || !voxelLists) return false;
  VoxelIter it(*this, *hit.ray);
  if (it.done) return false;
  bool any = false;
  for (;;) {
    if (TRAX_Intersectable const* const* list = voxelLists[it.voxelIndex]) {
      for (uint32_t i = 0; i < voxelListSizes[it.voxelIndex]; ++i) any = list[i]->rayIntersect(hit) || any;
      if (any && double(hit.t) - it.tNext[it.axis] <= 1e-9) return true;
    }
    if (it.stepsLeft[it.axis] < 1) break;
    --it.stepsLeft[it.axis];
    it.tNext[it.axis] += it.tDelta[it.axis];
    it.voxelIndex = uint32_t(int64_t(it.voxelIndex) + it.indexStep[it.axis]);
    it.chooseAxis();
  }
  return any;
}
