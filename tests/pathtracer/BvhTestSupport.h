/*
 * Seeded random triangles and curves fill meshes, the builder turns their objects into a packed
 * hierarchy, and the nearest hit of a ray can then be found twice: through the packed arrays and
 * by a loop over the mesh. Both searches share one ray-triangle test, so a differing distance
 * points at the hierarchy, not at the intersection arithmetic. The walk learns the node width from
 * its caller, and it must match the width the hierarchy was built with.
 */
#pragma once

// Geometry makers and a plain walk of the packed hierarchy arrays for the
// hierarchy tests.

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "bvh/bvh.h"
#include "bvh/bvh_node.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "util/util_progress.h"
#include "util/util_task.h"

namespace zav {
namespace bvhtest {

/* Owns meshes and objects of one test. */
struct World {
	// Held by pointer, so the raw pointers handed out stay valid when the vector grows; they die
	// with the World.
	std::vector<std::unique_ptr<Mesh>> meshes;
	std::vector<std::unique_ptr<Object>> objects;

	Mesh* mesh()
	{
		meshes.emplace_back(new Mesh());
		return meshes.back().get();
	}

	Object* object(Mesh* m)
	{
		objects.emplace_back(new Object());
		objects.back()->mesh = m;
		return objects.back().get();
	}

	std::vector<Object*> list() const
	{
		std::vector<Object*> out;
		for (const auto& ob : objects) out.push_back(ob.get());
		return out;
	}
};

inline void add_tri(Mesh* m, float3 a, float3 b, float3 c)
{
	// Taken before the pushes: with 6 vertices present the new triangle is 6, 7, 8. Corners are
	// never shared between triangles.
	const int v = (int)m->verts.size();
	m->verts.push_back(a);
	m->verts.push_back(b);
	m->verts.push_back(c);
	m->add_triangle(v, v + 1, v + 2, 0, false, false);
}

inline void add_curve(Mesh* m, const std::vector<float3>& keys, float radius)
{
	const int first = (int)m->curve_keys.size();
	for (const float3& k : keys) m->add_curve_key(k, radius);
	m->add_curve(first, (int)keys.size(), 0);
}

/* Random small triangles in a box of the given size. */
inline void triangle_soup(Mesh* m, int count, unsigned seed, float extent = 10.0f)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> pos(0.0f, extent);
	std::uniform_real_distribution<float> off(-0.5f, 0.5f);
	for (int i = 0; i < count; i++) {
		const float3 c = make_float3(pos(rng), pos(rng), pos(rng));
		// Each corner lies within 0.5 of the centre per axis, so a triangle may stick out of the
		// box by that much.
		add_tri(m, c + make_float3(off(rng), off(rng), off(rng)), c + make_float3(off(rng), off(rng), off(rng)),
		        c + make_float3(off(rng), off(rng), off(rng)));
	}
}

/* A few long triangles crossing the others, so spatial splits pay off. */
inline void long_triangles(Mesh* m, int count, unsigned seed, float extent = 10.0f)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> pos(0.0f, extent);
	for (int i = 0; i < count; i++) {
		// The first corner sits on x = 0 and the second on x = extent, so each triangle spans the
		// whole box along x.
		add_tri(m, make_float3(0.0f, pos(rng), pos(rng)), make_float3(extent, pos(rng), pos(rng)),
		        make_float3(pos(rng), pos(rng), pos(rng)));
	}
}

inline void curve_soup(Mesh* m, int count, unsigned seed, float extent = 10.0f)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> pos(0.0f, extent);
	std::uniform_real_distribution<float> step(-0.3f, 0.3f);
	std::uniform_int_distribution<int> nkeys(2, 6);
	for (int i = 0; i < count; i++) {
		std::vector<float3> keys;
		float3 p = make_float3(pos(rng), pos(rng), pos(rng));
		const int n = nkeys(rng);
		for (int k = 0; k < n; k++) {
			keys.push_back(p);
			p = p + make_float3(step(rng), step(rng), step(rng));
		}
		add_curve(m, keys, 0.02f);
	}
}

inline BVHParams mesh_params(bool four_wide, bool spatial)
{
	BVHParams p;
	p.spatial_split_enabled = spatial;
	p.is_four_wide = four_wide;
	p.is_scene_level = false;
	return p;
}

inline std::unique_ptr<BVH> build(const BVHParams& params, const std::vector<Object*>& objects, Progress& progress)
{
	std::unique_ptr<BVH> bvh(BVH::create(params, objects));
	bvh->build(progress);
	return bvh;
}

inline float int_float(int i)
{
	// Reinterprets the bits rather than converting the value: 1065353216 (0x3f800000) becomes
	// 1.0f.
	return __int_as_float(i);
}

/* One child of a packed inner node. */
struct PackedChild {
	BoundBox box;
	// Zero or more is an inner node's index; a negative value is the complement of a leaf index,
	// so -1 is leaf 0 and -3 is leaf 2.
	int ref;
};

/* The children of inner node idx, empty lanes left out. */
inline std::vector<PackedChild> packed_children(const PackedBVH& pack, bool four_wide, int idx)
{
	std::vector<PackedChild> out;
	if (four_wide) {
		// Seven int4 per node, so node 3 starts at element 21. Rows 0 to 5 hold min and max of x,
		// y and z in turn, row 6 the references, with one lane per child.
		const int4* d = &pack.nodes[(size_t)idx * 7];
		for (int i = 0; i < 4; i++) {
			PackedChild c;
			c.box.min = make_float3(int_float(d[0][i]), int_float(d[2][i]), int_float(d[4][i]));
			c.box.max = make_float3(int_float(d[1][i]), int_float(d[3][i]), int_float(d[5][i]));
			c.ref = d[6][i];
			// Both conditions are needed: an inverted box with a nonzero reference is still
			// returned.
			if (c.box.min.x > c.box.max.x && c.ref == 0) continue;
			out.push_back(c);
		}
	}
	else {
		// Four int4 per node. Each of the first three rows covers one axis as min, min, max, max
		// for the two children.
		const int4* d = &pack.nodes[(size_t)idx * 4];
		for (int i = 0; i < 2; i++) {
			PackedChild c;
			c.box.min = make_float3(int_float(d[0][i]), int_float(d[1][i]), int_float(d[2][i]));
			c.box.max = make_float3(int_float(d[0][i + 2]), int_float(d[1][i + 2]), int_float(d[2][i + 2]));
			c.ref = d[3][i];
			out.push_back(c);
		}
	}
	return out;
}

struct Ray {
	float3 P, D;
};

/* The slab test as a traversal does it: near and far planes chosen by the
 * direction's sign, so an inverted (empty) box is never entered. */
inline bool ray_box(const Ray& r, const BoundBox& b, float tmax)
{
	float t0 = 0.0f, t1 = tmax;
	for (int a = 0; a < 3; a++) {
		const float inv = 1.0f / r.D[a];
		// Sorting the two distances instead would accept inverted boxes: min 2 and max 1, seen
		// from 0 along +x, give the range 2 to 1 here, but 1 to 2 when sorted.
		const float near_ = ((inv >= 0.0f ? b.min[a] : b.max[a]) - r.P[a]) * inv;
		const float far_ = ((inv >= 0.0f ? b.max[a] : b.min[a]) - r.P[a]) * inv;
		// The argument order matters. A zero direction component with the origin on a plane gives
		// 0 times infinity, a NaN, and std::max and std::min then return their first argument,
		// leaving the range unchanged.
		t0 = std::max(t0, near_);
		t1 = std::min(t1, far_);
	}
	/* a little slack: visiting one box too many is harmless */
	return t0 <= t1 + 1e-4f * (1.0f + std::fabs(t1));
}

inline bool ray_triangle(const Ray& r, const float3& v0, const float3& v1, const float3& v2, float& t)
{
	const float3 e1 = v1 - v0, e2 = v2 - v0;
	const float3 p = cross(r.D, e2);
	const float det = dot(e1, p);
	// Rejects rays nearly parallel to the triangle and degenerate triangles; the absolute value
	// lets both faces be hit.
	if (std::fabs(det) < 1e-12f) return false;
	const float inv = 1.0f / det;
	const float3 s = r.P - v0;
	const float u = dot(s, p) * inv;
	if (u < 0.0f || u > 1.0f) return false;
	const float3 q = cross(s, e1);
	const float v = dot(r.D, q) * inv;
	if (v < 0.0f || u + v > 1.0f) return false;
	// Written even for a hit behind the origin, so t means something only when the function
	// returns true.
	t = dot(e2, q) * inv;
	return t > 0.0f;
}

/* Nearest triangle hit through the packed arrays: (t, triangle index). */
inline std::pair<float, int> packed_nearest(const PackedBVH& pack, bool four_wide, const Ray& r)
{
	float best = INFINITY;
	int best_prim = -1;
	std::vector<int> stack;
	// A root index of -1 means that the root is itself a leaf, so the walk starts at leaf 0
	// instead of inner node 0.
	stack.push_back(pack.root_index == -1 ? ~0 : 0);
	while (!stack.empty()) {
		const int ref = stack.back();
		stack.pop_back();
		if (ref < 0) {
			const int4 leaf = pack.leaf_nodes[~ref];
			for (int s = leaf.x; s < leaf.y; s++) {
				if (!(pack.prim_type[s] & PRIM_TRIANGLE)) continue;
				// Indexed by slot, not by triangle number: slot 5 reads elements 15 to 17.
				const float4* v = &pack.tri_storage[(size_t)s * 3];
				float t;
				if (ray_triangle(r, float4_to_float3(v[0]), float4_to_float3(v[1]), float4_to_float3(v[2]), t) &&
				    t < best) {
					best = t;
					// Translates the slot back to the primitive's own number, which is what the
					// brute-force search reports.
					best_prim = pack.prim_index[s];
				}
			}
			continue;
		}
		for (const PackedChild& c : packed_children(pack, four_wide, ref)) {
			// Boxes are tested against the best distance at push time; a later, closer hit only
			// makes some stacked visits needless.
			if (ray_box(r, c.box, best)) stack.push_back(c.ref);
		}
	}
	return std::make_pair(best, best_prim);
}

/* The same by a loop over every triangle of the mesh. */
inline std::pair<float, int> brute_nearest(const Mesh& m, const Ray& r)
{
	float best = INFINITY;
	int best_prim = -1;
	for (size_t i = 0; i < m.triangles.size(); i++) {
		const Mesh::Triangle& tri = m.triangles[i];
		const float3 a = m.verts[tri.v[0]], b = m.verts[tri.v[1]], c = m.verts[tri.v[2]];
		// Skipped triangles still advance i, so the reported index stays the mesh's own.
		if (!(isfinite3_safe(a) && isfinite3_safe(b) && isfinite3_safe(c))) continue;
		float t;
		// On equal distances the lowest index wins here, while the packed walk keeps the first one
		// visited, so the indices may differ on ties. A miss gives INFINITY and -1 in both.
		if (ray_triangle(r, a, b, c, t) && t < best) {
			best = t;
			best_prim = (int)i;
		}
	}
	return std::make_pair(best, best_prim);
}

}  // namespace bvhtest
}  // namespace zav
