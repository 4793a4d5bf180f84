// Props read from small mesh files and subdivided the way the renderers ask
// for it: an object at its level, built one step at a time from its base.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CatmullClarkReference.h"
#include "GEOM.h"
#include "MEGeom.h"
#include "MEObject.h"
#include "MEScene.h"
#include "MESceneDelegate.h"

using namespace cctest;

namespace {

std::string Fixture(const char* name) { return std::string(DRAVO_TEST_DATA_DIR) + "/mengine/subdiv/" + name; }

class CreaseDelegate : public MESceneDelegate {
 public:
  bool AllowCreaseVertsForSubdiv() override { return allowCrease; }
  bool allowCrease = false;
};

// A prop: its base geometry read from a fixture and its object at a level.
struct Prop {
  MEGeom base;
  MEObject object;

  bool Load(const char* file, int level) {
    if (base.ReadWavefront(Fixture(file).c_str(), nullptr) != 0) return false;
    object.SetGeom(&base, false);
    object.SetCurSubDivLevel(level);
    return object.RebuildSubDiv() == 0;
  }
  // The geometry the renderers take: the level's, or the base at level 0.
  GEOM* Drawn() const {
    MEGeom* g = object.CurSubdivGeom(true);
    return g ? g->mGeom : nullptr;
  }
  // The vertex of the drawn level that descends from base vertex v.
  int Descendant(int v) const {
    for (int l = 1; l <= object.CurSubDivLevel() && v >= 0; ++l) {
      const BArray<int>& map = object.fLevelGeoms.fItems[l]->mVertChildMap;
      v = v < map.fCount ? map.fItems[v] : -1;
    }
    return v;
  }
  // The base face that face f of the drawn level descends from.
  int Origin(long f) const {
    for (int l = object.CurSubDivLevel(); l >= 1 && f >= 0; --l) {
      const BArray<int>& map = object.fLevelGeoms.fItems[l]->mFaceOriginMap;
      f = f < map.fCount ? map.fItems[f] : -1;
    }
    return static_cast<int>(f);
  }
};

bool Finite(const VERTEX& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Edges of a mesh keyed by their sorted ends: how many faces hold each.
std::map<std::pair<long, long>, int> EdgeUse(const GEOM* g) {
  std::map<std::pair<long, long>, int> use;
  for (long i = 0; i < g->numbElems; ++i) {
    const ELEMENT* e = g->ElemAt(i);
    for (long k = 0; k < e->numbSets; ++k) {
      const long a = g->sets[e->start + k], b = g->sets[e->start + (k + 1) % e->numbSets];
      ++use[{std::min(a, b), std::max(a, b)}];
    }
  }
  return use;
}

class SubdivMeshes : public ::testing::Test {
 protected:
  SubdivMeshes() { scene.fDelegate = &delegate; }
  ~SubdivMeshes() override { scene.fDelegate = nullptr; }
  CreaseDelegate delegate;
  MEScene scene;
};

// The box of side 2 about the origin. One step moves each corner to 5/9 of
// itself (valence 3: (F + 2R) / 3 with F = 1/3 and R = 2/3 of the corner);
// at the highest level the scene allows the corners and face centres lie
// on the limit surface, at half the corner and at 68/81 of the face centre
// (the limit masks of the first level's valence 3 and 4 points: (9v + 4
// sum e + sum f) / 24 and (16v + 4 sum e + sum f) / 36). The second level
// is worked by hand from the first: 55/108 and 253/288.
// A second prop at a lower level beside it keeps its own mesh.
TEST_F(SubdivMeshes, BoxCornersAndFaceCentresReachTheirLimits) {
  struct Case {
    int level;
    double corner;      // of each coordinate's magnitude
    double faceCentre;  // along the face's axis
    double tolerance;
  } cases[] = {{1, 5.0 / 9.0, 1.0, 1e-5}, {2, 55.0 / 108.0, 253.0 / 288.0, 1e-5}, {8, 0.5, 68.0 / 81.0, 1e-4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    Prop crate, trellis;
    ASSERT_TRUE(crate.Load("crate.obj", c.level));
    ASSERT_TRUE(trellis.Load("trellis.obj", 2));
    GEOM* g = crate.Drawn();
    ASSERT_NE(g, nullptr);
    const long faces = 6L << (2 * c.level);
    EXPECT_EQ(g->numbElems, faces);
    EXPECT_EQ(g->numbVerts, faces + 2);  // closed genus 0 quad mesh: V = F + 2
    for (int v = 0; v < 8; ++v) {
      const VERTEX base = crate.base.mGeom->verts[v];
      const int d = crate.Descendant(v);
      ASSERT_GE(d, 0);
      ASSERT_LT(d, g->numbVerts);
      const VERTEX p = g->verts[d];
      EXPECT_NEAR(p.x, base.x * c.corner, c.tolerance) << "corner " << v;
      EXPECT_NEAR(p.y, base.y * c.corner, c.tolerance) << "corner " << v;
      EXPECT_NEAR(p.z, base.z * c.corner, c.tolerance) << "corner " << v;
    }
    // The six face centres are the points furthest out along each axis.
    for (int axis = 0; axis < 3; ++axis) {
      for (float sign : {-1.0f, 1.0f}) {
        double best = -1e30;
        for (long i = 0; i < g->numbVerts; ++i) {
          const float* p = &g->verts[i].x;
          best = std::max(best, static_cast<double>(sign * p[axis]));
        }
        EXPECT_NEAR(best, c.faceCentre, c.tolerance) << "axis " << axis << " sign " << sign;
      }
    }
    for (long i = 0; i < g->numbElems; ++i) ASSERT_EQ(g->ElemAt(i)->numbSets, 4);
    // The other prop is its own grid at its own level.
    ASSERT_NE(trellis.Drawn(), nullptr);
    EXPECT_EQ(trellis.Drawn()->numbElems, 9 * 16);
  }
}

// The second level of the box agrees with two independent steps.
TEST_F(SubdivMeshes, BoxAtTheSecondLevelMatchesTwoReferenceSteps) {
  Prop crate;
  ASSERT_TRUE(crate.Load("crate.obj", 2));
  EXPECT_TRUE(MatchesReference(crate.Drawn(), CatmullClark(CatmullClark(FromGeom(crate.base.mGeom)))));
}

// The open grid keeps its rim on the rim of [0, 3] x [0, 3] at z = 0, its
// four corners where they are, and every point off the rim inside it.
TEST_F(SubdivMeshes, OpenGridKeepsItsBoundaryOnTheBoundary) {
  for (int level : {1, 3}) {
    SCOPED_TRACE("level " + std::to_string(level));
    Prop trellis;
    ASSERT_TRUE(trellis.Load("trellis.obj", level));
    GEOM* g = trellis.Drawn();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->numbElems, 9L << (2 * level));
    if (level == 1) {
      EXPECT_TRUE(MatchesReference(g, CatmullClark(FromGeom(trellis.base.mGeom))));
    }
    std::set<long> rim;
    for (const auto& [edge, uses] : EdgeUse(g)) {
      EXPECT_LE(uses, 2);
      if (uses == 1) rim.insert(edge.first), rim.insert(edge.second);
    }
    EXPECT_EQ(rim.size(), static_cast<size_t>(12L << level));
    for (long v : rim) {
      const VERTEX p = g->verts[v];
      const bool onRim = std::fabs(p.x) < 1e-5 || std::fabs(p.x - 3) < 1e-5 || std::fabs(p.y) < 1e-5 ||
                         std::fabs(p.y - 3) < 1e-5;
      EXPECT_TRUE(onRim) << p.x << " " << p.y;
      EXPECT_NEAR(p.z, 0, 1e-5);
    }
    for (long v = 0; v < g->numbVerts; ++v) {
      if (rim.count(v)) continue;
      const VERTEX p = g->verts[v];
      EXPECT_TRUE(p.x > 1e-4 && p.x < 3 - 1e-4 && p.y > 1e-4 && p.y < 3 - 1e-4) << p.x << " " << p.y;
      EXPECT_GT(p.z, 0);
    }
    for (int corner : {0, 3, 12, 15}) {
      const int d = trellis.Descendant(corner);
      ASSERT_GE(d, 0);
      EXPECT_TRUE(geomtest::Near(g->verts[d], trellis.base.mGeom->verts[corner])) << corner;
    }
  }
}

// Triangles, quads and a five-sided face each split into as many quads as
// they have corners, at the places of an independent step.
TEST_F(SubdivMeshes, MixedFacesSplitIntoQuadsAtTheReferencePlaces) {
  Prop mosaic;
  ASSERT_TRUE(mosaic.Load("mosaic.obj", 1));
  GEOM* g = mosaic.Drawn();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->numbElems, 5 + 4 + 3 + 3 + 4);
  EXPECT_TRUE(MatchesReference(g, CatmullClark(FromGeom(mosaic.base.mGeom))));
  std::vector<int> children(5, 0);
  for (long i = 0; i < g->numbElems; ++i) {
    EXPECT_EQ(g->ElemAt(i)->numbSets, 4);
    const int o = mosaic.Origin(i);
    ASSERT_GE(o, 0);
    ASSERT_LT(o, 5);
    ++children[o];
  }
  EXPECT_EQ(children, (std::vector<int>{5, 4, 3, 3, 4}));
}

// Texture coordinates stay inside the island of the face they came from
// (no corner takes a value of the other island across the seam), and
// within an island every corner of one vertex has one coordinate.
TEST_F(SubdivMeshes, TextureIslandsStayApartAcrossTheirSeam) {
  for (int level : {1, 2}) {
    SCOPED_TRACE("level " + std::to_string(level));
    Prop seamed;
    ASSERT_TRUE(seamed.Load("seamed.obj", level));
    GEOM* g = seamed.Drawn();
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->texture, nullptr);
    const GEOM_TEXTURE* t = g->texture;
    std::map<long, T_VERTEX> seen[2];
    int islandFaces[2] = {0, 0};
    for (long i = 0; i < g->numbElems; ++i) {
      const ELEMENT* e = g->ElemAt(i);
      const int o = seamed.Origin(i);
      ASSERT_GE(o, 0);
      const int island = o < 4 ? 0 : 1;
      ++islandFaces[island];
      const double lo = island == 0 ? 0.0 : 0.6, hi = island == 0 ? 0.4 : 1.0;
      const TEXTURE_RANGE r = t->tranges[i];
      ASSERT_EQ(r.count, e->numbSets);
      for (long k = 0; k < e->numbSets; ++k) {
        const T_VERTEX uv = t->tverts[t->tsets[r.start + k]];
        EXPECT_GE(uv.u, lo - 1e-5) << "face " << i;
        EXPECT_LE(uv.u, hi + 1e-5) << "face " << i;
        EXPECT_GE(uv.v, -1e-5);
        EXPECT_LE(uv.v, 1 + 1e-5);
        const long v = g->sets[e->start + k];
        auto [it, fresh] = seen[island].emplace(v, uv);
        if (!fresh) {
          EXPECT_NEAR(it->second.u, uv.u, 1e-6) << "vertex " << v;
          EXPECT_NEAR(it->second.v, uv.v, 1e-6) << "vertex " << v;
        }
      }
    }
    EXPECT_EQ(islandFaces[0], islandFaces[1]);
    // The seam's vertices are corners of both islands, one coordinate each.
    int shared = 0;
    for (const auto& [v, uv] : seen[0]) shared += seen[1].count(v) ? 1 : 0;
    EXPECT_EQ(shared, (2 << level) + 1);
  }
}

// With crease vertices allowed, the subdivided strip splits the seam's
// vertices so that each island keeps its coordinates; the surface is
// smooth across the seam all the same: every copy has the normal of the
// vertex it was made from, and the strip's normals all lean the one way.
TEST_F(SubdivMeshes, SeamCopiesShareTheirVertexNormal) {
  delegate.allowCrease = true;
  for (int level : {1, 2}) {
    SCOPED_TRACE("level " + std::to_string(level));
    Prop seamed;
    ASSERT_TRUE(seamed.Load("seamed.obj", level));
    MEGeom* drawn = seamed.object.CurSubdivGeom(true);
    ASSERT_NE(drawn, nullptr);
    const long nv = drawn->mGeom->numbVerts;
    EXPECT_EQ(drawn->mNumCreaseVerts, (2 << level) + 1);
    const VERTEX* n = drawn->VertNormals();
    ASSERT_NE(n, nullptr);
    for (int i = 0; i < drawn->mNumCreaseVerts; ++i) {
      const long o = drawn->mCreaseVertOrigins[i];
      ASSERT_GE(o, 0);
      ASSERT_LT(o, nv);
      EXPECT_TRUE(geomtest::Near(n[nv + i], n[o], 1e-3f)) << "copy " << i;
      EXPECT_TRUE(geomtest::Near(drawn->mGeom->verts[nv + i], drawn->mGeom->verts[o])) << "copy " << i;
    }
    for (long v = 0; v < nv + drawn->mNumCreaseVerts; ++v) {
      EXPECT_GT(n[v].z * n[0].z, 0) << v;
      EXPECT_NEAR(n[v].x * n[v].x + n[v].y * n[v].y + n[v].z * n[v].z, 1, 1e-2) << v;
    }
  }
  delegate.allowCrease = false;
}

// Where two materials meet on an edge, every child face keeps the material
// of the face it came from, by name.
TEST_F(SubdivMeshes, FacesKeepTheirOwnMaterialAcrossAMaterialEdge) {
  for (int level : {1, 3}) {
    SCOPED_TRACE("level " + std::to_string(level));
    Prop twotone;
    ASSERT_TRUE(twotone.Load("twotone.obj", level));
    GEOM* base = twotone.base.mGeom;
    GEOM* g = twotone.Drawn();
    ASSERT_NE(g, nullptr);
    std::map<std::string, int> count;
    for (long i = 0; i < g->numbElems; ++i) {
      const int o = twotone.Origin(i);
      ASSERT_GE(o, 0);
      const std::string want = base->Material(base->ElemAt(o)->material)->Name();
      const std::string got = g->Material(g->ElemAt(i)->material)->Name();
      EXPECT_EQ(got, want) << "face " << i;
      ++count[got];
    }
    EXPECT_EQ(count["Slate"], 4 << (2 * level));
    EXPECT_EQ(count["Brass"], 2 << (2 * level));
  }
}

// Three faces on one edge and a vertex no face uses; faces with a doubled
// corner, no area or a single point; a tangle of faces sound meshes never
// have, with texture indices past the list: the subdivision finishes with
// finite points near the mesh and no face naming a vertex it lacks.
TEST_F(SubdivMeshes, HostileMeshesSubdivideSanely) {
  struct Case {
    const char* file;
    float lo[3], hi[3];
  } cases[] = {{"fin.obj", {0, 0, 0}, {5, 5, 5}}, {"degenerate.obj", {0, 0, 0}, {4, 1, 0}},
               {"tangle.obj", {0, 0, -1}, {2, 1, 1}}};
  for (bool crease : {false, true}) {
    delegate.allowCrease = crease;
    for (const Case& c : cases) {
      for (int level : {1, 2}) {
        SCOPED_TRACE(std::string(c.file) + " level " + std::to_string(level) + (crease ? " crease" : ""));
        Prop p;
        ASSERT_TRUE(p.Load(c.file, level));
        GEOM* g = p.Drawn();
        ASSERT_NE(g, nullptr);
        // Each face splits into as many quads as it has corners, every level.
        EXPECT_EQ(g->numbElems, (p.base.mGeom->numbSets) << (2 * (level - 1)));
        for (long v = 0; v < g->numbVerts; ++v) {
          const VERTEX q = g->verts[v];
          ASSERT_TRUE(Finite(q)) << v;
          EXPECT_TRUE(q.x >= c.lo[0] - 1e-4 && q.x <= c.hi[0] + 1e-4 && q.y >= c.lo[1] - 1e-4 &&
                      q.y <= c.hi[1] + 1e-4 && q.z >= c.lo[2] - 1e-4 && q.z <= c.hi[2] + 1e-4)
              << v << ": " << q.x << " " << q.y << " " << q.z;
        }
        for (long i = 0; i < g->numbSets; ++i) {
          ASSERT_GE(g->sets[i], 0);
          ASSERT_LT(g->sets[i], g->numbVerts);
        }
        if (const GEOM_TEXTURE* t = g->texture) {
          for (long i = 0; i < t->numbTVerts; ++i) {
            EXPECT_TRUE(std::isfinite(t->tverts[i].u) && t->tverts[i].u >= -1e-5 && t->tverts[i].u <= 1 + 1e-5 &&
                        std::isfinite(t->tverts[i].v) && t->tverts[i].v >= -1e-5 && t->tverts[i].v <= 1 + 1e-5)
                << "texture vertex " << i << ": " << t->tverts[i].u << " " << t->tverts[i].v;
          }
          for (long i = 0; i < t->numbTSets; ++i) {
            ASSERT_GE(t->tsets[i], 0);
            ASSERT_LT(t->tsets[i], t->numbTVerts);
          }
        }
        MEGeom* drawn = p.object.CurSubdivGeom(true);
        const VERTEX* n = drawn->VertNormals();
        for (long v = 0; n && v < g->numbVerts; ++v) EXPECT_TRUE(Finite(n[v])) << "normal " << v;
      }
    }
  }
  delegate.allowCrease = false;
}

// A prop whose base moves between frames (the level geometries kept and
// only their positions refreshed) ends where a prop subdivided afresh from
// the moved base does: the same points, crease copies and normals.
TEST_F(SubdivMeshes, AMovedBaseRefreshesItsKeptLevels) {
  auto move = [](GEOM* g) {
    for (long v = 0; v < g->numbVerts; ++v) {
      VERTEX& p = g->verts[v];
      p = VERTEX{2 * p.x + 0.5f * p.y, p.y - 1, p.z + 0.25f * p.x * p.x};
    }
  };
  for (bool crease : {false, true}) {
    delegate.allowCrease = crease;
    for (const char* file : {"crate.obj", "seamed.obj"}) {
      SCOPED_TRACE(std::string(file) + (crease ? " crease" : ""));
      Prop kept, fresh;
      ASSERT_TRUE(kept.Load(file, 2));
      move(kept.base.mGeom);
      ASSERT_EQ(kept.object.RebuildSubDiv(), 0);
      ASSERT_TRUE(fresh.base.ReadWavefront(Fixture(file).c_str(), nullptr) == 0);
      move(fresh.base.mGeom);
      fresh.object.SetGeom(&fresh.base, false);
      fresh.object.SetCurSubDivLevel(2);
      ASSERT_EQ(fresh.object.RebuildSubDiv(), 0);
      MEGeom* a = kept.object.CurSubdivGeom(false);
      MEGeom* b = fresh.object.CurSubdivGeom(false);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(a->NumVerts(true), b->NumVerts(true));
      for (long v = 0; v < a->NumVerts(true); ++v) {
        EXPECT_TRUE(geomtest::Near(a->mGeom->verts[v], b->mGeom->verts[v], 1e-4f)) << "vertex " << v;
        EXPECT_TRUE(geomtest::Near(a->VertNormals()[v], b->VertNormals()[v], 1e-3f)) << "normal " << v;
      }
    }
  }
  delegate.allowCrease = false;
}

// A prop taken down a level, given another mesh, and taken back up keeps
// no level of its old mesh: each level is that of the new mesh.
TEST_F(SubdivMeshes, ALevelKeptFromAnotherMeshIsRebuilt) {
  for (const char* second : {"trellis.obj", "twotone.obj"}) {
    SCOPED_TRACE(second);
    Prop p, fresh;
    ASSERT_TRUE(p.Load("crate.obj", 3));
    p.object.SetCurSubDivLevel(1);
    ASSERT_EQ(p.object.RebuildSubDiv(), 0);
    ASSERT_EQ(p.base.ReadWavefront(Fixture(second).c_str(), nullptr), 0);
    ASSERT_EQ(p.object.RebuildSubDiv(), 0);
    p.object.SetCurSubDivLevel(3);
    ASSERT_EQ(p.object.RebuildSubDiv(), 0);
    ASSERT_TRUE(fresh.Load(second, 3));
    for (int level = 1; level <= 3; ++level) {
      GEOM* a = p.object.fLevelGeoms.fItems[level]->mGeom;
      GEOM* b = fresh.object.fLevelGeoms.fItems[level]->mGeom;
      ASSERT_EQ(a->numbVerts, b->numbVerts) << "level " << level;
      ASSERT_EQ(a->numbElems, b->numbElems) << "level " << level;
      for (long v = 0; v < a->numbVerts; ++v)
        EXPECT_TRUE(geomtest::Near(a->verts[v], b->verts[v], 1e-4f)) << "level " << level << " vertex " << v;
    }
  }
}

// Level 0 renders the base mesh itself; nothing is subdivided.
TEST_F(SubdivMeshes, LevelZeroDrawsTheBase) {
  Prop crate;
  ASSERT_TRUE(crate.Load("crate.obj", 0));
  EXPECT_EQ(crate.object.CurSubdivGeom(true), &crate.base);
  EXPECT_EQ(crate.Drawn()->numbElems, 6);
}

}  // namespace
