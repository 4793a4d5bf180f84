/*
 * Checks a growable array of untyped pointers, its typed wrapper and its iterator. The fixture
 * supplies six named objects and an empty list, and tests compare the list's order as a string
 * such as "BACD". Positions count from 1, which leaves 0 free to mean "not found" or "nothing
 * delivered". Several tests change the list during a callback visit or an iterator walk, fixing
 * what callers may expect then.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BVoidPtrArray.h"

namespace {

struct Obj {
  char name;
};

// A small list of named objects: positions 1.. hold A, B, C, ...
class ListFixture : public ::testing::Test {
 protected:
  Obj objs[6] = {{'A'}, {'B'}, {'C'}, {'D'}, {'E'}, {'F'}};
  // The 8 serves as both the starting capacity and the growth step.
  BVoidPtrArray list{8};

  void Fill(int n) {
    for (int i = 0; i < n; ++i) list.Add(&objs[i]);
  }
  // Reads through NthItem, hence the loop from 1 up to and including the count.
  std::string Order() const {
    std::string s;
    for (long n = 1; n <= list.GetCount(); ++n) s += static_cast<Obj*>(list.NthItem(n))->name;
    return s;
  }
  Obj* O(char c) { return &objs[c - 'A']; }
};

using BVoidPtrArrayList = ListFixture;

}  // namespace

TEST_F(BVoidPtrArrayList, PositionsCountFromOne) {
  EXPECT_EQ(nullptr, list.FirstItem());
  EXPECT_EQ(nullptr, list.LastItem());
  // Add and Append return a zero-based index, unlike the one-based positions used by NthItem,
  // FindIndex and InsertAt. Don't pass one where the other is expected.
  EXPECT_EQ(0, list.Add(O('A')));
  EXPECT_EQ(1, list.Append(O('B')));
  list.Add(O('C'));

  EXPECT_EQ(nullptr, list.NthItem(0));
  EXPECT_EQ(nullptr, list.NthItem(-1));
  EXPECT_EQ(nullptr, list.NthItem(4));
  EXPECT_EQ(O('A'), list.NthItem(1));
  EXPECT_EQ(O('C'), list.NthItem(3));
  EXPECT_EQ(O('A'), list.FirstItem());
  EXPECT_EQ(O('C'), list.LastItem());

  EXPECT_EQ(1, list.FindIndex(O('A')));
  EXPECT_EQ(3, list.FindIndex(O('C')));
  EXPECT_EQ(0, list.FindIndex(O('F')));
  EXPECT_TRUE(list.Includes(O('B')));
  EXPECT_FALSE(list.Includes(O('F')));

  // Position 2 is one-based here too: A B C becomes A D C, and deleting position 1 leaves D C.
  list.SetArrayItem(O('D'), 2);
  list.DeleteItem(1);
  EXPECT_EQ("DC", Order());
  list.InsertAt(O('E'), 3);  // count + 1: at the end
  list.InsertAt(O('A'), 1);
  list.Prepend(O('F'));
  EXPECT_EQ("FADCE", Order());
}

TEST_F(BVoidPtrArrayList, CapacityEightHoldsEightThenGrowsByEight) {
  Obj many[9];
  for (int i = 0; i < 8; ++i) list.Add(&many[i]);
  // Growth moves the items to a new block, so a pointer obtained from GetItems must not be kept
  // across an Add that may exceed the capacity.
  void** storage = list.GetItems();
  EXPECT_EQ(8, list.GetCapacity());
  list.Add(&many[8]);
  EXPECT_EQ(16, list.GetCapacity());
  EXPECT_NE(storage, list.GetItems());
  EXPECT_EQ(&many[8], list.NthItem(9));
}

TEST_F(BVoidPtrArrayList, ReorderingOperations) {
  // One operation on a fresh ABCD list; target names the object passed to op. F is never in that
  // list, so it stands for an absent item, which must leave the order unchanged.
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so the list and object have
    // to arrive as arguments.
    void (*op)(BVoidPtrArray&, Obj*);
    char target;
    const char* expected;
  };
  const Case cases[] = {
      {"MoveDown first", [](BVoidPtrArray& l, Obj* p) { l.MoveDown(p); }, 'A', "BACD"},
      {"MoveDown last", [](BVoidPtrArray& l, Obj* p) { l.MoveDown(p); }, 'D', "ABCD"},
      {"MoveDown absent", [](BVoidPtrArray& l, Obj* p) { l.MoveDown(p); }, 'F', "ABCD"},
      {"MoveUp first", [](BVoidPtrArray& l, Obj* p) { l.MoveUp(p); }, 'A', "ABCD"},
      {"MoveUp third", [](BVoidPtrArray& l, Obj* p) { l.MoveUp(p); }, 'C', "ACBD"},
      {"MoveUp absent", [](BVoidPtrArray& l, Obj* p) { l.MoveUp(p); }, 'F', "ABCD"},
      {"BringFront", [](BVoidPtrArray& l, Obj* p) { l.BringFront(p); }, 'C', "CABD"},
      {"BringFront absent", [](BVoidPtrArray& l, Obj* p) { l.BringFront(p); }, 'F', "ABCD"},
      {"SendBack", [](BVoidPtrArray& l, Obj* p) { l.SendBack(p); }, 'B', "ACDB"},
      {"SendBack absent", [](BVoidPtrArray& l, Obj* p) { l.SendBack(p); }, 'F', "ABCD"},
      {"MoveToNth 4", [](BVoidPtrArray& l, Obj* p) { l.MoveToNth(p, 4); }, 'A', "BCDA"},
      {"MoveToNth 1", [](BVoidPtrArray& l, Obj* p) { l.MoveToNth(p, 1); }, 'C', "CABD"},
      {"MoveToNth same", [](BVoidPtrArray& l, Obj* p) { l.MoveToNth(p, 2); }, 'B', "ABCD"},
      {"MoveToNth absent", [](BVoidPtrArray& l, Obj* p) { l.MoveToNth(p, 2); }, 'F', "ABCD"},
      {"InsertAfter", [](BVoidPtrArray& l, Obj* p) { l.InsertAfter(p, l.NthItem(2)); }, 'E', "ABECD"},
      {"InsertAfter last", [](BVoidPtrArray& l, Obj* p) { l.InsertAfter(p, l.NthItem(4)); }, 'E', "ABCDE"},
      {"InsertAfter absent", [](BVoidPtrArray& l, Obj* p) { l.InsertAfter(p, nullptr); }, 'E', "ABCD"},
      {"Remove", [](BVoidPtrArray& l, Obj* p) { l.Remove(p); }, 'B', "ACD"},
  };
  for (const Case& c : cases) {
    // Resize(0) drops the previous case's items, so no case depends on the one before it.
    list.Resize(0);
    Fill(4);
    c.op(list, O(c.target));
    EXPECT_EQ(c.expected, Order()) << c.what;
  }
  list.Resize(0);
  Fill(3);
  list.MoveDown(O('A'));
  EXPECT_EQ("BAC", Order());
}

namespace {
// DoForEach passes its callback nothing but the item, so the lists reach the callbacks through
// these globals. A test must set both before starting a visit.
BVoidPtrArray* gVisited;
BVoidPtrArray* gList;
void RecordAndRemove(void* item) {
  gVisited->Add(item);
  gList->Remove(item);
}
void RecordAndGrow(void* item, void* extra) {
  gVisited->Add(item);
  // The limit of three ends the visit; without it each visited item would add another and the walk
  // would never finish.
  if (gList->GetCount() < 3) gList->Add(extra);
}
// True for B, D and F: the offset from 'A' is odd, which makes the one-based position in the
// alphabet even.
unsigned char IsEven(void* item) { return (static_cast<Obj*>(item)->name - 'A') % 2 == 1; }
unsigned char IsName(void* item, void* arg) {
  return static_cast<Obj*>(item)->name == *static_cast<char*>(arg);
}
unsigned char Never(void*) { return 0; }
}  // namespace

TEST_F(BVoidPtrArrayList, VisitsSeeChangesMadeByTheCallback) {
  BVoidPtrArray visited(8);
  gVisited = &visited;
  gList = &list;

  Fill(4);
  // At position 1 A is removed, leaving B C D; position 2 is now C, leaving B D; position 3 is
  // past the end.
  list.DoForEach(RecordAndRemove);  // each removal skips the item after it
  ASSERT_EQ(2, visited.GetCount());
  EXPECT_EQ(O('A'), visited.NthItem(1));
  EXPECT_EQ(O('C'), visited.NthItem(2));
  EXPECT_EQ("BD", Order());

  visited.Resize(0);
  list.Resize(0);
  Fill(1);
  // Visiting A adds F, visiting that F adds a second one, and the third visit finds three items
  // and adds none.
  list.DoForEach1(RecordAndGrow, O('F'));  // appended items are visited too
  EXPECT_EQ(3, visited.GetCount());
  EXPECT_EQ(O('F'), visited.NthItem(3));
}

TEST_F(BVoidPtrArrayList, SearchesFromEitherEnd) {
  Fill(5);
  // B and D both match among A to E, so the forward searches must return B and the backward one D.
  EXPECT_EQ(O('B'), list.FindItem(IsEven));
  EXPECT_EQ(O('B'), list.FirstSuccess(IsEven));
  EXPECT_EQ(O('D'), list.LastSuccess(IsEven));
  EXPECT_EQ(nullptr, list.FindItem(Never));
  EXPECT_EQ(nullptr, list.LastSuccess(Never));
  char c = 'C';
  EXPECT_EQ(O('C'), list.FindItem1(IsName, &c));
  EXPECT_EQ(O('C'), list.FirstSuccess1(IsName, &c));
  EXPECT_EQ(O('C'), list.LastSuccess1(IsName, &c));
  // The searches receive the address of c, so changing it changes the name looked for.
  c = 'Z';
  EXPECT_EQ(nullptr, list.FindItem1(IsName, &c));
  EXPECT_EQ(nullptr, list.LastSuccess1(IsName, &c));
}

TEST_F(BVoidPtrArrayList, CopiesHoldTheSameItemsWithTheirOwnStorage) {
  Fill(3);
  // The caller owns the returned copy. It has its own pointer storage but refers to the same
  // objects, so removing A from the original leaves it in the copy.
  std::unique_ptr<BVoidPtrArray> copy(list.Copy());
  EXPECT_EQ(3, copy->GetCount());
  EXPECT_EQ(8, copy->GetCapacity());
  EXPECT_NE(list.GetItems(), copy->GetItems());
  list.Remove(O('A'));
  EXPECT_EQ(O('A'), copy->NthItem(1));

  BVoidPtrArray constructed(list);
  EXPECT_EQ(2, constructed.GetCount());
  EXPECT_EQ(O('B'), constructed.FirstItem());
  EXPECT_EQ(8, constructed.GetGrowBy());
}

TEST(BDynamicArray, TypedViewReadsItemsAsT) {
  Obj a{'a'}, b{'b'};
  BDynamicArray<Obj*> list;
  list.Add(&a);
  list.Add(&b);
  Obj* first = list.FirstItem();
  EXPECT_EQ(&a, first);
  EXPECT_EQ(&b, list.LastItem());
  EXPECT_EQ(&b, list.NthItem(2));
  EXPECT_EQ(nullptr, list.NthItem(3));
  // GetAt counts from 0 while NthItem counts from 1, so GetAt(0) and NthItem(1) are the same item.
  EXPECT_EQ(&a, list.GetAt(0));
  BVoidPtrArray& base = list;
  std::unique_ptr<BVoidPtrArray> copy(base.Copy());
  EXPECT_EQ(2, copy->GetCount());
}

// ---- iterator ----

namespace {
struct Step {
  int position;
  char name;  // 0 when nothing was delivered
};

std::vector<Step> Walk(BVoidPtrArrayIterator& it, const char* dirs) {
  std::vector<Step> out;
  for (const char* d = dirs; *d; ++d) {
    // Reset before each step because the iterator leaves item untouched when it delivers nothing;
    // otherwise the previous name would be recorded again.
    void* item = nullptr;
    int pos = *d == 'n' ? it.Next(item) : it.Prev(item);
    out.push_back({pos, item ? static_cast<Obj*>(item)->name : '\0'});
  }
  return out;
}

std::string Show(const std::vector<Step>& steps) {
  std::string s;
  for (const Step& st : steps) {
    s += std::to_string(st.position);
    if (st.name) s += st.name;
    s += ' ';
  }
  return s;
}
}  // namespace

TEST_F(BVoidPtrArrayList, IteratorWalks) {
  Fill(3);
  // Start 0 or 1 begins at the first item and Next moves forward. Start -1 begins at the last, and
  // Next moves toward the first. In the "nnnnp" case the failed fourth step leaves the position at
  // 3, so Prev delivers 2B, not 3C.
  struct Case {
    long start;
    const char* steps;  // n = Next, p = Prev
    const char* expected;
  };
  const Case cases[] = {
      {0, "nnnnn", "1A 2B 3C 0 0 "},
      {1, "nnnnn", "1A 2B 3C 0 0 "},
      {-1, "nnnnn", "3C 2B 1A 0 0 "},
      {0, "nnpppp", "1A 2B 1A 0 0 0 "},
      {0, "nnnnp", "1A 2B 3C 0 2B "},
      // Past the end going forward on a backward iterator: the last item is
      // delivered once more.
      {-1, "nppp", "3C 0 3C 0 "},
      {-1, "nnpp", "3C 2B 3C 0 "},
  };
  for (const Case& c : cases) {
    BVoidPtrArrayIterator it(&list, c.start);
    EXPECT_EQ(c.expected, Show(Walk(it, c.steps))) << "start " << c.start << " steps " << c.steps;
  }

  BVoidPtrArrayIterator it(&list, -1);
  Walk(it, "nn");
  // Init restarts the same iterator and also resets its direction, here from backward to forward.
  it.Init(0);
  EXPECT_EQ("1A 2B ", Show(Walk(it, "nn")));
}

TEST_F(BVoidPtrArrayList, IteratorOverNothingDeliversNothing) {
  BVoidPtrArrayIterator none(nullptr, 0);
  BVoidPtrArrayIterator noneBack(nullptr, -1);
  // A non-null starting value, so the check below can tell whether a step that returns 0 wrote to
  // item.
  void* item = &objs[0];
  EXPECT_EQ(0, none.Next(item));
  EXPECT_EQ(0, none.Prev(item));
  EXPECT_EQ(0, noneBack.Next(item));
  BVoidPtrArrayIterator empty(&list, 0);
  EXPECT_EQ(0, empty.Next(item));
  EXPECT_EQ(&objs[0], item) << "item is left untouched";

  // A forward walk reaches items added after it started.
  Fill(1);
  EXPECT_EQ("1A 0 ", Show(Walk(empty, "nn")));
  // The step that returned 0 did not use up a position, so the next one delivers the new item at
  // 2.
  list.Add(O('B'));
  EXPECT_EQ("2B ", Show(Walk(empty, "n")));
}

TEST_F(BVoidPtrArrayList, IteratorNeverReadsPastTheItems) {
  // Started backward on an empty list, stepped after items were added.
  BVoidPtrArrayIterator back(&list, -1);
  Fill(2);
  EXPECT_EQ("0 0 ", Show(Walk(back, "nn")));

  // Started backward on three items, two of them removed before the walk.
  list.Resize(0);
  Fill(3);
  // The walk is set to start at position 3 while three items exist. With one left, positions 3 and
  // 2 each return 0 but still step down, so the third call delivers 1A. A 0 from a backward walk
  // is thus not always its end.
  BVoidPtrArrayIterator back2(&list, -1);
  list.DeleteItem(3);
  list.DeleteItem(2);
  EXPECT_EQ("0 0 1A 0 ", Show(Walk(back2, "nnnn")));
}
