/*
 * Exercises the half-edge mesh from its hash map and array up to edge collapse and conversion to a
 * GEOM. The usual path is to add vertices, ring those at the same place with linkColocals, add
 * faces by vertex index, then give the open sides boundary halves with linkBoundary. Each face
 * side becomes a directed half-edge keyed by its two vertices, and it is paired with the opposite
 * one once both exist. The checks read this back through findEdge, the raw hash table or the GEOM
 * made by toBGeom.
 */
#include "BHalfEdge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "GEOM.h"

using BHalfEdge::Edge;
using BHalfEdge::Face;
using BHalfEdge::Mesh;
using BHalfEdge::Vertex;

namespace {

// Identity hash, so that a test can choose the slot: in a table of 16, key 16 falls on slot 0.
struct IntKeyHash {
  unsigned operator()(const int& k) const { return static_cast<unsigned>(k); }
};

// Indices follow the order of the list. The colocal rings are left alone, so a caller that wants
// copies treated as one place must call linkColocals before adding faces.
void AddVerts(Mesh& m, std::initializer_list<VERTEX> pts) {
  for (const VERTEX& p : pts) m.addVertex(p);
}

// Unit cube with outward quads.
void BuildCube(Mesh& m) {
  AddVerts(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
  m.linkColocals();
  const unsigned q[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  // A failing ASSERT returns from this helper only; the calling test goes on.
  for (auto& f : q) ASSERT_NE(m.addFace(f[0], f[1], f[2], f[3]), nullptr);
}

// The faces are wound so that each edge is run once each way, such as 2->1 in the first face and
// 1->2 in the last. Two faces running an edge the same way would be refused.
void BuildTetra(Mesh& m) {
  AddVerts(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  m.linkColocals();
  ASSERT_NE(m.addFace(0, 2, 1), nullptr);
  ASSERT_NE(m.addFace(0, 1, 3), nullptr);
  ASSERT_NE(m.addFace(0, 3, 2), nullptr);
  ASSERT_NE(m.addFace(1, 2, 3), nullptr);
}

// Follows next until it is back at the start. The cap of 100 turns a chain that never returns into
// a wrong length instead of a hang; a null next is not handled.
unsigned LoopLen(const Edge* e) {
  unsigned n = 0;
  const Edge* h = e;
  do {
    ++n;
    h = h->next;
  } while (h != e && n < 100);
  return n;
}

std::vector<Edge*> AllHalfEdges(const Mesh& m) {
  std::vector<Edge*> out;
  // Walks the table because the edges array has one entry per pair of halves, 12 for a cube with
  // 24. Slots whose next is -2 are skipped as unused.
  for (int i = 0; i < m.edgeMap.tableSize(); ++i)
    if (m.edgeMap.fTable[i].next != -2) out.push_back(m.edgeMap.fTable[i].value);
  return out;
}

}  // namespace

TEST(HalfEdgeHashMap, DisplacedChainMembersStayFindable) {
  // Identity hash: 0 and 16 share slot 0, then 1 lands in the slot the moved 0 took.
  HashMap<int, int, IntKeyHash> map;
  map.add(0, 100);
  map.add(16, 116);
  map.add(1, 101);
  EXPECT_EQ(map.tableSize(), 16);
  EXPECT_EQ(map.findIndex(16), 0);
  EXPECT_EQ(map.findIndex(1), 1);
  EXPECT_EQ(map.findIndex(0), 2);
  // The link from 16 must follow key 0 when key 1 pushes it from slot 1 to slot 2, or key 0 would
  // drop out of its chain.
  EXPECT_EQ(map.fTable[0].next, 2);
  // 32 also hashes to slot 0, so its search runs through a whole chain and misses; 2 hashes to the
  // slot where the displaced 0 sits.
  EXPECT_EQ(map.findIndex(32), -1);
  EXPECT_EQ(map.findIndex(2), -1);
}

TEST(HalfEdgeHashMap, GrowsAtTwoThirdsAndKeepsEveryKey) {
  HashMap<Mesh::Key, int, hash<Mesh::Key> > map;
  EXPECT_EQ(map.findIndex(Mesh::Key{0, 0}), -1);
  for (int i = 0; i < 11; ++i) map.add(Mesh::Key{static_cast<unsigned>(i), 7u}, i);
  EXPECT_EQ(map.tableSize(), 16);
  map.add(Mesh::Key{11u, 7u}, 11);  // 11 entries: 33 > 32 rebuilds at 22 -> 32 slots
  EXPECT_EQ(map.tableSize(), 32);
  for (int i = 0; i < 500; ++i)
    if (i >= 12) map.add(Mesh::Key{static_cast<unsigned>(i), 7u}, i);
  EXPECT_EQ(map.count(), 500);
  for (int i = 0; i < 500; ++i) {
    const int k = map.findIndex(Mesh::Key{static_cast<unsigned>(i), 7u});
    ASSERT_GE(k, 0) << i;
    EXPECT_EQ(map.fTable[k].value, i);
  }
  // {0, 7} is stored but {7, 0} is not: the order of the two numbers counts, which lets the two
  // directions of an edge have separate entries.
  EXPECT_EQ(map.findIndex(Mesh::Key{7u, 0u}), -1);
  // With no slots left, a look-up must answer -1 without touching the table.
  map.setRawCapacity(0);
  EXPECT_EQ(map.tableSize(), 0);
  EXPECT_EQ(map.findIndex(Mesh::Key{1u, 7u}), -1);
}

TEST(HalfEdgeHash, ByteHashOfKnownBytes) {
  // One byte 'a' would give 5381 * 65599 + 97; a 4-byte zero key multiplies four times.
  unsigned h = 5381;
  // A zero byte adds nothing, so only the multiplications remain; the unsigned product wraps as
  // intended.
  for (int i = 0; i < 4; ++i) h = h * 65599u;
  EXPECT_EQ(hash<unsigned>()(0u), h);
}

TEST(HalfEdgeArray, GrowsByAQuarter) {
  Array<unsigned> a;
  a.push_back(1);
  EXPECT_EQ(a.capacity(), 1u);
  a.push_back(2);
  EXPECT_EQ(a.capacity(), 2u);  // 2 + 2/4
  a.push_back(3);
  // 3 + 3/4 is still 3 in integer division, so small arrays grow by one. The pushes below check
  // that values survive further growth.
  EXPECT_EQ(a.capacity(), 3u);
  for (unsigned i = 3; i < 8; ++i) a.push_back(i + 1);
  EXPECT_EQ(a.size(), 8u);
  EXPECT_EQ(a[7], 8u);
}

TEST(HalfEdgeMesh, TwoTrianglesPairTheSharedEdge) {
  Mesh m;
  AddVerts(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});  // a b c d
  m.linkColocals();
  ASSERT_NE(m.addFace(0, 1, 2), nullptr);
  ASSERT_NE(m.addFace(2, 1, 3), nullptr);
  Edge* bc = m.findEdge(1, 2);
  Edge* cb = m.findEdge(2, 1);
  ASSERT_NE(bc, nullptr);
  ASSERT_NE(cb, nullptr);
  // Ids go up by two per edge: 0->1 has 0, 1->2 has 2, 2->0 has 4. The opposite half takes the odd
  // id beside its partner, so 2->1 has 3.
  EXPECT_EQ(bc->id, 2u);
  EXPECT_EQ(cb->id, 3u);
  EXPECT_EQ(bc->pair, cb);
  EXPECT_EQ(cb->pair, bc);
  // Pairing gave an edge to vertex 1, where the earlier half starts, but not to vertex 2, where
  // the later one starts. A vertex's edge can therefore be null before linkBoundary.
  EXPECT_EQ(m.vertices[1]->edge, bc);
  EXPECT_EQ(m.vertices[0]->edge, nullptr);
  EXPECT_EQ(m.vertices[2]->edge, nullptr);
  EXPECT_EQ(m.vertices[3]->edge, nullptr);
  // Two triangles have six sides and share one edge: five edges and six halves, of which four have
  // no partner.
  EXPECT_EQ(m.edges.size(), 5u);
  EXPECT_EQ(m.edgeMap.count(), 6);
  int unpaired = 0;
  for (Edge* e : AllHalfEdges(m)) unpaired += e->pair == nullptr;
  EXPECT_EQ(unpaired, 4);
}

TEST(HalfEdgeMesh, RefusedFacesLeaveTheMeshUnchanged) {
  Mesh m;
  AddVerts(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 1, 0}});  // 4 is colocal with 2
  m.linkColocals();
  ASSERT_NE(m.addFace(0, 1, 2), nullptr);
  // The face 0 1 2 already runs 1->2. Vertex 4 lies on vertex 2, so 1->4 counts as that same
  // direction and 2->4 as an edge without length.
  struct Case {
    const char* what;
    std::vector<unsigned> idx;
  } cases[] = {
      {"same direction as a neighbour", {1, 2, 3}},
      {"repeated index", {0, 0, 3}},
      {"consecutive colocal copies", {2, 4, 3}},
      {"edge found through a colocal copy", {1, 4, 3}},
      {"index without a vertex", {0, 3, 9}},
      {"single index", {3}},
  };
  // The cases share one mesh, which works only because a refusal leaves nothing behind: still one
  // face and three half-edges each time.
  for (const Case& c : cases) {
    Array<unsigned> idx;
    for (unsigned i : c.idx) idx.push_back(i);
    EXPECT_FALSE(m.canAddFace(idx, 0, idx.size())) << c.what;
    EXPECT_EQ(m.addFace(idx), nullptr) << c.what;
    EXPECT_EQ(m.faces.size(), 1u) << c.what;
    EXPECT_EQ(m.edgeMap.count(), 3) << c.what;
  }
  Array<unsigned> idx;
  idx.push_back(0);
  EXPECT_EQ(m.addFace(idx, 0, 2), nullptr);  // range beyond the array
  EXPECT_EQ(m.findEdge(0, 99), nullptr);
}

TEST(HalfEdgeMesh, ColocalRingsAndLookUpThroughCopies) {
  Mesh m;
  AddVerts(m, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {2, 0, 0}, {0, 0, 5}});
  m.linkColocals();
  EXPECT_EQ(m.colocalCount, 3u);
  // Ring A, C, B.
  EXPECT_EQ(m.vertices[0]->next, m.vertices[2]);
  EXPECT_EQ(m.vertices[2]->next, m.vertices[1]);
  EXPECT_EQ(m.vertices[1]->next, m.vertices[0]);
  EXPECT_EQ(m.vertices[0]->prev, m.vertices[1]);
  // A vertex without copies is ringed to itself, so a walk round a ring needs no null check.
  EXPECT_EQ(m.vertices[3]->next, m.vertices[3]);
  ASSERT_NE(m.addFace(1, 3, 4), nullptr);
  // The face was built on copy 1, yet asking from copy 0 or 2 finds the same half-edge.
  EXPECT_NE(m.findEdge(0, 3), nullptr);
  EXPECT_EQ(m.findEdge(0, 3), m.findEdge(2, 3));
  EXPECT_FALSE(m.canAddEdge(0, 2));
}

TEST(HalfEdgeMesh, LinkColocalsCountsDistinctPositions) {
  Mesh m;
  AddVerts(m, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {3, 0, 0}});
  m.linkColocals();
  EXPECT_EQ(m.colocalCount, 2u);
}

// A mirrored mesh has -0 where the mirror plane cuts it: those copies lie
// where their +0 twins lie and are ringed with them, so an edge stored
// between the copies on one side is found from the other.
TEST(HalfEdgeMesh, NegativeZeroIsTheSamePlaceAsZero) {
  Mesh m;
  AddVerts(m, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {-0.0f, 0, 0}, {-0.0f, 1, -0.0f}, {-1, 0, 0}});
  m.linkColocals();
  // Six vertices lie at four places. -0 equals 0 but has different bytes, so a hash over the raw
  // bytes would part the twins.
  EXPECT_EQ(m.colocalCount, 4u);
  EXPECT_EQ(m.vertices[0]->next, m.vertices[3]);
  EXPECT_EQ(m.vertices[1]->next, m.vertices[4]);
  ASSERT_NE(m.addFace(0, 2, 1), nullptr);
  // The mirrored triangle runs 4 -> 3 over the same place as 1 -> 0.
  EXPECT_NE(m.addFace(3, 4, 5), nullptr);
  // The first face runs 1->0. The mirrored one runs 3->4, which by place is 0->1, so the two
  // halves are opposite and must pair.
  const Edge* e = m.findEdge(1, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->pair, nullptr);
  EXPECT_EQ(e->pair, m.findEdge(3, 4));
}

TEST(HalfEdgeMesh, ClosedCubeHasTwelveEdgesAndTwentyFourHalves) {
  Mesh m;
  BuildCube(m);
  EXPECT_EQ(m.edges.size(), 12u);
  EXPECT_EQ(m.edgeMap.count(), 24);
  std::set<unsigned> ids;
  for (Edge* e : AllHalfEdges(m)) {
    ASSERT_NE(e->pair, nullptr);
    EXPECT_EQ(e->pair->pair, e);
    EXPECT_NE(e->face, nullptr);
    // The partners' ids differ in the lowest bit only, and the 24 ids run from 0 to 23 without
    // gaps.
    EXPECT_EQ(e->id ^ 1u, e->pair->id);
    // A half-edge's vertex is the one it starts from, so its partner starts where its next does.
    EXPECT_EQ(e->pair->vertex, e->next->vertex);
    ids.insert(e->id);
  }
  EXPECT_EQ(ids.size(), 24u);
  EXPECT_EQ(*ids.rbegin(), 23u);
  // On a closed mesh there is no side to add, so the count stays at 24, and each vertex has an
  // edge.
  EXPECT_TRUE(m.linkBoundary());
  EXPECT_EQ(m.edgeMap.count(), 24);
  for (unsigned i = 0; i < 8; ++i) EXPECT_NE(m.vertices[i]->edge, nullptr);
  for (unsigned f = 0; f < 6; ++f) {
    EXPECT_EQ(LoopLen(m.faces[f]->edge), 4u);
    EXPECT_FLOAT_EQ(m.faces[f]->area(), 1.0f);
  }
  VERTEX n = m.faces[0]->normal();  // bottom, wound 0 3 2 1
  EXPECT_FLOAT_EQ(n.z, -1.0f);
}

TEST(HalfEdgeMesh, LinkBoundaryOfOneTriangle) {
  Mesh m;
  AddVerts(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  m.linkColocals();
  Face* f = m.addFace(0, 1, 2);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(m.linkBoundary());
  EXPECT_EQ(m.edgeMap.count(), 6);
  EXPECT_EQ(m.edges.size(), 3u);
  Edge* b = m.findEdge(1, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->face, nullptr);
  // 0->1 was the first edge and has id 0, so its new boundary half has id 1.
  EXPECT_EQ(b->id, m.findEdge(0, 1)->id + 1);
  // One loop b->a->c->b, opposite to the triangle.
  EXPECT_EQ(b->next, m.findEdge(0, 2));
  EXPECT_EQ(b->next->next, m.findEdge(2, 1));
  EXPECT_EQ(b->next->next->next, b);
  EXPECT_EQ(b->next->prev, b);
  for (unsigned i = 0; i < 3; ++i) {
    ASSERT_NE(m.vertices[i]->edge, nullptr);
    // After linking, a vertex on an open side points to the boundary half that starts there, the
    // one without a face.
    EXPECT_EQ(m.vertices[i]->edge->face, nullptr);
    EXPECT_EQ(m.vertices[i]->edge->vertex, m.vertices[i]);
  }
  Mesh empty;
  EXPECT_TRUE(empty.linkBoundary());
}

TEST(HalfEdgeMesh, OpenQuadBoundaryLoop) {
  Mesh m;
  AddVerts(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  m.linkColocals();
  ASSERT_NE(m.addFace(0, 1, 2, 3), nullptr);
  EXPECT_TRUE(m.linkBoundary());
  int boundary = 0;
  for (Edge* e : AllHalfEdges(m))
    if (!e->face) {
      ++boundary;
      EXPECT_EQ(LoopLen(e), 4u);
      EXPECT_EQ(e->pair->pair, e);
    }
  EXPECT_EQ(boundary, 4);
}

TEST(HalfEdgeFace, MeasuresOfSimpleLoops) {
  Mesh m;
  AddVerts(m, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 0}, {4, 0, 0}, {4, 4, 0}});
  m.linkColocals();
  // A right triangle with legs of 2: area 2 * 2 / 2 = 2, and a centroid at (0 + 2 + 0) / 3 = 2/3
  // on both axes.
  Face* t = m.addFace(0, 1, 2);
  ASSERT_NE(t, nullptr);
  EXPECT_FLOAT_EQ(t->area(), 2.0f);
  VERTEX c = t->trg_centroid();
  EXPECT_FLOAT_EQ(c.x, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(c.y, 2.0f / 3.0f);
  VERTEX n = t->normal();
  EXPECT_FLOAT_EQ(n.z, 1.0f);
  Edge* e = m.findEdge(0, 1);
  EXPECT_FLOAT_EQ(e->length(), 2.0f);
  EXPECT_FLOAT_EQ(e->midPoint().x, 1.0f);
}

TEST(HalfEdgeFace, NormalSkipsRepeatedPoints) {
  // Corners A, B, B', C with B' at B's position: points C, A, B.
  Mesh m;
  AddVerts(m, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}});
  Array<unsigned> idx;
  for (unsigned i : {0u, 1u, 2u, 3u}) idx.push_back(i);
  Face* f = m.addFace(idx);  // rings not linked, so the copies count as distinct
  ASSERT_NE(f, nullptr);
  VERTEX n = f->normal();
  // (A - C) x (B - C) = (0,0,-1) x (1,0,-1) = (0, -1, 0).
  EXPECT_FLOAT_EQ(n.x, 0.0f);
  EXPECT_FLOAT_EQ(n.y, -1.0f);
  EXPECT_FLOAT_EQ(n.z, 0.0f);

  Mesh flat;
  AddVerts(flat, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}});
  Face* g = flat.addFace(0, 1, 2);
  ASSERT_NE(g, nullptr);
  // Only two distinct points are left here, too few for a plane, and the answer is a zero vector
  // rather than a division by a zero length.
  n = g->normal();
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_EQ(n.z, 0.0f);
}

TEST(HalfEdgeMesh, CubeToGeom) {
  Mesh m;
  BuildCube(m);
  ASSERT_TRUE(m.linkBoundary());
  m.vertices[6]->u = 0.25f;
  GEOM* g = m.toBGeom();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->numbVerts, 8);
  EXPECT_EQ(g->numbElems, 6);
  // Six faces of four corners give 24 sets, packed without gaps, so face i starts at 4 * i.
  EXPECT_EQ(g->numbSets, 24);
  EXPECT_EQ(g->numbVNormals, 1);
  EXPECT_EQ(g->vnormals[0].z, 1.0f);
  ASSERT_NE(g->texture, nullptr);
  EXPECT_EQ(g->texture->numbTVerts, 8);
  // Each vertex becomes one texture vertex of the same index here, so u set on vertex 6 arrives at
  // tverts[6].
  EXPECT_EQ(g->texture->tverts[6].u, 0.25f);
  for (long i = 0; i < 6; ++i) {
    EXPECT_EQ(g->ElemAt(i)->flags, 2u);
    EXPECT_EQ(g->ElemAt(i)->type, 0);
    EXPECT_EQ(g->ElemAt(i)->start, 4 * i);
    EXPECT_EQ(g->ElemAt(i)->numbSets, 4);
    EXPECT_EQ(g->texture->tranges[i].count, 4);
  }
  // The corners keep the order and the starting point given to addFace, 0 3 2 1 for the bottom,
  // and the texture sets run alongside.
  EXPECT_EQ(g->sets[0], 0);
  EXPECT_EQ(g->sets[1], 3);
  EXPECT_EQ(g->sets[2], 2);
  EXPECT_EQ(g->sets[3], 1);
  EXPECT_EQ(g->texture->tsets[1], 3);
  GEOM_Free(g);
}

TEST(HalfEdgeMesh, CollapseInteriorEdgeOfTetrahedron) {
  Mesh m;
  BuildTetra(m);
  ASSERT_TRUE(m.linkBoundary());
  Edge* e = m.findEdge(0, 1);
  ASSERT_NE(e, nullptr);
  Vertex* v0 = m.vertices[0];
  Vertex* v1 = m.vertices[1];
  // Collapsing 0->1 merges the start into the end. Vertex 0 is not freed, which is why v0 can
  // still be read; it is left without an edge, and no half-edge may start from it.
  EXPECT_TRUE(m.collapseEdge(e));
  EXPECT_EQ(v0->edge, nullptr);
  for (Edge* h : AllHalfEdges(m)) EXPECT_NE(h->vertex, v0);
  // The two faces beside the edge shrank to two half-edges and are empty now.
  int empty = 0;
  for (unsigned f = 0; f < m.faces.size(); ++f) {
    if (!m.faces[f]->edge) {
      ++empty;
      continue;
    }
    EXPECT_EQ(LoopLen(m.faces[f]->edge), 3u);
  }
  EXPECT_EQ(empty, 2);
  ASSERT_NE(v1->edge, nullptr);
  EXPECT_EQ(v1->edge->vertex, v1);
  GEOM* g = m.toBGeom();
  ASSERT_NE(g, nullptr);
  // toBGeom leaves out vertices and faces without an edge and renumbers the rest: 4 - 1 = 3
  // vertices and 4 - 2 = 2 faces, with sets that must stay below 3.
  EXPECT_EQ(g->numbVerts, 3);
  EXPECT_EQ(g->numbElems, 2);
  EXPECT_EQ(g->verts[0].x, 1.0f);  // old vertex 1 comes first
  for (long i = 0; i < g->numbSets; ++i) {
    EXPECT_GE(g->sets[i], 0);
    EXPECT_LT(g->sets[i], 3);
  }
  GEOM_Free(g);

  Mesh single;
  AddVerts(single, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  single.addFace(0, 1, 2);
  EXPECT_FALSE(single.collapseEdge(single.findEdge(0, 1)));  // no pair: ignored
  EXPECT_EQ(LoopLen(single.faces[0]->edge), 3u);
}

// Two apexes T and D over the equator A, B, C. A and B share the
// neighbours T and D (the far corners of the triangles beside A-B) and also
// C: merging A into B would lay T-B-C on T-C-B and D-C-B on D-B-C, two
// edges with four sides each. T and A share only B and C, the far corners.
void BuildBipyramid(Mesh& m) {
  AddVerts(m, {{1, 0, 0}, {-0.5f, 0.87f, 0}, {-0.5f, -0.87f, 0}, {0, 0, 1}, {0, 0, -1}});
  m.linkColocals();
  const unsigned A = 0, B = 1, C = 2, T = 3, D = 4;
  const unsigned f[6][3] = {{T, A, B}, {T, B, C}, {T, C, A}, {D, B, A}, {D, C, B}, {D, A, C}};
  for (auto& x : f) ASSERT_NE(m.addFace(x[0], x[1], x[2]), nullptr);
}

TEST(HalfEdgeMesh, CollapseThatWouldFoldTheSurfaceIsRefused) {
  // A refused collapse keeps all 5 vertices and 6 faces. An accepted one loses one vertex and the
  // two faces beside the edge, which leaves 4 and 4.
  struct Case {
    unsigned from, to;
    bool collapses;
    long verts, elems;  // of toBGeom afterwards
  };
  const Case cases[] = {
      {0, 1, false, 5, 6},  // A-B: C is a third shared neighbour
      {3, 0, true, 4, 4},   // T-A: only the far corners are shared
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
    Mesh m;
    BuildBipyramid(m);
    ASSERT_TRUE(m.linkBoundary());
    Edge* e = m.findEdge(c.from, c.to);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(m.collapseEdge(e), c.collapses);
    GEOM* g = m.toBGeom();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->numbVerts, c.verts);
    EXPECT_EQ(g->numbElems, c.elems);
    // Whatever happened, no two faces run one edge the same way.
    std::set<std::pair<long, long>> directed;
    // Takes each side of each face as an ordered pair, the modulo joining the last corner to the
    // first. A pair that is already in the set means a folded surface.
    for (long i = 0; i < g->numbElems; ++i) {
      const ELEMENT* el = g->ElemAt(i);
      for (long k = 0; k < el->numbSets; ++k) {
        const long a = g->sets[el->start + k];
        const long b = g->sets[el->start + (k + 1) % el->numbSets];
        EXPECT_TRUE(directed.insert({a, b}).second) << a << "->" << b;
      }
    }
    GEOM_Free(g);
  }
}

TEST(HalfEdgeMesh, CopyKeepsFacesAndVertexData) {
  Mesh m;
  BuildTetra(m);
  m.vertices[2]->normal = VERTEX{0, 0, 1};
  m.addFace();  // an empty face is not copied
  Mesh copy(&m);
  EXPECT_EQ(copy.vertices.size(), 4u);
  EXPECT_EQ(copy.colocalCount, 4u);
  // The source now has five faces, one of them empty. The four copied triangles give 12 half-edges
  // and 6 edges, paired anew in the copy.
  EXPECT_EQ(copy.faces.size(), 4u);
  EXPECT_EQ(copy.edges.size(), 6u);
  EXPECT_EQ(copy.edgeMap.count(), 12);
  EXPECT_EQ(copy.vertices[2]->normal.z, 1.0f);
  EXPECT_NE(copy.findEdge(0, 2), nullptr);
}

TEST(HalfEdgeMesh, EmptyMeshGivesGeomWithoutElements) {
  Mesh m;
  AddVerts(m, {{0, 0, 0}, {1, 0, 0}});
  GEOM* g = m.toBGeom();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->numbElems, 0);
  // No face uses the two vertices, so they have no edge and are left out. The result is still a
  // GEOM that the caller must free.
  EXPECT_EQ(g->numbVerts, 0);
  GEOM_Free(g);
  m.clear();
  EXPECT_EQ(m.vertices.size(), 0u);
}
