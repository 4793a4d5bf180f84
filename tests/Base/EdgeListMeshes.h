#pragma once

// Meshes for the edge-list tests of both engines: each has a kind of edge
// the pairing must get right (shared, boundary, three or more polygons on a
// vertex pair, sides that repeat a vertex or a pair, lines and point sets
// next to polygons, corners outside the mesh or the corner list), and a
// big one with all of them that the builders split into ranges.

#include <functional>
#include <string>
#include <vector>

#include "GeomTestMeshes.h"

namespace edgelisttest {

struct MeshCase {
  std::string name;
  std::function<void(GEOM*)> build;
  // Applied once the mesh is in place (a mesh engine geometry repairs what
  // it is given): corners no repair would leave.
  std::function<void(GEOM*)> damage;
};

inline void Verts(GEOM* g, long n) {
  std::vector<VERTEX> v;
  for (long i = 0; i < n; ++i)
    v.push_back(VERTEX{static_cast<float>(i % 7), static_cast<float>((i * 3) % 5), static_cast<float>(i % 3)});
  geomtest::AddVerts(g, v.data(), n);
}

// A grid of side x side vertices in triangles, every other one flipped, so
// that shared edges come in both directions.
inline void TriangleGrid(GEOM* g, long side) {
  const long base = g->numbVerts;
  std::vector<VERTEX> v;
  for (long j = 0; j < side; ++j)
    for (long i = 0; i < side; ++i)
      v.push_back(VERTEX{static_cast<float>(i), static_cast<float>(j), static_cast<float>((i * j) % 3) * 0.1f});
  geomtest::AddVerts(g, v.data(), side * side);
  for (long j = 0; j + 1 < side; ++j)
    for (long i = 0; i + 1 < side; ++i) {
      const long a = base + j * side + i, b = a + 1, c = a + side + 1, d = a + side;
      geomtest::AddElem(g, {a, b, c});
      if ((i + j) % 2)
        geomtest::AddElem(g, {a, c, d});
      else
        geomtest::AddElem(g, {a, d, c});
    }
}

inline std::vector<MeshCase> Cases() {
  using geomtest::AddElem;
  std::vector<MeshCase> cases;
  cases.push_back({"closed cube, every edge shared", geomtest::BuildCube, nullptr});
  cases.push_back({"open strip, boundary edges", [](GEOM* g) {
                     Verts(g, 8);
                     for (long i = 0; i < 3; ++i) AddElem(g, {2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
                   },
                   nullptr});
  cases.push_back({"four triangles on one pair", [](GEOM* g) {
                     Verts(g, 6);
                     AddElem(g, {0, 1, 2});
                     AddElem(g, {1, 0, 3});
                     AddElem(g, {0, 1, 4});
                     AddElem(g, {1, 0, 5});
                   },
                   nullptr});
  cases.push_back({"repeated corners and short polygons", [](GEOM* g) {
                     Verts(g, 5);
                     AddElem(g, {0, 0, 1, 2});
                     AddElem(g, {2});
                     AddElem(g, {2, 1, 3, 2});
                     AddElem(g, {});
                     AddElem(g, {3, 3});
                     AddElem(g, {1, 0, 4, 4});
                   },
                   nullptr});
  cases.push_back({"one polygon using a pair twice", [](GEOM* g) {
                     Verts(g, 4);
                     AddElem(g, {0, 1, 0, 2});
                     AddElem(g, {1, 0, 3});
                   },
                   nullptr});
  cases.push_back({"lines, point sets and open polygons beside polygons", [](GEOM* g) {
                     Verts(g, 6);
                     AddElem(g, {0, 1, 2}, GEOM_ELEM_LINE);
                     AddElem(g, {1, 0, 3});
                     AddElem(g, {3, 4, 5}, GEOM_ELEM_POINTS);
                     AddElem(g, {2, 1, 4}, GEOM_ELEM_POLY_O);
                     AddElem(g, {4, 1, 2});
                     AddElem(g, {5, 4}, GEOM_ELEM_LINE);
                   },
                   nullptr});
  cases.push_back({"corner naming no vertex", [](GEOM* g) {
                     Verts(g, 4);
                     AddElem(g, {0, 1, 2});
                     AddElem(g, {2, 1, 3});
                     AddElem(g, {1, 0, 3});
                   },
                   [](GEOM* g) { g->sets[g->ElemAt(1)->start + 2] = 99; }});
  cases.push_back({"element outside the corner list", [](GEOM* g) {
                     Verts(g, 4);
                     AddElem(g, {0, 1, 2});
                     AddElem(g, {2, 1, 3});
                     AddElem(g, {1, 0, 3});
                   },
                   [](GEOM* g) { g->ElemAt(1)->start = g->numbSets - 1; }});
  // More elements than two of the builders' ranges, with every kind above
  // among them, one range boundary falling among the odd ones.
  cases.push_back({"big grid with every kind", [](GEOM* g) {
                     TriangleGrid(g, 262);
                     const long n = g->numbVerts;
                     AddElem(g, {0, 1, 262}, GEOM_ELEM_LINE);
                     AddElem(g, {1, 0, 5});
                     AddElem(g, {7, 7, 8, 9});
                     AddElem(g, {9});
                     AddElem(g, {});
                     AddElem(g, {n - 1, n - 2, n - 3}, GEOM_ELEM_POINTS);
                     AddElem(g, {10, 11, 10, 12});
                     AddElem(g, {n - 2, n - 1, 3}, GEOM_ELEM_POLY_O);
                     TriangleGrid(g, 40);
                   },
                   [](GEOM* g) {
                     g->ElemAt(70000)->start = g->numbSets;
                     g->ElemAt(g->numbElems - 5)->start = -1;
                   }});
  return cases;
}

}  // namespace edgelisttest
