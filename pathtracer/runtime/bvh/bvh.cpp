#include "bvh/bvh.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <functional>
#include <map>
#include <new>

#include "bvh/bvh_build.h"
#include "bvh/bvh_node.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "util/util_progress.h"
#include "util/util_task.h"

namespace zav {

/* Subtrees with at least this many leaves are packed as tasks. */
static const uint BVH_PACK_TASK_LEAVES = 1024;

/* Pack Utility */

int BVHStackEntry::encodeIdx() const
{
	return (node->is_leaf()) ? ~idx : idx;
}

static inline int float_bits(float f)
{
	return __float_as_int(f);
}

/* BVH */

BVH::BVH(const BVHParams& params_, const std::vector<Object*>& objects_) : params(params_), objects(objects_)
{
}

BVH* BVH::create(const BVHParams& params, const std::vector<Object*>& objects)
{
	if (params.is_four_wide) return new QBVH(params, objects);
	return new RegularBVH(params, objects);
}

/* Building */

void BVH::build(Progress& progress)
{
	progress.set_substatus("Building BVH");

	/* build nodes */
	BVHBuild bvh_build(objects, pack.prim_type, pack.prim_index, pack.prim_object, params, progress);
	BVHNode* root = bvh_build.run();

	if (progress.get_cancel() || root == nullptr) {
		if (root != nullptr) root->deleteSubtree();
		return;
	}

	try {
		/* pack triangles */
		progress.set_substatus("Packing BVH triangles and strands");
		pack_primitives();

		if (progress.get_cancel()) {
			root->deleteSubtree();
			return;
		}

		/* pack nodes */
		progress.set_substatus("Packing BVH nodes");
		pack_nodes(root, bvh_build.node_counts());
	}
	catch (...) {
		root->deleteSubtree();
		throw;
	}

	/* free build nodes */
	root->deleteSubtree();
}

/* Refitting */

void BVH::refit(Progress& progress)
{
	progress.set_substatus("Packing BVH primitives");
	pack_primitives();

	if (progress.get_cancel()) return;

	progress.set_substatus("Refitting BVH nodes");
	refit_nodes();
}

/* Triangles */

void BVH::pack_triangle(int idx, float4 storage[3])
{
	const int tob = pack.prim_object[idx];
	const Mesh* mesh = objects[tob]->mesh;
	const Mesh::Triangle& t = mesh->triangles[pack.prim_index[idx]];

	for (int i = 0; i < 3; i++) {
		const float3& v = mesh->verts[t.v[i]];
		storage[i] = make_float4(v.x, v.y, v.z, 1.0f);
	}
}

void BVH::pack_primitives_range(size_t begin, size_t end)
{
	for (size_t i = begin; i < end; i++) {
		float4* storage = &pack.tri_storage[i * 3];
		storage[0] = storage[1] = storage[2] = make_float4(0.0f);

		if (pack.prim_index[i] == -1) {
			pack.prim_visibility[i] = 0;
			continue;
		}

		const int type = pack.prim_type[i];
		if (type & PRIM_TRIANGLE) pack_triangle((int)i, storage);

		const Object* ob = objects[pack.prim_object[i]];
		uint visibility = ob->visibility;
		if (type & PRIM_ALL_CURVE) visibility |= PATH_RAY_CURVE;
		pack.prim_visibility[i] = visibility;
	}
}

void BVH::pack_primitives()
{
	const size_t tidx_size = pack.prim_index.size();

	pack.tri_storage.clear();
	pack.tri_storage.resize(tidx_size * 3);
	pack.prim_visibility.clear();
	pack.prim_visibility.resize(tidx_size);

	/* The slots follow the tree, so the vertex reads jump about memory:
	 * long runs are packed in chunks on the workers, each its own slots. */
	const int chunk = 4096;
	if (tidx_size >= 16 * (size_t)chunk && tidx_size <= (size_t)INT_MAX && TaskScheduler::num_threads() > 0) {
		parallel_for_chunks((int)tidx_size, chunk, [this](int, int begin, int end) {
			pack_primitives_range((size_t)begin, (size_t)end);
		});
	}
	else {
		pack_primitives_range(0, tidx_size);
	}
}

/* Pack Instances */

void BVH::pack_instances(size_t nodes_size, size_t leaf_nodes_size)
{
	/* The scene's own slots index the meshes' triangles and curves; make
	 * them index the scene-wide arrays. */
	const size_t scene_prim_size = pack.prim_index.size();
	for (size_t i = 0; i < scene_prim_size; i++) {
		if (pack.prim_index[i] == -1) continue;
		const Mesh* mesh = objects[pack.prim_object[i]]->mesh;
		if (pack.prim_type[i] & PRIM_ALL_CURVE) pack.prim_index[i] += (int)mesh->curve_offset;
		else pack.prim_index[i] += (int)mesh->tri_offset;
	}

	/* Totals of the mesh hierarchies, each mesh counted once. */
	size_t prim_index_size = pack.prim_index.size();
	size_t tri_storage_size = pack.tri_storage.size();
	size_t pack_nodes_size = nodes_size;
	size_t pack_leaf_nodes_size = leaf_nodes_size;

	pack.object_node.clear();

	std::map<const Mesh*, int> mesh_map;
	for (const Object* ob : objects) {
		const Mesh* mesh = ob->mesh;
		if (!mesh->need_build_bvh() || mesh->bvh == nullptr) continue;
		if (mesh_map.count(mesh)) continue;
		const PackedBVH& mpack = mesh->bvh->pack;
		prim_index_size += mpack.prim_index.size();
		tri_storage_size += mpack.tri_storage.size();
		pack_nodes_size += mpack.nodes.size();
		pack_leaf_nodes_size += mpack.leaf_nodes.size();
		mesh_map[mesh] = 1;
	}
	mesh_map.clear();

	pack.prim_index.resize(prim_index_size);
	pack.prim_type.resize(prim_index_size);
	pack.prim_object.resize(prim_index_size);
	pack.prim_visibility.resize(prim_index_size);
	pack.tri_storage.resize(tri_storage_size);
	pack.nodes.resize(pack_nodes_size);
	pack.leaf_nodes.resize(pack_leaf_nodes_size);
	pack.object_node.resize(objects.size());

	size_t prim_offset = scene_prim_size;
	size_t tri_storage_offset = (size_t)scene_prim_size * 3;
	size_t pack_nodes_offset = nodes_size;
	size_t pack_leaf_nodes_offset = leaf_nodes_size;
	const int nsize = node_size();

	size_t object_offset = 0;
	for (const Object* ob : objects) {
		const Mesh* mesh = ob->mesh;

		/* a mesh without its own hierarchy is reached directly */
		if (!mesh->need_build_bvh() || mesh->bvh == nullptr) {
			pack.object_node[object_offset++] = 0;
			continue;
		}

		/* a mesh used by several objects is merged once */
		std::map<const Mesh*, int>::iterator it = mesh_map.find(mesh);
		if (it != mesh_map.end()) {
			pack.object_node[object_offset++] = it->second;
			continue;
		}

		const PackedBVH& mpack = mesh->bvh->pack;

		const int noffset = (int)(pack_nodes_offset / nsize);
		const int noffset_leaf = (int)pack_leaf_nodes_offset;
		const int mesh_tri_offset = (int)mesh->tri_offset;
		const int mesh_curve_offset = (int)mesh->curve_offset;

		/* fill in node indexes for instances */
		const int root = (mpack.root_index == -1) ? ~noffset_leaf : noffset;
		pack.object_node[object_offset++] = root;
		mesh_map[mesh] = root;

		/* merge primitive, object and triangle indexes */
		const size_t mprim_size = mpack.prim_index.size();
		for (size_t i = 0; i < mprim_size; i++) {
			const int type = mpack.prim_type[i];
			const int offset = (type & PRIM_ALL_CURVE) ? mesh_curve_offset : mesh_tri_offset;
			pack.prim_index[prim_offset + i] = mpack.prim_index[i] + offset;
			pack.prim_type[prim_offset + i] = type;
			pack.prim_visibility[prim_offset + i] = mpack.prim_visibility[i];
			pack.prim_object[prim_offset + i] = 0; /* unused for instances */
		}

		/* merge triangle storage */
		for (size_t i = 0; i < mpack.tri_storage.size(); i++) {
			pack.tri_storage[tri_storage_offset + i] = mpack.tri_storage[i];
		}

		/* merge leaf nodes: their slots move behind what came before */
		for (size_t i = 0; i < mpack.leaf_nodes.size(); i++) {
			int4 data = mpack.leaf_nodes[i];
			data.x += (int)prim_offset;
			data.y += (int)prim_offset;
			pack.leaf_nodes[pack_leaf_nodes_offset + i] = data;
		}

		/* merge nodes: child references move by the node and leaf offsets */
		const size_t mnodes = mpack.nodes.size();
		const int ref_word = nsize - 1;
		const int num_ref_lanes = params.is_four_wide ? 4 : 2;
		for (size_t i = 0; i < mnodes; i += nsize) {
			for (int w = 0; w < nsize; w++) {
				int4 data = mpack.nodes[i + w];
				if (w == ref_word) {
					for (int lane = 0; lane < num_ref_lanes; lane++) {
						if (data[lane] >= 0) data[lane] += noffset;
						else data[lane] -= noffset_leaf;
					}
				}
				pack.nodes[pack_nodes_offset + i + w] = data;
			}
		}

		prim_offset += mprim_size;
		tri_storage_offset += mpack.tri_storage.size();
		pack_nodes_offset += mnodes;
		pack_leaf_nodes_offset += mpack.leaf_nodes.size();
	}
}

/* Leaves and refitting, shared by both widths */

int4 BVH::leaf_record(const LeafNode* leaf) const
{
	if (leaf->num_triangles() == 1 && pack.prim_index[leaf->lo] == -1) {
		/* object */
		return make_int4(~(leaf->lo), 0, (int)leaf->visibility, pack.prim_type[leaf->lo]);
	}
	const int type = (leaf->hi > leaf->lo) ? pack.prim_type[leaf->lo] : 0;
	return make_int4(leaf->lo, leaf->hi, (int)leaf->visibility, type);
}

void BVH::pack_leaf(const BVHStackEntry& e, const LeafNode* leaf)
{
	pack.leaf_nodes[e.idx] = leaf_record(leaf);
}

void BVH::refit_leaf(int idx, BoundBox& bbox, uint& visibility)
{
	int4* data = &pack.leaf_nodes[idx];
	const int c0 = data->x;
	const int c1 = data->y;

	/* refit leaf node */
	for (int prim = c0; prim < c1; prim++) {
		const int pidx = pack.prim_index[prim];
		const int tob = pack.prim_object[prim];
		const Object* ob = objects[tob];

		if (pidx == -1) {
			/* object instance */
			bbox.grow(ob->bounds);
		}
		else {
			/* primitives */
			const Mesh* mesh = ob->mesh;

			if (pack.prim_type[prim] & PRIM_ALL_CURVE) {
				/* curves */
				const int str_offset = params.is_scene_level ? (int)mesh->curve_offset : 0;
				const Mesh::Curve& curve = mesh->curves[pidx - str_offset];
				const int k = prim_curve_segment(pack.prim_type[prim]);

				curve.bounds_grow(k, &mesh->curve_keys[0], bbox);

				visibility |= PATH_RAY_CURVE;

				/* motion curves */
				if (mesh->use_motion_blur) {
					Attribute* attr = mesh->curve_attributes.find(STD_MOTION_P);
					if (attr) {
						const size_t mesh_size = mesh->curve_keys.size();
						const size_t steps = mesh->motion_steps - 1;
						const float3* key_steps = attr->data_float3();
						std::vector<float4> step_keys(curve.num_keys);
						Mesh::Curve local = curve;
						local.first_key = 0;
						for (size_t i = 0; i < steps; i++) {
							for (int n = 0; n < curve.num_keys; n++) {
								const float3 p = key_steps[i * mesh_size + curve.first_key + n];
								/* the kernel blends the copies' radii too */
								step_keys[n] = make_float4(p.x, p.y, p.z, p.w);
							}
							local.bounds_grow(k, &step_keys[0], bbox);
						}
					}
				}
			}
			else {
				/* triangles */
				const int tri_offset = params.is_scene_level ? (int)mesh->tri_offset : 0;
				const Mesh::Triangle& triangle = mesh->triangles[pidx - tri_offset];
				const float3* vpos = &mesh->verts[0];

				triangle.bounds_grow(vpos, bbox);

				/* motion triangles */
				if (mesh->use_motion_blur) {
					Attribute* attr = mesh->attributes.find(STD_MOTION_P);
					if (attr) {
						const size_t mesh_size = mesh->verts.size();
						const size_t steps = mesh->motion_steps - 1;
						const float3* vert_steps = attr->data_float3();

						for (size_t i = 0; i < steps; i++) triangle.bounds_grow(vert_steps + i * mesh_size, bbox);
					}
				}
			}
		}

		visibility |= ob->visibility;
	}

	*data = make_int4(c0, c1, (int)visibility, data->w);
}

/* Regular BVH */

RegularBVH::RegularBVH(const BVHParams& params_, const std::vector<Object*>& objects_) : BVH(params_, objects_)
{
	params.is_four_wide = false;
}


void RegularBVH::pack_inner(const BVHStackEntry& e, const BVHStackEntry& e0, const BVHStackEntry& e1)
{
	pack_node(e.idx, e0.node->bounds, e1.node->bounds, e0.encodeIdx(), e1.encodeIdx(), e0.node->visibility,
	          e1.node->visibility);
}

void RegularBVH::pack_node(int idx, const BoundBox& b0, const BoundBox& b1, int c0, int c1, uint visibility0,
                           uint visibility1)
{
	int4* data = &pack.nodes[(size_t)idx * BVH_NODE_SIZE];

	data[0] = make_int4(float_bits(b0.min.x), float_bits(b1.min.x), float_bits(b0.max.x), float_bits(b1.max.x));
	data[1] = make_int4(float_bits(b0.min.y), float_bits(b1.min.y), float_bits(b0.max.y), float_bits(b1.max.y));
	data[2] = make_int4(float_bits(b0.min.z), float_bits(b1.min.z), float_bits(b0.max.z), float_bits(b1.max.z));
	data[3] = make_int4(c0, c1, (int)visibility0, (int)visibility1);
}

void BVH::pack_tree(const BVHNode* root, size_t num_inner, size_t num_leaves, const GatherFunction& gather,
                    const WriteInnerFunction& write_inner)
{
	const size_t nsize = (size_t)node_size();

	/* resize arrays */
	pack.nodes.clear();
	pack.leaf_nodes.clear();

	/* for top level BVH, first merge existing BVH's so we know the offsets */
	if (params.is_scene_level) {
		pack_instances(num_inner * nsize, num_leaves * BVH_NODE_LEAF_SIZE);
	}
	else {
		pack.nodes.resize(num_inner * nsize);
		pack.leaf_nodes.resize(num_leaves * BVH_NODE_LEAF_SIZE);
	}

	/* Inner nodes and leaves are numbered apart, each in the order they
	 * are reached; children take their numbers in gathering order. */
	int nextNodeIdx = 0, nextLeafNodeIdx = 0;

	/* Large trees whose subtree counts are known are packed in parallel:
	 * the counts tell where each subtree's numbers start, so the numbers
	 * are the ones of the walk below. */
	if (!root->is_leaf() && root->num_leaves >= BVH_PACK_TASK_LEAVES && TaskScheduler::num_threads() > 0) {
		TaskPool pool;
		pack_subtree(BVHStackEntry(root, 0), 1, 0, gather, write_inner, &pool);
		pool.wait_work();
		if (!pool.error_message().empty()) throw std::bad_alloc();
		assert((size_t)packed_inner_nodes(root) == num_inner && (size_t)root->num_leaves == num_leaves);
		pack.root_index = 0;
		return;
	}

	std::vector<BVHStackEntry> stack;
	stack.reserve(128);
	if (root->is_leaf()) stack.push_back(BVHStackEntry(root, nextLeafNodeIdx++));
	else stack.push_back(BVHStackEntry(root, nextNodeIdx++));

	while (!stack.empty()) {
		BVHStackEntry e = stack.back();
		stack.pop_back();

		if (e.node->is_leaf()) {
			pack_leaf(e, static_cast<const LeafNode*>(e.node));
			continue;
		}

		BVHStackEntry entries[4];
		const int numnodes = number_children(e.node, nextNodeIdx, nextLeafNodeIdx, gather, entries);
		for (int i = 0; i < numnodes; i++) stack.push_back(entries[i]);

		write_inner(e, entries, numnodes);
	}

	/* the counts the arrays were sized by are the builder's */
	assert((size_t)nextNodeIdx == num_inner && (size_t)nextLeafNodeIdx == num_leaves);

	/* root index to start traversal at, to handle case of single leaf node */
	pack.root_index = (root->is_leaf()) ? -1 : 0;
}

int BVH::number_children(const BVHNode* node, int& next_inner, int& next_leaf, const GatherFunction& gather,
                         BVHStackEntry* entries) const
{
	const BVHNode* nodes[4];
	const int numnodes = gather(node, nodes);
	for (int i = 0; i < numnodes; i++) {
		const int idx = nodes[i]->is_leaf() ? next_leaf++ : next_inner++;
		entries[i] = BVHStackEntry(nodes[i], idx);
	}
	return numnodes;
}

/* Packed inner nodes of the subtree of inner node n, n included. */
int BVH::packed_inner_nodes(const BVHNode* n) const
{
	return (int)(params.is_four_wide ? n->num_even : n->num_even + n->num_odd);
}

void BVH::pack_subtree(const BVHStackEntry& e, int next_inner, int next_leaf, const GatherFunction& gather,
                       const WriteInnerFunction& write_inner, TaskPool* pool)
{
	BVHStackEntry entries[4];
	const int numnodes = number_children(e.node, next_inner, next_leaf, gather, entries);
	write_inner(e, entries, numnodes);

	/* the walk takes the children from the last one gathered */
	for (int i = numnodes - 1; i >= 0; i--) {
		const BVHStackEntry c = entries[i];
		if (c.node->is_leaf()) {
			pack_leaf(c, static_cast<const LeafNode*>(c.node));
			continue;
		}
		const int inner = next_inner, leaf = next_leaf;
		next_inner += packed_inner_nodes(c.node) - 1;
		next_leaf += (int)c.node->num_leaves;
		if (pool != nullptr && c.node->num_leaves >= BVH_PACK_TASK_LEAVES) {
			pool->push([this, c, inner, leaf, &gather, &write_inner, pool](int) {
				pack_subtree(c, inner, leaf, gather, write_inner, pool);
			},
			           true);
		}
		else {
			pack_subtree(c, inner, leaf, gather, write_inner, nullptr);
		}
	}
}

void RegularBVH::pack_nodes(const BVHNode* root, const BVHNodeCounts& counts)
{
	pack_tree(
	    root, counts.inner, counts.leaves,
	    [](const BVHNode* node, const BVHNode** nodes) {
		    nodes[0] = node->get_child(0);
		    nodes[1] = node->get_child(1);
		    return 2;
	    },
	    [this](const BVHStackEntry& e, const BVHStackEntry* en, int) { pack_inner(e, en[0], en[1]); });
}

void RegularBVH::refit_nodes()
{
	BoundBox bbox = BoundBox::empty;
	uint visibility = 0;
	refit_node(0, (pack.root_index == -1) ? true : false, bbox, visibility);
}

void RegularBVH::refit_node(int idx, bool leaf, BoundBox& bbox, uint& visibility)
{
	if (leaf) {
		refit_leaf(idx, bbox, visibility);
		return;
	}

	const int4* data = &pack.nodes[(size_t)idx * BVH_NODE_SIZE];
	const int c0 = data[3].x;
	const int c1 = data[3].y;

	/* refit inner node, set bbox from children */
	BoundBox bbox0 = BoundBox::empty, bbox1 = BoundBox::empty;
	uint visibility0 = 0, visibility1 = 0;

	refit_node((c0 < 0) ? -c0 - 1 : c0, (c0 < 0), bbox0, visibility0);
	refit_node((c1 < 0) ? -c1 - 1 : c1, (c1 < 0), bbox1, visibility1);

	pack_node(idx, bbox0, bbox1, c0, c1, visibility0, visibility1);

	bbox.grow(bbox0);
	bbox.grow(bbox1);
	visibility = visibility0 | visibility1;
}

/* QBVH */

QBVH::QBVH(const BVHParams& params_, const std::vector<Object*>& objects_) : BVH(params_, objects_)
{
	params.is_four_wide = true;
}


/* Writes the seven words of a four-wide node from up to four child boxes
 * and references; the unused lanes get the empty box and reference 0. */
static void qbvh_write_node(int4* data, const BoundBox* bounds, const int* refs, int num)
{
	for (int i = 0; i < 4; i++) {
		float3 bb_min, bb_max;
		int ref;
		if (i < num) {
			bb_min = bounds[i].min;
			bb_max = bounds[i].max;
			ref = refs[i];
		}
		else {
			bb_min = make_float3(FLT_MAX);
			bb_max = make_float3(-FLT_MAX);
			ref = 0;
		}
		data[0][i] = float_bits(bb_min.x);
		data[1][i] = float_bits(bb_max.x);
		data[2][i] = float_bits(bb_min.y);
		data[3][i] = float_bits(bb_max.y);
		data[4][i] = float_bits(bb_min.z);
		data[5][i] = float_bits(bb_max.z);
		data[6][i] = ref;
	}
}

void QBVH::pack_inner(const BVHStackEntry& e, const BVHStackEntry* en, int num)
{
	BoundBox bounds[4];
	int refs[4];
	for (int i = 0; i < num; i++) {
		bounds[i] = en[i].node->bounds;
		refs[i] = en[i].encodeIdx();
	}
	qbvh_write_node(&pack.nodes[(size_t)e.idx * BVH_QNODE_SIZE], bounds, refs, num);
}

void QBVH::pack_nodes(const BVHNode* root, const BVHNodeCounts& counts)
{
	/* the inner nodes at odd depths are folded into their parents */
	pack_tree(
	    root, counts.inner_even, counts.leaves,
	    [](const BVHNode* node, const BVHNode** nodes) {
		    /* the children of the two binary children; a leaf child stands
		     * for itself */
		    int numnodes = 0;
		    for (int i = 0; i < 2; i++) {
			    const BVHNode* child = node->get_child(i);
			    if (child->is_leaf()) {
				    nodes[numnodes++] = child;
			    }
			    else {
				    nodes[numnodes++] = child->get_child(0);
				    nodes[numnodes++] = child->get_child(1);
			    }
		    }
		    return numnodes;
	    },
	    [this](const BVHStackEntry& e, const BVHStackEntry* en, int num) { pack_inner(e, en, num); });
}

void QBVH::refit_nodes()
{
	BoundBox bbox = BoundBox::empty;
	uint visibility = 0;
	refit_node(0, (pack.root_index == -1) ? true : false, bbox, visibility);
}

void QBVH::refit_node(int idx, bool leaf, BoundBox& bbox, uint& visibility)
{
	if (leaf) {
		refit_leaf(idx, bbox, visibility);
		return;
	}

	int4* data = &pack.nodes[(size_t)idx * BVH_QNODE_SIZE];
	int refs[4];
	BoundBox child_bbox[4];
	for (int i = 0; i < 4; i++) {
		refs[i] = data[6][i];
		child_bbox[i] = BoundBox::empty;
		if (refs[i] == 0) continue;
		uint child_visibility = 0;
		refit_node((refs[i] < 0) ? -refs[i] - 1 : refs[i], (refs[i] < 0), child_bbox[i], child_visibility);
		bbox.grow(child_bbox[i]);
		visibility |= child_visibility;
	}

	/* rewrite the boxes; the children fill the lanes from the first one,
	 * and lanes without a child keep the empty box and reference 0 */
	int num = 0;
	while (num < 4 && refs[num] != 0) num++;
	qbvh_write_node(data, child_bbox, refs, num);
}

}  // namespace zav
