/*
 * Builds small meshes through the GEOM calls, hands them to an MEGeom, and checks how SortGeomData
 * groups elements into sets and how MESetIterator walks those sets. Build comes first, then Bind,
 * then the sort, because the sort keys come from the bound materials. The iterator reads the
 * sorted sets, so it is created after the sort. Sets come in rising translucency key and, within
 * that, falling material key, across quads, triangles and polygons.
 */
#include "MESetIterator.h"

#include <gtest/gtest.h>

#include <vector>

#include "../Base/GeomTestMeshes.h"
#include "MEMaterial.h"

namespace {

struct Elem {
  std::vector<long> corners;
  unsigned short material;
  char type;
};

// A geometry over a mesh of `verts` vertices on a line (positions do not
// matter for sorting), with `materials` named materials.
struct SortTest : ::testing::Test {
  // Vertices 0 to 7 exist, so corners must stay in that range. Elements keep the order of `elems`,
  // which the expected poly indices rely on.
  void Build(const std::vector<Elem>& elems, int materials) {
    GEOM* g = GEOM_Alloc();
    for (int i = 0; i < 8; ++i) {
      VERTEX v = {static_cast<float>(i), static_cast<float>(i * i), 0.0f};
      geomtest::AddVerts(g, &v, 1);
    }
    for (int m = 0; m < materials; ++m) {
      char name[16];
      std::snprintf(name, sizeof name, "m%d", m);
      GEOM_AddMaterialName(g, name);
    }
    for (const Elem& e : elems) {
      // `e` is const, so a copy supplies the writable corner array that the call takes.
      std::vector<long> c = e.corners;
      GEOM_AddElemAsSets(g, c.data(), static_cast<long>(c.size()), nullptr, 0, e.type, nullptr,
                         static_cast<short>(e.material), nullptr, 0);
    }
    geom.SetGeom(g, true);
    // The tests go on using geom after this, so SetGeom must leave it with a mesh that outlives
    // this release.
    GEOM_Free(g);
  }
  void Bind(int index, MEMaterial* m) { geom.SetMaterialPointer(index, m); }

  MEGeom geom;
};

const long kQuad[4] = {0, 1, 2, 3};

Elem Quad(unsigned short m) { return {{0, 1, 2, 3}, m, GEOM_ELEM_POLY}; }
Elem Tri(unsigned short m) { return {{4, 5, 6}, m, GEOM_ELEM_POLY}; }

TEST_F(SortTest, MaterialKeysDescend) {
  Build({Quad(0), Quad(1)}, 2);
  MEMaterial a, b;
  Bind(0, &a);
  Bind(1, &b);
  geom.SortGeomData();
  EXPECT_TRUE(geom.mFlags & MEGeom::kSortedDataValid);
  EXPECT_FALSE(geom.mFlags & MEGeom::kHasTranslucent);
  ASSERT_EQ(geom.mNumQuads, 2);
  ASSERT_EQ(geom.mQuadSets.fCount, 2);
  EXPECT_EQ(geom.mQuadSets[0].count, 1);
  // With no texture the key is just the material index, so element 1 (key 1) sorts before element
  // 0 (key 0).
  EXPECT_EQ(geom.mQuadSets[0].materialKey, 1);
  EXPECT_EQ(geom.mQuadSets[1].materialKey, 0);
  EXPECT_EQ(geom.mQuadPolyIndices[0], 1);
  EXPECT_EQ(geom.mQuadPolyIndices[1], 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(geom.mQuadVertIndices[k], kQuad[k]);
}

TEST_F(SortTest, TextureIdentifierAndUnboundMaterials) {
  Build({Quad(2), Quad(0), Quad(1)}, 2);
  MEMaterial textured;
  textured.fTextureId = 3;
  Bind(0, &textured);
  // Material 1 has no object bound; material 2 is past the list.
  geom.SortGeomData();
  ASSERT_EQ(geom.mQuadSets.fCount, 2);
  // The texture number fills the bits above the material index: 3 << 16 is 196608, plus index 0.
  EXPECT_EQ(geom.mQuadSets[0].materialKey, (3 << 16) | 0);
  EXPECT_EQ(geom.mQuadSets[0].count, 1);
  EXPECT_EQ(geom.mQuadSets[1].materialKey, 0);
  // Elements 0 and 2 use indices 2 and 1, which have no object behind them; both get key 0 and
  // merge into one set.
  EXPECT_EQ(geom.mQuadSets[1].count, 2);
}

TEST_F(SortTest, TranslucentAfterOpaque) {
  struct Case {
    float transparency;
    bool translucent;
  } const cases[] = {{0.02f, true}, {0.01f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transparency);
    MEGeom fresh;
    // Both rounds share geom, so it takes a new object's flags; otherwise kHasTranslucent from the
    // first round could still be set in the second.
    std::swap(fresh.mFlags, geom.mFlags);
    Build({Tri(1), Tri(0), Tri(1)}, 2);
    MEMaterial opaque, glass;
    glass.fTransparency = c.transparency;
    glass.fTextureId2 = 2;
    Bind(0, &opaque);
    Bind(1, &glass);
    geom.SortGeomData();
    EXPECT_EQ((geom.mFlags & MEGeom::kHasTranslucent) != 0, c.translucent);
    ASSERT_EQ(geom.mTriSets.fCount, 2);
    if (c.translucent) {
      // Translucency outranks the material key: key 0 comes before key 1, the reverse of the
      // opaque order below. fTextureId2 gives the translucency key, 2 << 16 = 131072.
      EXPECT_EQ(geom.mTriSets[0].materialKey, 0);
      EXPECT_EQ(geom.mTriSets[0].translucencyKey, 0);
      EXPECT_EQ(geom.mTriSets[1].materialKey, 1);
      EXPECT_EQ(geom.mTriSets[1].translucencyKey, 2 << 16);
      EXPECT_EQ(geom.mTriSets[1].count, 2);
    } else {
      EXPECT_EQ(geom.mTriSets[0].materialKey, 1);
      EXPECT_EQ(geom.mTriSets[0].count, 2);
    }
  }
}

TEST_F(SortTest, KindsAndExclusions) {
  Build({Quad(0),
         Tri(0),
         {{0, 1, 2, 3, 4}, 0, GEOM_ELEM_POLY},
         {{0, 1, 2}, 0, GEOM_ELEM_LINE},
         {{5, 6}, 0, GEOM_ELEM_POINTS},
         {{1, 2}, 0, GEOM_ELEM_POLY},     // two-corner face: no kind
         {{1, 2, 3}, 0, 4},               // unknown type
         {{2, 3, 4}, 0, GEOM_ELEM_POLY},  // hidden below
         {{7}, 0, GEOM_ELEM_POINTS}},     // fewer than 2 corners
        1);
  // Hiding must happen before the sort, which is what leaves the element out. Index 7 is the {2,
  // 3, 4} face; unhidden, it would make mNumTris 2.
  geom.mGeom->ElemAt(7)->flags |= GEOM_ELEM_HIDDEN;
  geom.SortGeomData();
  EXPECT_EQ(geom.mNumQuads, 1);
  EXPECT_EQ(geom.mNumTris, 1);
  EXPECT_EQ(geom.mNumPolys, 1);
  EXPECT_EQ(geom.mNumLines, 1);
  EXPECT_EQ(geom.mNumPoints, 1);
  EXPECT_EQ(geom.mPolyIndices[0], 2);
  EXPECT_EQ(geom.mLineIndices[0], 3);
  EXPECT_EQ(geom.mPointIndices[0], 4);
  EXPECT_EQ(geom.mTriPolyIndices[0], 1);
  EXPECT_EQ(geom.mTriVertIndices[2], 6);
  EXPECT_TRUE(geom.mFlags & MEGeom::kHasLines);
  EXPECT_TRUE(geom.mFlags & MEGeom::kHasPoints);
  // Sorting again gives the same result.
  geom.SortGeomData();
  EXPECT_EQ(geom.mNumQuads, 1);
  EXPECT_EQ(geom.mQuadSets.fCount, 1);
}

TEST_F(SortTest, EmptyMeshAndNoMesh) {
  Build({}, 0);
  geom.SortGeomData();
  // An empty mesh still counts as sorted, with null arrays and zero counts, while an MEGeom with
  // no mesh does not get the flag.
  EXPECT_TRUE(geom.mFlags & MEGeom::kSortedDataValid);
  EXPECT_EQ(geom.mQuadVertIndices, nullptr);
  EXPECT_EQ(geom.mPolyIndices, nullptr);
  EXPECT_EQ(geom.mNumQuads + geom.mNumTris + geom.mNumPolys + geom.mNumLines + geom.mNumPoints, 0);
  MESetIterator it(&geom);
  EXPECT_EQ(it.Next(), nullptr);

  MEGeom none;
  none.SortGeomData();
  EXPECT_FALSE(none.mFlags & MEGeom::kSortedDataValid);
  MESetIterator noneIt(&none);
  EXPECT_EQ(noneIt.Next(), nullptr);
  MESetIterator nullIt(nullptr);
  EXPECT_EQ(nullIt.Next(), nullptr);
}

TEST_F(SortTest, IteratorKeepsEqualKeysTogether) {
  // Quads 1 and 3 and the triangle use material 5; quad 0 material 2,
  // quad 2 material 7.
  Build({Quad(2), Quad(5), Quad(7), Quad(5), Tri(5)}, 8);
  MEMaterial mats[8];
  for (int i = 0; i < 8; ++i) Bind(i, &mats[i]);
  geom.SortGeomData();
  ASSERT_EQ(geom.mQuadSets.fCount, 3);
  ASSERT_EQ(geom.mTriSets.fCount, 1);
  // `set` is the position within that kind's own list, not the visit number: quad sets run 0, 1, 2
  // although a triangle set is visited in between.
  struct Visit {
    int kind, set, key, count;
  };
  const Visit expected[] = {
      {MESetIterator::kQuads, 0, 7, 1},
      {MESetIterator::kTriangles, 0, 5, 1},  // complete tie: the later kind first
      {MESetIterator::kQuads, 1, 5, 2},
      {MESetIterator::kQuads, 2, 2, 1},
  };
  MESetIterator it(&geom);
  for (const Visit& v : expected) {
    // Next returns the iterator itself while a set remains and null once they are used up.
    ASSERT_EQ(it.Next(), &it);
    EXPECT_EQ(it.mKind, v.kind);
    EXPECT_EQ(it.mCurrentSet, v.set);
    EXPECT_EQ(it.mMaterialKey, v.key);
    EXPECT_EQ(it.CurrentSets()->fItems[it.mCurrentSet].count, v.count);
  }
  EXPECT_EQ(it.Next(), nullptr);
}

TEST_F(SortTest, IteratorVisitsEverySetOnceInKeyOrder) {
  Build({Quad(1), Tri(1), {{0, 1, 2, 3, 4}, 1, GEOM_ELEM_POLY}, Quad(3),
         {{0, 1, 2, 3, 4, 5}, 2, GEOM_ELEM_POLY}, Tri(0), Quad(2), Tri(3)},
        4);
  MEMaterial mats[4];
  for (int i = 0; i < 4; ++i) Bind(i, &mats[i]);
  // By material key alone, 2 would fall between 3 and 1. Being translucent moves it to the end, so
  // the material keys are visited as 3, 3, 1, 1, 1, 0, 2, 2.
  mats[2].fTransparency = 0.5f;
  mats[2].fTextureId2 = 1;
  geom.SortGeomData();
  std::vector<std::pair<int, int>> keys;
  int visits = 0;
  MESetIterator it(&geom);
  while (it.Next()) {
    keys.push_back({it.mTranslucencyKey, it.mMaterialKey});
    ++visits;
  }
  // No two elements share both kind and material, so there are three quad, three triangle and two
  // polygon sets: eight visits.
  EXPECT_EQ(visits, geom.mQuadSets.fCount + geom.mTriSets.fCount + geom.mPolySets.fCount);
  for (size_t i = 1; i < keys.size(); ++i) {
    const bool ordered = keys[i - 1].first < keys[i].first ||
                         (keys[i - 1].first == keys[i].first && keys[i - 1].second >= keys[i].second);
    EXPECT_TRUE(ordered) << i;
  }
  // Material 2 is translucent: its sets come last.
  EXPECT_EQ(keys.back().second, 2);
}

}  // namespace
