// Geometry calls: polygons, points-polygons, patch meshes, spheres, points
// and curves.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ScanlineTestWorld.h"
#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"

using scanlinetest::Printed;
using scanlinetest::WorldTest;

namespace {

class Geometry : public WorldTest {
 protected:
  TR_Object* Object(int index) { return TR_objects_get(world, index); }
  int Count() { return world->objects->count; }
  TR_polyCV* Corners(int index, int sample = 0) {
    return static_cast<TR_polyCV*>(Object(index)->primData) + 4 * sample;
  }
  TR_CurveSegment const* Segment(int index) {
    return static_cast<TR_CurveSegment const*>(Object(index)->primData);
  }
  void Polygon(int vertices, float const* P, float const* N, float const* st = nullptr) {
    if (st)
      TR_RiPolygon(world, vertices, "P", P, "N", N, "st", st, nullptr);
    else
      TR_RiPolygon(world, vertices, "P", P, "N", N, nullptr);
  }
};

void ExpectPoint(float const* got, float x, float y, float z, char const* what) {
  EXPECT_NEAR(got[0], x, 1e-5) << what;
  EXPECT_NEAR(got[1], y, 1e-5) << what;
  EXPECT_NEAR(got[2], z, 1e-5) << what;
}

const float kUp[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};

TEST_F(Geometry, TrianglesBecomeQuadrilateralsByTheirLongestEdge) {
  struct Case {
    float P[9];
    int splitCase;
    int q[3];  // vertices in the order q0, q1, q2
    float X[3];
  } cases[] = {
      {{0, 0, 0, 10, 0, 0, 7, 1, 0}, 0, {1, 2, 0}, {9.9999f, 0, 0}},
      {{0, 0, 0, 10, 0, 0, 3, 1, 0}, 1, {1, 2, 0}, {0.0001f, 0, 0}},
      {{7, 1, 0, 0, 0, 0, 10, 0, 0}, 2, {2, 0, 1}, {0.0001f, 0, 0}},
      {{3, 1, 0, 0, 0, 0, 10, 0, 0}, 3, {2, 0, 1}, {9.9999f, 0, 0}},
      {{0, 0, 0, 7, 1, 0, 10, 0, 0}, 4, {0, 1, 2}, {0.0001f, 0, 0}},
      {{0, 0, 0, 3, 1, 0, 10, 0, 0}, 5, {0, 1, 2}, {9.9999f, 0, 0}},
  };
  int index = 0;
  for (Case const& c : cases) {
    Polygon(3, c.P, kUp);
    ASSERT_EQ(Count(), index + 1);
    EXPECT_EQ(world->triangleSplitCase, c.splitCase);
    TR_polyCV const* corners = Corners(index);
    // Corners are stored in the order q0, q1, X, q2.
    for (int i : {0, 1}) ExpectPoint(corners[i].P, c.P[3 * c.q[i]], c.P[3 * c.q[i] + 1], c.P[3 * c.q[i] + 2], "q");
    ExpectPoint(corners[3].P, c.P[3 * c.q[2]], c.P[3 * c.q[2] + 1], c.P[3 * c.q[2] + 2], "q2");
    ExpectPoint(corners[2].P, c.X[0], c.X[1], c.X[2], "X");
    EXPECT_EQ(Object(index)->flags, 0x74);
    ++index;
  }
}

TEST_F(Geometry, QuadrilateralsStartAtTheSmallestTextureSum) {
  const float P[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const float st[8] = {1, 1, 0, 1, 0, 0, 1, 0};
  Polygon(4, P, kUp, st);
  ASSERT_EQ(Count(), 1);
  TR_polyCV const* corners = Corners(0);
  // Vertex order after the turn: 2, 3, 0, 1; corners take 0, 1, 3, 2.
  ExpectPoint(corners[0].P, 1, 1, 0, "corner 0");
  ExpectPoint(corners[1].P, 0, 1, 0, "corner 1");
  ExpectPoint(corners[2].P, 1, 0, 0, "corner 2");
  ExpectPoint(corners[3].P, 0, 0, 0, "corner 3");
  EXPECT_FLOAT_EQ(corners[0].s + corners[0].t, 0.0f);
  EXPECT_EQ(Object(0)->flags, 0x54);
  EXPECT_EQ(Object(0)->boundFunc, &TR_polygon_bound);
  // The bound at the end of the call projects every corner to the raster.
  const TR_point3f raster = TR_objectToScreen(world, Object(0), 0, TR_point3f{0, 1, 0});
  ExpectPoint(corners[1].screenP, raster.x, raster.y, raster.z, "projected position");
}

TEST_F(Geometry, ZeroNormalsTakeTheLastGivenNormal) {
  const float P[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const float N[12] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  Polygon(4, P, N);
  TR_polyCV const* corners = Corners(0);
  ExpectPoint(corners[0].N, 0, 1, 0, "vertex 0");
  ExpectPoint(corners[1].N, 0, 0, 1, "vertex 1");
  ExpectPoint(corners[3].N, 0, 1, 0, "vertex 2");
  ExpectPoint(corners[2].N, 0, 1, 0, "vertex 3");
}

TEST_F(Geometry, AllZeroNormalsGetTheFaceNormal) {
  const float zero[12] = {0};
  const float P[12] = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
  Polygon(4, P, zero);
  for (int c = 0; c < 4; ++c) {
    float const* n = Corners(0)[c].N;
    EXPECT_NEAR(std::fabs(n[2]), 1.0f, 1e-6);
  }
  // A degenerate face gives (0, 1, 0).
  const float line[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  Polygon(4, line, zero);
  ExpectPoint(Corners(1)[0].N, 0, 1, 0, "degenerate");
}

TEST_F(Geometry, NormalsAreTurnedIntoWorldSpace) {
  TR_RiRotate(world, 90.0f, 1.0f, 0.0f, 0.0f);
  const float P[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const float N[12] = {0, 0, 2, 0, 0, 2, 0, 0, 2, 0, 0, 2};
  Polygon(4, P, N);
  float expected[3] = {0, 0, 1};
  TR_objectToWorldV_ASI(world, world->currentAttribute, 0, expected);
  ExpectPoint(Corners(0)[0].N, expected[0], expected[1], expected[2], "turned");
  EXPECT_NEAR(std::fabs(expected[1]), 1.0f, 1e-6);
}

TEST_F(Geometry, BadPolygonsAreRefused) {
  const float P[15] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1};
  const float N[15] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  float nanP[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  nanP[4] = std::numeric_limits<float>::quiet_NaN();
  Polygon(4, nanP, N);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(Printed(), "");
  Polygon(5, P, N);
  EXPECT_EQ(Count(), 0);
  EXPECT_NE(Printed().find("SEVERE ERROR: Unsupported polygon type"), std::string::npos);
  Printed().clear();
  world->abortRender = 0;
  TR_RiPolygon(world, 4, "P", P, nullptr);
  EXPECT_EQ(Count(), 0);
  EXPECT_NE(Printed().find("SEVERE ERROR: Parameter missing"), std::string::npos);
  EXPECT_EQ(world->abortRender, 1);
}

TEST_F(Geometry, SmoothPolygonsAreBoundLikePolygons) {
  const float P[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  TR_RiSmoothPolygon(world, 4, "P", P, "N", kUp, nullptr);
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Object(0)->boundFunc, &TR_smoothPolygon_bound);
  const TR_point3f raster = TR_objectToScreen(world, Object(0), 0, TR_point3f{1, 0, 0});
  ExpectPoint(Corners(0)[1].screenP, raster.x, raster.y, raster.z, "projected position");
  ExpectPoint(Corners(0)[1].P, 1, 0, 0, "position");
}

TEST_F(Geometry, PolygonsInAMotionBlockFillBothSamplesOfOneObject) {
  const float P0[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const float P1[12] = {5, 0, 0, 6, 0, 0, 6, 1, 0, 5, 1, 0};
  TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
  Polygon(4, P0, kUp);
  EXPECT_EQ(world->geometrySample, 1);
  Polygon(4, P1, kUp);
  TR_RiMotionEnd(world);
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Object(0)->motionSamples, 2);
  EXPECT_EQ(world->geometrySample, 0);
  ExpectPoint(Corners(0, 0)[0].P, 0, 0, 0, "sample 0");
  ExpectPoint(Corners(0, 1)[0].P, 5, 0, 0, "sample 1");
  // A moving attribute outside a block gives a still polygon two equal samples.
  Polygon(4, P1, kUp);
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(Object(1)->motionSamples, 2);
  ExpectPoint(Corners(1, 1)[0].P, 5, 0, 0, "copied sample");
}

TEST_F(Geometry, APolygonAfterAnotherKindInAMotionBlockLeavesThatObjectAlone) {
  // The block's first primitive makes the object; a polygon as its second
  // sample has nowhere to put its corners and must not write into the
  // sphere's or patch's data.
  const float P[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const float patch[12] = {0, 0, 5, 1, 0, 5, 0, 1, 5, 1, 1, 5};
  struct Case {
    char const* name;
    void (*first)(TR_World*, float const*);
  } const cases[] = {
      {"sphere", [](TR_World* w, float const*) { TR_RiSphere(w, 1.0f, -1.0f, 1.0f, 360.0f, nullptr); }},
      {"patch mesh",
       [](TR_World* w, float const* p) {
         TR_RiPatchMesh(w, "bilinear", 2, "nonperiodic", 2, "nonperiodic", "P", p, nullptr);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = Count();
    Printed().clear();
    TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
    c.first(world, patch);
    ASSERT_EQ(Count(), before + 1);
    TR_Object* object = Object(before);
    ASSERT_NE(object->grids, nullptr);
    EXPECT_EQ(object->primData, nullptr);
    Polygon(4, P, kUp);
    TR_RiMotionEnd(world);
    EXPECT_EQ(Count(), before + 1);
    EXPECT_EQ(object->primData, nullptr);
    EXPECT_EQ(object->flags & TR_OBJ_POLY_DATA, 0u);
    EXPECT_NE(Printed().find("Motion block mixes primitive types"), std::string::npos) << Printed();
    world->geometrySample = 0;
  }
}

// The other way round: a patch mesh, bounding box or sphere as the second
// sample of a polygon finds no control vertices to fill. That is reported
// as a block that mixes primitive types (a sphere used to fail the frame
// with "Out of memory"), and the polygon's corners stay as they were.
TEST_F(Geometry, AGridPrimitiveAfterAPolygonInAMotionBlockIsRefused) {
  const float P[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  struct Case {
    char const* name;
    void (*second)(TR_World*, float const*);
  } const cases[] = {
      {"sphere", [](TR_World* w, float const*) { TR_RiSphere(w, 1.0f, -1.0f, 1.0f, 360.0f, nullptr); }},
      {"patch mesh",
       [](TR_World* w, float const* p) {
         TR_RiPatchMesh(w, "bilinear", 2, "nonperiodic", 2, "nonperiodic", "P", p, nullptr);
       }},
      {"bounding box",
       [](TR_World* w, float const*) {
         const float box[24] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
         TR_RiBoundingBox(w, "P", box, nullptr);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = Count();
    Printed().clear();
    TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
    Polygon(4, P, kUp);
    ASSERT_EQ(Count(), before + 1);
    TR_Object* polygon = Object(before);
    std::vector<TR_polyCV> corners(Corners(before), Corners(before) + 8);
    c.second(world, P);
    EXPECT_EQ(Count(), before + 1);
    EXPECT_EQ(polygon->grids, nullptr);
    EXPECT_EQ(memcmp(corners.data(), Corners(before), 8 * sizeof(TR_polyCV)), 0);
    EXPECT_NE(Printed().find("Motion block mixes primitive types"), std::string::npos) << Printed();
    EXPECT_EQ(Printed().find("Out of memory"), std::string::npos) << Printed();
    TR_RiMotionEnd(world);
    // The polygon never got its second sample and is left out.
    EXPECT_NE(polygon->flags & TR_OBJ_RELEASED, 0u);
  }
}

// Points or curves as the later sample of a sphere or patch mesh would
// write their squares or curves into its grid; points used to fail the
// frame with "Out of memory" when the conversion refused the mixed shapes.
TEST_F(Geometry, PointsOrCurvesAfterAnotherKindInAMotionBlockAreRefused) {
  const float patch[12] = {0, 0, 5, 1, 0, 5, 0, 1, 5, 1, 1, 5};
  struct Case {
    char const* name;
    void (*first)(TR_World*, float const*);
    void (*second)(TR_World*, float const*);
  } const cases[] = {
      {"points after a sphere", [](TR_World* w, float const*) { TR_RiSphere(w, 1.0f, -1.0f, 1.0f, 360.0f, nullptr); },
       [](TR_World* w, float const* p) { TR_RiPoints(w, 2, "P", p, nullptr); }},
      {"curves after a sphere", [](TR_World* w, float const*) { TR_RiSphere(w, 1.0f, -1.0f, 1.0f, 360.0f, nullptr); },
       [](TR_World* w, float const* p) {
         static const int counts[1] = {4};
         TR_RiCurves(w, "cubic", 1, counts, "nonperiodic", "P", p, nullptr);
       }},
      {"points after a patch mesh",
       [](TR_World* w, float const* p) {
         TR_RiPatchMesh(w, "bilinear", 2, "nonperiodic", 2, "nonperiodic", "P", p, nullptr);
       },
       [](TR_World* w, float const* p) { TR_RiPoints(w, 1, "P", p, nullptr); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = Count();
    Printed().clear();
    TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
    c.first(world, patch);
    ASSERT_EQ(Count(), before + 1);
    TR_Object* object = Object(before);
    ASSERT_NE(object->grids, nullptr);
    const int nu = object->grids[0].nu, nv = object->grids[0].nv;
    c.second(world, patch);
    EXPECT_EQ(Count(), before + 1);
    EXPECT_EQ(object->flags & TR_OBJ_RELEASED, 0u);
    ASSERT_NE(object->grids, nullptr);
    EXPECT_EQ(object->grids[1].cvs, nullptr);
    EXPECT_EQ(object->grids[0].nu, nu);
    EXPECT_EQ(object->grids[0].nv, nv);
    EXPECT_NE(Printed().find("Motion block mixes primitive types"), std::string::npos) << Printed();
    EXPECT_EQ(Printed().find("Out of memory"), std::string::npos) << Printed();
    TR_RiMotionEnd(world);
    EXPECT_NE(object->flags & TR_OBJ_RELEASED, 0u);
  }
}

TEST_F(Geometry, ObjectsRememberTheirAttributeAndNumber) {
  const float P[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  Polygon(4, P, kUp);
  TR_RiAttributeBegin(world);
  Polygon(4, P, kUp);
  EXPECT_EQ(Object(0)->attributeIndex, 0u);
  EXPECT_EQ(Object(1)->attributeIndex, 1u);
  EXPECT_EQ(Object(1)->objectId, Object(0)->objectId + 1);
}

TEST_F(Geometry, PointsPolygonsKeepTheirIndexLists) {
  const int counts[2] = {3, 4};
  const int indices[7] = {0, 1, 2, 2, 1, 3, 4};
  const float P[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0};
  const float N[15] = {0};
  TR_RiPointsPolygons(world, 2, counts, indices, "P", P, "N", N, nullptr);
  ASSERT_EQ(Count(), 1);
  TR_Object* object = Object(0);
  EXPECT_EQ(object->flags & 0x80, 0x80);
  EXPECT_EQ(object->freeFunc, &TR_pointsPolygons_free);
  auto const* record = static_cast<TR_PointsPolygonsSample*>(object->primData);
  EXPECT_EQ(record->numPolygons, 2);
  EXPECT_EQ(record->numIndices, 7);
  EXPECT_EQ(record->numPoints, 5);
  EXPECT_EQ(record->vertexIndices[6], 4);
  EXPECT_FLOAT_EQ(record->P[12], 2.0f);
  EXPECT_FLOAT_EQ(record->PRef[12], 2.0f);
  // Default texture coordinates for the first four points only.
  EXPECT_FLOAT_EQ(record->st[4], 1.0f);
  EXPECT_FLOAT_EQ(record->st[5], 1.0f);
  EXPECT_FLOAT_EQ(record->st[8], 0.0f);
  EXPECT_EQ(world->geometrySample, 0);

  const int bad[3] = {0, -1, 2};
  TR_RiPointsPolygons(world, 1, counts, bad, "P", P, "N", N, nullptr);
  EXPECT_EQ(Count(), 1);
  TR_RiPointsPolygons(world, 2, counts, indices, "P", P, nullptr);
  EXPECT_NE(Printed().find("SEVERE ERROR: Parameter missing"), std::string::npos);
}

// In a motion block the second call is the second sample of the mesh the
// first made: one object, both records filled, its polygons handed on with
// both samples. A second sample that does not fit the first drops the mesh.
TEST_F(Geometry, PointsPolygonsOfAMotionBlockAreOneMeshOfTwoSamples) {
  const int counts[2] = {4, 3}, indices[7] = {0, 1, 4, 3, 1, 2, 4};
  const float P0[15] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0};
  float P1[15];
  for (int i = 0; i < 15; ++i) P1[i] = P0[i] + (i % 3 == 0 ? 4.0f : 0.0f);
  const float N[15] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
  TR_RiPointsPolygons(world, 2, counts, indices, "P", P0, "N", N, nullptr);
  EXPECT_EQ(world->geometrySample, 1);
  TR_RiPointsPolygons(world, 2, counts, indices, "P", P1, "N", N, nullptr);
  EXPECT_EQ(world->geometrySample, 0);
  TR_RiMotionEnd(world);
  ASSERT_EQ(Count(), 1);
  TR_Object* mesh = Object(0);
  EXPECT_EQ(mesh->flags & TR_OBJ_RELEASED, 0u);
  ASSERT_EQ(mesh->motionSamples, 2);
  auto const* records = static_cast<TR_PointsPolygonsSample const*>(mesh->primData);
  EXPECT_FLOAT_EQ(records[0].P[12], 1.0f);
  EXPECT_FLOAT_EQ(records[1].P[12], 5.0f);
  EXPECT_EQ(records[1].vertexIndices[6], 4);

  TR_Object *a = mesh, *b = mesh;
  EXPECT_EQ(mesh->splitFunc(world, mesh, &a, &b), 0);
  EXPECT_EQ(world->motionSamples, 1);
  EXPECT_EQ(world->geometrySample, 0);
  ASSERT_EQ(Count(), 3);
  // The quad (points 0, 1, 4, 3) and the triangle (1, 2, 4), each moving
  // by 4 in x between its samples.
  for (int i = 1; i < 3; ++i) {
    TR_Object* polygon = Object(i);
    EXPECT_EQ(polygon->flags & TR_OBJ_RELEASED, 0u) << i;
    ASSERT_EQ(polygon->motionSamples, 2) << i;
    float sum[2] = {0, 0};
    for (int m = 0; m < 2; ++m)
      for (int c = 0; c < 4; ++c) {
        sum[m] += Corners(i, m)[c].P[0];
        EXPECT_NEAR(Corners(i, 1)[c].P[0] - Corners(i, 0)[c].P[0], 4.0f, 1e-5) << i << " " << c;
      }
    EXPECT_NEAR(sum[0], i == 1 ? 2.0f : 1.0f + 2.0f + 1.0f + 1.0f, 1e-3) << i;
  }

  // Second samples that do not fit: other index lists, other counts, a
  // missing sample at the block's end, another kind of primitive.
  const int otherIndices[7] = {0, 1, 4, 3, 2, 1, 4};
  const int otherCounts[2] = {3, 4};
  struct Case {
    char const* what;
    int const* counts;
    int const* indices;
    bool secondGiven;
  } cases[] = {
      {"other indices", counts, otherIndices, true},
      {"other counts", otherCounts, indices, true},
      {"no second sample", counts, indices, false},
  };
  for (Case const& c : cases) {
    const int before = Count();
    TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
    TR_RiPointsPolygons(world, 2, counts, indices, "P", P0, "N", N, nullptr);
    if (c.secondGiven) TR_RiPointsPolygons(world, 2, c.counts, c.indices, "P", P1, "N", N, nullptr);
    TR_RiMotionEnd(world);
    ASSERT_EQ(Count(), before + 1) << c.what;
    EXPECT_NE(Object(before)->flags & TR_OBJ_RELEASED, 0u) << c.what;
    EXPECT_EQ(world->geometrySample, 0) << c.what;
  }
  const int before = Count();
  TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
  Polygon(4, P0, N);
  TR_RiPointsPolygons(world, 2, counts, indices, "P", P1, "N", N, nullptr);
  TR_RiMotionEnd(world);
  EXPECT_EQ(Count(), before + 1);
  EXPECT_NE(Printed().find("Motion block mixes primitive types"), std::string::npos);
}

TEST_F(Geometry, PointsPolygonsSplitIntoTheirPolygons) {
  const int counts[2] = {4, 4}, indices[8] = {0, 1, 4, 3, 1, 2, 5, 4};
  const float P[18] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
  const float N[18] = {0};
  TR_RiPointsPolygons(world, 2, counts, indices, "P", P, "N", N, nullptr);
  ASSERT_EQ(Count(), 1);
  TR_Object* mesh = Object(0);
  // Always large enough to be split, whatever its size.
  EXPECT_EQ(mesh->areaFunc(world, mesh), 1000000.0f);
  TR_Object *a = mesh, *b = mesh;
  EXPECT_EQ(mesh->splitFunc(world, mesh, &a, &b), 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(mesh->flags & TR_OBJ_RELEASED, 0u);
  ASSERT_EQ(Count(), 3);
  // Two polygon objects of four corners; the shared points are in both.
  for (int i = 1; i < 3; ++i) {
    TR_Object* polygon = Object(i);
    ASSERT_NE(polygon->primData, nullptr);
    auto const* corners = static_cast<TR_polyCV const*>(polygon->primData);
    float sum = 0;
    for (int c = 0; c < 4; ++c) sum += corners[c].P[0];
    EXPECT_FLOAT_EQ(sum, i == 1 ? 2.0f : 6.0f) << i;
  }
  EXPECT_EQ(Object(1)->attributeIndex, mesh->attributeIndex);
}

TEST_F(Geometry, PatchMeshesAndBoundingBoxes) {
  std::vector<float> P(3 * 16);
  for (int i = 0; i < 16; ++i) P[size_t(3 * i)] = float(i);
  TR_RiPatchMesh(world, "bicubic", 4, "nonperiodic", 4, "nonperiodic", "P", P.data(), nullptr);
  // The B-spline mesh, its Bezier form (both released) and one patch.
  ASSERT_EQ(Count(), 3);
  EXPECT_NE(Object(0)->flags & TR_OBJ_RELEASED, 0);
  EXPECT_NE(Object(1)->flags & TR_OBJ_RELEASED, 0);
  TR_Grid const& grid = Object(2)->grids[0];
  EXPECT_EQ(grid.nu, 4);
  EXPECT_EQ(grid.nv, 4);
  EXPECT_NE(Object(2)->flags & TR_OBJ_ALREADY_BEZIER, 0);
  // x = column + 4 row is linear, so the patch runs from vertex (1, 1) to (2, 2).
  EXPECT_NEAR(grid.cvs[0].P[0], 5.0f, 1e-4);
  EXPECT_NEAR(grid.cvs[15].P[0], 10.0f, 1e-4);
  EXPECT_NEAR(grid.cvs[15].PRef[0], 10.0f, 1e-4);

  TR_RiBoundingBox(world, "P", P.data(), nullptr);
  ASSERT_EQ(Count(), 4);
  EXPECT_EQ(Object(3)->grids[0].nu, 8);
  EXPECT_EQ(Object(3)->grids[0].nv, 1);
  EXPECT_FLOAT_EQ(Object(3)->grids[0].cvs[7].P[0], 7.0f);

  TR_RiPatchMesh(world, "bilinear", 2, "nonperiodic", 2, "nonperiodic", nullptr);
  ASSERT_EQ(Count(), 5);
  EXPECT_NE(Printed().find("SEVERE ERROR: No P specified!"), std::string::npos);
  EXPECT_EQ(world->abortRender, 1);
  EXPECT_EQ(Object(4)->flags & 0x2001, 0x2001);
}

TEST_F(Geometry, AFullSphereSpansThePolarRange) {
  const float r = 2.0f;
  TR_RiSphere(world, r, -r, r, 360.0f, nullptr);
  // The 12 x 9 Catmull-Rom mesh becomes 9 x 6 patches after the mesh and
  // its Bezier form; patch corners are the mesh's inner vertices.
  ASSERT_EQ(Count(), 2 + 54);
  EXPECT_EQ(Current()->uBasis, 2);
  EXPECT_EQ(Current()->vStep, 1);
  auto patch = [this](int row, int column) { return Object(2 + row * 9 + column)->grids[0].cvs; };
  const double k = M_PI / 180.0;
  // Row 1 at the start angle, row 7 at the end angle; column 1 at longitude 0.
  ExpectPoint(patch(0, 0)[0].P, float(-r * std::sin(1e-4 * k)), 0, float(r * std::cos(1e-4 * k)), "start");
  ExpectPoint(patch(5, 0)[12].P, float(-r * std::sin(179.9999 * k)), 0, float(r * std::cos(179.9999 * k)),
              "end");
  // Column 4 is a third of the way round.
  const double phi = (1e-4 + 3 * (179.9999 - 1e-4) / 6) * k;
  ExpectPoint(patch(3, 3)[0].P, float(-r * std::sin(phi) * std::cos(120 * k)),
              float(r * std::sin(phi) * std::sin(120 * k)), float(r * std::cos(phi)), "middle");
}

TEST_F(Geometry, PointsFaceTheCamera) {
  const float P[6] = {0, 0, 10, 3, 0, 10};
  const float widths[2] = {2.0f, 1.0f};
  TR_RiPoints(world, 2, "P", P, "width", widths, nullptr);
  // Each point: its Catmull-Rom square, the Bezier form and one patch whose
  // corners are the square's inner vertices.
  ASSERT_EQ(Count(), 6);
  TR_Grid const& grid = Object(2)->grids[0];
  ASSERT_EQ(grid.nu, 4);
  ExpectPoint(grid.cvs[0].P, 0, 0, 10, "inner corner at the point");
  float U[3], V[3];
  for (int i = 0; i < 3; ++i) {
    U[i] = (grid.cvs[3].P[i] - grid.cvs[0].P[i]) / 2.0f;
    V[i] = (grid.cvs[12].P[i] - grid.cvs[0].P[i]) / 2.0f;
  }
  EXPECT_NEAR(U[0] * U[0] + U[1] * U[1] + U[2] * U[2], 1.0f, 1e-4);
  EXPECT_NEAR(V[0] * V[0] + V[1] * V[1] + V[2] * V[2], 1.0f, 1e-4);
  EXPECT_NEAR(U[0] * V[0] + U[1] * V[1] + U[2] * V[2], 0.0f, 1e-4);
  EXPECT_EQ(world->geometrySample, 0);
}

// The positions every live object renders from, sample by sample: the
// control vertices of patches and the segments of curves.
std::vector<float> LivePositions(TR_World* world) {
  std::vector<float> out;
  for (int i = 0; i < world->objects->count; ++i) {
    TR_Object const* o = TR_objects_get(world, i);
    if (o->flags & TR_OBJ_RELEASED) continue;
    for (int m = 0; m < o->motionSamples; ++m) {
      if (o->grids) {
        TR_Grid const& g = o->grids[m];
        for (int v = 0; v < g.nu * g.nv; ++v) out.insert(out.end(), g.cvs[v].P, g.cvs[v].P + 3);
      } else if (o->primData) {
        TR_CurveSegment const& r = static_cast<TR_CurveSegment const*>(o->primData)[m];
        for (auto const& cp : r.cp) out.insert(out.end(), cp, cp + 3);
      }
    }
  }
  return out;
}

// In a two-sample block the second call finds the first call's points or
// curves again in order. One that brings more of them than the first, or a
// curve of another vertex count, must not write its extra samples into the
// objects the first points' and curves' own conversion has just made.
TEST_F(Geometry, LaterSamplesWithOtherCountsLeaveTheFirstSamplesObjectsAlone) {
  const float first[12] = {-3, 0, 5, 2, 1, 5, 3, 3, 5, 4, 1, 5};
  const float moved[36] = {-2.5f, 0, 5, 2.5f, 1, 5, 3.5f, 3, 5, 4.5f, 1, 5,
                           9, 9, 9, 8, 8, 8, 7, 7, 7, 6, 6, 6, -9, 9, 9, -8, 8, 8, -7, 7, 7, -6, 6, 6};
  static const int kOne[1] = {4}, kThree[3] = {4, 4, 4}, kShort[1] = {2};
  struct Case {
    char const* what;
    void (*firstCall)(TR_World*, float const*);
    void (*secondCall)(TR_World*, float const*);
    // What the block renders when the second call brings what it should.
    void (*fitting)(TR_World*, float const*);
    // The sample the next call of the block supplies.
    int next;
  } const cases[] = {
      {"four points after one", [](TR_World* w, float const* p) { TR_RiPoints(w, 1, "P", p, nullptr); },
       [](TR_World* w, float const* p) { TR_RiPoints(w, 4, "P", p, nullptr); },
       [](TR_World* w, float const* p) { TR_RiPoints(w, 1, "P", p, nullptr); }, 0},
      {"three curves after one",
       [](TR_World* w, float const* p) { TR_RiCurves(w, "cubic", 1, kOne, "nonperiodic", "P", p, nullptr); },
       [](TR_World* w, float const* p) { TR_RiCurves(w, "cubic", 3, kThree, "nonperiodic", "P", p, nullptr); },
       [](TR_World* w, float const* p) { TR_RiCurves(w, "cubic", 1, kOne, "nonperiodic", "P", p, nullptr); }, 0},
      // A curve cut short has nothing to blur its last spans to: it is
      // dropped rather than swept to the origin.
      {"a curve of two after one of four",
       [](TR_World* w, float const* p) { TR_RiCurves(w, "cubic", 1, kOne, "nonperiodic", "P", p, nullptr); },
       [](TR_World* w, float const* p) { TR_RiCurves(w, "cubic", 1, kShort, "nonperiodic", "P", p, nullptr); },
       nullptr, 0},
      // Curves that find no curve of their own to take the later sample
      // leave the polygon waiting for it to the block's end, which drops
      // it rather than draw its missing corners at the origin.
      {"curves after a polygon",
       [](TR_World* w, float const* p) { TR_RiPolygon(w, 4, "P", p, "N", kUp, nullptr); },
       [](TR_World* w, float const* p) { TR_RiCurves(w, "cubic", 1, kOne, "nonperiodic", "P", p, nullptr); },
       nullptr, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> want;
    if (c.fitting) {
      TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
      c.firstCall(world, first);
      c.fitting(world, moved);
      TR_RiMotionEnd(world);
      want = LivePositions(world);
      ASSERT_FALSE(want.empty());
    }
    TearDown();
    SetUp();
    TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
    c.firstCall(world, first);
    c.secondCall(world, moved);
    EXPECT_EQ(world->geometrySample, c.next);
    TR_RiMotionEnd(world);
    const std::vector<float> got = LivePositions(world);
    EXPECT_EQ(got, want);
    TearDown();
    SetUp();
  }
}

TEST_F(Geometry, CurvesSkipShortOnesAndExtrapolateTheEnds) {
  const int counts[2] = {1, 4};
  const float P[15] = {9, 9, 9, 0, 0, 0, 1, 0, 0, 2, 1, 0, 3, 3, 0};
  TR_RiCurves(world, "cubic", 2, counts, "nonperiodic", "P", P, nullptr);
  // The curve of six control points (two extrapolated ends), its Bezier
  // form and one segment per span between given points.
  ASSERT_EQ(Count(), 5);
  ExpectPoint(Segment(2)->cp[0], 0, 0, 0, "point 1");
  ExpectPoint(Segment(4)->cp[3], 3, 3, 0, "point 4");
  // The end tangents come from the reflected end points (-1, 0, 0) and (4, 5, 0).
  ExpectPoint(Segment(2)->cp[1], 1.0f / 3, 0, 0, "first end");
  ExpectPoint(Segment(4)->cp[2], 3 - 2.0f / 6, 3 - 4.0f / 6, 0, "last end");
  EXPECT_FLOAT_EQ(Segment(2)->width0, 0.2f);
  EXPECT_FLOAT_EQ(Segment(4)->width1, 0.2f);
  EXPECT_EQ(Current()->uBasis, 2);
}

TEST_F(Geometry, CurveWidthsRunFromRootToTip) {
  const int counts[1] = {3};
  const float P[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  const float root[1] = {1.0f}, tip[1] = {3.0f};
  const float stref[2] = {0.25f, 0.75f};
  TR_RiCurves(world, "cubic", 1, counts, "nonperiodic", "P", P, "rootwidth", root, "tipwidth", tip, "stref", stref,
              nullptr);
  // Two segments after the curve and its Bezier form.
  ASSERT_EQ(Count(), 4);
  EXPECT_FLOAT_EQ(Segment(2)->width0, 0.2f);
  EXPECT_FLOAT_EQ(Segment(2)->width1, 0.4f);
  EXPECT_FLOAT_EQ(Segment(3)->width0, 0.4f);
  EXPECT_FLOAT_EQ(Segment(3)->width1, 0.6f);
  TR_Object* object = Object(3);
  EXPECT_EQ(object->hasUniformST, 1);
  EXPECT_FLOAT_EQ(object->uniformST[1], 0.75f);
}

TEST_F(Geometry, ACurveWithANaNIsNotRendered) {
  const int counts[2] = {2, 2};
  float P[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  P[3] = std::numeric_limits<float>::quiet_NaN();
  TR_RiCurves(world, "cubic", 2, counts, "nonperiodic", "P", P, nullptr);
  // The second curve becomes one segment after its Bezier form.
  ASSERT_EQ(Count(), 4);
  EXPECT_EQ(Object(0)->flags & 0x2001, 0x2001);
  EXPECT_EQ(Object(0)->grids, nullptr);
  EXPECT_EQ(Object(3)->flags & 0x2000, 0);
}

TEST_F(Geometry, GuideCurvesInterpolateBetweenGuides) {
  const int guides[2] = {0, 1};
  const int curves[1] = {3};
  const float P[12] = {0, 0, 0, 0, 1, 0, 10, 0, 0, 10, 1, 0};
  TR_RiGuideCurves(world, "cubic", 0, 2, 1, 2, guides, curves, "nonperiodic", "P", P, nullptr);
  // Each curve: the curve, its Bezier form and one segment.
  ASSERT_EQ(Count(), 9);
  std::vector<float> first;
  for (int i = 0; i < 3; ++i) {
    TR_CurveSegment const* segment = Segment(3 * i + 2);
    // Both vertices lie between the guides at the same fraction.
    EXPECT_NEAR(segment->cp[0][0], segment->cp[3][0], 1e-5);
    EXPECT_GE(segment->cp[0][0], -1e-5f);
    EXPECT_LE(segment->cp[0][0], 10.0f);
    first.push_back(segment->cp[0][0]);
  }
  // The same input gives the same curves again.
  TR_RiGuideCurves(world, "cubic", 0, 2, 1, 2, guides, curves, "nonperiodic", "P", P, nullptr);
  ASSERT_EQ(Count(), 18);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(Segment(9 + 3 * i + 2)->cp[0][0], first[size_t(i)]);

  const int five[5] = {0, 1, 0, 1, 0};
  TR_RiGuideCurves(world, "cubic", 0, 2, 1, 5, five, curves, "nonperiodic", "P", P, nullptr);
  EXPECT_EQ(Count(), 18);
  EXPECT_NE(Printed().find("Warning: Bad parameter in RiGuideCurves"), std::string::npos);
}

// A guide index before the first guide is refused before any curve is
// made, in whichever group it stands; the points before the guides' own
// (here two more curves' worth) are never read.
TEST_F(Geometry, GuideCurvesRefuseANegativeGuide) {
  const float points[18] = {-50, 7, 0, -50, 8, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 10, 1, 0};
  float const* P = points + 6;
  const int curves[2] = {2, 3};
  struct Case {
    char const* what;
    int guides[4];
  } cases[] = {
      {"first group", {-1, 1, 0, 1}},
      {"second group", {0, 1, 1, -1}},
      {"far before", {0, 1, -2147483647, 0}},
  };
  for (Case const& c : cases) {
    Printed().clear();
    TR_RiGuideCurves(world, "cubic", 0, 2, 2, 2, c.guides, curves, "nonperiodic", "P", P, nullptr);
    EXPECT_EQ(Count(), 0) << c.what;
    EXPECT_NE(Printed().find("Warning: Bad parameter in RiGuideCurves"), std::string::npos) << c.what;
  }
  // The same groups with their own guides make their five curves.
  const int guides[4] = {0, 1, 1, 0};
  TR_RiGuideCurves(world, "cubic", 0, 2, 2, 2, guides, curves, "nonperiodic", "P", P, nullptr);
  EXPECT_EQ(Count(), 15);
}

}  // namespace
