#include "util/util_aligned_malloc.h"

#include <cstdlib>

namespace zav {

void* util_aligned_malloc(size_t size, int alignment)
{
	// The system allocator guarantees 16 bytes; larger alignments are asked of
	// posix_memalign so that no caller gets less than it asked for.
	if (alignment <= 16) return malloc(size);
	void* ptr = nullptr;
	if (posix_memalign(&ptr, (size_t)alignment, size) != 0) return nullptr;
	return ptr;
}

void util_aligned_free(void* ptr)
{
	free(ptr);
}

}  // namespace zav
