#include "bvh/bvh_build.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "scene/mesh.h"
#include "scene/object.h"
#include "util/util_logging.h"
#include "util/util_progress.h"
#include "util/util_string.h"
#include "util/util_time.h"

namespace zav {

/* Tasks */

class BVHBuildTask : public Task {
public:
	BVHBuildTask(BVHBuild* build, InnerNode* node, int child, const BVHObjectBinning& range, int level)
	    : range_(range)
	{
		run = [=](int) { build->thread_build_node(node, child, range_, level); };
	}

private:
	friend class BVHBuild;
	BVHObjectBinning range_;
};

/* Room for the duplicates a subtree may add to its vector, so that inserting
 * them seldom moves the whole vector to fresh memory. */
static size_t bvh_reference_room(size_t count)
{
	return count + count / 4 + 16;
}

/* Copies of at least this many references for a task run in parallel chunks
 * (low enough that the halves of a root of about 67,000 references, as the
 * tests build, take that path too). */
static const int BVH_COPY_PARALLEL_SIZE = 32768;
static const int BVH_COPY_CHUNK_SIZE = 16384;

/* Runs of the spatial-split build at least this long step in parallel
 * often enough (sorts, sweeps, partitions, copies) that the workers are kept
 * awake until the last of them is split. */
static const int BVH_AWAKE_RUN_SIZE = 32768;

/* Ranges of the binned build at least this long split into tasks. Its
 * tasks copy nothing, so they can be small: the last subtrees left then
 * spread over all threads instead of a few threads finishing large ones. */
static const int BVH_BINNED_TASK_SIZE = 1024;

/* References that many or more are freed on a worker after the build. */
static const size_t BVH_RELEASE_ASIDE_SIZE = 16384;

/* References of sort room a thread keeps from node to node. */
static const size_t BVH_KEPT_SORT_ROOM = 16384;

class BVHSpatialSplitBuildTask : public Task {
public:
	/* The task's own copy of the range's references. */
	BVHSpatialSplitBuildTask(BVHBuild* build, InnerNode* node, int child, const BVHRange& range,
	                         const std::vector<BVHReference>& references, int level)
	    : range_(range)
	{
		const int count = range.size();
		const BVHReference* from = references.data() + range.start();
		references_.reserve(bvh_reference_room((size_t)count));
		references_.resize((size_t)count);
		/* the top levels copy while most threads wait for work */
		parallel_copy(from, count, references_.data(), BVH_COPY_PARALLEL_SIZE, BVH_COPY_CHUNK_SIZE);
		init(build, node, child, level);
	}

	/* Takes the vector of a range that starts it: what lies behind the
	 * range is cut off, and the memory is kept for the duplicates. */
	BVHSpatialSplitBuildTask(BVHBuild* build, InnerNode* node, int child, const BVHRange& range,
	                         std::vector<BVHReference>&& references, int level)
	    : range_(range), references_(std::move(references))
	{
		references_.resize((size_t)range.size());
		init(build, node, child, level);
	}

private:
	void init(BVHBuild* build, InnerNode* node, int child, int level)
	{
		range_.set_start(0);
		run = [=](int thread_id) {
			build->thread_build_spatial_split_node(node, child, range_, &references_, level, thread_id);
		};
	}

	BVHRange range_;
	std::vector<BVHReference> references_;
};

/* Constructor / Destructor */

BVHBuild::BVHBuild(const std::vector<Object*>& objects_, array<int>& prim_type_, array<int>& prim_index_,
                   array<int>& prim_object_, const BVHParams& params_, Progress& progress_)
    : objects(objects_),
      num_references(0),
      prim_type(prim_type_),
      prim_index(prim_index_),
      prim_object(prim_object_),
      params(params_),
      progress(progress_),
      progress_start_time(0.0),
      progress_count(0),
      progress_total(0),
      progress_original_total(0),
      spatial_min_overlap(0.0f),
      spatial_free_index(0),
      build_start_time(0.0),
      node_arena(new BVHNodeArena()),
      task_pool(&progress_)
{
}

BVHBuild::~BVHBuild()
{
	task_pool.cancel();
}

BVHNodeCounts BVHBuild::node_counts() const
{
	BVHNodeCounts counts;
	counts.inner = num_inner.load();
	counts.leaves = num_leaves.load();
	counts.inner_even = num_inner_even.load();
	return counts;
}

InnerNode* BVHBuild::new_inner(int level, const BoundBox& bounds, BVHNode* child0, BVHNode* child1)
{
	InnerNode* node = (child0 != nullptr) ? BVHNode::create<InnerNode>(*node_arena, bounds, child0, child1)
	                                      : BVHNode::create<InnerNode>(*node_arena, bounds);
	num_inner.add();
	if ((level & 1) == 0) num_inner_even.add();
	return node;
}

LeafNode* BVHBuild::new_leaf(const BoundBox& bounds, uint visibility, int lo, int hi)
{
	num_leaves.add();
	return BVHNode::create<LeafNode>(*node_arena, bounds, visibility, lo, hi);
}

/* Adding References */

static bool bvh_vertices_finite(const float3* verts, const Mesh::Triangle& t)
{
	return isfinite3_safe(verts[t.v[0]]) && isfinite3_safe(verts[t.v[1]]) && isfinite3_safe(verts[t.v[2]]);
}

static bool bvh_keys_finite(const float4* keys, const Mesh::Curve& curve, int k)
{
	/* the segment's own keys and its two neighbours shape its bounds */
	const int ka = std::max(curve.first_key + k - 1, curve.first_key);
	const int kd = std::min(curve.first_key + k + 2, curve.first_key + curve.num_keys - 1);
	const int idx[4] = {ka, curve.first_key + k, curve.first_key + k + 1, kd};
	for (int i = 0; i < 4; i++) {
		const float4& key = keys[idx[i]];
		if (!(std::isfinite(key.x) && std::isfinite(key.y) && std::isfinite(key.z) && std::isfinite(key.w))) {
			return false;
		}
	}
	return true;
}

size_t BVHBuild::add_reference_triangles(BoundBox& root, BoundBox& center, Mesh* mesh, int i, int begin, int end,
                                         BVHReference* out)
{
	Attribute* attr_mP = nullptr;

	if (mesh->has_motion_blur()) attr_mP = mesh->attributes.find(STD_MOTION_P);

	const float3* verts = mesh->verts.empty() ? nullptr : &mesh->verts[0];
	const PrimitiveType type = attr_mP ? PRIM_MOTION_TRIANGLE : PRIM_TRIANGLE;
	float3* corner_out = corners.empty() ? nullptr : &corners[3 * corner_base[i]];
	size_t num = 0;
	for (int j = begin; j < end; j++) {
		const Mesh::Triangle& t = mesh->triangles[j];
		BoundBox bounds = BoundBox::empty;
		/* A non-finite vertex is dropped by the box's min/max, so the
		 * vertices are tested too: such a triangle has no place in the tree. */
		bool finite = bvh_vertices_finite(verts, t);

		t.bounds_grow(verts, bounds);

		if (attr_mP && finite) {
			const size_t mesh_size = mesh->verts.size();
			const size_t steps = mesh->motion_steps - 1;
			const float3* vert_steps = attr_mP->data_float3();
			for (size_t step = 0; step < steps && finite; step++) {
				finite = bvh_vertices_finite(vert_steps + step * mesh_size, t);
				t.bounds_grow(vert_steps + step * mesh_size, bounds);
			}
		}

		if (corner_out != nullptr) {
			for (int k = 0; k < 3; k++) corner_out[3 * (size_t)j + k] = verts[t.v[k]];
		}

		if (finite && bounds.valid()) {
			out[num++] = BVHReference(bounds, j, i, type);
			bvh_grow(root, bounds);
			bvh_grow(center, bounds.center2());
		}
	}
	return num;
}

void BVHBuild::add_reference_curves(BoundBox& root, BoundBox& center, Mesh* mesh, int i)
{
	Attribute* curve_attr_mP = nullptr;

	if (mesh->has_motion_blur()) curve_attr_mP = mesh->curve_attributes.find(STD_MOTION_P);

	const size_t num_curves = mesh->curves.size();
	const float4* keys = mesh->curve_keys.empty() ? nullptr : &mesh->curve_keys[0];
	for (size_t j = 0; j < num_curves; j++) {
		const Mesh::Curve& curve = mesh->curves[j];
		const PrimitiveType type = curve_attr_mP ? PRIM_MOTION_CURVE : PRIM_CURVE;

		for (int k = 0; k < curve.num_keys - 1; k++) {
			BoundBox bounds = BoundBox::empty;
			bool finite = bvh_keys_finite(keys, curve, k);
			curve.bounds_grow(k, keys, bounds);

			if (curve_attr_mP && finite) {
				const size_t mesh_size = mesh->curve_keys.size();
				const size_t steps = mesh->motion_steps - 1;
				const float3* key_steps = curve_attr_mP->data_float3();

				/* each motion copy holds a position and a radius per key, and
				 * the kernel blends both: the segment is bounded in each copy
				 * with that copy's radii, and a radius there that is not
				 * finite leaves the segment out as a position would */
				std::vector<float4> step_keys(curve.num_keys);
				Mesh::Curve local = curve;
				local.first_key = 0;
				for (size_t step = 0; step < steps && finite; step++) {
					for (int n = 0; n < curve.num_keys; n++) {
						const float3 p = key_steps[step * mesh_size + curve.first_key + n];
						step_keys[n] = make_float4(p.x, p.y, p.z, p.w);
					}
					finite = bvh_keys_finite(&step_keys[0], local, k);
					local.bounds_grow(k, &step_keys[0], bounds);
				}
			}

			if (finite && bounds.valid()) {
				const int packed_type = (int)prim_curve_type(type, k);
				references[num_references++] = BVHReference(bounds, (int)j, i, packed_type);
				bvh_grow(root, bounds);
				bvh_grow(center, bounds.center2());
			}
		}
	}
}

void BVHBuild::add_reference_object(BoundBox& root, BoundBox& center, Object* ob, int i)
{
	references[num_references++] = BVHReference(ob->bounds, -1, i, 0);
	bvh_grow(root, ob->bounds);
	bvh_grow(center, ob->bounds.center2());
}

/* Triangles are gathered in chunks of this many on the workers when the
 * scene has at least four chunks' worth. */
static const int BVH_REFERENCE_CHUNK_SIZE = 4096;

static size_t count_curve_segments(Mesh* mesh)
{
	size_t num = 0;
	for (size_t i = 0; i < mesh->curves.size(); i++) {
		num += (size_t)std::max(mesh->curves[i].num_keys - 1, 0);
	}
	return num;
}

void BVHBuild::add_references(BVHRange& root)
{
	/* reserve space for references */
	size_t num_alloc_references = 0;

	for (Object* ob : objects) {
		if (params.is_scene_level && ob->mesh->is_instanced()) {
			num_alloc_references++;
		}
		else {
			num_alloc_references += ob->mesh->triangles.size();
			num_alloc_references += count_curve_segments(ob->mesh);
		}
	}

	/* sized for every primitive at once (the workers write into it), and
	 * cut to what was gathered at the end */
	references.clear();
	if (params.spatial_split_enabled && !params.is_scene_level) {
		references.reserve(bvh_reference_room(num_alloc_references));
	}
	references.resize(num_alloc_references);
	num_references = 0;

	/* room for the triangles' corners, filled as they are gathered */
	corners.clear();
	corner_base.assign(objects.size(), 0);
	if (params.spatial_split_enabled && !params.is_scene_level) {
		size_t num_triangles = 0;
		for (size_t i = 0; i < objects.size(); i++) {
			corner_base[i] = num_triangles;
			num_triangles += objects[i]->mesh->triangles.size();
		}
		corners.resize(3 * num_triangles);
	}

	/* add references from objects */
	BoundBox bounds = BoundBox::empty, center = BoundBox::empty;

	/* Triangles are gathered in chunks on the workers, across all meshes:
	 * a scene of many small meshes has as much to gather as one big mesh.
	 * Each chunk writes its references at its own first triangle's place
	 * in its object's room; dropped triangles leave gaps that are closed
	 * afterwards, object by object with its curves after its triangles,
	 * so the order is the same as gathered in one run, and the bounds do
	 * not depend on the order they are grown in. */
	struct Chunk {
		int object, begin, end;
		size_t num = 0;
		BoundBox root = BoundBox::empty, center = BoundBox::empty;
	};
	std::vector<size_t> object_base(objects.size(), 0);
	std::vector<Chunk> chunks;
	size_t total_triangles = 0;
	{
		size_t base = 0;
		for (size_t i = 0; i < objects.size(); i++) {
			Mesh* mesh = objects[i]->mesh;
			object_base[i] = base;
			if (params.is_scene_level && mesh->is_instanced()) {
				base++;
				continue;
			}
			const int num_triangles = (int)mesh->triangles.size();
			for (int begin = 0; begin < num_triangles; begin += BVH_REFERENCE_CHUNK_SIZE) {
				Chunk chunk;
				chunk.object = (int)i;
				chunk.begin = begin;
				chunk.end = std::min(begin + BVH_REFERENCE_CHUNK_SIZE, num_triangles);
				chunks.push_back(chunk);
			}
			total_triangles += (size_t)num_triangles;
			base += (size_t)num_triangles + count_curve_segments(mesh);
		}
	}
	auto gather = [this, &object_base](Chunk& chunk) {
		Mesh* mesh = objects[chunk.object]->mesh;
		BVHReference* out = references.data() + object_base[chunk.object] + chunk.begin;
		chunk.num = add_reference_triangles(chunk.root, chunk.center, mesh, chunk.object, chunk.begin, chunk.end, out);
	};
	if (total_triangles >= 4 * (size_t)BVH_REFERENCE_CHUNK_SIZE && TaskScheduler::num_threads() > 0) {
		parallel_for_chunks((int)chunks.size(), 1, [&gather, &chunks](int c, int, int) { gather(chunks[c]); });
	}
	else {
		for (Chunk& chunk : chunks) gather(chunk);
	}

	size_t next_chunk = 0;
	for (size_t i = 0; i < objects.size(); i++) {
		Object* ob = objects[i];
		if (params.is_scene_level && ob->mesh->is_instanced()) {
			add_reference_object(bounds, center, ob, (int)i);
			continue;
		}
		/* a gathered run only ever moves towards the front */
		for (; next_chunk < chunks.size() && chunks[next_chunk].object == (int)i; next_chunk++) {
			const Chunk& chunk = chunks[next_chunk];
			const BVHReference* from = references.data() + object_base[i] + chunk.begin;
			BVHReference* to = references.data() + num_references;
			if (to != from) std::copy(from, from + chunk.num, to);
			num_references += chunk.num;
			bvh_grow(bounds, chunk.root);
			bvh_grow(center, chunk.center);
		}
		add_reference_curves(bounds, center, ob->mesh, (int)i);

		if (progress.get_cancel()) return;
	}

	references.resize(num_references);

	/* happens mostly on empty meshes */
	if (!bounds.valid()) bounds.grow(make_float3(0.0f, 0.0f, 0.0f));

	root = BVHRange(bounds, center, 0, (int)references.size());
}

/* Build */

BVHNode* BVHBuild::run()
{
	BVHRange root;

	/* A spatial-split build is a chain of short parallel steps (the top
	 * levels' sorts, sweeps, binning, partitions and copies) with short
	 * serial work between them: the workers stay awake through them rather
	 * than each step waking them, until the last long run is split. The binned build has few such steps, and there
	 * idle workers kept busy only take processor time the host then holds
	 * back from the working ones (measured slower). */
	if (params.spatial_split_enabled && !params.is_scene_level) keep_awake.reset(new TaskScheduler::KeepAwake());
	struct Release {
		std::unique_ptr<TaskScheduler::KeepAwake>& hold;
		~Release() { hold.reset(); }
	} release{keep_awake};

	/* add references */
	add_references(root);

	if (progress.get_cancel()) return nullptr;

	/* the scene level never clips instanced objects */
	if (params.is_scene_level) params.spatial_split_enabled = false;

	/* init spatial splits */
	spatial_min_overlap = root.bounds().area() * params.spatial_overlap_fraction;
	if (params.spatial_split_enabled) {
		spatial_storage.clear();
		spatial_storage.resize(TaskScheduler::num_threads() + 1);
		/* room for the right unions of the longest run swept on one thread */
		const size_t num_bins =
		    std::min(std::max(root.size(), (int)BVH_NUM_SPATIAL_BINS) - 1, BVH_SWEEP_PARALLEL_SIZE);
		for (BVHSpatialStorage& storage : spatial_storage) {
			storage.right_bounds.clear();
		}
		spatial_storage[0].right_bounds.resize(num_bins);
	}
	spatial_free_index.store(0);

	/* init progress updates */
	double build_start_time_ = time_dt();
	build_start_time = build_start_time_;
	progress_start_time = build_start_time_;
	progress_count = 0;
	progress_total = references.size();
	progress_original_total = progress_total;

	prim_type.resize(references.size());
	prim_index.resize(references.size());
	prim_object.resize(references.size());

	/* build recursively */
	BVHNode* rootnode = nullptr;

	try {
		if (params.spatial_split_enabled) {
			if (root.size() >= BVH_AWAKE_RUN_SIZE) num_long_runs_open.store(1);
			else keep_awake.reset();
			rootnode = build_node(root, &references, 0, 0);
		}
		else {
			BVHObjectBinning rootbin(root, references.empty() ? nullptr : &references[0]);
			rootnode = build_node(rootbin, 0);
		}
		task_pool.wait_work();
	}
	catch (...) {
		/* The workers may still fill child slots: stop them before the tree
		 * goes. */
		task_pool.cancel();
		if (rootnode != nullptr) rootnode->deleteSubtree();
		throw;
	}

	/* A task that failed (out of memory on a worker) has put the progress
	 * into its error state, which also cancels: the tree is incomplete. */
	if (rootnode != nullptr && (progress.get_cancel() || !task_pool.error_message().empty())) {
		rootnode->deleteSubtree();
		verbose_log() << "BVH build cancelled.";
		return nullptr;
	}
	if (rootnode == nullptr) return nullptr;

	/* spatial splits grew the arrays ahead of need: keep the slots used */
	if (params.spatial_split_enabled) {
		const size_t used = spatial_free_index.load();
		prim_type.resize(used);
		prim_index.resize(used);
		prim_object.resize(used);
	}

	/* inner nodes built as tasks take their children's visibility now */
	rootnode->update_visibility();
	rootnode->update_counts();

	verbose_log() << "BVH build statistics:\n"
	              << "  Build time: " << time_dt() - build_start_time << "\n"
	              << "  Number of inner nodes: " << num_inner.load() << "\n"
	              << "  Number of leaf nodes: " << num_leaves.load() << "\n";

	/* the tree's storage goes with its root */
	rootnode->adopt_arena(node_arena.release());

	/* The references are done with. Handing back megabytes of memory takes
	 * the system about a millisecond, which a worker spends while the
	 * caller packs the tree (the build's destructor waits for it). */
	if (references.size() >= BVH_RELEASE_ASIDE_SIZE && TaskScheduler::num_threads() > 0) {
		std::shared_ptr<std::vector<BVHReference>> held =
		    std::make_shared<std::vector<BVHReference>>(std::move(references));
		references = std::vector<BVHReference>();
		TaskRunFunction release_refs = [held](int) mutable { held.reset(); };
		held.reset();
		task_pool.push(release_refs, false);
	}

	return rootnode;
}

void BVHBuild::progress_update()
{
	/* checked without the lock first: most nodes only look at the clock,
	 * and a thread finding another one updating leaves it to that one */
	if (time_dt() - progress_start_time.load(std::memory_order_relaxed) < 0.25) return;
	thread_scoped_lock lock(build_mutex, std::try_to_lock);
	if (!lock.owns_lock() || time_dt() - progress_start_time.load(std::memory_order_relaxed) < 0.25) return;

	const double progress_start = (100.0 * progress_count) / progress_total;
	const double duplicates = (100.0 * (progress_total - progress_original_total)) / progress_total;

	const string msg = string_printf("Building BVH %.0f%%, duplicates %.0f%%", progress_start, duplicates);

	progress.set_substatus(msg);
	progress_start_time = time_dt();
}

void BVHBuild::thread_build_node(InnerNode* inner, int child, const BVHObjectBinning& range, int level)
{
	if (progress.get_cancel()) return;

	/* build nodes */
	BVHNode* node = build_node(range, level);

	/* set child in inner node */
	inner->children[child] = node;

	/* update progress */
	if (range.size() < BVH_BINNED_TASK_SIZE) {
		/* note we must only count here, nodes above this size are counted
		 * through their subtrees */
		progress_count += range.size();
		progress_update();
	}
}

void BVHBuild::thread_build_spatial_split_node(InnerNode* inner, int child, const BVHRange& range,
                                               std::vector<BVHReference>* references_, int level, int thread_id)
{
	if (progress.get_cancel()) return;

	/* build nodes */
	BVHNode* node = build_node(range, references_, level, thread_id);

	/* set child in inner node */
	inner->children[child] = node;
}

bool BVHBuild::range_within_max_leaf_size(const BVHRange& range, const std::vector<BVHReference>& references_) const
{
	const size_t size = (size_t)range.size();
	const size_t max_leaf_size = (size_t)std::max(params.leaf_triangles_max, params.leaf_curves_max);

	if (size > max_leaf_size) return false;

	size_t num_triangles = 0;
	size_t num_curves = 0;
	size_t num_motion_curves = 0;

	for (int i = 0; i < range.size(); i++) {
		const BVHReference& ref = references_[range.start() + i];
		const int type = ref.prim_type();

		if (type & PRIM_CURVE) num_curves++;
		if (type & PRIM_MOTION_CURVE) num_motion_curves++;
		else if (type & PRIM_ALL_TRIANGLE) num_triangles++;
	}

	return (num_triangles < (size_t)params.leaf_triangles_max) && (num_curves < (size_t)params.leaf_curves_max) &&
	       (num_motion_curves < (size_t)params.leaf_curves_max);
}

/* multithreaded binning builder */
BVHNode* BVHBuild::build_node(const BVHObjectBinning& range, int level)
{
	const size_t size = range.size();
	const float leafSAH = params.cost_primitive * range.leafSAH;
	const float splitSAH = params.cost_node * range.bounds().half_area() + params.cost_primitive * range.splitSAH;

	/* Have at least one inner node on top level, for performance and
	 * correct visibility tests, since object instances do not check
	 * visibility flag. */
	if (!(range.size() > 0 && params.is_scene_level && level == 0)) {
		/* make leaf node when threshold reached or SAH tells us */
		if ((level > BVH_MAX_DEPTH - 1) || size <= (size_t)params.leaf_size_min ||
		    (range_within_max_leaf_size(range, references) && leafSAH < splitSAH)) {
			return create_leaf_node(range, references, level);
		}
	}

	/* perform split */
	BVHObjectBinning left, right;
	range.split(references.empty() ? nullptr : &references[0], left, right);

	BoundBox bounds = range.bounds();
	InnerNode* inner;

	if (range.size() < BVH_BINNED_TASK_SIZE) {
		/* local build */
		BVHNode* leftnode = build_node(left, level + 1);
		BVHNode* rightnode = build_node(right, level + 1);

		inner = new_inner(level, bounds, leftnode, rightnode);
	}
	else {
		/* threaded build */
		inner = new_inner(level, bounds);

		task_pool.push(new BVHBuildTask(this, inner, 0, left, level + 1), true);
		task_pool.push(new BVHBuildTask(this, inner, 1, right, level + 1), true);
	}

	return inner;
}

/* single threaded spatial split builder */
BVHNode* BVHBuild::build_node(const BVHRange& range, std::vector<BVHReference>* references_, int level,
                              int thread_id)
{
	/* The last long run split lets the workers sleep again. */
	struct LongRunDone {
		BVHBuild* build;
		bool counted;
		~LongRunDone()
		{
			if (counted && build->num_long_runs_open.fetch_sub(1) == 1) build->keep_awake.reset();
		}
	} long_run_done{this, range.size() >= BVH_AWAKE_RUN_SIZE && keep_awake != nullptr};

	progress_update();
	if (progress.get_cancel()) return nullptr;

	/* small enough or too deep => create leaf. */
	if (!(range.size() > 0 && params.is_scene_level && level == 0)) {
		if ((level > BVH_MAX_DEPTH - 1) || range.size() <= params.leaf_size_min) {
			progress_count += range.size();
			return create_leaf_node(range, *references_, level);
		}
	}

	/* splitting test */
	BVHSpatialStorage* storage = &spatial_storage[thread_id];
	const float area = range.bounds().area();
	const float leafSAH = params.primitive_cost(range.size()) * area;
	const float nodeSAH = params.cost_node * 2.0f * area;

	/* A long run that may split spatially bins for it while the object
	 * split is evaluated, which it nearly always must near the root, where
	 * few nodes keep the threads busy. The bins do not depend on the
	 * references' order, so the split found is the one found after. */
	const bool may_split_spatially = level < BVH_MAX_SPATIAL_DEPTH && params.spatial_split_enabled;
	BVHSpatialSplit spatial_split;
	bool binned = false;
	std::function<void()> bin_alongside;
	if (may_split_spatially && range.size() >= BVH_SWEEP_PARALLEL_SIZE && TaskScheduler::num_threads() > 0) {
		bin_alongside = [&]() {
			spatial_split = BVHSpatialSplit(*this, storage, range, references_, nodeSAH);
			binned = true;
		};
	}
	BVHObjectSplit object_split(this, storage, range, references_, nodeSAH,
	                            bin_alongside ? &bin_alongside : nullptr);
	float splitSAH = FLT_MAX;
	bool spatial_found = false;
	if (may_split_spatially) {
		const BoundBox overlap = bvh_intersect(object_split.left_bounds, object_split.right_bounds);
		if (overlap.area() >= spatial_min_overlap) {
			if (!binned) spatial_split = BVHSpatialSplit(*this, storage, range, references_, nodeSAH);
			/* a spatial split that found no plane keeps the largest float
			 * as its cost; it is never applied (nor one not weighed at
			 * all), even when the other costs have run past the float
			 * range too */
			spatial_found = spatial_split.sah < FLT_MAX;
			if (spatial_found) splitSAH = spatial_split.sah;
		}
		else if (binned) {
			spatial_split = BVHSpatialSplit(); /* not to be taken */
		}
	}

	const float minSAH = std::min(std::min(object_split.sah, leafSAH), splitSAH);

	if (minSAH == leafSAH && range_within_max_leaf_size(range, *references_)) {
		if (!(range.size() > 0 && params.is_scene_level && level == 0)) {
			progress_count += range.size();
			return create_leaf_node(range, *references_, level);
		}
	}

	/* perform split */
	BVHRange left, right;
	bool do_object_split = true;
	if (params.spatial_split_enabled && spatial_found && minSAH == splitSAH) {
		const bool applied = spatial_split.split(this, left, right, range);
		do_object_split = (!applied || left.size() == 0 || right.size() == 0);
		object_split.references_moved();
	}
	if (do_object_split) object_split.split(left, right, range);
	/* the sorts' room of a long run is kept only for the node's own sorts,
	 * so that the threads do not hold one run's worth each */
	if (storage->sort_scratch.size() > BVH_KEPT_SORT_ROOM) std::vector<BVHReference>().swap(storage->sort_scratch);

	progress_total += left.size() + right.size() - range.size();
	if (long_run_done.counted) {
		num_long_runs_open.fetch_add((left.size() >= BVH_AWAKE_RUN_SIZE ? 1 : 0) +
		                             (right.size() >= BVH_AWAKE_RUN_SIZE ? 1 : 0));
	}

	BoundBox bounds = range.bounds();
	InnerNode* inner;

	if (range.size() < BVH_THREAD_TASK_SIZE) {
		/* local build, right child first: a child may insert duplicates
		 * into the vector, which moves only what lies behind its range, and
		 * the right child's leaves have taken their entries by then */
		BVHNode* rightnode = build_node(right, references_, level + 1, thread_id);
		BVHNode* leftnode = build_node(left, references_, level + 1, thread_id);

		inner = new_inner(level, bounds, leftnode, rightnode);
	}
	else {
		/* threaded build */
		inner = new_inner(level, bounds);

		/* Each task works on a vector of its own. When the two halves
		 * make up the whole vector, as they do for every node built here,
		 * only the right half is copied and the left one takes the vector:
		 * it is not read again here. */
		std::unique_ptr<Task> right_task(new BVHSpatialSplitBuildTask(this, inner, 1, right, *references_, level + 1));
		std::unique_ptr<Task> left_task;
		if (left.start() == 0 && right.start() == left.end() && right.end() == (int)references_->size()) {
			left_task.reset(new BVHSpatialSplitBuildTask(this, inner, 0, left, std::move(*references_), level + 1));
		}
		else {
			left_task.reset(new BVHSpatialSplitBuildTask(this, inner, 0, left, *references_, level + 1));
		}
		task_pool.push(left_task.release(), true);
		task_pool.push(right_task.release(), true);
	}

	return inner;
}

/* Create Nodes */

BVHNode* BVHBuild::create_object_leaf_nodes(const BVHReference* ref, int start, int num, int level)
{
	if (num == 0) {
		BoundBox bounds = BoundBox::empty;
		return new_leaf(bounds, 0, 0, 0);
	}
	else if (num == 1) {
		prim_type[start] = ref->prim_type();
		prim_index[start] = ref->prim_index();
		prim_object[start] = ref->prim_object();

		const uint visibility = objects[ref->prim_object()]->visibility;
		return new_leaf(ref->bounds(), visibility, start, start + 1);
	}
	else {
		const int mid = num / 2;
		BVHNode* leaf0 = create_object_leaf_nodes(ref, start, mid, level + 1);
		BVHNode* leaf1 = create_object_leaf_nodes(ref + mid, start + mid, num - mid, level + 1);

		BoundBox bounds = bvh_merge(leaf0->bounds, leaf1->bounds);

		return new_inner(level, bounds, leaf0, leaf1);
	}
}

static inline int bvh_leaf_group(int type)
{
	/* lowest set bit among the four kind bits */
	return __builtin_ctz((uint)(type & PRIM_KIND_MASK));
}

BVHNode* BVHBuild::create_leaf_node(const BVHRange& range, const std::vector<BVHReference>& references_, int level)
{
	const int size = range.size();

	/* Group the primitives by kind (one leaf per kind) and keep instanced
	 * objects apart. The groups are written in kind order straight into the
	 * output arrays, so no scratch lists are needed. */
	BoundBox group_bounds[4] = {BoundBox::empty, BoundBox::empty, BoundBox::empty, BoundBox::empty};
	uint group_visibility[4] = {0, 0, 0, 0};
	int group_count[4] = {0, 0, 0, 0};
	int num_objects = 0;

	for (int i = 0; i < size; i++) {
		const BVHReference& ref = references_[range.start() + i];
		if (ref.prim_index() == -1) {
			num_objects++;
			continue;
		}
		const int g = bvh_leaf_group(ref.prim_type());
		group_count[g]++;
		bvh_grow(group_bounds[g], ref.bounds());
		uint visibility = objects[ref.prim_object()]->visibility;
		if (ref.prim_type() & PRIM_ALL_CURVE) visibility |= PATH_RAY_CURVE;
		group_visibility[g] |= visibility;
	}

	const int num_prims = size - num_objects;

	std::vector<BVHReference> object_references;
	if (num_objects > 0) {
		object_references.reserve(num_objects);
		for (int i = 0; i < size; i++) {
			const BVHReference& ref = references_[range.start() + i];
			if (ref.prim_index() == -1) object_references.push_back(ref);
		}
	}

	BVHNode* leaves[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
	int num_leaves = 0;

	/* Writes the entries from slot start on and makes the leaves. */
	auto fill = [&](int start) {
		int slot = start;
		for (int g = 0; g < 4; g++) {
			if (group_count[g] == 0) continue;
			const int lo = slot;
			for (int i = 0; i < size; i++) {
				const BVHReference& ref = references_[range.start() + i];
				if (ref.prim_index() == -1 || bvh_leaf_group(ref.prim_type()) != g) continue;
				prim_type[slot] = ref.prim_type();
				prim_index[slot] = ref.prim_index();
				prim_object[slot] = ref.prim_object();
				slot++;
			}
			leaves[num_leaves++] = new_leaf(group_bounds[g], group_visibility[g], lo, slot);
		}

		if (num_objects > 0 || num_leaves == 0) {
			/* the depth below this node at which the last of 1 to 5 leaves sits */
			static const int last_leaf_depth[6] = {0, 0, 1, 2, 2, 1};
			leaves[num_leaves] = create_object_leaf_nodes(
			    object_references.empty() ? nullptr : &object_references[0], start + num_prims, num_objects,
			    level + last_leaf_depth[num_leaves + 1]);
			num_leaves++;
		}
	};

	/* Where the entries go: without spatial splits every range owns its
	 * slots. With them a leaf takes the next free slots; the arrays grow
	 * while nobody writes (the exclusive lock), and the many leaves that
	 * fit write side by side under the shared one. */
	if (!params.spatial_split_enabled) {
		fill(range.start());
	}
	else {
		const size_t start = spatial_free_index.fetch_add((size_t)size);
		const size_t range_end = start + (size_t)size;
		bool filled = false;
		{
			ProcessorSharedLock::SharedHold hold(spatial_slots_lock);
			if (range_end <= prim_type.size()) {
				fill((int)start);
				filled = true;
			}
		}
		if (!filled) {
			std::lock_guard<ProcessorSharedLock> lock(spatial_slots_lock);
			if (range_end > prim_type.size()) {
				/* room for what the rest of the build is likely to add;
				 * run cuts the arrays to the slots used */
				const size_t done = progress_count.load(), total = progress_total.load();
				const float progress_ratio = (total > 0) ? (float)done / (float)total : 0.0f;
				const size_t grown = std::max(
				    range_end, (size_t)((1.0f - progress_ratio) * (float)range_end + (float)range_end));
				prim_type.resize(grown);
				prim_index.resize(grown);
				prim_object.resize(grown);
			}
			fill((int)start);
		}
	}

	const BoundBox& bounds = range.bounds();
	switch (num_leaves) {
		case 1:
			return leaves[0];
		case 2:
			return new_inner(level, bounds, leaves[0], leaves[1]);
		case 3: {
			BoundBox inner_bounds = bvh_merge(leaves[1]->bounds, leaves[2]->bounds);
			BVHNode* inner = new_inner(level + 1, inner_bounds, leaves[1], leaves[2]);
			return new_inner(level, bounds, leaves[0], inner);
		}
		default: {
			/* four or five leaves; with five, the four sit one level lower */
			const int sub = (num_leaves == 5) ? level + 1 : level;
			BoundBox inner_bounds_a = bvh_merge(leaves[0]->bounds, leaves[1]->bounds);
			BoundBox inner_bounds_b = bvh_merge(leaves[2]->bounds, leaves[3]->bounds);
			BVHNode* inner_a = new_inner(sub + 1, inner_bounds_a, leaves[0], leaves[1]);
			BVHNode* inner_b = new_inner(sub + 1, inner_bounds_b, leaves[2], leaves[3]);
			BoundBox inner_bounds_c = bvh_merge(inner_a->bounds, inner_b->bounds);
			BVHNode* inner_c = new_inner(sub, inner_bounds_c, inner_a, inner_b);
			if (num_leaves == 5) return new_inner(level, bounds, inner_c, leaves[4]);
			return inner_c;
		}
	}
}

/* Tree Rotations */

void BVHBuild::rotate(BVHNode* node, int max_depth, int iterations)
{
	if (node) {
		for (int i = 0; i < iterations; i++) rotate(node, max_depth);
	}
}

void BVHBuild::rotate(BVHNode* node, int max_depth)
{
	/* nothing to rotate if we reached a leaf node. */
	if (node->is_leaf() || max_depth < 0) return;

	InnerNode* parent = (InnerNode*)node;

	/* rotate all children first */
	for (size_t c = 0; c < 2; c++) rotate(parent->children[c], max_depth - 1);

	/* compute current area of all children */
	BoundBox bounds0 = parent->children[0]->bounds;
	BoundBox bounds1 = parent->children[1]->bounds;

	float area0 = bounds0.half_area();
	float area1 = bounds1.half_area();
	float4 child_area = make_float4(area0, area1, 0.0f, 0.0f);

	/* find best rotation. we pick a target child of a first child, and swap
	 * this with an other child. we perform the best such swap. */
	float best_cost = FLT_MAX;
	int best_child = -1, best_target = -1, best_other = -1;

	for (size_t c = 0; c < 2; c++) {
		/* ignore leaf nodes as we cannot descent into */
		if (parent->children[c]->is_leaf()) continue;

		InnerNode* child = (InnerNode*)parent->children[c];
		BoundBox& other = (c == 0) ? bounds1 : bounds0;

		/* transpose child bounds */
		BoundBox target0 = child->children[0]->bounds;
		BoundBox target1 = child->children[1]->bounds;

		/* compute cost for both possible swaps */
		float cost0 = bvh_merge(other, target1).half_area() - child_area[c];
		float cost1 = bvh_merge(target0, other).half_area() - child_area[c];

		if (std::min(cost0, cost1) < best_cost) {
			best_child = (int)c;
			best_other = (int)(1 - c);

			if (cost0 < cost1) {
				best_cost = cost0;
				best_target = 0;
			}
			else {
				best_cost = cost1;
				best_target = 1;
			}
		}
	}

	/* if we did not find a swap that improves the SAH then do nothing */
	if (best_cost >= 0) return;

	/* perform the best found tree rotation */
	InnerNode* child = (InnerNode*)parent->children[best_child];

	std::swap(parent->children[best_other], child->children[best_target]);
	child->bounds = bvh_merge(child->children[0]->bounds, child->children[1]->bounds);
}

}  // namespace zav
