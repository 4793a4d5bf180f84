/*
 * Edits whole groups of elements on a six-faced cube: membership taken from materials or other
 * groups, material and smoothing assignment, winding reversal and deletion. The fixture rebuilds
 * the cube with two materials and two overlapping-free groups, and its helpers read membership and
 * corners back as plain vectors for comparison. The stand-alone tests at the end cover texture
 * coordinates and the removal of textures and normals on meshes of their own. A recurring rule is
 * that an unknown or empty name changes no membership, while a null group name means the whole
 * mesh when reversing normals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "GeomTestMeshes.h"
#include "MEM.h"

namespace {

// A unit cube whose faces 0-2 use material "red" and 3-5 "blue", with the
// groups "top" = {0, 1} and "side" = {2, 3}.
class GroupEditTest : public ::testing::Test {
 protected:
  // SetUp fills the mesh that g already points to and does not allocate one, so anyone calling it
  // again has to provide a fresh mesh first.
  void SetUp() override {
    geomtest::BuildCube(g);
    red = GEOM_AddMaterialName(g, "red");
    blue = GEOM_AddMaterialName(g, "blue");
    for (long i = 0; i < g->numbElems; ++i)
      g->ElemAt(i)->material = static_cast<unsigned short>(i < 3 ? red : blue);
    // Names are filed in order of first use, so "top" gets slot 0 and "side" slot 1. Tests that
    // fill up the remaining slots count from 2 and depend on this order.
    GEOM_GroupAddElem(g, "top", 0, nullptr);
    GEOM_GroupAddElem(g, "top", 1, nullptr);
    GEOM_GroupAddElem(g, "side", 2, nullptr);
    GEOM_GroupAddElem(g, "side", 3, nullptr);
  }
  void TearDown() override { GEOM_Free(g); }

  std::vector<int> Members(const char* group) const { return geomtest::GroupMembers(g, group); }
  std::vector<long> Corners(long i) const { return geomtest::Corners(g, i); }

  // GoogleTest constructs a new fixture object for every test, so this allocation is paired with
  // the one GEOM_Free in TearDown.
  GEOM* g = GEOM_Alloc();
  long red = -1, blue = -1;
};

using Ints = std::vector<int>;

TEST_F(GroupEditTest, MembershipFromMaterial) {
  // Including adds to the members already there: {0, 1} plus the blue faces 3, 4, 5.
  GEOM_GroupIncludeFromMaterial(g, "blue", "top");
  EXPECT_EQ(Members("top"), (Ints{0, 1, 3, 4, 5}));
  // Red covers faces 0, 1 and 2. Face 2 was not in "top", and removing it does no harm.
  GEOM_GroupExcludeFromMaterial(g, "red", "top");
  EXPECT_EQ(Members("top"), (Ints{3, 4, 5}));

  // Unknown material, unknown group, null names: nothing changes.
  GEOM_GroupIncludeFromMaterial(g, "green", "side");
  GEOM_GroupIncludeFromMaterial(g, "red", "nosuch");
  GEOM_GroupIncludeFromMaterial(g, nullptr, "side");
  GEOM_GroupIncludeFromMaterial(g, "red", nullptr);
  GEOM_GroupIncludeFromMaterial(nullptr, "red", "side");
  EXPECT_EQ(Members("side"), (Ints{2, 3}));
  EXPECT_EQ(Members("top"), (Ints{3, 4, 5}));
}

TEST_F(GroupEditTest, MaterialIndexOutsideListNeverMatches) {
  // Face 5 was blue. With an index beyond the two materials it matches no name, so only 3 and 4
  // join "side".
  g->ElemAt(5)->material = 40;
  GEOM_GroupIncludeFromMaterial(g, "blue", "side");
  EXPECT_EQ(Members("side"), (Ints{2, 3, 4}));
}

TEST_F(GroupEditTest, GroupToGroupTable) {
  // One row holds a call and the membership expected in both groups afterwards; the group that is
  // only read must come out unchanged.
  struct Case {
    const char* name;
    bool include;
    const char* source;
    const char* target;
    Ints top, side;
  };
  const Case cases[] = {
      {"include side into top", true, "side", "top", {0, 1, 2, 3}, {2, 3}},
      {"exclude side from top", false, "side", "top", {0, 1}, {2, 3}},
      {"null source", true, nullptr, "top", {0, 1}, {2, 3}},
      {"empty source", false, "", "top", {0, 1}, {2, 3}},
      {"unknown source", true, "nosuch", "top", {0, 1}, {2, 3}},
      {"unknown target", true, "side", "nosuch", {0, 1}, {2, 3}},
      {"include self", true, "top", "top", {0, 1}, {2, 3}},
      {"exclude self empties", false, "top", "top", {}, {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row needs the original cube, so the old mesh is freed, a new one allocated and the
    // fixture setup run again. The order matters because SetUp builds into g. The mesh of the last
    // row is freed by the framework's own TearDown.
    TearDown();
    g = GEOM_Alloc();
    SetUp();
    if (c.include)
      GEOM_GroupIncludeFromGroup(g, c.source, c.target);
    else
      GEOM_GroupExcludeFromGroup(g, c.source, c.target);
    EXPECT_EQ(Members("top"), c.top);
    EXPECT_EQ(Members("side"), c.side);
  }
}

TEST_F(GroupEditTest, AssignMaterialAndSmoothing) {
  // An unknown material is not created on the way; the elements keep the one they have.
  GEOM_GroupAssignMaterial(g, "green", "top");  // no such material
  EXPECT_EQ(g->ElemAt(0)->material, red);
  GEOM_GroupAssignMaterial(g, "blue", "top");
  EXPECT_EQ(g->ElemAt(0)->material, blue);
  EXPECT_EQ(g->ElemAt(1)->material, blue);
  EXPECT_EQ(g->ElemAt(2)->material, red);

  GEOM_GroupAssignSmoothingBits(g, 0x30, "side");
  // Faces outside "side" keep the smoothing value 1 they had from the cube builder.
  for (long i = 0; i < g->numbElems; ++i)
    EXPECT_EQ(g->ElemAt(i)->smooth, (i == 2 || i == 3) ? 0x30ul : 1ul) << i;
}

TEST_F(GroupEditTest, ReverseNormalsByGroupAndAll) {
  const std::vector<long> f0 = Corners(0), f2 = Corners(2);
  // Cleared first so the check below can show that reversing the winding does not raise the dirty
  // flag.
  g->flags &= ~GEOM_POLYNORMALS_DIRTY;
  // An empty name selects nothing, in contrast to the null name further down, which selects every
  // element.
  GEOM_GroupReverseNormals(g, "");
  EXPECT_EQ(Corners(0), f0);
  GEOM_GroupReverseNormals(g, "nosuch");
  EXPECT_EQ(Corners(0), f0);
  GEOM_GroupReverseNormals(g, "top");
  EXPECT_EQ(Corners(0), (std::vector<long>{f0[3], f0[2], f0[1], f0[0]}));
  EXPECT_EQ(Corners(2), f2);
  EXPECT_EQ(g->flags & GEOM_POLYNORMALS_DIRTY, 0ul);
  // Face 0 is now reversed for the second time and is back in its first order, while face 2 is
  // reversed for the first time.
  GEOM_GroupReverseNormals(g, nullptr);
  EXPECT_EQ(Corners(0), f0);
  EXPECT_EQ(Corners(2), (std::vector<long>{f2[3], f2[2], f2[1], f2[0]}));
}

TEST(GroupEdit, ReverseTriangleKeepsNormalIndexes) {
  GEOM* g = GEOM_Alloc();
  const VERTEX v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  geomtest::AddVerts(g, v, 3);
  // The normal and texture vertex counts must be in place before AllocMembers, which allocates the
  // arrays from them.
  g->numbVNormals = 3;
  GEOM_TEXTURE* t = g->TexAlloc();
  t->numbTVerts = 3;
  g->AllocMembers(true);
  long corners[3] = {0, 1, 2}, tex[3] = {2, 0, 1}, normals[3] = {0, 1, 2};
  GEOM_AddElemAsSets(g, corners, 3, tex, 3, GEOM_ELEM_POLY, nullptr, 0, normals, 0);
  GEOM_GroupReverseNormals(g, nullptr);
  const ELEMENT* e = g->ElemAt(0);
  const TEXTURE_RANGE& r = g->texture->tranges[0];
  EXPECT_EQ((std::vector<long>(g->sets + e->start, g->sets + e->start + 3)),
            (std::vector<long>{2, 1, 0}));
  // Texture indices are reversed together with the corners, so vertex 0 keeps texture vertex 2.
  // The normal indexes stay in their positions: vertex 2, now the first corner, is paired with
  // normal 0.
  EXPECT_EQ((std::vector<long>(g->texture->tsets + r.start, g->texture->tsets + r.start + 3)),
            (std::vector<long>{1, 0, 2}));
  EXPECT_EQ((std::vector<long>(g->normalSets + e->start, g->normalSets + e->start + 3)),
            (std::vector<long>{0, 1, 2}));
  GEOM_Free(g);
}

TEST_F(GroupEditTest, DeleteByGroupPurgesEarlierDeletions) {
  g->ElemAt(5)->flags |= GEOM_ELEM_DELETED;
  // The group doesn't exist, but the call still removes the element that was marked as deleted
  // before, leaving five of six.
  GEOM_DeleteElemsByGroup(g, "nosuch");
  EXPECT_EQ(g->numbElems, 5);
  GEOM_DeleteElemsByGroup(g, "top");
  ASSERT_EQ(g->numbElems, 3);
  // Faces 2 and 3 have moved down to 0 and 1 after "top" was removed. Element indices kept from
  // before the call are no longer valid.
  EXPECT_EQ(Members("side"), (Ints{0, 1}));
  // The corner array is compacted too: three faces of four corners.
  EXPECT_EQ(g->numbSets, 12);
}

TEST_F(GroupEditTest, AddAllRemoveAllAndCleanedName) {
  BString used;
  // The group is filed under the cleaned name, so later lookups have to use the returned string
  // and not the one passed in.
  GEOM_GroupAddAll(g, "whole body", &used);
  EXPECT_STREQ(used.c_str(), "wholebody");
  EXPECT_EQ(Members("wholebody"), (Ints{0, 1, 2, 3, 4, 5}));
  GEOM_GroupRemoveAll(g, "wholebody");
  EXPECT_TRUE(Members("wholebody").empty());
  // "top" and "side" hold slots 0 and 1, so the new name sits in slot 2 and remains there without
  // members.
  EXPECT_EQ(GEOM_FindGroupByName(g, "wholebody"), 2);  // the empty slot stays
  EXPECT_EQ(Members("top"), (Ints{0, 1}));
}

TEST_F(GroupEditTest, AddAllGrowsCapacityWhenEverySlotIsNamed) {
  // Fills slots 2 to 31, so the next new name finds no free slot and forces a wider group record.
  for (int k = 2; k < 32; ++k) g->SetGroupName(k, ("g" + std::to_string(k)).c_str());
  ASSERT_EQ(g->numbGroups, 32);
  BString used;
  GEOM_GroupAddAll(g, "extra", &used);
  EXPECT_EQ(g->numbGroups, 64);
  EXPECT_STREQ(used.c_str(), "extra");
  EXPECT_EQ(GEOM_FindGroupByName(g, "extra"), 32);
  EXPECT_EQ(Members("extra"), (Ints{0, 1, 2, 3, 4, 5}));
  // The earlier membership survives the wider records.
  EXPECT_EQ(Members("top"), (Ints{0, 1}));
  EXPECT_EQ(Members("side"), (Ints{2, 3}));
  // Slot 32 lives in the low bit of the second word only.
  EXPECT_EQ(g->ElemAt(0)->groups[1], 1ul);
}

TEST_F(GroupEditTest, HighSlotBitStaysInLowWordHalf) {
  // Leaves only slot 31 free, whose bit is the sign bit of a 32-bit word.
  for (int k = 2; k < 31; ++k) g->SetGroupName(k, ("g" + std::to_string(k)).c_str());
  GEOM_GroupAddAll(g, "last", nullptr);
  ASSERT_EQ(GEOM_FindGroupByName(g, "last"), 31);
  // Where long has 64 bits, a sign-extended bit would read 0xffffffff80000000 and fail this
  // comparison.
  EXPECT_EQ(g->ElemAt(4)->groups[0], 0x80000000ul);
}

TEST_F(GroupEditTest, IncludesElemRefusals) {
  EXPECT_TRUE(GEOM_GroupIncludesElem(g, "top", 1));
  EXPECT_FALSE(GEOM_GroupIncludesElem(g, "top", 2));
  // Valid indices are 0 to 5, so both -1 and 6 are answered with false.
  EXPECT_FALSE(GEOM_GroupIncludesElem(g, "top", -1));
  EXPECT_FALSE(GEOM_GroupIncludesElem(g, "top", 6));
  EXPECT_FALSE(GEOM_GroupIncludesElem(g, "", 0));
  EXPECT_FALSE(GEOM_GroupIncludesElem(g, nullptr, 0));
  EXPECT_FALSE(GEOM_GroupIncludesElem(nullptr, "top", 0));
  BString used;
  GEOM_GroupAddElem(g, "late", 99, &used);  // out of range: name filed, nothing set
  EXPECT_STREQ(used.c_str(), "late");
  EXPECT_TRUE(Members("late").empty());
}

TEST(GroupEdit, MinMaxUVAndFlip) {
  GEOM* g = GEOM_Alloc();
  T_VERTEX lo, hi;
  // Here 0 means success and -1 failure, whether for a missing texture record or a null output
  // pointer.
  EXPECT_EQ(GEOM_ComputeMinMaxUV(g, &lo, &hi), -1);  // no texture record
  geomtest::BuildTexturedQuad(g);
  EXPECT_EQ(GEOM_ComputeMinMaxUV(g, nullptr, &hi), -1);
  ASSERT_EQ(GEOM_ComputeMinMaxUV(g, &lo, &hi), 0);
  EXPECT_EQ(lo.u, 0.0f);
  EXPECT_EQ(lo.v, 0.0f);
  EXPECT_EQ(hi.u, 1.0f);
  EXPECT_EQ(hi.v, 1.0f);

  g->texture->tverts[1] = T_VERTEX{0.25f, 0.5f};
  // Mirroring is done within the range in use: u' = (min + max) - u = (0 + 1) - 0.25 = 0.75.
  GEOM_FlipTextureCoords(g, 1, 0);
  EXPECT_FLOAT_EQ(g->texture->tverts[1].u, 0.75f);
  EXPECT_FLOAT_EQ(g->texture->tverts[1].v, 0.5f);
  GEOM_FlipTextureCoords(g, 1, 1);
  // By now u and v have both been flipped twice, so the coordinates are back where they started.
  GEOM_FlipTextureCoords(g, 0, 1);
  EXPECT_FLOAT_EQ(g->texture->tverts[1].u, 0.25f);
  EXPECT_FLOAT_EQ(g->texture->tverts[1].v, 0.5f);
  EXPECT_FLOAT_EQ(g->texture->tverts[2].u, 1.0f);

  // Widens the range to 0..2 in u and -1..1 in v, so the next flip can't pass by simply using 1 -
  // v.
  g->texture->tverts[3] = T_VERTEX{2.0f, -1.0f};
  ASSERT_EQ(GEOM_ComputeMinMaxUV(g, &lo, &hi), 0);
  EXPECT_EQ(lo.u, 0.0f);
  EXPECT_EQ(lo.v, -1.0f);
  EXPECT_EQ(hi.u, 2.0f);
  EXPECT_EQ(hi.v, 1.0f);
  // Mirrored within that range: v' = (-1 + 1) - v.
  GEOM_FlipTextureCoords(g, 0, 1);
  EXPECT_FLOAT_EQ(g->texture->tverts[3].v, 1.0f);
  EXPECT_EQ(GEOM_FlipTextureCoords(nullptr, 1, 1), 0);
  GEOM_Free(g);
}

TEST(GroupEdit, RemoveTexturesAndNormals) {
  EXPECT_EQ(GEOM_RemoveTexturesAndNormals(nullptr), nullptr);
  GEOM* g = GEOM_Alloc();
  geomtest::BuildTexturedQuad(g);
  g->numbVNormals = 3;
  g->AllocMembers(true);
  g->vnormals[0] = VERTEX{1, 0, 0};
  // Spreads the corners over all three normals, so the collapse to index 0 below is visible.
  for (long k = 0; k < g->numbSets; ++k) g->normalSets[k] = k % 3;
  EXPECT_EQ(GEOM_RemoveTexturesAndNormals(g), g);
  EXPECT_EQ(g->texture, nullptr);
  // Several normals are replaced by the single normal (0, 0, 1), and every corner is pointed at
  // it.
  ASSERT_EQ(g->numbVNormals, 1);
  EXPECT_EQ(g->vnormals[0].x, 0.0f);
  EXPECT_EQ(g->vnormals[0].z, 1.0f);
  for (long k = 0; k < g->numbSets; ++k) EXPECT_EQ(g->normalSets[k], 0);
  GEOM_Free(g);

  // A single normal is kept as it is.
  g = GEOM_Alloc();
  geomtest::BuildCube(g);
  // A value other than (0, 0, 1) shows that a lone normal is kept and not overwritten with the
  // default.
  g->vnormals[0] = VERTEX{0, 1, 0};
  GEOM_RemoveTexturesAndNormals(g);
  EXPECT_EQ(g->numbVNormals, 1);
  EXPECT_EQ(g->vnormals[0].y, 1.0f);
  GEOM_Free(g);
}

}  // namespace
