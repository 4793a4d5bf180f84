/*
 * Wraps plain numbers in six small classes and routes their conversions, arithmetic and
 * comparisons through the helpers in zvalue, so that edge cases are decided in one place.
 * Assigning another Z type, or text, reduces the value with a To... helper or a cast and stores it
 * in the object's single field. A binary operator turns both operands into one computing type,
 * calls an arithmetic helper with the operator's character and returns a plain number, not a Z
 * object. Comparisons are built the same way from a converter for each side. The classes name one
 * another, so they are declared first, and their cross-type assignments are defined once all of
 * them are complete.
 */
#pragma once

// Small number types with fixed behaviour at the edges: every value starts
// at 0, every division or remainder by zero gives 0, and every conversion
// between widths and between floating and integer values follows one rule
// (truncation toward zero, then wrapping to the width). The path code keeps
// its coordinates, indexes and frame numbers in them. Each type holds
// exactly one plain number and nothing else.

#include <cmath>
#include <cstdint>
#include <cstdlib>

// Needed ahead of the classes because each one's assignment and call operators take references to
// others that are defined further down.
class Zbyte;
class Zushort;
class Zuint;
class Zint;
class Zfloat;
class Zdouble;

namespace zvalue {

// Floating to a signed 32-bit integer, truncated; anything outside the
// range (and infinities and NaN) gives INT32_MIN. The narrow types keep the
// low bits of it.
inline int32_t ToInt32(double v) {
  // The range is tested on the double because casting an out-of-range double to an integer is
  // undefined. 3.9 gives 3, -3.9 gives -3 and 3e9 gives INT32_MIN.
  if (!std::isfinite(v)) return INT32_MIN;
  const double t = std::trunc(v);
  // Compared after truncation, so 2147483647.9 still counts as in range and gives 2147483647.
  if (t < -2147483648.0 || t > 2147483647.0) return INT32_MIN;
  return static_cast<int32_t>(t);
}
// Goes through the signed conversion first: 300.7 becomes 300 and then 44, and -1.5 becomes -1 and
// then 255. A value outside the 32-bit range gives 0, since INT32_MIN has no low bits set.
inline uint8_t ToByte(double v) { return static_cast<uint8_t>(static_cast<uint32_t>(ToInt32(v)) & 0xFFu); }
// 70000.0 keeps its low 16 bits and gives 4464; -1.0 gives 65535.
inline uint16_t ToUShort(double v) { return static_cast<uint16_t>(static_cast<uint32_t>(ToInt32(v)) & 0xFFFFu); }
// Floating to unsigned 32 bits: truncated to 64 bits, low 32 kept (so
// negative values wrap); outside the 64-bit range, infinities and NaN give 0.
inline uint32_t ToUInt32(double v) {
  if (!std::isfinite(v)) return 0;
  const double t = std::trunc(v);
  // The upper test is ">=" because 2^63 is itself a double but does not fit an int64_t, while
  // -2^63 does fit and is let through.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return 0;
  // The signed 64-bit step is what makes negatives wrap: -1.0 becomes 4294967295. 3e9 stays
  // 3000000000 here, where ToInt32 would give INT32_MIN.
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
}
// Double to float, rounded to nearest; beyond the float range an infinity of
// the same sign.
inline float ToFloat(double v) {
  constexpr double kOverflow = 3.4028235677973366e38;  // FLT_MAX plus half its last step
  // The limit lies exactly halfway between FLT_MAX and 2^128, and a tie there rounds up, hence
  // ">=". Values between FLT_MAX and the limit round down to FLT_MAX in the cast. NaN fails both
  // tests and stays NaN.
  if (v >= kOverflow) return HUGE_VALF;
  if (v <= -kOverflow) return -HUGE_VALF;
  return static_cast<float>(v);
}
// atof reads the longest leading number and gives 0 when there is none, so "12abc" is 12 and "abc"
// is 0. Null is caught first because atof may not be given it.
inline double FromText(const char* text) { return text ? atof(text) : 0.0; }

// Wrapping 32-bit arithmetic and division that gives 0 for a zero divisor.
inline int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
// Done on unsigned values because signed overflow is undefined: INT32_MIN minus 1 wraps to
// INT32_MAX.
inline int32_t Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// The 64-bit product of two 32-bit values cannot overflow, and the cast then keeps its low 32
// bits: 65536 * 65536 gives 0.
inline int32_t Mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(a) * static_cast<int64_t>(b)));
}
// Truncates toward zero, so -7 / 2 is -3. Both special cases must come before the division, which
// is undefined for them.
inline int32_t Div(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (a == INT32_MIN && b == -1) return INT32_MIN;  // the one quotient that does not fit
  return a / b;
}
// Any number divided by -1 leaves no remainder, so answering 0 directly is exact and also avoids
// INT32_MIN % -1, which is undefined.
inline int32_t Rem(int32_t a, int32_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}
// For the narrow types the division runs in int; the quotient is never larger than a, so the cast
// back loses nothing.
template <typename U>
inline U UDiv(U a, U b) {
  return b == 0 ? U(0) : static_cast<U>(a / b);
}
// The test also matches -0.0, so 0 / 0 and 1 / -0.0 give 0 instead of NaN or an infinity. A NaN
// divisor is not equal to zero and still yields NaN.
template <typename F>
inline F FDiv(F a, F b) {
  return b == F(0) ? F(0) : a / b;
}

}  // namespace zvalue

// Unsigned 8-bit value, 0 to 255. The implicit constructor and conversion let it be used where a
// uint8_t is expected.
class Zbyte {
 public:
  Zbyte() : fValue(0) {}
  Zbyte(uint8_t v) : fValue(v) {}  // NOLINT: a Z value stands for its number
  operator uint8_t() const { return fValue; }
  Zbyte& operator=(uint8_t v) {
    fValue = v;
    return *this;
  }
  // Only declared here, since the source types are still incomplete; the bodies further down read
  // the source through its conversion operator.
  Zbyte& operator=(const Zuint& v);
  Zbyte& operator=(const Zint& v);
  Zbyte& operator=(const Zfloat& v);
  Zbyte& operator=(const Zdouble& v);
  // The text is read as a double and then reduced, so "300.7" stores 44. A null text stores 0.
  Zbyte& operator=(const char* text) {
    fValue = zvalue::ToByte(zvalue::FromText(text));
    return *this;
  }
  // The call form assigns and hands back the result: with a Zuint u of 257, b(u) sets b to 1 and
  // returns 1. The comma makes the assignment run before fValue is read. The argument is not
  // changed, but it must be a non-const Z variable because the parameter is a plain reference.
  uint8_t operator()(Zuint& v) { return *this = v, fValue; }
  uint8_t operator()(Zint& v) { return *this = v, fValue; }
  uint8_t operator()(Zfloat& v) { return *this = v, fValue; }
  uint8_t operator()(Zdouble& v) { return *this = v, fValue; }

 private:
  uint8_t fValue;
};

// Unsigned 16-bit value, 0 to 65535, built like Zbyte.
class Zushort {
 public:
  Zushort() : fValue(0) {}
  Zushort(uint16_t v) : fValue(v) {}  // NOLINT
  operator uint16_t() const { return fValue; }
  Zushort& operator=(uint16_t v) {
    fValue = v;
    return *this;
  }
  Zushort& operator=(const Zuint& v);
  Zushort& operator=(const Zint& v);
  Zushort& operator=(const Zfloat& v);
  Zushort& operator=(const Zdouble& v);
  // Negative text wraps: "-1" stores 65535.
  Zushort& operator=(const char* text) {
    fValue = zvalue::ToUShort(zvalue::FromText(text));
    return *this;
  }
  uint16_t operator()(Zuint& v) { return *this = v, fValue; }
  uint16_t operator()(Zint& v) { return *this = v, fValue; }
  uint16_t operator()(Zfloat& v) { return *this = v, fValue; }
  uint16_t operator()(Zdouble& v) { return *this = v, fValue; }

 private:
  uint16_t fValue;
};

// Unsigned 32-bit value. Floating sources use ToUInt32, so the upper half of the range is
// reachable from doubles and text.
class Zuint {
 public:
  Zuint() : fValue(0) {}
  Zuint(uint32_t v) : fValue(v) {}  // NOLINT
  operator uint32_t() const { return fValue; }
  Zuint& operator=(uint32_t v) {
    fValue = v;
    return *this;
  }
  Zuint& operator=(const Zbyte& v);
  Zuint& operator=(const Zint& v);
  Zuint& operator=(const Zfloat& v);
  Zuint& operator=(const Zdouble& v);
  // "4000000000" is kept as it is, and "-1" wraps to 4294967295.
  Zuint& operator=(const char* text) {
    fValue = zvalue::ToUInt32(zvalue::FromText(text));
    return *this;
  }
  uint32_t operator()(Zbyte& v) { return *this = v, fValue; }
  uint32_t operator()(Zint& v) { return *this = v, fValue; }
  uint32_t operator()(Zfloat& v) { return *this = v, fValue; }
  uint32_t operator()(Zdouble& v) { return *this = v, fValue; }

 private:
  uint32_t fValue;
};

// Signed 32-bit value; besides the assignments it has compound operators that take a Zfloat.
class Zint {
 public:
  Zint() : fValue(0) {}
  Zint(int32_t v) : fValue(v) {}  // NOLINT
  operator int32_t() const { return fValue; }
  Zint& operator=(int32_t v) {
    fValue = v;
    return *this;
  }
  Zint& operator=(const Zbyte& v);
  Zint& operator=(const Zuint& v);
  Zint& operator=(const Zfloat& v);
  Zint& operator=(const Zdouble& v);
  // A double holds every 32-bit integer exactly, so reading through one loses no digits: "12.9"
  // stores 12, while "3000000000" is out of range and stores INT32_MIN.
  Zint& operator=(const char* text) {
    fValue = zvalue::ToInt32(zvalue::FromText(text));
    return *this;
  }
  int32_t operator()(Zbyte& v) { return *this = v, fValue; }
  int32_t operator()(Zuint& v) { return *this = v, fValue; }
  int32_t operator()(Zfloat& v) { return *this = v, fValue; }
  int32_t operator()(Zdouble& v) { return *this = v, fValue; }
  // The float is truncated to an integer first; the operation wraps.
  Zint& operator+=(const Zfloat& v);
  Zint& operator-=(const Zfloat& v);
  Zint& operator*=(const Zfloat& v);
  Zint& operator/=(const Zfloat& v);

 private:
  int32_t fValue;
};

// Single-precision value. Its compound operators take a Zint, the mirror of Zint's, and compute in
// float.
class Zfloat {
 public:
  Zfloat() : fValue(0.0f) {}
  Zfloat(float v) : fValue(v) {}  // NOLINT
  operator float() const { return fValue; }
  Zfloat& operator=(float v) {
    fValue = v;
    return *this;
  }
  Zfloat& operator=(const Zbyte& v);
  Zfloat& operator=(const Zuint& v);
  Zfloat& operator=(const Zint& v);
  Zfloat& operator=(const Zdouble& v);
  // Text is rounded to double and then to float; "1e39" is past the float range and stores an
  // infinity.
  Zfloat& operator=(const char* text) {
    fValue = zvalue::ToFloat(zvalue::FromText(text));
    return *this;
  }
  float operator()(Zbyte& v) { return *this = v, fValue; }
  float operator()(Zuint& v) { return *this = v, fValue; }
  float operator()(Zint& v) { return *this = v, fValue; }
  // Gives the own value and changes nothing.
  float operator()(Zfloat&) { return fValue; }
  float operator()(Zdouble& v) { return *this = v, fValue; }
  Zfloat& operator+=(const Zint& v);
  Zfloat& operator-=(const Zint& v);
  Zfloat& operator*=(const Zint& v);
  Zfloat& operator/=(const Zint& v);

 private:
  float fValue;
};

// Double-precision value and the widest of the types, so no source needs a range check on the way
// in.
class Zdouble {
 public:
  Zdouble() : fValue(0.0) {}
  Zdouble(double v) : fValue(v) {}  // NOLINT
  operator double() const { return fValue; }
  Zdouble& operator=(double v) {
    fValue = v;
    return *this;
  }
  Zdouble& operator=(const Zbyte& v);
  Zdouble& operator=(const Zuint& v);
  Zdouble& operator=(const Zint& v);
  Zdouble& operator=(const Zfloat& v);
  Zdouble& operator=(const char* text) {
    fValue = zvalue::FromText(text);
    return *this;
  }
  double operator()(Zbyte& v) { return *this = v, fValue; }
  double operator()(Zuint& v) { return *this = v, fValue; }
  double operator()(Zint& v) { return *this = v, fValue; }
  double operator()(Zfloat& v) { return *this = v, fValue; }

 private:
  double fValue;
};

// ---- conversions -----------------------------------------------------------

inline Zbyte& Zbyte::operator=(const Zuint& v) { return *this = static_cast<uint8_t>(uint32_t(v) & 0xFFu); }
// The cast to uint32_t exposes the two's complement bits before masking, so -1 gives 255 and 256
// gives 0. The final cast to uint8_t selects the plain assignment, which does the storing.
inline Zbyte& Zbyte::operator=(const Zint& v) {
  return *this = static_cast<uint8_t>(static_cast<uint32_t>(int32_t(v)) & 0xFFu);
}
// Widening a float to double is exact, so the double helper serves both floating types.
inline Zbyte& Zbyte::operator=(const Zfloat& v) { return *this = zvalue::ToByte(float(v)); }
inline Zbyte& Zbyte::operator=(const Zdouble& v) { return *this = zvalue::ToByte(double(v)); }

// Keeps the low 16 bits: 65537 gives 1.
inline Zushort& Zushort::operator=(const Zuint& v) { return *this = static_cast<uint16_t>(uint32_t(v) & 0xFFFFu); }
inline Zushort& Zushort::operator=(const Zint& v) {
  return *this = static_cast<uint16_t>(static_cast<uint32_t>(int32_t(v)) & 0xFFFFu);
}
inline Zushort& Zushort::operator=(const Zfloat& v) { return *this = zvalue::ToUShort(float(v)); }
inline Zushort& Zushort::operator=(const Zdouble& v) { return *this = zvalue::ToUShort(double(v)); }

inline Zuint& Zuint::operator=(const Zbyte& v) { return *this = static_cast<uint32_t>(uint8_t(v)); }
// Keeps the bit pattern: -1 becomes 4294967295, and assigning that back to a Zint restores -1.
inline Zuint& Zuint::operator=(const Zint& v) { return *this = static_cast<uint32_t>(int32_t(v)); }
inline Zuint& Zuint::operator=(const Zfloat& v) { return *this = zvalue::ToUInt32(float(v)); }
inline Zuint& Zuint::operator=(const Zdouble& v) { return *this = zvalue::ToUInt32(double(v)); }

inline Zint& Zint::operator=(const Zbyte& v) { return *this = static_cast<int32_t>(uint8_t(v)); }
inline Zint& Zint::operator=(const Zuint& v) { return *this = static_cast<int32_t>(uint32_t(v)); }
inline Zint& Zint::operator=(const Zfloat& v) { return *this = zvalue::ToInt32(float(v)); }
inline Zint& Zint::operator=(const Zdouble& v) { return *this = zvalue::ToInt32(double(v)); }
// The right side is cut to an integer before the operation: 10 += 2.9 gives 12. A NaN or
// out-of-range float takes part as INT32_MIN.
inline Zint& Zint::operator+=(const Zfloat& v) { return *this = zvalue::Add(fValue, zvalue::ToInt32(float(v))); }
inline Zint& Zint::operator-=(const Zfloat& v) { return *this = zvalue::Sub(fValue, zvalue::ToInt32(float(v))); }
inline Zint& Zint::operator*=(const Zfloat& v) { return *this = zvalue::Mul(fValue, zvalue::ToInt32(float(v))); }
// Truncating first means 10 /= 0.5 divides by 0 and gives 0, while the binary 10 / 0.5 below
// computes in double and gives 20. The two forms are therefore not interchangeable.
inline Zint& Zint::operator/=(const Zfloat& v) { return *this = zvalue::Div(fValue, zvalue::ToInt32(float(v))); }

inline Zfloat& Zfloat::operator=(const Zbyte& v) { return *this = static_cast<float>(uint8_t(v)); }
// A float has 24 bits of precision, so larger integers may be rounded: 16777217 becomes 16777216.
inline Zfloat& Zfloat::operator=(const Zuint& v) { return *this = static_cast<float>(uint32_t(v)); }
inline Zfloat& Zfloat::operator=(const Zint& v) { return *this = static_cast<float>(int32_t(v)); }
inline Zfloat& Zfloat::operator=(const Zdouble& v) { return *this = zvalue::ToFloat(double(v)); }
inline Zfloat& Zfloat::operator+=(const Zint& v) { return *this = fValue + static_cast<float>(int32_t(v)); }
inline Zfloat& Zfloat::operator-=(const Zint& v) { return *this = fValue - static_cast<float>(int32_t(v)); }
inline Zfloat& Zfloat::operator*=(const Zint& v) { return *this = fValue * static_cast<float>(int32_t(v)); }
// A Zint of 0 as divisor sets the float to 0 through FDiv, not to an infinity.
inline Zfloat& Zfloat::operator/=(const Zint& v) { return *this = zvalue::FDiv(fValue, static_cast<float>(int32_t(v))); }

// Every 8-bit or 32-bit integer and every float has an exact double, so none of the assignments to
// Zdouble rounds.
inline Zdouble& Zdouble::operator=(const Zbyte& v) { return *this = static_cast<double>(uint8_t(v)); }
inline Zdouble& Zdouble::operator=(const Zuint& v) { return *this = static_cast<double>(uint32_t(v)); }
inline Zdouble& Zdouble::operator=(const Zint& v) { return *this = static_cast<double>(int32_t(v)); }
inline Zdouble& Zdouble::operator=(const Zfloat& v) { return *this = static_cast<double>(float(v)); }

// ---- arithmetic --------------------------------------------------------------
// Every operator takes the Z operand on either side and keeps the written
// order; the result is a plain number.

namespace zvalue {

// Chooses the operation from its character; whatever is not '+', '-' or '*' divides. For the
// narrow types the sum and difference are computed in int and the cast wraps them: as bytes, 200 +
// 100 gives 44 and 3 - 5 gives 254.
template <typename U>
inline U UArith(char op, U a, U b) {
  switch (op) {
    case '+': return static_cast<U>(a + b);
    case '-': return static_cast<U>(a - b);
    // Widened because two uint16_t operands would otherwise be multiplied as int, and 65535 *
    // 65535 overflows it. In 64 bits the product fits, and the cast keeps its low bits, here 1.
    case '*': return static_cast<U>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    default: return UDiv<U>(a, b);
  }
}
// The floating counterpart of UArith, with the same default to division and no reduction of the
// result.
template <typename F>
inline F FArith(char op, F a, F b) {
  switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    default: return FDiv<F>(a, b);
  }
}
// Has a case for '/' of its own because here the default is the remainder.
inline int32_t IArith(char op, int32_t a, int32_t b) {
  switch (op) {
    case '+': return Add(a, b);
    case '-': return Sub(a, b);
    case '*': return Mul(a, b);
    case '/': return Div(a, b);
    default: return Rem(a, b);
  }
}

}  // namespace zvalue

// Defines the four operators between Z and one plain type, in both orders. A converts the Z
// operand and B the plain one, wherever they stand; the second four swap the converters but not
// the operands, so 10 - Zint(3) computes 10 - 3. An exact overload for each plain type matters:
// with only the Z-with-Z operators, Zint(1) + 1 would be ambiguous with the built-in int addition.
#define ZVALUE_BOTH_ORDERS(R, Z, Other, A, B, Compute)                        \
  inline R operator+(const Z& a, Other b) { return Compute('+', A(a), B(b)); } \
  inline R operator-(const Z& a, Other b) { return Compute('-', A(a), B(b)); } \
  inline R operator*(const Z& a, Other b) { return Compute('*', A(a), B(b)); } \
  inline R operator/(const Z& a, Other b) { return Compute('/', A(a), B(b)); } \
  inline R operator+(Other a, const Z& b) { return Compute('+', B(a), A(b)); } \
  inline R operator-(Other a, const Z& b) { return Compute('-', B(a), A(b)); } \
  inline R operator*(Other a, const Z& b) { return Compute('*', B(a), A(b)); } \
  inline R operator/(Other a, const Z& b) { return Compute('/', B(a), A(b)); }

namespace zvalue {
inline uint8_t Low8(uint32_t v) { return static_cast<uint8_t>(v & 0xFFu); }
inline uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFFu); }
inline uint8_t ByteOf(const Zbyte& v) { return uint8_t(v); }
// An int operand is cut to 8 bits before the operation, which matters for division: Zbyte(100) /
// 257 divides by 1 and gives 100, and Zbyte(100) / 256 divides by 0 and gives 0. The comparisons
// use it too, so Zbyte(44) == 300 is true.
inline uint8_t ByteOfInt(int v) { return Low8(static_cast<uint32_t>(v)); }
inline uint16_t UShortOf(const Zushort& v) { return uint16_t(v); }
inline uint16_t UShortOfInt(int v) { return Low16(static_cast<uint32_t>(v)); }
// These wrappers fix the type of the general helpers, giving the macro one function name to pass
// as Compute.
inline uint8_t ByteArith(char op, uint8_t a, uint8_t b) { return UArith<uint8_t>(op, a, b); }
inline uint16_t UShortArith(char op, uint16_t a, uint16_t b) { return UArith<uint16_t>(op, a, b); }
inline uint32_t UIntArith(char op, uint32_t a, uint32_t b) { return UArith<uint32_t>(op, a, b); }
// Here only the result is reduced, never the operands: Zbyte(200) * 1.5 is 300.0 and gives 44, and
// Zbyte(10) / 0.5 gives 20.
inline uint8_t ByteViaDouble(char op, double a, double b) { return ToByte(FArith<double>(op, a, b)); }
inline uint16_t UShortViaDouble(char op, double a, double b) { return ToUShort(FArith<double>(op, a, b)); }
// A negative result wraps: Zuint(1) - 2.5 is -1.5, truncates to -1 and gives 4294967295.
inline uint32_t UIntViaDouble(char op, double a, double b) { return ToUInt32(FArith<double>(op, a, b)); }
// A result out of range becomes INT32_MIN instead of wrapping: Zint(2147483647) + 2.0 gives
// INT32_MIN, while adding the int 2 gives -2147483647.
inline int32_t IntViaDouble(char op, double a, double b) { return ToInt32(FArith<double>(op, a, b)); }
// The operation runs in double and is rounded to float once, at the end.
inline float FloatViaDouble(char op, double a, double b) { return ToFloat(FArith<double>(op, a, b)); }
inline float FloatArith(char op, float a, float b) { return FArith<float>(op, a, b); }
inline double DoubleArith(char op, double a, double b) { return FArith<double>(op, a, b); }
// Accepts Z objects as well as plain numbers: for an object the cast goes through its conversion
// operator.
template <typename T>
inline double AsDouble(const T& v) {
  return static_cast<double>(v);
}
// Rounds an int that a float cannot hold exactly, so mixed Zfloat and int arithmetic has float
// precision.
template <typename T>
inline float AsFloat(const T& v) {
  return static_cast<float>(v);
}
inline uint32_t UIntOf(const Zuint& v) { return uint32_t(v); }
inline uint32_t UIntOfPlain(uint32_t v) { return v; }
// A negative int enters as its bit pattern: Zuint(5) + -1 wraps to 4, but Zuint(5) / -1 divides by
// 4294967295 and gives 0.
inline uint32_t UIntOfInt(int v) { return static_cast<uint32_t>(v); }
// A Zuint read as a float: exact where float can hold it, else rounded.
inline float FloatOfUInt(const Zuint& v) { return static_cast<float>(uint32_t(v)); }
inline int32_t IntOf(const Zint& v) { return int32_t(v); }
inline int32_t IntOfPlain(int v) { return v; }
inline float FloatOf(const Zfloat& v) { return float(v); }
inline double DoubleOf(const Zdouble& v) { return double(v); }
}  // namespace zvalue

// Zbyte: byte arithmetic wraps; floating operands go through a double and
// back by truncation.
inline uint8_t operator+(const Zbyte& a, const Zbyte& b) { return zvalue::ByteArith('+', a, b); }
inline uint8_t operator-(const Zbyte& a, const Zbyte& b) { return zvalue::ByteArith('-', a, b); }
inline uint8_t operator*(const Zbyte& a, const Zbyte& b) { return zvalue::ByteArith('*', a, b); }
// The result is a plain uint8_t, so the zero-divisor rule covers a following division only if that
// one has a Z operand as well.
inline uint8_t operator/(const Zbyte& a, const Zbyte& b) { return zvalue::ByteArith('/', a, b); }
// An unsigned char operand widens to ByteOfInt's int parameter and comes back unchanged; only the
// int version can lose bits.
ZVALUE_BOTH_ORDERS(uint8_t, Zbyte, unsigned char, zvalue::ByteOf, zvalue::ByteOfInt, zvalue::ByteArith)
ZVALUE_BOTH_ORDERS(uint8_t, Zbyte, int, zvalue::ByteOf, zvalue::ByteOfInt, zvalue::ByteArith)
ZVALUE_BOTH_ORDERS(uint8_t, Zbyte, float, zvalue::AsDouble, zvalue::AsDouble, zvalue::ByteViaDouble)
ZVALUE_BOTH_ORDERS(uint8_t, Zbyte, double, zvalue::AsDouble, zvalue::AsDouble, zvalue::ByteViaDouble)

// Zushort: the same at 16 bits.
inline uint16_t operator+(const Zushort& a, const Zushort& b) { return zvalue::UShortArith('+', a, b); }
inline uint16_t operator-(const Zushort& a, const Zushort& b) { return zvalue::UShortArith('-', a, b); }
inline uint16_t operator*(const Zushort& a, const Zushort& b) { return zvalue::UShortArith('*', a, b); }
inline uint16_t operator/(const Zushort& a, const Zushort& b) { return zvalue::UShortArith('/', a, b); }
ZVALUE_BOTH_ORDERS(uint16_t, Zushort, unsigned char, zvalue::UShortOf, zvalue::UShortOfInt, zvalue::UShortArith)
ZVALUE_BOTH_ORDERS(uint16_t, Zushort, unsigned short, zvalue::UShortOf, zvalue::UShortOfInt, zvalue::UShortArith)
ZVALUE_BOTH_ORDERS(uint16_t, Zushort, int, zvalue::UShortOf, zvalue::UShortOfInt, zvalue::UShortArith)
ZVALUE_BOTH_ORDERS(uint16_t, Zushort, float, zvalue::AsDouble, zvalue::AsDouble, zvalue::UShortViaDouble)
ZVALUE_BOTH_ORDERS(uint16_t, Zushort, double, zvalue::AsDouble, zvalue::AsDouble, zvalue::UShortViaDouble)

// Zuint: 32-bit unsigned arithmetic; floating operands through a double and
// back by the unsigned rule.
inline uint32_t operator+(const Zuint& a, const Zuint& b) { return zvalue::UIntArith('+', a, b); }
inline uint32_t operator-(const Zuint& a, const Zuint& b) { return zvalue::UIntArith('-', a, b); }
inline uint32_t operator*(const Zuint& a, const Zuint& b) { return zvalue::UIntArith('*', a, b); }
inline uint32_t operator/(const Zuint& a, const Zuint& b) { return zvalue::UIntArith('/', a, b); }
// The four expansions cover unsigned, int, float and double operands. The first two stay in
// wrapping 32-bit arithmetic, the last two go through a double.
ZVALUE_BOTH_ORDERS(uint32_t, Zuint, unsigned int, zvalue::UIntOf, zvalue::UIntOfPlain, zvalue::UIntArith)
ZVALUE_BOTH_ORDERS(uint32_t, Zuint, int, zvalue::UIntOf, zvalue::UIntOfInt, zvalue::UIntArith)
ZVALUE_BOTH_ORDERS(uint32_t, Zuint, float, zvalue::AsDouble, zvalue::AsDouble, zvalue::UIntViaDouble)
ZVALUE_BOTH_ORDERS(uint32_t, Zuint, double, zvalue::AsDouble, zvalue::AsDouble, zvalue::UIntViaDouble)

// Zint: 32-bit signed arithmetic, wrapping; quotients truncated, remainders
// with the dividend's sign.
inline int32_t operator+(const Zint& a, const Zint& b) { return zvalue::IArith('+', a, b); }
inline int32_t operator-(const Zint& a, const Zint& b) { return zvalue::IArith('-', a, b); }
inline int32_t operator*(const Zint& a, const Zint& b) { return zvalue::IArith('*', a, b); }
inline int32_t operator/(const Zint& a, const Zint& b) { return zvalue::IArith('/', a, b); }
// -7 % 3 gives -1, 7 % -3 gives 1, and a divisor of 0 gives 0.
inline int32_t operator%(const Zint& a, const Zint& b) { return zvalue::IArith('%', a, b); }
ZVALUE_BOTH_ORDERS(int32_t, Zint, int, zvalue::IntOf, zvalue::IntOfPlain, zvalue::IArith)
inline int32_t operator%(const Zint& a, int b) { return zvalue::IArith('%', a, b); }
// The remainder is written out for both orders because the macro covers only the four basic
// operators.
inline int32_t operator%(int a, const Zint& b) { return zvalue::IArith('%', a, b); }
// Floating operands are not truncated beforehand: Zint(7) / 2.0f is 3.5 and gives 3, and Zint(-7)
// / 2.0f gives -3.
ZVALUE_BOTH_ORDERS(int32_t, Zint, float, zvalue::AsDouble, zvalue::AsDouble, zvalue::IntViaDouble)
ZVALUE_BOTH_ORDERS(int32_t, Zint, double, zvalue::AsDouble, zvalue::AsDouble, zvalue::IntViaDouble)

// Zfloat: in float; a double operand widens the operation to double.
inline float operator+(const Zfloat& a, const Zfloat& b) { return zvalue::FloatArith('+', a, b); }
inline float operator-(const Zfloat& a, const Zfloat& b) { return zvalue::FloatArith('-', a, b); }
inline float operator*(const Zfloat& a, const Zfloat& b) { return zvalue::FloatArith('*', a, b); }
inline float operator/(const Zfloat& a, const Zfloat& b) { return zvalue::FloatArith('/', a, b); }
ZVALUE_BOTH_ORDERS(float, Zfloat, float, zvalue::FloatOf, zvalue::AsFloat, zvalue::FloatArith)
ZVALUE_BOTH_ORDERS(float, Zfloat, int, zvalue::FloatOf, zvalue::AsFloat, zvalue::FloatArith)
ZVALUE_BOTH_ORDERS(float, Zfloat, double, zvalue::AsDouble, zvalue::AsDouble, zvalue::FloatViaDouble)
inline float operator+(const Zfloat& a, const Zint& b) { return float(a) + static_cast<float>(int32_t(b)); }
// Both operands convert to plain numbers, so without an exact overload several of the mixed
// operators would fit equally well and the call would be ambiguous. Sum and product have one for
// each order.
inline float operator*(const Zfloat& a, const Zint& b) { return float(a) * static_cast<float>(int32_t(b)); }
inline float operator+(const Zint& a, const Zfloat& b) { return static_cast<float>(int32_t(a)) + float(b); }
inline float operator*(const Zint& a, const Zfloat& b) { return static_cast<float>(int32_t(a)) * float(b); }

// Zdouble: in double.
inline double operator+(const Zdouble& a, const Zdouble& b) { return zvalue::DoubleArith('+', a, b); }
inline double operator-(const Zdouble& a, const Zdouble& b) { return zvalue::DoubleArith('-', a, b); }
inline double operator*(const Zdouble& a, const Zdouble& b) { return zvalue::DoubleArith('*', a, b); }
inline double operator/(const Zdouble& a, const Zdouble& b) { return zvalue::DoubleArith('/', a, b); }
ZVALUE_BOTH_ORDERS(double, Zdouble, double, zvalue::DoubleOf, zvalue::AsDouble, zvalue::DoubleArith)
ZVALUE_BOTH_ORDERS(double, Zdouble, float, zvalue::DoubleOf, zvalue::AsDouble, zvalue::DoubleArith)
ZVALUE_BOTH_ORDERS(double, Zdouble, int, zvalue::DoubleOf, zvalue::AsDouble, zvalue::DoubleArith)
inline double operator+(const Zdouble& a, const Zfloat& b) { return double(a) + float(b); }
// Sums and products of a Zdouble with a Zfloat or a Zint are computed in double, where the other
// operand is exact.
inline double operator*(const Zdouble& a, const Zfloat& b) { return double(a) * float(b); }
inline double operator+(const Zfloat& a, const Zdouble& b) { return float(a) + double(b); }
inline double operator*(const Zfloat& a, const Zdouble& b) { return float(a) * double(b); }
inline double operator+(const Zdouble& a, const Zint& b) { return double(a) + int32_t(b); }
inline double operator*(const Zdouble& a, const Zint& b) { return double(a) * int32_t(b); }
inline double operator+(const Zint& a, const Zdouble& b) { return int32_t(a) + double(b); }
inline double operator*(const Zint& a, const Zdouble& b) { return int32_t(a) * double(b); }

#undef ZVALUE_BOTH_ORDERS

// ---- comparisons ---------------------------------------------------------------

#define ZVALUE_COMPARE(Left, Right, A, B)                                           \
  inline bool operator==(Left a, Right b) { return A(a) == B(b); }                  \
  inline bool operator!=(Left a, Right b) { return A(a) != B(b); }                  \
  inline bool operator<(Left a, Right b) { return A(a) < B(b); }                    \
  inline bool operator<=(Left a, Right b) { return A(a) <= B(b); }                  \
  inline bool operator>(Left a, Right b) { return A(a) > B(b); }                    \
  inline bool operator>=(Left a, Right b) { return A(a) >= B(b); }
// Expands the comparison set twice, with operand types and converters swapped, so that the Z value
// may stand on either side. Two operands of the same type must use ZVALUE_COMPARE alone, because
// both orders would then define the same functions twice.
#define ZVALUE_COMPARE_BOTH(Z, Other, A, B) \
  ZVALUE_COMPARE(const Z&, Other, A, B)     \
  ZVALUE_COMPARE(Other, const Z&, B, A)

namespace zvalue {
// The plain floating operand is truncated before it is compared with an integer Z type, so
// fractions do not count: Zint(3) == 3.7 is true and Zint(3) < 3.7 is false.
inline uint8_t ByteOfFloating(double v) { return ToByte(v); }
inline uint16_t UShortOfFloating(double v) { return ToUShort(v); }
// NaN and out-of-range operands compare as INT32_MIN, so any other Zint is greater than them.
inline int32_t IntOfFloating(double v) { return ToInt32(v); }
inline uint32_t UIntOfFloating(double v) { return ToUInt32(v); }
// Negative values become large unsigned ones: Zint(-1) > 5u is true, and Zint(-1) == 4294967295u
// is true.
inline uint32_t PatternOf(const Zint& v) { return static_cast<uint32_t>(int32_t(v)); }
inline uint32_t Plain(unsigned int v) { return v; }
inline uint16_t UShortOfZ(const Zushort& v) { return uint16_t(v); }
// With an integer opposite, it is the Zfloat that is truncated: Zfloat(3.7f) == 3 is true and
// Zfloat(3.7f) > 3 is false.
inline int32_t IntOfZFloat(const Zfloat& v) { return ToInt32(float(v)); }
// Follows the unsigned rule, so Zfloat(-1.0f) compares with a Zuint as 4294967295.
inline uint32_t UIntOfZFloat(const Zfloat& v) { return ToUInt32(float(v)); }
inline uint16_t UShortOfZFloat(const Zfloat& v) { return ToUShort(float(v)); }
// Reduces to 8 bits, so Zfloat(256.0f) == Zbyte(0) is true.
inline uint8_t ByteOfZFloat(const Zfloat& v) { return ToByte(float(v)); }
}  // namespace zvalue

// Zbyte: unsigned 8-bit; an int is cut to its low bits, a floating operand
// truncated.
ZVALUE_COMPARE(const Zbyte&, const Zbyte&, zvalue::ByteOf, zvalue::ByteOf)
ZVALUE_COMPARE_BOTH(Zbyte, int, zvalue::ByteOf, zvalue::ByteOfInt)
ZVALUE_COMPARE_BOTH(Zbyte, float, zvalue::ByteOf, zvalue::ByteOfFloating)
ZVALUE_COMPARE_BOTH(Zbyte, double, zvalue::ByteOf, zvalue::ByteOfFloating)

// Zint: signed 32-bit; against unsigned the 32-bit patterns.
ZVALUE_COMPARE(const Zint&, const Zint&, zvalue::IntOf, zvalue::IntOf)
ZVALUE_COMPARE_BOTH(Zint, int, zvalue::IntOf, zvalue::IntOfPlain)
ZVALUE_COMPARE_BOTH(Zint, unsigned int, zvalue::PatternOf, zvalue::Plain)
ZVALUE_COMPARE_BOTH(Zint, float, zvalue::IntOf, zvalue::IntOfFloating)
ZVALUE_COMPARE_BOTH(Zint, double, zvalue::IntOf, zvalue::IntOfFloating)
inline bool operator==(const Zint& a, const Zbyte& b) { return zvalue::Low8(zvalue::PatternOf(a)) == uint8_t(b); }
// Forwards to the version with the Zint first. Only the low 8 bits of the Zint take part: 261
// equals a Zbyte of 5.
inline bool operator==(const Zbyte& a, const Zint& b) { return b == a; }
inline bool operator==(const Zint& a, const Zushort& b) { return zvalue::Low16(zvalue::PatternOf(a)) == uint16_t(b); }
// As with the byte, but on the low 16 bits: a Zint of 65541 equals a Zushort of 5.
inline bool operator==(const Zushort& a, const Zint& b) { return b == a; }
inline bool operator==(const Zint& a, const Zuint& b) { return zvalue::PatternOf(a) == uint32_t(b); }
inline bool operator==(const Zuint& a, const Zint& b) { return b == a; }
inline bool operator==(const Zint& a, const Zdouble& b) { return static_cast<double>(int32_t(a)) == double(b); }
// Unlike a comparison with a plain double, this one is made in double without truncation: Zint(3)
// == Zdouble(3.7) is false, though Zint(3) == 3.7 is true.
inline bool operator==(const Zdouble& a, const Zint& b) { return b == a; }

// Zuint: the few comparisons its users make.
inline bool operator!=(const Zuint& a, unsigned int b) { return uint32_t(a) != b; }
// The int is compared by its bit pattern, so a Zuint of 4294967295 does not differ from -1.
inline bool operator!=(const Zuint& a, int b) { return uint32_t(a) != static_cast<uint32_t>(b); }
inline bool operator<(unsigned int a, const Zuint& b) { return a < uint32_t(b); }

// Zfloat: in float; against doubles in double; against integer types the
// float is converted to the integer type.
ZVALUE_COMPARE(const Zfloat&, const Zfloat&, zvalue::FloatOf, zvalue::FloatOf)
ZVALUE_COMPARE_BOTH(Zfloat, float, zvalue::FloatOf, zvalue::AsFloat)
ZVALUE_COMPARE_BOTH(Zfloat, double, zvalue::AsDouble, zvalue::AsDouble)
ZVALUE_COMPARE_BOTH(Zfloat, const Zdouble&, zvalue::AsDouble, zvalue::DoubleOf)
ZVALUE_COMPARE_BOTH(Zfloat, int, zvalue::IntOfZFloat, zvalue::IntOfPlain)
ZVALUE_COMPARE_BOTH(Zfloat, const Zint&, zvalue::IntOfZFloat, zvalue::IntOf)
ZVALUE_COMPARE_BOTH(Zfloat, const Zuint&, zvalue::UIntOfZFloat, zvalue::UIntOf)
ZVALUE_COMPARE_BOTH(Zfloat, const Zushort&, zvalue::UShortOfZFloat, zvalue::UShortOfZ)
// Against a byte: "==" converts the float; with the float on the left the
// ordered comparisons and "!=" compare in float.
inline bool operator==(const Zfloat& a, const Zbyte& b) { return zvalue::ByteOfZFloat(a) == uint8_t(b); }
// Not the negation of "==" above: for 5.5 against a Zbyte of 5 the equality truncates and is true,
// and this is true as well.
inline bool operator!=(const Zfloat& a, const Zbyte& b) { return float(a) != static_cast<float>(uint8_t(b)); }
inline bool operator<(const Zfloat& a, const Zbyte& b) { return float(a) < static_cast<float>(uint8_t(b)); }
inline bool operator<=(const Zfloat& a, const Zbyte& b) { return float(a) <= static_cast<float>(uint8_t(b)); }
// The side matters: Zfloat(5.5f) > Zbyte(5) is true, while Zbyte(5) < Zfloat(5.5f) truncates the
// float to 5 and is false.
inline bool operator>(const Zfloat& a, const Zbyte& b) { return float(a) > static_cast<float>(uint8_t(b)); }
inline bool operator>=(const Zfloat& a, const Zbyte& b) { return float(a) >= static_cast<float>(uint8_t(b)); }
ZVALUE_COMPARE(const Zbyte&, const Zfloat&, zvalue::ByteOf, zvalue::ByteOfZFloat)

// Zdouble: in double.
ZVALUE_COMPARE(const Zdouble&, const Zdouble&, zvalue::DoubleOf, zvalue::DoubleOf)
ZVALUE_COMPARE_BOTH(Zdouble, double, zvalue::DoubleOf, zvalue::AsDouble)
ZVALUE_COMPARE_BOTH(Zdouble, float, zvalue::DoubleOf, zvalue::AsDouble)
ZVALUE_COMPARE_BOTH(Zdouble, int, zvalue::DoubleOf, zvalue::AsDouble)

#undef ZVALUE_COMPARE_BOTH
#undef ZVALUE_COMPARE
