#include "bvh/bvh_sort.h"

#include <algorithm>
#include <atomic>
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
	if (from != data) parallel_copy(from, count, data, 0, BVH_MERGE_PIECE_SIZE);
}

/* Integer keys. When the object index, primitive index and type of a run
 * fit in 32 bits together, a 64-bit key of the centre (its bits mapped to an
 * unsigned order) followed by the three, each less its least value in the
 * run, orders exactly as the comparison does. The key is written into the
 * reference and compared in one instruction. */
namespace {

BVHReferenceKeyRanges empty_ranges()
{
	BVHReferenceKeyRanges r;
	for (int k = 0; k < 3; k++) {
		r.lo[k] = INT64_MAX;
		r.hi[k] = INT64_MIN;
		r.numbers[k] = true;
	}
	return r;
}

void add_ranges(BVHReferenceKeyRanges& to, const BVHReferenceKeyRanges& o)
{
	for (int k = 0; k < 3; k++) {
		to.lo[k] = std::min(to.lo[k], o.lo[k]);
		to.hi[k] = std::max(to.hi[k], o.hi[k]);
		to.numbers[k] = to.numbers[k] && o.numbers[k];
	}
}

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

/* The key of a reference on one axis, from the run's ranges. */
struct KeyMaker {
	int dim;
	int tie_bits, shift_index, shift_object;
	int64_t lo_object, lo_index, lo_type;

	/* false when keys cannot stand for the comparison (wide indices, or a
	 * centre not a number) */
	bool init(const BVHReferenceKeyRanges& ranges, int dim_)
	{
		if (!ranges.numbers[dim_]) return false;
		dim = dim_;
		const int bits_index = bits_for((uint64_t)(ranges.hi[1] - ranges.lo[1]));
		const int bits_type = bits_for((uint64_t)(ranges.hi[2] - ranges.lo[2]));
		tie_bits = bits_for((uint64_t)(ranges.hi[0] - ranges.lo[0])) + bits_index + bits_type;
		if (tie_bits > 32) return false;
		lo_object = ranges.lo[0];
		lo_index = ranges.lo[1];
		lo_type = ranges.lo[2];
		shift_index = bits_type;
		shift_object = bits_type + bits_index;
		return true;
	}

	uint64_t operator()(const BVHReference& ref) const
	{
		const uint64_t tie = ((uint64_t)(ref.prim_object() - lo_object) << shift_object) |
		                     ((uint64_t)(ref.prim_index() - lo_index) << shift_index) |
		                     (uint64_t)(ref.prim_type() - lo_type);
		return ((uint64_t)centre_key(ref.bounds().min[dim] + ref.bounds().max[dim]) << tie_bits) | tie;
	}
};

/* Runs at least this long are sorted by keys in buckets: a quicksort's first
 * partitions run on one thread and take longer than all the rest on a run
 * this long. Splitters drawn from the keys at fixed places cut the run into
 * buckets; chunks of the run count their buckets and move their references
 * into them in chunk order, and the buckets are sorted side by side. How the
 * run is cut depends only on its length and keys, never on the threads, so
 * equal keys too come out in the same order on any pool. */
const int BVH_BUCKET_SORT_SIZE = 65536;
const int BVH_BUCKET_SIZE = 8192;  /* references per bucket, on average */
const int BVH_BUCKET_SAMPLES = 16; /* keys drawn per bucket */
const int BVH_BUCKET_CHUNK_SIZE = 16384;

/* Sorts data[0, count) into data, or into out[0, count) when out is given
 * (data is then only read). */
void bvh_reference_bucket_sort(BVHReference* data, int count, const KeyMaker& key_of,
                               std::vector<BVHReference>* scratch, BVHReference* out)
{
	int num_buckets = 2;
	while (num_buckets < 1024 && num_buckets * 2 * BVH_BUCKET_SIZE <= count) num_buckets *= 2;

	/* splitters: every BVH_BUCKET_SAMPLES-th of the drawn keys, sorted */
	const int num_samples = num_buckets * BVH_BUCKET_SAMPLES;
	std::vector<uint64_t> samples(num_samples);
	for (int s = 0; s < num_samples; s++) {
		samples[s] = key_of(data[(int)(((int64_t)s * 2 + 1) * count / (2 * (int64_t)num_samples))]);
	}
	std::sort(samples.begin(), samples.end());
	/* bucket b holds the keys k with splitters[b - 1] <= k < splitters[b];
	 * the search never reads the last entry */
	std::vector<uint64_t> splitters(num_buckets, UINT64_MAX);
	for (int b = 1; b < num_buckets; b++) splitters[b - 1] = samples[b * BVH_BUCKET_SAMPLES];
	const uint64_t* split = splitters.data();
	auto bucket_of = [split, num_buckets](uint64_t key) {
		int b = 0;
		for (int step = num_buckets / 2; step >= 1; step /= 2) b += (key >= split[b + step - 1]) ? step : 0;
		return b;
	};

	/* keys written and counted per chunk */
	const int num_chunks = (count + BVH_BUCKET_CHUNK_SIZE - 1) / BVH_BUCKET_CHUNK_SIZE;
	std::vector<uint16_t> bucket(count);
	std::vector<int> place((size_t)num_chunks * num_buckets, 0);
	parallel_for_chunks(count, BVH_BUCKET_CHUNK_SIZE, [&](int c, int begin, int end) {
		int* counts = &place[(size_t)c * num_buckets];
		for (int i = begin; i < end; i++) {
			const uint64_t key = key_of(data[i]);
			/* Into out, the run is left as it is, keys and all: other
			 * threads may be reading it meanwhile (a long run bins for its
			 * spatial split while its object split sorts into scratch). */
			if (out == nullptr) data[i].order_key = key;
			const int b = bucket_of(key);
			bucket[i] = (uint16_t)b;
			counts[b]++;
		}
	});

	/* each chunk's place in each bucket, chunks in order */
	std::vector<int> bucket_start(num_buckets + 1);
	int total = 0;
	for (int b = 0; b < num_buckets; b++) {
		bucket_start[b] = total;
		for (int c = 0; c < num_chunks; c++) {
			int& n = place[(size_t)c * num_buckets + b];
			const int here = n;
			n = total;
			total += here;
		}
	}
	bucket_start[num_buckets] = total;

	std::vector<BVHReference> own_scratch;
	BVHReference* to = out;
	if (to == nullptr) {
		std::vector<BVHReference>& room = scratch ? *scratch : own_scratch;
		if (room.size() < (size_t)count) room.resize((size_t)count);
		to = room.data();
	}
	parallel_for_chunks(count, BVH_BUCKET_CHUNK_SIZE, [&](int c, int begin, int end) {
		int* next = &place[(size_t)c * num_buckets];
		if (out == nullptr) {
			for (int i = begin; i < end; i++) to[next[bucket[i]]++] = data[i];
			return;
		}
		for (int i = begin; i < end; i++) {
			BVHReference& moved = to[next[bucket[i]]++];
			moved = data[i];
			moved.order_key = key_of(moved);
		}
	});

	parallel_for_chunks(num_buckets, 1, [&](int b, int, int) {
		const int begin = bucket_start[b], end = bucket_start[b + 1];
		if (out != nullptr) {
			std::sort(out + begin, out + end, KeyCompare());
			return;
		}
		std::copy(to + begin, to + end, data + begin);
		std::sort(data + begin, data + end, KeyCompare());
	});
}

}  // namespace

BVHReferenceKeyRanges bvh_reference_key_ranges(int start, int end, const BVHReference* data)
{
	const int count = end - start;
	data += start;
	const int num_chunks = (count + BVH_KEY_CHUNK_SIZE - 1) / BVH_KEY_CHUNK_SIZE;
	std::vector<BVHReferenceKeyRanges> chunk_ranges(std::max(num_chunks, 1), empty_ranges());
	for_each_chunk(count, [&](int c, int begin, int end_) {
		BVHReferenceKeyRanges r = empty_ranges();
		for (int i = begin; i < end_; i++) {
			const BVHReference& ref = data[i];
			const int64_t k[3] = {ref.prim_object(), ref.prim_index(), ref.prim_type()};
			for (int j = 0; j < 3; j++) {
				r.lo[j] = std::min(r.lo[j], k[j]);
				r.hi[j] = std::max(r.hi[j], k[j]);
			}
			for (int d = 0; d < 3; d++) {
				if (std::isnan(ref.bounds().min[d] + ref.bounds().max[d])) r.numbers[d] = false;
			}
		}
		chunk_ranges[c] = r;
	});
	BVHReferenceKeyRanges ranges = empty_ranges();
	for (const BVHReferenceKeyRanges& r : chunk_ranges) add_ranges(ranges, r);
	return ranges;
}

void bvh_reference_sort(int start, int end, BVHReference* data, int dim, const BVHReferenceKeyRanges* ranges,
                        std::vector<BVHReference>* scratch)
{
	const int count = end - start;
	if (count <= 1) return;

	const BVHReferenceKeyRanges own_ranges = ranges ? *ranges : bvh_reference_key_ranges(start, end, data);
	KeyMaker key_of;
	if (key_of.init(own_ranges, dim)) {
		const KeyCompare compare;
		const bool pool = count >= BVH_SORT_THRESHOLD && TaskScheduler::num_threads() > 0;
		if (pool && count >= BVH_BUCKET_SORT_SIZE) {
			bvh_reference_bucket_sort(data + start, count, key_of, scratch, nullptr);
			return;
		}
		for_each_chunk(count, [&](int, int begin, int end_) {
			for (int i = begin; i < end_; i++) data[start + i].order_key = key_of(data[start + i]);
		});
		/* in place: long runs on the pool */
		if (!pool) {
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

void bvh_reference_sort_into(int start, int end, BVHReference* data, BVHReference* out, int dim,
                             const BVHReferenceKeyRanges* ranges)
{
	const int count = end - start;
	if (count <= 0) return;
	const BVHReferenceKeyRanges own_ranges = ranges ? *ranges : bvh_reference_key_ranges(start, end, data);
	KeyMaker key_of;
	if (count >= BVH_BUCKET_SORT_SIZE && TaskScheduler::num_threads() > 0 && key_of.init(own_ranges, dim)) {
		bvh_reference_bucket_sort(data + start, count, key_of, nullptr, out);
		return;
	}
	for_each_chunk(count, [&](int, int begin, int end_) { std::copy(data + start + begin, data + start + end_, out + begin); });
	bvh_reference_sort(0, count, out, dim, &own_ranges);
}

bool bvh_reference_is_sorted(int start, int end, const BVHReference* data, int dim)
{
	const int count = end - start;
	const BVHReferenceCompare compare(dim);
	const BVHReference* run = data + start;
	if (count < BVH_KEY_PARALLEL_SIZE || TaskScheduler::num_threads() == 0) {
		for (int i = 1; i < count; i++) {
			if (compare(run[i], run[i - 1])) return false;
		}
		return true;
	}
	std::atomic<bool> sorted(true);
	parallel_for_chunks(count, BVH_KEY_CHUNK_SIZE, [&](int, int begin, int end_) {
		/* each chunk checks the step into its first reference too */
		for (int i = std::max(begin, 1); i < end_; i++) {
			if (compare(run[i], run[i - 1])) {
				sorted.store(false, std::memory_order_relaxed);
				return;
			}
			if ((i & 1023) == 0 && !sorted.load(std::memory_order_relaxed)) return;
		}
	});
	return sorted.load();
}

}  // namespace zav
