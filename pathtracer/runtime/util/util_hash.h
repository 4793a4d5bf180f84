#pragma once

// Integer hashing: the lookup3 word hash of two 32-bit words, used for the
// per-pixel random-number seeds and the integrator's seed.

#include <cstdint>

namespace zav {

inline uint32_t hash_rot(uint32_t x, int k)
{
	return (x << k) | (x >> (32 - k));
}

// The final mixing of three 32-bit values.
inline void hash_final(uint32_t& a, uint32_t& b, uint32_t& c)
{
	c ^= b;
	c -= hash_rot(b, 14);
	a ^= c;
	a -= hash_rot(c, 11);
	b ^= a;
	b -= hash_rot(a, 25);
	c ^= b;
	c -= hash_rot(b, 16);
	a ^= c;
	a -= hash_rot(c, 4);
	b ^= a;
	b -= hash_rot(a, 14);
	c ^= b;
	c -= hash_rot(b, 24);
}

// The word hash of two words with initial value 13: depends only on the
// two values, so a pixel's seed is the same in every rectangle holding it.
inline uint32_t hash_int_2d(uint32_t kx, uint32_t ky)
{
	uint32_t a, b, c;
	a = b = c = 0xdeadbeefu + (2u << 2) + 13u;
	a += kx;
	b += ky;
	hash_final(a, b, c);
	return c;
}

}  // namespace zav
