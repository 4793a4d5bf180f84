/*
 * Walks a cursor over the inherited text, which is never modified. The typed queries all go
 * through QueryToken, so they consume their token even when the conversion then fails or out is
 * null.
 */
#include "BQueryString.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CXPString.h"

BQueryString::BQueryString() : BPString(255L), fCursor(0) { fToken[0] = '\0'; }

BQueryString::~BQueryString() = default;

void BQueryString::QueryStartAT(uint64_t pos) {
  fToken[0] = '\0';
  const uint64_t len = static_cast<uint64_t>(fLength);
  fCursor = pos < len ? pos : len;
}

bool BQueryString::QueryToken(const char* delims) {
  if (delims == nullptr) delims = "";
  const uint64_t len = static_cast<uint64_t>(fLength);
  const char* text = Text();
  // At the end, or at a NUL inside the text, the cursor and the previous token stay as they are.
  if (fCursor >= len || text[fCursor] == '\0') return false;

  // The delimiter test must not match the NUL that ends delims.
  auto isDelim = [delims](char c) { return c != '\0' && strchr(delims, c) != nullptr; };
  uint64_t end = fCursor;
  while (end < len && text[end] != '\0' && !isDelim(text[end])) ++end;
  const size_t kept = std::min<size_t>(static_cast<size_t>(end - fCursor), kTokenSize - 1);
  memcpy(fToken, text + fCursor, kept);
  fToken[kept] = '\0';
  while (end < len && isDelim(text[end])) ++end;
  fCursor = end;
  return true;
}

bool BQueryString::QueryName(char* dst, const char* delims) {
  if (!QueryToken(delims)) return false;
  if (dst != nullptr) memcpy(dst, fToken, strlen(fToken) + 1);
  return true;
}

bool BQueryString::QueryFloat(float* out, const char* delims) {
  if (!QueryToken(delims) || out == nullptr) return false;
  CXPCLocaleScope cLocale;
  // An empty token makes sscanf return EOF, which is not 1 either.
  return sscanf(fToken, "%f", out) == 1;
}

bool BQueryString::QueryInt(int* out, const char* delims) {
  if (!QueryToken(delims) || out == nullptr) return false;
  // What "%d" accepts (leading space, a sign, digits), but a value that does
  // not fit an int is refused rather than cut.
  char* end = nullptr;
  // strtol sets errno on a range error but never clears it, so an older ERANGE would refuse a good
  // value.
  errno = 0;
  const long value = strtol(fToken, &end, 10);
  if (end == fToken || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}
