#pragma once

#include <cstdint>

#include "CPB_Array.h"

class CPB_MipMap;

// One texture known to a manager.
struct CPB_TextureHandle {
  uint32_t stamp;
  uint32_t flag;
  uint32_t id;
  uint32_t value;
  CPB_MipMap* mipMap;
};

// The textures several contexts may share, kept in ascending order of id.
// Holders raise and lower the plain reference count; the holder that
// brings it to 0 deletes the manager.
class CPB_TextureManager {
 public:
  CPB_TextureManager() : mRefCount(0), mLastHit(0) {}
  virtual ~CPB_TextureManager() {}
  CPB_TextureManager(const CPB_TextureManager&) = delete;
  CPB_TextureManager& operator=(const CPB_TextureManager&) = delete;

  int Count() const { return mHandles.mCount; }

  int32_t mRefCount;
  CPB_Array<CPB_TextureHandle> mHandles;
  int32_t mLastHit;
};
