// The short shader change key: one byte of each digest word, zero bytes
// left out.
#include <gtest/gtest.h>

#include <string>

#include "BSha1.h"
#include "DEshaKeyGenerator.h"

namespace {

std::string Decimal(const DEshaKeyGenerator& key) {
  std::string out;
  for (unsigned i = 0; i < key.GetLength(); ++i)
    out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(key.GetText()[i])));
  return out;
}

}  // namespace

TEST(DEshaKeyGenerator, KeysOfKnownMessages) {
  struct Case {
    std::string message;
    std::string bytes;
    const char* decimal;
  };
  const Case cases[] = {
      {"abc", "\x36\x6A\x71\x6C\x9D", "54106113108157"},
      {"", "\xEE\x0D\xEF\x90\x09", "238132391449"},
      // Digest ...c0e15163 d20899b6 5621d65a: no zero byte.
      {std::string(55, 'a'), std::string("\xDC\x28\x63\xB6\x5A"), "220409918290"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.size());
    std::string copy = c.message;
    DEshaKeyGenerator key(copy.empty() ? nullptr : &copy[0], static_cast<int>(copy.size()));
    ASSERT_EQ(key.GetLength(), c.bytes.size());
    EXPECT_EQ(std::string(key.GetText(), key.GetLength()), c.bytes);
    EXPECT_EQ(Decimal(key), c.decimal);
  }
}

TEST(DEshaKeyGenerator, ZeroBytesAreLeftOut) {
  // Search a short message whose key has fewer than five characters.
  for (int n = 0; n < 4096; ++n) {
    std::string m = std::to_string(n);
    DEshaKeyGenerator key(&m[0], static_cast<int>(m.size()));
    if (key.GetLength() < 5) {
      for (unsigned i = 0; i < key.GetLength(); ++i) EXPECT_NE(key.GetText()[i], '\0');
      return;
    }
  }
  FAIL() << "no message with a zero key byte";
}

// The key is taken over every byte it is given, zero bytes and block
// boundaries included: for messages of every length across the padding
// paths, each with a zero byte in it, the key is the last byte of each
// digest word of the standard digest, zeros left out; and two messages
// that differ only in their last byte, after the zero, get different
// digests and, for these, different keys.
TEST(DEshaKeyGenerator, KeyFollowsTheWholeMessage) {
  for (int n : {2, 54, 55, 56, 57, 63, 64, 65, 119, 120, 128, 129}) {
    SCOPED_TRACE(n);
    std::string one(static_cast<size_t>(n), 'm');
    one[0] = '\0';
    std::string two = one;
    two.back() = 'n';
    std::string keys[2];
    int i = 0;
    for (std::string* m : {&one, &two}) {
      uint8_t digest[20];
      BSha1::Digest(m->data(), m->size(), digest);
      std::string expected;
      for (int k = 0; k < 5; ++k)
        if (digest[4 * k + 3] != 0) expected += static_cast<char>(digest[4 * k + 3]);
      DEshaKeyGenerator key(&(*m)[0], static_cast<int>(m->size()));
      keys[i] = std::string(key.GetText(), key.GetLength());
      EXPECT_EQ(keys[i], expected);
      ++i;
    }
    EXPECT_NE(keys[0], keys[1]) << "messages that differ in one byte share a key";
  }
}
