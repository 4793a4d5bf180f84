#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "BPtrArray.h"

namespace {

void* P(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t V(void* p) { return reinterpret_cast<intptr_t>(p); }

std::vector<intptr_t> Items(const BPtrArray& a) {
  std::vector<intptr_t> out;
  for (long i = 0; i < a.GetCount(); ++i) out.push_back(V(a.GetItems()[i]));
  return out;
}

void Fill(BPtrArray& a, std::initializer_list<intptr_t> values) {
  for (intptr_t v : values) a.Add(P(v));
}

int CompareValues(void* a, void* b) {
  intptr_t x = V(a), y = V(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Items encode key * 100 + tag; only the key takes part in the comparison.
int CompareKeys(void* a, void* b) {
  intptr_t x = V(a) / 100, y = V(b) / 100;
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

TEST(BPtrArray, ResizeFollowsTheStorageRules) {
  BPtrArray a(4, 8);
  Fill(a, {1, 2, 3});
  ASSERT_EQ(4, a.GetCapacity());

  // Above the capacity: grows by at least grow-by, keeps the items, new slots null.
  EXPECT_TRUE(a.Resize(6));
  EXPECT_EQ(12, a.GetCapacity());
  EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), Items(a));
  for (long i = 3; i < 12; ++i) EXPECT_EQ(nullptr, a.GetItems()[i]) << i;

  // Far above: the size itself.
  EXPECT_TRUE(a.Resize(40));
  EXPECT_EQ(40, a.GetCapacity());

  // Below the count: storage kept, items at the end lost.
  EXPECT_TRUE(a.Resize(2));
  EXPECT_EQ(40, a.GetCapacity());
  EXPECT_EQ((std::vector<intptr_t>{1, 2}), Items(a));

  // Above the count within the capacity: slots between become null, count stays.
  a.GetItems()[2] = P(99);
  EXPECT_TRUE(a.Resize(5));
  EXPECT_EQ(2, a.GetCount());
  EXPECT_EQ(nullptr, a.GetItems()[2]);

  // Zero frees the storage; the next Add makes grow-by slots.
  EXPECT_TRUE(a.Resize(0));
  EXPECT_EQ(nullptr, a.GetItems());
  EXPECT_EQ(0, a.GetCount());
  EXPECT_EQ(0, a.GetCapacity());
  EXPECT_EQ(nullptr, a.GetAt(0));
  EXPECT_EQ(0, a.Add(P(7)));
  EXPECT_EQ(8, a.GetCapacity());
  EXPECT_EQ(P(7), a.GetAt(0));
}

TEST(BPtrArray, AFullArrayAlwaysGainsRoomEvenWithoutGrowBy) {
  BPtrArray a(1, 0);
  for (intptr_t v = 1; v <= 5; ++v) EXPECT_EQ(v - 1, a.Add(P(v)));
  EXPECT_EQ((std::vector<intptr_t>{1, 2, 3, 4, 5}), Items(a));

  BPtrArray b(0, 0);
  b.SetAtGrow(3, P(4));
  EXPECT_GE(b.GetCapacity(), 4);
  EXPECT_EQ(P(4), b.GetItems()[3]);
  EXPECT_EQ(0, b.GetCount());
}

TEST(BPtrArray, InsertAndRemoveKeepOrder) {
  BPtrArray a(3, 8);
  Fill(a, {1, 2, 3});
  a.InsertAt(1, P(9), 2);  // storage full: grows
  EXPECT_EQ((std::vector<intptr_t>{1, 9, 9, 2, 3}), Items(a));
  a.InsertAt(5, P(4));  // index = count appends
  a.InsertAt(0, P(0));
  EXPECT_EQ((std::vector<intptr_t>{0, 1, 9, 9, 2, 3, 4}), Items(a));

  a.RemoveAt(2, 2);
  EXPECT_EQ((std::vector<intptr_t>{0, 1, 2, 3, 4}), Items(a));
  a.RemoveAt(3, 2);  // run ends at the last item
  EXPECT_EQ((std::vector<intptr_t>{0, 1, 2}), Items(a));
  long capacity = a.GetCapacity();
  a.Remove(P(1));
  a.Remove(P(42));  // absent: nothing
  EXPECT_EQ((std::vector<intptr_t>{0, 2}), Items(a));
  EXPECT_EQ(capacity, a.GetCapacity()) << "removal never shrinks the storage";

  // Append to an array whose storage is exactly full at index = capacity.
  BPtrArray full(2, 8);
  Fill(full, {1, 2});
  full.InsertAt(2, P(3), 1);
  EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), Items(full));
}

TEST(BPtrArray, ArrayOperationsCopyAppendAndInsert) {
  BPtrArray a(2, 8), b(2, 8), empty(0, 8);
  Fill(a, {1, 2});
  Fill(b, {7, 8, 9});

  EXPECT_EQ(2, a.Append(b));
  EXPECT_EQ((std::vector<intptr_t>{1, 2, 7, 8, 9}), Items(a));
  EXPECT_EQ(5, a.Append(a));  // appending itself doubles the items
  EXPECT_EQ((std::vector<intptr_t>{1, 2, 7, 8, 9, 1, 2, 7, 8, 9}), Items(a));

  a.Copy(b);
  EXPECT_EQ((std::vector<intptr_t>{7, 8, 9}), Items(a));

  a.InsertAt(1, &b);
  EXPECT_EQ((std::vector<intptr_t>{7, 7, 8, 9, 8, 9}), Items(a));
  a.InsertAt(0, &empty);
  EXPECT_EQ(6, a.GetCount());
  b.InsertAt(1, &b);
  EXPECT_EQ((std::vector<intptr_t>{7, 7, 8, 9, 8, 9}), Items(b));

  EXPECT_EQ(0, a.FindItemIndex(P(7)));
  EXPECT_EQ(-1, a.FindItemIndex(P(5)));
}

TEST(BPtrArray, FreeExtraTrimsToTheCount) {
  BPtrArray a(8, 8);
  Fill(a, {1, 2, 3});
  a.FreeExtra();
  EXPECT_EQ(3, a.GetCapacity());
  EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), Items(a));
  a.Add(P(4));
  EXPECT_EQ(11, a.GetCapacity());

  BPtrArray e(8, 8);
  e.FreeExtra();
  EXPECT_EQ(nullptr, e.GetItems());
  EXPECT_EQ(0, e.GetCapacity());
  e.Add(P(1));
  EXPECT_EQ(P(1), e.GetAt(0));
}

TEST(BPtrArray, QuickSortSortsEverySizeAndLeavesNullComparisonAlone) {
  std::mt19937 rng(12345);
  for (int n = 0; n <= 60; ++n) {
    for (int range : {3, 1000}) {  // many duplicates, then mostly distinct
      BPtrArray a(8, 8);
      std::vector<intptr_t> expected;
      for (int i = 0; i < n; ++i) {
        intptr_t v = 1 + static_cast<intptr_t>(rng() % range);
        a.Add(P(v));
        expected.push_back(v);
      }
      a.QuickSort(nullptr);
      EXPECT_EQ(expected, Items(a)) << "null comparison must not sort";
      a.QuickSort(CompareValues);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(expected, Items(a)) << "n=" << n << " range=" << range;
    }
  }
}

TEST(BPtrArray, SortsOfSubrangesTouchNothingOutside) {
  BPtrArray a(8, 8);
  Fill(a, {50, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1, -2, -3, 40});
  a.QuickSort(1, 13, CompareValues);
  EXPECT_EQ((std::vector<intptr_t>{50, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 40}), Items(a));

  BPtrArray b(8, 8);
  Fill(b, {9, 3, 2, 1, 0});
  b.InsertionSort(1, 3, CompareValues);
  EXPECT_EQ((std::vector<intptr_t>{9, 1, 2, 3, 0}), Items(b));
}

TEST(BPtrArray, SmallRangesKeepEqualItemsInOrder) {
  // Ten items go straight to insertion sort, which is stable.
  BPtrArray a(8, 8);
  Fill(a, {301, 102, 303, 104, 205, 306, 107, 208, 109, 310});
  a.QuickSort(CompareKeys);
  EXPECT_EQ((std::vector<intptr_t>{102, 104, 107, 109, 205, 208, 301, 303, 306, 310}), Items(a));

  BPtrArray b(8, 8);
  Fill(b, {301, 102, 303, 104});
  b.InsertionSort(0, 4, CompareKeys);
  EXPECT_EQ((std::vector<intptr_t>{102, 104, 301, 303}), Items(b));
}
