#pragma once

#include <cstddef>

// Root of the platform layer's objects. Their memory comes from the layer's
// counted allocator, not zero-filled; a failed allocation makes the
// new-expression yield null instead of throwing.
class CPB_BaseObject {
 public:
  CPB_BaseObject() {}
  virtual ~CPB_BaseObject();

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;
};
