#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "BBitArray.h"

namespace {

// Compares every bit and the count against a plain model.
void ExpectSame(const BBitArray& bits, const std::vector<bool>& model) {
  ASSERT_EQ(bits.GetSize(), static_cast<int>(model.size()));
  int set = 0;
  for (size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(bits.GetBit(static_cast<int>(i)), model[i]) << "bit " << i;
    set += model[i] ? 1 : 0;
  }
  EXPECT_EQ(bits.CountBits(), set);
}

TEST(BitArray, BitsAcrossTheWordBoundary) {
  BBitArray bits(33);
  EXPECT_EQ(bits.CountBits(), 0);
  bits.SetBit(32);
  bits.SetBit(31);
  bits.SetBit(0);
  bits.SetBit(33);  // past the size
  bits.SetBit(-1);
  EXPECT_TRUE(bits.GetBit(32));
  EXPECT_TRUE(bits.GetBit(31));
  EXPECT_TRUE(bits.GetBit(0));
  EXPECT_FALSE(bits.GetBit(1));
  EXPECT_FALSE(bits.GetBit(33));
  EXPECT_FALSE(bits.GetBit(-1));
  EXPECT_EQ(bits.CountBits(), 3);
  bits.ClearBit(32);
  bits.ClearBit(33);
  bits.ClearBit(-5);
  EXPECT_FALSE(bits.GetBit(32));
  EXPECT_EQ(bits.CountBits(), 2);
}

// The whole-word operations also change the bits past the size; none of
// them may be counted or read back.
TEST(BitArray, WholeWordOperationsCountOnlyTheSize) {
  BBitArray bits(33);
  bits.SetAllBits();
  EXPECT_EQ(bits.CountBits(), 33);
  EXPECT_FALSE(bits.GetBit(33));
  bits.ClearAllBits();
  EXPECT_EQ(bits.CountBits(), 0);
  bits.SetBit(5);
  bits.InvertAllBits();
  EXPECT_EQ(bits.CountBits(), 32);
  EXPECT_FALSE(bits.GetBit(5));
}

TEST(BitArray, EmptyArrays) {
  for (int size : {0, -3}) {
    BBitArray bits(size);
    EXPECT_EQ(bits.GetSize(), 0);
    bits.SetBit(0);
    bits.SetAllBits();
    bits.InvertAllBits();
    EXPECT_FALSE(bits.GetBit(0));
    EXPECT_EQ(bits.CountBits(), 0);
    BBitArray other(0);
    EXPECT_TRUE(bits.IncludeFrom(other));
    BBitArray copy(bits);
    EXPECT_EQ(copy.GetSize(), 0);
  }
}

TEST(BitArray, SetAlgebraRefusesOtherSizes) {
  BBitArray a(33);
  BBitArray b(34);
  a.SetBit(3);
  b.SetAllBits();
  EXPECT_FALSE(a.IncludeFrom(b));
  EXPECT_FALSE(a.ExcludeFrom(b));
  EXPECT_FALSE(a.Xor(b));
  ExpectSame(a, [] {
    std::vector<bool> m(33);
    m[3] = true;
    return m;
  }());
}

// Growth keeps the bits below both sizes, and every bit gained is clear even
// where the old last word had bits set past the old size.
TEST(BitArray, SetSizeKeepsOldBitsAndClearsNewOnes) {
  struct Case {
    int from;
    int to;
  };
  const Case cases[] = {{33, 40}, {33, 70}, {33, 64}, {64, 65}, {70, 33}, {70, 10}, {33, 33}, {1, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    BBitArray bits(c.from);
    bits.SetAllBits();  // also sets the bits past the size
    bits.ClearBit(c.from - 1);
    EXPECT_TRUE(bits.SetSize(c.to));
    std::vector<bool> model(c.to, false);
    for (int i = 0; i < c.to && i < c.from - 1; ++i) model[i] = true;
    ExpectSame(bits, model);
  }
}

TEST(BitArray, SetSizeShrinkThenGrowClearsDroppedBits) {
  BBitArray bits(100);
  bits.SetAllBits();
  bits.SetSize(33);
  bits.SetSize(100);
  std::vector<bool> model(100, false);
  for (int i = 0; i < 33; ++i) model[i] = true;
  ExpectSame(bits, model);

  bits.SetSize(0);
  EXPECT_EQ(bits.GetSize(), 0);
  EXPECT_EQ(bits.CountBits(), 0);
  bits.SetSize(40);
  ExpectSame(bits, std::vector<bool>(40, false));
}

TEST(BitArray, CopiesAreIndependent) {
  BBitArray a(70);
  a.SetBit(69);
  a.SetBit(31);
  BBitArray b(a);
  b.ClearBit(69);
  EXPECT_TRUE(a.GetBit(69));
  BBitArray c(5);
  c = a;
  EXPECT_EQ(c.GetSize(), 70);
  EXPECT_TRUE(c.GetBit(31));
  c.SetBit(0);
  EXPECT_FALSE(a.GetBit(0));
  c = c;
  EXPECT_EQ(c.CountBits(), 3);
  c = BBitArray(0);
  EXPECT_EQ(c.GetSize(), 0);
}

// Random operations against a model, for sizes on and around word edges.
TEST(BitArray, RandomOperationsMatchModel) {
  std::mt19937 rng(1234);
  for (int size : {1, 31, 32, 33, 63, 64, 65, 97}) {
    SCOPED_TRACE(size);
    BBitArray bits(size);
    BBitArray other(size);
    std::vector<bool> model(size), otherModel(size);
    for (int step = 0; step < 400; ++step) {
      const int i = static_cast<int>(rng() % (size + 4)) - 2;
      const bool inside = i >= 0 && i < size;
      switch (rng() % 9) {
        case 0:
        case 1:
          bits.SetBit(i);
          if (inside) model[i] = true;
          break;
        case 2:
          bits.ClearBit(i);
          if (inside) model[i] = false;
          break;
        case 3:
          other.SetBit(i);
          if (inside) otherModel[i] = true;
          break;
        case 4:
          ASSERT_TRUE(bits.IncludeFrom(other));
          for (int k = 0; k < size; ++k) model[k] = model[k] || otherModel[k];
          break;
        case 5:
          ASSERT_TRUE(bits.ExcludeFrom(other));
          for (int k = 0; k < size; ++k) model[k] = model[k] && !otherModel[k];
          break;
        case 6:
          ASSERT_TRUE(bits.Xor(other));
          for (int k = 0; k < size; ++k) model[k] = model[k] != otherModel[k];
          break;
        case 7:
          bits.InvertAllBits();
          for (int k = 0; k < size; ++k) model[k] = !model[k];
          break;
        case 8:
          other.InvertAllBits();
          for (int k = 0; k < size; ++k) otherModel[k] = !otherModel[k];
          break;
      }
    }
    ExpectSame(bits, model);
    ExpectSame(other, otherModel);
  }
}

}  // namespace

// Sizes up to the largest int are arrays like any other: the word count is
// rounded up without overflowing, so none of them silently becomes empty
// (or, once grown into, keeps its old size). Each array holds 256 MiB.
TEST(BitArray, SizesUpToTheLargestInt) {
  const int kMax = std::numeric_limits<int>::max();
  for (int size : {kMax, kMax - 30}) {
    SCOPED_TRACE(size);
    BBitArray bits(size);
    ASSERT_EQ(bits.GetSize(), size);
    bits.SetBit(size - 1);
    bits.SetBit(size - 32);
    bits.SetBit(size);  // past the end
    EXPECT_TRUE(bits.GetBit(size - 1));
    EXPECT_TRUE(bits.GetBit(size - 32));
    EXPECT_FALSE(bits.GetBit(size - 2));
    EXPECT_FALSE(bits.GetBit(size));
    bits.ClearBit(size - 1);
    EXPECT_FALSE(bits.GetBit(size - 1));
  }
  BBitArray grown(65);
  grown.SetBit(64);
  grown.SetBit(0);
  ASSERT_TRUE(grown.SetSize(kMax));
  ASSERT_EQ(grown.GetSize(), kMax);
  EXPECT_TRUE(grown.GetBit(64));
  EXPECT_TRUE(grown.GetBit(0));
  EXPECT_FALSE(grown.GetBit(65));
  grown.SetBit(kMax - 1);
  EXPECT_TRUE(grown.GetBit(kMax - 1));
  ASSERT_TRUE(grown.SetSize(65));
  EXPECT_EQ(grown.GetSize(), 65);
  EXPECT_EQ(grown.CountBits(), 2);
}
