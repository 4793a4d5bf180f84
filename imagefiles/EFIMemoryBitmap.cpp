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

// ---- the shared block ----

template <class Element>
EFIMemoryBitmapOf<Element>::EFIMemoryBitmapOf() : fPixels(nullptr), fOwnsPixels(true) {}

template <class Element>
EFIMemoryBitmapOf<Element>::EFIMemoryBitmapOf(const EFIMemoryFormat& format, unsigned width, unsigned height,
                                              Element* pixels, unsigned rowBytes, bool upsideDown,
                                              EFImage::eChannelOrder order)
    : fPixels(pixels), fOwnsPixels(false) {
  fWidth = width;
  fHeight = height;
  fBPP = format.bpp;
  fRowBytes = rowBytes;
  fChannels = format.channels;
  fOrder = order;
  fUpsideDown = upsideDown;
  fPixelType = format.wrappedPixelType;
}

template <class Element>
EFIMemoryBitmapOf<Element>::~EFIMemoryBitmapOf() {
  if (fOwnsPixels) delete[] fPixels;
}

template <class Element>
bool EFIMemoryBitmapOf<Element>::Allocate(const EFIMemoryFormat& format, unsigned width, unsigned height) {
  size_t elements = 0;
  uint32_t rowBytes = 0;
  if (!BlockSize(width, height, format.channels, sizeof(Element), elements, rowBytes)) return false;
  Element* pixels = NewBlock<Element>(elements, format.zeroFilled);
  if (pixels == nullptr) return false;
  fPixels = pixels;
  fOwnsPixels = true;
  fWidth = width;
  fHeight = height;
  fBPP = format.bpp;
  fRowBytes = rowBytes;
  fChannels = format.channels;
  fOrder = format.createdOrder;
  fPixelType = format.createdPixelType;
  return true;
}

template <class Element>
template <class Bitmap>
Bitmap* EFIMemoryBitmapOf<Element>::Make(const EFIMemoryFormat& format, unsigned width, unsigned height) {
  Bitmap* bitmap = new (std::nothrow) Bitmap();
  if (bitmap == nullptr) return nullptr;
  if (!static_cast<EFIMemoryBitmapOf*>(bitmap)->Allocate(format, width, height)) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

template class EFIMemoryBitmapOf<char>;
template class EFIMemoryBitmapOf<float>;

// ---- the layouts ----

namespace {

// An empty 32-bit bitmap is already in the order and pixel type Create gives
// it; the float ones keep the image defaults until Create.
constexpr EFIMemoryFormat kFormat32 = {4, 32, 2, EFImage::eOrderBGRA, 0, false};
constexpr EFIMemoryFormat kFormat96 = {3, 96, 4, EFImage::eOrderBGR, 4, false};
constexpr EFIMemoryFormat kFormat128 = {4, 128, 4, EFImage::eOrderRGBA, 4, true};

}  // namespace

EFIMemoryBitmap32::EFIMemoryBitmap32() {
  fOrder = kFormat32.createdOrder;
  fPixelType = kFormat32.createdPixelType;
}

EFIMemoryBitmap32::EFIMemoryBitmap32(unsigned width, unsigned height, char* pixels, unsigned rowBytes,
                                     bool upsideDown, EFImage::eChannelOrder order)
    : EFIMemoryBitmapOf<char>(kFormat32, width, height, pixels, rowBytes, upsideDown, order) {}

EFIMemoryBitmap32* EFIMemoryBitmap32::Create(unsigned width, unsigned height) {
  return Make<EFIMemoryBitmap32>(kFormat32, width, height);
}

EFIMemoryBitmap96::EFIMemoryBitmap96(unsigned width, unsigned height, char* pixels, unsigned rowBytes,
                                     bool upsideDown, EFImage::eChannelOrder order)
    : EFIMemoryBitmapOf<float>(kFormat96, width, height, reinterpret_cast<float*>(pixels), rowBytes, upsideDown,
                               order) {}

EFIMemoryBitmap96* EFIMemoryBitmap96::Create(unsigned width, unsigned height) {
  return Make<EFIMemoryBitmap96>(kFormat96, width, height);
}

EFIMemoryBitmap128::EFIMemoryBitmap128(unsigned width, unsigned height, void* pixels, unsigned rowBytes,
                                       bool upsideDown, EFImage::eChannelOrder order)
    : EFIMemoryBitmapOf<float>(kFormat128, width, height, static_cast<float*>(pixels), rowBytes, upsideDown,
                               order) {}

EFIMemoryBitmap128* EFIMemoryBitmap128::Create(unsigned width, unsigned height) {
  return Make<EFIMemoryBitmap128>(kFormat128, width, height);
}
