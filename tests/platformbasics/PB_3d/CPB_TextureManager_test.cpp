/*
 * Checks that the texture table stays sorted by unsigned 64-bit id and holds an id once, and how
 * it finds, releases and makes room for entries. Ids reads the table in storage order, so one
 * comparison checks both order and content. Fake makes pointer values that the tests only compare.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CPB_TextureManager.h"

namespace {

std::vector<uint64_t> Ids(CPB_TextureManager& m) {
  std::vector<uint64_t> ids;
  for (int i = 0; i < m.Count(); ++i) ids.push_back(m.Handle(i).mID);
  return ids;
}

CPB_MipMap* Fake(uintptr_t v) { return reinterpret_cast<CPB_MipMap*>(v); }

TEST(CPB_TextureManager, KeepsIdsInOrder) {
  const struct {
    std::vector<uint64_t> add, want;
  } cases[] = {
      {{5, 3, 9}, {3, 5, 9}},
      {{1, 2, 3, 4}, {1, 2, 3, 4}},
      {{4, 3, 2, 1}, {1, 2, 3, 4}},
      {{0x80000000u, 7, 0xffffffffu, 0}, {0, 7, 0x80000000u, 0xffffffffu}},  // unsigned order
      // Ids that differ only above the low 32 bits are different textures.
      {{0x100000005ull, 5, 0x200000005ull}, {5, 0x100000005ull, 0x200000005ull}},
      {{6, 6, 6}, {6}},
  };
  for (const auto& c : cases) {
    CPB_TextureManager m;
    // A repeated id also returns 0, so only the table's contents show that it was not stored
    // twice.
    for (uint64_t id : c.add) EXPECT_EQ(0, m.Add(id, 0, nullptr));
    EXPECT_EQ(c.want, Ids(m));
    for (uint64_t id : c.want) EXPECT_TRUE(m.Exists(id)) << id;
  }
}

TEST(CPB_TextureManager, LookupsAndDeletes) {
  CPB_TextureManager m;
  EXPECT_EQ(0, m.Add(5, 11, Fake(0x50)));
  EXPECT_EQ(0, m.Add(3, 0, nullptr));
  EXPECT_EQ(0, m.Add(9, 0, nullptr));
  // A present id keeps its value and mip-map.
  EXPECT_EQ(0, m.Add(5, 99, Fake(0x90)));
  CPB_TextureHandle* h = m.Get(5);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(11u, h->mValue);
  EXPECT_EQ(Fake(0x50), h->mMipMap);
  EXPECT_EQ(0, h->mStamp);
  // The count is 1 after two Adds and one Get, and the single Delete(5) below removes the entry.
  EXPECT_EQ(1, h->mUseCount);
  // The second lookup is answered from the position found last.
  EXPECT_EQ(1u, m.FindIndex(5));
  EXPECT_EQ(1u, m.mLastHit);
  m.mHandles.mData[0].mID = 5;  // a duplicate in front would win a search
  EXPECT_EQ(1u, m.FindIndex(5));
  // The id goes back because the searches below need ascending order.
  m.mHandles.mData[0].mID = 3;

  EXPECT_EQ(nullptr, m.Get(4));
  EXPECT_EQ(0xffffffffu, m.FindIndex(4));
  EXPECT_EQ(CPB_TextureManager::kErrAbsent, m.Delete(4));
  EXPECT_EQ(0, m.Delete(5));
  EXPECT_EQ((std::vector<uint64_t>{3, 9}), Ids(m));
  // A handle used more than once is only released.
  m.Get(9)->mUseCount = 2;
  // The count drops from 2 to 1 and the entry stays; the next Delete removes it.
  EXPECT_EQ(0, m.Delete(9));
  EXPECT_EQ((std::vector<uint64_t>{3, 9}), Ids(m));
  EXPECT_EQ(0, m.Delete(9));
  EXPECT_EQ(0, m.Delete(3));
  EXPECT_EQ(0, m.Count());
  // The stale hint on an empty table finds nothing.
  EXPECT_FALSE(m.Exists(3));
  m.DeleteAll();
  EXPECT_EQ(0, m.Count());
}

TEST(CPB_TextureManager, BinSearchPositions) {
  CPB_TextureManager m;
  for (uint64_t id : {10, 20, 30, 40}) m.Add(id, 0, nullptr);
  // The result is the first position whose id is not below the one asked for: 15 gives 1, in front
  // of 20, and 45 gives 4, the count. A position alone does not mean the id is present.
  const struct {
    uint64_t id;
    int at;
  } cases[] = {{5, 0}, {10, 0}, {15, 1}, {20, 1}, {35, 3}, {40, 3}, {45, 4}};
  for (const auto& c : cases) EXPECT_EQ(c.at, m.BinSearch(c.id)) << c.id;
  CPB_TextureManager empty;
  EXPECT_EQ(0, empty.BinSearch(7));
}

TEST(CPB_TextureManager, Growth) {
  CPB_TextureManager stepped;
  EXPECT_TRUE(stepped.mAllocated);
  for (int i = 0; i < 33; ++i) stepped.Add(static_cast<uint64_t>(i), 0, nullptr);
  EXPECT_EQ(64, stepped.mHandles.mCapacity);
  CPB_TextureManager doubling(0, 0);
  // With both arguments 0 a full table doubles: the third entry takes 2 slots to 4, the fourth
  // fits, the fifth makes 8.
  const int want[] = {1, 2, 4, 4, 8};
  for (int i = 0; i < 5; ++i) {
    doubling.Add(static_cast<uint64_t>(i), 0, nullptr);
    EXPECT_EQ(want[i], doubling.mHandles.mCapacity) << i;
  }
  // The first argument reserves slots without adding entries.
  CPB_TextureManager pre(10, 32);
  EXPECT_EQ(10, pre.mHandles.mCapacity);
  EXPECT_EQ(0, pre.Count());
  EXPECT_EQ(0, pre.mRefCount);
}

}  // namespace
