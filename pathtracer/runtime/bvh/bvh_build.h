#pragma once

// Builds the tree form of a bounding volume hierarchy over a list of objects
// and fills the primitive type, index and object arrays in leaf order. Object
// binning on the shared worker pool is the default; with spatial splits
// references crossing a plane may be clipped and duplicated.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "bvh/bvh_binning.h"
#include "bvh/bvh_node.h"
#include "bvh/bvh_params.h"
#include "bvh/bvh_split.h"
#include "util/util_array.h"
#include "util/util_task.h"
#include "util/util_thread.h"

namespace zav {

class Mesh;
class Object;
class Progress;

class BVHBuild {
public:
	BVHBuild(const std::vector<Object*>& objects, array<int>& prim_type, array<int>& prim_index,
	         array<int>& prim_object, const BVHParams& params, Progress& progress);
	~BVHBuild();

	BVHBuild(const BVHBuild&) = delete;
	BVHBuild& operator=(const BVHBuild&) = delete;

	/* The root, or null when the build was cancelled or failed. The root
	 * owns the storage of the whole tree: deleteSubtree on it frees it. */
	BVHNode* run();

	/* The nodes of the tree run returned. */
	BVHNodeCounts node_counts() const;

	/* Optimises the tree in place by swapping children with grandchildren
	 * where that lowers the surface area; not applied by run. */
	void rotate(BVHNode* node, int max_depth, int iterations);

protected:
	friend class BVHObjectSplit;
	friend class BVHSpatialSplit;
	friend class BVHBuildTask;
	friend class BVHSpatialSplitBuildTask;

	/* references */
	void add_reference_curves(BoundBox& root, BoundBox& center, Mesh* mesh, int i);
	void add_reference_object(BoundBox& root, BoundBox& center, Object* ob, int i);
	void add_references(BVHRange& root);
	size_t add_reference_triangles(BoundBox& root, BoundBox& center, Mesh* mesh, int i, int begin, int end,
	                               BVHReference* out);

	/* The corners of a triangle reference, for clipping: from the copy the
	 * gathering made, or from the mesh when there is none (splits evaluated
	 * outside a run). */
	const float3* corner_copy(const BVHReference& ref) const
	{
		return corners.empty() ? nullptr : &corners[3 * (corner_base[ref.prim_object()] + (size_t)ref.prim_index())];
	}
	void triangle_corners(const BVHReference& ref, float3 out[3]) const;

	/* building */
	BVHNode* build_node(const BVHObjectBinning& range, int level);
	BVHNode* build_node(const BVHRange& range, std::vector<BVHReference>* references, int level, int thread_id);
	BVHNode* create_leaf_node(const BVHRange& range, const std::vector<BVHReference>& references, int level);
	BVHNode* create_object_leaf_nodes(const BVHReference* ref, int start, int num, int level);

	/* Nodes come from the build's arena and are counted as they are made. */
	InnerNode* new_inner(int level, const BoundBox& bounds, BVHNode* child0 = nullptr, BVHNode* child1 = nullptr);
	LeafNode* new_leaf(const BoundBox& bounds, uint visibility, int lo, int hi);

	bool range_within_max_leaf_size(const BVHRange& range, const std::vector<BVHReference>& references) const;

	/* threads */
	void thread_build_node(InnerNode* node, int child, const BVHObjectBinning& range, int level);
	void thread_build_spatial_split_node(InnerNode* node, int child, const BVHRange& range,
	                                     std::vector<BVHReference>* references, int level, int thread_id);

	void progress_update();

	void rotate(BVHNode* node, int max_depth);

	thread_mutex build_mutex;

	std::vector<Object*> objects;
	std::vector<BVHReference> references;
	size_t num_references; /* gathered so far, while references holds room for all */

	/* With spatial splits, the three corners of every triangle side by side
	 * (those of object i's mesh from corner_base[i] on, three per
	 * triangle): clipping then waits on one place in memory, not on the
	 * triangle and then on each of its vertices. */
	std::vector<float3> corners;
	std::vector<size_t> corner_base;

	array<int>& prim_type;
	array<int>& prim_index;
	array<int>& prim_object;

	BVHParams params;

	Progress& progress;
	std::atomic<double> progress_start_time;
	std::atomic<size_t> progress_count;
	std::atomic<size_t> progress_total;
	size_t progress_original_total;

	float spatial_min_overlap;
	std::vector<BVHSpatialStorage> spatial_storage;
	std::atomic<size_t> spatial_free_index;

	/* Long runs of the spatial-split build not yet split; the workers are
	 * kept awake while there are any. */
	std::atomic<int> num_long_runs_open{0};
	std::unique_ptr<TaskScheduler::KeepAwake> keep_awake;
	ProcessorSharedLock spatial_slots_lock;

	double build_start_time;

	std::unique_ptr<BVHNodeArena> node_arena;
	/* counted where the nodes are made, by many threads at once */
	ProcessorCounter num_inner;
	ProcessorCounter num_inner_even;
	ProcessorCounter num_leaves;

	TaskPool task_pool;
};

}  // namespace zav
