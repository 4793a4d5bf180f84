// The one walk over the scene hierarchy behind every query of the kernel.
// It is a template over the feature set (instances, curves, object
// motion), the node width (four-wide or two-wide nodes) and the hit rule
// (closest hit, all shadow crossings, volume boundaries); the queries pick
// one body per call from the flags of the constant block.

#include <emmintrin.h>
#ifdef __SSE4_1__
#include <smmintrin.h>
#endif
#if defined(__FMA__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

#include <cfloat>
#include <cmath>
#include <type_traits>

#include "kernel/kernel_curve.h"
#include "kernel/kernel_instance.h"
#include "kernel/kernel_intersect.h"
#include "kernel/kernel_subsurface.h"
#include "kernel/kernel_triangle.h"

namespace zav {

namespace {

enum { FEATURE_INSTANCING = 1, FEATURE_CURVES = 2, FEATURE_MOTION = 4 };

enum WalkEnd { WALK_FINISHED, WALK_STOPPED, WALK_OVERFLOW };

// The ray in the space the walk is in, with everything derived from it.
// Its set-up is inlined into the walk: as a call it took the space's
// address, and the walk's code around it, the node steps included, came out
// slower.
struct WalkSpace {
	float3 P, dir, idir, Pidir;
	TriangleRaySetup tri;
	TriangleBatchSetup batch;
	int near[3], far[3]; /* four-wide rows of the near and far planes */
	__m128 idir4[3], Pidir4[3];
	__m128 back4[3]; /* all ones on an axis the ray runs backwards on */

	__attribute__((always_inline)) void set(const float3& origin, const float3& direction)
	{
		P = origin;
		dir = ray_direction_guard(direction);
		idir = make_float3(1.0f / dir.x, 1.0f / dir.y, 1.0f / dir.z);
		Pidir = make_float3(P.x * idir.x, P.y * idir.y, P.z * idir.z);
		tri = triangle_ray_setup(dir);
		batch = triangle_batch_setup(tri, P);
		for (int a = 0; a < 3; a++) {
			near[a] = 2 * a + (idir[a] >= 0.0f ? 0 : 1);
			far[a] = 2 * a + (idir[a] >= 0.0f ? 1 : 0);
			idir4[a] = _mm_set1_ps(idir[a]);
			Pidir4[a] = _mm_set1_ps(Pidir[a]);
			back4[a] = _mm_castsi128_ps(_mm_set1_epi32(idir[a] >= 0.0f ? 0 : -1));
		}
	}
};

// Distances along the ray to four planes at coord on one axis: a fused
// multiply-subtract where the processor has one, so that however many nodes a
// step tests at once, in whichever register width, every lane rounds alike.
inline __m128 plane_distance(__m128 coord, __m128 idir, __m128 Pidir)
{
#ifdef __FMA__
	return _mm_fmsub_ps(coord, idir, Pidir);
#else
	return _mm_sub_ps(_mm_mul_ps(coord, idir), Pidir);
#endif
}

// Lane-wise signed maximum and minimum: one instruction from SSE4.1 on,
// masks in plain SSE2; the same integers either way.
inline __m128i max_epi32(__m128i a, __m128i b)
{
#ifdef __SSE4_1__
	return _mm_max_epi32(a, b);
#else
	const __m128i gt = _mm_cmpgt_epi32(a, b);
	return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
#endif
}

inline __m128i min_epi32(__m128i a, __m128i b)
{
#ifdef __SSE4_1__
	return _mm_min_epi32(a, b);
#else
	const __m128i gt = _mm_cmpgt_epi32(a, b);
	return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
#endif
}

// One four-wide child on its way to the stack: its reference and its entry
// distance's bit pattern.
struct WideEntry {
	int node;
	int dist;
};

// The compare-exchange of the four-wide sort networks, a nearer the top:
// b goes up when its distance is strictly less, so equal distances stay.
// Written with masks, since whether two children swap is what a branch
// predictor cannot guess. A hit child's entry distance is a float from +0
// up, never NaN, whose bit pattern orders as a signed integer the way the
// float does: compared as integers it stays in the general registers.
inline void wide_cmpx(WideEntry& a, WideEntry& b)
{
	const int swap = -(int)(b.dist < a.dist);
	const int dn = (a.node ^ b.node) & swap;
	const int dd = (a.dist ^ b.dist) & swap;
	a.node ^= dn;
	b.node ^= dn;
	a.dist ^= dd;
	b.dist ^= dd;
}

// How many children a four-wide hit mask holds.
constexpr int kHitCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Highest the stack rises while a node's hit children are pushed and sorted
// (the sort pushes every child before it takes the nearest), by count.
constexpr int kWideStackRise[5] = {0, 0, 1, 3, 4};

// How many stacked inner nodes a four-wide step tests beside its own: with
// three, the four nodes' sixteen boxes fill one AVX-512 register. (Five and
// seven came out slower: the nodes further down the stack are more often
// passed over once a hit is found.)
constexpr int kWalkAhead = 3;

/* Hit rules */

// Nearest hit; every accepted hit narrows the search. An opaque shadow ray
// stops at its first hit.
struct ClosestHitRule {
	static constexpr bool node_visibility = true;
	static constexpr bool distance_culling = true;
	Intersection isect; /* the caller's record is written once, at the end */
	uint visibility;
	uint* lcg_state;
	float difl, extmax;

	float limit() const { return isect.t; }
	Intersection* record() { return &isect; }
	bool skip_prim(const KernelGlobals*, int, int) const { return false; }
	bool may_enter(const KernelGlobals*, int) const { return true; }
	bool hit(const KernelGlobals*) const { return visibility == PATH_RAY_SHADOW_OPAQUE; }
	void enter(float scale)
	{
		if (isect.t != FLT_MAX) isect.t *= scale;
	}
	void leave(float scale)
	{
		if (isect.t != FLT_MAX) isect.t /= scale;
	}
};

// Every crossing up to a limit, in an array whose record count is the
// working record; the far limit never shrinks.
struct RecordAllRule {
	/* No curve widening and no random steps. */
	uint* lcg_state = nullptr;
	float difl = 0.0f, extmax = 0.0f;

	Intersection* hits;
	uint max_hits;
	uint count;
	uint instance_count;
	float far;
	float ray_t;

	RecordAllRule(Intersection* hits_, uint max_hits_, float t)
	    : hits(hits_), max_hits(max_hits_), count(0), instance_count(0), far(t), ray_t(t)
	{
		hits[0].t = t;
	}

	float limit() const { return far; }
	Intersection* record() { return &hits[count]; }
	void keep()
	{
		count++;
		instance_count++;
	}
	void enter(float scale)
	{
		if (far != FLT_MAX) far *= scale;
		hits[count].t = far;
		instance_count = 0;
	}
	void leave(float scale)
	{
		to_world(scale);
		far = ray_t;
		hits[count].t = ray_t;
	}

	// The distances of the hits found in the instance just left, turned
	// into the world's.
	void to_world(float scale)
	{
		if (instance_count == 0) return;
		const float f = 1.0f / scale;
		for (uint i = count - instance_count; i < count; i++) hits[i].t *= f;
	}
};

struct ShadowRule : RecordAllRule {
	static constexpr bool node_visibility = true;
	static constexpr bool distance_culling = false;
	static constexpr uint visibility = PATH_RAY_SHADOW;

	using RecordAllRule::RecordAllRule;

	bool skip_prim(const KernelGlobals*, int, int) const { return false; }
	bool may_enter(const KernelGlobals*, int) const { return true; }

	// True (stop, blocked) when the crossing is beyond the limit or its
	// shader casts no transparent shadow.
	bool hit(const KernelGlobals* kg)
	{
		const Intersection& r = hits[count];
		const uint p = kg->prim_index[r.prim];
		const uint shader = (kg->prim_type[r.prim] & PRIM_ALL_TRIANGLE) ? kg->tri_shader[p]
		                                                                 : __float_as_uint(kg->curves[p].z);
		if (count == max_hits) return true;
		if (!(kg->shader_flag[(size_t)(shader & SHADER_FLAG_INDEX_MASK) * 2] & SD_HAS_TRANSPARENT_SHADOW)) return true;
		keep();
		hits[count].t = far;
		return false;
	}
};

struct VolumeRule : RecordAllRule {
	static constexpr bool node_visibility = false;
	static constexpr bool distance_culling = false;
	static constexpr uint visibility = PATH_RAY_ALL_VISIBILITY;

	using RecordAllRule::RecordAllRule;

	static bool has_volume(const KernelGlobals* kg, int object)
	{
		return (kg->object_flag[object] & SD_OBJECT_VOLUME_MESH) != 0;
	}
	bool skip_prim(const KernelGlobals* kg, int prim, int object) const
	{
		return !has_volume(kg, object == -1 ? (int)kg->prim_object[prim] : object);
	}
	bool may_enter(const KernelGlobals* kg, int object) const { return has_volume(kg, object); }

	// The array holds max_hits records and no working one past them: a
	// walk that filled it inside an instance converts its distances but
	// sets up no further record.
	void leave(float scale)
	{
		if (count < max_hits)
			RecordAllRule::leave(scale);
		else
			to_world(scale);
	}

	// True (stop) once the array is full.
	bool hit(const KernelGlobals*)
	{
		keep();
		if (count == max_hits) return true;
		hits[count].t = far;
		return false;
	}
};

/* The walk */

template<int F, bool WIDE, class R>
__attribute__((always_inline)) inline WalkEnd bvh_walk_body(const KernelGlobals* kg, const Ray* ray, R& rule)
{
	constexpr int STACK = WIDE ? BVH_QSTACK_SIZE : BVH_STACK_SIZE;
	const uint visibility = rule.visibility;
	const int curveflags = kernel_data(kg).curve.curveflags;
	const float difl = rule.difl;

	const float4* const nodes = kg->bvh_nodes.data;
	const float4* const tri_storage = kg->tri_storage.data;

	int stack_node[STACK];
	float stack_dist[WIDE ? STACK : 1];
	int sp = 0;
	stack_node[0] = BVH_ENTRY_SENTINEL;
	stack_dist[0] = -FLT_MAX;

	WalkSpace s;
	s.set(ray->P, ray->D);
	int object = -1;
	Transform object_tfm = transform_identity();

	int node = kernel_data(kg).bvh.root;
	float node_dist = -FLT_MAX;

	auto pop = [&]() {
		node = stack_node[sp];
		if (WIDE) node_dist = stack_dist[sp];
		sp--;
	};
	auto push = [&](int n, float d) {
		sp++;
		stack_node[sp] = n;
		if (WIDE) stack_dist[sp] = d;
	};
	// Distances found inside an instance go back to world units whenever
	// the walk ends there.
	auto end_walk = [&](WalkEnd end) {
		if (object != -1) rule.leave(len(transform_direction(&object_tfm, ray->D)));
		return end;
	};

	for (;;) {
		/* Inner nodes. */
		while (node >= 0 && node != BVH_ENTRY_SENTINEL) {
			const float t = rule.limit();
			if (WIDE) {
				/* The record-all rules never lower their limit, so a stacked
				 * entry cannot lie beyond it. */
				if (R::distance_culling && node_dist > t) {
					pop();
					continue;
				}
				const float4* n = &kg->bvh_nodes[(size_t)node * BVH_QNODE_SIZE];

				/* Four children at once; maxima, minima and the comparison
				 * on the floats' bit patterns as signed integers. The mask
				 * has bit i set when child i is hit. */
				auto box_test = [&](const float4* b, int* entry) __attribute__((always_inline)) {
					__m128i ientry = _mm_setzero_si128();
					__m128i iexit = _mm_set1_epi32(__float_as_int(t));
					for (int a = 0; a < 3; a++) {
						const __m128 nd = plane_distance(_mm_load_ps(&b[s.near[a]].x), s.idir4[a], s.Pidir4[a]);
						const __m128 fd = plane_distance(_mm_load_ps(&b[s.far[a]].x), s.idir4[a], s.Pidir4[a]);
						ientry = max_epi32(ientry, _mm_castps_si128(nd));
						iexit = min_epi32(iexit, _mm_castps_si128(fd));
					}
					_mm_store_si128(reinterpret_cast<__m128i*>(entry), ientry);
					if ((F & FEATURE_CURVES) && difl != 0.0f) {
						const __m128 lo = _mm_mul_ps(_mm_castsi128_ps(ientry), _mm_set1_ps(1.0f - difl));
						const __m128 hi = _mm_mul_ps(_mm_castsi128_ps(iexit), _mm_set1_ps(1.0f + difl));
						return _mm_movemask_ps(_mm_cmple_ps(lo, hi));
					}
					return ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(ientry, iexit))) & 15;
				};

				/* The children not taken next wait on the stack: fetch their
				 * records meanwhile, and for a leaf its first triangles too,
				 * which its record names; so a leaf taken from the stack
				 * finds both at hand. */
				auto stack_child = [&](const WideEntry& c) __attribute__((always_inline)) {
					push(c.node, __int_as_float(c.dist));
					if (c.node >= 0) {
						const char* p = reinterpret_cast<const char*>(nodes + (size_t)c.node * BVH_QNODE_SIZE);
						_mm_prefetch(p, _MM_HINT_T0);
						_mm_prefetch(p + 64, _MM_HINT_T0);
						_mm_prefetch(p + 96, _MM_HINT_T0);
					}
					else {
						/* an instance leaf's word is no address: its fetch is
						 * wasted, harmlessly */
						const int first = __float_as_int(kg->bvh_leaf_nodes[(size_t)~c.node].x);
						const char* p = reinterpret_cast<const char*>(
						    (uintptr_t)tri_storage + (uintptr_t)(intptr_t)first * (3 * sizeof(float4)));
						_mm_prefetch(p, _MM_HINT_T0);
						_mm_prefetch(p + 64, _MM_HINT_T0);
						_mm_prefetch(p + 128, _MM_HINT_T0);
						_mm_prefetch(p + 191, _MM_HINT_T0);
						/* and the visibility words a hit there reads */
						_mm_prefetch(reinterpret_cast<const char*>(kg->prim_visibility.data + first), _MM_HINT_T0);
					}
				};

				/* A node's hit children (mask non-zero) sorted by entry
				 * distance in the networks below: the nearest is
				 * taken next and the rest go on the stack, the second
				 * nearest on top; or, when the walk is not to take one, all
				 * go on the stack, the nearest on top. */
				auto order_children = [&](const float4* b, int mask, const int* entry, auto take_nearest)
				                          __attribute__((always_inline)) {
					constexpr bool take = decltype(take_nearest)::value;
					const float4& refs = b[6];
					WideEntry e[4];
					auto gather = [&](int k, int i) {
						e[k].node = __float_as_int(refs[i]);
						e[k].dist = entry[i];
					};
					if ((mask & (mask - 1)) == 0) {
						/* one child */
						gather(0, __builtin_ctz((uint)mask));
						if (take) {
							node = e[0].node;
							node_dist = __int_as_float(e[0].dist);
						}
						else stack_child(e[0]);
						return true;
					}
					/* The hit children in increasing slot order, only as many
					 * as were hit (gathered below, by count). */
					const int count = kHitCount[mask];
					int rest = mask;
					auto gather_next = [&](int k) {
						gather(k, __builtin_ctz((uint)rest));
						rest &= rest - 1;
					};
					if (take && sp + kWideStackRise[count] >= STACK) return false;
					if (count == 2) {
						gather_next(0);
						gather_next(1);
						/* the nearer first; equal distances take the lower slot */
						wide_cmpx(e[0], e[1]);
						stack_child(e[1]);
					}
					else if (count == 3) {
						gather_next(0);
						gather_next(1);
						gather_next(2);
						/* pushed c1, c0, c2: top down c2, c0, c1 */
						WideEntry s1 = e[2], s2 = e[0], s3 = e[1];
						wide_cmpx(s1, s2);
						wide_cmpx(s2, s3);
						wide_cmpx(s1, s2);
						stack_child(s3);
						stack_child(s2);
						e[0] = s1;
					}
					else {
						for (int k = 0; k < 4; k++) gather(k, k);
						/* pushed c1, c0, c3, c2: top down c2, c3, c0, c1 */
						WideEntry s1 = e[2], s2 = e[3], s3 = e[0], s4 = e[1];
						wide_cmpx(s1, s2);
						wide_cmpx(s3, s4);
						wide_cmpx(s1, s3);
						wide_cmpx(s2, s4);
						wide_cmpx(s2, s3);
						stack_child(s4);
						stack_child(s3);
						stack_child(s2);
						e[0] = s1;
					}
					if (take) {
						node = e[0].node;
						node_dist = __int_as_float(e[0].dist);
					}
					else stack_child(e[0]);
					return true;
				};
				using TakeNearest = std::integral_constant<bool, true>;
				using PushAll = std::integral_constant<bool, false>;

				/* The entries on top of the stack are the nodes the walk
				 * would test after this one's subtree, the top first. Those
				 * that are inner nodes, up to the first that is not, are
				 * tested now beside this one, and each one's hit children
				 * take its place on the stack in its order: the walk visits
				 * the same nodes and leaves in the same order (a child beyond
				 * a hit found meanwhile is dropped when it comes off the
				 * stack, as its parent would have been), and their steps
				 * leave the chain of dependent ones. */
				const float4* ahead[kWalkAhead];
				int count_ahead = 0;
				if (sp + 4 * (kWalkAhead + 1) < STACK) {
					/* the bottom entry is always a sentinel */
					while (count_ahead < kWalkAhead) {
						const int next = stack_node[sp - count_ahead];
						if (next < 0 || next == BVH_ENTRY_SENTINEL ||
						    (R::distance_culling && stack_dist[sp - count_ahead] > t))
							break;
						ahead[count_ahead++] = &kg->bvh_nodes[(size_t)next * BVH_QNODE_SIZE];
					}
				}
				/* entry distances' bit patterns, four a node: this one's
				 * first, then those ahead in stack order */
				alignas(64) int entry[4 * (kWalkAhead + 1)];
				if (count_ahead != 0) {
					sp -= count_ahead;
					int mask_all;
#ifdef __AVX512F__
					if (kWalkAhead == 3 && !((F & FEATURE_CURVES) && difl != 0.0f)) {
						/* the four nodes' boxes in the sixteen lanes of one
						 * register, missing nodes repeating this one's */
						const float4* q1 = ahead[0];
						const float4* q2 = count_ahead > 1 ? ahead[1] : n;
						const float4* q3 = count_ahead > 2 ? ahead[2] : n;
						auto rows = [&](int r) __attribute__((always_inline)) {
							const __m256 lo = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(&n[r].x)),
							                                       _mm_load_ps(&q1[r].x), 1);
							const __m256 hi = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(&q2[r].x)),
							                                       _mm_load_ps(&q3[r].x), 1);
							return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
						};
						__m512i ientry = _mm512_setzero_si512();
						__m512i iexit = _mm512_set1_epi32(__float_as_int(t));
						for (int a = 0; a < 3; a++) {
							const __m512 idir = _mm512_set1_ps(s.idir[a]);
							const __m512 pidir = _mm512_set1_ps(s.Pidir[a]);
							const __m512 nd = _mm512_fmsub_ps(rows(s.near[a]), idir, pidir);
							const __m512 fd = _mm512_fmsub_ps(rows(s.far[a]), idir, pidir);
							/* the merging forms with every lane taken: the plain
							 * ones leave GCC 12 warning of an undefined source */
							ientry = _mm512_mask_max_epi32(ientry, (__mmask16)0xffff, ientry, _mm512_castps_si512(nd));
							iexit = _mm512_mask_min_epi32(iexit, (__mmask16)0xffff, iexit, _mm512_castps_si512(fd));
						}
						_mm512_store_si512(entry, ientry);
						mask_all = (int)(uint)(__mmask16)~_mm512_cmpgt_epi32_mask(ientry, iexit) &
						           ((1 << (4 * (count_ahead + 1))) - 1);
					}
					else
#endif
					{
						mask_all = box_test(n, entry);
						for (int k = 0; k < count_ahead; k++)
							mask_all |= box_test(ahead[k], entry + 4 * (k + 1)) << (4 * (k + 1));
					}
					for (int k = count_ahead - 1; k >= 0; k--) {
						const int mask_next = (mask_all >> (4 * (k + 1))) & 15;
						if (mask_next != 0) order_children(ahead[k], mask_next, entry + 4 * (k + 1), PushAll());
					}
					const int mask_here = mask_all & 15;
					if (mask_here == 0) {
						pop();
						continue;
					}
					order_children(n, mask_here, entry, TakeNearest());
					continue;
				}

				const int mask = box_test(n, entry);
				if (mask == 0) {
					pop();
					continue;
				}
				if (!order_children(n, mask, entry, TakeNearest())) return end_walk(WALK_OVERFLOW);
			}
			else {
				const float4* n = &kg->bvh_nodes[(size_t)node * BVH_NODE_SIZE];
				const int4 meta = kernel_float4_as_int4(n[3]);
				float entry[2];
				bool taken[2];
				if (!((F & FEATURE_CURVES) && difl != 0.0f)) {
					/* Both children at once: lanes (child 0, child 1, child 0,
					 * child 1) of the near and far distances, with the very
					 * comparisons of the loop below. */
					__m128 en = _mm_setzero_ps();
					__m128 ex = _mm_set1_ps(t);
					for (int a = 0; a < 3; a++) {
						const __m128 d = _mm_sub_ps(_mm_mul_ps(_mm_load_ps(&n[a].x), s.idir4[a]), s.Pidir4[a]);
						/* (min 0, min 1, max 0, max 1), or swapped halves when
						 * the ray runs backwards on this axis */
						const __m128 sw = _mm_shuffle_ps(d, d, _MM_SHUFFLE(1, 0, 3, 2));
						const __m128 nd = _mm_or_ps(_mm_and_ps(s.back4[a], sw), _mm_andnot_ps(s.back4[a], d));
						const __m128 fd = _mm_or_ps(_mm_and_ps(s.back4[a], d), _mm_andnot_ps(s.back4[a], sw));
						en = _mm_max_ps(nd, en);
						ex = _mm_min_ps(fd, ex);
					}
					alignas(16) float enl[4];
					_mm_store_ps(enl, en);
					const int le = _mm_movemask_ps(_mm_cmple_ps(en, ex));
					for (int c = 0; c < 2; c++) {
						entry[c] = enl[c];
						taken[c] = (le & (1 << c)) && (!R::node_visibility || ((uint)meta[2 + c] & visibility));
					}
				}
				else for (int c = 0; c < 2; c++) {
					float en = 0.0f, ex = t;
					for (int a = 0; a < 3; a++) {
						const float lo = n[a][c], hi = n[a][2 + c];
						const bool positive = s.idir[a] >= 0.0f;
						const float nd = (positive ? lo : hi) * s.idir[a] - s.Pidir[a];
						const float fd = (positive ? hi : lo) * s.idir[a] - s.Pidir[a];
						en = (nd > en) ? nd : en;
						ex = (fd < ex) ? fd : ex;
					}
					const uint child_visibility = (uint)meta[2 + c];
					if ((F & FEATURE_CURVES) && difl != 0.0f && (child_visibility & PATH_RAY_CURVE)) {
						const float w = rule.extmax;
						en = fmaxf(en * (1.0f - difl), en - w);
						ex = fminf(ex * (1.0f + difl), ex + w);
					}
					entry[c] = en;
					taken[c] = en <= ex && (!R::node_visibility || (child_visibility & visibility));
				}

				if (taken[0] && taken[1]) {
					if (sp + 1 >= STACK) return end_walk(WALK_OVERFLOW);
					if (entry[1] < entry[0]) {
						push(meta[0], 0.0f);
						node = meta[1];
					}
					else {
						push(meta[1], 0.0f);
						node = meta[0];
					}
				}
				else if (taken[0]) {
					node = meta[0];
				}
				else if (taken[1]) {
					node = meta[1];
				}
				else {
					pop();
				}
			}
		}

		if (node < 0) {
			/* Leaf. */
			const int4 leaf = kernel_float4_as_int4(kg->bvh_leaf_nodes[(size_t)~node]);
			if (WIDE && ((R::distance_culling && node_dist > rule.limit()) ||
			             (R::node_visibility && !((uint)leaf.z & visibility)))) {
				pop();
				continue;
			}

			if (leaf.x < 0) {
				/* Instance leaf: carry the ray into the object's space. */
				if (!(F & FEATURE_INSTANCING)) {
					pop();
					continue;
				}
				const int obj = (int)kg->prim_object[~leaf.x];
				if (!rule.may_enter(kg, obj)) {
					pop();
					continue;
				}
				const Transform M = (F & FEATURE_MOTION) ? object_inverse_transform(kg, obj, ray->time)
				                                         : object_fetch_inverse_transform(kg, obj);
				const float3 D = transform_direction(&M, ray->D);
				const float scale = len(D);
				/* A transform that flattens the direction leaves nothing to
				 * walk in the object's space. */
				if (!(scale > 0.0f) || !std::isfinite(scale)) {
					pop();
					continue;
				}
				if (sp + 1 >= STACK) return end_walk(WALK_OVERFLOW);
				push(BVH_ENTRY_SENTINEL, -FLT_MAX);
				s.set(transform_point(&M, ray->P), D / scale);
				rule.enter(scale);
				if (WIDE && node_dist != -FLT_MAX) node_dist *= scale;
				object = obj;
				object_tfm = M;
				node = (int)kg->object_node[obj];
				continue;
			}

			pop();
			const uint kind = (uint)leaf.w & PRIM_KIND_MASK;
			const bool tested = kind == PRIM_TRIANGLE || (kind == PRIM_MOTION_TRIANGLE && (F & FEATURE_MOTION)) ||
			                    ((kind == PRIM_CURVE || kind == PRIM_MOTION_CURVE) && (F & FEATURE_CURVES));
			if (!tested) continue;

			if (kind == PRIM_TRIANGLE) {
				/* A lane that passes reads its visibility word: fetch the
				 * leaf's words while its triangles are tested. */
				_mm_prefetch(reinterpret_cast<const char*>(kg->prim_visibility.data + leaf.x), _MM_HINT_T0);
				/* four at a time; the lanes are accepted in order, as one by
				 * one */
				for (int first = leaf.x; first < leaf.y; first += 4) {
					TriangleBatch b;
					const int count = (leaf.y - first < 4) ? leaf.y - first : 4;
					triangle_batch(kg, s.batch, first, count, b);
					for (int mask = b.candidates; mask != 0; mask &= mask - 1) {
						const int k = __builtin_ctz((uint)mask);
						const int prim = first + k;
						if (rule.skip_prim(kg, prim, object)) continue;
						if (triangle_accept(kg, b.U[k], b.V[k], b.W[k], b.det[k], b.T[k], rule.record(), visibility,
						                    object, prim) &&
						    rule.hit(kg)) {
							return end_walk(WALK_STOPPED);
						}
					}
				}
				continue;
			}

			for (int prim = leaf.x; prim < leaf.y; prim++) {
				if (rule.skip_prim(kg, prim, object)) continue;
				Intersection* rec = rule.record();
				bool hit;
				if (kind == PRIM_TRIANGLE) {
					hit = intersect_triangle(kg, s.tri, rec, s.P, visibility, object, prim);
				}
				else if (kind == PRIM_MOTION_TRIANGLE) {
					hit = intersect_motion_triangle(kg, s.tri, rec, s.P, ray->time, visibility, object, prim);
				}
				else if (curveflags & CURVE_INTERPOLATE) {
					hit = intersect_curve_interpolated(kg, rec, s.P, s.dir, visibility, object, prim, ray->time,
					                                   rule.lcg_state, difl, rule.extmax);
				}
				else {
					hit = intersect_curve_segment(kg, rec, s.P, s.dir, visibility, object, prim, ray->time,
					                              rule.lcg_state, difl, rule.extmax);
				}
				if (hit && rule.hit(kg)) return end_walk(WALK_STOPPED);
			}
			continue;
		}

		/* The entry sentinel. Without instances the only one is the
		 * bottom entry: saying so keeps the ray's set-up out of the loop,
		 * so the compiler may hold it in registers across the steps. */
		if (!(F & FEATURE_INSTANCING) || sp < 0) break;
		rule.leave(len(transform_direction(&object_tfm, ray->D)));
		s.set(ray->P, ray->D);
		object = -1;
		pop();
	}
	return WALK_FINISHED;
}

// The walk runs on a copy of the rule whose address never leaves it, so the
// search limit and the record being filled stay in registers instead of
// being read back after every store the walk makes.
template<int F, bool WIDE, class R>
WalkEnd bvh_walk(const KernelGlobals* kg, const Ray* ray, R& rule_out)
{
	R rule = rule_out;
	const WalkEnd end = bvh_walk_body<F, WIDE>(kg, ray, rule);
	rule_out = rule;
	return end;
}

template<int F, class R>
WalkEnd bvh_walk_layout(const KernelGlobals* kg, const Ray* ray, R& rule)
{
	if (kernel_data(kg).bvh.use_qbvh) return bvh_walk<F, true>(kg, ray, rule);
	return bvh_walk<F, false>(kg, ray, rule);
}

// The variant for the scene's flags; the volume query has no curve bodies.
template<class R>
WalkEnd bvh_walk_scene(const KernelGlobals* kg, const Ray* ray, R& rule, bool with_curves)
{
	const BVHConstants& bvh = kernel_data(kg).bvh;
	if (bvh.have_motion) {
		if (with_curves && bvh.have_curves)
			return bvh_walk_layout<FEATURE_INSTANCING | FEATURE_CURVES | FEATURE_MOTION>(kg, ray, rule);
		return bvh_walk_layout<FEATURE_INSTANCING | FEATURE_MOTION>(kg, ray, rule);
	}
	if (with_curves && bvh.have_curves) return bvh_walk_layout<FEATURE_INSTANCING | FEATURE_CURVES>(kg, ray, rule);
	if (bvh.have_instancing) return bvh_walk_layout<FEATURE_INSTANCING>(kg, ray, rule);
	return bvh_walk_layout<0>(kg, ray, rule);
}

}  // namespace

bool trace_closest_hit(const KernelGlobals* kg, const Ray* ray, uint visibility, Intersection* isect,
                       uint* lcg_state, float difl, float extmax)
{
	ClosestHitRule rule;
	rule.isect.t = ray->t;
	rule.isect.u = 0.0f;
	rule.isect.v = 0.0f;
	rule.isect.prim = -1;
	rule.isect.object = -1;
	rule.isect.type = PRIM_NONE;
	rule.visibility = visibility;
	rule.lcg_state = lcg_state;
	rule.difl = difl;
	rule.extmax = extmax;
	const WalkEnd end = bvh_walk_scene(kg, ray, rule, true);
	isect->t = rule.isect.t;
	isect->u = rule.isect.u;
	isect->v = rule.isect.v;
	isect->prim = rule.isect.prim;
	isect->object = rule.isect.object;
	/* the type is set by a hit only */
	if (rule.isect.prim != -1) isect->type = rule.isect.type;
	return end == WALK_STOPPED || rule.isect.prim != -1;
}

bool scene_record_shadow_hits(const KernelGlobals* kg, const Ray* ray, Intersection* hits, uint max_hits,
                              uint* num_hits)
{
	ShadowRule rule(hits, max_hits, ray->t);
	const WalkEnd end = bvh_walk_scene(kg, ray, rule, true);
	*num_hits = rule.count;
	/* A walk that ran out of stack cannot vouch for the light. */
	return end != WALK_FINISHED;
}

uint scene_record_volume_hits(const KernelGlobals* kg, const Ray* ray, Intersection* hits, uint max_hits)
{
	if (max_hits == 0) return 0;
	VolumeRule rule(hits, max_hits, ray->t);
	bvh_walk_scene(kg, ray, rule, false);
	return rule.count;
}

/* The subsurface probe: every crossing of the probe segment with a triangle
 * whose shader shares the entry point's group word, kept in a few slots by
 * reservoir sampling. Distances stay in the space each triangle was tested
 * in; the exit set-up carries them back itself. */

namespace {

struct SubsurfaceRule {
	static constexpr bool node_visibility = false;
	static constexpr bool distance_culling = false;
	static constexpr uint visibility = PATH_RAY_ALL_VISIBILITY;
	uint* lcg_state = nullptr; /* no curve is tested */
	float difl = 0.0f, extmax = 0.0f;

	SubsurfaceIntersection* ss;
	uint group_word;
	uint* reservoir_state;
	int max_slots;
	float time;
	float far, ray_t;
	Intersection scratch;

	float limit() const { return far; }
	Intersection* record() { return &scratch; }
	bool skip_prim(const KernelGlobals* kg, int prim, int) const
	{
		const uint shader = kg->tri_shader[kg->prim_index[prim]];
		return kg->shader_flag[(size_t)(shader & SHADER_FLAG_INDEX_MASK) * 2 + 1] != group_word;
	}
	bool may_enter(const KernelGlobals*, int) const { return true; }
	void enter(float scale)
	{
		if (far != FLT_MAX) far *= scale;
		scratch.t = far;
	}
	void leave(float)
	{
		far = ray_t;
		scratch.t = far;
	}

	// Never stops the walk: every crossing on the segment counts.
	bool hit(const KernelGlobals* kg)
	{
		Intersection h = scratch;
		scratch.t = far;
		const int n = ss->hit_count++;
		int slot = n;
		if (n >= max_slots) {
			slot = (int)(lcg_step_uint(reservoir_state) % (uint)(n + 1));
			if (slot >= max_slots) return false;
		}
		if (h.object == -1) h.object = (int)kg->prim_object[h.prim];
		float3 v[3];
		if (h.type == PRIM_TRIANGLE) {
			const float4* tri = &kg->tri_storage[(size_t)h.prim * 3];
			for (int k = 0; k < 3; k++) v[k] = float4_to_float3(tri[k]);
		}
		else {
			motion_vertices_at_time(kg, h.object, (int)kg->prim_index[h.prim], time, v);
		}
		ss->hit_list[slot] = h;
		ss->hit_normal[slot] = normalize_any_size(cross(v[1] - v[0], v[2] - v[0]));
		return false;
	}
};

}  // namespace

int scene_intersect_subsurface(const KernelGlobals* kg, const Ray* ray, SubsurfaceIntersection* ss, uint group_word,
                               uint* lcg_state, int max_hits)
{
	SubsurfaceRule rule;
	rule.ss = ss;
	rule.group_word = group_word;
	rule.reservoir_state = lcg_state;
	rule.max_slots = max_hits;
	rule.time = ray->time;
	rule.far = rule.ray_t = ray->t;
	rule.scratch.t = ray->t;
	ss->hit_count = 0;
	/* A walk that ran out of stack has seen only part of the segment: its
	 * count and reservoir would be biased, so it finds nothing. */
	if (bvh_walk_scene(kg, ray, rule, false) == WALK_OVERFLOW) ss->hit_count = 0;
	return ss->hit_count < max_hits ? ss->hit_count : max_hits;
}

}  // namespace zav
