#include "EFIMemoryBitmap.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace {

// No pixel block is larger than this; a request past it is a corrupt or
// absurd size, not an image (it is also past what the allocator can serve).
constexpr uint64_t kMaxBlockBytes = uint64_t(1) << 40;

// Element count of a block of width x height pixels of elementsPerPixel
// elements of elementSize bytes, or false when its row bytes do not fit the
// 32-bit row-bytes field or the block is past the size limit.
bool BlockSize(unsigned width, unsigned height, unsigned elementsPerPixel, size_t elementSize, size_t& elements,
               uint32_t& rowBytes) {
  const uint64_t row = uint64_t(width) * elementsPerPixel * elementSize;
  if (row > std::numeric_limits<uint32_t>::max()) return false;
  // row < 2^32 and height < 2^32, so the product cannot wrap 64 bits.
  if (row * height > kMaxBlockBytes) return false;
  elements = size_t(width) * elementsPerPixel * height;
  rowBytes = static_cast<uint32_t>(row);
  return true;
}

template <class T>
T* NewBlock(size_t elements, bool zero) {
  try {
    return zero ? new T[elements]() : new T[elements];
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// ---- 32 bits ----

EFIMemoryBitmap32::EFIMemoryBitmap32() : fPixels(nullptr), fOwnsPixels(true) {
  fOrder = eOrderBGRA;
  fPixelType = 0;
}

EFIMemoryBitmap32::EFIMemoryBitmap32(unsigned width, unsigned height, char* pixels, unsigned rowBytes,
                                     bool upsideDown, EFImage::eChannelOrder order)
    : fPixels(pixels), fOwnsPixels(false) {
  fWidth = width;
  fHeight = height;
  fBPP = 32;
  fRowBytes = rowBytes;
  fChannels = 4;
  fOrder = order;
  fUpsideDown = upsideDown;
  fPixelType = 2;
}

EFIMemoryBitmap32::~EFIMemoryBitmap32() {
  if (fOwnsPixels) delete[] fPixels;
}

EFIMemoryBitmap32* EFIMemoryBitmap32::Create(unsigned width, unsigned height) {
  size_t elements = 0;
  uint32_t rowBytes = 0;
  if (!BlockSize(width, height, 4, 1, elements, rowBytes)) return nullptr;
  char* pixels = NewBlock<char>(elements, false);
  if (pixels == nullptr) return nullptr;
  EFIMemoryBitmap32* bitmap = new (std::nothrow) EFIMemoryBitmap32();
  if (bitmap == nullptr) {
    delete[] pixels;
    return nullptr;
  }
  bitmap->fPixels = pixels;
  bitmap->fWidth = width;
  bitmap->fHeight = height;
  bitmap->fBPP = 32;
  bitmap->fRowBytes = rowBytes;
  bitmap->fChannels = 4;
  return bitmap;
}

// ---- 96 bits ----

EFIMemoryBitmap96::EFIMemoryBitmap96() : fPixels(nullptr), fOwnsPixels(true) {}

EFIMemoryBitmap96::EFIMemoryBitmap96(unsigned width, unsigned height, char* pixels, unsigned rowBytes,
                                     bool upsideDown, EFImage::eChannelOrder order)
    : fPixels(reinterpret_cast<float*>(pixels)), fOwnsPixels(false) {
  fWidth = width;
  fHeight = height;
  fBPP = 96;
  fRowBytes = rowBytes;
  fChannels = 3;
  fOrder = order;
  fUpsideDown = upsideDown;
  fPixelType = 4;
}

EFIMemoryBitmap96::~EFIMemoryBitmap96() {
  if (fOwnsPixels) delete[] fPixels;
}

EFIMemoryBitmap96* EFIMemoryBitmap96::Create(unsigned width, unsigned height) {
  size_t elements = 0;
  uint32_t rowBytes = 0;
  if (!BlockSize(width, height, 3, sizeof(float), elements, rowBytes)) return nullptr;
  float* pixels = NewBlock<float>(elements, false);
  if (pixels == nullptr) return nullptr;
  EFIMemoryBitmap96* bitmap = new (std::nothrow) EFIMemoryBitmap96();
  if (bitmap == nullptr) {
    delete[] pixels;
    return nullptr;
  }
  bitmap->fPixels = pixels;
  bitmap->fWidth = width;
  bitmap->fHeight = height;
  bitmap->fBPP = 96;
  bitmap->fRowBytes = rowBytes;
  bitmap->fChannels = 3;
  bitmap->fOrder = eOrderBGR;
  bitmap->fPixelType = 4;
  return bitmap;
}

// ---- 128 bits ----

EFIMemoryBitmap128::EFIMemoryBitmap128() : fPixels(nullptr), fOwnsPixels(true) {}

EFIMemoryBitmap128::EFIMemoryBitmap128(unsigned width, unsigned height, void* pixels, unsigned rowBytes,
                                       bool upsideDown, EFImage::eChannelOrder order)
    : fPixels(static_cast<float*>(pixels)), fOwnsPixels(false) {
  fWidth = width;
  fHeight = height;
  fBPP = 128;
  fRowBytes = rowBytes;
  fChannels = 4;
  fOrder = order;
  fUpsideDown = upsideDown;
  fPixelType = 4;
}

EFIMemoryBitmap128::~EFIMemoryBitmap128() {
  if (fOwnsPixels) delete[] fPixels;
}

EFIMemoryBitmap128* EFIMemoryBitmap128::Create(unsigned width, unsigned height) {
  size_t elements = 0;
  uint32_t rowBytes = 0;
  if (!BlockSize(width, height, 4, sizeof(float), elements, rowBytes)) return nullptr;
  float* pixels = NewBlock<float>(elements, true);
  if (pixels == nullptr) return nullptr;
  EFIMemoryBitmap128* bitmap = new (std::nothrow) EFIMemoryBitmap128();
  if (bitmap == nullptr) {
    delete[] pixels;
    return nullptr;
  }
  bitmap->fPixels = pixels;
  bitmap->fWidth = width;
  bitmap->fHeight = height;
  bitmap->fBPP = 128;
  bitmap->fRowBytes = rowBytes;
  bitmap->fChannels = 4;
  bitmap->fOrder = eOrderRGBA;
  bitmap->fPixelType = 4;
  return bitmap;
}
