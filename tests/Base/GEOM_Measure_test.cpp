/*
 * Measures and moves meshes: extents and centre, polygon planes, vertex transforms, closest points
 * and bounding boxes. GEOM_Stats looks at the vertices, while the GEOM_Bounds calls go through the
 * elements and count only those that qualify, so the two can differ for the same mesh. The helpers
 * gather the nine results of either call into one array. Expected values are worked out from
 * simple coordinates, with special attention to empty, null and degenerate input.
 */
#include "GEOM_Measure.h"

#include <gtest/gtest.h>

#include <cmath>

#include "GeomTestMeshes.h"

using namespace geomtest;

namespace {

// The order is minimum x, y, z, then maximum x, y, z, then centre x, y, z.
struct Nine {
  float v[9];
};

Nine Stats(GEOM* g) {
  Nine n;
  GEOM_Stats(g, &n.v[0], &n.v[1], &n.v[2], &n.v[3], &n.v[4], &n.v[5], &n.v[6], &n.v[7], &n.v[8]);
  return n;
}

Nine Bounds(GEOM* g, bool lines, int step = 1) {
  Nine n;
  // The marker value -7 shows up in any result the call does not write, as with a null mesh.
  for (float& f : n.v) f = -7.0f;
  GEOM_BoundsPrecision(step, g, &n.v[0], &n.v[1], &n.v[2], &n.v[3], &n.v[4], &n.v[5], &n.v[6],
                       &n.v[7], &n.v[8], lines);
  return n;
}

void ExpectNine(const Nine& n, std::initializer_list<float> want) {
  int k = 0;
  // The index has already been advanced when the message is built, hence k - 1.
  for (float w : want) EXPECT_FLOAT_EQ(w, n.v[k++]) << "value " << k - 1;
}

}  // namespace

TEST(GEOMMeasure, StatsOfEmptySingleAndCube) {
  Mesh empty;
  // An empty mesh and a null mesh both yield zeros here. GEOM_BoundsPrecision behaves differently:
  // for a null mesh it leaves the outputs as they were.
  ExpectNine(Stats(empty.g), {0, 0, 0, 0, 0, 0, 0, 0, 0});
  ExpectNine(Stats(nullptr), {0, 0, 0, 0, 0, 0, 0, 0, 0});
  Mesh one;
  VERTEX v = {1, 2, 3};
  AddVerts(one.g, &v, 1);
  ExpectNine(Stats(one.g), {1, 2, 3, 1, 2, 3, 1, 2, 3});
  Mesh cube;
  BuildCube(cube.g);
  ExpectNine(Stats(cube.g), {0, 0, 0, 1, 1, 1, 0.5f, 0.5f, 0.5f});
  ExpectNine(Bounds(cube.g, false), {0, 0, 0, 1, 1, 1, 0.5f, 0.5f, 0.5f});
  Nine viaBounds;
  float* o = viaBounds.v;
  GEOM_Bounds(cube.g, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8], true);
  ExpectNine(viaBounds, {0, 0, 0, 1, 1, 1, 0.5f, 0.5f, 0.5f});
}

TEST(GEOMMeasure, UnitCubeFacesHaveUnitAreaAndOutwardPlanes) {
  Mesh cube;
  BuildCube(cube.g);
  // Listed in the face order of the cube builder, so entry i belongs to element i.
  const VERTEX outward[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  for (long i = 0; i < 6; ++i) {
    VERTEX corners[4];
    long n = 0;
    GEOM_GetCoords(cube.g, i, corners, &n);
    ASSERT_EQ(4, n);
    // The unnormalised Newell vector is twice the polygon's area.
    VECT4D raw = {0, 0, 0, 5};
    // With false the vector keeps its length, and d is left alone, as the marker 5 shows. Only
    // GEOM_GetPleq fills in d.
    GEOM_GetNormal(corners, n, &raw, false);
    EXPECT_FLOAT_EQ(1.0f, 0.5f * std::sqrt(raw.a * raw.a + raw.b * raw.b + raw.c * raw.c)) << i;
    EXPECT_FLOAT_EQ(5.0f, raw.d);
    VECT4D plane;
    GEOM_GetPleq(corners, static_cast<int>(n), &plane);
    EXPECT_TRUE(Near(VERTEX{plane.a, plane.b, plane.c}, outward[i])) << i;
    // Faces through the origin have d = 0, the opposite ones d = -1.
    const bool farSide = outward[i].x + outward[i].y + outward[i].z > 0;
    EXPECT_FLOAT_EQ(farSide ? -1.0f : 0.0f, plane.d) << i;
  }
  long n = -1;
  // Six faces end at index 5, so 6 is refused before anything is written, and the null corner
  // pointer goes unused.
  GEOM_GetCoords(cube.g, 6, nullptr, &n);
  EXPECT_EQ(-1, n);
}

TEST(GEOMMeasure, BoundsCountOnlyLiveWholePolygons) {
  Mesh m;
  const VERTEX v[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},        // polygon
                       {-5, 0, 0}, {-4, 0, 0}, {-4, 1, 0},     // line
                       {9, 9, 9}, {8, 8, 8}};                  // points / pairs
  AddVerts(m.g, v, 8);
  AddElem(m.g, {3, 4, 5}, GEOM_ELEM_LINE);
  AddElem(m.g, {6, 7, 6}, GEOM_ELEM_POINTS);
  // Two corners don't make a polygon, so this element is ignored.
  AddElem(m.g, {6, 7}, GEOM_ELEM_POLY);
  // With nothing to count, the inverted start values remain, and their centre is (1e15 - 1e15) / 2
  // = 0. Callers can recognise this case by a minimum above the maximum.
  ExpectNine(Bounds(m.g, false), {1e15f, 1e15f, 1e15f, -1e15f, -1e15f, -1e15f, 0, 0, 0});
  // Allowing lines adds element 0, with x from -5 to -4 and centre -4.5. The point set is left out
  // even now.
  ExpectNine(Bounds(m.g, true), {-5, 0, 0, -4, 1, 0, -4.5f, 0.5f, 0});
  AddElem(m.g, {0, 1, 2}, GEOM_ELEM_POLY_O);
  AddElem(m.g, {6, 7, 6}, GEOM_ELEM_POLY);
  // This polygon would stretch the box to 9 if a deleted element were counted.
  GEOM_ElemDelete(m.g, 4);
  m->ElemAt(3)->flags |= GEOM_ELEM_HIDDEN;  // hidden still counts
  ExpectNine(Bounds(m.g, false), {0, 0, 0, 1, 1, 0, 0.5f, 0.5f, 0});

  Nine untouched = Bounds(nullptr, false);
  ExpectNine(untouched, {-7, -7, -7, -7, -7, -7, -7, -7, -7});
}

TEST(GEOMMeasure, BoundsPrecisionVisitsEveryStepthElement) {
  Mesh m;
  BuildFan(m.g, 7);  // triangle i spans x from i to i + 1
  // Step 3 visits triangles 0, 3 and 6, which reach x = 7. Once 6 is deleted, the last one visited
  // is 3, which ends at x = 4.
  ExpectNine(Bounds(m.g, false, 3), {0, 0, 0, 7, 1, 0, 3.5f, 0.5f, 0});
  GEOM_ElemDelete(m.g, 6);
  ExpectNine(Bounds(m.g, false, 3), {0, 0, 0, 4, 1, 0, 2, 0.5f, 0});
  // A step below 1 is taken as 1 rather than looping forever.
  ExpectNine(Bounds(m.g, false, 0), {0, 0, 0, 6, 1, 0, 3, 0.5f, 0});
}

TEST(GEOMMeasure, TransformsOfTheVertices) {
  Mesh m;
  const VERTEX box[2] = {{-2, 0, 0}, {2, 1, 1}};
  AddVerts(m.g, box, 2);
  GEOM_ScaleToOne(m.g);
  // The longest side, 4 along x, is scaled to 0.75, and the box centre (0, 0.5, 0.5) goes to the
  // origin. One factor for all three axes keeps the proportions.
  const float s = 0.75f / 4.0f;
  EXPECT_TRUE(Near(m->verts[0], VERTEX{-2 * s, -0.5f * s, -0.5f * s}));
  EXPECT_TRUE(Near(m->verts[1], VERTEX{2 * s, 0.5f * s, 0.5f * s}));

  Mesh flat;
  const VERTEX same[2] = {{3, 3, 3}, {3, 3, 3}};
  AddVerts(flat.g, same, 2);
  // Identical points have no extent to divide by, and the vertices stay where they are.
  GEOM_ScaleToOne(flat.g);
  EXPECT_TRUE(Near(flat->verts[0], VERTEX{3, 3, 3}));

  Mesh c;
  const VERTEX pts[2] = {{1, -3, 2}, {3, 5, 4}};
  AddVerts(c.g, pts, 2);
  GEOM_Scale(c.g, 1.0f);
  EXPECT_TRUE(Near(c->verts[0], pts[0], 0));
  // The lowest y, -3, is lifted to 0, so every vertex rises by 3 while x and z stay.
  GEOM_SetFloor(c.g, 0.0f);
  EXPECT_TRUE(Near(c->verts[0], VERTEX{1, 0, 2}));
  EXPECT_TRUE(Near(c->verts[1], VERTEX{3, 8, 4}));
  // The box now runs from (1, 0, 2) to (3, 8, 4), so its centre (2, 4, 3) is subtracted.
  GEOM_Center(c.g);
  EXPECT_TRUE(Near(c->verts[0], VERTEX{-1, -4, -1}));
  GEOM_Scale(c.g, 2.0f);
  GEOM_Offset(c.g, 1, 1, 1);
  // Scaling comes first: (1, 4, 1) * 2 + 1 = (3, 9, 3).
  EXPECT_TRUE(Near(c->verts[1], VERTEX{3, 9, 3}));

  Mesh male;
  // This point is the one the fixed shift carries to the origin, so the result is zero whatever
  // the scale factor is.
  const VERTEX origin = {0, -4.307405f, 0.6555152f};
  AddVerts(male.g, &origin, 1);
  GEOM_ScaleMale(male.g);
  EXPECT_TRUE(Near(male->verts[0], VERTEX{0, 0, 0}, 1e-7f));
  Mesh female;
  const VERTEX p = {1, 0, 0};
  AddVerts(female.g, &p, 1);
  GEOM_ScaleFemale(female.g);
  EXPECT_TRUE(Near(female->verts[0],
                   VERTEX{0.01631606f, float(4.791225 * 0.01631606), float(-0.5134778 * 0.01631606)},
                   1e-7f));
  GEOM_Scale(nullptr, 2);
  GEOM_Center(nullptr);
  GEOM_ScaleToOne(nullptr);
  GEOM_SetFloor(nullptr, 0);
}

TEST(GEOMMeasure, PlanesOfATriangle) {
  VERTEX tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  VECT4D plane = {9, 9, 9, 9};
  GEOM_GetPleq(tri, 3, &plane);
  EXPECT_FLOAT_EQ(0, plane.a);
  EXPECT_FLOAT_EQ(0, plane.b);
  EXPECT_FLOAT_EQ(1, plane.c);
  EXPECT_FLOAT_EQ(0, plane.d);
  for (VERTEX& v : tri) v.z = 2;
  GEOM_GetPleq(tri, 3, &plane);
  EXPECT_FLOAT_EQ(1, plane.c);
  // Same normal, but the plane lies at z = 2, so d = -(0 + 0 + 1 * 2) = -2.
  EXPECT_FLOAT_EQ(-2, plane.d);
  VECT4D untouched = {9, 9, 9, 9};
  GEOM_GetPleq(tri, 0, &untouched);
  GEOM_GetNormal(nullptr, 3, &untouched, true);
  EXPECT_FLOAT_EQ(9, untouched.a);
}

TEST(GEOMMeasure, ClosestPoints) {
  VERTEX a = {0, 0, 0}, b = {2, 0, 0}, out;
  float d = -1;
  VERTEX p = {5, 4, 0};
  // A segment of zero length has no direction to project on; the answer is its one point.
  GEOM_ClosestPointOnLine(&a, &a, &p, &out, &d);
  EXPECT_TRUE(Near(out, a));
  // The projection falls beyond b and is clamped to it. The distance from (5, 4) to (2, 0) is
  // sqrt(9 + 16) = 5.
  GEOM_ClosestPointOnLine(&a, &b, &p, &out, &d);
  EXPECT_TRUE(Near(out, b));
  EXPECT_FLOAT_EQ(5.0f, d);
  p = VERTEX{1, 3, 0};
  // The distance pointer is optional.
  GEOM_ClosestPointOnLine(&a, &b, &p, &out, nullptr);
  EXPECT_TRUE(Near(out, VERTEX{1, 0, 0}));
  p = VERTEX{-1, 1, 0};
  GEOM_ClosestPointOnLine(&a, &b, &p, &out, &d);
  EXPECT_TRUE(Near(out, a));

  VERTEX square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  VERTEX above = {0.25f, 0.75f, 3};
  // The point is overwritten in place, so a caller that still needs the original must copy it
  // first.
  EXPECT_EQ(1, GEOM_ClosestPointOnPoly(square, 4, &above));
  EXPECT_TRUE(Near(above, VERTEX{0.25f, 0.75f, 0}));
  VERTEX beside = {3, 0.5f, 2};
  GEOM_ClosestPointOnPoly(square, 4, &beside);
  EXPECT_TRUE(Near(beside, VERTEX{1, 0.5f, 0}));
  VERTEX corner = {-1, -2, 0};
  GEOM_ClosestPointOnPoly(square, 4, &corner);
  EXPECT_TRUE(Near(corner, VERTEX{0, 0, 0}));
  VERTEX none = {4, 5, 6};
  // Without corners the point is set to the origin and does not keep its old value.
  GEOM_ClosestPointOnPoly(square, 0, &none);
  EXPECT_TRUE(Near(none, VERTEX{0, 0, 0}));
}

TEST(GEOMMeasure, BoundingBoxes) {
  BOUNDING_BOX box;
  // The box starts inverted, with minima at 1e15 and maxima at -1e15, so the first vertex sets
  // both ends.
  GEOM_InitBBox(&box);
  EXPECT_FLOAT_EQ(1e15f, box.xmin);
  EXPECT_FLOAT_EQ(-1e15f, box.zmax);
  VERTEX v = {1, -2, 3};
  GEOM_IncludeVertsInBBox(&v, 0, &box);
  EXPECT_FLOAT_EQ(1e15f, box.xmin);
  GEOM_IncludeVertsInBBox(&v, 1, &box);
  EXPECT_FLOAT_EQ(1, box.xmin);
  EXPECT_FLOAT_EQ(1, box.xmax);
  EXPECT_FLOAT_EQ(-2, box.ymin);
  EXPECT_FLOAT_EQ(-2, box.ymax);

  Mesh cube;
  BuildCube(cube.g);
  BOUNDING_BOX cubeBox;
  GEOM_InitBBox(&cubeBox);
  GEOM_IncludeGeomInBBox(cube.g, &cubeBox);
  EXPECT_FLOAT_EQ(0, cubeBox.ymin);
  EXPECT_FLOAT_EQ(1, cubeBox.zmax);
  // The first box is the single point (1, -2, 3), so the union stretches the cube down to y = -2
  // and up to z = 3.
  GEOM_IncludeBBoxInBBox(&box, &cubeBox);
  GEOM_IncludeBBoxInBBox(nullptr, &cubeBox);
  const float want[6] = {0, -2, 0, 1, 1, 3};
  const float got[6] = {cubeBox.xmin, cubeBox.ymin, cubeBox.zmin,
                        cubeBox.xmax, cubeBox.ymax, cubeBox.zmax};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(want[k], got[k]) << k;

  BOUNDING_BOX b = {0, 0, 0, 1, 2, 3};
  VERTEX corners[8];
  GEOM_Build8VertsFromBBox(corners, &b);
  // The four corners at minimum z come first, going round the rectangle, followed by the same
  // round at maximum z.
  const VERTEX expected[8] = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0},
                              {0, 0, 3}, {1, 0, 3}, {1, 2, 3}, {0, 2, 3}};
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(Near(corners[k], expected[k], 0)) << k;
}
