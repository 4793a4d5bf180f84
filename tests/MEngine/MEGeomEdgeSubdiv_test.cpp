#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../Base/GeomTestMeshes.h"
#include "CatmullClarkReference.h"
#include "GEOM_Elements.h"
#include "MEGeom.h"

using geomtest::Near;
using namespace cctest;

namespace {

// A geometry owning a copy of mesh; mesh is freed.
// Without crease vertices unless a crease angle is given.
struct Wrapped {
  explicit Wrapped(GEOM* mesh, float creaseAngle = 100.0f) {
    geom.mCreaseAngle = creaseAngle;
    geom.SetGeom(mesh, true);
    GEOM_Free(mesh);
  }
  MEGeom geom;
};

GEOM* NewCube() {
  GEOM* g = GEOM_Alloc();
  geomtest::BuildCube(g);
  return g;
}

TEST(EdgeSubdiv, CubeOnceMatchesReferenceAndLibraryPath) {
  Wrapped src(NewCube());
  MEGeom target;
  src.geom.SubdivideCatmullClark(&target);
  GEOM* g = target.mGeom;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->numbVerts, 26);
  ASSERT_EQ(g->numbElems, 24);
  EXPECT_EQ(g->numbSets, 96);
  EXPECT_EQ(g->texture, nullptr);
  EXPECT_TRUE(MatchesReference(g, CatmullClark(FromGeom(src.geom.mGeom))));

  // The library path gives the same points.
  MEGeom viaLibrary;
  ASSERT_EQ(src.geom.SubdivideOpenSubDiv(&viaLibrary, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  ASSERT_EQ(viaLibrary.mGeom->numbVerts, 26);
  EXPECT_TRUE(SamePointSets(FromGeom(g).verts, FromGeom(viaLibrary.mGeom).verts));

  // Layout: vertex points, then face points, then edge points; the quads of
  // each source face consecutive, starting at the face's corner vertices.
  for (int v = 0; v < 8; ++v) {
    const VERTEX p = src.geom.mGeom->verts[v];
    const VERTEX c = {0.5f, 0.5f, 0.5f};
    // Valence 3 on a cube: the corner moves 5/9 of the way from the centre.
    const VERTEX want = Add(c, Mul(Add(p, Mul(c, -1)), 5.0 / 9.0));
    EXPECT_TRUE(Near(g->verts[v], want)) << v;
  }
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 4; ++k) {
      const ELEMENT* q = g->ElemAt(4 * f + k);
      ASSERT_EQ(q->numbSets, 4);
      EXPECT_EQ(g->sets[q->start], src.geom.mGeom->sets[src.geom.mGeom->ElemAt(f)->start + k]);
      EXPECT_EQ(g->sets[q->start + 2], 8 + f);
      EXPECT_GE(g->sets[q->start + 1], 14);
      EXPECT_GE(g->sets[q->start + 3], 14);
    }
  }
  EXPECT_EQ(target.mEdgeList.NumEdges(), 48);
}

// An open quad: the corners stay, the edge points are the midpoints, the
// face point is the centre; texture coordinates equal to x and y follow the
// points exactly, since everything on a flat open quad is linear. A vertex
// no polygon uses keeps its position.
TEST(EdgeSubdiv, OpenTexturedQuad) {
  GEOM* mesh = GEOM_Alloc();
  geomtest::BuildTexturedQuad(mesh);
  const VERTEX loose = {5, 6, 7};
  geomtest::AddVerts(mesh, &loose, 1);
  Wrapped src(mesh);
  ASSERT_EQ(src.geom.mGeom->numbVerts, 5);
  MEGeom target;
  src.geom.SubdivideCatmullClark(&target);
  GEOM* g = target.mGeom;
  ASSERT_EQ(g->numbElems, 4);
  ASSERT_EQ(g->numbVerts, 5 + 1 + 4);
  for (int v = 0; v < 5; ++v) EXPECT_TRUE(Near(g->verts[v], src.geom.mGeom->verts[v])) << v;
  EXPECT_TRUE(Near(g->verts[5], VERTEX{0.5f, 0.5f, 0.0f}));
  std::vector<VERTEX> mids(g->verts + 6, g->verts + 10);
  EXPECT_TRUE(SamePointSets(mids, {{0.5f, 0, 0}, {1, 0.5f, 0}, {0.5f, 1, 0}, {0, 0.5f, 0}}));

  const GEOM_TEXTURE* t = g->texture;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->numbTVerts, 4 + 1 + 2 * 4);
  ASSERT_GE(t->numbTRanges, 4);
  for (long q = 0; q < 4; ++q) {
    const ELEMENT* e = g->ElemAt(q);
    ASSERT_EQ(t->tranges[q].count, 4);
    for (int c = 0; c < 4; ++c) {
      const VERTEX& p = g->verts[g->sets[e->start + c]];
      const long idx = t->tsets[t->tranges[q].start + c];
      ASSERT_GE(idx, 0);
      ASSERT_LT(idx, t->numbTVerts);
      EXPECT_FLOAT_EQ(t->tverts[idx].u, p.x) << q << "/" << c;
      EXPECT_FLOAT_EQ(t->tverts[idx].v, p.y) << q << "/" << c;
    }
  }
}

// Crease vertices of the source take slots after the mesh vertices; the
// quads are the same as without them.
TEST(EdgeSubdiv, CreaseVerticesOfTheSourceTakeSlotsOnly) {
  Wrapped plain(NewCube());
  Wrapped creased(NewCube(), 80.0f);
  ASSERT_EQ(creased.geom.mNumCreaseVerts, 16);
  MEGeom a, b;
  plain.geom.SubdivideCatmullClark(&a);
  creased.geom.SubdivideCatmullClark(&b);
  ASSERT_EQ(b.mGeom->numbVerts, 26 + 16);
  ASSERT_EQ(b.mGeom->numbElems, 24);
  for (long q = 0; q < 24; ++q) {
    for (int c = 0; c < 4; ++c) {
      const long va = a.mGeom->sets[a.mGeom->ElemAt(q)->start + c];
      const long vb = b.mGeom->sets[b.mGeom->ElemAt(q)->start + c];
      EXPECT_TRUE(Near(a.mGeom->verts[va], b.mGeom->verts[vb])) << q << "/" << c;
    }
  }
  for (int k = 0; k < 16; ++k) {
    const long o = creased.geom.mCreaseVertOrigins[k];
    EXPECT_TRUE(Near(b.mGeom->verts[8 + k], b.mGeom->verts[o])) << k;
  }
}

TEST(EdgeSubdiv, TwoLevelsOfAClosedMeshMatchReference) {
  Wrapped src(NewCube());
  MEGeom once, twice;
  src.geom.SubdivideCatmullClark(&once);
  once.SubdivideCatmullClark(&twice);
  EXPECT_EQ(twice.mGeom->numbElems, 96);
  EXPECT_TRUE(MatchesReference(twice.mGeom, CatmullClark(CatmullClark(FromGeom(src.geom.mGeom)))));
}

// Two closed solids of their own in one geometry, a square pyramid (four
// triangles on a quad) and a pentagonal prism (two pentagons and five
// quads): polygons of three and five corners subdivide like the
// independent reference and like the library path, one quad per corner.
TEST(EdgeSubdiv, ClosedTrianglesAndPentagonsMatchReferenceAndLibraryPath) {
  GEOM* mesh = GEOM_Alloc();
  const VERTEX pyramid[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1.2f}};
  geomtest::AddVerts(mesh, pyramid, 5);
  geomtest::AddElem(mesh, {0, 3, 2, 1});
  geomtest::AddElem(mesh, {0, 1, 4});
  geomtest::AddElem(mesh, {1, 2, 4});
  geomtest::AddElem(mesh, {2, 3, 4});
  geomtest::AddElem(mesh, {3, 0, 4});
  for (int z = 0; z < 2; ++z) {
    for (int i = 0; i < 5; ++i) {
      const VERTEX v = {4.0f + std::cos(1.2566371f * i), std::sin(1.2566371f * i), 1.5f * z};
      geomtest::AddVerts(mesh, &v, 1);
    }
  }
  geomtest::AddElem(mesh, {9, 8, 7, 6, 5});
  geomtest::AddElem(mesh, {10, 11, 12, 13, 14});
  for (long i = 0; i < 5; ++i) geomtest::AddElem(mesh, {5 + i, 5 + (i + 1) % 5, 10 + (i + 1) % 5, 10 + i});
  // Without crease vertices: every dihedral angle stays below this one.
  Wrapped src(mesh, 179.0f);
  ASSERT_EQ(src.geom.mNumCreaseVerts, 0);

  MEGeom target;
  src.geom.SubdivideCatmullClark(&target);
  GEOM* g = target.mGeom;
  ASSERT_NE(g, nullptr);
  const long corners = 4 + 4 * 3 + 2 * 5 + 5 * 4;
  ASSERT_EQ(g->numbElems, corners);
  EXPECT_EQ(g->numbVerts, 15 + 12 + (8 + 15));
  EXPECT_TRUE(MatchesReference(g, CatmullClark(FromGeom(src.geom.mGeom))));
  for (long q = 0; q < g->numbElems; ++q) {
    ASSERT_EQ(g->ElemAt(q)->numbSets, 4) << q;
    for (long v : geomtest::Corners(g, q)) {
      EXPECT_GE(v, 0) << q;
      EXPECT_LT(v, g->numbVerts) << q;
    }
  }

  MEGeom viaLibrary;
  ASSERT_EQ(src.geom.SubdivideOpenSubDiv(&viaLibrary, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  EXPECT_TRUE(SamePointSets(FromGeom(g).verts, FromGeom(viaLibrary.mGeom).verts, 1e-5f));
}

TEST(EdgeSubdiv, MaterialNamesCarryOver) {
  GEOM* mesh = NewCube();
  mesh->SetNumMaterials(2);
  mesh->SetMaterialName(0, "skin");
  mesh->SetMaterialName(1, "cloth");
  for (long f = 3; f < 6; ++f) mesh->ElemAt(f)->material = 1;
  Wrapped src(mesh);
  ASSERT_EQ(src.geom.mGeom->NumMaterials(), 2);
  MEGeom target;
  src.geom.SubdivideCatmullClark(&target);
  ASSERT_EQ(target.mGeom->NumMaterials(), src.geom.mGeom->NumMaterials());
  for (long m = 0; m < src.geom.mGeom->NumMaterials(); ++m)
    EXPECT_STREQ(target.mGeom->Material(m)->Name(), src.geom.mGeom->Material(m)->Name());
  for (long q = 0; q < target.mGeom->numbElems; ++q)
    EXPECT_EQ(target.mGeom->ElemAt(q)->material, src.geom.mGeom->ElemAt(q / 4)->material);
}

// A target that held another mesh: 40 lines in a group, in three smoothing
// groups. The quads take nothing of them, and come out as they do in a new
// target: faces (not lines), with no flags, smoothing or group bits.
TEST(EdgeSubdiv, ATargetsEarlierMeshLeavesNothingOnTheQuads) {
  MEGeom fresh;
  MEGeom reused;
  {
    GEOM* wires = GEOM_AllocNumbGroups(32);
    const VERTEX v[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    geomtest::AddVerts(wires, v, 3);
    long word = 0;
    GEOM_AddGroupName(wires, "wire", &word, nullptr);
    unsigned long bits[1] = {1};
    for (int i = 0; i < 40; ++i) {
      long c[2] = {i % 2, 1 + i % 2};
      GEOM_AddElemAsSets(wires, c, 2, nullptr, 0, GEOM_ELEM_LINE, bits, 0, nullptr, 1ul << (i % 3));
    }
    ASSERT_EQ(reused.SetGeom(wires, true), 0);
    GEOM_Free(wires);
  }
  Wrapped src(NewCube());
  src.geom.SubdivideCatmullClark(&fresh);
  src.geom.SubdivideCatmullClark(&reused);
  GEOM* want = fresh.mGeom;
  GEOM* got = reused.mGeom;
  ASSERT_EQ(got->numbElems, 24);
  ASSERT_EQ(want->numbElems, 24);
  for (long q = 0; q < 24; ++q) {
    SCOPED_TRACE(q);
    const ELEMENT* e = got->ElemAt(q);
    EXPECT_EQ(e->type, want->ElemAt(q)->type);
    EXPECT_NE(e->type, GEOM_ELEM_LINE);
    EXPECT_EQ(e->flags, want->ElemAt(q)->flags);
    EXPECT_EQ(e->smooth, want->ElemAt(q)->smooth);
    for (long w = 0; w < got->GroupWords(); ++w) EXPECT_EQ(e->groups[w], 0ul);
  }
  EXPECT_EQ(reused.mNumCreaseVerts, fresh.mNumCreaseVerts);
  EXPECT_TRUE(MatchesReference(got, CatmullClark(FromGeom(src.geom.mGeom))));
  // The normals of both are those of the same smooth surface.
  for (long v = 0; v < got->numbVerts; ++v) EXPECT_TRUE(Near(*reused.VertNormal(int(v)), *fresh.VertNormal(int(v)), 1e-4f)) << v;
}

// Two quads under one texture record, the second without coordinates: the
// texture coordinates of its quads' edge corners are (0, 0) as in a new
// target, never those of a textured mesh the target held before.
TEST(EdgeSubdiv, ATargetsEarlierCoordinatesDoNotShowThrough) {
  GEOM* mesh = GEOM_Alloc();
  const VERTEX v[6] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  geomtest::AddVerts(mesh, v, 6);
  GEOM_TEXTURE* tex = mesh->TexAlloc();
  tex->numbTVerts = 6;
  mesh->AllocMembers(true);
  for (int i = 0; i < 6; ++i) tex->tverts[i] = T_VERTEX{v[i].x / 2, v[i].y};
  geomtest::AddElem(mesh, {0, 1, 4, 3}, GEOM_ELEM_POLY, {0, 1, 4, 3});
  geomtest::AddElem(mesh, {1, 2, 5, 4});
  Wrapped src(mesh);
  ASSERT_EQ(src.geom.mGeom->texture->tranges[1].count, 0);

  MEGeom fresh;
  MEGeom reused;
  {
    GEOM* old = GEOM_Alloc();
    geomtest::BuildTexturedQuad(old);
    for (int i = 0; i < 3; ++i) geomtest::AddElem(old, {0, 1, 2, 3}, GEOM_ELEM_POLY, {0, 1, 2, 3});
    old->texture->numbTVerts = 40;
    old->AllocMembers(true);
    for (long i = 0; i < 40; ++i) old->texture->tverts[i] = T_VERTEX{77.0f, 88.0f};
    ASSERT_EQ(reused.SetGeom(old, true), 0);
    GEOM_Free(old);
  }
  src.geom.SubdivideCatmullClark(&fresh);
  src.geom.SubdivideCatmullClark(&reused);
  GEOM* want = fresh.mGeom;
  GEOM* got = reused.mGeom;
  ASSERT_NE(got->texture, nullptr);
  ASSERT_EQ(got->numbElems, 8);
  ASSERT_EQ(got->texture->numbTVerts, want->texture->numbTVerts);
  for (long q = 0; q < 8; ++q) {
    const std::vector<long> wt = geomtest::TexIndexes(want, q);
    const std::vector<long> gt = geomtest::TexIndexes(got, q);
    ASSERT_EQ(gt, wt);
    for (size_t k = 0; k < gt.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "quad " << q << " corner " << k);
      const T_VERTEX a = want->texture->tverts[wt[k]];
      const T_VERTEX b = got->texture->tverts[gt[k]];
      EXPECT_FLOAT_EQ(b.u, a.u);
      EXPECT_FLOAT_EQ(b.v, a.v);
      EXPECT_LE(b.u, 1.0f);
    }
  }
}

TEST(EdgeSubdiv, NothingWithoutTargetOrMesh) {
  Wrapped src(NewCube());
  src.geom.SubdivideCatmullClark(nullptr);
  MEGeom empty;
  MEGeom target;
  empty.SubdivideCatmullClark(&target);
  EXPECT_TRUE(target.mGeom == nullptr || target.mGeom->numbVerts == 0);
}

}  // namespace
