#pragma once

// Integer hashing: the final mix of the lookup3 word hash, used for the
// per-pixel random-number seeds.

#include <cstdint>

namespace zav {

inline uint32_t hash_rot(uint32_t x, int k)
{
	return (x << k) | (x >> (32 - k));
}

// The word hash of two 32-bit words with initial value 13: depends only on the
// two values, so a pixel's seed is the same in every rectangle holding it.
inline uint32_t hash_int_2d(uint32_t kx, uint32_t ky)
{
	uint32_t a, b, c;
	a = b = c = 0xdeadbeefu + (2u << 2) + 13u;
	a += kx;
	b += ky;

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
	return c;
}

}  // namespace zav
