/*
 * Computes a SHA-1 digest over data fed in pieces. sha1Update counts the bits and gathers bytes
 * into 64-byte blocks, Compress works each full block into the five digest words, and sha1Final
 * pads and compresses the rest. The order is initial, updates, final. BSha1 runs these on its own
 * context and writes the words out as bytes.
 */
#include "BSha1.h"

#include <climits>
#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Bytes used in the current block.
inline unsigned Used(const SHA_INFO* c) { return (c->countLo >> 3) & 63u; }

// Reverses block in place, so it must be given the context's buffer or a copy.
void Compress(SHA_INFO* c, uint32_t* block) {
  if (c->endianness == 0) longReverse(block, 64);
  SHA1Transform(c->digest, block);
}

}  // namespace

void sha1Initial(SHA_INFO* c, int endianness) {
  c->digest[0] = 0x67452301u;
  c->digest[1] = 0xEFCDAB89u;
  c->digest[2] = 0x98BADCFEu;
  c->digest[3] = 0x10325476u;
  c->digest[4] = 0xC3D2E1F0u;
  c->countLo = 0;
  c->countHi = 0;
  std::memset(c->data, 0, sizeof c->data);
  c->finished = 0;
  c->endianness = endianness;
}

void sha1Update(SHA_INFO* c, unsigned char* bytes, int count) {
  if (count <= 0 || !bytes) return;
  // Taken before the count grows, since the fill level is derived from countLo.
  unsigned used = Used(c);
  // Adds count · 8 to a 64-bit length held in two words. The shift drops the top three bits, which
  // count >> 29 puts into countHi, and a wrapped sum shows by being smaller than before. For count
  // 2^29, bits is 0 and countHi grows by 1.
  const uint32_t bits = static_cast<uint32_t>(count) << 3;
  if (c->countLo + bits < c->countLo) ++c->countHi;
  c->countLo += bits;
  c->countHi += static_cast<uint32_t>(count) >> 29;
  unsigned char* block = reinterpret_cast<unsigned char*>(c->data);
  size_t left = static_cast<size_t>(count);
  if (used) {
    const size_t n = left < 64 - used ? left : 64 - used;
    std::memcpy(block + used, bytes, n);
    bytes += n;
    left -= n;
    if (used + n < 64) return;
    Compress(c, c->data);
  }
  // Whole blocks straight from the caller's bytes (copied once to align and
  // to leave the caller's bytes untouched by the reversal).
  while (left >= 64) {
    uint32_t words[16];
    std::memcpy(words, bytes, 64);
    Compress(c, words);
    bytes += 64;
    left -= 64;
  }
  std::memcpy(block, bytes, left);
}

void sha1Final(SHA_INFO* c) {
  unsigned used = Used(c);
  unsigned char* block = reinterpret_cast<unsigned char*>(c->data);
  block[used++] = 0x80;
  std::memset(block + used, 0, 64 - used);
  // The length takes the last 8 bytes. A 55-byte tail leaves exactly 8 after the 0x80 and fits; a
  // 56-byte tail leaves 7, so this block is compressed and a further one carries the length.
  if (64 - used < 8) {
    Compress(c, c->data);
    std::memset(block, 0, 56);
  }
  // Only the 14 message words are reversed. The counts are native integers already, hence the
  // direct call of SHA1Transform instead of Compress.
  if (c->endianness == 0) longReverse(c->data, 56);
  c->data[14] = c->countHi;
  c->data[15] = c->countLo;
  SHA1Transform(c->digest, c->data);
  c->finished = 1;
}

void SHA1Transform(unsigned* digest, unsigned* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = block[i];
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  digest[0] += a;
  digest[1] += b;
  digest[2] += c;
  digest[3] += d;
  digest[4] += e;
}

void longReverse(unsigned* words, int byteCount) {
  if (!words || byteCount < 4) return;
  for (int i = 0; i < byteCount / 4; ++i) words[i] = Swap32(words[i]);
}

void wordReverse(unsigned short* halves, int byteCount) {
  if (!halves || byteCount < 2) return;
  for (int i = 0; i < byteCount / 2; ++i)
    halves[i] = static_cast<unsigned short>((halves[i] >> 8) | (halves[i] << 8));
}

bool ShaKeysAreEqual_32and8(unsigned const* words, unsigned char const* bytes) {
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b)
      if (static_cast<unsigned char>(words[i] >> (24 - 8 * b)) != bytes[4 * i + b]) return false;
  return true;
}

void BSha1::Reset() { sha1Initial(&fInfo, 0); }

void BSha1::Update(const void* data, size_t length) {
  unsigned char* p = static_cast<unsigned char*>(const_cast<void*>(data));
  while (length > 0) {
    // Cuts long input at 2147483584 bytes, the largest multiple of 64 an int holds, so a cut
    // leaves the block's fill level unchanged.
    const int n = length > static_cast<size_t>(INT_MAX & ~63) ? (INT_MAX & ~63) : static_cast<int>(length);
    sha1Update(&fInfo, p, n);
    p += n;
    length -= static_cast<size_t>(n);
  }
}

void BSha1::Final(uint8_t digest[kDigestSize]) {
  sha1Final(&fInfo);
  // The shifts put the most significant byte first: 0x67452301 becomes 67 45 23 01.
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = uint8_t(fInfo.digest[i] >> 24);
    digest[4 * i + 1] = uint8_t(fInfo.digest[i] >> 16);
    digest[4 * i + 2] = uint8_t(fInfo.digest[i] >> 8);
    digest[4 * i + 3] = uint8_t(fInfo.digest[i]);
  }
}

void BSha1::Digest(const void* data, size_t length, uint8_t digest[kDigestSize]) {
  BSha1 sha;
  sha.Update(data, length);
  sha.Final(digest);
}
