#include "GEOM_Proximity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "GEOM_Elements.h"
#include "GeomTestMeshes.h"

using namespace geomtest;

namespace {

void AddTri(GEOM* g, long a, long b, long c, short material = 0) {
  long corners[3] = {a, b, c};
  GEOM_AddElemAsSets(g, corners, 3, nullptr, 0, GEOM_ELEM_POLY, nullptr, material, nullptr, 0);
}

int Get(const BMapIntToInt& m, int key) {
  int v;
  return m.Lookup(key, v) ? v : -99;
}

TEST(GEOM_BuildVertProximityMap, PairsCoincidentUsedVertices) {
  Mesh a, b;
  // a: (0,0,0) (1,0,0) (0,1,0) (5,5,5)
  const VERTEX va[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
  AddVerts(a.g, va, 4);
  // b: the same corner at index 2; a copy of a's (1,0,0) moved by 1e-5; an
  // unused vertex at (0,1,0) and a used one at (5,5,5).
  const VERTEX vb[] = {{1.00001f, 0, 0}, {0, 1, 0}, {0, 0, 0}, {5, 5, 5}, {9, 9, 9}};
  AddVerts(b.g, vb, 5);
  AddTri(b.g, 0, 2, 3);
  AddTri(b.g, 3, 4, 0);

  BMapIntToInt map;
  map[77] = 1;  // emptied first
  EXPECT_EQ(GEOM_BuildVertProximityMap(a.g, b.g, map), 0);
  EXPECT_EQ(map.GetCount(), 2);
  EXPECT_EQ(Get(map, 0), 2);
  EXPECT_EQ(Get(map, 3), 3);
  EXPECT_EQ(Get(map, 1), -99);  // 1e-5 away
  EXPECT_EQ(Get(map, 2), -99);  // only an unused vertex there
}

// A vertex of the second mesh that is not a number (a broken morph, a
// damaged file) pairs with nothing, and the good vertices still pair.
TEST(GEOM_BuildVertProximityMap, VertexThatIsNotANumberLeavesTheOthersPaired) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Mesh a, b;
  std::vector<VERTEX> good;
  for (int i = 0; i < 40; ++i)
    good.push_back(VERTEX{static_cast<float>(i % 4), static_cast<float>((i / 4) % 5), static_cast<float>(i / 20)});
  AddVerts(a.g, good.data(), static_cast<long>(good.size()));
  // b: the same vertices in reverse order, every seventh one broken in x
  // or in z.
  std::vector<VERTEX> vb(good.rbegin(), good.rend());
  for (size_t i = 3; i < vb.size(); i += 7) (i % 2 ? vb[i].x : vb[i].z) = nan;
  AddVerts(b.g, vb.data(), static_cast<long>(vb.size()));
  for (long v = 0; v + 2 < static_cast<long>(vb.size()); v += 3) AddTri(b.g, v, v + 1, v + 2);
  AddTri(b.g, 37, 38, 39);

  BMapIntToInt map;
  GEOM_BuildVertProximityMap(a.g, b.g, map);
  const long n = static_cast<long>(good.size());
  for (long i = 0; i < n; ++i) {
    const long mirror = n - 1 - i;
    if (std::isnan(vb[static_cast<size_t>(mirror)].x) || std::isnan(vb[static_cast<size_t>(mirror)].z))
      EXPECT_EQ(Get(map, static_cast<int>(i)), -99) << "vertex " << i;
    else
      EXPECT_EQ(Get(map, static_cast<int>(i)), mirror) << "vertex " << i;
  }
}

TEST(GEOM_BuildVertProximityMap, NullAndEmptyMeshes) {
  Mesh a, empty;
  BuildCube(a.g);
  BMapIntToInt map;
  map[1] = 1;
  EXPECT_EQ(GEOM_BuildVertProximityMap(a.g, nullptr, map), 0);
  EXPECT_EQ(map.GetCount(), 0);
  EXPECT_EQ(GEOM_BuildVertProximityMap(nullptr, a.g, map), 0);
  EXPECT_EQ(GEOM_BuildVertProximityMap(a.g, empty.g, map), 0);
  EXPECT_EQ(map.GetCount(), 0);
  EXPECT_EQ(GEOM_BuildVertProximityMap(empty.g, a.g, map), 0);
  EXPECT_EQ(map.GetCount(), 0);
}

// Triangle whose centroid is (x, 0, 0).
void AddTriAt(GEOM* g, float x) {
  const VERTEX v[] = {{x - 1, -1, 0}, {x + 1, -1, 0}, {x, 2, 0}};
  const long base = g->numbVerts;
  AddVerts(g, v, 3);
  AddTri(g, base, base + 1, base + 2);
}

TEST(GEOM_BuildElemProximityMap, PairsByCentroidDistance) {
  Mesh a, b;
  AddTriAt(a.g, 0.0f);
  AddTriAt(a.g, 10.0f);
  AddTriAt(a.g, 20.0f);
  AddTriAt(b.g, 20.0f);          // element 0: same place as a's element 2
  AddTriAt(b.g, 10.001f);        // element 1: 1e-3 from a's element 1
  AddTriAt(b.g, 0.0001f);        // element 2: 1e-4 from a's element 0
  BMapIntToInt map;
  EXPECT_EQ(GEOM_BuildElemProximityMap(a.g, b.g, map), 0);
  EXPECT_EQ(map.GetCount(), 2);
  EXPECT_EQ(Get(map, 0), 2);
  EXPECT_EQ(Get(map, 1), -99);
  EXPECT_EQ(Get(map, 2), 0);
}

TEST(GEOM_BuildElemProximityMap, SkipsElementsWithoutCornersOrWithBadCorners) {
  Mesh a, b;
  AddTriAt(a.g, 0.0f);
  AddTriAt(b.g, 0.0f);
  b->sets[b->ElemAt(0)->start + 1] = 999;  // a corner outside the vertex array
  BMapIntToInt map;
  EXPECT_EQ(GEOM_BuildElemProximityMap(a.g, b.g, map), 0);
  EXPECT_EQ(map.GetCount(), 0);
  EXPECT_EQ(GEOM_BuildElemProximityMap(b.g, a.g, map), 0);
  EXPECT_EQ(map.GetCount(), 0);
}

TEST(GEOM_CopyMaterialsByProximity, TargetTakesTheSourceNames) {
  Mesh source, target;
  BuildCube(source.g);
  BuildCube(target.g);
  source->AddMaterialName("skin");
  source->AddMaterialName("cloth");
  for (long e = 0; e < 6; ++e) source->ElemAt(e)->material = static_cast<unsigned short>(e % 2);
  target->AddMaterialName("Preview");
  target->AddMaterialName("cloth");
  // A target face far from every source face: no counterpart.
  const VERTEX away[] = {{50, 0, 0}, {50, 1, 0}, {50, 0, 1}};
  const long base = target->numbVerts;
  AddVerts(target.g, away, 3);
  AddTri(target.g, base, base + 1, base + 2, 0);

  GEOM_CopyMaterialsByProximity(source.g, target.g);
  ASSERT_EQ(target->NumMaterials(), 3);
  EXPECT_STREQ(target->Material(2)->Name(), "skin");
  for (long e = 0; e < 6; ++e) {
    EXPECT_EQ(target->ElemAt(e)->material, e % 2 == 0 ? 2 : 1) << e;
  }
  EXPECT_EQ(target->ElemAt(6)->material, 0);
}

TEST(GEOM_CopyMaterialsByProximity, UnnamedSourceMaterialKeepsTheTargetMaterial) {
  Mesh source, target;
  AddTriAt(source.g, 0.0f);
  AddTriAt(target.g, 0.0f);
  source->SetNumMaterials(1);  // one material without a name
  target->AddMaterialName("mine");
  GEOM_CopyMaterialsByProximity(source.g, target.g);
  EXPECT_EQ(target->NumMaterials(), 1);
  EXPECT_EQ(target->ElemAt(0)->material, 0);
  GEOM_CopyMaterialsByProximity(nullptr, target.g);
  GEOM_CopyMaterialsByProximity(source.g, nullptr);
}

}  // namespace
