#include "BTriangulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "GEOM_Elements.h"
#include "GeomTestMeshes.h"

using namespace geomtest;

namespace {

struct Result {
  BTri* tris = nullptr;
  long count = -1;
  ~Result() { delete[] tris; }
};

void Triangulated(GEOM* g, Result& r) {
  BTriangulate t(g);
  ASSERT_TRUE(t.Triangulate(&r.tris, &r.count));
  ASSERT_NE(r.tris, nullptr);
}

// Eight vertices is enough for every element of the table below.
void AddEightVerts(GEOM* g) {
  VERTEX v[8];
  for (int i = 0; i < 8; ++i) {
    const double a = 2 * M_PI * i / 8;
    v[i] = VERTEX{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0};
  }
  AddVerts(g, v, 8);
}

struct Case {
  const char* what;
  std::vector<long> corners;
  char type;
  bool deleted;
  std::vector<std::vector<long>> want;
};

TEST(BTriangulate, ElementTable) {
  const Case cases[] = {
      {"triangle", {0, 1, 2}, GEOM_ELEM_POLY, false, {{0, 1, 2}}},
      {"quad", {0, 1, 2, 3}, GEOM_ELEM_POLY, false, {{0, 1, 2}, {0, 2, 3}}},
      {"closed type 0 quad", {4, 5, 6, 7}, GEOM_ELEM_POLY_O, false, {{4, 5, 6}, {4, 6, 7}}},
      {"convex hexagon",
       {1, 2, 3, 4, 5, 6},
       GEOM_ELEM_POLY,
       false,
       {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}, {1, 5, 6}}},
      {"repeated index", {0, 1, 1, 2}, GEOM_ELEM_POLY, false, {{0, 1, 1}, {0, 1, 2}}},
      {"deleted", {0, 1, 2}, GEOM_ELEM_POLY, true, {}},
      {"line", {0, 1, 2}, GEOM_ELEM_LINE, false, {}},
      {"points", {0, 1, 2}, GEOM_ELEM_POINTS, false, {}},
      {"other type", {0, 1, 2}, 5, false, {}},
      {"two corners", {0, 1}, GEOM_ELEM_POLY, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh m;
    AddEightVerts(m.g);
    AddElem(m.g, {0, 1, 2});  // element 0: a plain triangle before the case
    AddElem(m.g, c.corners, c.type);
    if (c.deleted) m->ElemAt(1)->flags |= GEOM_ELEM_DELETED;
    Result r;
    Triangulated(m.g, r);
    ASSERT_EQ(r.count, 1 + static_cast<long>(c.want.size()));
    for (long k = 0; k < r.count; ++k) {
      const BTri& t = r.tris[k];
      EXPECT_EQ(t.index, k);
      EXPECT_EQ(t.reserved, 0);
      EXPECT_EQ(t.neighbor[0], -1);
      EXPECT_EQ(t.neighbor[1], -1);
      EXPECT_EQ(t.neighbor[2], -1);
      EXPECT_EQ(t.elem, k == 0 ? 0 : 1);
      if (k == 0) continue;
      const std::vector<long>& w = c.want[static_cast<size_t>(k - 1)];
      EXPECT_EQ(t.v[0], w[0]);
      EXPECT_EQ(t.v[1], w[1]);
      EXPECT_EQ(t.v[2], w[2]);
    }
  }
}

TEST(BTriangulate, NoCandidatesGivesAnEmptyOwnedArray) {
  Mesh m;
  AddEightVerts(m.g);
  AddElem(m.g, {0, 1, 2}, GEOM_ELEM_LINE);
  Result r;
  Triangulated(m.g, r);
  EXPECT_EQ(r.count, 0);

  Result none;
  BTriangulate t(nullptr);
  EXPECT_TRUE(t.Triangulate(&none.tris, &none.count));
  EXPECT_EQ(none.count, 0);
  EXPECT_NE(none.tris, nullptr);
}

TEST(BTriangulate, BackfaceGroupIsLeftOutAndFlaggedDeleted) {
  Mesh m;
  BuildCube(m.g);
  long word = 0;
  BString cleaned;
  const unsigned long mask =
      static_cast<unsigned long>(GEOM_AddGroupName(m.g, "backface", &word, &cleaned)) & 0xffffffffUL;
  ASSERT_NE(mask, 0u);
  m->ElemAt(1)->groups[word] |= mask;
  m->ElemAt(4)->groups[word] |= mask;

  Result r;
  Triangulated(m.g, r);
  EXPECT_EQ(r.count, 8);
  for (long k = 0; k < r.count; ++k) {
    EXPECT_NE(r.tris[k].elem, 1);
    EXPECT_NE(r.tris[k].elem, 4);
  }
  for (long e = 0; e < 6; ++e) {
    EXPECT_EQ((m->ElemAt(e)->flags & GEOM_ELEM_DELETED) != 0, e == 1 || e == 4) << e;
  }
  // A second run on a new triangulator sees them as deleted; the same
  // triangulator restarts its numbering.
  BTriangulate t(m.g);
  Result a, b;
  ASSERT_TRUE(t.Triangulate(&a.tris, &a.count));
  ASSERT_TRUE(t.Triangulate(&b.tris, &b.count));
  EXPECT_EQ(a.count, 8);
  EXPECT_EQ(b.count, 8);
  EXPECT_EQ(b.tris[0].index, 0);
}

TEST(BTriangulate, WithoutBackfaceGroupTheMeshIsUnchanged) {
  Mesh m;
  BuildCube(m.g);
  Result r;
  Triangulated(m.g, r);
  EXPECT_EQ(r.count, 12);
  for (long e = 0; e < 6; ++e) EXPECT_EQ(m->ElemAt(e)->flags & GEOM_ELEM_DELETED, 0u);
}

TEST(BTriangulate, CornersOutsideTheCornerListAreSkipped) {
  Mesh m;
  AddEightVerts(m.g);
  AddElem(m.g, {0, 1, 2, 3});
  m->ElemAt(0)->numbSets = 40;  // runs past the corner list
  Result r;
  Triangulated(m.g, r);
  EXPECT_EQ(r.count, 0);
}

// ---- concave polygons --------------------------------------------------------

// Twice the signed area of the triangle in the plane seen along normal.
double SignedArea2(const VERTEX& a, const VERTEX& b, const VERTEX& c, const VERTEX& n) {
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  return (uy * vz - uz * vy) * n.x + (uz * vx - ux * vz) * n.y + (ux * vy - uy * vx) * n.z;
}

struct Polygon {
  const char* what;
  std::vector<VERTEX> corners;
  VERTEX normal;   // unit normal of the winding
  double area;     // worked by hand
};

// Makes the mesh one face of the corners in their order and triangulates it.
void TriangulateFace(Mesh& m, const std::vector<VERTEX>& corners, Result& r) {
  const long n = static_cast<long>(corners.size());
  AddVerts(m.g, corners.data(), n);
  std::vector<long> idx;
  for (long i = 0; i < n; ++i) idx.push_back(i);
  AddElem(m.g, idx);
  Triangulated(m.g, r);
}

// Triangulates the polygon and checks the triangles cover it exactly: n - 2
// triangles, all wound as the polygon, their areas adding up to the polygon's.
void CheckCover(const Polygon& p) {
  SCOPED_TRACE(p.what);
  Mesh m;
  const long n = static_cast<long>(p.corners.size());
  Result r;
  TriangulateFace(m, p.corners, r);
  ASSERT_EQ(r.count, n - 2);
  double sum = 0;
  std::vector<int> used(static_cast<size_t>(n), 0);
  for (long k = 0; k < r.count; ++k) {
    const BTri& t = r.tris[k];
    const double a2 = SignedArea2(m->verts[t.v[0]], m->verts[t.v[1]], m->verts[t.v[2]], p.normal);
    EXPECT_GT(a2, 0.0) << "triangle " << k;
    sum += a2 / 2;
    for (int c = 0; c < 3; ++c) used[static_cast<size_t>(t.v[c])] = 1;
  }
  EXPECT_NEAR(sum, p.area, 1e-5);
  for (long i = 0; i < n; ++i) EXPECT_TRUE(used[static_cast<size_t>(i)]) << "corner " << i;
}

std::vector<VERTEX> Star(int points, float outer, float inner) {
  std::vector<VERTEX> v;
  for (int i = 0; i < 2 * points; ++i) {
    const double a = M_PI * i / points;
    const float r = i % 2 == 0 ? outer : inner;
    v.push_back(VERTEX{static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 0});
  }
  return v;
}

double StarArea(int points, double outer, double inner) {
  // 2 × points triangles centre-outer-inner, each ½·R·r·sin(π/points).
  return 2 * points * 0.5 * outer * inner * std::sin(M_PI / points);
}

// A comb: a base 1 high under teeth 1 wide and 3 high, gaps 1 wide, wound
// counter-clockwise from the base's lower left corner; 4 × teeth corners.
std::vector<VERTEX> Comb(int teeth) {
  const float w = float(2 * teeth - 1);
  std::vector<VERTEX> v = {{0, 0, 0}, {w, 0, 0}};
  for (int k = teeth - 1; k >= 0; --k) {
    v.push_back(VERTEX{float(2 * k + 1), 4, 0});
    v.push_back(VERTEX{float(2 * k), 4, 0});
    if (k > 0) {
      v.push_back(VERTEX{float(2 * k), 1, 0});
      v.push_back(VERTEX{float(2 * k - 1), 1, 0});
    }
  }
  return v;
}

double CombArea(int teeth) { return (2 * teeth - 1) + 3.0 * teeth; }

// The area of a counter-clockwise polygon in the xy plane, from its corners
// as stored.
double Area(const std::vector<VERTEX>& v) {
  double twice = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const VERTEX& a = v[i];
    const VERTEX& b = v[(i + 1) % v.size()];
    twice += double(a.x) * b.y - double(b.x) * a.y;
  }
  return twice / 2;
}

TEST(BTriangulate, ConcavePolygonsAreCoveredExactly) {
  const std::vector<VERTEX> big = Star(5000, 2, 1);
  // L shape: 2 × 2 square minus its upper-right 1 × 1 quarter, area 3.
  const std::vector<VERTEX> lFromConvex = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0},
                                           {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  // The same L starting at a corner whose fan overlaps outside the shape.
  const std::vector<VERTEX> lFromTip = {{2, 1, 0}, {1, 1, 0}, {1, 2, 0},
                                        {0, 2, 0}, {0, 0, 0}, {2, 0, 0}};
  // The L in the x-z plane, wound clockwise seen from +y.
  std::vector<VERTEX> lVertical;
  for (const VERTEX& v : lFromTip) lVertical.push_back(VERTEX{v.x, 0, v.y});
  std::vector<VERTEX> starFlipped = Star(5, 2, 1);
  for (VERTEX& v : starFlipped) v = VERTEX{v.y, v.x, 3};

  const Polygon polys[] = {
      {"L from its reflex corner's neighbour", lFromConvex, {0, 0, 1}, 3.0},
      {"L from the tip of an arm", lFromTip, {0, 0, 1}, 3.0},
      {"L upright", lVertical, {0, -1, 0}, 3.0},
      {"five-pointed star", Star(5, 2, 1), {0, 0, 1}, StarArea(5, 2, 1)},
      {"mirrored star", starFlipped, {0, 0, -1}, StarArea(5, 2, 1)},
      {"thin star", Star(7, 3, 0.5f), {0, 0, 1}, StarArea(7, 3, 0.5)},
      {"comb of three teeth", Comb(3), {0, 0, 1}, CombArea(3)},
      // As many corners as a detailed glyph outline, on the linked ring.
      {"comb of a thousand teeth", Comb(1000), {0, 0, 1}, CombArea(1000)},
      // Half of its 10,000 corners are not convex, and tried against every ear
      // they made the cut quadratic (a damaged font's glyph of 30,000 corners
      // took seconds); now only those near an ear are.
      {"star of five thousand points", big, {0, 0, 1}, Area(big)},
  };
  for (const Polygon& p : polys) CheckCover(p);
}

// A square 4 x 4 with a spike of no width, out of or into it: the spike
// takes triangles of no area, and the others cover the square once, all
// wound as it is (none folded back over the outside).
TEST(BTriangulate, SpikesOfNoWidthStayInside) {
  const struct {
    const char* what;
    std::vector<VERTEX> corners;
  } cases[] = {
      {"out of the right side", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {8, 2, 0}, {4, 2, 0}, {4, 4, 0}, {0, 4, 0}}},
      {"out of the top", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 4, 0}, {2, 8, 0}, {2, 4, 0}, {0, 4, 0}}},
      {"starting at its tip", {{8, 2, 0}, {4, 2, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}, {4, 0, 0}, {4, 2, 0}}},
      {"of two segments",
       {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {6, 2, 0}, {8, 2, 0}, {6, 2, 0}, {4, 2, 0}, {4, 4, 0}, {0, 4, 0}}},
      {"into the square", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 4, 0}, {2, 1, 0}, {2, 4, 0}, {0, 4, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh m;
    const long n = static_cast<long>(c.corners.size());
    Result r;
    TriangulateFace(m, c.corners, r);
    ASSERT_EQ(r.count, n - 2);
    double covered = 0;
    for (long k = 0; k < r.count; ++k) {
      const BTri& t = r.tris[k];
      const double a2 = SignedArea2(m->verts[t.v[0]], m->verts[t.v[1]], m->verts[t.v[2]], VERTEX{0, 0, 1});
      EXPECT_GE(a2, 0.0) << "triangle " << k;
      covered += std::fabs(a2) / 2;
    }
    EXPECT_NEAR(16.0, covered, 1e-9);
  }
}

// An L whose first corner sees the whole shape keeps the plain fan.
TEST(BTriangulate, StarShapedFromTheFirstCornerKeepsTheFan) {
  Mesh m;
  const VERTEX l[] = {{1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}};
  AddVerts(m.g, l, 6);
  AddElem(m.g, {0, 1, 2, 3, 4, 5});
  Result r;
  Triangulated(m.g, r);
  ASSERT_EQ(r.count, 4);
  for (long k = 0; k < 4; ++k) {
    EXPECT_EQ(r.tris[k].v[0], 0);
    EXPECT_EQ(r.tris[k].v[1], k + 1);
    EXPECT_EQ(r.tris[k].v[2], k + 2);
  }
}

// Whether the closed polygon of grid points crosses or touches itself (a
// corner on another side counts; sides of no length are passed over).
bool SelfTouching(const std::vector<std::pair<long, long>>& p) {
  const size_t n = p.size();
  auto orient = [](std::pair<long, long> a, std::pair<long, long> b, std::pair<long, long> c) {
    const long d = (b.first - a.first) * (c.second - a.second) - (b.second - a.second) * (c.first - a.first);
    return d > 0 ? 1 : d < 0 ? -1 : 0;
  };
  auto within = [](std::pair<long, long> a, std::pair<long, long> b, std::pair<long, long> c) {
    return std::min(a.first, b.first) <= c.first && c.first <= std::max(a.first, b.first) &&
           std::min(a.second, b.second) <= c.second && c.second <= std::max(a.second, b.second);
  };
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;
      const auto a = p[i], b = p[(i + 1) % n], c = p[j], d = p[(j + 1) % n];
      if (a == b || c == d) continue;
      const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
      if (o1 * o2 < 0 && o3 * o4 < 0) return true;
      if ((o1 == 0 && within(a, b, c)) || (o2 == 0 && within(a, b, d)) || (o3 == 0 && within(c, d, a)) ||
          (o4 == 0 && within(c, d, b)))
        return true;
    }
  }
  return false;
}

// Hundreds of random simple polygons of grid corners in one mesh, with
// repeated corners, corners in line with their neighbours and both windings,
// some upright: each gives n - 2 triangles of its own corners, named by its
// own element, that cover it exactly (their areas, taken unsigned, add up to
// the polygon's, so none overlaps another or reaches outside).
TEST(BTriangulate, RandomSimplePolygonsAreCoveredExactlyByTheirOwnCorners) {
  Mesh m;
  std::vector<std::vector<long>> polygons;
  std::vector<double> areas;
  std::mt19937 rng(7);
  while (polygons.size() < 400) {
    const int n = 4 + static_cast<int>(rng() % 30);
    std::vector<std::pair<long, long>> grid;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * M_PI * i / n;
      const double r = 2 + static_cast<double>(rng() % 600) / 100.0;
      std::pair<long, long> q{std::lround(r * std::cos(a)), std::lround(r * std::sin(a))};
      if (rng() % 6 == 0 && !grid.empty()) q = grid.back();  // a repeated corner
      grid.push_back(q);
      if (rng() % 5 == 0 && grid.size() >= 2) {  // a corner in line with the next
        const auto prev = grid[grid.size() - 2];
        if ((prev.first + q.first) % 2 == 0 && (prev.second + q.second) % 2 == 0)
          grid.insert(grid.end() - 1, {(prev.first + q.first) / 2, (prev.second + q.second) / 2});
      }
    }
    if (rng() % 2) std::reverse(grid.begin(), grid.end());
    if (SelfTouching(grid)) continue;
    double twice = 0;
    for (size_t k = 0; k < grid.size(); ++k) {
      const auto a = grid[k], b = grid[(k + 1) % grid.size()];
      twice += static_cast<double>(a.first * b.second - b.first * a.second);
    }
    if (twice == 0) continue;
    const bool upright = rng() % 3 == 0;
    const float depth = static_cast<float>(polygons.size());
    std::vector<long> corners;
    for (const auto& q : grid) {
      const VERTEX v = upright ? VERTEX{float(q.first), depth, float(q.second)}
                               : VERTEX{float(q.first), float(q.second), depth};
      corners.push_back(m->numbVerts);
      AddVerts(m.g, &v, 1);
    }
    AddElem(m.g, corners);
    polygons.push_back(corners);
    areas.push_back(std::fabs(twice) / 2);
  }
  Result r;
  Triangulated(m.g, r);
  std::vector<long> count(polygons.size(), 0);
  std::vector<double> covered(polygons.size(), 0);
  for (long k = 0; k < r.count; ++k) {
    const BTri& t = r.tris[k];
    ASSERT_GE(t.elem, 0);
    ASSERT_LT(t.elem, static_cast<long>(polygons.size()));
    EXPECT_EQ(k, t.index);
    const std::vector<long>& own = polygons[static_cast<size_t>(t.elem)];
    for (long v : t.v) EXPECT_NE(std::find(own.begin(), own.end(), v), own.end()) << "triangle " << k;
    const VERTEX &a = m->verts[t.v[0]], &b = m->verts[t.v[1]], &c = m->verts[t.v[2]];
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    covered[static_cast<size_t>(t.elem)] += std::sqrt(cx * cx + cy * cy + cz * cz) / 2;
    ++count[static_cast<size_t>(t.elem)];
  }
  for (size_t e = 0; e < polygons.size(); ++e) {
    EXPECT_EQ(static_cast<long>(polygons[e].size()) - 2, count[e]) << "polygon " << e;
    EXPECT_NEAR(areas[e], covered[e], 1e-9 * (1 + areas[e])) << "polygon " << e;
  }
}

}  // namespace
