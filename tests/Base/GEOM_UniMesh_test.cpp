#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "GEOM_UniMesh.h"
#include "GeomTestMeshes.h"
#include "MEM.h"

namespace {

// Two sources merged: a cube with the group "head" on faces 0-1 and material
// "skin", and a textured quad with the group "head" and material "cloth".
class UniMeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    geomtest::BuildCube(cube);
    GEOM_AddMaterialName(cube, "skin");
    GEOM_GroupAddElem(cube, "head", 0, nullptr);
    GEOM_GroupAddElem(cube, "head", 1, nullptr);
    geomtest::BuildTexturedQuad(quad);
    GEOM_AddMaterialName(quad, "cloth");
    GEOM_GroupAddAll(quad, "head", nullptr);
    GEOM_GroupAddAll(quad, "hat", nullptr);
  }
  void TearDown() override {
    GEOM_Free(cube);
    GEOM_Free(quad);
    GEOM_Free(merged);
    MEM_Free(mergedVerts);
    MEM_Free(mergedElems);
  }

  long Merge(int plainGroupNames, int keepMaterialNames) {
    GEOM* sources[2] = {cube, quad};
    return GEOM_CreateUniMesh(2, sources, &merged, nullptr, nullptr, nullptr, nullptr,
                              plainGroupNames, keepMaterialNames);
  }
  std::vector<int> Members(const char* group) const {
    std::vector<int> out;
    for (int i = 0; i < merged->numbElems; ++i)
      if (GEOM_GroupIncludesElem(merged, group, i)) out.push_back(i);
    return out;
  }

  GEOM* cube = GEOM_Alloc();
  GEOM* quad = GEOM_Alloc();
  GEOM* merged = nullptr;
  VERTEX* mergedVerts = nullptr;
  VERTEX* mergedElems = nullptr;
};

using Ints = std::vector<int>;

TEST_F(UniMeshTest, CountsCornersAndMaterials) {
  ASSERT_EQ(Merge(0, 0), 0);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->numbVerts, 12);
  EXPECT_EQ(merged->numbElems, 7);
  EXPECT_EQ(merged->numbSets, 28);
  // The quad's corners follow the cube's 8 vertices and 24 corners.
  const ELEMENT* e = merged->ElemAt(6);
  EXPECT_EQ(e->start, 24);
  EXPECT_EQ((std::vector<long>(merged->sets + 24, merged->sets + 28)),
            (std::vector<long>{8, 9, 10, 11}));
  EXPECT_EQ(merged->verts[9].x, 1.0f);
  // Neither material has a host object, so both merge into one entry.
  EXPECT_EQ(merged->NumMaterials(), 1);
  EXPECT_STREQ(merged->Material(0)->Name(), "skin");
  EXPECT_EQ(merged->ElemAt(6)->material, 0);
}

TEST_F(UniMeshTest, GroupsPerSourceOrShared) {
  ASSERT_EQ(Merge(0, 0), 0);
  EXPECT_EQ(Members("head:l0"), (Ints{0, 1}));
  EXPECT_EQ(Members("head:l1"), (Ints{6}));
  EXPECT_EQ(Members("hat:l1"), (Ints{6}));
  EXPECT_TRUE(Members("head").empty());
  EXPECT_EQ(merged->numbGroups, 32);
  GEOM_Free(merged);
  merged = nullptr;

  ASSERT_EQ(Merge(1, 0), 0);
  EXPECT_EQ(Members("head"), (Ints{0, 1, 6}));
  EXPECT_EQ(Members("hat"), (Ints{6}));
  EXPECT_EQ(GEOM_FindGroupByName(merged, "head"), 0);
  EXPECT_EQ(GEOM_FindGroupByName(merged, "hat"), 1);
}

TEST_F(UniMeshTest, TextureForSourcesWithoutCoordinates) {
  ASSERT_EQ(Merge(0, 0), 0);
  const GEOM_TEXTURE* t = merged->texture;
  ASSERT_NE(t, nullptr);
  // One (0, 0) vertex for the cube, then the quad's four.
  EXPECT_EQ(t->numbTVerts, 5);
  EXPECT_EQ(t->tverts[0].u, 0.0f);
  EXPECT_EQ(t->tverts[3].u, 1.0f);
  EXPECT_EQ(t->tverts[3].v, 1.0f);
  EXPECT_EQ(t->numbTSets, 28);
  for (long i = 0; i < 6; ++i) {
    const TEXTURE_RANGE& r = t->tranges[i];
    EXPECT_EQ(r.start, 4 * i);
    EXPECT_EQ(r.count, 4);
    for (long k = 0; k < 4; ++k) EXPECT_EQ(t->tsets[r.start + k], 0);
  }
  const TEXTURE_RANGE& q = t->tranges[6];
  EXPECT_EQ(q.start, 24);
  EXPECT_EQ((std::vector<long>(t->tsets + 24, t->tsets + 28)), (std::vector<long>{1, 2, 3, 4}));
}

TEST_F(UniMeshTest, NormalOffsetsOnlyForSourcesWithOwnNormals) {
  // The cube keeps its single default normal; the quad gets three.
  quad->numbVNormals = 3;
  quad->AllocMembers(true);
  quad->vnormals[2] = VERTEX{0, 1, 0};
  for (long k = 0; k < 4; ++k) quad->normalSets[k] = k % 3;
  ASSERT_EQ(Merge(0, 0), 0);
  EXPECT_EQ(merged->numbVNormals, 3);
  EXPECT_EQ(merged->vnormals[2].y, 1.0f);
  EXPECT_EQ((std::vector<long>(merged->normalSets + 24, merged->normalSets + 28)),
            (std::vector<long>{0, 1, 2, 0}));
  GEOM_Free(merged);
  merged = nullptr;

  // Sources swapped: the quad's normals come first, the cube's corners get 0.
  GEOM* sources[2] = {quad, cube};
  ASSERT_EQ(GEOM_CreateUniMesh(2, sources, &merged, nullptr, nullptr, nullptr, nullptr, 1, 0), 0);
  EXPECT_EQ(merged->normalSets[5], 0);
  EXPECT_EQ(merged->normalSets[2], 2);
}

TEST_F(UniMeshTest, FlagsMergedWithoutCopyBit) {
  cube->flags = GEOM_COPY_CLEARED | GEOM_SELECTABLE;
  quad->flags = GEOM_SHARED;
  ASSERT_EQ(Merge(0, 0), 0);
  EXPECT_EQ(merged->flags & (GEOM_COPY_CLEARED | GEOM_SELECTABLE | GEOM_SHARED),
            GEOM_SELECTABLE | GEOM_SHARED);
}

TEST_F(UniMeshTest, RefusalsLeaveNothing) {
  GEOM* sources[2] = {cube, quad};
  merged = reinterpret_cast<GEOM*>(&sources);  // must be overwritten with null
  EXPECT_EQ(GEOM_CreateUniMesh(0, sources, &merged, nullptr, nullptr, nullptr, nullptr, 0, 0), -2);
  EXPECT_EQ(merged, nullptr);
  EXPECT_EQ(GEOM_CreateUniMesh(2, nullptr, &merged, nullptr, nullptr, nullptr, nullptr, 0, 0), -2);
  EXPECT_EQ(GEOM_CreateUniMesh(2, sources, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), -1);
}

TEST_F(UniMeshTest, PerVertexAndPerElementArraysStayInStep) {
  // The cube's face 5 is degenerate (two equal consecutive corners), and face
  // 4 was deleted earlier: both go, and the element array must follow.
  cube->sets[cube->ElemAt(5)->start + 1] = cube->sets[cube->ElemAt(5)->start];
  cube->ElemAt(4)->flags |= GEOM_ELEM_DELETED;
  std::vector<VERTEX> cubeVerts(8), quadVerts(4), cubeElems(6), quadElems(1);
  for (int i = 0; i < 8; ++i) cubeVerts[i] = VERTEX{static_cast<float>(i), 0, 0};
  for (int i = 0; i < 4; ++i) quadVerts[i] = VERTEX{static_cast<float>(100 + i), 0, 0};
  // The cube's array has one entry per element left after its purge.
  cubeElems.resize(5);
  for (int i = 0; i < 5; ++i) cubeElems[i] = VERTEX{static_cast<float>(i), 1, 0};
  quadElems[0] = VERTEX{50, 1, 0};
  VERTEX* va[2] = {cubeVerts.data(), quadVerts.data()};
  VERTEX* ea[2] = {cubeElems.data(), quadElems.data()};
  GEOM* sources[2] = {cube, quad};
  ASSERT_EQ(GEOM_CreateUniMesh(2, sources, &merged, va, &mergedVerts, ea, &mergedElems, 0, 0), 0);
  ASSERT_EQ(merged->numbElems, 5);
  ASSERT_EQ(MEM_NumbBlocks(mergedVerts), 12);
  EXPECT_EQ(mergedVerts[8].x, 100.0f);
  ASSERT_EQ(MEM_NumbBlocks(mergedElems), 5);
  EXPECT_EQ(mergedElems[3].x, 3.0f);
  EXPECT_EQ(mergedElems[4].x, 50.0f);  // the quad, after the dropped face
}

TEST(UniMesh, ManyNamedGroupsWidenTheMergedMesh) {
  GEOM* a = GEOM_Alloc();
  GEOM* b = GEOM_Alloc();
  geomtest::BuildFan(a, 3);
  geomtest::BuildFan(b, 3);
  for (int k = 0; k < 20; ++k) {
    GEOM_GroupAddElem(a, ("g" + std::to_string(k)).c_str(), k % 3, nullptr);
    GEOM_GroupAddElem(b, ("g" + std::to_string(k)).c_str(), (k + 1) % 3, nullptr);
  }
  GEOM* sources[2] = {a, b};
  GEOM* m = nullptr;
  ASSERT_EQ(GEOM_CreateUniMesh(2, sources, &m, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(m->numbGroups, 64);
  EXPECT_TRUE(GEOM_GroupIncludesElem(m, "g19:l0", 1));
  EXPECT_TRUE(GEOM_GroupIncludesElem(m, "g19:l1", 5));
  EXPECT_FALSE(GEOM_GroupIncludesElem(m, "g19:l1", 4));
  GEOM_Free(m);
  GEOM_Free(a);
  GEOM_Free(b);
}

TEST(UniMesh, NameMapOrderFollowsSwitch) {
  NameMap a, b;
  a.name = "b";
  a.index = 0;
  b.name = "a";
  b.index = 1;
  const bool saved = NameMap::smIdxCompare;
  NameMap::smIdxCompare = false;
  EXPECT_TRUE(b < a);
  NameMap::smIdxCompare = true;
  EXPECT_TRUE(a < b);
  NameMap::smIdxCompare = saved;
}

TEST(UniMesh, SortSwitchRestoredAfterMerge) {
  GEOM* a = GEOM_Alloc();
  geomtest::BuildCube(a);
  GEOM_AddMaterialName(a, "one");
  GEOM_AddMaterialName(a, "two");
  int stored = 0;
  a->SetMaterialMtl(1, &stored);  // a distinct object, so two materials
  GEOM* m = nullptr;
  for (bool before : {false, true}) {
    NameMap::smIdxCompare = before;
    ASSERT_EQ(GEOM_CreateUniMesh(1, &a, &m, nullptr, nullptr, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(NameMap::smIdxCompare, before);
    EXPECT_EQ(m->NumMaterials(), 2);
    GEOM_Free(m);
  }
  NameMap::smIdxCompare = false;
  GEOM_Free(a);
}

// One mesh of n triangles, each with a material of its own: an object of its
// own and a name m<i>.
void BuildOwnMaterials(GEOM* g, int n, std::vector<int>& objects) {
  geomtest::BuildFan(g, n);
  objects.assign(static_cast<size_t>(n), 0);
  g->SetNumMaterials(static_cast<unsigned long>(n));
  for (int i = 0; i < n; ++i) {
    g->SetMaterialName(i, ("m" + std::to_string(i)).c_str());
    g->SetMaterialMtl(i, &objects[static_cast<size_t>(i)]);
    g->ElemAt(i)->material = static_cast<unsigned short>(i);
  }
}

// Past 32767 materials the merged indices and source numbers still tell
// every material apart; past what a 16-bit element index holds the merge is
// refused rather than giving later elements the materials of earlier ones.
TEST(UniMesh, MaterialCountsPastAShort) {
  struct Case {
    int first, second;
    long result;
  } const cases[] = {{30000, 10000, 0}, {40000, 25536, 0}, {40000, 25537, -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + c.second);
    geomtest::Mesh a, b;
    std::vector<int> objectsA, objectsB;
    BuildOwnMaterials(a.g, c.first, objectsA);
    BuildOwnMaterials(b.g, c.second, objectsB);
    GEOM* sources[2] = {a.g, b.g};
    GEOM* m = nullptr;
    ASSERT_EQ(GEOM_CreateUniMesh(2, sources, &m, nullptr, nullptr, nullptr, nullptr, 1, 1), c.result);
    if (c.result != 0) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->NumMaterials(), c.first + c.second);
    ASSERT_EQ(m->numbElems, c.first + c.second);
    for (long e : {0L, 32767L, 32768L, static_cast<long>(c.first) - 1, static_cast<long>(c.first),
                   static_cast<long>(c.first + c.second) - 1}) {
      const BGeomMaterial* mtl = m->Material(m->ElemAt(e)->material);
      ASSERT_NE(mtl, nullptr) << e;
      const bool inFirst = e < c.first;
      const long local = inFirst ? e : e - c.first;
      EXPECT_EQ(mtl->fMtl, inFirst ? &objectsA[static_cast<size_t>(local)] : &objectsB[static_cast<size_t>(local)]) << e;
      EXPECT_STREQ(mtl->Name(), ("m" + std::to_string(local)).c_str()) << e;
    }
    GEOM_Free(m);
  }
}

}  // namespace
