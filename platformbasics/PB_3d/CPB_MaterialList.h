#pragma once

#include <cstdint>

#include "CPB_Point3d.h"

// An object a material table may own; destroyed with the table.
class CPB_MaterialOwned {
 public:
  virtual ~CPB_MaterialOwned() {}
};

// The colour ramp of one colour: 512 pixels from black through the colour
// (entries 255 and 256) towards white, in 32-bit 0x00RRGGBB and 5-5-5 forms.
// The intensity scanner turns a light intensity into a pixel through it.
class CPB_MaterialTable {
 public:
  CPB_MaterialTable();
  ~CPB_MaterialTable();
  CPB_MaterialTable(const CPB_MaterialTable&) = delete;
  CPB_MaterialTable& operator=(const CPB_MaterialTable&) = delete;

  // Entries 0..255 run from `start` to `middle`, 256..511 from `middle`
  // up by half of `end` (saturated); colours 0x00RRGGBB.
  void GenerateColorTable(unsigned int start, unsigned int middle, unsigned int end);

  int32_t mRed, mGreen, mBlue;
  uint32_t mPacked;
  uint32_t mRamp32[512];
  uint16_t mRamp16[512];
  CPB_MaterialTable* mNext;
  CPB_MaterialOwned* mOwned;
};

// The colour ramps a context has made, one per distinct 8-bit colour, found
// through 2048 hash chains with the last hit remembered.
class CPB_MaterialList {
 public:
  enum { kBuckets = 2048 };
  CPB_MaterialList();
  ~CPB_MaterialList();
  CPB_MaterialList(const CPB_MaterialList&) = delete;
  CPB_MaterialList& operator=(const CPB_MaterialList&) = delete;

  // The ramp of `colour` (channels 0..1, each limited to 0..255 as a byte),
  // made on first use; null only when memory is short. Remembered with
  // `key` as the last lookup.
  CPB_MaterialTable* FindMaterialTable(CPB_Point3d* colour, float key);
  // The 0x00RRGGBB bytes a colour's ramp is made for and found by.
  static uint32_t PackedColour(const CPB_Point3d& colour);
  // Deletes every table.
  void Clear();
  unsigned int Count() const;

  CPB_MaterialTable* mBuckets[kBuckets];
  CPB_MaterialTable* mLastTable;
  float mLastKey;
};
