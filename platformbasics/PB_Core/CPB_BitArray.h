#pragma once

#include <cstdint>

#include "CPB_Array.h"

// Description of a bit array's storage, for handing it between owners.
struct SPB_BitArrayInfo {
  int32_t mCount;     // elements
  int32_t mCapacity;  // elements
  uint32_t mReserved;  // 0
  int32_t mElementSize;  // bytes
  void* mBuffer;
  uint32_t mBitCount;
};

// Array of bits kept in a byte array of (bits + 7) / 8 bytes.
class CPB_BitArray {
 public:
  // Bytes added by growth start cleared.
  CPB_BitArray();

  // Adopts the described buffer as fixed storage: it is never grown or freed
  // by the bit array; its owner keeps it.
  bool BuildFromStruct(SPB_BitArrayInfo& info);
  // Describes the storage; the buffer stays the array's.
  void GetStruct(SPB_BitArrayInfo& info);
  // Fixed storage refuses a change of byte length.
  bool SetSize(unsigned int bits);

  CPB_ArrayBase<CPB_SimpleAlloc<unsigned char, unsigned char> > mBytes;
  uint32_t mBitCount;
};
