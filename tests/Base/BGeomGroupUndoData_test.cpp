/*
 * Checks two undo records for element groups on small meshes. One keeps a group's membership as
 * one bit per element and writes it back with Apply; the other also keeps the group's name, flag
 * word and mask, so that Delete and Add can remove the whole group and bring it back. A record
 * holds the state found when it is made, so the tests record first, then change the mesh, restore,
 * and compare member lists.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BGeomGroupUndoData.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "GeomTestMeshes.h"

namespace {

// A cube with the group "lid" = faces 0, 1 and "wall" = faces 2, 3, 4.
class GroupUndoTest : public ::testing::Test {
 protected:
  // Wall is added after lid and so takes group index 1; the masks and the index 2 expected later
  // rest on this order. Face 5 stays in neither group.
  void SetUp() override {
    geomtest::BuildCube(g);
    for (int i : {0, 1}) GEOM_GroupAddElem(g, "lid", i, nullptr);
    for (int i : {2, 3, 4}) GEOM_GroupAddElem(g, "wall", i, nullptr);
  }
  std::vector<int> Members(const char* group) const { return geomtest::GroupMembers(g, group); }

  geomtest::Mesh mesh_;
  // Copied from mesh_, which must stay declared first because members are initialised in
  // declaration order.
  GEOM* g = mesh_.g;
};

using Ints = std::vector<int>;

TEST_F(GroupUndoTest, MembershipChangeUndone) {
  g->ElemAt(1)->flags |= GEOM_ELEM_DELETED;  // recorded all the same
  BGeomGroupUndoData before(g, "lid");
  EXPECT_EQ(before.fType, BGeomGroupUndoData::kFromGroup);
  EXPECT_EQ(before.fElemBits.GetSize(), 6);
  EXPECT_TRUE(before.fElemBits.GetBit(1));

  GEOM_GroupIncludeFromGroup(g, "wall", "lid");
  GEOM_GroupAddElem(g, "lid", 5, nullptr);
  EXPECT_EQ(Members("lid"), (Ints{0, 1, 2, 3, 4, 5}));
  // Apply also removes: faces 2 to 5 have clear bits and leave the lid, while wall keeps its own
  // members.
  before.Apply(g, "lid");
  EXPECT_EQ(Members("lid"), (Ints{0, 1}));
  EXPECT_EQ(Members("wall"), (Ints{2, 3, 4}));
}

TEST_F(GroupUndoTest, ElementsBeyondTheRecordLeaveTheGroup) {
  // Two bits for six faces: wall held 2, 3 and 4, all past the record, so they leave, and face 0
  // joins by its set bit.
  BBitArray bits(2);
  bits.SetBit(0);
  BGeomGroupUndoData rec(static_cast<BGeomGroupUndoData::E_Type>(7), bits);
  EXPECT_EQ(static_cast<int>(rec.fType), 7);
  rec.Apply(g, "wall");
  EXPECT_EQ(Members("wall"), (Ints{0}));

  BGeomGroupUndoData copy;
  EXPECT_EQ(copy.fType, BGeomGroupUndoData::kEmpty);
  copy = rec;
  EXPECT_TRUE(copy.fElemBits.GetBit(0));
  copy.Init();
  EXPECT_EQ(copy.fElemBits.CountBits(), 0);
  // Unknown group, empty name, null mesh: nothing.
  rec.Apply(g, "nosuch");
  rec.Apply(g, "");
  rec.Apply(nullptr, "lid");
  EXPECT_EQ(Members("lid"), (Ints{0, 1}));
}

TEST_F(GroupUndoTest, UnknownGroupRecordsNoMember) {
  BGeomGroupUndoData rec;
  rec.Set(g, "nosuch");
  // The record is sized by the mesh, not by the group, so it has six clear bits.
  EXPECT_EQ(rec.fElemBits.GetSize(), 6);
  EXPECT_EQ(rec.fElemBits.CountBits(), 0);
}

TEST_F(GroupUndoTest, DeletedGroupIsRestoredByAdd) {
  BGeomGroupAddDeleteUndoData rec(g, "wall");
  EXPECT_STREQ(rec.GetGroupName().c_str(), "wall");
  // Group index 1 gives the mask 1 << 1 = 2 in word 0.
  EXPECT_EQ(rec.fMask, 2u);
  EXPECT_EQ(rec.fWord, 0);

  // On the unchanged mesh Add rewrites the same membership.
  rec.Add(g);
  EXPECT_EQ(Members("wall"), (Ints{2, 3, 4}));

  rec.Delete(g);
  EXPECT_LT(GEOM_FindGroupByName(g, "wall"), 0);
  EXPECT_TRUE(Members("wall").empty());
  EXPECT_EQ(Members("lid"), (Ints{0, 1}));

  rec.Add(g);  // undo of the deletion
  // The restored group may sit in another slot, so it is looked up by name and only a non-negative
  // index is required.
  EXPECT_GE(GEOM_FindGroupByName(g, "wall"), 0);
  EXPECT_EQ(Members("wall"), (Ints{2, 3, 4}));
  EXPECT_EQ(Members("lid"), (Ints{0, 1}));

  // And the redo deletes it again.
  rec.Delete(g);
  EXPECT_LT(GEOM_FindGroupByName(g, "wall"), 0);
}

TEST_F(GroupUndoTest, GroupMissingWhenRecordedIsCreatedEmpty) {
  BGeomGroupAddDeleteUndoData rec(g, "new roof");
  // A zero mask goes with a group that did not exist when recorded.
  EXPECT_EQ(rec.fMask, 0u);
  EXPECT_EQ(rec.fElemBits.CountBits(), 0);
  rec.Add(g);
  // Add leaves the record with the name as the mesh stores it, without the blank, and with the new
  // mask: index 2 gives 1 << 2 = 4.
  EXPECT_STREQ(rec.GetGroupName().c_str(), "newroof");
  EXPECT_EQ(GEOM_FindGroupByName(g, "newroof"), 2);
  EXPECT_EQ(rec.fMask, 4u);
  EXPECT_TRUE(Members("newroof").empty());
  rec.Delete(g);
  EXPECT_LT(GEOM_FindGroupByName(g, "newroof"), 0);

  rec.Init();
  EXPECT_TRUE(rec.GetGroupName().empty());
  rec.Add(g);  // empty name: nothing
  EXPECT_EQ(Members("lid"), (Ints{0, 1}));
}

TEST(GroupUndo, GroupInASecondWordIsRestored) {
  GEOM* g = GEOM_Alloc();
  geomtest::BuildFan(g, 2);
  // These names fill the 32 slots of the first word, so "far" has to go into the second.
  for (int k = 0; k < 32; ++k) g->SetGroupName(k, ("g" + std::to_string(k)).c_str());
  GEOM_GroupAddElem(g, "far", 1, nullptr);
  ASSERT_EQ(g->numbGroups, 64);
  BGeomGroupAddDeleteUndoData rec(g, "far");
  EXPECT_EQ(rec.fWord, 1);
  rec.Delete(g);  // frees every unused slot, so the group may come back lower
  rec.Add(g);
  EXPECT_TRUE(GEOM_GroupIncludesElem(g, "far", 1));
  EXPECT_FALSE(GEOM_GroupIncludesElem(g, "far", 0));
  GEOM_Free(g);
}

}  // namespace
