#pragma once

#include <cstddef>
#include <cstdint>

// SHA-1 message digest (FIPS 180-1). Used as a change key for in-memory
// data, not for security.
class BSha1 {
 public:
  enum { kDigestSize = 20 };
  BSha1() { Reset(); }
  void Reset();
  void Update(const void* data, size_t length);
  // Writes the 20-byte digest; the object must be reset before reuse.
  void Final(uint8_t digest[kDigestSize]);
  static void Digest(const void* data, size_t length, uint8_t digest[kDigestSize]);

 private:
  void Block(const uint8_t* block);
  uint32_t fState[5];
  uint64_t fLength;  // bytes so far
  uint8_t fBuffer[64];
  size_t fUsed;
};
