#pragma once

// A bounding volume hierarchy in its packed form: the flat arrays the render
// kernel walks. A two-wide RegularBVH and a four-wide QBVH pack the same
// tree and differ only in their inner node records.
//
// Child references: c >= 0 names inner node c (record at c * node size in
// nodes), c < 0 names leaf ~c of leaf_nodes.
//
// Two-wide inner node, four int4:
//   0..2: (child 0 min, child 1 min, child 0 max, child 1 max) for x, y, z
//   3:    (child 0 ref, child 1 ref, child 0 visibility, child 1 visibility)
// Four-wide inner node, seven int4, lane i for child i:
//   0..5: min x, max x, min y, max y, min z, max z
//   6:    child references
//   unused lanes: min FLT_MAX, max -FLT_MAX, reference 0
// Leaf, one int4: (lo, hi, visibility, type of slot lo or 0 when empty); an
// instanced-object leaf of one slot is (~lo, 0, visibility, type).

#include <functional>
#include <vector>

#include "bvh/bvh_params.h"
#include "util/util_array.h"
#include "util/util_types.h"

namespace zav {

class BVHNode;
struct BVHNodeCounts;
class LeafNode;
class Object;
class Progress;
class TaskPool;

struct BVHStackEntry {
	const BVHNode* node;
	int idx;

	BVHStackEntry(const BVHNode* n = nullptr, int i = 0) : node(n), idx(i) {}
	int encodeIdx() const;
};

struct PackedBVH {
	array<int4> nodes;
	array<int4> leaf_nodes;
	array<int> object_node;
	array<float4> tri_storage;
	array<int> prim_type;
	array<uint> prim_visibility;
	array<int> prim_index;
	array<int> prim_object;

	/* 0 when the root is an inner node, -1 when it is a leaf */
	int root_index;

	PackedBVH() : root_index(0) {}
};

enum { BVH_NODE_LEAF_SIZE = 1 };

class BVH {
public:
	PackedBVH pack;
	BVHParams params;
	std::vector<Object*> objects;

	static BVH* create(const BVHParams& params, const std::vector<Object*>& objects);
	virtual ~BVH() {}

	/* Builds the tree and packs it. On cancellation or failure (see the
	 * progress) the packed arrays are incomplete and must not be used. */
	void build(Progress& progress);
	/* Repacks the primitives and refits the node boxes after the vertices
	 * moved; for hierarchies of one mesh. */
	void refit(Progress& progress);

protected:
	BVH(const BVHParams& params, const std::vector<Object*>& objects);

	/* triangles and strands */
	void pack_primitives();
	void pack_primitives_range(size_t begin, size_t end);
	void pack_triangle(int idx, float4 storage[3]);

	/* merge instance BVH's */
	void pack_instances(size_t nodes_size, size_t leaf_nodes_size);

	/* for subclasses to implement */
	virtual void pack_nodes(const BVHNode* root, const BVHNodeCounts& counts) = 0;
	virtual void refit_nodes() = 0;

	/* The walk shared by both widths: gather names the children a packed
	 * inner node gets, write_inner writes its record. */
	typedef std::function<int(const BVHNode* node, const BVHNode** children)> GatherFunction;
	typedef std::function<void(const BVHStackEntry& e, const BVHStackEntry* children, int num)> WriteInnerFunction;
	void pack_tree(const BVHNode* root, size_t num_inner, size_t num_leaves, const GatherFunction& gather,
	               const WriteInnerFunction& write_inner);
	/* The children the packed node of node gets, numbered from the next
	 * free numbers in gathering order; returns how many. */
	int number_children(const BVHNode* node, int& next_inner, int& next_leaf, const GatherFunction& gather,
	                    BVHStackEntry* entries) const;
	/* The part of that walk below inner node e, with the numbers the walk
	 * has handed out when it reaches e; large subtrees go to the pool. */
	void pack_subtree(const BVHStackEntry& e, int next_inner, int next_leaf, const GatherFunction& gather,
	                  const WriteInnerFunction& write_inner, TaskPool* pool);

	int node_size() const { return params.is_four_wide ? BVH_QNODE_SIZE : BVH_NODE_SIZE; }
	int packed_inner_nodes(const BVHNode* n) const;
	/* Leaf records are the same in both widths. */
	int4 leaf_record(const LeafNode* leaf) const;
	void pack_leaf(const BVHStackEntry& e, const LeafNode* leaf);
	void refit_leaf(int idx, BoundBox& bbox, uint& visibility);
};

/* Two-wide hierarchy. */
class RegularBVH : public BVH {
protected:
	friend class BVH;
	RegularBVH(const BVHParams& params, const std::vector<Object*>& objects);

	void pack_nodes(const BVHNode* root, const BVHNodeCounts& counts) override;
	void pack_inner(const BVHStackEntry& e, const BVHStackEntry& e0, const BVHStackEntry& e1);
	void pack_node(int idx, const BoundBox& b0, const BoundBox& b1, int c0, int c1, uint visibility0,
	               uint visibility1);

	void refit_nodes() override;
	void refit_node(int idx, bool leaf, BoundBox& bbox, uint& visibility);
};

/* Four-wide hierarchy. */
class QBVH : public BVH {
protected:
	friend class BVH;
	QBVH(const BVHParams& params, const std::vector<Object*>& objects);

	void pack_nodes(const BVHNode* root, const BVHNodeCounts& counts) override;
	void pack_inner(const BVHStackEntry& e, const BVHStackEntry* en, int num);

	void refit_nodes() override;
	void refit_node(int idx, bool leaf, BoundBox& bbox, uint& visibility);
};

}  // namespace zav
