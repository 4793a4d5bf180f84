// Arbitrary bytes read as a Radiance HDR file with our own reader: the
// header, then every scan line (run-length or flat), then written back.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "EFIRgbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  RGBE_HeaderInfo info;
  int width = 0, height = 0;
  if (RGBE_ReadHeader(file, &width, &height, &info) == 0 && width > 0 && height > 0 &&
      static_cast<int64_t>(width) * height <= (1 << 20)) {
    std::vector<float> pixels(static_cast<size_t>(width) * height * 3);
    if (RGBE_ReadPixels_RLE(file, pixels.data(), width, height) == 0) {
      FILE* out = std::fopen("/dev/null", "wb");
      if (out != nullptr) {
        RGBE_WriteHeader(out, width, height, &info);
        RGBE_WritePixels_RLE(out, pixels.data(), width, height);
        std::fclose(out);
      }
    }
  }
  std::fclose(file);
  return 0;
}
