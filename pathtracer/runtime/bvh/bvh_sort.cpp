#include "bvh/bvh_sort.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "util/util_task.h"

namespace zav {

static const int BVH_SORT_THRESHOLD = 4096;

/* Quicksort whose right halves become tasks of the pool; short runs fall
 * back to the standard sort. Bounds are inclusive. */
template<typename Compare>
static void bvh_reference_sort_threaded(TaskPool* task_pool, BVHReference* data, int job_start, int job_end,
                                        const Compare& compare)
{
	int start = job_start, end = job_end;
	bool have_work = (start < end);

	if (end - start <= 0) return;
	if (end - start < BVH_SORT_THRESHOLD) {
		std::sort(data + start, data + end + 1, compare);
		return;
	}

	while (have_work) {
		const int center = (start + end) >> 1;
		if (compare(data[center], data[start])) std::swap(data[center], data[start]);
		if (compare(data[end], data[start])) std::swap(data[end], data[start]);
		if (compare(data[end], data[center])) std::swap(data[center], data[end]);
		std::swap(data[center], data[end - 1]);
		const BVHReference median = data[end - 1];

		int left = start, right = end;
		while (left <= right) {
			while (compare(data[left], median)) ++left;
			while (compare(median, data[right])) --right;
			if (left <= right) {
				std::swap(data[left], data[right]);
				++left;
				--right;
			}
		}

		have_work = false;
		if (left < end) {
			if (start < right) {
				const int task_start = left, task_end = end;
				task_pool->push(
				    [task_pool, data, task_start, task_end, compare](int) {
					    bvh_reference_sort_threaded(task_pool, data, task_start, task_end, compare);
				    },
				    true);
			}
			else {
				start = left;
				have_work = true;
			}
		}
		if (start < right) {
			end = right;
			have_work = true;
		}
	}
}

/* Runs at least this long are sorted in chunks that are then merged, every
 * merge cut into pieces by binary search so that all of it runs on the pool.
 * The order is total (see the comparison), so the result is the one any
 * sort gives. */
static const int BVH_MERGE_SORT_THRESHOLD = 65536;
static const int BVH_MERGE_PIECE_SIZE = 16384;

static void bvh_reference_merge_sort(BVHReference* data, int count, const BVHReferenceCompare& compare)
{
	const int num_chunks = std::min(64, std::max(2, (TaskScheduler::num_threads() + 1) * 2));
	std::vector<int> bounds(num_chunks + 1);
	for (int c = 0; c <= num_chunks; c++) bounds[c] = (int)((int64_t)count * c / num_chunks);

	{
		TaskPool pool;
		for (int c = 0; c < num_chunks; c++) {
			pool.push([=, &bounds](int) { std::sort(data + bounds[c], data + bounds[c + 1], compare); }, true);
		}
		pool.wait_work();
		if (!pool.error_message().empty()) throw std::bad_alloc();
	}

	std::vector<BVHReference> buffer(count);
	BVHReference* from = data;
	BVHReference* to = buffer.data();
	for (int width = 1; width < num_chunks; width *= 2) {
		TaskPool pool;
		for (int c = 0; c < num_chunks; c += 2 * width) {
			const int a0 = bounds[c], a1 = bounds[std::min(c + width, num_chunks)];
			const int b1 = bounds[std::min(c + 2 * width, num_chunks)];
			const int b0 = a1;
			/* pieces of the first run, each with the part of the second
			 * run that sorts before the next piece's first element */
			const int num_pieces = std::max(1, (a1 - a0) / BVH_MERGE_PIECE_SIZE);
			int prev_a = a0, prev_b = b0;
			for (int k = 1; k <= num_pieces; k++) {
				int next_a, next_b;
				if (k == num_pieces) {
					next_a = a1;
					next_b = b1;
				}
				else {
					next_a = a0 + (int)((int64_t)(a1 - a0) * k / num_pieces);
					next_b = (int)(std::lower_bound(from + b0, from + b1, from[next_a], compare) - from);
				}
				const int out = a0 + (prev_a - a0) + (prev_b - b0);
				pool.push(
				    [=](int) {
					    std::merge(from + prev_a, from + next_a, from + prev_b, from + next_b, to + out, compare);
				    },
				    true);
				prev_a = next_a;
				prev_b = next_b;
			}
		}
		pool.wait_work();
		if (!pool.error_message().empty()) throw std::bad_alloc();
		std::swap(from, to);
	}
	if (from != data) {
		TaskPool pool;
		for (int begin = 0; begin < count; begin += BVH_MERGE_PIECE_SIZE) {
			const int end = std::min(begin + BVH_MERGE_PIECE_SIZE, count);
			pool.push([=](int) { std::copy(from + begin, from + end, data + begin); }, true);
		}
		pool.wait_work();
		if (!pool.error_message().empty()) throw std::bad_alloc();
	}
}

/* Integer keys. When the object index, primitive index and type of a run
 * fit in 32 bits together, a 64-bit key of the centre (its bits mapped to an
 * unsigned order) followed by the three, each less its least value in the
 * run, orders exactly as the comparison does. The key is written into the
 * reference and compared in one instruction. */
namespace {

struct KeyRanges {
	int64_t lo[3] = {INT64_MAX, INT64_MAX, INT64_MAX};
	int64_t hi[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
	bool numbers = true;

	void add(const KeyRanges& o)
	{
		for (int k = 0; k < 3; k++) {
			lo[k] = std::min(lo[k], o.lo[k]);
			hi[k] = std::max(hi[k], o.hi[k]);
		}
		numbers = numbers && o.numbers;
	}
};

struct KeyCompare {
	bool operator()(const BVHReference& a, const BVHReference& b) const { return a.order_key < b.order_key; }
};

inline int bits_for(uint64_t span)
{
	return span == 0 ? 0 : 64 - __builtin_clzll(span);
}

/* The two zeros compare equal, so they share one key. */
inline uint32_t centre_key(float c)
{
	if (c == 0.0f) c = 0.0f;
	uint32_t u;
	std::memcpy(&u, &c, sizeof(u));
	return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

const int BVH_KEY_PARALLEL_SIZE = 65536;
const int BVH_KEY_CHUNK_SIZE = 16384;

/* Runs fn(begin, end) over chunks of [0, count), on the pool for long runs. */
template<typename F> void for_each_chunk(int count, const F& fn)
{
	if (count < BVH_KEY_PARALLEL_SIZE || TaskScheduler::num_threads() == 0) {
		fn(0, 0, count);
		return;
	}
	parallel_for_chunks(count, BVH_KEY_CHUNK_SIZE, fn);
}

/* Writes the keys of data[0, count) on axis dim; false when they cannot
 * stand for the comparison (wide indices, or a centre not a number). */
bool bvh_reference_keys(BVHReference* data, int count, int dim)
{
	const int num_chunks = (count + BVH_KEY_CHUNK_SIZE - 1) / BVH_KEY_CHUNK_SIZE;
	std::vector<KeyRanges> chunk_ranges(std::max(num_chunks, 1));
	for_each_chunk(count, [&](int c, int begin, int end) {
		KeyRanges r;
		for (int i = begin; i < end; i++) {
			const BVHReference& ref = data[i];
			const int64_t k[3] = {ref.prim_object(), ref.prim_index(), ref.prim_type()};
			for (int j = 0; j < 3; j++) {
				r.lo[j] = std::min(r.lo[j], k[j]);
				r.hi[j] = std::max(r.hi[j], k[j]);
			}
			if (std::isnan(ref.bounds().min[dim] + ref.bounds().max[dim])) r.numbers = false;
		}
		chunk_ranges[c] = r;
	});
	KeyRanges ranges;
	for (const KeyRanges& r : chunk_ranges) ranges.add(r);
	if (!ranges.numbers) return false;

	const int bits_index = bits_for((uint64_t)(ranges.hi[1] - ranges.lo[1]));
	const int bits_type = bits_for((uint64_t)(ranges.hi[2] - ranges.lo[2]));
	const int tie_bits = bits_for((uint64_t)(ranges.hi[0] - ranges.lo[0])) + bits_index + bits_type;
	if (tie_bits > 32) return false;
	const int64_t lo_object = ranges.lo[0], lo_index = ranges.lo[1], lo_type = ranges.lo[2];
	const int shift_index = bits_type, shift_object = bits_type + bits_index;

	for_each_chunk(count, [&](int, int begin, int end) {
		for (int i = begin; i < end; i++) {
			BVHReference& ref = data[i];
			const uint64_t tie = ((uint64_t)(ref.prim_object() - lo_object) << shift_object) |
			                     ((uint64_t)(ref.prim_index() - lo_index) << shift_index) |
			                     (uint64_t)(ref.prim_type() - lo_type);
			ref.order_key =
			    ((uint64_t)centre_key(ref.bounds().min[dim] + ref.bounds().max[dim]) << tie_bits) | tie;
		}
	});
	return true;
}

}  // namespace

void bvh_reference_sort(int start, int end, BVHReference* data, int dim)
{
	const int count = end - start;
	if (count <= 1) return;

	if (bvh_reference_keys(data + start, count, dim)) {
		const KeyCompare compare;
		/* in place: long runs on the pool */
		if (count < BVH_SORT_THRESHOLD || TaskScheduler::num_threads() == 0) {
			std::sort(data + start, data + end, compare);
		}
		else {
			TaskPool task_pool;
			bvh_reference_sort_threaded(&task_pool, data, start, end - 1, compare);
			task_pool.wait_work();
			if (!task_pool.error_message().empty()) throw std::bad_alloc();
		}
		return;
	}

	const BVHReferenceCompare compare(dim);
	if (count < BVH_SORT_THRESHOLD) {
		std::sort(data + start, data + end, compare);
	}
	else if (count >= BVH_MERGE_SORT_THRESHOLD && TaskScheduler::num_threads() > 0) {
		bvh_reference_merge_sort(data + start, count, compare);
	}
	else {
		TaskPool task_pool;
		bvh_reference_sort_threaded(&task_pool, data, start, end - 1, compare);
		task_pool.wait_work();
	}
}

}  // namespace zav
