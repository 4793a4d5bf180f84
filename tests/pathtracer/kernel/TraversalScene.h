/*
 * Turns the meshes and objects a test describes into the flat arrays the kernel queries read, and
 * answers the same queries by testing primitives one after another. Packing copies mesh data under
 * global indices, writes the object records, builds one subtree per instanced mesh, then a top
 * level over placed primitives and instance boxes, and binds the arrays last. The build splits by
 * surface-area cost after separating primitive kinds. The brute-force side walks the primitive
 * addresses the packer laid down and also rereads the scene description, so pack() must come first
 * and the scene must stay unchanged until the queries are done.
 */
#pragma once

// A small scene for the kernel's ray queries, packed by hand into the
// arrays the queries read: meshes of still and moving triangles and curves,
// objects placed in the top level or instanced (still or moving), a
// median-split hierarchy in the two-wide or the four-wide layout, the
// attribute map of the motion positions and the shader flags. Also a
// brute-force reference that tests every primitive of every object.

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <memory>
#include <vector>

#include "KernelFixture.h"
#include "kernel/kernel_curve.h"
#include "kernel/kernel_instance.h"
#include "kernel/kernel_intersect.h"
#include "kernel/kernel_triangle.h"
#include "util/util_boundbox.h"
#include "util/util_transform.h"

namespace zav {
namespace testing_kernel {

// A record as a query sets it up before its first test.
inline Intersection fresh_record(float t = FLT_MAX)
{
	Intersection is;
	// The limit for the first test; FLT_MAX stands for a ray without an end. A prim of -1 means
	// that nothing has been hit yet.
	is.t = t;
	is.u = is.v = 0;
	is.prim = -1;
	is.object = -1;
	is.type = 0;
	return is;
}

struct TestTriangle {
	// Indices count from the mesh's own first vertex; packing adds the mesh's offset.
	int v[3];
};

struct TestCurve {
	int first; /* key index within the mesh */
	// Number of keys. A curve of n keys yields n - 1 segments, so a count below 2 adds no
	// primitive.
	int count;
};

struct TestMesh {
	std::vector<float3> verts; /* centre step */
	std::vector<TestTriangle> tris;
	// Selects the primitive type. With this set and motion_verts empty, the triangles are still
	// typed as motion triangles but are bounded by the centre step alone.
	bool motion_triangles = false;
	// 2n position sets of the other steps, in stored order.
	std::vector<std::vector<float3>> motion_verts;

	std::vector<float4> keys; /* x, y, z, radius */
	std::vector<TestCurve> curves;
	bool motion_curves = false;
	std::vector<std::vector<float4>> motion_keys;

	// With n steps per side there are 2n + 1 steps in time: n before the centre, the centre itself
	// (verts or keys) and n after it. The motion vectors hold 2n sets because they skip the
	// centre.
	int steps_per_side = 0;
	uint shader = 0; /* shader word of every triangle and curve */
};

struct TestObject {
	// Index into the scene's meshes. Several objects may name the same mesh, and its instances
	// then share one subtree.
	int mesh = 0;
	// When false, the mesh's coordinates are taken as world space: neither the bounds nor the
	// brute force applies tfm.
	bool instanced = false;
	Transform tfm = transform_identity(); /* object to world, instances only */
	bool moving = false;                  /* instances only: motion below */
	// Has no default value, so a test must fill it before packing whenever moving is set. A moving
	// object's record and bounds come from this and not from tfm.
	DecompMotionTransform motion;
	uint visibility = PATH_RAY_ALL_VISIBILITY;
	uint flags = 0; /* extra "__object_flag" bits */
	bool flat_inverse = false; /* store a world-to-object transform of zeros */
};

class TestScene {
public:
	std::vector<TestMesh> meshes;
	std::vector<TestObject> objects;
	// Flag words of the shaders ("__shader_flag" holds flag word, pass id).
	std::vector<uint> shader_flags = {0};
	// Second words of the shaders' pairs (the group word); 0 when missing.
	std::vector<uint> shader_groups;
	// Copied into the constants by pack() but also read directly by test_prim(), so a change after
	// packing makes the reference pick another curve test than the one packed.
	int curveflags = 0;
	int subdivisions = 3;
	// Largest number of primitives of one kind in a leaf; must be at least 1, or the split of a
	// single primitive would never end. Instances ignore it and get a leaf each.
	int leaf_size = 2;

	// Packs everything and binds it to a fresh kernel globals record.
	KernelGlobals* pack(bool four_wide, bool have_motion, bool have_curves, bool have_instancing)
	{
		// Replaces the previous globals, so a pointer returned by an earlier pack() is dead from
		// here on. The have_* arguments are only stored in the constants; the arrays hold every
		// primitive whatever they say.
		kg_ = make_globals();
		clear();
		// Must precede pack_objects() and the tree builds, which look up the offsets recorded here
		// for each mesh.
		pack_meshes();
		pack_objects();

		/* Object subtrees, once per instanced mesh. */
		std::vector<int> mesh_root(meshes.size(), INT32_MIN);
		// The entry stays 0 for placed objects; only instances get the root of a subtree.
		object_node_.assign(objects.size(), 0);
		for (size_t o = 0; o < objects.size(); o++) {
			const TestObject& ob = objects[o];
			if (!ob.instanced) continue;
			// INT32_MIN marks a mesh without a subtree. -1 would not do, since a subtree that is
			// just leaf 0 has the root ~0 = -1.
			if (mesh_root[ob.mesh] == INT32_MIN) {
				std::vector<Ref> refs;
				// The references carry the first object that uses the mesh, so the shared
				// subtree's primitives name that object and take its visibility, whichever
				// instance is entered.
				add_mesh_refs(refs, (int)o, false);
				mesh_root[ob.mesh] = build(refs, four_wide);
			}
			object_node_[o] = (uint)mesh_root[ob.mesh];
		}

		/* Top level: primitives of placed objects and instance leaves. */
		std::vector<Ref> top;
		for (size_t o = 0; o < objects.size(); o++) {
			const TestObject& ob = objects[o];
			if (!ob.instanced) {
				add_mesh_refs(top, (int)o, true);
				continue;
			}
			Ref r;
			r.kind = KIND_INSTANCE;
			r.object = (int)o;
			// The index of -1 goes with the leaf slot that stands for the instance; the brute
			// force skips such slots.
			r.index = -1;
			r.type = 0;
			r.box = instance_bounds((int)o);
			top.push_back(r);
		}
		// The build reads the first reference without a check, so a scene needs at least one
		// primitive or instance. The same holds for each instanced mesh above.
		root_ = build(top, four_wide);

		// Comes after all building, because growing the vectors can move their storage and the
		// addresses are taken here. The scene must outlive the use of the returned globals.
		bind();
		KernelConstants& d = kg_->data;
		d.bvh.root = root_;
		d.bvh.use_qbvh = four_wide;
		d.bvh.have_motion = have_motion;
		d.bvh.have_curves = have_curves;
		d.bvh.have_instancing = have_instancing;
		d.bvh.attributes_map_stride = ATTR_STRIDE;
		d.curve.curveflags = curveflags;
		d.curve.subdivisions = subdivisions;
		return kg_.get();
	}

	KernelGlobals* globals() { return kg_.get(); }

	// Leaves, nodes and primitive addresses of the last pack.
	std::vector<float4> bvh_nodes, bvh_leaf_nodes;
	// Parallel arrays with one entry per primitive address. An address is a triangle, a single
	// curve segment or an instance slot, so one curve can own several addresses.
	std::vector<uint> prim_type, prim_index, prim_object, prim_visibility;
	int root() const { return root_; }

	// Every primitive of every object, as the queries would see it; the
	// nearest hit with world t. use_motion: moving instances interpolate.
	bool brute_closest(const Ray& ray, uint visibility, bool use_motion, bool with_curves, bool with_motion_prims,
	                   Intersection* best) const
	{
		// The ray's length is the first limit. On a miss only t, prim and object have been
		// written; the other fields keep what the caller had.
		best->t = ray.t;
		best->prim = -1;
		best->object = -1;
		for_each_candidate(ray, use_motion, with_curves, with_motion_prims,
		                   [&](int addr, int object, float3 P, float3 D, float scale) {
			                   Intersection rec;
			                   // The best distance so far, carried into the candidate's space.
			                   // With scale 2 and a best of 5 the test may reach 10 there, and a
			                   // hit at 6 comes back as 3 in the world. FLT_MAX passes through
			                   // unscaled so that it can't overflow to infinity.
			                   rec.t = (best->t == FLT_MAX) ? FLT_MAX : best->t * scale;
			                   rec.prim = -1;
			                   if (!test_prim(addr, object, P, D, ray.time, visibility, &rec)) return;
			                   const float t = (rec.t == FLT_MAX) ? rec.t : rec.t / scale;
			                   // Equal distances are accepted, so among ties the candidate tested
			                   // last is the one reported.
			                   if (t <= best->t) {
				                   *best = rec;
				                   best->t = t;
			                   }
		                   });
		return best->prim != -1;
	}

	// Number of primitives the ray crosses within its length.
	int brute_count(const Ray& ray, uint visibility, bool use_motion, bool with_curves, bool with_motion_prims) const
	{
		int n = 0;
		for_each_candidate(ray, use_motion, with_curves, with_motion_prims,
		                   [&](int addr, int object, float3 P, float3 D, float scale) {
			                   Intersection rec;
			                   // The limit is set afresh from the ray for each candidate, so hits
			                   // don't shorten the ray for those that follow. Two crossed segments
			                   // of one curve count as two.
			                   rec.t = (ray.t == FLT_MAX) ? FLT_MAX : ray.t * scale;
			                   if (test_prim(addr, object, P, D, ray.time, visibility, &rec)) n++;
		                   });
		return n;
	}

private:
	// Rows of the attribute map per object. pack_objects() must push exactly this many, or the
	// blocks of later objects shift away from object * stride.
	enum { ATTR_STRIDE = 4 };
	enum RefKind { KIND_TRIANGLE, KIND_MOTION_TRIANGLE, KIND_CURVE, KIND_INSTANCE };

	// A build item: one primitive or one instance with its bounds. The build reorders these
	// freely, and addresses are given out only when a leaf is made.
	struct Ref {
		RefKind kind;
		int object;
		int index; /* global triangle or curve number */
		uint type;
		BoundBox box = BoundBox(BoundBox::empty);
	};

	struct Placed {
		int first, end; /* addresses of the leaf */
	};

	std::unique_ptr<KernelGlobals> kg_;
	int root_ = 0;
	std::vector<int> vert_offset_, key_offset_, tri_offset_, curve_offset_, motion_offset_vert_, motion_offset_key_;
	std::vector<float4> tri_storage_, tri_verts_, tri_vindex_, curves_, curve_keys_, attributes_float3_, objects_;
	std::vector<uint> tri_shader_, object_flag_, object_node_, shader_flag_;
	std::vector<uint4> attributes_map_;

	void clear()
	{
		// Everything the packer appends to must be emptied, or a second pack would add to the
		// first. The node roots and the shader flags are reset where they are filled.
		bvh_nodes.clear();
		bvh_leaf_nodes.clear();
		prim_type.clear();
		prim_index.clear();
		prim_object.clear();
		prim_visibility.clear();
		tri_storage_.clear();
		tri_verts_.clear();
		tri_vindex_.clear();
		curves_.clear();
		curve_keys_.clear();
		attributes_float3_.clear();
		objects_.clear();
		tri_shader_.clear();
		object_flag_.clear();
		attributes_map_.clear();
		vert_offset_.clear();
		key_offset_.clear();
		tri_offset_.clear();
		curve_offset_.clear();
		motion_offset_vert_.clear();
		motion_offset_key_.clear();
	}

	static float4 f4(const float3& a, float w) { return make_float4(a.x, a.y, a.z, w); }
	static float4 i4(int x, int y, int z, int w)
	{
		// Stores the integers' bit patterns, not their values as floats, so readers must convert
		// back with __float_as_int.
		return make_float4(__int_as_float(x), __int_as_float(y), __int_as_float(z), __int_as_float(w));
	}

	void pack_meshes()
	{
		for (const TestMesh& m : meshes) {
			const int vo = (int)tri_verts_.size();
			const int ko = (int)curve_keys_.size();
			// These offsets turn mesh-local indices into global ones. If earlier meshes hold 3
			// vertices, local vertex 1 of this mesh becomes global vertex 4.
			vert_offset_.push_back(vo);
			key_offset_.push_back(ko);
			tri_offset_.push_back((int)tri_vindex_.size());
			curve_offset_.push_back((int)curves_.size());
			for (const float3& v : m.verts) tri_verts_.push_back(f4(v, 0.0f));
			for (const TestTriangle& t : m.tris) {
				tri_vindex_.push_back(i4(t.v[0] + vo, t.v[1] + vo, t.v[2] + vo, 0));
				tri_shader_.push_back(m.shader);
			}
			for (const float4& k : m.keys) curve_keys_.push_back(k);
			for (const TestCurve& c : m.curves)
				curves_.push_back(i4(c.first + ko, c.count, (int)m.shader, 0));
			/* Motion values, offsets stored with the mesh's own offset
			 * subtracted so that global indices address them. */
			int mv = -1, mk = -1;
			if (!m.motion_verts.empty()) {
				mv = (int)attributes_float3_.size() - vo;
				for (const auto& step : m.motion_verts)
					for (const float3& v : step) attributes_float3_.push_back(f4(v, 0.0f));
			}
			if (!m.motion_keys.empty()) {
				mk = (int)attributes_float3_.size() - ko;
				for (const auto& step : m.motion_keys)
					for (const float4& k : step) attributes_float3_.push_back(k);
			}
			motion_offset_vert_.push_back(mv);
			motion_offset_key_.push_back(mk);
		}
		shader_flag_.clear();
		for (size_t i = 0; i < shader_flags.size(); i++) {
			shader_flag_.push_back(shader_flags[i]);
			// Two words per shader: shader i has its flags at 2i and its group word at 2i + 1. The
			// zero keeps the pairs aligned when shader_groups is shorter.
			shader_flag_.push_back(i < shader_groups.size() ? shader_groups[i] : 0u);
		}
	}

	void pack_objects()
	{
		for (size_t o = 0; o < objects.size(); o++) {
			const TestObject& ob = objects[o];
			const TestMesh& m = meshes[ob.mesh];
			float4 rows[OBJECT_SIZE];
			// Rows that nothing below writes stay zero, among them the inverse rows 4 to 6 when
			// flat_inverse is set.
			memset(rows, 0, sizeof(rows));
			if (ob.moving) {
				memcpy(rows, &ob.motion, sizeof(ob.motion));
			}
			else {
				const Transform itfm = transform_inverse(ob.tfm);
				rows[0] = ob.tfm.x;
				rows[1] = ob.tfm.y;
				rows[2] = ob.tfm.z;
				if (!ob.flat_inverse) {
					rows[4] = itfm.x;
					rows[5] = itfm.y;
					rows[6] = itfm.z;
				}
			}
			// These counts are written after either kind of transform. They are the sizes of one
			// motion step, with the number of steps per side beside them.
			rows[9].w = __int_as_float((int)m.keys.size());
			rows[10].z = __int_as_float(m.steps_per_side);
			rows[10].w = __int_as_float((int)m.verts.size());
			for (const float4& r : rows) objects_.push_back(r);
			object_flag_.push_back(ob.flags | (ob.moving ? (uint)SD_OBJECT_MOTION : 0u));

			/* Attribute block: the "motion_P" pair, then the terminating
			 * pair. */
			const int mv = motion_offset_vert_[ob.mesh], mk = motion_offset_key_[ob.mesh];
			attributes_map_.push_back(make_uint4(mv >= 0 ? ATTR_STD_MOTION_VERTEX_POSITION : 0, 1, (uint)mv, 1));
			attributes_map_.push_back(make_uint4(mk >= 0 ? ATTR_STD_MOTION_VERTEX_POSITION : 0, 2, (uint)mk, 1));
			attributes_map_.push_back(make_uint4(0, 0, 0, 0));
			attributes_map_.push_back(make_uint4(0, 0, 0, 0));
		}
	}

	float3 mesh_vert(const TestMesh& m, int step, int v) const
	{
		// The centre step lives in verts, so later steps sit one place lower in motion_verts. With
		// one step per side, step 0 reads set 0, step 1 reads verts and step 2 reads set 1.
		if (step == m.steps_per_side) return m.verts[v];
		return m.motion_verts[step > m.steps_per_side ? step - 1 : step][v];
	}

	float4 mesh_key(const TestMesh& m, int step, int k) const
	{
		if (step == m.steps_per_side) return m.keys[k];
		return m.motion_keys[step > m.steps_per_side ? step - 1 : step][k];
	}

	void add_mesh_refs(std::vector<Ref>& refs, int object, bool /*top*/) const
	{
		const TestObject& ob = objects[object];
		const TestMesh& m = meshes[ob.mesh];
		// Zero without motion data; the centre vertices are added to the box in either case.
		const int steps = (m.motion_triangles && !m.motion_verts.empty()) ? 2 * m.steps_per_side + 1 : 0;
		for (size_t t = 0; t < m.tris.size(); t++) {
			Ref r;
			r.kind = m.motion_triangles ? KIND_MOTION_TRIANGLE : KIND_TRIANGLE;
			r.object = object;
			r.index = tri_offset_[ob.mesh] + (int)t;
			r.type = m.motion_triangles ? PRIM_MOTION_TRIANGLE : PRIM_TRIANGLE;
			for (int k = 0; k < 3; k++) {
				r.box.grow(m.verts[m.tris[t].v[k]]);
				for (int s = 0; s < steps; s++) r.box.grow(mesh_vert(m, s, m.tris[t].v[k]));
			}
			refs.push_back(pad(r));
		}
		const bool key_steps = m.motion_curves && !m.motion_keys.empty();
		const int ksteps = key_steps ? 2 * m.steps_per_side + 1 : 1;
		for (size_t c = 0; c < m.curves.size(); c++) {
			const TestCurve& cv = m.curves[c];
			for (int seg = 0; seg < cv.count - 1; seg++) {
				Ref r;
				r.kind = KIND_CURVE;
				r.object = object;
				r.index = curve_offset_[ob.mesh] + (int)c;
				r.type = prim_curve_type(m.motion_curves ? PRIM_MOTION_CURVE : PRIM_CURVE, seg);
				for (int s = 0; s < ksteps; s++) {
					const int step = key_steps ? s : m.steps_per_side;
					const int k0 = cv.first + seg;
					// Four control keys around the segment, clamped to the curve's own ends. For
					// first 10 and count 4, segment 0 uses keys 10, 10, 11, 12 and segment 2 uses
					// 11, 12, 13, 13, so a neighbouring curve's keys never enter.
					float4 k[4] = {mesh_key(m, step, std::max(k0 - 1, cv.first)), mesh_key(m, step, k0),
					               mesh_key(m, step, k0 + 1),
					               mesh_key(m, step, std::min(k0 + 2, cv.first + cv.count - 1))};
					grow_curve(r.box, k);
				}
				refs.push_back(pad(r));
			}
		}
	}

	// Bounds of the interpolated piece (which holds the straight one),
	// widened by the larger radius.
	static void grow_curve(BoundBox& box, const float4 k[4])
	{
		float lo[3], hi[3];
		for (int a = 0; a < 3; a++) {
			const float p0 = k[0][a], p1 = k[1][a], p2 = k[2][a], p3 = k[3][a];
			// Coefficients of a cubic that starts at p1 and ends at p2. For keys 0, 1, 2, 3 they
			// are 1.42, -1.26 and 0.84, which sum to 1 and carry the piece from 1 to 2. The outer
			// keys only bend it.
			const float c1 = 0.71f * (p2 - p0);
			const float c2 = 1.42f * p0 - 2.29f * p1 + 1.58f * p2 - 0.71f * p3;
			const float c3 = -1.29f * (p2 - p1) - 0.71f * p0 + 0.71f * p3;
			const CurveAxisBounds b = curve_axis_bounds(p1, c1, c2, c3);
			lo[a] = std::min(b.lower, std::min(p1, p2));
			hi[a] = std::max(b.upper, std::max(p1, p2));
		}
		const float r = std::max(k[1].w, k[2].w);
		box.grow(make_float3(lo[0] - r, lo[1] - r, lo[2] - r));
		box.grow(make_float3(hi[0] + r, hi[1] + r, hi[2] + r));
	}

	static Ref pad(Ref r)
	{
		// Gives flat primitives some thickness: a triangle lying in an axis plane would otherwise
		// have a box of zero extent on that axis.
		const float3 e = make_float3(1e-3f, 1e-3f, 1e-3f);
		r.box.min = r.box.min - e;
		r.box.max = r.box.max + e;
		return r;
	}

	BoundBox instance_bounds(int object) const
	{
		const TestObject& ob = objects[object];
		std::vector<Ref> refs;
		// The boxes are in object space here, including all motion steps of the mesh; only their
		// union is carried to the world.
		add_mesh_refs(refs, object, false);
		BoundBox local(BoundBox::empty);
		for (const Ref& r : refs) local.grow(r.box);
		BoundBox world(BoundBox::empty);
		// A moving instance is sampled at 33 evenly spaced times, s / 32, from 0 to 1 inclusive.
		const int samples = ob.moving ? 33 : 1;
		for (int s = 0; s < samples; s++) {
			Transform tfm = ob.tfm;
			if (ob.moving) transform_motion_interpolate(&tfm, &ob.motion, samples > 1 ? s / float(samples - 1) : 0);
			for (int c = 0; c < 8; c++) {
				// The bits of c pick the corner: c = 5 takes the maximum of x and z and the
				// minimum of y. All eight are needed, as a rotation can make any of them the
				// extreme one.
				const float3 p = make_float3((c & 1) ? local.max.x : local.min.x, (c & 2) ? local.max.y : local.min.y,
				                             (c & 4) ? local.max.z : local.min.z);
				world.grow(transform_point(&tfm, p));
			}
		}
		/* Moving objects sweep between the samples: pad generously. */
		const float pad_by = ob.moving ? 0.5f : 1e-3f;
		world.min = world.min - make_float3(pad_by, pad_by, pad_by);
		world.max = world.max + make_float3(pad_by, pad_by, pad_by);
		return world;
	}

	/* Hierarchy build: median split on the largest axis, kinds kept apart. */

	struct Node {
		BoundBox box = BoundBox(BoundBox::empty);
		uint visibility = 0;
		// When set, child stays at -1 and the node gets no row of its own; parents refer to the
		// leaf directly.
		int leaf = -1; /* leaf index, or -1 for an inner node */
		int child[2] = {-1, -1};
	};

	uint ref_visibility(const Ref& r) const
	{
		uint v = objects[r.object].visibility;
		if (r.kind == KIND_CURVE) v |= PATH_RAY_CURVE;
		return v;
	}

	int make_leaf(std::vector<Ref>& refs, size_t begin, size_t end, uint* visibility)
	{
		const int leaf = (int)bvh_leaf_nodes.size();
		uint vis = 0;
		// An instance leaf holds exactly one reference, which the limit in build_node() ensures.
		// Its address is a placeholder with primitive index -1.
		if (refs[begin].kind == KIND_INSTANCE) {
			const int slot = (int)prim_type.size();
			prim_type.push_back(0);
			prim_index.push_back((uint)-1);
			prim_object.push_back((uint)refs[begin].object);
			prim_visibility.push_back(0);
			for (int k = 0; k < 3; k++) tri_storage_.push_back(make_float4(0, 0, 0, 0));
			vis = objects[refs[begin].object].visibility;
			// The slot is stored inverted, so slot 5 becomes -6. A primitive leaf has an address
			// of 0 or more in this place, and the sign tells the two apart.
			bvh_leaf_nodes.push_back(i4(~slot, 0, (int)vis, 0));
		}
		else {
			const int first = (int)prim_type.size();
			for (size_t i = begin; i < end; i++) {
				const Ref& r = refs[i];
				prim_type.push_back(r.type);
				prim_index.push_back((uint)r.index);
				prim_object.push_back((uint)r.object);
				prim_visibility.push_back(ref_visibility(r));
				vis |= ref_visibility(r);
				// Each address takes three rows of storage. Kinds that keep no vertices here still
				// push zeros, so that address * 3 finds the right rows for the triangles after
				// them.
				if (r.kind == KIND_TRIANGLE) {
					const float4 vi = tri_vindex_[r.index];
					for (int k = 0; k < 3; k++) tri_storage_.push_back(f4(float4_to_float3(tri_verts_[__float_as_int(vi[k])]), 1.0f));
				}
				else {
					for (int k = 0; k < 3; k++) tri_storage_.push_back(make_float4(0, 0, 0, 0));
				}
			}
			// First address and one past the last: two primitives from address 4 give 4 and 6. The
			// type is that of the first reference; the per-address array has each one's own.
			bvh_leaf_nodes.push_back(i4(first, (int)prim_type.size(), (int)vis, (int)refs[begin].type));
		}
		*visibility = vis;
		return leaf;
	}

	// Sorts the range along each axis by centroid and returns the split
	// position of the least surface-area cost (a median split for ties).
	static size_t sah_split(std::vector<Ref>& refs, size_t begin, size_t end)
	{
		const size_t n = end - begin;
		int best_axis = 0;
		// Used only if no split costs less than FLT_MAX.
		size_t best_mid = begin + n / 2;
		float best_cost = FLT_MAX;
		std::vector<float> right(n + 1);
		for (int axis = 0; axis < 3; axis++) {
			std::stable_sort(refs.begin() + begin, refs.begin() + end, [&](const Ref& a, const Ref& b) {
				return a.box.center2()[axis] < b.box.center2()[axis];
			});
			BoundBox acc(BoundBox::empty);
			// Sweeps from the back, so right[i] is the area around items i to n - 1 times their
			// number. The forward sweep then adds the left side's share without rescanning the
			// range.
			for (size_t i = n; i-- > 0;) {
				acc.grow(refs[begin + i].box);
				right[i] = acc.half_area() * (float)(n - i);
			}
			acc = BoundBox(BoundBox::empty);
			// Starts at 1 and stops before n, so that both halves hold at least one item and the
			// recursion ends.
			for (size_t i = 1; i < n; i++) {
				acc.grow(refs[begin + i - 1].box);
				const float cost = acc.half_area() * (float)i + right[i];
				if (cost < best_cost) {
					best_cost = cost;
					best_axis = axis;
					best_mid = begin + i;
				}
			}
		}
		// The loop leaves the range in z order, so it is sorted again on the winning axis before
		// best_mid can be used.
		std::stable_sort(refs.begin() + begin, refs.begin() + end, [&](const Ref& a, const Ref& b) {
			return a.box.center2()[best_axis] < b.box.center2()[best_axis];
		});
		return best_mid;
	}

	int build_node(std::vector<Node>& nodes, std::vector<Ref>& refs, size_t begin, size_t end)
	{
		// Expects a non-empty range. Children are appended before their parent, so the returned
		// index is always the last one.
		Node node;
		for (size_t i = begin; i < end; i++) node.box.grow(refs[i].box);
		const bool one_kind = std::all_of(refs.begin() + begin, refs.begin() + end,
		                                  [&](const Ref& r) { return r.kind == refs[begin].kind; });
		const size_t limit = (refs[begin].kind == KIND_INSTANCE) ? 1 : (size_t)leaf_size;
		if (one_kind && end - begin <= limit) {
			node.leaf = make_leaf(refs, begin, end, &node.visibility);
			nodes.push_back(node);
			return (int)nodes.size() - 1;
		}
		size_t mid;
		if (!one_kind) {
			// Sorting by kind brings the first kind to the front and the cut falls where it ends.
			// Two triangles, a curve and three instances split into 2 and 4, and the 4 are split
			// again by kind. The scan needs no end check, as a second kind is known to exist.
			std::stable_sort(refs.begin() + begin, refs.begin() + end,
			                 [](const Ref& a, const Ref& b) { return a.kind < b.kind; });
			mid = begin;
			while (refs[mid].kind == refs[begin].kind) mid++;
		}
		else {
			mid = sah_split(refs, begin, end);
		}
		const int c0 = build_node(nodes, refs, begin, mid);
		const int c1 = build_node(nodes, refs, mid, end);
		node.child[0] = c0;
		node.child[1] = c1;
		node.visibility = nodes[c0].visibility | nodes[c1].visibility;
		nodes.push_back(node);
		return (int)nodes.size() - 1;
	}

	// Packs a built tree; returns the reference of its root.
	int pack_tree(const std::vector<Node>& nodes, int n, bool four_wide)
	{
		// Leaves are referred to by their inverted index, leaf 0 as -1 and leaf 2 as -3, so a
		// reference of 0 or more is an inner node.
		if (nodes[n].leaf >= 0) return ~nodes[n].leaf;
		if (!four_wide) {
			const int index = (int)(bvh_nodes.size() / BVH_NODE_SIZE);
			// The node's rows are reserved before its children are packed, which fixes its index
			// and places it ahead of them.
			bvh_nodes.resize(bvh_nodes.size() + BVH_NODE_SIZE);
			const Node& a = nodes[nodes[n].child[0]];
			const Node& b = nodes[nodes[n].child[1]];
			const int ra = pack_tree(nodes, nodes[n].child[0], false);
			const int rb = pack_tree(nodes, nodes[n].child[1], false);
			// Taken only after both recursive calls: they grow bvh_nodes, which may move its
			// storage and leave an earlier pointer dangling.
			float4* row = &bvh_nodes[(size_t)index * BVH_NODE_SIZE];
			for (int ax = 0; ax < 3; ax++) row[ax] = make_float4(a.box.min[ax], b.box.min[ax], a.box.max[ax], b.box.max[ax]);
			row[3] = i4(ra, rb, (int)a.visibility, (int)b.visibility);
			return index;
		}
		/* Four-wide: the grandchildren of inner children move up. */
		std::vector<int> kids;
		// Gives two to four entries. A leaf beside an inner node makes three, and the inner node
		// whose children moved up gets no rows of its own.
		for (int c : nodes[n].child) {
			if (nodes[c].leaf >= 0) kids.push_back(c);
			else {
				kids.push_back(nodes[c].child[0]);
				kids.push_back(nodes[c].child[1]);
			}
		}
		const int index = (int)(bvh_nodes.size() / BVH_QNODE_SIZE);
		bvh_nodes.resize(bvh_nodes.size() + BVH_QNODE_SIZE);
		// Six rows of bounds, minimum and maximum for each axis in turn, then the row of child
		// references. They are gathered locally because packing the children grows bvh_nodes.
		float lanes[7][4];
		for (int i = 0; i < 4; i++) {
			if (i < (int)kids.size()) {
				const BoundBox& b = nodes[kids[i]].box;
				for (int ax = 0; ax < 3; ax++) {
					lanes[2 * ax][i] = b.min[ax];
					lanes[2 * ax + 1][i] = b.max[ax];
				}
				lanes[6][i] = __int_as_float(pack_tree(nodes, kids[i], true));
			}
			else {
				for (int ax = 0; ax < 3; ax++) {
					// An unused lane gets bounds turned inside out. Its reference of 0 is also the
					// index of the first node, so the bounds are what sets the lane apart.
					lanes[2 * ax][i] = FLT_MAX;
					lanes[2 * ax + 1][i] = -FLT_MAX;
				}
				lanes[6][i] = __int_as_float(0);
			}
		}
		float4* row = &bvh_nodes[(size_t)index * BVH_QNODE_SIZE];
		for (int r = 0; r < 7; r++) row[r] = make_float4(lanes[r][0], lanes[r][1], lanes[r][2], lanes[r][3]);
		return index;
	}

	int build(std::vector<Ref>& refs, bool four_wide)
	{
		std::vector<Node> nodes;
		const int root = build_node(nodes, refs, 0, refs.size());
		return pack_tree(nodes, root, four_wide);
	}

	template<typename T>
	void bind_one(const char* name, const std::vector<T>& v)
	{
		kernel_tex_copy(kg_.get(), name, (uint64_t)(uintptr_t)(v.empty() ? nullptr : v.data()), v.size(), 0, 0);
	}

	void bind()
	{
		bind_one("__bvh_nodes", bvh_nodes);
		bind_one("__bvh_leaf_nodes", bvh_leaf_nodes);
		bind_one("__tri_storage", tri_storage_);
		bind_one("__prim_type", prim_type);
		bind_one("__prim_visibility", prim_visibility);
		bind_one("__prim_index", prim_index);
		bind_one("__prim_object", prim_object);
		bind_one("__object_node", object_node_);
		bind_one("__objects", objects_);
		bind_one("__tri_shader", tri_shader_);
		bind_one("__tri_vindex", tri_vindex_);
		bind_one("__tri_verts", tri_verts_);
		bind_one("__curves", curves_);
		bind_one("__curve_keys", curve_keys_);
		bind_one("__attributes_map", attributes_map_);
		bind_one("__attributes_float3", attributes_float3_);
		bind_one("__shader_flag", shader_flag_);
		bind_one("__object_flag", object_flag_);
	}

	/* Brute force */

	bool test_prim(int addr, int object, float3 P, float3 D, float time, uint visibility, Intersection* rec) const
	{
		const KernelGlobals* kg = kg_.get();
		const uint kind = prim_type[addr] & PRIM_KIND_MASK;
		if (kind == PRIM_TRIANGLE) return intersect_triangle(kg, triangle_ray_setup(D), rec, P, visibility, object, addr);
		if (kind == PRIM_MOTION_TRIANGLE)
			return intersect_motion_triangle(kg, triangle_ray_setup(D), rec, P, time, visibility, object, addr);
		// The interpolation flag applies to the whole scene, so all its curves, still or moving,
		// go through the same test.
		if (curveflags & CURVE_INTERPOLATE)
			return intersect_curve_interpolated(kg, rec, P, D, visibility, object, addr, time, nullptr, 0, 0);
		return intersect_curve_segment(kg, rec, P, D, visibility, object, addr, time, nullptr, 0, 0);
	}

	// Calls fn(address, object, P, D, scale) for every primitive address
	// of the top level and of every entered instance, with the ray in that
	// space (D guarded) and the factor from world to object distances.
	template<typename Fn>
	void for_each_candidate(const Ray& ray, bool use_motion, bool with_curves, bool with_motion_prims, Fn fn) const
	{
		const KernelGlobals* kg = kg_.get();
		auto wanted = [&](int addr) {
			const uint kind = prim_type[addr] & PRIM_KIND_MASK;
			if (kind == PRIM_TRIANGLE) return true;
			if (kind == PRIM_MOTION_TRIANGLE) return with_motion_prims;
			if (kind & PRIM_ALL_CURVE) return with_curves;
			return false;
		};
		/* Each address once per leaf that holds it (the packer makes one). */
		for (size_t addr = 0; addr < prim_type.size(); addr++) {
			if ((int)prim_index[addr] == -1) continue;
			const int owner = (int)prim_object[addr];
			// Instanced meshes are left to the second loop. Placed primitives are tested with the
			// world ray, a scale of 1 and an object of -1.
			if (objects[owner].instanced) continue;
			if (wanted((int)addr)) fn((int)addr, -1, ray.P, ray_direction_guard(ray.D), 1.0f);
		}
		for (size_t o = 0; o < objects.size(); o++) {
			if (!objects[o].instanced) continue;
			const Transform M =
			    use_motion ? object_inverse_transform(kg, (int)o, ray.time) : object_fetch_inverse_transform(kg, (int)o);
			const float3 D = transform_direction(&M, ray.D);
			// The length of the direction in object space is the factor between distances: an
			// object scaled up by 2 halves the direction, so a world distance of 10 is 5 there.
			// The direction is normalized below to match.
			const float scale = len(D);
			const float3 P = transform_point(&M, ray.P);
			/* The addresses of the object's subtree. */
			for (size_t addr = 0; addr < prim_type.size(); addr++) {
				if ((int)prim_index[addr] == -1) continue;
				const int owner = (int)prim_object[addr];
				// Compares meshes and not object numbers, because a shared subtree names only the
				// first instance. If objects 1 and 2 instance one mesh, its addresses name object
				// 1, yet both visit them and pass their own number on.
				if (!objects[owner].instanced || objects[owner].mesh != objects[o].mesh) continue;
				if (wanted((int)addr)) fn((int)addr, (int)o, P, ray_direction_guard(D / scale), scale);
			}
		}
	}
};

}  // namespace testing_kernel
}  // namespace zav
