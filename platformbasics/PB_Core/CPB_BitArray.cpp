/*
 * Keeps a bit count beside a byte array that is either owned or laid over a caller's buffer.
 * GetStruct describes the storage and BuildFromStruct adopts such a description as fixed storage,
 * which SetSize then keeps at its byte length.
 */
#include "CPB_BitArray.h"

#include <cstring>

namespace {

typedef CPB_ArrayBase<CPB_SimpleAlloc<unsigned char, unsigned char> > ByteArray;

// Rounds up to whole bytes, so 9 bits take (9 + 7) / 8 = 2; the 64-bit sum keeps counts near 2^32
// from wrapping.
int ByteLength(uint32_t bits) { return static_cast<int>((static_cast<uint64_t>(bits) + 7) / 8); }

}  // namespace

CPB_BitArray::CPB_BitArray() : mBitCount(0) { mBytes.mFlags |= ByteArray::kZeroFill; }

bool CPB_BitArray::BuildFromStruct(SPB_BitArrayInfo& info) {
  mBytes.Release();
  mBytes.mFlags &= ~ByteArray::kFixed;
  if (info.mElementSize == 1) {
    if (info.mCount < 0) return false;
    mBytes.mCount = info.mCount;
    mBytes.mCapacity = info.mCount > info.mCapacity ? info.mCount : info.mCapacity;
  } else {
    // Wider elements are recounted as bytes, so 3 elements of 4 bytes become 12.
    const int64_t bytes = static_cast<int64_t>(info.mElementSize) * info.mCount;
    if (bytes < 0 || bytes > INT32_MAX) return false;
    mBytes.mCount = mBytes.mCapacity = static_cast<int32_t>(bytes);
  }
  mBytes.mData = static_cast<unsigned char*>(info.mBuffer);
  mBytes.mFlags |= ByteArray::kFixed;
  mBitCount = info.mBitCount;
  return true;
}

void CPB_BitArray::GetStruct(SPB_BitArrayInfo& info) {
  info.mCount = mBytes.mCount;
  info.mCapacity = mBytes.mCapacity > mBytes.mCount ? mBytes.mCapacity : mBytes.mCount;
  info.mReserved = 0;
  info.mElementSize = 1;
  info.mBuffer = mBytes.mData;
  info.mBitCount = mBitCount;
}

bool CPB_BitArray::SetSize(unsigned int bits) {
  if (bits == mBitCount) return true;
  const uint32_t oldBits = mBitCount;
  mBitCount = bits;
  const int newLength = ByteLength(bits);
  const int oldLength = mBytes.mCount;
  // Going from 9 to 16 bits stays at 2 bytes, so even fixed storage accepts it.
  if (newLength == oldLength) return true;
  if (mBytes.mFlags & ByteArray::kFixed) {
    mBitCount = oldBits;
    return false;
  }
  if (newLength > oldLength) {
    if (!mBytes.SetSpace(newLength, 1)) {
      mBitCount = oldBits;
      return false;
    }
    if (mBytes.mFlags & ByteArray::kZeroFill)
      std::memset(mBytes.mData + oldLength, 0, static_cast<size_t>(newLength - oldLength));
  }
  mBytes.mCount = newLength;
  return true;
}
