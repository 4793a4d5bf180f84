#pragma once

#include <cstddef>

namespace zav {

// A block of size bytes aligned to alignment (a power of two), null when none
// is available.
void* util_aligned_malloc(size_t size, int alignment);
// Releases a block of util_aligned_malloc; null is allowed.
void util_aligned_free(void* ptr);

}  // namespace zav
