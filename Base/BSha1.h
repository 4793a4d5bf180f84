#pragma once

#include <cstddef>
#include <cstdint>

// SHA-1 message digest (FIPS 180-1). Used as a change key for in-memory
// data, not for security.

// The digest context. Digest words and bit counts are native integers; the
// endianness flag 0 says that the machine is little-endian, so every word of
// a message block is byte-reversed before it is compressed.
struct SHA_INFO {
  uint32_t digest[5];
  uint32_t countLo;  // message bits modulo 2^32
  uint32_t countHi;
  uint32_t data[16];  // the current 64-byte block
  int32_t finished;
  int32_t endianness;
};

void sha1Initial(SHA_INFO* context, int endianness);
// Nothing happens for a negative count.
void sha1Update(SHA_INFO* context, unsigned char* bytes, int count);
void sha1Final(SHA_INFO* context);
// The compression function over 16 native words, added into the digest.
void SHA1Transform(unsigned* digest, unsigned* block);
// Byte order of each whole 32-bit resp. 16-bit word; nothing for counts
// below one word (negative counts included).
void longReverse(unsigned* words, int byteCount);
void wordReverse(unsigned short* halves, int byteCount);
// A digest as five words against the same digest as 20 big-endian bytes.
bool ShaKeysAreEqual_32and8(unsigned const* words, unsigned char const* bytes);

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
  SHA_INFO fInfo;
};
