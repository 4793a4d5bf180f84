#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "BConnectedEdgesList.h"
#include "CPB_EdgeList.h"
#include "MEM.h"

namespace {

bool Near(const VERTEX& a, const VERTEX& b, float eps = 1e-5f) {
  return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

// An edge table built from polygons given as vertex loops.
void BuildTable(CPB_EdgeList& t, unsigned numVerts, const std::vector<std::vector<unsigned>>& faces) {
  ASSERT_TRUE(t.Begin(numVerts));
  for (unsigned f = 0; f < faces.size(); ++f) {
    const auto& c = faces[f];
    for (size_t k = 0; k < c.size(); ++k) ASSERT_TRUE(t.AddEdge(c[k], c[(k + 1) % c.size()], f, 0));
  }
  t.End();
}

// Unit cube faces: z=0 (-z), z=1 (+z), y=0, y=1, x=0, x=1.
const std::vector<std::vector<unsigned>> kCubeFaces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                       {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
const VERTEX kCube[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

// A chain of the given points in a counted block.
void AddChain(BConnectedEdgesList& list, const std::vector<VERTEX>& pts) {
  VERTEX* block = static_cast<VERTEX*>(MEM_Alloc(static_cast<long>(pts.size()), sizeof(VERTEX), 6));
  ASSERT_NE(block, nullptr);
  for (size_t i = 0; i < pts.size(); ++i) block[i] = pts[i];
  BConnectedEdges c;
  c.count = static_cast<int>(pts.size());
  c.points = block;
  list.mChains.Append(c);
}

class CubeOutline : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildTable(table, 8, kCubeFaces);
    for (int i = 0; i < 8; ++i) pos[i] = {kCube[i].x, kCube[i].y, kCube[i].z - 5.0f};
  }
  CPB_EdgeList table;
  VERTEX pos[8];
  BConnectedEdgesList list;
};

TEST_F(CubeOutline, SilhouetteLoopIsOneClosedChain) {
  // Faces +z, +y and +x face the viewer: the silhouette is the hexagon
  // 4-5-1-2-3-7 and the w of 1 leaves the positions unchanged.
  unsigned char back[6] = {1, 0, 1, 0, 1, 0};
  float w[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  list.AddConnectedEdgeList(pos, w, &table, back);
  ASSERT_EQ(list.NumChains(), 1);
  const BConnectedEdges& c = list.Chain(0);
  ASSERT_EQ(c.count, 7);
  EXPECT_TRUE(Near(c.points[0], c.points[6]));
  const std::vector<int> hexagon = {4, 5, 1, 2, 3, 7};
  for (int k = 0; k < 6; ++k) {
    bool found = false;
    for (int v : hexagon) found = found || Near(c.points[k], pos[v]);
    EXPECT_TRUE(found) << "point " << k;
    for (int j = 0; j < k; ++j) EXPECT_FALSE(Near(c.points[j], c.points[k])) << j << " " << k;
  }
}

TEST_F(CubeOutline, PointsAreDividedByW) {
  unsigned char back[6] = {1, 0, 1, 0, 1, 0};
  float w[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  list.AddConnectedEdgeList(pos, w, &table, back);
  ASSERT_EQ(list.NumChains(), 1);
  const BConnectedEdges& c = list.Chain(0);
  for (int k = 0; k < c.count; ++k) EXPECT_LE(c.points[k].z, -2.0f + 1e-5f);  // z in [-5,-4] halved
  for (int k = 0; k < c.count; ++k) EXPECT_GE(c.points[k].z, -2.5f - 1e-5f);
}

TEST_F(CubeOutline, NoOutlineWhenAllFacesAgree) {
  float w[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  unsigned char allBack[6] = {1, 1, 1, 1, 1, 1};
  list.AddConnectedEdgeList(pos, w, &table, allBack);
  EXPECT_EQ(list.NumChains(), 0);
  unsigned char allFront[6] = {0, 0, 0, 0, 0, 0};
  list.AddConnectedEdgeList(pos, w, &table, allFront);
  EXPECT_EQ(list.NumChains(), 0);
}

TEST_F(CubeOutline, MarkedEdgesAreLeftOut) {
  unsigned char back[6] = {1, 0, 1, 0, 1, 0};
  float w[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (int i = 0; i < table.mNumEdges; ++i) table.mEdges[i].marks = 2;
  list.AddConnectedEdgeList(pos, w, &table, back);
  EXPECT_EQ(list.NumChains(), 0);
}

TEST(BConnectedEdgesListTest, BorderOfBackFacingPolygonIsNoOutline) {
  CPB_EdgeList table;
  BuildTable(table, 4, {{0, 1, 2, 3}});
  VERTEX pos[4] = {{0, 0, -1}, {1, 0, -1}, {1, 1, -1}, {0, 1, -1}};
  float w[4] = {1, 1, 1, 1};
  unsigned char back[1] = {1};
  BConnectedEdgesList list;
  list.AddConnectedEdgeList(pos, w, &table, back);
  EXPECT_EQ(list.NumChains(), 0);
  back[0] = 0;
  list.AddConnectedEdgeList(pos, w, &table, back);
  ASSERT_EQ(list.NumChains(), 1);
  EXPECT_EQ(list.Chain(0).count, 5);  // the open border, closed on itself
  list.Clear();
  EXPECT_EQ(list.NumChains(), 0);
}

TEST(BConnectedEdgesListTest, OutlineIsCutAtTheNearPlane) {
  // Vertices 2 and 3 lie behind the near plane.
  CPB_EdgeList table;
  BuildTable(table, 4, {{0, 1, 2, 3}});
  VERTEX pos[4] = {{0, 0, -1}, {1, 0, -1}, {1, 1, 1}, {0, 1, 1}};
  float w[4] = {1, 1, 2, 2};
  unsigned char back[1] = {0};
  BConnectedEdgesList list;
  list.AddConnectedEdgeList(pos, w, &table, back);
  ASSERT_GE(list.NumChains(), 1);
  const BConnectedEdges& c = list.Chain(0);
  ASSERT_EQ(c.count, 3);
  EXPECT_TRUE(Near(c.points[0], pos[0]));
  EXPECT_TRUE(Near(c.points[1], pos[1]));
  // t = (-0.0001 + 1) / 2, w = 1 + t.
  const float t = (-0.0001f + 1.0f) / 2.0f;
  const float cw = 1.0f + t;
  EXPECT_TRUE(Near(c.points[2], VERTEX{1.0f / cw, t / cw, -0.0001f / cw}));
  // The edge 3-0 starts behind the plane: its chain starts at the crossing.
  bool sawCrossing30 = false;
  for (long i = 1; i < list.NumChains(); ++i)
    sawCrossing30 = sawCrossing30 || Near(list.Chain(i).points[0], VERTEX{0.0f, t / cw, -0.0001f / cw});
  EXPECT_TRUE(sawCrossing30);
  // Nothing from the edge wholly behind the plane.
  for (long i = 0; i < list.NumChains(); ++i)
    for (int k = 0; k < list.Chain(i).count; ++k) EXPECT_LT(list.Chain(i).points[k].z, 0.0f);
}

// Two meshes facing the viewer go into one list: a 3 x 3 sheet of quads with
// the middle one missing (an outer border and a hole's border, loops of 12
// and 4 edges) and a bowtie of two triangles meeting at one corner, where
// the walk meets a branch of four border edges. Every border edge comes out
// in exactly one chain, once; each border is one closed chain, the bowtie's
// running through its shared corner twice; joining partials changes none,
// and no chain takes a point of the other mesh.
TEST(BConnectedEdgesListTest, SheetWithAHoleAndABowtieGiveOneClosedChainPerBorder) {
  std::vector<VERTEX> sheet;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) sheet.push_back(VERTEX{static_cast<float>(x), static_cast<float>(y), -5.0f});
  std::vector<std::vector<unsigned>> sheetFaces;
  for (unsigned y = 0; y < 3; ++y)
    for (unsigned x = 0; x < 3; ++x)
      if (x != 1 || y != 1) sheetFaces.push_back({4 * y + x, 4 * y + x + 1, 4 * y + x + 5, 4 * y + x + 4});
  const std::vector<VERTEX> bowtie = {{10, 0, -3}, {11, 1, -3}, {11, -1, -3}, {9, -1, -3}, {9, 1, -3}};
  const std::vector<std::vector<unsigned>> bowtieFaces = {{0, 2, 1}, {0, 4, 3}};

  CPB_EdgeList sheetTable, bowtieTable;
  BuildTable(sheetTable, 16, sheetFaces);
  BuildTable(bowtieTable, 5, bowtieFaces);
  BConnectedEdgesList list;
  std::vector<unsigned char> front(8, 0);
  std::vector<float> w(16, 1.0f);
  list.AddConnectedEdgeList(sheet.data(), w.data(), &sheetTable, front.data());
  const long sheetChains = list.NumChains();
  list.AddConnectedEdgeList(const_cast<VERTEX*>(bowtie.data()), w.data(), &bowtieTable, front.data());

  struct Mesh {
    const std::vector<VERTEX>* verts;
    CPB_EdgeList* table;
    long firstChain, endChain;
    std::vector<int> loopLengths;  // points per closed chain, sorted
  };
  for (int joined = 0; joined < 2; ++joined) {
    SCOPED_TRACE(joined ? "after joining partials" : "as walked");
    if (joined) list.ConnectPartials();
    const Mesh meshes[2] = {{&sheet, &sheetTable, 0, sheetChains, {5, 13}},
                            {&bowtie, &bowtieTable, sheetChains, list.NumChains(), {7}}};
    for (const Mesh& m : meshes) {
      auto index = [&](const VERTEX& p) {
        for (size_t i = 0; i < m.verts->size(); ++i)
          if (Near(p, (*m.verts)[i])) return static_cast<int>(i);
        return -1;
      };
      std::map<std::pair<int, int>, int> used;
      std::vector<int> lengths;
      for (long c = m.firstChain; c < m.endChain; ++c) {
        const BConnectedEdges& chain = list.Chain(c);
        if (chain.count == 0) continue;
        lengths.push_back(chain.count);
        EXPECT_TRUE(Near(chain.points[0], chain.points[chain.count - 1])) << "chain " << c << " is closed";
        for (int k = 0; k + 1 < chain.count; ++k) {
          const int a = index(chain.points[k]), b = index(chain.points[k + 1]);
          ASSERT_GE(a, 0) << "chain " << c << " point " << k << " is a corner of its own mesh";
          ASSERT_GE(b, 0);
          ++used[{std::min(a, b), std::max(a, b)}];
        }
      }
      std::sort(lengths.begin(), lengths.end());
      EXPECT_EQ(m.loopLengths, lengths);
      int borders = 0;
      for (int e = 0; e < m.table->mNumEdges; ++e) {
        const CPB_EdgeList::SEdge& rec = m.table->mEdges[e];
        if (rec.face2 != -1) continue;
        ++borders;
        const std::pair<int, int> key{std::min<int>(rec.v1, rec.v2), std::max<int>(rec.v1, rec.v2)};
        EXPECT_EQ(1, used[key]) << "border edge " << rec.v1 << "-" << rec.v2;
      }
      EXPECT_EQ(static_cast<size_t>(borders), used.size()) << "only border edges are drawn";
    }
  }
}

TEST(BConnectedEdgesListTest, ConnectEdgesJoinsHeadToTail) {
  BConnectedEdgesList list;
  AddChain(list, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  AddChain(list, {{2, 0, 0}, {3, 0, 0}});
  EXPECT_EQ(list.ConnectEdges(0, 1), 0);
  ASSERT_EQ(list.Chain(0).count, 4);
  EXPECT_TRUE(Near(list.Chain(0).points[3], VERTEX{3, 0, 0}));
  EXPECT_EQ(list.Chain(1).count, 0);
  EXPECT_EQ(list.Chain(1).points, nullptr);
  EXPECT_EQ(list.ConnectEdges(0, 1), -1);
  EXPECT_EQ(list.ConnectEdges(1, 0), -1);
}

TEST(BConnectedEdgesListTest, ConnectEdgesRefusesBadIndices) {
  BConnectedEdgesList list;
  AddChain(list, {{0, 0, 0}, {1, 0, 0}});
  AddChain(list, {{1, 0, 0}, {2, 0, 0}});
  const long cases[][2] = {{-1, 0}, {0, -1}, {0, 2}, {2, 0}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(list.ConnectEdges(c[0], c[1]), -1) << c[0] << "," << c[1];
  EXPECT_EQ(list.Chain(0).count, 2);
  EXPECT_EQ(list.Chain(1).count, 2);
}

TEST(BConnectedEdgesListTest, ConnectEdgesGivesTheChainWhoseFirstPointIsNearer) {
  BConnectedEdgesList list;
  AddChain(list, {{2, 0, 0}, {3, 0, 0}});
  AddChain(list, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(list.ConnectEdges(0, 1), 1);
  ASSERT_EQ(list.Chain(1).count, 4);
  EXPECT_TRUE(Near(list.Chain(1).points[3], VERTEX{3, 0, 0}));
  EXPECT_EQ(list.Chain(0).points, nullptr);
}

// Every end-to-end meeting of two chains gives one line through the joint:
// the joined points step along the original lines without a jump.
TEST(BConnectedEdgesListTest, ConnectEdgesJoinsThroughTheTouchingEnds) {
  struct Case {
    const char* name;
    std::vector<VERTEX> first, second;
    int receiver;
    std::vector<VERTEX> joined;
  } cases[] = {
      {"last to first", {{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}}, 0,
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}}},
      {"first to last", {{1, 0, 0}, {2, 0, 0}}, {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}}, 1,
       {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"first to first", {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}}, {{1, 0, 0}, {0, 0, 0}}, 1,
       {{2, 1, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
      {"last to last", {{0, 0, 0}, {1, 0, 0}}, {{2, 1, 0}, {2, 0, 0}, {1, 0, 0}}, 0,
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}}},
  };
  for (const Case& c : cases) {
    BConnectedEdgesList list;
    AddChain(list, c.first);
    AddChain(list, c.second);
    ASSERT_EQ(list.ConnectEdges(0, 1), c.receiver) << c.name;
    const BConnectedEdges& r = list.Chain(c.receiver);
    ASSERT_EQ(r.count, static_cast<int>(c.joined.size())) << c.name;
    for (int k = 0; k < r.count; ++k)
      EXPECT_TRUE(Near(r.points[k], c.joined[static_cast<size_t>(k)])) << c.name << " point " << k;
    EXPECT_EQ(list.Chain(1 - c.receiver).count, 0) << c.name;
    EXPECT_EQ(list.Chain(1 - c.receiver).points, nullptr) << c.name;
  }
}

// Two outline pieces that start at the same corner (a silhouette broken at a
// vertex where the walk went one way and a later chain the other) join into
// one line whose every step is one of the original edges.
TEST(BConnectedEdgesListTest, ConnectPartialsJoinsChainsThatStartTogether) {
  BConnectedEdgesList list;
  AddChain(list, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  AddChain(list, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}});
  AddChain(list, {{5, 5, 0}, {6, 5, 0}});
  list.ConnectPartials();
  long joined = -1;
  for (long i = 0; i < 2; ++i)
    if (list.Chain(i).count == 5) joined = i;
  ASSERT_GE(joined, 0);
  const BConnectedEdges& c = list.Chain(joined);
  for (int k = 0; k + 1 < c.count; ++k) {
    const float dx = c.points[k + 1].x - c.points[k].x;
    const float dy = c.points[k + 1].y - c.points[k].y;
    EXPECT_NEAR(dx * dx + dy * dy, 1.0f, 1e-6f) << "step " << k;
  }
  EXPECT_EQ(list.Chain(1 - joined).count, 0);
  EXPECT_EQ(list.Chain(2).count, 2);
}

TEST(BConnectedEdgesListTest, ConnectPartialsJoinsOnlyCloseEnds) {
  struct Case {
    float gap;
    long chainsWithPoints;
  } cases[] = {{0.001f, 3}, {0.00005f, 1}};
  for (const Case& c : cases) {
    BConnectedEdgesList list;
    AddChain(list, {{0, 0, 0}, {1, 0, 0}});
    AddChain(list, {{1 + c.gap, 0, 0}, {2, 0, 0}});
    AddChain(list, {{2 + c.gap, 0, 0}, {3, 0, 0}});
    list.ConnectPartials();
    long withPoints = 0;
    long total = 0;
    for (long i = 0; i < list.NumChains(); ++i) {
      if (list.Chain(i).points) ++withPoints;
      total += list.Chain(i).count;
    }
    EXPECT_EQ(withPoints, c.chainsWithPoints) << c.gap;
    EXPECT_EQ(total, 3 + c.chainsWithPoints) << c.gap;
  }
}

TEST(BConnectedEdgesListTest, DebuggerMessageGoesToStandardError) {
  testing::internal::CaptureStderr();
  const int n = showDebuggerMessage(BString("abc"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "abc\n");
  EXPECT_EQ(n, 4);
}

}  // namespace
