// The Z number types (conversions, wrapping arithmetic, zero-safe division,
// mixed comparisons) and the indexed arrays with their fallback element.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "DEZIndexed.h"
#include "DEZValues.h"

// Pins down the exact results of mixing the Z number types with each other and with plain C++
// numbers, then the behaviour of ZIndexed arrays. Each test builds its own values, so no state is
// shared and the tests can run in any order. The arithmetic and comparison tests build on the
// conversions tested first, because the operand that gets converted, and the moment it happens,
// decides the result. The array tests compare element addresses with Fallback() to tell a real
// element from the spare one.
TEST(ZValues, StartAtZeroAndHoldOnlyTheirNumber) {
  EXPECT_EQ(uint8_t(Zbyte()), 0);
  EXPECT_EQ(uint16_t(Zushort()), 0);
  EXPECT_EQ(uint32_t(Zuint()), 0u);
  EXPECT_EQ(int32_t(Zint()), 0);
  EXPECT_EQ(float(Zfloat()), 0.0f);
  EXPECT_EQ(double(Zdouble()), 0.0);
  static_assert(sizeof(Zdouble[3]) == 24, "a point of three Zdouble is 24 bytes");
  static_assert(sizeof(Zbyte) == 1 && sizeof(Zushort) == 2 && sizeof(Zint) == 4, "one plain number each");
}

TEST(ZValues, ConversionsTruncateThenWrap) {
  Zbyte b;
  b = Zint(300);
  EXPECT_EQ(uint8_t(b), 44);
  b = Zfloat(-1.5f);
  EXPECT_EQ(uint8_t(b), 255);
  // 1e10 leaves 1410065408 in its low 32 bits, which is 0x540BE400, so the lowest byte is 0. The
  // Zuint case below keeps all 32 bits.
  b = Zdouble(1e10);
  EXPECT_EQ(uint8_t(b), 0);
  Zushort s;
  s = Zint(-1);
  EXPECT_EQ(uint16_t(s), 65535);
  Zuint u;
  u = Zfloat(-1.5f);
  EXPECT_EQ(uint32_t(u), 4294967295u);
  u = Zdouble(1e10);
  EXPECT_EQ(uint32_t(u), 1410065408u);
  u = Zdouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(uint32_t(u), 0u);
  u = Zdouble(1e30);
  EXPECT_EQ(uint32_t(u), 0u) << "beyond 64 bits";
  Zint i;
  // Zint does not wrap an out-of-range floating value as Zuint does: 3e9 and infinity both become
  // INT32_MIN, while the low 32 bits of 3e9 would read as -1294967296.
  i = Zdouble(3e9);
  EXPECT_EQ(int32_t(i), INT32_MIN);
  i = Zdouble(-2.7);
  EXPECT_EQ(int32_t(i), -2);
  i = Zdouble(std::numeric_limits<double>::infinity());
  EXPECT_EQ(int32_t(i), INT32_MIN);
  i = Zuint(4294967295u);
  EXPECT_EQ(int32_t(i), -1) << "the 32-bit pattern";
  Zfloat f;
  f = Zuint(4294967295u);
  EXPECT_EQ(float(f), 4294967296.0f) << "read as unsigned";
  f = Zdouble(1e300);
  EXPECT_TRUE(std::isinf(float(f)) && float(f) > 0);
  f = Zdouble(-1e300);
  EXPECT_TRUE(std::isinf(float(f)) && float(f) < 0);
  Zdouble d;
  d = Zbyte(200);
  EXPECT_EQ(double(d), 200.0);
}

TEST(ZValues, TextReadsAsANumber) {
  const struct {
    const char* text;
    int32_t asInt;
    double asDouble;
  } cases[] = {{"  42.9abc", 42, 42.9}, {"abc", 0, 0.0}, {"1e-3", 0, 0.001}, {"-7", -7, -7.0}, {"", 0, 0.0}};
  for (const auto& c : cases) {
    Zint i;
    i = c.text;
    Zdouble d;
    d = c.text;
    EXPECT_EQ(int32_t(i), c.asInt) << c.text;
    EXPECT_DOUBLE_EQ(double(d), c.asDouble) << c.text;
  }
  Zbyte b;
  b = "300";
  EXPECT_EQ(uint8_t(b), 44);
  Zuint u;
  // Text is read as a floating value before the integer conversion: -1.5 is cut to -1, which is
  // 4294967295 as an unsigned number.
  u = "-1.5";
  EXPECT_EQ(uint32_t(u), 4294967295u);
  Zint fromNull;
  fromNull = static_cast<const char*>(nullptr);
  EXPECT_EQ(int32_t(fromNull), 0);
}

TEST(ZValues, CallOperatorsStoreAndAnswer) {
  Zint i;
  Zdouble d(-2.7);
  EXPECT_EQ(i(d), -2);
  EXPECT_EQ(int32_t(i), -2);
  Zfloat f(1.5f);
  Zfloat other(9.0f);
  EXPECT_EQ(f(other), 1.5f) << "a Zfloat given a Zfloat keeps its own value";
  EXPECT_EQ(float(f), 1.5f);
  Zbyte b;
  Zuint big(511);
  EXPECT_EQ(b(big), 255);
}

TEST(ZValues, ArithmeticWrapsAndDivisionByZeroGivesZero) {
  EXPECT_EQ(Zint(INT32_MAX) + 1, INT32_MIN);
  EXPECT_EQ(Zbyte(200) + Zbyte(100), 44);
  EXPECT_EQ(Zbyte(5) - Zbyte(10), 251);
  EXPECT_EQ(Zushort(1) - Zushort(2), 65535);
  EXPECT_EQ(Zint(7) / 0, 0);
  EXPECT_EQ(Zint(7) % 0, 0);
  EXPECT_EQ(Zint(-7) % 2, -1);
  EXPECT_EQ(Zint(-7) / 2, -3);
  // The true quotient 2147483648 is one above INT32_MAX, and plain int division of this pair is
  // undefined behaviour in C++, so the type has to treat it apart. The remainder below needs the
  // same care.
  EXPECT_EQ(Zint(INT32_MIN) / -1, INT32_MIN) << "the quotient that does not fit";
  EXPECT_EQ(Zint(INT32_MIN) % -1, 0);
  EXPECT_EQ(Zint(INT32_MIN) * -1, INT32_MIN);
  EXPECT_EQ(Zfloat(1.5f) / 0.0f, 0.0f);
  EXPECT_EQ(Zdouble(1.0) / -0.0, 0.0);
  EXPECT_TRUE(std::isnan(Zdouble(1.0) / std::numeric_limits<double>::quiet_NaN())) << "a NaN divides";
  // A whole-number divisor is cut to the byte's width first, so 256 becomes 0 and meets the zero
  // rule, while 257 becomes 1.
  EXPECT_EQ(Zbyte(10) / 256, 0) << "256 is 0 in eight bits";
  EXPECT_EQ(Zbyte(10) / 257, 10);
  EXPECT_EQ(Zbyte(10) / 0.0, 0);
  EXPECT_EQ(Zuint(7) / 0, 0u);
  EXPECT_EQ(Zuint(0) - 1, 4294967295u);
  // The product is formed in floating point and only then truncated: 10 * 0.5 gives 5, where
  // converting 0.5 first would give 0. Compound assignments convert in the other order.
  EXPECT_EQ(Zuint(10) * 0.5, 5u);
  EXPECT_EQ(Zint(3) * 0.5f, 1);
  EXPECT_EQ(2.0 * Zint(3), 6);
  EXPECT_EQ(Zfloat(2.5f) * Zint(2), 5.0f);
  EXPECT_EQ(Zdouble(2.5) + Zint(2), 4.5);
  EXPECT_EQ(Zdouble(2.5) * Zfloat(2.0f), 5.0);
  EXPECT_EQ(7 - Zint(10), -3) << "the written order";
  EXPECT_EQ(1.0 - Zfloat(0.25f), 0.75f);
}

TEST(ZValues, CompoundAssignmentsConvertFirst) {
  Zint i(3);
  i *= Zfloat(0.5f);
  EXPECT_EQ(int32_t(i), 0) << "0.5 truncates to 0 before multiplying";
  Zint ten(10);
  ten /= Zfloat(0.9f);
  EXPECT_EQ(int32_t(ten), 0);
  Zint again(10);
  again /= Zfloat(2.9f);
  EXPECT_EQ(int32_t(again), 5);
  Zint wrap(INT32_MAX);
  wrap += Zfloat(1.0f);
  EXPECT_EQ(int32_t(wrap), INT32_MIN);
  Zfloat f(1.5f);
  f /= Zint(0);
  EXPECT_EQ(float(f), 0.0f);
  Zfloat g(1.0f);
  g += Zint(2);
  g *= Zint(3);
  g -= Zint(1);
  EXPECT_EQ(float(g), 8.0f);
}

TEST(ZValues, MixedComparisons) {
  EXPECT_FALSE(Zfloat(2.5f) > 2);
  EXPECT_TRUE(Zfloat(2.5f) == 2);
  // For Zfloat(2.5f) and Zbyte(2), > and != compare 2.5 with 2.0, while == cuts 2.5 to 2, so ==
  // and != both hold. Neither may be rewritten as the negation of the other.
  EXPECT_TRUE(Zfloat(2.5f) > Zbyte(2)) << "float on the left compares in float";
  EXPECT_TRUE(Zfloat(2.5f) == Zbyte(2));
  EXPECT_TRUE(Zfloat(2.5f) != Zbyte(2));
  EXPECT_FALSE(Zbyte(2) < Zfloat(2.5f)) << "byte on the left converts the float";
  EXPECT_TRUE(Zfloat(-0.5f) == Zushort(0));
  EXPECT_TRUE(Zint(-1) >= 5u);
  EXPECT_TRUE(Zint(-1) == 4294967295u);
  EXPECT_FALSE(Zint(5) == 4u);
  EXPECT_TRUE(Zbyte(5) == 261);
  EXPECT_TRUE(Zint(258) == Zbyte(2));
  EXPECT_TRUE(Zint(2) == 2.9);
  // A plain 2.9 is cut to 2 on the line above, but a Zdouble operand makes the comparison run in
  // double, so 2 and 2.5 differ.
  EXPECT_FALSE(Zint(2) == Zdouble(2.5));
  EXPECT_TRUE(Zdouble(2.5) > 2);
  EXPECT_TRUE(Zint(65537) == Zushort(1));
  EXPECT_TRUE(Zint(-1) == Zuint(4294967295u));
  EXPECT_TRUE(Zfloat(-1.5f) == Zuint(4294967295u));
  EXPECT_TRUE(Zuint(3) != 4);
  EXPECT_TRUE(2u < Zuint(3));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(Zdouble(nan) == Zdouble(nan));
  EXPECT_TRUE(Zdouble(nan) != 1.0);
  EXPECT_FALSE(Zdouble(nan) < 1.0);
  EXPECT_FALSE(Zfloat(1.0f) >= Zdouble(nan));
}

// ---- indexed arrays ----

namespace {

struct Point {
  Zdouble x, y, z;
};

// A record whose constructor gives values other than zero.
struct Node {
  Node() : weight(1.5), name("node") {}
  Zdouble weight;
  std::string name;
};

}  // namespace

TEST(ZIndexedArray, OutOfRangeIndexesReachTheFallbackElement) {
  ZIndexed<Point> points;
  EXPECT_EQ(points.Count(), 0u);
  EXPECT_EQ(points.ElementSize(), sizeof(Point));
  EXPECT_EQ(double(points[0].x), 0.0) << "empty: every index is the fallback";
  points.Size(3);
  for (int32_t index : {3, -1, 1000}) EXPECT_EQ(&points[index], &points.Fallback()) << index;
  EXPECT_NE(&points[1], &points.Fallback());
  // Index 7 is past the three elements. The next line reads the value back through -1, which shows
  // that different bad indexes share one element.
  points[7].y = 4.0;
  EXPECT_EQ(double(points[-1].y), 4.0) << "a write through a bad index lands in the fallback";
  EXPECT_EQ(points.Count(), 3u);
  points.Size(0);
  EXPECT_EQ(points.Count(), 0u);
  EXPECT_EQ(&points[0], &points.Fallback());
}

TEST(ZIndexedArray, SizeDiscardsOrKeeps) {
  ZIndexed<Point> points;
  points.Size(3);
  for (int32_t i = 0; i < 3; ++i) points[i].x = i + 1.0;
  points.Size(3);
  EXPECT_EQ(double(points[2].x), 3.0) << "the same count keeps the contents";
  points.Size(4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(double(points[i].x), 0.0) << "Size(n) starts afresh";
  for (int32_t i = 0; i < 4; ++i) points[i].x = i + 1.0;
  for (bool flag : {true, false}) {
    ZIndexed<Point> copy;
    // Each flag value starts from a fresh copy. With a second argument, both true and false keep
    // old contents: elements 0 to 3 survive growth to 6, and 0 and 1 survive shrinking to 2.
    copy = points;
    copy.Size(6, flag);
    ASSERT_EQ(copy.Count(), 6u);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(double(copy[i].x), i + 1.0) << flag;
    EXPECT_EQ(double(copy[5].x), 0.0);
    copy.Size(2, flag);
    ASSERT_EQ(copy.Count(), 2u);
    EXPECT_EQ(double(copy[1].x), 2.0);
  }
}

TEST(ZIndexedArray, NewElementsTakeTheirConstructorButTheFallbackStartsEmpty) {
  ZIndexed<Node> nodes;
  EXPECT_EQ(double(nodes.Fallback().weight), 1.5) << "records holding texts are built by their constructor";
  nodes.Size(2, true);
  EXPECT_EQ(double(nodes[1].weight), 1.5);
  EXPECT_EQ(nodes[1].name, "node");
  nodes[0].name = "first";
  nodes.Size(3, true);
  EXPECT_EQ(nodes[0].name, "first");
  EXPECT_EQ(nodes[2].name, "node");
  ZIndexed<Point> plain;
  plain.Size(1, true);
  EXPECT_EQ(double(plain.Fallback().z), 0.0);
}

TEST(ZIndexedArray, AssignmentCopiesElementsButNotTheFallback) {
  ZIndexed<Point> source, target;
  source.Size(2);
  source[0].x = 1.0;
  source[1].x = 2.0;
  source.Fallback().x = 9.0;
  target.Size(5);
  target.Fallback().x = 7.0;
  target = source;
  ASSERT_EQ(target.Count(), 2u);
  EXPECT_EQ(double(target[0].x), 1.0);
  EXPECT_EQ(double(target[1].x), 2.0);
  EXPECT_EQ(double(target.Fallback().x), 7.0);
}

TEST(ZIndexedArray, PointerListsNeverOwnTheirTargets) {
  // Both targets live on the stack, so a list that deleted them, on shrinking or in its
  // destructor, would corrupt the test.
  Node a, b;
  ZIndexed<Zpointer<Node> > list;
  list.Size(2, true);
  list[0] = &a;
  list[1] = &b;
  list.Size(1, true);
  EXPECT_EQ(static_cast<Node*>(list[0]), &a);
  list.Size(3, true);
  EXPECT_EQ(static_cast<Node*>(list[2]), nullptr) << "growing adds null pointers";
  EXPECT_EQ(b.name, "node") << "the dropped pointer's target lives on";
  EXPECT_EQ(static_cast<Node*>(Zpointer<Node>()), nullptr);
}
