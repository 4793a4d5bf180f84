/*
 * Checks SHA-1 through two interfaces that must agree: a class with one-shot and piecewise hashing
 * that yields 20 bytes, and a context whose digest is five 32-bit words. Known digests are
 * compared as lowercase hex text, and piecewise results against the one-shot result. The
 * byte-swapping helpers are tested for how they treat counts that do not cover whole units.
 */
#include "BSha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::string Hex(const uint8_t* d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < BSha1::kDigestSize; ++i) {
    // The high half of each byte comes first, so 0xa9 becomes "a9" as in the published digests.
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

struct Vector {
  std::string message;
  const char* digest;
};

// Lengths 55, 56, 63, 64 and 65 straddle the padding boundary of a block.
const Vector kVectors[] = {
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
};

TEST(BSha1, StandardDigests) {
  for (const Vector& v : kVectors) {
    uint8_t d[BSha1::kDigestSize];
    BSha1::Digest(v.message.data(), v.message.size(), d);
    EXPECT_EQ(Hex(d), v.digest) << "length " << v.message.size();
  }
}

TEST(BSha1, PiecewiseUpdatesMatchOneShot) {
  const std::string m(1000, 'q');
  uint8_t whole[BSha1::kDigestSize], parts[BSha1::kDigestSize];
  BSha1::Digest(m.data(), m.size(), whole);
  BSha1 sha;
  // Pieces grow 1, 2, 3 and so on; 44 of them cover 990 bytes, and the next, of size 45, is cut to
  // the last 10. Their ends fall at many offsets within a 64-byte block.
  for (size_t at = 0, step = 1; at < m.size(); at += step, step = step % 70 + 1)
    sha.Update(m.data() + at, std::min(step, m.size() - at));
  sha.Final(parts);
  EXPECT_EQ(Hex(whole), Hex(parts));
}

TEST(BSha1, MillionA) {
  // 1000 is 15 * 64 + 40, so the first update leaves 40 bytes that must be carried into the next.
  const std::string chunk(1000, 'a');
  BSha1 sha;
  for (int i = 0; i < 1000; ++i) sha.Update(chunk.data(), chunk.size());
  uint8_t d[BSha1::kDigestSize];
  sha.Final(d);
  EXPECT_EQ(Hex(d), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace

// The context interface: digest words read most significant byte first,
// a negative count adds nothing, and the word/byte comparison.
TEST(BSha1, ContextWordsAndKeyComparison) {
  SHA_INFO c;
  sha1Initial(&c, 0);
  unsigned char abc[] = {'a', 'b', 'c'};
  sha1Update(&c, abc, -5);
  sha1Update(&c, abc, 3);
  sha1Final(&c);
  EXPECT_EQ(c.finished, 1);
  const uint32_t expect[5] = {0xa9993e36u, 0x4706816au, 0xba3e2571u, 0x7850c26cu, 0x9cd0d89du};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.digest[i], expect[i]) << i;
  uint8_t bytes[BSha1::kDigestSize];
  BSha1::Digest("abc", 3, bytes);
  EXPECT_TRUE(ShaKeysAreEqual_32and8(c.digest, bytes));
  for (int i = 0; i < BSha1::kDigestSize; ++i) {
    uint8_t changed[BSha1::kDigestSize];
    std::copy(bytes, bytes + BSha1::kDigestSize, changed);
    // Flipping one bit in each byte in turn shows that all 20 bytes take part in the comparison.
    changed[i] ^= 0x01;
    EXPECT_FALSE(ShaKeysAreEqual_32and8(c.digest, changed)) << i;
  }
}

TEST(BSha1, WordReversal) {
  unsigned words[2] = {0x01020304u, 0xA0B0C0D0u};
  longReverse(words, 7);  // one whole word only
  EXPECT_EQ(words[0], 0x04030201u);
  EXPECT_EQ(words[1], 0xA0B0C0D0u);
  // Neither three bytes nor a negative count holds a whole word, so the word stays as the first
  // call left it.
  longReverse(words, 3);
  longReverse(words, -4);
  EXPECT_EQ(words[0], 0x04030201u);
  unsigned short halves[2] = {0x0102, 0x0A0B};
  // The count is in bytes, so 4 covers both halves.
  wordReverse(halves, 4);
  EXPECT_EQ(halves[0], 0x0201);
  EXPECT_EQ(halves[1], 0x0B0A);
  wordReverse(halves, 1);
  EXPECT_EQ(halves[0], 0x0201);
}
