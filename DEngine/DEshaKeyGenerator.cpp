#include "DEshaKeyGenerator.h"

#include "BSha1.h"

DEshaKeyGenerator::DEshaKeyGenerator(void* data, int length) {
  SHA_INFO context;
  sha1Initial(&context, 0);
  sha1Update(&context, static_cast<unsigned char*>(data), length);
  sha1Final(&context);
  if (!context.finished) return;
  for (int k = 0; k < 5; ++k) {
    // A zero byte ends the text where it is written: the next byte takes
    // its place.
    const char byte = static_cast<char>(context.digest[k] & 0xFFu);
    Set(byte, 1, GetLength());
  }
}
