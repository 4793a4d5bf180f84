#pragma once

// MD5 message digest of byte buffers and files.

#include <cstdint>
#include <string>

namespace zav {

class MD5Hash {
public:
	MD5Hash();
	~MD5Hash();

	// Feeds nbytes bytes; nothing for nbytes <= 0.
	void append(const uint8_t* data, int nbytes);
	// Feeds the whole file; false (with a message on stderr) when it cannot
	// be opened or a read fails.
	bool append_file(const std::string& filepath);

	// Appends the padding and length and writes the digest. The state is not
	// reset, so a second call hashes the padding too.
	void finish(uint8_t digest[16]);
	// finish() as 32 upper-case hexadecimal digits.
	std::string get_hex();

protected:
	void process(const uint8_t* data);

	uint32_t count[2]; /* message length in bits, low word first */
	uint32_t abcd[4];  /* chaining words */
	uint8_t buf[64];   /* block buffer */
};

std::string util_md5_string(const std::string& str);

}  // namespace zav
