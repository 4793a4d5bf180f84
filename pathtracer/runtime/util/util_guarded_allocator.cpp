/*
 * Holds the one Stats object of the process, to which array and GuardedAllocator report their
 * bytes; allocations and frees must report equal sizes.
 */
#include "util/util_guarded_allocator.h"

#include "util/util_stats.h"

namespace zav {

static Stats global_stats;

void util_guarded_mem_alloc(size_t n)
{
	global_stats.mem_alloc(n);
}

void util_guarded_mem_free(size_t n)
{
	global_stats.mem_free(n);
}

size_t util_guarded_get_mem_used()
{
	return global_stats.mem_used.load();
}

size_t util_guarded_get_mem_peak()
{
	return global_stats.mem_peak.load();
}

}  // namespace zav
