/*
 * Builds small meshes, a cube and a pair of quads, and checks what MEGeom derives from them when
 * it splits vertices along creases. SetGeom both copies the mesh and generates the crease data, so
 * the crease angle and flags have to be set before it runs. The tests then read the results: split
 * and smooth bits on the edges, copied vertices numbered after the mesh's own, the vertex each
 * polygon corner ends on, and the normals and texture coordinates there. Later tests call
 * ClearEdgeSmoothing and then GenerateCreaseData by hand, to cover regeneration, switched-off
 * creasing, failure, an external edge record and the debug dump. The per-edge method, number 0, is
 * the one in use throughout.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "../Base/GeomTestMeshes.h"
#include "GEOM_EdgeList.h"
#include "MEGeom.h"
#include "MEM.h"

using geomtest::Near;

namespace {

// Masks both bits together, so that comparing the result with kSplit also proves that kSmooth is
// clear, and the other way round.
const uint32_t kSplitSmooth = MEEdge::kSplit | MEEdge::kSmooth;

// Two unit quads side by side sharing the side 1-2: A = {0,1,2,3} and
// B = {1,4,5,2}. B is tilted up by `tilt` along x. Texture coordinates are
// x and y, except that with a seam B's corners at 1 and 2 use coordinates
// of their own.
struct Quads {
  unsigned long smoothA = 1;
  unsigned long smoothB = 1;
  // Raises the z of vertices 4 and 5, one unit in x away from the shared side, so the angle
  // between the quads is atan(tilt): 1.0 gives 45 degrees.
  float tilt = 0.0f;
  // The seam and badTexIndex settings are read only when this is true, because NewQuads returns
  // earlier for an untextured pair.
  bool textured = false;
  bool seam = false;
  long badTexIndex = -1;  // a texture index for B's corner at 4, when >= 0
};

// The caller owns the returned mesh and frees it once SetGeom has taken its copy.
GEOM* NewQuads(const Quads& q) {
  const VERTEX verts[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, q.tilt}, {2, 1, q.tilt}};
  GEOM* g = GEOM_Alloc();
  geomtest::AddVerts(g, verts, 6);
  long a[4] = {0, 1, 2, 3};
  long b[4] = {1, 4, 5, 2};
  if (!q.textured) {
    GEOM_AddElemAsSets(g, a, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, q.smoothA);
    GEOM_AddElemAsSets(g, b, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, q.smoothB);
    return g;
  }
  GEOM_TEXTURE* t = g->TexAlloc();
  // The count has to be in place before AllocMembers, which provides the tverts array filled
  // below.
  t->numbTVerts = 8;
  g->AllocMembers(true);
  for (int i = 0; i < 6; ++i) t->tverts[i] = T_VERTEX{verts[i].x, verts[i].y};
  // These two differ from texture vertices 1 and 2 in u alone, 0.5 against 1, so u tells which
  // side of the seam a coordinate came from.
  t->tverts[6] = {0.5f, 0.0f};
  t->tverts[7] = {0.5f, 1.0f};
  long ta[4] = {0, 1, 2, 3};
  // Follows the corner order of b (1, 4, 5, 2), so a seam turns the indices 1, 4, 5, 2 into 6, 4,
  // 5, 7.
  long tb[4] = {q.seam ? 6 : 1, q.badTexIndex >= 0 ? q.badTexIndex : 4, 5, q.seam ? 7 : 2};
  GEOM_AddElemAsSets(g, a, 4, ta, 4, GEOM_ELEM_POLY, nullptr, 0, nullptr, q.smoothA);
  GEOM_AddElemAsSets(g, b, 4, tb, 4, GEOM_ELEM_POLY, nullptr, 0, nullptr, q.smoothB);
  return g;
}

// A geometry over a copy of a mesh, with crease data generated at `angle`.
struct CreaseTest : ::testing::Test {
  void Attach(GEOM* mesh, float angle) {
    // Must come before SetGeom, which already classifies the edges with this angle.
    geom.mCreaseAngle = angle;
    ASSERT_EQ(geom.SetGeom(mesh, true), 0);
    GEOM_Free(mesh);
  }
  void AttachCube(float angle) {
    GEOM* g = GEOM_Alloc();
    geomtest::BuildCube(g);
    Attach(g, angle);
  }
  // A result below the mesh's vertex count is a mesh vertex; from there on it is crease vertex
  // number (result - count). On the cube, 10 means mCreaseVertOrigins[2].
  long CornerVert(long poly, int corner) { return geom.mCreaseSets[geom.Polygon(poly)->start + corner]; }
  MEEdge* SharedEdge() {
    for (long i = 0; i < geom.mEdgeList.NumEdges(); ++i) {
      if (!geom.mEdgeList.Edge(i)->IsOpenEdge()) return geom.mEdgeList.Edge(i);
    }
    return nullptr;
  }
  MEGeom geom;
};

// Cube faces (see GeomTestMeshes.h) and their outward normals.
const long kCubeFaces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                               {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
const VERTEX kCubeNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};

// Cube faces meet at 90 degrees, above the limit of 80. Three faces meet at each vertex, one keeps
// it and two need copies, which gives 8 * 2 = 16 crease vertices.
TEST_F(CreaseTest, CubeAt80SplitsEveryEdge) {
  AttachCube(80.0f);
  ASSERT_TRUE(geom.mFlags & MEGeom::kCreaseDataValid);
  ASSERT_EQ(geom.mEdgeList.NumEdges(), 12);
  for (long i = 0; i < 12; ++i) {
    const MEEdge* e = geom.mEdgeList.Edge(i);
    EXPECT_EQ(e->mFlags & kSplitSmooth, MEEdge::kSplit) << i;
    EXPECT_NE(e->mCreaseData, nullptr) << i;
  }
  ASSERT_EQ(geom.mNumCreaseVerts, 16);
  ASSERT_EQ(MEM_NumbBlocks(geom.mCreaseVertOrigins), 16);
  // Every mesh vertex is copied twice, and the copies sit at its position.
  std::map<long, int> copies;
  for (int k = 0; k < 16; ++k) {
    const long o = geom.mCreaseVertOrigins[k];
    ++copies[o];
    EXPECT_TRUE(Near(*geom.Vertex(8 + k), *geom.Vertex(static_cast<int>(o))));
    EXPECT_EQ(geom.OrigVertIndex(8 + k), o);
  }
  EXPECT_EQ(copies.size(), 8u);
  for (const auto& c : copies) EXPECT_EQ(c.second, 2) << c.first;
  // The copies are stored behind the mesh vertices in the same array, but the mesh's own count
  // must not grow with them.
  EXPECT_EQ(geom.mGeom->numbVerts, 8);

  // At each corner the highest-numbered face keeps the mesh vertex and the
  // two others use a crease vertex each; every crease vertex has one corner.
  std::map<long, int> highestFace;
  // Faces are walked upwards and overwrite each other, so the last one wins: vertex 0 lies on
  // faces 0, 2 and 4 and ends up with 4.
  for (int f = 0; f < 6; ++f)
    for (long v : kCubeFaces[f]) highestFace[v] = f;
  std::set<long> used;
  for (int f = 0; f < 6; ++f) {
    for (int c = 0; c < 4; ++c) {
      const long mesh = kCubeFaces[f][c];
      const long v = CornerVert(f, c);
      SCOPED_TRACE(testing::Message() << "face " << f << " corner " << c);
      if (highestFace[mesh] == f) {
        EXPECT_EQ(v, mesh);
      } else {
        ASSERT_GE(v, 8);
        EXPECT_EQ(geom.OrigVertIndex(static_cast<int>(v)), mesh);
        // The insert fails if another corner already took this crease vertex, which would make two
        // faces share a normal.
        EXPECT_TRUE(used.insert(v).second);
      }
      // Each corner ends with its own face's normal.
      EXPECT_TRUE(Near(*geom.VertNormal(static_cast<int>(v)), kCubeNormals[f], 1e-3f));
    }
  }
  // 24 corners less the 8 that keep a mesh vertex leave 16, so no crease vertex is without a
  // corner.
  EXPECT_EQ(used.size(), 16u);
}

TEST_F(CreaseTest, CubeAt100SplitsNothing) {
  AttachCube(100.0f);
  EXPECT_TRUE(geom.mFlags & MEGeom::kCreaseDataValid);
  EXPECT_EQ(geom.mNumCreaseVerts, 0);
  for (long i = 0; i < geom.mEdgeList.NumEdges(); ++i) {
    EXPECT_EQ(geom.mEdgeList.Edge(i)->mFlags & kSplitSmooth, MEEdge::kSmooth) << i;
  }
  for (int f = 0; f < 6; ++f)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(CornerVert(f, c), kCubeFaces[f][c]);
  // Vertex 0 joins the faces with normals -z, -y and -x, and their evenly weighted sum has length
  // sqrt(3).
  const float s = 1.0f / std::sqrt(3.0f);
  EXPECT_TRUE(Near(*geom.VertNormal(0), {-s, -s, -s}));
}

TEST_F(CreaseTest, RegeneratingKeepsCreaseVertexNumbering) {
  AttachCube(80.0f);
  for (int round = 0; round < 2; ++round) {
    geom.ClearEdgeSmoothing();
    ASSERT_EQ(geom.GenerateCreaseData(nullptr), 0);
    ASSERT_EQ(geom.mNumCreaseVerts, 16);
    // 8 mesh vertices plus 16 copies. If a new run kept the copies of the one before, the array
    // would hold 40 after the first round.
    EXPECT_EQ(MEM_NumbBlocks(geom.mGeom->verts), 24);
    for (int k = 0; k < 16; ++k)
      EXPECT_TRUE(Near(*geom.Vertex(8 + k), *geom.Vertex(static_cast<int>(geom.mCreaseVertOrigins[k]))));
  }
}

// Changes one property of the quad pair at a time and checks the bits of the single shared edge.
// Split without smooth separates the normals too, while both bits together separate only the
// texture coordinates.
TEST_F(CreaseTest, EdgeClassification) {
  struct Case {
    const char* name;
    Quads quads;
    float angle;
    bool angleTest;
    uint32_t bits;  // split and smooth bits of the shared edge
  };
  Quads groups;
  groups.smoothB = 2;
  Quads bent;
  bent.tilt = 1.0f;  // 45 degrees
  Quads seam;
  seam.textured = true;
  seam.seam = true;
  Quads plain;
  plain.textured = true;
  const Case cases[] = {
      {"coplanar", Quads(), 80.0f, true, MEEdge::kSmooth},
      {"crease angle 0 splits coplanar polygons", Quads(), 0.0f, true, MEEdge::kSplit},
      {"angle test off", Quads(), 0.0f, false, MEEdge::kSmooth},
      {"smoothing groups", groups, 80.0f, true, MEEdge::kSplit},
      {"45 degrees against 40", bent, 40.0f, true, MEEdge::kSplit},
      {"45 degrees against 50", bent, 50.0f, true, MEEdge::kSmooth},
      {"texture seam", seam, 80.0f, true, kSplitSmooth},
      {"same texture coordinates", plain, 80.0f, true, MEEdge::kSmooth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MEGeom m;
    // Cleared before SetGeom, since the edges are classified there. With the test off, even a
    // limit of 0 leaves the coplanar quads smooth.
    if (!c.angleTest) m.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreaseAngleTest);
    m.mCreaseAngle = c.angle;
    GEOM* g = NewQuads(c.quads);
    ASSERT_EQ(m.SetGeom(g, true), 0);
    GEOM_Free(g);
    // Two quads have eight sides, and the shared one counts once.
    ASSERT_EQ(m.mEdgeList.NumEdges(), 7);
    for (long i = 0; i < 7; ++i) {
      const MEEdge* e = m.mEdgeList.Edge(i);
      // Open edges are never split.
      if (e->IsOpenEdge()) {
        EXPECT_EQ(e->mFlags & kSplitSmooth, MEEdge::kSmooth);
      } else {
        EXPECT_EQ(e->mFlags & kSplitSmooth, c.bits);
      }
    }
    // A split edge needs one copy at each of its two ends, as only two polygons meet there.
    EXPECT_EQ(m.mNumCreaseVerts, (c.bits & MEEdge::kSplit) ? 2 : 0);
  }
}

TEST_F(CreaseTest, TextureSeamSplitsCoordinatesNotNormals) {
  Quads q;
  q.textured = true;
  q.seam = true;
  Attach(NewQuads(q), 80.0f);
  ASSERT_EQ(geom.mNumCreaseVerts, 2);
  // A (polygon 0) takes the copies at 1 and 2; B keeps the mesh vertices.
  const long a1 = CornerVert(0, 1);
  const long a2 = CornerVert(0, 2);
  EXPECT_GE(a1, 6);
  EXPECT_GE(a2, 6);
  EXPECT_EQ(geom.OrigVertIndex(static_cast<int>(a1)), 1);
  EXPECT_EQ(geom.OrigVertIndex(static_cast<int>(a2)), 2);
  EXPECT_EQ(CornerVert(1, 0), 1);
  EXPECT_EQ(CornerVert(1, 3), 2);
  struct Expect {
    long vert;
    float u, v;
  };
  // The copies carry A's u of 1, the mesh vertices 1 and 2 carry B's u of 0.5, and vertices away
  // from the seam keep their plain coordinates.
  const Expect coords[] = {{a1, 1, 0}, {a2, 1, 1}, {1, 0.5f, 0}, {2, 0.5f, 1}, {4, 2, 0}, {0, 0, 0}};
  for (const Expect& e : coords) {
    EXPECT_FLOAT_EQ(geom.mCreaseTVerts[e.vert].u, e.u) << e.vert;
    EXPECT_FLOAT_EQ(geom.mCreaseTVerts[e.vert].v, e.v) << e.vert;
  }
  // The cursor hands out the split coordinates.
  geom.BeginPolyVertexLoop(1);
  // The loop starts before the first corner, so one step is needed to reach B's corner at vertex
  // 1.
  geom.NextPolyVert();
  float u = -1, v = -1;
  ASSERT_TRUE(geom.CurPolyVertTexCoord(u, v));
  EXPECT_FLOAT_EQ(u, 0.5f);
  for (long k : {a1, a2, 1L, 2L}) EXPECT_TRUE(Near(*geom.VertNormal(static_cast<int>(k)), {0, 0, 1}, 1e-3f));
}

TEST_F(CreaseTest, TextureIndexOutsideTheVerticesGivesZero) {
  Quads q;
  q.textured = true;
  q.seam = true;
  // The mesh has 8 texture vertices, so 99 is out of range. A valid index would give vertex 4 the
  // coordinates (2, 0), which the zeros below can't be mistaken for.
  q.badTexIndex = 99;
  Attach(NewQuads(q), 80.0f);
  EXPECT_EQ(geom.mCreaseTVerts[4].u, 0.0f);
  EXPECT_EQ(geom.mCreaseTVerts[4].v, 0.0f);
}

TEST_F(CreaseTest, ExplicitNormalsCountOnlyWhenObeyed) {
  for (bool obey : {false, true}) {
    SCOPED_TRACE(obey);
    GEOM* g = NewQuads(Quads());
    // Two explicit normals; B's corners use the second one.
    g->numbVNormals = 2;
    g->AllocMembers(true);
    g->vnormals[0] = {0, 0, 1};
    g->vnormals[1] = {0, 1, 0};
    for (int c = 0; c < 4; ++c) g->normalSets[g->ElemAt(1)->start + c] = 1;
    // This setting is shared by all geometries and has to be on while SetGeom runs. It is switched
    // off again before the checks, so a failure can't carry it into other tests.
    MEGeom::SetObeyNormals(obey);
    MEGeom m;
    m.SetGeom(g, true);
    MEGeom::SetObeyNormals(false);
    GEOM_Free(g);
    bool split = false;
    for (long i = 0; i < m.mEdgeList.NumEdges(); ++i) {
      const MEEdge* e = m.mEdgeList.Edge(i);
      if (!e->IsOpenEdge()) split = (e->mFlags & MEEdge::kSplit) != 0;
    }
    // The quads are coplanar and in one smoothing group, so only the explicit normals can cause a
    // split.
    EXPECT_EQ(split, obey);
  }
}

TEST_F(CreaseTest, NothingWithoutCreasing) {
  AttachCube(80.0f);
  geom.ClearEdgeSmoothing();
  geom.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
  // Taken after the smoothing was cleared, so it shows that a run with creasing off leaves the
  // edge flags untouched.
  const uint32_t before = geom.mEdgeList.Edge(0)->mFlags;
  EXPECT_EQ(geom.GenerateCreaseData(nullptr), 0);
  EXPECT_EQ(geom.mNumCreaseVerts, 0);
  EXPECT_FALSE(geom.mFlags & MEGeom::kCreaseDataValid);
  EXPECT_EQ(geom.mEdgeList.Edge(0)->mFlags, before);

  MEGeom empty;
  // A leftover count has to be reset even when there is no mesh to work on.
  empty.mNumCreaseVerts = 3;
  EXPECT_EQ(empty.GenerateCreaseData(nullptr), 0);
  EXPECT_EQ(empty.mNumCreaseVerts, 0);
}

TEST_F(CreaseTest, MemoryFailureIsReported) {
  AttachCube(80.0f);
  geom.ClearEdgeSmoothing();
  // Set by hand to bring about the failure result 1, and cleared again so that the second run can
  // succeed on the same geometry.
  gMemAllocFailed = 1;
  EXPECT_EQ(geom.GenerateCreaseData(nullptr), 1);
  gMemAllocFailed = 0;
  EXPECT_FALSE(geom.mFlags & MEGeom::kCreaseDataValid);
  EXPECT_NE(geom.mGeom->verts, nullptr);
  EXPECT_EQ(geom.GenerateCreaseData(nullptr), 0);
  EXPECT_EQ(geom.mNumCreaseVerts, 16);
}

TEST_F(CreaseTest, EdgeListRecordTakesTheCreaseVertices) {
  // Keeps SetGeom from generating crease data, so the mesh's vertex array still has 8 entries when
  // the record is built and only the record's can grow.
  geom.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
  AttachCube(80.0f);
  geom.mFlags |= MEGeom::kCreasingEnabled;
  EDGELIST* record = EDGE_BuildEdgeList(geom.mGeom);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(geom.GenerateCreaseData(record), 0);
  EXPECT_EQ(geom.mNumCreaseVerts, 16);
  EXPECT_EQ(MEM_NumbBlocks(record->baseVerts), 24);
  EXPECT_EQ(MEM_NumbBlocks(geom.mGeom->verts), 8);
  for (int k = 0; k < 16; ++k)
    EXPECT_TRUE(Near(record->baseVerts[8 + k], record->baseVerts[geom.mCreaseVertOrigins[k]]));
  ASSERT_EQ(MEM_NumbBlocks(geom.mVertNormals), 24);
  // Face 4, the highest-numbered face at vertex 0, keeps the mesh vertex, so its normal -x is
  // found there.
  EXPECT_TRUE(Near(geom.mVertNormals[0], {-1, 0, 0}, 1e-3f));
  EDGE_FreeEdgeList(record);
}

TEST_F(CreaseTest, DebugDump) {
  // A writable array, because mkdtemp replaces the X's in place.
  char folder[] = "/tmp/creasedumpXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  // The dump goes to the current folder, so the test works in a fresh one and returns to the
  // previous one before checking the text.
  ASSERT_EQ(chdir(folder), 0);
  AttachCube(80.0f);
  geom.mFlags |= MEGeom::kCreaseDebugDump;
  geom.ClearEdgeSmoothing();
  geom.GenerateCreaseData(nullptr);
  char name[96];
  std::snprintf(name, sizeof(name), "debugCreaseData_%8.8lx_0.txt",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(geom.mGeom)));
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  // The folder has to be empty for rmdir to remove it.
  std::remove(name);
  ASSERT_EQ(chdir(previous), 0);
  rmdir(folder);
  const std::string s = text.str();
  // Searching backwards from position 0 matches only at the very start. The measured time after it
  // varies, so the next check picks up behind the number.
  EXPECT_EQ(s.rfind("Time for method 0: ", 0), 0u) << s;
  // Edge 0 is the side 0-3 shared by faces 0 and 4, edge 11 the side 6-2 shared by faces 3 and 5.
  for (const char* line : {" seconds for 8 verts\nPolygon 35:\nEdge 0: P1(0/1), P2(4/1), V1(0), V2(3), true, false\n",
                           "Edge 11: P1(3/1), P2(5/1), V1(6), V2(2), true, false\nNum Verts: 8\n",
                           "\tVert 6: (1.000000, 1.000000, 1.000000) - (0.000000, 0.000000)\n",
                           "Num Crease Verts: 16\n\tCrease Vert 0: "}) {
    EXPECT_NE(s.find(line), std::string::npos) << line;
  }
}

}  // namespace
