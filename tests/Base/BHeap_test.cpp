/*
 * Drives an intrusive max-heap through a fixture that owns the items and keeps each item's key a
 * second time beside the copy in its node. A test that changes a key must therefore pass it to
 * update before the next consistency check. That check ties together array position, stored key
 * and parent order after a change. The last test runs random operations against a plain vector
 * that records which items should still be in the heap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "BHeap.h"

namespace {

struct Thing : BHeapable {
  float key = 0.0f;
};

class HeapTest : public ::testing::Test {
 protected:
  // The returned pointer stays valid while fThings grows, because the vector moves the unique_ptrs
  // and not the Things they own.
  Thing* Make(float key) {
    fThings.push_back(std::make_unique<Thing>());
    fThings.back()->key = key;
    return fThings.back().get();
  }
  void Put(Thing* t) { fHeap.insert(t, t->key); }

  // Heap order, and every item knows its node.
  void ExpectConsistent() {
    // The node array may hold more slots than the heap has items, so the loop stops at GetSize and
    // not at fCount.
    ASSERT_LE(fHeap.GetSize(), fHeap.fNodes.fCount);
    for (int i = 0; i < fHeap.GetSize(); ++i) {
      const BHeap_node& n = fHeap.fNodes[i];
      ASSERT_EQ(n.item->GetHeapPos(), i);
      ASSERT_EQ(static_cast<Thing*>(n.item)->key, n.key);
      if (i > 0) {
        // Nodes 1 and 2 have parent 0, and node 5 has parent 2. Equal keys may sit above each
        // other, hence LE and not LT.
        ASSERT_LE(n.key, fHeap.fNodes[(i - 1) / 2].key) << "node " << i;
      }
    }
  }

  BHeap fHeap;
  std::vector<std::unique_ptr<Thing>> fThings;
};

TEST_F(HeapTest, ExtractsLargestFirst) {
  Thing* one = Make(1);
  Thing* five = Make(5);
  Thing* three = Make(3);
  EXPECT_FALSE(one->IsInHeap());
  Put(one);
  Put(five);
  Put(three);
  ExpectConsistent();
  EXPECT_EQ(five->GetHeapPos(), 0);

  const Thing* expected[] = {five, three, one};
  for (const Thing* t : expected) {
    BHeap_node* n = fHeap.extract();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->item, t);
    EXPECT_EQ(n->key, t->key);
    ExpectConsistent();
  }
  for (const Thing* t : expected) EXPECT_EQ(t->GetHeapPos(), BHeapable::kNotInHeap);
  EXPECT_EQ(fHeap.extract(), nullptr);
  EXPECT_EQ(fHeap.GetSize(), 0);
}

TEST_F(HeapTest, UpdateMovesItemBothWays) {
  Thing* items[7];
  for (int i = 0; i < 7; ++i) Put(items[i] = Make(static_cast<float>(i)));
  Thing* low = items[1];
  low->key = 100;
  // Among the keys 0 to 6, a key of 100 has to climb to the root; the later -1 is below them all
  // and has to sink again.
  fHeap.update(low, low->key);
  EXPECT_EQ(low->GetHeapPos(), 0);
  ExpectConsistent();
  low->key = -1;
  fHeap.update(low, low->key);
  EXPECT_NE(low->GetHeapPos(), 0);
  ExpectConsistent();

  // Items outside the heap are left alone.
  Thing* outsider = Make(50);
  fHeap.update(outsider, 60);
  EXPECT_EQ(outsider->GetHeapPos(), BHeapable::kNotInHeap);
  BHeap_node* top = fHeap.extract();
  fHeap.update(static_cast<Thing*>(top->item), 1000);
  EXPECT_EQ(top->item->GetHeapPos(), BHeapable::kNotInHeap);
  ExpectConsistent();
}

TEST_F(HeapTest, KillTakesOutAnyNode) {
  for (int i = 0; i < 10; ++i) Put(Make(static_cast<float>(i % 4)));
  EXPECT_EQ(fHeap.kill(10), nullptr);
  EXPECT_EQ(fHeap.kill(-1), nullptr);
  // Ten nodes are in the heap, so 9 is the last slot, 4 an inner node and 0 the root. Each index
  // is still in range as the size drops from 10 to 6.
  for (int index : {9, 4, 0, 2}) {
    BHeapable* victim = fHeap.fNodes[index].item;
    BHeap_node* n = fHeap.kill(index);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->item, victim);
    EXPECT_EQ(victim->GetHeapPos(), BHeapable::kNotInHeap);
    ExpectConsistent();
  }
  EXPECT_EQ(fHeap.GetSize(), 6);
}

// Repeated insert and extract reuse the node slots instead of growing them.
TEST_F(HeapTest, NodeStorageStaysBounded) {
  Thing* a = Make(1);
  Thing* b = Make(2);
  for (int i = 0; i < 1000; ++i) {
    Put(a);
    Put(b);
    fHeap.extract();
    fHeap.extract();
  }
  EXPECT_LE(fHeap.fNodes.fCount, 2);
}

// Random inserts, key changes and removals; the keys left come out in the
// order std::sort gives.
TEST_F(HeapTest, RandomOperationsExtractInSortedOrder) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> keys(-50, 50);  // many equal keys
  for (int round = 0; round < 20; ++round) {
    std::vector<Thing*> inHeap;
    const int n = 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      // Quarters are exact in a float, so keys can be compared for equality without a tolerance.
      Thing* t = Make(static_cast<float>(keys(rng)) / 4.0f);
      Put(t);
      inHeap.push_back(t);
    }
    ExpectConsistent();
    for (int step = 0; step < n / 2; ++step) {
      Thing* t = inHeap[rng() % inHeap.size()];
      if (rng() % 3 == 0) {
        BHeap_node* gone = fHeap.kill(t->GetHeapPos());
        ASSERT_NE(gone, nullptr);
        ASSERT_EQ(gone->item, t);
        inHeap.erase(std::find(inHeap.begin(), inHeap.end(), t));
        if (inHeap.empty()) break;
      } else {
        t->key = static_cast<float>(keys(rng));
        fHeap.update(t, t->key);
      }
      ExpectConsistent();
    }
    std::vector<float> expected;
    // Keys are compared rather than items, since items with equal keys may come out in either
    // order.
    for (Thing* t : inHeap) expected.push_back(t->key);
    std::sort(expected.begin(), expected.end(), std::greater<float>());
    std::vector<float> got;
    while (BHeap_node* node = fHeap.extract()) {
      got.push_back(node->key);
      EXPECT_EQ(node->item->GetHeapPos(), BHeapable::kNotInHeap);
    }
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
