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

TEST(CPB_EdgeList, OpenRecordKeepsSecondFaceMinusOne) {
  CPB_EdgeList t;
  ASSERT_TRUE(t.Begin(3));
  ASSERT_TRUE(t.AddEdge(0, 1, 5, 7));
  EXPECT_EQ(-1, t.mEdges.mData[0].face2);
  EXPECT_EQ(-1, t.mValues.mData[0].second);
}

TEST(CPB_EdgeList, DegenerateEdgeIsLinkedOnceAndPairsWithItsLike) {
  CPB_EdgeList t;
  ASSERT_TRUE(t.Begin(2));
  ASSERT_TRUE(t.AddEdge(1, 1, 0, 0));
  EXPECT_EQ((std::vector<int>{0}), Chain(t, 1));
  ASSERT_TRUE(t.AddEdge(1, 1, 1, 1));
  EXPECT_EQ(1, t.mNumEdges);
  EXPECT_EQ(1, t.mEdges.mData[0].face2);
}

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
  for (unsigned v = 0; v + 1 < 100; ++v) ASSERT_TRUE(t.AddEdge(v, v + 1, v, v));
  t.End();
  EXPECT_EQ(99, t.mNumEdges);
  EXPECT_EQ(t.mEdges.mCount, t.mEdges.mCapacity);
  EXPECT_EQ(t.mLinks.mCount, t.mLinks.mCapacity);
  EXPECT_EQ(198, t.mLinks.mCount);
  ASSERT_TRUE(t.Begin(3));
  EXPECT_EQ(0, t.mNumEdges);
  EXPECT_EQ(0, t.mEdges.mCount);
  EXPECT_EQ(-1, t.FirstLink(1));
}

}  // namespace
