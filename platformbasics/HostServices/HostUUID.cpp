/*
 * Draws 16 bytes from getrandom, stamps the version and variant bits and prints them as hex.
 */
#include "HostUUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace {

// Fills buf with n bytes from the kernel's random source.
bool RandomBytes(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes at got.
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool HostNewUUIDString(char* text) {
  if (!text) return false;
  uint8_t b[16];
  if (!RandomBytes(b, sizeof b)) {
    text[0] = '\0';
    return false;
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  char* p = text;
  for (int i = 0; i < 16; ++i) {
    // Hyphens precede bytes 4, 6, 8 and 10, giving 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kHex[b[i] >> 4];
    *p++ = kHex[b[i] & 0x0F];
  }
  *p = '\0';
  return true;
}
