#include "MESubdiv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "../Base/GeomTestMeshes.h"
#include "CatmullClarkReference.h"
#include "GEOM_Elements.h"
#include "MEGeom.h"
#include "MEObject.h"
#include "MEScene.h"
#include "MESceneDelegate.h"

using geomtest::Near;
using namespace cctest;

namespace {

// ---- Meshes ----------------------------------------------------------------

GEOM* NewCube() {
  GEOM* g = GEOM_Alloc();
  geomtest::BuildCube(g);
  return g;
}

GEOM* NewQuad() {
  static const VERTEX kVerts[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  GEOM* g = GEOM_Alloc();
  geomtest::AddVerts(g, kVerts, 4);
  long c[4] = {0, 1, 2, 3};
  GEOM_AddElemAsSets(g, c, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  return g;
}

// Six vertices of a 3 x 2 grid and two quads: sharing the edge 1-4
// (shared = true), or a second quad over 0-3-5-2 that leaves vertex 1 a
// corner of the first quad only. Equal counts, different topology.
GEOM* NewTwoQuads(bool shared) {
  static const VERTEX kVerts[6] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  GEOM* g = GEOM_Alloc();
  geomtest::AddVerts(g, kVerts, 6);
  long a[4] = {0, 1, 4, 3};
  long b1[4] = {1, 2, 5, 4};
  long b2[4] = {0, 3, 5, 2};
  GEOM_AddElemAsSets(g, a, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(g, shared ? b1 : b2, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  return g;
}

// Records the busy-cursor calls; may allow crease vertices.
class RecordingDelegate : public MESceneDelegate {
 public:
  void SetBusyCursor(bool on) override { (on ? busyOn : busyOff)++; }
  bool AllowCreaseVertsForSubdiv() override { return allowCrease; }
  int busyOn = 0;
  int busyOff = 0;
  bool allowCrease = false;
};

class SubdivTest : public ::testing::Test {
 protected:
  SubdivTest() { scene.fDelegate = &delegate; }
  ~SubdivTest() override { scene.fDelegate = nullptr; }

  // A geometry owning a copy of mesh; mesh is freed.
  static MEGeom* Wrap(GEOM* mesh) {
    MEGeom* m = new MEGeom(mesh);
    GEOM_Free(mesh);
    return m;
  }

  RecordingDelegate delegate;
  MEScene scene;
};

const VERTEX kCubeCentre = {0.5f, 0.5f, 0.5f};

// ---- Tests -------------------------------------------------------------------

TEST_F(SubdivTest, CubeOnceGivesCatmullClarkQuads) {
  std::unique_ptr<MEGeom> src(Wrap(NewCube()));
  MEGeom target;
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  GEOM* g = target.mGeom;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->numbVerts, 26);
  EXPECT_EQ(g->numbElems, 24);
  EXPECT_EQ(g->numbSets, 96);
  for (long i = 0; i < g->numbElems; ++i) {
    EXPECT_EQ(g->ElemAt(i)->numbSets, 4);
    EXPECT_EQ(g->ElemAt(i)->start, 4 * i);
  }
  EXPECT_TRUE(MatchesReference(g, CatmullClark(FromGeom(src->mGeom))));

  // Each cube corner moves 5/9 of the way out from the centre: valence 3,
  // face points at the face centres, edge midpoints at the edge centres.
  ASSERT_EQ(target.mVertChildMap.fCount, 8);
  for (int v = 0; v < 8; ++v) {
    const int child = target.mVertChildMap.fItems[v];
    ASSERT_GE(child, 0);
    ASSERT_LT(child, 26);
    const VERTEX p = src->mGeom->verts[v];
    const VERTEX expected = Add(kCubeCentre, Mul(Add(p, Mul(kCubeCentre, -1)), 5.0 / 9.0));
    EXPECT_TRUE(Near(g->verts[child], expected)) << "corner " << v;
  }
  // A face point sits at its face centre; the edge point of (0,0,0)-(1,0,0)
  // averages its ends and the centres of the faces z = 0 and y = 0.
  std::vector<VERTEX> got(g->verts, g->verts + 26);
  bool hasFacePoint = false, hasEdgePoint = false;
  for (const VERTEX& p : got) {
    hasFacePoint |= Near(p, {0.5f, 0.5f, 0.0f});
    hasEdgePoint |= Near(p, {0.5f, 0.125f, 0.125f});
  }
  EXPECT_TRUE(hasFacePoint);
  EXPECT_TRUE(hasEdgePoint);

  // Four children per source face, each holding that face's face point
  // (the centre of the source face).
  ASSERT_EQ(target.mFaceOriginMap.fCount, 24);
  const RefMesh before = FromGeom(src->mGeom);
  std::vector<int> perFace(6, 0);
  for (long i = 0; i < 24; ++i) {
    const int o = target.mFaceOriginMap.fItems[i];
    ASSERT_GE(o, 0);
    ASSERT_LT(o, 6);
    ++perFace[o];
    const VERTEX centre = Centroid(before.verts, before.faces[o]);
    bool holdsCentre = false;
    for (int k = 0; k < 4; ++k) holdsCentre |= Near(g->verts[g->sets[4 * i + k]], centre);
    EXPECT_TRUE(holdsCentre) << "face " << i;
  }
  for (int f = 0; f < 6; ++f) EXPECT_EQ(perFace[f], 4);
  EXPECT_EQ(g->texture, nullptr);
  EXPECT_GE(g->NumMaterials(), 1);
  EXPECT_EQ(delegate.busyOn, 1);
  EXPECT_EQ(delegate.busyOff, 1);
}

TEST_F(SubdivTest, CubeTwiceDirectAndLevelByLevel) {
  std::unique_ptr<MEGeom> src(Wrap(NewCube()));
  const RefMesh twice = CatmullClark(CatmullClark(FromGeom(src->mGeom)));

  MEGeom direct;
  ASSERT_EQ(src->SubdivideOpenSubDiv(&direct, 2, MEGeom::kSubdivCatmullClark, false, false), 0);
  EXPECT_EQ(direct.mGeom->numbVerts, 98);
  EXPECT_EQ(direct.mGeom->numbElems, 96);
  EXPECT_TRUE(MatchesReference(direct.mGeom, twice));
  // Faces of level 2 still name their base face, 16 each.
  ASSERT_EQ(direct.mFaceOriginMap.fCount, 96);
  std::vector<int> perFace(6, 0);
  for (long i = 0; i < 96; ++i) ++perFace.at(direct.mFaceOriginMap.fItems[i]);
  for (int f = 0; f < 6; ++f) EXPECT_EQ(perFace[f], 16);

  MEObject object;
  object.AdoptGeom(src.release());
  object.fSubdivLevel = 2;
  ASSERT_EQ(object.RebuildSubDiv(), 0);
  ASSERT_EQ(object.fLevelGeoms.fCount, 3);
  MEGeom* l1 = object.fLevelGeoms.fItems[1];
  MEGeom* l2 = object.fLevelGeoms.fItems[2];
  ASSERT_NE(l1, nullptr);
  ASSERT_NE(l2, nullptr);
  EXPECT_EQ(l1->mGeom->numbVerts, 26);
  EXPECT_EQ(l1->mGeom->numbElems, 24);
  EXPECT_EQ(l2->mGeom->numbVerts, 98);
  EXPECT_EQ(l2->mGeom->numbElems, 96);
  EXPECT_TRUE(MatchesReference(l2->mGeom, twice));

  // Moving the base moves every level on the next rebuild.
  object.fGeom->mGeom->verts[6] = {2.0f, 2.0f, 2.0f};
  ASSERT_EQ(object.RebuildSubDiv(), 0);
  EXPECT_TRUE(MatchesReference(object.fLevelGeoms.fItems[2]->mGeom,
                               CatmullClark(CatmullClark(FromGeom(object.fGeom->mGeom)))));
  EXPECT_EQ(object.RebuildSubDiv(), 0);

  MEObject empty;
  EXPECT_EQ(empty.RebuildSubDiv(), -2);
}

TEST_F(SubdivTest, UnchangedTopologyMovesOnlyPositions) {
  std::unique_ptr<MEGeom> src(Wrap(NewCube()));
  const VERTEX refs[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                          {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  src->FillRefPoints(const_cast<VERTEX*>(refs), 8);
  MEGeom target;
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  ASSERT_EQ(target.mRefPoints.fCount, 26);
  const std::vector<VERTEX> refsBefore(target.mRefPoints.fItems, target.mRefPoints.fItems + 26);
  ELEMENT* firstElem = target.mGeom->elems;
  long* firstSets = target.mGeom->sets;

  // Positions move; reference points changed since the last rebuild do not.
  for (long i = 0; i < 8; ++i) src->mGeom->verts[i] = Mul(src->mGeom->verts[i], 2.0);
  src->mRefPoints.fItems[6] = {5, 5, 5};
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  EXPECT_EQ(delegate.busyOn, 1);
  EXPECT_EQ(delegate.busyOff, 2);
  EXPECT_EQ(target.mGeom->elems, firstElem);
  EXPECT_EQ(target.mGeom->sets, firstSets);
  EXPECT_EQ(target.mFaceOriginMap.fCount, 24);
  EXPECT_TRUE(MatchesReference(target.mGeom, CatmullClark(FromGeom(src->mGeom))));
  for (long i = 0; i < 26; ++i) EXPECT_TRUE(Near(target.mRefPoints.fItems[i], refsBefore[i]));

  // A forced rebuild takes the new reference points.
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, true, false), 0);
  EXPECT_EQ(delegate.busyOn, 2);
  EXPECT_EQ(delegate.busyOff, 3);
  const int child6 = target.mVertChildMap.fItems[6];
  EXPECT_FALSE(Near(target.mRefPoints.fItems[child6], refsBefore[child6]));
}

TEST_F(SubdivTest, EqualCountsDifferentTopologyRebuild) {
  std::unique_ptr<MEGeom> src(Wrap(NewTwoQuads(true)));
  MEGeom target;
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  EXPECT_TRUE(MatchesReference(target.mGeom, CatmullClark(FromGeom(src->mGeom))));

  // Same vertex and polygon counts, other connectivity: not the cached one.
  GEOM* other = NewTwoQuads(false);
  ASSERT_EQ(src->SetGeom(other, true), 0);
  GEOM_Free(other);
  EXPECT_TRUE(src->mSubdiv->CheckNeedsNewGeom(src.get(), 1));
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  EXPECT_EQ(delegate.busyOn, 2);
  const RefMesh ref = CatmullClark(FromGeom(src->mGeom));
  EXPECT_TRUE(MatchesReference(target.mGeom, ref));
  // Vertex 1 is now a corner of one quad only and stays put.
  EXPECT_TRUE(Near(target.mGeom->verts[target.mVertChildMap.fItems[1]], {1, 0, 0}));

  // The same topology again is the cached one.
  EXPECT_FALSE(src->mSubdiv->CheckNeedsNewGeom(src.get(), 1));
  // A new level is not.
  EXPECT_TRUE(src->mSubdiv->CheckNeedsNewGeom(src.get(), 2));
}

TEST_F(SubdivTest, SubdivStateCacheAndClear) {
  std::unique_ptr<MEGeom> src(Wrap(NewCube()));
  MESubdiv sd(OpenSubdiv::Sdc::SCHEME_CATMARK);
  EXPECT_EQ(sd.mLevel, -1);
  EXPECT_FALSE(sd.CheckNeedsNewGeom(nullptr, 1));
  EXPECT_TRUE(sd.CheckNeedsNewGeom(src.get(), 1));
  EXPECT_EQ(sd.mNumVerts, 8u);
  EXPECT_EQ(sd.mNumPolys, 6u);
  // Still no topology: a rebuild is needed whatever the counts say.
  EXPECT_TRUE(sd.CheckNeedsNewGeom(src.get(), 1));
  sd.CreateMesh(src.get(), 1);
  ASSERT_NE(sd.mTopologyRefiner, nullptr);
  EXPECT_EQ(sd.mVertexBuffer.fCount, 8 + 26);
  EXPECT_FALSE(sd.CheckNeedsNewGeom(src.get(), 1));

  // Reordering one face's corners is another face-vertex list.
  std::swap(src->mGeom->sets[0], src->mGeom->sets[2]);
  EXPECT_TRUE(sd.CheckNeedsNewGeom(src.get(), 1));
  std::swap(src->mGeom->sets[0], src->mGeom->sets[2]);
  EXPECT_FALSE(sd.CheckNeedsNewGeom(src.get(), 1));

  std::vector<long> sets(96, -1);
  sd.BuildSets(1, sets.data(), 0);
  for (long s : sets) {
    EXPECT_GE(s, 0);
    EXPECT_LT(s, 26);
  }
  float* values = new float[3];
  sd.SetVertValues(values, true);
  sd.SetRefPointValues(new float[3], true);
  sd.Clear();
  EXPECT_EQ(sd.mTopologyRefiner, nullptr);
  EXPECT_EQ(sd.mPrimvarRefiner, nullptr);
  EXPECT_EQ(sd.mVertValues, nullptr);
  EXPECT_EQ(sd.mLevel, -1);
  EXPECT_EQ(sd.mNumVerts, 0u);
  EXPECT_EQ(sd.mNumPolys, 6u);
  EXPECT_TRUE(sd.CheckNeedsNewGeom(src.get(), 1));
}

TEST_F(SubdivTest, TextureCoordinatesFollowTheSurface) {
  // Per-vertex texture coordinates that are an affine function of the
  // position are refined with the same weights, so every refined corner's
  // coordinate is that function of its refined position.
  GEOM* cube = NewCube();
  GEOM_TEXTURE* t = cube->TexAlloc();
  t->numbTVerts = 8;
  t->numbTSets = 24;
  t->numbTRanges = 6;
  cube->AllocMembers(true);
  auto uvOf = [](const VERTEX& p) { return T_VERTEX{p.x + 0.5f * p.z, p.y + 0.25f * p.z}; };
  for (int i = 0; i < 8; ++i) t->tverts[i] = uvOf(cube->verts[i]);
  for (long i = 0; i < 6; ++i) {
    t->tranges[i] = TEXTURE_RANGE{4 * i, 4};
    for (int k = 0; k < 4; ++k) t->tsets[4 * i + k] = cube->sets[cube->ElemAt(i)->start + k];
  }
  std::unique_ptr<MEGeom> src(Wrap(cube));
  ASSERT_NE(src->mGeom->texture, nullptr);
  MEGeom target;
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  GEOM* g = target.mGeom;
  ASSERT_NE(g->texture, nullptr);
  EXPECT_EQ(g->texture->numbTVerts, 26);
  EXPECT_EQ(g->texture->numbTSets, 96);
  for (long i = 0; i < g->numbElems; ++i) {
    const TEXTURE_RANGE r = g->texture->tranges[i];
    EXPECT_EQ(r.start, 4 * i);
    EXPECT_EQ(r.count, 4);
    for (int k = 0; k < 4; ++k) {
      const T_VERTEX uv = g->texture->tverts[g->texture->tsets[r.start + k]];
      const T_VERTEX want = uvOf(g->verts[g->sets[r.start + k]]);
      EXPECT_NEAR(uv.u, want.u, 1e-5);
      EXPECT_NEAR(uv.v, want.v, 1e-5);
    }
  }
}

// A face read with texture coordinates at only some of its corners ("f
// 1/1 2/2 3 4") has a range shorter than its corner list. Its other corners
// take value 0; they must not take the coordinates that follow in the list,
// those of the next face (here all at u >= 10).
TEST_F(SubdivTest, AFaceWithCoordinatesAtSomeCornersTakesNoneOfTheNextFace) {
  GEOM* two = NewTwoQuads(true);
  GEOM_TEXTURE* t = two->TexAlloc();
  t->numbTVerts = 6;
  t->numbTSets = 6;
  t->numbTRanges = 2;
  two->AllocMembers(true);
  const T_VERTEX uvs[6] = {{0, 0}, {1, 0}, {10, 0}, {11, 0}, {11, 1}, {10, 1}};
  for (int i = 0; i < 6; ++i) t->tverts[i] = uvs[i];
  const long tsets[6] = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < 6; ++i) t->tsets[i] = tsets[i];
  t->tranges[0] = TEXTURE_RANGE{0, 2};
  t->tranges[1] = TEXTURE_RANGE{2, 4};
  std::unique_ptr<MEGeom> src(Wrap(two));
  MEGeom target;
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  const GEOM* g = target.mGeom;
  ASSERT_EQ(g->numbElems, 8);
  ASSERT_NE(g->texture, nullptr);
  // The first four children are those of the first face.
  for (long i = 0; i < 4; ++i) {
    const TEXTURE_RANGE r = g->texture->tranges[i];
    ASSERT_EQ(r.count, 4);
    for (int k = 0; k < 4; ++k)
      EXPECT_LE(g->texture->tverts[g->texture->tsets[r.start + k]].u, 1.0f) << "child " << i << " corner " << k;
  }
  for (long i = 4; i < 8; ++i) {
    const TEXTURE_RANGE r = g->texture->tranges[i];
    for (int k = 0; k < 4; ++k)
      EXPECT_GE(g->texture->tverts[g->texture->tsets[r.start + k]].u, 10.0f) << "child " << i << " corner " << k;
  }
}

TEST_F(SubdivTest, NoTextureRecordGivesNone) {
  std::unique_ptr<MEGeom> src(Wrap(NewCube()));
  // A target that had coordinates loses them.
  GEOM* textured = GEOM_Alloc();
  geomtest::BuildTexturedQuad(textured);
  std::unique_ptr<MEGeom> target(Wrap(textured));
  ASSERT_NE(target->mGeom->texture, nullptr);
  ASSERT_EQ(src->SubdivideOpenSubDiv(target.get(), 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  EXPECT_EQ(target->mGeom->texture, nullptr);
  EXPECT_EQ(target->mGeom->numbVerts, 26);
}

TEST_F(SubdivTest, ChildrenKeepMaterialGroupsAndFlags) {
  GEOM* cube = NewCube();
  for (const char* name : {"a", "b", "c", "d"}) cube->AddMaterialName(name);
  long word = 0;
  BString cleaned;
  const long first = cube->AddGroupName("body", &word, cleaned);
  const long lid = cube->AddGroupName("lid", &word, cleaned);
  ASSERT_NE(lid, 0);
  ELEMENT* e = cube->ElemAt(1);
  e->material = 3;
  e->groups[word] = static_cast<unsigned long>(lid) & 0xffffffffu;
  e->flags = GEOM_ELEM_HIDDEN;
  cube->ElemAt(0)->groups[0] = static_cast<unsigned long>(first) & 0xffffffffu;
  std::unique_ptr<MEGeom> src(Wrap(cube));
  MEGeom target;
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  GEOM* g = target.mGeom;
  ASSERT_EQ(g->NumMaterials(), 4);
  EXPECT_STREQ(g->Material(3)->Name(), "d");
  ASSERT_GE(g->groupNames.fCount, 2);
  EXPECT_STREQ(g->GroupName(0), "body");
  EXPECT_STREQ(g->GroupName(1), "lid");
  int withLid = 0;
  for (long i = 0; i < g->numbElems; ++i) {
    const ELEMENT* c = g->ElemAt(i);
    const ELEMENT* o = src->mGeom->ElemAt(target.mFaceOriginMap.fItems[i]);
    EXPECT_EQ(c->material, o->material);
    EXPECT_EQ(c->flags, o->flags);
    EXPECT_EQ(c->type, o->type);
    EXPECT_EQ(c->groups[0], o->groups[0]);
    if (c->material == 3) {
      ++withLid;
      EXPECT_EQ(c->groups[word], static_cast<unsigned long>(lid) & 0xffffffffu);
      EXPECT_EQ(c->flags, GEOM_ELEM_HIDDEN);
    }
  }
  EXPECT_EQ(withLid, 4);
}

TEST_F(SubdivTest, OpenQuadKeepsItsCorners) {
  std::unique_ptr<MEGeom> src(Wrap(NewQuad()));
  MEGeom target;
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  GEOM* g = target.mGeom;
  EXPECT_EQ(g->numbVerts, 9);
  EXPECT_EQ(g->numbElems, 4);
  for (int v = 0; v < 4; ++v) {
    EXPECT_TRUE(Near(g->verts[target.mVertChildMap.fItems[v]], src->mGeom->verts[v]));
  }
  EXPECT_TRUE(MatchesReference(g, CatmullClark(FromGeom(src->mGeom))));
}

// Texture coordinates equal to x and y on an open quad: the texture
// boundary follows the mesh boundary, so each corner's coordinate stays
// equal to its position.
TEST_F(SubdivTest, OpenQuadTextureBoundaryFollowsTheMesh) {
  GEOM* quad = GEOM_Alloc();
  geomtest::BuildTexturedQuad(quad);
  std::unique_ptr<MEGeom> src(Wrap(quad));
  MEGeom target;
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  GEOM* g = target.mGeom;
  ASSERT_NE(g->texture, nullptr);
  EXPECT_EQ(g->texture->numbTVerts, 9);
  for (long c = 0; c < g->numbSets; ++c) {
    const VERTEX p = g->verts[g->sets[c]];
    const T_VERTEX uv = g->texture->tverts[g->texture->tsets[c]];
    EXPECT_NEAR(uv.u, p.x, 1e-6);
    EXPECT_NEAR(uv.v, p.y, 1e-6);
  }
}

TEST_F(SubdivTest, RefusedAndIgnoredInputs) {
  std::unique_ptr<MEGeom> cube(Wrap(NewCube()));
  EXPECT_EQ(cube->SubdivideOpenSubDiv(nullptr, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  EXPECT_EQ(cube->SubdivideOpenSubDiv(cube.get(), 1, MEGeom::kSubdivCatmullClark, false, false), -1);
  MEGeom target;
  for (int levels : {0, -1, 16}) {
    EXPECT_EQ(cube->SubdivideOpenSubDiv(&target, levels, MEGeom::kSubdivCatmullClark, false, false), -1);
  }
  MEGeom noMesh;
  EXPECT_EQ(noMesh.SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), -1);
  EXPECT_EQ(target.mGeom, nullptr);
  EXPECT_EQ(delegate.busyOn, 0);
  EXPECT_EQ(delegate.busyOff, 0);

  // Vertices without faces: the library refuses the base level; the target
  // stays as it was and the busy cursor is reset.
  GEOM* points = GEOM_Alloc();
  const VERTEX v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  geomtest::AddVerts(points, v, 3);
  std::unique_ptr<MEGeom> src(Wrap(points));
  std::unique_ptr<MEGeom> kept(Wrap(NewQuad()));
  EXPECT_EQ(src->SubdivideOpenSubDiv(kept.get(), 1, MEGeom::kSubdivCatmullClark, false, false), -1);
  EXPECT_EQ(src->mSubdiv->mTopologyRefiner, nullptr);
  EXPECT_EQ(kept->mGeom->numbVerts, 4);
  EXPECT_EQ(delegate.busyOn, 1);
  EXPECT_EQ(delegate.busyOff, 1);
}

// Levels whose faces could not be counted are refused before the library
// is asked for their memory: a cube has 24 x 4^level corners at a level,
// past the int counts from level 14 on. The target keeps what an earlier
// level made of it, and a sound level still subdivides afterwards.
TEST_F(SubdivTest, LevelsTooFineToCountAreRefused) {
  struct Case {
    GEOM* (*make)();
    int levels;
  };
  const Case cases[] = {{NewCube, 15}, {NewCube, 14}, {[] { return NewTwoQuads(true); }, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "levels " << c.levels);
    std::unique_ptr<MEGeom> src(Wrap(c.make()));
    MEGeom target;
    ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
    const long verts = target.mGeom->numbVerts;
    const long elems = target.mGeom->numbElems;
    EXPECT_EQ(src->SubdivideOpenSubDiv(&target, c.levels, MEGeom::kSubdivCatmullClark, false, false), -1);
    EXPECT_EQ(src->mSubdiv->mTopologyRefiner, nullptr);
    EXPECT_EQ(target.mGeom->numbVerts, verts);
    EXPECT_EQ(target.mGeom->numbElems, elems);
    ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 2, MEGeom::kSubdivCatmullClark, false, false), 0);
    EXPECT_EQ(target.mGeom->numbElems, 16 * src->mGeom->numbElems);
  }
}

TEST_F(SubdivTest, PositionsOnlyPathRebuildsATargetOfAnotherShape) {
  std::unique_ptr<MEGeom> src(Wrap(NewCube()));
  MEGeom first;
  ASSERT_EQ(src->SubdivideOpenSubDiv(&first, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  // The cache is valid, but this target was never built from it.
  std::unique_ptr<MEGeom> other(Wrap(NewQuad()));
  ASSERT_EQ(src->SubdivideOpenSubDiv(other.get(), 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  EXPECT_EQ(other->mGeom->numbVerts, 26);
  EXPECT_EQ(other->mGeom->numbElems, 24);
  EXPECT_TRUE(MatchesReference(other->mGeom, CatmullClark(FromGeom(src->mGeom))));
}

// A cube whose faces each have their own texture square: every edge is a
// texture seam.
GEOM* NewSeamedCube() {
  GEOM* cube = NewCube();
  GEOM_TEXTURE* t = cube->TexAlloc();
  t->numbTVerts = 24;
  t->numbTSets = 24;
  t->numbTRanges = 6;
  cube->AllocMembers(true);
  const T_VERTEX square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (long i = 0; i < 6; ++i) {
    t->tranges[i] = TEXTURE_RANGE{4 * i, 4};
    for (int k = 0; k < 4; ++k) {
      t->tverts[4 * i + k] = square[k];
      t->tsets[4 * i + k] = 4 * i + k;
    }
  }
  return cube;
}

TEST_F(SubdivTest, CreaseVerticesFollowTheirOriginsWhenAllowed) {
  delegate.allowCrease = true;
  std::unique_ptr<MEGeom> src(Wrap(NewSeamedCube()));
  MEGeom target;
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  EXPECT_TRUE(target.mFlags & MEGeom::kCreasingEnabled);
  EXPECT_FALSE(target.mFlags & MEGeom::kCreaseAngleTest);
  EXPECT_EQ(target.mGeom->numbVerts, 26);
  ASSERT_GT(target.mNumCreaseVerts, 0);
  ASSERT_NE(target.mCreaseVertOrigins, nullptr);

  // Only positions move on the next call; the crease copies go with them.
  for (long i = 0; i < 8; ++i) {
    src->mGeom->verts[i] = Add(Mul(src->mGeom->verts[i], 3.0), {1, 2, 3});
  }
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  EXPECT_EQ(delegate.busyOn, 1);
  EXPECT_TRUE(MatchesReference(target.mGeom, CatmullClark(FromGeom(src->mGeom))));
  const long nv = target.mGeom->numbVerts;
  for (long k = 0; k < target.mNumCreaseVerts; ++k) {
    const long o = target.mCreaseVertOrigins[k];
    ASSERT_GE(o, 0);
    ASSERT_LT(o, nv);
    EXPECT_TRUE(Near(target.mGeom->verts[nv + k], target.mGeom->verts[o])) << "crease vertex " << k;
  }
}

TEST_F(SubdivTest, NoCreaseVerticesUnlessAllowed) {
  std::unique_ptr<MEGeom> src(Wrap(NewSeamedCube()));
  MEGeom target;
  target.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
  ASSERT_EQ(src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false), 0);
  EXPECT_EQ(target.mNumCreaseVerts, 0);
}

}  // namespace

namespace {

// Lines and points go to the library as faces of two and one vertex; the
// result may be a refusal, but never a read outside the arrays.
TEST_F(SubdivTest, LinesAndPointsAreHandedOverSafely) {
  GEOM* cube = NewCube();
  long line[2] = {0, 6};
  long point[1] = {3};
  GEOM_AddElemAsSets(cube, line, 2, nullptr, 0, GEOM_ELEM_LINE, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(cube, point, 1, nullptr, 0, GEOM_ELEM_POINTS, nullptr, 0, nullptr, 0);
  std::unique_ptr<MEGeom> src(Wrap(cube));
  MEGeom target;
  const int r = src->SubdivideOpenSubDiv(&target, 1, MEGeom::kSubdivCatmullClark, false, false);
  EXPECT_TRUE(r == 0 || r == -1);
  if (r == 0) {
    for (long i = 0; i < target.mGeom->numbSets; ++i) {
      EXPECT_GE(target.mGeom->sets[i], 0);
      EXPECT_LT(target.mGeom->sets[i], target.mGeom->numbVerts);
    }
  }
  EXPECT_EQ(delegate.busyOn, delegate.busyOff);
}

}  // namespace
