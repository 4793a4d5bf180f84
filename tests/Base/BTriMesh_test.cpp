#include "BTriMesh.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "BHairBodyCDReport.h"
#include "HeapUsage.h"
#include "TriMeshTestModel.h"

namespace {

// ---- triangle contact ------------------------------------------------------------

struct ContactCase {
  const char* what;
  VERTEX p[3];
  VERTEX q[3];
  int want;
};

const VERTEX kA = {0, 0, 0}, kB = {1, 0, 0}, kC = {0, 1, 0};

TEST(TriangleContact, KnownAnswers) {
  const ContactCase cases[] = {
      {"same triangle", {kA, kB, kC}, {kA, kB, kC}, 1},
      {"only a shared corner", {kA, kB, kC}, {kA, {-1, 0, 0}, {0, 0, 1}}, 1},
      {"shared edge, coplanar", {kA, kB, kC}, {kA, kB, {0, -1, 0}}, 1},
      {"shared edge, folded", {kA, kB, kC}, {kA, kB, {0, 0, 1}}, 1},
      {"coplanar overlap", {kA, kB, kC}, {{0.2f, 0.2f, 0}, {1.2f, 0.2f, 0}, {0.2f, 1.2f, 0}}, 1},
      {"coplanar, one inside the other",
       {{-5, -5, 0}, {5, -5, 0}, {0, 5, 0}},
       {{-0.1f, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}},
       1},
      {"coplanar apart", {kA, kB, kC}, {{2, 0, 0}, {3, 0, 0}, {2, 1, 0}}, 0},
      {"coplanar, apart across the long edge", {kA, kB, kC}, {{1, 1, 0}, {2, 1, 0}, {1, 2, 0}}, 0},
      {"parallel planes", {kA, kB, kC}, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 0},
      {"piercing", {kA, kB, kC}, {{0.2f, 0.1f, -1}, {0.2f, 0.1f, 1}, {0.2f, 0.6f, 0}}, 1},
      {"beside the far side", {kA, kB, kC}, {{1.2f, 0.1f, -1}, {1.2f, 0.1f, 1}, {1.2f, 0.6f, 0}}, 0},
      {"standing past the long edge",
       {kA, kB, kC},
       {{0.6f, 0.6f, -1}, {0.6f, 0.6f, 1}, {2, 2, 0}},
       0},
      {"standing on the long edge", {kA, kB, kC}, {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {2, 2, 0}}, 1},
      {"a point inside", {kA, kB, kC}, {{0.2f, 0.2f, 0}, {0.2f, 0.2f, 0}, {0.2f, 0.2f, 0}}, 1},
      {"a point off the plane", {kA, kB, kC}, {{0.2f, 0.2f, 1}, {0.2f, 0.2f, 1}, {0.2f, 0.2f, 1}}, 0},
      {"a point beside", {kA, kB, kC}, {{2, 2, 0}, {2, 2, 0}, {2, 2, 0}}, 0},
  };
  for (const ContactCase& c : cases) {
    VERTEX p[3] = {c.p[0], c.p[1], c.p[2]};
    VERTEX q[3] = {c.q[0], c.q[1], c.q[2]};
    EXPECT_EQ(TriangleContact(&p[0], &p[1], &p[2], &q[0], &q[1], &q[2]), c.want) << c.what;
    // The answer does not depend on which triangle comes first.
    EXPECT_EQ(TriangleContact(&q[0], &q[1], &q[2], &p[0], &p[1], &p[2]), c.want) << c.what;
  }
}

// Triangles whose corners lie on one line or at one point (collapsed
// polygons, a fan over a corner in the middle of an edge) are segments and
// points: apart is apart, touching is touching.
TEST(TriangleContact, TrianglesWithoutArea) {
  const VERTEX kO = {0, 0, 0};
  const ContactCase cases[] = {
      {"two points 10 apart", {kO, kO, kO}, {{10, 0, 0}, {10, 0, 0}, {10, 0, 0}}, 0},
      {"two points at one place", {kB, kB, kB}, {kB, kB, kB}, 1},
      {"parallel segments 5 apart", {kO, kB, {2, 0, 0}}, {{0, 5, 0}, {1, 5, 0}, {2, 5, 0}}, 0},
      {"parallel segments 5 apart in depth", {kO, kB, {2, 0, 0}}, {{0, 0, 5}, {1, 0, 5}, {2, 0, 5}}, 0},
      {"one line, apart", {kO, kB, {2, 0, 0}}, {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}}, 0},
      {"one line, overlapping", {kO, kB, {2, 0, 0}}, {{1.5f, 0, 0}, {3, 0, 0}, {4, 0, 0}}, 1},
      {"one line, end to end", {kO, kB, {2, 0, 0}}, {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, 1},
      {"crossing lines, apart in their plane", {kO, kB, {2, 0, 0}}, {{3, -1, 0}, {3, 0, 0}, {3, 1, 0}}, 0},
      {"crossing segments", {{-1, 0, 0}, kO, kB}, {{0, -1, 0}, kO, {0, 1, 0}}, 1},
      {"skew segments apart", {{-1, 0, 0}, kO, kB}, {{0, -1, 1}, {0, 0, 1}, {0, 1, 1}}, 0},
      {"a point beside a segment", {kC, kC, kC}, {{-1, 0, 0}, kO, kB}, 0},
      {"a point on a segment", {kO, kO, kO}, {{-1, 0, 0}, kO, kB}, 1},
      {"a point on a segment's line, past its end", {{3, 0, 0}, {3, 0, 0}, {3, 0, 0}}, {{-1, 0, 0}, kO, kB}, 0},
      {"a segment in the plane, beside a corner",
       {{0.75f, -0.5f, 0}, {1.25f, 0, 0}, {1.75f, 0.5f, 0}},
       {kA, kB, kC},
       0},
      {"a segment in the plane, across the triangle", {{-1, 0.25f, 0}, {0.5f, 0.25f, 0}, {2, 0.25f, 0}}, {kA, kB, kC}, 1},
      {"a segment in the plane, touching a corner",
       {{0.5f, -0.5f, 0}, {1, 0, 0}, {1.5f, 0.5f, 0}},
       {kA, kB, kC},
       1},
      {"a segment through the plane inside", {{0.2f, 0.2f, -1}, {0.2f, 0.2f, 0}, {0.2f, 0.2f, 1}}, {kA, kB, kC}, 1},
      {"a segment through the plane outside", {{2, 2, -1}, {2, 2, 0}, {2, 2, 1}}, {kA, kB, kC}, 0},
  };
  for (const ContactCase& c : cases) {
    VERTEX p[3] = {c.p[0], c.p[1], c.p[2]};
    VERTEX q[3] = {c.q[0], c.q[1], c.q[2]};
    EXPECT_EQ(TriangleContact(&p[0], &p[1], &p[2], &q[0], &q[1], &q[2]), c.want) << c.what;
    EXPECT_EQ(TriangleContact(&q[0], &q[1], &q[2], &p[0], &p[1], &p[2]), c.want) << c.what;
  }
}

// A corner that is not a number (a simulation that blew up, a morph gone
// wrong) puts the triangle nowhere: it touches nothing, neither a triangle
// it would overlap nor one far away, whichever corner it is and whichever
// triangle comes first. An infinite corner is nowhere either.
TEST(TriangleContact, CornersThatAreNotNumbersTouchNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const VERTEX others[][3] = {
      {kA, kB, kC},                                              // the same place
      {{0.2f, 0.2f, 0}, {1.2f, 0.2f, 0}, {0.2f, 1.2f, 0}},       // overlapping
      {{0.2f, 0.1f, -1}, {0.2f, 0.1f, 1}, {0.2f, 0.6f, 0}},      // piercing
      {{100, 100, 100}, {101, 100, 100}, {100, 101, 100}},       // far away
  };
  const float bad[] = {nan, inf, -inf};
  for (float x : bad) {
    for (int corner = 0; corner < 3; ++corner) {
      for (int axis = 0; axis < 3; ++axis) {
        for (const auto& o : others) {
          VERTEX p[3] = {kA, kB, kC};
          float* c = &p[corner].x;
          c[axis] = x;
          VERTEX q[3] = {o[0], o[1], o[2]};
          SCOPED_TRACE(::testing::Message() << x << " at corner " << corner << " axis " << axis
                                            << " against " << q[0].x << "," << q[0].y);
          EXPECT_EQ(TriangleContact(&p[0], &p[1], &p[2], &q[0], &q[1], &q[2]), 0);
          EXPECT_EQ(TriangleContact(&q[0], &q[1], &q[2], &p[0], &p[1], &p[2]), 0);
        }
      }
    }
  }
}

// ---- ray against triangle ------------------------------------------------------------

struct RayCase {
  const char* what;
  VERTEX origin;
  VERTEX dir;
  float t;   // RayIntersectTriangle
  bool hit;  // IsRayIntersectTriangle
};

TEST(RayIntersectTriangle, KnownAnswers) {
  const RayCase cases[] = {
      {"straight through", {0.25f, 0.25f, 1}, {0, 0, -1}, 1.0f, true},
      {"from below, either winding", {0.25f, 0.25f, -2}, {0, 0, 1}, 2.0f, true},
      {"grazing an edge", {0.5f, 0, 1}, {0, 0, -1}, 1.0f, true},
      {"grazing the long edge", {0.5f, 0.5f, 1}, {0, 0, -1}, 1.0f, true},
      {"through a corner", {1, 0, 1}, {0, 0, -1}, 1.0f, true},
      {"beside", {0.75f, 0.75f, 1}, {0, 0, -1}, -1.0f, false},
      {"behind the origin", {0.25f, 0.25f, -2}, {0, 0, -1}, -2.0f, false},
      {"parallel", {0, 0, 1}, {1, 0, 0}, -1.0f, false},
      {"parallel in the plane", {-1, 0.2f, 0}, {1, 0, 0}, -1.0f, false},
      {"hit at exactly 0.01", {0.25f, 0.25f, 0.01f}, {0, 0, -1}, 0.01f, true},
      {"hit at 0.0099", {0.25f, 0.25f, 0.0099f}, {0, 0, -1}, 0.0099f, false},
  };
  VERTEX a = kA, b = kB, c = kC;
  for (const RayCase& rc : cases) {
    VERTEX o = rc.origin, d = rc.dir;
    EXPECT_FLOAT_EQ(RayIntersectTriangle(&o, &d, &a, &b, &c), rc.t) << rc.what;
    EXPECT_EQ(IsRayIntersectTriangle(&o, &d, &a, &b, &c), rc.hit) << rc.what;
  }
}

// ---- meshes ------------------------------------------------------------------------

// A triangle mesh made from a vertex list and index triples; triangle i
// belongs to element 100 + i, the mesh's id is 7.
struct Fixture : trimeshtest::TriMeshModel {
  Fixture(std::vector<VERTEX> v, const std::vector<std::vector<long>>& tris) {
    verts = std::move(v);
    for (size_t i = 0; i < tris.size(); ++i) AddTri(tris[i][0], tris[i][1], tris[i][2], 100 + static_cast<long>(i));
    Finish(7);
  }
};

// Triangle k = (0, k+2, k+1) of a fan: triangles k and k+1 share the edge
// (0, k+2), so the fan is a chain.
Fixture Fan(int n) {
  std::vector<VERTEX> v = {{0, 0, 0}};
  for (int i = 0; i <= n; ++i) v.push_back(VERTEX{static_cast<float>(i), 1, 0});
  std::vector<std::vector<long>> t;
  for (long k = 0; k < n; ++k) t.push_back({0, k + 2, k + 1});
  return Fixture(v, t);
}

TEST(BTriMesh, EmptyMesh) {
  BTriMesh m;
  EXPECT_EQ(m.fMaxVertIndex, -1);
  EXPECT_FALSE(m.CalcMean(false));
  float t = 5;
  VERTEX o{0, 0, 1}, d{0, 0, -1};
  EXPECT_EQ(m.RayMeshInterSect(&o, &d, &t), -1);
  EXPECT_EQ(t, -1.0f);
  float b[6];
  m.GetMinMax(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  EXPECT_EQ(b[0], 1e24f);
  EXPECT_EQ(b[2], 1e24f);
  EXPECT_EQ(b[3], -1e24f);
  EXPECT_EQ(b[5], -1e24f);
  m.SetEdgeDict();
  m.SetFaceDict();
  EXPECT_EQ(m.EdgeNeighborFace(1, 0), -1);
  long out[2];
  EXPECT_EQ(m.NearFaces(0, out, 3, 2), 1);
}

TEST(BTriMesh, EdgeDictionaryOfTwoTrianglesSharingAnEdge) {
  Fixture f({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  f.mesh.SetEdgeDict();
  const BTri& a = f.numbered[0];
  const BTri& b = f.numbered[1];
  EXPECT_EQ(a.neighbor[0], -1);
  EXPECT_EQ(a.neighbor[1], -1);
  EXPECT_EQ(a.neighbor[2], 1);  // edge (2, 0)
  EXPECT_EQ(b.neighbor[0], 0);  // edge (0, 2)
  EXPECT_EQ(b.neighbor[1], -1);
  EXPECT_EQ(b.neighbor[2], -1);
  EXPECT_EQ(f.mesh.EdgeNeighborFace(3, 0), 1);
  EXPECT_EQ(f.mesh.EdgeNeighborFace(1, 1), 0);
  EXPECT_EQ(f.mesh.EdgeNeighborFace(2, 1), -1);
  EXPECT_EQ(f.mesh.EdgeNeighborFace(1, 9), -1);  // no such triangle
  long n12, n13, n23;
  f.mesh.NeighborFaces(0, &n12, &n13, &n23);
  EXPECT_EQ(n12, -1);
  EXPECT_EQ(n13, 1);
  EXPECT_EQ(n23, -1);
  f.mesh.NeighborFaces(1, &n12, &n13, &n23);
  EXPECT_EQ(n12, 0);
  EXPECT_EQ(n13, -1);
  EXPECT_EQ(n23, -1);
  f.mesh.SetEdgeDict();  // again: rebuilt, same answers, nothing leaked
  EXPECT_EQ(f.numbered[0].neighbor[2], 1);
}

TEST(BTriMesh, DegenerateAndCrowdedEdges) {
  // Triangle 0 has the edge (1, 1) without length; triangles 1, 2 and 3 all
  // use the edge (2, 3).
  Fixture f({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}},
            {{1, 1, 0}, {2, 3, 0}, {3, 2, 4}, {2, 3, 5}});
  f.mesh.SetEdgeDict();
  EXPECT_EQ(f.numbered[0].neighbor[0], -1);  // (1, 1)
  EXPECT_EQ(f.mesh.EdgeNeighborFace(1, 0), -1);
  long n12, n13, n23;
  f.mesh.NeighborFaces(0, &n12, &n13, &n23);
  EXPECT_EQ(n12, -1);
  EXPECT_EQ(f.numbered[1].neighbor[0], 2);
  EXPECT_EQ(f.numbered[2].neighbor[0], 1);
  EXPECT_EQ(f.numbered[3].neighbor[0], 1);  // a third triangle names the first
}

TEST(BTriMesh, NearFacesRings) {
  Fixture f = Fan(8);
  f.mesh.SetEdgeDict();
  struct Case {
    long start;
    int rings, limit;
    std::vector<long> want;
  } cases[] = {
      {3, 0, 10, {3}},
      {3, 1, 10, {3, 4, 2}},
      {3, 2, 10, {3, 4, 2, 5, 1}},
      {3, 2, 4, {3, 4, 2, 5}},
      {3, 5, 1, {3}},
      {0, 3, 10, {0, 1, 2, 3}},
      {7, 20, 100, {7, 6, 5, 4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<long> out(static_cast<size_t>(c.limit) + 1, -99);
    const long n = f.mesh.NearFaces(c.start, out.data(), c.rings, c.limit);
    ASSERT_EQ(n, static_cast<long>(c.want.size())) << c.start << " " << c.rings << " " << c.limit;
    for (long i = 0; i < n; ++i) EXPECT_EQ(out[i], c.want[i]);
    EXPECT_EQ(out[static_cast<size_t>(c.limit)], -99);  // nothing past the limit
  }
  long none = -99;
  EXPECT_EQ(f.mesh.NearFaces(3, &none, 2, 0), 0);
  EXPECT_EQ(none, -99);
}

TEST(BTriMesh, FaceDictionaryListsTrianglesAroundVertices) {
  Fixture f = Fan(3);  // (0,2,1) (0,3,2) (0,4,3)
  f.mesh.SetFaceDict();
  ASSERT_EQ(f.mesh.fMaxVertIndex, 4);
  auto list = [&](long v) {
    const BArray<long>& a = f.mesh.fVertTris[v];
    return std::vector<long>(a.fItems, a.fItems + a.fCount);
  };
  EXPECT_EQ(list(0), (std::vector<long>{0, 1, 2}));
  EXPECT_EQ(list(1), (std::vector<long>{0}));
  EXPECT_EQ(list(2), (std::vector<long>{0, 1}));
  EXPECT_EQ(list(4), (std::vector<long>{2}));
  EXPECT_EQ(f.mesh.fVertTris[0].fCapacity, 8);
  BArray<long>* first = f.mesh.fVertTris;
  f.mesh.SetFaceDict();  // built once
  EXPECT_EQ(f.mesh.fVertTris, first);
}

TEST(BTriMesh, CentroidsAndBox) {
  Fixture f({{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 0, 6}}, {{0, 1, 2}, {0, 1, 3}});
  std::vector<VERTEX> moved = f.verts;
  for (VERTEX& v : moved) v.z += 3;
  f.mesh.fVerts = moved.data();
  ASSERT_TRUE(f.mesh.CalcMean(true));
  EXPECT_FLOAT_EQ(f.mesh.fCentroids[0], 1.0f);
  EXPECT_FLOAT_EQ(f.mesh.fCentroids[1], 1.0f);
  EXPECT_FLOAT_EQ(f.mesh.fCentroids[2], 0.0f);
  EXPECT_FLOAT_EQ(f.mesh.fCentroids[5], 2.0f);
  ASSERT_TRUE(f.mesh.CalcMean(false));
  EXPECT_FLOAT_EQ(f.mesh.fCentroids[2], 3.0f);
  EXPECT_FLOAT_EQ(f.mesh.fCentroids[5], 5.0f);
  float b[6];
  f.mesh.GetMinMax(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  const float want[6] = {0, 0, 3, 3, 3, 9};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(b[k], want[k]) << k;
}

// Two unit squares at z = 0 (triangles 0, 1) and z = -1 (triangles 2, 3).
Fixture TwoFloors() {
  return Fixture({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                  {0, 0, -1}, {1, 0, -1}, {1, 1, -1}, {0, 1, -1}},
                 {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
}

TEST(BTriMesh, ShadowRaysAndTheLightCache) {
  Fixture f = TwoFloors();
  VERTEX o{0.8f, 0.2f, 5}, d{0, 0, -1};
  EXPECT_FALSE(f.mesh.IsRayMeshInterSect(&o, &d, 0));  // no table yet
  f.mesh.CreateLightsHitMap(2);
  EXPECT_FALSE(f.mesh.RayMeshCoherenceCheck(&o, &d, 0));
  EXPECT_FALSE(f.mesh.RayMeshCoherenceCheck(&o, &d, 1));
  EXPECT_FALSE(f.mesh.IsRayMeshInterSect(&o, &d, 2));  // no such light

  // Working records in another order: the table gets the triangle number.
  // Triangle 2 (lower floor) now comes first, at position 0.
  std::swap(f.work[0], f.work[2]);
  EXPECT_TRUE(f.mesh.IsRayMeshInterSect(&o, &d, 1));
  EXPECT_EQ(f.mesh.fLightsHit[1], 2);
  EXPECT_EQ(f.mesh.fLightsHit[0], -1);

  f.mesh.SetEdgeDict();
  // The cached triangle 2 itself, then its neighbour 3 across (4, 6).
  EXPECT_TRUE(f.mesh.RayMeshCoherenceCheck(&o, &d, 1));
  VERTEX o3{0.2f, 0.8f, 5};
  EXPECT_TRUE(f.mesh.RayMeshCoherenceCheck(&o3, &d, 1));
  VERTEX away{5, 5, 5};
  EXPECT_FALSE(f.mesh.RayMeshCoherenceCheck(&away, &d, 1));
  EXPECT_EQ(f.mesh.fLightsHit[1], 2);  // never changed by the check
  f.mesh.CreateLightsHitMap(2);
  EXPECT_FALSE(f.mesh.RayMeshCoherenceCheck(&o, &d, 1));
}

TEST(BTriMesh, NearestRayHit) {
  Fixture f = TwoFloors();
  float t = 0;
  VERTEX o{0.8f, 0.2f, 5}, d{0, 0, -1};
  EXPECT_EQ(f.mesh.RayMeshInterSect(&o, &d, &t), 0);
  EXPECT_FLOAT_EQ(t, 5.0f);
  VERTEX below{0.8f, 0.2f, -3}, up{0, 0, 1};
  EXPECT_EQ(f.mesh.RayMeshInterSect(&below, &up, &t), 2);
  EXPECT_FLOAT_EQ(t, 2.0f);
  // From the upper floor itself: t = 0 there is ignored.
  VERTEX on{0.8f, 0.2f, 0};
  EXPECT_EQ(f.mesh.RayMeshInterSect(&on, &d, &t), 2);
  EXPECT_FLOAT_EQ(t, 1.0f);
  VERTEX miss{5, 5, 5};
  EXPECT_EQ(f.mesh.RayMeshInterSect(&miss, &d, &t), -1);
  EXPECT_EQ(t, -1.0f);

  // Two triangles at the same t: the earlier one wins.
  Fixture twin({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}});
  VERTEX o2{0.2f, 0.2f, 1};
  EXPECT_EQ(twin.mesh.RayMeshInterSect(&o2, &d, &t), 0);
  std::swap(twin.work[0], twin.work[1]);
  EXPECT_EQ(twin.mesh.RayMeshInterSect(&o2, &d, &t), 1);
}

struct SegmentCase {
  const char* what;
  VERTEX p0, p1;
  BHairBodyCDReport::HairReportType type;
  std::vector<long> elems;  // element of each pair, in order
  float t;                  // of the first pair
};

TEST(BTriMesh, SegmentsAgainstTheMesh) {
  const SegmentCase cases[] = {
      {"through both floors, first hit only", {0.8f, 0.2f, 1}, {0.8f, 0.2f, -3},
       BHairBodyCDReport::kFirstHitOnly, {100}, 0.25f},
      {"through both floors, all hits", {0.8f, 0.2f, 1}, {0.8f, 0.2f, -3},
       BHairBodyCDReport::kAllHits, {100, 102}, 0.25f},
      {"ending on the upper floor", {0.2f, 0.8f, 0}, {0.2f, 0.8f, 0.5f},
       BHairBodyCDReport::kAllHits, {101}, 0.0f},
      {"lying in the upper floor", {0.1f, 0.1f, 0}, {0.9f, 0.2f, 0},
       BHairBodyCDReport::kAllHits, {}, 0.0f},
      {"too short", {0.8f, 0.2f, 1}, {0.8f, 0.2f, 0.5f}, BHairBodyCDReport::kAllHits, {}, 0.0f},
      {"beside", {2, 2, 1}, {2, 2, -3}, BHairBodyCDReport::kAllHits, {}, 0.0f},
  };
  for (int pre = 0; pre < 2; ++pre) {
    BTriMesh::msEnableTriMeshPrecomputation = pre == 1;
    for (const SegmentCase& c : cases) {
      SCOPED_TRACE(c.what);
      Fixture f = TwoFloors();
      // The window constructor stores the planes when precomputing.
      BTriMesh window(7, f.verts.data(), f.verts.data(), f.work.data(), 0, 4);
      EXPECT_EQ(window.fTriNormals != nullptr, pre == 1);
      for (BTriMesh* m : {&f.mesh, &window}) {
        BHairBodyCDReport report(c.type);
        VERTEX p0 = c.p0, p1 = c.p1;
        m->LineMeshInterSect(report, 3, 4, &p0, &p1, 11, 12);
        ASSERT_EQ(report.fPairs.fCount, static_cast<long>(c.elems.size()));
        for (long i = 0; i < report.fPairs.fCount; ++i) {
          const BHairBodyCollisionPair& p = report.fPairs[i];
          EXPECT_EQ(p.elem, c.elems[static_cast<size_t>(i)]);
          EXPECT_EQ(p.strand, 11);
          EXPECT_EQ(p.segment, 12);
          EXPECT_EQ(p.body, 4);
          EXPECT_EQ(p.hair, 3);
        }
        if (report.fPairs.fCount > 0) {
          const BHairBodyCollisionPair& p = report.fPairs[0];
          EXPECT_NEAR(p.t, c.t, 1e-6);
          EXPECT_NEAR(p.hit.x, c.p0.x + c.t * (c.p1.x - c.p0.x), 1e-6);
          EXPECT_NEAR(p.hit.z, c.p0.z + c.t * (c.p1.z - c.p0.z), 1e-6);
        }
      }
    }
  }
  BTriMesh::msEnableTriMeshPrecomputation = false;
}

// A hair segment with an end that is not a number lies nowhere and hits
// nothing; a body triangle with such a corner is hit by no segment, while
// the segment's hit on the good floor below is still reported where it is.
TEST(BTriMesh, SegmentsAndCornersThatAreNotNumbersGiveNoHits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const VERTEX ends[][2] = {
      {{nan, 0.2f, 1}, {0.8f, 0.2f, -3}},
      {{0.8f, nan, 1}, {0.8f, 0.2f, -3}},
      {{0.8f, 0.2f, 1}, {0.8f, 0.2f, nan}},
      {{nan, nan, nan}, {nan, nan, nan}},
  };
  for (int pre = 0; pre < 2; ++pre) {
    BTriMesh::msEnableTriMeshPrecomputation = pre == 1;
    for (const auto& e : ends) {
      Fixture f = TwoFloors();
      f.mesh.CalcNormals();
      BHairBodyCDReport report(BHairBodyCDReport::kAllHits);
      VERTEX p0 = e[0], p1 = e[1];
      f.mesh.LineMeshInterSect(report, 3, 4, &p0, &p1, 11, 12);
      EXPECT_EQ(report.fPairs.fCount, 0) << p0.x << " " << p0.y << " " << p1.z;
    }

    // Vertex 2 is a corner of both upper triangles.
    Fixture f = TwoFloors();
    f.verts[2].z = nan;
    f.mesh.CalcNormals();
    for (BHairBodyCDReport::HairReportType type : {BHairBodyCDReport::kAllHits, BHairBodyCDReport::kFirstHitOnly}) {
      BHairBodyCDReport report(type);
      VERTEX p0{0.8f, 0.2f, 1}, p1{0.8f, 0.2f, -3};
      f.mesh.LineMeshInterSect(report, 3, 4, &p0, &p1, 11, 12);
      ASSERT_EQ(report.fPairs.fCount, 1);
      EXPECT_EQ(report.fPairs[0].elem, 102);
      EXPECT_NEAR(report.fPairs[0].t, 0.5f, 1e-6);
      EXPECT_NEAR(report.fPairs[0].hit.z, -1.0f, 1e-6);
    }
  }
  BTriMesh::msEnableTriMeshPrecomputation = false;
}

// A mesh that owns its triangle arrays and has made all its derived data,
// then one that owns a single array under both names.
void MakeAndDropMeshes(std::vector<VERTEX>& v) {
  BTriMesh* m = new BTriMesh();
  m->fVerts = v.data();
  m->fRefVerts = v.data();
  m->fTris = new BTri[1]{{0, {0, 1, 2}, 0, 0, {-1, -1, -1}}};
  m->fNumberedTris = new BTri[1]{{0, {0, 1, 2}, 0, 0, {-1, -1, -1}}};
  m->fNumTris = 1;
  m->fOwnsArrays = true;
  m->SetEdgeDict();
  m->SetFaceDict();
  m->CreateLightsHitMap(3);
  m->CalcMean(false);
  m->CalcNormals();
  m->CalcNormals();
  delete m;

  BTri* shared = new BTri[1]{{0, {0, 1, 2}, 0, 0, {-1, -1, -1}}};
  m = new BTriMesh();
  m->fTris = m->fNumberedTris = shared;
  m->fNumTris = 1;
  m->fOwnsArrays = true;
  delete m;
}

// What a mesh made and what it owns goes with it: the heap holds as much
// after the mesh is gone as before it was made (under the address sanitizer
// a double free fails the test as well).
TEST(BTriMesh, OwnedArraysAreFreedWithTheMesh) {
  std::vector<VERTEX> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  MakeAndDropMeshes(v);  // first use: whatever is made once and kept
  const size_t before = testsupport::HeapBytesInUse();
  for (int i = 0; i < 40; ++i) MakeAndDropMeshes(v);
  EXPECT_EQ(before, testsupport::HeapBytesInUse());
}

}  // namespace
