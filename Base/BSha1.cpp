#include "BSha1.h"

#include <cstring>

namespace {
inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
}  // namespace

void BSha1::Reset() {
  fState[0] = 0x67452301u;
  fState[1] = 0xEFCDAB89u;
  fState[2] = 0x98BADCFEu;
  fState[3] = 0x10325476u;
  fState[4] = 0xC3D2E1F0u;
  fLength = 0;
  fUsed = 0;
}

void BSha1::Block(const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) |
           uint32_t(p[4 * i + 3]);
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = fState[0], b = fState[1], c = fState[2], d = fState[3], e = fState[4];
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
  fState[0] += a;
  fState[1] += b;
  fState[2] += c;
  fState[3] += d;
  fState[4] += e;
}

void BSha1::Update(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  fLength += length;
  while (length > 0) {
    const size_t n = length < 64 - fUsed ? length : 64 - fUsed;
    memcpy(fBuffer + fUsed, p, n);
    fUsed += n;
    p += n;
    length -= n;
    if (fUsed == 64) {
      Block(fBuffer);
      fUsed = 0;
    }
  }
}

void BSha1::Final(uint8_t digest[kDigestSize]) {
  const uint64_t bits = fLength * 8;
  const uint8_t one = 0x80;
  Update(&one, 1);
  const uint8_t zero = 0;
  while (fUsed != 56) Update(&zero, 1);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
  Update(len, 8);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = uint8_t(fState[i] >> 24);
    digest[4 * i + 1] = uint8_t(fState[i] >> 16);
    digest[4 * i + 2] = uint8_t(fState[i] >> 8);
    digest[4 * i + 3] = uint8_t(fState[i]);
  }
}

void BSha1::Digest(const void* data, size_t length, uint8_t digest[kDigestSize]) {
  BSha1 sha;
  sha.Update(data, length);
  sha.Final(digest);
}
