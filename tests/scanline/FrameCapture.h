#pragma once

// The frame of a test render as the host receives it, bucket by bucket
// (bytes b, g, r, a per pixel).

#include <cstdint>
#include <cstring>
#include <vector>

#include "TR_World.h"

struct FrameCapture {
  static std::vector<uint8_t>& Image() {
    static std::vector<uint8_t> image;
    return image;
  }
  static int& Width() {
    static int width = 0;
    return width;
  }
  static int& Height() {
    static int height = 0;
    return height;
  }
  // Clears the capture of a width × height frame to 0xEE bytes.
  static void Start(int width, int height) {
    Width() = width;
    Height() = height;
    Image().assign(size_t(width) * size_t(height) * 4, 0xEE);
  }
  // The host's bucket callback.
  static void Collect(TR_World* world) {
    TR_pixMap& frame = world->frameBuffer;
    const int bw = int(world->bucketSize[0]), bh = int(world->bucketSize[1]);
    for (int y = world->bucketY; y < world->bucketY + bh && y < Height(); ++y)
      for (int x = world->bucketX; x < world->bucketX + bw && x < Width(); ++x)
        memcpy(&Image()[size_t(y * Width() + x) * 4], frame.data + y * frame.rowBytes + x * frame.pixelStride, 4);
  }
  static uint8_t const* Pixel(int x, int y) { return &Image()[size_t(y * Width() + x) * 4]; }
};
