#pragma once

// The SIMD-oriented Fast Mersenne Twister, SFMT-19937, as the render engines
// use it: 624 32-bit state words with the standard seeding, and one
// difference from the published generator — running past the end of the
// state starts the same block again instead of generating the next, so the
// outputs repeat every 624 values after each seeding. Header-only, so the
// scanline engine (one process-wide instance) and the path tracer (private
// instances that fill its noise table) share one definition without
// linking each other.

#include <cstdint>
#include <cstring>

class Sfmt19937 {
public:
	enum { kN = 156, kN32 = 624, kN64 = 312, kPos1 = 122, kSL1 = 18, kSL2 = 1, kSR1 = 11, kSR2 = 1 };

	// Constant-initialised: a process-wide instance is ready before any
	// static constructor draws from it.
	constexpr Sfmt19937() = default;

	// Seeds as the published generator does. Seeding again with the seed
	// that made the current state only starts its block again.
	void init_gen_rand(uint32_t seed)
	{
		if (initialized_ && seed_is_state_ && seed == last_seed_) {
			index_ = kN32;
			return;
		}
		uint32_t* s32 = words();
		s32[0] = seed;
		for (int i = 1; i < kN32; ++i) s32[i] = 1812433253U * (s32[i - 1] ^ (s32[i - 1] >> 30)) + uint32_t(i);
		period_certification();
		last_seed_ = seed;
		initialized_ = true;
		seed_is_state_ = true;
		index_ = kN32;
		gen_rand_all();
	}

	void init_by_array(uint32_t const* key, int key_length)
	{
		const int size = kN * 4;
		const int lag = size >= 623 ? 11 : size >= 68 ? 7 : size >= 39 ? 5 : 3;
		const int mid = (size - lag) / 2;
		uint32_t* s32 = words();
		std::memset(state_, 0x8b, sizeof(state_));
		int count = key_length + 1 > kN32 ? key_length + 1 : kN32;
		uint32_t r = func1(s32[0] ^ s32[mid] ^ s32[kN32 - 1]);
		s32[mid] += r;
		r += uint32_t(key_length);
		s32[mid + lag] += r;
		s32[0] = r;
		count--;
		int i = 1, j = 0;
		for (; j < count && j < key_length; ++j) {
			r = func1(s32[i] ^ s32[(i + mid) % kN32] ^ s32[(i + kN32 - 1) % kN32]);
			s32[(i + mid) % kN32] += r;
			r += key[j] + uint32_t(i);
			s32[(i + mid + lag) % kN32] += r;
			s32[i] = r;
			i = (i + 1) % kN32;
		}
		for (; j < count; ++j) {
			r = func1(s32[i] ^ s32[(i + mid) % kN32] ^ s32[(i + kN32 - 1) % kN32]);
			s32[(i + mid) % kN32] += r;
			r += uint32_t(i);
			s32[(i + mid + lag) % kN32] += r;
			s32[i] = r;
			i = (i + 1) % kN32;
		}
		for (j = 0; j < kN32; ++j) {
			r = func2(s32[i] + s32[(i + mid) % kN32] + s32[(i + kN32 - 1) % kN32]);
			s32[(i + mid) % kN32] ^= r;
			r -= uint32_t(i);
			s32[(i + mid + lag) % kN32] ^= r;
			s32[i] = r;
			i = (i + 1) % kN32;
		}
		index_ = kN32;
		period_certification();
		initialized_ = true;
		seed_is_state_ = false;
	}

	uint32_t gen_rand32()
	{
		if (index_ >= kN32) index_ = 0;
		return words()[index_++];
	}

	uint64_t gen_rand64()
	{
		if (index_ >= kN32) index_ = 0;
		const int word = index_ / 2;
		const uint64_t value = uint64_t(words()[word * 2]) | (uint64_t(words()[word * 2 + 1]) << 32);
		index_ += 2;
		return value;
	}

	// The next output as the float nearest to w / 4294967295, in [0, 1].
	float random_float() { return float(double(gen_rand32()) * (1.0 / 4294967295.0)); }

	// Generates size128 words of 128 bits into out (advancing the state).
	void gen_rand_array(uint32_t* out, int size)
	{
		seed_is_state_ = false;
		W128* array = reinterpret_cast<W128*>(out);
		W128* r1 = &state_[kN - 2];
		W128* r2 = &state_[kN - 1];
		int i = 0, j = 0;
		for (; i < kN - kPos1; ++i) {
			recursion(&array[i], &state_[i], &state_[i + kPos1], r1, r2);
			r1 = r2;
			r2 = &array[i];
		}
		for (; i < kN; ++i) {
			recursion(&array[i], &state_[i], &array[i + kPos1 - kN], r1, r2);
			r1 = r2;
			r2 = &array[i];
		}
		for (; i < size - kN; ++i) {
			recursion(&array[i], &array[i - kN], &array[i + kPos1 - kN], r1, r2);
			r1 = r2;
			r2 = &array[i];
		}
		for (j = 0; j < 2 * kN - size; ++j) state_[j] = array[j + size - kN];
		for (; i < size; ++i, ++j) {
			recursion(&array[i], &array[i - kN], &array[i + kPos1 - kN], r1, r2);
			r1 = r2;
			r2 = &array[i];
			state_[j] = array[i];
		}
	}

	// The array must hold at least kN32 words and a multiple of four;
	// shorter requests are refused rather than overrun.
	void fill_array32(uint32_t* array, int count)
	{
		if (!array || count < kN32 || count % 4 != 0) return;
		gen_rand_array(array, count / 4);
		index_ = kN32;
	}

	void fill_array64(uint64_t* array, int count)
	{
		if (!array || count < kN64 || count % 2 != 0) return;
		gen_rand_array(reinterpret_cast<uint32_t*>(array), count / 2);
		index_ = kN32;
	}

	// The next output starts the block again.
	void uninitialize() { index_ = kN32; }

private:
	struct W128 {
		uint32_t u[4];
	};

	uint32_t* words() { return &state_[0].u[0]; }

	static void rshift128(W128* out, W128 const* in, int shift)
	{
		const uint64_t th = (uint64_t(in->u[3]) << 32) | in->u[2];
		const uint64_t tl = (uint64_t(in->u[1]) << 32) | in->u[0];
		uint64_t oh = th >> (shift * 8);
		uint64_t ol = tl >> (shift * 8);
		ol |= th << (64 - shift * 8);
		out->u[1] = uint32_t(ol >> 32);
		out->u[0] = uint32_t(ol);
		out->u[3] = uint32_t(oh >> 32);
		out->u[2] = uint32_t(oh);
	}

	static void lshift128(W128* out, W128 const* in, int shift)
	{
		const uint64_t th = (uint64_t(in->u[3]) << 32) | in->u[2];
		const uint64_t tl = (uint64_t(in->u[1]) << 32) | in->u[0];
		uint64_t oh = th << (shift * 8);
		uint64_t ol = tl << (shift * 8);
		oh |= tl >> (64 - shift * 8);
		out->u[1] = uint32_t(ol >> 32);
		out->u[0] = uint32_t(ol);
		out->u[3] = uint32_t(oh >> 32);
		out->u[2] = uint32_t(oh);
	}

	static void recursion(W128* r, W128 const* a, W128 const* b, W128 const* c, W128 const* d)
	{
		static const uint32_t kMask[4] = {0xdfffffefU, 0xddfecb7fU, 0xbffaffffU, 0xbffffff6U};
		W128 x, y;
		lshift128(&x, a, kSL2);
		rshift128(&y, c, kSR2);
		for (int i = 0; i < 4; ++i)
			r->u[i] = a->u[i] ^ x.u[i] ^ ((b->u[i] >> kSR1) & kMask[i]) ^ y.u[i] ^ (d->u[i] << kSL1);
	}

	void gen_rand_all()
	{
		W128* r1 = &state_[kN - 2];
		W128* r2 = &state_[kN - 1];
		int i = 0;
		for (; i < kN - kPos1; ++i) {
			recursion(&state_[i], &state_[i], &state_[i + kPos1], r1, r2);
			r1 = r2;
			r2 = &state_[i];
		}
		for (; i < kN; ++i) {
			recursion(&state_[i], &state_[i], &state_[i + kPos1 - kN], r1, r2);
			r1 = r2;
			r2 = &state_[i];
		}
	}

	void period_certification()
	{
		static const uint32_t kParity[4] = {0x00000001U, 0x00000000U, 0x00000000U, 0x13c9e684U};
		uint32_t* s32 = words();
		uint32_t inner = 0;
		for (int i = 0; i < 4; ++i) inner ^= s32[i] & kParity[i];
		for (int i = 16; i > 0; i >>= 1) inner ^= inner >> i;
		if (inner & 1) return;
		for (int i = 0; i < 4; ++i) {
			uint32_t work = 1;
			for (int j = 0; j < 32; ++j) {
				if (work & kParity[i]) {
					s32[i] ^= work;
					return;
				}
				work <<= 1;
			}
		}
	}

	static uint32_t func1(uint32_t x) { return (x ^ (x >> 27)) * uint32_t(1664525U); }
	static uint32_t func2(uint32_t x) { return (x ^ (x >> 27)) * uint32_t(1566083941U); }

	W128 state_[kN] = {};
	int index_ = kN32;
	bool initialized_ = false;
	uint32_t last_seed_ = 0;
	// Whether the state is still the one last_seed_ made; anything else that
	// changes the state clears it, so seeding again really reseeds.
	bool seed_is_state_ = false;
};
