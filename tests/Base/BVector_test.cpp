/*
 * Checks two, three and four component float vectors: conversion between sizes, operators,
 * products and length. Most expected values are exactly representable floats, so EXPECT_EQ can
 * compare them; EXPECT_FLOAT_EQ is used where normalizing rounds. Each test builds its own
 * vectors, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "BVector.h"

namespace {

TEST(BVector, ConversionsBetweenSizes) {
  const BVec3 v3(1, 2, 3);
  const BVec4 v4(1, 2, 3, 4);
  // Going up a size sets the new last component to 1 unless a value is passed.
  EXPECT_EQ(BVec3(1, 2, 1), BVec3(BVec2(1, 2)));
  EXPECT_EQ(BVec3(1, 2, 9), BVec3(BVec2(1, 2), 9.0f));
  EXPECT_EQ(BVec4(1, 2, 3, 1), BVec4(v3));
  EXPECT_EQ(BVec4(1, 2, 3, 9), BVec4(v3, 9.0f));
  // Going down without an index divides by the dropped component: (1, 2, 2) becomes (1/2, 2/2),
  // and (1, 2, 3, 4) becomes (1/4, 2/4, 3/4).
  EXPECT_EQ(BVec2(0.5f, 1), BVec2(BVec3(1, 2, 2)));
  EXPECT_EQ(BVec3(0.25f, 0.5f, 0.75f), BVec3(v4));
  const BVec2 inf(BVec3(1, 2, 0));
  EXPECT_TRUE(std::isinf(inf.x) && std::isinf(inf.y));
  EXPECT_EQ(BVec3(4, 5, 6), BVec3(VERTEX{4, 5, 6}));
  EXPECT_EQ(BVec2(7, 7), BVec2(7.0f));
  EXPECT_EQ(BVec4(7, 7, 7, 7), BVec4(7.0f));

  // Dropping an axis; any other index keeps the leading components.
  struct Drop2 {
    int k;
    BVec2 expected;
  };
  for (const Drop2& c : {Drop2{0, {2, 3}}, Drop2{1, {1, 3}}, Drop2{2, {1, 2}}, Drop2{7, {1, 2}}})
    EXPECT_EQ(c.expected, BVec2(v3, c.k)) << c.k;
  struct Drop3 {
    int k;
    BVec3 expected;
  };
  for (const Drop3& c : {Drop3{0, {2, 3, 4}}, Drop3{1, {1, 3, 4}}, Drop3{2, {1, 2, 4}},
                         Drop3{3, {1, 2, 3}}, Drop3{-1, {1, 2, 3}}})
    EXPECT_EQ(c.expected, BVec3(v4, c.k)) << c.k;
}

TEST(BVector, ArithmeticAndProducts) {
  BVec3 a(1, 2, 3), b(4, 5, 6);
  EXPECT_EQ(BVec3(5, 7, 9), a + b);
  EXPECT_EQ(BVec3(-3, -3, -3), a - b);
  EXPECT_EQ(BVec3(-1, -2, -3), -a);
  EXPECT_EQ(BVec3(2, 4, 6), a * 2.0f);
  EXPECT_EQ(BVec3(2, 4, 6), 2.0f * a);
  EXPECT_EQ(BVec3(0.5f, 1, 1.5f), a / 2.0f);
  EXPECT_EQ(32.0f, a * b);
  EXPECT_EQ(BVec3(4, 10, 18), prod(a, b));
  // Cross product: (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4).
  EXPECT_EQ(BVec3(-3, 6, -3), a ^ b);
  EXPECT_EQ(BVec3(0, 0, 1), BVec3(1, 0, 0) ^ BVec3(0, 1, 0));
  EXPECT_EQ(BVec3(0, 0, 1), BVec2(1, 0) ^ BVec2(0, 1));
  // Two-component operands give a vector along z: 1*2 - 2*2 = -2.
  EXPECT_EQ(BVec3(0, 0, -2), BVec2(1, 2) ^ BVec2(2, 2));

  BVec3 c = a;
  // Comparing addresses proves that += returns c itself and not a copy, which chained assignments
  // rely on.
  EXPECT_EQ(&c, &(c += b));
  EXPECT_EQ(BVec3(5, 7, 9), c);
  c -= b;
  EXPECT_EQ(a, c);
  (c *= 4.0f) /= 2.0f;
  EXPECT_EQ(BVec3(2, 4, 6), c);
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a != a);
  swap(a, b);
  EXPECT_EQ(BVec3(4, 5, 6), a);
  EXPECT_EQ(BVec3(1, 2, 3), b);

  BVec4 p(1, 2, 3, 4), q(1, 1, 1, 1);
  EXPECT_EQ(10.0f, p * q);
  EXPECT_EQ(BVec4(1, 2, 3, 4), prod(p, q));
  BVec2 u(3, 4), v(1, 1);
  EXPECT_EQ(7.0f, u * v);
  swap(u, v);
  EXPECT_EQ(BVec2(1, 1), u);
}

TEST(BVector, LengthNormalizeApply) {
  BVec2 a(3, 4);
  EXPECT_EQ(5.0f, a.length());
  EXPECT_EQ(25.0f, a.length2());
  EXPECT_EQ(&a, &a.normalize());
  EXPECT_FLOAT_EQ(1.0f, a.length());
  BVec3 b(2, 3, 6);
  EXPECT_EQ(7.0f, b.length());
  b.normalize();
  EXPECT_FLOAT_EQ(2.0f / 7, b.x);
  BVec4 c(1, 1, 1, 1);
  EXPECT_EQ(2.0f, c.length());
  BVec3 d(-1.5f, 2.5f, -3);
  d.apply(std::fabs);
  EXPECT_EQ(BVec3(1.5f, 2.5f, 3), d);

  // Normalizing a zero vector leaves non-finite components, so callers that need finite results
  // must test the length first.
  BVec2 z2(0.0f);
  BVec3 z3(0.0f);
  BVec4 z4(0.0f);
  z2.normalize();
  z3.normalize();
  z4.normalize();
  EXPECT_FALSE(std::isfinite(z2.x));
  EXPECT_FALSE(std::isfinite(z3.z));
  EXPECT_FALSE(std::isfinite(z4.w));
}

}  // namespace
