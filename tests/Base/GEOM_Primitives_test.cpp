/*
 * Checks meshes generated from simple input: tubes extruded along a polyline, a cube, an origin
 * cross, and a plane fitted to points. The extrusion tests build a line mesh, hand it to a fixture
 * that owns both input and result, run the extruder and then read vertices, corner indices and
 * texture ranges straight from the tube. Expected indices depend on vertices being stored ring by
 * ring, one ring per line point. The primitive tests free their meshes themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "GEOM_Primitives.h"
#include "GeomTestMeshes.h"

namespace {

using geomtest::AddVerts;

float Dist(const VERTEX& a, const VERTEX& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// A mesh holding one polyline through the given points.
GEOM* Polyline(const std::vector<VERTEX>& points) {
  GEOM* g = GEOM_Alloc();
  AddVerts(g, points.data(), static_cast<long>(points.size()));
  // Corner i is simply vertex i, so a repeated point still gets a corner of its own.
  std::vector<long> corners;
  for (long i = 0; i < static_cast<long>(points.size()); ++i) corners.push_back(i);
  GEOM_AddElemAsSets(g, corners.data(), static_cast<long>(corners.size()), nullptr, 0,
                     GEOM_ELEM_LINE, nullptr, 0, nullptr, 0);
  return g;
}

// Takes ownership of the line mesh passed in and frees it together with the tube when the test
// leaves scope, including an early return from a failed ASSERT.
struct Extruded {
  GEOM* line;
  GEOM* tube = nullptr;
  explicit Extruded(GEOM* l) : line(l) {}
  ~Extruded() {
    GEOM_Free(line);
    GEOM_Free(tube);
  }
  // Returns the extruder's status and receives the mesh through the address of tube. The flags are
  // positional, so asking for reverse means spelling out pointed, texture and shift first.
  long Run(float w0, float w1, long segments, bool pointed = false, bool texture = false,
           bool shift = false, bool reverse = false) {
    return GEOM_ExtrudePyramidal(line, w0, w1, segments, pointed, texture, &tube, shift, reverse);
  }
  // An element holds no indices itself; start and numbSets select its slice of the mesh-wide sets
  // array.
  std::vector<long> Corners(long i) const {
    const ELEMENT* e = tube->ElemAt(i);
    return std::vector<long>(tube->sets + e->start, tube->sets + e->start + e->numbSets);
  }
};

TEST(Extrude, CountsLayoutAndPointedEnd) {
  Extruded x(Polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  ASSERT_EQ(x.Run(1, 1, 4), 0);
  // Three points times 4 segments give 12 vertices; two spans of 4 quads give 8 elements and 8 * 4
  // = 32 corners.
  EXPECT_EQ(x.tube->numbVerts, 12);
  EXPECT_EQ(x.tube->numbElems, 8);
  EXPECT_EQ(x.tube->numbSets, 32);
  EXPECT_EQ(x.Corners(0), (std::vector<long>{0, 1, 5, 4}));
  EXPECT_EQ(x.Corners(3), (std::vector<long>{3, 0, 4, 7}));  // wraps round the ring
  // Element 4 is the first quad of the second span, joining ring 4..7 to ring 8..11.
  EXPECT_EQ(x.Corners(4), (std::vector<long>{4, 5, 9, 8}));
  // Rings lie across the line: x stays at the point's x.
  for (long v = 0; v < 12; ++v) EXPECT_FLOAT_EQ(x.tube->verts[v].x, static_cast<float>(v / 4));
  // The fixture keeps a single tube pointer and frees only its final value, so the first result is
  // released before the second run.
  GEOM_Free(x.tube);

  ASSERT_EQ(x.Run(1, 1, 4, true), 0);
  // The pointed end keeps its 4 vertices, all placed on the last line point, while the middle ring
  // keeps radius 0.5.
  for (long v = 8; v < 12; ++v) EXPECT_TRUE(geomtest::Near(x.tube->verts[v], VERTEX{2, 0, 0})) << v;
  EXPECT_NEAR(Dist(x.tube->verts[4], VERTEX{1, 0, 0}), 0.5f, 1e-5f);
}

TEST(Extrude, RadiusRunsFromStartWidth) {
  Extruded x(Polyline({{0, 0, 0}, {0, 0, 3}}));
  ASSERT_EQ(x.Run(2, 4, 6), 0);
  for (long k = 0; k < 6; ++k) {
    EXPECT_NEAR(Dist(x.tube->verts[k], VERTEX{0, 0, 0}), 1.0f, 1e-5f);
    // Widths are diameters, so 2 gives radius 1 at the start. With two points the last ring is
    // expected at 1.5, halfway to the radius 2 that width 4 stands for.
    EXPECT_NEAR(Dist(x.tube->verts[6 + k], VERTEX{0, 0, 3}), 1.5f, 1e-5f);
    EXPECT_NEAR(x.tube->verts[6 + k].z, 3.0f, 1e-5f);
  }
}

TEST(Extrude, ShiftToSurfacePutsTheLineOnTheTube) {
  Extruded x(Polyline({{0, 0, 0}, {0, 2, 0}}));
  ASSERT_EQ(x.Run(2, 2, 8, false, false, true), 0);
  // Each ring is moved by one radius, so the line point is a ring vertex
  // (the one opposite the first) and the first is two radii away.
  EXPECT_TRUE(geomtest::Near(x.tube->verts[4], VERTEX{0, 0, 0}, 1e-5f));
  EXPECT_NEAR(Dist(x.tube->verts[0], VERTEX{0, 0, 0}), 2.0f, 1e-5f);
  // The second ring starts at vertex 8, so the vertex opposite its first is 8 + 4 = 12.
  EXPECT_TRUE(geomtest::Near(x.tube->verts[12], VERTEX{0, 2, 0}, 1e-5f));
}

TEST(Extrude, LineAlongReferenceDirectionStaysFinite) {
  Extruded x(Polyline({{0, 0, 0}, {1, 1, 1}}));
  ASSERT_EQ(x.Run(1, 1, 4), 0);
  for (long v = 0; v < x.tube->numbVerts; ++v) {
    // A cross product with a parallel vector has zero length, and normalising it would yield
    // values that are not finite.
    EXPECT_TRUE(std::isfinite(x.tube->verts[v].x) && std::isfinite(x.tube->verts[v].y) &&
                std::isfinite(x.tube->verts[v].z));
    EXPECT_NEAR(Dist(x.tube->verts[v], v < 4 ? VERTEX{0, 0, 0} : VERTEX{1, 1, 1}), 0.5f, 1e-5f);
  }
}

TEST(Extrude, CoincidentPointsAndNonLines) {
  Extruded same(Polyline({{1, 1, 1}, {1, 1, 1}}));
  ASSERT_EQ(same.Run(1, 1, 4), 0);
  // With no direction to be had from any segment, the call still reports 0 but leaves the tube
  // empty.
  EXPECT_EQ(same.tube->numbVerts, 0);
  EXPECT_EQ(same.tube->numbElems, 0);

  // A repeated middle point borrows the next segment's direction; no ring
  // is left at the origin.
  Extruded rep(Polyline({{5, 0, 0}, {5, 0, 0}, {5, 2, 0}}));
  ASSERT_EQ(rep.Run(1, 1, 4), 0);
  ASSERT_EQ(rep.tube->numbVerts, 12);
  // Width 1 allows x to differ from 5 by at most the radius 0.5; a ring left at the origin would
  // be far outside that.
  for (long v = 0; v < 12; ++v) EXPECT_NEAR(rep.tube->verts[v].x, 5.0f, 0.5f + 1e-5f);

  Extruded poly(GEOM_Alloc());
  geomtest::BuildCube(poly.line);
  EXPECT_EQ(GEOM_ExtrudePyramidal(nullptr, 1, 1, 4, false, false, &poly.tube, false, false), -1);
  EXPECT_EQ(GEOM_ExtrudePyramidal(poly.line, 1, 1, 4, false, false, nullptr, false, false), -1);
  // A missing line or output pointer gives -1, but a mesh holding only polygons is valid input
  // that yields no elements.
  ASSERT_EQ(poly.Run(1, 1, 4), 0);
  EXPECT_EQ(poly.tube->numbElems, 0);
}

TEST(Extrude, MakeTextureAndReverse) {
  Extruded x(Polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  x.line->AddMaterialName("wire");
  ASSERT_EQ(x.Run(1, 1, 4, false, true, false, true), 0);
  ASSERT_NE(x.tube->texture, nullptr);
  const GEOM_TEXTURE* t = x.tube->texture;
  // One texture vertex per line point, with v running evenly from 0 to 1, hence 0.5 in the middle.
  ASSERT_EQ(t->numbTVerts, 3);
  EXPECT_FLOAT_EQ(t->tverts[1].v, 0.5f);
  EXPECT_FLOAT_EQ(t->tverts[2].v, 1.0f);
  // Reversed quads, texture indices reversed with them.
  EXPECT_EQ(x.Corners(0), (std::vector<long>{4, 5, 1, 0}));
  // Range 4 belongs to the first quad of the second span. Both corners on a ring share that ring's
  // texture vertex, so the forward order 1, 1, 2, 2 becomes 2, 2, 1, 1.
  const TEXTURE_RANGE& r = t->tranges[4];
  EXPECT_EQ((std::vector<long>(t->tsets + r.start, t->tsets + r.start + 4)),
            (std::vector<long>{2, 2, 1, 1}));
  // The group name stays in slot 0 after the reversal, but element 0 is no longer a member.
  EXPECT_EQ(GEOM_FindGroupByName(x.tube, "reverseMe"), 0);
  EXPECT_FALSE(GEOM_GroupIncludesElem(x.tube, "reverseMe", 0));
  ASSERT_EQ(x.tube->NumMaterials(), 1);
  EXPECT_STREQ(x.tube->Material(0)->Name(), "wire");
}

TEST(Primitives, CubeOfSizeTwo) {
  VERTEX centre = {0, 0, 0};
  GEOM* g = GEOM_Cube(centre, 2);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->numbVerts, 8);
  ASSERT_EQ(g->numbElems, 6);
  EXPECT_EQ(g->NumMaterials(), 0);
  EXPECT_EQ(g->numbGroups, 32);
  EXPECT_TRUE(geomtest::Near(g->verts[0], VERTEX{-1, -1, 1}));
  EXPECT_TRUE(geomtest::Near(g->verts[6], VERTEX{1, 1, -1}));
  for (long i = 0; i < 6; ++i) {
    const ELEMENT* e = g->ElemAt(i);
    EXPECT_EQ(e->type, GEOM_ELEM_POLY);
    ASSERT_EQ(e->numbSets, 4);
    const VERTEX& a = g->verts[g->sets[e->start]];
    const VERTEX& b = g->verts[g->sets[e->start + 1]];
    const VERTEX& c = g->verts[g->sets[e->start + 2]];
    // Cross product of two edges from corner a; its direction follows the winding of the corners.
    const VERTEX n = {(b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y),
                      (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z),
                      (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)};
    VERTEX mid = {0, 0, 0};
    for (long k = 0; k < 4; ++k) {
      const VERTEX& v = g->verts[g->sets[e->start + k]];
      mid.x += v.x / 4;
      mid.y += v.y / 4;
      mid.z += v.z / 4;
    }
    // The cube is centred on the origin, so the face's midpoint also points outwards, and a
    // positive dot product means the normal agrees with it.
    EXPECT_GT(n.x * mid.x + n.y * mid.y + n.z * mid.z, 0.0f) << "face " << i << " faces inwards";
  }
  GEOM_Free(g);

  VERTEX off = {10, 0, 0};
  g = GEOM_Cube(off, 1);
  EXPECT_TRUE(geomtest::Near(g->verts[1], VERTEX{10.5f, -0.5f, 0.5f}));
  GEOM_Free(g);
}

TEST(Primitives, OriginCross) {
  GEOM* g = GEOM_MakeOriginGeom(1);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->numbElems, 3);
  ASSERT_EQ(g->NumMaterials(), 1);
  EXPECT_STREQ(g->Material(0)->Name(), "Preview");
  for (long i = 0; i < 3; ++i) {
    const ELEMENT* e = g->ElemAt(i);
    EXPECT_EQ(e->type, GEOM_ELEM_LINE);
    ASSERT_EQ(e->numbSets, 2);
    EXPECT_FLOAT_EQ(Dist(g->verts[g->sets[e->start]], g->verts[g->sets[e->start + 1]]), 2.0f);
  }
  EXPECT_TRUE(geomtest::Near(g->verts[3], VERTEX{0, 0, 1}));
  GEOM_Free(g);
}

TEST(Primitives, BestFitPlane) {
  VERTEX pts[5] = {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {1, 1, 2}, {3, -2, 2}};
  VECT4D plane = {0, 0, 0, 0};
  ASSERT_NE(GEOM_BestFitPlane(pts, 5, &plane), 0);
  // The normal may point either way along z, so only the size of c is checked.
  EXPECT_NEAR(std::fabs(plane.c), 1.0f, 1e-5f);
  EXPECT_NEAR(plane.a, 0.0f, 1e-5f);
  for (const VERTEX& p : pts) EXPECT_NEAR(plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d, 0.0f, 1e-5f);
  // The return value alone tells whether a plane was found, so the output pointer may be null;
  // zero points or a null array give 0.
  EXPECT_NE(GEOM_BestFitPlane(pts, 5, nullptr), 0);
  EXPECT_EQ(GEOM_BestFitPlane(pts, 0, &plane), 0);
  EXPECT_EQ(GEOM_BestFitPlane(nullptr, 3, &plane), 0);
}

}  // namespace
