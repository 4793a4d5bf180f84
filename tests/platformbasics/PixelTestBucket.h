#pragma once

// Small pixel buckets over memory owned by the test, in either row order and
// with optional row padding.

#include <cstdint>
#include <cstring>
#include <vector>

#include "CPB_PixelBucket.h"

// A bucket over mem as an owner would fill it.
inline CPB_PixelBucket DescribeBucket(unsigned char* mem, int w, int h, int rowBytes, unsigned depth, bool topDown,
                                      int32_t format = 0) {
  CPB_PixelBucket b;
  std::memset(static_cast<void*>(&b), 0, sizeof(b));
  b.mBaseAddr = mem;
  b.mRowBytes = rowBytes;
  b.mWidth = w;
  b.mHeight = h;
  b.mDepth = depth;
  b.mPixelBits = static_cast<int32_t>(depth);
  b.mBytesPerPixel = depth / 8;
  b.mTopDown = topDown ? 1 : 0;
  b.mFormat = format;
  b.mValid = 1;
  b.UpdateDerived();
  return b;
}

class TestBucket {
 public:
  TestBucket(int w, int h, unsigned depth, bool topDown = true, int padBytes = 0, int32_t format = 0)
      : mMem(static_cast<size_t>(RowBytes(w, depth, padBytes)) * (h > 0 ? h : 1) / 4 + 1) {
    b = DescribeBucket(reinterpret_cast<unsigned char*>(mMem.data()), w, h, RowBytes(w, depth, padBytes), depth,
                       topDown, format);
  }

  TestBucket(const TestBucket&) = delete;
  TestBucket& operator=(const TestBucket&) = delete;
  TestBucket(TestBucket&&) = default;

  uint32_t Get32(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, b.PixelPtr(x, y), 4);
    return v;
  }
  void Set32(int x, int y, uint32_t v) { std::memcpy(b.PixelPtr(x, y), &v, 4); }
  uint16_t Get16(int x, int y) const {
    uint16_t v;
    std::memcpy(&v, b.PixelPtr(x, y), 2);
    return v;
  }
  void Set16(int x, int y, uint16_t v) { std::memcpy(b.PixelPtr(x, y), &v, 2); }
  unsigned char Get8(int x, int y) const { return *b.PixelPtr(x, y); }
  void Set8(int x, int y, unsigned char v) { *b.PixelPtr(x, y) = v; }
  // Bytes of a pixel in memory order.
  std::vector<unsigned char> Bytes(int x, int y) const {
    const unsigned char* p = b.PixelPtr(x, y);
    return std::vector<unsigned char>(p, p + b.mDepth / 8);
  }

  // Fills every pixel with `f(x, y)`, truncated to the depth.
  template <typename F>
  void Paint(F f) {
    for (int y = 0; y < b.mHeight; ++y)
      for (int x = 0; x < b.mWidth; ++x) {
        const uint32_t v = f(x, y);
        std::memcpy(b.PixelPtr(x, y), &v, b.mDepth / 8);
      }
  }

  // Whole pixel memory, padding included.
  std::vector<uint32_t> Snapshot() const { return mMem; }

  CPB_PixelBucket b;

 private:
  // Whole words, so that every row starts aligned.
  static int RowBytes(int w, unsigned depth, int padBytes) {
    return (w * static_cast<int>(depth) / 8 + padBytes + 3) / 4 * 4;
  }

  std::vector<uint32_t> mMem;
};

// A bucket whose rows start at odd addresses: the memory begins one byte
// past a word and each row is one byte longer than its pixels, as a
// caller's buffer may be laid out. Pixels are read and written byte-wise.
class OddBucket {
 public:
  OddBucket(int w, int h, unsigned depth)
      : mMem(static_cast<size_t>(w * static_cast<int>(depth) / 8 + 1) * static_cast<size_t>(h) + 8) {
    b = DescribeBucket(mMem.data() + 1, w, h, w * static_cast<int>(depth) / 8 + 1, depth, true);
  }
  OddBucket(const OddBucket&) = delete;
  OddBucket& operator=(const OddBucket&) = delete;

  uint32_t Get(int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, b.PixelPtr(x, y), b.mDepth / 8);
    return v;
  }
  template <typename F>
  void Paint(F f) {
    for (int y = 0; y < b.mHeight; ++y)
      for (int x = 0; x < b.mWidth; ++x) {
        const uint32_t v = f(x, y);
        std::memcpy(b.PixelPtr(x, y), &v, b.mDepth / 8);
      }
  }

  CPB_PixelBucket b;

 private:
  std::vector<unsigned char> mMem;
};

// mix(d, s, w) = d + floor((s - d) * w / 256), channel by channel.
inline uint32_t RefMixChannel(int d, int s, int w) {
  const int x = (s - d) * w;
  const int q = x >= 0 ? x / 256 : -((-x + 255) / 256);
  return static_cast<uint32_t>(d + q);
}

inline uint32_t RefMix(uint32_t d, uint32_t s, int w) {
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8)
    out |= RefMixChannel(static_cast<int>((d >> sh) & 0xff), static_cast<int>((s >> sh) & 0xff), w) << sh;
  return out;
}
