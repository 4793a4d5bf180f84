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

inline bool Near(const VERTEX& a, const VERTEX& b, float eps = 1e-5f) {
  return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

}  // namespace geomtest
