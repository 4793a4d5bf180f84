#pragma once

// Small meshes built in code for the GEOM tests.

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "MEM.h"

namespace geomtest {

// Owns a mesh for the span of a test.
struct Mesh {
  GEOM* g;
  Mesh() : g(GEOM_Alloc()) {}
  explicit Mesh(int groups) : g(GEOM_AllocNumbGroups(groups)) {}
  ~Mesh() { GEOM_Free(g); }
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;
  GEOM* operator->() { return g; }
};

// Owns a mesh handed over by a function that makes one.
struct GeomDeleter {
  void operator()(GEOM* g) const { GEOM_Free(g); }
};
using GeomPtr = std::unique_ptr<GEOM, GeomDeleter>;

// Appends one element of the given corners (and texture and normal indices,
// when given); returns its index.
inline long AddElem(GEOM* g, std::vector<long> corners, char type = GEOM_ELEM_POLY, std::vector<long> tex = {},
                    std::vector<long> normals = {}) {
  GEOM_AddElemAsSets(g, corners.data(), static_cast<long>(corners.size()), tex.data(),
                     static_cast<long>(tex.size()), type, nullptr, 0,
                     normals.empty() ? nullptr : normals.data(), 0);
  return g->numbElems - 1;
}

// The vertex indices of element i.
inline std::vector<long> Corners(const GEOM* g, long i) {
  const ELEMENT* e = g->ElemAt(i);
  return std::vector<long>(g->sets + e->start, g->sets + e->start + e->numbSets);
}

// The vertex normal indices of element i.
inline std::vector<long> NormalIndexes(const GEOM* g, long i) {
  const ELEMENT* e = g->ElemAt(i);
  return std::vector<long>(g->normalSets + e->start, g->normalSets + e->start + e->numbSets);
}

// The texture vertex indices of element i.
inline std::vector<long> TexIndexes(const GEOM* g, long i) {
  const TEXTURE_RANGE& r = g->texture->tranges[i];
  return std::vector<long>(g->texture->tsets + r.start, g->texture->tsets + r.start + r.count);
}

// The elements in the group, in order.
inline std::vector<int> GroupMembers(GEOM* g, const char* group) {
  std::vector<int> out;
  for (int i = 0; i < g->numbElems; ++i)
    if (GEOM_GroupIncludesElem(g, group, i)) out.push_back(i);
  return out;
}

inline void AddVerts(GEOM* g, const VERTEX* v, long n) {
  const long first = g->numbVerts;
  g->numbVerts += n;
  g->AllocMembers(true);
  for (long i = 0; i < n; ++i) g->verts[first + i] = v[i];
}

// Unit cube 0…1 with six outward-facing quads (counter-clockwise seen from
// outside), material 0, smoothing bits 1.
inline void BuildCube(GEOM* g) {
  static const VERTEX kVerts[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  static const long kFaces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                    {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
  AddVerts(g, kVerts, 8);
  for (const auto& f : kFaces) {
    long corners[4] = {f[0], f[1], f[2], f[3]};
    GEOM_AddElemAsSets(g, corners, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 1);
  }
}

// The quad (0,0,0) (1,0,0) (1,1,0) (0,1,0) facing +z, with texture
// coordinates equal to x and y.
inline void BuildTexturedQuad(GEOM* g) {
  static const VERTEX kVerts[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  AddVerts(g, kVerts, 4);
  GEOM_TEXTURE* t = g->TexAlloc();
  t->numbTVerts = 4;
  g->AllocMembers(true);
  for (int i = 0; i < 4; ++i) t->tverts[i] = T_VERTEX{kVerts[i].x, kVerts[i].y};
  long corners[4] = {0, 1, 2, 3};
  GEOM_AddElemAsSets(g, corners, 4, corners, 4, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
}

// A fan of n triangles around vertex 0 in the z = 0 plane.
inline void BuildFan(GEOM* g, int n) {
  VERTEX centre = {0, 0, 0};
  AddVerts(g, &centre, 1);
  for (int i = 0; i <= n; ++i) {
    VERTEX rim = {static_cast<float>(i), 1.0f, 0.0f};
    AddVerts(g, &rim, 1);
  }
  for (int i = 0; i < n; ++i) {
    long corners[3] = {0, i + 2, i + 1};
    GEOM_AddElemAsSets(g, corners, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  }
}

// Scales from far down to far up: the squared length of a polygon's
// single-precision Newell sums sinks below or leaves single precision long
// before its positions do.
constexpr double kCubeScales[] = {1e-20, 1e-12, 1.0, 1e12, 1e20};

// Where the second of BuildTwoCubes' cubes lies (before scaling), and how
// it is turned: about z by 0.5, then about x by 0.3.
constexpr double kSecondCubeAt[3] = {3.0, -2.0, 1.0};
inline void TurnSecondCube(const double in[3], double out[3]) {
  const double a = 0.5, b = 0.3;
  const double turn[3][3] = {{std::cos(a), -std::sin(a), 0},
                             {std::cos(b) * std::sin(a), std::cos(b) * std::cos(a), -std::sin(b)},
                             {std::sin(b) * std::sin(a), std::sin(b) * std::cos(a), std::cos(b)}};
  for (int r = 0; r < 3; ++r) out[r] = turn[r][0] * in[0] + turn[r][1] * in[1] + turn[r][2] * in[2];
}

// Two cubes of their own, scaled: vertices 0-7 and faces 0-5 are BuildCube's
// cube, vertices 8-15 and faces 6-11 a cube half as wide, turned and away
// from it; every face faces out of its own cube.
inline void BuildTwoCubes(GEOM* g, double scale) {
  BuildCube(g);
  VERTEX second[8];
  for (long v = 0; v < 8; ++v) {
    const VERTEX u = g->verts[v];
    const double c[3] = {0.5 * (u.x - 0.5), 0.5 * (u.y - 0.5), 0.5 * (u.z - 0.5)};
    double p[3];
    TurnSecondCube(c, p);
    second[v] = VERTEX{static_cast<float>(scale * (kSecondCubeAt[0] + p[0])),
                       static_cast<float>(scale * (kSecondCubeAt[1] + p[1])),
                       static_cast<float>(scale * (kSecondCubeAt[2] + p[2]))};
    g->verts[v] = VERTEX{static_cast<float>(scale * u.x), static_cast<float>(scale * u.y),
                         static_cast<float>(scale * u.z)};
  }
  AddVerts(g, second, 8);
  for (long i = 0; i < 6; ++i) {
    std::vector<long> corners = Corners(g, i);
    for (long& c : corners) c += 8;
    AddElem(g, corners, GEOM_ELEM_POLY);
  }
}

// The direction, worked out in double precision, from the centre of cube
// `cube` (0 or 1) of BuildTwoCubes at the scale to the point (x, y, z).
inline VERTEX TwoCubesOutward(long cube, double scale, double x, double y, double z) {
  const double d[3] = {x - scale * (cube == 0 ? 0.5 : kSecondCubeAt[0]), y - scale * (cube == 0 ? 0.5 : kSecondCubeAt[1]),
                       z - scale * (cube == 0 ? 0.5 : kSecondCubeAt[2])};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return VERTEX{static_cast<float>(d[0] / len), static_cast<float>(d[1] / len), static_cast<float>(d[2] / len)};
}

// The outward normal of face i of BuildTwoCubes: from its cube's centre to
// the face's middle.
inline VERTEX TwoCubesFaceOutward(const GEOM* g, long i, double scale) {
  double mid[3] = {0, 0, 0};
  for (long c : Corners(g, i)) {
    mid[0] += g->verts[c].x / 4.0;
    mid[1] += g->verts[c].y / 4.0;
    mid[2] += g->verts[c].z / 4.0;
  }
  return TwoCubesOutward(i / 6, scale, mid[0], mid[1], mid[2]);
}

// The smooth normal of vertex v of BuildTwoCubes, the mean of its three
// faces' normals: a cube's corner normal lies along the line from its centre.
inline VERTEX TwoCubesVertexOutward(const GEOM* g, long v, double scale) {
  const VERTEX& p = g->verts[v];
  return TwoCubesOutward(v / 8, scale, p.x, p.y, p.z);
}

inline bool Near(const VERTEX& a, const VERTEX& b, float eps = 1e-5f) {
  return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

}  // namespace geomtest
