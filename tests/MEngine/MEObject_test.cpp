#include "MEObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "../Base/GeomTestMeshes.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "MEGeom.h"
#include "MESceneTestSupport.h"

namespace {

using metest::CountingObjectDelegate;
using metest::CountingSceneDelegate;
using metest::kCube;

TEST(MEObjectTest, NewObject) {
  MEObject o;
  EXPECT_EQ(o.fFlags, 0x402u);
  EXPECT_EQ(o.fFlags, MEObject::kVisible | MEObject::kSubdivPending);
  EXPECT_EQ(o.fLevelGeoms.fCount, 1);
  EXPECT_EQ(o.fLevelGeoms.fItems[0], nullptr);
  EXPECT_EQ(o.CurSubDivLevel(), 0);
  EXPECT_EQ(o.NumbDrawGeoms(), 2);
  EXPECT_FALSE(o.fLocalBounds.IsSet());
  EXPECT_FLOAT_EQ(o.fTransform[0][0], 1.0f);
  EXPECT_FLOAT_EQ(o.fTransform[3][0], 0.0f);
  // Smooth lined, following the scene.
  EXPECT_EQ(o.fDisplayMaterial.fFlags & MEMaterial::kModeBits, 0xDu);
  EXPECT_TRUE(o.fDisplayMaterial.fFlags & MEMaterial::kFollowsScene);
  // The lined bit and colours come from a current scene only.
  EXPECT_FALSE(o.fDisplayMaterial.fFlags & MEMaterial::kLined);
  EXPECT_TRUE(o.Visible());
  MEScene s;
  MEObject inScene;
  EXPECT_TRUE(inScene.fDisplayMaterial.fFlags & MEMaterial::kLined);
  EXPECT_FLOAT_EQ(inScene.fDisplayMaterial.fDisplayColor.r, 0.8f);
}

TEST(MEObjectTest, OwnsOrBorrowsItsGeometry) {
  MEGeom borrowed;
  ASSERT_EQ(borrowed.ReadWavefront(kCube.c_str(), nullptr), 0);
  {
    MEObject o;
    EXPECT_EQ(o.SetGeom(&borrowed, false), 0);
    EXPECT_TRUE(o.fBaseGeomBorrowed);
    EXPECT_EQ(o.Geom(), &borrowed);
    EXPECT_EQ(o.SetGeom(&borrowed, true), 0);  // already the base: nothing
    EXPECT_EQ(o.Geom(), &borrowed);
  }
  // The borrowed geometry outlived the object; a clone is owned.
  EXPECT_EQ(borrowed.NumPolys(), 6);
  MEObject o;
  ASSERT_EQ(o.SetGeom(&borrowed, true), 0);
  EXPECT_NE(o.Geom(), &borrowed);
  EXPECT_FALSE(o.fBaseGeomBorrowed);
  EXPECT_EQ(o.Geom()->NumPolys(), 6);
  // Replacing an owned base deletes it.
  EXPECT_EQ(o.SetGeom(nullptr, true), 0);
  EXPECT_EQ(o.Geom(), nullptr);
  EXPECT_TRUE(o.fBaseGeomBorrowed);
}

TEST(MEObjectTest, ChangesReachTheCurrentScene) {
  MEScene s;
  MEObject o;
  o.fDrawCaches[2].valid = true;
  s.fFlags = 0;
  o.SetCurSubDivLevel(0);  // unchanged level: no mark
  EXPECT_EQ(s.fFlags, 0u);
  EXPECT_FALSE(o.fFlags & MEObject::kChanged);
  o.SetCurSubDivLevel(2);
  EXPECT_EQ(o.CurSubDivLevel(), 2);
  EXPECT_EQ(o.fFlags & 0x5u, 0x5u);
  EXPECT_EQ(s.fFlags, 0x1001u);
  EXPECT_FALSE(o.fDrawCaches[2].valid);
  o.SetChanged(false);
  EXPECT_FALSE(o.fFlags & MEObject::kChanged);
  EXPECT_TRUE(o.fFlags & MEObject::kSilhouetteDirty);
  // The level list is not rebuilt by the level setter.
  EXPECT_EQ(o.fLevelGeoms.fCount, 1);
}

TEST(MEObjectTest, SoloObjectHidesTheOthers) {
  MEScene s;
  MEObject a, b;
  s.fSoloObject = &a;
  EXPECT_TRUE(a.Visible());
  EXPECT_FALSE(b.Visible());
  a.SetVisible(false);
  EXPECT_FALSE(a.Visible());
  s.fSoloObject = nullptr;
  EXPECT_TRUE(b.Visible());
}

TEST(MEObjectTest, LevelGeometriesAndWhatIsDrawn) {
  MEGeom base;
  ASSERT_EQ(base.ReadWavefront(kCube.c_str(), nullptr), 0);
  MEObject o;
  o.SetGeom(&base, false);
  EXPECT_EQ(o.CurSubdivGeom(true), &base);
  EXPECT_EQ(o.CurSubdivGeom(false), nullptr);
  o.ClearSubdivStructures();
  EXPECT_EQ(o.fLevelGeoms.fCount, 0);
  EXPECT_EQ(o.CurSubdivGeom(false), nullptr);
  EXPECT_EQ(o.RebuildSubDiv(), 0);  // level 0: nothing is built
  EXPECT_EQ(o.fLevelGeoms.fCount, 0);

  // Levels 0 and 1 by hand.
  o.fLevelGeoms.Append(nullptr);
  o.fLevelGeoms.Append(nullptr);
  MEGeom* level1 = base.Clone(true);
  MEScene s;
  s.fFlags = 0;
  EXPECT_EQ(o.SetSubdivGeom(1, level1), 0);
  EXPECT_EQ(s.fFlags, 0x1001u);
  s.fFlags = 0;
  EXPECT_EQ(o.SetSubdivGeom(1, level1), 0);  // same geometry: no mark
  EXPECT_EQ(s.fFlags, 0u);

  struct Case {
    int level;
    uint64_t sceneFlags;
    MEGeom* subdivided;
    MEGeom* baseDrawn;
    bool linesOnly;
  };
  const Case kCases[] = {
      {0, 0x190, nullptr, &base, false},   // level 0: no subdivided geometry
      {1, 0x190, level1, &base, true},     // cage around the level
      {1, 0x110, level1, nullptr, true},   // base geometries off
      {1, 0x090, nullptr, &base, false},   // level geometries off
      {2, 0x190, nullptr, &base, false},   // level beyond the list
  };
  for (const Case& c : kCases) {
    o.fSubdivLevel = c.level;
    s.fFlags = c.sceneFlags;
    EXPECT_EQ(o.DrawGeom(MEObject::kDrawSubdivided), c.subdivided) << c.level << " " << c.sceneFlags;
    EXPECT_EQ(o.DrawGeom(MEObject::kDrawBase), c.baseDrawn) << c.level << " " << c.sceneFlags;
    EXPECT_EQ(o.WantsLinesOnly(MEObject::kDrawBase), c.linesOnly) << c.level << " " << c.sceneFlags;
    EXPECT_FALSE(o.WantsLinesOnly(MEObject::kDrawSubdivided));
  }
  o.fSubdivLevel = 1;
  EXPECT_EQ(o.CurSubdivGeom(true), level1);
  // The object deletes level1 (the leak check watches), never the base.
}

// Records each level the host is asked to move, with the vertices it is
// handed, and lifts vertex 0 of every subdivided level by one unit in z.
class MovingObjectDelegate : public MEObjectDelegate {
 public:
  struct Call {
    int level;
    VERTEX* vertices;
    int count;
    bool savedFrame;  // the level's unmoved frame was kept before the call
  };
  void MungeSubdividedVerts(MEObject* object, int level, VERTEX* vertices, int count) override {
    MEGeom* g = level < object->fLevelGeoms.fCount ? object->fLevelGeoms.fItems[level] : nullptr;
    calls.push_back({level, vertices, count, g && g->mSavedNormals});
    if (level > 0 && vertices && count > 0) vertices[0].z += 1.0f;
  }
  std::vector<Call> calls;
};

// The host moves the copy of the base (level 0) on every rebuild, and each
// subdivided level only when the object keeps per-level tangent frames; it
// is handed that level's own vertices, after the level's unmoved frame was
// saved, and what it moved stays in the level.
TEST(MEObjectTest, RebuildLetsTheHostMoveEachLevel) {
  MEGeom base;
  ASSERT_EQ(base.ReadWavefront(kCube.c_str(), nullptr), 0);
  for (bool frames : {false, true}) {
    SCOPED_TRACE(frames);
    MEObject o;
    MovingObjectDelegate host;
    o.fDelegate = &host;
    o.SetGeom(&base, false);
    o.SetCurSubDivLevel(2);
    if (frames) o.fFlags |= MEObject::kLevelTangentBases;
    ASSERT_EQ(o.RebuildSubDiv(), 0);
    ASSERT_EQ(o.fLevelGeoms.fCount, 3);
    const std::vector<int> expected = frames ? std::vector<int>{0, 1, 2} : std::vector<int>{0};
    ASSERT_EQ(host.calls.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      const MovingObjectDelegate::Call& c = host.calls[k];
      MEGeom* level = o.fLevelGeoms.fItems[c.level];
      EXPECT_EQ(c.level, expected[k]);
      ASSERT_NE(level, nullptr);
      EXPECT_EQ(c.vertices, level->Verts()) << "level " << c.level;
      EXPECT_EQ(c.count, level->NumVerts(false)) << "level " << c.level;
      EXPECT_EQ(c.savedFrame, c.level > 0) << "level " << c.level;
    }
    // A level is subdivided from the level below as the host left it, and
    // keeps what the host did to it.
    MEObject plain;
    plain.SetGeom(&base, false);
    plain.SetCurSubDivLevel(2);
    ASSERT_EQ(plain.RebuildSubDiv(), 0);
    const VERTEX moved = o.CurSubdivGeom(false)->Verts()[0];
    const VERTEX unmoved = plain.CurSubdivGeom(false)->Verts()[0];
    if (frames)
      EXPECT_GE(moved.z - unmoved.z, 1.0f - 1e-5f) << "at least the lift of level 2 itself";
    else
      EXPECT_FLOAT_EQ(moved.z, unmoved.z);
  }
}

// Six vertices of a 3 x 2 grid and two quads side by side, the right one
// of material "b"; edited in place as the host edits a shown mesh.
GEOM* NewStrip() {
  static const VERTEX kVerts[6] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  GEOM* g = GEOM_Alloc();
  geomtest::AddVerts(g, kVerts, 6);
  g->AddMaterialName("a");
  const long b = g->AddMaterialName("b");
  long left[4] = {0, 1, 4, 3};
  long right[4] = {1, 2, 5, 4};
  GEOM_AddElemAsSets(g, left, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(g, right, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, b, nullptr, 0);
  return g;
}

// The subdivided level follows a base mesh whose faces or materials change
// while its vertex count stays: it is built from the present mesh, not from
// the copy taken at the first build with only new positions poured in.
TEST(MEObjectTest, ALevelFollowsFacesAndMaterialsThatChangeAtTheSameVertexCount) {
  struct Case {
    const char* what;
    void (*edit)(GEOM*);
  };
  const Case kCases[] = {
      {"a third quad over the same vertices",
       [](GEOM* g) {
         long over[4] = {0, 3, 5, 2};
         GEOM_AddElemAsSets(g, over, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
       }},
      {"the right quad turned round",
       [](GEOM* g) {
         long* c = g->sets + g->ElemAt(1)->start;
         std::swap(c[1], c[3]);
       }},
      {"the left quad given material b", [](GEOM* g) { g->ElemAt(0)->material = 1; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    GEOM* strip = NewStrip();
    MEGeom base(strip);
    GEOM_Free(strip);
    MEObject o;
    o.SetGeom(&base, false);
    o.SetCurSubDivLevel(1);
    ASSERT_EQ(o.RebuildSubDiv(), 0);
    c.edit(base.mGeom);
    ASSERT_EQ(base.mGeom->numbVerts, 6);
    ASSERT_EQ(o.RebuildSubDiv(), 0);

    MEGeom fresh(base.mGeom);
    MEObject expected;
    expected.SetGeom(&fresh, false);
    expected.SetCurSubDivLevel(1);
    ASSERT_EQ(expected.RebuildSubDiv(), 0);
    const GEOM* got = o.CurSubdivGeom(false)->mGeom;
    const GEOM* want = expected.CurSubdivGeom(false)->mGeom;
    EXPECT_EQ(got->numbVerts, want->numbVerts);
    EXPECT_EQ(got->numbElems, want->numbElems);
    EXPECT_EQ(got->numbSets, want->numbSets);
    if (got->numbSets != want->numbSets || got->numbElems != want->numbElems) continue;
    for (long i = 0; i < got->numbSets; ++i) EXPECT_EQ(got->sets[i], want->sets[i]) << "corner " << i;
    for (long i = 0; i < got->numbElems; ++i)
      EXPECT_EQ(got->ElemAt(i)->material, want->ElemAt(i)->material) << "element " << i;
  }
}

TEST(MEObjectTest, SubdivideReportsFailureOnce) {
  MEScene s;
  CountingSceneDelegate delegate;
  s.fDelegate = &delegate;
  MEObject o;  // no base geometry: the rebuild fails
  EXPECT_EQ(o.RebuildSubDiv(), -2);
  o.Subdivide();
  EXPECT_FALSE(o.fFlags & MEObject::kSubdivPending);
  ASSERT_EQ(delegate.failed.size(), 1u);
  EXPECT_EQ(delegate.failed[0], &o);
  o.Subdivide();  // nothing pending
  EXPECT_EQ(delegate.failed.size(), 1u);

  MEGeom base;
  o.SetGeom(&base, false);
  o.fFlags |= MEObject::kSubdivPending;
  o.Subdivide();  // level 0 succeeds
  EXPECT_EQ(delegate.failed.size(), 1u);
}

TEST(MEObjectTest, NestedPrepareCallsReachTheDelegateOnce) {
  MEObject o;
  CountingObjectDelegate d;
  o.fDelegate = &d;
  d.answer = 7;
  EXPECT_EQ(o.PrepareForDrawing(), 7);
  EXPECT_EQ(o.PrepareForPicking(), 0);  // nested: the count is shared
  EXPECT_EQ(o.PrepareForDrawing(), 0);
  EXPECT_EQ(d.drawPrepares, 1);
  EXPECT_EQ(d.pickPrepares, 0);
  o.EndDrawing();
  o.EndPicking();
  EXPECT_EQ(d.drawEnds + d.pickEnds, 0);
  o.EndDrawing();
  EXPECT_EQ(d.drawEnds, 1);
  EXPECT_EQ(o.fPrepareCount, 0);
  o.EndDrawing();  // unmatched: ignored
  EXPECT_EQ(d.drawEnds, 1);
  EXPECT_EQ(o.fPrepareCount, 0);

  EXPECT_EQ(o.PrepareForPicking(), 7);
  o.EndPicking();
  EXPECT_EQ(d.pickPrepares, 1);
  EXPECT_EQ(d.pickEnds, 1);

  MEObject plain;  // no delegate
  EXPECT_EQ(plain.PrepareForDrawing(), 0);
  plain.EndDrawing();
}

TEST(MEObjectTest, BoundsWeldAndSilhouette) {
  MEObject o;
  float b[9];
  EXPECT_EQ(o.GetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8]), 0);
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-0.5f, -0.5f, -5, 1}};
  o.ComputeSilhouette(view);  // no geometry: nothing
  o.Weld(1e-5f);

  MEScene s;
  MEGeom* geom = new MEGeom;
  ASSERT_EQ(geom->ReadWavefront(kCube.c_str(), nullptr), 0);
  o.AdoptGeom(geom);
  EXPECT_EQ(o.GetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8]), 1);
  EXPECT_FLOAT_EQ(b[0], 0.0f);
  EXPECT_FLOAT_EQ(b[5], 1.0f);
  EXPECT_FLOAT_EQ(b[6], 0.5f);

  // From (0.5, 0.5, 5) the four edges around the front face are seen.
  o.ComputeSilhouette(view);
  EXPECT_EQ(o.fSilhouetteEdges.fCount, 4);
  for (long i = 0; i < o.fSilhouetteEdges.fCount; ++i) {
    const MEEdge* e = geom->mEdgeList.Edge(o.fSilhouetteEdges.fItems[i]);
    EXPECT_FLOAT_EQ(geom->Verts()[e->mV1].z, 1.0f);
    EXPECT_FLOAT_EQ(geom->Verts()[e->mV2].z, 1.0f);
  }
  // The object's transform acts before the view: moving the cube by -1 in z
  // puts the eye at z = 6, which sees the same edges.
  o.fTransform[3][2] = -1.0f;
  o.ComputeSilhouette(view);
  EXPECT_EQ(o.fSilhouetteEdges.fCount, 4);
  // Looking from behind: the edges around the back face.
  float back[4][4] = {{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0.5f, -0.5f, -5, 1}};
  o.fTransform[3][2] = 0.0f;
  o.ComputeSilhouette(back);
  ASSERT_EQ(o.fSilhouetteEdges.fCount, 4);
  const MEEdge* e = geom->mEdgeList.Edge(o.fSilhouetteEdges.fItems[0]);
  EXPECT_FLOAT_EQ(geom->Verts()[e->mV1].z, 0.0f);
  // A level beyond the list leaves the silhouette as it was.
  o.fSubdivLevel = 3;
  o.SetSilhouetteDirty(true);
  o.ComputeSilhouette(view);
  EXPECT_TRUE(o.fFlags & MEObject::kSilhouetteDirty);
  EXPECT_EQ(o.fSilhouetteEdges.fCount, 4);
}

// ---------------------------------------------------------------------------

void ExpectBox(const MEBBox& b, float x0, float y0, float z0, float x1, float y1, float z1) {
  EXPECT_FLOAT_EQ(b.fMin[0], x0);
  EXPECT_FLOAT_EQ(b.fMin[1], y0);
  EXPECT_FLOAT_EQ(b.fMin[2], z0);
  EXPECT_FLOAT_EQ(b.fMax[0], x1);
  EXPECT_FLOAT_EQ(b.fMax[1], y1);
  EXPECT_FLOAT_EQ(b.fMax[2], z1);
}

TEST(MEBBoxTest, Extend) {
  const VERTEX pts[3] = {{1, 2, 3}, {-1, 5, 0}, {0, 0, 4}};
  MEBBox b;
  b.Extend(pts, 0);
  EXPECT_FALSE(b.IsSet());
  b.Extend(pts, 3);
  EXPECT_TRUE(b.IsSet());
  ExpectBox(b, -1, 0, 0, 1, 5, 4);

  MEBBox p;
  p.Extend(VERTEX{2, 2, 2});
  ExpectBox(p, 2, 2, 2, 2, 2, 2);
  MEBBox empty;
  p.Extend(empty);
  ExpectBox(p, 2, 2, 2, 2, 2, 2);
  empty.Extend(p);
  EXPECT_TRUE(empty.IsSet());
  ExpectBox(empty, 2, 2, 2, 2, 2, 2);
  p.Extend(b);
  ExpectBox(p, -1, 0, 0, 2, 5, 4);
}

// A coordinate that is no number is passed over wherever it comes, first
// point or later, axis by axis; an axis with no number at all stays none.
TEST(MEBBoxTest, CoordinatesThatAreNoNumbersWidenNothing) {
  const float n = NAN;
  struct Case {
    const char* what;
    std::vector<VERTEX> points;
    float box[6];  // min x, y, z, max x, y, z
  };
  const Case cases[] = {
      {"first point", {{n, n, n}, {1, 2, 3}, {-1, 5, 0}}, {-1, 2, 0, 1, 5, 3}},
      {"one axis of the first point", {{n, 7, 7}, {1, 2, 3}, {-1, 5, 0}}, {-1, 2, 0, 1, 7, 7}},
      {"a later point", {{1, 2, 3}, {n, n, n}, {-1, 5, 0}}, {-1, 2, 0, 1, 5, 3}},
      {"two points before a number", {{n, 1, 1}, {n, 2, 2}, {4, 3, 3}}, {4, 1, 1, 4, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MEBBox b;
    b.Extend(c.points.data(), static_cast<int>(c.points.size()));
    EXPECT_TRUE(b.IsSet());
    ExpectBox(b, c.box[0], c.box[1], c.box[2], c.box[3], c.box[4], c.box[5]);
    // Point by point gives the same box, and so does the union of boxes
    // of one point each.
    MEBBox single, joined;
    for (const VERTEX& v : c.points) {
      single.Extend(v);
      MEBBox one;
      one.Extend(v);
      joined.Extend(one);
    }
    ExpectBox(single, c.box[0], c.box[1], c.box[2], c.box[3], c.box[4], c.box[5]);
    ExpectBox(joined, c.box[0], c.box[1], c.box[2], c.box[3], c.box[4], c.box[5]);
  }
  MEBBox none;
  none.Extend(VERTEX{n, 1, 2});
  none.Extend(VERTEX{n, 3, 0});
  EXPECT_TRUE(std::isnan(none.fMin[0]) && std::isnan(none.fMax[0]));
  EXPECT_EQ(none.fMin[1], 1.0f);
  EXPECT_EQ(none.fMax[1], 3.0f);
  EXPECT_EQ(none.fMin[2], 0.0f);
  EXPECT_EQ(none.fMax[2], 2.0f);
}

TEST(MEBBoxTest, TransformScaleOffset) {
  MEBBox b;
  b.Set(0, 0, 0, 1, 2, 3);
  // A quarter turn about z (x -> y, y -> -x), then a move by (10, 0, 0).
  float m[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {10, 0, 0, 1}};
  b.Transform(m);
  ExpectBox(b, 8, 0, 0, 10, 1, 3);
  b.Scale(2, 1, 0.5f);
  ExpectBox(b, 7, 0, 0.75f, 11, 1, 2.25f);
  b.Offset(1, 1, 1);
  ExpectBox(b, 8, 1, 1.75f, 12, 2, 3.25f);
  MEBBox unset;
  unset.Offset(1, 1, 1);
  unset.Scale(2, 2, 2);
  ExpectBox(unset, 0, 0, 0, 0, 0, 0);
}

TEST(MEBBoxTest, Intersect) {
  MEBBox b;
  b.Set(-1, -1, -1, 1, 1, 1);
  struct Case {
    VERTEX origin;
    VERTEX dir;
    bool hit;
    float tNear;
    float tFar;
  };
  const Case kCases[] = {
      {{0, 0, -5}, {0, 0, 1}, true, 4, 6},        // straight through
      {{0, 0, 0}, {0, 0, 1}, true, 0, 1},         // from inside: tNear stays 0
      {{0, 0, 5}, {0, 0, 1}, false, 0, 0},        // box behind the origin
      {{2, 0, -5}, {0, 0, 1}, false, 0, 0},       // parallel, outside the x slab
      {{0.5f, 0, -5}, {0, 0, 2}, true, 2, 3},     // unnormalised direction
      {{-5, -5, 0}, {1, 1, 0}, true, 4, 6},       // diagonal
      {{-5, 0, -5}, {1, 0, 0}, false, 0, 0},      // parallel to z, outside its slab
  };
  for (const Case& c : kCases) {
    float tNear = 0.0f;
    float tFar = 100.0f;
    EXPECT_EQ(b.Intersect(c.dir, c.origin, tNear, tFar), c.hit)
        << c.origin.x << "," << c.origin.y << "," << c.origin.z;
    if (c.hit) {
      EXPECT_FLOAT_EQ(tNear, c.tNear);
      EXPECT_FLOAT_EQ(tFar, c.tFar);
    }
  }
}

}  // namespace
