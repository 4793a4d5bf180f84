#pragma once

// An independent Catmull-Clark step on plain vertex and face lists, and a
// comparison of a mesh with its result, for the subdivision tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "../Base/GeomTestMeshes.h"
#include "GEOM.h"

namespace cctest {

using geomtest::Near;

// ---- An independent Catmull-Clark step on plain lists ---------------------
//
// Face points are face centroids; an interior edge point averages its two
// ends and two face points, a boundary edge point is the midpoint; an
// interior vertex of valence n becomes (F + 2R + (n - 3)P) / n with F the
// average of its face points and R of its edge midpoints; a boundary vertex
// with two edges (a corner) stays, any other boundary vertex becomes
// 3/4 P + 1/8 of each boundary neighbour.
struct RefMesh {
  std::vector<VERTEX> verts;
  std::vector<std::vector<int>> faces;
};

inline VERTEX Add(VERTEX a, VERTEX b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VERTEX Mul(VERTEX a, double s) {
  return {static_cast<float>(a.x * s), static_cast<float>(a.y * s), static_cast<float>(a.z * s)};
}

inline RefMesh CatmullClark(const RefMesh& m) {
  const int nv = static_cast<int>(m.verts.size());
  const int nf = static_cast<int>(m.faces.size());
  std::vector<VERTEX> facePts(nf);
  for (int f = 0; f < nf; ++f) {
    VERTEX s{0, 0, 0};
    for (int v : m.faces[f]) s = Add(s, m.verts[v]);
    facePts[f] = Mul(s, 1.0 / m.faces[f].size());
  }
  // Edges keyed by their sorted ends: the faces on them.
  std::map<std::pair<int, int>, std::vector<int>> edgeFaces;
  for (int f = 0; f < nf; ++f) {
    const auto& fv = m.faces[f];
    for (size_t k = 0; k < fv.size(); ++k) {
      int a = fv[k], b = fv[(k + 1) % fv.size()];
      edgeFaces[{std::min(a, b), std::max(a, b)}].push_back(f);
    }
  }
  std::map<std::pair<int, int>, int> edgeIndex;
  RefMesh out;
  out.verts.resize(nv);
  for (int f = 0; f < nf; ++f) out.verts.push_back(facePts[f]);
  for (const auto& [e, fs] : edgeFaces) {
    VERTEX p = Add(m.verts[e.first], m.verts[e.second]);
    if (fs.size() == 2) {
      p = Mul(Add(p, Add(facePts[fs[0]], facePts[fs[1]])), 0.25);
    } else {
      p = Mul(p, 0.5);
    }
    edgeIndex[e] = static_cast<int>(out.verts.size());
    out.verts.push_back(p);
  }
  for (int v = 0; v < nv; ++v) {
    std::vector<int> boundaryNbrs;
    int n = 0;
    VERTEX r{0, 0, 0};
    for (const auto& [e, fs] : edgeFaces) {
      if (e.first != v && e.second != v) continue;
      const int other = e.first == v ? e.second : e.first;
      ++n;
      r = Add(r, Mul(Add(m.verts[v], m.verts[other]), 0.5));
      if (fs.size() == 1) boundaryNbrs.push_back(other);
    }
    std::vector<int> fs;
    for (int f = 0; f < nf; ++f) {
      for (int w : m.faces[f]) {
        if (w == v) fs.push_back(f);
      }
    }
    const VERTEX p = m.verts[v];
    if (!boundaryNbrs.empty()) {
      out.verts[v] = n == 2 ? p
                            : Add(Mul(p, 0.75), Mul(Add(m.verts[boundaryNbrs[0]],
                                                        m.verts[boundaryNbrs[1]]),
                                                    0.125));
      continue;
    }
    VERTEX fsum{0, 0, 0};
    for (int f : fs) fsum = Add(fsum, facePts[f]);
    const VERTEX favg = Mul(fsum, 1.0 / fs.size());
    const VERTEX ravg = Mul(r, 1.0 / n);
    out.verts[v] = Mul(Add(Add(favg, Mul(ravg, 2.0)), Mul(p, n - 3.0)), 1.0 / n);
  }
  for (int f = 0; f < nf; ++f) {
    const auto& fv = m.faces[f];
    const int k = static_cast<int>(fv.size());
    for (int c = 0; c < k; ++c) {
      const int prev = fv[(c + k - 1) % k], cur = fv[c], next = fv[(c + 1) % k];
      out.faces.push_back({cur, edgeIndex[{std::min(cur, next), std::max(cur, next)}], nv + f,
                           edgeIndex[{std::min(prev, cur), std::max(prev, cur)}]});
    }
  }
  return out;
}

inline RefMesh FromGeom(GEOM* g) {
  RefMesh m;
  m.verts.assign(g->verts, g->verts + g->numbVerts);
  for (long i = 0; i < g->numbElems; ++i) {
    const ELEMENT* e = g->ElemAt(i);
    std::vector<int> f;
    for (long k = 0; k < e->numbSets; ++k) f.push_back(static_cast<int>(g->sets[e->start + k]));
    m.faces.push_back(f);
  }
  return m;
}

inline VERTEX Centroid(const std::vector<VERTEX>& verts, const std::vector<int>& face) {
  VERTEX s{0, 0, 0};
  for (int v : face) s = Add(s, verts[v]);
  return Mul(s, 1.0 / face.size());
}

// Every point of a matched once by a point of b within eps.
inline bool SamePointSets(const std::vector<VERTEX>& a, const std::vector<VERTEX>& b, float eps = 1e-5f) {
  if (a.size() != b.size()) return false;
  std::vector<bool> used(b.size(), false);
  for (const VERTEX& p : a) {
    bool found = false;
    for (size_t j = 0; j < b.size() && !found; ++j) {
      if (!used[j] && Near(p, b[j], eps)) used[j] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

// Positions and connectivity of g agree with the reference mesh: the same
// vertex positions and the same face centroids.
inline ::testing::AssertionResult MatchesReference(GEOM* g, const RefMesh& ref) {
  RefMesh got = FromGeom(g);
  if (!SamePointSets(got.verts, ref.verts)) return ::testing::AssertionFailure() << "vertices differ";
  std::vector<VERTEX> gc, rc;
  for (const auto& f : got.faces) gc.push_back(Centroid(got.verts, f));
  for (const auto& f : ref.faces) rc.push_back(Centroid(ref.verts, f));
  if (!SamePointSets(gc, rc)) return ::testing::AssertionFailure() << "faces differ";
  return ::testing::AssertionSuccess();
}

}  // namespace cctest
