#pragma once

// The textures of the software 3D context, one handle per id in a growable
// array kept in ascending order of id. The position found last is
// remembered, so looking up the texture used last costs one comparison.
// Several contexts may share one manager through its plain reference count;
// the holder that brings it to 0 deletes the manager. The manager never
// makes or destroys a mip-map: the contexts own them.

#include <cstdint>

#include "CPB_Array.h"

class CPB_MipMap;

// One texture known to a manager.
struct CPB_TextureHandle {
  int32_t mStamp;     // 0 when added; a binding sets it to the binder's clear count
  int32_t mUseCount;  // 1 when added; Delete only lowers it while it is above 1
  uint64_t mID;       // the whole texture id, the sort key
  uint32_t mValue;    // the caller's, not interpreted
  CPB_MipMap* mMipMap;
};

class CPB_TextureManager {
 public:
  enum { kNoHit = -1, kErrGrow = -108, kErrAbsent = -109 };

  // Empty, growth step 32.
  CPB_TextureManager();
  CPB_TextureManager(int capacity, unsigned step);
  virtual ~CPB_TextureManager();
  CPB_TextureManager(const CPB_TextureManager&) = delete;
  CPB_TextureManager& operator=(const CPB_TextureManager&) = delete;

  // Resets the manager to an empty table with room for `capacity` handles
  // (it keeps what handles held: call it only on a manager nobody holds).
  bool Alloc(unsigned capacity, unsigned step);
  // Releases the table (not the mip-maps).
  void Free();
  // Empties the table, keeping its storage.
  void DeleteAll();
  // Position of `id`, or where it would be inserted (0 .. count).
  int BinSearch(uint64_t id) const;
  // Index of the handle, 0xffffffff when absent.
  unsigned FindIndex(uint64_t id);
  bool Exists(uint64_t id) { return FindIndex(id) != 0xffffffffu; }
  // Valid until the next Add, Delete or change of the table; null when absent.
  CPB_TextureHandle* Get(uint64_t id);
  // 0 when added or already present (the present handle is left as it
  // is); kErrGrow when the table could not grow.
  int Add(uint64_t id, unsigned value, CPB_MipMap* map);
  // 0 when removed (or its use count lowered); kErrAbsent when absent.
  int Delete(uint64_t id);

  int Count() const { return mHandles.mCount; }
  CPB_TextureHandle& Handle(int i) { return mHandles.mData[i]; }

  uint8_t mAllocated;
  uint8_t mSorted;
  uint32_t mLastHit;
  int32_t mRefCount;
  CPB_Array<CPB_TextureHandle> mHandles;
  // Mip-maps of this table that its holders have destroyed so far. A holder
  // that sees the number change without having destroyed them itself
  // unbinds the maps of the table it has bound before it draws again.
  uint32_t mFreedMaps;
};
