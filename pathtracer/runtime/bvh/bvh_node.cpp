/*
 * Carves tree nodes out of per-thread memory blocks and answers questions about a finished tree by
 * recursion. A thread's cursor remembers the block it is filling and the arena that block belongs
 * to, so the lock is taken only when a new block is listed. Statistics, cost, visibility and
 * subtree counts are gathered from the children upwards. Freeing goes through the root: once it
 * has adopted the arena, deleting it releases all the blocks together.
 */
#include "bvh/bvh_node.h"

#include <algorithm>
#include <cstdio>

#include "util/util_aligned_malloc.h"

namespace zav {

/* Node storage */

namespace {

const size_t BVH_ARENA_BLOCK_SIZE = 64 * 1024;

/* The block a thread is carving, and whose arena it belongs to. */
struct BVHArenaCursor {
	// Arena ids start at 1, so a fresh cursor matches no arena and its first allocation fetches a
	// block.
	uint64_t arena_id = 0;
	char* next = nullptr;
	char* end = nullptr;
};

thread_local BVHArenaCursor bvh_arena_cursor;

}  // namespace

std::atomic<uint64_t> BVHNodeArena::next_id(1);

BVHNodeArena::BVHNodeArena() : id(next_id.fetch_add(1)) {}

BVHNodeArena::~BVHNodeArena()
{
	// Only raw storage is released; destructors of the nodes placed in it do not run.
	for (void* block : blocks) util_aligned_free(block);
}

void* BVHNodeArena::allocate(size_t size)
{
	// Rounds up to a multiple of 16 so the next node stays aligned: 40 becomes 48, 48 stays 48.
	size = (size + 15) & ~(size_t)15;
	BVHArenaCursor& cursor = bvh_arena_cursor;
	// Moving to another arena or running short abandons the rest of the current block; it stays
	// unused until its arena is destroyed.
	if (cursor.arena_id != id || (size_t)(cursor.end - cursor.next) < size) {
		const size_t block_size = std::max(size, BVH_ARENA_BLOCK_SIZE);
		void* block = util_aligned_malloc(block_size, 16);
		if (block == nullptr) throw std::bad_alloc();
		{
			thread_scoped_lock lock(mutex);
			try {
				blocks.push_back(block);
			}
			catch (...) {
				// The list does not own the block yet, so the arena's destructor would miss it.
				util_aligned_free(block);
				throw;
			}
		}
		cursor.arena_id = id;
		cursor.next = static_cast<char*>(block);
		cursor.end = cursor.next + block_size;
	}
	void* result = cursor.next;
	cursor.next += size;
	return result;
}

int BVHNode::getSubtreeSize(BVH_STAT stat) const
{
	int cnt = 0;

	switch (stat) {
		case BVH_STAT_ALL_NODES:
			cnt = 1;
			break;
		case BVH_STAT_INNER_NODES:
			cnt = is_leaf() ? 0 : 1;
			break;
		case BVH_STAT_LEAF_NODES:
			cnt = is_leaf() ? 1 : 0;
			break;
		case BVH_STAT_PRIMITIVES:
			cnt = num_triangles();
			break;
		case BVH_STAT_CHILD_LINKS:
			cnt = num_children();
			break;
		case BVH_STAT_FOUR_WIDE_NODES:
			/* This node plus its leaf children, plus what its inner children's
			 * children count: a four-wide node swallows the inner children. */
			cnt = 1;
			// A root with two inner children of two leaves each gives 1 + 4 = 5, against 7 for all
			// nodes.
			if (!is_leaf()) {
				for (int i = 0; i < num_children(); i++) {
					const BVHNode* node = get_child(i);
					if (node == nullptr) continue;
					if (node->is_leaf()) {
						cnt += 1;
					}
					else {
						for (int j = 0; j < node->num_children(); j++) {
							const BVHNode* grandchild = node->get_child(j);
							if (grandchild != nullptr) cnt += grandchild->getSubtreeSize(stat);
						}
					}
				}
			}
			return cnt;
	}

	if (!is_leaf()) {
		for (int i = 0; i < num_children(); i++) {
			const BVHNode* child = get_child(i);
			if (child != nullptr) cnt += child->getSubtreeSize(stat);
		}
	}

	return cnt;
}

float BVHNode::computeSubtreeSAHCost(const BVHParams& p, float probability) const
{
	// With unit costs, a root of area 4 over two leaves of area 2 holding 3 triangles each costs 2
	// + 0.5 * 3 + 0.5 * 3 = 5.
	float SAH = probability * p.cost(num_children(), num_triangles());

	for (int i = 0; i < num_children(); i++) {
		const BVHNode* child = get_child(i);
		if (child == nullptr) continue;
		const float own = bounds.area();
		const float ratio = (own > 0.0f) ? child->bounds.area() / own : 0.0f;
		SAH += child->computeSubtreeSAHCost(p, probability * ratio);
	}

	return SAH;
}

void BVHNode::deleteSubtree()
{
	if (arena != nullptr) {
		/* the whole tree lives in the arena, this node too */
		delete arena;
		// This node's own memory is gone now, so no member may be touched.
		return;
	}
	if (pooled) return;
	for (int i = 0; i < num_children(); i++) {
		BVHNode* child = get_child(i);
		if (child != nullptr) child->deleteSubtree();
	}
	delete this;
}

uint BVHNode::update_visibility()
{
	// Zero doubles as "not yet computed"; a nonzero value ends the descent.
	if (!is_leaf() && visibility == 0) {
		InnerNode* inner = static_cast<InnerNode*>(this);
		BVHNode* child0 = inner->children[0];
		BVHNode* child1 = inner->children[1];
		uint v0 = child0 != nullptr ? child0->update_visibility() : 0;
		uint v1 = child1 != nullptr ? child1->update_visibility() : 0;
		visibility = v0 | v1;
	}
	return visibility;
}

void BVHNode::update_counts()
{
	if (is_leaf() || num_leaves != 0) return;
	InnerNode* inner = static_cast<InnerNode*>(this);
	if (inner->children[0] == nullptr || inner->children[1] == nullptr) return;
	inner->children[0]->update_counts();
	inner->children[1]->update_counts();
	// Children must be counted first, and parity flips one level up: over two inner nodes with two
	// leaves each, this yields 4 leaves, 1 even and 2 odd.
	take_counts(inner->children[0], inner->children[1]);
}

void InnerNode::print(int depth) const
{
	for (int i = 0; i < depth; i++) printf("  ");
	printf("inner node %p\n", (const void*)this);
	if (children[0] != nullptr) children[0]->print(depth + 1);
	if (children[1] != nullptr) children[1]->print(depth + 1);
}

void LeafNode::print(int depth) const
{
	for (int i = 0; i < depth; i++) printf("  ");
	printf("leaf node %d to %d\n", lo, hi);
}

}  // namespace zav
