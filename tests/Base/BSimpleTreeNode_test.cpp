/*
 * Checks a tree whose nodes own their children and a data record. Constructing a node with a
 * parent appends it to that parent's child list, and deleting a node frees its subtree with the
 * records. The move tests share a fixture with two branches and compare child lists after
 * reordering or reparenting, including moves that must be refused because they would form a loop.
 * Record lifetimes are followed through a counter of live objects.
 */
#include "BSimpleTreeNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts live records, so deletions by the tree can be checked.
struct CountedInfo : BSimpleTreeNodeInfo {
  // Shared by all records, so tests that use it set it to zero first.
  static int live;
  CountedInfo() { ++live; }
  ~CountedInfo() override { --live; }
};
int CountedInfo::live = 0;

// Returns a copy of the child pointers in order, which lets a whole list be compared at once and
// stays unchanged by later moves.
std::vector<BSimpleTreeNode*> Children(const BSimpleTreeNode& n) {
  return std::vector<BSimpleTreeNode*>(n.fChildren.fItems, n.fChildren.fItems + n.fChildren.fCount);
}

TEST(BSimpleTreeNode, SetNameKeepsAtMost255Bytes) {
  struct Case {
    std::string in;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"Channels", "Channels"},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(256, 'b'), std::string(255, 'b')},
      {std::string(300, 'c'), std::string(255, 'c')},
  };
  for (const Case& c : cases) {
    BSimpleTreeNode node(nullptr);
    // A longer or shorter name is set over an existing one, so leftovers of the old text would
    // show up.
    node.SetName("old name");
    node.SetName(c.in.c_str());
    EXPECT_EQ(std::string(node.fName), c.expected) << c.in.size();
  }
  BSimpleTreeNode node(nullptr);
  node.SetName("x");
  node.SetName(nullptr);
  EXPECT_STREQ(node.fName, "");
}

TEST(BSimpleTreeNode, ConstructionAppendsAndDestructionFreesTheSubtree) {
  CountedInfo::live = 0;
  BSimpleTreeNode* root = new BSimpleTreeNode(nullptr);
  EXPECT_EQ(root->fName[0], '\0');
  EXPECT_EQ(root->fData, nullptr);
  EXPECT_EQ(root->fParent, nullptr);
  EXPECT_EQ(root->fChildren.GetCapacity(), 8);
  root->SetData(new CountedInfo, true);
  BSimpleTreeNode* a = new BSimpleTreeNode(root);
  BSimpleTreeNode* b = new BSimpleTreeNode(root);
  BSimpleTreeNode* a1 = new BSimpleTreeNode(a);
  a1->SetData(new CountedInfo, true);
  b->SetData(new CountedInfo, true);
  EXPECT_EQ(Children(*root), (std::vector<BSimpleTreeNode*>{a, b}));
  EXPECT_EQ(a1->fParent, a);
  EXPECT_EQ(CountedInfo::live, 3);
  // Frees the records of root, b and a1. The last is two levels down, so the count reaches 0 only
  // if deletion goes through the whole subtree.
  delete root;
  EXPECT_EQ(CountedInfo::live, 0);
}

TEST(BSimpleTreeNode, SetDataDeletesTheOldRecordOnlyWhenAsked) {
  CountedInfo::live = 0;
  BSimpleTreeNode node(nullptr);
  CountedInfo* first = new CountedInfo;
  node.SetData(first, true);
  node.SetData(new CountedInfo, false);  // first is now the caller's
  EXPECT_EQ(CountedInfo::live, 2);
  delete first;
  node.SetData(new CountedInfo, true);
  // Two records were live, deleting first left one, and the new record replaced the other, which
  // was freed: 2 - 1 + 1 - 1 = 1.
  EXPECT_EQ(CountedInfo::live, 1);
  // Setting the same record again must not free it under the node.
  node.SetData(node.fData, true);
  EXPECT_EQ(CountedInfo::live, 1);
}

TEST(BSimpleTreeNode, DescendsFrom) {
  BSimpleTreeNode root(nullptr);
  BSimpleTreeNode* a = new BSimpleTreeNode(&root);
  BSimpleTreeNode* a1 = new BSimpleTreeNode(a);
  BSimpleTreeNode* b = new BSimpleTreeNode(&root);
  // A node counts as descending from itself, the relation does not hold from parent to child, and
  // a null ancestor gives false.
  struct Case {
    BSimpleTreeNode* node;
    BSimpleTreeNode* of;
    bool expected;
  } cases[] = {
      {a1, a1, true}, {a1, a, true}, {a1, &root, true}, {a1, b, false},
      {a, a1, false}, {&root, a, false}, {a1, nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.node->DescendsFrom(c.of), c.expected);
}

class BSimpleTreeNodeMoves : public ::testing::Test {
 protected:
  // root -> P (X, p2), Q (q0, q1, S, q3)
  void SetUp() override {
    P = new BSimpleTreeNode(&root);
    Q = new BSimpleTreeNode(&root);
    X = new BSimpleTreeNode(P);
    p2 = new BSimpleTreeNode(P);
    q0 = new BSimpleTreeNode(Q);
    q1 = new BSimpleTreeNode(Q);
    S = new BSimpleTreeNode(Q);
    q3 = new BSimpleTreeNode(Q);
  }
  // A member rather than a heap object: its destructor runs after each test and frees the nodes
  // still attached to it. A test that detaches a node must attach it again or delete it.
  BSimpleTreeNode root{nullptr};
  BSimpleTreeNode *P, *Q, *X, *p2, *q0, *q1, *S, *q3;
};

TEST_F(BSimpleTreeNodeMoves, ReorderBeforeASiblingUnderAnotherParent) {
  X->Reorder(S, true);
  EXPECT_EQ(Children(*P), (std::vector<BSimpleTreeNode*>{p2}));
  // S was at index 2, so X takes that index and pushes S and q3 back by one.
  EXPECT_EQ(Children(*Q), (std::vector<BSimpleTreeNode*>{q0, q1, X, S, q3}));
  EXPECT_EQ(X->fParent, Q);
}

TEST_F(BSimpleTreeNodeMoves, ReorderAfterASibling) {
  X->Reorder(S, false);
  EXPECT_EQ(Children(*Q), (std::vector<BSimpleTreeNode*>{q0, q1, S, X, q3}));
  X->Reorder(q3, false);
  EXPECT_EQ(Children(*Q), (std::vector<BSimpleTreeNode*>{q0, q1, S, q3, X}));
}

TEST_F(BSimpleTreeNodeMoves, ReorderWithinTheSameList) {
  // The sibling's position is taken after the node left the list.
  q0->Reorder(S, false);
  // Without q0 the list is q1, S, q3 and S is at index 1, so q0 goes in at 2. Counting from the
  // old index of S would put it after q3.
  EXPECT_EQ(Children(*Q), (std::vector<BSimpleTreeNode*>{q1, S, q0, q3}));
  q3->Reorder(q1, true);
  EXPECT_EQ(Children(*Q), (std::vector<BSimpleTreeNode*>{q3, q1, S, q0}));
}

TEST_F(BSimpleTreeNodeMoves, ReorderIgnoresNullSelfAndParentlessSiblings) {
  BSimpleTreeNode loose(nullptr);
  // The three siblings are null, the node itself, and a node without a parent, which has no child
  // list to insert into.
  for (BSimpleTreeNode* sibling : {static_cast<BSimpleTreeNode*>(nullptr), X, &loose}) {
    X->Reorder(sibling, true);
    EXPECT_EQ(Children(*P), (std::vector<BSimpleTreeNode*>{X, p2}));
    EXPECT_EQ(X->fParent, P);
  }
}

TEST_F(BSimpleTreeNodeMoves, ReorderBesideOwnDescendantChangesNothing) {
  // Q's child S gets a child and a grandchild of its own.
  BSimpleTreeNode* s1 = new BSimpleTreeNode(S);
  BSimpleTreeNode* s11 = new BSimpleTreeNode(s1);
  // Covers direct children of Q as well as deeper nodes. Going beside any of them would put Q
  // inside its own subtree and cut that branch off from root.
  for (BSimpleTreeNode* sibling : {q1, S, s1, s11}) {
    for (bool before : {true, false}) {
      Q->Reorder(sibling, before);
      // Stops here rather than walk a loop of parents.
      ASSERT_EQ(Q->fParent, &root);
      EXPECT_EQ(Children(root), (std::vector<BSimpleTreeNode*>{P, Q}));
      EXPECT_EQ(Children(*Q), (std::vector<BSimpleTreeNode*>{q0, q1, S, q3}));
      EXPECT_EQ(Children(*S), (std::vector<BSimpleTreeNode*>{s1}));
      EXPECT_EQ(Children(*s1), (std::vector<BSimpleTreeNode*>{s11}));
      EXPECT_TRUE(s11->DescendsFrom(&root));
      EXPECT_FALSE(Q->DescendsFrom(s11));
    }
  }
  // Beside a node of another branch it still moves.
  Q->Reorder(X, false);
  EXPECT_EQ(Children(*P), (std::vector<BSimpleTreeNode*>{X, Q, p2}));
  // The move carries the whole subtree along, so a node three levels below Q now has P as an
  // ancestor.
  EXPECT_TRUE(s11->DescendsFrom(P));
}

TEST_F(BSimpleTreeNodeMoves, ReparentMovesToTheEndOrDetaches) {
  X->Reparent(Q);
  EXPECT_EQ(Children(*P), (std::vector<BSimpleTreeNode*>{p2}));
  EXPECT_EQ(Children(*Q), (std::vector<BSimpleTreeNode*>{q0, q1, S, q3, X}));
  EXPECT_EQ(X->fParent, Q);
  // Once detached, X is no longer freed with the fixture's root, which is why it is attached again
  // below.
  X->Reparent(nullptr);
  EXPECT_EQ(X->fParent, nullptr);
  EXPECT_EQ(Q->fChildren.fCount, 4);
  X->Reparent(P);  // back into a tree that deletes it
  EXPECT_EQ(Children(*P), (std::vector<BSimpleTreeNode*>{p2, X}));
}

TEST_F(BSimpleTreeNodeMoves, RemovalShrinksAListAtMostHalfFull) {
  // Q holds 4 of 8: removing one leaves the storage at exactly 3.
  ASSERT_EQ(Q->fChildren.GetCapacity(), 8);
  // Moving S to P takes it out of Q's list, which was exactly half full; that is enough to trigger
  // the shrink.
  S->Reparent(P);
  EXPECT_EQ(Q->fChildren.fCount, 3);
  EXPECT_EQ(Q->fChildren.GetCapacity(), 3);
  EXPECT_EQ(Children(*Q), (std::vector<BSimpleTreeNode*>{q0, q1, q3}));
}

}  // namespace
