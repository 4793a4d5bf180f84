#pragma once

#include <cstdint>

// An object shared by counted references: whoever holds one adds a reference
// and drops it when done; the last holder deletes the object.
class BRCObject {
 public:
  BRCObject() : fRefCount(0), fRCFlags(1) {}
  virtual ~BRCObject() {}
  BRCObject(const BRCObject&) = delete;
  BRCObject& operator=(const BRCObject&) = delete;

  // The new count.
  int AddRef() { return ++fRefCount; }
  int DropRef() { return --fRefCount; }
  int RefCount() const { return fRefCount; }

 protected:
  int32_t fRefCount;
  uint8_t fRCFlags;
};
