#pragma once

// The tree form of a bounding volume hierarchy: two-child inner nodes and
// leaves naming a slot range of the primitive arrays. It exists only while a
// hierarchy is built and packed.

#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "bvh/bvh_params.h"
#include "util/util_boundbox.h"
#include "util/util_thread.h"
#include "util/util_types.h"

namespace zav {

/* Storage for the nodes of one build: every thread carves nodes out of its
 * own large blocks, and the whole tree goes with the blocks at once instead
 * of one free per node. */
class BVHNodeArena {
public:
	BVHNodeArena();
	~BVHNodeArena();

	BVHNodeArena(const BVHNodeArena&) = delete;
	BVHNodeArena& operator=(const BVHNodeArena&) = delete;

	/* Thread-safe; sixteen-byte aligned; throws std::bad_alloc. */
	void* allocate(size_t size);

private:
	static std::atomic<uint64_t> next_id;
	const uint64_t id; /* never reused, so a thread's cached block is never taken for another arena's */
	thread_mutex mutex;
	std::vector<void*> blocks;
};

enum BVH_STAT {
	BVH_STAT_ALL_NODES = 0,
	BVH_STAT_INNER_NODES = 1,
	BVH_STAT_LEAF_NODES = 2,
	BVH_STAT_PRIMITIVES = 3,
	BVH_STAT_CHILD_LINKS = 4,
	BVH_STAT_FOUR_WIDE_NODES = 5,
};

/* Node counts of a built tree: inner nodes, leaves, and the inner nodes at
 * an even depth (those that become four-wide nodes; the odd ones are
 * folded into their parents). */
struct BVHNodeCounts {
	size_t inner = 0;
	size_t leaves = 0;
	size_t inner_even = 0;
};

class BVHNode {
public:
	BVHNode()
	    : bounds(BoundBox::empty), visibility(0), num_leaves(0), num_even(0), num_odd(0), pooled(false), arena(nullptr)
	{
	}
	virtual ~BVHNode() {}

	virtual bool is_leaf() const = 0;
	virtual int num_children() const = 0;
	virtual BVHNode* get_child(int i) const = 0;
	virtual int num_triangles() const { return 0; }
	virtual void print(int depth = 0) const = 0;

	int getSubtreeSize(BVH_STAT stat = BVH_STAT_ALL_NODES) const;
	float computeSubtreeSAHCost(const BVHParams& p, float probability = 1.0f) const;
	void deleteSubtree();
	uint update_visibility();
	/* Fills the subtree counts of inner nodes made before their children
	 * (the builder's tasks); the others have them from their making. */
	void update_counts();

	/* Makes a node in an arena; deleteSubtree leaves its storage to the
	 * arena. */
	template<typename T, typename... Args>
	static T* create(BVHNodeArena& storage, Args&&... args)
	{
		T* node = new (storage.allocate(sizeof(T))) T(std::forward<Args>(args)...);
		node->pooled = true;
		return node;
	}
	/* The root takes the arena of its tree: deleting the tree frees it. */
	void adopt_arena(BVHNodeArena* storage) { arena = storage; }

	BoundBox bounds;
	uint visibility;

	/* Of the subtree: its leaves, and its inner nodes at an even and at an
	 * odd depth below this node (this one at depth 0); 0 leaves until
	 * known. The packer numbers subtrees side by side from them. */
	uint num_leaves;
	uint num_even;
	uint num_odd;

	void take_counts(const BVHNode* child0, const BVHNode* child1)
	{
		num_leaves = child0->num_leaves + child1->num_leaves;
		num_even = 1 + child0->num_odd + child1->num_odd;
		num_odd = child0->num_even + child1->num_even;
	}

private:
	bool pooled;
	BVHNodeArena* arena;
};

class InnerNode : public BVHNode {
public:
	InnerNode(const BoundBox& bounds_, BVHNode* child0, BVHNode* child1)
	{
		bounds = bounds_;
		children[0] = child0;
		children[1] = child1;
		visibility = (child0 != nullptr && child1 != nullptr) ? child0->visibility | child1->visibility : 0;
		if (child0 != nullptr && child1 != nullptr && child0->num_leaves != 0 && child1->num_leaves != 0) {
			take_counts(child0, child1);
		}
	}

	explicit InnerNode(const BoundBox& bounds_)
	{
		bounds = bounds_;
		visibility = 0;
		children[0] = nullptr;
		children[1] = nullptr;
	}

	bool is_leaf() const override { return false; }
	int num_children() const override { return 2; }
	BVHNode* get_child(int i) const override { return children[i]; }
	void print(int depth) const override;

	BVHNode* children[2];
};

class LeafNode : public BVHNode {
public:
	LeafNode(const BoundBox& bounds_, uint visibility_, int lo_, int hi_) : lo(lo_), hi(hi_)
	{
		bounds = bounds_;
		visibility = visibility_;
		num_leaves = 1;
	}

	bool is_leaf() const override { return true; }
	int num_children() const override { return 0; }
	BVHNode* get_child(int) const override { return nullptr; }
	int num_triangles() const override { return hi - lo; }
	void print(int depth) const override;

	int lo;
	int hi;
};

}  // namespace zav
