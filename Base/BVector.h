/*
 * Gives float vectors of two, three and four components the usual arithmetic, so that geometry can
 * be written as formulas. The three classes follow one pattern: the compound operators,
 * normalize() and apply() change the object and return it for chaining, while the free operators
 * build a new value and leave their operands alone. Constructors move between sizes, up by adding
 * a last component, down by dividing by the last one or by dropping an axis. Between two vectors *
 * is the dot product, ^ the cross product (two and three components only) and prod() the product
 * component by component.
 */
#pragma once

#include <cmath>

#include "BVertex.h"

// Small float vectors for geometry code: plain values, no allocation.
// Default construction leaves the components unset. Division by a scalar
// multiplies by its reciprocal, computed once. normalize() has no guard: a
// zero vector becomes non-finite.

class BVec3;
class BVec4;

class BVec2 {
 public:
  float x, y;

  BVec2() {}
  BVec2(float x_, float y_) : x(x_), y(y_) {}
  // Explicit, so a bare number never turns into a vector by itself: v + 1.0f does not compile, v +
  // BVec2(1.0f) does.
  explicit BVec2(float s) : x(s), y(s) {}
  // Homogeneous divide by z.
  explicit BVec2(const BVec3& v);
  // Drops axis k: 0 gives (y, z), 1 gives (x, z), anything else (x, y).
  BVec2(const BVec3& v, int k);

  BVec2& operator+=(const BVec2& v) { x += v.x; y += v.y; return *this; }
  BVec2& operator-=(const BVec2& v) { x -= v.x; y -= v.y; return *this; }
  // s is a copy, so a component of the vector itself may be passed: with v = (2, 3), v *= v.x
  // gives (4, 6). Taken by reference, s would already be 4 when y is scaled.
  BVec2& operator*=(float s) { x *= s; y *= s; return *this; }
  // The result can differ from x / s in the last bit. With s zero the reciprocal is infinite:
  // non-zero components become infinite and zero ones NaN.
  BVec2& operator/=(float s) { return *this *= 1.0f / s; }

  float length() const { return std::sqrt(length2()); }
  // The squared length needs no square root, which is enough for comparing two lengths; compare it
  // with a squared limit.
  float length2() const { return x * x + y * y; }
  // (3, 4) has length2() 25 and length() 5, so both components are multiplied by 0.2, giving about
  // (0.6, 0.8). The length is computed in full before x changes.
  BVec2& normalize() { return *this *= 1.0f / length(); }
  // f is a plain function pointer: a lambda fits only when it captures nothing. It sees one
  // component at a time, x first.
  BVec2& apply(float (*f)(float)) { x = f(x); y = f(y); return *this; }
};

class BVec3 {
 public:
  float x, y, z;

  BVec3() {}
  BVec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  explicit BVec3(float s) : x(s), y(s), z(s) {}
  // Not explicit, unlike the other one-argument conversions: a VERTEX can be passed wherever a
  // const BVec3& is expected, including the operators below. There is no conversion back to VERTEX
  // here.
  BVec3(const VERTEX& v) : x(v.x), y(v.y), z(v.z) {}
  // (v.x, v.y, 1) and (v.x, v.y, c).
  explicit BVec3(const BVec2& v) : x(v.x), y(v.y), z(1.0f) {}
  BVec3(const BVec2& v, float c) : x(v.x), y(v.y), z(c) {}
  // Homogeneous divide by w.
  explicit BVec3(const BVec4& v);
  // Drops axis k: 0 gives (y, z, w), 1 (x, z, w), 2 (x, y, w), anything else (x, y, z).
  BVec3(const BVec4& v, int k);

  BVec3& operator+=(const BVec3& v) { x += v.x; y += v.y; z += v.z; return *this; }
  BVec3& operator-=(const BVec3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
  BVec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  BVec3& operator/=(float s) { return *this *= 1.0f / s; }

  float length() const { return std::sqrt(length2()); }
  float length2() const { return x * x + y * y + z * z; }
  BVec3& normalize() { return *this *= 1.0f / length(); }
  BVec3& apply(float (*f)(float)) { x = f(x); y = f(y); z = f(z); return *this; }
};

class BVec4 {
 public:
  float x, y, z, w;

  BVec4() {}
  BVec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  explicit BVec4(float s) : x(s), y(s), z(s), w(s) {}
  // (v.x, v.y, v.z, 1) and (v.x, v.y, v.z, c).
  explicit BVec4(const BVec3& v) : x(v.x), y(v.y), z(v.z), w(1.0f) {}
  // With c = 0 the result cannot go back through BVec3(const BVec4&), which divides by w; with c =
  // 1 it returns v unchanged.
  BVec4(const BVec3& v, float c) : x(v.x), y(v.y), z(v.z), w(c) {}

  BVec4& operator+=(const BVec4& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
  BVec4& operator-=(const BVec4& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
  BVec4& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
  BVec4& operator/=(float s) { return *this *= 1.0f / s; }

  float length() const { return std::sqrt(length2()); }
  float length2() const { return x * x + y * y + z * z + w * w; }
  BVec4& normalize() { return *this *= 1.0f / length(); }
  BVec4& apply(float (*f)(float)) { x = f(x); y = f(y); z = f(z); w = f(w); return *this; }
};

// The conversions from a larger vector are defined here, after all three classes, because they
// read members of a class that is only declared at the point where BVec2 or BVec3 names it. Each
// component is divided directly, not through a reciprocal: (6, 4, 2) gives (3, 2). A zero z gives
// non-finite components.
inline BVec2::BVec2(const BVec3& v) : x(v.x / v.z), y(v.y / v.z) {}
// The components that stay keep their order. For (1, 2, 3), k = 1 takes x from v.x and y from v.z,
// giving (1, 3).
inline BVec2::BVec2(const BVec3& v, int k)
    : x(k == 0 ? v.y : v.x), y(k == 0 || k == 1 ? v.z : v.y) {}

inline BVec3::BVec3(const BVec4& v) : x(v.x / v.w), y(v.y / v.w), z(v.z / v.w) {}
// Each component takes its own source while the dropped axis lies after it, and the next one
// otherwise. For (1, 2, 3, 4) and k = 1, x stays 1, y moves on to 3 and z to 4.
inline BVec3::BVec3(const BVec4& v, int k)
    : x(k == 0 ? v.y : v.x),
      y(k == 0 || k == 1 ? v.z : v.y),
      z(k == 0 || k == 1 || k == 2 ? v.w : v.z) {}

// ---- BVec2 ----
inline BVec2 operator-(const BVec2& a) { return BVec2(-a.x, -a.y); }
inline BVec2 operator+(const BVec2& a, const BVec2& b) { return BVec2(a.x + b.x, a.y + b.y); }
inline BVec2 operator-(const BVec2& a, const BVec2& b) { return BVec2(a.x - b.x, a.y - b.y); }
inline BVec2 operator*(const BVec2& a, float s) { return BVec2(a.x * s, a.y * s); }
inline BVec2 operator*(float s, const BVec2& a) { return BVec2(s * a.x, s * a.y); }
inline BVec2 operator/(const BVec2& a, float s) { return a * (1.0f / s); }
// Dot product, a float. In a * b * c the first two vectors therefore give a number, which then
// scales c.
inline float operator*(const BVec2& a, const BVec2& b) { return a.x * b.x + a.y * b.y; }
// The cross product of two vectors in the plane z = 0, so only z can be non-zero: the signed area
// of the parallelogram they span. (1, 0) ^ (0, 1) gives z = 1, the reverse order -1. In C++ ^
// binds more loosely than +, *, and ==, so put it in parentheses inside a larger expression.
inline BVec3 operator^(const BVec2& a, const BVec2& b) { return BVec3(0.0f, 0.0f, a.x * b.y - b.x * a.y); }
// Exact comparison without a tolerance: values that differ only by rounding are unequal, and a
// vector with a NaN component is not equal even to itself.
inline bool operator==(const BVec2& a, const BVec2& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const BVec2& a, const BVec2& b) { return !(a == b); }
inline void swap(BVec2& a, BVec2& b) { BVec2 t = a; a = b; b = t; }
inline BVec2 prod(const BVec2& a, const BVec2& b) { return BVec2(a.x * b.x, a.y * b.y); }

// ---- BVec3 ----
inline BVec3 operator-(const BVec3& a) { return BVec3(-a.x, -a.y, -a.z); }
inline BVec3 operator+(const BVec3& a, const BVec3& b) { return BVec3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline BVec3 operator-(const BVec3& a, const BVec3& b) { return BVec3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline BVec3 operator*(const BVec3& a, float s) { return BVec3(a.x * s, a.y * s, a.z * s); }
inline BVec3 operator*(float s, const BVec3& a) { return BVec3(s * a.x, s * a.y, s * a.z); }
inline BVec3 operator/(const BVec3& a, float s) { return a * (1.0f / s); }
inline float operator*(const BVec3& a, const BVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Right-handed cross product: (1, 0, 0) ^ (0, 1, 0) is (0, 0, 1), and swapping the operands flips
// the sign. Parallel operands give the zero vector up to rounding, which must not go to
// normalize().
inline BVec3 operator^(const BVec3& a, const BVec3& b) {
  return BVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline bool operator==(const BVec3& a, const BVec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const BVec3& a, const BVec3& b) { return !(a == b); }
inline void swap(BVec3& a, BVec3& b) { BVec3 t = a; a = b; b = t; }
inline BVec3 prod(const BVec3& a, const BVec3& b) { return BVec3(a.x * b.x, a.y * b.y, a.z * b.z); }

// ---- BVec4 ----
inline BVec4 operator-(const BVec4& a) { return BVec4(-a.x, -a.y, -a.z, -a.w); }
inline BVec4 operator+(const BVec4& a, const BVec4& b) {
  return BVec4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}
inline BVec4 operator-(const BVec4& a, const BVec4& b) {
  return BVec4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}
inline BVec4 operator*(const BVec4& a, float s) { return BVec4(a.x * s, a.y * s, a.z * s, a.w * s); }
inline BVec4 operator*(float s, const BVec4& a) { return BVec4(s * a.x, s * a.y, s * a.z, s * a.w); }
inline BVec4 operator/(const BVec4& a, float s) { return a * (1.0f / s); }
// All four components count, w included: two points extended with w = 1 get 1 more than their
// three-component dot product.
inline float operator*(const BVec4& a, const BVec4& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
inline bool operator==(const BVec4& a, const BVec4& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
inline bool operator!=(const BVec4& a, const BVec4& b) { return !(a == b); }
inline void swap(BVec4& a, BVec4& b) { BVec4 t = a; a = b; b = t; }
inline BVec4 prod(const BVec4& a, const BVec4& b) {
  return BVec4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w);
}
