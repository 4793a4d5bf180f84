#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BArrayString.h"
#include "BString.h"

namespace {

int Refs(const BString& s) { return (reinterpret_cast<const BStringData*>(s.c_str()) - 1)->nRefs; }

std::vector<std::string> Items(const BArrayString& a) {
  std::vector<std::string> v;
  for (size_t i = 0; i < a.GetSize(); ++i) v.emplace_back(a[i].c_str());
  return v;
}

BArrayString Make(std::initializer_list<const char*> texts, bool sorted = false) {
  BArrayString a(sorted);
  for (const char* t : texts) a.Add(BString(t));
  return a;
}

using V = std::vector<std::string>;

}  // namespace

// ---------------------------------------------------------------------------
// Sorted and unsorted adding and lookup

TEST(BArrayStringTest, SortedArrayKeepsStrcmpOrderAndReturnsInsertIndex) {
  BArrayString a(true);
  EXPECT_EQ(a.Add(BString("b")), 0);
  EXPECT_EQ(a.Add(BString("a")), 0);
  EXPECT_EQ(a.Add(BString("c")), 2);
  EXPECT_EQ(a.Add(BString("B")), 0);  // upper case sorts first in byte order
  EXPECT_EQ(Items(a), (V{"B", "a", "b", "c"}));
  // An equal string found by the search goes in at its position.
  EXPECT_EQ(a.Add(BString("b")), 2);
  EXPECT_EQ(Items(a), (V{"B", "a", "b", "b", "c"}));
}

TEST(BArrayStringTest, SortedIndexIgnoresFlags) {
  BArrayString a = Make({"b", "a", "c"}, true);
  for (bool exact : {false, true})
    for (bool fromEnd : {false, true}) {
      EXPECT_EQ(a.Index("b", exact, fromEnd), 1);
      EXPECT_EQ(a.Index("B", exact, fromEnd), -1);  // binary search is always exact
    }
  EXPECT_EQ(a.Index("bb"), -1);
  EXPECT_EQ(a.Index(nullptr), -1);
}

TEST(BArrayStringTest, UnsortedIndexHonoursCaseAndDirection) {
  BArrayString a = Make({"A", "b", "a"});
  struct Case {
    const char* text;
    bool exact, fromEnd;
    int32_t want;
  } cases[] = {
      {"a", false, false, 0}, {"a", false, true, 2}, {"a", true, false, 2}, {"A", true, true, 0},
      {"B", false, false, 1}, {"B", true, false, -1}, {"x", false, false, -1}, {"", false, false, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(a.Index(c.text, c.exact, c.fromEnd), c.want) << c.text << " " << c.exact << c.fromEnd;
}

TEST(BArrayStringTest, SubStrIndexFindsFirstContainingString) {
  BArrayString a = Make({"head", "left arm", "right arm"});
  EXPECT_EQ(a.SubStrIndex("arm"), 1);
  EXPECT_EQ(a.SubStrIndex("right"), 2);
  EXPECT_EQ(a.SubStrIndex("leg"), -1);
  EXPECT_EQ(a.SubStrIndex(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Insert and remove

TEST(BArrayStringTest, InsertIgnoresSortedFlagAndRejectsIndexPastCount) {
  BArrayString a = Make({"a", "c"}, true);
  a.Insert(BString("z"), 1);
  EXPECT_EQ(Items(a), (V{"a", "z", "c"}));
  a.Insert(BString("end"), 3);
  EXPECT_EQ(Items(a), (V{"a", "z", "c", "end"}));
  a.Insert(BString("far"), 9);  // would write outside the array: ignored
  EXPECT_EQ(a.GetSize(), 4u);
}

TEST(BArrayStringTest, RemoveByIndexAndByText) {
  BArrayString a = Make({"a", "b", "c", "b"});
  a.Remove(size_t{4});  // at the count: nothing
  a.RemoveAt(99);
  EXPECT_EQ(Items(a), (V{"a", "b", "c", "b"}));
  a.Remove("b");  // unsorted: the first one
  EXPECT_EQ(Items(a), (V{"a", "c", "b"}));
  a.Remove("B");
  a.Remove(static_cast<const char*>(nullptr));
  EXPECT_EQ(Items(a), (V{"a", "c", "b"}));
  a.RemoveAt(0);
  EXPECT_EQ(Items(a), (V{"c", "b"}));

  BArrayString s = Make({"d", "b", "a", "c"}, true);
  s.Remove("c");
  EXPECT_EQ(Items(s), (V{"a", "b", "d"}));
}

// ---------------------------------------------------------------------------
// References

TEST(BArrayStringTest, AddSharesBufferAndRemoveReleasesIt) {
  BString s("shared text");
  BArrayString a;
  a.Add(s);
  a.Add(s);
  EXPECT_EQ(Refs(s), 3);
  EXPECT_EQ(a[0].c_str(), s.c_str());  // no text copied
  a.RemoveAt(0);
  EXPECT_EQ(Refs(s), 2);
  a.Empty();
  EXPECT_EQ(Refs(s), 1);
  a.Add(BString());
  EXPECT_EQ(Refs(a[0]), -1);  // the shared empty buffer stays uncounted
}

TEST(BArrayStringTest, AddSharesStringMadeOnAnotherThread) {
  BString* s = nullptr;
  std::thread([&] { s = new BString("made elsewhere"); }).join();
  {
    BArrayString a;
    a.Add(*s);
    EXPECT_EQ(Refs(*s), 2);
    EXPECT_EQ(a[0].c_str(), s->c_str());
  }
  EXPECT_EQ(Refs(*s), 1);
  delete s;
}

TEST(BArrayStringTest, AddingOwnStringWhileGrowingIsSafe) {
  BArrayString a;
  for (int i = 0; i < 16; ++i) a.Add(BString::Format("s%d", i));
  ASSERT_EQ(a.GetCapacity(), 16u);
  a.Add(a[3]);  // the source slot moves when the array grows
  a.Insert(a[0], 0);
  EXPECT_EQ(a.GetSize(), 18u);
  EXPECT_STREQ(a[17].c_str(), "s3");
  EXPECT_STREQ(a[0].c_str(), "s0");
  EXPECT_STREQ(a[1].c_str(), "s0");
}

TEST(BArrayStringTest, FreeLeavesSlotsSafeToRelease) {
  BString s("x");
  BArrayString a;
  a.Add(s);
  a.Free();
  EXPECT_EQ(Refs(s), 1);
  EXPECT_EQ(a.GetSize(), 1u);
  // The destructor releases again; that must not touch s's buffer.
}

// ---------------------------------------------------------------------------
// Storage

TEST(BArrayStringTest, GrowthRule) {
  BArrayString a;
  std::vector<std::pair<size_t, size_t>> seen;  // count after add -> capacity
  for (int i = 0; i < 40; ++i) {
    a.Add(BString("t"));
    seen.emplace_back(a.GetSize(), a.GetCapacity());
  }
  EXPECT_EQ(seen[0].second, 16u);
  EXPECT_EQ(seen[15].second, 16u);
  EXPECT_EQ(seen[16].second, 24u);  // 17th add
  EXPECT_EQ(seen[24].second, 36u);  // 25th add
  EXPECT_EQ(seen[36].second, 54u);

  BArrayString small;
  small.Alloc(5);
  for (int i = 0; i < 6; ++i) small.Add(BString("t"));
  EXPECT_EQ(small.GetCapacity(), 21u);  // below 16: 16 more

  BArrayString big;
  big.Alloc(10000);
  EXPECT_EQ(big.GetCapacity(), 10000u);
  for (int i = 0; i < 10000; ++i) big.Add(BString());
  EXPECT_EQ(big.GetCapacity(), 10000u);
  big.Add(BString());
  EXPECT_EQ(big.GetCapacity(), 14096u);
}

TEST(BArrayStringTest, EmptyClearShrinkAndAlloc) {
  BArrayString a = Make({"a", "b", "c"});
  a.Empty();
  EXPECT_EQ(a.GetSize(), 0u);
  EXPECT_EQ(a.GetCapacity(), 16u);
  a.Add(BString("x"));
  a.Shrink();
  EXPECT_EQ(a.GetCapacity(), 1u);
  EXPECT_EQ(Items(a), (V{"x"}));
  a.Add(BString("y"));  // 1 full slot: 16 more
  EXPECT_EQ(a.GetCapacity(), 17u);
  a.Alloc(4);  // capacity already enough: strings go, storage stays
  EXPECT_EQ(a.GetSize(), 0u);
  EXPECT_EQ(a.GetCapacity(), 17u);
  a.Clear();
  EXPECT_EQ(a.GetCapacity(), 0u);
  a.Shrink();
  a.Add(BString("again"));
  EXPECT_EQ(Items(a), (V{"again"}));
}

// ---------------------------------------------------------------------------
// Copying, comparing and sorting

TEST(BArrayStringTest, CopyAndAssignment) {
  BArrayString src = Make({"c", "a", "b"});
  BArrayString copy(src);
  EXPECT_FALSE(copy.IsSorted());
  EXPECT_EQ(Items(copy), (V{"c", "a", "b"}));
  EXPECT_EQ(copy[0].c_str(), src[0].c_str());  // shared, not copied

  BArrayString sorted(true);
  sorted.Add(BString("old"));
  sorted = src;  // keeps its own flag, so the strings come in sorted
  EXPECT_TRUE(sorted.IsSorted());
  EXPECT_EQ(Items(sorted), (V{"a", "b", "c"}));

  BArrayString& self = copy;
  copy = self;
  EXPECT_EQ(Items(copy), (V{"c", "a", "b"}));

  BArrayString many;
  for (int i = 0; i < 20; ++i) many.Add(BString::Format("%02d", i));
  BArrayString target;
  target.Copy(many);
  EXPECT_EQ(target.GetCapacity(), 20u);  // exactly the count
  EXPECT_TRUE(target == many);
}

TEST(BArrayStringTest, Equality) {
  struct Case {
    BArrayString a, b;
    bool equal;
  } cases[] = {
      {Make({}), Make({}), true},
      {Make({"a"}), Make({"A"}), false},
      {Make({"a", "b"}), Make({"a", "b"}, true), true},
      {Make({"a", "b"}), Make({"b", "a"}), false},
      {Make({"a"}), Make({"a", "a"}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << Items(c.a).size();
}

TEST(BArrayStringTest, Sorting) {
  BArrayString a = Make({"b", "C", "a"});
  a.Sort(false);
  EXPECT_EQ(Items(a), (V{"C", "a", "b"}));
  a.Sort(true);
  EXPECT_EQ(Items(a), (V{"b", "a", "C"}));
  a.Sort(bsStricmp);
  EXPECT_EQ(Items(a), (V{"a", "b", "C"}));
}

// ---------------------------------------------------------------------------
// Splitting a string

TEST(BArrayStringTest, SplitToArray) {
  struct Case {
    const char* text;
    V pieces;
  } cases[] = {
      {"", {}},          {"a", {"a"}},         {"a,,b", {"a", "", "b"}}, {",a", {"", "a"}},
      {"a,", {"a"}},     {",", {""}},          {",,", {"", ""}},         {"ab,cd,ef", {"ab", "cd", "ef"}},
  };
  for (const Case& c : cases) {
    BArrayString a = BString(c.text).SplitToArray(',');
    EXPECT_FALSE(a.IsSorted());
    EXPECT_EQ(Items(a), c.pieces) << "'" << c.text << "'";
  }
}
