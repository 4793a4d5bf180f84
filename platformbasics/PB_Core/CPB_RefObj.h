#pragma once

#include <cstdint>

// Interface of reference-counted objects of the platform layer.
class ICPB_Counted {
 public:
  virtual ~ICPB_Counted() {}
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual int32_t CountRef() = 0;
};

// T with a reference count after it. The count only counts: Release never
// deletes the object (its owner does). The second argument selects that
// non-deleting policy; it is the only one.
template <class T, int kPolicy>
class CPB_RefObj : public T {
  static_assert(kPolicy == 0, "only the non-deleting policy exists");

 public:
  CPB_RefObj() : mRefCount(0) {}
  explicit CPB_RefObj(int32_t count) : mRefCount(count) {}

  int32_t AddRef() override { return ++mRefCount; }
  int32_t Release() override { return --mRefCount; }
  int32_t CountRef() override { return mRefCount; }

  int32_t mRefCount;
};
