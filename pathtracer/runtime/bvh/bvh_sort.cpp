#include "bvh/bvh_sort.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "util/util_task.h"

namespace zav {

static const int BVH_SORT_THRESHOLD = 4096;

/* Quicksort whose right halves become tasks of the pool; short runs fall
 * back to the standard sort. Bounds are inclusive. */
class BVHSortTask : public Task {
public:
	BVHSortTask(TaskPool* pool, BVHReference* data, int job_start, int job_end, const BVHReferenceCompare& compare)
	{
		run = [=](int) { bvh_reference_sort_threaded(pool, data, job_start, job_end, compare); };
	}

	static void bvh_reference_sort_threaded(TaskPool* task_pool, BVHReference* data, int job_start, int job_end,
	                                        const BVHReferenceCompare& compare);
};

void BVHSortTask::bvh_reference_sort_threaded(TaskPool* task_pool, BVHReference* data, int job_start, int job_end,
                                              const BVHReferenceCompare& compare)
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
				task_pool->push(new BVHSortTask(task_pool, data, left, end, compare), true);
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

void bvh_reference_sort(int start, int end, BVHReference* data, int dim)
{
	const BVHReferenceCompare compare(dim);
	const int count = end - start;
	if (count < BVH_SORT_THRESHOLD) {
		std::sort(data + start, data + end, compare);
	}
	else if (count >= BVH_MERGE_SORT_THRESHOLD && TaskScheduler::num_threads() > 0) {
		bvh_reference_merge_sort(data + start, count, compare);
	}
	else {
		TaskPool task_pool;
		BVHSortTask::bvh_reference_sort_threaded(&task_pool, data, start, end - 1, compare);
		task_pool.wait_work();
	}
}

}  // namespace zav
