#include "BVTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "BCDReport.h"
#include "BHairBodyCDReport.h"
#include "MAT.h"
#include "TriMeshTestModel.h"

namespace {

// A caller-owned mesh whose triangle i belongs to element 1000 + i.
struct Model : trimeshtest::TriMeshModel {
  void Add(long a, long b, long c) { AddTri(a, b, c, 1000 + static_cast<long>(work.size())); }
  // An nx × ny grid of unit quads (two triangles each) at height z.
  void Grid(int nx, int ny, float z, float x0 = 0, float y0 = 0) {
    const long base = static_cast<long>(verts.size());
    for (int j = 0; j <= ny; ++j) {
      for (int i = 0; i <= nx; ++i) verts.push_back(VERTEX{x0 + i, y0 + j, z});
    }
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const long a = base + j * (nx + 1) + i, b = a + 1, c = b + nx + 1, d = a + nx + 1;
        Add(a, b, c);
        Add(a, c, d);
      }
    }
  }
};

void ForEachNode(BVTree* n, const std::function<void(BVTree*)>& f) {
  f(n);
  if (n->fChild1) ForEachNode(n->fChild1, f);
  if (n->fChild2) ForEachNode(n->fChild2, f);
}

// Box of a node's triangles from the given positions, widened by 0.01.
void ExpectLeafBox(BVTree* n, const VERTEX* v) {
  float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
  for (long i = 0; i < n->fMesh->fNumTris; ++i) {
    for (int c = 0; c < 3; ++c) {
      const VERTEX& p = v[n->fMesh->fTris[i].v[c]];
      const float q[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) {
        mn[k] = std::fmin(mn[k], q[k]);
        mx[k] = std::fmax(mx[k], q[k]);
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(n->fMin[k], mn[k] - 0.01f);
    EXPECT_EQ(n->fMax[k], mx[k] + 0.01f);
  }
}

TEST(BVTree, BuildSplitsAndKeepsTriangleNumbers) {
  Model m;
  m.Grid(10, 6, 0);
  BVTree tree(false);
  tree.fMesh = m.Finish();
  tree.BuildHierarchy(0);
  ASSERT_NE(tree.fChild1, nullptr);

  long covered = 0;
  ForEachNode(&tree, [&](BVTree* n) {
    EXPECT_EQ((n->fChild1 == nullptr), (n->fChild2 == nullptr));
    if (n->fChild1) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_LE(n->fMin[k], std::fmin(n->fChild1->fMin[k], n->fChild2->fMin[k]));
        EXPECT_GE(n->fMax[k], std::fmax(n->fChild1->fMax[k], n->fChild2->fMax[k]));
      }
      EXPECT_EQ(n->fChild1->fMesh->fNumTris + n->fChild2->fMesh->fNumTris, n->fMesh->fNumTris);
      EXPECT_EQ(n->fChild1->fMesh->fNumberedTris, m.numbered.data());
    } else {
      EXPECT_LE(n->fMesh->fNumTris, 8);
      covered += n->fMesh->fNumTris;
      ExpectLeafBox(n, m.verts.data());
    }
  });
  EXPECT_EQ(covered, 120);
  // Records were moved, not changed: each still matches its numbered twin.
  for (const BTri& t : m.work) {
    const BTri& n = m.numbered[static_cast<size_t>(t.index)];
    EXPECT_EQ(t.v[0], n.v[0]);
    EXPECT_EQ(t.v[1], n.v[1]);
    EXPECT_EQ(t.v[2], n.v[2]);
    EXPECT_EQ(t.elem, n.elem);
  }
  for (size_t k = 0; k < m.numbered.size(); ++k) EXPECT_EQ(m.numbered[k].index, static_cast<long>(k));
}

TEST(BVTree, SmallOrUnsplittableMeshesStayOneNode) {
  Model small;
  small.Grid(2, 2, 0);  // 8 triangles
  BVTree a(false);
  a.fMesh = small.Finish();
  a.BuildHierarchy(0);
  EXPECT_EQ(a.fChild1, nullptr);
  ExpectLeafBox(&a, small.verts.data());

  // Twelve triangles with one centroid: no split however many there are.
  Model same;
  same.verts = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}};
  for (int i = 0; i < 12; ++i) same.Add(0, 1, 2);
  BVTree b(false);
  b.fMesh = same.Finish();
  b.BuildHierarchy(0);
  EXPECT_EQ(b.fChild1, nullptr);

  // Maximum depth 0 keeps the root a leaf.
  Model big;
  big.Grid(5, 5, 0);
  BVTree c(false);
  c.fMesh = big.Finish();
  c.fMaxDepth = 0;
  c.BuildHierarchy(0);
  EXPECT_EQ(c.fChild1, nullptr);

  // Queries on a single node still test its triangles.
  VERTEX o{0.8f, 0.2f, 5}, d{0, 0, -1};
  float t = 0;
  EXPECT_EQ(a.RayIntersect(&o, &d, &t), 0);
  EXPECT_FLOAT_EQ(t, 5.0f);
  BHairBodyCDReport report(BHairBodyCDReport::kAllHits);
  VERTEX p0{0.8f, 0.2f, 1}, p1{0.8f, 0.2f, -1};
  a.LineIntersect(report, 0, 0, &p0, &p1, 0, 0, &p1, &p0);
  EXPECT_EQ(report.fPairs.fCount, 1);
}

TEST(BVTree, EmptyTrees) {
  Model none;
  BVTree empty(false);
  empty.fMesh = none.Finish();  // a mesh without triangles
  BVTree bare(false);           // no mesh at all
  for (BVTree* t : {&empty, &bare}) {
    t->BuildHierarchy(0);
    EXPECT_EQ(t->fChild1, nullptr);
    EXPECT_GT(t->fMin[0], t->fMax[0]);
    VERTEX o{0, 0, 0}, d{0, 0, -1};
    EXPECT_FALSE(t->IsRayIntersect(&o, &d, 0));
    float tt = 42;
    EXPECT_EQ(t->RayIntersect(&o, &d, &tt), -1);
    EXPECT_EQ(tt, 42);
    BHairBodyCDReport report(BHairBodyCDReport::kAllHits);
    VERTEX p0{-1e6f, -1e6f, -1e6f}, p1{1e6f, 1e6f, 1e6f};
    t->LineIntersect(report, 0, 0, &p0, &p1, 0, 0, &p0, &p1);
    EXPECT_EQ(report.fPairs.fCount, 0);
    t->UpdateHierarchy(nullptr, nullptr);
    EXPECT_GT(t->fMin[0], t->fMax[0]);
  }
  Model full;
  full.Grid(3, 3, 0);
  BVTree other(false);
  other.fMesh = full.Finish();
  other.BuildHierarchy(0);
  BCDReport report(1);
  EXPECT_EQ(BVTreeCollide(&report, &empty, nullptr, &other, nullptr), 0);
  EXPECT_EQ(BVTreeCollide(&report, &other, nullptr, &bare, nullptr), 0);
  EXPECT_EQ(report.fPairs.fCount, 0);
}

// ---- rays --------------------------------------------------------------------------

struct BoxRay {
  const char* what;
  VERTEX origin, dir;
  bool hit;
};

TEST(IsRayIntersectBox, KnownAnswers) {
  float mn[3] = {0, 0, 0}, mx[3] = {1, 1, 1};
  const BoxRay cases[] = {
      {"inside, any direction", {0.5f, 0.5f, 0.5f}, {0, 0, 0}, true},
      {"on a face", {1, 0.5f, 0.5f}, {1, 0, 0}, true},
      {"towards the box", {-1, 0.5f, 0.5f}, {1, 0, 0}, true},
      {"away from the box", {-1, 0.5f, 0.5f}, {-1, 0, 0}, false},
      {"zero component outside its slab", {-1, 2, 0.5f}, {1, 0, 0}, false},
      {"diagonal through a corner", {-1, -1, -1}, {1, 1, 1}, true},
      {"diagonal past the box", {-1, 0.5f, -1}, {1, 0, -1}, false},
      {"grazing an edge", {-1, 1, 0.5f}, {1, 0, 0}, true},
  };
  for (const BoxRay& c : cases) {
    VERTEX o = c.origin, d = c.dir;
    EXPECT_EQ(IsRayIntersectBox(mn, mx, &o, &d), c.hit) << c.what;
  }
}

TEST(BVTree, RaysMatchTheWholeMesh) {
  Model m;
  m.Grid(8, 8, 0);
  m.Grid(8, 8, -2, 0.5f, 0.5f);
  BVTree tree(false);
  BTriMesh* root = m.Finish();
  tree.BuildHierarchy(0);  // no mesh yet: stays an empty leaf
  tree.fMesh = root;
  tree.BuildHierarchy(0);
  ASSERT_NE(tree.fChild1, nullptr);
  // A flat copy of the mesh to compare against.
  std::vector<BTri> flat = m.numbered;
  BTriMesh whole(0, m.verts.data(), m.verts.data(), flat.data(), 0, static_cast<long>(flat.size()));

  std::vector<BVTree*> leaves;
  ForEachNode(&tree, [&](BVTree* n) {
    if (!n->fChild1) {
      n->fMesh->CreateLightsHitMap(1);
      leaves.push_back(n);
    }
  });
  whole.CreateLightsHitMap(1);

  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-1.0f, 10.0f);
  for (int i = 0; i < 300; ++i) {
    VERTEX o{u(rng), u(rng), u(rng) - 4}, d{u(rng) - 4.5f, u(rng) - 4.5f, u(rng) - 4.5f};
    float tw = 0, tt = 77;
    const long w = whole.RayMeshInterSect(&o, &d, &tw);
    const long r = tree.RayIntersect(&o, &d, &tt);
    ASSERT_EQ(r, w) << i;
    if (w == -1) {
      EXPECT_EQ(tt, 77);
    } else {
      EXPECT_EQ(tt, tw);
    }
    EXPECT_EQ(tree.IsRayIntersect(&o, &d, 0), whole.IsRayMeshInterSect(&o, &d, 0)) << i;
  }
  // A ray that misses the root.
  VERTEX o{50, 50, 50}, d{0, 0, 1};
  float t = 5;
  EXPECT_EQ(tree.RayIntersect(&o, &d, &t), -1);
  EXPECT_EQ(t, 5);
}

TEST(BVTree, BlockingRayRecordsTheTriangleForTheLight) {
  Model m;
  m.Grid(4, 4, 0);
  BVTree tree(false);
  tree.fMesh = m.Finish();
  tree.BuildHierarchy(0);
  VERTEX o{0.8f, 0.2f, 5}, d{0, 0, -1};
  EXPECT_FALSE(tree.IsRayIntersect(&o, &d, 0));  // no lights-hit tables yet
  ForEachNode(&tree, [](BVTree* n) { n->fMesh->CreateLightsHitMap(2); });
  EXPECT_TRUE(tree.IsRayIntersect(&o, &d, 1));
  long recorded = -1;
  ForEachNode(&tree, [&](BVTree* n) {
    if (!n->fChild1 && n->fMesh->fLightsHit[1] != -1) recorded = n->fMesh->fLightsHit[1];
  });
  EXPECT_EQ(recorded, 0);  // triangle number 0 covers (0.8, 0.2)
}

TEST(BVTree, EqualHitsInBothChildrenGoToTheSecond) {
  // Four unit quads along x; a root leaf size of 1 splits it once at x = 2.
  Model m;
  m.Grid(4, 1, 0);
  BVTree tree(false);
  tree.fMesh = m.Finish();
  tree.fLeafSize = 1;
  tree.BuildHierarchy(0);
  ASSERT_NE(tree.fChild1, nullptr);
  ASSERT_EQ(tree.fChild1->fChild1, nullptr);
  // The ray meets the shared edge x = 2: triangle 2 (quad 1) in the first
  // child and triangle 5 (quad 2) in the second, both at t = 1.
  VERTEX o{2, 0.5f, 1}, d{0, 0, -1};
  float t = 0;
  EXPECT_EQ(tree.RayIntersect(&o, &d, &t), 5);
  EXPECT_FLOAT_EQ(t, 1.0f);
}

// ---- segments ----------------------------------------------------------------------

TEST(BVTree, SegmentsFirstHitOrAllHits) {
  Model m;
  m.Grid(4, 4, 0);
  m.Grid(4, 4, -10);
  BVTree tree(false);
  tree.fMesh = m.Finish();
  tree.BuildHierarchy(0);
  ASSERT_NE(tree.fChild1, nullptr);
  VERTEX p0{1.7f, 2.2f, 1}, p1{1.7f, 2.2f, -11};
  VERTEX lo{1.7f, 2.2f, -11}, hi{1.7f, 2.2f, 1};

  BHairBodyCDReport all(BHairBodyCDReport::kAllHits);
  tree.LineIntersect(all, 1, 2, &p0, &p1, 3, 4, &lo, &hi);
  ASSERT_EQ(all.fPairs.fCount, 2);
  // First children first: the lower floor lies below the split.
  EXPECT_NEAR(all.fPairs[0].hit.z, -10, 1e-5);
  EXPECT_NEAR(all.fPairs[1].hit.z, 0, 1e-5);

  BHairBodyCDReport first(BHairBodyCDReport::kFirstHitOnly);
  tree.LineIntersect(first, 1, 2, &p0, &p1, 3, 4, &lo, &hi);
  EXPECT_EQ(first.fPairs.fCount, 1);
  tree.LineIntersect(first, 1, 2, &p0, &p1, 3, 5, &lo, &hi);  // another segment
  EXPECT_EQ(first.fPairs.fCount, 2);

  VERTEX q0{9, 9, 1}, q1{9, 9, -11}, qlo{9, 9, -11}, qhi{9, 9, 1};
  tree.LineIntersect(all, 1, 2, &q0, &q1, 3, 6, &qlo, &qhi);
  EXPECT_EQ(all.fPairs.fCount, 2);
}

// ---- refit -------------------------------------------------------------------------

TEST(BVTree, RefitFollowsMovedVertices) {
  Model m;
  m.Grid(6, 6, 0);
  BVTree tree(false);
  tree.fMesh = m.Finish();
  tree.BuildHierarchy(0);
  std::vector<VERTEX> moved = m.verts;
  for (size_t i = 0; i < moved.size(); ++i) {
    moved[i].z = std::sin(static_cast<float>(i)) * 3;
    moved[i].x *= 2;
  }
  std::vector<VERTEX> normals(100, VERTEX{0, 0, 1});
  tree.UpdateHierarchy(moved.data(), normals.data());
  ForEachNode(&tree, [&](BVTree* n) {
    EXPECT_EQ(n->fMesh->fVerts, moved.data());
    EXPECT_EQ(n->fMesh->fElemVectors, normals.data());
    if (!n->fChild1) {
      ExpectLeafBox(n, moved.data());
    } else {
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(n->fMin[k], std::fmin(n->fChild1->fMin[k], n->fChild2->fMin[k]));
        EXPECT_EQ(n->fMax[k], std::fmax(n->fChild1->fMax[k], n->fChild2->fMax[k]));
      }
    }
  });

  // A tree on reference positions keeps its boxes.
  Model r;
  r.Grid(6, 6, 0);
  BVTree ref(true);
  ref.fMesh = r.Finish();
  ref.BuildHierarchy(0);
  const float before = ref.fMax[2];
  ref.UpdateHierarchy(moved.data(), nullptr);
  EXPECT_EQ(ref.fMax[2], before);
  EXPECT_EQ(ref.fMesh->fVerts, moved.data());
}

// ---- tree against tree -----------------------------------------------------------

TEST(BVTreeCollide, ContactsBetweenTwoTrees) {
  Model a, b;
  a.Grid(6, 6, 0);
  // b: a vertical strip standing on a's plane at x = 2.5, 4 quads high.
  b.verts = {{2.5f, 1, 0}, {2.5f, 2, 0}, {2.5f, 2, 4}, {2.5f, 1, 4}};
  for (int i = 0; i < 5; ++i) b.Add(0, 1, 2);
  b.Add(0, 2, 3);
  BVTree ta(false), tb(false);
  ta.fMesh = a.Finish(5);
  tb.fMesh = b.Finish(3);
  ta.BuildHierarchy(0);
  tb.BuildHierarchy(0);

  EXPECT_EQ(BVTreeCollide(nullptr, &ta, nullptr, &tb, nullptr), 3);

  BCDReport all(1);
  EXPECT_EQ(BVTreeCollide(&all, &ta, nullptr, &tb, nullptr), 0);
  ASSERT_GT(all.fPairs.fCount, 0);
  EXPECT_GT(all.fBoxTests, 0);
  EXPECT_GE(all.fTriTests, all.fPairs.fCount);
  for (long i = 0; i < all.fPairs.fCount; ++i) {
    const BCollisionPair& p = all.fPairs[i];
    EXPECT_EQ(p.id1, 3);  // the smaller id comes first
    EXPECT_EQ(p.id2, 5);
    EXPECT_EQ(p.elem1, 1000 + p.tri1);
    EXPECT_EQ(p.elem2, 1000 + p.tri2);
    const BTri& t2 = a.numbered[static_cast<size_t>(p.tri2)];
    EXPECT_EQ(p.v2[0], t2.v[0]);
    EXPECT_EQ(p.v2[2], t2.v[2]);
    // The contact is real: a's triangle has a corner or edge near x = 2.5.
    bool lower = false, upper = false;
    for (int c = 0; c < 3; ++c) {
      lower = lower || a.verts[static_cast<size_t>(t2.v[c])].x <= 2.5f;
      upper = upper || a.verts[static_cast<size_t>(t2.v[c])].x >= 2.5f;
    }
    EXPECT_TRUE(lower && upper);
  }

  BCDReport first(0);
  EXPECT_EQ(BVTreeCollide(&first, &ta, nullptr, &tb, nullptr), 0);
  EXPECT_EQ(first.fPairs.fCount, 1);
  // A first-contact report that already holds a pair tests nothing more.
  const long boxes = first.fBoxTests, tris = first.fTriTests;
  EXPECT_EQ(BVTreeCollide(&first, &ta, nullptr, &tb, nullptr), 0);
  EXPECT_EQ(first.fPairs.fCount, 1);
  EXPECT_EQ(first.fBoxTests, boxes);
  EXPECT_EQ(first.fTriTests, tris);
}

// n small triangles scattered over a 10-unit cube moved off along x; every
// seventh has no area (two corners at one place).
void Scatter(Model& m, int n, unsigned seed, float offsetX) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> at(0, 10), by(-0.6f, 0.6f);
  for (int i = 0; i < n; ++i) {
    const VERTEX c{at(rng) + offsetX, at(rng), at(rng)};
    const long b = static_cast<long>(m.verts.size());
    for (int k = 0; k < 3; ++k) m.verts.push_back(VERTEX{c.x + by(rng), c.y + by(rng), c.z + by(rng)});
    if (i % 7 == 0) m.verts[static_cast<size_t>(b + 2)] = m.verts[static_cast<size_t>(b + 1)];
    m.Add(b, b + 1, b + 2);
  }
}

// The (first, second) triangle numbers of a report's pairs, sorted.
std::vector<std::pair<long, long>> PairNumbers(const BCDReport& r) {
  std::vector<std::pair<long, long>> out;
  for (long i = 0; i < r.fPairs.fCount; ++i) out.push_back({r.fPairs[i].tri1, r.fPairs[i].tri2});
  std::sort(out.begin(), out.end());
  return out;
}

// The tree finds exactly the contacts that testing every triangle pair
// finds: two scattered meshes of their own that overlap in part, each tree
// against the other and against itself, before and after the vertices move
// and the trees are refitted. A vertex that is not a number (a corner of the
// first triangle, whose corner the box used to start from, or one in the
// middle of the mesh) joins no contact and still lets the tree split.
TEST(BVTreeCollide, FindsWhatEveryTrianglePairFinds) {
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    Model a, b;
    Scatter(a, 300, 11u + variant, 0);
    Scatter(b, 200, 23u + variant, 4);
    const long badTri = variant == 2 ? 0 : 100;
    if (variant == 2) a.verts[0] = VERTEX{NAN, NAN, NAN};
    if (variant == 3) a.verts[300].y = NAN;  // a corner of triangle 100
    BVTree ta(false), tb(false);
    ta.fMesh = a.Finish(8);
    tb.fMesh = b.Finish(6);
    ta.BuildHierarchy(0);
    tb.BuildHierarchy(0);
    for (BVTree* t : {&ta, &tb}) {
      ForEachNode(t, [](BVTree* n) {
        if (!n->fChild1) {
          EXPECT_LE(n->fMesh->fNumTris, 8);
        }
      });
    }
    if (variant == 1) {
      for (VERTEX& v : a.verts) {
        v.x += 0.5f * std::sin(v.y);
        v.z -= 0.3f;
      }
      ta.UpdateHierarchy(a.verts.data(), nullptr);
    }
    const std::pair<BVTree*, BVTree*> trees[] = {{&ta, &tb}, {&tb, &ta}, {&ta, &ta}, {&tb, &tb}};
    for (const auto& t : trees) {
      BCDReport tree(1), every(1);
      BVTreeCollide(&tree, t.first, nullptr, t.second, nullptr);
      TriMeshContact(&every, t.first->fMesh, t.second->fMesh);
      EXPECT_EQ(PairNumbers(tree), PairNumbers(every));
      if (t.first != t.second) {
        EXPECT_GT(every.fPairs.fCount, 0);
      }
      for (long i = 0; variant >= 2 && i < tree.fPairs.fCount; ++i) {
        const BCollisionPair& p = tree.fPairs[i];
        EXPECT_FALSE((p.id1 == 8 && p.tri1 == badTri) || (p.id2 == 8 && p.tri2 == badTri));
      }
    }
  }
}

TEST(BVTreeCollide, TouchingBoxesAreTestedFurther) {
  // Two single triangles whose widened boxes touch exactly at x = 1.01.
  Model a, b;
  a.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  a.Add(0, 1, 2);
  b.verts = {{1.02f, 0, 0}, {2, 0, 0}, {1.02f, 1, 0}};
  b.Add(0, 1, 2);
  BVTree ta(false), tb(false);
  ta.fMesh = a.Finish(1);
  tb.fMesh = b.Finish(1);
  ta.BuildHierarchy(0);
  tb.BuildHierarchy(0);
  tb.fMin[0] = ta.fMax[0];  // make the touch exact
  BCDReport report(1);
  BVTreeCollide(&report, &ta, nullptr, &tb, nullptr);
  EXPECT_EQ(report.fTriTests, 1);
  EXPECT_EQ(report.fPairs.fCount, 0);  // the triangles themselves are apart
  tb.fMin[0] = ta.fMax[0] + 0.001f;
  BVTreeCollide(&report, &ta, nullptr, &tb, nullptr);
  EXPECT_EQ(report.fTriTests, 1);
}

TEST(BVTreeCollide, EqualIdsPutTheSecondMeshFirst) {
  Model a, b;
  a.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  a.Add(0, 1, 2);
  b.verts = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {9, 9, 9}};
  b.Add(3, 3, 3);
  b.Add(0, 1, 2);
  BCDReport report(1);
  EXPECT_EQ(TriMeshContact(&report, a.Finish(4), b.Finish(4)), 0);
  ASSERT_EQ(report.fPairs.fCount, 1);
  EXPECT_EQ(report.fPairs[0].tri1, 1);  // b's triangle
  EXPECT_EQ(report.fPairs[0].tri2, 0);
  EXPECT_EQ(report.fTriTests, 2);
  BTriMesh noVerts;
  EXPECT_EQ(TriMeshContact(&report, &a.mesh, &noVerts), 2);
}

// ---- placed boxes ----------------------------------------------------------------

// A tree over one triangle spanning the box 0…size on x and y.
struct Plate {
  Model m;
  BVTree tree{true};
  explicit Plate(float size) {
    m.verts = {{0, 0, 0}, {size, 0, 0}, {0, size, 0}};
    m.Add(0, 1, 2);
    tree.fMesh = m.Finish();
    tree.BuildHierarchy(0);
  }
};

TEST(IsBoundingBoxDisjoint, PlacedByMatrices) {
  Plate a(1), b(1);
  float ma[4][4], mb[4][4];
  MAT_Identity(ma);
  struct Case {
    float dx;
    bool apart;
  } cases[] = {{0.0f, false}, {1.5f, false}, {2.0f, false}, {2.1f, true}, {-2.1f, true}};
  // The radii are the full extents (1.02), so boxes up to 2.04 apart count
  // as overlapping.
  for (const Case& c : cases) {
    MAT_Translate(mb, c.dx, 0, 0);
    EXPECT_EQ(IsBoundingBoxDisjoint(&a.tree, ma, &b.tree, mb), c.apart) << c.dx;
  }
  // Both placed: only the relative placement counts.
  MAT_Translate(ma, 10, 0, 0);
  MAT_Translate(mb, 12.1f, 0, 0);
  EXPECT_TRUE(IsBoundingBoxDisjoint(&a.tree, ma, &b.tree, mb));
  MAT_Translate(mb, 11.5f, 0, 0);
  EXPECT_FALSE(IsBoundingBoxDisjoint(&a.tree, ma, &b.tree, mb));
}

// Whenever two placed triangles touch, their placed boxes must not be found
// apart, whatever the rotation.
TEST(IsBoundingBoxDisjoint, NeverSeparatesTouchingTriangles) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> ang(-3.14159f, 3.14159f);
  std::uniform_real_distribution<float> pos(-2.0f, 2.0f);
  Model a, b;
  a.verts = {{0, 0, 0}, {8, 0, 0}, {0, 0.3f, 0.2f}};  // long and thin
  a.Add(0, 1, 2);
  b.verts = {{0, 0, 0}, {0.2f, 7, 0}, {0.3f, 0, 0.1f}};
  b.Add(0, 1, 2);
  BVTree ta(true), tb(true);
  ta.fMesh = a.Finish(1);
  tb.fMesh = b.Finish(2);
  ta.BuildHierarchy(0);
  tb.BuildHierarchy(0);
  int touching = 0;
  for (int i = 0; i < 4000; ++i) {
    float ma[4][4], mb[4][4], r[4][4];
    MAT_Rotate('x', ma, ang(rng));
    MAT_Rotate('y', r, ang(rng));
    MAT_Concat4x4(ma, r, ma);
    MAT_Rotate('z', r, ang(rng));
    MAT_Concat4x4(ma, r, ma);
    ma[3][0] = pos(rng);
    ma[3][1] = pos(rng);
    ma[3][2] = pos(rng);
    MAT_Rotate('z', mb, ang(rng));
    MAT_Rotate('x', r, ang(rng));
    MAT_Concat4x4(mb, r, mb);
    MAT_Rotate('y', r, ang(rng));
    MAT_Concat4x4(mb, r, mb);
    VERTEX pa[3], pb[3];
    MAT_VertTransform(a.verts.data(), pa, 3, ma);
    MAT_VertTransform(b.verts.data(), pb, 3, mb);
    if (TriangleContact(&pa[0], &pa[1], &pa[2], &pb[0], &pb[1], &pb[2]) != 1) continue;
    ++touching;
    ASSERT_FALSE(IsBoundingBoxDisjoint(&ta, ma, &tb, mb)) << i;
  }
  EXPECT_GT(touching, 50);
}

TEST(BVTreeCollide, ReferenceTreesArePlacedByTheirMatrices) {
  // Current positions hold the placed triangles; boxes stay in model space.
  Plate a(1), b(1);
  std::vector<VERTEX> placed = b.m.verts;
  for (VERTEX& v : placed) v.x += 10;
  b.m.mesh.fVerts = placed.data();
  float ma[4][4], mb[4][4];
  MAT_Identity(ma);
  MAT_Translate(mb, 10, 0, 0);
  BCDReport report(1);
  EXPECT_EQ(BVTreeCollide(&report, &a.tree, ma, &b.tree, mb), 0);
  EXPECT_EQ(report.fTriTests, 0);
  // Placed on top of each other: the triangles are tested and touch.
  MAT_Identity(mb);
  for (VERTEX& v : placed) v.x -= 10;
  EXPECT_EQ(BVTreeCollide(&report, &a.tree, ma, &b.tree, mb), 0);
  EXPECT_EQ(report.fPairs.fCount, 1);
}

}  // namespace
