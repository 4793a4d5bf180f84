#pragma once

#include <cstdint>

#include "BPString.h"

// A length-prefixed text read token by token: a cursor marks where the next
// token starts, and each query hands out the text up to the next delimiter,
// as it is or converted to a number. Reading leaves the text unchanged.
class BQueryString : public BPString {
 public:
  static constexpr int kTokenSize = 255;  // bytes of the token buffer, NUL included

  // Room for 255 text bytes (a zeroed 257-byte buffer), cursor 0.
  BQueryString();
  ~BQueryString() override;
  using BPString::operator=;

  // Empties the token and moves the cursor to pos; a pos at or beyond the
  // length puts it at the end of the text.
  void QueryStartAT(uint64_t pos);
  // Reads the token that starts at the cursor and runs to the first byte found
  // in delims (or the end of the text): a delimiter right at the cursor gives
  // an empty token. At most 254 bytes are kept; the cursor moves past the whole
  // token and the delimiters behind it. False at the end of the text.
  bool QueryToken(const char* delims);
  // QueryToken, then the token with its NUL into dst (which holds 255 bytes).
  bool QueryName(char* dst, const char* delims);
  // QueryToken, then the token read as a number with "." as the decimal mark
  // whatever the locale; true when a number was read.
  bool QueryFloat(float* out, const char* delims);
  // As QueryFloat for a decimal int; false when the value does not fit.
  bool QueryInt(int* out, const char* delims);

  const char* Token() const { return fToken; }
  uint64_t Cursor() const { return fCursor; }

 protected:
  uint64_t fCursor;
  char fToken[kTokenSize];
};
