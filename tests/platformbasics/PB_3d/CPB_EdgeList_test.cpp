/*
 * Tests an edge table that pairs the faces on either side of each mesh edge, and the drawing of
 * edges through a 3D context. Begin sizes the table by vertex count, AddEdge either completes an
 * open record or starts a new one, and End trims the storage. Every vertex heads a chain of links
 * to the records touching it, which the tests walk to check the pairing. The drawing tests count
 * lit pixels in a small black image.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "CPB_EdgeList.h"

namespace {

// Record indices in vertex v's chain, newest first.
std::vector<int> Chain(const CPB_EdgeList& t, unsigned v) {
  std::vector<int> out;
  for (int32_t l = t.FirstLink(v); l >= 0; l = t.mLinks.mData[l].next) out.push_back(t.mLinks.mData[l].edge);
  return out;
}

TEST(CPB_EdgeList, BeginGivesEmptyChains) {
  CPB_EdgeList t;
  ASSERT_TRUE(t.Begin(4));
  EXPECT_EQ(0, t.mNumEdges);
  for (unsigned v = 0; v < 4; ++v) EXPECT_EQ(-1, t.FirstLink(v));
  EXPECT_EQ(-1, t.FirstLink(4)) << "outside the table";
  EXPECT_FALSE(t.Begin(static_cast<unsigned>(INT_MAX) + 1u)) << "a negative count";
}

// A record holds two faces and keeps the vertex order of the first. Once it is full, the same edge
// opens another record, so four faces on edge 1-2 make two records, with the newer one first in
// both chains.
TEST(CPB_EdgeList, SecondFaceJoinsEitherOrderThirdStartsNewRecord) {
  CPB_EdgeList t;
  ASSERT_TRUE(t.Begin(4));
  ASSERT_TRUE(t.AddEdge(1, 2, 0, 10));
  ASSERT_TRUE(t.AddEdge(2, 1, 1, 11));  // reversed: same record
  ASSERT_TRUE(t.AddEdge(1, 2, 2, 12));  // third face: new record
  ASSERT_TRUE(t.AddEdge(2, 1, 3, 13));  // pairs with the third
  ASSERT_EQ(2, t.mNumEdges);
  const CPB_EdgeList::SEdge& e0 = t.mEdges.mData[0];
  EXPECT_EQ(0, e0.face1);
  EXPECT_EQ(1, e0.face2);
  EXPECT_EQ(1, e0.v1);
  EXPECT_EQ(2, e0.v2);
  EXPECT_EQ(0, e0.marks);
  EXPECT_EQ(10, t.mValues.mData[0].first);
  EXPECT_EQ(11, t.mValues.mData[0].second);
  EXPECT_EQ(2, t.mEdges.mData[1].face1);
  EXPECT_EQ(3, t.mEdges.mData[1].face2);
  EXPECT_EQ(12, t.mValues.mData[1].first);
  EXPECT_EQ(13, t.mValues.mData[1].second);
  EXPECT_EQ((std::vector<int>{1, 0}), Chain(t, 1));
  EXPECT_EQ((std::vector<int>{1, 0}), Chain(t, 2));
  EXPECT_TRUE(Chain(t, 0).empty());
}

// The value belonging to the absent second face is -1 as well.
TEST(CPB_EdgeList, OpenRecordKeepsSecondFaceMinusOne) {
  CPB_EdgeList t;
  ASSERT_TRUE(t.Begin(3));
  ASSERT_TRUE(t.AddEdge(0, 1, 5, 7));
  EXPECT_EQ(-1, t.mEdges.mData[0].face2);
  EXPECT_EQ(-1, t.mValues.mData[0].second);
}

// Both ends are the same vertex, so linking each end separately would put the record into the
// chain twice.
TEST(CPB_EdgeList, DegenerateEdgeIsLinkedOnceAndPairsWithItsLike) {
  CPB_EdgeList t;
  ASSERT_TRUE(t.Begin(2));
  ASSERT_TRUE(t.AddEdge(1, 1, 0, 0));
  EXPECT_EQ((std::vector<int>{0}), Chain(t, 1));
  ASSERT_TRUE(t.AddEdge(1, 1, 1, 1));
  EXPECT_EQ(1, t.mNumEdges);
  EXPECT_EQ(1, t.mEdges.mData[0].face2);
}

// Edge 0-2 has one valid end, so both ends must be checked before anything is linked, or vertex 0
// would keep a stray link.
TEST(CPB_EdgeList, VertexOutsideTableIsRefusedWithoutChange) {
  CPB_EdgeList t;
  ASSERT_TRUE(t.Begin(2));
  EXPECT_FALSE(t.AddEdge(0, 2, 0, 0));
  EXPECT_FALSE(t.AddEdge(5, 1, 0, 0));
  EXPECT_EQ(0, t.mNumEdges);
  EXPECT_EQ(0, t.mLinks.mCount);
}

TEST(CPB_EdgeList, EndTrimsAndBeginStartsOver) {
  CPB_EdgeList t;
  ASSERT_TRUE(t.Begin(100));
  // The chain of 100 vertices gives 99 edges with one link at each end, hence 198 links.
  for (unsigned v = 0; v + 1 < 100; ++v) ASSERT_TRUE(t.AddEdge(v, v + 1, v, v));
  t.End();
  EXPECT_EQ(99, t.mNumEdges);
  EXPECT_EQ(t.mEdges.mCount, t.mEdges.mCapacity);
  EXPECT_EQ(t.mLinks.mCount, t.mLinks.mCapacity);
  EXPECT_EQ(198, t.mLinks.mCount);
  ASSERT_TRUE(t.Begin(3));
  EXPECT_EQ(0, t.mNumEdges);
  EXPECT_EQ(0, t.mEdges.mCount);
  // Vertex 1 had links in the previous round, so this shows that Begin resets the chain heads.
  EXPECT_EQ(-1, t.FirstLink(1));
}

}  // namespace

#include <cstring>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"

namespace {

// Two triangles have six sides, and the shared diagonal 0-2 is stored once, leaving 5 records.
// Lookup ignores vertex order and gives -1 for the missing diagonal 1-3 and for a vertex outside
// the table.
TEST(CPB_EdgeList, QuadFacesShareTheDiagonal) {
  CPB_EdgeList list;
  ASSERT_TRUE(list.Begin(4));
  const unsigned faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (unsigned f = 0; f < 2; ++f)
    for (unsigned k = 0; k < 3; ++k) ASSERT_TRUE(list.AddEdge(faces[f][k], faces[f][(k + 1) % 3], f));
  list.End();
  EXPECT_EQ(5, list.mNumEdges);
  EXPECT_EQ(2, list.faceCount);
  const int32_t diag = list.FindEdge(2, 0);
  ASSERT_GE(diag, 0);
  EXPECT_EQ(0, list.mEdges.mData[diag].face1);
  EXPECT_EQ(1, list.mEdges.mData[diag].face2);
  EXPECT_EQ(diag, list.FindEdge(0, 2));
  EXPECT_EQ(-1, list.FindEdge(1, 3));
  EXPECT_EQ(-1, list.FindEdge(9, 0));
}

// An edge list drawing through a context over a 64 x 64 image, with an
// orthographic identity projection.
struct EdgeScene {
  EdgeScene() : img(64, 64, 32, 0, 0) {
    ctx.AttachBucket(img.mBucket);
    ctx.SetClearColor(CPB_Point3d{0, 0, 0});
    ctx.ClearBucket(nullptr);
    ctx.SetVerticesArray(v, 3, 3);
    float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0);
    // The list keeps a pointer to this scene's own context, so a scene must not be copied or
    // moved.
    list.context = &ctx;
    list.color = CPB_Point3d{1, 1, 1};
    list.widthX = list.widthY = 3;
  }
  int Lit() const {
    int n = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        uint32_t p;
        std::memcpy(&p, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
        n += (p & 0xFFFFFF) != 0;
      }
    return n;
  }
  // Members are built in this order and destroyed in reverse, so the vertices and the image
  // outlive the context using them.
  CPB_Point3d v[3] = {{10, 32, 0.5f}, {54, 32, 0.5f}, {30, 10, 0.01f}};
  CPB_Offscreen img;
  CPB_Context3d ctx;
  CPB_EdgeList list;
};

TEST(CPB_EdgeList, DrawsInEveryStyle) {
  int lit[4];
  for (unsigned style = 0; style < 4; ++style) {
    // A fresh scene per style keeps the pixel counts independent. The edge spans 44 columns, from
    // x 10 to 54, so 30 is a loose lower bound.
    EdgeScene s;
    s.list.style = style;
    s.list.DrawEdge(0, 1);
    lit[style] = s.Lit();
    EXPECT_GT(lit[style], 30) << style;
  }
  EXPECT_GT(lit[1], lit[0]) << "a filled stroke covers more than a thin line";
  EXPECT_GT(lit[2], lit[0]);
}

TEST(CPB_EdgeList, ClipsAtTheNearPlaneAndRefusesStrangers) {
  EdgeScene s;
  s.list.style = 0;
  // Vertex 2's view depth 8 x 0.01 lies in front of the clip depth.
  CPB_Point3d a{0, 0, 0.05f}, b{5, 5, 0.5f};
  s.list.DrawEdge(a, b, 1);
  EXPECT_EQ(0.05f, a.z) << "the caller's points stay";
  s.list.DrawEdge(3, 0);  // beyond the transformed vertices
  s.list.DrawEdge(-1, 0);
  // One count covers all three calls above: none of them may light a pixel.
  EXPECT_EQ(0, s.Lit());
  CPB_EdgeList none;
  CPB_Point3d p{1, 1, 1}, q{9, 9, 1};
  none.DrawFatLine(p, q, CPB_Point3d{1, 1, 1}, 2);  // no context: nothing
}

}  // namespace
