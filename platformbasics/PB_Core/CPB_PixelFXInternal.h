#pragma once

// Helpers shared by the pixel engine's source files; not part of its
// interface.

#include <cstdint>
#include <cstring>

#include "CPB_PixelBucket.h"
#include "CPB_Rect.h"

namespace pbfx {

// Pixel memory may come from anywhere, so words are moved bytewise (the
// compiler turns these into plain loads and stores).
inline uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline unsigned char* Row(const CPB_PixelBucket* b, int y) {
  return b->mRow0 + static_cast<intptr_t>(y) * b->mRowStep;
}

inline unsigned char* Pixel(const CPB_PixelBucket* b, int x, int y) {
  return Row(b, y) + static_cast<intptr_t>(x) * (b->mPixelBits / 8);
}

inline unsigned char* Pixel32(const CPB_PixelBucket* b, int x, int y) {
  return Row(b, y) + static_cast<intptr_t>(x) * 4;
}

// mix(d, s, w) = d + floor((s - d) * w / 256), which equals
// floor((d * (256 - w) + s * w) / 256); in that form every term is
// non-negative, so two channels fit in each 0xff00ff half of a word
// (at most 255 * 256 per channel) and the packed result is exact.
inline uint32_t Mix32(uint32_t d, uint32_t s, uint32_t w) {
  const uint32_t iw = 256 - w;
  const uint32_t rb = (((d & 0xff00ffu) * iw + (s & 0xff00ffu) * w) >> 8) & 0xff00ffu;
  const uint32_t ag = (((d >> 8) & 0xff00ffu) * iw + ((s >> 8) & 0xff00ffu) * w) & 0xff00ff00u;
  return rb | ag;
}

inline uint32_t MixChannel(uint32_t d, uint32_t s, uint32_t w) { return (d * (256 - w) + s * w) >> 8; }

// The same for a 16-bit pixel of the current layout (_grbmask16 selects the
// red and blue fields) with w in 0..32: each field moves floor((s - d) w / 32)
// toward s. The fields are reduced to their top five bits.
inline uint32_t Mix16(uint32_t d, uint32_t s, uint32_t w) {
  const uint32_t m = static_cast<uint32_t>(_grbmask16), n = ~m;
  const uint32_t rb = (((((s & m) - (d & m)) * w) >> 5) + (d & m)) & m;
  const uint32_t g = (((d & n) & ~0x1fu) + (((s & n) >> 5) - ((d & n) >> 5)) * w) & n & 0xffe0u;
  return (rb | g) & 0xffffu;
}

// A 32-bit colour packed as 5-5-5 from the top five bits of each channel.
inline uint32_t Pack555(uint32_t c) { return ((c >> 9) & 0x7c00u) | ((c >> 6) & 0x03e0u) | ((c >> 3) & 0x001fu); }

// Every channel divided by 4, so four pixels can be weighed in one word.
inline uint32_t Quarter(uint32_t p) { return (p >> 2) & 0x3f3f3f3fu; }

// Transparency as g = trunc(t * 256) in 0..256; out-of-range values are held
// to the meaningful range (at or above 1: invisible, NaN or below 0: opaque).
inline int TransparencyToG(float t) {
  if (t >= 1.0f) return 256;
  if (!(t > 0.0f)) return 0;
  return static_cast<int>(t * 256.0f);
}

inline uint32_t AlphaOf(uint32_t p) { return p >> 24; }

// Gray of a 32-bit pixel: (blue + green + 2 red + top bit of green) / 4.
inline uint32_t GrayOf(uint32_t p) { return ((p & 0xff) + ((p >> 8) & 0xff) + ((p >> 15) & 0x1ff)) >> 2; }

inline bool Empty(const CPB_Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

inline int Width(const CPB_Rect& r) { return r.right - r.left; }
inline int Height(const CPB_Rect& r) { return r.bottom - r.top; }

// Extents of a rectangle nobody has clipped yet: its edges may lie anywhere
// in the int range, so the difference needs 64 bits.
inline int64_t Width64(const CPB_Rect& r) { return int64_t{r.right} - r.left; }
inline int64_t Height64(const CPB_Rect& r) { return int64_t{r.bottom} - r.top; }

inline CPB_Rect Bounds(const CPB_PixelBucket* b) { return CPB_Rect{0, 0, b->mWidth, b->mHeight}; }

inline CPB_Rect Intersect(const CPB_Rect& a, const CPB_Rect& b) {
  return CPB_Rect{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
                  a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
}

// Non-empty and wholly inside the bucket.
inline bool InsideBucket(const CPB_Rect& r, const CPB_PixelBucket* b) {
  return !Empty(r) && r.left >= 0 && r.top >= 0 && r.right <= b->mWidth && r.bottom <= b->mHeight;
}

inline bool Usable(const CPB_PixelBucket* b) { return b && b->mValid; }

}  // namespace pbfx
