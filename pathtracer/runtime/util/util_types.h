#pragma once

// Small value types shared by the host code and the render kernel. Header
// only, no dependencies beyond the C++ library, so the kernel can use them.
// float3 holds four floats (the fourth is not part of the value) so that a
// float3 array copies element by element into a float4 device array.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zav {

typedef unsigned char uchar;
typedef unsigned int uint;
typedef uint16_t half;

struct alignas(8) float2 {
	float x, y;
	float operator[](int i) const { return (&x)[i]; }
	float& operator[](int i) { return (&x)[i]; }
};

struct alignas(16) float3 {
	float x, y, z, w;
	float operator[](int i) const { return (&x)[i]; }
	float& operator[](int i) { return (&x)[i]; }
};

struct alignas(16) float4 {
	float x, y, z, w;
	float operator[](int i) const { return (&x)[i]; }
	float& operator[](int i) { return (&x)[i]; }
};

struct alignas(8) int2 {
	int x, y;
	int operator[](int i) const { return (&x)[i]; }
	int& operator[](int i) { return (&x)[i]; }
};

struct alignas(16) int4 {
	int x, y, z, w;
	int operator[](int i) const { return (&x)[i]; }
	int& operator[](int i) { return (&x)[i]; }
};

struct alignas(16) uint4 {
	uint x, y, z, w;
	uint operator[](int i) const { return (&x)[i]; }
	uint& operator[](int i) { return (&x)[i]; }
};

struct uchar4 {
	uchar x, y, z, w;
};

struct half4 {
	half x, y, z, w;
};

static_assert(sizeof(float2) == 8, "float2 layout");
static_assert(sizeof(float3) == 16, "float3 occupies four floats");
static_assert(sizeof(float4) == 16, "float4 layout");
static_assert(sizeof(uint4) == 16 && sizeof(int4) == 16, "int4 layout");
static_assert(sizeof(uchar4) == 4 && sizeof(half4) == 8, "pixel layouts");

inline float2 make_float2(float x, float y)
{
	return {x, y};
}
inline float3 make_float3(float x, float y, float z)
{
	return {x, y, z, 0.0f};
}
inline float3 make_float3(float f)
{
	return {f, f, f, 0.0f};
}
inline float4 make_float4(float x, float y, float z, float w)
{
	return {x, y, z, w};
}
inline float4 make_float4(float f)
{
	return {f, f, f, f};
}
inline int2 make_int2(int x, int y)
{
	return {x, y};
}
inline int4 make_int4(int x, int y, int z, int w)
{
	return {x, y, z, w};
}
inline uint4 make_uint4(uint x, uint y, uint z, uint w)
{
	return {x, y, z, w};
}
inline uchar4 make_uchar4(uchar x, uchar y, uchar z, uchar w)
{
	return {x, y, z, w};
}

inline float3 float4_to_float3(const float4& a)
{
	return make_float3(a.x, a.y, a.z);
}
inline float4 float3_to_float4(const float3& a)
{
	return make_float4(a.x, a.y, a.z, 1.0f);
}

/* float2 */
inline float2 operator+(const float2& a, const float2& b)
{
	return {a.x + b.x, a.y + b.y};
}
inline float2 operator-(const float2& a, const float2& b)
{
	return {a.x - b.x, a.y - b.y};
}
inline float2 operator*(const float2& a, float f)
{
	return {a.x * f, a.y * f};
}
inline bool operator==(const float2& a, const float2& b)
{
	return a.x == b.x && a.y == b.y;
}

/* float3: the fourth lane is carried along but never part of the value. */
inline float3 operator-(const float3& a)
{
	return make_float3(-a.x, -a.y, -a.z);
}
inline float3 operator+(const float3& a, const float3& b)
{
	return make_float3(a.x + b.x, a.y + b.y, a.z + b.z);
}
inline float3 operator-(const float3& a, const float3& b)
{
	return make_float3(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline float3 operator*(const float3& a, const float3& b)
{
	return make_float3(a.x * b.x, a.y * b.y, a.z * b.z);
}
inline float3 operator*(const float3& a, float f)
{
	return make_float3(a.x * f, a.y * f, a.z * f);
}
inline float3 operator*(float f, const float3& a)
{
	return a * f;
}
inline float3 operator/(const float3& a, float f)
{
	return a * (1.0f / f);
}
inline float3& operator+=(float3& a, const float3& b)
{
	return a = a + b;
}
inline float3& operator*=(float3& a, float f)
{
	return a = a * f;
}
inline bool operator==(const float3& a, const float3& b)
{
	return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const float3& a, const float3& b)
{
	return !(a == b);
}
inline float dot(const float3& a, const float3& b)
{
	return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline float3 cross(const float3& a, const float3& b)
{
	return make_float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float len(const float3& a)
{
	return sqrtf(dot(a, a));
}
inline float3 normalize(const float3& a)
{
	return a / len(a);
}
inline float3 min(const float3& a, const float3& b)
{
	return make_float3(fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z));
}
inline float3 max(const float3& a, const float3& b)
{
	return make_float3(fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z));
}
inline float reduce_min(const float3& a)
{
	return fminf(fminf(a.x, a.y), a.z);
}
inline float reduce_max(const float3& a)
{
	return fmaxf(fmaxf(a.x, a.y), a.z);
}
inline bool isfinite3_safe(const float3& a)
{
	return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

/* float4 */
inline float4 operator-(const float4& a)
{
	return {-a.x, -a.y, -a.z, -a.w};
}
inline float4 operator+(const float4& a, const float4& b)
{
	return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline float4 operator-(const float4& a, const float4& b)
{
	return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
inline float4 operator*(const float4& a, float f)
{
	return {a.x * f, a.y * f, a.z * f, a.w * f};
}
inline float4 operator*(float f, const float4& a)
{
	return a * f;
}
inline bool operator==(const float4& a, const float4& b)
{
	return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
inline float dot(const float4& a, const float4& b)
{
	return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
inline float4 normalize(const float4& a)
{
	return a * (1.0f / sqrtf(dot(a, a)));
}

/* Bit casts between integers and floats (device arrays keep bits). */
inline float __int_as_float(int i)
{
	float f;
	memcpy(&f, &i, sizeof(f));
	return f;
}
inline int __float_as_int(float f)
{
	int i;
	memcpy(&i, &f, sizeof(i));
	return i;
}
inline float __uint_as_float(uint i)
{
	float f;
	memcpy(&f, &i, sizeof(f));
	return f;
}
inline uint __float_as_uint(float f)
{
	uint i;
	memcpy(&i, &f, sizeof(i));
	return i;
}

}  // namespace zav
