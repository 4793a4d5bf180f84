#include "bvh/bvh_split.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "bvh/bvh_build.h"
#include "bvh/bvh_sort.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "util/util_system.h"
#include "util/util_task.h"

namespace zav {

/* Defined here, where all its callers are, so that they inline it. */
inline void BVHBuild::triangle_corners(const BVHReference& ref, float3 out[3]) const
{
	if (const float3* c = corner_copy(ref)) {
		for (int k = 0; k < 3; k++) out[k] = c[k];
		return;
	}
	const Mesh* mesh = objects[ref.prim_object()]->mesh;
	const Mesh::Triangle& t = mesh->triangles[ref.prim_index()];
	for (int k = 0; k < 3; k++) out[k] = mesh->verts[t.v[k]];
}

/* Runs at least this long are binned for spatial splits in parallel chunks. */
static const int BVH_SPATIAL_PARALLEL_SIZE = 16384;
static const int BVH_SPATIAL_CHUNK_SIZE = 4096;
static const int BVH_SWEEP_CHUNK_SIZE = 8192;

static inline void bvh_clip_point(const float3& v0, const float3& v1, int dim, float pos, BoundBox& left_bounds,
                                  BoundBox& right_bounds)
{
	const float v0p = v0[dim];
	const float v1p = v1[dim];

	if (v0p <= pos) bvh_grow(left_bounds, v0);
	if (v0p >= pos) bvh_grow(right_bounds, v0);

	if ((v0p < pos && pos < v1p) || (v1p < pos && pos < v0p)) {
		float t = (pos - v0p) / (v1p - v0p);
		t = std::min(std::max(t, 0.0f), 1.0f);
		const float3 t3 = v0 + (v1 - v0) * t;
		bvh_grow(left_bounds, t3);
		bvh_grow(right_bounds, t3);
	}
}

/* The parts of a triangle on either side of the plane at pos on axis dim,
 * cut back to the plane and to bounds (the reference's own). */
static inline void bvh_split_triangle_bounds(const float3 v[3], const BoundBox& bounds, int dim, float pos,
                                             BoundBox& left, BoundBox& right)
{
	BoundBox left_bounds = BoundBox::empty;
	BoundBox right_bounds = BoundBox::empty;
	/* edges third to first, first to second, second to third */
	float3 v1 = v[2];
	for (int i = 0; i < 3; i++) {
		const float3 v0 = v1;
		v1 = v[i];
		bvh_clip_point(v0, v1, dim, pos, left_bounds, right_bounds);
	}
	left_bounds.max[dim] = pos;
	right_bounds.min[dim] = pos;
	left = bvh_intersect(left_bounds, bounds);
	right = bvh_intersect(right_bounds, bounds);
}

/* The pieces of a triangle between the planes first + 1 ... last on axis dim
 * (plane i at origin + size * i), each grown into its bin, and what lies
 * beyond the last plane returned; bounds is the reference's own. The same
 * operations as bvh_split_triangle_bounds applied plane by plane, with the
 * clipping of four planes at a time side by side: every lane does what one
 * plane's clipping does, so the pieces are the same to the bit. */
static inline __m128 bvh_select(const __m128 mask, const __m128 a, const __m128 b)
{
	return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

static BoundBox bvh_bin_triangle_pieces(const float3 v[3], const BoundBox& bounds, int dim, float origin, float size,
                                        int first, int last, BVHSplitBin* bins)
{
	const __m128 zero_w = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
	__m128 curr_min = _mm_load_ps(&bounds.min.x);
	__m128 curr_max = _mm_load_ps(&bounds.max.x);
	for (int i = first; i < last; i += 4) {
		const int n = std::min(4, last - i);
		float planes[4];
		for (int k = 0; k < 4; k++) planes[k] = origin + size * (float)(i + 1 + std::min(k, n - 1));
		const __m128 P = _mm_loadu_ps(planes);

		__m128 lmin[3], lmax[3], rmin[3], rmax[3];
		for (int c = 0; c < 3; c++) {
			lmin[c] = rmin[c] = _mm_set1_ps(FLT_MAX);
			lmax[c] = rmax[c] = _mm_set1_ps(-FLT_MAX);
		}
		/* edges third to first, first to second, second to third */
		for (int e = 0; e < 3; e++) {
			const float3& a = v[(e + 2) % 3];
			const float3& b = v[e];
			const __m128 ap = _mm_set1_ps(a[dim]);
			const __m128 bp = _mm_set1_ps(b[dim]);
			const __m128 to_left = _mm_cmple_ps(ap, P);
			const __m128 to_right = _mm_cmpge_ps(ap, P);
			const __m128 crosses = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(ap, P), _mm_cmplt_ps(P, bp)),
			                                 _mm_and_ps(_mm_cmplt_ps(bp, P), _mm_cmplt_ps(P, ap)));
			__m128 t = _mm_div_ps(_mm_sub_ps(P, ap), _mm_sub_ps(bp, ap));
			t = _mm_min_ps(_mm_max_ps(t, _mm_setzero_ps()), _mm_set1_ps(1.0f));
			for (int c = 0; c < 3; c++) {
				const __m128 ac = _mm_set1_ps(a[c]);
				const __m128 pc = _mm_add_ps(ac, _mm_mul_ps(_mm_set1_ps(b[c] - a[c]), t));
				lmin[c] = bvh_select(to_left, _mm_min_ps(lmin[c], ac), lmin[c]);
				lmax[c] = bvh_select(to_left, _mm_max_ps(lmax[c], ac), lmax[c]);
				rmin[c] = bvh_select(to_right, _mm_min_ps(rmin[c], ac), rmin[c]);
				rmax[c] = bvh_select(to_right, _mm_max_ps(rmax[c], ac), rmax[c]);
				lmin[c] = bvh_select(crosses, _mm_min_ps(lmin[c], pc), lmin[c]);
				lmax[c] = bvh_select(crosses, _mm_max_ps(lmax[c], pc), lmax[c]);
				rmin[c] = bvh_select(crosses, _mm_min_ps(rmin[c], pc), rmin[c]);
				rmax[c] = bvh_select(crosses, _mm_max_ps(rmax[c], pc), rmax[c]);
			}
		}
		lmax[dim] = P;
		rmin[dim] = P;

		/* one box per plane */
		__m128 w = _mm_setzero_ps();
		__m128 l0 = lmin[0], l1 = lmin[1], l2 = lmin[2], l3 = w;
		_MM_TRANSPOSE4_PS(l0, l1, l2, l3);
		__m128 m0 = lmax[0], m1 = lmax[1], m2 = lmax[2], m3 = w;
		_MM_TRANSPOSE4_PS(m0, m1, m2, m3);
		__m128 r0 = rmin[0], r1 = rmin[1], r2 = rmin[2], r3 = w;
		_MM_TRANSPOSE4_PS(r0, r1, r2, r3);
		__m128 s0 = rmax[0], s1 = rmax[1], s2 = rmax[2], s3 = w;
		_MM_TRANSPOSE4_PS(s0, s1, s2, s3);
		const __m128 left_min[4] = {l0, l1, l2, l3}, left_max[4] = {m0, m1, m2, m3};
		const __m128 right_min[4] = {r0, r1, r2, r3}, right_max[4] = {s0, s1, s2, s3};

		for (int k = 0; k < n; k++) {
			/* the left piece into its bin, and on with the right one */
			BVHSplitBin& bin = bins[i + k];
			const __m128 piece_min = _mm_and_ps(_mm_max_ps(left_min[k], curr_min), zero_w);
			const __m128 piece_max = _mm_and_ps(_mm_min_ps(left_max[k], curr_max), zero_w);
			_mm_store_ps(&bin.bounds.min.x, _mm_min_ps(_mm_load_ps(&bin.bounds.min.x), piece_min));
			_mm_store_ps(&bin.bounds.max.x, _mm_max_ps(_mm_load_ps(&bin.bounds.max.x), piece_max));
			curr_min = _mm_and_ps(_mm_max_ps(right_min[k], curr_min), zero_w);
			curr_max = _mm_and_ps(_mm_min_ps(right_max[k], curr_max), zero_w);
		}
	}
	BoundBox rest;
	_mm_store_ps(&rest.min.x, curr_min);
	_mm_store_ps(&rest.max.x, curr_max);
	return rest;
}

/* The same pieces as bvh_bin_triangle_pieces, eight planes at a time, for
 * processors with AVX2. Each lane does what one plane's clipping does, with
 * the same operations in the same order (no fused multiply-add: the target
 * leaves it out), and the pieces go into the bins plane by plane as there:
 * the bins come out the same to the bit. */
__attribute__((target("avx2"))) static inline __m256 bvh_select8(const __m256 mask, const __m256 a, const __m256 b)
{
	return _mm256_blendv_ps(b, a, mask);
}

/* Lanes x, y, z of four planes' boxes into one four-lane box per plane:
 * out[k] holds plane k in its lower half and plane k + 4 in its upper. */
__attribute__((target("avx2"))) static inline void bvh_transpose8(const __m256 x, const __m256 y, const __m256 z,
                                                                  __m256 out[4])
{
	const __m256 w = _mm256_setzero_ps();
	const __m256 t0 = _mm256_unpacklo_ps(x, y);
	const __m256 t1 = _mm256_unpacklo_ps(z, w);
	const __m256 t2 = _mm256_unpackhi_ps(x, y);
	const __m256 t3 = _mm256_unpackhi_ps(z, w);
	out[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
	out[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
	out[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
	out[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

__attribute__((target("avx2"))) static BoundBox bvh_bin_triangle_pieces_avx2(const float3 v[3],
                                                                            const BoundBox& bounds, int dim,
                                                                            float origin, float size, int first,
                                                                            int last, BVHSplitBin* bins)
{
	const __m128 zero_w = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
	__m128 curr_min = _mm_load_ps(&bounds.min.x);
	__m128 curr_max = _mm_load_ps(&bounds.max.x);
	for (int i = first; i < last; i += 8) {
		const int n = std::min(8, last - i);
		alignas(32) float planes[8];
		for (int k = 0; k < 8; k++) planes[k] = origin + size * (float)(i + 1 + std::min(k, n - 1));
		const __m256 P = _mm256_load_ps(planes);

		__m256 lmin[3], lmax[3], rmin[3], rmax[3];
		for (int c = 0; c < 3; c++) {
			lmin[c] = rmin[c] = _mm256_set1_ps(FLT_MAX);
			lmax[c] = rmax[c] = _mm256_set1_ps(-FLT_MAX);
		}
		/* edges third to first, first to second, second to third */
		for (int e = 0; e < 3; e++) {
			const float3& a = v[(e + 2) % 3];
			const float3& b = v[e];
			const __m256 ap = _mm256_set1_ps(a[dim]);
			const __m256 bp = _mm256_set1_ps(b[dim]);
			const __m256 to_left = _mm256_cmp_ps(ap, P, _CMP_LE_OQ);
			const __m256 to_right = _mm256_cmp_ps(ap, P, _CMP_GE_OQ);
			const __m256 crosses = _mm256_or_ps(
			    _mm256_and_ps(_mm256_cmp_ps(ap, P, _CMP_LT_OQ), _mm256_cmp_ps(P, bp, _CMP_LT_OQ)),
			    _mm256_and_ps(_mm256_cmp_ps(bp, P, _CMP_LT_OQ), _mm256_cmp_ps(P, ap, _CMP_LT_OQ)));
			__m256 t = _mm256_div_ps(_mm256_sub_ps(P, ap), _mm256_sub_ps(bp, ap));
			t = _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
			for (int c = 0; c < 3; c++) {
				const __m256 ac = _mm256_set1_ps(a[c]);
				const __m256 pc = _mm256_add_ps(ac, _mm256_mul_ps(_mm256_set1_ps(b[c] - a[c]), t));
				lmin[c] = bvh_select8(to_left, _mm256_min_ps(lmin[c], ac), lmin[c]);
				lmax[c] = bvh_select8(to_left, _mm256_max_ps(lmax[c], ac), lmax[c]);
				rmin[c] = bvh_select8(to_right, _mm256_min_ps(rmin[c], ac), rmin[c]);
				rmax[c] = bvh_select8(to_right, _mm256_max_ps(rmax[c], ac), rmax[c]);
				lmin[c] = bvh_select8(crosses, _mm256_min_ps(lmin[c], pc), lmin[c]);
				lmax[c] = bvh_select8(crosses, _mm256_max_ps(lmax[c], pc), lmax[c]);
				rmin[c] = bvh_select8(crosses, _mm256_min_ps(rmin[c], pc), rmin[c]);
				rmax[c] = bvh_select8(crosses, _mm256_max_ps(rmax[c], pc), rmax[c]);
			}
		}
		lmax[dim] = P;
		rmin[dim] = P;

		/* one box per plane */
		__m256 left_min[4], left_max[4], right_min[4], right_max[4];
		bvh_transpose8(lmin[0], lmin[1], lmin[2], left_min);
		bvh_transpose8(lmax[0], lmax[1], lmax[2], left_max);
		bvh_transpose8(rmin[0], rmin[1], rmin[2], right_min);
		bvh_transpose8(rmax[0], rmax[1], rmax[2], right_max);

		for (int k = 0; k < n; k++) {
			const int q = k & 3;
			const __m128 lo_min = (k < 4) ? _mm256_castps256_ps128(left_min[q]) : _mm256_extractf128_ps(left_min[q], 1);
			const __m128 lo_max = (k < 4) ? _mm256_castps256_ps128(left_max[q]) : _mm256_extractf128_ps(left_max[q], 1);
			const __m128 ro_min =
			    (k < 4) ? _mm256_castps256_ps128(right_min[q]) : _mm256_extractf128_ps(right_min[q], 1);
			const __m128 ro_max =
			    (k < 4) ? _mm256_castps256_ps128(right_max[q]) : _mm256_extractf128_ps(right_max[q], 1);
			/* the left piece into its bin, and on with the right one */
			BVHSplitBin& bin = bins[i + k];
			const __m128 piece_min = _mm_and_ps(_mm_max_ps(lo_min, curr_min), zero_w);
			const __m128 piece_max = _mm_and_ps(_mm_min_ps(lo_max, curr_max), zero_w);
			_mm_store_ps(&bin.bounds.min.x, _mm_min_ps(_mm_load_ps(&bin.bounds.min.x), piece_min));
			_mm_store_ps(&bin.bounds.max.x, _mm_max_ps(_mm_load_ps(&bin.bounds.max.x), piece_max));
			curr_min = _mm_and_ps(_mm_max_ps(ro_min, curr_min), zero_w);
			curr_max = _mm_and_ps(_mm_min_ps(ro_max, curr_max), zero_w);
		}
	}
	BoundBox rest;
	_mm_store_ps(&rest.min.x, curr_min);
	_mm_store_ps(&rest.max.x, curr_max);
	return rest;
}

/* Runs at least this long are partitioned in parallel chunks. */
static const int BVH_PARTITION_PARALLEL_SIZE = 65536;
static const int BVH_PARTITION_CHUNK_SIZE = 16384;
/* A spatial split of a long run clips at least this many straddling
 * references in parallel chunks. */
static const int BVH_CLIP_PARALLEL_SIZE = 4096;
static const int BVH_CLIP_CHUNK_SIZE = 1024;

/* Moves the references of data[start, end) that sort before pivot ahead of
 * the others, each side in the order it had, and returns how many they are.
 * The moves go through scratch, in parallel chunks for long runs. */
template<typename Compare>
static int bvh_partition_before(int start, int end, BVHReference* data, const Compare& compare,
                                const BVHReference& pivot, std::vector<BVHReference>* scratch)
{
	const int count = end - start;
	BVHReference* run = data + start;
	if (count < BVH_PARTITION_PARALLEL_SIZE || TaskScheduler::num_threads() == 0) {
		if (scratch->size() < (size_t)count) scratch->resize((size_t)count);
		BVHReference* rights = scratch->data();
		int num_left = 0, num_right = 0;
		for (int i = 0; i < count; i++) {
			if (compare(run[i], pivot)) run[num_left++] = run[i];
			else rights[num_right++] = run[i];
		}
		std::copy(rights, rights + num_right, run + num_left);
		return num_left;
	}

	const int num_chunks = (count + BVH_PARTITION_CHUNK_SIZE - 1) / BVH_PARTITION_CHUNK_SIZE;
	std::vector<int> left_of(num_chunks + 1, 0);
	parallel_for_chunks(count, BVH_PARTITION_CHUNK_SIZE, [&](int c, int begin, int end_) {
		int n = 0;
		for (int i = begin; i < end_; i++) n += compare(run[i], pivot) ? 1 : 0;
		left_of[c] = n;
	});
	/* chunk c's left references start at left_of[c], its right ones at
	 * num_left plus the right ones of the chunks before */
	int num_left = 0;
	for (int c = 0; c < num_chunks; c++) {
		const int n = left_of[c];
		left_of[c] = num_left;
		num_left += n;
	}
	left_of[num_chunks] = num_left;

	if (scratch->size() < (size_t)count) scratch->resize((size_t)count);
	BVHReference* to = scratch->data();
	parallel_for_chunks(count, BVH_PARTITION_CHUNK_SIZE, [&](int c, int begin, int end_) {
		int l = left_of[c];
		int r = num_left + begin - left_of[c];
		for (int i = begin; i < end_; i++) {
			if (compare(run[i], pivot)) to[l++] = run[i];
			else to[r++] = run[i];
		}
	});
	parallel_for_chunks(count, BVH_PARTITION_CHUNK_SIZE,
	                    [&](int, int begin, int end_) { std::copy(to + begin, to + end_, run + begin); });
	return num_left;
}

/* Object split */

BVHObjectSplit::BVHObjectSplit(BVHBuild* builder, BVHSpatialStorage* storage, const BVHRange& range,
                               std::vector<BVHReference>* references, float nodeSAH,
                               const std::function<void()>* alongside)
    : sah(FLT_MAX), dim(0), num_left(0), left_bounds(BoundBox::empty), right_bounds(BoundBox::empty),
      storage_(storage), references_(references), sorted_dim_(-1)
{
	/* the run sorted on the axis being swept */
	const BVHReference* ref_ptr = &references_->at(range.start());
	const int size = range.size();
	float min_sah = FLT_MAX;

	const bool parallel = size >= BVH_SWEEP_PARALLEL_SIZE && TaskScheduler::num_threads() > 0;
	/* the chunks of a parallel sweep keep their right unions to themselves */
	if (!parallel) storage_->right_bounds.resize(size);
	BoundBox* right_bounds_ = storage_->right_bounds.data();
	const BVHParams& params = builder->params;

	/* The best plane among [begin, end) of the sorted run, given the union
	 * of what lies before begin and the prepared right unions; the first of
	 * equal costs wins, as in one sweep from the left. */
	struct Best {
		float cost = FLT_MAX;
		int num_left = 0;
		BoundBox left = BoundBox::empty, right = BoundBox::empty;
	};
	/* right[i - begin] is the union of [i, size) */
	auto sweep_left = [&](int begin, int end, BoundBox left, const BoundBox* right_of) {
		Best best;
		for (int i = begin; i < end; i++) {
			bvh_grow(left, ref_ptr[i - 1].bounds());
			const BoundBox& right = right_of[i - begin];
			const float cost = nodeSAH + params.primitive_cost(i) * left.area() +
			                   params.primitive_cost(size - i) * right.area();
			if (cost < best.cost) {
				best.cost = cost;
				best.num_left = i;
				best.left = left;
				best.right = right;
			}
		}
		return best;
	};

	const int num_chunks = parallel ? (size + BVH_SWEEP_CHUNK_SIZE - 1) / BVH_SWEEP_CHUNK_SIZE : 1;
	std::vector<BoundBox> chunk_union(parallel ? num_chunks : 0);
	std::vector<Best> chunk_best(parallel ? num_chunks : 0);

	/* the three sorts order the same references: one pass finds their keys'
	 * ranges */
	const BVHReferenceKeyRanges key_ranges = bvh_reference_key_ranges(range.start(), range.end(), &references_->at(0));

	/* A run that comes sorted on the last axis (the halves of an object
	 * split keep their parent's order) is swept as it is there, and sorted
	 * on the other two into scratch: it stays sorted on the last one. */
	BVHReference* data = &references_->at(0);
	bool sorted_last = bvh_reference_is_sorted(range.start(), range.end(), data, 2);
	/* what runs alongside needs the run to stay put: sorted on the last
	 * axis first, it does */
	if (alongside != nullptr && !sorted_last) {
		bvh_reference_sort(range.start(), range.end(), data, 2, &key_ranges, &storage_->sort_scratch);
		sorted_last = true;
	}
	if (sorted_last && storage_->sort_scratch.size() < (size_t)size) storage_->sort_scratch.resize((size_t)size);
	std::unique_ptr<TaskPool> alongside_pool;
	if (alongside != nullptr) {
		alongside_pool.reset(new TaskPool());
		const std::function<void()> run_alongside = *alongside;
		alongside_pool->push([run_alongside](int) { run_alongside(); });
	}

	for (int dim_ = 0; dim_ < 3; dim_++) {
		if (!sorted_last) {
			bvh_reference_sort(range.start(), range.end(), data, dim_, &key_ranges, &storage_->sort_scratch);
			ref_ptr = data + range.start();
		}
		else if (dim_ < 2) {
			bvh_reference_sort_into(range.start(), range.end(), data, storage_->sort_scratch.data(), dim_,
			                        &key_ranges);
			ref_ptr = storage_->sort_scratch.data();
		}
		else {
			ref_ptr = data + range.start();
		}

		Best best;
		if (!parallel) {
			/* Right-to-left sweep. */
			BoundBox right = BoundBox::empty;
			for (int i = size - 1; i > 0; i--) {
				bvh_grow(right, ref_ptr[i].bounds());
				right_bounds_[i - 1] = right;
			}

			/* Left-to-right sweep. */
			best = sweep_left(1, size, BoundBox::empty, right_bounds_);
		}
		else {
			/* The same sweeps in chunks: unions do not depend on the order
			 * they are formed in, so every prefix and suffix is the one a
			 * single sweep makes. */
			parallel_for_chunks(size, BVH_SWEEP_CHUNK_SIZE, [&](int c, int begin, int end) {
				BoundBox u = BoundBox::empty;
				for (int i = begin; i < end; i++) bvh_grow(u, ref_ptr[i].bounds());
				chunk_union[c] = u;
			});
			/* right_bounds[i - 1] is the union of [i, size) */
			std::vector<BoundBox> after(num_chunks + 1, BoundBox::empty);
			for (int c = num_chunks - 1; c >= 0; c--) after[c] = bvh_merge(after[c + 1], chunk_union[c]);
			std::vector<BoundBox> before(num_chunks + 1, BoundBox::empty);
			for (int c = 0; c < num_chunks; c++) before[c + 1] = bvh_merge(before[c], chunk_union[c]);

			parallel_for_chunks(size, BVH_SWEEP_CHUNK_SIZE, [&](int c, int chunk_begin, int end) {
				/* The right unions of the chunk's planes, formed as the
				 * right-to-left sweep forms them, in scratch of the thread
				 * small enough to stay in its cache; then planes i in
				 * [max(begin, 1), end), the left side holding [0, i):
				 * starting from the union of [0, begin) is the same, as the
				 * first step adds reference begin - 1 again. */
				thread_local std::vector<BoundBox> chunk_right;
				chunk_right.resize(BVH_SWEEP_CHUNK_SIZE);
				const int begin = std::max(chunk_begin, 1);
				BoundBox right = after[c + 1];
				for (int i = end - 1; i >= begin; i--) {
					bvh_grow(right, ref_ptr[i].bounds());
					chunk_right[i - begin] = right;
				}
				chunk_best[c] = sweep_left(begin, end, before[c], chunk_right.data());
			});
			for (int c = 0; c < num_chunks; c++) {
				if (chunk_best[c].cost < best.cost) best = chunk_best[c];
			}
		}

		if (best.cost < min_sah) {
			min_sah = best.cost;
			sah = best.cost;
			dim = dim_;
			num_left = best.num_left;
			left_bounds = best.left;
			right_bounds = best.right;
			pivot_ = ref_ptr[best.num_left];
		}
	}
	sorted_dim_ = 2;

	/* Boxes of huge extent have areas past the float range, and no plane
	 * of such a run costs less than the largest float: it is halved in its
	 * order on the last axis instead, each half with its own bounds (an
	 * empty side would leave the other with empty bounds, and the
	 * hierarchy would hide what lies in it). */
	if (num_left == 0 && size >= 2) {
		const BVHReference* run = data + range.start();
		dim = 2;
		num_left = size / 2;
		left_bounds = BoundBox::empty;
		right_bounds = BoundBox::empty;
		for (int i = 0; i < num_left; i++) bvh_grow(left_bounds, run[i].bounds());
		for (int i = num_left; i < size; i++) bvh_grow(right_bounds, run[i].bounds());
		pivot_ = run[num_left];
	}

	if (alongside_pool) {
		alongside_pool->wait_work();
		if (!alongside_pool->error_message().empty()) throw std::bad_alloc();
	}
}

void BVHObjectSplit::split(BVHRange& left, BVHRange& right, const BVHRange& range)
{
	/* The children sort their references again and order them the same
	 * whatever order they come in (no two of a range are equal on the
	 * comparison), so the halves need only hold the right references:
	 * those before the pivot on dim go left. */
	if (sorted_dim_ != dim && num_left > 0 && num_left < range.size()) {
		const int n = bvh_partition_before(range.start(), range.end(), &references_->at(0),
		                                   BVHReferenceCompare(dim), pivot_, &storage_->sort_scratch);
		if (n == num_left) sorted_dim_ = -2; /* halves, not sorted */
	}
	if (sorted_dim_ != dim && sorted_dim_ != -2) {
		bvh_reference_sort(range.start(), range.end(), &references_->at(0), dim, nullptr, &storage_->sort_scratch);
		sorted_dim_ = dim;
	}

	left = BVHRange(left_bounds, range.start(), num_left);
	right = BVHRange(right_bounds, left.end(), range.size() - num_left);
}

/* Spatial split */

BVHSpatialSplit::BVHSpatialSplit(const BVHBuild& builder, BVHSpatialStorage* storage, const BVHRange& range,
                                 std::vector<BVHReference>* references, float nodeSAH)
    : sah(FLT_MAX), dim(0), pos(0.0f), storage_(storage), references_(references)
{
	const BoundBox& bounds = range.bounds();
	const float3 origin = bounds.min;
	const float3 extent = bounds.max - origin;
	const float3 binSize = extent * (1.0f / BVH_NUM_SPATIAL_BINS);
	float3 invBinSize;
	for (int d = 0; d < 3; d++) invBinSize[d] = (float)BVH_NUM_SPATIAL_BINS / extent[d];

	for (int d = 0; d < 3; d++) {
		for (int i = 0; i < BVH_NUM_SPATIAL_BINS; i++) {
			storage_->bins[d][i] = BVHSplitBin();
		}
	}

	/* Clamped in float: a flat extent gives positions that are not
	 * numbers, which land in bin 0. */
	auto bin_of = [origin, invBinSize](float v, int d, int lo) {
		const float t = (v - origin[d]) * invBinSize[d];
		if (!(t >= (float)lo)) return lo;
		if (t >= (float)(BVH_NUM_SPATIAL_BINS - 1)) return BVH_NUM_SPATIAL_BINS - 1;
		return (int)t;
	};

	/* Bins references [begin, end) into bins. */
	/* The corners lie anywhere in memory: they are fetched some references
	 * ahead. The fetches are written out in the loop: in a function of their
	 * own the compiler takes it for one without effects and drops its calls. */
	/* the widest clipping the processor has (the debug flags may forbid it) */
	const auto bin_triangle_pieces =
	    system_cpu_support_avx2() ? bvh_bin_triangle_pieces_avx2 : bvh_bin_triangle_pieces;

	auto bin_run = [&](int begin, int end, BVHSplitBin (&bins)[3][BVH_NUM_SPATIAL_BINS]) {
		for (int refIdx = begin; refIdx < end; refIdx++) {
			if (refIdx + 8 < end) {
				const BVHReference& ahead = (*references_)[refIdx + 8];
				if (ahead.prim_type() & PRIM_ALL_TRIANGLE) {
					if (const char* c = (const char*)builder.corner_copy(ahead)) {
						_mm_prefetch(c, _MM_HINT_T0);
						_mm_prefetch(c + 3 * sizeof(float3) - 1, _MM_HINT_T0);
					}
				}
			}
			const BVHReference& ref = (*references_)[refIdx];
			int firstBin[3], lastBin[3];
			for (int d = 0; d < 3; d++) {
				firstBin[d] = bin_of(ref.bounds().min[d], d, 0);
				lastBin[d] = bin_of(ref.bounds().max[d], d, firstBin[d]);
			}

			/* A triangle's corners are fetched once for all its planes; the
			 * clipping is the one split_reference does. */
			float3 corners[3];
			const bool triangle = (ref.prim_type() & PRIM_ALL_TRIANGLE) != 0;
			const bool crosses = firstBin[0] < lastBin[0] || firstBin[1] < lastBin[1] || firstBin[2] < lastBin[2];
			if (triangle && crosses) builder.triangle_corners(ref, corners);

			for (int d = 0; d < 3; d++) {
				BVHReference currRef = ref;
				BoundBox curr = ref.bounds();
				if (triangle) {
					if (firstBin[d] < lastBin[d]) {
						curr = bin_triangle_pieces(corners, curr, d, origin[d], binSize[d], firstBin[d],
						                               lastBin[d], bins[d]);
					}
				}
				else {
					for (int i = firstBin[d]; i < lastBin[d]; i++) {
						const float plane = origin[d] + binSize[d] * (float)(i + 1);
						BVHReference leftRef, rightRef;
						split_reference(builder, leftRef, rightRef, currRef, d, plane);
						bvh_grow(bins[d][i].bounds, leftRef.bounds());
						currRef = rightRef;
						curr = currRef.bounds();
					}
				}
				bvh_grow(bins[d][lastBin[d]].bounds, curr);
				bins[d][firstBin[d]].enter++;
				bins[d][lastBin[d]].exit++;
			}
		}
	};

	const int size = range.size();
	if (size >= BVH_SPATIAL_PARALLEL_SIZE && TaskScheduler::num_threads() > 0) {
		/* Bin bounds and counts do not depend on the order the chunks are
		 * added in: the split is the one binned in one run. */
		struct ChunkBins {
			BVHSplitBin bins[3][BVH_NUM_SPATIAL_BINS];
		};
		const int num_chunks = (size + BVH_SPATIAL_CHUNK_SIZE - 1) / BVH_SPATIAL_CHUNK_SIZE;
		std::vector<ChunkBins> chunk_bins(num_chunks);
		parallel_for_chunks(size, BVH_SPATIAL_CHUNK_SIZE, [&](int c, int begin, int end) {
			bin_run(range.start() + begin, range.start() + end, chunk_bins[c].bins);
		});
		for (int c = 0; c < num_chunks; c++) {
			for (int d = 0; d < 3; d++) {
				for (int i = 0; i < BVH_NUM_SPATIAL_BINS; i++) {
					BVHSplitBin& to = storage_->bins[d][i];
					const BVHSplitBin& from = chunk_bins[c].bins[d][i];
					bvh_grow(to.bounds, from.bounds);
					to.enter += from.enter;
					to.exit += from.exit;
				}
			}
		}
	}
	else {
		bin_run(range.start(), range.end(), storage_->bins);
	}

	storage_->right_bounds.resize(BVH_NUM_SPATIAL_BINS);
	for (int d = 0; d < 3; d++) {
		BoundBox right_bounds = BoundBox::empty;
		for (int i = BVH_NUM_SPATIAL_BINS - 1; i > 0; i--) {
			bvh_grow(right_bounds, storage_->bins[d][i].bounds);
			storage_->right_bounds[i - 1] = right_bounds;
		}

		BoundBox left_bounds = BoundBox::empty;
		int leftNum = 0;
		int rightNum = range.size();
		for (int i = 1; i < BVH_NUM_SPATIAL_BINS; i++) {
			bvh_grow(left_bounds, storage_->bins[d][i - 1].bounds);
			leftNum += storage_->bins[d][i - 1].enter;
			rightNum -= storage_->bins[d][i - 1].exit;

			const float cost = nodeSAH + builder.params.primitive_cost(leftNum) * left_bounds.area() +
			                   builder.params.primitive_cost(rightNum) * storage_->right_bounds[i - 1].area();

			if (cost < sah) {
				sah = cost;
				dim = d;
				pos = origin[d] + binSize[d] * (float)i;
			}
		}
	}
}

bool BVHSpatialSplit::split(BVHBuild* builder, BVHRange& left, BVHRange& right, const BVHRange& range)
{
	std::vector<BVHReference>& refs = *references_;
	const int start = range.start();
	const int count = range.size();

	/* the run as it was, read while the sides are written back */
	std::vector<BVHReference>& was = storage_->sort_scratch;
	if (was.size() < (size_t)count) was.resize((size_t)count);
	const BVHReference* from = refs.data() + start;
	BVHReference* run = was.data();
	parallel_copy(from, count, run, BVH_PARTITION_PARALLEL_SIZE, BVH_PARTITION_CHUNK_SIZE);

	/* The sides are found by a partition that swaps places (order[k] is
	 * the reference at place k), which also sets the order in which the
	 * straddling references are weighed. What lies wholly on one side is
	 * found first, in chunks for a long run (bounds are unions, the same in
	 * any order), and the places are swapped after on the sides alone. */
	enum : unsigned char { SIDE_LEFT, SIDE_RIGHT, SIDE_BOTH, SIDE_STRADDLES };
	std::vector<int>& order = storage_->split_order;
	std::vector<unsigned char>& side = storage_->split_side;
	order.resize((size_t)count);
	side.resize((size_t)count);
	const BVHReferenceCompare on_last_axis(2);
	const bool parallel = count >= BVH_PARTITION_PARALLEL_SIZE && TaskScheduler::num_threads() > 0;
	const int num_chunks = parallel ? (count + BVH_PARTITION_CHUNK_SIZE - 1) / BVH_PARTITION_CHUNK_SIZE : 1;
	/* per chunk and side: the union, the references kept whole and the
	 * first of them */
	struct ChunkSides {
		BoundBox bounds[2] = {BoundBox::empty, BoundBox::empty};
		int whole[2] = {0, 0};
		int first[2] = {INT_MAX, INT_MAX};
		bool sorted = true;
	};
	std::vector<ChunkSides> chunk_sides((size_t)num_chunks);
	const float split_pos = pos;
	const int split_dim = dim;
	auto classify = [&, run, split_pos, split_dim](int c, int begin, int end) {
		ChunkSides& cs = chunk_sides[(size_t)c];
		for (int o = begin; o < end; o++) {
			const BoundBox& b = run[o].bounds();
			int to;
			if (b.max[split_dim] <= split_pos) to = SIDE_LEFT;
			else if (b.min[split_dim] >= split_pos) to = SIDE_RIGHT;
			else {
				side[o] = SIDE_STRADDLES;
				continue;
			}
			side[o] = (unsigned char)to;
			bvh_grow(cs.bounds[to], b);
			cs.whole[to]++;
			cs.first[to] = std::min(cs.first[to], o);
		}
		if (parallel) {
			for (int o = std::max(begin, 1); o < end; o++) {
				if (on_last_axis(run[o], run[o - 1])) {
					cs.sorted = false;
					break;
				}
			}
		}
	};
	if (parallel) parallel_for_chunks(count, BVH_PARTITION_CHUNK_SIZE, classify);
	else classify(0, 0, count);

	BoundBox left_bounds = BoundBox::empty;
	BoundBox right_bounds = BoundBox::empty;
	bool sorted = true;
	for (const ChunkSides& cs : chunk_sides) {
		bvh_grow(left_bounds, cs.bounds[SIDE_LEFT]);
		bvh_grow(right_bounds, cs.bounds[SIDE_RIGHT]);
		sorted = sorted && cs.sorted;
	}

	for (int k = 0; k < count; k++) order[k] = k;
	int left_end = 0;
	int right_start = count;
	int right_end = count;
	for (int i = left_end; i < right_start; i++) {
		const int o = order[i];
		if (side[o] == SIDE_LEFT) std::swap(order[i], order[left_end++]);
		else if (side[o] == SIDE_RIGHT) std::swap(order[i--], order[--right_start]);
	}

	/* Straddling references: keep whole on one side or duplicate, whichever
	 * costs least. */
	std::vector<BVHReference>& left_pieces = storage_->new_references;
	std::vector<BVHReference>& right_pieces = storage_->right_pieces;
	left_pieces.clear();
	right_pieces.clear();
	const float c = builder->params.cost_primitive;
	auto keep_whole = [&](int o, int to) {
		side[o] = (unsigned char)to;
		ChunkSides& cs = chunk_sides[parallel ? (size_t)(o / BVH_PARTITION_CHUNK_SIZE) : 0];
		cs.whole[to]++;
		cs.first[to] = std::min(cs.first[to], o);
	};
	/* Each straddling reference clipped beforehand (on the pool for many):
	 * the clipping does not depend on the order they are weighed in. In
	 * the places between the sides, order now holds their numbers. */
	const int first_straddling = left_end;
	const int num_straddling = right_start - left_end;
	std::vector<int>& straddling = storage_->split_straddling;
	std::vector<BVHReference>& clipped = storage_->split_clipped;
	straddling.resize((size_t)num_straddling);
	clipped.resize(2 * (size_t)num_straddling);
	for (int k = 0; k < num_straddling; k++) {
		straddling[k] = order[first_straddling + k];
		order[first_straddling + k] = k;
	}
	auto clip = [&](int, int begin, int end) {
		for (int k = begin; k < end; k++) {
			split_reference(*builder, clipped[2 * (size_t)k], clipped[2 * (size_t)k + 1], run[straddling[k]], dim, pos);
		}
	};
	if (parallel && num_straddling >= BVH_CLIP_PARALLEL_SIZE) {
		parallel_for_chunks(num_straddling, BVH_CLIP_CHUNK_SIZE, clip);
	}
	else {
		clip(0, 0, num_straddling);
	}

	while (left_end < right_start) {
		const int k = order[left_end];
		const int o = straddling[k];
		const BVHReference& lref = clipped[2 * (size_t)k];
		const BVHReference& rref = clipped[2 * (size_t)k + 1];

		BoundBox lub = left_bounds;
		bvh_grow(lub, run[o].bounds());
		BoundBox rub = right_bounds;
		bvh_grow(rub, run[o].bounds());
		BoundBox ldb = left_bounds;
		bvh_grow(ldb, lref.bounds());
		BoundBox rdb = right_bounds;
		bvh_grow(rdb, rref.bounds());

		const float lc = (float)left_end;
		const float rc = (float)(right_end - right_start);
		const float unsplitLeftSAH = lub.area() * (lc + 1) * c + right_bounds.area() * rc * c;
		const float unsplitRightSAH = left_bounds.area() * lc * c + rub.area() * (rc + 1) * c;
		const float duplicateSAH = ldb.area() * (lc + 1) * c + rdb.area() * (rc + 1) * c;
		const float minSAH = std::min(std::min(unsplitLeftSAH, unsplitRightSAH), duplicateSAH);

		if (minSAH == unsplitLeftSAH) {
			left_bounds = lub;
			keep_whole(o, SIDE_LEFT);
			left_end++;
		}
		else if (minSAH == unsplitRightSAH) {
			right_bounds = rub;
			keep_whole(o, SIDE_RIGHT);
			std::swap(order[left_end], order[--right_start]);
		}
		else {
			left_bounds = ldb;
			right_bounds = rdb;
			side[o] = SIDE_BOTH;
			left_pieces.push_back(lref);
			right_pieces.push_back(rref);
			left_end++;
			right_end++;
		}
	}

	/* A split that cuts every reference in two leaves both sides holding
	 * the whole run: it separates nothing, and the same cut one level down
	 * copies the run again (a pile of triangles lying on one another is
	 * copied at every level until the depth limit). It is not applied; the
	 * references stay as they were. */
	const int num_pieces = (int)right_pieces.size();
	if (num_pieces == count) {
		left = BVHRange(left_bounds, start, 0);
		right = BVHRange(right_bounds, start, count);
		return false;
	}

	/* Room for the duplicates behind the range; then each side in the
	 * run's order with its pieces merged in on the last axis. */
	if (num_pieces > 0) refs.insert(refs.begin() + range.end(), right_pieces.begin(), right_pieces.end());
	std::sort(left_pieces.begin(), left_pieces.end(), on_last_axis);
	std::sort(right_pieces.begin(), right_pieces.end(), on_last_axis);
	/* Side s's whole references of run[begin, end) with its pieces [p, pe)
	 * merged in, written from to on. */
	BVHReference* side_out[2] = {refs.data() + start, refs.data() + start + left_end};
	auto merge_stretch = [&](int s, int begin, int end, int p, int pe, BVHReference* to) {
		const std::vector<BVHReference>& pieces = (s == SIDE_LEFT) ? left_pieces : right_pieces;
		for (int o = begin; o < end; o++) {
			if (side[o] != s) continue;
			while (p < pe && on_last_axis(pieces[p], run[o])) *to++ = pieces[p++];
			*to++ = run[o];
		}
		while (p < pe) *to++ = pieces[p++];
	};
	if (!parallel || !sorted) {
		merge_stretch(SIDE_LEFT, 0, count, 0, (int)left_pieces.size(), side_out[SIDE_LEFT]);
		merge_stretch(SIDE_RIGHT, 0, count, 0, (int)right_pieces.size(), side_out[SIDE_RIGHT]);
	}
	else {
		/* The same merges in chunks: with the run sorted, the pieces that go
		 * into chunk c's stretch of a side are those from the first that
		 * does not sort before the chunk's first whole reference on it. */
		std::vector<int> whole_before((size_t)(num_chunks + 1) * 2, 0);
		std::vector<int> pieces_before((size_t)(num_chunks + 1) * 2, 0);
		for (int s = 0; s < 2; s++) {
			const std::vector<BVHReference>& pieces = (s == SIDE_LEFT) ? left_pieces : right_pieces;
			for (int c = 0; c < num_chunks; c++) {
				whole_before[(size_t)(c + 1) * 2 + s] = whole_before[(size_t)c * 2 + s] + chunk_sides[c].whole[s];
			}
			pieces_before[(size_t)num_chunks * 2 + s] = (int)pieces.size();
			for (int c = num_chunks - 1; c >= 1; c--) {
				const int first = chunk_sides[c].first[s];
				pieces_before[(size_t)c * 2 + s] =
				    (first == INT_MAX) ? pieces_before[(size_t)(c + 1) * 2 + s]
				                       : (int)(std::lower_bound(pieces.begin(), pieces.end(), run[first], on_last_axis) -
				                               pieces.begin());
			}
		}
		parallel_for_chunks(count, BVH_PARTITION_CHUNK_SIZE, [&](int c, int begin, int end) {
			for (int s = 0; s < 2; s++) {
				const int p = pieces_before[(size_t)c * 2 + s];
				merge_stretch(s, begin, end, p, pieces_before[(size_t)(c + 1) * 2 + s],
				              side_out[s] + whole_before[(size_t)c * 2 + s] + p);
			}
		});
	}

	left = BVHRange(left_bounds, start, left_end);
	right = BVHRange(right_bounds, start + left_end, right_end - right_start);
	return true;
}

void BVHSpatialSplit::split_triangle_primitive(const Mesh* mesh, const Transform* tfm, int prim_index, int dim,
                                               float pos, BoundBox& left_bounds, BoundBox& right_bounds)
{
	const Mesh::Triangle& t = mesh->triangles[prim_index];
	float3 v[3];
	for (int i = 0; i < 3; i++) {
		v[i] = mesh->verts[t.v[i]];
		if (tfm != nullptr) v[i] = transform_point(tfm, v[i]);
	}

	/* edges third to first, first to second, second to third */
	float3 v1 = v[2];
	for (int i = 0; i < 3; i++) {
		const float3 v0 = v1;
		v1 = v[i];
		bvh_clip_point(v0, v1, dim, pos, left_bounds, right_bounds);
	}
}

void BVHSpatialSplit::split_curve_primitive(const Mesh* mesh, const Transform* tfm, int prim_index,
                                            int segment_index, int dim, float pos, BoundBox& left_bounds,
                                            BoundBox& right_bounds)
{
	const Mesh::Curve& curve = mesh->curves[prim_index];
	const int k0 = curve.first_key + segment_index;
	const int k1 = k0 + 1;
	float3 v0 = float4_to_float3(mesh->curve_keys[k0]);
	float3 v1 = float4_to_float3(mesh->curve_keys[k1]);
	if (tfm != nullptr) {
		v0 = transform_point(tfm, v0);
		v1 = transform_point(tfm, v1);
	}

	bvh_clip_point(v0, v1, dim, pos, left_bounds, right_bounds);
	const float v1p = v1[dim];
	if (v1p <= pos) bvh_grow(left_bounds, v1);
	if (v1p >= pos) bvh_grow(right_bounds, v1);
}

void BVHSpatialSplit::split_curve_reference(const BVHReference& ref, const Mesh* mesh, int dim, float pos,
                                            BoundBox& left_bounds, BoundBox& right_bounds)
{
	split_curve_primitive(mesh, nullptr, ref.prim_index(), prim_curve_segment(ref.prim_type()), dim, pos,
	                      left_bounds, right_bounds);
}

void BVHSpatialSplit::split_object_reference(const Object* object, int dim, float pos, BoundBox& left_bounds,
                                             BoundBox& right_bounds)
{
	const Mesh* mesh = object->mesh;
	for (size_t tri_idx = 0; tri_idx < mesh->triangles.size(); ++tri_idx) {
		split_triangle_primitive(mesh, &object->transform, (int)tri_idx, dim, pos, left_bounds, right_bounds);
	}
	for (size_t curve_idx = 0; curve_idx < mesh->curves.size(); ++curve_idx) {
		const Mesh::Curve& curve = mesh->curves[curve_idx];
		for (int segment_idx = 0; segment_idx < curve.num_keys - 1; ++segment_idx) {
			split_curve_primitive(mesh, &object->transform, (int)curve_idx, segment_idx, dim, pos, left_bounds,
			                      right_bounds);
		}
	}
}

void BVHSpatialSplit::split_reference(const BVHBuild& builder, BVHReference& left, BVHReference& right,
                                      const BVHReference& ref, int dim, float pos)
{
	BoundBox left_bounds = BoundBox::empty;
	BoundBox right_bounds = BoundBox::empty;

	const Object* ob = builder.objects[ref.prim_object()];
	const Mesh* mesh = ob->mesh;

	if (ref.prim_type() & PRIM_ALL_TRIANGLE) {
		/* the same clipping as the spatial binning's */
		float3 corners[3];
		builder.triangle_corners(ref, corners);
		bvh_split_triangle_bounds(corners, ref.bounds(), dim, pos, left_bounds, right_bounds);
		left = BVHReference(left_bounds, ref.prim_index(), ref.prim_object(), ref.prim_type());
		right = BVHReference(right_bounds, ref.prim_index(), ref.prim_object(), ref.prim_type());
		return;
	}
	if (ref.prim_type() & PRIM_ALL_CURVE) {
		split_curve_reference(ref, mesh, dim, pos, left_bounds, right_bounds);
	}
	else {
		split_object_reference(ob, dim, pos, left_bounds, right_bounds);
	}

	/* cut back to the plane and to the reference's own bounds */
	left_bounds.max[dim] = pos;
	right_bounds.min[dim] = pos;

	left = BVHReference(bvh_intersect(left_bounds, ref.bounds()), ref.prim_index(), ref.prim_object(),
	                    ref.prim_type());
	right = BVHReference(bvh_intersect(right_bounds, ref.bounds()), ref.prim_index(), ref.prim_object(),
	                     ref.prim_type());
}

}  // namespace zav
