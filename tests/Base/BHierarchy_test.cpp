/*
 * Checks a tree of linked nodes that carry display objects: linking and unlinking, cached heights
 * and distances, resumable walks, searches, flag copying and teardown. Nodes and display objects
 * are freed separately, so teardown calls DestroyData while the links still exist and then deletes
 * the root, which takes the nodes below it. The fixture does this for each registered root and
 * requires the count of live objects to end at zero. A walk keeps its cursor in the node it was
 * started on, so the collecting helpers reset it first.
 */
#include "BHierarchy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Display object that counts live instances, so DestroyData can be checked.
struct CountedObj : BHierBaseObj {
  // Shared by the whole test program, so SetUp sets it back to zero before each fixture test.
  static int live;
  explicit CountedObj(const char* name) {
    ++live;
    SetName(name);
  }
  // The override compiles only because the base destructor is virtual, so deleting through a
  // BHierBaseObj pointer lowers the count too.
  ~CountedObj() override { --live; }
};
int CountedObj::live = 0;

// A subclass that refuses everything, to show the hooks are virtual.
struct RefusingObj : BHierBaseObj {
  bool CanContain(BHierBaseObj*) const override { return false; }
  bool CanReorder(BHierBaseObj*, bool) const override { return false; }
  bool IsMovable() const override { return false; }
};

// A null node and a node without data give different marks, so a wrong result shows up as a failed
// comparison instead of a crash.
std::string NameOf(const BHierarchy* h) {
  if (!h) return "<null>";
  return h->GetData() ? h->GetData()->GetName().c_str() : "<no data>";
}

// Follows the sibling links directly, so hidden and collapsed nodes are listed as well and the
// walk cursor is not touched.
std::vector<std::string> ChildNames(const BHierarchy* h) {
  std::vector<std::string> out;
  for (const BHierarchy* c = h->GetFirstChild(); c; c = c->GetNextSibling()) out.push_back(NameOf(c));
  return out;
}

// Every deep-walk result from a fresh start until the end.
std::vector<std::string> DeepWalk(BHierarchy* root, bool includeCollapsed, bool includeHidden) {
  std::vector<std::string> out;
  // Without the reset, a second collection from the same node would begin where the last walk
  // ended and come back empty.
  root->ResetWalk();
  while (BHierarchy* h = root->NextWalkHier(includeCollapsed, includeHidden)) out.push_back(NameOf(h));
  return out;
}

std::vector<std::string> FlatWalk(BHierarchy* root, bool includeHidden) {
  std::vector<std::string> out;
  root->ResetWalk();
  while (BHierarchy* h = root->NextFlatWalkHier(includeHidden)) out.push_back(NameOf(h));
  return out;
}

using Names = std::vector<std::string>;

// A tree whose display objects are counted and destroyed at the end.
class BHierarchyTree : public ::testing::Test {
 protected:
  void SetUp() override { CountedObj::live = 0; }
  void TearDown() override {
    // Only roots are registered here. A node that a test detaches must be attached again or freed
    // by that test, or its object is still counted at the check below.
    for (BHierarchy* r : roots) {
      r->DestroyData();
      delete r;
    }
    EXPECT_EQ(CountedObj::live, 0);
  }
  BHierarchy* NewRoot(const char* name) {
    roots.push_back(new BHierarchy(new CountedObj(name)));
    return roots.back();
  }
  BHierarchy* Add(BHierarchy* parent, const char* name) { return parent->AddChild(new CountedObj(name)); }
  std::vector<BHierarchy*> roots;
};

TEST(BHierarchy, NewNodeDefaults) {
  BHierarchy h;
  EXPECT_EQ(h.GetData(), nullptr);
  EXPECT_EQ(h.GetParent(), nullptr);
  EXPECT_EQ(h.GetFirstChild(), nullptr);
  // Height counts nodes, so a lone node has 1; distance counts links to the root, so the same node
  // has 0.
  EXPECT_EQ(h.GetHierHeight(), 1);
  EXPECT_EQ(h.GetDistFromRoot(), 0);
  EXPECT_TRUE(h.IsExpanded());
  EXPECT_TRUE(h.GetDisplayFlag());
  EXPECT_FALSE(h.IsLeafOnly());
  EXPECT_TRUE(h.HasCheckbox());
  EXPECT_FALSE(h.IsCheckboxSelected());
  EXPECT_TRUE(h.IsCheckboxEnabled());
  EXPECT_FALSE(h.IsNameEditable());
  EXPECT_FALSE(h.ShowListData());
  EXPECT_FALSE(h.IsSeparator());
  EXPECT_TRUE(h.IsSelectable());
  EXPECT_FALSE(h.IsItalic());
  EXPECT_EQ(h.CountChildren(), 0);
  EXPECT_EQ(h.GetUltimateAncestor(), &h);
}

TEST(BHierBaseObj, DefaultsAndHooks) {
  BHierBaseObj plain;
  EXPECT_STREQ(plain.GetName().c_str(), "Untitled Node");
  EXPECT_EQ(plain.fThumbnail, nullptr);
  EXPECT_EQ(plain.fCheckboxCheckedDisabled, nullptr);
  EXPECT_TRUE(plain.CanContain(&plain));
  EXPECT_TRUE(plain.CanReorder(&plain, true));
  EXPECT_TRUE(plain.IsMovable());
  RefusingObj refusing;
  // Calling through a base reference makes the result depend on virtual dispatch and not on the
  // static type.
  const BHierBaseObj& asBase = refusing;
  EXPECT_FALSE(asBase.CanContain(&plain));
  EXPECT_FALSE(asBase.CanReorder(&plain, false));
  EXPECT_FALSE(asBase.IsMovable());

  BHierListObj item;
  item.SetName("Entry");
  EXPECT_STREQ(item.GetName().c_str(), "Entry");
}

TEST(BHierarchy, BuildHierarchyNamesRootAndChildren) {
  BArrayString names;
  names.Add("Lights");
  names.Add("Cameras");
  names.Add("Props");
  // The caller owns both the nodes and the display objects of the returned tree, so this test,
  // which has no fixture, frees them itself at the end.
  BHierarchy* root = BHierarchy::BuildHierarchy(names);
  EXPECT_EQ(NameOf(root), "Root");
  EXPECT_EQ(ChildNames(root), (Names{"Lights", "Cameras", "Props"}));
  EXPECT_EQ(root->CountChildren(), 3);
  EXPECT_EQ(root->GetHierHeight(), 2);
  for (BHierarchy* c = root->GetFirstChild(); c; c = c->GetNextSibling()) {
    EXPECT_EQ(c->GetParent(), root);
    EXPECT_EQ(c->GetDistFromRoot(), 1);
  }
  root->DestroyData();
  delete root;
}

TEST_F(BHierarchyTree, WalkVisitsVisibleNodesInDisplayOrder) {
  // root -> A (A1), B hidden (B1)
  BHierarchy* root = NewRoot("root");
  BHierarchy* A = Add(root, "A");
  Add(A, "A1");
  BHierarchy* B = Add(root, "B");
  Add(B, "B1");
  // Hiding B also keeps B1 out of a walk, although B1's own flag is still set. B stays expanded,
  // so B1 shows up whenever hidden nodes are included.
  B->SetDisplayFlag(false);

  struct Case {
    bool aExpanded, includeCollapsed, includeHidden;
    // The two options work independently: with A collapsed and only hidden nodes included, A1 is
    // left out while B and B1 appear.
    Names expected;
  } cases[] = {
      {true, false, false, {"A", "A1"}},
      {false, false, false, {"A"}},
      {false, true, false, {"A", "A1"}},
      {true, false, true, {"A", "A1", "B", "B1"}},
      {false, false, true, {"A", "B", "B1"}},
  };
  for (const Case& c : cases) {
    A->SetExpanded(c.aExpanded);
    EXPECT_EQ(DeepWalk(root, c.includeCollapsed, c.includeHidden), c.expected)
        << c.aExpanded << c.includeCollapsed << c.includeHidden;
    // Even the widest options do not restart a finished walk; only ResetWalk does that in the next
    // round.
    EXPECT_EQ(root->NextWalkHier(true, true), nullptr);  // stays at the end
  }
}

TEST_F(BHierarchyTree, WalkStaysInsideItsSubtree) {
  // root -> A (A1 (A1a), A2), B: a walk from A never leaves A.
  BHierarchy* root = NewRoot("root");
  BHierarchy* A = Add(root, "A");
  BHierarchy* A1 = Add(A, "A1");
  Add(A1, "A1a");
  Add(A, "A2");
  Add(root, "B");
  // After A1a the walk climbs to A1 to find A2. After A2 the climb arrives back at A, where it has
  // to stop instead of going on to A's sibling B.
  EXPECT_EQ(DeepWalk(A, false, false), (Names{"A1", "A1a", "A2"}));
  EXPECT_EQ(DeepWalk(A1, false, false), (Names{"A1a"}));
  EXPECT_EQ(DeepWalk(root, false, false), (Names{"A", "A1", "A1a", "A2", "B"}));
  BHierarchy* leaf = A1->GetFirstChild();
  // The start node is not part of its own walk, so a leaf yields nothing.
  EXPECT_EQ(DeepWalk(leaf, true, true), Names{});
}

TEST_F(BHierarchyTree, FlatWalkStepsOverHiddenChildren) {
  BHierarchy* root = NewRoot("root");
  BHierarchy* a = Add(root, "a");
  Add(a, "a1");
  Add(root, "b");
  BHierarchy* c = Add(root, "c");
  a->SetDisplayFlag(false);
  c->SetDisplayFlag(false);
  // The flat walk lists direct children only, so a1 is missing even though its parent is expanded.
  EXPECT_EQ(FlatWalk(root, true), (Names{"a", "b", "c"}));
  // Hidden nodes at both ends test that the walk skips a leading one and ends properly on a
  // trailing one.
  EXPECT_EQ(FlatWalk(root, false), (Names{"b"}));
  a->SetDisplayFlag(true);
  EXPECT_EQ(FlatWalk(root, false), (Names{"a", "b"}));
}

TEST_F(BHierarchyTree, SavedWalkStatesRestoreInReverseOrder) {
  BHierarchy* root = NewRoot("root");
  Add(root, "a");
  Add(root, "b");
  Add(root, "c");
  root->ResetWalk();
  root->NextWalkHier(false, false);  // a
  root->SaveCurrentWalkState();
  root->NextWalkHier(false, false);  // b
  root->SaveCurrentWalkState();
  root->NextWalkHier(false, false);  // c
  // The saved states are now a, then b. The first restore takes b, so the walk goes on with c; the
  // second takes a, so it goes on with b; the third finds nothing left.
  ASSERT_TRUE(root->RestoreLastWalkState());
  EXPECT_EQ(NameOf(root->NextWalkHier(false, false)), "c");  // resumed after b
  ASSERT_TRUE(root->RestoreLastWalkState());
  EXPECT_EQ(NameOf(root->NextWalkHier(false, false)), "b");
  EXPECT_FALSE(root->RestoreLastWalkState());
  root->SaveCurrentWalkState();
  root->ClearSavedWalkStates();
  EXPECT_FALSE(root->RestoreLastWalkState());
}

TEST_F(BHierarchyTree, HeightsAndDistancesFollowInsertions) {
  BHierarchy* root = NewRoot("root");
  BHierarchy* p = Add(root, "p");
  BHierarchy* n = Add(p, "n");
  ASSERT_EQ(n->GetHierHeight(), 1);
  // The chain root, p, n has three nodes, so the heights are 3, 2 and 1 from the top.
  ASSERT_EQ(root->GetHierHeight(), 3);

  // A leaf under a node of height 1 makes it 2 and its parent at least 3.
  BHierarchy* leaf = Add(n, "leaf");
  EXPECT_EQ(n->GetHierHeight(), 2);
  EXPECT_GE(p->GetHierHeight(), 3);
  EXPECT_EQ(root->GetHierHeight(), 4);
  EXPECT_EQ(leaf->GetDistFromRoot(), 3);

  // A ready-made subtree gets its heights and distances on insertion.
  BHierarchy* sub = new BHierarchy(new CountedObj("sub"));
  BHierarchy* s1 = Add(sub, "s1");
  BHierarchy* s2 = Add(s1, "s2");
  EXPECT_EQ(s2->GetDistFromRoot(), 2);
  leaf->InsertFirstChild(sub);
  EXPECT_EQ(sub->GetParent(), leaf);
  EXPECT_EQ(sub->GetDistFromRoot(), 4);
  // The whole subtree is shifted, not just its top: leaf is at 3, so sub is at 4, s1 at 5 and s2
  // at 6.
  EXPECT_EQ(s2->GetDistFromRoot(), 6);
  EXPECT_EQ(sub->GetHierHeight(), 3);
  // The new height has to travel up through every ancestor: leaf 4, n 5, p 6, root 7.
  EXPECT_EQ(root->GetHierHeight(), 7);
  EXPECT_EQ(s2->GetUltimateAncestor(), root);
  EXPECT_TRUE(s2->HasAsAncestor(p));
  EXPECT_FALSE(p->HasAsAncestor(s2));
}

TEST_F(BHierarchyTree, DetachRecomputesTheFormerParentOnly) {
  BHierarchy* root = NewRoot("root");
  BHierarchy* p = Add(root, "p");
  BHierarchy* a = Add(p, "a");
  BHierarchy* a1 = Add(a, "a1");
  Add(a1, "a1x");
  BHierarchy* b = Add(p, "b");
  // The longest path is root, p, a, a1, a1x, which gives root 5 and p 4.
  ASSERT_EQ(p->GetHierHeight(), 4);
  ASSERT_EQ(root->GetHierHeight(), 5);

  a->Detach();
  EXPECT_EQ(p->GetFirstChild(), b);  // the first-child link moves on
  EXPECT_EQ(b->GetPrevSibling(), nullptr);
  EXPECT_EQ(ChildNames(p), (Names{"b"}));
  // Only b is left below p, hence 2. The longest path from root now has three nodes, yet its
  // stored height stays 5, so after a detach a height above the former parent is an upper bound
  // and not an exact measure.
  EXPECT_EQ(p->GetHierHeight(), 2);
  EXPECT_EQ(root->GetHierHeight(), 5);  // heights above are never lowered
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_EQ(a->GetNextSibling(), nullptr);
  EXPECT_EQ(a->NextWalkHier(true, true), nullptr);  // its cursor was cleared
  EXPECT_EQ(ChildNames(a), (Names{"a1"}));           // it keeps its children

  // Re-inserted elsewhere, it is measured again.
  root->AddChild(a);
  EXPECT_EQ(ChildNames(root), (Names{"p", "a"}));
  EXPECT_EQ(a->GetDistFromRoot(), 1);
  // The distance of a1x drops from 4 to 3, because a moved from below p to directly below root.
  EXPECT_EQ(a1->GetFirstChild()->GetDistFromRoot(), 3);
}

TEST_F(BHierarchyTree, AddingRefusesWhatWouldBreakTheTree) {
  BHierarchy* root = NewRoot("root");
  BHierarchy* a = Add(root, "a");
  BHierarchy* b = Add(root, "b");

  // Each call in this group must leave the links as they were; the three expectations after it
  // check root's child list, a's children and root's parent.
  a->AddChild(a);     // itself
  root->AddChild(b);  // already a child
  a->AddChild(root);  // an ancestor: would close a loop
  a->InsertFirstChild(root);
  a->AddSibling(root);
  a->AddSibling(b);  // already in the list from a on
  EXPECT_EQ(ChildNames(root), (Names{"a", "b"}));
  EXPECT_EQ(a->GetFirstChild(), nullptr);
  EXPECT_EQ(root->GetParent(), nullptr);

  a->SetLeafOnly(true);
  // A refused call leaves the object with the caller. The same object is therefore passed twice
  // and then given to a loose node, which the test frees itself.
  CountedObj* refused = new CountedObj("refused");
  EXPECT_EQ(a->AddChild(refused), nullptr);
  EXPECT_EQ(a->InsertFirstChild(refused), nullptr);
  EXPECT_EQ(a->AddSeparator(), nullptr);
  BHierarchy* loose = new BHierarchy(refused);
  a->AddChild(loose);
  a->InsertFirstChild(loose);
  EXPECT_EQ(a->GetFirstChild(), nullptr);
  loose->DestroyData();
  delete loose;
}

TEST_F(BHierarchyTree, SiblingsAndSeparatorsGoToTheEndOfTheList) {
  BHierarchy* root = NewRoot("root");
  BHierarchy* a = Add(root, "a");
  Add(root, "b");
  // Called on a, yet c lands behind b: a sibling is appended to the end of the list and not placed
  // right after the node.
  BHierarchy* c = a->AddSibling(new CountedObj("c"));
  EXPECT_EQ(c->GetParent(), root);
  BHierarchy* sep = a->AddSiblingSeparator();
  BHierarchy* first = root->InsertFirstChild(new CountedObj("first"));
  BHierarchy* childSep = root->AddSeparator();
  // The two separators are last in the order they were added, one through a sibling and one
  // through the parent, while InsertFirstChild puts its node ahead of a.
  EXPECT_EQ(ChildNames(root), (Names{"first", "a", "b", "c", "<no data>", "<no data>"}));
  EXPECT_EQ(root->GetFirstChild(), first);
  EXPECT_EQ(a->GetPrevSibling(), first);
  for (BHierarchy* s : {sep, childSep}) {
    EXPECT_TRUE(s->IsSeparator());
    EXPECT_EQ(s->GetData(), nullptr);
    EXPECT_TRUE(s->IsSelectable());
    EXPECT_EQ(s->GetDistFromRoot(), 1);
  }

  // A root-level sibling list has no parent.
  BHierarchy* other = NewRoot("other");
  BHierarchy* next = other->AddSibling(new CountedObj("next"));
  EXPECT_EQ(next->GetParent(), nullptr);
  EXPECT_EQ(next->GetDistFromRoot(), 0);
  // DestroyData on other does not reach its later siblings, so next would keep its object alive
  // past TearDown. It is detached and freed here instead.
  next->Detach();
  next->DestroyData();
  delete next;
}

TEST_F(BHierarchyTree, SearchesFindTheFirstNodeInDocumentOrder) {
  BHierarchy* root = NewRoot("root");
  BHierarchy* a = Add(root, "a");
  BHierarchy* twinDeep = Add(a, "twin");
  a->SetExpanded(false);  // searches enter collapsed and hidden nodes
  a->SetDisplayFlag(false);
  // A node without data lies between the two twins, so a search by name has to get past a null
  // display object.
  root->AddSeparator();
  BHierarchy* twin = Add(root, "twin");
  BHierarchy* after = Add(root, "after");

  root->ResetWalk();
  root->NextWalkHier(true, true);  // cursor on a
  // Document order decides and not depth: twinDeep lies below a and so comes before the twin that
  // is a direct child of root.
  EXPECT_EQ(root->ContainsName("twin"), twinDeep);
  // Unlike a walk, a search also looks at the node it starts from.
  EXPECT_EQ(root->ContainsName("root"), root);
  // Names must match in case and in full length, as this and the next check show.
  EXPECT_EQ(root->ContainsName("TWIN"), nullptr);
  EXPECT_EQ(root->ContainsName("twi"), nullptr);
  EXPECT_EQ(root->ContainsData(twin->GetData()), twin);
  EXPECT_EQ(twin->ContainsData(after->GetData()), nullptr);  // later siblings are outside
  EXPECT_EQ(a->ContainsName("after"), nullptr);
  // The node found here is twinDeep, the first one after a. Had a search reset the cursor, the
  // walk would give a again.
  EXPECT_EQ(NameOf(root->NextWalkHier(true, true)), "twin");  // cursor was kept on a
}

TEST_F(BHierarchyTree, CopyAttributesCopiesTheDisplayFlagsOnly) {
  BHierarchy* root = NewRoot("root");
  // Carries no display object, so it does not affect the live count. Each flag is then set to the
  // opposite of its default, which makes a copied flag differ from one that root kept.
  BHierarchy src;
  src.SetLeafOnly(true);
  src.SetExpanded(false);
  src.SetDisplayFlag(false);
  src.SetSelectable(false);
  src.SetShowListData(true);
  src.SetItalic(true);
  src.SetCheckboxSelected(true);
  src.SetHasCheckbox(false);
  src.SetCheckboxEnabled(false);
  src.SetNameEditable(true);
  src.SetSeparator(true);
  root->CopyAttributesFromSource(&src);
  EXPECT_TRUE(root->IsLeafOnly());
  EXPECT_FALSE(root->IsExpanded());
  EXPECT_FALSE(root->GetDisplayFlag());
  EXPECT_FALSE(root->IsSelectable());
  EXPECT_TRUE(root->ShowListData());
  EXPECT_TRUE(root->IsItalic());
  EXPECT_TRUE(root->IsCheckboxSelected());
  EXPECT_FALSE(root->HasCheckbox());
  EXPECT_TRUE(root->IsCheckboxEnabled());  // not copied
  EXPECT_FALSE(root->IsNameEditable());
  EXPECT_FALSE(root->IsSeparator());
}

TEST_F(BHierarchyTree, DestroyDataCoversTheSubtreeButNotLaterSiblings) {
  BHierarchy* root = NewRoot("root");
  BHierarchy* a = Add(root, "a");
  Add(Add(a, "a1"), "a1x");
  Add(a, "a2");
  BHierarchy* b = Add(root, "b");
  // The six are root, a, a1, a1x, a2 and b.
  ASSERT_EQ(CountedObj::live, 6);

  // Removes the objects of a1, a1x and a2 but keeps the one of a itself, so 6 becomes 3.
  a->DestroyChildData();
  EXPECT_EQ(CountedObj::live, 3);
  EXPECT_EQ(NameOf(a), "a");
  a->DestroyData();
  EXPECT_EQ(CountedObj::live, 2);
  // The node stays in the tree with a null data pointer, so DestroyData in TearDown can pass over
  // it without deleting the object twice.
  EXPECT_EQ(a->GetData(), nullptr);
  EXPECT_EQ(NameOf(b), "b");
  EXPECT_EQ(NameOf(root), "root");
}

TEST_F(BHierarchyTree, DeletingADetachedSubtree) {
  BHierarchy* root = NewRoot("root");
  BHierarchy* a = Add(root, "a");
  Add(Add(a, "a1"), "a1x");
  BHierarchy* b = Add(root, "b");
  BHierarchy* c = Add(root, "c");
  // Taking out the middle node has to join a and c; when a goes as well, c becomes the first child
  // with no previous sibling.
  b->Detach();
  b->DestroyData();
  delete b;
  a->Detach();
  a->DestroyData();
  delete a;  // takes its children, leaves c alone
  EXPECT_EQ(ChildNames(root), (Names{"c"}));
  EXPECT_EQ(c->GetPrevSibling(), nullptr);
  EXPECT_EQ(CountedObj::live, 2);
}

TEST_F(BHierarchyTree, DeletingAnAttachedNodeEndsTheListBeforeIt) {
  // Deleting without Detach takes the later siblings along; the list that
  // held them must not keep pointing at freed nodes.
  BHierarchy* root = NewRoot("root");
  BHierarchy* a = Add(root, "a");
  BHierarchy* b = Add(root, "b");
  Add(root, "c");
  b->DestroyData();
  // Deleting b also frees the node of c but not its display object, so that object must be
  // destroyed while b still leads to it.
  b->GetNextSibling()->DestroyData();
  delete b;
  EXPECT_EQ(ChildNames(root), (Names{"a"}));
  EXPECT_EQ(a->GetNextSibling(), nullptr);

  a->DestroyData();
  delete a;
  // With the first child deleted, the link to clear is the parent's first-child pointer and not a
  // sibling's next pointer.
  EXPECT_EQ(root->GetFirstChild(), nullptr);
}

TEST(BHierarchy, LongListsAndDeepTreesAreDeleted) {
  BHierarchy* root = new BHierarchy;
  BHierarchy* last = root;
  // The cast chooses the overload that takes a display object; a bare nullptr would fit the node
  // overload equally well. Adding to the last node each time keeps the search for the list's end
  // short.
  for (int i = 0; i < 200000; ++i) last = last->AddSibling(static_cast<BHierBaseObj*>(nullptr));
  delete root;  // each node would otherwise delete the next one, nested

  BHierarchy* deep = new BHierarchy;
  BHierarchy* tip = deep;
  for (int i = 0; i < 1000; ++i) tip = tip->AddChild(static_cast<BHierBaseObj*>(nullptr));
  // The chain has the top node plus 1000 added ones, so its height is 1001, while the tip is 1000
  // links away from the top.
  EXPECT_EQ(deep->GetHierHeight(), 1001);
  EXPECT_EQ(tip->GetDistFromRoot(), 1000);
  delete deep;
}

}  // namespace
