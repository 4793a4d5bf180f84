#include "bvh/bvh_sort.h"

#include <algorithm>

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

void bvh_reference_sort(int start, int end, BVHReference* data, int dim)
{
	const BVHReferenceCompare compare(dim);
	const int count = end - start;
	if (count < BVH_SORT_THRESHOLD) {
		std::sort(data + start, data + end, compare);
	}
	else {
		TaskPool task_pool;
		BVHSortTask::bvh_reference_sort_threaded(&task_pool, data, start, end - 1, compare);
		task_pool.wait_work();
	}
}

}  // namespace zav
