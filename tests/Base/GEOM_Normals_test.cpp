/*
 * Checks polygon normals, the vertex normals averaged from them, backface flags, centroids and the
 * bump directions derived from texture coordinates. Data flows in that order: GEOM_CalcPolyNormals
 * fills one vector per element, and the vertex routines take that array as input, so it must be
 * computed first and have an entry for every element. Vertex normals come back in a block that the
 * test releases with MEM_Free. The later tests cover corners outside the mesh and very small or
 * large scales.
 */
#include "GEOM_Normals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GeomTestMeshes.h"
#include "MEM.h"

using namespace geomtest;

namespace {

// Triangle (0,0,0) (1,0,0) (0,1,0) facing +z, the same corners reversed, a
// line, a point set and a two-corner polygon.
void BuildMixed(GEOM* g) {
  const VERTEX v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  AddVerts(g, v, 3);
  AddElem(g, {0, 1, 2}, GEOM_ELEM_POLY);
  AddElem(g, {2, 1, 0}, GEOM_ELEM_POLY);
  AddElem(g, {0, 1, 2}, GEOM_ELEM_LINE);
  AddElem(g, {0, 1, 2}, GEOM_ELEM_POINTS);
  AddElem(g, {0, 1}, GEOM_ELEM_POLY);
}

std::vector<VERTEX> PolyNormals(GEOM* g) {
  // Sized by element count, not polygon count, because lines and point sets occupy entries as
  // well.
  std::vector<VERTEX> n(g->numbElems);
  EXPECT_EQ(0, GEOM_CalcPolyNormals(g, n.data()));
  return n;
}

}  // namespace

TEST(GEOMNormals, PolygonNormalsByElementKind) {
  Mesh m;
  BuildMixed(m.g);
  const std::vector<VERTEX> n = PolyNormals(m.g);
  EXPECT_TRUE(Near(n[0], VERTEX{0, 0, 1}));
  EXPECT_TRUE(Near(n[1], VERTEX{0, 0, -1}));
  // Lines and point sets with three corners get a normal by the same corner rule as polygons.
  EXPECT_TRUE(Near(n[2], VERTEX{0, 0, 1}));
  EXPECT_TRUE(Near(n[3], VERTEX{0, 0, 1}));
  // Two corners span no plane, so a fixed vector is stored instead. It is a constant and not a
  // computed value, hence the exact comparison.
  EXPECT_EQ(0.0000137f, n[4].x);
  EXPECT_EQ(0.000071f, n[4].y);
  EXPECT_EQ(1.0f, n[4].z);

  // The answer is 1 for the triangle facing +z. The flag routines tested further down mark the one
  // facing -z instead, so the two are not interchangeable.
  EXPECT_EQ(1, GEOM_IsElemBackFace(m.g, 0));
  EXPECT_EQ(0, GEOM_IsElemBackFace(m.g, 1));
  EXPECT_EQ(0, GEOM_IsElemBackFace(m.g, 4));
  EXPECT_EQ(0, GEOM_IsElemBackFace(nullptr, 0));
}

TEST(GEOMNormals, CubeAndFlatQuadNormals) {
  Mesh cube;
  BuildCube(cube.g);
  const VERTEX outward[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  std::vector<VERTEX> pn = PolyNormals(cube.g);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(Near(pn[i], outward[i])) << i;

  // Smooth vertex normals average every polygon at a vertex: the smoothing
  // bits of the elements play no part here (each face gets its own group).
  for (long i = 0; i < 6; ++i) cube->ElemAt(i)->smooth = 1ul << i;
  // Passing null for the block makes the routine allocate one, with one entry per vertex.
  VERTEX* vn = GEOM_MakeVertexNormals(cube.g, pn.data(), nullptr);
  ASSERT_NE(nullptr, vn);
  ASSERT_EQ(8, MEM_NumbBlocks(vn));
  // Three mutually perpendicular faces meet at every cube corner, so the average is (±1, ±1, ±1) /
  // sqrt(3), with signs pointing away from the centre.
  const float k = 1.0f / std::sqrt(3.0f);
  for (long v = 0; v < 8; ++v) {
    const VERTEX& p = cube->verts[v];
    const VERTEX want = {p.x > 0.5f ? k : -k, p.y > 0.5f ? k : -k, p.z > 0.5f ? k : -k};
    EXPECT_TRUE(Near(vn[v], want)) << v;
  }
  // A reused block is resized and handed back.
  VERTEX* again = GEOM_MakeVertexNormalsWithEdgelist(cube.g, pn.data(), vn, nullptr);
  ASSERT_NE(nullptr, again);
  EXPECT_TRUE(Near(again[6], VERTEX{k, k, k}));
  MEM_Free(again);

  Mesh quad;
  BuildTexturedQuad(quad.g);
  pn = PolyNormals(quad.g);
  EXPECT_TRUE(Near(pn[0], VERTEX{0, 0, 1}));
  vn = GEOM_MakeVertexNormals(quad.g, pn.data(), nullptr);
  for (long v = 0; v < 4; ++v) EXPECT_TRUE(Near(vn[v], VERTEX{0, 0, 1})) << v;
  MEM_Free(vn);
}

TEST(GEOMNormals, SharedEdgeAndUnusedVertex) {
  Mesh m;
  const VERTEX v[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {7, 7, 7}};
  AddVerts(m.g, v, 5);
  AddElem(m.g, {0, 1, 2}, GEOM_ELEM_POLY);  // +z
  AddElem(m.g, {0, 3, 1}, GEOM_ELEM_POLY);  // +y
  std::vector<VERTEX> pn = PolyNormals(m.g);
  VERTEX* vn = GEOM_MakeVertexNormals(m.g, pn.data(), nullptr);
  ASSERT_NE(nullptr, vn);
  const float k = 1.0f / std::sqrt(2.0f);
  // Vertices 0 and 1 lie on the shared edge and get the average of +z and +y, (0, 1, 1) / sqrt(2).
  // Vertices 2 and 3 belong to one triangle each and take its normal.
  EXPECT_TRUE(Near(vn[0], VERTEX{0, k, k}));
  EXPECT_TRUE(Near(vn[1], VERTEX{0, k, k}));
  EXPECT_TRUE(Near(vn[2], VERTEX{0, 0, 1}));
  EXPECT_TRUE(Near(vn[3], VERTEX{0, 1, 0}));
  // Vertex 4 belongs to no element. It gets +z, so the result has no zero-length normal.
  EXPECT_TRUE(Near(vn[4], VERTEX{0, 0, 1}));
  MEM_Free(vn);
}

TEST(GEOMNormals, LineVertexNormalsLieInItsPlane) {
  Mesh m;
  const VERTEX v[3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  AddVerts(m.g, v, 3);
  AddElem(m.g, {0, 1, 2}, GEOM_ELEM_LINE);
  // The polygon normal is supplied by hand; it defines the plane in which the normals of the line
  // must lie.
  VERTEX p = {0, 0, 1};
  VERTEX* vn = GEOM_MakeVertexNormals(m.g, &p, nullptr);
  ASSERT_NE(nullptr, vn);
  // Segment normals: P × normalise(V0 - V1) = (0,-1,0); P × normalise(V1 - V2) = (1,0,0).
  const float k = 1.0f / std::sqrt(2.0f);
  EXPECT_TRUE(Near(vn[0], VERTEX{0, -1, 0}));
  // The middle vertex averages both segment normals, while each end takes that of its only
  // segment.
  EXPECT_TRUE(Near(vn[1], VERTEX{k, -k, 0}));
  EXPECT_TRUE(Near(vn[2], VERTEX{1, 0, 0}));
  MEM_Free(vn);
}

TEST(GEOMNormals, BackfacingFromViewAndEye) {
  Mesh m;
  BuildMixed(m.g);
  std::vector<VERTEX> n = PolyNormals(m.g);
  float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // Set beforehand to show that the routine clears the flag on a line and does not merely skip it.
  m->ElemAt(2)->flags |= GEOM_ELEM_BACKFACING;
  ASSERT_EQ(0, GEOM_SetBackfacingFromView(m.g, n.data(), identity));
  EXPECT_EQ(0ul, m->ElemAt(0)->flags & GEOM_ELEM_BACKFACING);
  // With the identity matrix the view runs along z, so the triangle whose normal is -z is the one
  // marked.
  EXPECT_EQ(GEOM_ELEM_BACKFACING, m->ElemAt(1)->flags & GEOM_ELEM_BACKFACING);
  EXPECT_EQ(0ul, m->ElemAt(2)->flags & GEOM_ELEM_BACKFACING);
  EXPECT_EQ(0ul, m->ElemAt(4)->flags & GEOM_ELEM_BACKFACING);
  // The two failures have different codes: -1 for a missing mesh, -2 for missing normals.
  EXPECT_EQ(-1, GEOM_SetBackfacingFromView(nullptr, n.data(), identity));
  EXPECT_EQ(-2, GEOM_SetBackfacingFromView(m.g, nullptr, identity));

  // The value 9 marks entries the routine does not write. Unlike the view variant, this call
  // computes the polygon normals itself and stores them in the array.
  std::vector<VERTEX> written(m->numbElems, VERTEX{9, 9, 9});
  ASSERT_EQ(0, GEOM_SetBackfacing(m.g, written.data()));
  EXPECT_EQ(0ul, m->ElemAt(0)->flags & GEOM_ELEM_BACKFACING);
  EXPECT_EQ(GEOM_ELEM_BACKFACING, m->ElemAt(1)->flags & GEOM_ELEM_BACKFACING);
  EXPECT_TRUE(Near(written[1], VERTEX{0, 0, -1}));
  EXPECT_TRUE(Near(written[2], VERTEX{9, 9, 9}));  // lines keep their entry
  EXPECT_EQ(0ul, m->ElemAt(2)->flags & GEOM_ELEM_BACKFACING);
}

TEST(GEOMNormals, CentroidsOfPositionsAndTextureCoordinates) {
  Mesh m;
  BuildTexturedQuad(m.g);
  AddElem(m.g, {0, 1, 2}, GEOM_ELEM_POLY);  // no texture range entries
  std::vector<VERTEX> c(2);
  std::vector<T_VERTEX> t(2, T_VERTEX{9, 9});
  GEOM_CalcPolyCentroids(m.g, c.data(), t.data());
  EXPECT_TRUE(Near(c[0], VERTEX{0.5f, 0.5f, 0}));
  // The plain mean of the corners: x = (0 + 1 + 1) / 3 and y = (0 + 0 + 1) / 3.
  EXPECT_TRUE(Near(c[1], VERTEX{2.0f / 3, 1.0f / 3, 0}));
  EXPECT_FLOAT_EQ(0.5f, t[0].u);
  EXPECT_FLOAT_EQ(0.5f, t[0].v);
  // The entry was preset to 9, so a zero proves that an element without texture indices is written
  // and not left over.
  EXPECT_FLOAT_EQ(0.0f, t[1].u);
  EXPECT_FLOAT_EQ(0.0f, t[1].v);
}

TEST(GEOMNormals, BumpSpacesFollowTextureDirections) {
  Mesh none;
  BuildCube(none.g);
  // A mesh without a texture has no directions to derive, and null is returned.
  EXPECT_EQ(nullptr, GEOM_MakePolyBumpSpaces(none.g));

  Mesh m;
  BuildTexturedQuad(m.g);
  long tri[3] = {0, 1, 3};
  // The same list serves as corners and texture indices, because texture vertex i of the quad
  // belongs to position i.
  GEOM_AddElemAsSets(m.g, tri, 3, tri, 3, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  AddElem(m.g, {0, 1, 2}, GEOM_ELEM_POLY);  // no texture: zero vectors
  VERTEX extra = {5, 5, 5};
  AddVerts(m.g, &extra, 1);  // used by nothing
  BUMP_SPACE* spaces = GEOM_MakePolyBumpSpaces(m.g);
  ASSERT_NE(nullptr, spaces);
  ASSERT_EQ(3, MEM_NumbBlocks(spaces));
  for (int i = 0; i < 2; ++i) {
    // Texture u grows along x and v along y on this quad, so the two directions are the unit axes.
    EXPECT_TRUE(Near(spaces[i].u, VERTEX{1, 0, 0})) << i;
    EXPECT_TRUE(Near(spaces[i].v, VERTEX{0, 1, 0})) << i;
  }
  EXPECT_TRUE(Near(spaces[2].u, VERTEX{0, 0, 0}));

  std::vector<VERTEX> pn = PolyNormals(m.g);
  std::vector<BUMP_SPACE> perVertex(m->numbVerts);
  VERTEX* vn = nullptr;
  ASSERT_EQ(1, GEOM_MakeVertexNormalsAndBumpSpaces(m.g, pn.data(), &vn, spaces, perVertex.data()));
  ASSERT_NE(nullptr, vn);
  for (long v = 0; v < 4; ++v) {
    EXPECT_TRUE(Near(vn[v], VERTEX{0, 0, 1})) << v;
    // The third element touches vertices 0 to 2 with zero vectors; the averaged directions still
    // come out at unit length.
    EXPECT_TRUE(Near(perVertex[v].u, VERTEX{1, 0, 0})) << v;
    EXPECT_TRUE(Near(perVertex[v].v, VERTEX{0, 1, 0})) << v;
  }
  // A vertex without elements gets a complete default frame: normal +z, u along x, v along y.
  EXPECT_TRUE(Near(vn[4], VERTEX{0, 0, 1}));
  EXPECT_TRUE(Near(perVertex[4].u, VERTEX{1, 0, 0}));
  EXPECT_TRUE(Near(perVertex[4].v, VERTEX{0, 1, 0}));
  MEM_Free(vn);

  // The per-vertex output is optional, but the normals are still made. This call allocates a new
  // block, which is why the previous one was freed first.
  ASSERT_EQ(1, GEOM_MakeVertexNormalsAndBumpSpaces(m.g, pn.data(), &vn, spaces, nullptr));
  EXPECT_TRUE(Near(vn[0], VERTEX{0, 0, 1}));
  MEM_Free(vn);
  EXPECT_EQ(0, GEOM_MakeVertexNormalsAndBumpSpaces(nullptr, pn.data(), &vn, spaces, nullptr));
  // On failure the output pointer is reset to null, so the freed block from before can't be freed
  // again by mistake.
  EXPECT_EQ(nullptr, vn);
  MEM_Free(spaces);
}

// A corner that names a vertex the mesh doesn't have (a damaged file, a
// caller's mistake) must be passed over by every normal routine, never read.
TEST(GEOMNormals, ElementsWithCornersOutsideTheMeshAreSkipped) {
  Mesh m;
  BuildCube(m.g);
  AddElem(m.g, {0, 1, 99}, GEOM_ELEM_POLY);
  AddElem(m.g, {-5, 1, 2}, GEOM_ELEM_LINE);
  // Index of the first of the two bad elements; the line follows it.
  const long bad = m->numbElems - 2;

  std::vector<VERTEX> poly = PolyNormals(m.g);
  // Squared because face 0 points along -z and only the length matters here.
  EXPECT_EQ(1.0f, poly[0].z * poly[0].z) << "good faces still get their normals";

  std::vector<VERTEX> centroids(m->numbElems);
  GEOM_CalcPolyCentroids(m.g, centroids.data(), nullptr);
  // A skipped element has a zero centroid, not the mean of its remaining corners.
  EXPECT_EQ(0.0f, centroids[bad].x);

  EXPECT_EQ(0, GEOM_IsElemBackFace(m.g, bad));
  EXPECT_EQ(0, GEOM_SetBackfacing(m.g, poly.data()));

  VERTEX* vn = GEOM_MakeVertexNormals(m.g, poly.data(), nullptr);
  ASSERT_NE(nullptr, vn);
  const float s = 1.0f / std::sqrt(3.0f);
  // Both bad elements also name valid vertices, among them 0, 1 and 2. Vertex 0 must still have
  // the plain cube corner normal.
  EXPECT_NEAR(-s, vn[0].x, 1e-5f) << "the bad elements add nothing to vertex 0";
  MEM_Free(vn);

  VERTEX* out = nullptr;
  std::vector<BUMP_SPACE> vs(m->numbVerts);
  // Null polygon bump spaces are accepted even when the per-vertex output is requested.
  EXPECT_EQ(1, GEOM_MakeVertexNormalsAndBumpSpaces(m.g, poly.data(), &out, nullptr, vs.data()));
  MEM_Free(out);
}

// Two cubes of their own in one mesh, scaled far down, not at all and far
// up: the squared length of Newell's single-precision sums sinks below or
// leaves single precision long before the positions do. Every polygon
// normal (both routines that make them) and every vertex normal is of unit
// length and points out of its own cube.
TEST(GEOMNormals, TwoCubesAtEveryScalePointOut) {
  for (const double scale : kCubeScales) {
    SCOPED_TRACE(scale);
    Mesh m;
    BuildTwoCubes(m.g, scale);
    std::vector<VERTEX> pn = PolyNormals(m.g);
    // Preset to 9 so that a face the second routine leaves out would fail the comparison.
    std::vector<VERTEX> written(m->numbElems, VERTEX{9, 9, 9});
    ASSERT_EQ(0, GEOM_SetBackfacing(m.g, written.data()));
    for (long i = 0; i < m->numbElems; ++i) {
      // The expected direction comes from the helper for this face and scale, so both routines are
      // compared with the same reference and not with each other.
      const VERTEX want = TwoCubesFaceOutward(m.g, i, scale);
      EXPECT_TRUE(Near(pn[i], want, 1e-4f)) << "face " << i << ": " << pn[i].x << " " << pn[i].y << " " << pn[i].z;
      EXPECT_TRUE(Near(written[i], want, 1e-4f))
          << "face " << i << ": " << written[i].x << " " << written[i].y << " " << written[i].z;
    }
    // The polygon normals must already be of unit length here, since an underflowed or infinite
    // entry would spoil the average at its corners.
    VERTEX* vn = GEOM_MakeVertexNormals(m.g, pn.data(), nullptr);
    ASSERT_NE(nullptr, vn);
    for (long v = 0; v < m->numbVerts; ++v) {
      const VERTEX want = TwoCubesVertexOutward(m.g, v, scale);
      EXPECT_TRUE(Near(vn[v], want, 1e-4f)) << "vertex " << v << ": " << vn[v].x << " " << vn[v].y << " " << vn[v].z;
    }
    MEM_Free(vn);
  }
}
