/*
 * Computes MD5 digests of data that arrives in pieces of any length. append() counts the bits,
 * collects partial blocks in buf and hands each full 64-byte block to process(), which folds it
 * into abcd. finish() sends the padding and the length through the same append() and then writes
 * out abcd. An object therefore serves one message: append as often as needed, then call finish()
 * or get_hex() once.
 */
#include "util/util_md5.h"

#include <cstdio>
#include <cstring>

#include "util/util_path.h"

namespace zav {

namespace {

inline uint32_t rotl(uint32_t x, int n)
{
	return (x << n) | (x >> (32 - n));
}

const uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The rotation of each step. All lie between 4 and 23, so neither shift in rotl() reaches 32,
// which would be undefined.
const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

}  // namespace

MD5Hash::MD5Hash()
{
	count[0] = count[1] = 0;
	abcd[0] = 0x67452301;
	abcd[1] = 0xefcdab89;
	abcd[2] = 0x98badcfe;
	abcd[3] = 0x10325476;
	memset(buf, 0, sizeof(buf));
}

MD5Hash::~MD5Hash() {}

void MD5Hash::process(const uint8_t* data)
{
	uint32_t X[16];
	// Words are put together byte by byte, low byte first, so the result depends neither on the
	// machine's byte order nor on the alignment of data.
	for (int i = 0; i < 16; i++) {
		X[i] = (uint32_t)data[i * 4] | ((uint32_t)data[i * 4 + 1] << 8) |
		       ((uint32_t)data[i * 4 + 2] << 16) | ((uint32_t)data[i * 4 + 3] << 24);
	}

	uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
	// Four rounds of 16 steps, each with its own mixing function f and its own order g of the
	// message words. Step 16 reads word (5 * 16 + 1) & 15 = 1, step 17 word 6.
	for (int i = 0; i < 64; i++) {
		uint32_t f;
		int g;
		if (i < 16) {
			f = (b & c) | (~b & d);
			g = i;
		}
		else if (i < 32) {
			f = (b & d) | (c & ~d);
			g = (5 * i + 1) & 15;
		}
		else if (i < 48) {
			f = b ^ c ^ d;
			g = (3 * i + 5) & 15;
		}
		else {
			f = c ^ (b | ~d);
			g = (7 * i) & 15;
		}
		uint32_t t = d;
		d = c;
		c = b;
		b = b + rotl(a + f + T[i] + X[g], S[i]);
		a = t;
	}

	abcd[0] += a;
	abcd[1] += b;
	abcd[2] += c;
	abcd[3] += d;
}

void MD5Hash::append(const uint8_t* data, int nbytes)
{
	if (nbytes <= 0) return;

	const uint8_t* p = data;
	int left = nbytes;
	// The bytes waiting in buf are not stored separately but follow from the bit count, so this
	// must be read before count is updated.
	int offset = (count[0] >> 3) & 63;
	uint32_t nbits = (uint32_t)nbytes << 3;

	/* Update the message length. */
	count[1] += (uint32_t)nbytes >> 29;
	count[0] += nbits;
	// A sum smaller than what was added means the low word wrapped, so one is carried into the
	// high word.
	if (count[0] < nbits) count[1]++;

	/* Process an initial partial block. */
	if (offset) {
		// Fills up the waiting block first. With 60 bytes waiting and 10 new ones, 4 complete the
		// block and the other 6 end up at the start of buf.
		int copy = (offset + nbytes > 64 ? 64 - offset : nbytes);
		memcpy(buf + offset, p, copy);
		if (offset + copy < 64) return;
		p += copy;
		left -= copy;
		process(buf);
	}

	/* Process full blocks. */
	for (; left >= 64; p += 64, left -= 64) process(p);

	/* Process a final partial block. */
	if (left) memcpy(buf, p, left);
}

bool MD5Hash::append_file(const std::string& filepath)
{
	FILE* f = path_fopen(filepath, "rb");
	if (!f) {
		fprintf(stderr, "MD5: failed to open file %s\n", filepath.c_str());
		return false;
	}

	const size_t buffer_size = 1024;
	uint8_t buffer[buffer_size];
	size_t n;
	// A short read ends the loop, be it the end of the file or an error; ferror() tells them apart
	// afterwards. A file of exactly 1024 bytes takes a second read of 0 bytes, which append()
	// ignores.
	do {
		n = fread(buffer, 1, buffer_size, f);
		append(buffer, (int)n);
	} while (n == buffer_size);

	bool success = (ferror(f) == 0);
	fclose(f);
	return success;
}

void MD5Hash::finish(uint8_t digest[16])
{
	// One 0x80 byte, then zeros. Between 1 and 64 bytes are used: a 3-byte message takes 53 to
	// reach 56, a 56-byte one takes 64 to reach 120. The 8 length bytes then complete the block.
	static const uint8_t pad[64] = {0x80};
	// Taken now because the append() of the padding changes count.
	uint8_t data[8];

	/* Save the length before padding. */
	for (int i = 0; i < 8; ++i) data[i] = (uint8_t)(count[i >> 2] >> ((i & 3) << 3));

	/* Pad to 56 bytes mod 64. */
	append(pad, ((55 - (count[0] >> 3)) & 63) + 1);
	/* Append the length. */
	append(data, 8);

	for (int i = 0; i < 16; ++i) digest[i] = (uint8_t)(abcd[i >> 2] >> ((i & 3) << 3));
}

std::string MD5Hash::get_hex()
{
	uint8_t digest[16];
	char buf[16 * 2 + 1];

	finish(digest);

	// Each sprintf() also writes a terminator, which the next pair of digits overwrites; the extra
	// byte of buf holds the last one.
	for (int i = 0; i < 16; i++) sprintf(buf + i * 2, "%02X", (unsigned int)digest[i]);
	buf[sizeof(buf) - 1] = '\0';

	return std::string(buf);
}

std::string util_md5_string(const std::string& str)
{
	MD5Hash md5;
	md5.append((const uint8_t*)str.c_str(), (int)str.size());
	return md5.get_hex();
}

}  // namespace zav
