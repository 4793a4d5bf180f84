#include "BAdjacencyMesh.h"

#include <gtest/gtest.h>

typedef BAdjacencyMesh AM;

namespace {

int LiveVerts(const AM& m) {
  int n = 0;
  for (long i = 0; i < m.vertices.fCount; ++i) n += m.vertices.fItems[i]->id >= 0;
  return n;
}
int LiveEdges(const AM& m) {
  int n = 0;
  for (long i = 0; i < m.edges.fCount; ++i) n += m.edges.fItems[i]->id >= 0;
  return n;
}
int LiveFaces(const AM& m) {
  int n = 0;
  for (long i = 0; i < m.faces.fCount; ++i) n += m.faces.fItems[i]->id >= 0;
  return n;
}

AM::Edge* Find(AM::Vertex* a, AM::Vertex* b) {
  for (long i = 0; i < a->edges.fCount; ++i)
    if (a->edges.fItems[i]->opposite->origin == b) return a->edges.fItems[i];
  return nullptr;
}

// 3 x 3 vertices (index x + 3y), each cell split by its rising diagonal,
// counter-clockwise. Textured, every vertex has one texture vertex (same
// index, u = x, v = y) that all its faces share: a map without seams.
void BuildGrid(AM& m, bool textured = false) {
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) m.InVertex(VERTEX{static_cast<float>(x), static_cast<float>(y), 0});
  if (textured) {
    for (int i = 0; i < 9; ++i)
      ASSERT_EQ(m.InTVertex(T_VERTEX{static_cast<float>(i % 3), static_cast<float>(i / 3)}), i);
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const long v = x + 3 * y;
      auto t = [textured](long i) { return textured ? i : -1L; };
      ASSERT_GE(m.InFace(v, v + 1, v + 4, 0, t(v), t(v + 1), t(v + 4)), 0);
      ASSERT_GE(m.InFace(v, v + 4, v + 3, 0, t(v), t(v + 4), t(v + 3)), 0);
    }
}

}  // namespace

TEST(AdjacencyMesh, GridBuildsSharedEdges) {
  AM m;
  BuildGrid(m);
  EXPECT_EQ(m.liveVerts, 9);
  EXPECT_EQ(m.liveEdges, 16);
  EXPECT_EQ(m.liveFaces, 8);
  AM::Vertex* centre = m.vertices.fItems[4];
  EXPECT_EQ(centre->Classify(), 0);
  EXPECT_EQ(m.vertices.fItems[0]->Classify(), 1);  // corner: boundary and interior edges
  AM::Edge* diag = Find(m.vertices.fItems[0], centre);
  ASSERT_NE(diag, nullptr);
  EXPECT_EQ(diag->Classify(), 2);
  EXPECT_EQ(diag->id, diag->opposite->id);
  EXPECT_EQ(diag->faces, diag->opposite->faces);
  EXPECT_FLOAT_EQ(m.faces.fItems[0]->Area(), 0.5f);
  const AM::Plane& p = m.faces.fItems[0]->GetPlane();
  EXPECT_FLOAT_EQ(p.c, 1.0f);
  VERTEX n = m.SynthesizeNormal(centre);
  EXPECT_FLOAT_EQ(n.x, 0.0f);
  EXPECT_FLOAT_EQ(n.y, 0.0f);
  EXPECT_FLOAT_EQ(n.z, 1.0f);
}

TEST(AdjacencyMesh, ContractInteriorEdgeOfGrid) {
  AM m;
  BuildGrid(m);
  AM::Vertex* centre = m.vertices.fItems[4];
  AM::Vertex* right = m.vertices.fItems[5];
  BArray<AM::Face*> region;
  m.Contract(centre, right, VERTEX{1.5f, 1.0f, 0.0f}, region);
  EXPECT_EQ(region.fCount, 7);  // six faces around the centre and the two around 5 share four
  EXPECT_FLOAT_EQ(centre->x, 1.5f);
  EXPECT_LT(right->id, 0);
  EXPECT_EQ(LiveVerts(m), 8);
  EXPECT_EQ(LiveFaces(m), 6);
  EXPECT_EQ(m.liveFaces, 6);
  EXPECT_EQ(LiveEdges(m), 13);
  EXPECT_EQ(m.liveEdges, 15);  // merged duplicates are killed uncounted
  // Euler characteristic of a disk.
  EXPECT_EQ(LiveVerts(m) - LiveEdges(m) + LiveFaces(m), 1);
  for (long i = 0; i < m.faces.fCount; ++i) {
    AM::Face* f = m.faces.fItems[i];
    if (f->id < 0) continue;
    for (AM::Edge* e : f->edges) {
      EXPECT_GE(e->id, 0);
      EXPECT_NE(e->origin, right);
    }
    EXPECT_NE(f->edges[0]->origin, f->edges[1]->origin);
  }
  // Vertex 2 and 8 now join the centre directly.
  EXPECT_NE(Find(centre, m.vertices.fItems[2]), nullptr);
  EXPECT_NE(Find(m.vertices.fItems[8], centre), nullptr);
}

TEST(AdjacencyMesh, ContractTwoTrianglesSharingAnEdge) {
  AM m;
  AM::Vertex* a = m.NewVertex(0, 0, 0);
  AM::Vertex* b = m.NewVertex(1, 0, 0);
  AM::Vertex* c = m.NewVertex(0, 1, 0);
  AM::Vertex* d = m.NewVertex(1, -1, 0);
  AM::Face* f1 = m.NewFace(a, b, c, 0, nullptr, nullptr, nullptr);
  AM::Face* f2 = m.NewFace(b, a, d, 0, nullptr, nullptr, nullptr);
  AM::Edge* ab = f1->edges[0];
  AM::Edge* bc = f1->edges[1];
  AM::Edge* ca = f1->edges[2];
  AM::Edge* ad = f2->edges[1];
  AM::Edge* db = f2->edges[2];
  EXPECT_EQ(f2->edges[0], ab->opposite);
  BArray<AM::Face*> region;
  m.Contract(a, b, VERTEX{0.5f, 0, 0}, region);
  EXPECT_EQ(region.fCount, 2);
  EXPECT_FLOAT_EQ(a->x, 0.5f);
  EXPECT_LT(b->id, 0);
  EXPECT_LT(f1->id, 0);
  EXPECT_LT(f2->id, 0);
  EXPECT_LT(ab->id, 0);
  // Of each triangle's other two edges one was merged away; the survivor joins a to the third corner.
  EXPECT_LT(bc->id, 0);
  EXPECT_EQ(ca->origin, c);
  EXPECT_EQ(ca->opposite->origin, a);
  EXPECT_LT(db->id, 0);
  EXPECT_EQ(ad->origin, a);
  EXPECT_EQ(ad->opposite->origin, d);
  EXPECT_EQ(m.liveFaces, 0);
}

TEST(AdjacencyMesh, BoundaryEdgeRunningTheOtherWayKeepsItsOrigin) {
  AM m;
  AM::Vertex* a = m.NewVertex(0, 0, 0);
  AM::Vertex* b = m.NewVertex(1, 0, 0);
  AM::Vertex* c = m.NewVertex(0, 1, 0);
  m.NewFace(b, a, c, 0, nullptr, nullptr, nullptr);  // the only face runs from b to a
  BArray<AM::Face*> region;
  m.Contract(a, b, VERTEX{2, 2, 0}, region);
  EXPECT_GE(b->id, 0);
  EXPECT_LT(a->id, 0);
  EXPECT_FLOAT_EQ(b->x, 2.0f);
}

TEST(AdjacencyMesh, ContractCarriesTextureAcrossASeam) {
  // Triangles (a, b, c) and (b, a, d); b uses texture 1 on one side and 5 on the other.
  AM m;
  for (int i = 0; i < 4; ++i) m.NewVertex(static_cast<float>(i % 2), static_cast<float>(i / 2), 0);
  const T_VERTEX uv[6] = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0.5f}, {1, 1}, {3, 0}};
  for (const T_VERTEX& t : uv) ASSERT_GE(m.InTVertex(t), 0);
  ASSERT_EQ(m.InFace(0, 1, 2, 0, 0, 1, 2), 0);
  ASSERT_EQ(m.InFace(1, 0, 3, 0, 5, 3, 4), 1);
  AM::Vertex* a = m.vertices.fItems[0];
  AM::Vertex* b = m.vertices.fItems[1];
  BArray<AM::Face*> region;
  m.Contract(a, b, VERTEX{0.5f, 0, 0}, region);  // halfway: both weights 0.5
  // a's texture on face 1 (0,0) meets b's (1,0); on face 2 a's (0.5,0.5) meets b's (3,0).
  EXPECT_FLOAT_EQ(m.tverts.fItems[0].uv.u, 0.5f);
  EXPECT_FLOAT_EQ(m.tverts.fItems[0].uv.v, 0.0f);
  EXPECT_FLOAT_EQ(m.tverts.fItems[3].uv.u, 1.75f);
  EXPECT_FLOAT_EQ(m.tverts.fItems[3].uv.v, 0.25f);
  EXPECT_LT(m.tverts.fItems[1].id, 0);
  EXPECT_LT(m.tverts.fItems[5].id, 0);
  EXPECT_GE(m.tverts.fItems[0].id, 0);
  EXPECT_GE(m.tverts.fItems[3].id, 0);
}

// Without a seam the two sides of the contracted edge share the texture
// vertex of each end: the kept one takes the interpolated coordinate and
// stays in use, only the removed end's texture vertex dies.
TEST(AdjacencyMesh, ContractWithoutSeamKeepsTheTextureVertexInUse) {
  AM m;
  BuildGrid(m, true);
  AM::Vertex* centre = m.vertices.fItems[4];
  AM::Vertex* right = m.vertices.fItems[5];
  ASSERT_EQ(Find(centre, right)->faces->fCount, 2);
  BArray<AM::Face*> region;
  m.Contract(centre, right, VERTEX{1.5f, 1, 0}, region);
  EXPECT_LT(right->id, 0);
  EXPECT_EQ(LiveFaces(m), 6);
  EXPECT_FLOAT_EQ(m.tverts.fItems[4].uv.u, 1.5f);
  EXPECT_FLOAT_EQ(m.tverts.fItems[4].uv.v, 1.0f);
  EXPECT_GE(m.tverts.fItems[4].id, 0);
  EXPECT_LT(m.tverts.fItems[5].id, 0);
  // Every corner of every face left uses a live texture vertex, the new
  // corner at the centre the interpolated one.
  for (long i = 0; i < m.faces.fCount; ++i) {
    const AM::Face* f = m.faces.fItems[i];
    if (f->id < 0) continue;
    for (const AM::Edge* e : f->edges) {
      ASSERT_NE(e->tvertex, nullptr) << "face " << i;
      EXPECT_GE(e->tvertex->id, 0) << "face " << i << " corner " << e->origin->id;
      if (e->origin == centre) {
        EXPECT_EQ(e->tvertex, &m.tverts.fItems[4]) << "face " << i;
      }
    }
  }
}

TEST(AdjacencyMesh, ClassifyAndRepairEdgeCases) {
  AM m;
  AM::Vertex* lone = m.NewVertex(5, 5, 5);
  EXPECT_EQ(lone->Classify(), 2);
  AM::Vertex* a = m.NewVertex(0, 0, 0);
  AM::Vertex* b = m.NewVertex(1, 0, 0);
  AM::Face* first = nullptr;
  for (int k = 0; k < 4; ++k) {
    AM::Vertex* c = m.NewVertex(0, static_cast<float>(k + 1), static_cast<float>(k));
    AM::Face* f = m.NewFace(a, b, c, 0, nullptr, nullptr, nullptr);
    if (!first) first = f;
  }
  AM::Edge* ab = Find(a, b);
  EXPECT_EQ(ab->faces->fCount, 4);
  EXPECT_EQ(ab->Classify(), 3);
  const int liveEdges = m.liveEdges;
  m.MaybeFixFace(first);  // three distinct corners: nothing
  EXPECT_GE(first->id, 0);
  EXPECT_EQ(m.liveEdges, liveEdges);
  EXPECT_EQ(ab->faces->fCount, 4);
}

TEST(AdjacencyMesh, KillingALoneFaceKillsItsEdgesUncounted) {
  AM m;
  AM::Vertex* a = m.NewVertex(0, 0, 0);
  AM::Vertex* b = m.NewVertex(1, 0, 0);
  AM::Vertex* c = m.NewVertex(0, 1, 0);
  AM::Face* f = m.NewFace(a, b, c, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(a->Classify(), 2);  // both of a's half-edges lie on exactly one face
  m.KillFace(f);
  m.KillFace(f);  // idempotent
  EXPECT_EQ(m.liveFaces, 0);
  EXPECT_EQ(LiveEdges(m), 0);
  EXPECT_EQ(m.liveEdges, 3);
  EXPECT_EQ(a->edges.fCount, 0);
  EXPECT_EQ(a->Classify(), 2);
  m.KillVertex(a);
  m.KillVertex(a);
  EXPECT_EQ(m.liveVerts, 2);
}

TEST(AdjacencyMesh, MalformedInputIsRefused) {
  AM m;
  m.InVertex(VERTEX{0, 0, 0});
  m.InVertex(VERTEX{1, 0, 0});
  m.InVertex(VERTEX{0, 1, 0});
  EXPECT_EQ(m.InFace(0, 1, 3, 0, -1, -1, -1), -1);
  EXPECT_EQ(m.InFace(-1, 1, 2, 0, -1, -1, -1), -1);
  EXPECT_EQ(m.InFace(0, 1, 2, 0, 0, 1, 2), -1);  // no texture vertices yet
  EXPECT_EQ(m.faces.fCount, 0);
  EXPECT_EQ(m.InFace(0, 1, 2, 0, -1, -1, -1), 0);
  // The texture array may not move once edges point into it.
  while (m.tverts.fCount < m.tverts.fCapacity) ASSERT_GE(m.InTVertex(T_VERTEX{0, 0}), 0);
  EXPECT_EQ(m.InTVertex(T_VERTEX{0, 0}), -1);
}

TEST(AdjacencyMesh, SetContractionMergesIntoTheFirstVertex) {
  AM m;
  BuildGrid(m);
  BArray<AM::Vertex*> others;
  others.Append(m.vertices.fItems[5]);
  others.Append(m.vertices.fItems[8]);
  others.Append(m.vertices.fItems[4]);  // the kept vertex itself is skipped
  BArray<AM::Face*> region;
  const long n = m.Contract(m.vertices.fItems[4], others, VERTEX{1, 1, 0}, region);
  EXPECT_EQ(n, region.fCount);
  EXPECT_EQ(n, 7);
  EXPECT_GE(m.vertices.fItems[4]->id, 0);
  EXPECT_LT(m.vertices.fItems[5]->id, 0);
  EXPECT_LT(m.vertices.fItems[8]->id, 0);
  // (1,5,4), (4,5,8) and (4,8,7) collapse; (1,2,5) becomes (1,2,4).
  EXPECT_EQ(LiveFaces(m), 5);
  for (long i = 0; i < m.faces.fCount; ++i) {
    AM::Face* f = m.faces.fItems[i];
    if (f->id < 0) continue;
    EXPECT_NE(f->edges[0]->origin, f->edges[1]->origin);
    EXPECT_NE(f->edges[1]->origin, f->edges[2]->origin);
    EXPECT_NE(f->edges[0]->origin, f->edges[2]->origin);
  }
}
