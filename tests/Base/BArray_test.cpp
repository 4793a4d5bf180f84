#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "BArray.h"

namespace {

template <class T>
std::vector<T> Items(const BArray<T>& a) {
  return std::vector<T>(a.fItems, a.fItems + a.fCount);
}

BArray<int> Numbers(int n) {
  BArray<int> a;
  for (int i = 0; i < n; ++i) a.Append(i);
  return a;
}

// An element whose default construction can be made to fail, and which
// counts how many of it are alive.
struct Fragile {
  static int failAfter;  // constructions left before one throws; -1 never
  static int alive;
  int value = 0;
  Fragile() {
    if (failAfter == 0) throw std::bad_alloc();
    if (failAfter > 0) --failAfter;
    ++alive;
  }
  Fragile(const Fragile& o) : value(o.value) { ++alive; }
  Fragile& operator=(const Fragile&) = default;
  ~Fragile() { --alive; }
};
int Fragile::failAfter = -1;
int Fragile::alive = 0;

class BArrayAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    Fragile::failAfter = -1;
    Fragile::alive = 0;
  }
  void TearDown() override { Fragile::failAfter = -1; }
};

struct Keyed {
  int key = 0;
  int tag = 0;
  bool operator<(const Keyed& o) const { return key < o.key; }
};

}  // namespace

TEST(BArray, GrowsByGrowByPlusOne) {
  BArray<int> a;
  EXPECT_EQ(8, a.fCapacity);
  EXPECT_EQ(4, a.fGrowBy);
  for (int i = 0; i < 8; ++i) a.Append(i);
  EXPECT_EQ(8, a.fCapacity);
  a.Append(8);
  EXPECT_EQ(13, a.fCapacity);
  for (int i = 9; i < 14; ++i) a.Append(i);
  EXPECT_EQ(18, a.fCapacity);
  EXPECT_EQ(14, a.GetCount());
  for (int i = 0; i < 14; ++i) EXPECT_EQ(i, a[i]);

  BArray<int> none(0, 4);
  EXPECT_EQ(nullptr, none.fItems);
  none.Append(5);
  EXPECT_EQ(5, none.fCapacity);
  EXPECT_EQ(5, none[0]);
}

TEST(BArray, ShrinksToItsCountWhenRemovalsLeaveItHalfFull) {
  BArray<int> a = Numbers(13);  // capacity 13
  ASSERT_EQ(13, a.fCapacity);
  // The storage shrinks when the count before a removal is 6 or less.
  std::vector<long> capacities;
  while (a.fCount > 0) {
    a.Remove(0);
    capacities.push_back(a.fCapacity);
  }
  // 13 / 2 = 6: the removal from 6 shrinks to 5; 5 / 2 = 2: the removal
  // from 2 shrinks to 1, and the last one (1 > 1 / 2) keeps it.
  EXPECT_EQ((std::vector<long>{13, 13, 13, 13, 13, 13, 13, 5, 5, 5, 5, 1, 1}), capacities);
  EXPECT_FALSE(a.Remove(0)) << "empty array";

  BArray<int> two = Numbers(2);  // capacity 8: 2 <= 4, shrinks to 1
  two.Remove(1);
  EXPECT_EQ(1, two.fCapacity);
  EXPECT_EQ(0, two[0]);
  BArray<int> one(2, 4);
  one.Append(7);
  one.Remove(0);  // 1 <= 2 / 2: shrinks to nothing, storage freed
  EXPECT_EQ(nullptr, one.fItems);
  EXPECT_EQ(0, one.fCapacity);
}

TEST(BArray, InsertAndRemoveCheckTheirIndex) {
  BArray<int> a = Numbers(3);
  EXPECT_FALSE(a.Insert(-1, 9));
  EXPECT_FALSE(a.Insert(4, 9));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), Items(a));
  EXPECT_TRUE(a.Insert(3, 3));  // count: appends
  EXPECT_TRUE(a.Insert(0, -1));
  EXPECT_TRUE(a.Insert(2, 7));
  EXPECT_EQ((std::vector<int>{-1, 0, 7, 1, 2, 3}), Items(a));

  EXPECT_FALSE(a.Remove(-1));
  EXPECT_FALSE(a.Remove(6));
  EXPECT_TRUE(a.Remove(2));
  EXPECT_EQ((std::vector<int>{-1, 0, 1, 2, 3}), Items(a));

  // Insert into a full array grows it and keeps the order around the gap.
  BArray<int> full(3, 0);
  for (int i = 0; i < 3; ++i) full.Append(i * 10);
  EXPECT_TRUE(full.Insert(1, 5));
  EXPECT_EQ(4, full.fCapacity);
  EXPECT_EQ((std::vector<int>{0, 5, 10, 20}), Items(full));
}

TEST(BArray, ElementsOfTheArrayItselfCanBeInsertedAndAppended) {
  BArray<std::string> a(8, 4);
  for (const char* s : {"a", "b", "c"}) a.Append(s);
  a.Insert(0, a[1]);  // room left: elements shift under the reference
  EXPECT_EQ((std::vector<std::string>{"b", "a", "b", "c"}), Items(a));

  BArray<std::string> full(2, 4);
  full.Append("x");
  full.Append("y");
  full.Append(full[0]);  // full: grows while reading x
  full.Insert(1, full[2]);
  EXPECT_EQ((std::vector<std::string>{"x", "x", "y", "x"}), Items(full));
}

TEST(BArray, ResizeWithAndWithoutKeep) {
  BArray<std::string> a;
  for (const char* s : {"a", "b", "c", "d"}) a.Append(s);

  EXPECT_TRUE(a.Resize(8, true));  // equal to the capacity: nothing changes
  EXPECT_EQ(4, a.fCount);
  EXPECT_TRUE(a.Resize(6, true));
  EXPECT_EQ(6, a.fCapacity);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), Items(a));

  EXPECT_TRUE(a.Resize(2, false));
  EXPECT_EQ(2, a.fCapacity);
  EXPECT_EQ(2, a.fCount);
  EXPECT_EQ((std::vector<std::string>{"", ""}), Items(a)) << "kept elements hold default values";

  EXPECT_TRUE(a.Resize(0, true));
  EXPECT_EQ(nullptr, a.fItems);
  EXPECT_EQ(0, a.fCapacity);
  EXPECT_EQ(0, a.fCount);
}

TEST(BArray, CopiesAreExactAndIndependent) {
  BArray<std::string> a(8, 2);
  for (const char* s : {"a", "b", "c"}) a.Append(s);

  BArray<std::string> copy(a);
  EXPECT_EQ(3, copy.fCapacity);
  EXPECT_EQ(2, copy.fGrowBy);
  EXPECT_EQ(Items(a), Items(copy));
  copy.Append("d");
  EXPECT_EQ(6, copy.fCapacity);
  copy[0] = "z";
  EXPECT_EQ("a", a[0]);

  BArray<std::string> assigned(8, 7);
  assigned = copy;
  EXPECT_EQ(4, assigned.fCapacity);
  EXPECT_EQ(7, assigned.fGrowBy) << "assignment keeps this array's grow-by";
  EXPECT_EQ(Items(copy), Items(assigned));
  assigned = assigned;
  EXPECT_EQ(4, assigned.fCount);

  BArray<std::string> empty(0, 4);
  BArray<std::string> emptyCopy(empty);
  EXPECT_EQ(nullptr, emptyCopy.fItems);
  assigned = empty;
  EXPECT_EQ(0, assigned.fCount);

  // Arrays of arrays: the inner ones are made with the default shape.
  BArray<BArray<int>> rows;
  EXPECT_EQ(8, rows[0].fCapacity);
  EXPECT_EQ(4, rows[0].fGrowBy);
  rows.Append(Numbers(2));
  BArray<BArray<int>> rowsCopy(rows);
  EXPECT_EQ((std::vector<int>{0, 1}), Items(rowsCopy[0]));
}

TEST(BArray, SortsByLessThan) {
  std::mt19937 rng(99);
  for (int n = 0; n <= 50; ++n) {
    BArray<int> a;
    std::vector<int> expected;
    for (int i = 0; i < n; ++i) {
      int v = static_cast<int>(rng() % (n % 2 ? 4 : 1000));
      a.Append(v);
      expected.push_back(v);
    }
    a.QuickSort(0, a.fCount - 1);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Items(a)) << n;
  }

  // Ten elements: insertion sort only, equal keys keep their order.
  BArray<Keyed> k;
  const int keys[] = {3, 1, 3, 1, 2, 3, 1, 2, 1, 3};
  for (int i = 0; i < 10; ++i) k.Append(Keyed{keys[i], i});
  k.QuickSort(0, 9);
  std::vector<int> tags;
  for (long i = 0; i < k.fCount; ++i) tags.push_back(k[i].tag);
  EXPECT_EQ((std::vector<int>{1, 3, 6, 8, 4, 7, 0, 2, 5, 9}), tags);

  BArray<int> part = Numbers(6);
  std::reverse(part.fItems, part.fItems + 6);  // 5 4 3 2 1 0
  part.InsertionSort(1, 3);
  EXPECT_EQ((std::vector<int>{5, 2, 3, 4, 1, 0}), Items(part));
}

TEST_F(BArrayAllocation, ConstructionFailureLeavesAnEmptyArray) {
  Fragile::failAfter = 3;
  BArray<Fragile> a(8, 4);
  EXPECT_EQ(nullptr, a.fItems);
  EXPECT_EQ(0, a.fCapacity);
  EXPECT_EQ(0, a.fCount);
  EXPECT_EQ(0, Fragile::alive);
}

TEST_F(BArrayAllocation, ResizeFailureEmptiesTheArray) {
  {
    BArray<Fragile> a(2, 4);
    a.Append(Fragile());
    Fragile::failAfter = 1;
    EXPECT_FALSE(a.Resize(5, true));
    EXPECT_EQ(nullptr, a.fItems);
    EXPECT_EQ(0, a.fCount);
    EXPECT_EQ(0, a.fCapacity);
    Fragile::failAfter = -1;

    // Assignment stops with the array empty as well.
    BArray<Fragile> src(2, 4);
    src.Append(Fragile());
    BArray<Fragile> dst(8, 4);
    Fragile::failAfter = 0;
    dst = src;
    EXPECT_EQ(0, dst.fCount);
    EXPECT_EQ(0, dst.fCapacity);
    Fragile::failAfter = -1;
  }
  EXPECT_EQ(0, Fragile::alive);
}

TEST_F(BArrayAllocation, AppendFailureReachesTheCallerWithTheArrayUnchanged) {
  {
    BArray<Fragile> a(1, 1);
    Fragile f;
    f.value = 1;
    a.Append(f);
    Fragile::failAfter = 1;
    f.value = 2;
    EXPECT_THROW(a.Append(f), std::bad_alloc);
    Fragile::failAfter = 0;
    EXPECT_THROW(a.Insert(0, f), std::bad_alloc);
    Fragile::failAfter = -1;
    EXPECT_EQ(1, a.fCount);
    EXPECT_EQ(1, a.fCapacity);
    EXPECT_EQ(1, a[0].value);
  }
  EXPECT_EQ(0, Fragile::alive);
}
