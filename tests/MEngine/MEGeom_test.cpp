/*
 * Exercises MEGeom on two small meshes built in memory, a cube and a pair of quads with a split
 * side. The usual path is to build a GEOM, hand it to an MEGeom that takes its own copy, free the
 * original at once and then read the copy's counts, normals, edges and flags. Attaching a mesh
 * generates normals, the edge list and crease vertices, so the expected counts include those.
 * Tests that lend a mesh or outside arrays must keep them alive until the MEGeom is gone and free
 * them themselves.
 */
#include "MEGeom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../Base/GeomTestMeshes.h"
#include "GEOM_Weld.h"
#include "MEM.h"
#include "MEScene.h"

using geomtest::Near;

namespace {

// Returns a new mesh that the caller must release with GEOM_Free, since an MEGeom built from it
// holds a separate copy.
GEOM* NewCube() {
  GEOM* g = GEOM_Alloc();
  geomtest::BuildCube(g);
  return g;
}

// Two unit quads side by side whose shared side has its own copies of the
// vertices (1,0,0) and (1,1,0).
GEOM* NewSplitQuads() {
  // Entries 1 and 4 hold the same position, as do 2 and 7. The quads touch in space but share no
  // vertex index, so no edge joins them until a weld.
  static const VERTEX kVerts[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                   {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
  GEOM* g = GEOM_Alloc();
  geomtest::AddVerts(g, kVerts, 8);
  long a[4] = {0, 1, 2, 3};
  long b[4] = {4, 5, 6, 7};
  GEOM_AddElemAsSets(g, a, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(g, b, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  return g;
}

// Counts the edges that have a face on both sides by leaving out the open ones. It needs the edge
// list that attaching a mesh builds.
long SharedEdges(MEGeom& m) {
  long n = 0;
  for (long i = 0; i < m.mEdgeList.NumEdges(); ++i) n += m.mEdgeList.Edge(i)->IsOpenEdge() ? 0 : 1;
  return n;
}

TEST(MEGeomTest, NewGeometryState) {
  MEGeom m;
  EXPECT_EQ(m.mFlags, 0x82u);
  EXPECT_FLOAT_EQ(m.mCreaseAngle, 80.0f);
  EXPECT_EQ(m.mGeom, nullptr);
  EXPECT_NE(m.mSubdiv, nullptr);
  EXPECT_EQ(m.NumVerts(true), 0);
  EXPECT_EQ(m.NumPolys(), 0);
  EXPECT_EQ(m.Verts(), nullptr);
  EXPECT_EQ(m.Vertex(0), nullptr);
  float v[9];
  // Filled with 7 so that the zeros below prove GetBounds writes all nine outputs even when it
  // returns false for an empty geometry.
  for (float& f : v) f = 7.0f;
  EXPECT_FALSE(m.GetBounds(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]));
  for (float f : v) EXPECT_EQ(f, 0.0f);
}

TEST(MEGeomTest, OwnedCopyHasNormalsAndEdges) {
  GEOM* cube = NewCube();
  MEGeom m(cube);
  ASSERT_NE(m.mGeom, nullptr);
  EXPECT_NE(m.mGeom, cube);
  EXPECT_FALSE(m.mBorrowedGeom);
  EXPECT_EQ(m.NumVerts(false), 8);
  EXPECT_EQ(m.NumPolys(), 6);
  // A closed cube: 12 edges, each shared by two consistently wound faces.
  EXPECT_EQ(m.mEdgeList.NumEdges(), 12);
  EXPECT_EQ(SharedEdges(m), 12);
  // Two faces wound the same way run along their common edge in opposite directions, so every edge
  // of a closed cube carries this flag.
  for (long i = 0; i < 12; ++i) EXPECT_TRUE(m.mEdgeList.Edge(i)->mFlags & MEEdge::kReversed);
  ASSERT_NE(m.VertNormals(), nullptr);
  // Creasing is on at 80 degrees: every cube edge creases, each corner keeps
  // its mesh vertex for its highest-numbered face and gets two crease
  // vertices for the others.
  ASSERT_EQ(m.NumVerts(true), 24);
  // Corner 0 carries the normal of one face alone. With smoothing across the corner it would be a
  // diagonal average of three faces instead.
  EXPECT_TRUE(Near(*m.VertNormal(0), {-1, 0, 0}, 1e-3f));
  EXPECT_TRUE(Near(*m.VertNormal(6), {1, 0, 0}, 1e-3f));
  // Index 8 is the first crease vertex, after mesh vertices 0 to 7. Valid indices end at 23,
  // because 8 + 8 * 2 = 24, so 24 and -1 must give null.
  EXPECT_NE(m.VertNormal(8), nullptr);
  EXPECT_EQ(m.VertNormal(24), nullptr);
  EXPECT_EQ(m.VertNormal(-1), nullptr);
  EXPECT_TRUE(Near(*m.PolyNormal(1), {0, 0, 1}));
  GEOM_Free(cube);
}

TEST(MEGeomTest, AttachBorrowedAndDetach) {
  GEOM* cube = NewCube();
  {
    // The inner scope destroys m before the cube is looked at again; a borrowing geometry that
    // freed its mesh would show up there.
    MEGeom m;
    EXPECT_EQ(m.SetGeom(cube, false), 0);
    EXPECT_TRUE(m.mBorrowedGeom);
    // Kept so that an unchanged pointer after the second SetGeom shows the normals were not
    // rebuilt.
    VERTEX* normals = m.mVertNormals;
    // Same mesh again: nothing changes.
    EXPECT_EQ(m.SetGeom(cube, false), 0);
    EXPECT_EQ(m.mVertNormals, normals);
    EXPECT_EQ(m.mEdgeList.NumEdges(), 12);
  }
  // The borrowed mesh survives the geometry.
  EXPECT_EQ(cube->numbElems, 6);

  MEGeom owner;
  ASSERT_EQ(owner.SetGeom(cube, true), 0);
  GEOM* first = owner.mGeom;
  // Copying the geometry's own mesh makes a fresh copy from it.
  ASSERT_EQ(owner.SetGeom(owner.mGeom, true), 0);
  EXPECT_NE(owner.mGeom, nullptr);
  EXPECT_EQ(owner.NumPolys(), 6);
  (void)first;
  // Passing null reports -1 but still detaches: the old mesh is gone afterwards and the counts
  // read zero.
  EXPECT_EQ(owner.SetGeom(nullptr, false), -1);
  EXPECT_EQ(owner.mGeom, nullptr);
  EXPECT_EQ(owner.NumPolys(), 0);
  GEOM_Free(cube);
}

TEST(MEGeomTest, CloneBorrowsOrCopies) {
  GEOM* cube = NewCube();
  MEGeom* source = new MEGeom(cube);
  GEOM_Free(cube);
  // Set by hand to see which state a clone takes over. The sorted-data flag must be dropped,
  // because it describes data the clone lacks, while the edit mark and the crease angle carry
  // across.
  source->mFlags |= MEGeom::kSortedDataValid | MEGeom::kCreaseDataValid | MEGeom::kChangedByEdit;
  source->mCreaseAngle = 33.0f;
  MEGeom* borrowed = source->Clone(false);
  EXPECT_EQ(borrowed->mGeom, source->mGeom);
  EXPECT_TRUE(borrowed->mBorrowedGeom);
  EXPECT_FLOAT_EQ(borrowed->mCreaseAngle, 33.0f);
  EXPECT_EQ(borrowed->mFlags & MEGeom::kSortedDataValid, 0u);
  // Attaching the mesh generated the clone's own crease data.
  EXPECT_NE(borrowed->mCreaseSets, source->mCreaseSets);
  EXPECT_TRUE(borrowed->mFlags & MEGeom::kChangedByEdit);
  // The borrowing clone has to go before its source, whose mesh it points at. The source must
  // still have its 6 polygons afterwards.
  delete borrowed;
  EXPECT_EQ(source->NumPolys(), 6);
  MEGeom* copied = source->Clone(true);
  EXPECT_NE(copied->mGeom, source->mGeom);
  EXPECT_EQ(copied->NumPolys(), 6);
  // Here the source goes first, and the copying clone must still read its own mesh.
  delete source;
  EXPECT_EQ(copied->NumVerts(false), 8);
  delete copied;
}

TEST(MEGeomTest, EditsMarkTheCurrentScene) {
  struct Case {
    const char* name;
    void (*edit)(MEGeom&);
  };
  const Case cases[] = {
      {"Scale", [](MEGeom& m) { m.Scale(2.0f); }},
      {"Center", [](MEGeom& m) { m.Center(); }},
      {"Weld", [](MEGeom& m) { m.Weld(0.001f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GEOM* cube = NewCube();
    MEGeom m(cube);
    GEOM_Free(cube);
    // Constructing a scene makes it the current one, which is how the edit finds it without being
    // given a pointer. Its flags are zeroed so that only the edit can have set them.
    MEScene scene;
    scene.fFlags = 0;
    c.edit(m);
    EXPECT_TRUE(scene.fFlags & MEScene::kChanged);
    EXPECT_TRUE(scene.fFlags & MEScene::kNeedsShadowRedraw);
    EXPECT_TRUE(m.mFlags & MEGeom::kChangedByEdit);
  }
  // Each scene ended with its loop pass, and its destruction must leave no current scene behind.
  EXPECT_EQ(MEScene::CurrentScene(), nullptr);
}

TEST(MEGeomTest, ScaleAndCenterMoveVertices) {
  GEOM* cube = NewCube();
  MEGeom m(cube);
  GEOM_Free(cube);
  m.Scale(2.0f);
  EXPECT_TRUE(Near(*m.Vertex(6), {2, 2, 2}));
  // After scaling, the cube spans 0 to 2 with its middle at (1, 1, 1). Centring subtracts that, so
  // corner 6 goes from 2 to 1 and corner 0 from 0 to -1 on each axis.
  m.Center();
  EXPECT_TRUE(Near(*m.Vertex(6), {1, 1, 1}));
  EXPECT_TRUE(Near(*m.Vertex(0), {-1, -1, -1}));
}

TEST(MEGeomTest, WeldJoinsSplitSideAndKeepsTolerance) {
  // The weld tolerance is global. It is set to a known value here because Weld(0.01f) must put the
  // earlier value back when it is done.
  GEOM_SetWeldTolerance(1e-5f);
  GEOM* quads = NewSplitQuads();
  MEGeom m(quads);
  GEOM_Free(quads);
  EXPECT_EQ(SharedEdges(m), 0);
  // Both flags describe the mesh before the weld, so the weld has to clear them.
  m.mFlags |= MEGeom::kSortedDataValid | MEGeom::kHasTranslucent;
  m.Weld(0.01f);
  EXPECT_FLOAT_EQ(GEOM_WeldTolerance(), 1e-5f);
  EXPECT_EQ(SharedEdges(m), 1);
  EXPECT_EQ(m.mFlags & (MEGeom::kSortedDataValid | MEGeom::kHasTranslucent), 0u);
  // Both quads now use one vertex at each end of the shared side.
  EXPECT_TRUE(m.PolyIncludesVertex(0, m.mGeom->sets[m.mGeom->ElemAt(1)->start + 0]) ||
              m.PolyIncludesVertex(0, m.mGeom->sets[m.mGeom->ElemAt(1)->start + 3]));
}

TEST(MEGeomTest, ExternalNormalsAreLeftAlone) {
  GEOM* cube = NewCube();
  VERTEX* vn = static_cast<VERTEX*>(MEM_Calloc(8, sizeof(VERTEX), 0));
  VERTEX* pn = static_cast<VERTEX*>(MEM_Calloc(6, sizeof(VERTEX), 0));
  // Neither value is a unit normal, so any recomputation would visibly overwrite it.
  vn[0] = {9, 9, 9};
  pn[0] = {8, 8, 8};
  {
    MEGeom m(cube);
    m.SetUseExternalNormals(true);
    EXPECT_EQ(m.mVertNormals, nullptr);
    EXPECT_EQ(m.mPolyNormals, nullptr);
    m.mVertNormals = vn;
    m.mPolyNormals = pn;
    // Reports success while leaving the outside arrays untouched.
    EXPECT_TRUE(m.ComputeAllNormals());
    EXPECT_EQ(m.SetSizeFor(8, 6, 24, 0), 0);
    m.Empty();
    EXPECT_EQ(m.mVertNormals, vn);
    EXPECT_EQ(MEM_NumbBlocks(vn), 8);
    EXPECT_EQ(MEM_NumbBlocks(pn), 6);
    EXPECT_TRUE(Near(vn[0], {9, 9, 9}));
    EXPECT_TRUE(Near(pn[0], {8, 8, 8}));
  }
  // The arrays still belong to the test. Had m's destructor released them, these calls would free
  // them twice.
  MEM_Free(vn);
  MEM_Free(pn);
  GEOM_Free(cube);
}

TEST(MEGeomTest, TemporaryVertexArraysNest) {
  GEOM* cube = NewCube();
  MEGeom m(cube);
  GEOM_Free(cube);
  VERTEX* own = m.Verts();
  VERTEX a[8] = {};
  VERTEX b[8] = {};
  m.SetTemporaryVertArray(a);
  EXPECT_EQ(m.Verts(), a);
  // A second array is set while the first is still in place. The saved pointer must stay on the
  // mesh's own vertices rather than move to a, so that one restore goes all the way back.
  m.SetTemporaryVertArray(b);
  EXPECT_EQ(m.Verts(), b);
  EXPECT_EQ(m.mSavedVerts, own);
  m.RestoreOrigVertArray();
  EXPECT_EQ(m.Verts(), own);
  m.RestoreOrigVertArray();
  EXPECT_EQ(m.Verts(), own);
}

// A draw whose set-up failed before installing an array still restores; the
// hold its caller has on the mesh's mutex stays (the recursive mutex refuses
// an unlock by a thread that no longer holds it).
TEST(MEGeomTest, ARestoreWithoutItsSetLeavesTheMutexHeld) {
  GEOM* cube = NewCube();
  MEGeom m(cube);
  GEOM_Free(cube);
  VERTEX* own = m.Verts();
  // The caller's own hold. If the restore below released it, the Unlock that follows would fail
  // instead of returning 0.
  m.mGeom->mutex.Lock();
  m.RestoreOrigVertArray();
  EXPECT_EQ(m.Verts(), own);
  EXPECT_EQ(m.mGeom->mutex.Unlock(), 0) << "the restore gave up the caller's hold";
  // Set and restore still pair.
  VERTEX a[8] = {};
  m.SetTemporaryVertArray(a);
  m.RestoreOrigVertArray();
  m.RestoreOrigVertArray();
  EXPECT_EQ(m.Verts(), own);
}

TEST(MEGeomTest, TransformWritesTransformedVerticesOnly) {
  GEOM* cube = NewCube();
  MEGeom m(cube);
  GEOM_Free(cube);
  // The translation sits in the last row, so points are treated as row vectors: (1, 1, 1) becomes
  // (11, 21, 31).
  float t[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 20, 30, 1}};
  m.Transform(t);
  ASSERT_NE(m.TransformedVerts(), nullptr);
  // Mesh and crease vertices alike.
  ASSERT_EQ(m.NumVerts(true), 24);
  EXPECT_EQ(MEM_NumbBlocks(m.TransformedVerts()), 24);
  EXPECT_TRUE(Near(m.TransformedVerts()[6], {11, 21, 31}));
  const int crease = 8;
  const VERTEX* origin = m.Vertex(m.OrigVertIndex(crease));
  EXPECT_TRUE(Near(m.TransformedVerts()[crease], {origin->x + 10, origin->y + 20, origin->z + 30}));
  EXPECT_TRUE(Near(*m.Vertex(6), {1, 1, 1}));
}

TEST(MEGeomTest, CreaseVerticesFollowMeshVertices) {
  GEOM* cube = NewCube();
  MEGeom m(cube);
  GEOM_Free(cube);
  // Removes the 16 crease vertices made on attaching, so that the hand-made table below is the
  // only one in place.
  m.ClearEdgeSmoothing();
  m.mCreaseVertOrigins = static_cast<long*>(MEM_Alloc(2, sizeof(long), 0));
  m.mCreaseVertOrigins[0] = 5;
  m.mCreaseVertOrigins[1] = 2;
  m.SetNumbCreaseVerts(2);
  // 8 mesh vertices plus 2 crease vertices. Index 8 looks up entry 0 and gives 5, index 9 gives 2,
  // and index 10 lies past the end and falls back to 0.
  EXPECT_EQ(m.NumVerts(true), 10);
  EXPECT_EQ(m.OrigVertIndex(3), 3);
  EXPECT_EQ(m.OrigVertIndex(8), 5);
  EXPECT_EQ(m.OrigVertIndex(9), 2);
  EXPECT_EQ(m.OrigVertIndex(10), 0);
  m.ClearEdgeSmoothing();
  EXPECT_EQ(m.mCreaseVertOrigins, nullptr);
  EXPECT_EQ(m.NumVerts(true), 8);
}

TEST(MEGeomTest, ReferencePoints) {
  MEGeom m;
  float xyz[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  m.FillRefPointsFromFloatBuffer(xyz, 4);
  ASSERT_EQ(m.mRefPoints.fCount, 4);
  EXPECT_TRUE(Near(m.mRefPoints[3], {10, 11, 12}));
  // With no source, only the count changes: the points already stored stay, so point 1 still reads
  // (4, 5, 6).
  m.FillRefPoints(nullptr, 2);
  EXPECT_EQ(m.mRefPoints.fCount, 2);
  EXPECT_TRUE(Near(m.mRefPoints[1], {4, 5, 6}));
}

TEST(MEGeomTest, MaterialPointers) {
  GEOM* a = NewCube();
  GEOM_AddMaterialName(a, "skin");
  GEOM_AddMaterialName(a, "hair");
  MEGeom from(a);
  GEOM_Free(a);
  GEOM* b = NewCube();
  GEOM_AddMaterialName(b, "skin");
  MEGeom to(b);
  GEOM_Free(b);
  int tag1 = 0, tag2 = 0;
  from.SetMaterialPointer(0, &tag1);
  from.SetMaterialPointer(1, &tag2);
  from.SetMaterialPointer(2, &tag2);  // past the list: ignored
  EXPECT_STREQ(from.MaterialName(1), "hair");
  EXPECT_EQ(from.MaterialName(2), nullptr);
  // The target lists only "skin", so it receives the first tag. "hair" has no counterpart there
  // and must not be added, which keeps the count at 1.
  MEGeom::CopyMaterialPointersSynced(&from, &to);
  EXPECT_EQ(static_cast<void*>(to.MaterialPointer(0)), &tag1);
  EXPECT_EQ(to.NumGeomMaterials(), 1);
  MEGeom::CopyMaterialPointersSynced(nullptr, &to);
}

TEST(MEGeomTest, GetExtension) {
  struct Case {
    const char* path;
    const char* ext;
  } const cases[] = {{"a/b.c/mesh.tar.obj", "obj"}, {"mesh", ""}, {"mesh.", ""}};
  for (const Case& c : cases) {
    char path[64];
    // Starts non-empty so that the cases without an extension prove the output is really cleared.
    // Only text after the last dot counts, so "mesh.tar.obj" gives "obj".
    char out[64] = "junk";
    std::strcpy(path, c.path);
    MEGetExtension(path, out);
    EXPECT_STREQ(out, c.ext) << c.path;
  }
  MEGetExtension(nullptr, nullptr);
}

}  // namespace
